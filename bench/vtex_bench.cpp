// Virtual-texture decoding on one core.
//
// Tiles: one 128 x 128 layer of each layout, coded from smooth gradients with
// noise at quality 50 (about 2 bits per pixel), decoded into a scratch
// buffer. Counter: time per tile.
//
// Region: a 4096 x 4096 read of all four layers from a .ptr store of 35 x 35
// tiles (every tile carries the same realistic data), the whole read path:
// tile lookup, positional reads, decoding, placement; in one read or layer by
// layer, with fresh layer memory per read or with buffers kept across reads.
// Counters: time per region (all four layers) and per tile position.
//
// Touching fresh memory dominates on some machines: run once as it is and
// once with the allocator keeping freed memory, e.g.
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967296:glibc.malloc.top_pad=268435456
#include <memory>

#include <benchmark/benchmark.h>

#include "vtex/tile_decoder.hpp"
#include "vtex/vmtr_cache.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/temp_dir.hpp"
#include "support/vtex_builder.hpp"

namespace {

using namespace evil_within;
using namespace kelvor::test::game;

const std::vector<uint8_t>& tile_data(TileLayout layout) {
    static const std::vector<uint8_t> tiles[4] = {
        realistic_tile(TileLayout::Colour, 50, 1), realistic_tile(TileLayout::OneChannel, 50, 2),
        realistic_tile(TileLayout::TwoChannel, 50, 3), realistic_tile(TileLayout::TwoChannelSmall, 50, 4)};
    return tiles[static_cast<int>(layout)];
}

template <class Decode>
void run_tile(benchmark::State& state, TileLayout layout, Decode decode) {
    const auto& data = tile_data(layout);
    std::vector<uint8_t> out(128 * 512);
    for (auto _ : state) {
        decode(data, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // An inverted rate: seconds per tile, printed with its unit.
    state.counters["per_tile"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_tile"] = static_cast<double>(data.size());
}

void BM_ColourTile(benchmark::State& state) {
    run_tile(state, TileLayout::Colour, [](const std::vector<uint8_t>& d, uint8_t* out) {
        decode_tile_colour(d.data(), 512, d.size(), {50, 50, 50}, out, 1);
    });
}
void BM_OneChannelTile(benchmark::State& state) {
    run_tile(state, TileLayout::OneChannel, [](const std::vector<uint8_t>& d, uint8_t* out) {
        decode_tile_one_channel(d.data(), 512, 128, d.size(), {50, 50, 50}, out);
    });
}
void BM_TwoChannelTile(benchmark::State& state) {
    run_tile(state, TileLayout::TwoChannel, [](const std::vector<uint8_t>& d, uint8_t* out) {
        decode_tile_two_channel(d.data(), 512, d.size(), {50, 50, 50}, out);
    });
}
void BM_TwoChannelSmallTile(benchmark::State& state) {
    run_tile(state, TileLayout::TwoChannelSmall, [](const std::vector<uint8_t>& d, uint8_t* out) {
        decode_tile_two_channel_small(d.data(), 512, d.size(), {50, 50, 50}, out);
    });
}

struct RegionStore {
    kelvor::test::TempDir dir;
    LockedVmtrCache caches;
};

constexpr uint32_t kSide = 64;         // tiles per side of the virtual texture
constexpr uint32_t kRegionTiles = 35;  // ceil(4096 / 120)

RegionStore& region_store() {
    static std::unique_ptr<RegionStore> store = [] {
        auto s = std::make_unique<RegionStore>();
        PtrTile tile;
        tile.quality = {50, 50, 50};
        tile.layers = {realistic_tile(TileLayout::Colour, 50, 5), realistic_tile(TileLayout::TwoChannelSmall, 50, 6),
                       realistic_tile(TileLayout::OneChannel, 50, 7), realistic_tile(TileLayout::OneChannel, 50, 8)};
        const auto bytes = tile.bytes();
        uint32_t page_size = 4096;
        while (page_size < bytes.size()) page_size *= 2;
        PagesBuilder builder(PagesFlavour::Ptr, page_size, 7, kSide);
        builder.add_tree(7, [&](uint32_t x, uint32_t y) {
            return x >= 32 && y >= 32 && x < 32 + kRegionTiles && y < 32 + kRegionTiles ? builder.add_page(bytes) : 0u;
        });
        builder.write(s->dir.path() / "virtualtextures" / "level.pages");
        auto r = kelvor::run_in_pool([&] { return load_vmtr_caches(s->caches, s->dir.path(), IndexFlavour::Ptr); });
        if (!r) std::abort();
        return s;
    }();
    return *store;
}

// Reads the 4096 x 4096 region: all four layers in one read, or one layer per
// read as a material export writes them. Without buffers every read gets
// fresh memory for its layers; with them the reads are those of one job, each
// handing its layers back for the next (the job's first read, which gets
// fresh memory, is made before the timing).
void read_region(benchmark::State& state, bool layer_by_layer, bool keep) {
    RegionStore& store = region_store();
    const float side = 4096.0f / (120.0f * kSide);
    VmtrReadBuffers buffers;
    auto read = [&] {
        for (size_t layer = 0; layer < 4; ++layer) {
            auto layers = vmtr_read_region(store.caches, side, side, 0.5f, 0.5f, "base/ptr/level.ptr", layer_by_layer,
                                           layer, keep ? &buffers : nullptr);
            if (!layers || !(*layers)[layer] || (*layers)[layer]->width() != 4096) return false;
            benchmark::DoNotOptimize(layers);
            if (keep) buffers.recycle(std::move(*layers));
            if (!layer_by_layer) break;
        }
        return true;
    };
    if (keep && !read()) state.SkipWithError("read failed");
    for (auto _ : state)
        if (!read()) state.SkipWithError("read failed");
    // Inverted rates: seconds per region and per tile position, printed with
    // their unit.
    const double regions = static_cast<double>(state.iterations());
    state.counters["per_region"] = benchmark::Counter(regions, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_tile"] = benchmark::Counter(regions * kRegionTiles * kRegionTiles,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Region4096FourLayers(benchmark::State& state) { read_region(state, false, state.range(0) != 0); }
void BM_Region4096LayerByLayer(benchmark::State& state) { read_region(state, true, state.range(0) != 0); }

}  // namespace

BENCHMARK(BM_ColourTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneChannelTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoChannelTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoChannelSmallTile)->Unit(benchmark::kMicrosecond);
// Arg 0: fresh layer memory for every read; arg 1: buffers kept across reads.
BENCHMARK(BM_Region4096FourLayers)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Region4096LayerByLayer)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
