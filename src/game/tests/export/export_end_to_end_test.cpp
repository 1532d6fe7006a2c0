// A synthetic game of each flavour loaded through GameAssetManager and
// exported by the export job, as the application runs it: the files on disk
// are checked by Pillow and byte for byte, and every status is the one the
// asset's export gives.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

#include "game/evil_within.hpp"
#include "game/tests/export_statuses.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/texture/gpu_converter.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/world_fixtures.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Bytes = std::vector<uint8_t>;

struct ExpectedFile {
    std::string status;
    std::string file;  // relative to the output folder; empty: none
    Bytes raw;         // raw files: the exact bytes
    uint32_t width = 0;
    uint32_t height = 0;
};

class ExportEndToEnd : public ::testing::TestWithParam<Flavour> {};

TEST_P(ExportEndToEnd, ImagesAndRawFilesOfALoadedGame) {
    const Flavour flavour = GetParam();
    const bool le = flavour == Flavour::Ptr;
    GameTree tree;
    kelvor::test::TempDir out;
    std::map<std::string, ExpectedFile> expected;  // by display name

    IndexBuilder game(flavour);
    bool packed = false;
    for (const ImageCode& code : image_codes()) {
        if (code.little_endian != le) continue;
        const std::string name = "textures/c" + std::to_string(code.code);
        game.add(name + ".tga", "image", image_entry_bytes(le, code.code, 10, 6, image_pixels(code, 10, 6)),
                 packed = !packed);
        const uint32_t side = code.block == 4 ? 12 : 10;
        expected[name] = {"Exported", "images/" + name + ".png", {}, side, code.block == 4 ? 8u : 6u};
    }
    // Listed as a placeholder: skipped, nothing written.
    game.add("textures/empty.tga", "image", image_entry_bytes(le, le ? 11 : 3, 0, 0, {}));
    expected["textures/empty"] = {"Placeholder", "", {}};
    // Pixels shorter than the first level: an error, nothing written.
    const uint32_t rgba8 = le ? 11 : 3;
    game.add("textures/broken.tga", "image", image_entry_bytes(le, rgba8, 8, 8, Bytes(100, 1)), true);
    expected["textures/broken"] = {"Error", "", {}};
    // Raw files: the whole name made safe, packed entries written inflated.
    Bytes text(5000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("raw file text "[i % 14]);
    game.add("misc/readme.v2.txt", "decl", text, true);
    expected["misc/readme.v2.txt"] = {"Exported", "raw_files/misc/readme.v2.txt", text};
    game.add("../../escape.bin", "decl", Bytes{1, 2, 3});
    expected["../../escape.bin"] = {"Exported", "raw_files/__/__/escape.bin", Bytes{1, 2, 3}};
    game.add("cfg/CON.cfg", "decl", Bytes(10, 'c'), true);
    expected["cfg/CON.cfg"] = {"Exported", "raw_files/cfg/_CON.cfg", Bytes(10, 'c')};
    // The shared index marks the game root; the whole game lies in it here.
    const fs::path index = game.write(tree, "common");

    GameAssetManager manager;
    kelvor::Settings settings = kelvor::default_settings();
    settings.load_settings = kelvor::load_flags::kImages | kelvor::load_flags::kRawFiles;
    settings.output_directory = out.path().string();
    settings.image_file_type = kelvor::ImageFileType::Png;
    ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); }), std::nullopt);
    ASSERT_EQ(manager.visible_count(), expected.size());

    // The export job as the application starts it: a pool job over every row.
    std::vector<uint64_t> rows(manager.visible_count());
    for (uint64_t r = 0; r < rows.size(); ++r) rows[r] = r;
    auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
    manager.begin_export();
    kelvor::spawn_job([&manager, settings, sender = sender, rows] { manager.export_assets(settings, sender, rows); });
    bool finished = false;
    while (auto m = receiver.recv_for(std::chrono::seconds(120))) {
        auto* p = m->get_if<kelvor::Message::ExportProgress>();
        if (p && p->finished) {
            finished = true;
            break;
        }
    }
    ASSERT_TRUE(finished);
    // The GPU memory the run's conversions shared went with the run.
    EXPECT_EQ(kelvor::GpuConverter::kept_bytes(), 0u);

    std::ostringstream requests;
    std::vector<const ExpectedFile*> images;
    for (size_t row = 0; row < manager.visible_count(); ++row) {
        const auto cells = manager.asset_row(row);
        const std::string& name = cells[0].text;
        ASSERT_TRUE(expected.count(name)) << name;
        const ExpectedFile& e = expected[name];
        EXPECT_EQ(cells[2].text, e.status) << name;
        if (e.file.empty()) continue;
        const fs::path file = out.path() / e.file;
        ASSERT_TRUE(fs::is_regular_file(file)) << e.file;
        if (!e.raw.empty()) {
            EXPECT_EQ(kelvor::test::read_file(file), std::string(e.raw.begin(), e.raw.end())) << e.file;
        } else {
            requests << "file\t" << file.string() << '\n';
            images.push_back(&e);
        }
    }
    // Nothing else was written (no temporary files left behind).
    size_t files = 0;
    for (const auto& f : fs::recursive_directory_iterator(out.path())) files += f.is_regular_file();
    EXPECT_EQ(files, images.size() + 3);

    // Pillow reads every image as a PNG of the image's size.
    const fs::path list = out.path().parent_path() / (out.path().filename().string() + "_requests.txt");
    {
        std::ofstream(list) << requests.str();
    }
    std::string output;
    const fs::path script = kelvor::test::source_dir() / "src/export/tests/image_readback.py";
    ASSERT_EQ(kelvor::test::run_command(kelvor::test::python() + " " + script.string() + " " + list.string(), &output), 0);
    fs::remove(list);
    std::istringstream lines(output);
    size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
        ASSERT_LT(i, images.size());
        EXPECT_NE(line.find("\"format\": \"PNG\""), std::string::npos) << images[i]->file << ": " << line.substr(0, 200);
        const std::string size = "\"size\": [" + std::to_string(images[i]->width) + ", " + std::to_string(images[i]->height) + "]";
        EXPECT_NE(line.find(size), std::string::npos) << images[i]->file << ": " << line.substr(0, 200);
    }
    EXPECT_EQ(i, images.size());
}

TEST_P(ExportEndToEnd, PackedEntriesOfSizeZeroAreInflatedAndChecked) {
    // A packed entry whose size says 0 is inflated to its stream's end and
    // checked like any other. Each case's bytes are a raw file, a material
    // and the model declaration a world's entity names (the world reads it to
    // find the model): 100 bytes that are no zlib stream give Error and no
    // file, whatever the size says; an empty zlib stream exports as an empty
    // entry stored as it is (the same status, the same files and bytes).
    const Flavour flavour = GetParam();
    const bool le = flavour == Flavour::Ptr;
    GameTree tree;
    kelvor::test::TempDir out;
    const Bytes not_a_stream(100, 0x5A);
    struct Case {
        const char* stem;
        bool packed;
        std::optional<Bytes> stored;
        std::optional<uint32_t> size;
    };
    const Case cases[] = {
        {"empty_stored", false, std::nullopt, std::nullopt},
        {"empty_stream", true, std::nullopt, std::nullopt},
        {"zero_not_a_stream", true, not_a_stream, 0},
        {"sized_not_a_stream", true, not_a_stream, 200},
    };
    IndexBuilder game(flavour);
    const auto add = [&](const std::string& name, const char* type, const Case& c) {
        FixtureResource resource(name, {}, c.packed);
        resource.stored_bytes = c.stored;
        resource.size = c.size;
        FixtureEntry entry;
        entry.name = name;
        entry.type = type;
        entry.resources = {resource};
        game.add(entry);
    };
    for (const Case& c : cases) {
        const std::string stem = c.stem;
        add("misc/" + stem + ".bin", "decl", c);
        add("generated/decls/material/materials/" + stem, "material", c);
        add("generated/decls/stm/props/" + stem + ".stm.decl", "stm", c);
        EntityRecord entity;
        entity.name = stem;
        entity.model = "props/" + stem + ".stm";
        game.add("generated/maps/" + stem + ".entitysource", "file", entity_source(le, {entity}));
    }
    const fs::path index = game.write(tree, "common");

    GameAssetManager manager;
    kelvor::Settings settings = kelvor::default_settings();
    settings.load_settings = kelvor::load_flags::kModels | kelvor::load_flags::kMaterials | kelvor::load_flags::kRawFiles;
    settings.output_directory = out.path().string();
    settings.model_settings = kelvor::model_flags::kCast;
    ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); }), std::nullopt);
    manager.begin_export();
    kelvor::run_in_pool([&] { manager.export_assets(settings, kelvor::placeholder_sender(), test::all_rows(manager)); });

    // Each row's status by its type, the folder of its name and its case.
    // Every row reads the case's bytes but the raw copies of the worlds'
    // entity sources, which are whole in every case.
    const char* const folders[] = {"misc/", "materials/", "stm/props/", "maps/"};
    std::map<std::tuple<std::string, std::string, std::string>, std::string> statuses;
    for (size_t row = 0; row < manager.visible_count(); ++row) {
        const auto cells = manager.asset_row(row);
        for (const char* folder : folders)
            for (const Case& c : cases)
                if (cells[0].text.find(std::string(folder) + c.stem) != std::string::npos)
                    statuses[{cells[1].text, folder, c.stem}] = cells[2].text;
    }
    ASSERT_EQ(statuses.size(), 5 * std::size(cases));  // two rows of each world
    for (const auto& [key, status] : statuses) {
        const auto& [row_type, folder, stem] = key;
        SCOPED_TRACE(row_type + " " + folder + stem);
        const bool whole = row_type == "Raw File" && folder == std::string("maps/");
        if (!whole && (stem == "zero_not_a_stream" || stem == "sized_not_a_stream")) {
            EXPECT_EQ(status, "Error");
        } else {
            EXPECT_EQ(status, statuses.at({row_type, folder, "empty_stored"}));
        }
    }
    EXPECT_EQ(statuses.at({"World", "maps/", "empty_stored"}), "Exported");

    // Each file's bytes by the case in its path, with the case's stem taken
    // out; the raw copies of the entity sources aside.
    std::map<std::string, std::map<std::string, std::string>> files;
    for (const auto& f : fs::recursive_directory_iterator(out.path())) {
        if (!f.is_regular_file()) continue;
        std::string relative = fs::relative(f.path(), out.path()).generic_string();
        if (relative.starts_with("raw_files/generated/maps/")) continue;
        bool named = false;
        for (const Case& c : cases) {
            const size_t at = relative.find(c.stem);
            if (at == std::string::npos) continue;
            named = true;
            files[c.stem][relative.replace(at, std::string_view(c.stem).size(), "*")] = kelvor::test::read_file(f.path());
            break;
        }
        EXPECT_TRUE(named) << relative;
    }
    EXPECT_EQ(files.count("zero_not_a_stream"), 0u);
    EXPECT_EQ(files.count("sized_not_a_stream"), 0u);
    EXPECT_EQ(files["empty_stream"], files["empty_stored"]);
    // The raw files are written, and empty.
    for (const char* raw : {"raw_files/misc/*.bin", "raw_files/generated/decls/stm/props/*.stm.decl"}) {
        ASSERT_EQ(files["empty_stored"].count(raw), 1u) << raw;
        EXPECT_EQ(files["empty_stored"].at(raw), "") << raw;
    }
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, ExportEndToEnd, ::testing::Values(Flavour::TangoResource, Flavour::Ptr),
                         [](const auto& info) { return info.param == Flavour::Ptr ? "Ptr" : "TangoResource"; });

}  // namespace
}  // namespace evil_within
