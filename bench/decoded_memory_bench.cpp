// The memory of one entry's export through the export job, against its bound
// of 64 bytes per entry byte plus 256 MiB: crafted entries whose records name
// the same bytes over and over (at the sizes they were found at), and entries
// of real size (a 1,000 x 1,000 grid model, an animation of 200 bones and
// 1,000 frames) that must export as before; small models whose materials
// declare thousands of texture lines (what the materials and the writers hold
// per reference), beside one whose materials name a handful; and models whose
// ranges each name a material of their own (what the writers hold per mesh).
//
// Each case writes a one-entry game (an animation also gets its rig and set,
// a model its materials' declarations and their image), loads it, then times
// the export of the listed model (of every listed asset when none is a model)
// on the program's pool. Counters: the entry's bytes, the heap's peak above its level before
// the export (every operator new counted), the resident memory's peak above
// its level before (Linux; 0 elsewhere), the bound, the bytes written and
// whether the entry exported (1) or was refused (0), and the process's CPU
// seconds over the export. The models are also previewed as the preview pane
// asks (BM_ModelPreview): the same peaks and CPU, and whether a model was
// shown (1) or gave the error preview (0).
//
// With ZELKA_EXPORT_GAMES_TO=<folder> set, the program first exports a game of
// sane models, base models, rigs and animations of both flavours into
// <folder>/<flavour>, so that two builds' exports can be compared with diff -r.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "game/evil_within.hpp"
#include "heap_peak.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/animation_fixtures.hpp"
#include "support/crafted_entries.hpp"
#include "support/game_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using evil_within::GameAssetManager;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint32_t kAllModelTypes = 0xEF;  // the seven file types

uint64_t peak_for(uint64_t entry_bytes) { return 64 * entry_bytes + 256 * kMiB; }

// CPU seconds of every thread of the process so far.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

uint64_t bytes_under(const fs::path& root) {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total;
}

struct Case {
    const char* name;
    Flavour flavour;
    uint32_t model_settings;
    // Adds the case's entries; returns the measured entry's bytes.
    size_t (*add)(IndexBuilder& b, bool le);
};

size_t add_model(IndexBuilder& b, bool le, const ModelDescription& model, bool skinned) {
    auto bytes = skinned ? base_model_entry_bytes(le, model) : model_entry_bytes(le, model);
    const size_t size = bytes.size();
    b.add(skinned ? "models/case.bmd" : "models/case.lwo", skinned ? "baseModel" : "model", std::move(bytes));
    return size;
}

size_t add_animation(IndexBuilder& b, const std::vector<uint8_t>& rig, std::vector<uint8_t> animation) {
    const size_t size = animation.size();
    b.add("generated/case/set.mpk", "MorphemeNetworkDef", mpk_container({{"anims/case.nmb", std::move(animation)}}),
          true);
    b.add("case/set.bmn", "MorphemeNetworkDef", rig);
    return size;
}

const Case kCases[] = {
    // Crafted, at the sizes they were found at (ranges over meshes of vertices
    // without faces).
    {"codec2_310_sections_sharing_100k_frames", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool) {
         return add_animation(b, rig_entry(chain_rig(4, 4)),
                              codec2_animation(codec2_shared_block(310, 100000, 1u << 20, 4)));
     }},
    {"static_16384v_832_overlapping_ranges", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool le) { return add_model(b, le, without_faces(overlapping_ranges_model(128, 128, 832, false)), false); }},
    {"skinned_16384v_832_overlapping_ranges", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool le) { return add_model(b, le, without_faces(overlapping_ranges_model(128, 128, 832, true, 8)), true); }},
    {"static_65536v_768_overlapping_ranges", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool le) { return add_model(b, le, without_faces(overlapping_ranges_model(256, 256, 768, false)), false); }},
    {"static_16384v_832_overlapping_ranges_7_types", Flavour::Ptr, kAllModelTypes,
     [](IndexBuilder& b, bool le) { return add_model(b, le, without_faces(overlapping_ranges_model(128, 128, 832, false)), false); }},
    // Real sizes.
    {"static_1M_vertices", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool le) { return add_model(b, le, grid_model(1000, 1000, 1, false), false); }},
    {"skinned_1M_vertices", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool le) { return add_model(b, le, grid_model(1000, 1000, 1, true, 64), true); }},
    {"static_1M_vertices_7_types", Flavour::Ptr, kAllModelTypes,
     [](IndexBuilder& b, bool le) { return add_model(b, le, grid_model(1000, 1000, 1, false), false); }},
    {"codec2_200_bones_1000_frames", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool) {
         return add_animation(b, rig_entry(chain_rig(200, 200)),
                              codec2_animation(codec2_animated_bones(200, 1000, 10, false)));
     }},
    {"codec2_200_bones_1000_frames_corrected", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool) {
         return add_animation(b, rig_entry(chain_rig(200, 200)),
                              codec2_animation(codec2_animated_bones(200, 1000, 10, true)));
     }},
    // Many small meshes and curves: what the writers hold per mesh, material
    // and curve beside the data they stream.
    {"static_2000_meshes_7_types", Flavour::Ptr, kAllModelTypes,
     [](IndexBuilder& b, bool le) { return add_model(b, le, grid_model(200, 100, 2000, false), false); }},
    {"skinned_2000_meshes_64_bones_7_types", Flavour::Ptr, kAllModelTypes,
     [](IndexBuilder& b, bool le) { return add_model(b, le, grid_model(200, 100, 2000, true, 64), true); }},
    {"codec2_2000_bones_10_frames", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool) {
         return add_animation(b, rig_entry(chain_rig(2000, 2000)),
                              codec2_animation(codec2_animated_bones(2000, 10, 1, false)));
     }},
    // Texture references: a model of 47 KB whose 2,000 materials declare
    // 1,000 texture lines each (crafted: gigabytes of references and writer
    // records), one whose 100 materials declare 1,000 each (100,000
    // references: what one costs), and one of 20 materials of six textures.
    {"texture_lists_2000_materials_1000_lines", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool) { return add_texture_list_model(b, "case", 2000, 1000); }},
    {"texture_lists_2000_materials_1000_lines_7_types", Flavour::Ptr, kAllModelTypes,
     [](IndexBuilder& b, bool) { return add_texture_list_model(b, "case", 2000, 1000); }},
    {"texture_lists_100_materials_1000_lines", Flavour::Ptr, 0x20,
     [](IndexBuilder& b, bool) { return add_texture_list_model(b, "case", 100, 1000); }},
    {"texture_lists_100_materials_1000_lines_7_types", Flavour::Ptr, kAllModelTypes,
     [](IndexBuilder& b, bool) { return add_texture_list_model(b, "case", 100, 1000); }},
    {"texture_lists_20_materials_6_lines_7_types", Flavour::Ptr, kAllModelTypes,
     [](IndexBuilder& b, bool) { return add_texture_list_model(b, "case", 20, 6); }},
    // Ranges that each name a material of their own over one small mesh: a
    // mesh per material, and the writers' nodes of each (crafted at 15,000).
    {"distinct_materials_15000_7_types", Flavour::Ptr, kAllModelTypes,
     [](IndexBuilder& b, bool le) { return add_model(b, le, many_materials_model(15000, "m"), false); }},
    {"distinct_materials_2000_7_types", Flavour::Ptr, kAllModelTypes,
     [](IndexBuilder& b, bool le) { return add_model(b, le, many_materials_model(2000, "m"), false); }},
};

kelvor::Settings export_settings(const fs::path& out, uint32_t model_settings) {
    kelvor::Settings settings = kelvor::default_settings();
    settings.load_settings = 0x3F;
    settings.model_settings = model_settings;
    settings.output_directory = out.string();
    return settings;
}

// The game of one case, loaded: the case's entry written into a game of its
// own and loaded with the case's settings, which export into a folder of its
// own. `error` is the load's error, if any.
struct CaseGame {
    GameTree tree;
    kelvor::test::TempDir out;
    kelvor::Settings settings;
    GameAssetManager manager;
    size_t entry = 0;
    std::optional<std::string> error;

    explicit CaseGame(const Case& c) : settings(export_settings(out.path(), c.model_settings)) {
        IndexBuilder b(c.flavour);
        entry = c.add(b, c.flavour == Flavour::Ptr);
        const fs::path index = b.write(tree, "common");
        error = kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); });
    }
};

// The row of the last model listed, or none.
std::optional<uint64_t> last_model_row(GameAssetManager& manager) {
    std::optional<uint64_t> row;
    for (size_t i = 0; i < manager.visible_count(); ++i)
        if (manager.asset_row(i)[0].text.rfind("models/", 0) == 0) row = i;
    return row;
}

// Exports every listed asset, or with `models_only` the listed models when
// there are any (a model's materials are listed beside it, and are measured
// as part of the model's export, not as rows of their own); the count of rows
// that say "Exported".
size_t export_all(GameAssetManager& manager, const kelvor::Settings& settings, bool models_only = false) {
    std::vector<uint64_t> rows;
    for (size_t i = 0; models_only && i < manager.visible_count(); ++i)
        if (manager.asset_row(i)[0].text.rfind("models/", 0) == 0) rows.push_back(i);
    if (rows.empty()) {
        rows.resize(manager.visible_count());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    }
    kelvor::run_in_pool([&] { manager.export_assets(settings, kelvor::placeholder_sender(), rows); });
    size_t exported = 0;
    for (uint64_t row : rows) exported += manager.asset_row(row)[2].text == "Exported";
    return exported;
}

void BM_EntryExport(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    size_t entry = 0;
    int64_t heap = 0;
    uint64_t resident = 0, written = 0;
    size_t exported = 0;
    double cpu = 0;
    for (auto _ : state) {
        CaseGame game(c);
        entry = game.entry;
        if (game.error) {
            state.SkipWithError(game.error->c_str());
            return;
        }
        GameAssetManager& manager = game.manager;
        const kelvor::Settings& settings = game.settings;
        // Only the entry's export is measured: the rig's row exports too, but
        // its bytes are few.
        const int64_t heap_start = bench_heap::reset_peak();
        const PeakMemory memory;
        const double cpu_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        exported = export_all(manager, settings, true);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu = process_cpu_seconds() - cpu_start;
        heap = bench_heap::peak.load() - heap_start;
        resident = memory.growth();
        written = bytes_under(game.out.path());
    }
    state.counters["entry_MB"] = static_cast<double>(entry) / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(heap) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(resident) / 1e6;
    state.counters["bound_MB"] = static_cast<double>(peak_for(entry)) / 1e6;
    state.counters["written_MB"] = static_cast<double>(written) / 1e6;
    // Rows that say Exported (an animation's game also lists its rig).
    state.counters["exported"] = static_cast<double>(exported);
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_EntryExport)
    ->DenseRange(0, static_cast<int64_t>(std::size(kCases)) - 1)
    ->ArgName("case")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The models' previews, as the pane asks for them: the entry decoded with its
// materials, then their images and the preview's content.
const size_t kPreviewCases[] = {5, 10, 13, 15, 17, 18};

void BM_ModelPreview(benchmark::State& state) {
    const Case& c = kCases[kPreviewCases[state.range(0)]];
    state.SetLabel(c.name);
    size_t entry = 0;
    int64_t heap = 0;
    uint64_t resident = 0;
    double cpu = 0;
    bool shown = false;
    for (auto _ : state) {
        CaseGame game(c);
        entry = game.entry;
        if (game.error) {
            state.SkipWithError(game.error->c_str());
            return;
        }
        GameAssetManager& manager = game.manager;
        const kelvor::Settings& settings = game.settings;
        const std::optional<uint64_t> row = last_model_row(manager);
        if (!row) {
            state.SkipWithError("no model listed");
            return;
        }
        const int64_t heap_start = bench_heap::reset_peak();
        const PeakMemory memory;
        const double cpu_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        {
            auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
            kelvor::spawn_job([&manager, &settings, sender = sender, row = *row] {
                manager.preview_asset(settings, sender, row, false, 1);
            });
            auto message = receiver.recv();
            auto* loaded = message ? message->get_if<kelvor::Message::PreviewLoaded>() : nullptr;
            shown = loaded && loaded->asset && !loaded->asset->is<kelvor::PreviewAsset::Error>();
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu = process_cpu_seconds() - cpu_start;
        heap = bench_heap::peak.load() - heap_start;
        resident = memory.growth();
    }
    state.counters["entry_MB"] = static_cast<double>(entry) / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(heap) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(resident) / 1e6;
    state.counters["bound_MB"] = static_cast<double>(peak_for(entry)) / 1e6;
    state.counters["shown"] = shown ? 1.0 : 0.0;
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_ModelPreview)
    ->DenseRange(0, static_cast<int64_t>(std::size(kPreviewCases)) - 1)
    ->ArgName("case")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A game of sane models (several meshes, ranges that share vertices, twelve
// materials of six textures each), base models, rigs and animations of both
// codecs, exported in every model type.
void export_sane_game(const fs::path& folder, Flavour flavour) {
    const bool le = flavour == Flavour::Ptr;
    GameTree tree;
    IndexBuilder b(flavour);
    b.add("models/grid.lwo", "model", model_entry_bytes(le, grid_model(40, 30, 3, false)));
    b.add("models/overlap.lwo", "model", model_entry_bytes(le, overlapping_ranges_model(12, 9, 3, false)));
    b.add("models/skinned.bmd", "baseModel", base_model_entry_bytes(le, grid_model(33, 21, 4, true, 24)));
    b.add("models/skinned_overlap.bmd", "baseModel",
          base_model_entry_bytes(le, overlapping_ranges_model(10, 10, 5, true, 8)));
    add_texture_list_model(b, "lists", 12, 6);
    add_animation(b, rig_entry(chain_rig(30, 30)), codec2_animation(codec2_animated_bones(30, 120, 3, true)));
    for (const CraftedAnimation& crafted : crafted_animations())
        if (crafted.within_bound) add_crafted_animation(b, crafted);
    const fs::path index = b.write(tree, "common");
    const kelvor::Settings settings = export_settings(folder, kAllModelTypes);
    GameAssetManager manager;
    if (auto error = kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); })) std::abort();
    export_all(manager, settings);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* to = std::getenv("ZELKA_EXPORT_GAMES_TO")) {
        export_sane_game(fs::path(to) / "ptr", Flavour::Ptr);
        export_sane_game(fs::path(to) / "tangoresource", Flavour::TangoResource);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
