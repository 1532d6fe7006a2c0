/*
 * Reads integers, floats, byte runs and strings from a borrowed span of bytes, moving one position
 * forward. Each read first checks that enough bytes are left and, when they are not, returns
 * nullopt or false with the position unchanged, so the caller can handle the failure at the same
 * place. The spans and string views it returns point into the caller's buffer, which must outlive
 * them. The typed loads go through load_bytes from bounded_reader.hpp.
 */
#pragma once
// The older cursor over bytes, whose reads give an optional; its readers
// are moving to BoundedReader (bounded_reader.hpp), which gives the caller's
// error kind.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "kelvor/utils/bounded_reader.hpp"

namespace kelvor {

class ByteCursor {
public:
    // An empty span at position 0: every read of one byte or more fails.
    ByteCursor() = default;
    explicit ByteCursor(std::span<const uint8_t> data) : data_(data) {}
    // `size` counts bytes; the pointer is only viewed, never copied or freed.
    ByteCursor(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data), size) {}

    size_t size() const noexcept { return data_.size(); }
    size_t position() const noexcept { return pos_; }
    // Cannot underflow because pos_ never exceeds data_.size().
    size_t remaining() const noexcept { return data_.size() - pos_; }
    bool at_end() const noexcept { return pos_ == data_.size(); }
    std::span<const uint8_t> data() const noexcept { return data_; }
    std::span<const uint8_t> rest() const noexcept { return data_.subspan(pos_); }

    // True when n more bytes can be read.
    bool has(uint64_t n) const noexcept { return n <= remaining(); }

    // A position equal to the size is allowed and leaves the cursor at its end; anything past it
    // fails with the position kept. The check runs on the 64-bit value before it is narrowed to
    // size_t.
    bool seek(uint64_t pos) noexcept {
        if (pos > data_.size()) return false;
        pos_ = static_cast<size_t>(pos);
        return true;
    }
    bool skip(uint64_t n) noexcept {
        if (!has(n)) return false;
        pos_ += static_cast<size_t>(n);
        return true;
    }
    // Moves to the next multiple of `alignment` (a power of two or any n > 0).
    bool align(uint64_t alignment) noexcept {
        // Zero is taken as no alignment, which avoids a division by zero.
        if (alignment == 0) return true;
        // Example: at position 5 with alignment 4, pad is (4 - 1) % 4 = 3, so the position becomes
        // 8; at 8 the pad is (4 - 0) % 4 = 0. The skip fails when the padding runs past the end.
        uint64_t pad = (alignment - pos_ % alignment) % alignment;
        return skip(pad);
    }

    // The span views the underlying bytes; nothing is copied.
    std::optional<std::span<const uint8_t>> read_bytes(uint64_t n) noexcept {
        if (!has(n)) return std::nullopt;
        auto s = data_.subspan(pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return s;
    }
    bool read_into(void* out, size_t n) noexcept {
        if (!has(n)) return false;
        // A zero-byte read never calls memcpy, so `out` may then be any pointer.
        if (n) std::memcpy(out, data_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    std::optional<std::string_view> read_string(uint64_t n) noexcept {
        auto b = read_bytes(n);
        if (!b) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
    }
    // A string ending at the next NUL byte, which is consumed and not returned.
    std::optional<std::string_view> read_cstring() noexcept {
        // The search covers only the bytes left, so a string with no NUL before the end gives
        // nullopt and the position does not move.
        const void* nul = std::memchr(data_.data() + pos_, 0, remaining());
        if (!nul) return std::nullopt;
        size_t len = static_cast<const uint8_t*>(nul) - (data_.data() + pos_);
        std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), len);
        // The +1 steps past the NUL, so the next read starts after it.
        pos_ += len + 1;
        return s;
    }

    // Integers and floats in the given byte order.
    template <class T>
    std::optional<T> read(Endian e) noexcept {
        static_assert(std::is_arithmetic_v<T>);
        if (!has(sizeof(T))) return std::nullopt;
        T v = load<T>(data_.data() + pos_, e);
        pos_ += sizeof(T);
        return v;
    }
    // Same check and load as read, but const and with the position unchanged.
    template <class T>
    std::optional<T> peek(Endian e) const noexcept {
        if (!has(sizeof(T))) return std::nullopt;
        return load<T>(data_.data() + pos_, e);
    }

    // Byte order does not matter for single bytes; Little only fills the argument.
    std::optional<uint8_t> u8() noexcept { return read<uint8_t>(Endian::Little); }
    std::optional<int8_t> i8() noexcept { return read<int8_t>(Endian::Little); }
    std::optional<uint16_t> u16le() noexcept { return read<uint16_t>(Endian::Little); }
    std::optional<uint16_t> u16be() noexcept { return read<uint16_t>(Endian::Big); }
    std::optional<int16_t> i16le() noexcept { return read<int16_t>(Endian::Little); }
    std::optional<int16_t> i16be() noexcept { return read<int16_t>(Endian::Big); }
    std::optional<uint32_t> u32le() noexcept { return read<uint32_t>(Endian::Little); }
    std::optional<uint32_t> u32be() noexcept { return read<uint32_t>(Endian::Big); }
    std::optional<int32_t> i32le() noexcept { return read<int32_t>(Endian::Little); }
    std::optional<int32_t> i32be() noexcept { return read<int32_t>(Endian::Big); }
    std::optional<uint64_t> u64le() noexcept { return read<uint64_t>(Endian::Little); }
    std::optional<uint64_t> u64be() noexcept { return read<uint64_t>(Endian::Big); }
    std::optional<int64_t> i64le() noexcept { return read<int64_t>(Endian::Little); }
    std::optional<int64_t> i64be() noexcept { return read<int64_t>(Endian::Big); }
    std::optional<float> f32le() noexcept { return read<float>(Endian::Little); }
    std::optional<float> f32be() noexcept { return read<float>(Endian::Big); }
    std::optional<double> f64le() noexcept { return read<double>(Endian::Little); }
    std::optional<double> f64be() noexcept { return read<double>(Endian::Big); }

    // Performs no bounds check: the caller must supply sizeof(T) readable bytes at p.
    template <class T>
    static T load(const uint8_t* p, Endian e) noexcept { return load_bytes<T>(p, e); }

private:
    std::span<const uint8_t> data_;
    // Stays within [0, data_.size()], because every move is checked first.
    size_t pos_ = 0;
};

}  // namespace kelvor
