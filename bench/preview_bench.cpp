// Preview production: the preview job of one list row, as the application
// starts it (GameAssetManager::preview_asset on the worker pool, the result
// received as PreviewLoaded), for
// - a model of 1,000,000 vertices and about 2,000,000 triangles (a 1000 x
//   1000 grid in one mesh, .ptr flavour) whose material has a 1024 x 1024
//   BC7 albedo image, so the texture load is part of the time;
// - a 4096 x 4096 BC7 image (16 MiB of blocks);
// each stored plain and zlib-packed. The same rows previewed raw (the entry's
// bytes read and inflated, nothing decoded) are the floor: the ratio of the
// two is what decoding adds to reading.
//
// Counter peak_added_MiB: how far the process's resident memory rose above
// where it was before the job, until its result arrived.
//
// Peers, timed in the same run: Pillow decoding the same 4096 x 4096 BC7
// blocks to RGBA (the preview hands blocks to the GPU instead), and assimp
// loading the same grid from a binary PLY file (the import time `assimp info`
// reports, without post-processing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "game/evil_within.hpp"
#include "support/game_fixtures.hpp"
#include "support/material_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "peer_samples.hpp"
#include "pool_benchmark.hpp"
#include "resident_memory.hpp"

namespace {

using namespace evil_within;
namespace fs = std::filesystem;
namespace game = kelvor::test::game;

constexpr uint32_t kGridSide = 1000;
constexpr uint32_t kImageSide = 4096;

struct Game {
    game::GameTree tree;
    GameAssetManager manager;
    std::vector<uint8_t> bc7_blocks;
    game::ModelDescription grid;

    Game() {
        game::IndexBuilder common(game::Flavour::Ptr);
        common.add("textures/grey.tga", "image", game::image_entry_of_format(true, 28, 4, 4));
        common.write(tree, "common");

        game::IndexBuilder level(game::Flavour::Ptr);
        grid = game::grid_model(kGridSide, kGridSide, 1, false);
        grid.ranges[0].material = "props/grid";
        const auto model = game::model_entry_bytes(true, grid);
        level.add("models/grid.lwo", "model", model);
        level.add("models/grid_packed.lwo", "model", model, true);
        level.add("textures/grid_d.tga", "image", game::image_entry_of_format(true, 98, 1024, 1024, 5));
        level.add(game::material_entry_name("props/grid"), "material",
                  game::text_bytes("albedomap textures/grid_d.tga\nbumpmap textures/grey.tga\n"));

        const auto image = game::image_entry_of_format(true, 98, kImageSide, kImageSide, 7);
        bc7_blocks.assign(image.end() - static_cast<ptrdiff_t>(size_t{kImageSide} * kImageSide), image.end());
        level.add("textures/big.tga", "image", image);
        level.add("textures/big_packed.tga", "image", image, true);
        const fs::path file = level.write(tree, "level");
        kelvor::Settings settings;
        settings.load_settings = kelvor::load_flags::kModels | kelvor::load_flags::kImages |
                                 kelvor::load_flags::kMaterials;
        if (kelvor::run_in_pool([&] { return manager.load_game_files(settings, {file}); })) std::abort();
    }
};

Game& shared_game() {
    static Game g;
    return g;
}

const char* const kRows[] = {"models/grid", "models/grid_packed", "textures/big", "textures/big_packed"};

// Arguments: the row (index into kRows), raw.
void BM_Preview(benchmark::State& state) {
    const Game& g = shared_game();
    const std::string name = kRows[state.range(0)];
    const bool raw = state.range(1) != 0;
    const uint64_t row = bench_pool::row_named(g.manager, name);
    double added_mib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bench_memory::PeakRise rise;
        state.ResumeTiming();
        kelvor::PreviewAsset result = bench_pool::preview_job(g.manager, row, raw);
        state.PauseTiming();
        added_mib = std::max(added_mib, rise.mib());
        state.ResumeTiming();
        const bool expected = raw ? result.is<kelvor::PreviewAsset::RawFile>()
                                  : (result.is<kelvor::PreviewAsset::Model>() || result.is<kelvor::PreviewAsset::Image>());
        if (!expected) {
            state.SkipWithError("unexpected preview result");
            break;
        }
        if (auto* model = result.get_if<kelvor::PreviewAsset::Model>())
            if (model->images.size() != 1 || !model->images[0]) state.SkipWithError("texture not loaded");
        benchmark::DoNotOptimize(result);
    }
    state.counters["peak_added_MiB"] = added_mib;
    state.SetLabel(name + (raw ? " (raw)" : ""));
}

void BM_PillowBc7DecodePeer(benchmark::State& state) {
    const Game& g = shared_game();
    kelvor::test::TempDir dir;
    const fs::path blocks = dir.path() / "big.bc7";
    std::ofstream(blocks, std::ios::binary)
        .write(reinterpret_cast<const char*>(g.bc7_blocks.data()), static_cast<std::streamsize>(g.bc7_blocks.size()));
    const std::string script = (kelvor::test::source_dir() / "bench/gpu_pillow_decode.py").string();
    std::vector<double> times;
    bench_peer::time_peer_samples(state,
                                  kelvor::test::python() + " " + script + " 7 " + std::to_string(kImageSide) + " " +
                                      std::to_string(kImageSide) + " '" + blocks.string() + "' 1",
                                  "Pillow", times);
}

// A binary little-endian PLY of the grid's vertices (x, y, z) and triangles.
void write_ply(const fs::path& file, const game::ModelDescription& d) {
    const game::ModelMesh& mesh = d.meshes.at(0);
    std::ofstream out(file, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << mesh.vertices.size()
        << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << mesh.indices.size() / 3
        << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const game::ModelVertex& v : mesh.vertices) out.write(reinterpret_cast<const char*>(v.position.data()), 12);
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const uint8_t three = 3;
        const int32_t face[3] = {static_cast<int32_t>(mesh.indices[i]), static_cast<int32_t>(mesh.indices[i + 1]),
                                 static_cast<int32_t>(mesh.indices[i + 2])};
        out.write(reinterpret_cast<const char*>(&three), 1);
        out.write(reinterpret_cast<const char*>(face), sizeof face);
    }
}

void BM_AssimpPlyLoadPeer(benchmark::State& state) {
    const Game& g = shared_game();
    kelvor::test::TempDir dir;
    const fs::path file = dir.path() / "grid.ply";
    write_ply(file, g.grid);
    for (auto _ : state) {
        // assimp times its own import: "import took approx. <seconds> seconds".
        std::string out;
        const int status = kelvor::test::run_command("assimp info '" + file.string() + "' -r -s 2>&1", &out);
        const std::string marker = "import took approx. ";
        const size_t at = out.find(marker);
        if (status != 0 || at == std::string::npos) {
            state.SkipWithError("assimp failed");
            break;
        }
        state.SetIterationTime(std::stod(out.substr(at + marker.size())));
    }
}

BENCHMARK(BM_Preview)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PillowBc7DecodePeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AssimpPlyLoadPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return bench_pool::main_with_pool(argc, argv); }
