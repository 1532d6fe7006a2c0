#pragma once
// The records of a cast file as bytes: the file header, a node's head, a
// property's head and a string value. The tree writer and the stream both
// write through these, so the format's framing is written in one place.

#include <cstdint>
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

// The 24-byte head of a node record; `size` counts the whole record.
inline void write_node_head(BufferedWriter& out, uint32_t identifier, uint32_t size, uint64_t hash,
                            uint32_t property_count, uint32_t child_count) {
    out.write_le<uint32_t>(identifier);
    out.write_le<uint32_t>(size);
    out.write_le<uint64_t>(hash);
    out.write_le<uint32_t>(property_count);
    out.write_le<uint32_t>(child_count);
}

// The 8-byte head of a property record and its name; the elements follow.
inline void write_property_head(BufferedWriter& out, CastPropertyId id, std::string_view name,
                                uint32_t element_count) {
    out.write_le<uint16_t>(static_cast<uint16_t>(id));
    out.write_le<uint16_t>(static_cast<uint16_t>(name.size()));
    out.write_le<uint32_t>(element_count);
    out.write(name);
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
