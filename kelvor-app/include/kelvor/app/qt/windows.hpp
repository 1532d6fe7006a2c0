#pragma once
// The windows of the application on the Qt side. Each is a thin shell around
// its view: `sync` sets widget values from the state once per turn, and
// window events (keys no widget took, drops, closing) become messages.

#include <optional>

#include <QWidget>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/qt/message_sink.hpp"

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;

namespace kelvor::views {
class MainWindowView;
class SplashView;
}  // namespace kelvor::views

namespace kelvor::qt {

class PreviewPaneView;

// The logical key of a key event: letters and digits as lower-case text,
// the list's keys by name.
Key key_of(const QKeyEvent& event);
// Shift 0x4, Ctrl 0x20, Alt 0x100 of a key event, counting the key itself
// when it is a modifier (pressed: held, released: not).
uint32_t modifier_bits_of(const QKeyEvent& event);
// The native window that a window-system event reports destroyed, or 0. On
// X11 any client may destroy any window (and a window manager takes a
// client's window down with its frame); Qt does not notice, so the window
// stays open for it while nothing is shown.
WId destroyed_native_window(const QByteArray& event_type, const void* message);

class AppWindow : public QWidget {
public:
    AppWindow(WindowId id, MessageSink& sink);

    WindowId window_id() const noexcept { return id_; }
    MessageSink& sink() noexcept { return sink_; }

    virtual void sync(const AppState& state) = 0;
    virtual void focus_widget(WidgetId) {}
    virtual void select_all(WidgetId) {}
    virtual void scroll_to(WidgetId, float, std::optional<float>) {}

    // The modifiers last reported for this window.
    uint32_t reported_modifiers = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    WindowId id_;
    MessageSink& sink_;
};

class MainWindow final : public AppWindow {
public:
    MainWindow(WindowId id, MessageSink& sink);

    void sync(const AppState& state) override;
    void focus_widget(WidgetId widget) override;
    void select_all(WidgetId widget) override;
    void scroll_to(WidgetId widget, float y, std::optional<float> x) override;

    views::MainWindowView& view() noexcept { return *view_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    views::MainWindowView* view_;
    PreviewPaneView* preview_;
};

class SplashWindow final : public AppWindow {
public:
    SplashWindow(WindowId id, MessageSink& sink);
    void sync(const AppState& state) override;
    views::SplashView& view() noexcept { return *view_; }

private:
    views::SplashView* view_;
};

// The separate preview window: the preview pane of its own body only.
class PreviewWindow final : public AppWindow {
public:
    PreviewWindow(WindowId id, MessageSink& sink);
    void sync(const AppState& state) override;
    // The window's pane state is gone (the window closes): its widgets let go
    // of it before the window is deleted.
    void detach();

private:
    PreviewPaneView* pane_;
};

}  // namespace kelvor::qt
