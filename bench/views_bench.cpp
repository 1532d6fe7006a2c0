// The asset list painted offscreen over 1,000,000 fake rows, scrolled one
// step further before each paint: reports the asset_row calls per paint, the
// rows in view, and the time per paint.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <atomic>
#include <string>

#include "kelvor/app/views/asset_list_view.hpp"
#include "support/qt_app.hpp"

namespace {

using namespace kelvor;

// A list of generated rows that counts how often a row is asked for.
class FakeRows final : public AssetManager {
public:
    // The one count serves as both the visible and the total row count, so nothing is ever
    // filtered out.
    explicit FakeRows(size_t count) : count_(count) {}
    // Mutable and atomic so the const asset_row can count its calls; relaxed order is enough
    // because only the running total is read.
    mutable std::atomic<uint64_t> asked{0};

    bool supports_files() const override { return true; }
    bool supports_running_game() const override { return false; }
    // Builds the four cells from the row index alone, so any row can be asked for in any order.
    // Each call adds one to asked.
    AssetRow asset_row(size_t row) const override {
        asked.fetch_add(1, std::memory_order_relaxed);
        AssetRow cells = empty_asset_row();
        cells[0].text = "models/characters/enemy_" + std::to_string(row) + ".bmodel";
        cells[1].text = "Model";
        cells[1].colour = Rgba{0.9f, 0.4f, 0.2f, 1};
        cells[2].text = "Loaded";
        // The mesh figure cycles through 0..16, e.g. row 35 shows "Meshes: 2".
        cells[3].text = "Meshes: " + std::to_string(row % 17);
        return cells;
    }
    size_t visible_count() const override { return count_; }
    size_t total_count() const override { return count_; }
    bool is_empty() const override { return count_ == 0; }
    void search_assets(const std::optional<SearchQuery>&) const override {}
    std::vector<ColumnSort> sort_assets(size_t, std::vector<ColumnSort>) const override { return {}; }
    std::optional<std::string> load_game_files(Settings, std::vector<std::filesystem::path>) const override { return {}; }
    std::optional<std::string> load_running_game(Settings) const override { return {}; }
    std::optional<RgbaIcon> game_icon() const override { return {}; }
    void export_assets(Settings, MessageSender, std::vector<uint64_t>) const override {}
    void cancel_export() const override {}
    void preview_asset(Settings, MessageSender, uint64_t, bool, uint64_t) const override {}

private:
    size_t count_;
};

// range(0) is the viewport height in pixels, so one run paints a short pane and the other a tall
// one.
void PaintWhileScrolling(benchmark::State& state) {
    test::themed_application();
    const int height = static_cast<int>(state.range(0));
    auto rows = std::make_shared<FakeRows>(1000000);
    AppDescription d;
    for (const char* header : {"Name", "Type", "Status", "Info"}) d.columns.push_back(AssetColumn{header, {}, 200, 3});
    d.asset_manager = rows;
    d.selection = {3, 500000};
    ListScroll list;
    list.scrollable = 1;
    views::AssetRowsArea area([](Message) {});
    area.resize(960, height);
    area.sync(d, list);
    // Made once after resize and sync so its size matches the viewport, and every paint reuses it.
    QImage target(area.viewport()->size(), QImage::Format_RGB32);
    QScrollBar* bar = area.verticalScrollBar();
    // Because the step is not a whole number of rows, the first visible row's offset changes from
    // one paint to the next.
    const int step = 7 * views::kRowHeight + 11;  // a wheel-ish step, not row aligned
    uint64_t paints = 0, max_asked = 0;
    // Calls made during sync and setup are subtracted, so the per-paint figure counts only the
    // timed loop.
    const uint64_t asked_before = rows->asked.load();
    for (auto _ : state) {
        int next = bar->value() + step;
        // Past the bar's maximum the scroll wraps to the top, so the loop never stops at the end
        // of the list.
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        area.viewport()->render(&target);
        max_asked = std::max(max_asked, area.rows_asked_last_paint());
        ++paints;
    }
    // This is a fractional count, e.g. a 560-pixel viewport holds 560 / kRowHeight rows.
    const double in_view = static_cast<double>(area.viewport()->height()) / views::kRowHeight;
    state.counters["asset_row_per_paint"] =
        benchmark::Counter(static_cast<double>(rows->asked.load() - asked_before) / static_cast<double>(paints));
    state.counters["max_asset_row"] = benchmark::Counter(static_cast<double>(max_asked));
    state.counters["rows_in_view"] = benchmark::Counter(in_view);
    state.SetItemsProcessed(static_cast<int64_t>(paints));
}
BENCHMARK(PaintWhileScrolling)->Arg(560)->Arg(1400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
