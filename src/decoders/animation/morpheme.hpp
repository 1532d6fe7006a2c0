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
// computed in 64 bits and must fit a u32; keys are held densely per frame with
// a bounded number of slots for frames that carry no key, beyond which a bone
// keeps its keys as a sorted list instead.

#include <cstdint>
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

// Decodes one animation for the bones of its set's skeleton and the rig's
// channel map. Errors: InvalidData for malformed content (codec other than 2
// or 3, no channel list for the channel count, an index out of its table, an
// additive flag other than 0 or 1, a frame beyond u32, a spline that cannot be
// evaluated); Io for data that runs out, and for a bit width above 64
// (invalid input).
kelvor::Result<kelvor::Animation, AssetError> read_morpheme_animation(std::span<const uint8_t> bytes,
                                                                      std::span<const kelvor::Bone> bones,
                                                                      const RigChannelMap& channels);

}  // namespace evil_within
