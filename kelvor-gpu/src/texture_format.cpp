/*
 * Describes every GPU texture format in one constant table. Each entry pairs an enum value with
 * its name, Vulkan format, block size in texels and bytes, sample kind and normalisation flags.
 * The plain helper fills in 1×1 blocks and the bc helper fills in 4×4 compressed blocks, so both
 * kinds share one layout. A compile-time check keeps entry i describing enum value i, which lets
 * gpu_format_info index the table directly. gpu_bytes_per_row and gpu_block_rows build on that
 * lookup and round sizes up to whole blocks using 64-bit arithmetic.
 */
#include "kelvor/gpu/texture_format.hpp"

#include <array>

namespace kelvor {
namespace {

using K = GpuSampleKind;

// Holds the enum value beside its info only so the table order can be checked at compile time;
// lookups use the position, not this field.
struct Entry {
    GpuTextureFormat format;
    GpuTextureFormatInfo info;
};

// Uncompressed formats are 1×1 blocks, so bytes is the size of one texel; the three normalisation
// flags default to false and are set by position.
constexpr GpuTextureFormatInfo plain(std::string_view name, VkFormat vk, uint32_t bytes, K kind, bool unorm = false,
                                     bool snorm = false, bool srgb = false) {
    // Positional aggregate initialisation: the values must follow the member order of
    // GpuTextureFormatInfo, here with both block dimensions 1.
    return {name, vk, 1, 1, bytes, kind, unorm, snorm, srgb};
}
// Block-compressed formats are always 4×4 texels and always sample as Float; bytes is the size of
// one whole block, 8 or 16 in the table.
constexpr GpuTextureFormatInfo bc(std::string_view name, VkFormat vk, uint32_t bytes, bool unorm, bool snorm,
                                  bool srgb = false) {
    return {name, vk, 4, 4, bytes, K::Float, unorm, snorm, srgb};
}

using F = GpuTextureFormat;
// U and S are both true, so which flag they set depends only on the argument slot: plain(...,
// K::Float, N, S) sets snorm and leaves unorm false.
constexpr bool U = true;   // unorm class
constexpr bool S = true;   // snorm class
constexpr bool N = false;

// In enum order; checked below.
constexpr std::array<Entry, kGpuTextureFormatCount> kFormats{{
    {F::R8Unorm, plain("r8unorm", VK_FORMAT_R8_UNORM, 1, K::Float, U)},
    {F::R8Snorm, plain("r8snorm", VK_FORMAT_R8_SNORM, 1, K::Float, N, S)},
    {F::R8Uint, plain("r8uint", VK_FORMAT_R8_UINT, 1, K::Uint)},
    {F::R8Sint, plain("r8sint", VK_FORMAT_R8_SINT, 1, K::Sint)},
    {F::R16Uint, plain("r16uint", VK_FORMAT_R16_UINT, 2, K::Uint)},
    {F::R16Sint, plain("r16sint", VK_FORMAT_R16_SINT, 2, K::Sint)},
    {F::R16Unorm, plain("r16unorm", VK_FORMAT_R16_UNORM, 2, K::Float, U)},
    {F::R16Snorm, plain("r16snorm", VK_FORMAT_R16_SNORM, 2, K::Float, N, S)},
    {F::R16Float, plain("r16float", VK_FORMAT_R16_SFLOAT, 2, K::Float)},
    {F::Rg8Unorm, plain("rg8unorm", VK_FORMAT_R8G8_UNORM, 2, K::Float, U)},
    {F::Rg8Snorm, plain("rg8snorm", VK_FORMAT_R8G8_SNORM, 2, K::Float, N, S)},
    {F::Rg8Uint, plain("rg8uint", VK_FORMAT_R8G8_UINT, 2, K::Uint)},
    {F::Rg8Sint, plain("rg8sint", VK_FORMAT_R8G8_SINT, 2, K::Sint)},
    {F::R32Uint, plain("r32uint", VK_FORMAT_R32_UINT, 4, K::Uint)},
    {F::R32Sint, plain("r32sint", VK_FORMAT_R32_SINT, 4, K::Sint)},
    {F::R32Float, plain("r32float", VK_FORMAT_R32_SFLOAT, 4, K::Float)},
    {F::Rg16Uint, plain("rg16uint", VK_FORMAT_R16G16_UINT, 4, K::Uint)},
    {F::Rg16Sint, plain("rg16sint", VK_FORMAT_R16G16_SINT, 4, K::Sint)},
    {F::Rg16Unorm, plain("rg16unorm", VK_FORMAT_R16G16_UNORM, 4, K::Float, U)},
    {F::Rg16Snorm, plain("rg16snorm", VK_FORMAT_R16G16_SNORM, 4, K::Float, N, S)},
    {F::Rg16Float, plain("rg16float", VK_FORMAT_R16G16_SFLOAT, 4, K::Float)},
    {F::Rgba8Unorm, plain("rgba8unorm", VK_FORMAT_R8G8B8A8_UNORM, 4, K::Float, U)},
    {F::Rgba8UnormSrgb, plain("rgba8unorm-srgb", VK_FORMAT_R8G8B8A8_SRGB, 4, K::Float, U, N, true)},
    {F::Rgba8Snorm, plain("rgba8snorm", VK_FORMAT_R8G8B8A8_SNORM, 4, K::Float, N, S)},
    {F::Rgba8Uint, plain("rgba8uint", VK_FORMAT_R8G8B8A8_UINT, 4, K::Uint)},
    {F::Rgba8Sint, plain("rgba8sint", VK_FORMAT_R8G8B8A8_SINT, 4, K::Sint)},
    {F::Bgra8Unorm, plain("bgra8unorm", VK_FORMAT_B8G8R8A8_UNORM, 4, K::Float, U)},
    {F::Bgra8UnormSrgb, plain("bgra8unorm-srgb", VK_FORMAT_B8G8R8A8_SRGB, 4, K::Float, U, N, true)},
    {F::Rgb9e5Ufloat, plain("rgb9e5ufloat", VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4, K::Float)},
    // R in the low bits, as the 10:10:10:2 layout of image files.
    {F::Rgb10a2Unorm, plain("rgb10a2unorm", VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, K::Float, U)},
    {F::Rg11b10Ufloat, plain("rg11b10ufloat", VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4, K::Float)},
    {F::Rg32Uint, plain("rg32uint", VK_FORMAT_R32G32_UINT, 8, K::Uint)},
    {F::Rg32Sint, plain("rg32sint", VK_FORMAT_R32G32_SINT, 8, K::Sint)},
    {F::Rg32Float, plain("rg32float", VK_FORMAT_R32G32_SFLOAT, 8, K::Float)},
    {F::Rgba16Uint, plain("rgba16uint", VK_FORMAT_R16G16B16A16_UINT, 8, K::Uint)},
    {F::Rgba16Sint, plain("rgba16sint", VK_FORMAT_R16G16B16A16_SINT, 8, K::Sint)},
    {F::Rgba16Unorm, plain("rgba16unorm", VK_FORMAT_R16G16B16A16_UNORM, 8, K::Float, U)},
    {F::Rgba16Snorm, plain("rgba16snorm", VK_FORMAT_R16G16B16A16_SNORM, 8, K::Float, N, S)},
    {F::Rgba16Float, plain("rgba16float", VK_FORMAT_R16G16B16A16_SFLOAT, 8, K::Float)},
    {F::Rgba32Uint, plain("rgba32uint", VK_FORMAT_R32G32B32A32_UINT, 16, K::Uint)},
    {F::Rgba32Sint, plain("rgba32sint", VK_FORMAT_R32G32B32A32_SINT, 16, K::Sint)},
    {F::Rgba32Float, plain("rgba32float", VK_FORMAT_R32G32B32A32_SFLOAT, 16, K::Float)},
    {F::Depth16Unorm, plain("depth16unorm", VK_FORMAT_D16_UNORM, 2, K::Depth, U)},
    {F::Depth24PlusStencil8, plain("depth24plus-stencil8", VK_FORMAT_D24_UNORM_S8_UINT, 0, K::Depth)},
    {F::Depth32Float, plain("depth32float", VK_FORMAT_D32_SFLOAT, 4, K::Depth)},
    {F::Bc1RgbaUnorm, bc("bc1-rgba-unorm", VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, U, N)},
    {F::Bc1RgbaUnormSrgb, bc("bc1-rgba-unorm-srgb", VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 8, U, N, true)},
    {F::Bc2RgbaUnorm, bc("bc2-rgba-unorm", VK_FORMAT_BC2_UNORM_BLOCK, 16, U, N)},
    {F::Bc2RgbaUnormSrgb, bc("bc2-rgba-unorm-srgb", VK_FORMAT_BC2_SRGB_BLOCK, 16, U, N, true)},
    {F::Bc3RgbaUnorm, bc("bc3-rgba-unorm", VK_FORMAT_BC3_UNORM_BLOCK, 16, U, N)},
    {F::Bc3RgbaUnormSrgb, bc("bc3-rgba-unorm-srgb", VK_FORMAT_BC3_SRGB_BLOCK, 16, U, N, true)},
    {F::Bc4RUnorm, bc("bc4-r-unorm", VK_FORMAT_BC4_UNORM_BLOCK, 8, U, N)},
    {F::Bc4RSnorm, bc("bc4-r-snorm", VK_FORMAT_BC4_SNORM_BLOCK, 8, N, S)},
    {F::Bc5RgUnorm, bc("bc5-rg-unorm", VK_FORMAT_BC5_UNORM_BLOCK, 16, U, N)},
    {F::Bc5RgSnorm, bc("bc5-rg-snorm", VK_FORMAT_BC5_SNORM_BLOCK, 16, N, S)},
    // The unsigned BC6H format counts as unorm for the converter's remapping,
    // the signed one as neither.
    {F::Bc6hRgbUfloat, bc("bc6h-rgb-ufloat", VK_FORMAT_BC6H_UFLOAT_BLOCK, 16, U, N)},
    {F::Bc6hRgbFloat, bc("bc6h-rgb-float", VK_FORMAT_BC6H_SFLOAT_BLOCK, 16, N, N)},
    {F::Bc7RgbaUnorm, bc("bc7-rgba-unorm", VK_FORMAT_BC7_UNORM_BLOCK, 16, U, N)},
    {F::Bc7RgbaUnormSrgb, bc("bc7-rgba-unorm-srgb", VK_FORMAT_BC7_SRGB_BLOCK, 16, U, N, true)},
}};

// Walks every entry and fails on the first whose enum value differs from its index. The array
// length is kGpuTextureFormatCount, so a table with too few initialisers gets value-initialised
// trailing entries whose format converts to 0, and this check rejects those at any index past 0.
constexpr bool table_in_enum_order() {
    for (size_t i = 0; i < kFormats.size(); ++i)
        if (static_cast<size_t>(kFormats[i].format) != i) return false;
    return true;
}
// Inserting, removing or reordering an entry without matching the enum stops the build here,
// rather than returning another format's info at run time.
static_assert(table_in_enum_order());

}  // namespace

// Constant-time lookup that depends on the order proved by the static_assert: entry i describes
// the format whose underlying value is i.
const GpuTextureFormatInfo& gpu_format_info(GpuTextureFormat format) {
    return kFormats[static_cast<size_t>(format)].info;
}

uint64_t gpu_bytes_per_row(GpuTextureFormat format, uint32_t width) {
    const auto& info = gpu_format_info(format);
    // Rounds up to whole blocks. Widening to 64 bits first keeps width + block_width - 1 from
    // wrapping near the uint32 maximum. For BC1 at width 5: (5 + 3) / 4 = 2 blocks.
    const uint64_t blocks = (uint64_t{width} + info.block_width - 1) / info.block_width;
    // Continuing the example, 2 blocks × 8 bytes = 16. Depth24PlusStencil8 has block_bytes 0, so
    // its rows come out as 0 bytes.
    return blocks * info.block_bytes;
}

uint32_t gpu_block_rows(GpuTextureFormat format, uint32_t height) {
    const auto& info = gpu_format_info(format);
    // Uses the same rounding for rows of blocks: BC1 at height 5 gives (5 + 3) / 4 = 2, and
    // Rgba8Unorm at height 5 gives 5. The quotient never exceeds height, so the cast back to
    // uint32 loses nothing.
    return static_cast<uint32_t>((uint64_t{height} + info.block_height - 1) / info.block_height);
}

}  // namespace kelvor
