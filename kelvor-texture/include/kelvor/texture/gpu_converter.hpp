#pragma once
// The GPU pass of Image::convert: the top level of one frame is uploaded as a
// texture, drawn into a render target of the wanted format and read back
// (plain decodes of block-compressed images run as a compute pass instead).
// It decompresses block-compressed data, converts between float, normalised
// and sRGB formats, and applies the options (normal Z rebuild, scale and bias).

#include <cstdint>
#include <span>
#include <vector>

#include "kelvor/gpu/texture_format.hpp"
#include "kelvor/texture/image_error.hpp"
#include "kelvor/texture/image_format.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

class GpuInstance;
struct ImageConvertOptions;  // kelvor/texture/image.hpp

// The GPU texture format of an image format: TYPELESS members map to their
// UNORM member (UINT for 32-bit channels), sRGB members stay sRGB.
// UnsupportedFormat carrying the format when there is none.
Result<GpuTextureFormat, ImageError> to_texture_format(ImageFormat format);

// The most memory the converter keeps between conversions (see
// GpuConverter::ReuseScope).
inline constexpr uint64_t kGpuConverterKeptBytes = uint64_t{512} << 20;

class GpuConverter {
public:
    // While one of these is alive anywhere in the process, the memory under
    // the staging and read-back buffers and the textures of each finished
    // conversion is kept (at most kGpuConverterKeptBytes, the least recently
    // used going first) and handed to later conversions of the same size
    // class, so a job converting many images does not pay for fresh memory
    // on every call. When the last one ends, the kept memory is freed. A job
    // that converts images holds one for its run; with no job running,
    // nothing is kept and every conversion frees its memory as it returns.
    // Thread-safe: scopes and conversions may start and end on any thread.
    class ReuseScope {
    public:
        ReuseScope();
        ~ReuseScope();
        ReuseScope(const ReuseScope&) = delete;
        ReuseScope& operator=(const ReuseScope&) = delete;
    };

    // The bytes kept now, and a release of them that leaves the scopes open.
    static uint64_t kept_bytes();
    static void release_kept();

    // Refuses, before any GPU work, a pair of formats that the GPU cannot
    // sample or render: UnsupportedFormat carrying the first format without a
    // GPU texture twin (the source looked up first), then the source when it
    // is not sampled as float colours or the device cannot sample it, then
    // the target when it is not a float colour format or the device cannot
    // render to it. Creates the process's GPU instance when the formats pass
    // the table; its failure is Unsupported with the reason as message.
    static Result<void, ImageError> check_formats(ImageFormat source, ImageFormat target);

    // Converts the top level of one frame of a width x height image from
    // `source` to `target` (`pixels`: the frame's bytes, top level first).
    // The result is width x height pixels of `target` with rows packed
    // without padding. Creates the process's GPU instance on first use; safe
    // to call from several threads at once.
    static Result<std::vector<uint8_t>, ImageError> convert_frame(ImageFormat source, ImageFormat target,
                                                                  uint32_t width, uint32_t height,
                                                                  const ImageConvertOptions& options,
                                                                  std::span<const uint8_t> pixels);

    // The pass itself on GPU formats: `pixels` holds at least the top level
    // of a width x height source. Refused before any GPU call: a zero side
    // (InvalidDimensions), pixels shorter than the top level (InvalidData),
    // formats the device cannot sample or render (UnsupportedFormat carrying
    // `source_format` or `target_format`, the image formats they stand for).
    // An image wider or taller than the device's textures, or larger than
    // one of its buffers, is drawn in tiles that fit, with the bytes the
    // whole image would give.
    // A plain decode of BC1 to BC5 or BC7 UNORM into 8-bit RGBA or BGRA UNORM
    // (or of BC1, BC2, BC3 or BC7 sRGB into their sRGB twins) runs as a
    // compute pass instead: each block is decoded once, straight from the
    // uploaded blocks into the result, with the same bytes as the sampling
    // pass.
    static Result<std::vector<uint8_t>, ImageError> convert_pixels(
        GpuInstance& gpu, GpuTextureFormat source, GpuTextureFormat target, uint32_t width, uint32_t height,
        const ImageConvertOptions& options, std::span<const uint8_t> pixels,
        ImageFormat source_format = ImageFormat::UNKNOWN, ImageFormat target_format = ImageFormat::UNKNOWN);

    // convert_pixels always through the sampling pass, never the compute
    // decoders: the reference the decoders are checked against.
    static Result<std::vector<uint8_t>, ImageError> convert_pixels_by_sampling(
        GpuInstance& gpu, GpuTextureFormat source, GpuTextureFormat target, uint32_t width, uint32_t height,
        const ImageConvertOptions& options, std::span<const uint8_t> pixels);

    // convert_pixels_by_sampling in tiles of at most `tile_limit` pixels a
    // side (rounded down to whole blocks, at least 4), as an image beyond the
    // device's limits is drawn: what the tiling is checked with on small
    // images.
    static Result<std::vector<uint8_t>, ImageError> convert_pixels_in_tiles(
        GpuInstance& gpu, GpuTextureFormat source, GpuTextureFormat target, uint32_t width, uint32_t height,
        const ImageConvertOptions& options, std::span<const uint8_t> pixels, uint32_t tile_limit);
};

}  // namespace kelvor
