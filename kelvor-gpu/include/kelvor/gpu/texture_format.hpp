#pragma once
// The GPU texture formats the image converter and the preview work with, named
// as the usual portable set (rgba8unorm, bc7-rgba-unorm, ...), with their
// Vulkan formats and copy footprints.

#include <cstdint>
#include <string_view>

#include <volk.h>

namespace kelvor {

enum class GpuTextureFormat : uint8_t {
    R8Unorm,
    R8Snorm,
    R8Uint,
    R8Sint,
    R16Uint,
    R16Sint,
    R16Unorm,
    R16Snorm,
    R16Float,
    Rg8Unorm,
    Rg8Snorm,
    Rg8Uint,
    Rg8Sint,
    R32Uint,
    R32Sint,
    R32Float,
    Rg16Uint,
    Rg16Sint,
    Rg16Unorm,
    Rg16Snorm,
    Rg16Float,
    Rgba8Unorm,
    Rgba8UnormSrgb,
    Rgba8Snorm,
    Rgba8Uint,
    Rgba8Sint,
    Bgra8Unorm,
    Bgra8UnormSrgb,
    Rgb9e5Ufloat,
    Rgb10a2Unorm,
    Rg11b10Ufloat,
    Rg32Uint,
    Rg32Sint,
    Rg32Float,
    Rgba16Uint,
    Rgba16Sint,
    Rgba16Unorm,
    Rgba16Snorm,
    Rgba16Float,
    Rgba32Uint,
    Rgba32Sint,
    Rgba32Float,
    Depth16Unorm,
    Depth24PlusStencil8,
    Depth32Float,
    Bc1RgbaUnorm,
    Bc1RgbaUnormSrgb,
    Bc2RgbaUnorm,
    Bc2RgbaUnormSrgb,
    Bc3RgbaUnorm,
    Bc3RgbaUnormSrgb,
    Bc4RUnorm,
    Bc4RSnorm,
    Bc5RgUnorm,
    Bc5RgSnorm,
    Bc6hRgbUfloat,
    Bc6hRgbFloat,
    Bc7RgbaUnorm,
    Bc7RgbaUnormSrgb,
};

inline constexpr int kGpuTextureFormatCount = static_cast<int>(GpuTextureFormat::Bc7RgbaUnormSrgb) + 1;

// What a shader reads from a texel or writes to it.
enum class GpuSampleKind : uint8_t {
    Float,   // float, unorm, snorm and the compressed formats: sampled as floats
    Uint,
    Sint,
    Depth,   // depth or depth-stencil
};

struct GpuTextureFormatInfo {
    std::string_view name;  // "rgba8unorm", "bc7-rgba-unorm-srgb", ...
    VkFormat vk_format;
    uint32_t block_width;   // 1 for uncompressed formats, 4 for BC
    uint32_t block_height;
    uint32_t block_bytes;   // the copy footprint of one texel block (0: not copyable)
    GpuSampleKind kind;
    bool unorm;             // the unorm normalisation class of the converter's uniform
    bool snorm;             // the snorm class
    bool srgb;
};

const GpuTextureFormatInfo& gpu_format_info(GpuTextureFormat format);

inline VkFormat to_vk_format(GpuTextureFormat format) { return gpu_format_info(format).vk_format; }
inline bool is_block_compressed(GpuTextureFormat format) { return gpu_format_info(format).block_width > 1; }

// Bytes of one row of texel blocks: ceil(width / block width) x bytes per block.
// 64-bit so that no width overflows it.
uint64_t gpu_bytes_per_row(GpuTextureFormat format, uint32_t width);

// Rows of texel blocks for a height: ceil(height / block height).
uint32_t gpu_block_rows(GpuTextureFormat format, uint32_t height);

}  // namespace kelvor
