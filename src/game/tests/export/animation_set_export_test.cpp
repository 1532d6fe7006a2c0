// Animation sets end to end: synthetic games of both flavours loaded through
// GameAssetManager and exported by the export job, the cast files read back
// by the standalone cast reader; then the routine's own rules (scale, no
// format, names) on one animation.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "game/evil_within.hpp"
#include "decoders/animation/animation_set.hpp"
#include "export/animation_set_export.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/animation_fixtures.hpp"
#include "support/cast_json.hpp"
#include "support/game_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "vtex/vmtr_cache.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace kelvor::test::game;
using evil_within::GameAssetManager;

// Three bones in a chain ("Hips", "Spine", "Head"); channels 0..2 on bones 0..2.
std::vector<uint8_t> rig() {
    RigSpec spec;
    spec.bones = {{"Hips", -1, {0, 0, 1}, {0, 0, 0, 1}},
                  {"Spine", 0, {0, 0, 2}, {0, 0, 0, 1}},
                  {"Head", 1, {0, 0, 3}, {0, 0, 0, 1}}};
    spec.records.push_back(RigRecord{2, {0, 1, 2}, 0});
    return rig_entry(spec);
}

// Spine translated by (1, 2, 3) at frame 0 and moved on frames 4 and 5 (x =
// 1 + the frame's raw value); Head turned by (0.8, 0, 0, 0.6) at frame 0.
// `shift` sets the raw values apart per animation.
std::vector<uint8_t> animation(uint32_t shift, uint64_t codec = 2) {
    Codec2Animation a;
    a.common.codec = codec;
    a.common.channel_count = 3;
    a.common.frame_rate = 25.0f;
    a.constant_position_channels = {1};
    a.constant_positions = {U16x3{1, 2, 3}};
    a.constant_rotation_channels = {2};
    a.constant_rotation_offset = {-0.5f, 0, 0};
    a.constant_rotation_scale = {0.5f, 1, 1};
    a.constant_rotations = {U16x3{2, 0, 0}};
    a.position_groups = {{1}};
    a.rotation_groups = {{}};
    a.position_sets = {QuantSet{{1, 2, 3}, {1, 1, 1}}};
    Codec2Block b;
    b.frames = 2;
    b.position_records = {Record6{0, 0, 0, 0, 0, 0}};
    b.position_data = {shift << 21, (shift + 1) << 21};
    a.sections = {Codec2Section{4, {b}}};
    return codec2_animation(a);
}

// Codec 3: Spine sampled at frames 0 and 1, x = 100 and 101 (8-bit values
// over a range of 0..255).
std::vector<uint8_t> codec3_animation_bytes() {
    Codec3Animation a;
    a.common.codec = 3;
    a.common.channel_count = 3;
    a.sampled_position_channels = {1};
    Codec3Section s;
    s.frames = 2;
    s.qa = {{{0, 0, 0}, {255, 255, 255}}};
    s.sampled_positions = {Record9{{8, 8, 8}, {0, 0, 0}, {0, 0, 0}}};
    s.position_frames = {BitValues{{100, 0, 0}}, BitValues{{101, 0, 0}}};
    a.sections = {s};
    return codec3_animation(a);
}

std::vector<json> values(const json& node, std::string_view name) {
    return kelvor::test::cast_property(node, name)["values"].get<std::vector<json>>();
}

// The "curv" nodes of a cast file by (node name, key property).
std::map<std::pair<std::string, std::string>, json> curves(const fs::path& file) {
    std::map<std::pair<std::string, std::string>, json> out;
    const json tree = kelvor::test::read_cast_json(file);
    if (tree.is_null()) return out;
    const json anim = kelvor::test::cast_children(tree["root"], "anim").at(0);
    for (const json& c : kelvor::test::cast_children(anim, "curv"))
        out[{values(c, "nn").at(0).get<std::string>(), values(c, "kp").at(0).get<std::string>()}] = c;
    return out;
}

class Exported {
public:
    Exported(const std::vector<fs::path>& files, kelvor::Settings settings) {
        settings.load_settings = 0x8;
        settings.output_directory = out_.path().string();
        auto error = kelvor::run_in_pool([&] { return manager_.load_game_files(settings, files); });
        EXPECT_FALSE(error) << *error;
        std::vector<uint64_t> rows(manager_.visible_count());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
        kelvor::run_in_pool([&] { manager_.export_assets(settings, kelvor::placeholder_sender(), rows); });
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto row = manager_.asset_row(i);
            status_[row[0].text] = row[2].text;
        }
    }
    std::string status(const std::string& display_name) const {
        auto it = status_.find(display_name);
        return it == status_.end() ? "<not listed>" : it->second;
    }
    fs::path out() const { return out_.path(); }

private:
    kelvor::test::TempDir out_;
    GameAssetManager manager_;
    std::map<std::string, std::string> status_;
};

TEST(AnimationSetExport, MpkSetsEndToEnd) {
    GameTree tree;
    IndexBuilder b(Flavour::Ptr);
    b.add("generated/x/walk.mpk", "MorphemeNetworkDef",
          mpk_container({{"anims/walk.nmb", animation(10)},
                         {"anims\\turn.left.nmb", animation(20)},
                         {"anims/turn.right.nmb", animation(30)},
                         {"anims/broken.nmb", animation(40, 4)},  // a codec that does not exist
                         {"a/walk.nmb", animation(50)},
                         {"b/Walk.nmb", animation(60)},
                         {"anims/sway.nmb", codec3_animation_bytes()}}),
          true);
    b.add("x/walk.bmn", "MorphemeNetworkDef", rig());
    // A set without its skeleton, one whose animations all fail, and one
    // whose name is not generated/<name>.mpk.
    b.add("generated/y/lost.mpk", "MorphemeNetworkDef", mpk_container({{"a.nmb", animation(1)}}));
    b.add("generated/z/bad.mpk", "MorphemeNetworkDef", mpk_container({{"a.nmb", animation(1, 7)}}));
    b.add("z/bad.bmn", "MorphemeNetworkDef", rig());
    b.add("other/jump.mpk", "MorphemeNetworkDef", mpk_container({{"a.nmb", animation(1)}}));
    const fs::path index = b.write(tree, "common");

    Exported e({index}, kelvor::default_settings());
    EXPECT_EQ(e.status("generated/x/walk"), "Exported");
    EXPECT_EQ(e.status("generated/y/lost"), "Error");
    EXPECT_EQ(e.status("generated/z/bad"), "Error");
    EXPECT_EQ(e.status("other/jump"), "Error");

    const fs::path folder = e.out() / "animations/generated/x/walk";
    std::vector<std::string> written;
    for (const auto& f : fs::directory_iterator(folder)) written.push_back(f.path().filename().string());
    std::sort(written.begin(), written.end());
    // The whole stem is kept ("turn.left"); same names get _2, _3.
    EXPECT_EQ(written, (std::vector<std::string>{"Walk_3.cast", "sway.cast", "turn.left.cast", "turn.right.cast",
                                                 "walk.cast", "walk_2.cast"}));

    auto walk = curves(folder / "walk.cast");
    ASSERT_EQ(walk.size(), 4u);  // spine tx, ty, tz and head rq
    const json& tx = walk.at({"spine", "tx"});
    EXPECT_EQ(values(tx, "m").at(0), "absolute");
    EXPECT_EQ(values(tx, "kb"), (std::vector<json>{0, 4, 5}));
    // Translations doubled by the default scale: frame 0 (1, 2, 3) from the
    // constant; frames 4 and 5: (1 + 10, 2, 3) and (1 + 11, 2, 3).
    const auto kv = values(tx, "kv");
    ASSERT_EQ(kv.size(), 3u);
    EXPECT_FLOAT_EQ(kv[0].get<float>(), 2.0f);
    EXPECT_FLOAT_EQ(kv[1].get<float>(), 22.0f);
    EXPECT_FLOAT_EQ(kv[2].get<float>(), 24.0f);
    EXPECT_FLOAT_EQ(values(walk.at({"spine", "tz"}), "kv").at(2).get<float>(), 6.0f);
    // Rotations are not scaled.
    const json& rq = walk.at({"head", "rq"});
    EXPECT_EQ(values(rq, "kb"), (std::vector<json>{0}));
    const auto q = values(rq, "kv").at(0).get<std::vector<float>>();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_NEAR(q[0], 0.8f, 1e-6f);
    EXPECT_NEAR(q[3], 0.6f, 1e-6f);
    // Each file holds its own animation.
    EXPECT_FLOAT_EQ(values(curves(folder / "turn.right.cast").at({"spine", "tx"}), "kv").at(1).get<float>(), 62.0f);

    // The codec-3 member beside the codec-2 ones.
    auto sway = curves(folder / "sway.cast");
    ASSERT_EQ(sway.size(), 3u);
    EXPECT_EQ(values(sway.at({"spine", "tx"}), "kb"), (std::vector<json>{0, 1}));
    const auto sway_x = values(sway.at({"spine", "tx"}), "kv");
    EXPECT_NEAR(sway_x.at(0).get<float>(), 200.0f, 1e-3f);
    EXPECT_NEAR(sway_x.at(1).get<float>(), 202.0f, 1e-3f);

    EXPECT_TRUE(fs::is_directory(e.out() / "animations/generated/y/lost"));
    EXPECT_FALSE(fs::exists(e.out() / "animations/generated/z/bad/a.cast"));
}

TEST(AnimationSetExport, MemberSetsEndToEnd) {
    GameTree tree;
    IndexBuilder b(Flavour::TangoResource);
    b.add("chars/hero.bmn", "MorphemeNetworkDef", rig());
    FixtureEntry anims;
    anims.name = "anims/hero";
    anims.type = "chars/hero.bmn";
    anims.resources = {{"anims/run.nmb", animation(3)}, {"anims/bad.nmb", animation(3, 9)},
                       {"anims/idle.nmb", animation(5), true}};
    b.add(anims);
    // A network whose only animation fails.
    b.add("chars/ghost.bmn", "MorphemeNetworkDef", rig());
    FixtureEntry ghost;
    ghost.name = "anims/ghost";
    ghost.type = "chars/ghost.bmn";
    ghost.resources = {{"anims/boo.nmb", std::vector<uint8_t>(10, 0)}};
    b.add(ghost);
    const fs::path index = b.write(tree, "common");

    kelvor::Settings settings = kelvor::default_settings();
    settings.custom_scale = 1.5f;
    Exported e({index}, settings);
    EXPECT_EQ(e.status("chars/hero"), "Exported");
    EXPECT_EQ(e.status("chars/ghost"), "Error");
    const fs::path folder = e.out() / "animations/chars/hero";
    EXPECT_FALSE(fs::exists(folder / "bad.cast"));
    auto run = curves(folder / "run.cast");
    ASSERT_EQ(run.size(), 4u);
    EXPECT_FLOAT_EQ(values(run.at({"spine", "tx"}), "kv").at(1).get<float>(), 1.5f * (1 + 3));
    auto idle = curves(folder / "idle.cast");
    ASSERT_EQ(idle.size(), 4u);
    EXPECT_FLOAT_EQ(values(idle.at({"spine", "ty"}), "kv").at(2).get<float>(), 1.5f * 2);
}

// An empty .mpk set (listed as a placeholder, so the export job skips it)
// exported directly: success, its folder made, nothing written.
TEST(AnimationSetExport, EmptyMpkSetSucceeds) {
    kelvor::test::TempDir dir;
    const auto set_bytes = mpk_container({});
    auto data = set_bytes;
    const auto rig_bytes = rig();
    data.insert(data.end(), rig_bytes.begin(), rig_bytes.end());
    dir.write("base/x.pkr", data);
    auto container = std::make_shared<const fs::path>(dir.path() / "base/ptr/x.ptr");
    auto entry = [&](std::string name, size_t offset, size_t size) {
        evil_within::ResourceEntry e;
        e.name = std::move(name);
        e.container = container;
        e.offset = static_cast<uint32_t>(offset);
        e.stored_size = e.size = static_cast<uint32_t>(size);
        e.in_pkr = true;
        return e;
    };
    evil_within::GameJobContext context;
    context.settings = kelvor::default_settings();
    context.settings.output_directory = (dir.path() / "out").string();
    context.assets = std::make_shared<kelvor::RwLock<evil_within::GameJobContext::Map>>();
    context.assets->write()->emplace(evil_within::hash_text("e/empty.bmn"),
                                     evil_within::GameAsset(evil_within::SkeletonAsset{
                                         entry("e/empty.bmn", set_bytes.size(), rig_bytes.size()), {}}));
    evil_within::AnimationSetAsset set;
    set.entry = entry("generated/e/empty.mpk", 0, set_bytes.size());
    auto guard = context.assets->read();
    auto done = evil_within::export_animation_set(set, context);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_TRUE(fs::is_directory(dir.path() / "out/animations/generated/e/empty"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "out/animations/generated/e/empty"));
}

TEST(AnimationSetExport, ExportAnimationRules) {
    kelvor::test::TempDir out;
    kelvor::Settings settings = kelvor::default_settings();
    settings.output_directory = out.path().string();
    auto one = [] {
        kelvor::Animation a(30.0f);
        kelvor::Curve t("hips", kelvor::CurveKind::Translation);
        t.add_vector_key(0, {1, 2, 3});
        a.curves.push_back(t);
        return a;
    };
    auto tx = [](const fs::path& file) {
        return values(curves(file).at({"hips", "tx"}), "kv").at(0).get<float>();
    };

    // No folder and no file name: animations/<folder part>/<last part>.
    ASSERT_TRUE(evil_within::export_animation(settings, "morpheme/binary/le64/npc/guard.mpk", one(), {}));
    EXPECT_FLOAT_EQ(tx(out.path() / "animations/npc/guard.cast"), 2.0f);

    // auto_scale off: nothing scaled, whatever custom_scale holds.
    settings.auto_scale = false;
    settings.custom_scale = 4.0f;
    evil_within::ExportOptions options;
    options.folder = out.path() / "plain";
    options.file_name = "a.b";
    ASSERT_TRUE(evil_within::export_animation(settings, "x.mpk", one(), options));
    EXPECT_FLOAT_EQ(tx(out.path() / "plain/a.b.cast"), 1.0f);

    // No animation format: the folder is made, nothing is written.
    settings.anim_settings = 0;
    options.folder = out.path() / "none";
    ASSERT_TRUE(evil_within::export_animation(settings, "x.mpk", one(), options));
    EXPECT_TRUE(fs::is_directory(out.path() / "none"));
    EXPECT_TRUE(fs::is_empty(out.path() / "none"));

    // A set name that gives no file name.
    settings.anim_settings = 2;
    auto failed = evil_within::export_animation(settings, ".mpk", one(), {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, evil_within::ExportFailure::Kind::NoFileName);
}

TEST(AnimationSetExport, FileStems) {
    using evil_within::file_stem;
    EXPECT_EQ(file_stem("anims/turn.left.nmb"), "turn.left");
    EXPECT_EQ(file_stem("a\\b\\run.nmb"), "run");
    EXPECT_EQ(file_stem("walk"), "walk");
    EXPECT_EQ(file_stem(".hidden"), ".hidden");
    EXPECT_EQ(file_stem("a/..b"), ".");
    EXPECT_EQ(file_stem("a/"), std::nullopt);
    EXPECT_EQ(file_stem(""), std::nullopt);
    EXPECT_EQ(file_stem("a/.."), std::nullopt);
    EXPECT_EQ(file_stem(std::string(128, 'n')), std::string(128, 'n'));
}

}  // namespace
