#pragma once
// The sRGB IEC61966-2.1 colour profile (3,144 bytes) that sRGB files carry.

#include <cstdint>
#include <span>

namespace kelvor {

std::span<const uint8_t> srgb_icc_profile() noexcept;

}  // namespace kelvor
