// TIFF through libtiff, straight into the sink: libtiff writes the header,
// the strips, then the directory, and finally seeks back to patch the header
// with the directory's offset. Frames are little-endian and so is the file:
// on little-endian hosts the samples go through unchanged. Several frames are
// written as one picture, their top levels one below the other, gathered
// strip by strip without building the whole stacked picture.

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

// The libtiff client handle over a sink.
struct SinkFile {
    ByteSink& sink;
    uint64_t position = 0;       // libtiff's idea of the file position
    uint64_t sink_position = 0;  // where the sink writes next
    uint64_t end = 0;            // bytes written so far
    std::string error;
};

tmsize_t sink_read(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t sink_write(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<SinkFile*>(handle);
    if (size < 0) return -1;
    if (file->position != file->sink_position) {
        // A position past the end (libtiff aligns directories to even
        // offsets) is reached by writing zeros.
        const uint64_t target = std::min(file->position, file->end);
        if (target != file->sink_position && !file->sink.seek(target)) {
            if (file->error.empty()) file->error = "the output cannot seek";
            return -1;
        }
        static constexpr uint8_t zeros[64] = {};
        for (uint64_t gap = file->position - target; gap > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(gap, sizeof zeros));
            file->sink.write(zeros, n);
            gap -= n;
        }
        file->sink_position = file->position;
    }
    file->sink.write(data, static_cast<size_t>(size));
    if (file->sink.error()) return -1;
    file->position += static_cast<uint64_t>(size);
    file->sink_position = file->position;
    file->end = std::max(file->end, file->position);
    return size;
}

toff_t sink_seek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<SinkFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    if (whence == SEEK_END) base = file->end;
    file->position = base + offset;
    return file->position;
}

int sink_close(thandle_t) { return 0; }
toff_t sink_size(thandle_t handle) { return static_cast<SinkFile*>(handle)->end; }
int sink_map(thandle_t, void**, toff_t*) { return 0; }
void sink_unmap(thandle_t, void*, toff_t) {}

int keep_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* file = static_cast<SinkFile*>(user);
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

}  // namespace

Result<void, ImageError> write_tiff(const Image& image, ByteSink& sink) {
    KELVOR_TRY(check_writable(image, ImageFileType::Tiff));
    const TiffLayout layout = tiff_layout(image.format());
    const uint32_t width = image.width();
    const uint32_t frame_height = image.height();
    const uint32_t height = static_cast<uint32_t>(detail::stacked_height(image));
    const uint64_t row_bytes = uint64_t{width} * layout.samples * layout.bits / 8;
    const uint32_t rows_per_strip =
        static_cast<uint32_t>(std::clamp<uint64_t>((kStripBytes + row_bytes - 1) / row_bytes, 1, height));

    std::vector<uint8_t> strip;
    try {
        strip.resize(static_cast<size_t>(row_bytes * rows_per_strip));
    } catch (const std::bad_alloc&) {
        return err(ImageError::allocation());
    }

    SinkFile file{sink, 0, 0, 0, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return err(ImageError::allocation());
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
    TIFF* tif = TIFFClientOpenExt("image", "wl", &file, sink_read, sink_write, sink_seek, sink_close, sink_size,
                                  sink_map, sink_unmap, options);
    TIFFOpenOptionsFree(options);
    auto failed = [&]() {
        if (file.error.empty() && sink.error()) file.error = sink.error().message();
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

    // Each strip gathers its rows from the frames they belong to (libtiff
    // may also work on the buffer in place, so it never sees frame memory).
    for (uint32_t first = 0, index = 0; ok && first < height; first += rows_per_strip, ++index) {
        const uint32_t rows = std::min(rows_per_strip, height - first);
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t row = first + r;
            const uint8_t* source = image.frame(row / frame_height).data() + (row % frame_height) * row_bytes;
            std::memcpy(strip.data() + r * row_bytes, source, static_cast<size_t>(row_bytes));
        }
        ok = TIFFWriteEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(row_bytes * rows)) >= 0;
    }
    if (ok) ok = TIFFWriteDirectory(tif) != 0;
    TIFFClose(tif);
    if (!ok || !file.error.empty() || sink.error()) return failed();
    return {};
}

}  // namespace kelvor
