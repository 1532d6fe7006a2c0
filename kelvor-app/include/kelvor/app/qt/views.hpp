#pragma once
// The preview pane of a window body. The main window's and the splash's
// views are in kelvor/app/views.

#include <QAbstractScrollArea>
#include <QWidget>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/qt/message_sink.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;
class QStackedWidget;
class QTimer;

namespace kelvor::qt {

// The preview pane of one body.
class PreviewPaneView final : public QWidget {
public:
    PreviewPaneView(MessageSink& sink, bool separate_window, QWidget* parent = nullptr);
    void sync(const AppState& state, const BodyState& body);

private:
    MessageSink& sink_;
    QLabel* status_;
    QPushButton* detach_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace kelvor::qt
