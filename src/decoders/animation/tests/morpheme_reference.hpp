#pragma once
// Reference arithmetic of the morpheme decoder tests, in double precision and
// written apart from the decoder: quaternions, the rotation a stored vector
// stands for, and a look-up of a decoded curve.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "kelvor/animation/animation.hpp"
#include "kelvor/math/quaternion.hpp"

namespace kelvor::test::morpheme {

struct Q {
    double x, y, z, w;
};

inline Q mul(Q a, Q b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The rotation of v: (2v / (1 + v.v), (1 - v.v) / (1 + v.v)).
inline Q rot(double x, double y, double z) {
    const double s = x * x + y * y + z * z;
    return {2 * x / (1 + s), 2 * y / (1 + s), 2 * z / (1 + s), (1 - s) / (1 + s)};
}

// The rotation of the first three bytes of a record, each mapped to -1..1
// (a braced list of three bytes is taken too).
template <class Bytes = std::array<uint8_t, 3>>
Q byte_rot(const Bytes& b) {
    return rot(b[0] / 127.5 - 1, b[1] / 127.5 - 1, b[2] / 127.5 - 1);
}

// Each component of `got` within `tol` of `want`.
inline void expect_q(const Quaternion& got, Q want, const std::string& what, double tol) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
    EXPECT_NEAR(got.w, want.w, tol) << what;
}

// The curve of bone `name` and kind `kind`; null when there is none.
inline const Curve* find_curve(const Animation& a, const std::string& name, CurveKind kind) {
    for (const Curve& c : a.curves)
        if (c.name == name && c.data.kind == kind) return &c;
    return nullptr;
}

}  // namespace kelvor::test::morpheme
