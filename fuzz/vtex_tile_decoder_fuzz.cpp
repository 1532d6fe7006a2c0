// The four tile decoders over outside bytes. The first three bytes are the
// layer parameters, the fourth the colour mode and the one-channel side; the
// rest is the compressed data, in a buffer of exactly its length.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vtex/tile_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const evil_within::TileParameters parameters{data[0], data[1], data[2]};
    const uint8_t mode = data[3] & 3;
    const uint16_t side = static_cast<uint16_t>(8 * (data[3] >> 2) + 1);
    const std::vector<uint8_t> payload(data + 4, data + size);
    const uint8_t* bytes = payload.empty() ? nullptr : payload.data();
    std::vector<uint8_t> out(128 * 512);
    evil_within::decode_tile_colour(bytes, 512, payload.size(), parameters, out.data(), mode);
    evil_within::decode_tile_one_channel(bytes, 512, side, payload.size(), parameters, out.data());
    evil_within::decode_tile_one_channel(bytes, 512, 128, payload.size(), parameters, out.data());
    evil_within::decode_tile_two_channel(bytes, 512, payload.size(), parameters, out.data());
    evil_within::decode_tile_two_channel_small(bytes, 512, payload.size(), parameters, out.data());
    // The last decode writes every pixel: blue 0 and alpha 255.
    for (size_t i = 0; i < out.size(); i += 4)
        if (out[i + 2] != 0 || out[i + 3] != 255) std::abort();
    return 0;
}
