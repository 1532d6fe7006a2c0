// Animation sets end to end: synthetic games of both flavours loaded through
// GameAssetManager and exported by the export job, the cast files read back
// by the standalone cast reader.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "export/tests/animation_cast.hpp"
#include "game/evil_within.hpp"
#include "game/tests/export_statuses.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/animation_fixtures.hpp"
#include "support/game_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace kelvor::test::game;
using evil_within::GameAssetManager;
using evil_within::test::curves;
using evil_within::test::rig;
using evil_within::test::values;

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

class Exported {
public:
    Exported(const std::vector<fs::path>& files, kelvor::Settings settings) {
        settings.load_settings = 0x8;
        settings.output_directory = out_.path().string();
        auto error = kelvor::run_in_pool([&] { return manager_.load_game_files(settings, files); });
        EXPECT_FALSE(error) << *error;
        status_ = evil_within::test::export_statuses(manager_, settings, evil_within::test::all_rows(manager_));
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

}  // namespace
