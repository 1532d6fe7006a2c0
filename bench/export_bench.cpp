// The export job over a synthetic game of image assets (BC1, BC7 and RGBA8,
// 512 to 2048 pixels a side) written as PNG files, as the application runs
// it: loaded through GameAssetManager, exported by a pool job over every row.
//
//   ExportJob/workers:1     images per second with one worker thread
//   ExportJob/workers:pool  images per second with the whole pool
//   Stages                  one thread, image by image: the shares of the
//                           entry read, the conversion, the encoding (save)
//                           and of the dispatch and path work
//   PillowPipeline          the peer: Pillow decodes the same images from DDS
//                           files and saves PNG at its default level, with as
//                           many processes as the pool has threads
//   SharedVirtualMaterial   N models of one folder (N = 1, 10, 100), each
//                           naming one virtual material of four 960 x 960
//                           layers over coded tiles, exported in one run into
//                           the folder's "_images" (cast files): time and CPU
//                           per run and per model, so a cost that grows with
//                           the models naming the layers rather than with the
//                           layers shows
//   SharedImageInMaterialFolders
//                           one model whose N materials (N = 10, 100) each
//                           name one 2048 x 2048 BC7 image, its textures
//                           written into each material's folder
//                           (InMaterialFolder): time and CPU per run, and
//                           the ratio of 100 to 10 materials
//   SharedRegionPeak        one model whose N materials (N = 1, 100) of one
//                           stem name one virtual region of four layers
//                           (ZELKA_BENCH_REGION_SIDE pixels a side, default
//                           3840), exported in one run: the rise of resident
//                           memory at its peak (the highest of
//                           ZELKA_BENCH_REGION_RUNS runs, default 3), with
//                           the machine as it is and with busy threads (twice
//                           the processors) competing with the pool, and the
//                           ratio of 100 materials to one
//
// ZELKA_BENCH_IMAGES sets the number of images (default 1000). Run from a
// build without sanitizers, with VK_ICD_FILENAMES naming the Vulkan driver.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "game/evil_within.hpp"
#include "decoders/image/image_entry.hpp"
#include "export/export_dispatch.hpp"
#include "export/export_routines.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/material_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Clock = std::chrono::steady_clock;

size_t image_count() {
    if (const char* n = std::getenv("ZELKA_BENCH_IMAGES")) return std::max<size_t>(1, std::strtoull(n, nullptr, 10));
    return 1000;
}

// Appends `bits` low bits of `value` to a 128-bit block, least significant first.
struct BitWriter {
    uint8_t* out;
    size_t at = 0;
    void put(uint64_t value, size_t bits) {
        for (size_t i = 0; i < bits; ++i, ++at)
            if ((value >> i) & 1) out[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
    }
};

// Pixels of a texture-like image: smooth gradients with fine noise, as
// blocks of its format (BC1: two close colours per block; BC7: mode 6 with
// two close end points) or as RGBA bytes.
std::vector<uint8_t> texture_pixels(uint32_t dxgi, uint32_t side, uint32_t seed) {
    std::mt19937 random(seed);
    auto gradient = [&](uint32_t x, uint32_t y, int channel) {
        return static_cast<int>((x * 255 / side + y * 127 / side + channel * 70 + seed * 13) % 256);
    };
    const uint32_t blocks = side / 4;
    if (dxgi == 28) {
        std::vector<uint8_t> out(size_t{side} * side * 4);
        size_t at = 0;
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
                for (int c = 0; c < 4; ++c)
                    out[at++] = static_cast<uint8_t>(c == 3 ? 255 : std::clamp(gradient(x, y, c) + int(random() % 9) - 4, 0, 255));
        return out;
    }
    const size_t block_bytes = dxgi == 71 ? 8 : 16;
    std::vector<uint8_t> out(size_t{blocks} * blocks * block_bytes);
    uint8_t* b = out.data();
    for (uint32_t by = 0; by < blocks; ++by) {
        for (uint32_t bx = 0; bx < blocks; ++bx, b += block_bytes) {
            const int r = gradient(bx * 4, by * 4, 0), g = gradient(bx * 4, by * 4, 1), bl = gradient(bx * 4, by * 4, 2);
            if (dxgi == 71) {
                const auto rgb565 = [](int r5, int g6, int b5) { return static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5); };
                const uint16_t c0 = rgb565(std::min(31, r / 8 + 1), std::min(63, g / 4 + 1), std::min(31, bl / 8 + 1));
                const uint16_t c1 = rgb565(r / 8, g / 4, bl / 8);
                const uint32_t indices = static_cast<uint32_t>(random());
                std::memcpy(b, &c0, 2);
                std::memcpy(b + 2, &c1, 2);
                std::memcpy(b + 4, &indices, 4);
            } else {
                BitWriter w{b};
                w.put(1u << 6, 7);  // mode 6
                for (int c : {r, g, bl, 255}) {
                    w.put(static_cast<uint32_t>(c >> 1), 7);
                    w.put(static_cast<uint32_t>(std::min(127, (c >> 1) + 3)), 7);
                }
                w.put(random() & 3, 2);                            // p-bits
                w.put(random() & 7, 3);                            // anchor index (3 bits)
                w.put(random() | uint64_t{random()} << 32, 60);  // 15 indices of 4 bits
            }
        }
    }
    return out;
}

struct Game {
    kelvor::test::TempDir out;
    GameTree tree;
    fs::path index;
    std::vector<fs::path> dds_files;  // the same images as DDS, for the peer
    size_t images = 0;
    uint64_t pixels = 0;
};

// Made on first use and destroyed when the program ends, which removes the
// game's folder (several GB) with it.
Game& game() {
    static const std::unique_ptr<Game> g = [] {
        auto g = std::make_unique<Game>();
        const uint32_t codes[] = {18, 23, 11};  // BC1, BC7, RGBA8 (little-endian flavour)
        const uint32_t dxgi[] = {71, 98, 28};
        const uint32_t sides[] = {512, 1024, 2048};
        IndexBuilder builder(Flavour::Ptr);
        g->images = image_count();
        for (size_t i = 0; i < g->images; ++i) {
            // Sides weighted toward the smaller ones, as a game's textures are.
            const uint32_t side = sides[i % 7 < 4 ? 0 : i % 7 < 6 ? 1 : 2];
            const size_t kind = i % 3;
            builder.add("textures/set" + std::to_string(i % 20) + "/tex" + std::to_string(i) + ".tga", "image",
                        image_entry_bytes(true, codes[kind], side, side, texture_pixels(dxgi[kind], side, static_cast<uint32_t>(i))));
            g->pixels += uint64_t{side} * side;
        }
        // The shared index marks the game root; the whole game lies in it.
        g->index = builder.write(g->tree, "common");
        return g;
    }();
    return *g;
}

std::map<std::string, double>& figures() {
    static std::map<std::string, double> f;
    return f;
}

// One export run over every row, started as the application starts it.
double export_run(const evil_within::GameAssetManager& manager, const kelvor::Settings& settings) {
    std::vector<uint64_t> rows(manager.visible_count());
    for (uint64_t r = 0; r < rows.size(); ++r) rows[r] = r;
    auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
    manager.begin_export();
    const auto start = Clock::now();
    kelvor::spawn_job([&manager, settings, sender = sender, rows] { manager.export_assets(settings, sender, rows); });
    while (auto m = receiver.recv_for(std::chrono::hours(1))) {
        auto* p = m->get_if<kelvor::Message::ExportProgress>();
        if (p && p->finished) break;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

kelvor::Settings png_settings(const fs::path& out) {
    kelvor::Settings s = kelvor::default_settings();
    s.load_settings = kelvor::load_flags::kImages;
    s.image_file_type = kelvor::ImageFileType::Png;
    s.output_directory = out.string();
    return s;
}

void BM_ExportJob(benchmark::State& state) {
    Game& g = game();
    const bool one_worker = state.range(0) == 1;
    evil_within::GameAssetManager manager;
    const kelvor::Settings settings = png_settings(g.out.path() / (one_worker ? "one" : "pool"));
    if (kelvor::run_in_pool([&] { return manager.load_game_files(settings, {g.index}); })) {
        state.SkipWithError("load failed");
        return;
    }
    // The oneTBB limit counts the workers plus one outside thread.
    std::optional<tbb::global_control> limit;
    if (one_worker) limit.emplace(tbb::global_control::max_allowed_parallelism, 2);
    double seconds = 0;
    for (auto _ : state) {
        seconds = export_run(manager, settings);
        state.SetIterationTime(seconds);
    }
    const double rate = static_cast<double>(g.images) / seconds;
    figures()[one_worker ? "one" : "pool"] = rate;
    state.counters["images/s"] = rate;
    state.counters["Mpix/s"] = static_cast<double>(g.pixels) / seconds / 1e6;
    state.counters["workers"] = one_worker ? 1 : kelvor::worker_thread_count();
    if (!one_worker && figures().count("one")) state.counters["x_one_worker"] = rate / figures()["one"];
}
BENCHMARK(BM_ExportJob)->Arg(1)->Arg(0)->ArgName("workers")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Image by image on one thread: the time of each stage of an export.
void BM_Stages(benchmark::State& state) {
    Game& g = game();
    evil_within::GameAssetManager manager;
    const fs::path out = g.out.path() / "stages";
    const kelvor::Settings settings = png_settings(out);
    if (kelvor::run_in_pool([&] { return manager.load_game_files(settings, {g.index}); })) {
        state.SkipWithError("load failed");
        return;
    }
    auto assets = manager.store().assets->read();
    double read = 0, convert = 0, save = 0, path = 0, whole = 0;
    const auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    evil_within::GameJobContext context;
    context.settings = settings;
    for (auto _ : state) {
        for (const auto& [id, asset] : *assets) {
            const evil_within::ResourceEntry& entry = asset.entry();
            // The whole export of the asset, as the job runs it.
            auto t0 = Clock::now();
            const bool ok = evil_within::export_one_asset(asset, context);
            auto t1 = Clock::now();
            whole += seconds(t0, t1);
            if (!ok) state.SkipWithError("export failed");
            // Its stages one by one.
            auto image = evil_within::read_image(entry);
            auto t2 = Clock::now();
            const auto name = evil_within::split_export_name(evil_within::name_to_first_dot(entry.name));
            const fs::path folder = evil_within::output_folder(settings) / "images" / name.folder;
            (void)evil_within::create_export_folder(folder);
            const fs::path file = folder / (name.file + ".png");
            auto t3 = Clock::now();
            (void)image->convert(kelvor::target_format(image->format(), kelvor::ImageFileType::Png),
                                 evil_within::normal_map_option(1, settings.image_normal_map_processing));
            auto t4 = Clock::now();
            (void)image->save(file, kelvor::ImageFileType::Png);
            auto t5 = Clock::now();
            read += seconds(t1, t2);
            path += seconds(t2, t3);
            convert += seconds(t3, t4);
            save += seconds(t4, t5);
        }
    }
    const double stages = read + path + convert + save;
    state.counters["read_share"] = read / stages;
    state.counters["convert_share"] = convert / stages;
    state.counters["encode_share"] = save / stages;
    state.counters["path_share"] = path / stages;
    // What the export spends beyond the stages: dispatch, options, checks.
    state.counters["dispatch_path_share"] = (path + std::max(0.0, whole - (read + convert + save))) / whole;
}
BENCHMARK(BM_Stages)->Iterations(1)->Unit(benchmark::kSecond);

// The peer: Pillow opens the same images as DDS files and saves PNG at its
// default level, with as many processes as the pool has threads.
void BM_PillowPipeline(benchmark::State& state) {
    Game& g = game();
    const fs::path dds = g.out.path() / "dds";
    fs::create_directories(dds);
    std::string list;
    {
        evil_within::GameAssetManager manager;
        const kelvor::Settings settings = png_settings(g.out.path());
        if (kelvor::run_in_pool([&] { return manager.load_game_files(settings, {g.index}); })) {
            state.SkipWithError("load failed");
            return;
        }
        auto assets = manager.store().assets->read();
        size_t i = 0;
        for (const auto& [id, asset] : *assets) {
            auto image = evil_within::read_image(asset.entry());
            const fs::path file = dds / ("img" + std::to_string(i++) + ".dds");
            if (!image || !image->save(file, kelvor::ImageFileType::Dds)) {
                state.SkipWithError("DDS write failed");
                return;
            }
            list += file.string() + "\n";
        }
    }
    const fs::path list_file = g.out.write("pillow_list.txt", list);
    const std::string script = (kelvor::test::source_dir() / "bench/export_pillow_png.py").string();
    const std::string command = kelvor::test::python() + " '" + script + "' '" + list_file.string() + "' '" +
                                (g.out.path() / "pillow_png").string() + "' " + std::to_string(kelvor::worker_thread_count());
    double seconds = 0;
    for (auto _ : state) {
        std::string output;
        if (kelvor::test::run_command(command, &output) != 0) {
            state.SkipWithError("pillow failed");
            return;
        }
        seconds = std::strtod(output.c_str(), nullptr);
        state.SetIterationTime(seconds);
    }
    const double rate = static_cast<double>(g.images) / seconds;
    state.counters["images/s"] = rate;
    state.counters["processes"] = kelvor::worker_thread_count();
    if (figures().count("pool")) state.counters["zelka_pool_vs_pillow"] = figures()["pool"] / rate;
}
BENCHMARK(BM_PillowPipeline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Exports the given rows in one run, as the export job does, and waits for it.
void export_rows(const evil_within::GameAssetManager& manager, const kelvor::Settings& settings,
                 const std::vector<uint64_t>& rows) {
    auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
    manager.begin_export();
    manager.export_assets(settings, sender, rows);
    (void)receiver.drain();
}

// The list rows whose name starts with `prefix`.
std::vector<uint64_t> rows_named(const evil_within::GameAssetManager& manager, const std::string& prefix) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < manager.visible_count(); ++i)
        if (manager.asset_row(i)[0].text.starts_with(prefix)) out.push_back(i);
    return out;
}

// Settings that export models as cast, their images as PNG, into `out`.
kelvor::Settings cast_png_settings(const fs::path& out, kelvor::ModelMaterialProcessing processing) {
    kelvor::Settings settings = kelvor::default_settings();
    settings.output_directory = out.string();
    settings.image_file_type = kelvor::ImageFileType::Png;
    settings.model_material_processing = processing;
    settings.model_settings = 0x20;  // cast
    return settings;
}

// Whether `images` holds the four layer files of the virtual material `stem`.
bool layers_written(const fs::path& images, const std::string& stem) {
    for (const char* layer : {"c", "n", "r", "m"})
        if (!fs::is_regular_file(images / (stem + "_vmtr_" + layer + ".png"))) return false;
    return true;
}

// Models models/vshared<n>/m<i> (i below n, for n = 1, 10, 100), each of one
// range naming props/virtual: a .ptr material whose rectangle (the lower
// right quarter of a 16-tile store) covers 8 x 8 coded tiles.
struct SharedVirtualGame {
    GameTree tree;
    evil_within::GameAssetManager manager;
    bool loaded = false;

    SharedVirtualGame() {
        write_common_index(tree, Flavour::Ptr);
        TileBytes tiles;
        for (uint32_t y = 8; y < 16; ++y)
            for (uint32_t x = 8; x < 16; ++x) tiles[{x, y}] = encoded_ptr_tile(16 * y + x).bytes();
        write_virtual_store(tree.root(), "level", PagesFlavour::Ptr, 16, tiles);
        IndexBuilder level(Flavour::Ptr);
        level.add(material_entry_name("props/virtual"), "material",
                  text_bytes("usevirtualmapping 1\nvirtualmapping 0.5,0.5,0.5,0.5\n"));
        for (uint32_t n : {1u, 10u, 100u}) {
            for (uint32_t i = 0; i < n; ++i) {
                ModelDescription model = grid_model(2, 2, 1, false);
                model.ranges[0].material = "props/virtual";
                level.add("models/vshared" + std::to_string(n) + "/m" + std::to_string(i) + ".lwo", "model",
                          model_entry_bytes(true, model));
            }
        }
        const fs::path file = level.write(tree, "level");
        kelvor::Settings settings = kelvor::default_settings();
        loaded = !kelvor::run_in_pool([&] { return manager.load_game_files(settings, {file}); });
    }
};

void BM_SharedVirtualMaterial(benchmark::State& state) {
    static SharedVirtualGame g;
    const auto models = static_cast<uint32_t>(state.range(0));
    const std::vector<uint64_t> rows = rows_named(g.manager, "models/vshared" + std::to_string(models) + "/");
    if (!g.loaded || rows.size() != models) return state.SkipWithError("models not listed");
    kelvor::test::TempDir out;
    const kelvor::Settings settings = cast_png_settings(out.path(), kelvor::ModelMaterialProcessing::InModelFolder);
    for (auto _ : state) export_rows(g.manager, settings, rows);
    for (uint64_t row : rows)
        if (g.manager.asset_row(row)[2].text != "Exported") return state.SkipWithError("model not exported");
    const fs::path images = out.path() / "models" / "models" / ("vshared" + std::to_string(models)) / "_images";
    if (!layers_written(images, "virtual")) return state.SkipWithError("layer not written");
    state.counters["per_model"] = benchmark::Counter(
        static_cast<double>(models), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(models) + " models naming one virtual material of four 960^2 layers");
}
BENCHMARK(BM_SharedVirtualMaterial)
    ->ArgName("models")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Repetitions(3);


// Models models/ishared<n>/model (n = 10, 100) of n material ranges, range i naming
// the material ishared<n>/m<i>, each of which names textures/shared/big.tga,
// a 2048 x 2048 BC7 image.
struct SharedImageGame {
    GameTree tree;
    evil_within::GameAssetManager manager;
    bool loaded = false;

    SharedImageGame() {
        write_common_index(tree, Flavour::Ptr);
        IndexBuilder level(Flavour::Ptr);
        level.add("textures/shared/big.tga", "image",
                  image_entry_bytes(true, 23, 2048, 2048, texture_pixels(98, 2048, 5)));
        for (uint32_t n : {10u, 100u}) {
            ModelDescription model = overlapping_ranges_model(2, 2, n, false);
            for (uint32_t i = 0; i < n; ++i) {
                model.ranges[i].material = "ishared" + std::to_string(n) + "/m" + std::to_string(i);
                level.add(material_entry_name(model.ranges[i].material), "material",
                          text_bytes("albedomap textures/shared/big.tga\n"));
            }
            level.add("models/ishared" + std::to_string(n) + "/model.lwo", "model", model_entry_bytes(true, model));
        }
        const fs::path file = level.write(tree, "level");
        loaded = !kelvor::run_in_pool([&] { return manager.load_game_files(kelvor::default_settings(), {file}); });
    }
};

void BM_SharedImageInMaterialFolders(benchmark::State& state) {
    static SharedImageGame g;
    const auto materials = static_cast<uint32_t>(state.range(0));
    const std::vector<uint64_t> rows = rows_named(g.manager, "models/ishared" + std::to_string(materials) + "/");
    if (!g.loaded || rows.size() != 1) return state.SkipWithError("model not listed");
    kelvor::test::TempDir out;
    const kelvor::Settings settings =
        cast_png_settings(out.path(), kelvor::ModelMaterialProcessing::InMaterialFolder);
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::clock_t cpu_start = std::clock();
        export_rows(g.manager, settings, rows);
        cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        wall = std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (g.manager.asset_row(rows[0])[2].text != "Exported") return state.SkipWithError("model not exported");
    for (uint32_t i = 0; i < materials; ++i)
        if (!fs::is_regular_file(out.path() / "materials" / ("ishared" + std::to_string(materials)) /
                                 ("m" + std::to_string(i)) / "big.png"))
            return state.SkipWithError("texture not written");
    // The cost of 100 materials against the median cost of 10 (this machine
    // is shared: single runs vary).
    static std::vector<double> ten_wall, ten_cpu;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    if (materials == 10) {
        ten_wall.push_back(wall);
        ten_cpu.push_back(cpu);
    } else if (!ten_wall.empty()) {
        state.counters["x_ten_wall"] = wall / median(ten_wall);
        state.counters["x_ten_cpu"] = cpu / median(ten_cpu);
    }
    state.SetLabel(std::to_string(materials) + " materials naming one 2048^2 BC7 image, InMaterialFolder");
}
BENCHMARK(BM_SharedImageInMaterialFolders)
    ->ArgName("materials")
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Repetitions(5);

// Runs of each SharedRegionPeak case (ZELKA_BENCH_REGION_RUNS, default 3): the
// peak reported is the highest of them.
int region_runs() {
    if (const char* n = std::getenv("ZELKA_BENCH_REGION_RUNS")) return std::max(1, std::atoi(n));
    return 3;
}

uint32_t region_side() {
    if (const char* n = std::getenv("ZELKA_BENCH_REGION_SIDE"))
        return std::max<uint32_t>(240, static_cast<uint32_t>(std::strtoul(n, nullptr, 10)) / 240 * 240);
    return 3840;
}

// Models models/rshared<n>/model (n = 1, 100) of n material ranges, range i naming
// the material rshared/m<i>/wall: every one the lower right quarter of the
// store "level", whose tiles there have default colours (a different colour
// per tile), region_side() pixels a side.
struct SharedRegionGame {
    GameTree tree;
    evil_within::GameAssetManager manager;
    bool loaded = false;

    SharedRegionGame() {
        write_common_index(tree, Flavour::Ptr);
        const uint32_t half = region_side() / 120;
        TileBytes tiles;
        for (uint32_t y = half; y < 2 * half; ++y) {
            for (uint32_t x = half; x < 2 * half; ++x) {
                const auto v = [&](uint32_t k) { return static_cast<uint8_t>(x * 7 + y * 13 + k); };
                tiles[{x, y}] = default_colour_ptr_tile({v(0), v(1), v(2)}, {v(3), v(4)}, {v(5), v(6), v(7)}, v(8)).bytes();
            }
        }
        write_virtual_store(tree.root(), "level", PagesFlavour::Ptr, 2 * half, tiles, 256);
        IndexBuilder level(Flavour::Ptr);
        const auto material = [](uint32_t i) { return "rshared/m" + std::to_string(i) + "/wall"; };
        for (uint32_t i = 0; i < 100; ++i)
            level.add(material_entry_name(material(i)), "material",
                      text_bytes("usevirtualmapping 1\nvirtualmapping 0.5,0.5,0.5,0.5\n"));
        for (uint32_t n : {1u, 100u}) {
            ModelDescription model = overlapping_ranges_model(2, 2, n, false);
            for (uint32_t i = 0; i < n; ++i) model.ranges[i].material = material(i);
            level.add("models/rshared" + std::to_string(n) + "/model.lwo", "model", model_entry_bytes(true, model));
        }
        const fs::path file = level.write(tree, "level");
        loaded = !kelvor::run_in_pool([&] { return manager.load_game_files(kelvor::default_settings(), {file}); });
    }
};

// Threads that spin until destroyed: a machine busier than its processors.
class BusyThreads {
public:
    explicit BusyThreads(size_t count) {
        for (size_t i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }
    ~BusyThreads() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void BM_SharedRegionPeak(benchmark::State& state) {
    static SharedRegionGame g;
    const auto materials = static_cast<uint32_t>(state.range(0));
    const bool loaded_machine = state.range(1) != 0;
    const std::vector<uint64_t> rows = rows_named(g.manager, "models/rshared" + std::to_string(materials) + "/");
    if (!g.loaded || rows.size() != 1) return state.SkipWithError("model not listed");
    kelvor::test::TempDir out;
    const kelvor::Settings settings = cast_png_settings(out.path(), kelvor::default_settings().model_material_processing);
    size_t peak = 0;
    for (auto _ : state) {
        std::optional<BusyThreads> busy;
        if (loaded_machine) busy.emplace(2 * std::max(1u, std::thread::hardware_concurrency()));
        const PeakMemory memory;
        export_rows(g.manager, settings, rows);
        peak = std::max(peak, memory.growth());
    }
    if (g.manager.asset_row(rows[0])[2].text != "Exported") return state.SkipWithError("model not exported");
    const fs::path images = out.path() / "models" / "models" / ("rshared" + std::to_string(materials)) / "_images";
    if (!layers_written(images, "wall")) return state.SkipWithError("layer not written");
    const double mb = static_cast<double>(peak) / 1e6;
    state.counters["peak_MB"] = mb;
    const double layer_mb = 4.0 * region_side() * region_side() / 1e6;
    state.counters["peak_layers"] = mb / layer_mb;
    static std::map<bool, double> one;
    if (materials == 1) one[loaded_machine] = mb;
    else if (one.count(loaded_machine)) state.counters["x_one_material"] = mb / one[loaded_machine];
    state.SetLabel(std::to_string(materials) + " materials, one region of " + std::to_string(region_side()) +
                   "^2 layers" + (loaded_machine ? ", busy threads" : ""));
}
BENCHMARK(BM_SharedRegionPeak)
    ->ArgNames({"materials", "busy"})
    ->Args({1, 0})
    ->Args({100, 0})
    ->Args({1, 1})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(region_runs());

}  // namespace

BENCHMARK_MAIN();
