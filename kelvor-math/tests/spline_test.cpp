/*
 * Tests of knot vectors, the position and rotation splines built on them, and their samplers. A
 * knot vector maps a time to a segment and to a local parameter. It refuses knots that are not
 * finite or not strictly increasing. A spline needs one key per knot and at least one entry per
 * segment in each tangent list. Evaluation gives nothing outside the knot range. The samplers must
 * return exactly what `evaluate` returns, in any order of calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "kelvor/math/quaternion_spline.hpp"
#include "kelvor/math/vector3_spline.hpp"

namespace kelvor {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Records a creation failure but still hands back a default KnotVector, so the remaining checks of
// the test keep running.
KnotVector knots(std::vector<float> k) {
    auto r = KnotVector::create(k);
    EXPECT_TRUE(r.ok());
    return r.value_or(KnotVector{});
}

TEST(KnotVector, FindSegment) {
    struct Case {
        std::vector<float> knots;
        float t;
        std::optional<size_t> segment;
    };
    // Segments are closed at the last knot: with knots 0 to 40, t = 40 falls in segment 3, while
    // an interior knot such as 10 starts the next segment (1). NaN, infinity, times outside the
    // range and vectors with fewer than two knots give no segment.
    const Case cases[] = {
        {{0, 10}, 0, 0},       {{0, 10}, 10, 0},      {{0, 10}, 10.5f, {}},  {{0, 10}, -0.5f, {}},
        {{0, 10}, kNaN, {}},   {{0, 10}, kInf, {}},   {{0}, 0, {}},          {{}, 0, {}},
        {{0, 10, 20, 30, 40}, 10, 1},                 {{0, 10, 20, 30, 40}, 25, 2},
        {{0, 10, 20, 30, 40}, 30, 3},                 {{0, 10, 20, 30, 40}, 40, 3},
        {{0, 10, 20, 30, 40}, 19.999f, 1},            {{0, 10, 20, 30, 40}, kNaN, {}},
        {{0, 1, 2}, 1, 1},     {{0, 1, 2}, 0.5f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(knots(c.knots).find_segment(c.t), c.segment) << "t = " << c.t << ", " << c.knots.size() << " knots";
    }
    // Every interior time of a long vector lands in its own segment.
    std::vector<float> many;
    // The squares 0, 1, 4 … 10000 give 100 segments of unequal length, from 1 to 199.
    for (int i = 0; i < 101; ++i) many.push_back(static_cast<float>(i * i));
    const KnotVector kv = knots(many);
    for (size_t i = 0; i + 1 < many.size(); ++i) {
        EXPECT_EQ(kv.find_segment(many[i]), i);
        EXPECT_EQ(kv.find_segment((many[i] + many[i + 1]) / 2), i);
    }
    // The local parameter runs from 0 at a segment's first knot to 1 at its last; with knots
    // {0,10}, t = 10 gives exactly 1.
    EXPECT_EQ(kv.local_parameter(0, 0.0f), 0.0f);
    EXPECT_EQ(knots({0, 10}).local_parameter(0, 10.0f), 1.0f);
}

TEST(KnotVector, RefusesUnorderedOrNonFiniteKnots) {
    // Equal neighbours, decreasing knots, NaN and either infinity are each refused with
    // InvalidKnots.
    const std::vector<float> bad[] = {{0, 0}, {1, 0}, {0, 2, 1}, {0, kNaN}, {kNaN}, {-kInf, 0}, {0, kInf}};
    for (const auto& k : bad) {
        const auto r = KnotVector::create(k);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), SplineError::InvalidKnots);
    }
}

TEST(Vector3Spline, EvaluatesBezierAndChecksLists) {
    auto spline = Vector3Spline::create(knots({0, 1, 3}), {{0, 0, 0}, {3, 3, 3}, {5, 6, 7}},
                                        {{1, 1, 1}, {4, 4, 4}}, {{2, 2, 2}, {5, 5, 5}});
    ASSERT_TRUE(spline.ok());
    // Segment 0 has keys 0 and 3 and tangents 1 and 2. At local 0.5 the cubic gives (0 + 3·1 + 3·2
    // + 3)/8 = 1.5.
    EXPECT_EQ(spline->evaluate(0.5f), (Vector3{1.5f, 1.5f, 1.5f}));
    // Knots give the keys exactly.
    EXPECT_EQ(spline->evaluate(0.0f), (Vector3{0, 0, 0}));
    EXPECT_EQ(spline->evaluate(1.0f), (Vector3{3, 3, 3}));
    EXPECT_EQ(spline->evaluate(3.0f), (Vector3{5, 6, 7}));
    // Second segment midpoint: (3 + 3*4 + 3*5 + 5)/8 etc.
    const auto mid = spline->evaluate(2.0f);
    ASSERT_TRUE(mid);
    // Here t = 2 is local 0.5 of the segment from 1 to 3, so x = 35/8 = 4.375.
    EXPECT_FLOAT_EQ(mid->x, (3 + 12 + 15 + 5) / 8.0f);
    EXPECT_FLOAT_EQ(mid->z, (3 + 12 + 15 + 7) / 8.0f);
    EXPECT_EQ(spline->evaluate(3.5f), std::nullopt);
    EXPECT_EQ(spline->evaluate(kNaN), std::nullopt);

    // One key for two knots gives KeyCountMismatch. With two segments, a second tangent list of
    // length 1 gives TooFewTangents.
    EXPECT_EQ(Vector3Spline::create(knots({0, 1}), {{}}, {{}}, {{}}).error(), SplineError::KeyCountMismatch);
    EXPECT_EQ(Vector3Spline::create(knots({0, 1, 2}), {{}, {}, {}}, {{}, {}}, {{}}).error(),
              SplineError::TooFewTangents);
    // Extra tangents are allowed; a single knot needs none and gives nothing.
    EXPECT_TRUE(Vector3Spline::create(knots({0, 1}), {{}, {}}, {{}, {}}, {{}, {}}).ok());
    // A single knot has no segments, so creation succeeds without tangents, but find_segment finds
    // nothing and evaluate gives nullopt.
    auto single = Vector3Spline::create(knots({0}), {{}}, {}, {});
    ASSERT_TRUE(single.ok());
    EXPECT_EQ(single->evaluate(0.0f), std::nullopt);
}

TEST(QuaternionSpline, IdentityAndQuarterTurn) {
    // Default keys with zero tangents yield identity at every time in [0, 8]. At 8.01, just past
    // the last knot, there is no value.
    auto still = QuaternionSpline::create(knots({0, 4, 8}), {{}, {}, {}}, {{}, {}}, {{}, {}});
    ASSERT_TRUE(still.ok());
    for (float t : {0.0f, 1.0f, 4.0f, 6.5f, 8.0f}) EXPECT_EQ(still->evaluate(t), Quaternion::identity()) << t;
    EXPECT_EQ(still->evaluate(8.01f), std::nullopt);

    const float h = std::sqrt(0.5f);
    // The end key is a 90 degree turn about z. With zero tangents the midpoint is a 45 degree
    // turn, so z = sin(pi/8) and w = cos(pi/8).
    auto turn = QuaternionSpline::create(knots({0, 1}), {Quaternion::identity(), {0, 0, h, h}}, {{}}, {{}});
    ASSERT_TRUE(turn.ok());
    const auto half = turn->evaluate(0.5f);
    ASSERT_TRUE(half);
    const float angle = std::numbers::pi_v<float> / 8;  // half of 45 degrees
    EXPECT_NEAR(half->z, std::sin(angle), 1e-6f);
    EXPECT_NEAR(half->w, std::cos(angle), 1e-6f);
    const auto end = turn->evaluate(1.0f);
    ASSERT_TRUE(end);
    EXPECT_NEAR(end->z, h, 1e-6f);
    EXPECT_NEAR(end->w, h, 1e-6f);
    EXPECT_EQ(turn->evaluate(0.0f), Quaternion::identity());
}

TEST(QuaternionSpline, TangentsStillMeetTheKeys) {
    const float h = std::sqrt(0.5f);
    // Nonzero tangents shape the curve between knots but must not move it off the keys at t = 0
    // and t = 1.
    auto spline = QuaternionSpline::create(knots({0, 1}), {{h, 0, 0, h}, {0, h, 0, h}}, {{0.3f, -0.1f, 0.2f}},
                                           {{-0.2f, 0.4f, 0.1f}});
    ASSERT_TRUE(spline.ok());
    for (float t : {0.0f, 1.0f}) {
        const Quaternion key = t == 0.0f ? Quaternion{h, 0, 0, h} : Quaternion{0, h, 0, h};
        const auto q = spline->evaluate(t);
        ASSERT_TRUE(q);
        EXPECT_NEAR(q->x, key.x, 1e-5f);
        EXPECT_NEAR(q->y, key.y, 1e-5f);
        EXPECT_NEAR(q->z, key.z, 1e-5f);
        EXPECT_NEAR(q->w, key.w, 1e-5f);
    }
    // An empty tangent list for a one-segment spline is too short, whichever of the two lists it
    // is.
    EXPECT_EQ(QuaternionSpline::create(knots({0, 1}), {{}, {}}, {}, {{}}).error(), SplineError::TooFewTangents);
}

// Samplers remember the last segment: times in order, repeated, backwards,
// on knots, outside the range and after a miss give what evaluate gives.
TEST(SplineSampler, SameValuesAsEvaluateInAnyOrder) {
    const std::vector<float> k = {0, 3, 4, 10, 12};
    std::vector<Quaternion> keys;
    std::vector<Vector3> positions, a, b;
    for (size_t i = 0; i < k.size(); ++i) {
        const float f = static_cast<float>(i);
        // n is the length of (0.2f, 0.1, 0, 1), so each key is a unit quaternion. For f = 0, n =
        // sqrt(1.01).
        const float n = std::sqrt(1 + 0.04f * f * f + 0.01f);
        keys.push_back({0.2f * f / n, 0.1f / n, 0, 1 / n});
        positions.push_back({f, 2 * f, -f});
        // Five tangent entries serve four segments; both splines share the lists, and the extra
        // entry is allowed.
        a.push_back({0.1f * f, -0.05f, 0.02f});
        b.push_back({-0.03f, 0.2f * f, 0.01f});
    }
    const auto rotations = QuaternionSpline::create(knots(k), keys, a, b);
    const auto moves = Vector3Spline::create(knots(k), positions, a, b);
    ASSERT_TRUE(rotations.ok() && moves.ok());
    QuaternionSpline::Sampler rotation_sampler(*rotations);
    Vector3Spline::Sampler move_sampler(*moves);
    // EXPECT_EQ compares exactly, so the sampler's cached segment must lead to the same float
    // result as a fresh search, not just a close one.
    const float times[] = {0, 0.5f, 1, 3, 3, 3.5f, 4, 9.99f, 10, 12, 12.5f, 11, 0, -1, kNaN, 4, 2, 12, 3.999f};
    for (float t : times) {
        EXPECT_EQ(rotation_sampler.evaluate(t), rotations->evaluate(t)) << "t = " << t;
        EXPECT_EQ(move_sampler.evaluate(t), moves->evaluate(t)) << "t = " << t;
    }
    // Every frame of the range, in order, as the animation decoder samples.
    for (int f = 0; f <= 12; ++f) {
        EXPECT_EQ(rotation_sampler.evaluate(static_cast<float>(f)), rotations->evaluate(static_cast<float>(f))) << f;
        EXPECT_EQ(move_sampler.evaluate(static_cast<float>(f)), moves->evaluate(static_cast<float>(f))) << f;
    }
}

}  // namespace
}  // namespace kelvor
