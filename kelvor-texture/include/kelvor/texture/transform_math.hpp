#pragma once
// The per-value formulas of Image::transform, for callers that adjust single
// values the same way (and for checking them against a reference).

#include <array>
#include <cstdint>

namespace kelvor {

// trunc(clamp(v, 0, 1) x 255 + 0.5); NaN gives 0.
uint8_t unit_to_byte(float v) noexcept;

// A rational approximation of x^(1/2.4) used by the sRGB encoding.
float srgb_pow_approx(float x) noexcept;

// A colour byte scaled and biased in linear or in sRGB space.
uint8_t scale_bias_linear(uint8_t c, float scale, float bias) noexcept;
uint8_t scale_bias_srgb(uint8_t c, float scale, float bias) noexcept;

// The RGBA bytes of a normal rebuilt from its X (R) and Y (G) bytes.
std::array<uint8_t, 4> reconstruct_normal(uint8_t r, uint8_t g, bool invert_y) noexcept;

}  // namespace kelvor
