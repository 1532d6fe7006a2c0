// Placeholder until the GPU pass exists: no format has a GPU twin, so every
// conversion that needs the GPU is refused with the source format.
#include "kelvor/texture/gpu_converter.hpp"

namespace kelvor {

Result<void, ImageError> GpuConverter::check_formats(ImageFormat source, ImageFormat) {
    return err(ImageError::unsupported_format(source));
}

Result<std::vector<uint8_t>, ImageError> GpuConverter::convert_frame(const Image& image, size_t, ImageFormat,
                                                                     const ImageConvertOptions&) {
    return err(ImageError::unsupported_format(image.format()));
}

}  // namespace kelvor
