#pragma once
// Knot times of a piecewise curve: knot i starts segment i.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvor/utils/result.hpp"

namespace kelvor {

enum class SplineError : uint8_t {
    InvalidKnots,       // a knot is not finite, or the knots are not strictly ascending
    KeyCountMismatch,   // keys are not one per knot
    TooFewTangents,     // fewer tangents than segments
};

class KnotVector {
public:
    KnotVector() = default;

    // Copies the knots; they must be finite and strictly ascending.
    static Result<KnotVector, SplineError> create(std::span<const float> knots);

    // The segment holding t. Nothing before the first knot, after the last,
    // for a non-number, or with fewer than two knots. The last knot belongs
    // to the last segment.
    std::optional<size_t> find_segment(float t) const noexcept;

    // The local parameter of t in `segment`: 0 at its start, 1 at its end.
    float local_parameter(size_t segment, float t) const noexcept;

    // find_segment(t) when a caller remembers the segment of its last time:
    // `hint` is checked first (times sampled in order mostly stay in one
    // segment), and the search runs only when t lies outside it.
    std::optional<size_t> find_segment(float t, size_t hint) const noexcept;

    size_t size() const noexcept { return knots_.size(); }
    size_t segment_count() const noexcept { return knots_.size() < 2 ? 0 : knots_.size() - 1; }
    std::span<const float> knots() const noexcept { return knots_; }
    float operator[](size_t i) const noexcept { return knots_[i]; }

private:
    std::vector<float> knots_;
};

}  // namespace kelvor
