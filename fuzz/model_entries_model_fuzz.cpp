// A model entry decoded from outside bytes. The last byte picks the flavour (bit
// 0: little-endian); the rest is the entry. A decoded model must pass the
// model library's checks and group without error (or stop at the entry's
// bound): anything else is a decoder that let damaged data through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "decoders/model/model_asset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool little_endian = data[size - 1] & 1;
    auto parts = evil_within::decode_model_parts(std::span<const uint8_t>(data, size - 1), little_endian);
    if (!parts) return 0;
    if (!kelvor::validate_model(parts->model)) std::abort();
    // Grouping stops at the entry's bound (CopyBound, a refusal); any other
    // error is a decoder that let damaged data through.
    if (auto grouped = kelvor::group_meshes(parts->model, std::move(parts->ranges), parts->bound); !grouped) {
        if (grouped.error() == kelvor::ModelError::CopyBound) return 0;
        std::abort();
    }
    if (!kelvor::validate_model(parts->model)) std::abort();
    return 0;
}
