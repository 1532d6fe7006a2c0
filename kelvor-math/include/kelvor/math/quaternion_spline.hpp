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

    // The constants of one segment: its first key and its three rotation
    // vectors (the middle one derived from the keys and tangents).
    struct Segment {
        Quaternion q0;
        Vector3 w1, w2, w3;
        // The rotation at local parameter u.
        Quaternion at(float u) const noexcept;
    };
    Segment segment(size_t i) const noexcept;

    // Evaluates one spline at many times, mostly in order (a clip's frames):
    // the same values as evaluate(), with the segment's constants computed
    // once per segment instead of at every time.
    class Sampler {
    public:
        explicit Sampler(const QuaternionSpline& spline) noexcept : spline_(spline) {}
        std::optional<Quaternion> evaluate(float t) noexcept;

    private:
        const QuaternionSpline& spline_;
        size_t index_ = 0;
        bool cached_ = false;
        Segment segment_{};
    };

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
