// Materials in synthetic games of both flavours, loaded through
// GameAssetManager: declarations decoded, textures written by the export job
// and read back by Pillow, virtual-texture layers (default colours and coded
// tiles), model material folders with their texture references, a texture
// many materials share written once per export run (watched with inotify),
// and a model exported to OBJ checked by assimp.

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decoders/material/material_reader.hpp"
#include "export/material_export.hpp"
#include "export/tests/material_games.hpp"
#include "game/evil_within.hpp"
#include "game/tests/export_statuses.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/game_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/material_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using kelvor::test::TempDir;
using Usage = kelvor::MaterialTextureUsage;
using kelvor::ModelMaterialProcessing;
using test::expect_references_exist;
using test::ImageMaterialGame;
using test::settings_into;

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// What Pillow sees in an image file: size, a few pixels (RGBA) and the sum of
// all RGBA bytes.
struct PillowImage {
    int width = 0, height = 0;
    std::map<std::pair<int, int>, std::array<int, 4>> pixels;
    uint64_t sum = 0;
};

PillowImage pillow_read(const fs::path& file, const std::vector<std::pair<int, int>>& at = {{0, 0}}) {
    std::string points;
    for (auto [x, y] : at) points += " " + std::to_string(x) + "," + std::to_string(y);
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
        "print(im.width, im.height, sum(im.tobytes()))\n"
        "for p in sys.argv[2:]:\n    x, y = map(int, p.split(','))\n    print(*im.getpixel((x, y)))\n";
    std::string out;
    const int status = kelvor::test::run_command(
        kelvor::test::python() + " -c \"" + script + "\" " + quote(file) + points + " 2>&1", &out);
    EXPECT_EQ(status, 0) << file << ": " << out;
    PillowImage image;
    std::istringstream in(out);
    in >> image.width >> image.height >> image.sum;
    for (auto p : at) {
        std::array<int, 4> px{};
        in >> px[0] >> px[1] >> px[2] >> px[3];
        image.pixels[p] = px;
    }
    return image;
}

uint64_t byte_sum(const kelvor::Image& image) {
    uint64_t sum = 0;
    for (uint8_t b : image.frame(0).bytes()) sum += b;
    return sum;
}

std::array<int, 4> pixel(const kelvor::Image& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.frame(0).data() + (size_t{y} * image.width() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A loaded game and job contexts over it; the asset map stays read-locked
// while the test uses a context, as it is inside an export or preview job.
class LoadedGame {
public:
    explicit LoadedGame(const std::vector<fs::path>& files) {
        kelvor::Settings settings;
        EXPECT_EQ(kelvor::run_in_pool([&] { return manager_.load_game_files(settings, files); }), std::nullopt);
    }
    GameJobContext context(const kelvor::Settings& settings) const {
        auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
        return GameJobContext::make(manager_.store(), settings, sender, nullptr);
    }
    auto lock() const { return manager_.store().assets->read(); }
    const GameAsset* find(uint64_t id) const {
        const auto& map = manager_.store().assets->held_value();
        auto it = map.find(id);
        return it == map.end() ? nullptr : &it->second;
    }
    const ResourceEntry& material_entry(std::string_view display_name) const {
        return find(hash_text(display_name))->as<MaterialAsset>()->entry;
    }
    // Exports every listed asset; the status text of each by display name.
    std::map<std::string, std::string> export_all(const kelvor::Settings& settings) const {
        return test::export_statuses(manager_, settings, test::all_rows(manager_));
    }
    // Exports the assets of these display names in one run.
    std::map<std::string, std::string> export_named(const kelvor::Settings& settings,
                                                    const std::vector<std::string>& names) const {
        std::vector<uint64_t> rows;
        for (size_t i = 0; i < manager_.visible_count(); ++i)
            if (std::find(names.begin(), names.end(), manager_.asset_row(i)[0].text) != names.end()) rows.push_back(i);
        EXPECT_EQ(rows.size(), names.size());
        return test::export_statuses(manager_, settings, rows);
    }

private:
    GameAssetManager manager_;
};

std::vector<std::pair<Usage, std::string>> usages_and_names(const kelvor::Material& m) {
    std::vector<std::pair<Usage, std::string>> out;
    for (const auto& t : m.textures) out.emplace_back(t.texture_usage, t.file_name);
    return out;
}

TEST(MaterialExport, ImageTexturesOfBothFlavours) {
    for (Flavour flavour : {Flavour::Ptr, Flavour::TangoResource}) {
        SCOPED_TRACE(flavour == Flavour::Ptr ? "ptr" : "tangoresource");
        ImageMaterialGame game(flavour);
        LoadedGame loaded(game.files);
        TempDir out;
        const kelvor::Settings settings = settings_into(out.path());

        {
            // Decoded without export: references sorted by usage, the missing one
            // left out, nothing written.
            auto guard = loaded.lock();
            const GameJobContext context = loaded.context(settings);
            auto material = read_material(loaded.material_entry("props/rock"), context.asset_map());
            ASSERT_TRUE(material);
            EXPECT_EQ(material->name, "props/rock");
            const std::vector<std::pair<Usage, std::string>> expected = {
                {Usage::Albedo, "rock_d"}, {Usage::Normal, "rock_n"}, {Usage::Unknown, "rock_d"}};
            EXPECT_EQ(usages_and_names(*material), expected);
            EXPECT_EQ(material->textures[0].texture_hash, image_asset_id("textures/rock_d.tga"));
            EXPECT_TRUE(material->textures[0].texture_key.empty());
            EXPECT_FALSE(fs::exists(out.path() / "materials"));
        }

        // Exported by the dispatch: both images in materials/<display name>.
        const auto statuses = loaded.export_all(settings);
        EXPECT_EQ(statuses.at("props/rock"), "Exported");
        const fs::path folder = out.path() / "materials" / "props" / "rock";
        const PillowImage d = pillow_read(folder / "rock_d.png");
        EXPECT_EQ(std::pair(d.width, d.height), std::pair(8, 4));
        const PillowImage n = pillow_read(folder / "rock_n.png");
        EXPECT_EQ(std::pair(n.width, n.height), std::pair(4, 4));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    }
}

#ifdef __linux__
// What happens to the files of one folder, seen from outside as inotifywait
// would: per name, the files created and the finished files that appeared
// (renamed onto the name or written in place).
class FolderWatch {
public:
    struct Seen {
        int created = 0;
        int finished = 0;
    };

    explicit FolderWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    }
    ~FolderWatch() { close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The events since the last call (the export has returned: all are queued).
    std::map<std::string, Seen> take() {
        std::map<std::string, Seen> seen;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || (event->mask & IN_ISDIR)) continue;
                Seen& s = seen[event->name];
                if (event->mask & IN_CREATE) ++s.created;
                if (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) ++s.finished;
            }
        }
        return seen;
    }

private:
    int fd_;
};

// Two models in one folder, one of 100 ranges each naming its own material
// and one of two ranges, every material naming textures/big.tga: within one
// export run the shared image is converted and written once, whichever
// workers export the two models; each run writes it again; a write that
// fails is tried once for all of them and the models still export.
TEST(ModelMaterialExport, SharedTextureIsWrittenOncePerRun) {
    GameTree tree;
    write_common_index(tree, Flavour::Ptr);
    IndexBuilder level(Flavour::Ptr);
    level.add("textures/big.tga", "image", image_entry_of_format(true, 71, 64, 64, 9));
    ModelDescription hundred = overlapping_ranges_model(2, 2, 100, false);
    for (size_t i = 0; i < hundred.ranges.size(); ++i) {
        hundred.ranges[i].material = "shared/m" + std::to_string(i);
        level.add(material_entry_name(hundred.ranges[i].material), "material",
                  text_bytes("albedomap textures/big.tga\n"));
    }
    level.add("models/shared/hundred.lwo", "model", model_entry_bytes(true, hundred));
    ModelDescription pair = overlapping_ranges_model(2, 2, 2, false);
    pair.ranges[0].material = "shared/m0";
    pair.ranges[1].material = "shared/p1";
    level.add(material_entry_name("shared/p1"), "material", text_bytes("diffusemap textures/big.tga\n"));
    level.add("models/shared/pair.lwo", "model", model_entry_bytes(true, pair));
    LoadedGame loaded({level.write(tree, "level")});

    TempDir out;
    kelvor::Settings settings = settings_into(out.path());
    settings.model_settings = 0x1;  // OBJ
    const fs::path model_folder = out.path() / "models" / "models" / "shared";
    const fs::path images = model_folder / "_images";
    fs::create_directories(images);
    FolderWatch watch(images);
    const std::vector<std::string> models = {"models/shared/hundred", "models/shared/pair"};
    const auto export_models = [&] {
        const auto statuses = loaded.export_named(settings, models);
        for (const std::string& model : models) EXPECT_EQ(statuses.at(model), "Exported") << model;
    };

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        export_models();
        const auto seen = watch.take();
        ASSERT_TRUE(seen.count("big.png"));
        EXPECT_EQ(seen.at("big.png").finished, 1);
        int created = 0;
        for (const auto& [name, s] : seen) created += s.created;
        // One file made on the way (a temporary one, renamed when complete).
        EXPECT_LE(created, 1);
        const PillowImage image = pillow_read(images / "big.png");
        EXPECT_EQ(std::pair(image.width, image.height), std::pair(64, 64));
    }
    // Every material of the big model refers to the one file.
    const std::string mtl = kelvor::test::read_file(model_folder / "hundred.mtl");
    size_t references = 0;
    for (size_t at = mtl.find("map_Kd _images/big.png\n"); at != std::string::npos;
         at = mtl.find("map_Kd _images/big.png\n", at + 1))
        ++references;
    EXPECT_EQ(references, 100u);

    // A folder in the file's place: the one write fails, every material keeps
    // its reference and both models export.
    fs::remove(images / "big.png");
    fs::create_directories(images / "big.png" / "taken");
    (void)watch.take();
    export_models();
    const auto seen = watch.take();
    EXPECT_FALSE(seen.count("big.png"));
    int created = 0;
    for (const auto& [name, s] : seen) created += s.created;
    EXPECT_LE(created, 1);
    EXPECT_TRUE(fs::is_directory(images / "big.png" / "taken"));
    EXPECT_EQ(kelvor::test::read_file(model_folder / "hundred.mtl"), mtl);
}

// The files under a folder and their bytes, by path relative to it.
std::map<std::string, std::string> folder_files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = kelvor::test::read_file(e.path());
    return files;
}

// Four models of one folder, models/shared/m<i>, each naming the virtual
// material props/wall (which also names the image textures/detail.tga),
// exported in one run: each layer file of the models' "_images" folder is
// read and written once, and every model gets what it would get alone (the
// whole output equals that of one run per model), whether the layers are
// there, absent (their references dropped), one fails to read (the earlier
// ones written, all references kept) or one fails to write (the material
// bare in every model).
TEST(ModelMaterialExport, SharedVirtualLayersAreWrittenOncePerRun) {
    enum class Store { Tiles, NoTiles, DamagedNormal, Tango };
    struct Case {
        const char* what;
        Store store;
        bool normal_taken;                // a folder in the normal layer file's place
        std::vector<std::string> written;  // the files of "_images", each written once
        size_t layer_references;           // in each model's MTL
    };
    const std::vector<Case> cases = {
        {"layers there", Store::Tiles, false,
         {"detail.png", "wall_vmtr_c.png", "wall_vmtr_m.png", "wall_vmtr_n.png", "wall_vmtr_r.png"}, 4},
        {"layers absent", Store::NoTiles, false, {"detail.png"}, 0},
        {"normal layer unreadable", Store::DamagedNormal, false, {"detail.png", "wall_vmtr_c.png"}, 4},
        {"normal layer unwritable", Store::Tiles, true, {"wall_vmtr_c.png"}, 0},
        {"roughness absent (.tangoresource)", Store::Tango, false,
         {"detail.png", "wall_vmtr_c.png", "wall_vmtr_n.png", "wall_vmtr_s.png"}, 3},
    };
    const std::vector<std::string> models = {"models/shared/m0", "models/shared/m1", "models/shared/m2",
                                             "models/shared/m3"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Flavour flavour = c.store == Store::Tango ? Flavour::TangoResource : Flavour::Ptr;
        const bool le = flavour == Flavour::Ptr;
        GameTree tree;
        write_common_index(tree, flavour);
        IndexBuilder level(flavour);
        level.add("textures/detail.tga", "image", image_entry_of_format(le, 28, 4, 4));
        if (c.store == Store::Tango) {
            TileBytes tiles;
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 2; ++x) tiles[{x, y}] = TangoTile{}.bytes();
            write_virtual_store(tree.root(), "tex", PagesFlavour::TangoResource, 2, tiles);
            write_vmtr_index(tree.root(), "tex", {{"props/wall", 0, 0, 240, 240}});
            level.add(material_entry_name("props/wall"), "material",
                      text_bytes("usevirtualmapping 1\ndiffusemap textures/detail.tga\n"));
        } else {
            TileBytes tiles;
            if (c.store != Store::NoTiles) {
                tiles[{2, 2}] = default_colour_ptr_tile({10, 20, 30}, {40, 50}, {60, 70, 80}, 90).bytes();
                tiles[{3, 2}] = default_colour_ptr_tile({110, 120, 130}, {140, 150}, {160, 170, 180}, 190).bytes();
            }
            // The normal layer's stored size (big-endian, at byte 48) far
            // beyond the store's end: its read fails, the others' do not.
            if (c.store == Store::DamagedNormal) tiles[{3, 2}][49] = 0x7f;
            write_virtual_store(tree.root(), "level", PagesFlavour::Ptr, 4, tiles, 256);
            level.add(material_entry_name("props/wall"), "material",
                      text_bytes("usevirtualmapping 1\nvirtualmapping 0.5,0.25,0.5,0.5\n"
                                 "diffusemap textures/detail.tga\n"));
        }
        for (const std::string& model : models) {
            ModelDescription m = grid_model(2, 2, 1, false);
            m.ranges[0].material = "props/wall";
            level.add(model + ".lwo", "model", model_entry_bytes(le, m));
        }
        LoadedGame loaded({level.write(tree, "level")});

        TempDir together, alone;
        const auto images_of = [](const TempDir& out) { return out.path() / "models" / "models" / "shared" / "_images"; };
        for (const TempDir* out : {&together, &alone}) {
            fs::create_directories(images_of(*out));
            if (c.normal_taken) fs::create_directories(images_of(*out) / "wall_vmtr_n.png" / "taken");
        }
        kelvor::Settings settings = settings_into(together.path());
        settings.model_settings = 0x1;  // OBJ
        FolderWatch watch(images_of(together));
        const auto statuses = loaded.export_named(settings, models);
        for (const std::string& model : models) EXPECT_EQ(statuses.at(model), "Exported") << model;
        // Each file is made under a temporary name and renamed onto its own.
        std::vector<std::string> written;
        int created = 0;
        for (const auto& [name, seen] : watch.take()) {
            created += seen.created;
            if (seen.created > 0 || seen.finished == 0) continue;
            written.push_back(name);
            EXPECT_EQ(seen.finished, 1) << name;
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(created, static_cast<int>(c.written.size()) + (c.normal_taken ? 1 : 0));

        settings.output_directory = alone.path().string();
        for (const std::string& model : models) EXPECT_EQ(loaded.export_named(settings, {model}).at(model), "Exported");
        const auto files = folder_files(together.path());
        EXPECT_EQ(files, folder_files(alone.path()));
        const std::string& mtl = files.at("models/models/shared/m0.mtl");
        size_t references = 0;
        for (size_t at = mtl.find("_vmtr_"); at != std::string::npos; at = mtl.find("_vmtr_", at + 1)) ++references;
        EXPECT_EQ(references, c.layer_references) << mtl;
    }
}
#endif

// The texture files an MTL names (map_* and norm lines) for the materials
// whose name holds `part`, as written.
std::vector<std::string> mtl_textures(const std::string& mtl, std::string_view part) {
    std::vector<std::string> out;
    std::istringstream in(mtl);
    bool taken = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("newmtl ")) taken = line.find(part) != std::string::npos;
        else if (taken && (line.starts_with("map_") || line.starts_with("norm ")))
            out.push_back(line.substr(line.find(' ') + 1));
    }
    return out;
}

// Sources whose files collide, the first one of them unreadable: two virtual
// materials of one stem (vm/one/stone, whose virtual texture is not there,
// and vm/two/stone) named by one model, and image textures whose names give
// one file (another folder, or a part after the first dot), named by one
// material or by two. Each source writes its files as it would without the
// other: in every run, whichever material comes first, the readable one's
// files exist, the model says Exported and every texture the MTL names for
// the readable material is a file. (The unreadable virtual material keeps
// its references, as it would alone.)
TEST(ModelMaterialExport, CollidingFilesOfAnotherSourceAreStillWritten) {
    enum class Store { None, Ptr, Tango };
    struct Case {
        const char* what;
        Store store;
        std::vector<std::pair<std::string, std::string>> materials;  // the model's, in range order
        const char* readable;  // part of the names of the materials whose references are checked
        ModelMaterialProcessing processing;
        std::vector<std::string> files;  // the readable source's, relative to the model folder
    };
    const std::string unreadable_region = "usevirtualmapping 1\nvirtualmapping 0.25,0.25,0.25,0.25\n";
    const std::string region = "usevirtualmapping 1\nvirtualmapping 0.5,0.25,0.5,0.5\n";
    const std::vector<std::string> ptr_layers = {"_images/stone_vmtr_c.png", "_images/stone_vmtr_m.png",
                                                 "_images/stone_vmtr_n.png", "_images/stone_vmtr_r.png"};
    const std::vector<Case> cases = {
        {"virtual .ptr", Store::Ptr,
         {{"vm/one/stone", unreadable_region}, {"vm/two/stone", region}}, "two",
         ModelMaterialProcessing::InModelFolder, ptr_layers},
        {"virtual .ptr, readable first", Store::Ptr,
         {{"vm/two/stone", region}, {"vm/one/stone", unreadable_region}}, "two",
         ModelMaterialProcessing::InModelFolder, ptr_layers},
        {"virtual .tangoresource", Store::Tango,
         {{"vm/one/stone", "usevirtualmapping 1\n"}, {"vm/two/stone", "usevirtualmapping 1\n"}}, "two",
         ModelMaterialProcessing::InModelFolder,
         {"_images/stone_vmtr_c.png", "_images/stone_vmtr_n.png", "_images/stone_vmtr_s.png"}},
        {"images of one material", Store::None,
         {{"props/rock", "albedomap textures/a.tga\nnormalmap other/a.tga\n"}}, "",
         ModelMaterialProcessing::InModelFolder, {"_images/a.png"}},
        {"images after the first dot", Store::None,
         {{"props/rock", "albedomap textures/a.tga\nnormalmap textures/a.v2.tga\n"}}, "",
         ModelMaterialProcessing::InModelFolder, {"_images/a.png"}},
        {"images of two materials", Store::None,
         {{"props/rock", "albedomap textures/a.tga\n"}, {"props/stone", "albedomap other/a.tga\n"}}, "",
         ModelMaterialProcessing::InModelFolder, {"_images/a.png"}},
        {"images in the material folder", Store::None,
         {{"props/rock", "albedomap textures/a.tga\nnormalmap other/a.tga\n"}}, "",
         ModelMaterialProcessing::InMaterialFolder, {"../../../materials/props/rock/a.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Flavour flavour = c.store == Store::Tango ? Flavour::TangoResource : Flavour::Ptr;
        const bool le = flavour == Flavour::Ptr;
        GameTree tree;
        write_common_index(tree, flavour);
        IndexBuilder level(flavour);
        if (c.store == Store::Ptr) {
            TileBytes tiles;
            tiles[{2, 2}] = default_colour_ptr_tile({10, 20, 30}, {40, 50}, {60, 70, 80}, 90).bytes();
            tiles[{3, 2}] = default_colour_ptr_tile({110, 120, 130}, {140, 150}, {160, 170, 180}, 190).bytes();
            write_virtual_store(tree.root(), "level", PagesFlavour::Ptr, 4, tiles, 256);
        } else if (c.store == Store::Tango) {
            TileBytes tiles;
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 2; ++x) tiles[{x, y}] = TangoTile{}.bytes();
            write_virtual_store(tree.root(), "tex", PagesFlavour::TangoResource, 2, tiles);
            write_vmtr_index(tree.root(), "tex", {{"vm/two/stone", 0, 0, 240, 240}});
        } else {
            // Its header is whole, its pixels are not: listed, but not read.
            level.add("textures/a.tga", "image", image_entry_bytes(true, 11, 64, 64, std::vector<uint8_t>(16)));
            level.add("other/a.tga", "image", image_entry_of_format(true, 28, 8, 4, 3));
            level.add("textures/a.v2.tga", "image", image_entry_of_format(true, 28, 8, 4, 3));
        }
        ModelDescription model = overlapping_ranges_model(2, 2, static_cast<uint32_t>(c.materials.size()), false);
        for (size_t i = 0; i < c.materials.size(); ++i) {
            model.ranges[i].material = c.materials[i].first;
            level.add(material_entry_name(c.materials[i].first), "material", text_bytes(c.materials[i].second));
        }
        level.add("models/shared/model.lwo", "model", model_entry_bytes(le, model));
        LoadedGame loaded({level.write(tree, "level")});

        // The order of the materials' writes depends on timing: several runs.
        for (int run = 0; run < 6; ++run) {
            SCOPED_TRACE(run);
            TempDir out;
            kelvor::Settings settings = settings_into(out.path());
            settings.model_settings = 0x1;  // OBJ
            settings.model_material_processing = c.processing;
            EXPECT_EQ(loaded.export_named(settings, {"models/shared/model"}).at("models/shared/model"), "Exported");
            const fs::path model_folder = out.path() / "models" / "models" / "shared";
            for (const std::string& file : c.files) EXPECT_TRUE(fs::is_regular_file(model_folder / file)) << file;
            const std::string mtl = kelvor::test::read_file(model_folder / "model.mtl");
            const std::vector<std::string> named = mtl_textures(mtl, c.readable);
            EXPECT_GE(named.size(), c.files.size());
            for (const std::string& file : named) EXPECT_TRUE(fs::is_regular_file(model_folder / file)) << file;
            if (c.store == Store::None) {
                const PillowImage image = pillow_read(model_folder / c.files[0]);
                EXPECT_EQ(std::pair(image.width, image.height), std::pair(8, 4));
            }
        }
    }
}

TEST(MaterialExport, VirtualLayersOfDefaultColourTiles) {
    DefaultTileGame game;
    LoadedGame loaded(game.files);
    TempDir out;
    kelvor::Settings settings = settings_into(out.path());
    const uint64_t wall_id = hash_text("props/wall");
    const std::string key = "0.5,0.25,0.5,0.5," + std::to_string(wall_id);
    {
        auto guard = loaded.lock();
        auto material = read_material(loaded.material_entry("props/wall"), loaded.context(settings).asset_map());
        ASSERT_TRUE(material);
        const std::vector<std::pair<Usage, std::string>> expected = {
            {Usage::Albedo, "wall.v2_vmtr_c"}, {Usage::Normal, "wall.v2_vmtr_n"}, {Usage::Roughness, "wall.v2_vmtr_r"},
            {Usage::Metalness, "wall.v2_vmtr_m"}, {Usage::Unknown, "detail"}};
        EXPECT_EQ(usages_and_names(*material), expected);
        EXPECT_EQ(material->textures[0].texture_key, key);
        EXPECT_EQ(material->textures[0].texture_hash, 0u);
        EXPECT_FALSE(fs::exists(out.path() / "materials"));
    }

    const auto statuses = loaded.export_all(settings);
    EXPECT_EQ(statuses.at("props/wall"), "Exported");
    EXPECT_EQ(statuses.at("props/bare"), "Exported");
    const fs::path folder = out.path() / "materials" / "props" / "wall";
    // 240 x 120 pixels over tiles (2, 2) and (3, 2), read back by Pillow.
    const std::vector<std::pair<int, int>> at = {{0, 0}, {239, 119}};
    struct Layer {
        const char* file;
        std::array<int, 4> left, right;
    };
    for (const Layer& l : {Layer{"wall.v2_vmtr_c.png", {10, 20, 30, 255}, {110, 120, 130, 255}},
                           Layer{"wall.v2_vmtr_r.png", {60, 70, 80, 255}, {160, 170, 180, 255}},
                           Layer{"wall.v2_vmtr_m.png", {90, 90, 90, 255}, {190, 190, 190, 255}}}) {
        SCOPED_TRACE(l.file);
        const PillowImage image = pillow_read(folder / l.file, at);
        EXPECT_EQ(std::pair(image.width, image.height), std::pair(240, 120));
        EXPECT_EQ(image.pixels.at(at[0]), l.left);
        EXPECT_EQ(image.pixels.at(at[1]), l.right);
    }
    // The normal layer is rebuilt on the CPU: red and green stay.
    const PillowImage normal = pillow_read(folder / "wall.v2_vmtr_n.png", at);
    EXPECT_EQ(std::pair(normal.width, normal.height), std::pair(240, 120));
    EXPECT_EQ(normal.pixels.at(at[0])[0], 40);
    EXPECT_EQ(normal.pixels.at(at[0])[1], 50);
    EXPECT_EQ(normal.pixels.at(at[1])[0], 140);
    EXPECT_TRUE(fs::is_regular_file(folder / "detail.png"));
    // No tile under the bare material's rectangle: no layer written, its
    // references dropped on export, its image kept.
    EXPECT_FALSE(fs::exists(out.path() / "materials" / "props" / "bare" / "bare_vmtr_c.png"));
    EXPECT_TRUE(fs::is_regular_file(out.path() / "materials" / "props" / "bare" / "detail.png"));

    // In a model folder every reference, the dotted layer names included,
    // names a file the export wrote.
    auto guard = loaded.lock();
    const fs::path model_folder = out.path() / "models" / "props";
    const kelvor::Material m =
        export_model_material(settings, loaded.material_entry("props/wall"), model_folder, true, loaded.context(settings));
    ASSERT_EQ(m.textures.size(), 5u);
    EXPECT_EQ(m.textures[0].file_name, "_images/wall.v2_vmtr_c.png");
    expect_references_exist(m, model_folder);
    const kelvor::Material bare =
        export_model_material(settings, loaded.material_entry("props/bare"), model_folder, true, loaded.context(settings));
    ASSERT_EQ(bare.textures.size(), 1u);
    EXPECT_EQ(bare.textures[0].file_name, "_images/detail.png");
}

TEST(MaterialExport, VirtualLayersOfCodedTilesReadBackByPillow) {
    EncodedTileGame game;
    LoadedGame loaded(game.files);
    TempDir out;
    const kelvor::Settings settings = settings_into(out.path());
    const auto statuses = loaded.export_all(settings);
    EXPECT_EQ(statuses.at("props/coded"), "Exported");
    EXPECT_EQ(statuses.at("props/named"), "Exported");

    auto guard = loaded.lock();
    const GameData& caches = *loaded.context(settings).game_data;
    const fs::path folder = out.path() / "materials" / "props" / "coded";
    for (size_t layer : {0, 2}) {
        SCOPED_TRACE(layer);
        auto read = vmtr_read_texture(caches, "props/coded", true, layer);
        ASSERT_TRUE(read && (*read)[layer]);
        const kelvor::Image& expected = *(*read)[layer];
        const PillowImage image = pillow_read(folder / (layer == 0 ? "coded_vmtr_c.png" : "coded_vmtr_s.png"),
                                              {{0, 0}, {131, 17}, {239, 239}});
        EXPECT_EQ(std::pair(image.width, image.height), std::pair(240, 240));
        EXPECT_EQ(image.sum, byte_sum(expected));
        for (auto [x, y] : {std::pair{0, 0}, {131, 17}, {239, 239}}) EXPECT_EQ(image.pixels.at(std::pair(x, y)), pixel(expected, x, y));
    }
    EXPECT_EQ(pillow_read(folder / "coded_vmtr_n.png").width, 240);
    // Layer 3 of this flavour is never produced: no roughness file.
    EXPECT_FALSE(fs::exists(folder / "coded_vmtr_r.png"));
    // "virtualmaterial" names the texture read: 240 x 120.
    const PillowImage named = pillow_read(out.path() / "materials" / "props" / "named" / "named_vmtr_c.png");
    EXPECT_EQ(std::pair(named.width, named.height), std::pair(240, 120));

    // On export the reference of the absent layer goes; Albedo, Specular, Normal stay.
    auto material = export_material(loaded.material_entry("props/coded"), loaded.context(settings), std::nullopt, true);
    ASSERT_TRUE(material);
    const std::vector<std::pair<Usage, std::string>> expected = {{Usage::Albedo, "coded_vmtr_c"},
                                                                 {Usage::Albedo, "detail"},
                                                                 {Usage::Specular, "coded_vmtr_s"},
                                                                 {Usage::Normal, "coded_vmtr_n"}};
    EXPECT_EQ(usages_and_names(*material), expected);
}

// A model whose material names two image assets, exported as OBJ: the MTL's
// map_Kd names a PNG that exists, and assimp reads the OBJ with its material.
TEST(MaterialExport, ModelObjReferencesWrittenTextures) {
    for (Flavour flavour : {Flavour::Ptr, Flavour::TangoResource}) {
        const bool le = flavour == Flavour::Ptr;
        SCOPED_TRACE(le ? "ptr" : "tangoresource");
        GameTree tree;
        write_common_index(tree, flavour);
        IndexBuilder level(flavour);
        ModelDescription box = grid_model(3, 3, 1, false);
        box.ranges[0].material = "props/crate_wood";
        level.add("models/props/crate.lwo", "model", model_entry_bytes(le, box));
        level.add("textures/crate.d.tga", "image", image_entry_of_format(le, 28, 8, 8, 2));
        level.add("textures/crate_n.tga", "image", image_entry_of_format(le, 28, 8, 8, 4));
        level.add(material_entry_name("props/crate_wood"), "material",
                  text_bytes("albedomap \"textures/crate.d.tga\"\nnormalmap \"textures/crate_n.tga\"\n"));
        LoadedGame loaded({level.write(tree, "level")});
        TempDir out;
        kelvor::Settings settings = settings_into(out.path());
        settings.model_settings = 0x1;  // OBJ
        const auto statuses = loaded.export_all(settings);
        ASSERT_EQ(statuses.at("models/props/crate"), "Exported");

        const fs::path model_folder = out.path() / "models" / "models" / "props";
        const std::string mtl = kelvor::test::read_file(model_folder / "crate.mtl");
        const auto at = mtl.find("map_Kd ");
        ASSERT_NE(at, std::string::npos) << mtl;
        const std::string diffuse = mtl.substr(at + 7, mtl.find('\n', at) - at - 7);
        EXPECT_EQ(diffuse, "_images/crate.png");
        const PillowImage image = pillow_read(model_folder / diffuse);
        EXPECT_EQ(std::pair(image.width, image.height), std::pair(8, 8));
        EXPECT_NE(mtl.find("norm _images/crate_n.png"), std::string::npos) << mtl;
        EXPECT_TRUE(fs::is_regular_file(model_folder / "_images" / "crate_n.png"));

        std::string info;
        const int status =
            kelvor::test::run_command("cd " + quote(model_folder) + " && assimp info crate.obj 2>&1", &info);
        EXPECT_EQ(status, 0) << info;
        // assimp lists the diffuse texture file it resolved from the MTL.
        const auto refs = info.find("Texture Refs:");
        ASSERT_NE(refs, std::string::npos) << info;
        EXPECT_NE(info.find("'_images/crate.png'", refs), std::string::npos) << info;
        EXPECT_NE(info.find("crate_wood"), std::string::npos) << info;
    }
}

}  // namespace
}  // namespace evil_within
