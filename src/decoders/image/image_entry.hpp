#pragma once
// Image entries: one texture of the game, a header, a record of its first
// level and that level's pixels (catalogue/entry_layout.hpp gives where each
// lies). Only the first level is read.
//
// Limits: the level's sides are raised to the format's block size in 64-bit
// arithmetic; a frame that would not fit 32 bits is refused before anything
// is reserved; the pixel bytes the frame needs are checked against the bytes
// the entry holds before the frame is made, so a damaged entry never makes
// the reader reserve more than the entry's own size.

#include <cstdint>
#include <span>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_format.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// What a game format code stands for: the pixel format (UNKNOWN for a code
// outside the flavour's table) and the side of its blocks.
struct ImageCodeFormat {
    kelvor::ImageFormat format = kelvor::ImageFormat::UNKNOWN;
    uint32_t block = 1;
};
ImageCodeFormat image_code_format(uint32_t code, bool little_endian) noexcept;

// Decodes an entry's whole bytes; the pixels are moved out of `bytes`
// without a second buffer.
kelvor::Result<kelvor::Image, AssetError> decode_image_entry(std::vector<uint8_t> bytes, bool little_endian);

// Reads and decodes an image entry: the same result as decode_image_entry of
// the entry's whole bytes. A stored entry's pixels are read straight into the
// frame.
kelvor::Result<kelvor::Image, AssetError> read_image(const ResourceEntry& entry);

}  // namespace evil_within
