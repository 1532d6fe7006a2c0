#pragma once
// Pixel formats of images: the DXGI numbering (0 to 115), four values right
// after it that only have sizes, and three byte layouts of our own. Byte order
// inside a pixel is the DXGI one (R8G8B8A8_UNORM is R, G, B, A in memory).

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvor {

enum class ImageFormat : uint32_t {
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS = 1,
    R32G32B32A32_FLOAT = 2,
    R32G32B32A32_UINT = 3,
    R32G32B32A32_SINT = 4,
    R32G32B32_TYPELESS = 5,
    R32G32B32_FLOAT = 6,
    R32G32B32_UINT = 7,
    R32G32B32_SINT = 8,
    R16G16B16A16_TYPELESS = 9,
    R16G16B16A16_FLOAT = 10,
    R16G16B16A16_UNORM = 11,
    R16G16B16A16_UINT = 12,
    R16G16B16A16_SNORM = 13,
    R16G16B16A16_SINT = 14,
    R32G32_TYPELESS = 15,
    R32G32_FLOAT = 16,
    R32G32_UINT = 17,
    R32G32_SINT = 18,
    R32G8X24_TYPELESS = 19,
    D32_FLOAT_S8X24_UINT = 20,
    R32_FLOAT_X8X24_TYPELESS = 21,
    X32_TYPELESS_G8X24_UINT = 22,
    R10G10B10A2_TYPELESS = 23,
    R10G10B10A2_UNORM = 24,
    R10G10B10A2_UINT = 25,
    R11G11B10_FLOAT = 26,
    R8G8B8A8_TYPELESS = 27,
    R8G8B8A8_UNORM = 28,
    R8G8B8A8_UNORM_SRGB = 29,
    R8G8B8A8_UINT = 30,
    R8G8B8A8_SNORM = 31,
    R8G8B8A8_SINT = 32,
    R16G16_TYPELESS = 33,
    R16G16_FLOAT = 34,
    R16G16_UNORM = 35,
    R16G16_UINT = 36,
    R16G16_SNORM = 37,
    R16G16_SINT = 38,
    R32_TYPELESS = 39,
    D32_FLOAT = 40,
    R32_FLOAT = 41,
    R32_UINT = 42,
    R32_SINT = 43,
    R24G8_TYPELESS = 44,
    D24_UNORM_S8_UINT = 45,
    R24_UNORM_X8_TYPELESS = 46,
    X24_TYPELESS_G8_UINT = 47,
    R8G8_TYPELESS = 48,
    R8G8_UNORM = 49,
    R8G8_UINT = 50,
    R8G8_SNORM = 51,
    R8G8_SINT = 52,
    R16_TYPELESS = 53,
    R16_FLOAT = 54,
    D16_UNORM = 55,
    R16_UNORM = 56,
    R16_UINT = 57,
    R16_SNORM = 58,
    R16_SINT = 59,
    R8_TYPELESS = 60,
    R8_UNORM = 61,
    R8_UINT = 62,
    R8_SNORM = 63,
    R8_SINT = 64,
    A8_UNORM = 65,
    R1_UNORM = 66,
    R9G9B9E5_SHAREDEXP = 67,
    R8G8_B8G8_UNORM = 68,
    G8R8_G8B8_UNORM = 69,
    BC1_TYPELESS = 70,
    BC1_UNORM = 71,
    BC1_UNORM_SRGB = 72,
    BC2_TYPELESS = 73,
    BC2_UNORM = 74,
    BC2_UNORM_SRGB = 75,
    BC3_TYPELESS = 76,
    BC3_UNORM = 77,
    BC3_UNORM_SRGB = 78,
    BC4_TYPELESS = 79,
    BC4_UNORM = 80,
    BC4_SNORM = 81,
    BC5_TYPELESS = 82,
    BC5_UNORM = 83,
    BC5_SNORM = 84,
    B5G6R5_UNORM = 85,
    B5G5R5A1_UNORM = 86,
    B8G8R8A8_UNORM = 87,
    B8G8R8X8_UNORM = 88,
    R10G10B10_XR_BIAS_A2_UNORM = 89,
    B8G8R8A8_TYPELESS = 90,
    B8G8R8A8_UNORM_SRGB = 91,
    B8G8R8X8_TYPELESS = 92,
    B8G8R8X8_UNORM_SRGB = 93,
    BC6H_TYPELESS = 94,
    BC6H_UF16 = 95,
    BC6H_SF16 = 96,
    BC7_TYPELESS = 97,
    BC7_UNORM = 98,
    BC7_UNORM_SRGB = 99,
    AYUV = 100,
    Y410 = 101,
    Y416 = 102,
    NV12 = 103,
    P010 = 104,
    P016 = 105,
    OPAQUE_420 = 106,
    YUY2 = 107,
    Y210 = 108,
    Y216 = 109,
    NV11 = 110,
    AI44 = 111,
    IA44 = 112,
    P8 = 113,
    A8P8 = 114,
    B4G4R4A4_UNORM = 115,
    // Planar video layouts and an opaque feedback format that follow the DXGI
    // range; they only have sizes.
    P208 = 116,
    V208 = 117,
    V408 = 118,
    SAMPLER_FEEDBACK_MIN_MIP_OPAQUE = 119,
    // Our own byte layouts.
    R8G8B8 = 1024,    // 3 bytes: R, G, B
    B8G8R8 = 1025,    // 3 bytes: B, G, R
    A8R8G8B8 = 1026,  // 4 bytes: A, R, G, B
};

// Whether `value` is one of the values above.
constexpr bool is_image_format(uint32_t value) noexcept { return value <= 119 || (value >= 1024 && value <= 1026); }

// The format of a number read from a file, if it is one.
constexpr std::optional<ImageFormat> image_format_from_u32(uint32_t value) noexcept {
    if (!is_image_format(value)) return std::nullopt;
    return static_cast<ImageFormat>(value);
}

constexpr uint32_t to_u32(ImageFormat f) noexcept { return static_cast<uint32_t>(f); }

// The name of the format ("R8G8B8A8_UNORM"); "INVALID" for values outside the set.
std::string_view image_format_name(ImageFormat f) noexcept;

// Bits per pixel; for block-compressed formats the block size spread over its
// 16 pixels (4 or 8). 0 for UNKNOWN, SAMPLER_FEEDBACK_MIN_MIP_OPAQUE and values
// outside the set.
uint32_t bits_per_pixel(ImageFormat f) noexcept;

// BC1 to BC7 (70 to 84, 94 to 99): data stored in 4 x 4 blocks.
constexpr bool is_block_compressed(ImageFormat f) noexcept {
    uint32_t v = to_u32(f);
    return (v >= 70 && v <= 84) || (v >= 94 && v <= 99);
}

// Bytes per 4 x 4 block: 8 for BC1 and BC4, 16 for the others, 0 when not
// block-compressed.
constexpr uint32_t block_size(ImageFormat f) noexcept {
    uint32_t v = to_u32(f);
    if ((v >= 70 && v <= 72) || (v >= 79 && v <= 81)) return 8;
    return is_block_compressed(f) ? 16 : 0;
}

// Formats whose colour channels hold sRGB-encoded values.
constexpr bool is_srgb(ImageFormat f) noexcept {
    switch (to_u32(f)) {
        case 29: case 72: case 75: case 78: case 91: case 93: case 99: return true;
        default: return false;
    }
}

// Every UINT and SINT format plus the stencil formats: their values are not
// colours and no GPU pass samples them.
constexpr bool is_integer_or_stencil(ImageFormat f) noexcept {
    switch (to_u32(f)) {
        case 3: case 4: case 7: case 8: case 12: case 14: case 17: case 18: case 20: case 22: case 25:
        case 30: case 32: case 36: case 38: case 42: case 43: case 45: case 47: case 50: case 52:
        case 57: case 59: case 62: case 64:
            return true;
        default:
            return false;
    }
}

// The byte size of one surface (one mip level of one frame), in 64 bits:
// block-compressed formats count whole 4 x 4 blocks; R1_UNORM packs each row
// into whole bytes (ceil(width / 8) bytes a row, as PNG stores it); all other
// formats take ceil(width x height x bits / 8) bytes. Saturates at UINT64_MAX.
uint64_t surface_size(ImageFormat f, uint32_t width, uint32_t height) noexcept;

// Size of one side at the next mip level: max(side, 2) / 2.
constexpr uint32_t next_mip_side(uint32_t side) noexcept { return (side < 2 ? 2 : side) / 2; }

// The byte size of a frame: the surfaces of `mipmaps` levels, top level first.
// Saturates at UINT64_MAX.
uint64_t frame_size(ImageFormat f, uint32_t width, uint32_t height, uint32_t mipmaps) noexcept;

}  // namespace kelvor
