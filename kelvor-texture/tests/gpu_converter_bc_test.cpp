// Block-compressed images decoded by the GPU pass, checked against Pillow's
// bcn decoder. BC1 to BC5 fixtures are encoded with libsquish from a
// synthetic picture; BC6H and BC7 fixtures are hand-built blocks covering
// every mode with seeded random payloads.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <squish.h>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_writer.hpp"
#include "support/gpu_test.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using Bytes = std::vector<uint8_t>;

// Smooth gradients with some noise and a varying alpha.
Bytes test_picture(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes rgba(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
            const int noise = static_cast<int>(random() % 24) - 12;
            p[0] = static_cast<uint8_t>(std::clamp<int>(x * 255 / std::max(1u, width - 1) + noise, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp<int>(y * 255 / std::max(1u, height - 1) - noise, 0, 255));
            p[2] = static_cast<uint8_t>((x * 7 + y * 13 + seed * 31) & 0xFF);
            p[3] = static_cast<uint8_t>(std::clamp<int>(255 - (x + y) * 3 + noise, 0, 255));
        }
    return rgba;
}

Bytes squish_encode(const Bytes& rgba, uint32_t width, uint32_t height, int flags) {
    Bytes blocks(squish::GetStorageRequirements(static_cast<int>(width), static_cast<int>(height), flags));
    squish::CompressImage(rgba.data(), static_cast<int>(width), static_cast<int>(height), blocks.data(),
                          flags | squish::kColourClusterFit);
    return blocks;
}

// BC7 blocks cycling through the eight modes: the mode is the position of the
// lowest set bit of the first byte; everything after it is random.
Bytes bc7_blocks(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes blocks(count * 16);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* b = &blocks[i * 16];
        for (int k = 0; k < 16; ++k) b[k] = static_cast<uint8_t>(random());
        const int mode = static_cast<int>(i % 8);
        b[0] = static_cast<uint8_t>(((b[0] << (mode + 1)) | (1u << mode)) & 0xFF);
    }
    return blocks;
}

struct Bc6hMode {
    uint8_t bits;  // 2 or 5
    uint8_t code;
};
// The fourteen defined BC6H mode codes (the reserved ones are left out).
constexpr Bc6hMode kBc6hModes[] = {{2, 0x00}, {2, 0x01}, {5, 0x02}, {5, 0x06}, {5, 0x0A}, {5, 0x0E}, {5, 0x12},
                                   {5, 0x16}, {5, 0x1A}, {5, 0x1E}, {5, 0x03}, {5, 0x07}, {5, 0x0B}, {5, 0x0F}};
// The two modes whose endpoints are stored whole rather than as deltas.
constexpr Bc6hMode kBc6hPlainModes[] = {{5, 0x1E}, {5, 0x03}};

// BC6H blocks cycling through `modes`, with random endpoints and indices.
Bytes bc6h_blocks(size_t count, uint32_t seed, std::span<const Bc6hMode> modes) {
    std::mt19937 random(seed);
    Bytes blocks(count * 16);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* b = &blocks[i * 16];
        for (int k = 0; k < 16; ++k) b[k] = static_cast<uint8_t>(random());
        const Bc6hMode& mode = modes[i % modes.size()];
        const uint8_t mask = static_cast<uint8_t>((1u << mode.bits) - 1);
        b[0] = static_cast<uint8_t>((b[0] & ~mask) | mode.code);
    }
    return blocks;
}

// One 128-bit block from (value, bit count) fields, least significant first.
Bytes pack_block(std::initializer_list<std::pair<uint64_t, int>> fields) {
    Bytes block(16, 0);
    int pos = 0;
    for (auto [value, bits] : fields)
        for (int i = 0; i < bits; ++i, ++pos)
            if ((value >> i) & 1) block[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
    EXPECT_EQ(pos, 128);
    return block;
}

// Pillow's decode of a block-aligned width x height surface, as RGBA bytes.
Bytes pillow_decode(int bc, const char* pixel_format, uint32_t width, uint32_t height, const Bytes& blocks) {
    test::TempDir dir;
    const auto in = dir.write("blocks.bin", blocks);
    const auto out = dir.path() / "rgba.bin";
    const std::string script = (test::source_dir() / "kelvor-texture/tests/bcn_decode.py").string();
    const std::string command = test::python() + " '" + script + "' " + std::to_string(bc) + " " + pixel_format +
                                " " + std::to_string(width) + " " + std::to_string(height) + " '" + in.string() +
                                "' '" + out.string() + "'";
    EXPECT_EQ(test::run_command(command), 0) << command;
    const std::string text = test::read_file(out);
    return Bytes(text.begin(), text.end());
}

Image make_image(ImageFormat format, uint32_t width, uint32_t height, const std::vector<Bytes>& frames,
                 uint32_t mipmaps = 1) {
    auto image = Image::create(width, height, mipmaps, format);
    EXPECT_TRUE(image.ok());
    for (const Bytes& frame : frames) {
        Bytes bytes = frame;
        bytes.resize(std::max<size_t>(bytes.size(), image->frame_size()));
        EXPECT_TRUE(image->push_frame(std::move(bytes)).ok());
    }
    return std::move(*image);
}

// Checks `got` against `want` channel by channel (RGBA bytes); `channels`
// limits the comparison to the first ones.
void expect_close(const Bytes& got, const Bytes& want, int tolerance, const std::string& what, int channels = 4) {
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t bad = 0;
    size_t first = 0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (static_cast<int>(i % 4) >= channels) continue;
        const int d = std::abs(int{got[i]} - int{want[i]});
        if (d > tolerance) {
            if (bad++ == 0) first = i;
        }
        worst = std::max(worst, d);
    }
    EXPECT_EQ(bad, 0u) << what << ": " << bad << " channels off by more than " << tolerance << " (worst " << worst
                       << "), first at pixel " << first / 4 << " channel " << first % 4 << ": got "
                       << int{got[first]} << ", want " << int{want[first]};
}

// The pixels of a converted image as 8-bit RGBA, whatever the target format.
Bytes as_rgba8(const Image& image) {
    const auto bytes = image.frame(0).bytes();
    const size_t pixels = size_t{image.width()} * image.height();
    Bytes rgba(pixels * 4, 0);
    auto unit = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* out = &rgba[i * 4];
        switch (image.format()) {
            case ImageFormat::R8G8B8A8_UNORM:
            case ImageFormat::R8G8B8A8_UNORM_SRGB: std::copy_n(&bytes[i * 4], 4, out); break;
            case ImageFormat::B8G8R8A8_UNORM:
            case ImageFormat::B8G8R8A8_UNORM_SRGB:
                out[0] = bytes[i * 4 + 2];
                out[1] = bytes[i * 4 + 1];
                out[2] = bytes[i * 4 + 0];
                out[3] = bytes[i * 4 + 3];
                break;
            case ImageFormat::R8_UNORM: out[0] = bytes[i]; break;
            case ImageFormat::R16G16B16A16_UNORM:
                for (int c = 0; c < 4; ++c) {
                    const uint16_t v = static_cast<uint16_t>(bytes[i * 8 + c * 2] | (bytes[i * 8 + c * 2 + 1] << 8));
                    out[c] = unit(v / 65535.0f);
                }
                break;
            case ImageFormat::R32G32B32A32_FLOAT:
                for (int c = 0; c < 4; ++c) {
                    float v;
                    std::memcpy(&v, &bytes[i * 16 + c * 4], 4);
                    out[c] = unit(v);
                }
                break;
            default: ADD_FAILURE() << "unexpected format " << image_format_name(image.format()); return rgba;
        }
    }
    return rgba;
}

float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float linear_to_srgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

struct Fixture {
    const char* name;
    ImageFormat format;
    int bc;                    // Pillow's BC number
    const char* pixel_format;  // Pillow's variant, "-" for the default
    Bytes blocks;
    int tolerance;
};

constexpr uint32_t kSide = 32;

std::vector<Fixture> fixtures() {
    const Bytes picture = test_picture(kSide, kSide, 7);
    const size_t blocks = (kSide / 4) * (kSide / 4);
    return {
        {"BC1", ImageFormat::BC1_UNORM, 1, "-", squish_encode(picture, kSide, kSide, squish::kDxt1), 1},
        {"BC2", ImageFormat::BC2_UNORM, 2, "-", squish_encode(picture, kSide, kSide, squish::kDxt3), 1},
        {"BC3", ImageFormat::BC3_UNORM, 3, "-", squish_encode(picture, kSide, kSide, squish::kDxt5), 1},
        {"BC4", ImageFormat::BC4_UNORM, 4, "-", squish_encode(picture, kSide, kSide, squish::kBc4), 1},
        {"BC5", ImageFormat::BC5_UNORM, 5, "-", squish_encode(picture, kSide, kSide, squish::kBc5), 1},
        // Pillow truncates BC6H's floats to bytes where the GPU rounds.
        {"BC6H unsigned", ImageFormat::BC6H_UF16, 6, "-", bc6h_blocks(blocks, 11, kBc6hModes), 2},
        // Pillow 9.4 does not sign-extend signed endpoints stored as deltas:
        // the signed comparison keeps to the modes with whole endpoints (the
        // delta modes are checked by hand below).
        {"BC6H signed", ImageFormat::BC6H_SF16, 6, "BC6HS", bc6h_blocks(blocks, 12, kBc6hPlainModes), 2},
        {"BC7", ImageFormat::BC7_UNORM, 7, "-", bc7_blocks(blocks, 13), 1},
    };
}

using GpuConverterBc = test::GpuTest;

TEST_F(GpuConverterBc, EveryWriterTargetMatchesPillow) {
    for (const Fixture& f : fixtures()) {
        const Bytes want = pillow_decode(f.bc, f.pixel_format, kSide, kSide, f.blocks);
        for (ImageFileType type : {ImageFileType::Png, ImageFileType::Tiff, ImageFileType::Tga}) {
            const ImageFormat target = target_format(f.format, type);
            const std::string what =
                std::string(f.name) + " to " + std::string(image_format_name(target));
            Image image = make_image(f.format, kSide, kSide, {f.blocks});
            auto converted = image.convert(target);
            ASSERT_TRUE(converted.ok()) << what << ": " << converted.error().to_string();
            ASSERT_EQ(image.format(), target);
            ASSERT_EQ(image.frame(0).size(), surface_size(target, kSide, kSide)) << what;
            const int channels = target == ImageFormat::R8_UNORM ? 1 : 4;
            expect_close(as_rgba8(image), want, f.tolerance, what, channels);
        }
    }
}

// Wider than the device's textures (16,388 on the software device): BC1 takes
// the compute decoder, which has no such limit, BC6H the pass in tiles; both
// convert for every writer as smaller images do, match Pillow and are written.
TEST_F(GpuConverterBc, WiderThanTheDeviceLimitConvertsForEveryWriter) {
    auto gpu = GpuInstance::get();
    ASSERT_TRUE(gpu.ok());
    const uint32_t width = ((*gpu)->limits().max_texture_dimension_2d + 4 + 3) / 4 * 4;
    constexpr uint32_t kHeight = 4;
    const size_t blocks = width / 4;
    const Fixture wide[] = {
        {"BC1", ImageFormat::BC1_UNORM, 1, "-",
         squish_encode(test_picture(width, kHeight, 5), width, kHeight, squish::kDxt1), 1},
        {"BC6H unsigned", ImageFormat::BC6H_UF16, 6, "-", bc6h_blocks(blocks, 21, kBc6hModes), 2},
    };
    for (const Fixture& f : wide) {
        const Bytes want = pillow_decode(f.bc, f.pixel_format, width, kHeight, f.blocks);
        for (ImageFileType type : {ImageFileType::Png, ImageFileType::Tiff, ImageFileType::Tga}) {
            const ImageFormat target = target_format(f.format, type);
            const std::string what = std::string(f.name) + " to " + std::string(image_format_name(target));
            Image image = make_image(f.format, width, kHeight, {f.blocks});
            auto converted = image.convert(target);
            ASSERT_TRUE(converted.ok()) << what << ": " << converted.error().to_string();
            expect_close(as_rgba8(image), want, f.tolerance, what);
            MemorySink sink;
            EXPECT_TRUE(write_image(image, sink, type).ok()) << what;
        }
    }
}

// sRGB sources: sampling decodes to linear values, so UNORM targets get
// linear values and sRGB targets get the source values back.
TEST_F(GpuConverterBc, SrgbSources) {
    const Bytes picture = test_picture(kSide, kSide, 3);
    struct Case {
        ImageFormat format;
        int bc;
        Bytes blocks;
    };
    const Case cases[] = {
        {ImageFormat::BC1_UNORM_SRGB, 1, squish_encode(picture, kSide, kSide, squish::kDxt1)},
        {ImageFormat::BC3_UNORM_SRGB, 3, squish_encode(picture, kSide, kSide, squish::kDxt5)},
        {ImageFormat::BC7_UNORM_SRGB, 7, bc7_blocks(64, 5)},
    };
    for (const Case& c : cases) {
        const Bytes encoded = pillow_decode(c.bc, "-", kSide, kSide, c.blocks);
        Bytes linear = encoded;
        for (size_t i = 0; i < linear.size(); ++i)
            if (i % 4 != 3) linear[i] = to_byte(srgb_to_linear(encoded[i] / 255.0f));

        Image to_unorm = make_image(c.format, kSide, kSide, {c.blocks});
        ASSERT_TRUE(to_unorm.convert(ImageFormat::R8G8B8A8_UNORM).ok());
        // The GPU interpolates the block's sRGB values more finely than Pillow's
        // bytes; the steeper linear curve can turn that into 2 steps.
        expect_close(as_rgba8(to_unorm), linear, 2, std::string(image_format_name(c.format)) + " to UNORM");

        for (ImageFormat target : {ImageFormat::R8G8B8A8_UNORM_SRGB, ImageFormat::B8G8R8A8_UNORM_SRGB}) {
            Image to_srgb = make_image(c.format, kSide, kSide, {c.blocks});
            ASSERT_TRUE(to_srgb.convert(target).ok());
            expect_close(as_rgba8(to_srgb), encoded, 1,
                         std::string(image_format_name(c.format)) + " to " + std::string(image_format_name(target)));
        }
    }
}

// Z rebuilt from two channels (and Y flipped) the way the pass does it.
std::array<uint8_t, 3> rebuilt_normal(float r, float g, bool invert_y) {
    const float x = r / 255.0f * 2.0f - 1.0f;
    const float y = g / 255.0f * 2.0f - 1.0f;
    const float z = std::sqrt(1.0f - std::clamp(x * x + y * y, 0.0f, 1.0f));
    const float n = std::sqrt(x * x + y * y + z * z);
    const float ny = y / n * 0.5f + 0.5f;
    return {to_byte(x / n * 0.5f + 0.5f), to_byte(invert_y ? 1.0f - ny : ny), to_byte(z / n * 0.5f + 0.5f)};
}

// Checks rebuilt normals against those of Pillow's BC5 decode. The GPU decodes
// BC5 more finely than Pillow's bytes and Z is steep near the rim of the unit
// circle, so each channel may lie anywhere between the results for the inputs
// one step around Pillow's, plus one step.
void expect_normals(const Bytes& got, const Bytes& decoded, bool invert_y, const std::string& what) {
    ASSERT_EQ(got.size(), decoded.size());
    size_t bad = 0;
    for (size_t i = 0; i < decoded.size(); i += 4) {
        std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
        for (float dr : {-1.0f, 0.0f, 1.0f})
            for (float dg : {-1.0f, 0.0f, 1.0f}) {
                const auto n = rebuilt_normal(decoded[i] + dr, decoded[i + 1] + dg, invert_y);
                for (int c = 0; c < 3; ++c) {
                    lo[c] = std::min(lo[c], int{n[c]});
                    hi[c] = std::max(hi[c], int{n[c]});
                }
            }
        for (int c = 0; c < 3; ++c)
            if (got[i + c] + 1 < lo[c] || got[i + c] > hi[c] + 1) {
                if (bad++ == 0)
                    ADD_FAILURE() << what << ": pixel " << i / 4 << " channel " << c << " is " << int{got[i + c]}
                                  << ", want " << lo[c] << " to " << hi[c];
            }
        if (got[i + 3] != 255) ++bad;
    }
    EXPECT_EQ(bad, 0u) << what;
}

TEST_F(GpuConverterBc, NormalMapOptions) {
    const Bytes picture = test_picture(kSide, kSide, 21);
    const Bytes bc5 = squish_encode(picture, kSide, kSide, squish::kBc5);
    const Bytes bc5_decoded = pillow_decode(5, "-", kSide, kSide, bc5);
    const Bytes bc3 = squish_encode(picture, kSide, kSide, squish::kDxt5);
    const Bytes bc3_decoded = pillow_decode(3, "-", kSide, kSide, bc3);
    struct Case {
        const char* name;
        ImageConvertOptions options;
        bool invert_y;
    };
    const Case cases[] = {
        {"ReconstructZ", ImageConvertOptions::reconstruct_z(), false},
        {"ReconstructZInvertY", ImageConvertOptions::reconstruct_z_invert_y(), true},
        {"AutoReconstructZ on BC5", ImageConvertOptions::auto_reconstruct_z(), false},
        {"AutoReconstructZInvertY on BC5", ImageConvertOptions::auto_reconstruct_z_invert_y(), true},
    };
    for (const Case& c : cases) {
        Image image = make_image(ImageFormat::BC5_UNORM, kSide, kSide, {bc5});
        auto converted = image.convert(ImageFormat::R8G8B8A8_UNORM, c.options);
        ASSERT_TRUE(converted.ok()) << c.name << ": " << converted.error().to_string();
        expect_normals(as_rgba8(image), bc5_decoded, c.invert_y, c.name);
    }

    // Only BC5 sources are treated as normal maps: others convert plainly.
    Image plain = make_image(ImageFormat::BC3_UNORM, kSide, kSide, {bc3});
    ASSERT_TRUE(plain.convert(ImageFormat::R8G8B8A8_UNORM, ImageConvertOptions::auto_reconstruct_z_invert_y()).ok());
    expect_close(as_rgba8(plain), bc3_decoded, 1, "AutoReconstructZInvertY on BC3");
}

// Signed BC6H endpoints stored as deltas are sign-extended after the deltas
// are added: a block of mode 12 (11-bit base, 9-bit deltas) whose second
// endpoint is 1 + (-2) = -1 decodes, at index 15, to the half float -46 x 2^-24
// (the signed unquantisation of -1 at 11 bits is -48, scaled by 31/32), and
// the first endpoint, at index 0, to +46 x 2^-24. Without the sign extension
// the second endpoint would be 2047, the largest value.
TEST_F(GpuConverterBc, SignedBc6hDeltaEndpoints) {
    const uint64_t base = 1, delta = 0x1FE;  // 9-bit -2
    // Pixel 0 (whose index has 3 bits) takes index 0, all others index 15.
    uint64_t indices = 0;
    for (int i = 3; i < 63; ++i) indices |= uint64_t{1} << i;
    const Bytes block = pack_block({{0x07, 5},
                                    {base, 10}, {base, 10}, {base, 10},
                                    {delta, 9}, {0, 1}, {delta, 9}, {0, 1}, {delta, 9}, {0, 1},
                                    {indices, 63}});
    Image image = make_image(ImageFormat::BC6H_SF16, 4, 4, {block});
    ASSERT_TRUE(image.convert(ImageFormat::R32G32B32A32_FLOAT).ok());
    std::vector<float> rgba(16 * 4);
    std::memcpy(rgba.data(), image.frame(0).data(), rgba.size() * 4);
    const float unit = std::ldexp(1.0f, -24);
    for (int pixel = 0; pixel < 16; ++pixel) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rgba[pixel * 4 + c], (pixel == 0 ? 46.0f : -46.0f) * unit) << "pixel " << pixel << " channel " << c;
        EXPECT_EQ(rgba[pixel * 4 + 3], 1.0f);
    }
}

TEST_F(GpuConverterBc, ScaleBias) {
    const Bytes picture = test_picture(kSide, kSide, 5);
    const Bytes bc1 = squish_encode(picture, kSide, kSide, squish::kDxt1);
    const Bytes decoded = pillow_decode(1, "-", kSide, kSide, bc1);

    // A plain source: RGB x 0.5 + 0.25, alpha kept.
    Bytes want = decoded;
    for (size_t i = 0; i < want.size(); ++i)
        if (i % 4 != 3) want[i] = to_byte(decoded[i] / 255.0f * 0.5f + 0.25f);
    Image image = make_image(ImageFormat::BC1_UNORM, kSide, kSide, {bc1});
    ASSERT_TRUE(image.convert(ImageFormat::R8G8B8A8_UNORM, ImageConvertOptions::scale_bias(0.5f, 0.25f)).ok());
    expect_close(as_rgba8(image), want, 1, "BC1 scale and bias");

    // An sRGB source through the transform: adjusted in linear light on the
    // GPU and encoded again into an sRGB image with one level.
    Bytes want_srgb = decoded;
    for (size_t i = 0; i < want_srgb.size(); ++i)
        if (i % 4 != 3) {
            const float linear = srgb_to_linear(decoded[i] / 255.0f) * 2.0f;
            want_srgb[i] = to_byte(linear_to_srgb(std::min(linear, 1.0f)));
        }
    Image srgb = make_image(ImageFormat::BC1_UNORM_SRGB, kSide, kSide, {bc1}, 3);
    auto transformed = srgb.transform(ImageTransform::scale_bias(2.0f, 0.0f));
    ASSERT_TRUE(transformed.ok()) << transformed.error().to_string();
    EXPECT_EQ(srgb.format(), ImageFormat::R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(srgb.mipmaps(), 1u);
    expect_close(as_rgba8(srgb), want_srgb, 2, "BC1 sRGB scale and bias");
}

// Sides that are not a multiple of the block size: the partial blocks at the
// right and bottom edges are cut.
TEST_F(GpuConverterBc, PartialBlocksAtTheEdges) {
    struct Case {
        ImageFormat format;
        int bc;
        uint32_t width, height;
    };
    const Case cases[] = {{ImageFormat::BC1_UNORM, 1, 6, 6}, {ImageFormat::BC7_UNORM, 7, 5, 3},
                          {ImageFormat::BC4_UNORM, 4, 1, 9}};
    for (const Case& c : cases) {
        const uint32_t padded_w = (c.width + 3) / 4 * 4, padded_h = (c.height + 3) / 4 * 4;
        const Bytes picture = test_picture(padded_w, padded_h, 9);
        const Bytes blocks = c.bc == 7   ? bc7_blocks(padded_w / 4 * (padded_h / 4), 17)
                             : c.bc == 1 ? squish_encode(picture, padded_w, padded_h, squish::kDxt1)
                                         : squish_encode(picture, padded_w, padded_h, squish::kBc4);
        const Bytes padded = pillow_decode(c.bc, "-", padded_w, padded_h, blocks);
        Bytes want;
        for (uint32_t y = 0; y < c.height; ++y)
            want.insert(want.end(), padded.begin() + y * padded_w * 4, padded.begin() + (y * padded_w + c.width) * 4);

        Image image = make_image(c.format, c.width, c.height, {blocks});
        auto converted = image.convert(ImageFormat::R8G8B8A8_UNORM);
        ASSERT_TRUE(converted.ok()) << converted.error().to_string();
        expect_close(as_rgba8(image), want, 1,
                     std::string(image_format_name(c.format)) + " " + std::to_string(c.width) + "x" +
                         std::to_string(c.height));
    }
}

// Only the top level of every frame is converted; lower levels are dropped.
TEST_F(GpuConverterBc, EachFrameKeepsOnlyItsTopLevel) {
    const Bytes a = squish_encode(test_picture(16, 16, 1), 16, 16, squish::kDxt5);
    const Bytes b = squish_encode(test_picture(16, 16, 2), 16, 16, squish::kDxt5);
    // 5 levels: the top level's blocks followed by noise in the lower levels.
    auto with_levels = [](Bytes top) {
        top.resize(surface_size(ImageFormat::BC3_UNORM, 16, 16) + 4 * 16 * 3, 0xA5);
        return top;
    };
    Image image = make_image(ImageFormat::BC3_UNORM, 16, 16, {with_levels(a), with_levels(b)}, 5);
    ASSERT_TRUE(image.convert(ImageFormat::R8G8B8A8_UNORM).ok());
    EXPECT_EQ(image.mipmaps(), 1u);
    ASSERT_EQ(image.frame_count(), 2u);
    EXPECT_EQ(image.frame(0).size(), 16u * 16 * 4);
    EXPECT_EQ(image.frame(1).size(), 16u * 16 * 4);
    Image first = make_image(ImageFormat::R8G8B8A8_UNORM, 16, 16, {Bytes(image.frame(0).bytes().begin(),
                                                                         image.frame(0).bytes().end())});
    Image second = make_image(ImageFormat::R8G8B8A8_UNORM, 16, 16, {Bytes(image.frame(1).bytes().begin(),
                                                                          image.frame(1).bytes().end())});
    expect_close(as_rgba8(first), pillow_decode(3, "-", 16, 16, a), 1, "frame 0");
    expect_close(as_rgba8(second), pillow_decode(3, "-", 16, 16, b), 1, "frame 1");
}

}  // namespace
}  // namespace kelvor
