// The application core's hot paths: the search filter over a large list, the
// rows of the visible window, and the exporter's cost per asset.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <tbb/task_arena.h>

#include "app/fake_game.hpp"
#include "kelvor/app/asset_manager_task.hpp"

namespace {

using kelvor::test::FakeGame;

constexpr size_t kLargeList = 1'000'000;

const FakeGame& large_game() {
    static const FakeGame* game = [] {
        auto* g = new FakeGame;
        g->add_many(kLargeList, "models/environment/props/crate_");
        return g;
    }();
    return *game;
}

// The fastest repetition: on a shared machine the least disturbed one. The
// statistic is taken of every figure of the rows alike, so the benchmarks it
// is used on give their rate as time per asset (an inverted rate): the
// "min" row then shows the fastest time and that repetition's own time per
// asset, where a rate in assets per second would show the slowest one's.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Time per listed asset, printed with its unit (e.g. "per_asset=8.5ns").
void set_time_per_asset(benchmark::State& state) {
    state.counters["per_asset"] = benchmark::Counter(static_cast<double>(kLargeList),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

const char* query_text(int64_t terms) {
    return terms == 0 ? "width:<=4000" : terms == 1 ? "crate_12" : "crate,!_9,props/";
}

// The search as a query runs it: a scan of the list's search index, built
// once per load. Arg 0: threads (1 or the pool's 4); arg 1: name terms (0: a
// range only, 1 or 3).
void BM_Search(benchmark::State& state) {
    const auto& game = large_game();
    tbb::task_arena arena(static_cast<int>(state.range(0)), 0);
    const kelvor::SearchQuery query = kelvor::parse_search_query(query_text(state.range(1)));
    std::shared_ptr<const kelvor::SearchIndex> index;
    {
        auto ids = game.store().asset_ids->read();
        auto assets = game.store().assets->read();
        index = kelvor::build_search_index(*ids, *assets);
    }
    size_t matches = 0;
    for (auto _ : state) {
        auto result = kelvor::filter_assets(query, *index, arena);
        matches = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["matches"] = static_cast<double>(matches);
    set_time_per_asset(state);
}
BENCHMARK(BM_Search)->Args({1, 0})->Args({4, 0})->Args({1, 1})->Args({4, 1})->Args({1, 3})->Args({4, 3})->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// The same queries matched asset by asset through the map, as the search did
// before it had an index (and still does when none can be built).
void BM_SearchUnindexed(benchmark::State& state) {
    const auto& game = large_game();
    tbb::task_arena arena(static_cast<int>(state.range(0)), 0);
    const kelvor::SearchQuery query = kelvor::parse_search_query(query_text(state.range(1)));
    auto ids = game.store().asset_ids->read();
    auto assets = game.store().assets->read();
    size_t matches = 0;
    for (auto _ : state) {
        auto result = kelvor::filter_assets_unindexed(query, *ids, *assets, arena);
        matches = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["matches"] = static_cast<double>(matches);
    set_time_per_asset(state);
}
BENCHMARK(BM_SearchUnindexed)->Args({1, 0})->Args({4, 0})->Args({1, 1})->Args({4, 1})->Args({1, 3})->Args({4, 3})->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// Building the search index once per load (the first search after a load
// pays it). Arg: threads. Reports the index's heap bytes per asset.
void BM_SearchIndexBuild(benchmark::State& state) {
    const auto& game = large_game();
    tbb::task_arena arena(static_cast<int>(state.range(0)), 0);
    auto ids = game.store().asset_ids->read();
    auto assets = game.store().assets->read();
    size_t bytes = 0;
    for (auto _ : state) {
        auto index = kelvor::build_search_index(*ids, *assets, arena);
        bytes = index->memory_bytes();
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_asset"] = static_cast<double>(bytes) / static_cast<double>(kLargeList);
    set_time_per_asset(state);
}
BENCHMARK(BM_SearchIndexBuild)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

// The floor under the search: one map lookup per listed asset, in list
// order, on one thread (what matching has to do before it reads anything).
void BM_MapLookupsOnly(benchmark::State& state) {
    const auto& game = large_game();
    auto ids = game.store().asset_ids->read();
    auto assets = game.store().assets->read();
    for (auto _ : state) {
        size_t found = 0;
        for (uint64_t id : *ids) found += assets->find(id) != assets->end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(kLargeList) * state.iterations());
}
BENCHMARK(BM_MapLookupsOnly)->Unit(benchmark::kMillisecond);

// The 50 rows of a list window, as the view asks for them on each rebuild.
void BM_AssetRows50(benchmark::State& state) {
    const auto& game = large_game();
    for (auto _ : state) {
        for (size_t row = 500000; row < 500050; ++row) {
            auto cells = game.asset_row(row);
            benchmark::DoNotOptimize(cells);
        }
    }
    state.SetItemsProcessed(50 * state.iterations());
}
BENCHMARK(BM_AssetRows50)->Unit(benchmark::kMicrosecond);

// A whole export run of assets whose export does nearly nothing: the
// exporter's own cost per asset (scheduling, status, progress messages).
void BM_ExporterPerAsset(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    FakeGame game;
    game.add_many(count);
    std::vector<uint64_t> rows(count);
    for (size_t i = 0; i < count; ++i) rows[i] = i;
    for (auto _ : state) {
        auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
        game.begin_export();
        game.export_assets(kelvor::default_settings(), sender, rows);
        state.PauseTiming();
        receiver.drain();
        state.ResumeTiming();
    }
    // Assets per second; the cost per asset is its inverse.
    state.SetItemsProcessed(static_cast<int64_t>(count) * state.iterations());
}
BENCHMARK(BM_ExporterPerAsset)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
