#pragma once
// Rotations along a cumulative cubic Bézier curve in quaternion space.

#include <optional>
#include <span>
#include <vector>

#include "kelvor/math/knot_vector.hpp"
#include "kelvor/math/quaternion.hpp"

namespace kelvor {

class QuaternionSpline {
public:
    // keys: the rotation at each knot (one per knot). tangents_a[i]: the
    // outgoing tangent of segment i, tangents_b[i]: its incoming tangent at
    // its end, both rotation vectors (log space), at least one per segment.
    static Result<QuaternionSpline, SplineError> create(KnotVector knots, std::vector<Quaternion> keys,
                                                        std::vector<Vector3> tangents_a,
                                                        std::vector<Vector3> tangents_b);

    // Nothing outside the knot range. Not normalised.
    std::optional<Quaternion> evaluate(float t) const noexcept;

    const KnotVector& knots() const noexcept { return knots_; }
    std::span<const Quaternion> keys() const noexcept { return keys_; }
    std::span<const Vector3> tangents_a() const noexcept { return tangents_a_; }
    std::span<const Vector3> tangents_b() const noexcept { return tangents_b_; }

private:
    KnotVector knots_;
    std::vector<Quaternion> keys_;
    std::vector<Vector3> tangents_a_;
    std::vector<Vector3> tangents_b_;
};

}  // namespace kelvor
