// Morpheme animations of codec 2: hand-computed tables, the channel-0 keys,
// the curve assembly with its ancestor correction (checked against the
// formula computed independently here in double precision), and every
// out-of-range index and truncation.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "decoders/animation/morpheme.hpp"
#include "morpheme_reference.hpp"
#include "support/animation_fixtures.hpp"

namespace {

using evil_within::AssetError;
using evil_within::IoErrorKind;
using evil_within::RigChannelMap;
using evil_within::read_morpheme_animation;
using kelvor::Animation;
using kelvor::Curve;
using kelvor::CurveKind;
using kelvor::Quaternion;
using kelvor::Vector3;
using namespace kelvor::test::game;
using namespace kelvor::test::morpheme;

// --- Reference arithmetic, in double precision ---------------------------

// Rotations match the reference within this.
constexpr double kTol = 1e-5;

// Returns the conjugate divided by the squared norm, so it inverts any nonzero quaternion, and for
// a unit one it is just the conjugate; for example (0, 0, 0, 2) has n = 4 and gives (0, 0, 0,
// 0.5).
Q inv(Q q) {
    const double n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    return {-q.x / n, -q.y / n, -q.z / n, q.w / n};
}
// Takes each (name, parent) pair as given, with no range or cycle check, so tests can build
// parents listed after children and parent cycles; a null name leaves the bone's default name.
std::vector<kelvor::Bone> make_bones(const std::vector<std::pair<const char*, int32_t>>& spec) {
    std::vector<kelvor::Bone> bones;
    for (const auto& [name, parent] : spec) {
        kelvor::Bone b;
        if (name) b.name = name;
        b.parent = parent;
        bones.push_back(b);
    }
    return bones;
}

// Three bones, channels 0..2 on bones 0..2.
struct Fixture {
    // A chain root, then bone_1 under root, then bone_2 under bone_1.
    std::vector<kelvor::Bone> bones = make_bones({{"root", -1}, {"bone_1", 0}, {"bone_2", 1}});
    // The list for a channel count of 3 maps channel i to bone i; the decoder looks the list up by
    // the animation's channel count, so a count with no entry fails.
    RigChannelMap channels{{3, {0, 1, 2}}};
};

// Channel 1 gets a constant position and channel 2 a constant rotation, each decoded as offset +
// scale x stored value; there are no groups or sections, so only these two keys appear.
Codec2Animation constants_only() {
    Codec2Animation a;
    a.common.channel_count = 3;
    a.common.frame_rate = 24.0f;
    a.constant_position_channels = {1};
    a.constant_rotation_channels = {2};
    a.constant_position_offset = {1, 2, 3};
    a.constant_position_scale = {0.5f, 0.25f, 2.0f};
    a.constant_positions = {{2, 4, 1}};
    a.constant_rotation_offset = {-0.5f, 0, 0};
    a.constant_rotation_scale = {0.5f, 1, 1};
    a.constant_rotations = {{2, 0, 0}};
    return a;
}

TEST(MorphemeCodec2, ConstantsOnly) {
    Fixture f;
    auto anim = read_morpheme_animation(codec2_animation(constants_only()), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();
    EXPECT_EQ(anim->framerate, 24.0f);
    EXPECT_FALSE(anim->looping);
    EXPECT_EQ(anim->up_axis, kelvor::UpAxis::Z);
    EXPECT_TRUE(anim->mode_overrides.empty());
    // Channel 0 has neither a constant nor any keys, so the root gets no curve and only two curves
    // remain.
    ASSERT_EQ(anim->curves.size(), 2u);
    // Translation curves come first.
    const Curve& t = anim->curves[0];
    EXPECT_EQ(t.name, "bone_1");
    EXPECT_EQ(t.data.kind, CurveKind::Translation);
    EXPECT_EQ(t.mode, kelvor::CurveMode::Absolute);
    ASSERT_EQ(t.data.vector_keys.size(), 1u);
    EXPECT_EQ(t.data.vector_keys[0].frame, 0u);
    // (1 + 0.5 x 2, 2 + 0.25 x 4, 3 + 2 x 1)
    EXPECT_EQ(t.data.vector_keys[0].value, (Vector3{2, 3, 5}));
    const Curve& r = anim->curves[1];
    EXPECT_EQ(r.name, "bone_2");
    ASSERT_EQ(r.data.rotation_keys.size(), 1u);
    // The rotation of (0.5, 0, 0): (0.8, 0, 0, 0.6).
    expect_q(r.data.rotation_keys[0].value, {0.8, 0, 0, 0.6}, "constant rotation", kTol);
}

// Additive flag 1 turns every curve into an Additive one, and each animated frame's number is the
// section's start plus the frame's index inside its block.
TEST(MorphemeCodec2, SectionGroupTables) {
    Fixture f;
    Codec2Animation a = constants_only();
    a.common.additive = 1;
    a.position_groups = {{1, 0}};
    a.rotation_groups = {{2}};
    a.mean_offset = {0, 0, 1};
    a.mean_scale = {0.5f, 1, 0.25f};
    a.position_sets = {{{0, 1, 0}, {1, 0.5f, 1}}, {{10, 0, -1}, {2, 1, 0.5f}}};
    a.rotation_sets = {{{0.1f, 0.2f, 0.3f}, {0.001f, 0.002f, 0.003f}}, {{-0.2f, 0, 0}, {0.0005f, 0, 0}}};
    Codec2Block b;
    b.frames = 2;
    // Channel 0 of the group is channel 1 (bone_1): x from set 1, y from set
    // 0, z from set 1; mean bytes (2, 0, 4).
    b.position_records = {Record6{2, 0, 4, 1, 0, 1}, Record6{0, 0, 0, 0, 0, 0}};
    // Each word packs x in bits 21 to 31, y in bits 10 to 20 and z in bits 0 to 9; v1 sets every
    // field to its largest value, 2047, 2047 and 1023.
    const uint32_t v0 = (3u << 21) | (5u << 10) | 7u, v1 = (2047u << 21) | (2047u << 10) | 1023u;
    // Frame-major, with one word per group channel in each frame: frame 10 gives v0 to channel 1
    // and 1 to channel 0, and frame 11 gives v1 and 2.
    b.position_data = {v0, 1, v1, 2};
    // One rotation channel: six bytes per frame, realigned to 8.
    b.rotation_records = {Record6{200, 60, 127, 0, 1, 0}};
    b.rotation_data = {U16x3{100, 200, 300}, U16x3{65535, 0, 7}};
    // A section starting at frame 10 whose single block covers frames 10 and 11.
    a.sections = {Codec2Section{10, {b}}};
    auto anim = read_morpheme_animation(codec2_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();

    const Curve* t = find_curve(*anim, "bone_1", CurveKind::Translation);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mode, kelvor::CurveMode::Additive);
    // One key comes from the constant at frame 0 and two from the animated block.
    ASSERT_EQ(t->data.vector_keys.size(), 3u);
    EXPECT_EQ(t->data.vector_keys[0].frame, 0u);   // the constant
    EXPECT_EQ(t->data.vector_keys[1].frame, 10u);
    EXPECT_EQ(t->data.vector_keys[2].frame, 11u);
    // mean = (2 x 0.5 + 0, 0 x 1 + 0, 4 x 0.25 + 1) = (1, 0, 2)
    // frame 10: x = 3 x 2 + 10, y = 5 x 0.5 + 1, z = 7 x 0.5 - 1
    EXPECT_EQ(t->data.vector_keys[1].value, (Vector3{16 + 1, 3.5f + 0, 2.5f + 2}));
    // Frame 11 with the largest field values: x = 2047 x 2 + 10 plus the mean's 1, y = 2047 x 0.5
    // + 1, and z = 1023 x 0.5 - 1 plus the mean's 2.
    EXPECT_EQ(t->data.vector_keys[2].value, (Vector3{2047 * 2 + 10 + 1, 2047 * 0.5f + 1, 1023 * 0.5f - 1 + 2}));
    // Channel 0 of the group's second record drives bone 0 ("root").
    const Curve* root = find_curve(*anim, "root", CurveKind::Translation);
    ASSERT_NE(root, nullptr);
    // Sets 0 for every axis, mean (0, 0, 1): v = 1 gives (0, 0 x 0.5 + 1, 1 + 1).
    ASSERT_EQ(root->data.vector_keys.size(), 2u);
    EXPECT_EQ(root->data.vector_keys[0].frame, 10u);
    EXPECT_EQ(root->data.vector_keys[0].value, (Vector3{0, 1, 2}));

    const Curve* r = find_curve(*anim, "bone_2", CurveKind::Rotation);
    ASSERT_NE(r, nullptr);
    // As with the translation, the constant key sits at frame 0 ahead of frames 10 and 11.
    ASSERT_EQ(r->data.rotation_keys.size(), 3u);
    // Each decoded key is byte_rot of the record, multiplied on the right by rot(stored x scale +
    // offset) of the chosen sets.
    const Q br = byte_rot(Record6{200, 60, 127, 0, 1, 0});
    // x with set 0, y with set 1, z with set 0.
    expect_q(r->data.rotation_keys[1].value, mul(br, rot(100 * 0.001 + 0.1, 200 * 0.0 + 0.0, 300 * 0.003 + 0.3)), "f10",
             kTol);
    // 65535 is the largest u16, and y stays 0 because set 1 has offset and scale 0 on that axis.
    expect_q(r->data.rotation_keys[2].value, mul(br, rot(65535 * 0.001 + 0.1, 0.0, 7 * 0.003 + 0.3)), "f11", kTol);
}

// An animated key at frame 0 takes the place of the constant key at that frame instead of adding a
// second one.
TEST(MorphemeCodec2, AnimatedFrameZeroReplacesTheConstant) {
    Fixture f;
    Codec2Animation a = constants_only();
    a.position_groups = {{1}};
    a.rotation_groups = {{}};
    // With a default set and all-zero record bytes, the packed fields come through as the raw
    // integers (1, 2, 3).
    a.position_sets = {{}};
    Codec2Block b;
    b.frames = 1;
    b.position_records = {Record6{0, 0, 0, 0, 0, 0}};
    b.position_data = {(1u << 21) | (2u << 10) | 3u};
    a.sections = {Codec2Section{0, {b}}};
    auto anim = read_morpheme_animation(codec2_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();
    const Curve* t = find_curve(*anim, "bone_1", CurveKind::Translation);
    ASSERT_EQ(t->data.vector_keys.size(), 1u);
    EXPECT_EQ(t->data.vector_keys[0].value, (Vector3{1, 2, 3}));
}

// The list for channel count 2 puts channel 0 on bone 17, which has no name, so its curves carry
// the generated name "kelvor_bone_17".
TEST(MorphemeCodec2, ChannelZeroKeysAndUnnamedBones) {
    std::vector<kelvor::Bone> bones = make_bones({{"root", -1}});
    // Bones 1 to 17 are unnamed children of the root, so index 17 exists.
    for (int i = 1; i < 18; ++i) bones.push_back(make_bones({{nullptr, 0}})[0]);
    RigChannelMap channels{{2, {17, 0}}};
    Codec2Animation a;
    a.common.channel_count = 2;
    a.channel0.count = 3;
    a.channel0.position_offset = {1, 1, 1};
    a.channel0.position_scale = {1, 2, 4};
    // The same 11/11/10 packing: key 0 sets x = 1, key 1 sets y = 2 and key 2 sets z = 3; with
    // offset 1 and scale (1, 2, 4) they give (2, 1, 1), (1, 5, 1) and (1, 1, 13).
    a.channel0.positions = {(1u << 21), (2u << 10), 3u};
    a.channel0.rotation_offset = {0, 0, 0};
    a.channel0.rotation_scale = {0.25f, 0.25f, 0.25f};
    // 2 x 0.25 = 0.5 on one axis per key, so key 1 is rot(0, 0.5, 0).
    a.channel0.rotations = {U16x3{2, 0, 0}, U16x3{0, 2, 0}, U16x3{0, 0, 2}};
    auto anim = read_morpheme_animation(codec2_animation(a), bones, channels);
    ASSERT_TRUE(anim) << anim.error().message();
    const Curve* t = find_curve(*anim, "kelvor_bone_17", CurveKind::Translation);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->data.vector_keys.size(), 3u);
    EXPECT_EQ(t->data.vector_keys[0].value, (Vector3{2, 1, 1}));
    EXPECT_EQ(t->data.vector_keys[1].value, (Vector3{1, 5, 1}));
    EXPECT_EQ(t->data.vector_keys[2].value, (Vector3{1, 1, 13}));
    // Channel-0 keys take their index as frame number.
    EXPECT_EQ(t->data.vector_keys[2].frame, 2u);
    const Curve* r = find_curve(*anim, "kelvor_bone_17", CurveKind::Rotation);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->data.rotation_keys.size(), 3u);
    expect_q(r->data.rotation_keys[1].value, rot(0, 0.5, 0), "channel 0 rotation", kTol);

    // Only rotation keys: they directly follow the block.
    a.channel0.positions.clear();
    anim = read_morpheme_animation(codec2_animation(a), bones, channels);
    ASSERT_TRUE(anim);
    ASSERT_EQ(anim->curves.size(), 1u);
    expect_q(anim->curves[0].data.rotation_keys[2].value, rot(0, 0, 0.5), "rotations only", kTol);
}

// Ancestor correction over a, b (one key), c, d (listed, no rotations: its
// bind pose), e; "traj" is the bone of channel 0.
TEST(MorphemeCodec2, AncestorCorrection) {
    // Channel 0 drives traj (bone 5), and channels 1 to 6 drive a, b, c, d, e and f in turn; the
    // rotation group {1, 3, 5, 6, 0} animates a, c, e, f and traj, while channel 4 (d) is never
    // animated.
    std::vector<kelvor::Bone> bones =
        make_bones({{"a", -1}, {"b", 0}, {"c", 1}, {"d", 2}, {"e", 3}, {"traj", -1}, {"f", 5}});
    // d's bind rotation stands in for its missing keys when e is corrected.
    const Q bind_d = rot(0.1, 0.2, -0.3);
    bones[3].local_rotation = {static_cast<float>(bind_d.x), static_cast<float>(bind_d.y),
                               static_cast<float>(bind_d.z), static_cast<float>(bind_d.w)};
    RigChannelMap channels{{7, {5, 0, 1, 2, 3, 4, 6}}};
    Codec2Animation a;
    a.common.channel_count = 7;
    a.common.ancestor_correction = 1;
    // b: one constant key; f (child of the channel-0 bone): animated.
    a.constant_rotation_channels = {2};
    a.constant_rotation_offset = {0, 0, 0};
    a.constant_rotation_scale = {0.01f, 0.01f, 0.01f};
    // 0.01 x (10, 20, 30) gives b's single key (0.1, 0.2, 0.3), the same value as b0 below.
    a.constant_rotations = {{10, 20, 30}};
    a.position_groups = {{}};
    a.rotation_groups = {{1, 3, 5, 6, 0}};
    a.rotation_sets = {{{-0.3f, -0.2f, -0.1f}, {0.001f, 0.001f, 0.001f}}};
    Codec2Block blk;
    blk.frames = 3;
    // Every record has the same base bytes and set 0, except group channel 1 (c).
    blk.rotation_records.assign(5, Record6{127, 127, 127, 0, 0, 0});
    blk.rotation_records[1] = Record6{150, 100, 127, 0, 0, 0};
    // Frame-major, with five channels per frame; the values differ by frame and channel, so a key
    // read from the wrong slot shows up, and the largest, 100 + 74 + 44 = 218 and 50 + 13 x 2 x 4
    // = 154, fit in u16.
    for (uint16_t f = 0; f < 3; ++f)
        for (uint16_t c = 0; c < 5; ++c)
            blk.rotation_data.push_back(U16x3{static_cast<uint16_t>(100 + 37 * f + 11 * c),
                                              static_cast<uint16_t>(300 - 29 * f + 7 * c),
                                              static_cast<uint16_t>(50 + 13 * f * c)});
    a.sections = {Codec2Section{0, {blk}}};

    // Values as stored, per channel c of the group and frame.
    auto stored = [&](size_t c, size_t f) {
        // Repeats the decoder's arithmetic for group channel c at frame f, before any correction.
        const U16x3 u = blk.rotation_data[f * 5 + c];
        return mul(byte_rot(blk.rotation_records[c]),
                   rot(u[0] * 0.001 - 0.3, u[1] * 0.001 - 0.2, u[2] * 0.001 - 0.1));
    };
    const Q b0 = rot(0.1, 0.2, 0.3);
    const auto bytes = codec2_animation(a);
    auto anim = read_morpheme_animation(bytes, bones, channels);
    ASSERT_TRUE(anim) << anim.error().message();
    // No curve for d; a, b, c, e, f and traj have one.
    EXPECT_EQ(find_curve(*anim, "d", CurveKind::Rotation), nullptr);
    // Six curves: a, b, c, e, f and traj, with none for d.
    EXPECT_EQ(anim->curves.size(), 6u);
    for (size_t f = 0; f < 3; ++f) {
        // Group channels 0 to 3 are a, c, e and f; traj, channel 4, goes unchecked.
        const std::string at = " frame " + std::to_string(f);
        // a: a root, unchanged.
        expect_q(find_curve(*anim, "a", CurveKind::Rotation)->data.rotation_keys[f].value, stored(0, f), "a" + at,
                 kTol);
        // c = inverse(a(t) x b(0)) x c(t)
        expect_q(find_curve(*anim, "c", CurveKind::Rotation)->data.rotation_keys[f].value,
                 mul(inv(mul(stored(0, f), b0)), stored(1, f)), "c" + at, kTol);
        // e = inverse(c(t) x d(bind)) x e(t): the walk stops at c, the first
        // ancestor with more than one key.
        expect_q(find_curve(*anim, "e", CurveKind::Rotation)->data.rotation_keys[f].value,
                 mul(inv(mul(stored(1, f), bind_d)), stored(2, f)), "e" + at, kTol);
        // f: its parent is the bone of channel 0, where the walk stops.
        expect_q(find_curve(*anim, "f", CurveKind::Rotation)->data.rotation_keys[f].value, stored(3, f), "f" + at,
                 kTol);
    }
    // b keeps its single key.
    expect_q(find_curve(*anim, "b", CurveKind::Rotation)->data.rotation_keys[0].value, b0, "b", kTol);

    // With the flag clear, keys are left as stored and d is not filled.
    a.common.ancestor_correction = 0;
    // With correction off, e keeps its stored keys.
    anim = read_morpheme_animation(codec2_animation(a), bones, channels);
    ASSERT_TRUE(anim);
    expect_q(find_curve(*anim, "e", CurveKind::Rotation)->data.rotation_keys[1].value, stored(2, 1), "flag clear",
             kTol);

    // A parent cycle above an animated bone is malformed, not a hang: b is
    // its own parent and has a single key, so the walk from c never stops.
    a.common.ancestor_correction = 1;
    // b, with its single key, now points at itself, so walking up from c never reaches a bone with
    // several keys or a root.
    bones[1].parent = 1;
    anim = read_morpheme_animation(codec2_animation(a), bones, channels);
    ASSERT_FALSE(anim);
    EXPECT_EQ(anim.error().kind, AssetError::Kind::InvalidData);
}

// The correction reads each ancestor's keys as stored (those decoded with
// the flag clear), whatever the order of the bones: a parent listed after
// its child, and two animated bones that are each other's parent (a
// malformed rig that still decodes), each corrected by the other's keys.
TEST(MorphemeCodec2, AncestorCorrectionReadsStoredKeysInAnyBoneOrder) {
    // Bone 0 is traj, the bone of channel 0; bones 1 to 3 are animated.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int32_t>> bones;  // bone 0 drives channel 0
        // Per animated bone 1..3: the bone whose stored keys correct it (-1: none).
        std::array<int, 3> corrected_by;
    };
    // In the first case child goes under mid and mid under top, where top, the root, is listed
    // last; in the cycle, x and y are each other's parent and z sits under y.
    const Case cases[] = {
        {"parent after child", {{"traj", -1}, {"child", 2}, {"mid", 3}, {"top", -1}}, {2, 3, -1}},
        {"parent cycle", {{"traj", -1}, {"x", 2}, {"y", 1}, {"z", 2}}, {2, 1, 2}},
    };
    const RigChannelMap channels{{4, {0, 1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bones = make_bones(c.bones);
        // Decoding with the flag clear yields the stored keys that the corrected ones are checked
        // against.
        auto stored = read_morpheme_animation(codec2_animation(codec2_animated_bones(4, 3, 1, false)), bones, channels);
        auto anim = read_morpheme_animation(codec2_animation(codec2_animated_bones(4, 3, 1, true)), bones, channels);
        ASSERT_TRUE(stored) << stored.error().message();
        ASSERT_TRUE(anim) << anim.error().message();
        auto keys = [&](const Animation& a, int b) {
            const Curve* curve = find_curve(a, c.bones[static_cast<size_t>(b)].first, CurveKind::Rotation);
            EXPECT_NE(curve, nullptr);
            EXPECT_EQ(curve ? curve->data.rotation_keys.size() : 0u, 3u);
            // An empty list on a missing curve lets the loop below run zero times instead of
            // failing again.
            return curve ? curve->data.rotation_keys : std::vector<kelvor::Keyframe<Quaternion>>{};
        };
        auto as_q = [](const Quaternion& q) { return Q{q.x, q.y, q.z, q.w}; };
        for (int b = 1; b <= 3; ++b) {
            const auto got = keys(*anim, b);
            const auto own = keys(*stored, b);
            const int by = c.corrected_by[static_cast<size_t>(b - 1)];
            // With no correcting bone, own fills the ancestor slot, so the loop bound below stays
            // the same.
            const auto ancestor = by < 0 ? own : keys(*stored, by);
            const std::string name = c.bones[static_cast<size_t>(b)].first;
            for (size_t f = 0; f < got.size() && f < own.size() && f < ancestor.size(); ++f) {
                // Only the direct parent's stored keys appear, not their product with higher
                // ancestors.
                const Q want = by < 0 ? as_q(own[f].value) : mul(inv(as_q(ancestor[f].value)), as_q(own[f].value));
                expect_q(got[f].value, want, name + " frame " + std::to_string(f), kTol);
            }
        }
    }
}

TEST(MorphemeCodec2, SparseFramesStayBoundedAndOrdered) {
    Fixture f;
    Codec2Animation a;
    a.common.channel_count = 3;
    a.position_groups = {{1}};
    a.rotation_groups = {{}};
    a.position_sets = {{}};
    // One frame with x in bits 21 and up, so the decoded x equals the argument.
    auto block = [](uint32_t x) {
        Codec2Block b;
        b.frames = 1;
        b.position_records = {Record6{0, 0, 0, 0, 0, 0}};
        b.position_data = {x << 21};
        return b;
    };
    // Frames far apart: no dense run spans them; a later write wins.
    a.sections = {Codec2Section{4000000000u, {block(1)}}, Codec2Section{0, {block(2)}},
                  Codec2Section{2000000000u, {block(3)}}, Codec2Section{4000000000u, {block(4)}},
                  Codec2Section{0xFFFFFFFFu, {block(5)}}};
    // Five sections give four keys: sorted by frame, with the second write at 4000000000 (value 4)
    // replacing the first and 0xFFFFFFFF as the last u32 frame.
    auto anim = read_morpheme_animation(codec2_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();
    // No constants are set, so bone_1's translation is the only curve.
    const auto& keys = anim->curves.at(0).data.vector_keys;
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].frame, 0u);
    EXPECT_EQ(keys[1].frame, 2000000000u);
    EXPECT_EQ(keys[2].frame, 4000000000u);
    EXPECT_EQ(keys[2].value.x, 4.0f);
    EXPECT_EQ(keys[3].frame, 0xFFFFFFFFu);

    // A run that would pass the last u32 frame is malformed.
    a.sections = {Codec2Section{0xFFFFFFFFu, {block(1)}}};
    // A second frame starting at 0xFFFFFFFF would land on 2^32, which no u32 frame can hold.
    a.sections[0].groups[0].frames = 2;
    a.sections[0].groups[0].position_data = {1, 2};
    anim = read_morpheme_animation(codec2_animation(a), f.bones, f.channels);
    ASSERT_FALSE(anim);
    EXPECT_EQ(anim.error().kind, AssetError::Kind::InvalidData);
}

// A small animation that uses every table, for the damage tests.
Codec2Animation full_animation() {
    // Two groups per section, each section holding one block per group in group order: g0 for
    // group 0 and g1 for group 1; sections start at 0 and 2, and g0 spans two frames, so frames 0
    // to 3 are used.
    Codec2Animation a = constants_only();
    a.position_groups = {{1, 0}, {2}};
    a.rotation_groups = {{2}, {0, 1}};
    // Position set 1 is picked by bytes 3 and 5 of g0's first record; with only two position sets
    // and one rotation set, index 2 and index 1 respectively are out of range.
    a.position_sets = {{}, {{1, 1, 1}, {0.5f, 0.5f, 0.5f}}};
    a.rotation_sets = {{{0, 0, 0}, {0.001f, 0.001f, 0.001f}}};
    Codec2Block g0;
    g0.frames = 2;
    g0.position_records = {Record6{1, 2, 3, 1, 0, 1}, Record6{0, 0, 0, 0, 0, 0}};
    g0.position_data = {1, 2, 3, 4};
    g0.rotation_records = {Record6{1, 2, 3, 0, 0, 0}};
    g0.rotation_data = {U16x3{1, 2, 3}, U16x3{4, 5, 6}};
    Codec2Block g1;
    g1.frames = 1;
    g1.position_records = {Record6{0, 0, 0, 0, 0, 0}};
    g1.position_data = {9};
    g1.rotation_records = {Record6{0, 0, 0, 0, 0, 0}, Record6{9, 9, 9, 0, 0, 0}};
    g1.rotation_data = {U16x3{7, 8, 9}, U16x3{1, 1, 1}};
    a.sections = {Codec2Section{0, {g0, g1}}, Codec2Section{2, {g0, g1}}};
    // Two channel-0 keys, so every table is present for the damage tests.
    a.channel0.count = 2;
    a.channel0.positions = {5, 6};
    a.channel0.rotations = {U16x3{1, 2, 3}, U16x3{3, 2, 1}};
    return a;
}

TEST(MorphemeCodec2, OutOfRangeIndicesAreInvalidData) {
    Fixture f;
    // The undamaged animation decodes, so each failure below comes from its damage alone.
    ASSERT_TRUE(read_morpheme_animation(codec2_animation(full_animation()), f.bones, f.channels));
    struct Case {
        const char* what;
        std::function<void(Codec2Animation&)> damage;
        RigChannelMap channels;
    };
    const RigChannelMap normal = f.channels;
    const std::vector<Case> cases = {
        {"codec 4", [](Codec2Animation& a) { a.common.codec = 4; }, normal},
        {"additive flag 2", [](Codec2Animation& a) { a.common.additive = 2; }, normal},
        {"channel count without a list", [](Codec2Animation& a) { a.common.channel_count = 4; }, normal},
        {"empty channel map", [](Codec2Animation&) {}, {}},
        {"constant channel beyond the list", [](Codec2Animation& a) { a.constant_position_channels = {3}; }, normal},
        {"constant rotation channel beyond the list", [](Codec2Animation& a) { a.constant_rotation_channels = {7}; },
         normal},
        {"bone beyond the skeleton", [](Codec2Animation&) {}, {{3, {0, 1, 3}}}},
        {"group list shorter than P", [](Codec2Animation& a) { a.position_groups[1] = {}; }, normal},
        {"group channel beyond the list", [](Codec2Animation& a) { a.rotation_groups[1] = {0, 3}; }, normal},
        {"position set index", [](Codec2Animation& a) { a.sections[1].groups[0].position_records[0][5] = 2; }, normal},
        {"rotation set index", [](Codec2Animation& a) { a.sections[0].groups[1].rotation_records[1][3] = 1; }, normal},
        {"channel 0 without a list entry",
         [](Codec2Animation& a) {
             // Keeps only the channel-0 keys, on an empty list for zero channels, so channel 0 has
             // no bone.
             const kelvor::test::game::Channel0 keys = a.channel0;
             a = Codec2Animation{};
             a.channel0 = keys;
         },
         {{0, {}}}},
        {"bind pose of a bone beyond the skeleton",
         [](Codec2Animation& a) {
             // Channel 2 is used only by the bind-pose filling.
             a.common.ancestor_correction = 1;
             a.constant_rotation_channels.clear();
             a.constant_rotations.clear();
             // Neither group lists channel 2, and its constant is gone, so only the bind-pose
             // filling reaches bone 9, beyond the three-bone skeleton.
             a.position_groups = {{1, 0}, {1}};
             a.rotation_groups = {{1}, {0, 1}};
         },
         {{3, {0, 1, 9}}}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh animation, so damage never builds up.
        Codec2Animation a = full_animation();
        c.damage(a);
        auto anim = read_morpheme_animation(codec2_animation(a), f.bones, c.channels);
        ASSERT_FALSE(anim) << c.what;
        EXPECT_EQ(anim.error().kind, AssetError::Kind::InvalidData) << c.what << ": " << anim.error().message();
    }
}

// Counts that ask for more bytes than exist fail as Io, not as InvalidData.
TEST(MorphemeCodec2, CountsBeyondTheDataAreIo) {
    Fixture f;
    const std::vector<std::pair<const char*, std::function<void(Codec2Animation&)>>> cases = {
        {"section count", [](Codec2Animation& a) { a.common.section_count = 0x7FFFFFFF; }},
        {"group count", [](Codec2Animation& a) { a.common.group_count = 255; }},
        {"constant count beyond the data",
         [](Codec2Animation& a) {
             // A thousand constant channels against one stored value, so the read runs past the
             // data.
             a.constant_position_channels.assign(1000, 1);
             a.constant_position_count = 1000;
         }},
        {"frame count", [](Codec2Animation& a) { a.sections[0].groups[0].frames = 0xFFFFFFFF; }},
        {"position count", [](Codec2Animation& a) { a.sections[0].groups[0].position_count = 0xFFFFFFFF; }},
        {"rotation count", [](Codec2Animation& a) { a.sections[1].groups[1].rotation_count = 0x10000000; }},
        {"channel-0 key count", [](Codec2Animation& a) { a.channel0.count = 0xFFFF; }},
    };
    for (const auto& [what, damage] : cases) {
        Codec2Animation a = full_animation();
        damage(a);
        // f.channels holds a list only for channel count 3, so the count damage is met only after
        // that lookup passes.
        auto anim = read_morpheme_animation(codec2_animation(a), f.bones, f.channels);
        ASSERT_FALSE(anim) << what;
        EXPECT_EQ(anim.error().kind, AssetError::Kind::Io) << what << ": " << anim.error().message();
    }
}

TEST(MorphemeCodec2, EveryPrefixFailsWithIoAndByteFlipsAreHandled) {
    Fixture f;
    const auto bytes = codec2_animation(full_animation());
    ASSERT_TRUE(read_morpheme_animation(bytes, f.bones, f.channels));
    // Only strict prefixes are tried; the full length is excluded because it decodes.
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A fresh allocation of exactly n bytes, so any read past the end falls outside it.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        auto anim = read_morpheme_animation(prefix, f.bones, f.channels);
        ASSERT_FALSE(anim) << n;
        EXPECT_EQ(anim.error().kind, AssetError::Kind::Io) << n;
    }
    // Flipped bytes may decode or fail; only returning without a crash or hang is required, so the
    // result is discarded.
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The masks flip the low bit, bit 4, the top bit and every bit of each byte.
        for (uint8_t x : {uint8_t{0x01}, uint8_t{0x10}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<uint8_t> flipped = bytes;
            flipped[i] ^= x;
            (void)read_morpheme_animation(flipped, f.bones, f.channels);
        }
    }
}

}  // namespace
