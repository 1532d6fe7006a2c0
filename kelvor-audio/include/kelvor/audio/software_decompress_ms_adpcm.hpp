#pragma once
// Microsoft ADPCM decoding to interleaved little-endian 16-bit PCM.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvor/audio/audio.hpp"

namespace kelvor {

// The coefficient pairs every MS-ADPCM stream may use when its format bytes
// carry no table of its own.
inline constexpr int16_t kMsAdpcmStandardCoefficients[7][2] = {
    {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

// Decodes every whole block of `data` (`block_align` bytes each; a trailing
// partial block is dropped) for 1 or 2 channels. `extra` is the WAVE format's
// extension bytes, which may hold a coefficient table. The arithmetic is done
// in 64 bits and saturates, so no input can overflow it.
// Errors: Io (unexpected end) for a short coefficient table, a block_align of
// 0 or one smaller than the block header; InvalidData for a channel count
// other than 1 or 2 or a predictor index outside the table. Data without a
// whole block gives empty output whatever the channel count.
Result<std::vector<uint8_t>, AudioError> decompress_ms_adpcm(std::span<const uint8_t> data,
                                                             std::span<const uint8_t> extra,
                                                             uint32_t block_align, uint32_t channels);

}  // namespace kelvor
