#pragma once
// RGBA colours of list cells and texts: four floats from 0 to 1.

#include <cstdint>

namespace kelvor {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Rgba&) const = default;
};

// #RRGGBB, each channel the byte divided by 255, alpha 1.
constexpr Rgba rgb_hex(uint32_t rgb) noexcept {
    return Rgba{static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f};
}

}  // namespace kelvor
