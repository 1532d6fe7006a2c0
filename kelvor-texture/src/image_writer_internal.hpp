#pragma once
// Details shared by the image writers.

#include <cstdint>
#include <optional>

#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_writer.hpp"

namespace kelvor::detail {

// Frames stacked into the one picture of a PNG, TGA or TIFF file.
inline constexpr size_t kMaxStackedFrames = 6;

// zlib level 4 with the Average filter on every row. Measured with
// bench/texture on a 4096 x 4096 photograph-like picture: about 4.5 times as
// fast as libspng's default (level 6, filter chosen per row) for files about
// 9 % larger; lower levels or other single filters give files 14 % or more
// larger, the per-row filter choice costs more time than it saves bytes.
inline constexpr PngSettings kDefaultPngSettings{4, PngSettings::kFilterAverage};

struct PngLayout {
    uint8_t colour_type;
    uint8_t bit_depth;
    uint8_t channels;
};

std::optional<PngLayout> png_layout(ImageFormat format) noexcept;
bool tiff_takes(ImageFormat format) noexcept;

// min(frames, 6) x height.
uint64_t stacked_height(const Image& image) noexcept;
// Whether each stacked frame holds at least its top level.
bool stacked_frames_hold_top_level(const Image& image) noexcept;

}  // namespace kelvor::detail
