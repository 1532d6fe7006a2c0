#pragma once
// Decoder of one compressed layer of a virtual-texture tile: 128 x 128
// pixels coded as 8 x 8 DCT blocks with the fixed JPEG tables, no headers or
// markers. Output is RGBA8 (R, G, B, A per pixel) in a caller's buffer of 128
// rows of `row_pitch` bytes (row_pitch >= 512).
//
// The decoders never fail: data that ends early reads as zero bits past its
// end, and corrupt data gives wrong pixels. They read only `data_length`
// bytes of `data`, write only the 128 x 128 output area, keep all state on
// the stack and only read shared constant tables, so any number of tiles may
// be decoded at once.

#include <array>
#include <cstddef>
#include <cstdint>

namespace evil_within {

inline constexpr uint32_t kTileSide = 128;

// The three parameter bytes of a layer: byte 0 is the quality of the
// luminance table, byte 1 that of the chrominance table (colour only), byte
// 2 is unused.
using TileParameters = std::array<uint8_t, 3>;

// 8 x 8 macroblocks of four luminance and two chrominance blocks. Mode 0 and
// 1 choose the colour mapping; any other mode decodes but writes nothing.
void decode_tile_colour(const uint8_t* data, size_t row_pitch, size_t data_length, TileParameters parameters,
                        uint8_t* output, uint8_t mode) noexcept;

// ceil(side / 16) x ceil(side / 16) macroblocks of four blocks, one grey
// channel. Pixels beyond the 128 x 128 output are decoded but not written.
void decode_tile_one_channel(const uint8_t* data, size_t row_pitch, uint16_t side, size_t data_length,
                             TileParameters parameters, uint8_t* output) noexcept;

// 8 x 8 macroblocks of four blocks of channel A then four of channel B.
void decode_tile_two_channel(const uint8_t* data, size_t row_pitch, size_t data_length, TileParameters parameters,
                             uint8_t* output) noexcept;

// 16 x 16 cells of one block of channel A then one of channel B.
void decode_tile_two_channel_small(const uint8_t* data, size_t row_pitch, size_t data_length,
                                   TileParameters parameters, uint8_t* output) noexcept;

// Building blocks, exposed for tests.
namespace tile_detail {

// The quantisation table of quality `quality` over a base table (natural order).
std::array<uint16_t, 64> scale_quant_table(uint8_t quality, const std::array<uint8_t, 64>& base) noexcept;

// The JPEG base tables (natural order).
const std::array<uint8_t, 64>& luminance_quant_base() noexcept;
const std::array<uint8_t, 64>& chrominance_quant_base() noexcept;

// Dequantises and inverse-transforms one block in place (natural order).
void idct_8x8(int16_t* block, const std::array<uint16_t, 64>& table) noexcept;

}  // namespace tile_detail

}  // namespace evil_within
