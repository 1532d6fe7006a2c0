/*
 * Builds cast trees in memory and writes them as a cast file. All nodes of one tree share a hash
 * counter, so hashes follow the order in which nodes are created. Properties hold their values as
 * bytes, as strings or as a source that is called at write time. Writing makes two passes in the
 * same pre-order. First, measure records every node's size and checks the format's field limits.
 * Then write_node emits the heads and records, taking each size from that vector by a running
 * index.
 */
#include "kelvor/cast/cast.hpp"

#include <limits>
#include <new>
#include <stdexcept>

#include "cast_records.hpp"
#include "kelvor/utils/utf8.hpp"

namespace kelvor {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

// Lower-cases a property name. ASCII names go through a byte loop; any byte of 0x80 or above sends
// the whole name through utf8::to_lower instead, so "ÄÖ" becomes "äö".
std::string lower_case_name(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (!ascii) return utf8::to_lower(name);
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

uint64_t property_record_size(const CastProperty& p) noexcept { return cast_property_size(p.name(), p.data_size()); }

// Node sizes in pre-order, computed bottom-up in one pass; false when a
// record field cannot hold a value of the tree.
bool measure(const CastNode& node, std::vector<uint64_t>& sizes) {
    // The slot is taken before the children are measured, so this node's size sits ahead of all
    // its descendants' sizes, in the pre-order that write_node reads.
    const size_t slot = sizes.size();
    sizes.push_back(0);
    if (node.properties().size() > kU32Max || node.child_count() > kU32Max) return false;
    uint64_t size = kCastNodeHeaderSize;
    for (const CastProperty& p : node.properties()) {
        // A name length is a u16 field, so a 65536-byte name is refused here while a 65535-byte
        // one passes.
        if (p.name().size() > 0xFFFF || p.element_count() > kU32Max) return false;
        size += property_record_size(p);
    }
    for (size_t i = 0; i < node.child_count(); ++i) {
        // A child's first push is its own slot, so its index is the vector's current end.
        const size_t child_slot = sizes.size();
        if (!measure(node.child(i), sizes)) return false;
        size += sizes[child_slot];
    }
    sizes[slot] = size;
    // Each child already passed the u32 limit, but their sum with the head and properties can
    // still exceed it. On a false return the vector holds partial sizes, and callers drop them.
    return size <= kU32Max;
}

}  // namespace

uint64_t CastProperty::data_size() const noexcept {
    // A streamed property holds no bytes, so its size is the declared count times the element
    // size: 10,000 Vector3 elements give 120,000 bytes.
    if (source_) return streamed_count_ * cast_element_size(id_);
    if (!is_string()) return bytes_.size();
    uint64_t total = 0;
    // Each string is counted with its 0 terminator, so "z" counts 2 bytes and an empty string
    // counts 1.
    for (const std::string& s : strings_) total += s.size() + 1;
    return total;
}

Result<void, WriteError> CastProperty::reserve(uint64_t count) {
    // A node record holds at most 4 GiB - 1 bytes, so a property that would
    // grow past that can never be written: refuse it before allocating.
    try {
        if (is_string()) {
            if (count > kU32Max - strings_.size()) return err(WriteError::reserve());
            strings_.reserve(strings_.size() + static_cast<size_t>(count));
        } else {
            const uint64_t element = cast_element_size(id_);
            // The room left below 4 GiB - 1, divided by the element size, is the largest count
            // that still fits. For 12-byte elements on empty bytes that is 4294967295 / 12 =
            // 357913941. The min keeps the subtraction from wrapping.
            if (count > (kU32Max - std::min<uint64_t>(bytes_.size(), kU32Max)) / element) {
                return err(WriteError::reserve());
            }
            bytes_.reserve(bytes_.size() + static_cast<size_t>(count * element));
        }
    } catch (const std::bad_alloc&) {
        return err(WriteError::reserve());
    } catch (const std::length_error&) {
        return err(WriteError::reserve());
    }
    return {};
}

Result<void, WriteError> CastProperty::stream(uint64_t count, CastElementSource source) {
    // A string property cannot be streamed: the call returns success and leaves the property
    // unchanged.
    if (is_string()) return {};
    // A record's element count is a u32; refusing more here also keeps
    // count x element size far from overflowing.
    if (count > kU32Max) return err(WriteError::reserve());
    // Held bytes are dropped. From here on, size and writing follow the source, so values pushed
    // later are not written.
    bytes_ = {};
    streamed_count_ = count;
    source_ = std::move(source);
    return {};
}

CastNode create_cast_root() {
    // The root takes the seed and a fresh counter that starts one above it. A new root restarts
    // the counter, so two trees built alike get the same hashes.
    return CastNode(cast_identifier("root"), kCastHashSeed, std::make_shared<std::atomic<uint64_t>>(kCastHashSeed + 1));
}

CastNode& add_cast_child(CastNode& parent, uint32_t identifier) {
    // fetch_add gives the value before the increment, so the first child created anywhere in the
    // tree gets seed + 1, the next seed + 2, whatever its depth.
    const uint64_t hash = parent.counter_->fetch_add(1, std::memory_order_relaxed);
    // Children are held by unique_ptr, so the returned reference stays valid when later siblings
    // grow the vector.
    parent.children_.push_back(std::make_unique<CastNode>(identifier, hash, parent.counter_));
    return *parent.children_.back();
}

CastProperty& add_cast_property(CastNode& node, CastPropertyId id, std::string_view name) {
    return node.properties().emplace_back(id, lower_case_name(name));
}

std::pair<CastProperty&, CastProperty&> add_cast_property_pair(CastNode& node,
                                                               std::pair<CastPropertyId, std::string_view> first,
                                                               std::pair<CastPropertyId, std::string_view> second) {
    CastProperty& a = add_cast_property(node, first.first, first.second);
    CastProperty& b = add_cast_property(node, second.first, second.second);
    return {a, b};
}

Result<void, WriteError> reserve_cast_property(CastProperty& property, uint64_t count) {
    return property.reserve(count);
}

uint64_t cast_node_size(const CastNode& node) {
    uint64_t size = kCastNodeHeaderSize;
    for (const CastProperty& p : node.properties()) size += property_record_size(p);
    for (size_t i = 0; i < node.child_count(); ++i) size += cast_node_size(node.child(i));
    return size;
}

namespace {

// Streams an array through a 64 KiB chunk on the stack: the source fills the
// chunk, the writer tops up its 8 KiB buffer from it and passes the rest to
// the file in one call (fewer, larger writes than buffer-sized ones; the
// system calls are a good part of the time). A failed write stops the source.
void write_streamed(const CastProperty& p, BufferedWriter& writer) {
    constexpr size_t kChunkSize = 64 * 1024;
    alignas(16) uint8_t chunk[kChunkSize];
    const size_t element = cast_element_size(p.id());
    // Each chunk holds a whole number of elements. For 12-byte elements that is 5461 elements
    // (65532 bytes), so 10,000 elements are asked for as 5461 and then 4539.
    const size_t per_chunk = kChunkSize / element;
    const uint64_t count = p.element_count();
    // A count of 0 never calls the source, and a failed write stops the loop before the source is
    // asked for the rest.
    for (uint64_t first = 0; first < count && !writer.error();) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(per_chunk, count - first));
        p.source()(first, n, chunk);
        writer.write(chunk, n * element);
        first += n;
    }
}

void write_node(const CastNode& node, const std::vector<uint64_t>& sizes, size_t& next, BufferedWriter& writer) {
    // The casts cannot truncate because measure already refused any value above u32. `next`
    // advances in the same pre-order that measure filled the vector in.
    cast_records::write_node_head(writer, node.identifier(), static_cast<uint32_t>(sizes[next++]), node.hash(),
                                  static_cast<uint32_t>(node.properties().size()),
                                  static_cast<uint32_t>(node.child_count()));
    for (const CastProperty& p : node.properties()) {
        cast_records::write_property(writer, p.id(), p.name(), static_cast<uint32_t>(p.element_count()));
        if (p.is_string()) {
            for (const std::string& s : p.strings()) cast_records::write_string_value(writer, s);
        } else if (p.is_streamed()) {
            write_streamed(p, writer);
        } else if (!p.bytes().empty()) {
            writer.write(p.bytes().data(), p.bytes().size());
        }
    }
    for (size_t i = 0; i < node.child_count(); ++i) write_node(node.child(i), sizes, next, writer);
}

}  // namespace

Result<void, WriteError> write_cast_node(const CastNode& node, BufferedWriter& writer) {
    std::vector<uint64_t> sizes;
    // Writes into the caller's writer with no file header and leaves committing to the caller.
    if (!measure(node, sizes)) return err(WriteError::reserve());
    size_t next = 0;
    write_node(node, sizes, next, writer);
    if (writer.error()) return err(WriteError::from_io(writer.error()));
    return {};
}

std::filesystem::path cast_file_path(std::filesystem::path path) {
    path.replace_extension("cast");
    return path;
}

Result<void, WriteError> write_cast_file(const std::filesystem::path& path, const CastNode& root) {
    std::vector<uint64_t> sizes;
    // Measuring first means a tree the format cannot hold fails before any file is created.
    if (!measure(root, sizes)) return err(WriteError::reserve());

    // The extension is replaced: "out.model" becomes "out.cast", and "held" becomes "held.cast".
    auto created = BufferedWriter::create(cast_file_path(path));
    if (!created) return err(WriteError::from_io(created.error()));
    BufferedWriter writer = std::move(*created);
    cast_records::write_file_header(writer);
    size_t next = 0;
    write_node(root, sizes, next, writer);
    if (auto committed = writer.commit(); !committed) return err(WriteError::from_io(committed.error()));
    return {};
}

}  // namespace kelvor
