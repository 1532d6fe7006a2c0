// TIFF through libtiff. libtiff writes the directory after the strips and
// then patches the header, so the file is built in memory and handed to the
// sink whole. Frames are little-endian and so is the file: on little-endian
// hosts the samples go through unchanged.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image_writer_internal.hpp"
#include "kelvor/texture/image_writer.hpp"
#include "kelvor/texture/srgb_profile.hpp"

namespace kelvor {

namespace {

struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    std::string error;
};

tmsize_t memory_read(thandle_t handle, void* out, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size < 0 || file->position >= file->bytes.size()) return 0;
    const size_t n = std::min<uint64_t>(static_cast<uint64_t>(size), file->bytes.size() - file->position);
    std::memcpy(out, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size < 0) return -1;
    const uint64_t end = file->position + static_cast<uint64_t>(size);
    try {
        if (end > file->bytes.size()) file->bytes.resize(end);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(file->bytes.data() + file->position, data, static_cast<size_t>(size));
    file->position = end;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    if (whence == SEEK_END) base = file->bytes.size();
    file->position = base + offset;
    return file->position;
}

int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int memory_map(thandle_t, void**, toff_t*) { return 0; }
void memory_unmap(thandle_t, void*, toff_t) {}

int keep_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* file = static_cast<MemoryFile*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (file->error.empty()) file->error = (module ? std::string(module) + ": " : std::string()) + text;
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffLayout {
    uint16_t samples;
    uint16_t bits;
    uint16_t sample_format;
};

TiffLayout tiff_layout(ImageFormat format) {
    switch (format) {
        case ImageFormat::R32G32B32A32_FLOAT: return {4, 32, SAMPLEFORMAT_IEEEFP};
        case ImageFormat::R16G16B16A16_UNORM: return {4, 16, SAMPLEFORMAT_UINT};
        case ImageFormat::R8G8B8A8_UNORM:
        case ImageFormat::R8G8B8A8_UNORM_SRGB: return {4, 8, SAMPLEFORMAT_UINT};
        case ImageFormat::R32_FLOAT: return {1, 32, SAMPLEFORMAT_IEEEFP};
        case ImageFormat::R16_UNORM: return {1, 16, SAMPLEFORMAT_UINT};
        default: return {1, 8, SAMPLEFORMAT_UINT};
    }
}

// Strips of about 1,000,000 bytes, as common TIFF encoders write them.
constexpr uint64_t kStripBytes = 1000000;

Result<void, ImageError> write_single_frame(const Image& image, ByteSink& sink) {
    const TiffLayout layout = tiff_layout(image.format());
    const uint32_t width = image.width();
    const uint32_t height = image.height();
    const uint64_t row_bytes = uint64_t{width} * layout.samples * layout.bits / 8;
    const uint32_t rows_per_strip =
        static_cast<uint32_t>(std::clamp<uint64_t>((kStripBytes + row_bytes - 1) / row_bytes, 1, height));

    MemoryFile file;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return err(ImageError::allocation());
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
    TIFF* tif = TIFFClientOpenExt("image", "wl", &file, memory_read, memory_write, memory_seek, memory_close,
                                  memory_size, memory_map, memory_unmap, options);
    TIFFOpenOptionsFree(options);
    auto failed = [&]() {
        return err(ImageError::tiff(file.error.empty() ? std::string("encoder failure") : file.error));
    };
    if (!tif) return failed();

    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sample_format) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.samples == 4 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1.0) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) &&
              TIFFSetField(tif, TIFFTAG_SOFTWARE, "Exported by KelvorLib") &&
              TIFFSetField(tif, TIFFTAG_ARTIST, "Brennic");
    if (ok && layout.samples == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (ok && image.format() == ImageFormat::R8G8B8A8_UNORM_SRGB) {
        const auto profile = srgb_icc_profile();
        ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
    }

    // libtiff may work on the strip buffer in place: give it a copy.
    std::vector<uint8_t> strip;
    const uint8_t* pixels = image.frame(0).data();
    for (uint32_t first = 0, index = 0; ok && first < height; first += rows_per_strip, ++index) {
        const uint32_t rows = std::min(rows_per_strip, height - first);
        const size_t size = static_cast<size_t>(row_bytes * rows);
        try {
            strip.assign(pixels + first * row_bytes, pixels + first * row_bytes + size);
        } catch (const std::bad_alloc&) {
            TIFFClose(tif);
            return err(ImageError::allocation());
        }
        ok = TIFFWriteEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(size)) >= 0;
    }
    if (ok) ok = TIFFWriteDirectory(tif) != 0;
    TIFFClose(tif);
    if (!ok || !file.error.empty()) return failed();
    sink.write(file.bytes.data(), file.bytes.size());
    if (sink.error()) return err(ImageError::tiff(sink.error().message()));
    return {};
}

}  // namespace

Result<void, ImageError> write_tiff(const Image& image, ByteSink& sink) {
    KELVOR_TRY(check_writable(image, ImageFileType::Tiff));
    if (image.frame_count() == 1) return write_single_frame(image, sink);

    // Several frames: the top levels of the first six, one below the other.
    const uint32_t stacked_height = static_cast<uint32_t>(detail::stacked_height(image));
    auto stacked = Image::create(image.width(), stacked_height, 1, image.format());
    if (!stacked) return err(stacked.error());
    auto bytes = stacked->create_frame();
    if (!bytes) return err(bytes.error());
    const size_t top = static_cast<size_t>(image.top_level_size());
    const size_t frames = std::min<size_t>(image.frame_count(), detail::kMaxStackedFrames);
    for (size_t i = 0; i < frames; ++i) std::memcpy(bytes->data() + i * top, image.frame(i).data(), top);
    return write_single_frame(*stacked, sink);
}

}  // namespace kelvor
