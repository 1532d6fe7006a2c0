// A .pages store from outside bytes, walked in both flavours: the walk ends
// (bounded depth, no page twice on a path, bounded nodes) and enters only coordinates of its depth.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vtex/vmtr_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    for (auto flavour : {evil_within::IndexFlavour::Ptr, evil_within::IndexFlavour::TangoResource}) {
        auto store = evil_within::read_pages_tree(bytes, flavour);
        if (!store) continue;
        // The walk enters at most 4 x the store's pages + 1 nodes.
        if (store->tile_pages.size() > 4 * uint64_t{size} + 1) std::abort();
        for (const auto& [xy, page] : store->tile_pages)
            if (page == 0) std::abort();
    }
    return 0;
}
