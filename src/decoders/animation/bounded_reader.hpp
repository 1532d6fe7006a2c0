#pragma once
// The cursor the rig and animation decoders read through: absolute 64-bit
// positions that may be moved anywhere (a position past the end fails only at
// the next read, as a file cursor would), reads checked against the bytes,
// and position sums checked for overflow.

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "catalogue/asset_error.hpp"
#include "kelvor/utils/byte_cursor.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

class BoundedReader {
public:
    explicit BoundedReader(std::span<const uint8_t> data) : data_(data) {}

    uint64_t size() const noexcept { return data_.size(); }
    uint64_t position() const noexcept { return pos_; }
    std::span<const uint8_t> data() const noexcept { return data_; }
    // Bytes from the position to the end; 0 past the end.
    uint64_t remaining() const noexcept { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
    bool has(uint64_t n) const noexcept { return n <= remaining(); }

    void seek(uint64_t absolute) noexcept { pos_ = absolute; }
    // Moves to base + offset; a sum that does not fit is an invalid seek.
    kelvor::Result<void, IoError> seek(uint64_t base, uint64_t offset) noexcept {
        uint64_t at = 0;
        if (__builtin_add_overflow(base, offset, &at)) return kelvor::err(IoError::invalid_seek());
        pos_ = at;
        return {};
    }
    kelvor::Result<void, IoError> skip(uint64_t n) noexcept { return seek(pos_, n); }
    // Moves up to the next multiple of `alignment`, counted from the first byte.
    kelvor::Result<void, IoError> align(uint64_t alignment) noexcept {
        return skip((alignment - pos_ % alignment) % alignment);
    }

    // The next n bytes, without copying them.
    kelvor::Result<std::span<const uint8_t>, IoError> bytes(uint64_t n) noexcept {
        if (!has(n)) return kelvor::err(IoError::eof());
        // A seek may have left the position past the end: nothing to view there.
        if (n == 0) return std::span<const uint8_t>{};
        auto out = data_.subspan(static_cast<size_t>(pos_), static_cast<size_t>(n));
        pos_ += n;
        return out;
    }

    // `count` records of `size` bytes each, without copying them.
    kelvor::Result<std::span<const uint8_t>, IoError> records(uint64_t count, uint64_t size) noexcept {
        uint64_t n = 0;
        if (__builtin_mul_overflow(count, size, &n)) return kelvor::err(IoError::eof());
        return bytes(n);
    }

    // A little-endian number.
    template <class T>
    kelvor::Result<T, IoError> read() noexcept {
        if (!has(sizeof(T))) return kelvor::err(IoError::eof());
        T v = kelvor::ByteCursor::load<T>(data_.data() + pos_, kelvor::Endian::Little);
        pos_ += sizeof(T);
        return v;
    }

private:
    std::span<const uint8_t> data_;
    uint64_t pos_ = 0;
};

// Propagates the error of an expression yielding a Result and gives its value.
#define EW_READ(var, expr)                                   \
    auto var##_result_ = (expr);                             \
    if (!var##_result_) return ::kelvor::err(var##_result_.error()); \
    auto var = std::move(*var##_result_)

}  // namespace evil_within
