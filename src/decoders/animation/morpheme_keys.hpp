#pragma once
// What both morpheme codecs share: the value codings, the per-bone key tables
// they fill, the channel-0 block and the assembly of the curves.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "decoders/animation/bounded_reader.hpp"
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
    return {kelvor::ByteCursor::load<float>(p, kelvor::Endian::Little),
            kelvor::ByteCursor::load<float>(p + 4, kelvor::Endian::Little),
            kelvor::ByteCursor::load<float>(p + 8, kelvor::Endian::Little)};
}

inline uint16_t u16_at(const uint8_t* p) noexcept { return kelvor::ByteCursor::load<uint16_t>(p, kelvor::Endian::Little); }
inline uint32_t u32_at(const uint8_t* p) noexcept { return kelvor::ByteCursor::load<uint32_t>(p, kelvor::Endian::Little); }
inline uint64_t u64_at(const uint8_t* p) noexcept { return kelvor::ByteCursor::load<uint64_t>(p, kelvor::Endian::Little); }

// Slots a whole animation may hold for frames without a key (between the
// frame runs of one bone) before a bone keeps further runs as a list.
inline constexpr uint64_t kGapSlotBudget = uint64_t{1} << 20;

// The keys of one bone and one kind, by frame. Runs of frames announced with
// `prepare` are held densely (a value and a presence mark per frame); a run
// that would leave more unused slots than the animation's budget allows, and
// every key written outside the dense range, goes to a list that `finish`
// sorts (the later write of a frame wins there as it does in the dense part).
template <class T>
class FrameTrack {
public:
    // Makes room for frames [lo, hi) when the budget allows.
    void prepare(uint64_t lo, uint64_t hi, uint64_t& gap_budget) {
        if (lo >= hi || !spill_.empty()) return;
        if (values_.empty()) {
            base_ = lo;
            values_.resize(hi - lo);
            present_.resize(hi - lo);
            return;
        }
        const uint64_t end = base_ + values_.size();
        const uint64_t new_lo = std::min(base_, lo), new_hi = std::max(end, hi);
        const uint64_t covered = values_.size() + (hi - lo);
        const uint64_t gap = new_hi - new_lo > covered ? new_hi - new_lo - covered : 0;
        if (gap > gap_budget) return;
        gap_budget -= gap;
        if (new_lo < base_) {
            const size_t front = static_cast<size_t>(base_ - new_lo);
            values_.insert(values_.begin(), front, T{});
            present_.insert(present_.begin(), front, uint8_t{0});
            base_ = new_lo;
        }
        if (new_hi > base_ + values_.size()) {
            values_.resize(static_cast<size_t>(new_hi - base_));
            present_.resize(values_.size());
        }
    }

    void write(uint32_t frame, const T& value) {
        const uint64_t i = uint64_t{frame} - base_;
        if (frame >= base_ && i < values_.size()) {
            dense_count_ += present_[i] == 0;
            present_[i] = 1;
            values_[i] = value;
        } else {
            spill_.emplace_back(frame, value);
        }
    }

    // Sorts the listed keys; the last write of a frame stays.
    void finish() {
        if (spill_.empty()) return;
        std::stable_sort(spill_.begin(), spill_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        size_t out = 0;
        for (size_t i = 0; i < spill_.size(); ++i) {
            if (out > 0 && spill_[out - 1].first == spill_[i].first) spill_[out - 1] = spill_[i];
            else spill_[out++] = spill_[i];
        }
        spill_.resize(out);
    }

    bool empty() const noexcept { return dense_count_ == 0 && spill_.empty(); }
    size_t count() const noexcept { return dense_count_ + spill_.size(); }

    // The value at a frame (after finish).
    const T* find(uint32_t frame) const noexcept {
        const uint64_t i = uint64_t{frame} - base_;
        if (frame >= base_ && i < values_.size()) return present_[i] ? &values_[i] : nullptr;
        auto it = std::lower_bound(spill_.begin(), spill_.end(), frame,
                                   [](const auto& k, uint32_t f) { return k.first < f; });
        return it != spill_.end() && it->first == frame ? &it->second : nullptr;
    }

    // Calls f(frame, value) for every key in ascending frame order (after finish).
    template <class F>
    void for_each(F&& f) const {
        size_t s = 0;
        const uint64_t end = base_ + values_.size();
        while (s < spill_.size() && spill_[s].first < base_) { f(spill_[s].first, spill_[s].second); ++s; }
        for (size_t i = 0; i < values_.size(); ++i)
            if (present_[i]) f(static_cast<uint32_t>(base_ + i), values_[i]);
        while (s < spill_.size()) {
            if (spill_[s].first >= end) f(spill_[s].first, spill_[s].second);
            ++s;
        }
    }

private:
    uint64_t base_ = 0;
    std::vector<T> values_;
    std::vector<uint8_t> present_;
    size_t dense_count_ = 0;
    std::vector<std::pair<uint32_t, T>> spill_;
};

// The working state of one decode: the bones, the channel list chosen by the
// header's channel count, and the per-bone position and rotation keys.
struct KeyTables {
    KeyTables(std::span<const kelvor::Bone> bones_, std::span<const uint16_t> channel_list_)
        : bones(bones_), channel_list(channel_list_), positions(bones_.size()), rotations(bones_.size()) {}

    std::span<const kelvor::Bone> bones;
    std::span<const uint16_t> channel_list;
    std::vector<FrameTrack<Vector3>> positions;
    std::vector<FrameTrack<Quaternion>> rotations;
    uint64_t gap_budget = kGapSlotBudget;

    // The bone of channel c: c within the channel list, its bone within the skeleton.
    kelvor::Result<uint16_t, AssetError> bone_of_channel(uint64_t c) const {
        if (c >= channel_list.size()) return kelvor::err(AssetError::invalid_data());
        const uint16_t bone = channel_list[static_cast<size_t>(c)];
        if (bone >= bones.size()) return kelvor::err(AssetError::invalid_data());
        return bone;
    }
};

// A channel list at `offset`: u16 count, then that many u16 channel indices.
kelvor::Result<std::vector<uint16_t>, IoError> read_channel_list(BoundedReader& r, uint64_t offset);

// Reads the channel-0 block at `offset` and its keys into the bone of
// channel 0: K positions (11-11-10, direct form) and K rotations (u16).
kelvor::Result<void, AssetError> read_channel0(BoundedReader& r, uint64_t offset, KeyTables& keys);

// Builds the curves from the key tables (which it finishes).
kelvor::Result<kelvor::Animation, AssetError> assemble_curves(const MorphemeHeader& header, KeyTables& keys);

// Codec 3, from the position after the common header.
kelvor::Result<kelvor::Animation, AssetError> read_morpheme_codec3(BoundedReader& r, const MorphemeHeader& header,
                                                                   std::span<const kelvor::Bone> bones,
                                                                   const RigChannelMap& channels);

}  // namespace evil_within::morpheme
