/*
 * Holds an image as a list of frames, each one byte buffer sized for every mip level of the image,
 * and rewrites their pixels in place. `create` checks the shape and total size before an `Image`
 * exists, and `create_frame` or `push_frame` then add frame buffers for the other methods to work
 * on. `convert` tries routes from cheapest to dearest: first widening three-channel and 1-bit
 * formats through `expand`, then a pure byte reorder through `swizzle`, and only then a
 * `GpuConverter` pass that rewrites each frame at one mip level. `append_channel` and `expand_r1`
 * build their output in a separate `Image`, so a failure partway through leaves frames, format and
 * mip count unchanged.
 */
#include "kelvor/texture/image.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "kelvor/texture/gpu_converter.hpp"
#include "kelvor/utils/zeroed_buffer.hpp"

namespace kelvor {

namespace {

// Formats whose channels the GPU pass cannot sample as colours or render
// into: the integer and stencil formats, the 32-bit TYPELESS formats (their
// GPU twins are integer formats) and the depth formats.
bool refused_by_gpu_pass(ImageFormat f) {
    // Only these six formats are listed by hand; every other format falls through to
    // `is_integer_or_stencil`, so any new depth or 32-bit TYPELESS format has to be added here
    // explicitly.
    switch (f) {
        case ImageFormat::R32G32B32A32_TYPELESS:
        case ImageFormat::R32G32B32_TYPELESS:
        case ImageFormat::R32G32_TYPELESS:
        case ImageFormat::R32_TYPELESS:
        case ImageFormat::D32_FLOAT:
        case ImageFormat::D16_UNORM:
            return true;
        default:
            return is_integer_or_stencil(f);
    }
}

// This is exactly the set of formats that `expand()` rewrites, so the two must stay in step:
// `convert` calls `expand` only when this returns true, and a format listed here but missing from
// `expand` would come back unchanged.
bool needs_expansion(ImageFormat f) {
    switch (f) {
        case ImageFormat::R32G32B32_TYPELESS:
        case ImageFormat::R32G32B32_FLOAT:
        case ImageFormat::R32G32B32_UINT:
        case ImageFormat::R32G32B32_SINT:
        case ImageFormat::R1_UNORM:
        case ImageFormat::R8G8B8:
        case ImageFormat::B8G8R8:
            return true;
        default:
            return false;
    }
}

// Rewrites every whole pixel of `bytes` with out[i] = in[Order[i]].
template <size_t... Order>
void reorder_pixels(std::span<uint8_t> bytes) {
    constexpr size_t n = sizeof...(Order);
    constexpr std::array<size_t, n> order{Order...};
    // Trailing bytes that do not fill a whole pixel are left as they are: 10 bytes with n = 4 give
    // 2 pixels, and the last 2 bytes are untouched.
    const size_t pixels = bytes.size() / n;
    uint8_t* p = bytes.data();
    if constexpr (n == 4 && std::endian::native == std::endian::little) {
        // The same move as whole 32-bit words (byte i of the pixel is bits 8i..8i+7).
        for (size_t i = 0; i < pixels; ++i, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            uint32_t out = 0;
            // Example with Order 2,1,0,3 and bytes R G B A: the word reads A<<24|B<<16|G<<8|R, and
            // output byte k takes byte order[k] of v, so the stored bytes become B G R A.
            for (size_t k = 0; k < 4; ++k) out |= ((v >> (8 * order[k])) & 0xFFu) << (8 * k);
            std::memcpy(p, &out, 4);
        }
    } else {
        for (size_t i = 0; i < pixels; ++i, p += n) {
            // The pixel is copied out first because a later k may read a byte that an earlier k
            // has already overwritten in p.
            std::array<uint8_t, n> in;
            std::memcpy(in.data(), p, n);
            for (size_t k = 0; k < n; ++k) p[k] = in[order[k]];
        }
    }
}

// Names the byte permutations that `swizzle` applies; None means no pure byte reorder connects the
// two formats.
enum class Reorder { None, Swap02, Swap02Rgb, RgbaToArgb, ArgbToRgba, Reverse };

// Swap02, Swap02Rgb and Reverse are each their own inverse, so their pairs are listed in both
// directions under one rule; moving between RGBA and ARGB needs two distinct permutations.
Reorder reorder_rule(ImageFormat from, ImageFormat to) {
    using F = ImageFormat;
    auto pair = [&](F a, F b) { return from == a && to == b; };
    if (pair(F::R8G8B8A8_TYPELESS, F::B8G8R8A8_TYPELESS) || pair(F::B8G8R8A8_TYPELESS, F::R8G8B8A8_TYPELESS) ||
        pair(F::R8G8B8A8_UNORM, F::B8G8R8A8_UNORM) || pair(F::B8G8R8A8_UNORM, F::R8G8B8A8_UNORM) ||
        pair(F::R8G8B8A8_UNORM_SRGB, F::B8G8R8A8_UNORM_SRGB) || pair(F::B8G8R8A8_UNORM_SRGB, F::R8G8B8A8_UNORM_SRGB))
        return Reorder::Swap02;
    if (pair(F::R8G8B8, F::B8G8R8) || pair(F::B8G8R8, F::R8G8B8)) return Reorder::Swap02Rgb;
    if (pair(F::R8G8B8A8_UNORM, F::A8R8G8B8)) return Reorder::RgbaToArgb;
    if (pair(F::A8R8G8B8, F::R8G8B8A8_UNORM)) return Reorder::ArgbToRgba;
    if (pair(F::B8G8R8A8_UNORM, F::A8R8G8B8) || pair(F::A8R8G8B8, F::B8G8R8A8_UNORM)) return Reorder::Reverse;
    return Reorder::None;
}

}  // namespace

// Checks run in this order: format, dimensions, mip count, then total byte size. The size cap
// keeps one frame's length within 32 bits. No frames are created here; callers add them
// afterwards.
Result<Image, ImageError> Image::create(uint32_t width, uint32_t height, uint32_t mipmaps, ImageFormat format) {
    if (format == ImageFormat::UNKNOWN || !is_image_format(to_u32(format)))
        return err(ImageError::invalid_conversion(format));
    if (width == 0 || height == 0) return err(ImageError::invalid_dimensions(width, height));
    if (mipmaps == 0 || mipmaps > kMaxMipmaps) return err(ImageError::invalid_mipmaps());
    // `frame_size` saturates at UINT64_MAX instead of wrapping, so a request whose size overflows
    // still fails this test.
    if (kelvor::frame_size(format, width, height, mipmaps) > UINT32_MAX)
        return err(ImageError::invalid_dimensions(width, height));
    return Image(width, height, mipmaps, format);
}

uint64_t Image::frame_size() const noexcept { return kelvor::frame_size(format_, width_, height_, mipmaps_); }

// Size of the full-size level only, which is the part `copy_region` reads and writes.
uint64_t Image::top_level_size() const noexcept { return surface_size(format_, width_, height_); }

// The new buffer is zero-filled and appended. A failure to allocate either the buffer or the slot
// in `frames_` is reported as an allocation error instead of being thrown.
Result<std::span<uint8_t>, ImageError> Image::create_frame() {
    std::vector<uint8_t> bytes;
    if (!allocate_zeroed(bytes, frame_size())) return err(ImageError::allocation());
    try {
        frames_.emplace_back(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return err(ImageError::allocation());
    }
    return frames_.back().bytes();
}

Result<void, ImageError> Image::push_frame(std::vector<uint8_t> bytes) {
    // A shorter buffer is refused; a longer one is kept whole, extra bytes included.
    if (bytes.size() < frame_size()) return err(ImageError::invalid_data());
    try {
        frames_.emplace_back(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return err(ImageError::allocation());
    }
    return {};
}

// Copies a region of `source`'s top level in frame 0 into this image's frame 0 at (x, y), where x
// and y may be negative. Both images must have the same format and the same frame count. A
// region.x equal to the source width passes the check and then clips to nothing.
Result<void, ImageError> Image::copy_region(const Image& source, ImageRegion region, int32_t x, int32_t y) {
    if (source.format_ != format_ || is_block_compressed(format_)) return err(ImageError::unsupported_format(format_));
    if (source.frames_.size() != frames_.size() || frames_.empty() || region.x > source.width_ ||
        region.y > source.height_)
        return err(ImageError::unsupported());
    const uint32_t bits = bits_per_pixel(format_);
    // Pixels that are not whole bytes (1-bit, 12-bit planar) have no byte run to copy.
    if (bits == 0 || bits % 8 != 0) return err(ImageError::unsupported_format(format_));
    const int64_t pixel = bits / 8;
    if (frames_[0].size() < top_level_size() || source.frames_[0].size() < source.top_level_size())
        return err(ImageError::invalid_data());

    // Clip against both images; 64-bit arithmetic so no input can overflow.
    auto clip = [](int64_t region_start, int64_t region_extent, int64_t position, int64_t dst_extent,
                   int64_t src_extent, int64_t& src_start, int64_t& dst_start) {
        // A negative position trims the start of the region. Example: region_start 2, extent 5,
        // position -3, dst_extent 10, src_extent 6 gives src_start 5, extent 2, dst_start 0, then
        // min(2, 10) = 2 and min(2, 6-5) = 1 pixel.
        const int64_t shift = std::min<int64_t>(position, 0);
        src_start = region_start - shift;
        int64_t extent = region_extent + shift;
        dst_start = std::max<int64_t>(position, 0);
        extent = std::min(extent, dst_extent - dst_start);
        extent = std::min(extent, src_extent - src_start);
        return extent;
    };
    int64_t src_col, dst_col, src_row, dst_row;
    const int64_t w = clip(region.x, region.width, x, width_, source.width_, src_col, dst_col);
    const int64_t h = clip(region.y, region.height, y, height_, source.height_, src_row, dst_row);
    // A region that lies wholly outside either image, or has zero size, copies nothing and still
    // succeeds.
    if (w <= 0 || h <= 0) return {};

    const int64_t src_stride = int64_t{source.width_} * pixel;
    const int64_t dst_stride = int64_t{width_} * pixel;
    const uint8_t* src = source.frames_[0].data();
    uint8_t* dst = frames_[0].data();
    const size_t run = static_cast<size_t>(w * pixel);
    for (int64_t row = 0; row < h; ++row) {
        const int64_t from = (src_row + row) * src_stride + src_col * pixel;
        const int64_t to = (dst_row + row) * dst_stride + dst_col * pixel;
        // `memmove` is used rather than `memcpy` because `source` may be this same image, so
        // source and destination rows can overlap.
        std::memmove(dst + to, src + from, run);
    }
    return {};
}

// Relabels the bytes without touching them, and is allowed only when the new format gives the same
// frame size at the current width, height and mip count. When `mipmaps_` is 0, both checks are
// skipped.
Result<void, ImageError> Image::reinterpret_format(ImageFormat format) {
    if (mipmaps_ != 0 && !is_image_format(to_u32(format))) return err(ImageError::invalid_conversion(format));
    if (mipmaps_ != 0 &&
        kelvor::frame_size(format_, width_, height_, mipmaps_) != kelvor::frame_size(format, width_, height_, mipmaps_))
        return err(ImageError::invalid_conversion(format));
    format_ = format;
    return {};
}

// True exactly when `swizzle` would succeed for this pair of formats.
bool can_swizzle(ImageFormat from, ImageFormat to) noexcept { return reorder_rule(from, to) != Reorder::None; }

// Permutes bytes in every frame, all mip levels included. It does not change `format_`; `convert`
// sets that afterwards.
Result<void, ImageError> Image::swizzle(ImageFormat target) {
    const Reorder rule = reorder_rule(format_, target);
    if (rule == Reorder::None) return err(ImageError::invalid_conversion(target));
    for (ImageFrame& frame : frames_) {
        switch (rule) {
            case Reorder::Swap02: reorder_pixels<2, 1, 0, 3>(frame.bytes()); break;
            case Reorder::Swap02Rgb: reorder_pixels<2, 1, 0>(frame.bytes()); break;
            // RGBA to ARGB: out[0] = in[3] (A), and out[1..3] = in[0..2] (R, G, B).
            case Reorder::RgbaToArgb: reorder_pixels<3, 0, 1, 2>(frame.bytes()); break;
            case Reorder::ArgbToRgba: reorder_pixels<1, 2, 3, 0>(frame.bytes()); break;
            case Reorder::Reverse: reorder_pixels<3, 2, 1, 0>(frame.bytes()); break;
            case Reorder::None: break;
        }
    }
    return {};
}

// Copies each source pixel of `pixel_size` bytes and follows it with the `fill` bytes, writing
// into a new image in the wider format. Frames and format are replaced only after every frame has
// succeeded.
Result<void, ImageError> Image::append_channel(ImageFormat format, uint32_t pixel_size, std::span<const uint8_t> fill) {
    auto widened = Image::create(width_, height_, mipmaps_, format);
    if (!widened) return err(widened.error());
    if (pixel_size == 0) return err(ImageError::invalid_data());
    for (const ImageFrame& frame : frames_) {
        auto out = widened->create_frame();
        if (!out) return err(out.error());
        // Pixels are counted over the whole frame buffer, all mip levels included. Example: 4x4
        // R8G8B8 with one level is 48 bytes / 3 = 16 pixels, and the 64-byte output holds 64 / 4 =
        // 16, so the check below passes.
        const size_t pixels = frame.size() / pixel_size;
        const size_t out_pixel = pixel_size + fill.size();
        if (pixels > out->size() / out_pixel) return err(ImageError::io_error("failed to write whole buffer"));
        const uint8_t* src = frame.data();
        uint8_t* dst = out->data();
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(dst, src, pixel_size);
            std::memcpy(dst + pixel_size, fill.data(), fill.size());
            src += pixel_size;
            dst += out_pixel;
        }
    }
    frames_ = std::move(widened->frames_);
    format_ = format;
    return {};
}

// Turns 1-bit rows into one byte per pixel: 255 for a set bit, 0 otherwise. The most significant
// bit is the leftmost pixel. Only the top level is read, and the result has a single mip level.
Result<void, ImageError> Image::expand_r1() {
    auto widened = Image::create(width_, height_, 1, ImageFormat::R8_UNORM);
    if (!widened) return err(widened.error());
    // Rows are padded to whole bytes: width 10 gives 2 bytes per row.
    const size_t row_bytes = (size_t{width_} + 7) / 8;
    for (const ImageFrame& frame : frames_) {
        if (frame.size() / row_bytes < height_) return err(ImageError::io_error("failed to fill whole buffer"));
        auto out = widened->create_frame();
        if (!out) return err(out.error());
        uint8_t* dst = out->data();
        for (uint32_t row = 0; row < height_; ++row) {
            const uint8_t* bits = frame.data() + row * row_bytes;
            for (uint32_t col = 0; col < width_; ++col)
                *dst++ = (bits[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0;
        }
    }
    frames_ = std::move(widened->frames_);
    format_ = ImageFormat::R8_UNORM;
    mipmaps_ = 1;
    return {};
}

// Adds a fourth channel filled with the constant for the format's channel type. `kOnes` is passed
// whole for 32-bit channels and as a one-byte span for 8-bit ones.
Result<void, ImageError> Image::expand() {
    static constexpr uint8_t kOnes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    static constexpr uint8_t kFloatOne[4] = {0x00, 0x00, 0x80, 0x3F};
    static constexpr uint8_t kSignedFill[4] = {0x80, 0x80, 0x80, 0x80};
    switch (format_) {
        case ImageFormat::R32G32B32_TYPELESS: return append_channel(ImageFormat::R32G32B32A32_TYPELESS, 12, kOnes);
        case ImageFormat::R32G32B32_FLOAT: return append_channel(ImageFormat::R32G32B32A32_FLOAT, 12, kFloatOne);
        case ImageFormat::R32G32B32_UINT: return append_channel(ImageFormat::R32G32B32A32_UINT, 12, kOnes);
        case ImageFormat::R32G32B32_SINT: return append_channel(ImageFormat::R32G32B32A32_SINT, 12, kSignedFill);
        case ImageFormat::R8G8B8: return append_channel(ImageFormat::R8G8B8A8_UNORM, 3, std::span(kOnes, 1));
        case ImageFormat::B8G8R8: return append_channel(ImageFormat::B8G8R8A8_UNORM, 3, std::span(kOnes, 1));
        case ImageFormat::R1_UNORM: return expand_r1();
        // Formats that need no widening succeed unchanged.
        default: return {};
    }
}

Result<void, ImageError> Image::convert(ImageFormat target, ImageConvertOptions options) {
    // Converting to the current format is a no-op, even for formats that have no other route.
    if (target == format_) return {};
    if (!is_image_format(to_u32(target)) || target == ImageFormat::UNKNOWN)
        return err(ImageError::invalid_conversion(target));
    if (is_block_compressed(target)) return err(ImageError::unsupported_format(target));
    if (needs_expansion(format_)) {
        KELVOR_TRY(expand());
        // Expansion alone may already reach the target, for example R8G8B8 to R8G8B8A8_UNORM.
        if (format_ == target) return {};
    }
    // The swizzle is tested against the expanded format: B8G8R8 to R8G8B8A8_UNORM first expands to
    // B8G8R8A8_UNORM, then swaps bytes 0 and 2.
    if (can_swizzle(format_, target)) {
        KELVOR_TRY(swizzle(target));
        format_ = target;
        return {};
    }
    // The GPU pass samples the source as float colours and renders float
    // colours: integer, stencil and depth data on either side is refused.
    if (refused_by_gpu_pass(format_) || refused_by_gpu_pass(target))
        return err(ImageError::unsupported_format(target));
    KELVOR_TRY(GpuConverter::check_formats(format_, target));

    // The GPU pass converts only the top level, so the mip count drops to 1 before the loop.
    // `needed` is the size of that level in the target format.
    mipmaps_ = 1;
    const uint64_t needed = surface_size(target, width_, height_);
    for (size_t i = 0; i < frames_.size(); ++i) {
        auto converted = GpuConverter::convert_frame(format_, target, width_, height_, options, frames_[i].bytes());
        if (!converted) return err(converted.error());
        // A converter result shorter than one target level is refused rather than stored.
        if (converted->size() < needed) return err(ImageError::invalid_data());
        frames_[i] = ImageFrame(std::move(*converted));
    }
    format_ = target;
    return {};
}

}  // namespace kelvor
