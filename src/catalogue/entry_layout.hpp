#pragma once
// Where the fields of an entry's head lie, for the kinds whose head is read
// both by the list information readers and by the kind's decoder: written
// once here and used by both.

#include <cstddef>
#include <cstdint>

namespace evil_within {

// Image entries: a header (50 bytes little-endian, 54 bytes big-endian), a
// 12-byte record of the first level (its width and height first) and that
// level's pixels. The header holds the image's width and height (u32 each, in
// the entry's byte order) and its format code (u32, little-endian in both
// flavours).
namespace image_layout {
inline constexpr size_t kLevelRecord = 12;
constexpr size_t header_size(bool little_endian) noexcept { return little_endian ? 50 : 54; }
// The magic number's 4 bytes.
inline constexpr size_t kMagicAt = 4;
// The width, then the height.
constexpr size_t size_at(bool little_endian) noexcept { return little_endian ? 12 : 16; }
constexpr size_t format_at(bool little_endian) noexcept { return little_endian ? 29 : 36; }
}  // namespace image_layout

// Base model entries: the joint block starts at 37 (little-endian flavour)
// or 41 (big-endian) with its byte length L (u32), 2 bytes, then the joint
// count J (u16), all big-endian in both flavours; it holds the four joint
// arrays of J8 elements each. After the block: J8 joint names (strings), J8
// remap bytes, J8 x 48 + 24 bytes not read, then the mesh count (u32
// big-endian) and the meshes.
namespace base_model_layout {
constexpr uint64_t joints_at(bool little_endian) noexcept { return little_endian ? 37 : 41; }
// The joint count, after the block's length and 2 bytes.
inline constexpr uint64_t kJointCountInBlock = 6;
// J8: the joint count raised to the next multiple of 8 in 16-bit arithmetic,
// so a count above 65528 gives 0.
constexpr uint16_t rounded_joint_count(uint16_t joints) noexcept {
    return static_cast<uint16_t>((joints + 7) & 0xFFF8);
}
// The joint arrays (rotations, scales, translations, parents) inside the block.
constexpr uint64_t joint_arrays_in_block(bool little_endian) noexcept { return little_endian ? 36 : 52; }
// The first joint name: after the block's length and its L bytes.
constexpr uint64_t names_at(bool little_endian, uint32_t block_length) noexcept {
    return joints_at(little_endian) + 4 + uint64_t{block_length};
}
// The bytes between the remap bytes and the mesh count, not read.
constexpr uint64_t after_remap(uint16_t rounded) noexcept { return uint64_t{rounded} * 48 + 24; }
}  // namespace base_model_layout

// Static model entries: the mesh count (u32, in the entry's byte order) at 8.
namespace model_layout {
inline constexpr uint64_t kMeshCountAt = 8;
}  // namespace model_layout

// Animation set (.mpk) entries: the animation count (u32, little-endian) at 4.
namespace animation_set_layout {
inline constexpr uint64_t kAnimationCountAt = 4;
}  // namespace animation_set_layout

// Sound bank entries: the version count (u32, big-endian) at 4; from 9 one
// 12-byte record per version (its language index first, i32 big-endian),
// then one 70-byte format record per version: the stored size (u32
// big-endian) at 16, the channel count (u16) at 22 and the sample rate (u32)
// at 24, both little-endian.
namespace sound_bank_layout {
inline constexpr uint64_t kVersionCountAt = 4;
inline constexpr uint64_t kVersionsAt = 9;
inline constexpr uint64_t kVersionRecord = 12;
inline constexpr uint64_t kFormatRecord = 70;
inline constexpr size_t kStoredSizeAt = 16;
inline constexpr size_t kChannelsAt = 22;
inline constexpr size_t kSampleRateAt = 24;
}  // namespace sound_bank_layout

}  // namespace evil_within
