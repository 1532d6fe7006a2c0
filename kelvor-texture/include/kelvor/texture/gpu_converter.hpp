#pragma once
// The GPU pass of Image::convert: the top level of one frame is uploaded as a
// texture, drawn into a render target of the wanted format and read back.
// It decompresses block-compressed data, converts between float, normalised
// and sRGB formats, and applies the options (normal Z rebuild, scale and bias).

#include <cstdint>
#include <vector>

#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_error.hpp"
#include "kelvor/texture/image_format.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

class GpuConverter {
public:
    // Refuses, before any GPU work, a pair of formats that the GPU cannot
    // sample or render: UnsupportedFormat carrying the first format without a
    // GPU texture twin, the source looked up first.
    static Result<void, ImageError> check_formats(ImageFormat source, ImageFormat target);

    // Converts the top level of `image.frame(frame_index)` from the image's
    // format to `target`. The result is width x height pixels of `target`
    // with rows packed without padding. Creates the process's GPU instance on
    // first use; safe to call from several threads at once.
    static Result<std::vector<uint8_t>, ImageError> convert_frame(const Image& image, size_t frame_index,
                                                                  ImageFormat target,
                                                                  const ImageConvertOptions& options);
};

}  // namespace kelvor
