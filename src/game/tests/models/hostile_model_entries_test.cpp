// The crafted model, base model, rig and sound entries of
// support/crafted_entries, each beside a sane entry of its kind, exported
// through the export job. The crafted ones end as Error without taking memory
// their bytes do not pay for and write nothing; the sane ones export as
// before. Bounds are of memory and output size, never of time.
#include <gtest/gtest.h>

#include <map>

#include "game/evil_within.hpp"
#include "game/tests/export_statuses.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "kelvor/utils/memory_bound.hpp"
#include "support/model_fixtures.hpp"
#include "support/crafted_entries.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in a quarantine (256 MB by default) that
// counts as resident; these tests bound the memory of one export, so it is
// kept small.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using kelvor::test::bytes_under;

constexpr size_t kMiB = size_t{1} << 20;
// Every model file type: the writers run side by side and hold the most.
constexpr uint32_t kAllModelTypes = kelvor::model_flags::kObj | kelvor::model_flags::kSmd |
                                    kelvor::model_flags::kXnaLara | kelvor::model_flags::kXModel |
                                    kelvor::model_flags::kCast | kelvor::model_flags::kMaya | kelvor::model_flags::kFbx;

// Statuses by display name after exporting every listed asset, in every
// model file type chosen by `model_settings`.
std::map<std::string, std::string> export_all(GameAssetManager& manager, const fs::path& index, const fs::path& out,
                                              uint32_t model_settings = kelvor::default_settings().model_settings) {
    kelvor::Settings settings = kelvor::default_settings();
    settings.load_settings = 0x3F;
    settings.model_settings = model_settings;
    settings.output_directory = out.string();
    auto error = kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); });
    EXPECT_FALSE(error) << *error;
    return test::export_statuses(manager, settings, test::all_rows(manager));
}

// The status of the one listed asset whose display name starts with `name`.
std::string status_of(const std::map<std::string, std::string>& status, const std::string& name) {
    std::string found = "<not listed>";
    for (const auto& [display, text] : status)
        if (display.rfind(name, 0) == 0) found = text;
    return found;
}

// The files of that name under `root`.
size_t files_named(const fs::path& root, const std::string& name) {
    size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        found += entry.is_regular_file() && entry.path().filename() == name;
    return found;
}

std::string listed(const std::map<std::string, std::string>& status) {
    std::string out = "\nlisted:";
    for (const auto& [name, text] : status) out += "\n  " + name + ": " + text;
    return out;
}

TEST(HostileModelEntries, CraftedEntriesFailWithinTheirBoundAndSaneOnesExport) {
    for (Flavour flavour : {Flavour::Ptr, Flavour::TangoResource}) {
        SCOPED_TRACE(flavour == Flavour::Ptr ? "ptr" : "tangoresource");
        CraftedGame game(flavour);
        kelvor::test::TempDir out;
        GameAssetManager manager;
        PeakMemory memory;
        const auto status = export_all(manager, game.index, out.path());
        // Held whole, the crafted model copies alone take 150 MB and the rig's
        // lists 38 MB; the bound stops each before it reserves them.
        if (memory.measured()) {
            EXPECT_LT(memory.growth(), 64 * kMiB) << "peak memory growth";
        }

        for (const auto& [name, want] : game.expected) EXPECT_EQ(status_of(status, name), want) << name << listed(status);
        EXPECT_EQ(bytes_under(out.path() / "models/overlap_static"), 0u);
        EXPECT_EQ(bytes_under(out.path() / "models/overlap_skinned"), 0u);
        // What was written follows from the entries' bytes.
        EXPECT_LT(bytes_under(out.path()), 64 * game.entry_bytes);
    }
}

// Models whose ranges name the whole of one mesh of vertices without faces
// over and over, each just inside a count of 16 values per byte of the entry
// yet many times its bytes in memory, at the sizes they were found at: each
// is refused before its copies are reserved, whatever file types are chosen.
// Smaller ones of the same kind export in all seven types with the process's
// peak growth under their bound, 64 x their bytes + 256 MiB.
TEST(HostileModelEntries, OverlappingRangesAreRefusedOrExportUnderTheirMemoryBound) {
    struct Case {
        const char* name;
        bool skinned;
        uint32_t side;    // vertices per side of the mesh
        uint32_t ranges;  // each naming the whole mesh
        bool exported;
    };
    const Case cases[] = {
        // 16,384 vertices and 832 ranges: 13.6 M vertex copies (0.5 GB
        // static, 1 GB skinned) from 0.8 MB.
        {"static_832", false, 128, 832, false},
        {"skinned_832", true, 128, 832, false},
        // 65,536 vertices and 768 ranges: 50 M copies (1.8 GB) from 3.2 MB.
        {"static_768", false, 256, 768, false},
        // 16,384 vertices and 4 ranges: 65,536 copies (2.4 MB static,
        // 4.8 MB skinned).
        {"static_4", false, 128, 4, true},
        {"skinned_4", true, 128, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameTree tree;
        IndexBuilder b(Flavour::Ptr);
        const ModelDescription model = without_faces(overlapping_ranges_model(c.side, c.side, c.ranges, c.skinned, 8));
        const auto bytes = c.skinned ? base_model_entry_bytes(true, model) : model_entry_bytes(true, model);
        const std::string name = std::string("models/") + c.name;
        b.add(name + (c.skinned ? ".bmd" : ".lwo"), c.skinned ? "baseModel" : "model", bytes);
        const fs::path index = b.write(tree, "common");

        kelvor::test::TempDir out;
        GameAssetManager manager;
        PeakMemory memory;
        const auto status = export_all(manager, index, out.path(), kAllModelTypes);
        const uint64_t bound = kelvor::MemoryBound::peak_for(bytes.size());
        EXPECT_EQ(status_of(status, name), c.exported ? "Exported" : "Error") << listed(status);
        if (c.exported) {
            EXPECT_GT(bytes_under(out.path()), 0u);
            EXPECT_LT(bytes_under(out.path()), bound);
            if (memory.measured()) {
                EXPECT_LT(memory.growth(), bound) << "peak memory growth";
            }
        } else {
            EXPECT_EQ(bytes_under(out.path()), 0u);
            if (memory.measured()) {
                EXPECT_LT(memory.growth(), 64 * kMiB) << "peak memory growth";
            }
        }
    }
}

// Small models whose materials declare many texture lines: every line a
// reference of its material, with a record of it in each writer that keeps
// one. Those of a crafted model, 300,000 references from a model of 6 KB
// (over 300 MB held whole), are refused after a few of its materials are
// made, and no model file is written; one of 20,000 references, and one of a
// handful of textures per material, export in all seven types.
TEST(HostileModelEntries, MaterialsDeclaringThousandsOfTexturesAreRefusedOrExportUnderTheModelsBound) {
    struct Case {
        const char* name;
        uint32_t materials;
        uint32_t lines;  // texture lines of each material's declaration
        bool exported;
    };
    const Case cases[] = {
        {"lists_300x1000", 300, 1000, false},
        {"lists_20x1000", 20, 1000, true},
        {"lists_20x6", 20, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameTree tree;
        IndexBuilder b(Flavour::Ptr);
        const size_t model_bytes = add_texture_list_model(b, c.name, c.materials, c.lines);
        const fs::path index = b.write(tree, "common");
        kelvor::test::TempDir out;
        kelvor::Settings settings = kelvor::default_settings();
        settings.load_settings = 0x3F;
        settings.model_settings = kAllModelTypes;
        settings.output_directory = out.path().string();
        GameAssetManager manager;
        ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); }), std::nullopt);
        // The model alone: its materials are exported as part of it.
        const std::string model = std::string("models/") + c.name;
        std::vector<uint64_t> rows;
        for (size_t i = 0; i < manager.visible_count(); ++i)
            if (manager.asset_row(i)[0].text == model) rows.push_back(i);
        ASSERT_EQ(rows.size(), 1u);
        PeakMemory memory;
        const auto status = test::export_statuses(manager, settings, rows);
        EXPECT_EQ(status_of(status, model), c.exported ? "Exported" : "Error") << listed(status);
        EXPECT_EQ(files_named(out.path(), std::string(c.name) + ".cast"), c.exported ? 1u : 0u);
        if (memory.measured()) {
            const uint64_t bound = kelvor::MemoryBound::peak_for(model_bytes);
            EXPECT_LT(memory.growth(), c.exported ? bound : 64 * kMiB) << "peak memory growth";
        }
    }
}

// Models whose ranges each name a material of their own over one small mesh:
// grouped, a mesh per material, and the writers hold their nodes for every
// mesh and material at once (26 KB a pair, most of it the FBX objects). 15,000
// of them, 390 MB held from a model of 320 KB, are refused before any file is
// written; 2,000 export in all seven types under their bound.
TEST(HostileModelEntries, ManyMaterialNamesAreRefusedOrExportUnderTheirMemoryBound) {
    struct Case {
        const char* name;
        uint32_t materials;
        bool exported;
    };
    const Case cases[] = {
        {"names_15000", 15000, false},
        {"names_2000", 2000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameTree tree;
        IndexBuilder b(Flavour::Ptr);
        const auto bytes = model_entry_bytes(true, many_materials_model(c.materials, "m"));
        const std::string name = std::string("models/") + c.name;
        b.add(name + ".lwo", "model", bytes);
        const fs::path index = b.write(tree, "common");

        kelvor::test::TempDir out;
        GameAssetManager manager;
        PeakMemory memory;
        const auto status = export_all(manager, index, out.path(), kAllModelTypes);
        EXPECT_EQ(status_of(status, name), c.exported ? "Exported" : "Error") << listed(status);
        EXPECT_EQ(files_named(out.path(), std::string(c.name) + ".fbx"), c.exported ? 1u : 0u);
        if (memory.measured()) {
            const uint64_t bound = kelvor::MemoryBound::peak_for(bytes.size());
            EXPECT_LT(memory.growth(), c.exported ? bound : 64 * kMiB) << "peak memory growth";
        }
    }
}

}  // namespace
}  // namespace evil_within
