#pragma once
// Float to integer conversion that saturates at the target's limits and maps
// NaN to 0; the one place such conversions happen.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kelvor {

// Truncates toward zero, clamps to Int's range, NaN gives 0.
template <class Int, class Float>
constexpr Int saturate_cast(Float value) noexcept {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (value != value) return 0;
    constexpr Float lo = static_cast<Float>(std::numeric_limits<Int>::min());
    // The largest Int value may not be representable: compare against 2^bits instead.
    constexpr Float hi_exclusive = static_cast<Float>(std::numeric_limits<Int>::max() / 2 + 1) * Float(2);
    if (value <= lo) return std::numeric_limits<Int>::min();
    if (value >= hi_exclusive) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

}  // namespace kelvor
