/*
 * Writes a cast file node by node as the caller describes it, checking each call against a stack
 * of open nodes. begin_node pushes a node with the file offset where its record must end and the
 * properties and children it still owes. Properties count against the top node. Before either
 * step, close_complete pops the nodes whose end has been reached exactly. Problems only set flags,
 * which commit reads in order (write error, size limits, mismatch), discarding the file on any of
 * them.
 */
#include "kelvor/cast/cast_stream.hpp"

#include <limits>
#include <system_error>

#include "cast_records.hpp"

namespace kelvor {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

}  // namespace

Result<CastStream, WriteError> CastStream::create(const std::filesystem::path& path) {
    auto created = BufferedWriter::create(cast_file_path(path));
    if (!created) return err(WriteError::from_io(created.error()));
    CastStream stream(std::move(*created));
    cast_records::write_file_header(stream.writer_);
    return stream;
}

// Several nodes can end at one offset: a last child's final property completes its ancestors too,
// and the loop pops them all.
void CastStream::close_complete() {
    const uint64_t at = writer_.position();
    while (!open_.empty()) {
        const OpenNode& top = open_.back();
        if (at < top.end) return;
        // Passing the end, or reaching it while still owing properties or children, means the
        // declared size or counts were wrong. The node stays open, so commit also finds a
        // non-empty stack.
        if (at > top.end || top.properties_left != 0 || top.children_left != 0) {
            mismatched_ = true;
            return;
        }
        open_.pop_back();
    }
}

uint64_t CastStream::begin_node(uint32_t identifier, uint64_t size, uint32_t property_count, uint32_t child_count) {
    close_complete();
    if (open_.empty()) {
        // The root is the file's one top node.
        if (root_begun_) mismatched_ = true;
        root_begun_ = true;
    } else {
        OpenNode& parent = open_.back();
        // A parent's properties come before its children.
        if (parent.properties_left != 0 || parent.children_left == 0) mismatched_ = true;
        else --parent.children_left;
    }
    // A size above u32 only sets a flag. The head below gets the truncated size, and commit later
    // fails with Reserve.
    if (size > kU32Max) too_large_ = true;
    if (size < kCastNodeHeaderSize) mismatched_ = true;
    // The end is taken before the head is written because the size counts the head itself.
    open_.push_back({writer_.position() + size, property_count, child_count});
    // The hash is taken even for a flagged node, so hashes keep to begin order.
    const uint64_t hash = next_hash_++;
    cast_records::write_node_head(writer_, identifier, static_cast<uint32_t>(size), hash, property_count, child_count);
    return hash;
}

void CastStream::take_property(std::string_view name) {
    close_complete();
    if (name.size() > 0xFFFF) too_large_ = true;
    // A property with no open node, or one beyond the declared count, sets the flag and is still
    // written.
    if (open_.empty() || open_.back().properties_left == 0) mismatched_ = true;
    else --open_.back().properties_left;
}

void CastStream::add_string(std::string_view name, std::string_view value) {
    take_property(name);
    cast_records::write_property(writer_, CastPropertyId::String, name, 1);
    cast_records::write_string_value(writer_, value);
}

void CastStream::add_floats(CastPropertyId id, std::string_view name, const float* values, size_t count) {
    take_property(name);
    uint8_t data[16];
    // Each float goes little-endian into the 16-byte buffer, which is enough for the four floats
    // of a Quaternion.
    for (size_t i = 0; i < count; ++i) cast_records::put_le(data + 4 * i, values[i]);
    cast_records::write_property(writer_, id, name, 1, data, 4 * count);
}

void CastStream::add(std::string_view name, Vector3 value) {
    const float f[3] = {value.x, value.y, value.z};
    add_floats(CastPropertyId::Vector3, name, f, 3);
}

void CastStream::add(std::string_view name, Quaternion value) {
    const float f[4] = {value.x, value.y, value.z, value.w};
    add_floats(CastPropertyId::Vector4, name, f, 4);
}

void CastStream::add_u64(std::string_view name, uint64_t value) {
    take_property(name);
    uint8_t data[8];
    cast_records::put_le(data, value);
    cast_records::write_property(writer_, CastPropertyId::Long, name, 1, data, sizeof data);
}

Result<void, WriteError> CastStream::commit() {
    // A write error stops the position, so it is reported before the layout.
    if (writer_.error()) {
        const std::error_code e = writer_.error();
        writer_.discard();
        return err(WriteError::from_io(e));
    }
    close_complete();
    if (too_large_) {
        writer_.discard();
        return err(WriteError::reserve());
    }
    // An empty stream fails here because no root was begun, and so does any node whose record was
    // never filled.
    if (mismatched_ || !root_begun_ || !open_.empty()) {
        writer_.discard();
        return err(WriteError::from_io(std::make_error_code(std::errc::invalid_argument)));
    }
    if (auto committed = writer_.commit(); !committed) return err(WriteError::from_io(committed.error()));
    return {};
}

}  // namespace kelvor
