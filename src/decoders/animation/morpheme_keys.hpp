#pragma once
// What both morpheme codecs share: the value codings, the per-bone key tables
// they fill, the channel-0 block and the assembly of the curves.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "decoders/animation/morpheme.hpp"
#include "kelvor/math/math.hpp"

namespace evil_within::morpheme {

using kelvor::Quaternion;
using kelvor::Vector3;

// A quantisation set: value = raw x scale + offset, per axis.
struct QuantisationSet {
    Vector3 offset;
    Vector3 scale;
};

// The rotation of a vector v: s = v.v, (2v / (1 + s), (1 - s) / (1 + s)).
// Always inlined into the frame loops, where a call costs more than the
// rotation itself.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline Quaternion rotation_of(Vector3 v) noexcept {
    const float s = v.x * v.x + v.y * v.y + v.z * v.z;
    const float d = 1.0f + s;
    return {2.0f * v.x / d, 2.0f * v.y / d, 2.0f * v.z / d, (1.0f - s) / d};
}

// Three bytes b mapped to b / 127.5 - 1 per axis, as a rotation.
inline Quaternion unpack_rotation_bytes(const uint8_t* b) noexcept {
    return rotation_of({b[0] / 127.5f - 1.0f, b[1] / 127.5f - 1.0f, b[2] / 127.5f - 1.0f});
}

// The 11-11-10 bit fields of v with one offset and scale per axis.
inline Vector3 position_11_11_10(uint32_t v, Vector3 offset, Vector3 scale) noexcept {
    return {static_cast<float>(v >> 21) * scale.x + offset.x,
            static_cast<float>((v >> 10) & 0x7FF) * scale.y + offset.y,
            static_cast<float>(v & 0x3FF) * scale.z + offset.z};
}

// offset + scale x u per axis (u already normalised when asked to be).
inline Vector3 scaled(Vector3 offset, Vector3 scale, float ux, float uy, float uz) noexcept {
    return {offset.x + scale.x * ux, offset.y + scale.y * uy, offset.z + scale.z * uz};
}

inline Vector3 read_vector3(const uint8_t* p) noexcept {
    return {kelvor::load_bytes<float>(p, kelvor::Endian::Little),
            kelvor::load_bytes<float>(p + 4, kelvor::Endian::Little),
            kelvor::load_bytes<float>(p + 8, kelvor::Endian::Little)};
}

inline uint16_t u16_at(const uint8_t* p) noexcept { return kelvor::load_bytes<uint16_t>(p, kelvor::Endian::Little); }
inline uint32_t u32_at(const uint8_t* p) noexcept { return kelvor::load_bytes<uint32_t>(p, kelvor::Endian::Little); }
inline uint64_t u64_at(const uint8_t* p) noexcept { return kelvor::load_bytes<uint64_t>(p, kelvor::Endian::Little); }

// The bound of one decode: the animation's kelvor::MemoryBound. What the
// decode holds (the per-bone key tables, the keys reserved, group lists, the
// curves, the tables of the ancestor correction, and the nodes the cast
// writer makes per curve) and the working tables it builds for records it
// reads (channel plans, section tables, bit streams, spline values) are
// taken from it before they are reserved; records that several sections or
// groups name count each time, which bounds the decode's work as well.
using kelvor::MemoryBound;

// InvalidData when the bound had no room for what was asked.
inline kelvor::Result<void, AssetError> within_bound(bool taken) {
    if (!taken) return kelvor::err(AssetError::invalid_data());
    return {};
}

// The keys of one bone and one kind, straight in the form of a curve's keys.
// Writes mostly come in frame order: a write of the last key's frame
// replaces it, a later frame is appended, and an earlier frame marks the list
// for sorting in `finish` (where the last write of a frame wins as well).
template <class T>
class KeyList {
public:
    using Key = kelvor::Keyframe<T>;

    void write(uint32_t frame, const T& value) {
        if (!keys_.empty()) {
            Key& last = keys_.back();
            if (frame == last.frame) {
                last.value = value;
                return;
            }
            ordered_ = ordered_ && frame > last.frame;
        }
        keys_.push_back({frame, value});
    }

    // Sorts keys written out of order; the last write of a frame stays.
    void finish() {
        if (ordered_) return;
        std::stable_sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.frame < b.frame; });
        size_t out = 0;
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (out > 0 && keys_[out - 1].frame == keys_[i].frame) keys_[out - 1] = keys_[i];
            else keys_[out++] = keys_[i];
        }
        keys_.resize(out);
        ordered_ = true;
    }

    bool empty() const noexcept { return keys_.empty(); }
    size_t count() const noexcept { return keys_.size(); }
    size_t capacity() const noexcept { return keys_.capacity(); }
    // The keys, in frame order after finish.
    const std::vector<Key>& keys() const noexcept { return keys_; }
    // The keys, whose values may be changed in place (never their frames).
    std::vector<Key>& changeable_keys() noexcept { return keys_; }

    // The value at a frame (after finish).
    const T* find(uint32_t frame) const noexcept {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), frame,
                                   [](const Key& k, uint32_t f) { return k.frame < f; });
        return it != keys_.end() && it->frame == frame ? &it->value : nullptr;
    }

    // Hands the keys to a curve; the list is empty afterwards.
    std::vector<Key> take() noexcept {
        ordered_ = true;
        return std::move(keys_);
    }
    void clear() noexcept {
        keys_.clear();
        ordered_ = true;
    }
    // Makes room for n keys in all, in `spare` memory when it has some.
    void reserve(size_t n, std::vector<std::vector<Key>>& spare) {
        if (keys_.capacity() >= n) return;
        if (!spare.empty()) {
            std::vector<Key> other = std::move(spare.back());
            spare.pop_back();
            other.assign(keys_.begin(), keys_.end());
            keys_.swap(other);
        }
        keys_.reserve(n);
    }

private:
    std::vector<Key> keys_;
    bool ordered_ = true;
};

// The working state of one decode: the bones, the channel list chosen by the
// header's channel count, the per-bone position and rotation keys, and the
// budget. The tables outlive one decode: a decoder given back an animation
// keeps its key memory for the next (the members of one set).
struct KeyTables {
    std::span<const kelvor::Bone> bones;
    std::span<const uint16_t> channel_list;
    std::vector<KeyList<Vector3>> positions;
    std::vector<KeyList<Quaternion>> rotations;
    // Keys each bone is about to receive (upper bounds counted before
    // decoding), to reserve them at once.
    std::vector<uint64_t> position_counts, rotation_counts;
    // Key memory given back by earlier animations.
    std::vector<std::vector<KeyList<Vector3>::Key>> spare_positions;
    std::vector<std::vector<KeyList<Quaternion>::Key>> spare_rotations;
    std::vector<kelvor::Curve> spare_curves;
    MemoryBound budget = MemoryBound::for_entry(0);

    // Starts a decode: no keys, no counts, the bound of `bytes` bytes, from
    // which the per-bone tables are taken.
    kelvor::Result<void, AssetError> start(std::span<const kelvor::Bone> bones_, std::span<const uint16_t> channel_list_,
                                           uint64_t bytes);

    // Counts n more keys for a bone that channel c drives (nothing for a
    // channel that names no bone: the decode reports it when it gets there).
    void expect_position(uint64_t c, uint64_t n) noexcept { expect(position_counts, c, n); }
    void expect_rotation(uint64_t c, uint64_t n) noexcept { expect(rotation_counts, c, n); }
    // Takes the counted keys of every bone from the bound and reserves them.
    kelvor::Result<void, AssetError> reserve_expected();

    // The bone of channel c: c within the channel list, its bone within the skeleton.
    kelvor::Result<uint16_t, AssetError> bone_of_channel(uint64_t c) const {
        if (c >= channel_list.size()) return kelvor::err(AssetError::invalid_data());
        const uint16_t bone = channel_list[static_cast<size_t>(c)];
        if (bone >= bones.size()) return kelvor::err(AssetError::invalid_data());
        return bone;
    }

    // Takes back the key memory and curves of an animation already written.
    void recycle(kelvor::Animation&& animation);

private:
    void expect(std::vector<uint64_t>& counts, uint64_t c, uint64_t n) const noexcept {
        if (c >= channel_list.size() || channel_list[static_cast<size_t>(c)] >= bones.size()) return;
        uint64_t& count = counts[channel_list[static_cast<size_t>(c)]];
        count = MemoryBound::plus(count, n);
    }
};

// A channel list at `offset`: u16 count, then that many u16 channel indices.
kelvor::Result<std::vector<uint16_t>, IoError> read_channel_list(GameBytesReader& r, uint64_t offset);

// The channel-0 block at `offset`: counts its K positions and K rotations
// for the bone of channel 0 (nothing when the block cannot be read).
void expect_channel0(const GameBytesReader& r, uint64_t offset, KeyTables& keys);
// Reads the channel-0 block at `offset` and its keys into the bone of
// channel 0: K positions (11-11-10, direct form) and K rotations (u16).
kelvor::Result<void, AssetError> read_channel0(GameBytesReader& r, uint64_t offset, KeyTables& keys);

// Builds the curves from the key tables (which it finishes and empties).
kelvor::Result<kelvor::Animation, AssetError> assemble_curves(const MorphemeHeader& header, KeyTables& keys);

// Codec 3, from the position after the common header, into `keys` (started
// with the channel list of the header's channel count).
kelvor::Result<void, AssetError> read_morpheme_codec3(GameBytesReader& r, const MorphemeHeader& header,
                                                      KeyTables& keys);

}  // namespace evil_within::morpheme
