// The skeleton rig reader over outside entry bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/animation/skeleton_rig.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto rig = evil_within::parse_skeleton(std::span<const uint8_t>(data, size));
    if (rig) {
        // A decoded rig only has parents inside it.
        const auto& bones = rig->skeleton.bones;
        for (const auto& bone : bones)
            if (bone.parent >= 0 && static_cast<size_t>(bone.parent) >= bones.size()) __builtin_trap();
    }
    return 0;
}
