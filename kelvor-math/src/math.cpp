/*
 * Implements the quaternion and matrix operations over flat column-major arrays, with element (r,
 * c) at m[4c + r]. rotation_of turns any quaternion into a 3x3 rotation scaled by 2/n, and
 * quaternion_to_matrix, compose_bone_matrix, quaternion_to_euler and rotate all go through it. The
 * product, cofactor inverse, transpose and transforms index the floats directly, while
 * decompose_matrix runs the other way, splitting column lengths off as scale and reading a
 * quaternion from what remains.
 */
#include "kelvor/math/math.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelvor {

void bad_vector3_index() {
    std::fputs("Bad index into Vector3!\n", stderr);
    std::abort();
}

namespace {

// The rotation of q as R[row][col], with the 2/n factor of a non-unit q.
struct Rotation3 {
    // Indexed [row][col], unlike the column-major matrices, so callers copy r[r][c] into m[4c +
    // r].
    float r[3][3];
};

Rotation3 rotation_of(Quaternion q) {
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // The zero quaternion gives s = 0, every product below is zero and the result is the identity.
    // For q = (0,0,1,1), n = 2 and s = 1, giving columns (0,1,0), (-1,0,0), (0,0,1): 90 degrees
    // about z.
    const float s = n > 0.0f ? 2.0f / n : 0.0f;
    const float xx = q.x * q.x * s, yy = q.y * q.y * s, zz = q.z * q.z * s;
    const float xy = q.x * q.y * s, xz = q.x * q.z * s, yz = q.y * q.z * s;
    const float wx = q.w * q.x * s, wy = q.w * q.y * s, wz = q.w * q.z * s;
    Rotation3 r;
    // Column 0.
    r.r[0][0] = 1.0f - (yy + zz);
    r.r[1][0] = xy + wz;
    r.r[2][0] = xz - wy;
    // Column 1.
    r.r[0][1] = xy - wz;
    r.r[1][1] = 1.0f - (xx + zz);
    r.r[2][1] = yz + wx;
    // Column 2.
    r.r[0][2] = xz + wy;
    r.r[1][2] = yz - wx;
    r.r[2][2] = 1.0f - (xx + yy);
    return r;
}

}  // namespace

Quaternion normalize(Quaternion q) {
    const float n = std::sqrt(dot(q, q));
    if (!(n > 0.0f)) return Quaternion::identity();
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

Quaternion quaternion_from_axis_angle(Vector3 axis, float angle) {
    // The axis is normalised here, so its length does not matter: axis (0,0,2) with angle pi gives
    // (0,0,1,0).
    const Vector3 a = normalize(axis);
    const float s = std::sin(angle * 0.5f);
    return {a.x * s, a.y * s, a.z * s, std::cos(angle * 0.5f)};
}

Vector3 rotate(Quaternion q, Vector3 v) {
    return transform_direction(quaternion_to_matrix(q), v);
}

Vector3 quaternion_to_euler(Quaternion q) {
    const Rotation3 rot = rotation_of(q);
    const auto& R = rot.r;
    // c is |cos y|: with R = Rz·Ry·Rx the first column is (cy·cz, cy·sz, -sy), so x comes from the
    // bottom row and z from the first column.
    const float c = std::sqrt(R[0][0] * R[0][0] + R[1][0] * R[1][0]);
    // At or below 1.6e-4, y is near ±90 degrees and x and z are coupled: z is set to 0 and x is
    // read from R[1][2] and R[1][1], which with z = 0 are -sin x and cos x.
    if (c > 1.6e-4f) {
        return {std::atan2(R[2][1], R[2][2]), std::atan2(-R[2][0], c), std::atan2(R[1][0], R[0][0])};
    }
    return {std::atan2(-R[1][2], R[1][1]), std::atan2(-R[2][0], c), 0.0f};
}

Quaternion quaternion_exp(Vector3 v) {
    const float a = length(v);
    // Below kEpsilon the identity is returned, avoiding 0/0 in sin(a)/a. For v = (0,0,pi/2), k =
    // 2/pi and the result is (0,0,1,0).
    if (a < kEpsilon) return Quaternion::identity();
    const float k = std::sin(a) / a;
    return {v.x * k, v.y * k, v.z * k, std::cos(a)};
}

Vector3 quaternion_log(Quaternion q) {
    const float a = length(Vector3{q.x, q.y, q.z});
    if (a < kEpsilon) return {};
    // atan2 keeps the angle in 0..pi and needs no unit length, since a and q.w scale alike:
    // (0,0,1,0) gives angle pi/2 and (0,0,pi/2), the inverse of the exp example.
    const float k = std::atan2(a, q.w) / a;
    return {q.x * k, q.y * k, q.z * k};
}

Matrix4x4 quaternion_to_matrix(Quaternion q) {
    const Rotation3 rot = rotation_of(q);
    Matrix4x4 m;
    for (int c = 0; c < 3; ++c) {
        // Transposes the [row][col] rotation into column-major storage; row 3 and the translation
        // are zeroed and m[15] set to 1.
        for (int r = 0; r < 3; ++r) m.m[4 * c + r] = rot.r[r][c];
        m.m[4 * c + 3] = 0.0f;
    }
    m.m[12] = m.m[13] = m.m[14] = 0.0f;
    m.m[15] = 1.0f;
    return m;
}

Matrix4x4 compose_bone_matrix(Quaternion rotation, Vector3 position, Vector3 scale) {
    const Rotation3 rot = rotation_of(rotation);
    const float s[3] = {scale.x, scale.y, scale.z};
    Matrix4x4 m;
    for (int c = 0; c < 3; ++c) {
        // Scaling by s[r] scales rows: with scale (2,1,1) and 90 degrees about z, element (0,1)
        // becomes -2 while element (1,0) stays 1.
        for (int r = 0; r < 3; ++r) m.m[4 * c + r] = rot.r[r][c] * s[r];
        m.m[4 * c + 3] = 0.0f;
    }
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    m.m[15] = 1.0f;
    return m;
}

Matrix4x4 multiply_matrix(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 out;
    for (int j = 0; j < 4; ++j) {
        // Column j of a·b = Σₖ (column k of a)·b[4j + k]; four floats per column.
        float col[4];
        // k = 0 starts the sum and k = 1..3 add to it; out is a separate local, so a and b may be
        // the same matrix.
        for (int r = 0; r < 4; ++r) col[r] = a.m[r] * b.m[4 * j];
        for (int k = 1; k < 4; ++k) {
            const float f = b.m[4 * j + k];
            for (int r = 0; r < 4; ++r) col[r] = col[r] + a.m[4 * k + r] * f;
        }
        for (int r = 0; r < 4; ++r) out.m[4 * j + r] = col[r];
    }
    return out;
}

Matrix4x4 Matrix4x4::inverse() const {
    const auto& a = m;
    std::array<float, 16> inv;
    // inv receives the signed 3x3 minors already in adjugate order, so dividing by det gives the
    // inverse. For the identity with m[12] = 5, inv[0] = 1, det = 1 and inv[12] = -5.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];

    // Laplace expansion along the first column.
    const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    Matrix4x4 out;
    for (int i = 0; i < 16; ++i) out.m[i] = inv[i] / det;
    return out;
}

Matrix4x4 Matrix4x4::transpose() const {
    Matrix4x4 out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out.m[4 * r + c] = m[4 * c + r];
    return out;
}

Matrix3x3 Matrix4x4::upper3x3() const {
    Matrix3x3 out;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) out.m[3 * c + r] = m[4 * c + r];
    return out;
}

std::pair<Quaternion, Vector3> decompose_matrix(const Matrix3x3& m) {
    float e[9];
    float len[3];
    for (int c = 0; c < 3; ++c) {
        const float* col = &m.m[3 * c];
        len[c] = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
        // A column no longer than kEpsilon is kept as it is, avoiding a division by nearly zero;
        // its scale is then about 0.
        for (int r = 0; r < 3; ++r) e[3 * c + r] = len[c] > kEpsilon ? col[r] / len[c] : col[r];
    }
    float sx = len[0];
    const float sy = len[1];
    const float sz = len[2];

    // e[6..8] is column 2, so det = col2 · (col0 × col1) of the normalised columns.
    const float det = e[6] * (e[1] * e[5] - e[2] * e[4]) + e[7] * (e[2] * e[3] - e[0] * e[5]) +
                      e[8] * (e[0] * e[4] - e[1] * e[3]);
    // A reflection: negating column 0 and sx leaves a proper rotation. diag(-2,3,4) gives column 0
    // = (-1,0,0), det = -1, then the identity rotation with scale (-2,3,4).
    if (det < 0.0f) {
        sx = -sx;
        e[0] = -e[0];
        e[1] = -e[1];
        e[2] = -e[2];
    }

    Quaternion q;
    const float trace = e[0] + e[4] + e[8];
    // The branch follows the trace or the largest diagonal element, which for a rotation keeps the
    // square root at 1 or more, so f never divides by a small s. Columns (0,1,0), (-1,0,0),
    // (0,0,1) give trace 1, s = sqrt 2 and q = (0, 0, 0.707, 0.707).
    if (trace >= 0.0f) {
        const float s = std::sqrt(trace + 1.0f);
        q.w = 0.5f * s;
        const float f = 0.5f / s;
        q.x = (e[5] - e[7]) * f;
        q.y = (e[6] - e[2]) * f;
        q.z = (e[1] - e[3]) * f;
    } else if (e[0] > e[4] && e[0] > e[8]) {
        const float s = std::sqrt(e[0] - e[4] - e[8] + 1.0f);
        q.x = 0.5f * s;
        const float f = 0.5f / s;
        q.y = (e[1] + e[3]) * f;
        q.z = (e[2] + e[6]) * f;
        q.w = (e[5] - e[7]) * f;
    } else if (e[4] > e[8]) {
        const float s = std::sqrt(e[4] - e[0] - e[8] + 1.0f);
        q.y = 0.5f * s;
        const float f = 0.5f / s;
        q.x = (e[1] + e[3]) * f;
        q.z = (e[5] + e[7]) * f;
        q.w = (e[6] - e[2]) * f;
    } else {
        const float s = std::sqrt(e[8] - e[0] - e[4] + 1.0f);
        q.z = 0.5f * s;
        const float f = 0.5f / s;
        q.x = (e[2] + e[6]) * f;
        q.y = (e[5] + e[7]) * f;
        q.w = (e[1] - e[3]) * f;
    }
    return {q, Vector3{sx, sy, sz}};
}

// Adds the translation m[12..14]; the bottom row is ignored, so no w is formed.
Vector3 transform_point(const Matrix4x4& m, Vector3 p) {
    const auto& a = m.m;
    return {a[0] * p.x + a[4] * p.y + a[8] * p.z + a[12], a[1] * p.x + a[5] * p.y + a[9] * p.z + a[13],
            a[2] * p.x + a[6] * p.y + a[10] * p.z + a[14]};
}

Vector3 transform_direction(const Matrix4x4& m, Vector3 v) {
    const auto& a = m.m;
    return {a[0] * v.x + a[4] * v.y + a[8] * v.z, a[1] * v.x + a[5] * v.y + a[9] * v.z,
            a[2] * v.x + a[6] * v.y + a[10] * v.z};
}

}  // namespace kelvor
