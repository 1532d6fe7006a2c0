// Skeleton rigs: the marker scan (also across the 1 MiB seam of a streamed
// search), bones with lower-cased names and world transforms, the channel
// records, and every way a damaged rig must fail without a crash.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <tuple>

#include "decoders/animation/skeleton_rig.hpp"
#include "kelvor/utils/utf8.hpp"
#include "support/animation_fixtures.hpp"

namespace {

using evil_within::AssetError;
using evil_within::IoErrorKind;
using evil_within::parse_skeleton;
using kelvor::test::game::RigBone;
using kelvor::test::game::RigRecord;
using kelvor::test::game::RigSpec;
using kelvor::test::game::rig_entry;

RigSpec two_bone_rig() {
    RigSpec spec;
    spec.bones.push_back({"Spine_01", -1, {1, 2, 3}, {0, 0, 0, 1}});
    // 90 degrees about z.
    const float h = std::sqrt(0.5f);
    spec.bones.back().rotation = {0, 0, h, h};
    spec.bones.push_back({"Arm_L", 0, {4, 0, 0}, {0, 0, 0, 1}});
    RigRecord rec;
    rec.channels = {1, 0, 1};
    spec.records.push_back(rec);
    return spec;
}

TEST(SkeletonRig, TwoBonesWithNamesTransformsAndChannels) {
    auto rig = parse_skeleton(rig_entry(two_bone_rig()));
    ASSERT_TRUE(rig) << rig.error().message();
    const auto& bones = rig->skeleton.bones;
    ASSERT_EQ(bones.size(), 2u);
    EXPECT_EQ(bones[0].name, "spine_01");
    EXPECT_EQ(bones[1].name, "arm_l");
    EXPECT_EQ(bones[0].parent, -1);
    EXPECT_EQ(bones[1].parent, 0);
    EXPECT_EQ(bones[1].local_position.x, 4.0f);
    EXPECT_TRUE(bones[0].segment_scale_compensate);
    EXPECT_EQ(bones[1].local_scale.x, 1.0f);
    // The child's world position: the parent's plus the local position turned
    // 90 degrees about z: (1, 2, 3) + (0, 4, 0).
    EXPECT_NEAR(bones[1].world_position.x, 1.0f, 1e-5f);
    EXPECT_NEAR(bones[1].world_position.y, 6.0f, 1e-5f);
    EXPECT_NEAR(bones[1].world_position.z, 3.0f, 1e-5f);
    EXPECT_NEAR(bones[1].world_rotation.z, std::sqrt(0.5f), 1e-6f);
    ASSERT_EQ(rig->channels.size(), 1u);
    EXPECT_EQ(rig->channels.at(3), (std::vector<uint16_t>{1, 0, 1}));
}

TEST(SkeletonRig, NamesLowerCasedLikeIds) {
    RigSpec spec = two_bone_rig();
    spec.bones[0].name = "ÉPAULE_Ω_İ";
    auto rig = parse_skeleton(rig_entry(spec));
    ASSERT_TRUE(rig);
    EXPECT_EQ(rig->skeleton.bones[0].name, kelvor::utf8::to_lower("ÉPAULE_Ω_İ"));
    EXPECT_EQ(rig->skeleton.bones[0].name, "épaule_ω_i\xCC\x87");
}

TEST(SkeletonRig, MarkerScan) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::optional<uint64_t> expected;
    };
    std::vector<Case> cases = {
        {{0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 4},
        {{0xFF, 0xFF, 0xFF}, std::nullopt},
        {{}, std::nullopt},
        {{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
    };
    // Straddling the end of a first 1 MiB window.
    std::vector<uint8_t> seam(1048574 + 8, 0);
    std::memset(seam.data() + 1048574, 0xFF, 4);
    cases.push_back({seam, 1048574});
    for (const Case& c : cases) {
        evil_within::GameBytesReader cursor(c.bytes);
        EXPECT_EQ(evil_within::scan_for_marker(cursor), c.expected);
    }
    // Offsets count from where the cursor stands.
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    evil_within::GameBytesReader cursor(bytes);
    cursor.seek(1);
    EXPECT_EQ(evil_within::scan_for_marker(cursor), 4u);
    EXPECT_EQ(cursor.position(), bytes.size());
}

TEST(SkeletonRig, MarkerAcrossTheWindowSeam) {
    RigSpec spec = two_bone_rig();
    spec.lead = 1048574 - 16;
    size_t marker = 0;
    const auto bytes = rig_entry(spec, &marker);
    ASSERT_EQ(marker, 1048574u);
    auto rig = parse_skeleton(bytes);
    ASSERT_TRUE(rig) << rig.error().message();
    EXPECT_EQ(rig->skeleton.bones[1].name, "arm_l");
}

TEST(SkeletonRig, RecordWalk) {
    // Records of another type before the run are stepped over; a later
    // record with the same count replaces the list; the first record of
    // another type after the run ends the walk.
    RigSpec spec = two_bone_rig();
    spec.leading_records = 3;
    spec.records = {RigRecord{2, {0, 1}, 0}, RigRecord{2, {1}, 6}, RigRecord{2, {1, 1}, 0}, RigRecord{9, {}, 24},
                    RigRecord{2, {0, 0, 0}, 0}};
    auto rig = parse_skeleton(rig_entry(spec));
    ASSERT_TRUE(rig) << rig.error().message();
    EXPECT_EQ(rig->channels.size(), 2u);
    EXPECT_EQ(rig->channels.at(2), (std::vector<uint16_t>{1, 1}));
    EXPECT_EQ(rig->channels.at(1), (std::vector<uint16_t>{1}));
    EXPECT_EQ(rig->channels.count(3), 0u);
}

TEST(SkeletonRig, EmptyListsInsideTheDataAreKept) {
    // An empty list whose values lie in the data, at its very end included,
    // is an empty list of the map.
    for (bool at_end : {false, true}) {
        SCOPED_TRACE(at_end);
        RigSpec spec = two_bone_rig();
        RigRecord empty;
        if (at_end) empty.shared_count = 0;  // its values offset names the end of the data
        spec.records.push_back(empty);
        auto rig = parse_skeleton(rig_entry(spec));
        ASSERT_TRUE(rig) << rig.error().message();
        ASSERT_EQ(rig->channels.size(), 2u);
        EXPECT_TRUE(rig->channels.at(0).empty());
        EXPECT_EQ(rig->channels.at(3), (std::vector<uint16_t>{1, 0, 1}));
    }
}

TEST(SkeletonRig, ListsThatShareBytesCountEachTime) {
    // 2,000 lists of distinct counts all reading one block of 65,535 values:
    // 258 MB of lists from a 340 KB rig, beyond its memory bound (64 bytes a
    // byte and 256 MiB at the export's peak). Refused before any is made.
    const auto crafted = rig_entry(kelvor::test::game::shared_list_rig(2000, 65535));
    auto refused = parse_skeleton(crafted);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AssetError::Kind::InvalidData);

    // The same records, but each with the count of the one before: every
    // list replaces the last, which stops counting, so only one is held.
    RigSpec same = kelvor::test::game::shared_list_rig(600, 32768);
    for (RigRecord& rec : same.records) rec.shared_count = 32768;
    auto kept = parse_skeleton(rig_entry(same));
    ASSERT_TRUE(kept) << kept.error().message();
    ASSERT_EQ(kept->channels.size(), 1u);
    EXPECT_EQ(kept->channels.at(32768).size(), 32768u);

    // Fewer lists of distinct counts stay inside the bound.
    auto few = parse_skeleton(rig_entry(kelvor::test::game::shared_list_rig(40, 32768)));
    ASSERT_TRUE(few) << few.error().message();
    EXPECT_EQ(few->channels.size(), 40u);
    EXPECT_EQ(few->channels.at(32768 - 39).front(), 1u);
}

TEST(SkeletonRig, DamagedRigsFail) {
    auto io = [](IoErrorKind k) { return [k](const AssetError& e) { return e.is_io(k); }; };
    auto invalid = [](const AssetError& e) { return e.kind == AssetError::Kind::InvalidData; };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::function<bool(const AssetError&)> expected;
    };
    std::vector<Case> cases;
    {
        RigSpec s = two_bone_rig();
        s.bone_count = 3;  // more bones than parents
        s.parent_count = 2;
        cases.push_back({"bone count above the parent count", rig_entry(s), invalid});
    }
    {
        RigSpec s = two_bone_rig();
        s.bones[1].parent = 2;
        cases.push_back({"parent out of range", rig_entry(s), invalid});
    }
    {
        RigSpec s = two_bone_rig();
        s.records.clear();
        cases.push_back({"no type-2 record", rig_entry(s), io(IoErrorKind::UnexpectedEof)});
    }
    {
        RigSpec s = two_bone_rig();
        s.terminator = false;
        cases.push_back({"type-2 run up to the end", rig_entry(s), io(IoErrorKind::UnexpectedEof)});
    }
    {
        RigSpec s = two_bone_rig();
        s.parent_count = 0x40000000;
        cases.push_back({"parent count beyond the data", rig_entry(s), io(IoErrorKind::UnexpectedEof)});
    }
    {
        RigSpec s = two_bone_rig();
        s.positions_offset = ~uint64_t{0} - 8;
        cases.push_back({"positions offset overflowing", rig_entry(s), io(IoErrorKind::InvalidSeek)});
    }
    {
        RigSpec s = two_bone_rig();
        s.positions_offset = uint64_t{1} << 40;
        cases.push_back({"positions offset beyond the data", rig_entry(s), io(IoErrorKind::UnexpectedEof)});
    }
    {
        RigSpec s = two_bone_rig();
        s.records[0].body_size = ~uint64_t{0} - 20;
        cases.push_back({"record size overflowing", rig_entry(s), io(IoErrorKind::InvalidSeek)});
    }
    {
        RigSpec s = two_bone_rig();
        s.bones[1].name = "bad\xC3(";
        cases.push_back({"name not UTF-8", rig_entry(s), [](const AssetError& e) {
                             return e.kind == AssetError::Kind::Utf8 && e.bytes.size() == 5;
                         }});
    }
    // A channel list's values must lie in the data, an empty list's too: its
    // place is checked before anything is taken from there.
    for (const auto& [what, channels, offset, expected] :
         std::vector<std::tuple<const char*, std::vector<uint16_t>, uint64_t, std::function<bool(const AssetError&)>>>{
             {"empty list far past the data", {}, uint64_t{1} << 60, io(IoErrorKind::UnexpectedEof)},
             {"empty list a few KiB past the data", {}, 4096, io(IoErrorKind::UnexpectedEof)},
             {"empty list's offset overflowing", {}, ~uint64_t{0} - 8, io(IoErrorKind::InvalidSeek)},
             {"list past the data", {0, 1}, uint64_t{1} << 40, io(IoErrorKind::UnexpectedEof)}}) {
        RigSpec s = two_bone_rig();
        RigRecord empty;
        empty.channels = channels;
        empty.values_offset = offset;
        s.records.push_back(empty);
        cases.push_back({what, rig_entry(s), expected});
    }
    cases.push_back({"no marker", std::vector<uint8_t>(64, 0xFE), invalid});
    cases.push_back({"marker in the first 16 bytes", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0},
                     io(IoErrorKind::InvalidSeek)});
    for (const Case& c : cases) {
        auto rig = parse_skeleton(c.bytes);
        ASSERT_FALSE(rig) << c.what;
        EXPECT_TRUE(c.expected(rig.error())) << c.what << ": " << rig.error().message();
    }
}

TEST(SkeletonRig, EveryPrefixAndByteFlipIsHandled) {
    const auto bytes = rig_entry(two_bone_rig());
    ASSERT_TRUE(parse_skeleton(bytes));
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A fresh allocation of exactly n bytes, so the sanitizer sees the edge.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_FALSE(parse_skeleton(prefix)) << n;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (uint8_t x : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<uint8_t> flipped = bytes;
            flipped[i] ^= x;
            auto rig = parse_skeleton(flipped);
            if (rig) {
                for (const auto& bone : rig->skeleton.bones)
                    EXPECT_LT(bone.parent, static_cast<int32_t>(rig->skeleton.bones.size()));
            }
        }
    }
}

}  // namespace
