// A sound bank and its streamed data file from outside bytes. Layout of the
// input: the version index (1 byte), the bank's length (u16 little-endian),
// the bank, then the streamed file; the key looked up is fixed.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/sound/sound_bank.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint64_t index = data[0] & 3;
    const size_t bank_size = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
    const std::span<const uint8_t> bank(data + 3, bank_size);
    const std::span<const uint8_t> streamed(data + 3 + bank_size, size - 3 - bank_size);
    auto format = evil_within::parse_sound_format(bank, index);
    if (!format) return 0;
    evil_within::StreamedBytes source(streamed);
    auto sound = evil_within::read_streamed_sound(source, "compressed/a.msadpcm", format->stored_size);
    if (!sound) return 0;
    (void)evil_within::sound_audio(*format, std::move(*sound));
    return 0;
}
