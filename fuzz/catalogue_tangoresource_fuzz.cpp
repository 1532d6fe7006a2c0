// A .tangoresource index from outside bytes: the parser must refuse what it
// cannot read, and what it accepts must have every index in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "catalogue/resource_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto index = evil_within::parse_tangoresource_index({data, size});
    if (!index) return 0;
    for (const auto& e : index->entries) {
        if (e.name_index >= index->strings.size() || e.type_index >= index->strings.size()) std::abort();
        for (uint32_t k = 0; k < e.resource_count; ++k)
            if (index->resources.at(uint64_t{e.first_resource} + k).name_index >= index->strings.size()) std::abort();
    }
    return 0;
}
