/*
 * Appends bytes to a growable vector, writing each multi-byte integer one byte at a time in the
 * writer's default order or in an explicit one. Floats are turned into their integer bits with
 * std::bit_cast, so they take the same path as integers. Every append returns the writer so that
 * calls chain. placeholder reserves zeroed bytes and returns their offset, and patch later
 * overwrites them, so the offset must come from the same writer and those bytes must still be
 * there.
 */
#pragma once
// Builds binary test fixtures: integers and floats in either byte order,
// strings, alignment, and placeholders patched once a later value is known.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::test {

class ByteWriter {
public:
    enum class Order { Little, Big };

    // Little-endian unless a caller chooses otherwise.
    explicit ByteWriter(Order order = Order::Little) : order_(order) {}

    Order order() const noexcept { return order_; }
    void set_order(Order order) noexcept { order_ = order; }

    size_t size() const noexcept { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
    // The mutable overload lets a caller move the finished buffer out, as entity_source does.
    std::vector<uint8_t>& bytes() noexcept { return bytes_; }
    // The length is passed explicitly, so embedded zero bytes are kept.
    std::string str() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

    ByteWriter& u8(uint8_t v) { bytes_.push_back(v); return *this; }
    ByteWriter& u16(uint16_t v) { return integer(v); }
    ByteWriter& u32(uint32_t v) { return integer(v); }
    ByteWriter& u64(uint64_t v) { return integer(v); }
    ByteWriter& i8(int8_t v) { return u8(static_cast<uint8_t>(v)); }
    ByteWriter& i16(int16_t v) { return integer(static_cast<uint16_t>(v)); }
    ByteWriter& i32(int32_t v) { return integer(static_cast<uint32_t>(v)); }
    ByteWriter& i64(int64_t v) { return integer(static_cast<uint64_t>(v)); }
    ByteWriter& f32(float v) { return integer(std::bit_cast<uint32_t>(v)); }
    ByteWriter& f64(double v) { return integer(std::bit_cast<uint64_t>(v)); }

    // Explicit byte order, whatever the writer's default.
    ByteWriter& u16le(uint16_t v) { return integer(v, Order::Little); }
    ByteWriter& u32le(uint32_t v) { return integer(v, Order::Little); }
    ByteWriter& u64le(uint64_t v) { return integer(v, Order::Little); }
    ByteWriter& u16be(uint16_t v) { return integer(v, Order::Big); }
    ByteWriter& u32be(uint32_t v) { return integer(v, Order::Big); }
    ByteWriter& u64be(uint64_t v) { return integer(v, Order::Big); }
    ByteWriter& f32le(float v) { return integer(std::bit_cast<uint32_t>(v), Order::Little); }
    ByteWriter& f32be(float v) { return integer(std::bit_cast<uint32_t>(v), Order::Big); }

    ByteWriter& raw(const void* data, size_t n) {
        auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    ByteWriter& raw(std::string_view s) { return raw(s.data(), s.size()); }
    ByteWriter& raw(const std::vector<uint8_t>& v) { return raw(v.data(), v.size()); }
    ByteWriter& fill(size_t n, uint8_t value = 0) { bytes_.insert(bytes_.end(), n, value); return *this; }
    // Text followed by a NUL byte.
    ByteWriter& cstr(std::string_view s) { raw(s); return u8(0); }
    // Text behind a length of the given width (1, 2, 4 or 8 bytes) in the writer's order.
    ByteWriter& pstr(std::string_view s, int length_width = 4) {
        // Any width other than 1, 2 or 8 writes a 4-byte length. Narrow widths truncate: a
        // 300-byte string with width 1 records 44 (300 mod 256).
        switch (length_width) {
            case 1: u8(static_cast<uint8_t>(s.size())); break;
            case 2: u16(static_cast<uint16_t>(s.size())); break;
            case 8: u64(s.size()); break;
            default: u32(static_cast<uint32_t>(s.size())); break;
        }
        return raw(s);
    }
    ByteWriter& align(size_t alignment, uint8_t value = 0) {
        while (alignment && bytes_.size() % alignment) bytes_.push_back(value);
        return *this;
    }

    // A placeholder of `width` bytes; returns its offset for patch().
    size_t placeholder(int width = 4) {
        size_t at = bytes_.size();
        // Zero bytes, so an unpatched slot reads as 0.
        fill(static_cast<size_t>(width));
        return at;
    }
    // Writes an integer of `width` bytes at `offset` in the writer's order.
    void patch(size_t offset, uint64_t value, int width = 4) { patch(offset, value, width, order_); }
    void patch(size_t offset, uint64_t value, int width, Order order) {
        for (int i = 0; i < width; ++i) {
            // For width 4 and value 0x01020304, little order writes 04 03 02 01 and big order
            // writes 01 02 03 04.
            int shift = order == Order::Little ? 8 * i : 8 * (width - 1 - i);
            // at() throws std::out_of_range when the slot runs past the end of the buffer.
            bytes_.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> shift);
        }
    }

private:
    template <class U>
    ByteWriter& integer(U v) { return integer(v, order_); }
    template <class U>
    ByteWriter& integer(U v, Order order) {
        for (size_t i = 0; i < sizeof(U); ++i) {
            // Shifting after widening to uint64_t keeps shifts of up to 56 bits valid for every
            // integer type.
            size_t shift = order == Order::Little ? 8 * i : 8 * (sizeof(U) - 1 - i);
            bytes_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift));
        }
        return *this;
    }

    Order order_;
    std::vector<uint8_t> bytes_;
};

}  // namespace kelvor::test
