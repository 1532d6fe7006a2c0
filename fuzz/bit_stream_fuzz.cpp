// Reads bit fields of fuzzer-chosen widths and compares each result with a
// one-bit-at-a-time reference reader; any difference or crash is a fault.
//
// Input: byte 0 holds the bit order (bit 0) and, in bits 1..7, the number of
// width bytes that follow; the rest is the stream's data. Widths are taken
// modulo 66, so 0 and 65 exercise the refused counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "kelvor/utils/bit_stream.hpp"

namespace {

struct Reference {
    std::span<const uint8_t> data;
    size_t bit = 0;  // bits consumed in total

    std::optional<uint64_t> read(unsigned n, bool msb_first) {
        uint64_t value = 0;
        for (unsigned k = 0; k < n; ++k) {
            if (bit / 8 >= data.size()) return std::nullopt;
            const unsigned shift = msb_first ? 7 - bit % 8 : bit % 8;
            value |= static_cast<uint64_t>((data[bit / 8] >> shift) & 1u) << k;
            ++bit;
        }
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool msb_first = (data[0] & 1) != 0;
    const size_t width_count = data[0] >> 1;
    if (size < 1 + width_count) return 0;
    const std::span<const uint8_t> widths(data + 1, width_count);
    const std::span<const uint8_t> payload(data + 1 + width_count, size - 1 - width_count);

    kelvor::BitStream stream(payload, msb_first);
    Reference reference{payload};
    bool ended = false;
    for (uint8_t w : widths) {
        const unsigned n = w % 66u;
        const unsigned call = w / 66u;
        const bool msb = call == 1 ? false : call == 2 ? true : msb_first;
        const auto got = call == 1 ? stream.read_bits_lsb(n) : call == 2 ? stream.read_bits_msb(n) : stream.read_bits(n);
        if (n == 0 || n > 64) {
            if (got.ok()) std::abort();
            continue;
        }
        const auto expected = reference.read(n, msb);
        if (ended || !expected) {
            // Once the data has ended every later read fails too.
            if (got.ok()) std::abort();
            ended = true;
            continue;
        }
        if (!got.ok() || *got != *expected) std::abort();
    }
    return 0;
}
