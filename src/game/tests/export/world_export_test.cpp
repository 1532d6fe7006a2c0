// Worlds exported end to end: a synthetic game of either flavour loaded by the
// asset manager, the world exported by the export job, the two scene files
// read back by the project's cast reader, and the placed models exported by
// the same run; and the path by which a scene refers to a model's cast file.
#include <gtest/gtest.h>

#include <cmath>

#include "game/evil_within.hpp"
#include "export/world_export.hpp"
#include "export/export_routines.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/cast/cast.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/cast_json.hpp"
#include "support/game_fixtures.hpp"
#include "support/model_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/world_fixtures.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
namespace game = kelvor::test::game;
using kelvor::test::cast_children;
using kelvor::test::cast_property;
using nlohmann::json;

// Raw files are a separate load flag: the first test adds it to 0x1F, and the big-endian test
// leaves it out to show that the crate's .stm declaration is then not listed.
constexpr uint32_t kRawFiles = 0x20;

// Builds an entity with only class, name and model set; callers that need a placement set position
// and matrix afterwards.
game::EntityRecord entity(std::string class_name, std::string name, std::string model) {
    game::EntityRecord r;
    r.class_name = std::move(class_name);
    r.name = std::move(name);
    r.model = std::move(model);
    return r;
}

// A town with a static barrel, a crate named through its .stm declaration, a
// door entity, two entities named alike and one of another class.
struct Town {
    // Owns the synthetic game on disk; index is the town's index and out the export folder inside
    // the same tree.
    game::GameTree tree;
    fs::path index;
    fs::path out;

    explicit Town(game::Flavour flavour) {
        // Ptr games are written little-endian and TangoResource games big-endian, so le picks the
        // byte order of the entity source and the model entries.
        const bool le = flavour == game::Flavour::Ptr;
        std::vector<game::EntityRecord> records = {
            entity("idStaticEntity", "barrel", "props/barrel.model"),
            entity("idInstanceEntity", "crate", "props/crate.stm"),
            entity("idDoor_Parametric", "door", "doors/door.model"),
            entity("idFuncRotate", "door", "barrel"),
            entity("idLight", "lamp", "props/barrel.model"),
        };
        // The barrel's matrix scales by 2 on each axis, which the test reads back as a scale near
        // 2.0 beside positions doubled from (1, 2, 3) to (2, 4, 6).
        records[0].position = {1, 2, 3};
        records[0].matrix = {2, 0, 0, 0, 2, 0, 0, 0, 2};
        game::IndexBuilder b(flavour);
        b.add("generated/maps/town.entitysource", "file", game::entity_source(le, records));
        // One grid model's bytes serve all five model entries. "barrel" has no folder, so its cast
        // lands at barrel/barrel.cast, and props/unused.model is placed by no entity.
        const auto model = game::model_entry_bytes(le, game::grid_model(3, 3, 1, false));
        for (const char* name : {"props/barrel.model", "barrel", "doors/door.model", "props/crate_high.model",
                                 "props/unused.model"})
            b.add(name, "model", model);
        // The crate entity names props/crate.stm, which resolves through this declaration to
        // props/crate_high.model, so the crate's file node points at crate_high.cast.
        const std::string decl = game::stm_declaration("props/crate_high.model");
        b.add("generated/decls/stm/props/crate.stm.decl", "stm", std::vector<uint8_t>(decl.begin(), decl.end()));
        index = b.write(tree, "town");
        // An empty common index is written beside the town's, because the shared index marks the
        // game root.
        game::IndexBuilder(flavour).write(tree, "common");
        out = tree.root() / "out";
    }

    // Loads the game and exports the world's row alone.
    std::map<std::string, AssetStatus> export_world(uint32_t load_settings) {
        GameAssetManager manager;
        kelvor::Settings settings = kelvor::default_settings();
        settings.load_settings = load_settings;
        settings.output_directory = out.string();
        settings.model_settings = kelvor::model_flags::kCast;
        // EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns a
        // value.
        EXPECT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); }), std::nullopt);
        std::vector<uint64_t> rows;
        // Only the World row is listed; the placed models are exported because the world export
        // queues them in the same run.
        for (size_t row = 0; row < manager.visible_count(); ++row)
            if (manager.asset_row(row).at(1).text == "World") rows.push_back(row);
        EXPECT_EQ(rows.size(), 1u);
        // The receiver is unread but kept alive, and export_assets runs on this thread, so every
        // status is final when it returns.
        auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
        manager.export_assets(settings, sender, rows);
        std::map<std::string, AssetStatus> statuses;
        auto assets = manager.store().assets->read();
        // Statuses are keyed by entry name; raw files are skipped so that a raw copy sharing a
        // name cannot replace the world's or a model's status.
        for (const auto& [id, asset] : *assets)
            if (asset.kind() != AssetKind::RawFile) statuses[asset.entry().name] = asset.status();
        return statuses;
    }
};

std::vector<json> inst_nodes(const json& scene) { return cast_children(scene.at("root"), "inst"); }

// Returns a property's first value. .at throws on a missing property, and gtest reports that as a
// failure.
std::string text(const json& node, std::string_view name) { return cast_property(node, name).at("values").at(0); }

// Checks the scene's header and hash chain: the root takes the seed and meta seed+1. Each inst
// takes the next even step with its file node one above, and rf names that file. With two
// instances that gives seed+2/seed+3 and seed+4/seed+5.
void expect_framing(const json& scene, size_t instances, const std::string& models_path) {
    const json& root = scene.at("root");
    EXPECT_EQ(root.at("hash").get<uint64_t>(), kelvor::kCastHashSeed);
    const auto meta = cast_children(root, "meta");
    ASSERT_EQ(meta.size(), 1u);
    // Property names are compared in order, so reordering the writer's properties fails here.
    EXPECT_EQ(kelvor::test::cast_property_names(meta[0]), (std::vector<std::string>{"a", "s", "sr", "up"}));
    EXPECT_EQ(text(meta[0], "a"), "Brennic");
    EXPECT_EQ(text(meta[0], "s"), "Exported by KelvorLib");
    EXPECT_EQ(text(meta[0], "sr"), models_path);
    EXPECT_EQ(text(meta[0], "up"), "z");
    EXPECT_EQ(meta[0].at("hash").get<uint64_t>(), kelvor::kCastHashSeed + 1);
    const auto insts = inst_nodes(scene);
    ASSERT_EQ(insts.size(), instances);
    uint64_t hash = kelvor::kCastHashSeed + 2;
    for (const json& inst : insts) {
        EXPECT_EQ(inst.at("hash").get<uint64_t>(), hash);
        EXPECT_EQ(kelvor::test::cast_property_names(inst), (std::vector<std::string>{"n", "p", "r", "s", "rf"}));
        const auto files = cast_children(inst, "file");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].at("hash").get<uint64_t>(), hash + 1);
        EXPECT_EQ(cast_property(inst, "rf").at("values").at(0).get<uint64_t>(), hash + 1);
        hash += 2;
    }
}

TEST(WorldExport, TwoScenesInBothFlavours) {
    for (auto flavour : {game::Flavour::TangoResource, game::Flavour::Ptr}) {
        SCOPED_TRACE(flavour == game::Flavour::Ptr ? "ptr" : "tangoresource");
        Town town(flavour);
        // Both flavours run the same checks in one test, each with its own Town and output folder.
        auto statuses = town.export_world(0x1F | kRawFiles);
        EXPECT_EQ(statuses.at("generated/maps/town.entitysource"), AssetStatus::Exported);

        // Static entities go to worlds/ and the other classes to world_entities/, with
        // "generated/" dropped from the path. Two instances in each scene means the idLight lamp
        // is placed in neither.
        const fs::path static_scene = town.out / "worlds" / "maps" / "town.cast";
        const fs::path entity_scene = town.out / "world_entities" / "maps" / "town.cast";
        const json s0 = kelvor::test::read_cast_json(static_scene);
        const json s1 = kelvor::test::read_cast_json(entity_scene);
        ASSERT_FALSE(s0.is_null());
        ASSERT_FALSE(s1.is_null());
        expect_framing(s0, 2, "../../models");
        expect_framing(s1, 2, "../../models");

        // sr leads from each scene's folder to the models folder, where the
        // model export places each model at the path its file node gives.
        for (const auto& [scene, file] : {std::pair{&s0, static_scene}, std::pair{&s1, entity_scene}}) {
            // sr is resolved against the scene's own folder, so "../../models" from worlds/maps
            // must land on out/models.
            const fs::path models = file.parent_path() / text(cast_children(scene->at("root"), "meta")[0], "sr");
            EXPECT_EQ(models.lexically_normal(), (town.out / "models").lexically_normal());
        }
        // A bare Settings carrying only the output folder is enough for the folder and reference
        // helpers, so they depend on no loaded game.
        kelvor::Settings settings;
        settings.output_directory = town.out.string();
        for (const char* model : {"props/barrel.model", "barrel"}) {
            auto folder = model_export_folder(settings, model);
            ASSERT_TRUE(folder);
            // Only the name matters to the reference path here; the other ResourceEntry fields are
            // null or zero.
            auto reference = model_reference_path(ResourceEntry{model, nullptr, 0, 0, 0, false});
            ASSERT_TRUE(reference);
            // Example: "barrel" gives the folder out/models/barrel plus barrel.cast, equal to
            // out/models plus the reference barrel/barrel.cast.
            EXPECT_EQ(*folder / (fs::path(model).filename().stem().string() + ".cast"), town.out / "models" / *reference);
        }

        const auto statics = inst_nodes(s0);
        EXPECT_EQ(text(statics[0], "n"), "barrel");
        EXPECT_EQ(text(cast_children(statics[0], "file")[0], "p"), "props/barrel.cast");
        // auto_scale with no custom scale doubles positions, not scales.
        const json p = cast_property(statics[0], "p").at("values").at(0);
        EXPECT_EQ(p, json::parse("[2.0, 4.0, 6.0]"));
        const json s = cast_property(statics[0], "s").at("values").at(0);
        EXPECT_NEAR(s.at(0).get<double>(), 2.0, 1e-6);
        EXPECT_EQ(text(statics[1], "n"), "crate");
        EXPECT_EQ(text(cast_children(statics[1], "file")[0], "p"), "props/crate_high.cast");

        const auto entities = inst_nodes(s1);
        EXPECT_EQ(text(entities[0], "n"), "door");
        // The idFuncRotate entity repeats the name "door" and is written as door_0. Its model
        // "barrel" resolves to barrel/barrel.cast.
        EXPECT_EQ(text(entities[1], "n"), "door_0");
        EXPECT_EQ(text(cast_children(entities[1], "file")[0], "p"), "barrel/barrel.cast");

        // The placed models were queued and exported by the same run, each
        // where its file node points; the model nobody placed was not.
        for (const char* placed : {"props/barrel.model", "barrel", "doors/door.model", "props/crate_high.model"})
            EXPECT_EQ(statuses.at(placed), AssetStatus::Exported) << placed;
        // Each file node, joined to the resolved models folder, must be a real cast file that the
        // reader parses.
        for (const auto& [scene, file] : {std::pair{&s0, static_scene}, std::pair{&s1, entity_scene}}) {
            const fs::path models = file.parent_path() / text(cast_children(scene->at("root"), "meta")[0], "sr");
            for (const json& inst : inst_nodes(*scene)) {
                const fs::path model = models / text(cast_children(inst, "file")[0], "p");
                EXPECT_TRUE(fs::is_regular_file(model)) << model;
                EXPECT_FALSE(kelvor::test::read_cast_json(model, 0).is_null()) << model;
            }
        }
        // The unplaced model stays Loaded, so the run exports only what the world references.
        EXPECT_EQ(statuses.at("props/unused.model"), AssetStatus::Loaded);
        EXPECT_FALSE(fs::exists(town.out / "models" / "props" / "unused.cast"));
    }
}

// Without kRawFiles the big-endian game never lists the .stm declaration, so the crate is dropped
// and crate_high is not queued.
TEST(WorldExport, StmNamesNeedTheRawFilesOfBigEndianGames) {
    Town town(game::Flavour::TangoResource);
    auto statuses = town.export_world(0x1F);
    EXPECT_EQ(statuses.at("generated/maps/town.entitysource"), AssetStatus::Exported);
    const json s0 = kelvor::test::read_cast_json(town.out / "worlds" / "maps" / "town.cast");
    ASSERT_FALSE(s0.is_null());
    // Without the declaration listed the crate's model is not found: left out.
    const auto statics = inst_nodes(s0);
    ASSERT_EQ(statics.size(), 1u);
    EXPECT_EQ(text(statics[0], "n"), "barrel");
    EXPECT_EQ(statuses.at("props/crate_high.model"), AssetStatus::Loaded);
}

// A name holding a drive-like "C:\" part and the reserved name "con" must still produce scenes
// under out/<kind>/evil, with con written as _con.
TEST(WorldExport, ScenesWithoutEntitiesAndUnsafeNames) {
    game::GameTree tree;
    // true selects little-endian bytes, matching the Ptr index it is added to.
    const auto source = game::entity_source(true, {entity("idLight", "lamp", "x")});
    const fs::path index = game::IndexBuilder(game::Flavour::Ptr)
                               .add("generated/C:\\evil/con.entitysource", "file", source)
                               .write(tree, "evil");
    game::IndexBuilder(game::Flavour::Ptr).write(tree, "common");
    GameAssetManager manager;
    kelvor::Settings settings = kelvor::default_settings();
    settings.output_directory = (tree.root() / "out").string();
    ASSERT_EQ(kelvor::run_in_pool([&] { return manager.load_game_files(settings, {index}); }), std::nullopt);
    auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
    manager.export_assets(settings, sender, {0});
    // "C:\evil/con" stays under the output folder with its parts made safe.
    for (const char* kind : {"worlds", "world_entities"}) {
        const fs::path scene = tree.root() / "out" / kind / "evil" / "_con.cast";
        const json s = kelvor::test::read_cast_json(scene);
        ASSERT_FALSE(s.is_null()) << scene;
        // The lamp gives no instance, so the root holds only meta, yet sr is still written.
        EXPECT_EQ(s.at("root").at("children").size(), 1u);  // meta alone
        EXPECT_EQ(text(cast_children(s.at("root"), "meta")[0], "sr"), "../../models");
    }
}

}  // namespace
}  // namespace evil_within
