// PNG through libspng: rows are fed one at a time, so stacked frames need no
// copy. 16-bit samples are handed over in host order and libspng writes them
// big-endian (SPNG_FMT_PNG), so frames, which are little-endian, are swapped
// only on big-endian hosts.

#include <spng.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "image_writer_internal.hpp"
#include "kelvor/texture/image_writer.hpp"

namespace kelvor {

namespace {

// The settings' filter values are passed to libspng unconverted, so they must equal its constants.
static_assert(PngSettings::kFilterNone == SPNG_FILTER_CHOICE_NONE && PngSettings::kFilterSub == SPNG_FILTER_CHOICE_SUB &&
              PngSettings::kFilterUp == SPNG_FILTER_CHOICE_UP && PngSettings::kFilterAverage == SPNG_FILTER_CHOICE_AVG &&
              PngSettings::kFilterPaeth == SPNG_FILTER_CHOICE_PAETH && PngSettings::kFilterAll == SPNG_FILTER_CHOICE_ALL);

struct SpngDeleter {
    void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};

// Returning SPNG_IO_ERROR on a sink error makes libspng stop, and failed then reports the sink's
// own error.
int write_to_sink(spng_ctx*, void* user, void* data, size_t length) {
    auto* sink = static_cast<ByteSink*>(user);
    sink->write(data, length);
    return sink->error() ? SPNG_IO_ERROR : 0;
}

// The keyword is cut to fit its buffer with a terminating zero. The text is pointed at, not
// copied, so value must outlive encoding, as the literals passed here do.
void set_text(spng_text& text, const char* keyword, const char* value) {
    std::memset(&text, 0, sizeof text);
    std::strncpy(text.keyword, keyword, sizeof text.keyword - 1);
    text.type = SPNG_TEXT;
    text.length = std::strlen(value);
    text.text = const_cast<char*>(value);
}

}  // namespace

Result<void, ImageError> write_png(const Image& image, ByteSink& sink, PngSettings settings) {
    KELVOR_TRY(check_writable(image, ImageFileType::Png));
    // check_writable has already rejected formats without a PNG layout, so the optional holds a
    // value.
    const detail::PngLayout layout = *detail::png_layout(image.format());
    const uint32_t width = image.width();
    const uint32_t height = static_cast<uint32_t>(detail::stacked_height(image));

    std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return err(ImageError::allocation());
    // A sink error is reported first, because it reaches libspng only as a generic I/O code.
    auto failed = [&](int code) -> Result<void, ImageError> {
        if (sink.error()) return err(ImageError::io_error(sink.error()));
        if (code == SPNG_EMEM) return err(ImageError::allocation());
        return err(ImageError::png(spng_strerror(code)));
    };

    // Each step runs only while every earlier step returned 0; the first nonzero code is kept and
    // reported.
    int r = spng_set_png_stream(ctx.get(), write_to_sink, &sink);
    if (r == 0) r = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, settings.compression_level);
    if (r == 0) r = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, settings.filter_choice);
    // The strategy option is set only when one is requested; otherwise libspng's own is kept.
    if (r == 0 && settings.compression_strategy != PngSettings::kStrategyDefault)
        r = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, settings.compression_strategy);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = layout.bit_depth;
    ihdr.color_type = layout.colour_type;
    if (r == 0) r = spng_set_ihdr(ctx.get(), &ihdr);
    // Adds the sRGB chunk only for the sRGB format; plain RGBA makes no colour-space claim.
    if (r == 0 && image.format() == ImageFormat::R8G8B8A8_UNORM_SRGB) r = spng_set_srgb(ctx.get(), 0);
    spng_text texts[2];
    set_text(texts[0], "Software", "Exported by KelvorLib");
    set_text(texts[1], "Author", "Brennic");
    if (r == 0) r = spng_set_text(ctx.get(), texts, 2);
    // Progressive mode with no buffer: the rows are fed later through spng_encode_row, and the
    // finalize flag ends the file after the last row.
    if (r == 0) r = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (r != 0) return failed(r);

    // Packed row size, rounded up to whole bytes. Example: a 1-bit row of 10 pixels takes (10 + 7)
    // / 8 = 2 bytes; a 16-bit RGBA row 3 pixels wide takes 24.
    const size_t row_bytes = (uint64_t{width} * layout.channels * layout.bit_depth + 7) / 8;
    constexpr bool swap16 = std::endian::native == std::endian::big;
    // Empty unless the host is big-endian and the samples are 16-bit, so little-endian hosts pass
    // frame rows over directly.
    std::vector<uint8_t> swapped(swap16 && layout.bit_depth == 16 ? row_bytes : 0);
    const size_t frames = std::min<size_t>(image.frame_count(), detail::kMaxStackedFrames);
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* rows = image.frame(f).data();
        for (uint32_t y = 0; y < image.height(); ++y) {
            const uint8_t* row = rows + y * row_bytes;
            if (!swapped.empty()) {
                for (size_t i = 0; i + 1 < row_bytes; i += 2) {
                    swapped[i] = row[i + 1];
                    swapped[i + 1] = row[i];
                }
                row = swapped.data();
            }
            r = spng_encode_row(ctx.get(), row, row_bytes);
            // libspng returns SPNG_EOI for the image's last row, so that code counts as success.
            if (r != 0 && r != SPNG_EOI) return failed(r);
        }
    }
    // After the last row r must be SPNG_EOI; a 0 means libspng still expected rows, and it is
    // reported with the SPNG_EOI code.
    if (r != SPNG_EOI) return failed(r == 0 ? SPNG_EOI : r);
    // A last check of the sink's kept error before reporting success.
    if (sink.error()) return err(ImageError::io_error(sink.error()));
    return {};
}

}  // namespace kelvor
