#pragma once
// Image: frames of raw pixel bytes in one ImageFormat, with a size and a mip
// count. Each frame holds all its mip levels back to back, top level first;
// level n + 1 has the sides max(side, 2) / 2 of level n. Every frame is at
// least as long as its levels need (frame_size); every operation keeps that.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "kelvor/texture/image_error.hpp"
#include "kelvor/texture/image_file_type.hpp"
#include "kelvor/texture/image_format.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

// The bytes of one frame: all mip levels, top level first.
class ImageFrame {
public:
    ImageFrame() = default;
    explicit ImageFrame(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    uint8_t* data() noexcept { return bytes_.data(); }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    size_t size() const noexcept { return bytes_.size(); }
    std::span<uint8_t> bytes() noexcept { return bytes_; }
    std::span<const uint8_t> bytes() const noexcept { return bytes_; }
    // Hands the buffer over (the frame is left empty).
    std::vector<uint8_t> take() noexcept { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// Extra work of a conversion's GPU pass.
struct ImageConvertOptions {
    enum class Kind : uint8_t {
        None = 0,
        ReconstructZ = 1,             // rebuild Z of a two-channel normal
        ReconstructZInvertY = 2,      // rebuild Z and flip Y
        AutoReconstructZ = 3,         // rebuild Z only when the source is BC5_UNORM
        AutoReconstructZInvertY = 4,  // as above; Y flipped only when Z is rebuilt
        ScaleBias = 5,                // RGB x scale + bias
    };
    Kind kind = Kind::None;
    float scale = 1.0f;
    float bias = 0.0f;

    static constexpr ImageConvertOptions none() { return {}; }
    static constexpr ImageConvertOptions reconstruct_z() { return {Kind::ReconstructZ}; }
    static constexpr ImageConvertOptions reconstruct_z_invert_y() { return {Kind::ReconstructZInvertY}; }
    static constexpr ImageConvertOptions auto_reconstruct_z() { return {Kind::AutoReconstructZ}; }
    static constexpr ImageConvertOptions auto_reconstruct_z_invert_y() { return {Kind::AutoReconstructZInvertY}; }
    static constexpr ImageConvertOptions scale_bias(float s, float b) { return {Kind::ScaleBias, s, b}; }

    friend bool operator==(const ImageConvertOptions&, const ImageConvertOptions&) = default;
};

// A CPU adjustment of pixel values.
struct ImageTransform {
    enum class Kind : uint8_t {
        ReconstructZ = 0,
        ReconstructZInvertY = 1,
        ScaleBias = 2,
    };
    Kind kind = Kind::ReconstructZ;
    float scale = 1.0f;
    float bias = 0.0f;

    static constexpr ImageTransform reconstruct_z() { return {Kind::ReconstructZ}; }
    static constexpr ImageTransform reconstruct_z_invert_y() { return {Kind::ReconstructZInvertY}; }
    static constexpr ImageTransform scale_bias(float s, float b) { return {Kind::ScaleBias, s, b}; }
};

// A rectangle of a source image: x, y, width, height.
struct ImageRegion {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

class Image {
public:
    // Mip levels an image may have: a 2^32 side needs 33, no real image more.
    static constexpr uint32_t kMaxMipmaps = 32;

    // An empty UNKNOWN image; useful only as a placeholder.
    Image() = default;

    // An image without frames. Refuses, in this order: UNKNOWN or a value
    // outside the format set (InvalidConversion), a zero side
    // (InvalidDimensions), zero or more than 32 levels (InvalidMipmaps), and a
    // frame whose size does not fit in 32 bits (InvalidDimensions).
    static Result<Image, ImageError> create(uint32_t width, uint32_t height, uint32_t mipmaps, ImageFormat format);

    ImageFormat format() const noexcept { return format_; }
    uint32_t width() const noexcept { return width_; }
    uint32_t height() const noexcept { return height_; }
    uint32_t mipmaps() const noexcept { return mipmaps_; }
    std::span<ImageFrame> frames() noexcept { return frames_; }
    std::span<const ImageFrame> frames() const noexcept { return frames_; }
    size_t frame_count() const noexcept { return frames_.size(); }
    ImageFrame& frame(size_t i) { return frames_.at(i); }
    const ImageFrame& frame(size_t i) const { return frames_.at(i); }

    // Bytes of one frame (all levels) and of its top level.
    uint64_t frame_size() const noexcept;
    uint64_t top_level_size() const noexcept;

    // Appends a zero-filled frame sized for all levels and returns its bytes
    // for filling (valid until the next frame is added). Allocation when the
    // buffer cannot be reserved; the frame list is then unchanged.
    Result<std::span<uint8_t>, ImageError> create_frame();

    // Appends a frame built elsewhere; InvalidData when it is shorter than its
    // levels need.
    Result<void, ImageError> push_frame(std::vector<uint8_t> bytes);

    // Copies `region` of the source's first frame into this image's first
    // frame with its top-left corner at (x, y), clipped to both images; top
    // level only. The destination is untouched on failure.
    Result<void, ImageError> copy_region(const Image& source, ImageRegion region, int32_t x, int32_t y);

    // Changes the format tag without touching a byte; InvalidConversion (the
    // new format) when the frame size would change.
    Result<void, ImageError> reinterpret_format(ImageFormat format);

    // Converts in place (CPU widening and byte reordering, else the GPU pass).
    // A failed conversion may leave the image partly converted.
    Result<void, ImageError> convert(ImageFormat target, ImageConvertOptions options = {});

    // The widening of R32G32B32_*, R8G8B8, B8G8R8 and R1_UNORM to a format the
    // GPU has a twin for. Other formats are left as they are.
    Result<void, ImageError> expand();

    // Reorders the bytes of every pixel for the pair (format, target); leaves
    // the format field to the caller. InvalidConversion (target) when the pair
    // has no rule.
    Result<void, ImageError> swizzle(ImageFormat target);

    // CPU adjustment of pixel values (normal Z rebuild, scale and bias).
    Result<void, ImageError> transform(ImageTransform transform);

    // Writes the image as `type` to `path`. The file only appears once the
    // whole image is written; nothing is created for a refused format.
    Result<void, ImageError> save(const std::filesystem::path& path, ImageFileType type) const;

    // Rebuilds Z of a tangent-space normal map held in R and G (R8G8B8A8_UNORM).
    Result<void, ImageError> reconstruct_z(bool invert_y);

    // Widens every pixel of `pixel_size` bytes by `fill`, producing `format`.
    Result<void, ImageError> append_channel(ImageFormat format, uint32_t pixel_size, std::span<const uint8_t> fill);

private:
    Image(uint32_t width, uint32_t height, uint32_t mipmaps, ImageFormat format)
        : format_(format), width_(width), height_(height), mipmaps_(mipmaps) {}

    Result<void, ImageError> expand_r1();
    Result<void, ImageError> scale_bias(float scale, float bias);

    std::vector<ImageFrame> frames_;
    ImageFormat format_ = ImageFormat::UNKNOWN;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t mipmaps_ = 0;
};

// Whether a CPU byte reorder exists from `from` to `to`.
bool can_swizzle(ImageFormat from, ImageFormat to) noexcept;

}  // namespace kelvor
