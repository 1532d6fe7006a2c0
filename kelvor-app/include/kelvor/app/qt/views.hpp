#pragma once
// The preview pane of a window body. The main window's and the splash's
// views are in kelvor/app/views.

#include <QWidget>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/qt/message_sink.hpp"

namespace kelvor::views {
class PreviewPane;
}

namespace kelvor::qt {

// The preview pane of one body.
class PreviewPaneView final : public QWidget {
public:
    PreviewPaneView(MessageSink& sink, bool separate_window, QWidget* parent = nullptr);
    void sync(const AppState& state, const BodyState& body);

    views::PreviewPane& pane() { return *pane_; }

private:
    MessageSink& sink_;
    views::PreviewPane* pane_;
};

}  // namespace kelvor::qt
