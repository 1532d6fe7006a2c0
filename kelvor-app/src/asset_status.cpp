/*
 * Gives each asset status its label and list colour, builds an empty row and formats byte counts
 * for display. Both switches cover every enumerator, so their final returns are reached only for a
 * value outside the enum.
 */
#include "kelvor/app/asset_status.hpp"

#include "kelvor/app/asset_row.hpp"
#include "kelvor/utils/number_format.hpp"

namespace kelvor {

std::string_view status_text(AssetStatus status) noexcept {
    switch (status) {
        case AssetStatus::Loaded: return "Loaded";
        case AssetStatus::Exported: return "Exported";
        case AssetStatus::Error: return "Error";
        case AssetStatus::Placeholder: return "Placeholder";
        case AssetStatus::Exporting: return "Exporting...";
        case AssetStatus::NotSupported: return "Not Supported";
    }
    return "<unset>";
}

Rgba status_colour(AssetStatus status) noexcept {
    switch (status) {
        case AssetStatus::Loaded: return rgb_hex(0x23CE6B);
        case AssetStatus::Exported: return rgb_hex(0x21B8EB);
        case AssetStatus::Error: return rgb_hex(0xD4AF37);
        case AssetStatus::Placeholder: return rgb_hex(0xEC34CA);
        case AssetStatus::Exporting: return rgb_hex(0x907AD6);
        case AssetStatus::NotSupported: return rgb_hex(0xF1A38B);
    }
    return rgb_hex(0xFFFFFF);
}

AssetRow empty_asset_row() {
    AssetRow row;
    return row;
}

// Units step by powers of 1024, and the hex-float factors are exact powers of two. For example,
// 1536 bytes gives 1536 × 2^-10 = 1.5, formatted with two decimals as "1.50 KB". Since the count
// is 32-bit, GB is the largest unit, reaching about 4.00 GB.
std::string size_text(uint32_t bytes) {
    float value;
    const char* unit;
    if (bytes < 1024u) {
        value = static_cast<float>(bytes);
        unit = " B";
    } else if (bytes < 1048576u) {
        value = static_cast<float>(bytes) * 0x1p-10f;
        unit = " KB";
    } else if (bytes < 1073741824u) {
        value = static_cast<float>(bytes) * 0x1p-20f;
        unit = " MB";
    } else {
        value = static_cast<float>(bytes) * 0x1p-30f;
        unit = " GB";
    }
    std::string out = fixed(static_cast<double>(value), 2);
    out += unit;
    return out;
}

}  // namespace kelvor
