// The GPU pass on uncompressed formats: layout of the result, the value
// remapping between formats, refusals before any GPU work, and many threads
// converting at once.

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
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

using GpuConverterPass = test::GpuDeviceTest;

// Fills size bytes from a Mersenne Twister seeded with seed, keeping the low 8 bits of each 32-bit
// draw, so the same seed always gives the same bytes and a result can be compared across runs and
// calls.
Bytes pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Copies the raw float representation, four bytes per value in the machine's byte order, which is
// what a Rgba32Float source expects as its pixel bytes.
Bytes floats_to_bytes(const std::vector<float>& values) {
    Bytes bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Reads four bytes per float. Trailing bytes short of a whole float are dropped, so 10 bytes give
// 2 floats.
std::vector<float> bytes_to_floats(const Bytes& bytes) {
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// Each ImageFormat must map to the listed GpuTextureFormat, or fail with unsupported_format naming
// that same format when the list holds nullopt. Typeless formats get a concrete twin here, such as
// R32G32B32A32_TYPELESS to Rgba32Uint.
TEST(ToTextureFormat, TypelessSrgbAndMissingTwins) {
    struct Case {
        ImageFormat format;
        std::optional<F> texture;
    };
    const Case cases[] = {
        {ImageFormat::R32G32B32A32_TYPELESS, F::Rgba32Uint}, {ImageFormat::R16G16B16A16_TYPELESS, F::Rgba16Unorm},
        {ImageFormat::R10G10B10A2_TYPELESS, F::Rgb10a2Unorm}, {ImageFormat::R8G8B8A8_UNORM_SRGB, F::Rgba8UnormSrgb},
        {ImageFormat::R16_TYPELESS, F::R16Unorm},            {ImageFormat::BC1_TYPELESS, F::Bc1RgbaUnorm},
        {ImageFormat::BC4_SNORM, F::Bc4RSnorm},              {ImageFormat::B8G8R8A8_TYPELESS, F::Bgra8Unorm},
        {ImageFormat::BC6H_TYPELESS, F::Bc6hRgbUfloat},      {ImageFormat::BC6H_SF16, F::Bc6hRgbFloat},
        {ImageFormat::BC7_UNORM_SRGB, F::Bc7RgbaUnormSrgb},  {ImageFormat::D24_UNORM_S8_UINT, F::Depth24PlusStencil8},
        {ImageFormat::R32G32B32_FLOAT, std::nullopt},        {ImageFormat::B8G8R8X8_UNORM, std::nullopt},
        {ImageFormat::A8_UNORM, std::nullopt},               {ImageFormat::R1_UNORM, std::nullopt},
        {ImageFormat::R8G8B8, std::nullopt},                 {ImageFormat::A8R8G8B8, std::nullopt},
        {ImageFormat::UNKNOWN, std::nullopt},
    };
    // ASSERT stops at the first format that does not give a value at all. The format name streamed
    // after each check tells which case failed.
    for (const Case& c : cases) {
        auto texture = to_texture_format(c.format);
        if (c.texture) {
            ASSERT_TRUE(texture.ok()) << image_format_name(c.format);
            EXPECT_EQ(*texture, *c.texture) << image_format_name(c.format);
        } else {
            ASSERT_FALSE(texture.ok()) << image_format_name(c.format);
            EXPECT_EQ(texture.error(), ImageError::unsupported_format(c.format));
        }
    }
}

// The top row of the target holds the top row of the source, rows packed
// without padding whatever the width.
TEST_F(GpuConverterPass, RowsArePackedTopRowFirst) {
    // The width and height are in pixels. The source format's block_bytes is used below as bytes
    // per pixel.
    struct Case {
        F source, target;
        uint32_t width, height;
    };
    // The 67 x 5 case has 268-byte rows. The R8 case has 13-byte rows. Neither width is a round
    // number of bytes.
    const Case cases[] = {
        {F::Rgba8Unorm, F::Bgra8Unorm, 3, 2},   // 12-byte rows
        {F::Rgba8Unorm, F::Rgba8Unorm, 64, 1},  // 256-byte rows
        {F::Rgba8Unorm, F::Bgra8Unorm, 67, 5},
        {F::R8Unorm, F::R8Unorm, 13, 3},        // 13-byte rows
    };
    for (const Case& c : cases) {
        const size_t bpp = gpu_format_info(c.source).block_bytes;
        // The width is the seed, so each case gets different bytes.
        const Bytes source = pattern(size_t{c.width} * c.height * bpp, c.width);
        // With default options, the same format must come back byte for byte. For a Bgra8Unorm
        // target only bytes 0 and 2 of each pixel change places, as the swap in the loop below
        // expects.
        auto result = GpuConverter::convert_pixels(*gpu_, c.source, c.target, c.width, c.height, {}, source);
        ASSERT_TRUE(result.ok()) << result.error().to_string();
        Bytes want = source;
        if (c.target == F::Bgra8Unorm)
            for (size_t i = 0; i < want.size(); i += 4) std::swap(want[i], want[i + 2]);
        EXPECT_EQ(*result, want) << c.width << "x" << c.height;
    }
}

// tolerance is 1 where a value is rounded through a float ratio and 0 where channels are only
// moved or filled.
TEST_F(GpuConverterPass, ValuesAreRemappedBetweenFormats) {
    // 2 x 1 pixels of each source.
    struct Case {
        const char* name;
        F source, target;
        Bytes input;
        Bytes want;
        int tolerance;
    };
    // The sRGB decode curve, rounded to 0..255. For example, 128 gives c = 0.502, ((0.502 + 0.055)
    // / 1.055)^2.4 ≈ 0.216, times 255 ≈ 55. Alpha bytes 200 and 77 stay as they are.
    auto srgb_to_linear = [](int v) {
        const float c = v / 255.0f;
        const float l = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        return static_cast<uint8_t>(std::lround(l * 255.0f));
    };
    // Worked snorm numbers: unorm 64 gives 64/255 * 2 - 1 ≈ -0.498, times 127 ≈ -63, which is
    // 0xC1. Snorm 0x40 = 64 gives 64/127 * 0.5 + 0.5 ≈ 0.752, times 255 ≈ 192. Snorm 0x81 (-127)
    // and 0xFF (-1) sit near the bottom and the middle of the range.
    const Case cases[] = {
        // unorm to snorm: x 2 - 1.
        {"unorm to snorm", F::Rgba8Unorm, F::Rgba8Snorm, {0, 64, 128, 255, 255, 191, 127, 0},
         {0x81, 0xC1, 0x00, 0x7F, 0x7F, 0x3F, 0x00, 0x81}, 1},
        // snorm to unorm: x 0.5 + 0.5.
        {"snorm to unorm", F::Rgba8Snorm, F::Rgba8Unorm, {0x81, 0xC1, 0x00, 0x7F, 0x7F, 0x40, 0xFF, 0x81},
         {0, 64, 128, 255, 255, 192, 127, 0}, 1},
        // sRGB sampling decodes to linear values.
        {"sRGB to unorm", F::Rgba8UnormSrgb, F::Rgba8Unorm, {0, 64, 128, 200, 255, 10, 188, 77},
         {0, srgb_to_linear(64), srgb_to_linear(128), 200, 255, srgb_to_linear(10), srgb_to_linear(188), 77}, 1},
        // One channel sampled: the others read 0, alpha 1.
        {"r8 to rgba8", F::R8Unorm, F::Rgba8Unorm, {17, 250}, {17, 0, 0, 255, 250, 0, 0, 255}, 0},
        {"rg8 to bgra8", F::Rg8Unorm, F::Bgra8Unorm, {17, 250, 3, 4}, {0, 250, 17, 255, 0, 4, 3, 255}, 0},
    };
    // The size is checked with ASSERT before the per-byte loop, so indexing the result can never
    // run past its end.
    for (const Case& c : cases) {
        auto result = GpuConverter::convert_pixels(*gpu_, c.source, c.target, 2, 1, {}, c.input);
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().to_string();
        ASSERT_EQ(result->size(), c.want.size()) << c.name;
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_NEAR(int{(*result)[i]}, int{c.want[i]}, c.tolerance) << c.name << " byte " << i;
    }
}

TEST_F(GpuConverterPass, FloatSourcesAndTargets) {
    // Float to float keeps values beyond 0..1; to unorm they are clamped.
    const std::vector<float> values = {-2.0f, 0.25f, 1.5f, 0.75f, 0.0f, 1.0f, 1000.0f, -0.5f};
    auto wide = GpuConverter::convert_pixels(*gpu_, F::Rgba32Float, F::Rgba32Float, 2, 1, {},
                                             floats_to_bytes(values));
    ASSERT_TRUE(wide.ok());
    // Exact equality: float to float must not round or clamp, so -2 and 1000 come back unchanged.
    EXPECT_EQ(bytes_to_floats(*wide), values);
    auto narrow = GpuConverter::convert_pixels(*gpu_, F::Rgba32Float, F::Rgba8Unorm, 2, 1, {},
                                               floats_to_bytes(values));
    ASSERT_TRUE(narrow.ok());
    EXPECT_EQ(*narrow, (Bytes{0, 64, 255, 191, 0, 255, 255, 0}));

    // Through Image::convert: R32G32B32_FLOAT is widened with alpha 1 first.
    auto image = Image::create(1, 1, 1, ImageFormat::R32G32B32_FLOAT);
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image->push_frame(floats_to_bytes({0.5f, 2.0f, -1.0f})).ok());
    // 0.5 becomes about 32768 of 65535. 2.0 clamps to 65535 and -1.0 to 0. The added alpha of 1
    // becomes 65535.
    ASSERT_TRUE(image->convert(ImageFormat::R16G16B16A16_UNORM).ok());
    const auto px = image->frame(0).bytes();
    ASSERT_EQ(px.size(), 8u);
    // Reads channel c as a little-endian 16-bit value, low byte first.
    auto u16 = [&](int c) { return px[c * 2] | (px[c * 2 + 1] << 8); };
    EXPECT_NEAR(u16(0), 32768, 1);
    EXPECT_EQ(u16(1), 65535);
    EXPECT_EQ(u16(2), 0);
    EXPECT_EQ(u16(3), 65535);

    // R16_FLOAT to R16_UNORM, the PNG target of half-float pictures.
    auto half = Image::create(2, 1, 1, ImageFormat::R16_FLOAT);
    ASSERT_TRUE(half.ok());
    ASSERT_TRUE(half->push_frame({0x00, 0x38, 0x00, 0x3C}).ok());  // 0.5, 1.0
    ASSERT_TRUE(half->convert(ImageFormat::R16_UNORM).ok());
    const auto r16 = half->frame(0).bytes();
    ASSERT_EQ(r16.size(), 4u);
    // Half 0.5 gives about 32768, within 1 for rounding. Half 1.0 gives the full 65535.
    EXPECT_NEAR(r16[0] | (r16[1] << 8), 32768, 1);
    EXPECT_EQ(r16[2] | (r16[3] << 8), 65535);
}

// Scale 2 and bias 0 give 100 to 200 and 10 to 20. 200 would give 400, so it clamps to 255. Alpha
// 77 is left unscaled.
TEST_F(GpuConverterPass, ScaleBiasOnAPlainSource) {
    const Bytes pixel = {100, 200, 10, 77};
    auto result = GpuConverter::convert_pixels(*gpu_, F::Rgba8Unorm, F::Rgba8Unorm, 1, 1,
                                               ImageConvertOptions::scale_bias(2.0f, 0.0f), pixel);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, (Bytes{200, 255, 20, 77}));
}

// Conversions of one size and pair of formats reuse their GPU objects: each
// still sees only its own pixels and options.
TEST_F(GpuConverterPass, RepeatedSizesSeeOnlyTheirOwnPixels) {
    struct Step {
        ImageConvertOptions options;
        uint8_t value;
        uint8_t want;
    };
    // The steps alternate plain and scaled passes at one size and format pair. If a scale leaked
    // into the next step, step three would give 255 (200 * 2, clamped) instead of 200.
    const Step steps[] = {
        {{}, 10, 10},
        {ImageConvertOptions::scale_bias(2.0f, 0.0f), 30, 60},
        {{}, 200, 200},
        {ImageConvertOptions::scale_bias(0.5f, 0.0f), 100, 50},
        {{}, 7, 7},
    };
    for (const Step& step : steps) {
        // Every byte is step.value, including alpha, so the want loop puts step.value back into
        // each alpha byte.
        const Bytes pixels(17 * 9 * 4, step.value);
        auto result = GpuConverter::convert_pixels(*gpu_, F::Rgba8Unorm, F::Rgba8Unorm, 17, 9, step.options, pixels);
        ASSERT_TRUE(result.ok());
        Bytes want(pixels.size(), step.want);
        for (size_t i = 3; i < want.size(); i += 4) want[i] = step.value;  // alpha is never scaled
        EXPECT_EQ(*result, want) << int{step.value};
    }
}

// Within a reuse scope, memory a conversion used serves later conversions of
// other sizes and formats (small images share one size class), from one
// thread or many, and each result is what a conversion without kept memory
// gives. The kept memory is freed when the last scope closes; without a
// scope nothing is kept.
TEST_F(GpuConverterPass, KeptMemoryChangesNoResultAndGoesWithTheLastScope) {
    struct Job {
        F source, target;
        uint32_t width, height;
        ImageConvertOptions options;
        Bytes pixels;
    };
    // Block sources are sized as whole blocks: BC7 64 x 64 is 16 x 16 blocks of 16 bytes (64 * 64
    // bytes), BC1 40 x 24 is 10 x 6 blocks of 8 bytes, and BC5 36 x 20 is 9 x 5 blocks of 16
    // bytes. Jobs 0 and 5 share size and formats but not pixels.
    std::vector<Job> jobs = {
        {F::Bc7RgbaUnorm, F::Rgba8Unorm, 64, 64, {}, pattern(64 * 64, 1)},
        {F::Rgba8Unorm, F::Rgba8Unorm, 17, 9, ImageConvertOptions::scale_bias(2.0f, 0.0f), pattern(17 * 9 * 4, 2)},
        {F::Bc1RgbaUnorm, F::Rgba16Float, 40, 24, {}, pattern(10 * 6 * 8, 3)},
        {F::Rgba8Unorm, F::Bgra8Unorm, 3, 2, {}, pattern(3 * 2 * 4, 4)},
        {F::Bc5RgUnorm, F::Rgba8Unorm, 36, 20, ImageConvertOptions::auto_reconstruct_z(), pattern(9 * 5 * 16, 5)},
        {F::Bc7RgbaUnorm, F::Rgba8Unorm, 64, 64, {}, pattern(64 * 64, 6)},
        {F::Rgba32Float, F::Rgba8Unorm, 5, 5, {}, floats_to_bytes(std::vector<float>(5 * 5 * 4, 0.25f))},
    };
    // A failed conversion becomes an empty vector, so comparisons with the fresh results fail
    // instead of reading a missing value.
    auto run = [&](const Job& j) {
        auto r = GpuConverter::convert_pixels(*gpu_, j.source, j.target, j.width, j.height, j.options, j.pixels);
        return r.ok() ? std::move(*r) : Bytes{};
    };
    std::vector<Bytes> fresh;
    for (const Job& j : jobs) {
        fresh.push_back(run(j));
        // A failed reference conversion stops the test, since every later comparison would be
        // against an empty vector.
        ASSERT_FALSE(fresh.back().empty());
    }
    // No scope is open yet, so the reference conversions must have kept nothing.
    EXPECT_EQ(GpuConverter::kept_bytes(), 0u);

    {
        GpuConverter::ReuseScope outer;
        // The second round runs with whatever memory the first round kept, so both kept and new
        // memory are checked against the fresh bytes.
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(run(jobs[i]), fresh[i]) << "round " << round << " job " << i;
        const uint64_t kept = GpuConverter::kept_bytes();
        EXPECT_GT(kept, 0u);
        // Kept memory stays at or below kGpuConverterKeptBytes however many jobs ran.
        EXPECT_LE(kept, kGpuConverterKeptBytes);

        // This gives 21 slots. Slot k runs job k % 7, so each job runs three times at once.
        std::vector<Bytes> concurrent(jobs.size() * 3);
        {
            GpuConverter::ReuseScope inner;
            std::vector<std::thread> threads;
            for (size_t k = 0; k < concurrent.size(); ++k)
                threads.emplace_back([&, k] { concurrent[k] = run(jobs[k % jobs.size()]); });
            for (auto& t : threads) t.join();
        }
        for (size_t k = 0; k < concurrent.size(); ++k) EXPECT_EQ(concurrent[k], fresh[k % jobs.size()]) << "job " << k;
        // The inner scope's end leaves the outer one keeping memory.
        EXPECT_GE(GpuConverter::kept_bytes(), kept);
    }
    // Closing the outer scope, the last one open, must free everything kept.
    EXPECT_EQ(GpuConverter::kept_bytes(), 0u);
    // Without any scope open, a conversion must still match its reference and keep nothing
    // afterwards.
    EXPECT_EQ(run(jobs[0]), fresh[0]);
    EXPECT_EQ(GpuConverter::kept_bytes(), 0u);
}

// What the device cannot do is refused with the format at fault, before any
// GPU object is made (the validation layer would report it otherwise).
TEST_F(GpuConverterPass, RefusedBeforeAnyGpuWork) {
    struct Case {
        const char* name;
        ImageFormat source, target;
        ImageError error;
    };
    const Case cases[] = {
        {"no twin source", ImageFormat::B5G6R5_UNORM, ImageFormat::R8G8B8A8_UNORM,
         ImageError::unsupported_format(ImageFormat::B5G6R5_UNORM)},
        {"no twin target", ImageFormat::R8G8B8A8_UNORM, ImageFormat::B5G5R5A1_UNORM,
         ImageError::unsupported_format(ImageFormat::B5G5R5A1_UNORM)},
        {"32-bit typeless source", ImageFormat::R32G32B32A32_TYPELESS, ImageFormat::R8G8B8A8_UNORM,
         ImageError::unsupported_format(ImageFormat::R32G32B32A32_TYPELESS)},
        {"integer target", ImageFormat::R8G8B8A8_UNORM, ImageFormat::R16G16_UINT,
         ImageError::unsupported_format(ImageFormat::R16G16_UINT)},
        {"depth source", ImageFormat::D16_UNORM, ImageFormat::R8G8B8A8_UNORM,
         ImageError::unsupported_format(ImageFormat::D16_UNORM)},
        {"depth target", ImageFormat::R8G8B8A8_UNORM, ImageFormat::D32_FLOAT,
         ImageError::unsupported_format(ImageFormat::D32_FLOAT)},
        {"block-compressed target", ImageFormat::BC3_UNORM, ImageFormat::BC7_UNORM,
         ImageError::unsupported_format(ImageFormat::BC7_UNORM)},
    };
    // check_formats takes no device, so every refusal here is decided from the two formats alone.
    // The error must name the format at fault, whether source or target.
    for (const Case& c : cases) {
        auto checked = GpuConverter::check_formats(c.source, c.target);
        ASSERT_FALSE(checked.ok()) << c.name;
        EXPECT_EQ(checked.error(), c.error) << c.name << ": " << checked.error().to_string();
    }

    struct SizeCase {
        const char* name;
        F source;
        uint32_t width, height;
        size_t bytes;
        ImageError error;
    };
    // BC1 8 x 8 needs 2 x 2 blocks of 8 bytes, which is 32 bytes, but gets 24. RGBA 5 x 3 needs 60
    // bytes but gets 40, two rows.
    const SizeCase sizes[] = {
        {"zero width", F::Rgba8Unorm, 0, 4, 64, ImageError::invalid_dimensions(0, 4)},
        {"frame shorter than its top level", F::Bc1RgbaUnorm, 8, 8, 24, ImageError::invalid_data()},
        {"one row short", F::Rgba8Unorm, 5, 3, 5 * 2 * 4, ImageError::invalid_data()},
    };
    for (const SizeCase& c : sizes) {
        const Bytes pixels(c.bytes, 0x40);
        auto result = GpuConverter::convert_pixels(*gpu_, c.source, F::Rgba8Unorm, c.width, c.height, {}, pixels);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name << ": " << result.error().to_string();
    }
}

// An image larger than one pass is drawn in tiles: the tiles put together are
// the bytes of the image drawn whole, for every kind of pass (block and plain
// sources, sRGB, float, the normal and scale options) and for tiles that cut
// blocks at the image's ragged edges (37 x 29 in tiles of 8 and 12).
TEST_F(GpuConverterPass, TilesGiveTheBytesOfTheWholeImage) {
    using K = ImageConvertOptions::Kind;
    struct Case {
        const char* name;
        F source;
        F target;
        ImageConvertOptions options;
    };
    const Case cases[] = {
        {"rgba32float", F::Rgba32Float, F::Rgba8Unorm, {}},
        {"srgb", F::Rgba8UnormSrgb, F::Rgba16Float, {}},
        {"r8 widened", F::R8Unorm, F::Bgra8Unorm, {}},
        {"bc7", F::Bc7RgbaUnorm, F::Rgba8Unorm, {}},
        {"bc6h", F::Bc6hRgbUfloat, F::Rgba16Float, {}},
        {"bc5 rebuilt z", F::Bc5RgUnorm, F::Rgba8Unorm, {K::ReconstructZInvertY}},
        {"bc1 scale and bias", F::Bc1RgbaUnorm, F::Rgba16Unorm, {K::ScaleBias, 2.0f, -0.25f}},
    };
    constexpr uint32_t kWidth = 37, kHeight = 29;
    for (const Case& c : cases) {
        // The buffer size comes from gpu_bytes_per_row and gpu_block_rows for the ragged 37 x 29
        // size. Each source gets its own seed from its enum value.
        const Bytes pixels =
            pattern(gpu_bytes_per_row(c.source, kWidth) * gpu_block_rows(c.source, kHeight), 7 + static_cast<uint32_t>(c.source));
        // The single pass by sampling is the reference that every tiling must reproduce byte for
        // byte.
        auto whole = GpuConverter::convert_pixels_by_sampling(*gpu_, c.source, c.target, kWidth, kHeight, c.options,
                                                              pixels);
        ASSERT_TRUE(whole.ok()) << c.name << ": " << whole.error().to_string();
        // Neither tile size divides the image: 37 = 4 * 8 + 5 = 3 * 12 + 1 and 29 = 3 * 8 + 5 = 2
        // * 12 + 5, so every case has short tiles at the right and bottom edges.
        for (uint32_t tile : {8u, 12u}) {
            auto tiled = GpuConverter::convert_pixels_in_tiles(*gpu_, c.source, c.target, kWidth, kHeight, c.options,
                                                               pixels, tile);
            ASSERT_TRUE(tiled.ok()) << c.name << ": " << tiled.error().to_string();
            EXPECT_TRUE(*tiled == *whole) << c.name << " in tiles of " << tile;
        }
    }
}

// Wider or taller than the device's textures: drawn in tiles of the device's
// limit, every pixel in place (r8unorm v becomes v, 0, 0, 255).
TEST_F(GpuConverterPass, ImagesBeyondTheDeviceLimitAreDrawnInTiles) {
    // Five past the device's largest 2D texture forces one full tile of the limit plus a 5-pixel
    // remainder along that axis.
    const uint32_t beyond = gpu_->limits().max_texture_dimension_2d + 5;
    // One image is too wide and one too tall, so each axis is tiled separately.
    const std::pair<uint32_t, uint32_t> sizes[] = {{beyond, 3}, {2, beyond}};
    for (const auto& [width, height] : sizes) {
        const Bytes pixels = pattern(size_t{width} * height, width);
        auto result = GpuConverter::convert_pixels(*gpu_, F::R8Unorm, F::Rgba8Unorm, width, height, {}, pixels);
        ASSERT_TRUE(result.ok()) << width << " x " << height << ": " << result.error().to_string();
        // Each R8 input byte becomes four output bytes.
        ASSERT_EQ(result->size(), pixels.size() * 4);
        // Counts the wrong pixels so that a failure gives one message for the whole image instead
        // of one per pixel.
        size_t wrong = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint8_t* p = result->data() + 4 * i;
            wrong += p[0] != pixels[i] || p[1] != 0 || p[2] != 0 || p[3] != 255;
        }
        EXPECT_EQ(wrong, 0u) << width << " x " << height;
    }
}

// Conversions from many threads at once give what they give one at a time.
TEST_F(GpuConverterPass, ConcurrentConversionsMatchSequentialOnes) {
    constexpr int kJobs = 12;
    std::vector<Bytes> sources, sequential(kJobs), concurrent(kJobs);
    // 48 * 40 / 16 * 16 evaluates left to right to 1920, which is 12 x 10 BC7 blocks of 16 bytes.
    for (int i = 0; i < kJobs; ++i) sources.push_back(pattern(48 * 40 / 16 * 16, 100 + i));  // BC7 48 x 40
    // Run one at a time first, these results are the reference for the threaded run.
    for (int i = 0; i < kJobs; ++i) {
        auto r = GpuConverter::convert_pixels(*gpu_, F::Bc7RgbaUnorm, F::Rgba8Unorm, 48, 40, {}, sources[i]);
        ASSERT_TRUE(r.ok());
        sequential[i] = *r;
    }
    std::vector<std::thread> threads;
    // The threads share gpu_ and read sources by reference. Each writes only concurrent[i].
    for (int i = 0; i < kJobs; ++i)
        threads.emplace_back([&, i] {
            auto r = GpuConverter::convert_pixels(*gpu_, F::Bc7RgbaUnorm, F::Rgba8Unorm, 48, 40, {}, sources[i]);
            // A failed conversion leaves concurrent[i] empty, so the comparison below reports that
            // job.
            if (r.ok()) concurrent[i] = std::move(*r);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(concurrent[i], sequential[i]) << "job " << i;
}

}  // namespace
}  // namespace kelvor
