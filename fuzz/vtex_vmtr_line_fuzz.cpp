// One .vmtr line from outside bytes: a parsed name never keeps a quote and
// is never longer than the line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vtex/vmtr_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto parsed = evil_within::parse_vmtr_line(line);
    if (!parsed) return 0;
    if (parsed->name.find('"') != std::string::npos || parsed->name.size() > size) std::abort();
    return 0;
}
