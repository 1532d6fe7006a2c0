/*
 * Describes image formats by their numeric value: their names, bits per pixel, the byte size of
 * one level and of a whole mip chain, and the format each file type stores a given format in. File
 * types can be turned into names and extensions and parsed back. `ImageError::to_string` builds
 * its messages from these names. The size functions saturate at UINT64_MAX instead of wrapping,
 * which `Image::create` relies on to reject oversized requests.
 */
#include "kelvor/texture/image_format.hpp"

#include <cstdio>

#include "kelvor/texture/image_error.hpp"
#include "kelvor/texture/image_file_type.hpp"

namespace kelvor {

// Values above 119 other than 1024 to 1026 map to "INVALID". Every returned view points at a
// string literal, so its `data()` ends in a null, which the `%s` conversions in `to_string` depend
// on.
std::string_view image_format_name(ImageFormat f) noexcept {
    switch (to_u32(f)) {
        case 0: return "UNKNOWN";
        case 1: return "R32G32B32A32_TYPELESS";
        case 2: return "R32G32B32A32_FLOAT";
        case 3: return "R32G32B32A32_UINT";
        case 4: return "R32G32B32A32_SINT";
        case 5: return "R32G32B32_TYPELESS";
        case 6: return "R32G32B32_FLOAT";
        case 7: return "R32G32B32_UINT";
        case 8: return "R32G32B32_SINT";
        case 9: return "R16G16B16A16_TYPELESS";
        case 10: return "R16G16B16A16_FLOAT";
        case 11: return "R16G16B16A16_UNORM";
        case 12: return "R16G16B16A16_UINT";
        case 13: return "R16G16B16A16_SNORM";
        case 14: return "R16G16B16A16_SINT";
        case 15: return "R32G32_TYPELESS";
        case 16: return "R32G32_FLOAT";
        case 17: return "R32G32_UINT";
        case 18: return "R32G32_SINT";
        case 19: return "R32G8X24_TYPELESS";
        case 20: return "D32_FLOAT_S8X24_UINT";
        case 21: return "R32_FLOAT_X8X24_TYPELESS";
        case 22: return "X32_TYPELESS_G8X24_UINT";
        case 23: return "R10G10B10A2_TYPELESS";
        case 24: return "R10G10B10A2_UNORM";
        case 25: return "R10G10B10A2_UINT";
        case 26: return "R11G11B10_FLOAT";
        case 27: return "R8G8B8A8_TYPELESS";
        case 28: return "R8G8B8A8_UNORM";
        case 29: return "R8G8B8A8_UNORM_SRGB";
        case 30: return "R8G8B8A8_UINT";
        case 31: return "R8G8B8A8_SNORM";
        case 32: return "R8G8B8A8_SINT";
        case 33: return "R16G16_TYPELESS";
        case 34: return "R16G16_FLOAT";
        case 35: return "R16G16_UNORM";
        case 36: return "R16G16_UINT";
        case 37: return "R16G16_SNORM";
        case 38: return "R16G16_SINT";
        case 39: return "R32_TYPELESS";
        case 40: return "D32_FLOAT";
        case 41: return "R32_FLOAT";
        case 42: return "R32_UINT";
        case 43: return "R32_SINT";
        case 44: return "R24G8_TYPELESS";
        case 45: return "D24_UNORM_S8_UINT";
        case 46: return "R24_UNORM_X8_TYPELESS";
        case 47: return "X24_TYPELESS_G8_UINT";
        case 48: return "R8G8_TYPELESS";
        case 49: return "R8G8_UNORM";
        case 50: return "R8G8_UINT";
        case 51: return "R8G8_SNORM";
        case 52: return "R8G8_SINT";
        case 53: return "R16_TYPELESS";
        case 54: return "R16_FLOAT";
        case 55: return "D16_UNORM";
        case 56: return "R16_UNORM";
        case 57: return "R16_UINT";
        case 58: return "R16_SNORM";
        case 59: return "R16_SINT";
        case 60: return "R8_TYPELESS";
        case 61: return "R8_UNORM";
        case 62: return "R8_UINT";
        case 63: return "R8_SNORM";
        case 64: return "R8_SINT";
        case 65: return "A8_UNORM";
        case 66: return "R1_UNORM";
        case 67: return "R9G9B9E5_SHAREDEXP";
        case 68: return "R8G8_B8G8_UNORM";
        case 69: return "G8R8_G8B8_UNORM";
        case 70: return "BC1_TYPELESS";
        case 71: return "BC1_UNORM";
        case 72: return "BC1_UNORM_SRGB";
        case 73: return "BC2_TYPELESS";
        case 74: return "BC2_UNORM";
        case 75: return "BC2_UNORM_SRGB";
        case 76: return "BC3_TYPELESS";
        case 77: return "BC3_UNORM";
        case 78: return "BC3_UNORM_SRGB";
        case 79: return "BC4_TYPELESS";
        case 80: return "BC4_UNORM";
        case 81: return "BC4_SNORM";
        case 82: return "BC5_TYPELESS";
        case 83: return "BC5_UNORM";
        case 84: return "BC5_SNORM";
        case 85: return "B5G6R5_UNORM";
        case 86: return "B5G5R5A1_UNORM";
        case 87: return "B8G8R8A8_UNORM";
        case 88: return "B8G8R8X8_UNORM";
        case 89: return "R10G10B10_XR_BIAS_A2_UNORM";
        case 90: return "B8G8R8A8_TYPELESS";
        case 91: return "B8G8R8A8_UNORM_SRGB";
        case 92: return "B8G8R8X8_TYPELESS";
        case 93: return "B8G8R8X8_UNORM_SRGB";
        case 94: return "BC6H_TYPELESS";
        case 95: return "BC6H_UF16";
        case 96: return "BC6H_SF16";
        case 97: return "BC7_TYPELESS";
        case 98: return "BC7_UNORM";
        case 99: return "BC7_UNORM_SRGB";
        case 100: return "AYUV";
        case 101: return "Y410";
        case 102: return "Y416";
        case 103: return "NV12";
        case 104: return "P010";
        case 105: return "P016";
        case 106: return "OPAQUE_420";
        case 107: return "YUY2";
        case 108: return "Y210";
        case 109: return "Y216";
        case 110: return "NV11";
        case 111: return "AI44";
        case 112: return "IA44";
        case 113: return "P8";
        case 114: return "A8P8";
        case 115: return "B4G4R4A4_UNORM";
        case 116: return "P208";
        case 117: return "V208";
        case 118: return "V408";
        case 119: return "SAMPLER_FEEDBACK_MIN_MIP_OPAQUE";
        case 1024: return "R8G8B8";
        case 1025: return "B8G8R8";
        case 1026: return "A8R8G8B8";
        default: return "INVALID";
    }
}

// Groups formats by value ranges that line up with the names above; for example, 1 to 4 are the
// four R32G32B32A32 formats and 5 to 8 the R32G32B32 ones. Unlisted values give 0.
uint32_t bits_per_pixel(ImageFormat f) noexcept {
    const uint32_t v = to_u32(f);
    if (v >= 1 && v <= 4) return 128;
    if (v >= 5 && v <= 8) return 96;
    if ((v >= 9 && v <= 22) || v == 102 || v == 108 || v == 109) return 64;
    if ((v >= 23 && v <= 47) || (v >= 67 && v <= 69) || (v >= 87 && v <= 93) || v == 100 || v == 101 ||
        v == 107 || v == 1026)
        return 32;
    if (v == 104 || v == 105 || v == 118 || v == 1024 || v == 1025) return 24;
    if ((v >= 48 && v <= 59) || v == 85 || v == 86 || (v >= 114 && v <= 117)) return 16;
    // Pixels of these formats are not whole bytes, so `copy_region` refuses them.
    if (v == 103 || v == 106 || v == 110) return 12;
    if ((v >= 60 && v <= 65) || (v >= 111 && v <= 113)) return 8;
    if (v == 66) return 1;
    // Block formats report an average: an 8-byte block covers 4x4 pixels in `surface_size`, so 64
    // / 16 = 4 bits.
    if (is_block_compressed(f)) return block_size(f) == 8 ? 4 : 8;
    return 0;
}

uint64_t surface_size(ImageFormat f, uint32_t width, uint32_t height) noexcept {
    // Whole 4x4 blocks are counted: width 5 and height 3 give 2 x 1 blocks.
    if (is_block_compressed(f)) {
        const uint64_t blocks_x = (uint64_t{width} + 3) / 4;
        const uint64_t blocks_y = (uint64_t{height} + 3) / 4;
        return blocks_x * blocks_y * block_size(f);
    }
    // Each row is padded to whole bytes: width 10 and height 3 give 2 x 3 = 6 bytes.
    if (f == ImageFormat::R1_UNORM) return (uint64_t{width} + 7) / 8 * height;
    const uint64_t bits = bits_per_pixel(f);
    // width x height < 2^64 and bits <= 128: the product needs up to 71 bits;
    // a size beyond 64 bits saturates.
    const unsigned __int128 total = (static_cast<unsigned __int128>(uint64_t{width} * height) * bits + 7) / 8;
    return total > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(total);
}

// Sums `surface_size` over `mipmaps` levels, shrinking both sides with `next_mip_side` after each
// level. Returns UINT64_MAX if the sum would overflow.
uint64_t frame_size(ImageFormat f, uint32_t width, uint32_t height, uint32_t mipmaps) noexcept {
    uint64_t total = 0;
    for (uint32_t level = 0; level < mipmaps; ++level) {
        const uint64_t size = surface_size(f, width, height);
        if (total > UINT64_MAX - size) return UINT64_MAX;
        total += size;
        // Once both sides are 1 every further level has the same size.
        if (width == 1 && height == 1) {
            // The remaining levels are added in one step, so a huge mip count costs no loop.
            // Example: a 1x1 level of 4 bytes with mipmaps 10 returns 4 + 9 x 4 = 40.
            const uint64_t rest = mipmaps - level - 1;
            // This guards the multiplication as well as the addition before `rest * size` is
            // computed.
            if (rest != 0 && size != 0 && rest > (UINT64_MAX - total) / size) return UINT64_MAX;
            return total + rest * size;
        }
        width = next_mip_side(width);
        height = next_mip_side(height);
    }
    return total;
}

// Gives the lower-case file extension for a type, or an empty string for a value outside the enum.
std::string_view extension(ImageFileType type) noexcept {
    switch (type) {
        case ImageFileType::Dds: return "dds";
        case ImageFileType::Png: return "png";
        case ImageFileType::Tiff: return "tiff";
        case ImageFileType::Tga: return "tga";
        case ImageFileType::Pvr: return "pvr";
    }
    return "";
}

std::string_view image_file_type_name(ImageFileType type) noexcept {
    switch (type) {
        case ImageFileType::Dds: return "Dds";
        case ImageFileType::Png: return "Png";
        case ImageFileType::Tiff: return "Tiff";
        case ImageFileType::Tga: return "Tga";
        case ImageFileType::Pvr: return "Pvr";
    }
    return "";
}

// The match is exact and case-sensitive: only names such as "Dds" or "Png", as spelled above, are
// recognised.
std::optional<ImageFileType> parse_image_file_type(std::string_view name) noexcept {
    for (auto t : {ImageFileType::Dds, ImageFileType::Png, ImageFileType::Tiff, ImageFileType::Tga, ImageFileType::Pvr})
        if (image_file_type_name(t) == name) return t;
    return std::nullopt;
}

// Picks the format in which a file of the given type stores `format`; the value ranges follow
// `image_format_name`. Within each case, the order of the tests decides which rule wins.
ImageFormat target_format(ImageFormat format, ImageFileType type) noexcept {
    const uint32_t v = to_u32(format);
    auto in = [v](uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; };
    switch (type) {
        case ImageFileType::Dds:
            // B8G8R8 and A8R8G8B8 become R8G8B8A8_UNORM; every other format is kept as it is.
            if (v == 1025 || v == 1026) return ImageFormat::R8G8B8A8_UNORM;
            return format;
        case ImageFileType::Png:
            // Formats with 16-bit channels (R16G16B16A16 and R16G16) and BC6H go to 16-bit RGBA.
            // This test comes before the sRGB test, so it takes priority.
            if (in(9, 14) || in(33, 38) || in(94, 96)) return ImageFormat::R16G16B16A16_UNORM;
            if (is_srgb(format)) return ImageFormat::R8G8B8A8_UNORM_SRGB;
            if (v == 53 || v == 54 || in(56, 59)) return ImageFormat::R16_UNORM;
            if (in(60, 62) || v == 64 || in(79, 81)) return ImageFormat::R8_UNORM;
            if (v == 66) return ImageFormat::R1_UNORM;
            return ImageFormat::R8G8B8A8_UNORM;
        case ImageFileType::Tiff:
            // Float formats of one to four 32-bit or 16-bit channels, plus BC6H, go to 32-bit
            // float RGBA; R16G16B16A16_FLOAT (10) is caught here before the 16-bit UNORM rule
            // below.
            if (v == 2 || v == 6 || v == 10 || v == 16 || v == 34 || in(94, 96)) return ImageFormat::R32G32B32A32_FLOAT;
            if (v == 9 || in(11, 14) || v == 33 || in(35, 38)) return ImageFormat::R16G16B16A16_UNORM;
            if (is_srgb(format)) return ImageFormat::R8G8B8A8_UNORM_SRGB;
            if (v == 41 || v == 54) return ImageFormat::R32_FLOAT;
            if (v == 53 || in(56, 59)) return ImageFormat::R16_UNORM;
            if (in(60, 62) || v == 64 || in(79, 81)) return ImageFormat::R8_UNORM;
            return ImageFormat::R8G8B8A8_UNORM;
        case ImageFileType::Tga:
            if (is_srgb(format)) return ImageFormat::B8G8R8A8_UNORM_SRGB;
            // Single-channel 8- and 16-bit formats, R1_UNORM and BC4 all go to R8_UNORM;
            // everything else becomes B8G8R8A8, with sRGB kept.
            if (v == 53 || v == 54 || in(56, 62) || v == 64 || v == 66 || in(79, 81)) return ImageFormat::R8_UNORM;
            return ImageFormat::B8G8R8A8_UNORM;
        case ImageFileType::Pvr:
            return format;
    }
    // Reached only for a type value outside the enum, in which case the input is returned
    // unchanged.
    return format;
}

std::string ImageError::to_string() const {
    // Formatted messages go through this 160-byte stack buffer; `snprintf` cuts off anything
    // longer at the buffer's end.
    char buffer[160];
    switch (kind) {
        case Kind::InvalidConversion:
            std::snprintf(buffer, sizeof buffer, "invalid image conversion to %s", image_format_name(format).data());
            return buffer;
        case Kind::UnsupportedFormat:
            std::snprintf(buffer, sizeof buffer, "unsupported image format %s", image_format_name(format).data());
            return buffer;
        case Kind::InvalidDimensions:
            std::snprintf(buffer, sizeof buffer, "invalid image dimensions %u x %u", width, height);
            return buffer;
        case Kind::InvalidMipmaps: return "invalid mip level count";
        case Kind::UnsupportedFileTypeFormat:
            std::snprintf(buffer, sizeof buffer, "%s files cannot hold the format %s",
                          image_file_type_name(file_type).data(), image_format_name(format).data());
            return buffer;
        case Kind::InvalidData: return "invalid image data";
        case Kind::Unsupported: return "unsupported image operation";
        // Uses the stored error code's message when `io` tests true, and the plain message text
        // otherwise.
        case Kind::Io: return "i/o error: " + (io ? io.message() : message);
        case Kind::Png: return "png error: " + message;
        case Kind::Allocation: return "image buffer allocation failed";
        case Kind::Tiff: return "tiff error: " + message;
    }
    // Reached only for a kind value outside the enum.
    return "image error";
}

}  // namespace kelvor
