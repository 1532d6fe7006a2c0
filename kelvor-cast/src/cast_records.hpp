#pragma once
// The records of a cast file as bytes: the file header, a node's head, a
// property's head and a string value. The tree writer and the stream both
// write through these, so the format's framing is written in one place.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kelvor/cast/cast.hpp"
#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace kelvor::cast_records {

// "cast", version 1, one root node, flags 0.
inline void write_file_header(BufferedWriter& out) {
    out.write("cast");
    out.write_le<uint32_t>(1);
    out.write_le<uint32_t>(1);
    out.write_le<uint32_t>(0);
}

// Stores `value` little-endian at `out` and gives the end.
template <class T>
uint8_t* put_le(uint8_t* out, T value) noexcept {
    std::memcpy(out, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(out, out + sizeof(T));
    return out + sizeof(T);
}

// The 24-byte head of a node record; `size` counts the whole record. Heads
// and short properties are put together first and handed to the writer in
// one call: scenes are mostly such small records.
inline void write_node_head(BufferedWriter& out, uint32_t identifier, uint32_t size, uint64_t hash,
                            uint32_t property_count, uint32_t child_count) {
    uint8_t head[kCastNodeHeaderSize];
    uint8_t* at = put_le(head, identifier);
    at = put_le(at, size);
    at = put_le(at, hash);
    at = put_le(at, property_count);
    put_le(at, child_count);
    out.write(head, sizeof head);
}

// A property record's head, its name and `data_size` bytes of elements
// already encoded (none: the caller writes them next).
inline void write_property(BufferedWriter& out, CastPropertyId id, std::string_view name, uint32_t element_count,
                           const void* data = nullptr, size_t data_size = 0) {
    constexpr size_t kShort = 96;
    uint8_t record[kCastPropertyHeaderSize + kShort];
    uint8_t* at = put_le(record, static_cast<uint16_t>(id));
    at = put_le(at, static_cast<uint16_t>(name.size()));
    at = put_le(at, element_count);
    if (name.size() + data_size > kShort) {
        out.write(record, kCastPropertyHeaderSize);
        out.write(name);
        out.write(data, data_size);
        return;
    }
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    at += name.size();
    if (data_size != 0) std::memcpy(at, data, data_size);
    at += data_size;
    out.write(record, static_cast<size_t>(at - record));
}

// One element of a string property: the value with each 0 inside it as '_'
// (replace_nul, as CastProperty stores its strings), then its 0 byte.
inline void write_string_value(BufferedWriter& out, std::string_view value) {
    if (value.find('\0') == std::string_view::npos) {
        out.write(value);
    } else {
        std::string stored(value);
        replace_nul(stored);
        out.write(stored);
    }
    out.put('\0');
}

}  // namespace kelvor::cast_records
