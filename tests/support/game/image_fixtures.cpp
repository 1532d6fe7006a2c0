/*
 * Supplies the image format table, the writer for image entry bytes and deterministic pixel data
 * for tests. image_entry_bytes lays a flavour-specific header before the pixels, and the header
 * width and height may differ from the level size. image_pixels sizes its buffer from a code's
 * block geometry, then fills block formats with noise, with mode bits adjusted for the two checked
 * codes. Plain formats get a gradient plus noise, written per channel as a float, a half or a
 * byte.
 */
#include "support/image_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/byte_writer.hpp"

namespace kelvor::test::game {

const std::vector<ImageCode>& image_codes() {
    static const std::vector<ImageCode> codes = {
        // Little-endian flavour.
        {true, 1, 2, 1, 16},
        {true, 8, 10, 1, 8},
        {true, 11, 28, 1, 4},
        {true, 18, 71, 4, 8},
        {true, 19, 77, 4, 16},
        {true, 20, 80, 4, 8},
        {true, 21, 83, 4, 16},
        {true, 22, 95, 4, 16},
        {true, 23, 98, 4, 16},
        {true, 35, 34, 1, 4},
        {true, 42, 49, 1, 2},
        {true, 43, 49, 1, 2},
        {true, 46, 61, 1, 1},
        // Big-endian flavour.
        {false, 1, 2, 1, 16},
        {false, 2, 10, 1, 8},
        {false, 3, 28, 1, 4},
        {false, 5, 61, 1, 1},
        {false, 6, 49, 1, 2},
        {false, 7, 49, 1, 2},
        {false, 8, 61, 1, 1},
        {false, 10, 71, 4, 8},
        {false, 11, 77, 4, 16},
    };
    return codes;
}

std::vector<uint8_t> image_entry_bytes(bool little_endian, uint32_t code, uint32_t level_width,
                                       uint32_t level_height, std::span<const uint8_t> pixels,
                                       uint32_t header_width, uint32_t header_height) {
    ByteWriter w(little_endian ? ByteWriter::Order::Little : ByteWriter::Order::Big);
    w.fill(4);
    if (little_endian) {
        w.raw(std::string_view("BIM\x08", 4));
        w.fill(4);
        w.u32(header_width);
        w.u32(header_height);
        w.fill(9);
        // The code stays little-endian even when the writer is big-endian.
        w.u32le(code);  // offset 29, unaligned
        w.fill(17);
    } else {
        w.raw(std::string_view("\x09MIB", 4));
        w.fill(8);
        w.u32(header_width);
        w.u32(header_height);
        w.fill(12);
        w.u32le(code);  // offset 36: little-endian in both flavours
        w.fill(14);
    }
    w.u32(level_width);
    w.u32(level_height);
    w.u32(0);
    w.raw(pixels.data(), pixels.size());
    return std::move(w.bytes());
}

namespace {

// A small deterministic generator (xorshift32).
struct Noise {
    // Zero is a fixed point of these shifts, and the +1 in image_pixels keeps seed 0 from giving
    // state 0.
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

uint16_t float_to_half(float value) {
    // Values here are in 0..1 and exact multiples of 1/1024 at most, so a
    // truncating conversion of normal numbers is exact.
    if (value <= 0.0f) return 0;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Rebiases the float exponent: 0.5f has field 126, giving 14, so the result is 14 << 10 =
    // 0x3800. Values below 2^-14 return 0.
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    if (exponent <= 0) return 0;
    return static_cast<uint16_t>((exponent << 10) | ((bits >> 13) & 0x3FF));
}

}  // namespace

std::vector<uint8_t> image_pixels(const ImageCode& code, uint32_t width, uint32_t height, uint32_t seed) {
    // These are counts of blocks: width 10 with block 4 gives 3, so 3 × 3 blocks of 16 bytes make
    // 144 bytes.
    const uint64_t w = (uint64_t{width} + code.block - 1) / code.block;
    const uint64_t h = (uint64_t{height} + code.block - 1) / code.block;
    std::vector<uint8_t> out(static_cast<size_t>(w * h * code.block_bytes));
    Noise noise{seed * 2654435761u + 1};
    if (code.block > 1) {
        for (uint8_t& b : out) b = static_cast<uint8_t>(noise.next() >> 24);
        for (size_t at = 0; at < out.size(); at += code.block_bytes) {
            if (code.dxgi == 98) {
                // BC7: a mode byte with its lowest set bit naming modes 0 to 7
                // (a zero byte is the reserved mode 8).
                out[at] = static_cast<uint8_t>((out[at] | 0x80) & (0xFF << ((at / 16) % 8)));
            } else if (code.dxgi == 95) {
                // BC6H: modes 1 (two mode bits 00) and 11 (five bits 00011)
                // in turn, never a reserved mode.
                out[at] = static_cast<uint8_t>((at / 16) % 2 == 0 ? (out[at] & 0xFC) : ((out[at] & 0xE0) | 0x03));
            }
        }
        return out;
    }
    // Plain formats: a gradient across and down, plus noise.
    const uint32_t channels = code.dxgi == 61 ? 1 : code.dxgi == 49 || code.dxgi == 34 ? 2 : 4;
    size_t at = 0;
    for (uint64_t y = 0; y < h; ++y) {
        for (uint64_t x = 0; x < w; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t level =
                    static_cast<uint32_t>((x * 255 / std::max<uint64_t>(w, 1) + y * 97 + c * 53 + (noise.next() >> 28)) % 256);
                if (code.dxgi == 2) {
                    const float v = static_cast<float>(level) / 255.0f;
                    std::memcpy(&out[at], &v, 4);
                    at += 4;
                } else if (code.dxgi == 10 || code.dxgi == 34) {
                    // Multiples of 1/256: exact as halves.
                    const uint16_t half = float_to_half(static_cast<float>(level) / 256.0f);
                    out[at] = static_cast<uint8_t>(half);
                    out[at + 1] = static_cast<uint8_t>(half >> 8);
                    at += 2;
                } else {
                    out[at++] = static_cast<uint8_t>(level);
                }
            }
        }
    }
    return out;
}

}  // namespace kelvor::test::game
