#pragma once
// The preview pane driven offscreen as the program drives it, for the
// benchmarks that time a preview result to its first frame on screen.

#include <memory>
#include <vector>

#include <QApplication>

#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/preview_state.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/app/views/preview_pane.hpp"
#include "support/qt_app.hpp"

namespace bench_pane {

using namespace kelvor;

// A pane on the GPU renderer with its view, carried through turns the way the
// runtime does: published messages go to the pane's update, then the view syncs.
struct Pane {
    // open: the pane's state is built at once; else the view waits for open().
    explicit Pane(bool open_now = true) {
        test::themed_application();
        services = PreviewServices::standard();
        view = std::make_unique<views::PreviewPane>([this](Message m) { inbox.push_back(std::move(m)); }, true);
        view->resize(900, 600);
        if (open_now) open();
    }
    // What P does for the window's pane: a new state (the renderer and its
    // GPU objects), the view synced, shown and told its bounds.
    void open() {
        view->detach();
        state = new_preview_state(*services);
        view->sync(state, true, false);
        view->show();
        turn();
        paint();
        turn();
    }
    void turn() {
        while (!inbox.empty()) {
            std::vector<Message> messages;
            messages.swap(inbox);
            for (Message& m : messages)
                if (auto* p = m.get_if<Message::Preview>()) update_preview(state, settings, *services, std::move(p->message));
        }
        view->sync(state, true, false);
    }
    // What the window does when it repaints.
    void paint() { QApplication::processEvents(); }
    // The result's Loaded message to a frame on screen.
    void show(PreviewAsset asset) {
        update_preview(state, settings, *services,
                       PreviewMessage{PreviewMessage::Loaded{std::make_shared<PreviewAsset>(std::move(asset))}});
        view->sync(state, true, false);
        paint();  // renders the dirty view and publishes the frame
        turn();
        paint();  // shows it
    }

    std::shared_ptr<PreviewServices> services;
    Settings settings;
    PreviewState state;
    std::vector<Message> inbox;
    std::unique_ptr<views::PreviewPane> view;
};

}  // namespace bench_pane
