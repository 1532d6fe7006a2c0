// Compares the math operations with reference values computed once in double
// precision with numpy (make_math_golden.py writes math_golden.inc).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "kelvor/math/math.hpp"

namespace kelvor {
namespace {

using D3 = std::array<double, 3>;
using D4 = std::array<double, 4>;
using D9 = std::array<double, 9>;
using D16 = std::array<double, 16>;

// Each struct holds one row of the tables in math_golden.inc, in doubles; they are narrowed to
// float only when passed to the code under test.
struct QuaternionCase {
    D4 a, b, product;
    D16 matrix;  // rotation of a
    D3 euler;    // angles of a
};
struct BoneCase {
    D4 rotation;
    D3 position, scale;
    D16 matrix;
};
struct MatrixCase {
    D16 a, b, product, inverse_a;
};
struct DecomposeCase {
    D9 matrix;
    D4 rotation;  // unit; either sign
    D3 scale;
};
struct ExpLogCase {
    D3 v;
    D4 exp_v;
    D4 q;
    D3 log_q;
};

#include "math_golden.inc"

// Components in x, y, z, w order, the order of the Quaternion fields.
Quaternion quat(const D4& d) {
    return {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]), static_cast<float>(d[3])};
}
Vector3 vec(const D3& d) { return {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])}; }
template <size_t N, class M>
M mat(const std::array<double, N>& d) {
    M m;
    for (size_t i = 0; i < N; ++i) m.m[i] = static_cast<float>(d[i]);
    return m;
}

// Relative to the magnitude of the reference (absolute below 1).
template <size_t N>
void expect_close(const float* got, const std::array<double, N>& ref, double tol, const char* what, size_t index) {
    for (size_t i = 0; i < N; ++i) {
        // The bound is tol·max(1, |ref|): with tol 2e-6 a reference of 0.3 allows 2e-6 and one of
        // 50 allows 1e-4.
        EXPECT_LE(std::abs(got[i] - ref[i]), tol * std::max(1.0, std::abs(ref[i])))
            << what << " case " << index << " element " << i << ": " << got[i] << " vs " << ref[i];
    }
}
void expect_close(Quaternion q, const D4& ref, double tol, const char* what, size_t index) {
    const float v[4] = {q.x, q.y, q.z, q.w};
    expect_close(v, ref, tol, what, index);
}
void expect_close(Vector3 p, const D3& ref, double tol, const char* what, size_t index) {
    const float v[3] = {p.x, p.y, p.z};
    expect_close(v, ref, tol, what, index);
}

TEST(MathGolden, QuaternionProductMatrixAndEuler) {
    // Each table is walked by index so a failure reports its case number.
    for (size_t i = 0; i < std::size(kQuaternionCases); ++i) {
        const auto& c = kQuaternionCases[i];
        expect_close(quaternion_multiply(quat(c.a), quat(c.b)), c.product, 2e-6, "product", i);
        // The whole 4x4 is compared, so the zero translation and m[15] = 1 are checked too.
        expect_close(quaternion_to_matrix(quat(c.a)).m.data(), c.matrix, 2e-6, "matrix", i);
        // Angles compared on the circle (near ±pi either sign is the same angle).
        const Vector3 e = quaternion_to_euler(quat(c.a));
        for (int k = 0; k < 3; ++k) {
            // remainder wraps the difference into -pi..pi, so a result of -pi + 1e-7 against a
            // reference of pi passes.
            double d = std::remainder(static_cast<double>(e[k]) - c.euler[k], 2 * std::numbers::pi);
            EXPECT_LE(std::abs(d), 1e-5) << "euler case " << i << " axis " << k;
        }
    }
}

TEST(MathGolden, ComposeBoneMatrix) {
    for (size_t i = 0; i < std::size(kBoneCases); ++i) {
        const auto& c = kBoneCases[i];
        const Matrix4x4 m = compose_bone_matrix(quat(c.rotation), vec(c.position), vec(c.scale));
        expect_close(m.m.data(), c.matrix, 4e-6, "bone", i);
    }
}

TEST(MathGolden, MultiplyAndInverse) {
    for (size_t i = 0; i < std::size(kMatrixCases); ++i) {
        const auto& c = kMatrixCases[i];
        const auto a = mat<16, Matrix4x4>(c.a);
        const auto b = mat<16, Matrix4x4>(c.b);
        expect_close(multiply_matrix(a, b).m.data(), c.product, 2e-6, "product", i);
        // The inverse is held to 1e-4, looser than the 2e-6 of the product.
        expect_close(a.inverse().m.data(), c.inverse_a, 1e-4, "inverse", i);
    }
}

TEST(MathGolden, DecomposeMatrix) {
    for (size_t i = 0; i < std::size(kDecomposeCases); ++i) {
        const auto& c = kDecomposeCases[i];
        const auto [q, s] = decompose_matrix(mat<9, Matrix3x3>(c.matrix));
        // Scale is compared with its sign, so a reflected case expects a negative x scale.
        expect_close(s, c.scale, 2e-6, "scale", i);
        // q and -q are the same rotation: align the reference's sign first.
        const double sign = (q.x * c.rotation[0] + q.y * c.rotation[1] + q.z * c.rotation[2] + q.w * c.rotation[3]) < 0
                                ? -1.0
                                : 1.0;
        const D4 ref = {sign * c.rotation[0], sign * c.rotation[1], sign * c.rotation[2], sign * c.rotation[3]};
        expect_close(q, ref, 1e-5, "rotation", i);
    }
}

TEST(MathGolden, ExpAndLog) {
    for (size_t i = 0; i < std::size(kExpLogCases); ++i) {
        const auto& c = kExpLogCases[i];
        // exp and log are checked on their own inputs from the table, not as a round trip.
        expect_close(quaternion_exp(vec(c.v)), c.exp_v, 2e-6, "exp", i);
        expect_close(quaternion_log(quat(c.q)), c.log_q, 2e-6, "log", i);
    }
}

}  // namespace
}  // namespace kelvor
