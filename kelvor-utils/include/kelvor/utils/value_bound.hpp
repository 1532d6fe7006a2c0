#pragma once
// The bound of a decoder's output: the values it makes from one entry (keys,
// vertices, faces, list entries, samples) are at most a fixed multiple of the
// entry's bytes plus a constant. Records that reuse the same bytes count each
// time they are used, so crafted data that points many records at one block
// cannot make more than the bound allows. A decoder takes from the bound
// before it reserves memory for what it is about to make, and fails when the
// bound would be exceeded.

#include <cstdint>

namespace kelvor {

class ValueBound {
public:
    // Values per entry byte and the constant that keeps small entries inside.
    static constexpr uint64_t kPerByte = 16;
    static constexpr uint64_t kConstant = uint64_t{1} << 20;

    // The bound of an entry of `entry_bytes` bytes.
    static constexpr uint64_t for_bytes(uint64_t entry_bytes) noexcept {
        return entry_bytes > (UINT64_MAX - kConstant) / kPerByte ? UINT64_MAX : entry_bytes * kPerByte + kConstant;
    }

    explicit constexpr ValueBound(uint64_t entry_bytes) noexcept : left_(for_bytes(entry_bytes)) {}

    // Counts `n` more values: false, with nothing counted, when they would
    // take the total past the bound.
    constexpr bool take(uint64_t n) noexcept {
        if (n > left_) return false;
        left_ -= n;
        return true;
    }
    // Gives back `n` values taken earlier that are no longer held.
    constexpr void give_back(uint64_t n) noexcept { left_ = n > UINT64_MAX - left_ ? UINT64_MAX : left_ + n; }
    // Values that may still be made.
    constexpr uint64_t left() const noexcept { return left_; }

private:
    uint64_t left_;
};

}  // namespace kelvor
