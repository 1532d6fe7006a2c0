#include "support/material_fixtures.hpp"

#include <fstream>
#include <stdexcept>

#include "support/image_fixtures.hpp"

namespace kelvor::test::game {

namespace fs = std::filesystem;

std::string material_entry_name(std::string_view display_name, std::string_view extension) {
    std::string name = "generated/decls/material/";
    name += display_name;
    name += extension;
    return name;
}

std::vector<uint8_t> text_bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> image_entry_of_format(bool little_endian, uint32_t dxgi, uint32_t width, uint32_t height,
                                           uint32_t seed) {
    for (const ImageCode& code : image_codes()) {
        if (code.little_endian != little_endian || code.dxgi != dxgi) continue;
        const std::vector<uint8_t> pixels = image_pixels(code, width, height, seed);
        return image_entry_bytes(little_endian, code.code, width, height, pixels);
    }
    throw std::invalid_argument("no image code of that format in the flavour");
}

fs::path write_virtual_store(const fs::path& root, std::string_view stem, PagesFlavour flavour,
                             uint32_t size_in_tiles, const TileBytes& tiles, uint32_t page_size) {
    uint32_t levels = 1;
    while ((1u << (levels - 1)) < size_in_tiles) ++levels;
    PagesBuilder builder(flavour, page_size, levels, size_in_tiles);
    builder.add_tree(levels, [&](uint32_t x, uint32_t y) -> uint32_t {
        const auto it = tiles.find({x, y});
        return it == tiles.end() ? 0 : builder.add_page(it->second);
    });
    const fs::path folder = root / "virtualtextures";
    fs::create_directories(folder);
    return builder.write(folder / (std::string(stem) + ".pages"));
}

fs::path write_vmtr_index(const fs::path& root, std::string_view stem, const std::vector<VmtrEntry>& textures) {
    const fs::path folder = root / "virtualtextures";
    fs::create_directories(folder);
    const fs::path path = folder / (std::string(stem) + ".vmtr");
    std::ofstream out(path, std::ios::binary);
    for (const VmtrEntry& t : textures)
        out << t.x << ' ' << t.y << ' ' << t.width << ' ' << t.height << " a b c " << t.name << '\n';
    return path;
}

PtrTile default_colour_ptr_tile(std::array<uint8_t, 3> colour, std::array<uint8_t, 2> normal,
                                std::array<uint8_t, 3> rough, uint8_t metal) {
    PtrTile t;
    t.default0 = colour;
    t.default1 = normal;
    t.default2 = rough;
    t.default3 = metal;
    return t;
}

PtrTile encoded_ptr_tile(uint32_t seed) {
    PtrTile t;
    t.quality = {60, 70, 80};
    t.layers = {realistic_tile(TileLayout::Colour, 60, seed), realistic_tile(TileLayout::TwoChannelSmall, 70, seed + 1),
                realistic_tile(TileLayout::OneChannel, 80, seed + 2), realistic_tile(TileLayout::OneChannel, 80, seed + 3)};
    t.blocks = {std::vector<uint8_t>(5, 1), {}, std::vector<uint8_t>(9, 2)};
    return t;
}

TangoTile encoded_tango_tile(uint32_t seed) {
    TangoTile t;
    t.quality0 = 55, t.chroma0 = 45, t.quality1 = 65, t.quality2 = 75;
    t.layers = {realistic_tile(TileLayout::Colour, 55, seed), realistic_tile(TileLayout::TwoChannel, 65, seed + 1),
                realistic_tile(TileLayout::Colour, 75, seed + 2)};
    t.blocks = {std::vector<uint8_t>(3, 1), {}, {}, std::vector<uint8_t>(4, 2)};
    return t;
}

}  // namespace kelvor::test::game
