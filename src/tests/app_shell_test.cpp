// The game in the real window shell, offscreen: a synthetic game loaded
// through the update, listed, previewed raw and exported on the pool.

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <functional>

#include "game/evil_within.hpp"
#include "kelvor/app/qt/runtime.hpp"
#include "support/game_fixtures.hpp"
#include "support/qt_events.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using kelvor::test::pump_until;
namespace fs = std::filesystem;

// Settings storage that keeps every save in memory, so the test can read back what the app chose
// to remember without touching disk.
class MemoryStorage final : public kelvor::SettingsStorage {
public:
    // Each call to save appends here in call order, so back() is the most recent save.
    std::vector<kelvor::Settings> saved;
    void save(std::string_view, const kelvor::Settings& settings) override { saved.push_back(settings); }
};

// Shell whose URL and folder requests do nothing, so the test never opens anything outside the
// process.
class NoShell final : public kelvor::Shell {
public:
    void open_url(std::string_view) override {}
    void open_folder(const fs::path&) override {}
};

TEST(GameInWindowShell, LoadPreviewAndExport) {
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals that could go out of scope.
    static int argc = 1;
    static char name[] = "evil-within-app-shell-tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Without this, closing the splash or any last window would quit the application while the
    // test is still pumping events.
    app.setQuitOnLastWindowClosed(false);

    kelvor::test::TempDir dir;
    // The generated game is written under the temporary directory, so it and the export folder are
    // removed when dir is destroyed.
    const auto game = kelvor::test::game::generate_game(dir.path() / "game", kelvor::test::game::Flavour::Ptr, 120, 2);
    // The same manager is handed to the app description and kept here, so the test can query
    // listed rows and their statuses directly.
    auto manager = std::make_shared<const evil_within::GameAssetManager>();
    kelvor::AppDescription description = evil_within::app_description(manager);
    description.settings.output_directory = (dir.path() / "out").string();
    auto storage = std::make_shared<MemoryStorage>();
    auto jobs = std::make_shared<kelvor::PoolJobRunner>();
    const kelvor::WindowId main_id = kelvor::next_window_id(), splash_id = kelvor::next_window_id();
    kelvor::qt::QtRuntime runtime(kelvor::make_app_state(std::move(description), main_id, splash_id,
                                                         kelvor::AppServices{jobs, std::make_shared<NoShell>(), storage, nullptr}));
    runtime.start(kelvor::Task::batch({kelvor::Task{kelvor::Task::OpenWindow{main_id, kelvor::main_window_settings()}},
                                       kelvor::Task{kelvor::Task::OpenWindow{splash_id, kelvor::splash_window_settings()}}}));
    const kelvor::AppDescription& d = runtime.state().description;
    // Nothing can be published to the main window until the runtime has actually created it.
    ASSERT_TRUE(pump_until([&] { return runtime.window(main_id) != nullptr; }, 10s));

    runtime.publish(kelvor::Message{kelvor::Message::LoadFiles{game.files}});
    // last_request goes away when a load fails.
    ASSERT_TRUE(pump_until([&] { return !d.loading && d.last_request && !storage->saved.empty(); }, 120s));
    // visible_count is read only after loading has finished and settings were saved, so the count
    // is final.
    const size_t listed = manager->visible_count();
    ASSERT_GT(listed, 0u);
    // The rendered window is capped at 50 rows: with 120 listed it holds 50, with 30 listed it
    // would hold 30.
    EXPECT_EQ(d.window_rows, std::min<uint64_t>(listed, 50));
    // The loaded files are remembered for "Load Last File".
    ASSERT_FALSE(storage->saved.empty());
    // Every loaded file is remembered, not just the first, so the counts must match.
    EXPECT_EQ(storage->saved.back().last_files->size(), game.files.size());

    // The main window shows the list once the splash continues.
    runtime.publish(kelvor::Message{kelvor::Message::Splash{kelvor::SplashMessage{kelvor::SplashMessage::Continue{}}}});
    ASSERT_TRUE(pump_until([&] { return runtime.window(main_id)->isVisible(); }, 10s));
    // A null grab would mean the window has no size or painted nothing.
    EXPECT_FALSE(runtime.window(main_id)->grab().isNull());

    runtime.publish(kelvor::Message{kelvor::Message::PreviewRow{0, true}});
    ASSERT_TRUE(pump_until([&] { return runtime.state().body.preview && runtime.state().body.preview->loads > 0; }, 60s));
    // Once the preview has loaded at least once, no preview request should still be queued.
    EXPECT_FALSE(d.pending_preview.has_value());

    runtime.publish(kelvor::Message{kelvor::Message::ExportAll{}});
    auto settled = [&] {
        if (d.exporting) return false;
        for (size_t row = 0; row < listed; ++row) {
            // Column 2 of a row is its status; a row counts as settled only in one of the four
            // final states listed below.
            const std::string status = manager->asset_row(row)[2].text;
            if (status != "Exported" && status != "Error" && status != "Not Supported" && status != "Placeholder")
                return false;
        }
        return true;
    };
    // The export is done only when the exporting flag is off and every listed row has settled.
    ASSERT_TRUE(pump_until(settled, 240s));
    // Progress returns to zero once the export has finished.
    EXPECT_EQ(d.progress, 0u);
    runtime.shut_down();
    // After shutdown, the pool must go idle so no job is still writing into the temporary
    // directory when it is removed.
    EXPECT_TRUE(jobs->wait_idle(60s));
}

}  // namespace
