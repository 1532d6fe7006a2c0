#pragma once
// The file types images are exported as, and the pixel format each one wants.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvor/texture/image_format.hpp"

namespace kelvor {

enum class ImageFileType : uint8_t {
    Dds = 0,
    Png = 1,
    Tiff = 2,
    Tga = 3,
    Pvr = 4,
};

// "dds", "png", "tiff", "tga", "pvr".
std::string_view extension(ImageFileType type) noexcept;

// The settings text: "Dds", "Png", "Tiff", "Tga", "Pvr".
std::string_view image_file_type_name(ImageFileType type) noexcept;
std::optional<ImageFileType> parse_image_file_type(std::string_view name) noexcept;

// The format an image of `format` is converted to before it is written as `type`.
ImageFormat target_format(ImageFormat format, ImageFileType type) noexcept;

}  // namespace kelvor
