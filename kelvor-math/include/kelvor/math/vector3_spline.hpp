#pragma once
// Positions along a cubic Bézier per segment.

#include <optional>
#include <span>
#include <vector>

#include "kelvor/math/knot_vector.hpp"
#include "kelvor/math/vector.hpp"

namespace kelvor {

class Vector3Spline {
public:
    // keys: the value at each knot (one per knot). tangents_a[i] and
    // tangents_b[i]: the inner control points of segment i near keys[i] and
    // keys[i + 1] (absolute positions), at least one per segment.
    static Result<Vector3Spline, SplineError> create(KnotVector knots, std::vector<Vector3> keys,
                                                     std::vector<Vector3> tangents_a,
                                                     std::vector<Vector3> tangents_b);

    // Nothing outside the knot range.
    std::optional<Vector3> evaluate(float t) const noexcept;

    // Evaluates one spline at many times, mostly in order (a clip's frames):
    // the same values as evaluate(), looking the segment up only when a time
    // leaves the one before.
    class Sampler {
    public:
        explicit Sampler(const Vector3Spline& spline) noexcept : spline_(spline) {}
        std::optional<Vector3> evaluate(float t) noexcept;

    private:
        const Vector3Spline& spline_;
        size_t index_ = 0;
    };

    const KnotVector& knots() const noexcept { return knots_; }
    std::span<const Vector3> keys() const noexcept { return keys_; }
    std::span<const Vector3> tangents_a() const noexcept { return tangents_a_; }
    std::span<const Vector3> tangents_b() const noexcept { return tangents_b_; }

private:
    KnotVector knots_;
    std::vector<Vector3> keys_;
    std::vector<Vector3> tangents_a_;
    std::vector<Vector3> tangents_b_;
};

}  // namespace kelvor
