#include "kelvor/app/qt/views.hpp"

#include <QVBoxLayout>

#include "kelvor/app/views/preview_pane.hpp"

namespace kelvor::qt {

// --- Preview pane ----------------------------------------------------------------

PreviewPaneView::PreviewPaneView(MessageSink& sink, bool separate_window, QWidget* parent)
    : QWidget(parent), sink_(sink) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pane_ = new views::PreviewPane([this](Message message) { sink_.publish(std::move(message)); }, !separate_window,
                                   steady_clock(), this);
    layout->addWidget(pane_);
}

void PreviewPaneView::sync(const AppState& state, const BodyState& body) {
    // The widgets let go of a dropped pane's viewport before anything else
    // can reach them, and take a new pane's before they are shown.
    if (!body.preview) {
        pane_->detach();
        setVisible(false);
        return;
    }
    const AppDescription& d = state.description;
    pane_->sync(*body.preview, d.settings.preview_overlay, d.pending_preview.has_value());
    setVisible(true);
}

}  // namespace kelvor::qt
