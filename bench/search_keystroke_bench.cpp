// One keystroke in the search box of the real main window, offscreen: from
// the key event to the repainted asset list, through the runtime's turn, the
// update, the search over the list and the views' sync. Fake games of 79,000
// and 500,000 assets (at 500,000 the search still follows each keystroke;
// from 500,001 on it runs on submit only), each with and without the embedded
// preview pane beside the list (empty: no selection); the same games with the
// pane showing a rendered model (a UV sphere of 100,352 triangles) or a
// 4096 x 4096 BC7 image on the GPU renderer, or a text of 1 MiB; and a
// synthetic game loaded from its index files by the game's own manager. The keys type a word of the
// listed names and then delete it again, so every keystroke changes the query.
//
// Figures: the time per keystroke, the rows shown after the keystrokes, the
// frames the preview's viewport rendered, the style changes and the paints
// inside the pane per keystroke (previews), and the machine's load.
//
// Run with VK_ICD_FILENAMES pointing at the Vulkan driver to measure (the
// preview cases are skipped without a device).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/fake_game.hpp"
#include "game/evil_within.hpp"
#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/preview_state.hpp"
#include "kelvor/app/qt/runtime.hpp"
#include "kelvor/app/qt/views.hpp"
#include "kelvor/app/qt/windows.hpp"
#include "kelvor/app/views/asset_list_view.hpp"
#include "kelvor/app/views/main_view.hpp"
#include "preview_content.hpp"
#include "support/qt_app.hpp"
#include "support/game_fixtures.hpp"
#include "support/qt_events.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kelvor;
using namespace std::chrono_literals;

// Jobs, links and the settings file are not part of a keystroke.
struct NoJobs final : JobRunner {
    void spawn(std::function<void()>) override {}
};
struct NoShell final : Shell {
    void open_url(std::string_view) override {}
    void open_folder(const std::filesystem::path&) override {}
};
struct NoStorage final : SettingsStorage {
    void save(std::string_view, const Settings&) override {}
};

// Counts the paints of a widget.
class PaintCounter final : public QObject {
public:
    uint64_t paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Counts the style changes of a widget tree (a style sheet set on a widget
// repolishes it and its children) and the paints of its widgets.
class PaneCounter final : public QObject {
public:
    uint64_t styles = 0;
    uint64_t paints = 0;
    void watch(QWidget& root) {
        root.installEventFilter(this);
        for (QWidget* child : root.findChildren<QWidget*>()) child->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::StyleChange) ++styles;
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// What the first listed asset of a fake game previews as: a model or an image
// (on the Viewport tab), or a text of 1 MiB (on the Text tab, with the
// information bar under it).
enum class Shown { Nothing, Model, Image, Text };

// Lines of 80 characters, 1 MiB.
std::vector<uint8_t> text_lines() {
    std::vector<uint8_t> text(size_t(1) << 20, 'x');
    for (size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
    return text;
}

// A fake game of `count` assets named like the game's props, with the columns
// of the game's list. With `shown`, the first of them previews as that.
AppDescription fake_game_description(size_t count, Shown shown = Shown::Nothing) {
    auto game = std::make_shared<test::FakeGame>();
    if (shown != Shown::Nothing && count > 0) {
        test::FakeAsset asset;
        asset.name = shown == Shown::Model   ? "models/characters/sphere.bmd6model"
                     : shown == Shown::Image ? "textures/stone.tga"
                                             : "scripts/notes.txt";
        asset.on_preview = [shown](const test::FakeAsset&, const test::FakeContext&, bool) {
            if (shown == Shown::Model)
                return PreviewAsset{PreviewAsset::Model{"sphere.bmd6model", bench_content::uv_sphere(224), {}}};
            if (shown == Shown::Image)
                return PreviewAsset{PreviewAsset::Image{"stone.tga", bench_content::random_bc7_image()}};
            return PreviewAsset{PreviewAsset::RawFile{"notes.txt", text_lines()}};
        };
        game->add(0x5eed, std::move(asset));
        --count;
    }
    game->add_many(count, "models/environment/props/crate_");
    AppDescription d;
    d.name = "zelka";
    d.version = "1.0.0";
    for (const char* header : {"Name", "Type", "Status", "Info"}) d.columns.push_back(AssetColumn{header, {}, 200, 3});
    d.asset_manager = std::move(game);
    return d;
}

// The main window over the description's assets, shown, with its list painted
// once (and the preview pane beside it when `pane`).
struct Window {
    std::unique_ptr<qt::QtRuntime> runtime;
    WindowId main_id = next_window_id();
    WindowId splash_id = next_window_id();
    PaintCounter counter;

    // `services`: the preview's renderer and sound device, and jobs on the
    // pool (a preview is shown); none: no jobs, a pane without a renderer.
    Window(AppDescription d, bool pane, std::shared_ptr<PreviewServices> services = nullptr) {
        test::themed_application();
        d.window_rows = std::min<uint64_t>(d.asset_manager->visible_count(), kListWindowRows);
        std::shared_ptr<JobRunner> jobs = std::make_shared<NoJobs>();
        if (services) jobs = std::make_shared<PoolJobRunner>();
        runtime = std::make_unique<qt::QtRuntime>(make_app_state(
            std::move(d), main_id, splash_id,
            AppServices{std::move(jobs), std::make_shared<NoShell>(), std::make_shared<NoStorage>(), std::move(services)}));
        runtime->start(Task{Task::OpenWindow{main_id, main_window_settings()}});
        test::pump_until([&] { return main_window() != nullptr; }, 30s);
        main_window()->resize(1280, 800);
        main_window()->show();
        if (pane) {
            runtime->publish(to_message(BodyMessage::TogglePreview{}));
            test::pump_until([&] { return runtime->state().body.preview.has_value(); }, 30s);
        }
        rows().viewport()->installEventFilter(&counter);
        test::pump_until([&] { return counter.paints > 0; }, 30s);
    }
    ~Window() { runtime->shut_down(); }

    qt::MainWindow* main_window() { return dynamic_cast<qt::MainWindow*>(runtime->window(main_id)); }
    QLineEdit& search_box() { return main_window()->view().search_box(); }
    views::AssetRowsArea& rows() { return main_window()->view().main_page().asset_list().rows(); }
    // The slot of the embedded preview pane, with the pane in it.
    QWidget& pane() { return main_window()->view().main_page().preview_slot(); }

    // Previews the first row in the embedded pane and waits until the pane
    // shows it (on the Viewport tab: a frame of it); false when the renderer
    // failed (no device).
    bool show_first_row() {
        runtime->publish(Message{Message::PreviewRow{0, false}});
        const auto shown = [&] {
            const AppState& s = runtime->state();
            if (s.description.pending_preview || !s.body.preview || s.body.preview->loads == 0) return false;
            const PreviewState& p = *s.body.preview;
            if (p.tab != PreviewTab::Viewport) return true;
            return p.failed || (!p.viewport->dirty() && !p.viewport->frame().empty());
        };
        test::pump_until(shown, 120s);
        // A few more turns for the frame to reach the screen.
        test::pump_until([] { return false; }, 200ms);
        return shown() && !runtime->state().body.preview->failed;
    }

    // Types one key (a character, or Backspace when `text` is empty) and waits
    // until the list has painted the search's outcome.
    void keystroke(const QString& text) {
        const int key = text.isEmpty() ? Qt::Key_Backspace : Qt::Key_A;
        const std::string expected = [&] {
            std::string now = search_box().text().toStdString();
            if (text.isEmpty()) {
                if (!now.empty()) now.pop_back();
            } else {
                now += text.toStdString();
            }
            return now;
        }();
        const uint64_t paints = counter.paints;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&search_box(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(&search_box(), &release);
        while (!(runtime->state().search_text == expected && counter.paints > paints))
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
};

// Types `word` key by key, then deletes it key by key, and again.
void type_and_delete(benchmark::State& state, Window& window, const std::string& word,
                     const PaneCounter* pane = nullptr) {
    const AssetManager& manager = *window.runtime->state().description.asset_manager;
    const size_t listed = manager.total_count();
    size_t typed = 0;
    bool deleting = false;
    uint64_t shown_min = UINT64_MAX, shown_max = 0;
    const PreviewState* preview = window.runtime->state().body.preview ? &*window.runtime->state().body.preview : nullptr;
    const uint64_t frames_before = preview ? preview->viewport->frame_serial() : 0;
    const uint64_t styles_before = pane ? pane->styles : 0, paints_before = pane ? pane->paints : 0;
    for (auto _ : state) {
        if (!deleting) {
            window.keystroke(QString::fromStdString(word.substr(typed, 1)));
            if (++typed == word.size()) deleting = true;
        } else {
            window.keystroke(QString());
            if (--typed == 0) deleting = false;
        }
        const uint64_t shown = manager.visible_count();
        shown_min = std::min(shown_min, shown);
        shown_max = std::max(shown_max, shown);
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["shown_min"] = static_cast<double>(shown_min);
    state.counters["shown_max"] = static_cast<double>(shown_max);
    const double keystrokes = static_cast<double>(state.iterations());
    if (preview)
        state.counters["frames_per_key"] = static_cast<double>(preview->viewport->frame_serial() - frames_before) / keystrokes;
    if (pane) {
        state.counters["styles_per_key"] = static_cast<double>(pane->styles - styles_before) / keystrokes;
        state.counters["pane_paints_per_key"] = static_cast<double>(pane->paints - paints_before) / keystrokes;
    }
    state.SetLabel("load " + load_average());
}

// Arg 0: listed assets; arg 1: the preview pane shown.
void SearchKeystroke(benchmark::State& state) {
    const bool pane = state.range(1) != 0;
    Window window(fake_game_description(static_cast<size_t>(state.range(0))), pane);
    type_and_delete(state, window, "crate_12");
    state.counters["pane"] = pane ? 1 : 0;
}

// Arg 0: listed assets; arg 1: shown in the pane: 0 a model, 1 an image, 2 a
// text.
void SearchKeystrokePreview(benchmark::State& state) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    const Shown shown = state.range(1) == 0 ? Shown::Model : state.range(1) == 1 ? Shown::Image : Shown::Text;
    Window window(fake_game_description(static_cast<size_t>(state.range(0)), shown), true,
                  PreviewServices::standard());
    if (!window.show_first_row()) {
        state.SkipWithError("the preview shows no frame (no Vulkan device?)");
        return;
    }
    PaneCounter counter;
    counter.watch(window.pane());
    type_and_delete(state, window, "crate_12", &counter);
}

// The game's own manager over a synthetic game loaded from its index files:
// the game's assets, names and rows. Arg 0: the game's resources (114,000 list
// about 79,000 assets with the default settings).
void SearchKeystrokeGame(benchmark::State& state) {
    test::TempDir dir;
    const auto files = test::game::generate_game(dir.path(), test::game::Flavour::TangoResource,
                                                 static_cast<size_t>(state.range(0)), 12);
    auto manager = std::make_shared<evil_within::GameAssetManager>();
    if (auto error = manager->load_game_files(Settings{}, files.files)) {
        state.SkipWithError(error->c_str());
        return;
    }
    // A word of a listed name from the middle of the list.
    std::string name = manager->asset_row(manager->visible_count() / 2)[0].text;
    name = name.substr(name.find_last_of('/') + 1);
    Window window(evil_within::app_description(manager), false);
    type_and_delete(state, window, name.substr(0, std::min<size_t>(name.size(), 8)));
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(SearchKeystroke)
    ->ArgNames({"listed", "pane"})
    ->Args({79'000, 0})
    ->Args({79'000, 1})
    ->Args({500'000, 0})
    ->Args({500'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(32)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest);

BENCHMARK(SearchKeystrokePreview)
    ->ArgNames({"listed", "shown"})
    ->Args({79'000, 0})
    ->Args({79'000, 1})
    ->Args({79'000, 2})
    ->Args({500'000, 0})
    ->Args({500'000, 1})
    ->Args({500'000, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(32)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest);

BENCHMARK(SearchKeystrokeGame)
    ->Arg(114'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(32)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
