/*
 * Checks Image::convert and Image::swizzle, mostly on the CPU. Tests build an image with
 * Image::create, add frames with create_frame, fill them from a repeating pixel pattern, convert,
 * and then compare the format, the level count and each frame's bytes. The table cases cover
 * widening and byte reordering, and the tests also cover bit unpacking from R1_UNORM, refusals
 * that leave the format as it was, and a float source that gets alpha and then goes through the
 * GPU.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kelvor/texture/image.hpp"

using kelvor::Image;
using kelvor::ImageConvertOptions;
using kelvor::ImageError;
using kelvor::ImageFormat;

namespace {

// Builds an image with `frames` frames, filling every byte of every level by cycling through
// `pixel`. A pattern that is not a whole pixel would therefore shear across levels.
Image filled(uint32_t w, uint32_t h, ImageFormat f, const std::vector<uint8_t>& pixel, uint32_t mips = 1,
             uint32_t frames = 1) {
    auto image = Image::create(w, h, mips, f);
    EXPECT_TRUE(image.ok());
    for (uint32_t i = 0; i < frames; ++i) {
        auto bytes = image->create_frame();
        EXPECT_TRUE(bytes.ok());
        // The index wraps over the whole frame rather than per level, so levels are filled back to
        // back with no gap in the pattern.
        for (size_t k = 0; k < bytes->size(); ++k) (*bytes)[k] = pixel[k % pixel.size()];
    }
    return std::move(*image);
}

// Copies one frame's bytes, all levels included, so the comparisons can use vector equality.
std::vector<uint8_t> bytes_of(const Image& image, size_t frame = 0) {
    auto b = image.frame(frame).bytes();
    return {b.begin(), b.end()};
}

// Builds the expected bytes as `n` copies of one pixel; 18 copies cover the three levels used
// below.
std::vector<uint8_t> repeat(const std::vector<uint8_t>& pixel, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

}  // namespace

// Each case only widens or reorders channels. Scale and bias options of 3 and 1 are passed anyway,
// and the expected bytes show they are not applied on these steps. Level count and frame count
// must also survive.
TEST(Convert, CpuStepsWidenAndReorderAllLevels) {
    struct Case {
        const char* name;
        ImageFormat from;
        std::vector<uint8_t> pixel;
        ImageFormat to;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"R8G8B8 to RGBA", ImageFormat::R8G8B8, {1, 2, 3}, ImageFormat::R8G8B8A8_UNORM, {1, 2, 3, 255}},
        {"R8G8B8 to BGRA", ImageFormat::R8G8B8, {1, 2, 3}, ImageFormat::B8G8R8A8_UNORM, {3, 2, 1, 255}},
        {"B8G8R8 to BGRA", ImageFormat::B8G8R8, {1, 2, 3}, ImageFormat::B8G8R8A8_UNORM, {1, 2, 3, 255}},
        {"B8G8R8 to RGBA", ImageFormat::B8G8R8, {1, 2, 3}, ImageFormat::R8G8B8A8_UNORM, {3, 2, 1, 255}},
        {"RGBA to ARGB", ImageFormat::R8G8B8A8_UNORM, {10, 20, 30, 40}, ImageFormat::A8R8G8B8, {40, 10, 20, 30}},
        {"ARGB to RGBA", ImageFormat::A8R8G8B8, {40, 10, 20, 30}, ImageFormat::R8G8B8A8_UNORM, {10, 20, 30, 40}},
        {"BGRA to ARGB", ImageFormat::B8G8R8A8_UNORM, {1, 2, 3, 4}, ImageFormat::A8R8G8B8, {4, 3, 2, 1}},
        {"ARGB to BGRA", ImageFormat::A8R8G8B8, {4, 3, 2, 1}, ImageFormat::B8G8R8A8_UNORM, {1, 2, 3, 4}},
        {"sRGB pair", ImageFormat::R8G8B8A8_UNORM_SRGB, {1, 2, 3, 4}, ImageFormat::B8G8R8A8_UNORM_SRGB, {3, 2, 1, 4}},
        {"typeless pair", ImageFormat::B8G8R8A8_TYPELESS, {1, 2, 3, 4}, ImageFormat::R8G8B8A8_TYPELESS, {3, 2, 1, 4}},
        {"float alpha 1", ImageFormat::R32G32B32_FLOAT, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         ImageFormat::R32G32B32A32_FLOAT, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00, 0x00, 0x80, 0x3F}},
        {"typeless fill", ImageFormat::R32G32B32_TYPELESS, std::vector<uint8_t>(12, 9),
         ImageFormat::R32G32B32A32_TYPELESS, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint fill", ImageFormat::R32G32B32_UINT, std::vector<uint8_t>(12, 9), ImageFormat::R32G32B32A32_UINT,
         {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"sint fill", ImageFormat::R32G32B32_SINT, std::vector<uint8_t>(12, 9), ImageFormat::R32G32B32A32_SINT,
         {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0x80, 0x80, 0x80, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 5 x 3 with 3 levels (5x3, 2x1, 1x1 = 18 pixels) and two frames.
        Image image = filled(5, 3, c.from, c.pixel, 3, 2);
        // 5x3, 2x1 and 1x1 give 15 + 2 + 1 = 18 pixels per frame, which is where the 18 in the
        // size check comes from.
        ASSERT_TRUE(image.convert(c.to, ImageConvertOptions::scale_bias(3, 1)).ok());
        EXPECT_EQ(image.format(), c.to);
        EXPECT_EQ(image.mipmaps(), 3u);
        EXPECT_EQ(image.frame_size(), 18u * c.expected.size());
        for (size_t f = 0; f < 2; ++f) EXPECT_EQ(bytes_of(image, f), repeat(c.expected, 18));
    }
}

// Bits are read most significant first within each byte, and each row starts on a byte boundary.
// For example, 0xA0 is 10100000, giving 255, 0, 255, 0, 0, 0, 0, 0. Lower levels are dropped, so
// only the 10x2 top level comes out.
TEST(Convert, R1WidensRowsMostSignificantBitFirst) {
    auto image = Image::create(10, 2, 3, ImageFormat::R1_UNORM);
    ASSERT_TRUE(image.ok());
    auto bytes = image->create_frame();
    ASSERT_TRUE(bytes.ok());
    // A 10-pixel row needs 2 bytes, so the top level is 4 bytes. Levels of 5x1 and 2x1 take 1 byte
    // each.
    ASSERT_EQ(bytes->size(), 4u + 1 + 1);  // rows of 2 bytes, then 5x1 and 2x1 levels
    (*bytes)[0] = 0xA0;
    (*bytes)[1] = 0x40;  // columns 8 and 9: 0, 1
    (*bytes)[2] = 0xFF;
    (*bytes)[3] = 0x80;
    ASSERT_TRUE(image->convert(ImageFormat::R8_UNORM).ok());
    EXPECT_EQ(image->format(), ImageFormat::R8_UNORM);
    EXPECT_EQ(image->mipmaps(), 1u);
    const std::vector<uint8_t> expected = {255, 0, 255, 0, 0, 0, 0, 0, 0, 255,
                                           255, 255, 255, 255, 255, 255, 255, 255, 255, 0};
    EXPECT_EQ(bytes_of(*image), expected);
}

// A refused conversion returns an error with the format named in it. The image keeps its format,
// except that a widening step already done stays done, as the R32G32B32_UINT case shows.
TEST(Convert, Refusals) {
    struct Case {
        const char* name;
        ImageFormat from;
        ImageFormat to;
        ImageError error;
        ImageFormat left_as;
    } cases[] = {
        {"block-compressed target", ImageFormat::R8G8B8A8_UNORM, ImageFormat::BC1_UNORM,
         ImageError::unsupported_format(ImageFormat::BC1_UNORM), ImageFormat::R8G8B8A8_UNORM},
        {"block to another block", ImageFormat::BC3_UNORM, ImageFormat::BC1_UNORM,
         ImageError::unsupported_format(ImageFormat::BC1_UNORM), ImageFormat::BC3_UNORM},
        {"integer source", ImageFormat::R8G8B8A8_UINT, ImageFormat::R8G8B8A8_UNORM,
         ImageError::unsupported_format(ImageFormat::R8G8B8A8_UNORM), ImageFormat::R8G8B8A8_UINT},
        {"integer source after widening", ImageFormat::R32G32B32_UINT, ImageFormat::R8G8B8A8_UNORM,
         ImageError::unsupported_format(ImageFormat::R8G8B8A8_UNORM), ImageFormat::R32G32B32A32_UINT},
        {"32-bit typeless source", ImageFormat::R32_TYPELESS, ImageFormat::R8G8B8A8_UNORM,
         ImageError::unsupported_format(ImageFormat::R8G8B8A8_UNORM), ImageFormat::R32_TYPELESS},
        {"depth source", ImageFormat::D32_FLOAT, ImageFormat::R32_FLOAT,
         ImageError::unsupported_format(ImageFormat::R32_FLOAT), ImageFormat::D32_FLOAT},
        {"integer target", ImageFormat::R8G8B8A8_UNORM, ImageFormat::R8G8B8A8_UINT,
         ImageError::unsupported_format(ImageFormat::R8G8B8A8_UINT), ImageFormat::R8G8B8A8_UNORM},
        {"outside the set", ImageFormat::R8G8B8A8_UNORM, static_cast<ImageFormat>(777),
         ImageError::invalid_conversion(static_cast<ImageFormat>(777)), ImageFormat::R8G8B8A8_UNORM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A one-byte pattern fills any pixel size, so the same call works for every source format.
        Image image = filled(4, 4, c.from, {1});
        auto r = image.convert(c.to);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error) << r.error().to_string();
        EXPECT_EQ(image.format(), c.left_as);
    }
}

// Converting to the same format returns success with bytes and levels untouched, even with
// reconstruct_z requested. Two levels of a 2x2 image give 4 + 1 = 5 pixels.
TEST(Convert, SameFormatIgnoresOptions) {
    Image image = filled(2, 2, ImageFormat::R8G8B8A8_UNORM, {1, 2, 3, 4}, 2);
    ASSERT_TRUE(image.convert(ImageFormat::R8G8B8A8_UNORM, ImageConvertOptions::reconstruct_z()).ok());
    EXPECT_EQ(bytes_of(image), repeat({1, 2, 3, 4}, 5));
    EXPECT_EQ(image.mipmaps(), 2u);
}

// swizzle reorders bytes but keeps the format, so the image stays R8G8B8 after becoming 3, 2, 1.
TEST(Convert, SwizzleRules) {
    // The 3-byte pair has a reorder rule, though convert widens such sources first.
    Image rgb = filled(2, 1, ImageFormat::R8G8B8, {1, 2, 3});
    ASSERT_TRUE(rgb.swizzle(ImageFormat::B8G8R8).ok());
    EXPECT_EQ(bytes_of(rgb), repeat({3, 2, 1}, 2));
    EXPECT_EQ(rgb.format(), ImageFormat::R8G8B8);

    // Pairs that differ in sRGB-ness cannot be swizzled in either direction.
    EXPECT_TRUE(kelvor::can_swizzle(ImageFormat::R8G8B8A8_UNORM, ImageFormat::A8R8G8B8));
    EXPECT_FALSE(kelvor::can_swizzle(ImageFormat::R8G8B8A8_UNORM_SRGB, ImageFormat::A8R8G8B8));
    EXPECT_FALSE(kelvor::can_swizzle(ImageFormat::R8G8B8A8_UNORM, ImageFormat::B8G8R8A8_UNORM_SRGB));
    Image image = filled(2, 2, ImageFormat::R8G8B8A8_UNORM, {1, 2, 3, 4});
    // A target with a different channel count is reported as an invalid conversion rather than an
    // unsupported format.
    EXPECT_EQ(image.swizzle(ImageFormat::R8_UNORM).error(), ImageError::invalid_conversion(ImageFormat::R8_UNORM));
}

// The pattern is the little-endian floats 0.5, 1.0 and 0.0 for R, G and B. Alpha 1.0 is added
// before the GPU step, and the level count drops to 1.
TEST(Convert, WidenedFloatGoesThroughTheGpu) {
    // 3-channel float has no GPU twin: it gains alpha 1.0 first.
    const std::vector<uint8_t> half_one_zero = {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0};
    Image image = filled(4, 2, ImageFormat::R32G32B32_FLOAT, half_one_zero, 2);
    auto r = image.convert(ImageFormat::R8G8B8A8_UNORM);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(image.mipmaps(), 1u);
    const std::vector<uint8_t> pixel = bytes_of(image);
    // 4 x 2 pixels at 4 bytes each is 32 bytes.
    ASSERT_EQ(pixel.size(), 32u);
    // 0.5 x 255 is 127.5, so either rounding direction is accepted.
    EXPECT_NEAR(pixel[0], 128, 1);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 255);
}
