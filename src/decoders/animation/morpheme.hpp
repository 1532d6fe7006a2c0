#pragma once
// Morpheme animations: a 64-byte common header followed by one of two
// compressed layouts (codec 2: quantised tables per section and group;
// codec 3: bit-packed samples and splines per section), decoded into an
// `Animation` whose curves are baked per frame: one Translation and one
// Rotation curve per animated bone, named after the skeleton's bones.
//
// All numbers are little-endian in both game flavours, and every alignment
// counts from the first byte of the animation. Limits: every count is checked
// against the bytes that remain before anything is reserved for it; every
// table index (channel, group, bone, quantisation set or range) is checked
// against its table; loops that read nothing are not run; frame numbers are
// computed in 64 bits and must fit a u32. The keys, spline values and samples
// a decode produces and the records it reads again (sections or groups naming
// the same bytes count each time) stay within 64 per byte of the animation
// plus 2^20, counted before any key is reserved, else InvalidData: a frame
// count from the data sizes nothing beyond that. Keys go straight into the
// curves' key lists; no table per frame is made.

#include <cstdint>
#include <memory>
#include <span>

#include "catalogue/asset_error.hpp"
#include "decoders/animation/skeleton_rig.hpp"
#include "kelvor/animation/animation.hpp"
#include "kelvor/model/skeleton.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// The common header's fields the decoder uses.
struct MorphemeHeader {
    uint64_t codec = 0;
    float frame_rate = 0.0f;
    uint32_t channel_count = 0;
    uint32_t section_count = 0;
    uint8_t group_count = 0;
    bool ancestor_correction = false;  // any non-zero byte
    bool additive = false;
};

inline constexpr uint64_t kMorphemeHeaderSize = 64;

namespace morpheme {
struct KeyTables;
}

// Decodes animations one after another. An animation given back with
// `recycle` once it is written lends its memory to the next decode, so the
// members of a set do not each pay for fresh memory.
class MorphemeDecoder {
public:
    MorphemeDecoder();
    ~MorphemeDecoder();
    MorphemeDecoder(const MorphemeDecoder&) = delete;
    MorphemeDecoder& operator=(const MorphemeDecoder&) = delete;

    // As read_morpheme_animation.
    kelvor::Result<kelvor::Animation, AssetError> decode(std::span<const uint8_t> bytes,
                                                         std::span<const kelvor::Bone> bones,
                                                         const RigChannelMap& channels);
    // Takes back an animation that is no longer needed.
    void recycle(kelvor::Animation&& animation);

private:
    std::unique_ptr<morpheme::KeyTables> tables_;
};

// Decodes one animation for the bones of its set's skeleton and the rig's
// channel map. Errors: InvalidData for malformed content (codec other than 2
// or 3, no channel list for the channel count, an index out of its table, an
// additive flag other than 0 or 1, a frame beyond u32, a spline that cannot be
// evaluated, more than the bound above); Io for data that runs out, and for a
// bit width above 64 (invalid input).
kelvor::Result<kelvor::Animation, AssetError> read_morpheme_animation(std::span<const uint8_t> bytes,
                                                                      std::span<const kelvor::Bone> bones,
                                                                      const RigChannelMap& channels);

}  // namespace evil_within
