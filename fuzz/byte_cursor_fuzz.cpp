// Reads a length-prefixed record stream with the cursor: every read must stay
// inside the input whatever the lengths say.
#include <cstdint>
#include <cstddef>

#include "kelvor/utils/byte_cursor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelvor::ByteCursor c(data, size);
    while (!c.at_end()) {
        auto len = c.u32le();
        if (!len) break;
        auto body = c.read_bytes(*len);
        if (!body) {
            (void)c.read_cstring();
            break;
        }
        (void)c.align(4);
    }
    return 0;
}
