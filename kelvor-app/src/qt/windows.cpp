/*
 * Defines the application's Qt windows and the helpers that turn Qt input into the update's terms:
 * keys, modifier bits and destroyed native windows. Each window reports close, focus loss and keys
 * to its MessageSink as window events, and is filled from the state by sync. MainWindow holds the
 * main view with a preview pane in its slot; SplashWindow holds only the splash view;
 * PreviewWindow holds a padded preview pane for a separate preview.
 */
#include "kelvor/app/qt/windows.hpp"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include "kelvor/app/qt/views.hpp"
#include "kelvor/app/views/asset_list_view.hpp"
#include "kelvor/app/views/main_view.hpp"
#include "kelvor/app/views/palette.hpp"
#include "kelvor/app/views/preview_pane.hpp"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define KELVOR_HAVE_XCB 1
#endif

namespace kelvor::qt {

namespace {

views::Publish publisher(MessageSink& sink) {
    // Captures the sink by reference: the sink has to outlive every view holding the returned
    // function.
    return [&sink](Message message) { sink.publish(std::move(message)); };
}

}  // namespace

Key key_of(const QKeyEvent& event) {
    const int key = event.key();
    // Letters always come out lower case, whatever Shift does: Key_C gives "c".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return Key::character(std::string(1, static_cast<char>('a' + (key - Qt::Key_A))));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return Key::character(std::string(1, static_cast<char>('0' + (key - Qt::Key_0))));
    switch (key) {
        case Qt::Key_Up: return Key::of(Key::Named::ArrowUp);
        case Qt::Key_Down: return Key::of(Key::Named::ArrowDown);
        case Qt::Key_PageUp: return Key::of(Key::Named::PageUp);
        case Qt::Key_PageDown: return Key::of(Key::Named::PageDown);
        case Qt::Key_Escape: return Key::of(Key::Named::Escape);
        case Qt::Key_Return:
        // The main Return key and the keypad Enter key give the same key.
        case Qt::Key_Enter: return Key::of(Key::Named::Enter);
        default: break;
    }
    const QString text = event.text();
    // Any other printable key goes by its text in lower case, for example "-" for the minus key;
    // anything else becomes Other.
    if (!text.isEmpty() && text.at(0).isPrint()) return Key::character(text.toLower().toStdString());
    return Key::of(Key::Named::Other);
}

uint32_t modifier_bits_of(const QKeyEvent& event) {
    Qt::KeyboardModifiers mods = event.modifiers();
    Qt::KeyboardModifier own = Qt::NoModifier;
    switch (event.key()) {
        case Qt::Key_Shift: own = Qt::ShiftModifier; break;
        case Qt::Key_Control: own = Qt::ControlModifier; break;
        case Qt::Key_Alt: own = Qt::AltModifier; break;
        default: break;
    }
    // When the key itself is a modifier, its own bit is forced from the event type, since the
    // reported modifiers may still show the state before the press or release.
    if (own != Qt::NoModifier) {
        if (event.type() == QEvent::KeyPress)
            mods |= own;
        else
            mods &= ~Qt::KeyboardModifiers(own);
    }
    uint32_t bits = 0;
    if (mods & Qt::ShiftModifier) bits |= modifier_bits::kShift;
    if (mods & Qt::ControlModifier) bits |= modifier_bits::kCtrl;
    // Meta and other modifiers have no bit. For example, releasing Control while Shift is held
    // gives kShift only.
    if (mods & Qt::AltModifier) bits |= modifier_bits::kAlt;
    return bits;
}

WId destroyed_native_window(const QByteArray& event_type, const void* message) {
#ifdef KELVOR_HAVE_XCB
    if (event_type == "xcb_generic_event_t") {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event another client sent; a sent one proves nothing.
        if (event->response_type == XCB_DESTROY_NOTIFY)
            return static_cast<const xcb_destroy_notify_event_t*>(message)->window;
    }
#else
    (void)event_type;
    (void)message;
#endif
    // With no XCB, or for any other event, no window is reported.
    return 0;
}

// A top-level widget: with no parent, it is its own window.
AppWindow::AppWindow(WindowId id, MessageSink& sink) : QWidget(nullptr), id_(id), sink_(sink) {
    // StrongFocus lets the window itself take key focus, so keys no child takes still reach
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
}

void AppWindow::closeEvent(QCloseEvent* event) {
    // A close request closes the window; the update decides what follows.
    event->accept();
    sink_.publish(window_event(id_, WindowEvent::Closed{}));
}

// Keys released while another window is active never reach this one: the
// modifiers count as released when the window loses the focus.
void AppWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Publishes only when some modifier was reported held, so focus changes without held keys send
    // nothing.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && reported_modifiers != 0) {
        reported_modifiers = 0;
        sink_.publish(window_event(id_, WindowEvent::ModifiersChanged{0}));
    }
}

// Only keys that no widget inside the window took arrive here.
void AppWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        // Modifier keys are reported as ModifiersChanged through track_modifiers instead.
        case Qt::Key_Meta: return;  // reported as modifier changes
        default: break;
    }
    sink_.publish(window_event(id_, WindowEvent::KeyPressed{key_of(*event)}));
}

void AppWindow::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeat sends release and press pairs while a key is held; only the real release is
    // published.
    if (event->isAutoRepeat()) return;
    sink_.publish(window_event(id_, WindowEvent::KeyReleased{key_of(*event)}));
}

MainWindow::MainWindow(WindowId id, MessageSink& sink) : AppWindow(id, sink) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new views::MainWindowView(publisher(sink), steady_clock(), this);
    layout->addWidget(view_);
    // The preview pane goes into the slot's layout, which the main page has to have set up
    // already.
    QWidget& slot = view_->main_page().preview_slot();
    preview_ = new PreviewPaneView(sink, false, &slot);
    slot.layout()->addWidget(preview_);
}

void MainWindow::sync(const AppState& state) {
    view_->sync(state);
    preview_->sync(state, state.body);
}

void MainWindow::focus_widget(WidgetId widget) {
    // Only the search input is known to this window; ids of other widgets are ignored.
    if (widget == view_->search_input_id()) view_->search_box().setFocus(Qt::ShortcutFocusReason);
}

void MainWindow::select_all(WidgetId widget) {
    if (widget == view_->search_input_id()) view_->search_box().selectAll();
}

void MainWindow::scroll_to(WidgetId widget, float y, std::optional<float> x) {
    views::AssetRowsArea& rows = view_->main_page().asset_list().rows();
    // Only the asset list's scroll area responds; y and x are passed on unchanged.
    if (widget == rows.scrollable_id()) rows.scroll_to(y, x);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting on enter is what makes Qt deliver the later drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    // Every file of one drop is published now, so one turn sees them all.
    bool any = false;
    for (const QUrl& url : event->mimeData()->urls()) {
        // URLs that are not local files are skipped.
        if (!url.isLocalFile()) continue;
        const QByteArray bytes = QFile::encodeName(url.toLocalFile());
        std::filesystem::path path(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        sink().publish(window_event(window_id(), WindowEvent::FileDropped{std::move(path)}));
        any = true;
    }
    // A drop with no local file is not accepted, so the source sees it as refused.
    if (any) event->acceptProposedAction();
}

SplashWindow::SplashWindow(WindowId id, MessageSink& sink) : AppWindow(id, sink) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new views::SplashView(publisher(sink), steady_clock(), this);
    layout->addWidget(view_);
}

void SplashWindow::sync(const AppState& state) { view_->sync(state); }

PreviewWindow::PreviewWindow(WindowId id, MessageSink& sink) : AppWindow(id, sink) {
    auto* layout = new QVBoxLayout(this);
    // The pane alone, padded 8 on every side on the window's background.
    palette::set_look(*this, palette::look::kWindowBackground);
    // The pane is created with separate_window true; the main window passes false.
    layout->setContentsMargins(8, 8, 8, 8);
    pane_ = new PreviewPaneView(sink, true, this);
    layout->addWidget(pane_);
}

void PreviewWindow::sync(const AppState& state) {
    // Ignores the state until the separate preview in it belongs to this window's id.
    if (state.separate_preview && state.separate_preview->window_id == window_id())
        pane_->sync(state, state.separate_preview->body);
}

// Lets the pane drop its viewport before the runtime closes or deletes the window.
void PreviewWindow::detach() { pane_->pane().detach(); }

}  // namespace kelvor::qt
