#pragma once
// Synthetic image entries of both flavours: the header with its magic and
// format code, the first level's record and the pixel bytes, plus pixel
// makers for every format the entries use.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvor::test::game {

// One game format code and what it stands for.
struct ImageCode {
    bool little_endian = true;
    uint32_t code = 0;
    uint32_t dxgi = 0;        // the pixel format it maps to (DXGI numbering)
    uint32_t block = 1;       // side of its blocks
    uint32_t block_bytes = 4; // bytes of one block (of one pixel when block is 1)
};
// Every code of both tables.
const std::vector<ImageCode>& image_codes();

// An image entry: header (50 bytes little-endian, 54 big-endian) with the
// header's own width and height, format code, level record and pixels.
std::vector<uint8_t> image_entry_bytes(bool little_endian, uint32_t code, uint32_t level_width,
                                       uint32_t level_height, std::span<const uint8_t> pixels,
                                       uint32_t header_width, uint32_t header_height);
inline std::vector<uint8_t> image_entry_bytes(bool little_endian, uint32_t code, uint32_t width, uint32_t height,
                                              std::span<const uint8_t> pixels) {
    return image_entry_bytes(little_endian, code, width, height, pixels, width, height);
}

// Pixel bytes of the first level for a code (sides raised to whole blocks):
// a gradient with some noise from `seed`. Block formats get valid blocks
// (BC1 colour endpoints, BC4/BC5 end values with index bits, BC7 mode 6,
// BC6H mode 11 blocks); float formats values in 0..1.
std::vector<uint8_t> image_pixels(const ImageCode& code, uint32_t width, uint32_t height, uint32_t seed = 1);

}  // namespace kelvor::test::game
