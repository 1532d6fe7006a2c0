#pragma once
// Rotations as quaternions (x, y, z, w), vector part first.

#include "kelvor/math/vector.hpp"

namespace kelvor {

// f32 machine epsilon (2^-23), the threshold of the exp/log/decompose tests.
inline constexpr float kEpsilon = 1.1920929e-7f;

struct alignas(16) Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    static constexpr Quaternion identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    friend constexpr bool operator==(const Quaternion&, const Quaternion&) = default;
};

// Hamilton product a ⊗ b.
constexpr Quaternion quaternion_multiply(Quaternion a, Quaternion b) {
    return {
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
}
constexpr Quaternion operator*(Quaternion a, Quaternion b) { return quaternion_multiply(a, b); }

constexpr Quaternion conjugate(Quaternion q) { return {-q.x, -q.y, -q.z, q.w}; }

constexpr float dot(Quaternion a, Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// The unit quaternion of q; the zero quaternion gives the identity.
Quaternion normalize(Quaternion q);

// Rotation of `angle` radians about the unit vector `axis`.
Quaternion quaternion_from_axis_angle(Vector3 axis, float angle);

// Rotates v by q (q need not be unit length: the rotation of its unit quaternion).
Vector3 rotate(Quaternion q, Vector3 v);

// Angles in radians about x, y and z with R = Rz(z)·Ry(y)·Rx(x).
Vector3 quaternion_to_euler(Quaternion q);

// exp of a rotation vector whose length is the angle itself (not half of it).
Quaternion quaternion_exp(Vector3 v);
// Inverse of quaternion_exp; no sign is flipped first.
Vector3 quaternion_log(Quaternion q);

}  // namespace kelvor
