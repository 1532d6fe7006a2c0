// A packed entry from outside bytes: the first four bytes give the claimed
// inflated size, the rest is the stored zlib stream. Whole and header-only
// reads must stay within their limits; a whole read reads the stream to its
// end, a header-only read stops at its limit.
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
    using evil_within::InflateTo;
    const struct {
        uint32_t limit;
        InflateTo to;
    } reads[] = {{claimed, InflateTo::StreamEnd}, {std::min(claimed, evil_within::kHeaderOnlyLimit), InflateTo::Limit}};
    for (const auto [limit, to] : reads) {
        auto out = evil_within::inflate_entry(stored, limit, to);
        if (out && out->size() > limit) std::abort();
        if (!out && out.error().kind == evil_within::AssetError::Kind::Inflate && out.error().bytes.size() > limit)
            std::abort();
    }
    return 0;
}
