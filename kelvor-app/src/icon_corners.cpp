// Rounded corners for the header's game icon.
#include "kelvor/app/update.hpp"

#include <algorithm>
#include <cmath>

namespace kelvor {

// Scales each pixel's alpha by how much of the pixel lies inside a rounded rectangle that fills
// the icon. The corner radius is the least of 12 and half of each side. d is the signed distance
// from the pixel centre to the shape's edge, so a centre on the edge (d = 0) keeps half its alpha.
RgbaIcon round_icon_corners(RgbaIcon icon) {
    const float w = static_cast<float>(icon.width);
    const float h = static_cast<float>(icon.height);
    const float hw = w / 2.0f, hh = h / 2.0f;
    const float r = std::min({hw, hh, 12.0f});
    // An empty icon comes back unchanged, and the width check also keeps the modulo below from
    // dividing by zero.
    if (r == 0.0f || icon.width == 0) return icon;
    const size_t pixels = icon.rgba.size() / 4;
    for (size_t i = 0; i < pixels; ++i) {
        const float x = static_cast<float>(i % icon.width);
        const float y = static_cast<float>(i / icon.width);
        const float qx = std::fabs(x + 0.5f - hw) + r - hw;
        const float qy = std::fabs(y + 0.5f - hh) + r - hh;
        const float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
        const float d = std::sqrt(mx * mx + my * my) + std::min(std::max(qx, qy), 0.0f) - r;
        const float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
        uint8_t& alpha = icon.rgba[i * 4 + 3];
        alpha = static_cast<uint8_t>(std::clamp(static_cast<float>(alpha) * coverage, 0.0f, 255.0f));
    }
    return icon;
}

}  // namespace kelvor
