#pragma once
// The reader every parser of outside bytes goes through. Every read is
// checked against the bytes that remain and gives the value or the caller's
// error; a failed read leaves the position where it was.
//
// `Errors` names the caller's error kinds: a type with a static `eof()` (too
// few bytes; its return type is the reader's error type) and, for the
// position sums of `seek(base, offset)` and `skip`, a static `invalid_seek()`
// (a sum that does not fit 64 bits). `ShortRead` below is the kind for
// callers that only need to know that a read failed.
//
// The position is 64-bit. `seek`, `skip` and `align` may move it past the
// end, as a file cursor would; the next read then fails. `seek_within` and
// `skip_within` refuse to leave the bytes.
//
// A read of no bytes (an empty list) reads nothing, wherever the position
// is, and gives an empty view that points nowhere: no pointer is ever formed
// from a position that lies past the bytes. A caller that keeps where an
// empty run lies (to read it later) checks that with `seek_within` first.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "kelvor/utils/result.hpp"

namespace kelvor {

enum class Endian : uint8_t { Little, Big };

template <class U>
constexpr U byteswap(U v) noexcept {
    if constexpr (sizeof(U) == 1) return v;
    else if constexpr (sizeof(U) == 2) return static_cast<U>(__builtin_bswap16(static_cast<uint16_t>(v)));
    else if constexpr (sizeof(U) == 4) return static_cast<U>(__builtin_bswap32(static_cast<uint32_t>(v)));
    else return static_cast<U>(__builtin_bswap64(static_cast<uint64_t>(v)));
}

// Loads a number of the given byte order from memory of any alignment.
template <class T>
T load_bytes(const uint8_t* p, Endian e) noexcept {
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U u;
    std::memcpy(&u, p, sizeof(U));
    if ((e == Endian::Big) == (std::endian::native == std::endian::little)) u = byteswap(u);
    T v;
    std::memcpy(&v, &u, sizeof(T));
    return v;
}

// The error kind of a reader whose caller only needs to know that a read
// failed.
struct ShortRead {
    static constexpr ShortRead eof() noexcept { return {}; }
    static constexpr ShortRead invalid_seek() noexcept { return {}; }
};

template <class Errors>
class BoundedReader {
public:
    using Error = decltype(Errors::eof());
    template <class T>
    using Read = Result<T, Error>;

    BoundedReader() = default;
    explicit BoundedReader(std::span<const uint8_t> data) noexcept : data_(data) {}
    BoundedReader(const void* data, size_t size) noexcept : data_(static_cast<const uint8_t*>(data), size) {}

    uint64_t size() const noexcept { return data_.size(); }
    uint64_t position() const noexcept { return pos_; }
    std::span<const uint8_t> data() const noexcept { return data_; }
    // Bytes from the position to the end; 0 past the end.
    uint64_t remaining() const noexcept { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
    bool has(uint64_t n) const noexcept { return n <= remaining(); }
    bool at_end() const noexcept { return pos_ >= data_.size(); }
    // The bytes from the position to the end (none past the end).
    std::span<const uint8_t> rest() const noexcept {
        return pos_ < data_.size() ? data_.subspan(static_cast<size_t>(pos_)) : std::span<const uint8_t>{};
    }

    void seek(uint64_t absolute) noexcept { pos_ = absolute; }
    // Moves to base + offset; a sum that does not fit is an invalid seek.
    Read<void> seek(uint64_t base, uint64_t offset) noexcept {
        uint64_t at = 0;
        if (__builtin_add_overflow(base, offset, &at)) return err(Errors::invalid_seek());
        pos_ = at;
        return {};
    }
    Read<void> skip(uint64_t n) noexcept { return seek(pos_, n); }
    // Moves up to the next multiple of `alignment` (0 or 1: stays), counted
    // from the first byte.
    Read<void> align(uint64_t alignment) noexcept {
        if (alignment <= 1) return {};
        return skip((alignment - pos_ % alignment) % alignment);
    }
    // Moves to `absolute`, which must lie within the bytes (the end included).
    Read<void> seek_within(uint64_t absolute) noexcept {
        if (absolute > data_.size()) return err(Errors::eof());
        pos_ = absolute;
        return {};
    }
    // Steps over n bytes, which must remain.
    Read<void> skip_within(uint64_t n) noexcept {
        if (!has(n)) return err(Errors::eof());
        pos_ += n;
        return {};
    }
    // Moves up to the next multiple of `alignment` without leaving the bytes.
    Read<void> align_within(uint64_t alignment) noexcept {
        if (alignment <= 1) return {};
        return skip_within((alignment - pos_ % alignment) % alignment);
    }

    // The next n bytes, without copying them.
    Read<std::span<const uint8_t>> bytes(uint64_t n) noexcept {
        if (!has(n)) return err(Errors::eof());
        // A seek may have left the position past the end: nothing to view there.
        if (n == 0) return std::span<const uint8_t>{};
        auto out = data_.subspan(static_cast<size_t>(pos_), static_cast<size_t>(n));
        pos_ += n;
        return out;
    }
    // `count` records of `size` bytes each, without copying them.
    Read<std::span<const uint8_t>> records(uint64_t count, uint64_t size) noexcept {
        uint64_t n = 0;
        if (__builtin_mul_overflow(count, size, &n)) return err(Errors::eof());
        return bytes(n);
    }
    // Fails unless `count` records of `size` bytes remain; reads nothing.
    Read<void> require(uint64_t count, uint64_t size) const noexcept {
        uint64_t n = 0;
        if (__builtin_mul_overflow(count, size, &n) || !has(n)) return err(Errors::eof());
        return {};
    }
    // Copies the next n bytes to `out`.
    Read<void> copy_to(void* out, uint64_t n) noexcept {
        // No object is larger than PTRDIFF_MAX bytes; said outright, so the
        // compiler does not warn of a copy it cannot prove has() refuses.
        if (!has(n) || n > uint64_t{PTRDIFF_MAX}) return err(Errors::eof());
        if (n) std::memcpy(out, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return {};
    }
    // The next n bytes as text, viewed in place.
    Read<std::string_view> text(uint64_t n) noexcept {
        if (!has(n)) return err(Errors::eof());
        // As bytes(): nothing to view past the end.
        if (n == 0) return std::string_view{};
        std::string_view s(reinterpret_cast<const char*>(data_.data()) + pos_, static_cast<size_t>(n));
        pos_ += n;
        return s;
    }
    // The text up to the next NUL byte, which is consumed and not returned.
    Read<std::string_view> cstring() noexcept {
        const auto left = static_cast<size_t>(remaining());
        const uint8_t* from = left ? data_.data() + pos_ : nullptr;
        const void* nul = left ? std::memchr(from, 0, left) : nullptr;
        if (!nul) return err(Errors::eof());
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - from);
        pos_ += length + 1;
        return std::string_view(reinterpret_cast<const char*>(from), length);
    }

    // A number in the given byte order (little-endian when not given).
    template <class T>
    Read<T> read(Endian e = Endian::Little) noexcept {
        if (!has(sizeof(T))) return err(Errors::eof());
        T v = load_bytes<T>(data_.data() + pos_, e);
        pos_ += sizeof(T);
        return v;
    }
    // The number at the position, which stays where it is.
    template <class T>
    Read<T> peek(Endian e = Endian::Little) const noexcept {
        if (!has(sizeof(T))) return err(Errors::eof());
        return load_bytes<T>(data_.data() + pos_, e);
    }

private:
    std::span<const uint8_t> data_;
    uint64_t pos_ = 0;
};

}  // namespace kelvor
