// A packed entry from outside bytes: the first four bytes give the claimed
// inflated size, the rest is the stored zlib stream. Whole and header-only
// reads must stay within their limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "catalogue/resource_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t claimed;
    std::memcpy(&claimed, data, 4);
    std::span<const uint8_t> stored(data + 4, size - 4);
    for (uint32_t limit : {claimed, std::min(claimed, evil_within::kHeaderOnlyLimit)}) {
        auto out = evil_within::inflate_entry(stored, limit);
        if (out && out->size() > limit) std::abort();
        if (!out && out.error().kind == evil_within::AssetError::Kind::Inflate && out.error().bytes.size() > limit)
            std::abort();
    }
    return 0;
}
