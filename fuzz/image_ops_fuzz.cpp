// Image sizes, formats, regions and positions taken from untrusted bytes (as
// the game's decoders pass them on): building, region copies, CPU
// conversions, transforms and the in-memory writers must refuse or succeed,
// never read or write outside a frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_writer.hpp"
#include "kelvor/utils/bounded_reader.hpp"

namespace {

using Input = kelvor::BoundedReader<kelvor::ShortRead>;

// The next four bytes as a native-order word; fewer at the end give their
// bytes (the rest zero), none gives 0.
uint32_t word(Input& in) {
    uint32_t v = 0;
    (void)in.copy_to(&v, std::min<uint64_t>(in.remaining(), 4));
    return v;
}
uint8_t byte(Input& in) { return static_cast<uint8_t>(word(in) & 0xFF); }

// Any of the formats (and a few values outside the set).
kelvor::ImageFormat pick_format(uint32_t v) {
    v %= 124;
    if (v >= 120) v = 1024 + (v - 120);  // 1024..1027, 1027 outside the set
    return static_cast<kelvor::ImageFormat>(v);
}

// Sides are mostly small, sometimes huge, so allocations stay bounded while
// the size arithmetic still sees extreme values.
uint32_t pick_side(uint32_t v) { return v & 0x80000000u ? v : v % 67; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint32_t w = pick_side(word(in)), h = pick_side(word(in));
    const uint32_t mips = word(in) % 40;
    const kelvor::ImageFormat format = pick_format(word(in));
    auto image = kelvor::Image::create(w, h, mips, format);
    if (!image) return 0;
    if (image->frame_size() > (1u << 20)) return 0;
    const uint32_t frames = 1 + byte(in) % 7;
    for (uint32_t i = 0; i < frames; ++i) {
        auto bytes = image->create_frame();
        if (!bytes) return 0;
        for (uint8_t& b : *bytes) b = in.remaining() ? byte(in) : static_cast<uint8_t>(i * 31);
    }

    kelvor::Image copy = *image;
    const kelvor::ImageRegion region{word(in), word(in), word(in), word(in)};
    (void)copy.copy_region(*image, region, static_cast<int32_t>(word(in)), static_cast<int32_t>(word(in)));

    for (kelvor::ImageFileType type : {kelvor::ImageFileType::Dds, kelvor::ImageFileType::Png,
                                       kelvor::ImageFileType::Tga, kelvor::ImageFileType::Tiff}) {
        kelvor::MemorySink sink;
        (void)kelvor::write_image(*image, sink, type);
        kelvor::Image converted = *image;
        if (converted.convert(kelvor::target_format(converted.format(), type)).ok()) {
            kelvor::MemorySink out;
            (void)kelvor::write_image(converted, out, type);
        }
    }
    (void)copy.reinterpret_format(pick_format(word(in)));
    (void)copy.transform(kelvor::ImageTransform::reconstruct_z());
    kelvor::Image scaled = *image;
    (void)scaled.transform(kelvor::ImageTransform::scale_bias(2.0f, -0.5f));
    return 0;
}
