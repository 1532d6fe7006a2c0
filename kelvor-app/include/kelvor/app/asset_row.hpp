#pragma once
// One row of the asset list: four cells (name, type, status, information).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "kelvor/app/colour.hpp"

namespace kelvor {

struct AssetCell {
    std::string text;
    // None: the column's text colour, or white when the column has none.
    std::optional<Rgba> colour;
    bool operator==(const AssetCell&) const = default;
};

// Cell k belongs to column k: "Name", "Type", "Status", "Info".
using AssetRow = std::array<AssetCell, 4>;

// Four empty cells without colours.
AssetRow empty_asset_row();

// A byte count as "<number with two decimals> <unit>", the number computed in
// single precision: 1023 gives "1023.00 B", 1536 gives "1.50 KB".
std::string size_text(uint32_t bytes);

}  // namespace kelvor
