/*
 * Tests the image core: byte sizes and bit counts per format, frame sizes along the mip chain, the
 * order in which Image::create refuses bad arguments, frame pushing, region copies with signed
 * offsets and clipping, format reinterpretation, and the target format chosen for each file type.
 * The helpers build images with Image::create followed by create_frame, so every frame starts
 * zero-filled, as FrameSizesFollowTheMipChain checks. Tests then write pixels straight into
 * frame(0).bytes() and compare raw bytes. ImageFormat values are mostly used by name, but some
 * tables give them as raw integers cast to the enum.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "kelvor/texture/image.hpp"

using kelvor::Image;
using kelvor::ImageError;
using kelvor::ImageFormat;
using kelvor::ImageRegion;

namespace {

// Creates a w x h image with the given level count and format, then appends `frames` zeroed frames
// through create_frame. Failures are recorded as non-fatal expectations, so the calling test keeps
// running and reports its own checks.
Image make(uint32_t w, uint32_t h, ImageFormat f, uint32_t mips = 1, uint32_t frames = 1) {
    auto image = Image::create(w, h, mips, f);
    EXPECT_TRUE(image.ok());
    for (uint32_t i = 0; i < frames; ++i) EXPECT_TRUE(image->create_frame().ok());
    return std::move(*image);
}

// An RGBA8 image whose pixel (x, y) holds x, y, frame, 7.
Image coordinates(uint32_t w, uint32_t h) {
    // Uses one level and one frame, so frame(0) holds exactly w*h*4 tightly packed bytes.
    Image image = make(w, h, ImageFormat::R8G8B8A8_UNORM);
    auto px = image.frame(0).bytes();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Rows carry no padding, so pixel (x, y) starts at (y*w + x)*4. For example, (3, 2) in
            // an 8-wide image starts at byte 76. The coordinates are truncated to a byte, which is
            // exact for the 8 x 8 images used here.
            uint8_t* p = &px[(y * w + x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 0;
            // Alpha 7 marks every written pixel, so the copy tests can tell copied pixels from
            // untouched destination pixels, which stay 0.
            p[3] = 7;
        }
    return image;
}

}  // namespace

// Block formats round each side up to whole 4 x 4 blocks: BC1 at 1 x 1 is one 8-byte block, BC3 at
// 5 x 5 spans 2 x 2 blocks of 16 bytes (64), and BC7 at 8 x 4 is two 16-byte blocks (32). Zero
// width gives 0 bytes, and so do formats with no byte size. The last two rows check 64-bit
// arithmetic: 65536 * 65536 * 16 is 2^36 exactly, while 0xFFFFFFFF squared times 16 exceeds 64
// bits and is expected to saturate at UINT64_MAX.
TEST(ImageFormat, SurfaceSizes) {
    struct Case {
        ImageFormat format;
        uint32_t w, h;
        uint64_t bytes;
    } cases[] = {
        {ImageFormat::BC1_UNORM, 1, 1, 8},
        {ImageFormat::BC3_UNORM, 5, 5, 64},
        {ImageFormat::BC7_UNORM_SRGB, 8, 4, 32},
        // 1-bit rows are padded to whole bytes.
        {ImageFormat::R1_UNORM, 10, 2, 4},
        {ImageFormat::R1_UNORM, 16, 2, 4},
        {ImageFormat::NV12, 3, 3, 14},
        {ImageFormat::R8G8B8A8_UNORM, 0, 7, 0},
        {ImageFormat::UNKNOWN, 100, 100, 0},
        {ImageFormat::SAMPLER_FEEDBACK_MIN_MIP_OPAQUE, 100, 100, 0},
        {ImageFormat::R8G8B8, 3, 2, 18},
        {ImageFormat::A8R8G8B8, 3, 2, 24},
        {ImageFormat::R32G32B32A32_FLOAT, 2, 2, 64},
        {ImageFormat::V408, 2, 1, 6},
        // Sizes beyond 32 bits are computed in full.
        {ImageFormat::R32G32B32A32_FLOAT, 65536, 65536, 68719476736ull},
        {ImageFormat::R32G32B32A32_FLOAT, 0xFFFFFFFFu, 0xFFFFFFFFu, UINT64_MAX},
    };
    // The streamed format name and size identify which table row failed.
    for (const Case& c : cases)
        EXPECT_EQ(kelvor::surface_size(c.format, c.w, c.h), c.bytes)
            << kelvor::image_format_name(c.format) << " " << c.w << "x" << c.h;
}

// Each pair is a raw enum value and its expected bits per pixel; 0 means the value has no pixel
// size.
TEST(ImageFormat, BitsPerPixelCoversEveryValue) {
    // Spot checks of each row of the table, and every value is classified.
    std::pair<uint32_t, uint32_t> cases[] = {{1, 128}, {8, 96}, {22, 64}, {102, 64}, {47, 32}, {1026, 32},
                                             {118, 24}, {1025, 24}, {59, 16}, {117, 16}, {106, 12}, {113, 8},
                                             {99, 8}, {81, 4}, {66, 1}, {0, 0}, {119, 0}};
    for (auto [value, bits] : cases)
        EXPECT_EQ(kelvor::bits_per_pixel(static_cast<ImageFormat>(value)), bits) << value;
    // Every value from 1 through 118 must have a size, while 119 gives 0.
    for (uint32_t v = 1; v <= 118; ++v)
        EXPECT_NE(kelvor::bits_per_pixel(static_cast<ImageFormat>(v)), 0u) << v;
    // The listed values 1025 and 1026 are classified, yet 120 and 1027 are not formats, so the
    // valid values do not form one contiguous range.
    EXPECT_FALSE(kelvor::is_image_format(120));
    EXPECT_FALSE(kelvor::is_image_format(1027));
    EXPECT_EQ(kelvor::image_format_name(ImageFormat::OPAQUE_420), "OPAQUE_420");
}

// The nine levels halve each side from 256 x 128 down to 1 x 1. At 4 bytes per pixel this gives
// 131072, then 32768, and so on down to 4 bytes.
TEST(Image, FrameSizesFollowTheMipChain) {
    Image rgba = make(256, 128, ImageFormat::R8G8B8A8_UNORM, 9);
    EXPECT_EQ(rgba.frame(0).size(), 131072u + 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 4);
    // Levels below 4 x 4 still take a whole 8-byte block, so four BC1 levels total 4 * 8 = 32
    // bytes.
    Image bc1 = make(4, 4, ImageFormat::BC1_UNORM, 4);
    EXPECT_EQ(bc1.frame(0).size(), 32u);
    // Sides never drop below 1: 5, 2, 1, 1.
    EXPECT_EQ(kelvor::frame_size(ImageFormat::R8_UNORM, 5, 5, 4), 25u + 4 + 1 + 1);
    // A 1 x 1 image with 32 levels keeps every level at 1 x 1, giving 32 one-byte levels.
    EXPECT_EQ(kelvor::frame_size(ImageFormat::R8_UNORM, 1, 1, 32), 32u);
    // Frames made by create_frame are zero-filled.
    for (uint8_t b : rgba.frame(0).bytes()) ASSERT_EQ(b, 0);
}

// Each row would fail more than one check, and the expected error names the earliest one. The
// format is checked before the sizes (row one has zero sizes and zero mips but reports the
// format), and the sizes before the level count (row three). Level counts must lie between 1 and
// 32.
TEST(Image, CreateRefusesInOrder) {
    struct Case {
        uint32_t w, h, mips;
        ImageFormat format;
        ImageError error;
    } cases[] = {
        {0, 0, 0, ImageFormat::UNKNOWN, ImageError::invalid_conversion(ImageFormat::UNKNOWN)},
        {1, 1, 1, static_cast<ImageFormat>(500), ImageError::invalid_conversion(static_cast<ImageFormat>(500))},
        {0, 5, 0, ImageFormat::R8_UNORM, ImageError::invalid_dimensions(0, 5)},
        {4, 4, 0, ImageFormat::R8_UNORM, ImageError::invalid_mipmaps()},
        {4, 4, 33, ImageFormat::R8_UNORM, ImageError::invalid_mipmaps()},
        // 32768 x 32768 x 16 bytes = 16 GiB: beyond the 32-bit frame size.
        {32768, 32768, 1, ImageFormat::R32G32B32A32_FLOAT, ImageError::invalid_dimensions(32768, 32768)},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, ImageFormat::R32G32B32A32_FLOAT,
         ImageError::invalid_dimensions(0xFFFFFFFFu, 0xFFFFFFFFu)},
    };
    for (const Case& c : cases) {
        auto image = Image::create(c.w, c.h, c.mips, c.format);
        ASSERT_FALSE(image.ok());
        EXPECT_EQ(image.error(), c.error) << image.error().to_string();
    }
    // 16384 * 16384 * 4 is 2^30 bytes, which is accepted. Create alone adds no frames.
    auto fine = Image::create(16384, 16384, 1, ImageFormat::R8G8B8A8_UNORM);  // exactly 1 GiB
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(fine->frame_count(), 0u);
}

// A 4 x 4 R8 image with two levels needs 16 + 4 = 20 bytes per frame, so a 19-byte buffer is
// refused as invalid data.
TEST(Image, PushFrameRefusesShortBuffers) {
    auto image = Image::create(4, 4, 2, ImageFormat::R8_UNORM);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->push_frame(std::vector<uint8_t>(19)).error(), ImageError::invalid_data());
    EXPECT_TRUE(image->push_frame(std::vector<uint8_t>(20)).ok());
    // The count of 1 also shows that the refused push added no frame.
    EXPECT_EQ(image->frame_count(), 1u);
}

// The region is given as x, y, width, height, and the copy lands at (x, y) in the destination. For
// the negative x case, region {2, 0, 6, 2} placed at x = -3 drops its first three columns: copying
// starts at source column 5, lands at column 0, and is 3 wide. Regions that fall entirely outside
// either image copy nothing and still succeed.
TEST(Image, CopyRegionClipsSignedPositions) {
    struct Case {
        const char* name;
        ImageRegion region;
        int32_t x, y;
        // Expected destination pixel -> source pixel mapping of the copied block.
        int32_t dst_x, dst_y, src_x, src_y, w, h;
    } cases[] = {
        {"inside", {1, 2, 3, 2}, 4, 1, 4, 1, 1, 2, 3, 2},
        {"negative x shifts the source", {2, 0, 6, 2}, -3, 0, 0, 0, 5, 0, 3, 2},
        {"negative y", {0, 1, 2, 4}, 0, -2, 0, 0, 0, 3, 2, 2},
        {"clipped at the destination edge", {0, 0, 8, 8}, 6, 5, 6, 5, 0, 0, 2, 3},
        {"clipped at the source edge", {7, 6, 5, 5}, 0, 0, 0, 0, 7, 6, 1, 2},
        {"beyond the right edge", {0, 0, 4, 4}, 9, 0, 0, 0, 0, 0, 0, 0},
        {"region at the source's far corner", {8, 8, 4, 4}, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image src = coordinates(8, 8);
        Image dst = make(8, 8, ImageFormat::R8G8B8A8_UNORM);
        // Each case uses a fresh source and destination, so no case sees another case's pixels.
        ASSERT_TRUE(dst.copy_region(src, c.region, c.x, c.y).ok());
        auto px = dst.frame(0).bytes();
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const uint8_t* p = &px[(y * 8 + x) * 4];
                // Pixels inside the expected block must hold their source coordinates, that is the
                // destination position shifted back by dst minus src. Pixels outside it must keep
                // the destination's zero alpha.
                const bool inside = x >= c.dst_x && x < c.dst_x + c.w && y >= c.dst_y && y < c.dst_y + c.h;
                if (inside) {
                    ASSERT_EQ(p[0], x - c.dst_x + c.src_x) << x << "," << y;
                    ASSERT_EQ(p[1], y - c.dst_y + c.src_y) << x << "," << y;
                    ASSERT_EQ(p[3], 7);
                } else {
                    ASSERT_EQ(p[3], 0) << x << "," << y;
                }
            }
    }
}

// A region copy needs both images in the same exact format. The error names the destination's
// format, so an RGBA8 destination with an sRGB source reports R8G8B8A8_UNORM. Block, 1-bit and
// NV12 formats are refused even when an image copies onto itself. A source with two frames, or
// images with no frames, are refused with unsupported(). A region origin beyond the 4 x 4 source
// is also refused, whereas a destination offset past the edge succeeds (see the clipping test).
TEST(Image, CopyRegionRefusals) {
    Image rgba = make(4, 4, ImageFormat::R8G8B8A8_UNORM);
    Image srgb = make(4, 4, ImageFormat::R8G8B8A8_UNORM_SRGB);
    Image two_frames = make(4, 4, ImageFormat::R8G8B8A8_UNORM, 1, 2);
    Image no_frames = std::move(*Image::create(4, 4, 1, ImageFormat::R8G8B8A8_UNORM));
    Image bc1 = make(4, 4, ImageFormat::BC1_UNORM);
    Image r1 = make(8, 4, ImageFormat::R1_UNORM);
    Image nv12 = make(4, 4, ImageFormat::NV12);
    Image unknown;

    EXPECT_EQ(rgba.copy_region(srgb, {0, 0, 4, 4}, 0, 0).error(), ImageError::unsupported_format(ImageFormat::R8G8B8A8_UNORM));
    EXPECT_EQ(bc1.copy_region(bc1, {0, 0, 4, 4}, 0, 0).error(), ImageError::unsupported_format(ImageFormat::BC1_UNORM));
    EXPECT_EQ(rgba.copy_region(two_frames, {0, 0, 4, 4}, 0, 0).error(), ImageError::unsupported());
    EXPECT_EQ(no_frames.copy_region(no_frames, {0, 0, 4, 4}, 0, 0).error(), ImageError::unsupported());
    EXPECT_EQ(rgba.copy_region(rgba, {5, 0, 1, 1}, 0, 0).error(), ImageError::unsupported());
    EXPECT_EQ(rgba.copy_region(rgba, {0, 5, 1, 1}, 0, 0).error(), ImageError::unsupported());
    EXPECT_EQ(r1.copy_region(r1, {0, 0, 4, 4}, 0, 0).error(), ImageError::unsupported_format(ImageFormat::R1_UNORM));
    EXPECT_EQ(nv12.copy_region(nv12, {0, 0, 4, 4}, 0, 0).error(), ImageError::unsupported_format(ImageFormat::NV12));
    // A default-constructed image fails without a specific error being required.
    EXPECT_FALSE(unknown.copy_region(unknown, {0, 0, 0, 0}, 0, 0).ok());
}

// A reinterpretation only relabels the format when every level keeps its byte size. RGBA8, its
// sRGB variant and BGRA8 all use 4 bytes per pixel, so the bytes stay identical through both
// changes.
TEST(Image, ReinterpretFormatKeepsBytesOrRefuses) {
    Image image = coordinates(4, 4);
    const std::vector<uint8_t> before(image.frame(0).bytes().begin(), image.frame(0).bytes().end());
    ASSERT_TRUE(image.reinterpret_format(ImageFormat::R8G8B8A8_UNORM_SRGB).ok());
    ASSERT_TRUE(image.reinterpret_format(ImageFormat::B8G8R8A8_UNORM).ok());
    EXPECT_EQ(image.format(), ImageFormat::B8G8R8A8_UNORM);
    // R8 needs a quarter of the bytes, so the change is refused and the earlier format remains.
    EXPECT_EQ(image.reinterpret_format(ImageFormat::R8_UNORM).error(),
              ImageError::invalid_conversion(ImageFormat::R8_UNORM));
    EXPECT_EQ(image.format(), ImageFormat::B8G8R8A8_UNORM);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), image.frame(0).bytes().begin()));
    // Block formats compare totals too.
    Image bc = make(4, 4, ImageFormat::BC1_UNORM, 3);
    EXPECT_TRUE(bc.reinterpret_format(ImageFormat::BC4_UNORM).ok());
    EXPECT_FALSE(bc.reinterpret_format(ImageFormat::BC3_UNORM).ok());
}

// Raw enum values in and out. target_format picks the format each file type can store for a given
// source format, and some sources map to themselves (for example 1024 and 83 for DDS, 42 for Pvr).
TEST(ImageFileType, TargetFormats) {
    using kelvor::ImageFileType;
    struct Case {
        uint32_t from;
        ImageFileType type;
        uint32_t to;
    } cases[] = {
        {1024, ImageFileType::Dds, 1024}, {1025, ImageFileType::Dds, 28}, {1026, ImageFileType::Dds, 28},
        {83, ImageFileType::Dds, 83},     {10, ImageFileType::Png, 11},   {95, ImageFileType::Png, 11},
        {72, ImageFileType::Png, 29},     {54, ImageFileType::Png, 56},   {80, ImageFileType::Png, 61},
        {66, ImageFileType::Png, 66},     {63, ImageFileType::Png, 28},   {65, ImageFileType::Png, 28},
        {71, ImageFileType::Png, 28},     {95, ImageFileType::Tiff, 2},   {34, ImageFileType::Tiff, 2},
        {9, ImageFileType::Tiff, 11},     {99, ImageFileType::Tiff, 29},  {54, ImageFileType::Tiff, 41},
        {53, ImageFileType::Tiff, 56},    {81, ImageFileType::Tiff, 61},  {63, ImageFileType::Tiff, 28},
        {93, ImageFileType::Tga, 91},     {66, ImageFileType::Tga, 61},   {63, ImageFileType::Tga, 87},
        {28, ImageFileType::Tga, 87},     {42, ImageFileType::Pvr, 42},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kelvor::to_u32(kelvor::target_format(static_cast<ImageFormat>(c.from), c.type)), c.to)
            << c.from << " as " << kelvor::image_file_type_name(c.type);
    // Parsing matches the enumerator's spelling exactly, so the lower-case form is not recognised.
    // extension returns the lower-case form without a dot.
    EXPECT_EQ(kelvor::parse_image_file_type("Tiff"), ImageFileType::Tiff);
    EXPECT_EQ(kelvor::parse_image_file_type("tiff"), std::nullopt);
    EXPECT_EQ(kelvor::extension(ImageFileType::Tiff), "tiff");
}
