#pragma once
// Synthetic skeleton rigs, morpheme animations (codec 2 and codec 3) and
// animation set containers, written field by field as the game lays them
// out, with offsets patched after the content they point to.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/game_fixtures.hpp"

namespace kelvor::test::game {

using Float3 = std::array<float, 3>;
using Float4 = std::array<float, 4>;

// --- Skeleton rigs -----------------------------------------------------------

struct RigBone {
    std::string name;
    int32_t parent = -1;
    Float3 position{0, 0, 0};
    Float4 rotation{0, 0, 0, 1};
};

struct RigRecord {
    uint32_t type = 2;
    std::vector<uint16_t> channels;  // type 2: the channel list (P = its length)
    uint64_t body_padding = 0;       // extra body bytes after the list
    std::optional<uint64_t> body_size{};  // written instead of the true size
    // Type 2: instead of `channels`, a list of this many values that points at
    // the rig's shared values (many records reading the same bytes).
    std::optional<uint32_t> shared_count{};
    // Type 2: written instead of the offset of the list's own values (16,
    // from the list header).
    std::optional<uint64_t> values_offset{};
};

struct RigSpec {
    std::vector<RigBone> bones;  // the first bone's parent is the marker: keep it -1
    std::vector<RigRecord> records;
    // Bytes before the bone count field (the marker lies 16 bytes after it).
    size_t lead = 16;
    // Written instead of the true counts.
    std::optional<uint32_t> parent_count;
    std::optional<uint32_t> bone_count;
    std::optional<uint64_t> positions_offset;
    // Records of another type before the first type-2 record.
    uint32_t leading_records = 1;
    // Ends the walk with a record of another type (without one the walk runs
    // into the end of the data).
    bool terminator = true;
    // Values that records with a `shared_count` all point at, written after
    // the last record.
    std::vector<uint16_t> shared_values;
};

// A rig entry. `marker_at`, when given, receives the marker's offset.
std::vector<uint8_t> rig_entry(const RigSpec& spec, size_t* marker_at = nullptr);

// Bones 0..n-1, each the child of the one before, named "Bone_<i>", with the
// channel list 0..channels-1 mapped to bones (c mod n).
RigSpec chain_rig(size_t bones, size_t channels);

// A crafted rig: `records` type-2 records whose lists all read one block of
// `longest` values, the k-th record a list of `longest - k` values (each a
// channel count of its own, so the map keeps every list).
RigSpec shared_list_rig(size_t records, uint32_t longest);

// --- Morpheme animations -----------------------------------------------------

using Record6 = std::array<uint8_t, 6>;
using U16x3 = std::array<uint16_t, 3>;

struct QuantSet {
    Float3 offset{0, 0, 0};
    Float3 scale{1, 1, 1};
};

struct Codec2Block {
    uint32_t frames = 0;
    std::vector<Record6> position_records;   // P records
    std::vector<uint32_t> position_data;     // F x P, frame-major
    std::vector<Record6> rotation_records;   // R records
    std::vector<U16x3> rotation_data;        // F x R, frame-major
    // Written instead of the true counts.
    std::optional<uint32_t> position_count;
    std::optional<uint32_t> rotation_count;
};

struct Codec2Section {
    uint32_t start = 0;
    std::vector<Codec2Block> groups;  // one block per group
    // When set, the section writes no blocks: its section-group offsets name
    // the blocks of that earlier section (crafted data reusing bytes).
    std::optional<size_t> blocks_of{};
};

struct Channel0 {
    uint16_t count = 0;  // K
    Float3 position_offset{0, 0, 0}, position_scale{1, 1, 1};
    Float3 rotation_offset{0, 0, 0}, rotation_scale{1, 1, 1};
    std::vector<uint32_t> positions;  // written when not empty (flag set)
    std::vector<U16x3> rotations;     // written when not empty (flag set)
};

struct MorphemeCommon {
    uint64_t codec = 2;
    float frame_rate = 30.0f;
    uint32_t channel_count = 0;
    uint8_t ancestor_correction = 0;
    uint8_t additive = 0;
    std::optional<uint32_t> section_count;  // written instead of the true count
    std::optional<uint8_t> group_count;     // written instead of the true count
};

struct Codec2Animation {
    MorphemeCommon common;
    std::vector<uint16_t> constant_position_channels, constant_rotation_channels;
    std::vector<std::vector<uint16_t>> position_groups, rotation_groups;  // group count = their number
    Float3 mean_offset{0, 0, 0}, mean_scale{1, 1, 1};
    std::vector<QuantSet> position_sets, rotation_sets;
    // Constant block.
    Float3 constant_position_offset{0, 0, 0}, constant_position_scale{1, 1, 1};
    Float3 constant_rotation_offset{0, 0, 0}, constant_rotation_scale{1, 1, 1};
    std::vector<U16x3> constant_positions, constant_rotations;
    std::optional<uint32_t> constant_position_count, constant_rotation_count;
    std::vector<Codec2Section> sections;
    Channel0 channel0;
};

std::vector<uint8_t> codec2_animation(const Codec2Animation& a);

// Codec 3: channel records of 9 bytes, bit blocks written LSB first.
struct Record9 {
    std::array<uint8_t, 3> widths{0, 0, 0};
    std::array<uint8_t, 3> mean{0, 0, 0};
    std::array<uint8_t, 3> ranges{0, 0, 0};
};

struct QuantRange {
    Float3 min{0, 0, 0};
    Float3 max{1, 1, 1};
};

// One value per channel: three integers written with the record's widths.
using BitValues = std::vector<std::array<uint64_t, 3>>;

struct Codec3Section {
    // When set, nothing else of this section is written: its offset names
    // that earlier section's header (crafted data reusing bytes).
    std::optional<size_t> same_as;
    uint16_t start = 0;
    uint16_t frames = 0;
    std::vector<uint16_t> knots;  // K = their number
    Float3 position_mean_min{0, 0, 0}, position_mean_max{1, 1, 1};
    Float3 tangent_mean_min{0, 0, 0}, tangent_mean_max{1, 1, 1};

    std::vector<QuantRange> qa, qb, qc, qd, qe;
    std::vector<Record9> sampled_positions, sampled_rotations;   // Ps and Rs records
    std::vector<BitValues> position_frames, rotation_frames;      // per frame
    std::vector<Record9> spline_positions;                         // Pk records
    std::vector<BitValues> position_keys, position_first, position_second;  // K, K-1, K-1 blocks
    std::vector<Record9> rotation_keys_records, rotation_tangent_records;   // Rk each
    std::vector<std::vector<bool>> sign_bits;                      // K blocks of Rk bits
    std::vector<BitValues> rotation_keys, rotation_first, rotation_second;  // K, K-1, K-1 blocks
    // Bytes per block; none: the fewest bytes that hold the block's bits.
    std::optional<uint16_t> position_frame_bytes, rotation_frame_bytes, spline_position_bytes, sign_bytes,
        rotation_key_bytes, tangent_bytes;
};

struct Codec3Animation {
    MorphemeCommon common;  // codec 3
    std::vector<uint16_t> constant_position_channels, constant_rotation_channels;
    std::vector<uint16_t> sampled_position_channels, sampled_rotation_channels;
    std::vector<uint16_t> spline_position_channels, spline_rotation_channels;
    Float3 constant_position_min{0, 0, 0}, constant_position_max{1, 1, 1};
    Float3 constant_rotation_min{0, 0, 0}, constant_rotation_max{1, 1, 1};
    std::vector<U16x3> constant_positions, constant_rotations;
    std::optional<uint16_t> constant_position_count, constant_rotation_count;
    std::vector<Codec3Section> sections;
    Channel0 channel0;
};

std::vector<uint8_t> codec3_animation(const Codec3Animation& a);

// A codec-2 animation of real size: `bones` bones (channel c drives bone c),
// `frames` frames in `sections` sections of one group, every bone but the
// root animated in position and rotation from random values of a fixed seed,
// and the root through channel 0.
Codec2Animation codec2_animated_bones(size_t bones, uint32_t frames, uint32_t sections, bool ancestor_correction);

// --- Crafted animations (hostile input) ----------------------------------------
// Small entries whose records reuse the same bytes or name huge frame counts,
// each for a rig whose channel list `channels` maps channel c to bone c.

// Codec 2: `sections` sections of one group, section s starting at frame
// s x `start_step`, all naming one block of `frames` frames that animates the
// position and the rotation of channel 1.
Codec2Animation codec2_shared_block(uint32_t sections, uint32_t frames, uint32_t start_step, uint32_t channels);

// Codec 3: `sections` sections (all naming the first one's header) of
// `frames` frames starting at frame 0, sampling `sampled` channels (1, 2, ...)
// with bit widths 0: no data bytes at all per frame.
Codec3Animation codec3_zero_width_frames(uint16_t sections, uint16_t frames, uint16_t sampled, uint32_t channels);

// A crafted animation with the rig it is decoded for, scaled down to what a
// test affords; `within_bound` when what its export holds stays inside the
// decoders' memory bound (64 bytes per byte plus 256 MiB at the export's
// peak), so it exports, else it is refused before its keys are reserved.
struct CraftedAnimation {
    std::string name;
    std::vector<uint8_t> rig;
    std::vector<uint8_t> animation;
    bool within_bound = false;
};

// The crafted animations of the hostile-input suites: codec-2 sections that
// all name one block (from consecutive, equal and far-apart start frames),
// codec-3 sections of 65535 frames read from no bits, and an animation of a
// deep chain of bones with the ancestor correction.
std::vector<CraftedAnimation> crafted_animations();

// Adds a crafted animation to an index: its set generated/<name>/set.mpk
// (packed) holding anims/<name>.nmb, and its rig <name>/set.bmn.
void add_crafted_animation(IndexBuilder& b, const CraftedAnimation& crafted);

// --- Animation sets ------------------------------------------------------------

// A little-endian .mpk container: the count, 140-byte records (names padded
// with NUL to 128 bytes; a 128-byte name has none) and the data back to back
// from the next 16-byte boundary.
std::vector<uint8_t> mpk_container(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& animations);

}  // namespace kelvor::test::game
