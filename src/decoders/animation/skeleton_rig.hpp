#pragma once
// Skeleton rigs (the morpheme network definitions listed as Skeleton assets):
// the bind pose of a character's bones and the tables that tie an
// animation's channels to those bones.
//
// The rig has no header this reader understands: it finds the parent index
// array by its first element, the root's parent -1 (the bytes FF FF FF FF),
// and reads everything else relative to it. All numbers are little-endian.
// Limits: every count is checked against the bytes that remain before
// anything is reserved for it, every position sum is checked for overflow,
// no more bones are built than parents were read, and every parent must be
// negative or name a bone of the rig. The bones and the channel lists kept
// stay within the entry's kelvor::MemoryBound (each list taken at its size
// in memory with its map node, lists that read the same bytes counted each
// time, a replaced list not counted), all taken before any list is made:
// otherwise InvalidData. Real rigs hold a few lists of at most a bone count
// each.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/model/skeleton.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// Channel count -> the bone index of each channel of an animation with that
// many channels (entry c is the bone driven by channel c).
using RigChannelMap = std::map<uint32_t, std::vector<uint16_t>>;

struct SkeletonRig {
    kelvor::Skeleton skeleton;
    RigChannelMap channels;
};

// The offset, from the cursor's position, of the first four bytes FF FF FF FF
// in the cursor's data; none when there are none. The bytes are searched
// where they lie, so a marker anywhere (also across the 1 MiB windows a
// streamed search would use) is found without copying the data. The cursor
// is left after the marker, or at the end when there is none.
std::optional<uint64_t> scan_for_marker(GameBytesReader& cursor) noexcept;

// Decodes a rig entry: bones in rig order with lower-cased names, local and
// world transforms, and the channel lists of its type-2 records (a later
// record with the same channel count replaces an earlier one).
// Errors: no marker, more bones than parents, a parent out of range or lists
// beyond the bound: InvalidData; data that runs out (also while walking the records): Io
// (unexpected end); a position sum that overflows: Io (invalid seek); a bone
// name that is not UTF-8: Utf8.
kelvor::Result<SkeletonRig, AssetError> read_skeleton(const ResourceEntry& entry);
// The same over the entry's bytes.
kelvor::Result<SkeletonRig, AssetError> parse_skeleton(std::span<const uint8_t> data);

}  // namespace evil_within
