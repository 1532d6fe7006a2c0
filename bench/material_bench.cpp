// The material step of a model export: 16 materials of 4 BC7 textures each
// (1024 x 1024), written as PNG into the model's "_images" folder
// (InModelFolder), through the parallel step on the worker pool and through
// the same decode on one worker, material after material. Counter: time per
// material. The ratio of the two is the speed-up of the parallel step.
//
// Virtual layers: a .ptr material declaring a 4096 x 4096 rectangle over a
// one-tile store, its four layers exported; counter: peak heap during the
// export as a multiple of one layer image (64 MiB).
//
// Shared texture: a model of 1, 10 or 100 ranges, each naming its own
// material, every material naming the same 1024 x 1024 BC1 image, exported
// by the export job as the application runs it (InModelFolder, cast). The
// image is one file of the model's "_images" folder; counters: time per
// model and per material, so a cost that grows with the materials naming the
// image rather than with the images shows.
//
// Peer: Pillow writing the same number of 1024 x 1024 RGBA PNG files (run
// once, per file), printed for the ratio.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "game/evil_within.hpp"
#include "decoders/material/material_reader.hpp"
#include "export/material_export.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"
#include "support/material_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace evil_within;
namespace fs = std::filesystem;
namespace game = kelvor::test::game;

constexpr size_t kMaterials = 16;
constexpr size_t kTextures = 4;
constexpr uint32_t kSide = 1024;

struct Game {
    game::GameTree tree;
    GameAssetManager manager;
    std::vector<std::string> names;

    Game() {
        game::IndexBuilder common(game::Flavour::Ptr);
        common.add("textures/grey.tga", "image", game::image_entry_of_format(true, 28, 4, 4));
        common.write(tree, "common");
        game::IndexBuilder level(game::Flavour::Ptr);
        const char* keys[kTextures] = {"albedomap", "normalmap", "specularmap", "powermap"};
        for (size_t m = 0; m < kMaterials; ++m) {
            std::string decl;
            for (size_t t = 0; t < kTextures; ++t) {
                const std::string image = "textures/m" + std::to_string(m) + "_" + std::to_string(t) + ".tga";
                level.add(image, "image",
                          game::image_entry_of_format(true, 98, kSide, kSide, static_cast<uint32_t>(m * 4 + t + 1)));
                decl += std::string(keys[t]) + " " + image + "\n";
            }
            names.push_back("props/material" + std::to_string(m));
            level.add(game::material_entry_name(names.back()), "material", game::text_bytes(decl));
        }
        // A virtual material: 4096 x 4096 pixels (w = h = 0.5 of 68 tiles a
        // side is 34 tiles of 120 = 4080) over a store of one tile.
        game::TileBytes tiles;
        tiles[{40, 40}] = game::encoded_ptr_tile(3).bytes();
        game::write_virtual_store(tree.root(), "level", game::PagesFlavour::Ptr, 68, tiles);
        level.add(game::material_entry_name("props/virtual"), "material",
                  game::text_bytes("usevirtualmapping 1\nvirtualmapping 0.5,0.5,0.5,0.5\n"));
        const fs::path file = level.write(tree, "level");
        kelvor::Settings settings;
        kelvor::run_in_pool([&] { return manager.load_game_files(settings, {file}); });
    }

    GameJobContext context(const kelvor::Settings& settings) const {
        auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
        return GameJobContext::make(manager.store(), settings, sender, nullptr);
    }
};

Game& shared_game() {
    static Game g;
    return g;
}

void BM_ModelMaterials(benchmark::State& state) {
    const bool parallel = state.range(0) != 0;
    Game& g = shared_game();
    kelvor::test::TempDir out;
    kelvor::Settings settings;
    settings.output_directory = out.path().string();
    settings.model_material_processing = kelvor::ModelMaterialProcessing::InModelFolder;
    const fs::path model_folder = out.path() / "models" / "props";
    fs::create_directories(model_folder);
    auto guard = g.manager.store().assets->read();
    const GameJobContext context = g.context(settings);
    const auto& map = context.asset_map();
    size_t textures = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (parallel) {
            kelvor::MemoryBound bound = kelvor::MemoryBound::unlimited();
            auto materials = export_material_images_parallel(g.names, model_folder, context, bound);
            if (materials)
                for (const auto& m : *materials) textures += m.textures.size();
        } else {
            kelvor::run_in_pool([&] {
                for (const std::string& name : g.names) {
                    const auto& entry = map.at(hash_text(name)).as<MaterialAsset>()->entry;
                    textures += export_model_material(settings, entry, model_folder, true, context).textures.size();
                }
            });
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (textures != state.iterations() * kMaterials * kTextures) state.SkipWithError("textures missing");
    state.counters["per_material_ms"] = seconds * 1000.0 / static_cast<double>(state.iterations() * kMaterials);
    state.SetLabel(parallel ? "parallel step on the pool" : "one worker");
}
BENCHMARK(BM_ModelMaterials)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_VirtualLayersPeakHeap(benchmark::State& state) {
    Game& g = shared_game();
    kelvor::test::TempDir out;
    kelvor::Settings settings;
    settings.output_directory = out.path().string();
    auto guard = g.manager.store().assets->read();
    const GameJobContext context = g.context(settings);
    const auto& entry = context.asset_map().at(hash_text("props/virtual")).as<MaterialAsset>()->entry;
    size_t peak = 0;
    for (auto _ : state) {
        const size_t base = heap_in_use();
        std::atomic<bool> stop{false};
        std::atomic<size_t> high{base};
        std::thread sampler([&] {
            while (!stop.load()) {
                high = std::max(high.load(), heap_in_use());
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        auto material = kelvor::run_in_pool([&] { return export_material(entry, context, std::nullopt, true); });
        stop = true;
        sampler.join();
        if (!material || material->textures.size() != 4) state.SkipWithError("virtual export failed");
        peak = std::max(peak, high.load() - base);
    }
    const double layer = 4080.0 * 4080.0 * 4.0;
    state.counters["peak_heap_layers"] = static_cast<double>(peak) / layer;
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_VirtualLayersPeakHeap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Three models of 1, 10 and 100 ranges over one small grid, range i naming
// material "shared<n>/m<i>", every material naming textures/big.tga.
struct SharedTextureGame {
    game::GameTree tree;
    GameAssetManager manager;

    SharedTextureGame() {
        game::IndexBuilder common(game::Flavour::Ptr);
        common.add("textures/grey.tga", "image", game::image_entry_of_format(true, 28, 4, 4));
        common.write(tree, "common");
        game::IndexBuilder level(game::Flavour::Ptr);
        level.add("textures/big.tga", "image", game::image_entry_of_format(true, 71, 1024, 1024, 7));
        for (uint32_t n : {1u, 10u, 100u}) {
            const std::string folder = "shared" + std::to_string(n);
            game::ModelDescription model = game::overlapping_ranges_model(2, 2, n, false);
            for (uint32_t i = 0; i < n; ++i) {
                model.ranges[i].material = folder + "/m" + std::to_string(i);
                level.add(game::material_entry_name(model.ranges[i].material), "material",
                          game::text_bytes("albedomap textures/big.tga\n"));
            }
            level.add("models/" + folder + "/model.lwo", "model", game::model_entry_bytes(true, model));
        }
        const fs::path file = level.write(tree, "level");
        kelvor::Settings settings;
        kelvor::run_in_pool([&] { return manager.load_game_files(settings, {file}); });
    }

    // The list row of a display name.
    uint64_t row_of(std::string_view display_name) const {
        for (size_t i = 0; i < manager.visible_count(); ++i)
            if (manager.asset_row(i)[0].text == display_name) return i;
        return UINT64_MAX;
    }
};

void BM_SharedTexture(benchmark::State& state) {
    static SharedTextureGame g;
    const auto materials = static_cast<uint32_t>(state.range(0));
    const uint64_t row = g.row_of("models/shared" + std::to_string(materials) + "/model");
    if (row == UINT64_MAX) return state.SkipWithError("model not listed");
    kelvor::test::TempDir out;
    kelvor::Settings settings;
    settings.output_directory = out.path().string();
    settings.model_material_processing = kelvor::ModelMaterialProcessing::InModelFolder;
    settings.model_settings = 0x20;  // cast
    for (auto _ : state) {
        auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
        g.manager.begin_export();
        g.manager.export_assets(settings, sender, {row});
        (void)receiver.drain();
    }
    if (g.manager.asset_row(row)[2].text != "Exported") state.SkipWithError("model not exported");
    const fs::path image =
        out.path() / "models" / "models" / ("shared" + std::to_string(materials)) / "_images" / "big.png";
    if (!fs::is_regular_file(image)) state.SkipWithError("texture not written");
    state.counters["per_material"] =
        benchmark::Counter(static_cast<double>(materials), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(materials) + " materials naming one 1024^2 BC1 image");
}
BENCHMARK(BM_SharedTexture)
    ->ArgName("materials")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Repetitions(3);

// Pillow saving 1024 x 1024 RGBA PNGs of noise-free gradients: milliseconds per file.
void BM_PillowPngPeer(benchmark::State& state) {
    kelvor::test::TempDir out;
    const std::string script =
        "import sys, time\nfrom PIL import Image\n"
        "im = Image.new('RGBA', (1024, 1024))\nim.putdata([(x & 255, (x >> 10) & 255, (x * 7) & 255, 255) for x in range(1024 * 1024)])\n"
        "t = time.perf_counter()\nfor i in range(16):\n    im.save(sys.argv[1] + '/p%d.png' % i)\n"
        "print((time.perf_counter() - t) / 16 * 1000)\n";
    for (auto _ : state) {
        std::string output;
        kelvor::test::run_command(kelvor::test::python() + " -c \"" + script + "\" '" + out.path().string() + "'",
                                  &output);
        state.counters["pillow_ms_per_png"] = std::atof(output.c_str());
    }
}
BENCHMARK(BM_PillowPngPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
