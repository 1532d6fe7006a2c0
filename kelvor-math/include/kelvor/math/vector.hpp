/*
 * Plain float vectors with component-wise arithmetic. Vector3 alone adds indexed access, dot and
 * cross products, length, normalize and lerp, which the quaternion and matrix code build on.
 * Vector2 and Vector4 have only addition, subtraction and scaling by a float on the right.
 */
#pragma once
// Single-precision vectors: texture coordinates, positions, colours.

#include <cmath>
#include <cstddef>

namespace kelvor {

// Ends the program for a component index outside 0..2 (a broken invariant).
[[noreturn]] void bad_vector3_index();

struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;

    friend constexpr bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    // Component by number: 0 is x, 1 is y, 2 is z.
    constexpr float& operator[](size_t i) {
        // An index outside 0..2 reaches the noreturn bad_vector3_index, so no return is needed
        // after the switch; in a constant expression such an index fails to compile, because that
        // function is not constexpr.
        switch (i) {
            case 0: return x;
            case 1: return y;
            case 2: return z;
            default: bad_vector3_index();
        }
    }
    constexpr const float& operator[](size_t i) const {
        switch (i) {
            case 0: return x;
            case 1: return y;
            case 2: return z;
            default: bad_vector3_index();
        }
    }

    friend constexpr bool operator==(const Vector3&, const Vector3&) = default;
};

struct Vector4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    friend constexpr bool operator==(const Vector4&, const Vector4&) = default;
};

constexpr Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
constexpr Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
constexpr Vector2 operator*(Vector2 a, float s) { return {a.x * s, a.y * s}; }

constexpr Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vector3 operator*(float s, Vector3 a) { return a * s; }
constexpr Vector3 operator/(Vector3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
constexpr Vector3& operator+=(Vector3& a, Vector3 b) { return a = a + b; }
constexpr Vector3& operator-=(Vector3& a, Vector3 b) { return a = a - b; }
constexpr Vector3& operator*=(Vector3& a, float s) { return a = a * s; }

constexpr Vector4 operator+(Vector4 a, Vector4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
constexpr Vector4 operator-(Vector4 a, Vector4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
constexpr Vector4 operator*(Vector4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }

constexpr float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed: cross((1,0,0), (0,1,0)) gives (0,0,1).
constexpr Vector3 cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vector3 v) { return std::sqrt(dot(v, v)); }
// The unit vector of v; a zero vector stays zero.
inline Vector3 normalize(Vector3 v) {
    // For example (3,4,0) has length 5 and becomes (0.6,0.8,0); a NaN length also fails the test
    // below, so such a vector comes back unchanged.
    const float len = length(v);
    return len > 0.0f ? v / len : v;
}
// Not clamped: t = 0.5 between (0,0,0) and (2,4,6) gives (1,2,3), and t outside 0..1 extrapolates
// along the line.
constexpr Vector3 lerp(Vector3 a, Vector3 b, float t) { return a + (b - a) * t; }

}  // namespace kelvor
