/*
 * Validates and stores knot vectors and both spline types, then evaluates them: find_segment maps
 * a time to a segment, local_parameter maps it to u in 0..1, and each spline applies its cubic
 * there. The create functions check list sizes with check_lists before moving the lists in.
 * Samplers pass their last segment as a hint, and the quaternion Sampler also caches that
 * segment's constants; each holds a reference, so the spline must outlive it.
 */
#include <cmath>

#include "kelvor/math/knot_vector.hpp"
#include "kelvor/math/quaternion_spline.hpp"
#include "kelvor/math/vector3_spline.hpp"

namespace kelvor {

namespace {

// Keys must match the knots exactly, while extra tangents pass and are never read: three knots
// need three keys and at least two of each tangent.
Result<void, SplineError> check_lists(const KnotVector& knots, size_t keys, size_t tangents_a, size_t tangents_b) {
    if (keys != knots.size()) return err(SplineError::KeyCountMismatch);
    if (tangents_a < knots.segment_count() || tangents_b < knots.segment_count())
        return err(SplineError::TooFewTangents);
    return {};
}

}  // namespace

Result<KnotVector, SplineError> KnotVector::create(std::span<const float> knots) {
    for (size_t i = 0; i < knots.size(); ++i) {
        if (!std::isfinite(knots[i])) return err(SplineError::InvalidKnots);
        // Equal knots fail too, so no segment has zero length and local_parameter never divides by
        // zero. An empty span gives an empty vector, where find_segment returns nothing.
        if (i > 0 && !(knots[i - 1] < knots[i])) return err(SplineError::InvalidKnots);
    }
    KnotVector out;
    out.knots_.assign(knots.begin(), knots.end());
    return out;
}

std::optional<size_t> KnotVector::find_segment(float t) const noexcept {
    const size_t n = knots_.size();
    const float* k = knots_.data();
    if (n < 2 || std::isnan(t)) return std::nullopt;
    if (t < k[1]) {
        if (t < k[0]) return std::nullopt;
        return 0;
    }
    if (t >= k[n - 2]) {
        if (t > k[n - 1]) return std::nullopt;
        return n - 2;
    }
    // Here n >= 4 and k[1] <= t < k[n - 2]: bisect with k[lo] <= t < k[hi].
    size_t lo = 1;
    size_t hi = n - 2;
    size_t mid = (n - 1) / 2;
    // Knots 0..5 and t = 3.5: mid 2 moves lo to 2, then mid 3 has k[3] <= 3.5 < k[4] and returns
    // 3.
    for (;;) {
        if (k[mid] > t) {
            hi = mid;
        } else if (t < k[mid + 1]) {
            return mid;
        } else {
            lo = mid;
        }
        mid = (lo + hi) / 2;
    }
}

std::optional<size_t> KnotVector::find_segment(float t, size_t hint) const noexcept {
    // hint + 1 < n rejects a stale or too large hint. With knots 0,1,2, hint 1 and t = 2, the
    // inclusive last end returns 1 without searching; NaN fails every comparison and falls
    // through.
    const size_t n = knots_.size();
    // Segment i holds k[i] <= t < k[i + 1]; the last one also holds its end.
    if (hint + 1 < n && knots_[hint] <= t &&
        (t < knots_[hint + 1] || (hint + 2 == n && t <= knots_[hint + 1])))
        return hint;
    return find_segment(t);
}

// No range check: segment + 1 must be a valid knot, and t outside the segment gives u outside
// 0..1. Knots 2 and 6 with t = 3 give 0.25.
float KnotVector::local_parameter(size_t segment, float t) const noexcept {
    return (t - knots_[segment]) / (knots_[segment + 1] - knots_[segment]);
}

Result<Vector3Spline, SplineError> Vector3Spline::create(KnotVector knots, std::vector<Vector3> keys,
                                                         std::vector<Vector3> tangents_a,
                                                         std::vector<Vector3> tangents_b) {
    KELVOR_TRY(check_lists(knots, keys.size(), tangents_a.size(), tangents_b.size()));
    Vector3Spline out;
    out.knots_ = std::move(knots);
    out.keys_ = std::move(keys);
    out.tangents_a_ = std::move(tangents_a);
    out.tangents_b_ = std::move(tangents_b);
    return out;
}

namespace {

// The cubic Bézier of segment i at local parameter u.
Vector3 bezier(const Vector3Spline& s, size_t i, float u) noexcept {
    // Bernstein weights summing to 1; u = 0 gives keys[i] and u = 1 gives keys[i + 1], so
    // neighbouring segments meet at their shared key. At u = 0.5 they are 1/8, 3/8, 3/8, 1/8.
    const float v = 1.0f - u;
    const float b0 = v * v * v;
    const float b1 = 3.0f * u * v * v;
    const float b2 = 3.0f * u * u * v;
    const float b3 = u * u * u;
    const Vector3& p0 = s.keys()[i];
    const Vector3& p1 = s.tangents_a()[i];
    const Vector3& p2 = s.tangents_b()[i];
    const Vector3& p3 = s.keys()[i + 1];
    return Vector3{b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y,
                   b0 * p0.z + b1 * p1.z + b2 * p2.z + b3 * p3.z};
}

}  // namespace

std::optional<Vector3> Vector3Spline::evaluate(float t) const noexcept {
    const auto segment = knots_.find_segment(t);
    if (!segment) return std::nullopt;
    return bezier(*this, *segment, knots_.local_parameter(*segment, t));
}

std::optional<Vector3> Vector3Spline::Sampler::evaluate(float t) noexcept {
    const auto segment = spline_.knots_.find_segment(t, index_);
    if (!segment) return std::nullopt;
    // The hint moves only on success, so a time out of range keeps the last segment.
    index_ = *segment;
    return bezier(spline_, index_, spline_.knots_.local_parameter(index_, t));
}

Result<QuaternionSpline, SplineError> QuaternionSpline::create(KnotVector knots, std::vector<Quaternion> keys,
                                                               std::vector<Vector3> tangents_a,
                                                               std::vector<Vector3> tangents_b) {
    KELVOR_TRY(check_lists(knots, keys.size(), tangents_a.size(), tangents_b.size()));
    QuaternionSpline out;
    out.knots_ = std::move(knots);
    out.keys_ = std::move(keys);
    out.tangents_a_ = std::move(tangents_a);
    out.tangents_b_ = std::move(tangents_b);
    return out;
}

QuaternionSpline::Segment QuaternionSpline::segment(size_t i) const noexcept {
    const Quaternion q0 = keys_[i];
    const Quaternion q3 = keys_[i + 1];
    const Vector3 w1 = tangents_a_[i];
    const Vector3 w3 = tangents_b_[i];
    // For unit keys, w2 makes q1·exp(w2) equal q2 up to rounding, so at u = 1 the product
    // q0·exp(w1)·exp(w2)·exp(w3) comes back to q3.
    const Quaternion q1 = quaternion_multiply(q0, quaternion_exp(w1));
    const Quaternion q2 = quaternion_multiply(q3, conjugate(quaternion_exp(w3)));
    const Vector3 w2 = quaternion_log(quaternion_multiply(conjugate(q1), q2));
    return {q0, w1, w2, w3};
}

Quaternion QuaternionSpline::Segment::at(float u) const noexcept {
    const float v = 1.0f - u;
    // All three weights run from 0 at u = 0 to 1 at u = 1, so the curve starts at q0; at u = 0.5
    // they are 0.875, 0.5 and 0.125.
    const float beta1 = 1.0f - v * v * v;
    const float beta2 = 3.0f * u * u - 2.0f * u * u * u;
    const float beta3 = u * u * u;
    return quaternion_multiply(
        q0, quaternion_multiply(quaternion_exp(w1 * beta1),
                                quaternion_multiply(quaternion_exp(w2 * beta2), quaternion_exp(w3 * beta3))));
}

std::optional<Quaternion> QuaternionSpline::evaluate(float t) const noexcept {
    const auto i = knots_.find_segment(t);
    if (!i) return std::nullopt;
    // Rebuilds the segment constants, two exps and a log, at every call.
    return segment(*i).at(knots_.local_parameter(*i, t));
}

std::optional<Quaternion> QuaternionSpline::Sampler::evaluate(float t) noexcept {
    const auto i = spline_.knots_.find_segment(t, index_);
    if (!i) return std::nullopt;
    // cached_ is needed because index_ starts at 0, a real segment whose constants are not yet
    // computed.
    if (!cached_ || *i != index_) {
        segment_ = spline_.segment(*i);
        index_ = *i;
        cached_ = true;
    }
    return segment_.at(spline_.knots_.local_parameter(index_, t));
}

}  // namespace kelvor
