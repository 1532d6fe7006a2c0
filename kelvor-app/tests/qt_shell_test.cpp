// The Qt window shell offscreen: keys captured by a text box, drops, the
// splash hand-over, closing, and dialogs that answer through the channel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app_harness.hpp"
#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/qt/runtime.hpp"
#include "kelvor/app/qt/views.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/app/qt/windows.hpp"
#include "kelvor/app/views/main_view.hpp"
#include "support/qt_events.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using namespace std::chrono_literals;

// Function-local statics keep one QApplication for the whole process, and argc and argv stay valid
// as long as it lives, as Qt requires. With quit-on-last-window-closed off, closing a test's
// windows does not end the event loop that later tests use.
QApplication& application() {
    static int argc = 1;
    static char name[] = "kelvor-app-qt-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        created->setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

// Forwards to the support helper with a 10 s default, so a condition that never holds fails the
// test instead of hanging it.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return test::pump_until(done, timeout);
}

// The runtime on the offscreen platform with the recorders of the headless
// tests; the start-up windows open in its first turn.
struct Shell {
    // The headless fakes for jobs, shell, storage and the asset manager; tests read their counters
    // and records to see what the app asked for.
    test::Harness recorders;
    std::unique_ptr<qt::QtRuntime> runtime;
    // Both ids are drawn before the runtime exists, so the app state and the start task name the
    // same windows.
    WindowId main_id = 0, splash_id = 0;

    // gpu: the panes get the renderer and the sound device.
    explicit Shell(bool gpu = false) {
        application();
        main_id = next_window_id();
        splash_id = next_window_id();
        AppDescription d = test::test_description(recorders.manager);
        runtime = std::make_unique<qt::QtRuntime>(make_app_state(
            std::move(d), main_id, splash_id,
            AppServices{recorders.jobs, recorders.shell, recorders.storage,
                        gpu ? PreviewServices::standard() : nullptr}));
        runtime->start(Task::batch({Task{Task::OpenWindow{main_id, main_window_settings()}},
                                    Task{Task::OpenWindow{splash_id, splash_window_settings()}}}));
        // The two waits must come in order: tests that publish messages or read the description
        // rely on the controller being in place, not only on the windows existing.
        EXPECT_TRUE(pump_until([&] { return main_window() && runtime->window(splash_id); }));
        // The real channel is in place once the first turn ran.
        EXPECT_TRUE(pump_until([&] { return !runtime->state().description.controller.is_absent(); }));
    }
    // The runtime is shut down explicitly while the recorders it was given are still alive.
    ~Shell() { runtime->shut_down(); }

    // dynamic_cast gives null until the main window is open, which the first wait in the
    // constructor relies on.
    qt::MainWindow* main_window() { return dynamic_cast<qt::MainWindow*>(runtime->window(main_id)); }
    AppDescription& desc() { return runtime->state().description; }
};

// sendEvent delivers the press and the release synchronously to the target, whatever has focus.
void type_key(QWidget* target, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

TEST(QtShell, KeyTypedInTextInputIsNoWindowEvent) {
    Shell shell;
    // With a selection, the "e" shortcut would have something to export, so a spawn count of 0
    // shows the key went only to the search box.
    shell.desc().selection = {0};
    qt::MainWindow* window = shell.main_window();
    QLineEdit& search = window->view().search_box();

    // Typed into the search box: text for the search, no "e" shortcut.
    type_key(&search, Qt::Key_E, QStringLiteral("e"));
    ASSERT_TRUE(pump_until([&] { return shell.runtime->state().search_text == "e"; }));
    // One more event pass lets a job started by the key be spawned before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.recorders.jobs->spawned, 0u);

    // The same key with no text box taking it exports the selection.
    shell.desc().selection = {0};
    // Sent to the window itself, not to a text box, so it reaches the shortcut.
    type_key(window, Qt::Key_E, QStringLiteral("e"));
    EXPECT_TRUE(pump_until([&] { return shell.recorders.jobs->spawned == 1; }));
    EXPECT_TRUE(shell.desc().exporting);
}

TEST(QtShell, ModifiersReachTheUpdateEvenFromATextBox) {
    Shell shell;
    QLineEdit& search = shell.main_window()->view().search_box();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(&search, &press);
    // A Ctrl press sent to the search box still sets the Ctrl bit, and its release below clears
    // all bits.
    ASSERT_TRUE(pump_until([&] { return shell.desc().modifiers == modifier_bits::kCtrl; }));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(&search, &release);
    EXPECT_TRUE(pump_until([&] { return shell.desc().modifiers == 0; }));
}

TEST(QtShell, DropOfThreeFilesGivesOneLoad) {
    Shell shell;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/games/tew/a.ptr"), QUrl::fromLocalFile("/games/tew/b.tangoresource"),
                  QUrl::fromLocalFile("/games/tew/c.ptr")});
    // A drop goes to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(shell.main_window(), &enter);
    // The drop is only delivered as part of a drag whose entry was accepted.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(shell.main_window(), &drop);
    ASSERT_TRUE(pump_until([&] { return shell.recorders.jobs->spawned >= 1; }));
    // An extra event pass, then the count is checked again: the single drop must not start a
    // second job.
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.recorders.jobs->spawned, 1u);
    // run_all runs the spawned jobs on this thread, so the manager's record of loads is filled
    // before the next line. Only the two .ptr paths reach it, in drop order; the .tangoresource
    // path is left out.
    shell.recorders.jobs->run_all();
    ASSERT_EQ(shell.recorders.manager->loads.size(), 1u);
    EXPECT_EQ(shell.recorders.manager->loads[0],
              (std::vector<std::filesystem::path>{"/games/tew/a.ptr", "/games/tew/c.ptr"}));
    // The load's end comes back through the channel.
    EXPECT_TRUE(pump_until([&] { return !shell.desc().loading; }));
}

TEST(QtShell, SplashContinuesToTheMainWindow) {
    Shell shell;
    QWidget* splash = shell.runtime->window(shell.splash_id);
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_FALSE(shell.main_window()->isVisible());
    EXPECT_EQ(splash->windowTitle(), QStringLiteral("Zelka v3.3.3"));
    ASSERT_TRUE(pump_until([&] { return shell.main_window()->isVisible(); },
                           std::chrono::duration_cast<std::chrono::milliseconds>(kSplashDuration) + 10s));
    // Once it continues, the splash is gone from the runtime's windows, its flag is cleared, and
    // the program keeps running.
    EXPECT_EQ(shell.runtime->window(shell.splash_id), nullptr);
    EXPECT_FALSE(shell.runtime->state().splash_open);
    EXPECT_FALSE(shell.runtime->exit_requested());
    EXPECT_FALSE(shell.main_window()->windowIcon().isNull());
}

TEST(QtShell, ClosingTheSplashEarlyEndsTheLoop) {
    Shell shell;
    // The close is sent from the first turn of the loop that exec starts below.
    QTimer::singleShot(0, [&] { shell.runtime->window(shell.splash_id)->close(); });
    // If the runtime never ends the loop, this timer ends it with 7, so a hang fails the check
    // instead of blocking.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(7); });  // bound
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(shell.runtime->exit_requested());
}

TEST(QtShell, FilePickerAnswersThroughTheChannel) {
    test::TempDir dir;
    // The files are really written, so the paths given back by the dialog name existing files.
    const auto a = dir.write("a.tangoresource", "x");
    const auto b = dir.write("b.tangoresource", "x");
    const auto c = dir.write("c.tangoresource", "x");
    Shell shell;
    shell.runtime->publish(to_message(MainAction::LoadFile));
    QFileDialog* dialog = nullptr;
    // The dialog is found by scanning top-level widgets for a visible QFileDialog, since the
    // runtime does not hand it out.
    ASSERT_TRUE(pump_until([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible()) dialog = d;
        return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Zelka | Select game files to load"));
    EXPECT_EQ(dialog->nameFilters(),
              QStringList{QStringLiteral("Evil Within Files (*.tangoresource, *.ptr) (*.tangoresource *.ptr)")});
    // The entry shows the filter's name as given, once; the patterns Qt
    // matches with stay hidden.
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1);
    EXPECT_EQ(types->itemText(0), QStringLiteral("Evil Within Files (*.tangoresource, *.ptr)"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    // The loop kept running while the dialog is open.
    EXPECT_EQ(shell.recorders.jobs->spawned, 0u);

    // Emitting filesSelected answers the dialog without user input; the three paths become one
    // load request, in the order given.
    Q_EMIT dialog->filesSelected({QString::fromStdString(a.string()), QString::fromStdString(b.string()),
                                  QString::fromStdString(c.string())});
    ASSERT_TRUE(pump_until([&] { return shell.recorders.jobs->spawned == 1; }));
    EXPECT_EQ(shell.desc().last_request, (std::vector<std::filesystem::path>{a, b, c}));
    // Closes the dialog, which is still open after the signal.
    dialog->reject();
}

TEST(QtShell, CancelledFolderPickerSendsNothingAndMessageBoxOpensAsync) {
    Shell shell;
    // Both requests are published before the loop is pumped, and the wait below needs both windows
    // open at once.
    shell.runtime->publish(to_message(SettingsMessage::BrowseOutputDirectory{}));
    shell.runtime->publish(main_message(MainMessage::ShowMessage{"Something failed"}));
    QFileDialog* folder = nullptr;
    QMessageBox* box = nullptr;
    ASSERT_TRUE(pump_until([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible()) folder = d;
            if (auto* m = qobject_cast<QMessageBox*>(widget); m && m->isVisible()) box = m;
        }
        return folder && box;
    }));
    EXPECT_EQ(box->text(), QStringLiteral("Something failed"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(folder->fileMode(), QFileDialog::Directory);
    // With no export folder set, the picker opens in the default one, made
    // for it when it did not exist yet.
    EXPECT_TRUE(std::filesystem::is_directory(default_output_directory()));
    EXPECT_EQ(std::filesystem::path(folder->directory().absolutePath().toStdString()),
              std::filesystem::weakly_canonical(default_output_directory()));
    // A snapshot of the settings: after the folder picker is cancelled they must be unchanged and
    // nothing saved.
    const auto before = shell.desc().settings;
    folder->reject();
    box->accept();
    // 20 rounds of up to 5 ms each let any reply from the closed dialogs arrive before the checks.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(shell.desc().settings, before);
    EXPECT_TRUE(shell.recorders.storage->saved.empty());
}

TEST(QtShell, FolderPickerStartsAtTheNearestExistingFolder) {
    test::TempDir dir;
    Shell shell;
    // The folder is two levels below the temporary directory, and neither level exists.
    shell.desc().settings.output_directory = (dir.path() / "not" / "yet").string();
    shell.runtime->publish(to_message(SettingsMessage::BrowseOutputDirectory{}));
    QFileDialog* folder = nullptr;
    ASSERT_TRUE(pump_until([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible()) folder = d;
        return folder != nullptr;
    }));
    EXPECT_EQ(std::filesystem::path(folder->directory().absolutePath().toStdString()),
              std::filesystem::weakly_canonical(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "not"));  // a user's folder is not made by looking
    folder->reject();
}

}  // namespace
}  // namespace kelvor

namespace kelvor {
namespace {

TEST(QtShell, SeparatePreviewWindowOpensAndCloses) {
    Shell shell;
    shell.runtime->publish(Message{Message::OpenPreviewWindow{}});
    ASSERT_TRUE(pump_until([&] { return shell.runtime->state().separate_preview.has_value(); }));
    const WindowId id = shell.runtime->state().separate_preview->window_id;
    ASSERT_TRUE(pump_until([&] { return shell.runtime->window(id) && shell.runtime->window(id)->isVisible(); }));
    QWidget* window = shell.runtime->window(id);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zelka | Asset Preview"));
    // The separate window opens at 980 × 625, and the pane is inset by 8 px on each side, leaving
    // 964 × 609.
    EXPECT_EQ(window->size(), QSize(980, 625));
    // The pane is padded 8 on every side: the margin shows the window's background.
    QApplication::processEvents();
    const QImage picture = window->grab().toImage();
    auto* pane = window->findChild<qt::PreviewPaneView*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(QRect(pane->mapTo(window, QPoint(0, 0)), pane->size()), QRect(8, 8, 980 - 16, 625 - 16));
    // A margin colour is sampled left of the pane, then compared with points in the top, right and
    // bottom margins and the top-left corner.
    const QColor margin = picture.pixelColor(3, 300);
    for (QPoint p : {QPoint(490, 3), QPoint(976, 300), QPoint(490, 621), QPoint(7, 7)})
        EXPECT_EQ(picture.pixelColor(p), margin);
    // x = 12 is 4 px inside the pane, whose left edge is at 8.
    EXPECT_NE(picture.pixelColor(12, 300), margin);  // the viewport, inside the pane
    // The separate window is the preview alone: no "Asset Preview" header.
    for (QLabel* label : window->findChildren<QLabel*>())
        EXPECT_NE(label->text(), QStringLiteral("Asset Preview"));
    // Closing the window from the window itself clears the separate preview state and its window
    // without ending the program.
    window->close();
    EXPECT_TRUE(pump_until([&] {
        return !shell.runtime->state().separate_preview.has_value() && shell.runtime->window(id) == nullptr;
    }));
    EXPECT_FALSE(shell.runtime->exit_requested());
}

}  // namespace
}  // namespace kelvor

#include <cstdlib>
#include <thread>

#include "kelvor/app/run_app.hpp"

namespace kelvor {
namespace {

// A load that never ends.
class StuckLoadManager final : public AssetManager {
public:
    bool supports_files() const override { return true; }
    bool supports_running_game() const override { return false; }
    AssetRow asset_row(size_t) const override { return empty_asset_row(); }
    size_t visible_count() const override { return 0; }
    size_t total_count() const override { return 0; }
    bool is_empty() const override { return true; }
    void search_assets(const std::optional<SearchQuery>&) const override {}
    std::vector<ColumnSort> sort_assets(size_t, std::vector<ColumnSort>) const override { return {}; }
    // Sleeps in 1 s steps for ever, so the load job started by a drop never returns.
    std::optional<std::string> load_game_files(Settings, std::vector<std::filesystem::path>) const override {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::optional<std::string> load_running_game(Settings) const override { return std::nullopt; }
    std::optional<RgbaIcon> game_icon() const override { return std::nullopt; }
    void export_assets(Settings, MessageSender, std::vector<uint64_t>) const override {}
    void cancel_export() const override {}
    void preview_asset(Settings, MessageSender, uint64_t, bool, uint64_t) const override {}
};

// Returns the first top-level widget of type W, or null when none is open.
template <class W>
W* find_window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<W*>(widget)) return window;
    return nullptr;
}

// The program ends, with code 0, while a load job still runs: the wait for
// jobs is bounded and nothing at exit blocks on the pool (a hang here is
// caught by the test's time limit).
void run_app_with_stuck_load() {
    test::TempDir home;
    // HOME and the XDG folders point into the temporary folder, so whatever the app writes under
    // them stays out of the user's real folders.
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    // The QApplication is made before the timers are set, since the single-shot timers need it.
    application();
    // The load starts once the main window takes a drop; then the splash is
    // closed before it continues, which ends the program.
    QTimer::singleShot(200, [] {
        auto* main = find_window<qt::MainWindow>();
        // A distinct exit code (3 here, 4 below) makes the death test report which step was
        // missing instead of a plain wrong code.
        if (!main) std::_Exit(3);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile("/nowhere/a.ptr")});
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main, &enter);
        QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main, &drop);
    });
    QTimer::singleShot(800, [] {
        auto* splash = find_window<qt::SplashWindow>();
        if (!splash) std::_Exit(4);
        splash->close();
    });
    // run_app only returns once the loop has ended; reaching the lines below shows that the exit
    // did not wait for the stuck job.
    run_app(test::test_description(std::make_shared<StuckLoadManager>()));
    // std::exit runs no destructor of this frame: the folder goes first.
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing before the exit.
    std::filesystem::remove_all(home.path(), ec);
    std::exit(0);
}

TEST(RunAppDeathTest, EndsWhileAJobRuns) {
    // The threadsafe style runs the death test in a fresh run of the test binary instead of
    // forking this process with its threads and its QApplication.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Any output is accepted; only the exit code 0 is checked.
    EXPECT_EXIT(run_app_with_stuck_load(), ::testing::ExitedWithCode(0), "");
}

// A 64 x 64 image of red and green squares.
Image squares() {
    auto image = Image::create(64, 64, 1, ImageFormat::R8G8B8A8_UNORM);
    auto frame = image->create_frame();
    for (uint32_t i = 0; i < 64 * 64; ++i) {
        // Pixel i sits at column i % 64 and row i / 64, and 8 px squares alternate: pixel 0 is red
        // (220, 40, 60), and pixel 8 is green (30, 200, 60).
        const bool red = ((i % 64 / 8) + (i / 64 / 8)) % 2 == 0;
        uint8_t* p = frame->data() + size_t{i} * 4;
        p[0] = red ? 220 : 30, p[1] = red ? 40 : 200, p[2] = 60, p[3] = 255;
    }
    return std::move(*image);
}

// Samples every second pixel in each direction, so the count is about a quarter of the red area;
// red above 150 with green below 100 matches the red squares but not the green ones.
int red_pixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 100) ++n;
        }
    return n;
}

// The pane beside the list and in the separate window, each showing an image
// on the renderer; pictures of both windows are kept beside the test output.
TEST(QtShell, PreviewPaneBesideTheListAndInTheSeparateWindow) {
    // With gpu, the panes get the standard preview services, that is, the renderer and the sound
    // device.
    Shell shell(true);
    // Continue is published directly, so the test does not wait out the splash.
    shell.runtime->publish(Message{Message::Splash{SplashMessage{SplashMessage::Continue{}}}});
    ASSERT_TRUE(pump_until([&] { return shell.main_window()->isVisible(); }));
    // Each call publishes a fresh image asset; it is called again after the pop-out, because the
    // separate window's pane has its own state.
    auto show_image = [&] {
        shell.runtime->publish(Message{Message::Preview{PreviewMessage{
            PreviewMessage::Loaded{std::make_shared<PreviewAsset>(PreviewAsset{PreviewAsset::Image{"squares.png", squares()}})}}}});
    };
    // Shown means the pane exists, has loaded at least once, and its viewport has a finished frame
    // that is not empty.
    auto shown = [](const std::optional<PreviewState>& pane) {
        return pane && pane->loads > 0 && !pane->viewport->dirty() && !pane->viewport->frame().empty();
    };

    shell.runtime->publish(to_message(BodyMessage::TogglePreview{}));
    ASSERT_TRUE(pump_until([&] { return shell.runtime->state().body.preview.has_value(); }));
    show_image();
    // 60 s leaves time for the renderer to start on slow machines.
    ASSERT_TRUE(pump_until([&] { return shown(shell.runtime->state().body.preview); }, 60s));
    // When the pane reports failure, there is no device to render with, and the test is skipped
    // rather than failed.
    if (shell.runtime->state().body.preview->failed) GTEST_SKIP() << "no Vulkan device";
    // One more event pass before the grab, so the pane paints its newest frame.
    QApplication::processEvents();
    const QImage main = shell.main_window()->grab().toImage();
    main.save(QStringLiteral("preview_in_main_window.png"));
    EXPECT_GT(red_pixels(main), 50);

    // Pop out: the embedded pane closes and the separate window gets its own.
    shell.runtime->publish(to_message(BodyMessage::DetachPreview{}));
    ASSERT_TRUE(pump_until([&] { return shell.runtime->state().separate_preview.has_value(); }));
    // Detaching removes the embedded pane's state.
    EXPECT_FALSE(shell.runtime->state().body.preview.has_value());
    const WindowId id = shell.runtime->state().separate_preview->window_id;
    ASSERT_TRUE(pump_until([&] { return shell.runtime->window(id) && shell.runtime->window(id)->isVisible(); }));
    show_image();
    ASSERT_TRUE(pump_until([&] { return shown(shell.runtime->state().separate_preview->body.preview); }, 60s));
    QApplication::processEvents();
    const QImage separate = shell.runtime->window(id)->grab().toImage();
    separate.save(QStringLiteral("preview_separate_window.png"));
    EXPECT_GT(red_pixels(separate), 50);
    shell.runtime->window(id)->close();
    // Closing the separate window must clear its state, as on the plain open and close.
    EXPECT_TRUE(pump_until([&] { return !shell.runtime->state().separate_preview.has_value(); }));
}

}  // namespace
}  // namespace kelvor
