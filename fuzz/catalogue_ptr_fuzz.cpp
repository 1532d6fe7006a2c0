// A .ptr index from outside bytes: the header, the zlib body (inflated with a
// bound) and the tables, once on its own and once through scratch room kept
// from input to input (as a load's thread keeps it from file to file), which
// must give the same index. The same bytes are also parsed as an inflated body.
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

bool same(const evil_within::ResourceIndex& a, const evil_within::ResourceIndex& b) {
    if (a.bytes != b.bytes || a.strings.size() != b.strings.size() || a.resources.size() != b.resources.size() ||
        a.entries.size() != b.entries.size())
        return false;
    for (size_t i = 0; i < a.strings.size(); ++i)
        if (a.strings.text(i) != b.strings.text(i)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static evil_within::IndexScratch scratch;
    auto index = evil_within::parse_ptr_index({data, size});
    auto through = evil_within::parse_ptr_index({data, size}, &scratch);
    if (index.ok() != through.ok()) std::abort();
    if (index) {
        check(*index);
        if (!same(*index, *through)) std::abort();
    } else if (index.error().kind != through.error().kind) {
        std::abort();
    }
    if (auto body = evil_within::parse_ptr_body({data, size})) check(*body);
    return 0;
}
