#include "decoders/image/image_entry.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "catalogue/entry_layout.hpp"
#include "catalogue/resource_file.hpp"
#include "kelvor/utils/zeroed_buffer.hpp"

namespace evil_within {

using kelvor::err;
using kelvor::ImageFormat;

namespace {

AssetError image_failed(const kelvor::ImageError& error) {
    return AssetError::make(AssetError::Kind::ImageFailed, error.to_string());
}

}  // namespace

ImageCodeFormat image_code_format(uint32_t code, bool little_endian) noexcept {
    if (little_endian) {
        switch (code) {
            case 1: return {ImageFormat::R32G32B32A32_FLOAT, 1};
            case 8: return {ImageFormat::R16G16B16A16_FLOAT, 1};
            case 11: return {ImageFormat::R8G8B8A8_UNORM, 1};
            case 18: return {ImageFormat::BC1_UNORM, 4};
            case 19: return {ImageFormat::BC3_UNORM, 4};
            case 20: return {ImageFormat::BC4_UNORM, 4};
            case 21: return {ImageFormat::BC5_UNORM, 4};
            case 22: return {ImageFormat::BC6H_UF16, 4};
            case 23: return {ImageFormat::BC7_UNORM, 4};
            case 35: return {ImageFormat::R16G16_FLOAT, 1};
            case 42:
            case 43: return {ImageFormat::R8G8_UNORM, 1};
            case 46: return {ImageFormat::R8_UNORM, 1};
            default: return {};
        }
    }
    switch (code) {
        case 1: return {ImageFormat::R32G32B32A32_FLOAT, 1};
        case 2: return {ImageFormat::R16G16B16A16_FLOAT, 1};
        case 3: return {ImageFormat::R8G8B8A8_UNORM, 1};
        case 5:
        case 8: return {ImageFormat::R8_UNORM, 1};
        case 6:
        case 7: return {ImageFormat::R8G8_UNORM, 1};
        case 10: return {ImageFormat::BC1_UNORM, 4};
        case 11: return {ImageFormat::BC3_UNORM, 4};
        default: return {};
    }
}

namespace {

// The frameless image an entry's header and level record describe, with
// the size of its frame checked against the `pixel_bytes` the entry holds
// after them; `head` holds at least the header and the level record.
kelvor::Result<kelvor::Image, AssetError> image_of_head(std::span<const uint8_t> head, uint64_t pixel_bytes,
                                                        bool little_endian) {
    GameBytesReader reader(head);
    const kelvor::Endian order = little_endian ? kelvor::Endian::Little : kelvor::Endian::Big;
    // The format code is little-endian in both flavours.
    reader.seek(image_layout::format_at(little_endian));
    KELVOR_TRY_ASSIGN(code, reader.read<uint32_t>(kelvor::Endian::Little));
    // The first level's record: its width, then its height.
    reader.seek(image_layout::header_size(little_endian));
    KELVOR_TRY_ASSIGN(level_width, reader.read<uint32_t>(order));
    KELVOR_TRY_ASSIGN(level_height, reader.read<uint32_t>(order));

    const ImageCodeFormat mapped = image_code_format(code, little_endian);
    if (mapped.format == ImageFormat::UNKNOWN)
        return err(image_failed(kelvor::ImageError::invalid_conversion(ImageFormat::UNKNOWN)));
    // Raised to whole blocks in 64 bits: a side near 2^32 does not wrap.
    const auto raise = [&](uint32_t side) {
        return (uint64_t{side} + mapped.block - 1) / mapped.block * mapped.block;
    };
    const uint64_t width = raise(level_width);
    const uint64_t height = raise(level_height);
    constexpr uint64_t kMaxSide = std::numeric_limits<uint32_t>::max();
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return err(image_failed(kelvor::ImageError::invalid_dimensions(
            static_cast<uint32_t>(std::min(width, kMaxSide)), static_cast<uint32_t>(std::min(height, kMaxSide)))));

    // Image::create reserves nothing; it refuses a frame beyond 32 bits.
    auto image = kelvor::Image::create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1, mapped.format);
    if (!image) return err(image_failed(image.error()));
    if (image->frame_size() > pixel_bytes) return err(IoError::eof());
    return std::move(*image);
}

size_t pixels_at(bool little_endian) { return image_layout::header_size(little_endian) + image_layout::kLevelRecord; }

// A stored entry read straight from its file: the header first, then the
// pixels into the frame, which is the only buffer as large as the image.
kelvor::Result<kelvor::Image, AssetError> read_stored_image(const ResourceEntry& entry) {
    auto path = entry_data_file(entry);
    if (!path) return err(path.error());
    auto file = DataFile::open(*path);
    if (!file) return err(file.error());
    // The whole entry lies in the file, as for a whole read.
    if (uint64_t{entry.offset} + entry.stored_size > file->size()) return err(IoError::eof());
    const size_t at = pixels_at(entry.in_pkr);
    if (entry.stored_size < at) return err(IoError::eof());
    std::array<uint8_t, 66> head{};
    static_assert(sizeof head >= std::max(image_layout::header_size(true), image_layout::header_size(false)) +
                                     image_layout::kLevelRecord);
    KELVOR_TRY(file->read_stored_at(entry, 0, std::span<uint8_t>(head).first(at)));
    KELVOR_TRY_ASSIGN(image, image_of_head(std::span<const uint8_t>(head).first(at), entry.stored_size - at,
                                           entry.in_pkr));

    std::vector<uint8_t> frame;
    if (!kelvor::allocate_zeroed(frame, image.frame_size())) return err(IoError::out_of_memory());
    KELVOR_TRY(file->read_stored_at(entry, at, frame));
    auto pushed = image.push_frame(std::move(frame));
    if (!pushed) return err(image_failed(pushed.error()));
    return image;
}

}  // namespace

kelvor::Result<kelvor::Image, AssetError> decode_image_entry(std::vector<uint8_t> bytes, bool little_endian) {
    const size_t at = pixels_at(little_endian);
    if (bytes.size() < at) return err(IoError::eof());
    KELVOR_TRY_ASSIGN(image, image_of_head(std::span<const uint8_t>(bytes).first(at), bytes.size() - at,
                                           little_endian));
    // The entry's own buffer becomes the frame: the pixels move to its front
    // and the rest is cut off, so no second buffer is touched.
    const auto frame_size = static_cast<size_t>(image.frame_size());
    std::memmove(bytes.data(), bytes.data() + at, frame_size);
    bytes.resize(frame_size);
    auto pushed = image.push_frame(std::move(bytes));
    if (!pushed) return err(image_failed(pushed.error()));
    return image;
}

kelvor::Result<kelvor::Image, AssetError> read_image(const ResourceEntry& entry) {
    if (entry.stored_size == entry.size) return read_stored_image(entry);
    auto bytes = read_resource_entry(entry, false);
    if (!bytes) return err(bytes.error());
    return decode_image_entry(std::move(*bytes), entry.in_pkr);
}

}  // namespace evil_within
