// The morpheme animation decoder (both codecs) over outside bytes. The last
// four bytes choose the skeleton and the rig's channel map: the bone count,
// how parents are laid out (a chain, all roots, or a chain closed into a
// cycle), the names, how channels map to bones (some past the skeleton), and
// whether one decoder decodes the bytes twice, reusing the first's memory.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoders/animation/morpheme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t* tail = data + size - 4;
    std::span<const uint8_t> bytes(data, size - 4);

    const size_t bone_count = tail[0];
    std::vector<kelvor::Bone> bones(bone_count);
    for (size_t i = 0; i < bone_count; ++i) {
        switch (tail[1] % 3) {
            case 0: bones[i].parent = static_cast<int32_t>(i) - 1; break;
            case 1: bones[i].parent = -1; break;
            default: bones[i].parent = static_cast<int32_t>((i + bone_count - 1) % bone_count); break;
        }
        if (tail[1] & 4) bones[i].name = "b" + std::to_string(i);
    }

    // The channel count of the header selects the list; without a header, 8.
    uint32_t channels = 8;
    if (bytes.size() >= 52) channels = static_cast<uint32_t>(bytes[48] | bytes[49] << 8);
    evil_within::RigChannelMap map;
    if (!(tail[2] & 0x80)) {
        std::vector<uint16_t> list(channels);
        const size_t span = bone_count + (tail[2] & 3);  // some channels past the skeleton
        for (size_t c = 0; c < list.size(); ++c)
            list[c] = static_cast<uint16_t>(span ? (c * (tail[3] | 1)) % span : 0);
        map.emplace(channels, std::move(list));
    }
    if (!(tail[2] & 0x40)) {
        (void)evil_within::read_morpheme_animation(bytes, bones, map);
        return 0;
    }
    // A set's decoder: the same bytes twice, the first animation's memory
    // given back before the second decode.
    evil_within::MorphemeDecoder decoder;
    auto first = decoder.decode(bytes, bones, map);
    if (first) decoder.recycle(std::move(*first));
    (void)decoder.decode(bytes, bones, map);
    return 0;
}
