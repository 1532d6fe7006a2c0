// Reads a length-prefixed record stream with the bounded reader: every read
// must stay inside the input whatever the lengths say.
#include <cstddef>
#include <cstdint>

#include "kelvor/utils/bounded_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelvor::BoundedReader<kelvor::ShortRead> r(data, size);
    while (!r.at_end()) {
        auto length = r.read<uint32_t>();
        if (!length) break;
        auto body = r.bytes(*length);
        if (!body) {
            (void)r.cstring();
            break;
        }
        (void)r.align_within(4);
    }
    return 0;
}
