#pragma once
// The cast scene format: a tree of typed nodes, each with an ordered list of
// named, typed value arrays, written little-endian without padding.
//
// File: "cast", u32 version 1, u32 root count 1, u32 flags 0, then the root
// node record. Node record: u32 identifier, u32 size (header + properties +
// children), u64 hash, u32 property count, u32 child count, the property
// records, the child records. Property record: u16 type id, u16 name length,
// u32 element count, the name, the elements.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvor/cast/write_error.hpp"
#include "kelvor/math/math.hpp"
#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/result.hpp"
#include "kelvor/utils/sanitize.hpp"

namespace kelvor {

enum class CastPropertyId : uint16_t {
    Byte = 0x0062,     // b: u8 (booleans 0 or 1)
    Short = 0x0068,    // h: u16
    Integer = 0x0069,  // i: u32 (also i32 bit patterns)
    Long = 0x006C,     // l: u64 (node hashes)
    Float = 0x0066,    // f: f32
    Double = 0x0064,   // d: f64
    String = 0x0073,   // s: UTF-8 followed by one 0 byte
    Vector2 = 0x7632,  // 2v: two f32
    Vector3 = 0x7633,  // 3v: three f32
    Vector4 = 0x7634,  // 4v: four f32 (quaternion x y z w, or colour r g b a)
};

// Bytes of one element; 0 for strings, whose elements vary.
constexpr size_t cast_element_size(CastPropertyId id) noexcept {
    switch (id) {
        case CastPropertyId::Byte: return 1;
        case CastPropertyId::Short: return 2;
        case CastPropertyId::Integer: return 4;
        case CastPropertyId::Long: return 8;
        case CastPropertyId::Float: return 4;
        case CastPropertyId::Double: return 8;
        case CastPropertyId::String: return 0;
        case CastPropertyId::Vector2: return 8;
        case CastPropertyId::Vector3: return 12;
        case CastPropertyId::Vector4: return 16;
    }
    return 0;
}

// The narrowest index type for values up to `largest`: b up to 255, h up to
// 65535, else i.
constexpr CastPropertyId cast_index_type(uint64_t largest) noexcept {
    if (largest <= 0xFF) return CastPropertyId::Byte;
    if (largest <= 0xFFFF) return CastPropertyId::Short;
    return CastPropertyId::Integer;
}

// Stores an index at the width of `type` (b: low 8 bits, h: low 16, else 32),
// little-endian, and returns the end: one element of a streamed index
// property.
inline uint8_t* put_cast_index(uint8_t* out, CastPropertyId type, uint32_t index) noexcept {
    const size_t width = type == CastPropertyId::Byte ? 1 : type == CastPropertyId::Short ? 2 : 4;
    for (size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(index >> (8 * i));
    return out + width;
}

// A four-letter identifier as stored: the first letter in the lowest byte.
constexpr uint32_t cast_identifier(const char (&id)[5]) noexcept {
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
}

// "GLMKWINS" read as a little-endian u64: the hash of every root node.
inline constexpr uint64_t kCastHashSeed = 0x534E49574B4D4C47ull;

// Record sizes, the one measure of every cast writer: a node's size field
// counts its 24-byte header, its property records and its children's records.
inline constexpr uint64_t kCastNodeHeaderSize = 24;
inline constexpr uint64_t kCastPropertyHeaderSize = 8;
// A property record whose elements take `data_size` bytes.
constexpr uint64_t cast_property_size(std::string_view name, uint64_t data_size) noexcept {
    return kCastPropertyHeaderSize + name.size() + data_size;
}
// A property record of `count` elements of a fixed-size type (not s).
constexpr uint64_t cast_value_property_size(CastPropertyId id, std::string_view name, uint64_t count = 1) noexcept {
    return cast_property_size(name, count * cast_element_size(id));
}
// A string property record holding the one value.
constexpr uint64_t cast_string_property_size(std::string_view name, std::string_view value) noexcept {
    return cast_property_size(name, value.size() + 1);
}


// Produces the elements [first, first + count) of a streamed property,
// encoded little-endian and back to back, into `out` (count x element size
// bytes). Each time the property is written, the writer asks for consecutive
// ranges from element 0 up, in order, so a source may keep its place between
// calls (and starts over when `first` is 0).
using CastElementSource = std::function<void(uint64_t first, size_t count, uint8_t* out)>;

class CastProperty {
public:
    CastProperty(CastPropertyId id, std::string name) : id_(id), name_(std::move(name)) {}

    CastPropertyId id() const noexcept { return id_; }
    const std::string& name() const noexcept { return name_; }
    bool is_string() const noexcept { return id_ == CastPropertyId::String; }

    // Elements: strings for type s, the streamed count, else data bytes /
    // element size.
    uint64_t element_count() const noexcept {
        if (is_string()) return strings_.size();
        return source_ ? streamed_count_ : bytes_.size() / cast_element_size(id_);
    }
    // Bytes of the elements as written.
    uint64_t data_size() const noexcept;

    // The values held in memory (empty for a streamed property).
    const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
    const std::vector<std::string>& strings() const noexcept { return strings_; }

    // Makes the property's values come from `source` when it is written
    // instead of from memory: `count` elements, replacing any values held.
    // Large arrays are streamed this way straight from the data they are made
    // of, so writing them needs no copy of the file's size; the source must
    // stay valid until the property is written. Fails with Reserve when the
    // count cannot be a record's element count; ignored on a string property.
    Result<void, WriteError> stream(uint64_t count, CastElementSource source);
    bool is_streamed() const noexcept { return static_cast<bool>(source_); }
    const CastElementSource& source() const noexcept { return source_; }

    // Room for `count` more elements; fails on overflow or when the memory
    // cannot be obtained.
    Result<void, WriteError> reserve(uint64_t count);

    // Numeric values are appended as their little-endian bytes; a numeric
    // value on a string property (or a string on a numeric one) is ignored.
    void push_u8(uint8_t v) { push_raw(&v, 1); }
    void push_bool(bool v) { push_u8(v ? 1 : 0); }
    void push_u16(uint16_t v) { push_le(v); }
    void push_u32(uint32_t v) { push_le(v); }
    void push_i32(int32_t v) { push_le(static_cast<uint32_t>(v)); }
    void push_u64(uint64_t v) { push_le(v); }
    void push_f32(float v) { push_le(v); }
    void push_f64(double v) { push_le(v); }
    void push(Vector2 v) {
        const float f[2] = {v.x, v.y};
        push_floats(f, 2);
    }
    void push(Vector3 v) {
        const float f[3] = {v.x, v.y, v.z};
        push_floats(f, 3);
    }
    void push(Vector4 v) {
        const float f[4] = {v.x, v.y, v.z, v.w};
        push_floats(f, 4);
    }
    void push(Quaternion q) {
        const float f[4] = {q.x, q.y, q.z, q.w};
        push_floats(f, 4);
    }
    // An index truncated to the property's width (b: low 8 bits, h: low 16,
    // i: low 32).
    void push_index(uint64_t v) {
        switch (id_) {
            case CastPropertyId::Byte: push_u8(static_cast<uint8_t>(v)); break;
            case CastPropertyId::Short: push_u16(static_cast<uint16_t>(v)); break;
            default: push_u32(static_cast<uint32_t>(v)); break;
        }
    }
    // A string; a 0 inside it is stored as '_' (replace_nul): a cast string
    // ends at its first 0 byte, so a name from game data holding one would
    // otherwise cut its string short and shift every record after it.
    void push_string(std::string_view s) {
        if (!is_string()) return;
        replace_nul(strings_.emplace_back(s));
    }
    // Appends `size` zero bytes and returns them for the caller to fill with
    // little-endian elements (empty on a string or streamed property).
    std::span<uint8_t> extend(size_t size) {
        if (is_string() || source_ || size == 0) return {};
        const size_t at = bytes_.size();
        bytes_.resize(at + size);
        return {bytes_.data() + at, size};
    }
    // Already encoded little-endian elements, appended as they are (ignored
    // on a streamed property).
    void push_raw(const void* data, size_t size) {
        if (is_string() || source_ || size == 0) return;
        const size_t at = bytes_.size();
        bytes_.resize(at + size);
        std::memcpy(bytes_.data() + at, data, size);
    }

private:
    template <class T>
    void push_le(T v) {
        uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
        push_raw(b, sizeof(T));
    }
    void push_floats(const float* f, size_t n) {
        if constexpr (std::endian::native == std::endian::little) {
            push_raw(f, n * sizeof(float));
        } else {
            for (size_t i = 0; i < n; ++i) push_le(f[i]);
        }
    }

    CastPropertyId id_;
    std::string name_;
    std::vector<uint8_t> bytes_;
    std::vector<std::string> strings_;
    CastElementSource source_;
    uint64_t streamed_count_ = 0;
};

class CastNode {
public:
    CastNode(uint32_t identifier, uint64_t hash, std::shared_ptr<std::atomic<uint64_t>> counter)
        : identifier_(identifier), hash_(hash), counter_(std::move(counter)) {}
    CastNode(CastNode&&) noexcept = default;
    CastNode& operator=(CastNode&&) noexcept = default;

    uint32_t identifier() const noexcept { return identifier_; }
    uint64_t hash() const noexcept { return hash_; }
    // References stay valid while properties and children are added.
    const std::deque<CastProperty>& properties() const noexcept { return properties_; }
    std::deque<CastProperty>& properties() noexcept { return properties_; }
    size_t child_count() const noexcept { return children_.size(); }
    const CastNode& child(size_t i) const { return *children_[i]; }
    CastNode& child(size_t i) { return *children_[i]; }

private:
    friend CastNode& add_cast_child(CastNode& parent, uint32_t identifier);

    uint32_t identifier_;
    uint64_t hash_;
    std::deque<CastProperty> properties_;
    std::vector<std::unique_ptr<CastNode>> children_;
    std::shared_ptr<std::atomic<uint64_t>> counter_;
};

// A root node ("root", hash = the seed) with a new hash counter at seed + 1.
CastNode create_cast_root();

// Appends a child taking the next hash of the tree's counter.
CastNode& add_cast_child(CastNode& parent, uint32_t identifier);
inline CastNode& add_cast_child(CastNode& parent, const char (&identifier)[5]) {
    return add_cast_child(parent, cast_identifier(identifier));
}

// Appends a property; the name is stored lower-cased (full Unicode mapping).
CastProperty& add_cast_property(CastNode& node, CastPropertyId id, std::string_view name);
std::pair<CastProperty&, CastProperty&> add_cast_property_pair(
    CastNode& node, std::pair<CastPropertyId, std::string_view> first,
    std::pair<CastPropertyId, std::string_view> second);

// Appends a string property holding the one value.
inline void add_cast_string(CastNode& node, std::string_view name, std::string_view value) {
    add_cast_property(node, CastPropertyId::String, name).push_string(value);
}

Result<void, WriteError> reserve_cast_property(CastProperty& property, uint64_t count);

// 24 + the property records + the children's node sizes, in 64 bits (the
// record's u32 field cannot hold more than 4 GiB - 1).
uint64_t cast_node_size(const CastNode& node);

// Writes the node with its properties and children, depth first. Sizes are
// computed once, bottom-up. A name longer than 65535 bytes or a count or size
// beyond u32 is refused with Reserve before anything is written.
Result<void, WriteError> write_cast_node(const CastNode& node, BufferedWriter& writer);

// Writes the 16-byte header and the tree to `path` with its extension
// replaced by "cast". The file is written under a temporary name and renamed
// when complete, so a failed write leaves no partial file.
Result<void, WriteError> write_cast_file(const std::filesystem::path& path, const CastNode& root);

// The path a cast writer writes for `path`.
std::filesystem::path cast_file_path(std::filesystem::path path);

}  // namespace kelvor
