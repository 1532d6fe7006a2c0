/*
 * Checks the format table through its public lookups: row sizes rounded up to whole blocks,
 * block-row counts, and the unorm and snorm flags the converter reads.
 */
#include "kelvor/gpu/texture_format.hpp"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

using F = GpuTextureFormat;

TEST(GpuTextureFormat, BytesPerRowCountsWholeBlocks) {
    struct Case {
        F format;
        uint32_t width;
        uint64_t bytes;
    };
    // Worked examples: BC7 at width 9 needs 3 blocks × 16 = 48 bytes, and BC1 at width 5 needs 2 ×
    // 8 = 16. The last case shows that the uint32 maximum width yields its full 64-bit product
    // without wrapping.
    const Case cases[] = {
        {F::Rgba8Unorm, 3, 12},     {F::Rgba8Unorm, 64, 256},    {F::R8Unorm, 7, 7},
        {F::Rgba16Float, 5, 40},    {F::Rgba32Float, 2, 32},     {F::Bc1RgbaUnorm, 4, 8},
        {F::Bc1RgbaUnorm, 5, 16},   {F::Bc3RgbaUnorm, 8, 32},    {F::Bc4RUnorm, 1, 8},
        {F::Bc7RgbaUnormSrgb, 9, 48}, {F::Depth24PlusStencil8, 10, 0},
        {F::Rgba32Float, 0xFFFFFFFFu, uint64_t{0xFFFFFFFFu} * 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpu_bytes_per_row(c.format, c.width), c.bytes) << gpu_format_info(c.format).name << " " << c.width;
    // BC1 at height 5 spans 2 block rows, while a 1×1-block format keeps 5.
    EXPECT_EQ(gpu_block_rows(F::Bc1RgbaUnorm, 5), 2u);
    EXPECT_EQ(gpu_block_rows(F::Rgba8Unorm, 5), 5u);
}

TEST(GpuTextureFormat, NormalisationClassesOfTheConverter) {
    struct Case {
        F format;
        bool unorm, snorm;
    };
    // Covers the special cases: sRGB formats count as unorm, unsigned BC6H as unorm and signed
    // BC6H as neither, depth16 as unorm, and float and integer formats as neither.
    const Case cases[] = {
        {F::Rgba8Unorm, true, false},     {F::Rgba8UnormSrgb, true, false}, {F::Bgra8UnormSrgb, true, false},
        {F::Bc6hRgbUfloat, true, false},  {F::Bc6hRgbFloat, false, false},  {F::Bc5RgSnorm, false, true},
        {F::Rgba16Float, false, false},   {F::Rgba32Float, false, false},   {F::Depth16Unorm, true, false},
        {F::R8Uint, false, false},        {F::Rg16Snorm, false, true},      {F::Rgb10a2Unorm, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gpu_format_info(c.format).unorm, c.unorm) << gpu_format_info(c.format).name;
        EXPECT_EQ(gpu_format_info(c.format).snorm, c.snorm) << gpu_format_info(c.format).name;
    }
}

}  // namespace
}  // namespace kelvor
