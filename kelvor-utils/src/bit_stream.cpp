#include "kelvor/utils/bit_stream.hpp"

#include <algorithm>
#include <array>

namespace kelvor {

namespace {

// Byte with its bit order reversed: reading the reversed byte least
// significant bit first takes the original's bits most significant first.
constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (i & (1u << b)) r |= 0x80u >> b;
        table[i] = static_cast<uint8_t>(r);
    }
    return table;
}();

std::error_code end_of_data() { return std::make_error_code(std::errc::io_error); }

}  // namespace

BitStream::BitStream(std::vector<uint8_t> data, bool msb_first) : data_(std::move(data)), msb_first_(msb_first) {}

bool BitStream::refill_if_used() {
    if (bit_position_ < 8 * cache_.size()) return true;
    const size_t left = data_.size() > position_ ? data_.size() - position_ : 0;
    const size_t count = std::min<size_t>(8, left);
    cache_.assign(std::span<const uint8_t>(data_.data() + position_, count));
    position_ += count;
    bit_position_ = 0;
    // The cache as words, first byte lowest: as stored for LSB-first
    // reading, and with each byte bit-reversed for MSB-first reading, so both
    // orders take their next bit from the low end.
    word_lsb_ = 0;
    word_msb_ = 0;
    for (size_t i = 0; i < count; ++i) {
        word_lsb_ |= static_cast<uint64_t>(cache_[i]) << (8 * i);
        word_msb_ |= static_cast<uint64_t>(kReversed[cache_[i]]) << (8 * i);
    }
    return count > 0;
}

template <bool Msb>
Result<uint64_t, std::error_code> BitStream::read(unsigned n) {
    if (n < 1 || n > 64) return err(std::make_error_code(std::errc::invalid_argument));
    uint64_t value = 0;
    unsigned taken = 0;
    // At most two steps: the rest of this cache, then a refilled one.
    while (taken < n) {
        if (!refill_if_used()) return err(end_of_data());
        const unsigned available = static_cast<unsigned>(8 * cache_.size() - bit_position_);
        const unsigned count = std::min(available, n - taken);
        const uint64_t mask = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        const uint64_t word = Msb ? word_msb_ : word_lsb_;
        value |= ((word >> bit_position_) & mask) << taken;
        taken += count;
        bit_position_ += count;
    }
    return value;
}

// The slow path of the inline read_bits_lsb.
template Result<uint64_t, std::error_code> BitStream::read<false>(unsigned n);

Result<uint64_t, std::error_code> BitStream::read_bits_msb(unsigned n) { return read<true>(n); }

Result<uint64_t, std::error_code> BitStream::read_bits(unsigned n) {
    return msb_first_ ? read<true>(n) : read<false>(n);
}

Result<bool, std::error_code> BitStream::read_bit() {
    auto bit = read_bits(1);
    if (!bit) return err(bit.error());
    return *bit != 0;
}

}  // namespace kelvor
