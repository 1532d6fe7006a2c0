// The image entry reader over outside entry bytes. The last byte picks the
// flavour (bit 0 set: little-endian); the rest is the entry's data. A refusal
// is an expected outcome; only crashes, sanitizer reports and memory beyond
// the entry's size count as failures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decoders/image/image_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool little_endian = data[size - 1] & 1;
    std::vector<uint8_t> bytes(data, data + size - 1);
    const size_t entry_size = bytes.size();
    auto image = evil_within::decode_image_entry(std::move(bytes), little_endian);
    if (image.ok()) {
        // A decoded frame is the entry's own bytes, never more.
        if (image->frame_count() != 1 || image->frame(0).size() > entry_size ||
            image->frame(0).size() != image->frame_size())
            std::abort();
    }
    return 0;
}
