/*
 * Tests the 8-bit pixel transforms: rebuilding a normal map's Z from its X and Y, linear and sRGB
 * scale-bias, and the float helpers behind them. Small one-row images are built with rgba and read
 * back with pixel. Larger checks compare Image::transform output with the free functions
 * reconstruct_normal, scale_bias_linear and scale_bias_srgb. Those functions are in turn compared
 * byte for byte with a single-precision reference script run through Python.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kelvor/texture/image.hpp"
#include "kelvor/texture/transform_math.hpp"
#include "support/temp_dir.hpp"

using kelvor::Image;
using kelvor::ImageError;
using kelvor::ImageFormat;
using kelvor::ImageTransform;

namespace {

// Builds a one-row image, one pixel per array entry, and fills its single frame through the buffer
// returned by create_frame. Any 4-byte-per-pixel format can be passed; the bytes are stored in the
// given order whatever the channel meaning.
Image rgba(std::vector<std::array<uint8_t, 4>> pixels, ImageFormat f = ImageFormat::R8G8B8A8_UNORM) {
    auto image = Image::create(static_cast<uint32_t>(pixels.size()), 1, 1, f);
    EXPECT_TRUE(image.ok());
    auto bytes = image->create_frame();
    EXPECT_TRUE(bytes.ok());
    for (size_t i = 0; i < pixels.size(); ++i)
        for (size_t k = 0; k < 4; ++k) (*bytes)[i * 4 + k] = pixels[i][k];
    return std::move(*image);
}

// Reads the i-th pixel of frame 0, assuming 4 bytes per pixel and no row padding.
std::array<uint8_t, 4> pixel(const Image& image, size_t i) {
    const uint8_t* p = image.frame(0).data() + i * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

// The input Z and alpha bytes (9, 9) are ignored, and the output alpha is 255. A centred (128,
// 128) gives Z at full 255, while X at 255 leaves Z at its midpoint 128. For (255, 255), X and Y
// together exceed unit length, so they are scaled back to about 0.707 each, stored as 218, with Z
// at 128. With invert_y, Y 0 becomes 255.
TEST(Transform, ReconstructZ) {
    struct Case {
        std::array<uint8_t, 4> in;
        bool invert_y;
        std::array<uint8_t, 4> out;
    } cases[] = {
        {{128, 128, 9, 9}, false, {128, 128, 255, 255}},
        {{255, 128, 9, 9}, false, {255, 128, 128, 255}},
        {{255, 255, 0, 0}, false, {218, 218, 128, 255}},
        {{128, 0, 0, 0}, true, {128, 255, 128, 255}},
        {{0, 128, 0, 0}, false, {0, 128, 128, 255}},
    };
    for (const Case& c : cases) {
        Image image = rgba({c.in});
        ASSERT_TRUE(image.transform(c.invert_y ? ImageTransform::reconstruct_z_invert_y() : ImageTransform::reconstruct_z()).ok());
        EXPECT_EQ(pixel(image, 0), c.out) << int(c.in[0]) << "," << int(c.in[1]);
    }
}

// A 512 x 512 image takes the lookup-table path, so its output must match the direct formula. Red
// (i*7) and green (i/3), both wrapped to a byte, vary independently enough to cover many pairs.
// Every 97th pixel is compared.
TEST(Transform, ReconstructZTableMatchesDirectFormula) {
    // A large image goes through the lookup table; it must give the formula's bytes.
    const uint32_t side = 512;
    auto image = Image::create(side, side, 1, ImageFormat::R8G8B8A8_UNORM);
    ASSERT_TRUE(image.ok());
    auto bytes = image->create_frame();
    ASSERT_TRUE(bytes.ok());
    for (size_t i = 0; i < size_t{side} * side; ++i) {
        (*bytes)[i * 4] = static_cast<uint8_t>(i * 7);
        (*bytes)[i * 4 + 1] = static_cast<uint8_t>(i / 3);
    }
    ASSERT_TRUE(image->reconstruct_z(true).ok());
    for (size_t i = 0; i < size_t{side} * side; i += 97)
        ASSERT_EQ(pixel(*image, i), kelvor::reconstruct_normal(static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i / 3), true));
}

// Block-compressed data is refused by format, even though the image has a frame.
TEST(Transform, ReconstructZRefusesOtherFormats) {
    auto bc5 = Image::create(4, 4, 1, ImageFormat::BC5_UNORM);
    ASSERT_TRUE(bc5.ok());
    ASSERT_TRUE(bc5->create_frame().ok());
    EXPECT_EQ(bc5->transform(ImageTransform::reconstruct_z()).error(), ImageError::unsupported_format(ImageFormat::BC5_UNORM));
}

// With scale 2 and bias 0, channels double and clamp at 255 (200 and 128 both give 255), and alpha
// (77, 1) is never touched.
TEST(Transform, ScaleBiasLinear) {
    Image image = rgba({{100, 200, 10, 77}, {0, 255, 128, 1}});
    ASSERT_TRUE(image.transform(ImageTransform::scale_bias(2, 0)).ok());
    EXPECT_EQ(pixel(image, 0), (std::array<uint8_t, 4>{200, 255, 20, 77}));
    EXPECT_EQ(pixel(image, 1), (std::array<uint8_t, 4>{0, 255, 255, 1}));
    // A NaN scale gives 0, never undefined behaviour.
    Image nan = rgba({{100, 200, 10, 77}});
    ASSERT_TRUE(nan.transform(ImageTransform::scale_bias(std::numeric_limits<float>::quiet_NaN(), 0)).ok());
    // A NaN product converts to 0 in every colour channel, while alpha still passes through.
    EXPECT_EQ(pixel(nan, 0), (std::array<uint8_t, 4>{0, 0, 0, 77}));
}

// BGRA input is reordered to RGBA before scaling, and the image's format becomes RGBA8. A bias of
// 0.5 adds 127.5, so the stored red 30 becomes 157.5 and rounds to 158, then 148 and 138 for green
// and blue.
TEST(Transform, ScaleBiasOnBgraReordersFirst) {
    Image image = rgba({{10, 20, 30, 40}}, ImageFormat::B8G8R8A8_UNORM);
    ASSERT_TRUE(image.transform(ImageTransform::scale_bias(1, 0.5f)).ok());
    EXPECT_EQ(image.format(), ImageFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(pixel(image, 0), (std::array<uint8_t, 4>{158, 148, 138, 40}));
}

TEST(Transform, SrgbPowerApproximationIsCloseToThePower) {
    // The check starts just above the 0.0031308 threshold of the sRGB curve's linear segment,
    // where the power curve takes over.
    for (float x = 0.0032f; x <= 1.0f; x += 0.001f) {
        const float p = kelvor::srgb_pow_approx(x);
        ASSERT_NEAR(p, std::pow(x, 1.0f / 2.4f), 2e-3f) << x;
    }
    // Values of the approximation's own arithmetic, fixed so vectorised
    // rewrites can be checked against them.
    EXPECT_EQ(kelvor::scale_bias_srgb(0, 1, 0), 0);
    EXPECT_EQ(kelvor::scale_bias_srgb(255, 1, 0), 255);
    EXPECT_EQ(kelvor::scale_bias_srgb(1, 1, 0), 13);
    // NaN maps to 0, and 0.5 (127.5 on the byte scale) rounds to 128.
    EXPECT_EQ(kelvor::unit_to_byte(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(kelvor::unit_to_byte(0.5f), 128);
}

// Only the colour channels are checked against bounds; alpha 9 must pass through, and the format
// stays sRGB, unlike the BGRA case, which changes format.
TEST(Transform, ScaleBiasOnSrgbDataIsReencoded) {
    // Decoded to 8-bit linear values on the GPU, adjusted, encoded again with
    // the power approximation: scale 1 gives back the input up to the loss of
    // the 8-bit linear step (large in the shadows).
    // The GPU may round the linear value to either neighbouring code.
    auto round_trip = [](uint8_t c, int code_shift) {
        const float s = c / 255.0f;
        const float linear = s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
        const float q = std::clamp(std::round(linear * 255.0f) + code_shift, 0.0f, 255.0f) / 255.0f;
        const float e = q <= 0.0031308f ? q * 12.92f : 1.055f * std::pow(q, 1 / 2.4f) - 0.055f;
        return static_cast<int>(std::lround(e * 255.0f));
    };
    std::vector<std::array<uint8_t, 4>> pixels;
    // Red rises from 0 to 255 in steps of 5 while green falls, so both shadows and highlights are
    // covered.
    for (int v = 0; v < 256; v += 5) pixels.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), 128, 9});
    Image image = rgba(pixels, ImageFormat::R8G8B8A8_UNORM_SRGB);
    auto r = image.transform(ImageTransform::scale_bias(1, 0));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(image.format(), ImageFormat::R8G8B8A8_UNORM_SRGB);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const auto out = pixel(image, i);
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(out[c], round_trip(pixels[i][c], -1) - 1) << i << "/" << c;
            EXPECT_LE(out[c], round_trip(pixels[i][c], 1) + 1) << i << "/" << c;
        }
        EXPECT_EQ(out[3], 9);
    }
}

// The script prints records as a kind word, its parameters and one hex string. "normal" records
// carry the invert flag, then one RGB triple per (r, g) pair with g in the outer loop. Other
// records carry scale and bias, then one byte per input value, using scale_bias_srgb when the kind
// is "srgb" and the linear variant otherwise.
TEST(Transform, FormulasMatchASinglePrecisionReference) {
    // numpy computes the same formulas in float32 in the written order; every
    // byte must agree (bit-exact maths, no fused multiply-add).
    const std::string script = (kelvor::test::source_dir() / "kelvor-texture/tests/transform_oracle.py").string();
    std::string out;
    ASSERT_EQ(kelvor::test::run_command(kelvor::test::python() + " " + script, &out), 0);
    // Two lower-case hex digits per byte, high nibble first, to match the script's output.
    auto hex = [](uint8_t v) {
        static const char* digits = "0123456789abcdef";
        return std::string{digits[v >> 4], digits[v & 15]};
    };
    std::istringstream lines(out);
    std::string kind;
    size_t checked = 0;
    while (lines >> kind) {
        if (kind == "normal") {
            int invert;
            std::string expected;
            lines >> invert >> expected;
            std::string got;
            got.reserve(expected.size());
            for (uint32_t g = 0; g < 256; ++g)
                for (uint32_t r = 0; r < 256; ++r) {
                    const auto n = kelvor::reconstruct_normal(static_cast<uint8_t>(r), static_cast<uint8_t>(g), invert);
                    got += hex(n[0]) + hex(n[1]) + hex(n[2]);
                }
            EXPECT_EQ(got, expected) << "normals, invert " << invert;
        } else {
            float scale, bias;
            std::string expected;
            lines >> scale >> bias >> expected;
            std::string got;
            for (uint32_t c = 0; c < 256; ++c) {
                const auto v = static_cast<uint8_t>(c);
                got += hex(kind == "srgb" ? kelvor::scale_bias_srgb(v, scale, bias) : kelvor::scale_bias_linear(v, scale, bias));
            }
            EXPECT_EQ(got, expected) << kind << " " << scale << " " << bias;
        }
        ++checked;
    }
    // Exactly 12 records are expected, so an empty or short script output cannot pass.
    EXPECT_EQ(checked, 12u);
}
