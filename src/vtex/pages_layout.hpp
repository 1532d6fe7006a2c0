#pragma once
// Where the fields of a .pages tile store lie: the store header, the head of
// every page of its tree and the tile heads of the leaf pages, per flavour.
// The mount and the tile reads take every field through these names.

#include <array>
#include <cstddef>
#include <cstdint>

#include "catalogue/resource_file.hpp"

namespace evil_within {

// The store header at the start of page 0 (numbers little-endian in both
// flavours): the side of the virtual texture in tiles, the tree's depth, the
// page size and the root page (u32 each).
namespace pages_header_layout {
constexpr size_t size(IndexFlavour flavour) noexcept { return flavour == IndexFlavour::Ptr ? 36 : 44; }
inline constexpr size_t kLargest = 44;
inline constexpr size_t kSizeInTilesAt = 4;
inline constexpr size_t kDepthAt = 12;
inline constexpr size_t kPageSizeAt = 20;
constexpr size_t root_page_at(IndexFlavour flavour) noexcept { return flavour == IndexFlavour::Ptr ? 32 : 40; }
}  // namespace pages_header_layout

// The 32-byte head of every page of the tree (little-endian in both
// flavours): the four child pages (u32 each), their presence words (u16
// each, nonzero = present) and, in the .ptr flavour, the node mark (u16),
// which must be kMark. A leaf's head is the start of its tile head.
namespace page_node_layout {
inline constexpr size_t kSize = 32;
constexpr size_t children_at(IndexFlavour flavour) noexcept { return flavour == IndexFlavour::Ptr ? 0 : 8; }
constexpr size_t presence_at(IndexFlavour flavour) noexcept { return flavour == IndexFlavour::Ptr ? 16 : 24; }
inline constexpr size_t kMarkAt = 30;
inline constexpr uint16_t kMark = 4;
}  // namespace page_node_layout

// The 96-byte tile head of the .ptr flavour (numbers big-endian). The coded
// layers follow it: layer 0, 1, 2, three blocks that are not decoded, layer 3.
namespace ptr_tile_layout {
inline constexpr size_t kSize = 96;
// Quality of layer 0, of layer 1, and of layers 2 and 3 (u8 each).
inline constexpr std::array<size_t, 4> kQualityAt = {33, 34, 35, 35};
// Byte sizes of the coded layers 0 to 3 (u32 each).
inline constexpr std::array<size_t, 4> kLayerSizeAt = {44, 48, 52, 68};
// Byte sizes of the three blocks between layer 2 and layer 3 (u32 each).
inline constexpr std::array<size_t, 3> kBlockSizeAt = {56, 60, 64};
// Default colours of layers whose size is 0: red, green, blue of layer 0;
// red, green of layer 1; red, green, blue of layer 2; the grey of layer 3.
inline constexpr size_t kDefault0At = 77;
inline constexpr size_t kDefault1At = 80;
inline constexpr size_t kDefault2At = 82;
inline constexpr size_t kDefault3At = 91;
}  // namespace ptr_tile_layout

// The 104-byte tile head of the .tangoresource flavour (numbers big-endian).
// The coded layers follow it: layer 0, 1, 2, four blocks that are not
// decoded, then the alpha plane when its flag is set.
namespace tango_tile_layout {
inline constexpr size_t kSize = 104;
// Luminance and chrominance quality of layer 0, quality of layer 1 and of
// layer 2 (u8 each).
inline constexpr size_t kLumaQuality0At = 40;
inline constexpr size_t kChromaQuality0At = 41;
inline constexpr size_t kQuality1At = 42;
inline constexpr size_t kQuality2At = 43;
// Flags (u8): layer 2 has one channel; layer 0 has an alpha plane.
inline constexpr size_t kFlagsAt = 46;
inline constexpr uint8_t kOneChannelLayer2 = 4;
inline constexpr uint8_t kAlphaPlane = 8;
// Byte sizes of the coded layers 0 to 2 (u16 each).
inline constexpr std::array<size_t, 3> kLayerSizeAt = {50, 52, 54};
// Byte sizes of the four blocks after layer 2 (u16 each).
inline constexpr std::array<size_t, 4> kBlockSizeAt = {56, 62, 66, 70};
// Default colours of layers whose size is 0: the grey of layer 0; red, green
// of layer 1; red, green, blue of layer 2.
inline constexpr size_t kDefault0At = 87;
inline constexpr size_t kDefault1At = 88;
inline constexpr size_t kDefault2At = 90;
// The alpha plane: 128 rows of 16 bytes, pixel (x, y) bit x mod 8 (from the
// least significant) of byte 16 y + x / 8.
inline constexpr size_t kAlphaRowBytes = 16;
inline constexpr size_t kAlphaPlaneSize = 128 * kAlphaRowBytes;
}  // namespace tango_tile_layout

}  // namespace evil_within
