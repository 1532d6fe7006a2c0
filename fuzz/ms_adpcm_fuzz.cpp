// Converts hostile MS-ADPCM sounds to PCM. Input: channel count (u8), block
// alignment (u16 LE), extra length (u8), the extra bytes, then the data.
// A success must give whole blocks of 16-bit samples; a failure must leave
// the sound unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvor/audio/audio.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    kelvor::Audio audio;
    audio.format = kelvor::AudioFormat::MsAdpcm;
    audio.channels = data[0] % 4;
    const uint32_t block_align = uint32_t(data[1]) | (uint32_t(data[2]) << 8);
    audio.block_align = block_align;
    audio.sample_rate = 22050;
    audio.bits_per_sample = 4;
    size_t pos = 4;
    const size_t extra = data[3] < size - pos ? data[3] : size - pos;
    audio.extra.assign(data + pos, data + pos + extra);
    pos += extra;
    audio.data.assign(data + pos, data + size);

    const kelvor::Audio before = audio;
    auto r = audio.convert_to_pcm();
    if (r.ok()) {
        const size_t blocks = block_align ? before.data.size() / block_align : 0;
        size_t expected = 0;
        if (blocks) {
            const size_t header = audio.channels == 1 ? 7 : 14;
            expected = blocks * (2 * audio.channels + 2 * (block_align - header)) * 2;
        }
        if (audio.format != kelvor::AudioFormat::Pcm || audio.bits_per_sample != 16 ||
            audio.data.size() != expected || audio.block_align || !audio.extra.empty())
            __builtin_trap();
        (void)audio.duration();
    } else if (audio.data != before.data || audio.extra != before.extra || audio.block_align != before.block_align ||
               audio.format != before.format || audio.bits_per_sample != before.bits_per_sample) {
        __builtin_trap();
    }
    return 0;
}
