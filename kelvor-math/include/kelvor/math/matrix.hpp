#pragma once
// 3x3 and 4x4 single-precision matrices, column-major, column vectors (M·p).

#include <array>
#include <utility>

#include "kelvor/math/quaternion.hpp"
#include "kelvor/math/vector.hpp"

namespace kelvor {

// Three columns of three: element (row r, column c) is m[3c + r].
struct Matrix3x3 {
    std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

    static constexpr Matrix3x3 identity() { return {}; }
    constexpr float& at(int row, int col) { return m[3 * col + row]; }
    constexpr float at(int row, int col) const { return m[3 * col + row]; }

    friend constexpr bool operator==(const Matrix3x3&, const Matrix3x3&) = default;
};

// Sixteen floats, column-major: element (row r, column c) is m[4c + r];
// elements 12 to 14 hold the translation.
struct alignas(16) Matrix4x4 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static constexpr Matrix4x4 identity() { return {}; }
    static constexpr Matrix4x4 translation(Vector3 t) {
        Matrix4x4 r;
        r.m[12] = t.x;
        r.m[13] = t.y;
        r.m[14] = t.z;
        return r;
    }
    constexpr float& at(int row, int col) { return m[4 * col + row]; }
    constexpr float at(int row, int col) const { return m[4 * col + row]; }

    // The general inverse: adjugate divided by the determinant. A singular
    // matrix gives non-finite elements.
    Matrix4x4 inverse() const;
    Matrix4x4 transpose() const;
    // The upper-left 3x3.
    Matrix3x3 upper3x3() const;
    Vector3 get_translation() const { return {m[12], m[13], m[14]}; }

    friend constexpr bool operator==(const Matrix4x4&, const Matrix4x4&) = default;
};

// The rotation matrix of q; the 2/|q|² factor normalises it and the zero
// quaternion gives the identity.
Matrix4x4 quaternion_to_matrix(Quaternion q);

// diag(scale)·R(rotation) in the upper-left 3x3 (each ROW r scaled by
// scale[r]) and the position in column 3.
Matrix4x4 compose_bone_matrix(Quaternion rotation, Vector3 position, Vector3 scale);

// a·b, the full 4x4 product.
Matrix4x4 multiply_matrix(const Matrix4x4& a, const Matrix4x4& b);
inline Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) { return multiply_matrix(a, b); }

// Rotation and scale of a 3x3 whose columns are scaled rotation axes. A
// negative determinant is carried by the x scale.
std::pair<Quaternion, Vector3> decompose_matrix(const Matrix3x3& m);

// M·(p, 1) without the projective divide.
Vector3 transform_point(const Matrix4x4& m, Vector3 p);
// M·(v, 0): the upper-left 3x3 applied to v.
Vector3 transform_direction(const Matrix4x4& m, Vector3 v);

}  // namespace kelvor
