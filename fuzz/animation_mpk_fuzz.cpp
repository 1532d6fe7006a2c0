// The .mpk animation set container walk over outside bytes; every record's
// data must lie inside the container.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/animation/animation_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)evil_within::for_each_mpk_animation(
        bytes, [&](std::string_view, std::span<const uint8_t> animation) -> kelvor::Result<void, evil_within::AssetError> {
            if (!animation.empty() && (animation.data() < data || animation.data() + animation.size() > data + size))
                __builtin_trap();
            return {};
        });
    return 0;
}
