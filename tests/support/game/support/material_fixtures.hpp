#pragma once
// Synthetic material assets: declaration entries under their game names,
// image entries of a chosen pixel format, and the virtual-texture stores and
// indexes a virtual material reads from, written into a game tree.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/game_fixtures.hpp"
#include "support/vtex_builder.hpp"

namespace kelvor::test::game {

// The entry name of a material whose display name is `display_name`:
// "generated/decls/material/" + display name + `extension`.
std::string material_entry_name(std::string_view display_name, std::string_view extension = ".material");

// The bytes of a text.
std::vector<uint8_t> text_bytes(std::string_view text);

// An image entry of the flavour whose pixels have the DXGI format `dxgi`
// (28 R8G8B8A8, 98 BC7, ...), with gradient pixels from `seed`.
std::vector<uint8_t> image_entry_of_format(bool little_endian, uint32_t dxgi, uint32_t width, uint32_t height,
                                           uint32_t seed = 1);

using TileBytes = std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>;

// Writes <root>/virtualtextures/<stem>.pages: a store of `size_in_tiles`
// tiles a side holding the given tiles, the tree as deep as the side needs.
std::filesystem::path write_virtual_store(const std::filesystem::path& root, std::string_view stem,
                                          PagesFlavour flavour, uint32_t size_in_tiles, const TileBytes& tiles,
                                          uint32_t page_size = 65536);

// Writes <root>/virtualtextures/<stem>.vmtr with one line per texture:
// x, y, width and height in pixels, then the name.
struct VmtrEntry {
    std::string name;
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
std::filesystem::path write_vmtr_index(const std::filesystem::path& root, std::string_view stem,
                                       const std::vector<VmtrEntry>& textures);

// A .ptr tile whose four layers have no data (size 0): each is filled with
// its default colour.
PtrTile default_colour_ptr_tile(std::array<uint8_t, 3> colour, std::array<uint8_t, 2> normal,
                                std::array<uint8_t, 3> rough, uint8_t metal);

// Tiles whose layers are coded from realistic coefficient data.
PtrTile encoded_ptr_tile(uint32_t seed);
TangoTile encoded_tango_tile(uint32_t seed);

// Writes the shared index every game has beside its level files ("common",
// holding the image textures/common_grey.tga).
void write_common_index(const GameTree& tree, Flavour flavour);

// .ptr flavour, index file "level": a virtual material props/wall whose tiles
// hold no layer data (default colours: 240 x 120 pixels over tiles (2, 2) and
// (3, 2)), its stem carrying a dot ("wall.v2"), with an image texture
// textures/detail.tga and a missing one; props/bare, the same over no tiles.
struct DefaultTileGame {
    GameTree tree;
    std::vector<std::filesystem::path> files;
    DefaultTileGame();
};

// .tangoresource flavour: props/coded, a texture of the .vmtr index over
// 2 x 2 coded tiles (240 x 240) with the image texture textures/detail.tga;
// props/named, whose "virtualmaterial" names vt/other (240 x 120).
struct EncodedTileGame {
    GameTree tree;
    std::vector<std::filesystem::path> files;
    EncodedTileGame();
};

}  // namespace kelvor::test::game
