// The entity walk of worlds: classes and scenes, unique names, skipped
// records, model look-up and queueing, both flavours and damaged sources.
#include <gtest/gtest.h>

#include <cmath>

#include <map>
#include <set>

#include "decoders/world/world_scene.hpp"
#include "kelvor/app/asset_store.hpp"
#include "support/world_fixtures.hpp"

namespace evil_within {
namespace {

namespace game = kelvor::test::game;
using Records = std::vector<game::EntityRecord>;

// An asset map with models (and one skeleton) under their names' ids.
kelvor::AssetMap<GameAsset> model_map(std::initializer_list<const char*> models) {
    kelvor::AssetMap<GameAsset> map;
    for (const char* name : models) {
        ModelAsset m;
        m.entry.name = name;
        m.mesh_count = 1;
        map.emplace(hash_text(name), GameAsset(std::move(m)));
    }
    SkeletonAsset s;
    s.entry.name = "rigs/body.bmn";
    map.emplace(hash_text(s.entry.name), GameAsset(std::move(s)));
    return map;
}

// Places the models as an export does: queues each placed model's id on
// `pending` (when there is one) and refers to it by the path the export gives
// it (the export's tests check that rule itself).
ModelPlacer model_placer(std::shared_ptr<kelvor::PendingIds> pending) {
    return [pending = std::move(pending)](const ResourceEntry& model) -> kelvor::Result<std::string, AssetError> {
        static const std::map<std::string, std::string> paths = {
            {"props/barrel.model", "props/barrel.cast"},
            {"barrel", "barrel/barrel.cast"},
            {"doors/door.model", "doors/door.cast"},
        };
        kelvor::queue_pending_id(pending, hash_text(model.name));
        return paths.at(std::string(std::string_view(model.name)));
    };
}

game::EntityRecord entity(std::string class_name, std::string name, std::string model = "props/barrel.model") {
    game::EntityRecord r;
    r.class_name = std::move(class_name);
    r.name = std::move(name);
    r.model = std::move(model);
    return r;
}

std::vector<std::string> names_of(const WorldScene& scene) {
    std::vector<std::string> out;
    for (const auto& e : scene.entities) out.push_back(e.name.value_or("<none>"));
    return out;
}

struct Walk {
    kelvor::Result<WorldScenes, AssetError> scenes;
    std::shared_ptr<kelvor::PendingIds> pending;
};

Walk walk(const Records& records, bool little_endian = true, std::optional<uint32_t> count = std::nullopt) {
    static const auto map = model_map({"props/barrel.model", "barrel", "doors/door.model"});
    auto pending = std::make_shared<kelvor::PendingIds>();
    auto bytes = game::entity_source(little_endian, records, count);
    return {read_world_scenes(bytes, little_endian, map, model_placer(pending)), pending};
}

TEST(WorldWalk, EachExportedClassGoesToItsScene) {
    const char* statics[] = {"idStaticEntity", "idInstanceEntity"};
    const char* entities[] = {"idFuncRotate",       "tngClothEntity",     "idProp_Moveable",   "idDoor_Parametric",
                              "idLadderParametric", "idDamageableEntity", "idVillage_CenterGate"};
    Records records;
    for (const char* c : statics) records.push_back(entity(c, c));
    for (const char* c : entities) {
        records.push_back(entity(c, c));
        // The damageable entity's second model string replaces the first.
        if (std::string_view(c) == "idDamageableEntity") {
            records.back().model = "missing.model";
            records.back().second_model = "doors/door.model";
        }
    }
    records.push_back(entity("idLight", "light"));
    records.push_back(entity("idStaticEntityX", "near_miss"));
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        auto w = walk(records, le);
        ASSERT_TRUE(w.scenes) << w.scenes.error().message();
        const WorldScene& s0 = (*w.scenes)[0];
        const WorldScene& s1 = (*w.scenes)[1];
        EXPECT_EQ(s0.kind, WorldSceneKind::Static);
        EXPECT_EQ(s1.kind, WorldSceneKind::Entities);
        EXPECT_EQ(names_of(s0), std::vector<std::string>(std::begin(statics), std::end(statics)));
        EXPECT_EQ(names_of(s1), std::vector<std::string>(std::begin(entities), std::end(entities)));
        for (const auto& e : s1.entities) {
            const bool damageable = e.name == "idDamageableEntity";
            EXPECT_EQ(e.model_path, damageable ? "doors/door.cast" : "props/barrel.cast") << *e.name;
        }
        EXPECT_EQ(s0.up_axis, 2);
        EXPECT_FALSE(s0.models_path);
    }
}

TEST(WorldWalk, NamesAreUniqueInRecordOrder) {
    Records records = {entity("idStaticEntity", "a"), entity("idStaticEntity", "a"), entity("idStaticEntity", "a_0")};
    // "b" without entityDef is not placed, yet its name is taken.
    records.push_back(entity("idStaticEntity", "b"));
    records.back().key = "entityDeg";
    records.push_back(entity("idFuncRotate", "b"));
    // A name with a NUL cannot be a cast text: it is made "c_d" and then made unique.
    records.push_back(entity("idStaticEntity", std::string("c\0d", 3)));
    records.push_back(entity("idStaticEntity", "c_d"));
    auto w = walk(records);
    ASSERT_TRUE(w.scenes);
    EXPECT_EQ(names_of((*w.scenes)[0]), (std::vector<std::string>{"a", "a_0", "a_0_0", "c_d", "c_d_0"}));
    EXPECT_EQ(names_of((*w.scenes)[1]), (std::vector<std::string>{"b_0"}));
}

TEST(WorldWalk, ManyEqualNamesStayFast) {
    // Each duplicate resumes its base name's count: 20000 equal names would
    // take 200 million tries if every one started again from "_0".
    Records records(20000, entity("idStaticEntity", "crate"));
    auto w = walk(records);
    ASSERT_TRUE(w.scenes);
    const auto& e = (*w.scenes)[0].entities;
    ASSERT_EQ(e.size(), 20000u);
    EXPECT_EQ(*e[1].name, "crate_0");
    EXPECT_EQ(*e.back().name, "crate_19998");
}

TEST(WorldWalk, SkippedRecordsAndQueuedModels) {
    Records records;
    game::EntityRecord absent;
    absent.present = false;
    records.push_back(absent);
    records.push_back(entity("idStaticEntity", "one"));
    records.push_back(entity("idStaticEntity", "no_model", ""));
    records.push_back(entity("idStaticEntity", "missing", "props/nothing.model"));
    records.push_back(entity("idStaticEntity", "skeleton", "rigs/body.bmn"));
    records.push_back(entity("idStaticEntity", "two"));
    records.push_back(entity("idFuncRotate", "top", "barrel"));
    records.back().padding = 300;   // the next record is found through B
    records.push_back(absent);
    auto w = walk(records);
    ASSERT_TRUE(w.scenes) << w.scenes.error().message();
    EXPECT_EQ(names_of((*w.scenes)[0]), (std::vector<std::string>{"one", "two"}));
    ASSERT_EQ((*w.scenes)[1].entities.size(), 1u);
    EXPECT_EQ((*w.scenes)[1].entities[0].model_path, "barrel/barrel.cast");
    // Each placed model once; the missing, empty and skeleton ones never.
    EXPECT_EQ(w.pending->ids, (std::set<uint64_t>{hash_text("props/barrel.model"), hash_text("barrel")}));

    // Without a pending set (a preview) nothing is queued and the walk is the same.
    auto bytes = game::entity_source(true, records);
    const auto map = model_map({"props/barrel.model", "barrel"});
    EXPECT_TRUE(read_world_scenes(bytes, true, map, model_placer(nullptr)));
}

TEST(WorldWalk, PositionAndMatrixInBothFlavours) {
    game::EntityRecord r = entity("idStaticEntity", "turned");
    r.position = {1.5f, -2.0f, 300.25f};
    // Columns are the scaled axes: x turned onto y (scale 2), y onto -x (scale 3), z kept (scale 4).
    r.matrix = {0, 2, 0, -3, 0, 0, 0, 0, 4};
    r.skipped = 7;  // k is little-endian in both flavours
    r.words = 3;
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        auto w = walk({r}, le);
        ASSERT_TRUE(w.scenes) << w.scenes.error().message();
        ASSERT_EQ((*w.scenes)[0].entities.size(), 1u);
        const WorldEntity& e = (*w.scenes)[0].entities[0];
        EXPECT_EQ(e.position.x, 1.5f);
        EXPECT_EQ(e.position.y, -2.0f);
        EXPECT_EQ(e.position.z, 300.25f);
        EXPECT_NEAR(e.scale.x, 2.0f, 1e-5f);
        EXPECT_NEAR(e.scale.y, 3.0f, 1e-5f);
        EXPECT_NEAR(e.scale.z, 4.0f, 1e-5f);
        // 90 degrees about z.
        const float s = std::sqrt(0.5f);
        const float sign = e.rotation.w < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(sign * e.rotation.x, 0.0f, 1e-5f);
        EXPECT_NEAR(sign * e.rotation.y, 0.0f, 1e-5f);
        EXPECT_NEAR(sign * e.rotation.z, s, 1e-5f);
        EXPECT_NEAR(sign * e.rotation.w, s, 1e-5f);
    }
}

TEST(WorldWalk, DamagedSources) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        IoErrorKind io;
    };
    game::EntityRecord bad_name = entity("idStaticEntity", std::string("\xC3\x28", 2));
    game::EntityRecord bad_head = entity("idStaticEntity", "x");
    bad_head.strings = {std::string("\xFF", 1)};
    game::EntityRecord jump = entity("idStaticEntity", "x");
    jump.length = 0xFFFFFFFFu;
    // One present record announcing 2^32 - 1 strings and holding none.
    const std::vector<uint8_t> many = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {
        {"more records than data", game::entity_source(true, {entity("idStaticEntity", "x")}, 2),
         IoErrorKind::UnexpectedEof},
        {"a name that is not UTF-8", game::entity_source(true, {bad_name}), IoErrorKind::InvalidData},
        {"a dropped string that is not UTF-8", game::entity_source(true, {bad_head}), IoErrorKind::InvalidData},
        {"more strings than data", many, IoErrorKind::UnexpectedEof},
        {"a record length past the end", game::entity_source(true, {jump, jump}), IoErrorKind::UnexpectedEof},
        {"no count", std::vector<uint8_t>{1, 2, 3, 4, 5}, IoErrorKind::UnexpectedEof},
    };
    const auto map = model_map({"props/barrel.model"});
    for (const Case& c : cases) {
        auto r = read_world_scenes(c.bytes, true, map, model_placer(nullptr));
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().is_io(c.io)) << c.what << ": " << r.error().message();
    }
    // The last record's length is never followed.
    EXPECT_TRUE(read_world_scenes(game::entity_source(true, {jump}), true, map, model_placer(nullptr)));
}

// Every prefix (each in its own allocation) and every byte changed.
TEST(WorldWalk, PrefixesAndByteFlipsNeverCrash) {
    game::EntityRecord damageable = entity("idDamageableEntity", "d");
    damageable.second_model = "props/barrel.model";
    game::EntityRecord absent;
    absent.present = false;
    const Records records = {entity("idStaticEntity", "a"), absent, damageable, entity("idLight", "l")};
    const auto map = model_map({"props/barrel.model"});
    for (bool le : {true, false}) {
        const auto bytes = game::entity_source(le, records);
        ASSERT_TRUE(read_world_scenes(bytes, le, map, model_placer(nullptr)));
        for (size_t n = 0; n < bytes.size(); ++n) {
            std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            (void)read_world_scenes(prefix, le, map, model_placer(nullptr));
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                auto changed = bytes;
                changed[i] ^= flip;
                (void)read_world_scenes(changed, le, map, model_placer(nullptr));
            }
        }
    }
}

}  // namespace
}  // namespace evil_within
