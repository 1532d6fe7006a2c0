// The list information readers over outside entry bytes. The first byte
// picks the reader and the flavour; the rest is the entry's data.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "catalogue/list_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    std::span<const uint8_t> bytes(data + 1, size - 1);
    evil_within::ResourceEntry entry;
    entry.name = "fuzz";
    entry.container = std::make_shared<const std::filesystem::path>("/nonexistent/zelka-fuzz/bank.tangoresource");
    entry.in_pkr = pick & 1;
    entry.stored_size = entry.size = static_cast<uint32_t>(bytes.size());
    switch ((pick >> 1) % 5) {
        case 0: (void)evil_within::parse_image_info(entry, bytes); break;
        case 1: (void)evil_within::parse_model_info(entry, false, bytes); break;
        case 2: (void)evil_within::parse_model_info(entry, true, bytes); break;
        case 3: (void)evil_within::parse_sound_bank_info(entry, bytes); break;
        case 4: (void)evil_within::parse_animation_set_info(entry, bytes); break;
    }
    return 0;
}
