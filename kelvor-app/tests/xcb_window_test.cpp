// The window shell on a real X server (run under xvfb-run): windows whose
// native window another client destroys. The separate preview window lets
// go of its pane and content, and P or the context menu opens the preview
// again; the main window destroyed ends the program as closing it does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app_harness.hpp"
#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/preview_state.hpp"
#include "kelvor/app/qt/runtime.hpp"
#include "kelvor/app/qt/windows.hpp"
#include "support/qt_events.hpp"
#include "x11_client.hpp"

namespace kelvor {
namespace {

using namespace std::chrono_literals;

QApplication& application() {
    static int argc = 1;
    static char name[] = "kelvor-app-xcb-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The windows go to the X server, not to the offscreen platform of
        // the other Qt tests.
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        auto* created = new QApplication(argc, argv);
        created->setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

// Generous: windows are mapped and events delivered by a server that shares
// a busy machine.
bool pump_until(const std::function<bool()>& done) { return test::pump_until(done, 60s); }

// A viewport that keeps the image it is given, so a test sees when the pane
// that owns it lets it go.
class HoldingViewport final : public PreviewViewport {
public:
    explicit HoldingViewport(std::weak_ptr<const Image>& held) : held_(held) {}
    std::optional<ViewportBounds> bounds() const override { return bounds_; }
    bool dirty() const override { return false; }
    ViewportFrame render_frame() override { return {}; }
    const ViewportFrame& frame() const override { return frame_; }
    uint64_t frame_serial() const override { return 0; }
    void handle_input(ViewportEvent input, float, PreviewControls) override {
        if (auto* resized = std::get_if<viewport_event::Resized>(&input)) bounds_ = resized->bounds;
    }
    void mark_dirty() override {}
    void clear_preview() override { image_.reset(); }
    Result<void, ContentError> set_preview_image(std::string, Image image) override {
        image_ = std::make_shared<const Image>(std::move(image));
        held_ = image_;
        return {};
    }
    Result<void, ContentError> set_preview_model(std::string, Model, std::vector<std::optional<Image>>) override {
        return err(ContentError::Unsupported);
    }
    Result<void, ContentError> set_preview_images(std::string,
                                                  std::vector<std::pair<MaterialTextureUsage, Image>>) override {
        return err(ContentError::Unsupported);
    }
    void apply_far(float) override {}
    ViewportContentInfo content_info() const override { return {}; }

private:
    std::weak_ptr<const Image>& held_;
    std::shared_ptr<const Image> image_;
    std::optional<ViewportBounds> bounds_;
    const ViewportFrame frame_{};
};

// A 1024 x 1024 RGBA image: 4 MiB the preview holds.
Image large_image() {
    auto image = Image::create(1024, 1024, 1, ImageFormat::R8G8B8A8_UNORM);
    EXPECT_TRUE(image->create_frame().ok());
    return std::move(*image);
}

// The runtime on the X server, past its splash, with panes whose viewports
// keep their images.
struct Shell {
    std::weak_ptr<const Image> held;  // the image the last viewport took
    test::Harness recorders;
    std::unique_ptr<qt::QtRuntime> runtime;
    WindowId main_id = 0, splash_id = 0;

    Shell() {
        application();
        main_id = next_window_id();
        splash_id = next_window_id();
        auto services = std::make_shared<PreviewServices>();
        services->new_viewport = [this] { return std::make_unique<HoldingViewport>(held); };
        runtime = std::make_unique<qt::QtRuntime>(
            make_app_state(test::test_description(recorders.manager), main_id, splash_id,
                           AppServices{recorders.jobs, recorders.shell, recorders.storage, services}));
        runtime->start(Task::batch({Task{Task::OpenWindow{main_id, main_window_settings()}},
                                    Task{Task::OpenWindow{splash_id, splash_window_settings()}}}));
        EXPECT_TRUE(pump_until([&] { return !runtime->state().description.controller.is_absent(); }));
        runtime->publish(Message{Message::Splash{SplashMessage{SplashMessage::Continue{}}}});
        EXPECT_TRUE(pump_until([&] { return shown(main_id); }));
    }
    ~Shell() { runtime->shut_down(); }

    AppState& state() { return runtime->state(); }
    // The window is open on the server: mapped and exposed.
    bool shown(WindowId id) {
        QWidget* window = runtime->window(id);
        return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
    }
    WindowId separate_id() { return state().separate_preview ? state().separate_preview->window_id : 0; }

    // Opens the separate preview window and shows the image in it.
    WindowId open_separate_with_image() {
        runtime->publish(Message{Message::OpenPreviewWindow{}});
        EXPECT_TRUE(pump_until([&] { return separate_id() != 0 && shown(separate_id()); }));
        runtime->publish(Message{Message::Preview{PreviewMessage{PreviewMessage::Loaded{
            std::make_shared<PreviewAsset>(PreviewAsset{PreviewAsset::Image{"large.png", large_image()}})}}}});
        EXPECT_TRUE(pump_until([&] { return !held.expired(); }));
        return separate_id();
    }
};

void press_p(QWidget* window) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier, QStringLiteral("p"));
    QApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_P, Qt::NoModifier, QStringLiteral("p"));
    QApplication::sendEvent(window, &release);
}

// The separate window destroyed by another client, then the preview asked
// for again by P or from the context menu, with the preview-window setting
// off (the pane opens beside the list) and on (a new window opens).
TEST(XcbWindows, SeparatePreviewDestroyedFromOutsideIsClosedAndOpensAgain) {
    struct Case {
        const char* what;
        bool in_window;     // the setting preview_window
        bool context_menu;  // else the P key
    };
    const Case cases[] = {
        {"P, pane beside the list", false, false},
        {"P, separate window", true, false},
        {"context menu, pane beside the list", false, true},
        {"context menu, separate window", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shell shell;
        shell.state().description.settings.preview_window = c.in_window;
        const WindowId id = shell.open_separate_with_image();
        ASSERT_NE(id, 0u);
        const WId native = shell.runtime->window(id)->internalWinId();
        ASSERT_NE(native, 0u);

        ASSERT_TRUE(test::destroy_window_from_another_client(native));
        // The window's record, its pane and the image it showed are let go.
        ASSERT_TRUE(pump_until([&] { return !shell.state().separate_preview && !shell.runtime->window(id); }));
        EXPECT_TRUE(shell.held.expired());
        EXPECT_FALSE(shell.state().body.preview);
        EXPECT_FALSE(shell.runtime->exit_requested());

        const size_t jobs = shell.recorders.jobs->spawned;
        if (c.context_menu)
            shell.runtime->publish(Message{Message::PreviewRow{0, false}});
        else
            press_p(shell.runtime->window(shell.main_id));
        if (c.in_window) {
            ASSERT_TRUE(pump_until([&] { return shell.separate_id() != 0 && shell.shown(shell.separate_id()); }));
            EXPECT_NE(shell.separate_id(), id);
            EXPECT_FALSE(shell.state().body.preview);
        } else {
            ASSERT_TRUE(pump_until([&] { return shell.state().body.preview.has_value(); }));
            EXPECT_FALSE(shell.state().separate_preview);
        }
        if (c.context_menu) {
            // The row's preview is requested.
            EXPECT_TRUE(pump_until([&] { return shell.recorders.jobs->spawned > jobs; }));
        }
    }
}

TEST(XcbWindows, MainWindowDestroyedFromOutsideEndsTheProgram) {
    Shell shell;
    const WId native = shell.runtime->window(shell.main_id)->internalWinId();
    ASSERT_NE(native, 0u);
    ASSERT_TRUE(test::destroy_window_from_another_client(native));
    EXPECT_TRUE(pump_until([&] { return shell.runtime->exit_requested(); }));
}

}  // namespace
}  // namespace kelvor
