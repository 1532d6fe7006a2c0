/*
 * Writes an Image to a byte sink as DDS, PNG, TGA or TIFF. check_writable decides, per file type,
 * whether the format and the stacked size fit. Image::save runs it before opening a file, then
 * hands the sink to write_image, which picks the writer for the type. PNG, TGA and TIFF store up
 * to kMaxStackedFrames frames as one picture, their top levels one below the other; DDS writes
 * every frame after its header. Sinks keep their first error, so write_dds and write_tga write
 * without checking each call and read that error once at the end through sink_result.
 */
#include "kelvor/texture/image_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "image_writer_internal.hpp"

namespace kelvor {

// Overwrites the bytes from the position up to the current end, then appends the rest, so a write
// after a seek back patches data in place. Example: with 10 bytes held, position 8 and 5 bytes
// written, 2 bytes are overwritten, 3 are appended and the position becomes 13. position_ never
// exceeds bytes_.size(), which keeps the subtraction from wrapping.
void MemorySink::write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t overwrite = std::min(size, bytes_.size() - position_);
    if (overwrite != 0) std::memcpy(bytes_.data() + position_, p, overwrite);
    bytes_.insert(bytes_.end(), p + overwrite, p + size);
    position_ += size;
}

// Seeking up to the current end is allowed and seeking past it fails, so the sink never holds
// gaps; a caller that needs one writes zeros.
bool MemorySink::seek(uint64_t offset) {
    if (offset > bytes_.size()) return false;
    position_ = static_cast<size_t>(offset);
    return true;
}

namespace detail {

// Maps a pixel format to PNG colour type, bit depth and channel count: colour type 6 is RGBA, 4 is
// grey with alpha and 0 is grey. The sRGB format shares the plain RGBA layout, and write_png marks
// it separately. Formats not listed yield nothing, and check_writable rejects them.
std::optional<PngLayout> png_layout(ImageFormat format) noexcept {
    switch (format) {
        case ImageFormat::R16G16B16A16_UNORM: return PngLayout{6, 16, 4};
        case ImageFormat::R8G8B8A8_UNORM: return PngLayout{6, 8, 4};
        case ImageFormat::R8G8B8A8_UNORM_SRGB: return PngLayout{6, 8, 4};
        case ImageFormat::R16G16_UNORM: return PngLayout{4, 16, 2};
        case ImageFormat::R8G8_UNORM: return PngLayout{4, 8, 2};
        case ImageFormat::R16_UNORM: return PngLayout{0, 16, 1};
        case ImageFormat::R8_UNORM: return PngLayout{0, 8, 1};
        case ImageFormat::R1_UNORM: return PngLayout{0, 1, 1};
        default: return std::nullopt;
    }
}

// The formats that tiff_layout in tiff_writer.cpp describes. The list must match its cases, since
// any other format falls to its one-channel 8-bit default.
bool tiff_takes(ImageFormat format) noexcept {
    switch (format) {
        case ImageFormat::R32G32B32A32_FLOAT:
        case ImageFormat::R16G16B16A16_UNORM:
        case ImageFormat::R8G8B8A8_UNORM:
        case ImageFormat::R8G8B8A8_UNORM_SRGB:
        case ImageFormat::R32_FLOAT:
        case ImageFormat::R16_UNORM:
        case ImageFormat::R8_UNORM:
            return true;
        default:
            return false;
    }
}

// Rows of the stacked picture: at most kMaxStackedFrames frames, each adding its top-level height.
// Eight frames of height 100 give 600; no frames give 0. The result is 64-bit so callers can test
// it against each format's limits.
uint64_t stacked_height(const Image& image) noexcept {
    return std::min<uint64_t>(image.frame_count(), kMaxStackedFrames) * image.height();
}

// Only the frames that get stacked are checked. Each must hold at least top_level_size() bytes,
// because the writers read that many rows from its start. With no frames the loop is empty and the
// result is true.
bool stacked_frames_hold_top_level(const Image& image) noexcept {
    const uint64_t top = image.top_level_size();
    const size_t n = std::min<size_t>(image.frame_count(), kMaxStackedFrames);
    for (size_t i = 0; i < n; ++i)
        if (image.frame(i).size() < top) return false;
    return true;
}

}  // namespace detail

namespace {

using detail::stacked_height;

// TGA stores colour as blue, green, red, alpha, so only the BGRA formats and 8-bit grey are
// accepted; their bytes are written as they are.
bool tga_takes(ImageFormat format) {
    return format == ImageFormat::R8_UNORM || format == ImageFormat::B8G8R8A8_UNORM ||
           format == ImageFormat::B8G8R8A8_UNORM_SRGB;
}

// Little-endian store that moves the cursor past the four bytes it wrote.
void put_u32(uint8_t*& p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    p += 4;
}

// Packs four characters with the first in the lowest byte, so put_u32 writes them in reading
// order.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Sinks keep their error instead of failing each write, so one check after the last write covers
// them all.
Result<void, ImageError> sink_result(const ByteSink& sink) {
    if (sink.error()) return err(ImageError::io_error(sink.error()));
    return {};
}

// Run-length encoder of one TGA row; packets never span rows.
template <size_t PixelSize>
class TgaRowEncoder {
public:
    // The encoder only appends to out; clearing it between rows is the caller's job.
    explicit TgaRowEncoder(std::vector<uint8_t>& out) : out_(out) {}

    // Emits packets whose header byte is the pixel count minus one, with 0x80 set for a run. When
    // a pixel differs after a run of two or more, the run is flushed. When two equal pixels follow
    // inside a raw packet, the raw pixels before them are flushed. Example A A A B C: at B, a run
    // header 0x82 and one A go out; at the end, B and C go out as raw header 1 followed by both
    // pixels.
    void encode(const uint8_t* row, uint32_t width) {
        uint32_t count = 0;       // pixels in the open packet before the current one
        bool run = true;          // whether the open packet is a run
        const uint8_t* previous = nullptr;
        size_t buffered = 0;      // pixels held for a raw packet (at most 128)
        for (uint32_t i = 0; i < width; ++i) {
            const uint8_t* p = row + size_t{i} * PixelSize;
            const bool last = i + 1 == width;
            if (previous && !same(p, previous)) {
                if (run && count > 1) {
                    emit_run(count - 1, previous);
                    count = 0;
                    buffered = 0;
                }
                run = false;
            }
            if (previous && same(p, previous) && !run && count > 1) {
                // Two equal neighbours end the raw packet: all but the
                // previous pixel go out raw, the previous one opens a run.
                emit_raw(count - 2, count - 1);
                std::memcpy(packet_.data(), previous, PixelSize);
                buffered = 1;
                count = 1;
                run = true;
            }
            std::memcpy(packet_.data() + buffered * PixelSize, p, PixelSize);
            ++buffered;
            // The current pixel is the 128th of the packet, the most one header can count. The
            // packet is closed here, and the next pixel starts a fresh packet in run mode.
            if (count == 127) {
                if (run)
                    emit_run(127, p);
                else
                    emit_raw(127, 128);
                if (last) return;
                count = 0;
                buffered = 0;
                run = true;
                previous = p;
                continue;
            }
            // Only the row's last pixel reaches the flush below, which closes the open packet at
            // the row's end.
            if (!last) {
                ++count;
                previous = p;
                continue;
            }
            if (run)
                emit_run(count, p);
            else
                emit_raw(count, count + 1);
        }
    }

private:
    // Compares whole pixels byte by byte.
    static bool same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, PixelSize) == 0; }

    void emit_run(uint32_t header_count, const uint8_t* pixel) {
        out_.push_back(static_cast<uint8_t>(0x80 | header_count));
        out_.insert(out_.end(), pixel, pixel + PixelSize);
    }
    // A raw packet of the first `pixels` buffered pixels.
    void emit_raw(uint32_t header_count, size_t pixels) {
        out_.push_back(static_cast<uint8_t>(header_count));
        out_.insert(out_.end(), packet_.data(), packet_.data() + pixels * PixelSize);
    }

    std::vector<uint8_t>& out_;
    // Holds the pixels of an open raw packet, because a raw packet's header has to be written
    // before its pixels; 128 pixels is the largest packet.
    std::array<uint8_t, 128 * PixelSize> packet_{};
};

}  // namespace

// Returns the constant from image_writer_internal.hpp, so callers can start from it and change
// single fields.
PngSettings default_png_settings() noexcept { return detail::kDefaultPngSettings; }

// Validates before any byte is written. DDS accepts any image and skips the frame check at the
// end, and PVR is always refused. stacked32 only feeds the error report; it is clamped so a stack
// that is too tall shows as UINT32_MAX instead of wrapping.
Result<void, ImageError> check_writable(const Image& image, ImageFileType type) {
    const ImageFormat format = image.format();
    const uint64_t stacked = stacked_height(image);
    const uint32_t stacked32 = static_cast<uint32_t>(std::min<uint64_t>(stacked, UINT32_MAX));
    switch (type) {
        case ImageFileType::Dds:
            return {};
        case ImageFileType::Pvr:
            return err(ImageError::unsupported());
        case ImageFileType::Png:
            if (!detail::png_layout(format)) return err(ImageError::unsupported_file_type_format(type, format));
            // PNG sides are 31-bit; an image without frames has no picture.
            if (stacked == 0 || stacked > 0x7FFFFFFF || image.width() > 0x7FFFFFFF)
                return err(ImageError::invalid_dimensions(image.width(), stacked32));
            break;
        case ImageFileType::Tga:
            if (!tga_takes(format)) return err(ImageError::unsupported_file_type_format(type, format));
            // TGA stores width and height in 16 bits, and a zero side leaves no rows to encode.
            if (image.width() == 0 || stacked == 0 || image.width() > 65535 || stacked > 65535)
                return err(ImageError::invalid_dimensions(image.width(), stacked32));
            break;
        case ImageFileType::Tiff:
            if (!detail::tiff_takes(format)) return err(ImageError::unsupported_file_type_format(type, format));
            // TIFF needs at least one frame.
            if (image.frame_count() == 0) return err(ImageError::invalid_data());
            // Both the byte size of the whole stacked picture and its height must fit in 32 bits.
            if (kelvor::frame_size(format, image.width(), stacked32, 1) > UINT32_MAX || stacked > UINT32_MAX)
                return err(ImageError::invalid_dimensions(image.width(), stacked32));
            break;
    }
    // Reached only by PNG, TGA and TIFF.
    if (!detail::stacked_frames_hold_top_level(image)) return err(ImageError::invalid_data());
    return {};
}

// Does not call check_writable itself. Image::save calls it, and write_tga, write_png and
// write_tiff repeat it, while write_dds writes whatever it is given.
Result<void, ImageError> write_image(const Image& image, ByteSink& sink, ImageFileType type) {
    switch (type) {
        case ImageFileType::Dds: return write_dds(image, sink);
        case ImageFileType::Png: return write_png(image, sink);
        case ImageFileType::Tiff: return write_tiff(image, sink);
        case ImageFileType::Tga: return write_tga(image, sink);
        case ImageFileType::Pvr: return err(ImageError::unsupported());
    }
    // Reached only for a value outside the enumerators.
    return err(ImageError::unsupported());
}

// Checks first, so an unwritable image creates no file. commit runs only after write_image reports
// success.
Result<void, ImageError> Image::save(const std::filesystem::path& path, ImageFileType type) const {
    KELVOR_TRY(check_writable(*this, type));
    auto writer = BufferedWriter::create(path);
    if (!writer) return err(ImageError::io_error(writer.error()));
    FileSink sink(*writer);
    KELVOR_TRY(write_image(*this, sink, type));
    auto committed = writer->commit();
    if (!committed) return err(ImageError::io_error(committed.error()));
    return {};
}

// The legacy header carries only one picture or a cube. A frame count other than 0, 1 or 6, and
// any format without a legacy code, therefore gets the DX10 extension header. Every frame is
// written in order after the header, with no stacking limit.
Result<void, ImageError> write_dds(const Image& image, ByteSink& sink) {
    const ImageFormat format = image.format();
    const size_t frames = image.frame_count();
    const bool cube = frames == 6;
    const bool compressed = is_block_compressed(format);

    uint32_t legacy_fourcc = 0;
    // Six frames are taken as the faces of a cube.
    if (frames <= 1 || cube) {
        switch (format) {
            case ImageFormat::BC1_UNORM: legacy_fourcc = fourcc("DXT1"); break;
            case ImageFormat::BC2_UNORM: legacy_fourcc = fourcc("DXT3"); break;
            case ImageFormat::BC3_UNORM: legacy_fourcc = fourcc("DXT5"); break;
            case ImageFormat::BC4_UNORM: legacy_fourcc = fourcc("ATI1"); break;
            case ImageFormat::BC5_UNORM: legacy_fourcc = fourcc("ATI2"); break;
            default: break;
        }
    }
    const bool legacy_rgb = (frames <= 1 || cube) && format == ImageFormat::R8G8B8;
    const bool dx10 = legacy_fourcc == 0 && !legacy_rgb;

    uint32_t flags = 0x1007;
    if (image.mipmaps() != 0) flags |= 0x20000;
    flags |= compressed ? 0x80000 : 0x8;

    // For block-compressed formats this is the byte size of the top level; otherwise it is the
    // bytes of one row. Example: a 10 x 6 image has 3 x 2 = 6 blocks, times the block size; a
    // 5-pixel row at 24 bits gives (120 + 7) / 8 = 15 bytes. It is cut to 32 bits when written.
    uint64_t pitch;
    if (compressed) {
        const uint64_t bx = std::max<uint64_t>(1, (uint64_t{image.width()} + 3) / 4);
        const uint64_t by = std::max<uint64_t>(1, (uint64_t{image.height()} + 3) / 4);
        pitch = bx * by * block_size(format);
    } else {
        pitch = (uint64_t{image.width()} * bits_per_pixel(format) + 7) / 8;
    }

    // 4 bytes of magic, 124 of header and 20 of DX10 extension. Only the bytes up to p are
    // written, so a legacy file gets 128.
    std::array<uint8_t, 148> header{};
    uint8_t* p = header.data();
    put_u32(p, fourcc("DDS "));
    put_u32(p, 124);
    put_u32(p, flags);
    put_u32(p, image.height());
    put_u32(p, image.width());
    put_u32(p, static_cast<uint32_t>(pitch));
    put_u32(p, 1);
    put_u32(p, image.mipmaps());
    // The reserved words stay zero from the array's value-initialisation.
    p += 11 * 4;  // reserved
    put_u32(p, 32);
    put_u32(p, legacy_rgb ? 0x40 : 0x4);
    put_u32(p, legacy_rgb ? 0 : (dx10 ? fourcc("DX10") : legacy_fourcc));
    put_u32(p, legacy_rgb ? 24 : 0);
    // R8G8B8 holds red in its first byte: the masks say so.
    put_u32(p, legacy_rgb ? 0x000000FF : 0);
    put_u32(p, legacy_rgb ? 0x0000FF00 : 0);
    put_u32(p, legacy_rgb ? 0x00FF0000 : 0);
    put_u32(p, 0);
    put_u32(p, image.mipmaps() != 0 ? 0x401008 : (cube ? 0x1008 : 0x1000));
    put_u32(p, cube ? 0xFE00 : 0);
    p += 3 * 4;  // caps3, caps4, reserved2
    if (dx10) {
        put_u32(p, to_u32(format));
        put_u32(p, 3);
        put_u32(p, cube ? 0x4 : 0);
        // A cube writes one array element; otherwise each frame is an element, and zero frames
        // give zero.
        put_u32(p, cube ? 1 : static_cast<uint32_t>(frames));
        put_u32(p, 0);
    }
    sink.write(header.data(), static_cast<size_t>(p - header.data()));
    for (const ImageFrame& frame : image.frames()) sink.write(frame.data(), frame.size());
    return sink_result(sink);
}

// The header and the rows rely on check_writable having kept both sides within 16 bits, so the
// narrowing below loses nothing.
Result<void, ImageError> write_tga(const Image& image, ByteSink& sink) {
    KELVOR_TRY(check_writable(image, ImageFileType::Tga));
    const uint32_t pixel = image.format() == ImageFormat::R8_UNORM ? 1 : 4;
    const uint32_t width = image.width();
    const uint32_t height = static_cast<uint32_t>(stacked_height(image));

    std::array<uint8_t, 18> header{};
    // TGA image types for run-length grey and run-length true colour.
    header[2] = pixel == 1 ? 11 : 10;
    header[12] = static_cast<uint8_t>(width);
    header[13] = static_cast<uint8_t>(width >> 8);
    header[14] = static_cast<uint8_t>(height);
    header[15] = static_cast<uint8_t>(height >> 8);
    header[16] = static_cast<uint8_t>(pixel * 8);
    // Sets the top-left origin, so rows go out first to last without flipping.
    header[17] = 0x20;
    sink.write(header.data(), header.size());

    std::vector<uint8_t> encoded;
    // One header byte plus one pixel per pixel bounds a row's encoding. clear() keeps the
    // capacity, so later rows do not reallocate.
    encoded.reserve(size_t{width} * (pixel + 1) + 64);
    const size_t frames = std::min<size_t>(image.frame_count(), detail::kMaxStackedFrames);
    const size_t row_bytes = size_t{width} * pixel;
    // Both encoders append to the same vector; only the one that matches the pixel size is used.
    TgaRowEncoder<1> grey(encoded);
    TgaRowEncoder<4> colour(encoded);
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* rows = image.frame(f).data();
        // The rows of each frame's top level follow those of the frame before, stacking the frames
        // from top to bottom.
        for (uint32_t y = 0; y < image.height(); ++y) {
            encoded.clear();
            if (pixel == 1)
                grey.encode(rows + y * row_bytes, width);
            else
                colour.encode(rows + y * row_bytes, width);
            sink.write(encoded.data(), encoded.size());
        }
    }
    return sink_result(sink);
}

}  // namespace kelvor
