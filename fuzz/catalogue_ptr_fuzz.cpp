// A .ptr index from outside bytes: the header, the zlib body (inflated with a
// bound) and the tables. The same bytes are also parsed as an inflated body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "catalogue/resource_file.hpp"

namespace {

void check(const evil_within::ResourceIndex& index) {
    for (const auto& e : index.entries) {
        if (e.name_index >= index.strings.size() || e.type_index >= index.strings.size()) std::abort();
        for (uint32_t k = 0; k < e.resource_count; ++k)
            if (index.resources.at(uint64_t{e.first_resource} + k).name_index >= index.strings.size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto index = evil_within::parse_ptr_index({data, size})) check(*index);
    if (auto body = evil_within::parse_ptr_body({data, size})) check(*body);
    return 0;
}
