/*
 * Tests of the math library: the size and alignment of the vector, quaternion and matrix types,
 * the bounds check on Vector3 indexing, conversions between quaternions, matrices and Euler
 * angles, bone-matrix composition and decomposition, the quaternion exponential and logarithm
 * maps, and matrix multiplication and inversion. Each test builds its inputs from literals and
 * compares results either exactly or within a small tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kelvor/math/math.hpp"

namespace kelvor {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Compares all 16 elements within `tol` and names the index of any element that differs, so a
// failure points at one entry.
void expect_near(const Matrix4x4& a, const Matrix4x4& b, float tol = 1e-6f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

TEST(Math, LayoutAndAlignment) {
    // These checks run at compile time, so a change to the layout stops the build instead of
    // failing a test.
    static_assert(alignof(Quaternion) == 16 && sizeof(Quaternion) == 16);
    static_assert(alignof(Matrix4x4) == 16 && sizeof(Matrix4x4) == 64);
    static_assert(sizeof(Matrix3x3) == 36 && sizeof(Vector3) == 12);
    Vector3 v{1, 2, 3};
    v[2] = 7;
    EXPECT_EQ(v[0] + v[1] + v[2], 10.0f);
}

TEST(MathDeathTest, Vector3IndexOutOfRangeStops) {
    Vector3 v;
    // `volatile` keeps the index from being known at compile time, so the read reaches the
    // run-time range check, which must end the process with this message.
    volatile size_t i = 3;
    EXPECT_DEATH((void)v[i], "Bad index into Vector3!");
}

TEST(Math, QuaternionToMatrixNormalisesAndZeroIsIdentity) {
    // A zero quaternion yields identity rather than dividing by a zero length; {0,0,0,2} also
    // yields identity, which shows the input's length is divided out.
    EXPECT_EQ(quaternion_to_matrix({0, 0, 0, 0}), Matrix4x4::identity());
    EXPECT_EQ(quaternion_to_matrix({0, 0, 0, 2}), Matrix4x4::identity());
}

TEST(Math, ComposeBoneMatrixScalesRows) {
    const Matrix4x4 m = compose_bone_matrix(Quaternion::identity(), {1, 2, 3}, {2, 3, 4});
    Matrix4x4 expected;
    // Identity rotation leaves only scale (2,3,4) on the diagonal and puts translation (1,2,3) in
    // elements 12 to 14.
    expected.m = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    EXPECT_EQ(m, expected);

    const float h = std::sqrt(0.5f);
    // A quarter turn about z with x scale 2: at(0,1) carries the factor 2 and at(1,0) does not, so
    // the scale multiplies whole rows. The last column, m[3], m[7] and m[11], stays exactly zero.
    const Matrix4x4 r = compose_bone_matrix({0, 0, h, h}, {}, {2, 1, 1});
    EXPECT_NEAR(r.at(0, 1), -2.0f, 1e-6f);
    EXPECT_NEAR(r.at(1, 0), 1.0f, 1e-6f);
    EXPECT_EQ(r.m[3], 0.0f);
    EXPECT_EQ(r.m[7], 0.0f);
    EXPECT_EQ(r.m[11], 0.0f);
}

TEST(Math, DecomposeMatrixCases) {
    struct Case {
        std::array<float, 9> m;
        Quaternion rotation;
        Vector3 scale;
    };
    // A mirrored x axis is kept as a negative scale with identity rotation, and an all-zero matrix
    // gives zero scale with rotation {0,0,0,0.5}.
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1}},
        {{-1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1}, {-1, 1, 1}},
        {{2, 0, 0, 0, 3, 0, 0, 0, 4}, {0, 0, 0, 1}, {2, 3, 4}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0.5f}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Matrix3x3 m;
        m.m = c.m;
        const auto [q, s] = decompose_matrix(m);
        EXPECT_EQ(q, c.rotation);
        EXPECT_EQ(s, c.scale);
    }
}

TEST(Math, QuaternionToEulerBothRules) {
    const float h = std::sqrt(0.5f);
    const Vector3 ex = quaternion_to_euler({h, 0, 0, h});
    EXPECT_NEAR(ex.x, kPi / 2, 1e-6f);
    EXPECT_NEAR(ex.y, 0.0f, 1e-6f);
    EXPECT_NEAR(ex.z, 0.0f, 1e-6f);
    // A quarter turn about y puts y at pi/2, the near-gimbal case that the second rule handles.
    const Vector3 ey = quaternion_to_euler({0, h, 0, h});
    EXPECT_NEAR(ey.x, 0.0f, 1e-6f);
    EXPECT_NEAR(ey.y, kPi / 2, 1e-6f);
    EXPECT_EQ(ey.z, 0.0f);  // the near-gimbal rule sets z to exactly 0
}

TEST(Math, ExpLogThresholds) {
    // A vector of length 1e-8 is under the threshold and gives exact identity; log of identity
    // gives exactly the zero vector.
    EXPECT_EQ(quaternion_exp({1e-8f, 0, 0}), Quaternion::identity());
    EXPECT_EQ(quaternion_log(Quaternion::identity()), Vector3{});
    // The angle is |v| itself, and log undoes exp.
    const Quaternion q = quaternion_exp({0, 0, kPi / 2});
    EXPECT_NEAR(q.z, 1.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
    const Vector3 v = quaternion_log(quaternion_exp({0.1f, -0.2f, 0.3f}));
    EXPECT_NEAR(v.x, 0.1f, 1e-6f);
    EXPECT_NEAR(v.y, -0.2f, 1e-6f);
    EXPECT_NEAR(v.z, 0.3f, 1e-6f);
    // No sign flip: negative w gives an angle above pi/2.
    const Vector3 big = quaternion_log({0, 0, std::sqrt(0.5f), -std::sqrt(0.5f)});
    EXPECT_NEAR(big.z, 3 * kPi / 4, 1e-6f);
}

TEST(Math, MultiplyByIdentityAndInverse) {
    // Multiplying by identity on either side must be bit-exact. The product with the inverse only
    // needs to be within 1e-5, because rounding builds up.
    const Matrix4x4 m = compose_bone_matrix(normalize(Quaternion{0.1f, 0.2f, 0.3f, 0.9f}), {4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(multiply_matrix(Matrix4x4::identity(), m), m);
    EXPECT_EQ(multiply_matrix(m, Matrix4x4::identity()), m);
    expect_near(multiply_matrix(m, m.inverse()), Matrix4x4::identity(), 1e-5f);

    // An all-zero matrix is inverted without any error being reported; the result only shows as
    // non-finite elements.
    Matrix4x4 singular;
    singular.m.fill(0.0f);
    const Matrix4x4 inv = singular.inverse();
    EXPECT_FALSE(std::isfinite(inv.m[0]));
}

}  // namespace
}  // namespace kelvor
