// Morpheme animations of codec 3: sampled bit streams (zero and 8-bit
// widths), splines checked against the Bezier and quaternion curves computed
// independently here, sign bits, the 16-bit frame wrap, knot counts, the
// constant block, and every damage a file can carry.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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

// Rotations match the reference within this.
constexpr double kTol = 2e-5;

// The conjugate, which for a unit quaternion is its inverse; conj(q0) x q1 below is the rotation
// that carries q0 to q1.
Q conj(Q q) { return {-q.x, -q.y, -q.z, q.w}; }
// exp and log of rotation vectors whose length is the angle itself.
Q qexp(double x, double y, double z) {
    const double a = std::sqrt(x * x + y * y + z * z);
    // Near zero sin(a)/a tends to 1, so the identity is returned directly instead of dividing by a
    // vanishing length.
    if (a < 1e-12) return {0, 0, 0, 1};
    const double k = std::sin(a) / a;
    return {x * k, y * k, z * k, std::cos(a)};
}
std::array<double, 3> qlog(Q q) {
    const double a = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    if (a < 1e-12) return {0, 0, 0};
    // atan2 of the vector length and w gives the angle for either sign of w; a vector part near
    // zero is taken as a zero log.
    const double k = std::atan2(a, q.w) / a;
    return {q.x * k, q.y * k, q.z * k};
}

// Four bones b0 to b3 in a chain: each bone's parent is the one before it, and b0 has parent -1.
struct Fixture {
    std::vector<kelvor::Bone> bones;
    // A four-channel animation maps channel c to bone c, so every test below can name a curve by
    // its channel's number.
    RigChannelMap channels{{4, {0, 1, 2, 3}}};
    Fixture() {
        for (int i = 0; i < 4; ++i) {
            kelvor::Bone b;
            b.name = "b" + std::to_string(i);
            b.parent = i - 1;
            bones.push_back(b);
        }
    }
};

// Codec 3 with four channels, matching the fixture's map key; sections and channel lists start
// empty, and each test fills in only what it checks.
Codec3Animation base() {
    Codec3Animation a;
    a.common.codec = 3;
    a.common.channel_count = 4;
    a.common.frame_rate = 30.0f;
    return a;
}

TEST(MorphemeCodec3, ZeroWidthsReadNoBits) {
    Fixture f;
    Codec3Animation a = base();
    a.sampled_position_channels = {1};
    Codec3Section s;
    // Two frames from start 3 give keys on frames 3 and 4.
    s.start = 3;
    s.frames = 2;
    s.qa = {{{1, 2, 3}, {5, 5, 5}}};
    s.position_mean_min = {0.5f, 0, 0};
    s.sampled_positions = {Record9{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    s.position_frames = {BitValues{{0, 0, 0}}, BitValues{{0, 0, 0}}};
    a.sections = {s};
    auto anim = read_morpheme_animation(codec3_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();
    // Sampled position channel 1 drives bone b1 through the fixture's map.
    const Curve* t = find_curve(*anim, "b1", CurveKind::Translation);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->data.vector_keys.size(), 2u);
    EXPECT_EQ(t->data.vector_keys[0].frame, 3u);
    EXPECT_EQ(t->data.vector_keys[1].frame, 4u);
    // The range's min plus the mean (mean bytes 0: the mean's min).
    EXPECT_EQ(t->data.vector_keys[1].value, (Vector3{1.5f, 2, 3}));
}

TEST(MorphemeCodec3, EightBitSamples) {
    Fixture f;
    Codec3Animation a = base();
    a.sampled_position_channels = {2, 3};
    a.sampled_rotation_channels = {0};
    Codec3Section s;
    s.frames = 1;
    s.qa = {{{0, 0, 0}, {1, 2, 3}}, {{-1, -1, -1}, {1, 1, 1}}};
    s.position_mean_max = {10, 10, 10};
    s.sampled_positions = {Record9{{8, 8, 8}, {255, 0, 0}, {0, 0, 0}}, Record9{{8, 8, 8}, {0, 0, 0}, {1, 1, 1}}};
    // Each frame holds one triple per sampled position channel in list order: b2's first, then
    // b3's.
    s.position_frames = {BitValues{{51, 102, 255}, {0, 255, 51}}};
    s.qb = {{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}};
    // The mean bytes pick b0's mean rotation, and range 0 of qb maps the frame bytes to [-0.5,
    // 0.5].
    s.sampled_rotations = {Record9{{8, 8, 8}, {200, 100, 50}, {0, 0, 0}}};
    s.rotation_frames = {BitValues{{255, 0, 51}}};
    a.sections = {s};
    auto anim = read_morpheme_animation(codec3_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();
    // b2: (51/255 x 1, 102/255 x 2, 255/255 x 3) + mean (255/255 x 10, 0, 0)
    const auto& p2 = find_curve(*anim, "b2", CurveKind::Translation)->data.vector_keys.at(0).value;
    // 51/255 x 1 = 0.2, plus the mean's 10, gives 10.2; 102/255 x 2 = 0.8; 255/255 x 3 = 3 with a
    // mean of 0.
    EXPECT_FLOAT_EQ(p2.x, 10.2f);
    EXPECT_FLOAT_EQ(p2.y, 0.8f);
    EXPECT_FLOAT_EQ(p2.z, 3.0f);
    // b3: range 1 from -1 over 2: (-1, 1, -0.6)
    const auto& p3 = find_curve(*anim, "b3", CurveKind::Translation)->data.vector_keys.at(0).value;
    EXPECT_FLOAT_EQ(p3.x, -1.0f);
    EXPECT_FLOAT_EQ(p3.y, 1.0f);
    EXPECT_FLOAT_EQ(p3.z, -0.6f);
    // b0: mean rotation x the rotation of (0.5, -0.5, -0.3).
    expect_q(find_curve(*anim, "b0", CurveKind::Rotation)->data.rotation_keys.at(0).value,
             mul(byte_rot({200, 100, 50}), rot(0.5, -0.5, 51 / 255.0 - 0.5)), "b0", kTol);
}

// A two-knot section: knots [0, 10], eleven frames from 0.
Codec3Section spline_section() {
    Codec3Section s;
    s.frames = 11;
    s.knots = {0, 10};
    // Spline positions: 8-bit values n mapped to n (range 0..255); mean x 1.
    s.qc = {{{0, 0, 0}, {255, 255, 255}}};
    s.position_mean_max = {5, 5, 5};
    // Mean byte 51 over the mean's 0 to 5 gives 51/255 x 5 = 1 on x and 0 on y and z.
    s.spline_positions = {Record9{{8, 8, 8}, {51, 0, 0}, {0, 0, 0}}};
    // One key triple per knot; the first and second control points of the single segment follow as
    // one triple each.
    s.position_keys = {BitValues{{0, 10, 20}}, BitValues{{30, 40, 50}}};
    s.position_first = {BitValues{{10, 10, 10}}};
    s.position_second = {BitValues{{20, 20, 20}}};
    // Spline rotations: keys of 8-bit values over [-0.5, 0.5], zero tangents.
    s.qd = {{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}};
    s.rotation_keys_records = {Record9{{8, 8, 8}, {127, 140, 127}, {0, 0, 0}}};
    s.sign_bits = {{false}, {false}};
    s.rotation_keys = {BitValues{{128, 128, 128}}, BitValues{{128, 200, 60}}};
    // A zero tangent range and zero tangent records make every tangent zero, so the rotation curve
    // reduces to the plain interpolation checked below.
    s.qe = {{{0, 0, 0}, {0, 0, 0}}};
    s.rotation_tangent_records = {Record9{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    s.tangent_mean_max = {0, 0, 0};
    s.rotation_first = {BitValues{{0, 0, 0}}};
    s.rotation_second = {BitValues{{0, 0, 0}}};
    return s;
}

TEST(MorphemeCodec3, SplinesBakedPerFrame) {
    Fixture f;
    Codec3Animation a = base();
    a.spline_position_channels = {1};
    a.spline_rotation_channels = {2};
    a.sections = {spline_section()};
    auto anim = read_morpheme_animation(codec3_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();

    const auto& p = find_curve(*anim, "b1", CurveKind::Translation)->data.vector_keys;
    ASSERT_EQ(p.size(), 11u);
    // Keys and control points all carry the mean (1, 0, 0).
    auto bezier = [](double k0, double a, double b, double k1, double u) {
        return (1 - u) * (1 - u) * (1 - u) * k0 + 3 * u * (1 - u) * (1 - u) * a + 3 * u * u * (1 - u) * b +
               u * u * u * k1;
    };
    // u = frame / 10 over knots 0 and 10: frames 0 and 10 land on the keys, while 5 and 3 test
    // interior points.
    for (uint32_t frame : {0u, 5u, 10u, 3u}) {
        const double u = frame / 10.0;
        const Vector3 v = p[frame].value;
        EXPECT_EQ(p[frame].frame, frame);
        // At u = 0.5 the x value is (1 + 3 x 11 + 3 x 21 + 31) / 8 = 128 / 8 = 16.
        EXPECT_NEAR(v.x, bezier(1, 11, 21, 31, u), 1e-4) << frame;
        EXPECT_NEAR(v.y, bezier(10, 10, 20, 40, u), 1e-4) << frame;
        EXPECT_NEAR(v.z, bezier(20, 10, 20, 50, u), 1e-4) << frame;
    }

    const auto& r = find_curve(*anim, "b2", CurveKind::Rotation)->data.rotation_keys;
    ASSERT_EQ(r.size(), 11u);
    const Q mean = byte_rot({127, 140, 127});
    // Maps a byte to qd's range [-0.5, 0.5]; 128 gives 128/255 - 0.5, about 0.002.
    auto unit = [](uint64_t n) { return n / 255.0 - 0.5; };
    const Q q0 = mul(mean, rot(unit(128), unit(128), unit(128)));
    const Q q1 = mul(mean, rot(unit(128), unit(200), unit(60)));
    expect_q(r[0].value, q0, "t = 0", kTol);
    // The rotation keys at the knots are the mean times each knot's own sample.
    expect_q(r[10].value, q1, "t = 10", kTol);
    // With zero tangents the curve is q0 x exp(b2(u) log(conj(q0) q1)), b2(0.5) = 0.5.
    const auto w2 = qlog(mul(conj(q0), q1));
    expect_q(r[5].value, mul(q0, qexp(0.5 * w2[0], 0.5 * w2[1], 0.5 * w2[2])), "t = 5", kTol);

    // A sign bit on knot 1 negates that key: the end of the curve is -q1.
    a.sections[0].sign_bits = {{false}, {true}};
    anim = read_morpheme_animation(codec3_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();
    expect_q(find_curve(*anim, "b2", CurveKind::Rotation)->data.rotation_keys[10].value, {-q1.x, -q1.y, -q1.z, -q1.w},
             "negated key", kTol);
}

TEST(MorphemeCodec3, SixteenBitFramesWrap) {
    Fixture f;
    Codec3Animation a = base();
    a.sampled_position_channels = {0};
    Codec3Section s;
    // Frames start at 65535 and the second frame wraps to 0 in 16 bits; keys come back ordered by
    // frame, so the second sample, 9, comes first.
    s.start = 65535;
    s.frames = 2;
    s.qa = {{{0, 0, 0}, {255, 255, 255}}};
    // Width 8 on x only, over range 0 to 255: the frame bytes 7 and 9 decode to 7 and 9.
    s.sampled_positions = {Record9{{8, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    s.position_frames = {BitValues{{7, 0, 0}}, BitValues{{9, 0, 0}}};
    a.sections = {s};
    auto anim = read_morpheme_animation(codec3_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();
    const auto& keys = anim->curves.at(0).data.vector_keys;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].frame, 0u);
    EXPECT_NEAR(keys[0].value.x, 9.0f, 1e-4);
    EXPECT_EQ(keys[1].frame, 65535u);
    EXPECT_NEAR(keys[1].value.x, 7.0f, 1e-4);
}

TEST(MorphemeCodec3, KnotCounts) {
    Fixture f;
    // K = 0: nothing of the spline part is read; the next section follows the
    // sampled rotations directly.
    {
        Codec3Animation a = base();
        a.spline_position_channels = {1};
        Codec3Section s;
        s.frames = 1;
        // The copy starts at frame 1; it decodes only if the first section's data ends right after
        // its sampled rotations.
        Codec3Section second = s;
        second.start = 1;
        a.sections = {s, second};
        ASSERT_TRUE(read_morpheme_animation(codec3_animation(a), f.bones, f.channels));
    }
    // K = 1: a single knot cannot be evaluated at a frame; with no frames it
    // is never evaluated.
    Codec3Animation a = base();
    a.spline_position_channels = {1};
    Codec3Section s = spline_section();
    // Trimmed to one knot: one key triple, no control points, and one empty sign and rotation key
    // entry with no other rotation data.
    s.knots = {0};
    s.position_keys.resize(1);
    s.position_first.clear();
    s.position_second.clear();
    s.rotation_keys_records.clear();
    s.rotation_tangent_records.clear();
    s.sign_bits = {{}};
    s.rotation_keys = {BitValues{}};
    s.rotation_first.clear();
    s.rotation_second.clear();
    s.frames = 1;
    a.sections = {s};
    auto anim = read_morpheme_animation(codec3_animation(a), f.bones, f.channels);
    // One frame over a single knot has no segment to evaluate it in, so the decode is refused as
    // InvalidData.
    ASSERT_FALSE(anim);
    EXPECT_EQ(anim.error().kind, AssetError::Kind::InvalidData);
    a.sections[0].frames = 0;
    anim = read_morpheme_animation(codec3_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();
    // Zero frames make no keys, and no curve appears at all.
    EXPECT_TRUE(anim->curves.empty());
}

TEST(MorphemeCodec3, ConstantBlock) {
    Fixture f;
    Codec3Animation a = base();
    // Constant channel 3 is bone b3 and constant channel 1 is bone b1; both give a single key at
    // frame 0.
    a.constant_position_channels = {3};
    a.constant_rotation_channels = {1};
    a.constant_position_min = {-1, 0, 10};
    a.constant_position_max = {1, 2, 20};
    // Three positions stored, one used: the rotations start after all three.
    a.constant_positions = {U16x3{65535, 0, 13107}, U16x3{1, 2, 3}, U16x3{4, 5, 6}};
    a.constant_rotation_min = {0, 0, 0};
    a.constant_rotation_max = {1, 1, 1};
    a.constant_rotations = {U16x3{32768, 0, 0}};
    auto anim = read_morpheme_animation(codec3_animation(a), f.bones, f.channels);
    ASSERT_TRUE(anim) << anim.error().message();
    const auto& p = find_curve(*anim, "b3", CurveKind::Translation)->data.vector_keys.at(0);
    EXPECT_EQ(p.frame, 0u);
    // 65535 maps to x's max 1, 0 maps to y's min 0, and 13107/65535 = 0.2 of z's range 10 above 10
    // gives 12.
    EXPECT_NEAR(p.value.x, 1.0f, 1e-6);
    EXPECT_NEAR(p.value.y, 0.0f, 1e-6);
    EXPECT_NEAR(p.value.z, 12.0f, 1e-5);
    // 32768 maps into the rotation's range 0 to 1 as 32768/65535 and is then turned into a
    // rotation like the other stored vectors.
    expect_q(find_curve(*anim, "b1", CurveKind::Rotation)->data.rotation_keys.at(0).value, rot(32768 / 65535.0, 0, 0),
             "constant rotation", kTol);
}

// Uses every block this test file covers: constants, sampled and spline channels in two sections,
// and the channel0 data, so each damage case below reaches its field.
Codec3Animation full() {
    Codec3Animation a = base();
    a.constant_position_channels = {3};
    a.constant_positions = {U16x3{1, 2, 3}};
    a.constant_rotation_channels = {0};
    a.constant_rotations = {U16x3{3, 2, 1}};
    // Channel 0 is listed twice, so it has two sampled position records.
    a.sampled_position_channels = {0, 1, 2, 3, 0};
    a.sampled_rotation_channels = {3};
    a.spline_position_channels = {2};
    a.spline_rotation_channels = {1};
    Codec3Section s = spline_section();
    s.qa = {{{0, 0, 0}, {1, 1, 1}}};
    // Five records: eight are stored.
    s.sampled_positions.assign(5, Record9{{3, 5, 7}, {1, 2, 3}, {0, 0, 0}});
    // Eleven frames, each with one triple for each of the five sampled position channels.
    s.position_frames.assign(11, BitValues(5, {5, 17, 99}));
    s.qb = {{{0, 0, 0}, {1, 1, 1}}};
    s.sampled_rotations = {Record9{{4, 4, 4}, {9, 9, 9}, {0, 0, 0}}};
    s.rotation_frames.assign(11, BitValues{{1, 2, 3}});
    a.sections = {s, s};
    // The second section is a copy that starts at frame 11, with knots 11 and 21 spanning its
    // eleven frames.
    a.sections[1].start = 11;
    a.sections[1].knots = {11, 21};
    a.channel0.count = 2;
    a.channel0.positions = {1, 2};
    a.channel0.rotations = {U16x3{1, 2, 3}, U16x3{4, 5, 6}};
    return a;
}

TEST(MorphemeCodec3, DamagedData) {
    Fixture f;
    // The undamaged animation must decode, so each failure below comes from the one change its
    // case makes.
    ASSERT_TRUE(read_morpheme_animation(codec3_animation(full()), f.bones, f.channels));
    auto invalid = [](const AssetError& e) { return e.kind == AssetError::Kind::InvalidData; };
    // Matches an Io error of the given kind; the width case expects an Io error of kind
    // InvalidData, not the asset-level InvalidData.
    auto io = [](IoErrorKind k) { return [k](const AssetError& e) { return e.is_io(k); }; };
    struct Case {
        const char* what;
        std::function<void(Codec3Animation&)> damage;
        std::function<bool(const AssetError&)> expected;
    };
    const std::vector<Case> cases = {
        {"group count 2", [](Codec3Animation& a) { a.common.group_count = 2; }, invalid},
        {"no channel list", [](Codec3Animation& a) { a.common.channel_count = 5; }, invalid},
        {"knots going backwards", [](Codec3Animation& a) { a.sections[1].knots = {21, 11}; }, invalid},
        {"equal knots", [](Codec3Animation& a) { a.sections[1].knots = {11, 11}; }, invalid},
        {"frames beyond the knots",
         [](Codec3Animation& a) {
             // Twelve frames from 11 reach frame 22, past the last knot 21; each sampled block
             // gains one frame so the data stays complete.
             a.sections[1].frames = 12;
             a.sections[1].position_frames.push_back(a.sections[1].position_frames[0]);
             a.sections[1].rotation_frames.push_back(a.sections[1].rotation_frames[0]);
         },
         invalid},
        {"width above 64",
         [](Codec3Animation& a) { a.sections[0].sampled_rotations[0].widths[1] = 65; }, io(IoErrorKind::InvalidData)},
        {"range index", [](Codec3Animation& a) { a.sections[0].sampled_positions[4].ranges[2] = 1; }, invalid},
        {"tangent range index",
         [](Codec3Animation& a) { a.sections[1].rotation_tangent_records[0].ranges[0] = 3; }, invalid},
        {"channel beyond its list", [](Codec3Animation& a) { a.spline_rotation_channels.clear(); }, invalid},
        {"channel beyond the channel list", [](Codec3Animation& a) { a.sampled_rotation_channels = {4}; }, invalid},
        {"block too short for its bits",
         [](Codec3Animation& a) { a.sections[0].position_frame_bytes = 9; }, io(IoErrorKind::UnexpectedEof)},
        {"sign block too short",
         [](Codec3Animation& a) {
             // With no sign bytes the sign bits run out, which is an unexpected end rather than
             // invalid data.
             a.sections[0].sign_bytes = 0;
         },
         io(IoErrorKind::UnexpectedEof)},
        {"section count beyond the data", [](Codec3Animation& a) { a.common.section_count = 0x10000000; },
         io(IoErrorKind::UnexpectedEof)},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh full(), so the damages never combine.
        Codec3Animation a = full();
        c.damage(a);
        auto anim = read_morpheme_animation(codec3_animation(a), f.bones, f.channels);
        ASSERT_FALSE(anim) << c.what;
        EXPECT_TRUE(c.expected(anim.error())) << c.what << ": " << anim.error().message();
    }
    // A bone of the channel list beyond the skeleton.
    auto anim = read_morpheme_animation(codec3_animation(full()), f.bones, RigChannelMap{{4, {0, 1, 2, 4}}});
    ASSERT_FALSE(anim);
    EXPECT_EQ(anim.error().kind, AssetError::Kind::InvalidData);
}

TEST(MorphemeCodec3, ZeroWidthSectionsCountAgainstTheBound) {
    // One bone; every section writes 65535 frames from no bits (1 MB of
    // keys). A decode holds at most 64 bytes per byte plus 256 MiB less the
    // export's share: an animation of under 5 KB holds one such section, not
    // 256 that name the same header (268 MB), refused before they are made.
    std::vector<kelvor::Bone> bones(1);
    RigChannelMap channels{{1, {0}}};
    Codec3Animation a = base();
    a.common.channel_count = 1;
    a.sampled_position_channels = {0};
    Codec3Section s;
    s.frames = 65535;
    s.qa = {{}};
    s.sampled_positions = {Record9{}};
    s.position_frame_bytes = 0;
    // A single section: 65535 zero-width frames decode to as many keys, the last at frame 65534.
    a.sections.assign(1, s);
    const auto one = read_morpheme_animation(codec3_animation(a), bones, channels);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->curves.size(), 1u);
    EXPECT_EQ(one->curves[0].data.vector_keys.size(), 65535u);
    EXPECT_EQ(one->curves[0].data.vector_keys.back().frame, 65534u);
    Codec3Section again;
    again.same_as = 0;
    // Sections with same_as 0 reuse the first section's header, so 255 more cost few bytes yet
    // would each make another 65535 keys.
    a.sections.resize(256, again);
    const auto bytes = codec3_animation(a);
    ASSERT_LT(bytes.size(), 5120u);
    auto anim = read_morpheme_animation(bytes, bones, channels);
    ASSERT_FALSE(anim);
    EXPECT_EQ(anim.error().kind, AssetError::Kind::InvalidData);
}

TEST(MorphemeCodec3, EveryPrefixFailsWithIoAndByteFlipsAreHandled) {
    Fixture f;
    const auto bytes = codec3_animation(full());
    // Every strict prefix, the empty one included, must fail with an Io error, never with
    // InvalidData or success.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        auto anim = read_morpheme_animation(prefix, f.bones, f.channels);
        ASSERT_FALSE(anim) << n;
        EXPECT_EQ(anim.error().kind, AssetError::Kind::Io) << n;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Four masks per byte: the low bit, a middle bit, the top bit and all bits; results are
        // ignored, and only that each decode returns is checked.
        for (uint8_t x : {uint8_t{0x01}, uint8_t{0x10}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<uint8_t> flipped = bytes;
            flipped[i] ^= x;
            (void)read_morpheme_animation(flipped, f.bones, f.channels);
        }
    }
}

}  // namespace
