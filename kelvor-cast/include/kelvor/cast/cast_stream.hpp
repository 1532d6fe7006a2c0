#pragma once
// A cast file written record by record, for scenes of many small nodes: no
// tree is built, each node's head and properties go straight to the file as
// they are given. A node's head holds its size, so the writer measures every
// node (with the record sizes of cast.hpp) before it begins it.
//
// The stream checks what it is given against what the nodes declared: each
// node's records must fill exactly its size, with its property count and then
// its child count, and the root must be the one top node. A stream whose
// records do not match, or whose sizes exceed the format's 32-bit fields,
// commits nothing.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kelvor/cast/cast.hpp"
#include "kelvor/cast/write_error.hpp"
#include "kelvor/math/math.hpp"
#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

class CastStream {
public:
    // Creates the file for `path` with its extension replaced by "cast"
    // (under a temporary name until commit) and writes the file header.
    static Result<CastStream, WriteError> create(const std::filesystem::path& path);

    // Begins a node record of `size` bytes (kCastNodeHeaderSize, its
    // properties' records and its children's whole records) whose
    // `property_count` properties and then `child_count` children follow.
    // Nodes take hashes in the order they are begun: the root the seed, each
    // later node one more. Gives the node's hash.
    uint64_t begin_node(uint32_t identifier, uint64_t size, uint32_t property_count, uint32_t child_count);
    uint64_t begin_node(const char (&identifier)[5], uint64_t size, uint32_t property_count, uint32_t child_count) {
        return begin_node(cast_identifier(identifier), size, property_count, child_count);
    }
    // The hash the next node begun takes, for a property that refers to it.
    uint64_t next_hash() const noexcept { return next_hash_; }

    // One-value properties of the node begun last. Names are written as
    // given (cast property names are lower case); a 0 inside a string value
    // is stored as '_' (replace_nul), as the tree writer stores it.
    void add_string(std::string_view name, std::string_view value);
    void add(std::string_view name, Vector3 value);
    void add(std::string_view name, Quaternion value);
    void add_u64(std::string_view name, uint64_t value);

    // Puts the complete file in place. Fails with Io when the file cannot be
    // written, with Reserve when a size or name exceeded its record field,
    // and with Io (invalid argument) when the records did not match their
    // nodes; the file is then absent.
    Result<void, WriteError> commit();

private:
    explicit CastStream(BufferedWriter writer) : writer_(std::move(writer)) {}

    struct OpenNode {
        uint64_t end;  // where its record ends in the file
        uint32_t properties_left;
        uint32_t children_left;
    };

    // Closes the nodes whose records are complete at the current position.
    void close_complete();
    // Counts one property of `name` against the node begun last.
    void take_property(std::string_view name);
    // One property of `count` (at most 4) floats as one element.
    void add_floats(CastPropertyId id, std::string_view name, const float* values, size_t count);

    BufferedWriter writer_;
    std::vector<OpenNode> open_;
    uint64_t next_hash_ = kCastHashSeed;
    bool root_begun_ = false;
    bool too_large_ = false;  // a size or name beyond its record field
    bool mismatched_ = false; // records that do not match their nodes
};

}  // namespace kelvor
