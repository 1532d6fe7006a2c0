// The compute decoders of block-compressed images against the sampling pass:
// a plain decode to 8-bit RGBA or BGRA (sRGB sources to their sRGB twins)
// takes the decoders' route, and its bytes must equal those of the pass on
// the same blocks, byte for byte.
// Random blocks cover the formats' modes; hand-made blocks cover the edges
// (every endpoint pair of a channel, BC1's transparent texel, BC7's invalid
// mode) and sides that are not a multiple of 4.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/texture/gpu_converter.hpp"
#include "kelvor/texture/image.hpp"
#include "support/gpu_test.hpp"

namespace kelvor {
namespace {

using Bytes = std::vector<uint8_t>;
using F = GpuTextureFormat;

class GpuBcDecoder : public test::GpuDeviceTest {
protected:
    // Decodes `blocks` through both routes into `target` and requires equal
    // bytes; names the first texel that differs.
    void expect_same(F source, F target, uint32_t width, uint32_t height, const Bytes& blocks,
                     const std::string& what) {
        auto decoded = GpuConverter::convert_pixels(*gpu_, source, target, width, height, {}, blocks);
        ASSERT_TRUE(decoded.ok()) << what << ": " << decoded.error().to_string();
        auto sampled = GpuConverter::convert_pixels_by_sampling(*gpu_, source, target, width, height, {}, blocks);
        ASSERT_TRUE(sampled.ok()) << what << ": " << sampled.error().to_string();
        ASSERT_EQ(decoded->size(), size_t{width} * height * 4) << what;
        ASSERT_EQ(sampled->size(), decoded->size()) << what;
        // Blocks that do not start on a storage buffer offset cannot be read
        // in place: they go through an upload buffer, with the same result.
        Bytes shifted(blocks.size() + 1);
        std::copy(blocks.begin(), blocks.end(), shifted.begin() + 1);
        auto copied = GpuConverter::convert_pixels(*gpu_, source, target, width, height, {},
                                                   std::span<const uint8_t>(shifted).subspan(1));
        ASSERT_TRUE(copied.ok()) << what << ": " << copied.error().to_string();
        EXPECT_TRUE(*copied == *decoded) << what << ": blocks read through an upload buffer differ";
        size_t bad = 0;
        size_t first = 0;
        for (size_t i = 0; i < decoded->size(); ++i)
            if ((*decoded)[i] != (*sampled)[i] && bad++ == 0) first = i;
        if (bad == 0) return;
        const size_t texel = first / 4;
        const uint32_t x = static_cast<uint32_t>(texel % width), y = static_cast<uint32_t>(texel / width);
        const size_t block_bytes = gpu_format_info(source).block_bytes;
        const size_t block = (y / 4) * ((width + 3) / 4) + x / 4;
        std::string hex;
        for (size_t k = 0; k < block_bytes; ++k) {
            char text[4];
            std::snprintf(text, sizeof text, "%02X", blocks[block * block_bytes + k]);
            hex += text;
        }
        auto texel_text = [&](const Bytes& b) {
            return std::to_string(b[texel * 4]) + "," + std::to_string(b[texel * 4 + 1]) + "," +
                   std::to_string(b[texel * 4 + 2]) + "," + std::to_string(b[texel * 4 + 3]);
        };
        ADD_FAILURE() << what << ": " << bad << " bytes differ; first at texel (" << x << ", " << y << ") of block "
                      << hex << ": decoder " << texel_text(*decoded) << ", pass " << texel_text(*sampled);
    }
};

Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

size_t block_count(uint32_t width, uint32_t height) { return size_t{(width + 3) / 4} * ((height + 3) / 4); }

// BC7 blocks cycling through the eight modes (the mode is the position of the
// lowest set bit of the first byte), everything after the mode bits random.
Bytes bc7_blocks(size_t count, uint32_t seed) {
    Bytes blocks = random_bytes(count * 16, seed);
    for (size_t i = 0; i < count; ++i) {
        const int mode = static_cast<int>(i % 8);
        uint8_t& b = blocks[i * 16];
        b = static_cast<uint8_t>(((b << (mode + 1)) | (1u << mode)) & 0xFF);
    }
    return blocks;
}

struct Source {
    const char* name;
    F format;
    size_t block_bytes;
    bool srgb;  // decoded into the sRGB twins of the 8-bit targets
};
const Source kSources[] = {
    {"BC1", F::Bc1RgbaUnorm, 8, false},          {"BC2", F::Bc2RgbaUnorm, 16, false},
    {"BC3", F::Bc3RgbaUnorm, 16, false},         {"BC4", F::Bc4RUnorm, 8, false},
    {"BC5", F::Bc5RgUnorm, 16, false},           {"BC7", F::Bc7RgbaUnorm, 16, false},
    {"BC1 sRGB", F::Bc1RgbaUnormSrgb, 8, true},  {"BC2 sRGB", F::Bc2RgbaUnormSrgb, 16, true},
    {"BC3 sRGB", F::Bc3RgbaUnormSrgb, 16, true}, {"BC7 sRGB", F::Bc7RgbaUnormSrgb, 16, true},
};

// This program also runs with ZELKA_GPU_NO_HOST_IMPORT=1 (ctest's
// kelvor-texture-gpu-readback-tests), where the decoders must take the upload
// and read-back buffers; elsewhere the software device imports host memory
// and they work in place. Either way the cases below cover the route meant.
TEST_F(GpuBcDecoder, HostImportFollowsTheEnvironment) {
    const char* knob = std::getenv("ZELKA_GPU_NO_HOST_IMPORT");  // on unless unset, "" or "0"
    if (knob != nullptr && *knob != '\0' && std::string_view(knob) != "0")
        EXPECT_EQ(gpu_->host_import_alignment(), 0u);
    else
        EXPECT_NE(gpu_->host_import_alignment(), 0u) << "the software device offers host memory import";
}

// Random blocks of every format, into both 8-bit targets, at block-aligned
// and odd sizes (the partial blocks of the right and bottom edges are cut).
TEST_F(GpuBcDecoder, RandomBlocksMatchThePass) {
    struct Size {
        uint32_t width, height;
    };
    // Widths that are a multiple of 4 are written a block row at a time,
    // others texel by texel; both with a partial bottom row of blocks.
    const Size sizes[] = {{128, 64}, {8, 7}, {12, 1}, {61, 37}, {1, 1}, {5, 3}, {6, 9}};
    uint32_t seed = 1;
    for (const Source& s : kSources) {
        const bool bc7 = s.format == F::Bc7RgbaUnorm || s.format == F::Bc7RgbaUnormSrgb;
        for (const Size& size : sizes) {
            const size_t count = block_count(size.width, size.height);
            // Every bit pattern is a block; BC7 is steered through all its modes.
            const Bytes blocks = bc7 ? bc7_blocks(count, seed) : random_bytes(count * s.block_bytes, seed);
            ++seed;
            const F rgba = s.srgb ? F::Rgba8UnormSrgb : F::Rgba8Unorm;
            const F bgra = s.srgb ? F::Bgra8UnormSrgb : F::Bgra8Unorm;
            for (F target : {rgba, bgra}) {
                const std::string what = std::string(s.name) + " " + std::to_string(size.width) + "x" +
                                         std::to_string(size.height) + " to " + (target == rgba ? "RGBA8" : "BGRA8");
                expect_same(s.format, target, size.width, size.height, blocks, what);
            }
        }
    }
}

// Every pair of endpoints of a channel, with every index: BC1's 5- and 6-bit
// channels in both colour orders (four colours, and three colours with the
// transparent texel), and the 8-bit values of BC4 and of BC3's alpha (six and
// four values between the endpoints).
TEST_F(GpuBcDecoder, EveryEndpointPairMatchesThePass) {
    // BC1: block k has green endpoints (k % 64, k / 64) and red and blue
    // endpoints from the same bits, so the 16-bit colours take both orders
    // and equal values; each row of indices is 0, 1, 2, 3.
    {
        Bytes blocks(64 * 64 * 8);
        for (uint32_t k = 0; k < 64 * 64; ++k) {
            const uint32_t g0 = k % 64, g1 = k / 64;
            const uint32_t r0 = g0 % 32, r1 = g1 % 32, b0 = g1 / 2, b1 = g0 / 2;
            const uint32_t c0 = (r0 << 11) | (g0 << 5) | b0;
            const uint32_t c1 = (r1 << 11) | (g1 << 5) | b1;
            const uint32_t words[2] = {c0 | (c1 << 16), 0xE4E4E4E4u};
            std::memcpy(&blocks[k * 8], words, 8);
        }
        expect_same(F::Bc1RgbaUnorm, F::Rgba8Unorm, 256, 256, blocks, "BC1 endpoint pairs");
        expect_same(F::Bc1RgbaUnormSrgb, F::Rgba8UnormSrgb, 256, 256, blocks, "BC1 sRGB endpoint pairs");
    }
    // BC4: block k has endpoints (k % 256, k / 256); texels 0 to 7 and 8 to
    // 15 take indices 0 to 7.
    {
        Bytes blocks(256 * 256 * 8);
        uint64_t indices = 0;
        for (uint64_t i = 0; i < 16; ++i) indices |= (i % 8) << (3 * i);
        for (uint32_t k = 0; k < 256 * 256; ++k) {
            const uint64_t block = (k % 256) | uint64_t{k / 256} << 8 | indices << 16;
            std::memcpy(&blocks[k * 8], &block, 8);
        }
        expect_same(F::Bc4RUnorm, F::Rgba8Unorm, 1024, 1024, blocks, "BC4 endpoint pairs");
        // The same values as BC3's alpha, under a colour block of zeros.
        Bytes bc3(256 * 256 * 16, 0);
        for (size_t k = 0; k < 256 * 256; ++k) std::memcpy(&bc3[k * 16], &blocks[k * 8], 8);
        expect_same(F::Bc3RgbaUnorm, F::Rgba8Unorm, 1024, 1024, bc3, "BC3 alpha endpoint pairs");
    }
}

// Hand-made BC7 blocks: the invalid mode (no mode bit in the first byte),
// each mode with all-zero and all-one payloads, and modes 4 and 5 with every
// rotation and index selection.
TEST_F(GpuBcDecoder, Bc7EdgeBlocksMatchThePass) {
    std::vector<Bytes> list;
    list.push_back(Bytes(16, 0));
    Bytes invalid = random_bytes(16, 99);
    invalid[0] = 0;
    list.push_back(invalid);
    for (int mode = 0; mode < 8; ++mode) {
        Bytes zeros(16, 0), ones(16, 0xFF);
        zeros[0] = static_cast<uint8_t>(1u << mode);
        ones[0] = static_cast<uint8_t>((0xFFu << mode) & 0xFF);
        list.push_back(zeros);
        list.push_back(ones);
    }
    for (int mode : {4, 5}) {
        for (uint32_t rotation = 0; rotation < 4; ++rotation)
            for (uint32_t selection = 0; selection < (mode == 4 ? 2u : 1u); ++selection)
                for (uint32_t seed = 0; seed < 4; ++seed) {
                    Bytes b = random_bytes(16, 1000 + seed + rotation * 8 + selection * 32 + mode * 64);
                    // The mode bits, the rotation and (mode 4) the selection fill the first byte.
                    b[0] = static_cast<uint8_t>((1u << mode) | (rotation << (mode + 1)) | (selection << (mode + 3)));
                    list.push_back(b);
                }
    }
    Bytes blocks;
    for (const Bytes& b : list) blocks.insert(blocks.end(), b.begin(), b.end());
    const uint32_t width = static_cast<uint32_t>(list.size() * 4);
    expect_same(F::Bc7RgbaUnorm, F::Rgba8Unorm, width, 4, blocks, "BC7 edge blocks");
}

// An image whose texels exceed the largest storage buffer range the device
// allows (128 MiB on the software device) is decoded in bands of block rows;
// the rows on both sides of a band boundary, and the first rows, match the
// pass's decode of the same blocks.
TEST_F(GpuBcDecoder, LargeImagesAreDecodedInBands) {
    constexpr uint32_t kWidth = 16384, kHeight = 2056;  // 134.7 MB of texels
    const size_t row_bytes = size_t{kWidth / 4} * 8;     // one row of BC1 blocks
    const Bytes blocks = random_bytes(row_bytes * (kHeight / 4), 77);
    auto decoded = GpuConverter::convert_pixels(*gpu_, F::Bc1RgbaUnorm, F::Rgba8Unorm, kWidth, kHeight, {}, blocks);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    ASSERT_EQ(decoded->size(), size_t{kWidth} * kHeight * 4);
    for (uint32_t first_row : {0u, 2040u}) {
        const Bytes window(blocks.begin() + static_cast<std::ptrdiff_t>(row_bytes * (first_row / 4)),
                           blocks.begin() + static_cast<std::ptrdiff_t>(row_bytes * (first_row / 4 + 4)));
        auto sampled =
            GpuConverter::convert_pixels_by_sampling(*gpu_, F::Bc1RgbaUnorm, F::Rgba8Unorm, kWidth, 16, {}, window);
        ASSERT_TRUE(sampled.ok()) << sampled.error().to_string();
        const size_t start = size_t{first_row} * kWidth * 4;
        EXPECT_TRUE(std::equal(sampled->begin(), sampled->end(),
                               decoded->begin() + static_cast<std::ptrdiff_t>(start)))
            << "rows " << first_row << " to " << first_row + 15;
    }
}

// The decoders use no texture, so a side beyond the device's 2D limit is
// decoded whole; the pass draws the same image in tiles, with the same bytes.
TEST_F(GpuBcDecoder, SidesBeyondTheDeviceLimitMatchThePassInTiles) {
    const uint32_t beyond = gpu_->limits().max_texture_dimension_2d + 4;
    const Bytes wide = random_bytes(size_t{(beyond + 3) / 4} * 8, 91);  // one row of BC1 blocks
    expect_same(F::Bc1RgbaUnorm, F::Rgba8Unorm, beyond, 4, wide, "BC1 wide");
    const Bytes tall = random_bytes(size_t{(beyond + 3) / 4} * 2 * 16, 92);  // two columns of BC7 blocks
    expect_same(F::Bc7RgbaUnorm, F::Bgra8Unorm, 7, beyond, tall, "BC7 tall");
}

}  // namespace
}  // namespace kelvor
