/*
 * Builds test game data for materials: image entries chosen by format, a virtual-texture page
 * store with its .vmtr rectangle index under virtualtextures/, encoded tile payloads, and two
 * fixture games. write_virtual_store derives a level count from the tile grid size and fills a
 * page tree from a map of tile bytes, returning 0 for coordinates that have no tile. Each game
 * constructor writes the store first, then the shared "common" index, then a level index whose
 * material texts point at the store and at images. `files` lists only the level index.
 */
#include "support/material_fixtures.hpp"

#include <fstream>
#include <stdexcept>

#include "support/image_fixtures.hpp"

namespace kelvor::test::game {

namespace fs = std::filesystem;

// The extension is appended as given, e.g. ("props/wall", ".v2.material") gives
// "generated/decls/material/props/wall.v2.material".
std::string material_entry_name(std::string_view display_name, std::string_view extension) {
    std::string name = "generated/decls/material/";
    name += display_name;
    name += extension;
    return name;
}

// Copies the characters byte for byte, with no terminating NUL.
std::vector<uint8_t> text_bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> image_entry_of_format(bool little_endian, uint32_t dxgi, uint32_t width, uint32_t height,
                                           uint32_t seed) {
    // Takes the first image code whose byte order and dxgi value both match, and throws
    // invalid_argument when none does.
    for (const ImageCode& code : image_codes()) {
        if (code.little_endian != little_endian || code.dxgi != dxgi) continue;
        const std::vector<uint8_t> pixels = image_pixels(code, width, height, seed);
        return image_entry_bytes(little_endian, code.code, width, height, pixels);
    }
    throw std::invalid_argument("no image code of that format in the flavour");
}

fs::path write_virtual_store(const fs::path& root, std::string_view stem, PagesFlavour flavour,
                             uint32_t size_in_tiles, const TileBytes& tiles, uint32_t page_size) {
    // Smallest level count whose top width 2^(levels-1) reaches size_in_tiles: 4 tiles steps 1→2→3
    // and stops at 3 levels (1, 2, 4); 2 tiles gives 2 levels; 3 tiles also gives 3.
    uint32_t levels = 1;
    while ((1u << (levels - 1)) < size_in_tiles) ++levels;
    PagesBuilder builder(flavour, page_size, levels, size_in_tiles);
    // Coordinates with a tile get the index add_page returns for its bytes; coordinates without
    // one get 0.
    builder.add_tree(levels, [&](uint32_t x, uint32_t y) -> uint32_t {
        const auto it = tiles.find({x, y});
        return it == tiles.end() ? 0 : builder.add_page(it->second);
    });
    // create_directories accepts an existing folder, and write_vmtr_index writes into the same
    // one.
    const fs::path folder = root / "virtualtextures";
    fs::create_directories(folder);
    return builder.write(folder / (std::string(stem) + ".pages"));
}

fs::path write_vmtr_index(const fs::path& root, std::string_view stem, const std::vector<VmtrEntry>& textures) {
    const fs::path folder = root / "virtualtextures";
    fs::create_directories(folder);
    const fs::path path = folder / (std::string(stem) + ".vmtr");
    // One text line per texture: x, y, width, height, three filler tokens, then the name, e.g. "0
    // 0 240 240 a b c props/coded".
    std::ofstream out(path, std::ios::binary);
    for (const VmtrEntry& t : textures)
        out << t.x << ' ' << t.y << ' ' << t.width << ' ' << t.height << " a b c " << t.name << '\n';
    return path;
}

PtrTile default_colour_ptr_tile(std::array<uint8_t, 3> colour, std::array<uint8_t, 2> normal,
                                std::array<uint8_t, 3> rough, uint8_t metal) {
    // Only the four default fields are set; every other field keeps its default.
    PtrTile t;
    t.default0 = colour;
    t.default1 = normal;
    t.default2 = rough;
    t.default3 = metal;
    return t;
}

PtrTile encoded_ptr_tile(uint32_t seed) {
    PtrTile t;
    // Three qualities for four layers, the last two both OneChannel at 80; each layer has its own
    // seed, and the blocks are 5 bytes, empty, then 9 bytes.
    t.quality = {60, 70, 80};
    t.layers = {realistic_tile(TileLayout::Colour, 60, seed), realistic_tile(TileLayout::TwoChannelSmall, 70, seed + 1),
                realistic_tile(TileLayout::OneChannel, 80, seed + 2), realistic_tile(TileLayout::OneChannel, 80, seed + 3)};
    t.blocks = {std::vector<uint8_t>(5, 1), {}, std::vector<uint8_t>(9, 2)};
    return t;
}

TangoTile encoded_tango_tile(uint32_t seed) {
    TangoTile t;
    // Three layers, and four blocks with two empty ones between a 3-byte and a 4-byte block.
    t.quality0 = 55, t.chroma0 = 45, t.quality1 = 65, t.quality2 = 75;
    t.layers = {realistic_tile(TileLayout::Colour, 55, seed), realistic_tile(TileLayout::TwoChannel, 65, seed + 1),
                realistic_tile(TileLayout::Colour, 75, seed + 2)};
    t.blocks = {std::vector<uint8_t>(3, 1), {}, {}, std::vector<uint8_t>(4, 2)};
    return t;
}

void write_common_index(const GameTree& tree, Flavour flavour) {
    IndexBuilder common(flavour);
    // A 4x4 image of format 28, little-endian only for the Ptr flavour.
    common.add("textures/common_grey.tga", "image", image_entry_of_format(flavour == Flavour::Ptr, 28, 4, 4));
    common.write(tree, "common");
}

DefaultTileGame::DefaultTileGame() {
    TileBytes tiles;
    // Two tiles side by side at (2,2) and (3,2) in a 4-tile grid, with pages of 256.
    tiles[{2, 2}] = default_colour_ptr_tile({10, 20, 30}, {40, 50}, {60, 70, 80}, 90).bytes();
    tiles[{3, 2}] = default_colour_ptr_tile({110, 120, 130}, {140, 150}, {160, 170, 180}, 190).bytes();
    write_virtual_store(tree.root(), "level", PagesFlavour::Ptr, 4, tiles, 256);
    write_common_index(tree, Flavour::Ptr);
    IndexBuilder level(Flavour::Ptr);
    level.add("textures/detail.tga", "image", image_entry_of_format(true, 28, 4, 4));
    // Uses the braced rectangle form, and its albedomap names an image that neither index adds.
    level.add(material_entry_name("props/wall", ".v2.material"), "material",
              text_bytes("usevirtualmapping 1\nvirtualmapping {0.5, 0.25, 0.5, 0.5}\n"
                         "texturemap textures/detail.tga\nalbedomap textures/gone.tga\n"));
    // The same rectangle over no tiles.
    level.add(material_entry_name("props/bare"), "material",
              text_bytes("usevirtualmapping 1\nvirtualmapping 0.25,0.25,0.75,0.75\ndiffusemap textures/detail.tga\n"));
    // The common index is written but not listed in `files`.
    files = {level.write(tree, "level")};
}

EncodedTileGame::EncodedTileGame() {
    TileBytes tiles;
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x) tiles[{x, y}] = encoded_tango_tile(11 + 7 * (2 * y + x)).bytes();
    write_virtual_store(tree.root(), "tex", PagesFlavour::TangoResource, 2, tiles);
    // Rectangles named to match the materials below: props/coded by the same name, vt/other
    // through a virtualmaterial line.
    write_vmtr_index(tree.root(), "tex", {{"props/coded", 0, 0, 240, 240}, {"vt/other", 0, 0, 240, 120}});
    write_common_index(tree, Flavour::TangoResource);
    IndexBuilder level(Flavour::TangoResource);
    // Big-endian image, since this flavour is not Ptr.
    level.add("textures/detail.tga", "image", image_entry_of_format(false, 28, 4, 4));
    level.add(material_entry_name("props/coded"), "material",
              text_bytes("usevirtualmapping 1\ndiffusemap textures/detail.tga\n"));
    // Refers to vt/other with a backslash, while the .vmtr entry uses a slash.
    level.add(material_entry_name("props/named"), "material",
              text_bytes("usevirtualmapping 1.0\nvirtualmaterial \"vt\\other\"\n"));
    files = {level.write(tree, "level")};
}

}  // namespace kelvor::test::game
