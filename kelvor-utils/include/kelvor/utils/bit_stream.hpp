#pragma once
// Reads bit fields of 1 to 64 bits from a byte list (packed animation data).

#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "kelvor/utils/result.hpp"
#include "kelvor/utils/stack_vec.hpp"

namespace kelvor {

// Errors: std::errc::io_error when the data ends before a read is complete
// (the same kind as a short file read), std::errc::invalid_argument for a
// bit count outside 1..64 (nothing is consumed then).
class BitStream {
public:
    // msb_first selects the bit order within each byte; false reads the least
    // significant bit of each byte first.
    explicit BitStream(std::vector<uint8_t> data, bool msb_first = false);
    BitStream(std::span<const uint8_t> data, bool msb_first = false)
        : BitStream(std::vector<uint8_t>(data.begin(), data.end()), msb_first) {}

    // n bits in the stream's order. The k-th bit taken becomes bit k of the
    // value. A failed read keeps the bits it took consumed.
    Result<uint64_t, std::error_code> read_bits(unsigned n);
    // Bits still in the cache are taken here, without a call (packed
    // animations read a few bits at a time).
    Result<uint64_t, std::error_code> read_bits_lsb(unsigned n) {
        if (n - 1u < 64u && bit_position_ + n <= 8 * cache_.size()) {
            const uint64_t mask = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
            const uint64_t value = (word_lsb_ >> bit_position_) & mask;
            bit_position_ += n;
            return value;
        }
        return read<false>(n);
    }
    Result<uint64_t, std::error_code> read_bits_msb(unsigned n);
    Result<bool, std::error_code> read_bit();

    bool msb_first() const noexcept { return msb_first_; }
    // Index of the next byte to load into the cache.
    size_t position() const noexcept { return position_; }
    // Bits already taken from the cache.
    size_t bit_position() const noexcept { return bit_position_; }
    size_t cache_size() const noexcept { return cache_.size(); }

private:
    template <bool Msb>
    Result<uint64_t, std::error_code> read(unsigned n);
    bool refill_if_used();

    std::vector<uint8_t> data_;
    size_t position_ = 0;
    StackVec<uint8_t, 8> cache_;
    size_t bit_position_ = 0;
    uint64_t word_lsb_ = 0;
    uint64_t word_msb_ = 0;
    bool msb_first_ = false;
};

}  // namespace kelvor
