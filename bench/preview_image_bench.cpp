// Large image previews from the click to the picture: the preview job of a
// list row on the worker pool, as the application starts it, and its result
// handed to the preview pane until the frame is on screen (the upload to the
// GPU and the first render), for images stored plain in a .pkr file:
// - 8192 x 8192 R8G8B8A8 (256 MiB),
// - 16384 x 16384 R8G8B8A8 (1 GiB),
// - 16384 x 16384 BC1 (128 MiB).
// With pause:1 the program has been idle for longer than it keeps freed
// memory before each click (and the system has had time to take the freed
// pages back), as for a user's first click after a while; with pause:0 the
// clicks follow one another.
//
// Counters: job_ms and show_ms, the preview job to its result and the result
// to the frame on screen; frame_MiB, the image's decoded frame; peak_added_MiB, how far the
// process's resident memory rose above where it was before the click;
// copies_beyond_frame, that rise less the frame, in frames.
//
// Peer, timed in the same run: Pillow reading the same pixel bytes from a
// file and making an image of them (raw RGBA; BC1 blocks decoded to RGBA,
// which the preview leaves to the GPU).
//
// Run with VK_ICD_FILENAMES pointing at the Vulkan driver (offscreen).
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "game/evil_within.hpp"
#include "kelvor/threads/memory_retention.hpp"
#include "peer_samples.hpp"
#include "pool_benchmark.hpp"
#include "preview_pane_driver.hpp"
#include "resident_memory.hpp"
#include "support/game_fixtures.hpp"
#include "support/material_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace evil_within;
namespace fs = std::filesystem;
namespace game = kelvor::test::game;

struct ImageRow {
    const char* name;
    uint32_t dxgi;
    uint32_t side;
    uint32_t block_bytes;  // per pixel, or per 4 x 4 block
    const char* pillow_kind;
};
const ImageRow kRows[] = {
    {"textures/rgba_8192", 28, 8192, 4, "rgba"},
    {"textures/rgba_16384", 28, 16384, 4, "rgba"},
    {"textures/bc1_16384", 71, 16384, 8, "bc1"},
};

uint64_t frame_bytes(const ImageRow& r) {
    return r.dxgi == 71 ? uint64_t{r.side / 4} * (r.side / 4) * r.block_bytes : uint64_t{r.side} * r.side * r.block_bytes;
}

struct Game {
    game::GameTree tree;
    GameAssetManager manager;
    fs::path pixels[std::size(kRows)];  // each row's pixel bytes alone, for the peer

    Game() {
        game::IndexBuilder common(game::Flavour::Ptr);
        common.add("textures/grey.tga", "image", game::image_entry_of_format(true, 28, 4, 4));
        common.write(tree, "common");

        game::IndexBuilder level(game::Flavour::Ptr);
        for (size_t i = 0; i < std::size(kRows); ++i) {
            std::vector<uint8_t> entry = game::image_entry_of_format(true, kRows[i].dxgi, kRows[i].side, kRows[i].side);
            const uint64_t frame = frame_bytes(kRows[i]);
            pixels[i] = tree.root() / (std::to_string(i) + ".pixels");
            std::ofstream(pixels[i], std::ios::binary)
                .write(reinterpret_cast<const char*>(entry.data() + entry.size() - frame), static_cast<std::streamsize>(frame));
            level.add(std::string(kRows[i].name) + ".tga", "image", std::move(entry));
        }
        const fs::path file = level.write(tree, "level");
        kelvor::Settings settings;
        settings.load_settings = kelvor::load_flags::kImages;
        if (kelvor::run_in_pool([&] { return manager.load_game_files(settings, {file}); })) std::abort();
    }
};

Game& shared_game() {
    static Game g;
    return g;
}

// Arguments: the row (index into kRows), pause.
void BM_ClickToPicture(benchmark::State& state) {
    const Game& g = shared_game();
    const ImageRow& r = kRows[state.range(0)];
    const bool pause = state.range(1) != 0;
    const uint64_t row = bench_pool::row_named(g.manager, r.name);
    static bench_pane::Pane pane;
    double added_mib = 0, job_ms = 0, show_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pane.state.viewport->clear_preview();
        if (pause) std::this_thread::sleep_for(kelvor::kIdleRelease + std::chrono::seconds(5));
        const bench_memory::PeakRise rise;
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        kelvor::PreviewAsset result = bench_pool::preview_job(g.manager, row, false);
        const auto decoded = std::chrono::steady_clock::now();
        pane.show(std::move(result));
        const std::chrono::duration<double, std::milli> job = decoded - start;
        const std::chrono::duration<double, std::milli> shown = std::chrono::steady_clock::now() - decoded;

        state.PauseTiming();
        job_ms += job.count();
        show_ms += shown.count();
        added_mib = std::max(added_mib, rise.mib());
        if (pane.state.failed || pane.state.unsupported || pane.state.viewport->frame().empty()) {
            state.SkipWithError("image not shown");
            break;
        }
        state.ResumeTiming();
    }
    pane.state.viewport->clear_preview();
    const double frame_mib = double(frame_bytes(r)) / (1 << 20);
    state.counters["frame_MiB"] = frame_mib;
    state.counters["peak_added_MiB"] = added_mib;
    state.counters["copies_beyond_frame"] = (added_mib - frame_mib) / frame_mib;
    state.counters["job_ms"] = benchmark::Counter(job_ms, benchmark::Counter::kAvgIterations);
    state.counters["show_ms"] = benchmark::Counter(show_ms, benchmark::Counter::kAvgIterations);
    state.SetLabel(r.name);
}
BENCHMARK(BM_ClickToPicture)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"row", "pause"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Argument: the row.
void BM_PillowPeer(benchmark::State& state) {
    const Game& g = shared_game();
    const size_t i = static_cast<size_t>(state.range(0));
    const ImageRow& r = kRows[i];
    const std::string script = (kelvor::test::source_dir() / "bench/pillow_raw_image.py").string();
    std::vector<double> times;
    bench_peer::time_peer_samples(state,
                                  kelvor::test::python() + " " + script + " " + r.pillow_kind + " " +
                                      std::to_string(r.side) + " " + std::to_string(r.side) + " '" +
                                      g.pixels[i].string() + "' 1",
                                  "Pillow", times);
    state.SetLabel(r.name);
}
BENCHMARK(BM_PillowPeer)->DenseRange(0, 2)->ArgName("row")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return bench_pool::main_with_pool(argc, argv); }
