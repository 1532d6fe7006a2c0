#include "decoders/animation/morpheme.hpp"

#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "decoders/animation/morpheme_keys.hpp"
#include "kelvor/animation/animation_file_type_cast.hpp"
#include "kelvor/utils/platform_memory.hpp"

namespace evil_within {

using kelvor::err;
using kelvor::Result;

namespace morpheme {

// A channel list: u16 count, then that many u16 channel indices.
Result<std::vector<uint16_t>, IoError> read_channel_list(GameBytesReader& r, uint64_t offset) {
    r.seek(offset);
    KELVOR_TRY_ASSIGN(count, r.read<uint16_t>());
    KELVOR_TRY_ASSIGN(raw, r.records(count, 2));
    std::vector<uint16_t> list(count);
    for (size_t i = 0; i < list.size(); ++i) list[i] = u16_at(raw.data() + 2 * i);
    return list;
}

namespace {

// A group table: `groups` u64 offsets, each that of a channel list. Lists
// that several groups name are taken from the bound each time.
Result<std::vector<std::vector<uint16_t>>, AssetError> read_group_table(GameBytesReader& r, uint64_t offset,
                                                                        uint8_t groups, MemoryBound& budget) {
    r.seek(offset);
    KELVOR_TRY_ASSIGN(raw, r.records(groups, 8));
    std::vector<std::vector<uint16_t>> table;
    table.reserve(groups);
    for (size_t j = 0; j < groups; ++j) {
        r.seek(u64_at(raw.data() + 8 * j));
        KELVOR_TRY_ASSIGN(count, r.read<uint16_t>());
        KELVOR_TRY(within_bound(budget.take_array<uint16_t>(count)));
        KELVOR_TRY_ASSIGN(list, read_channel_list(r, u64_at(raw.data() + 8 * j)));
        table.push_back(std::move(list));
    }
    return table;
}

Result<std::vector<QuantisationSet>, IoError> read_quantisation_sets(GameBytesReader& r, uint64_t offset,
                                                                     uint32_t count) {
    r.seek(offset);
    KELVOR_TRY_ASSIGN(raw, r.records(count, 24));
    std::vector<QuantisationSet> sets(count);
    for (size_t i = 0; i < sets.size(); ++i)
        sets[i] = {read_vector3(raw.data() + 24 * i), read_vector3(raw.data() + 24 * i + 12)};
    return sets;
}

struct Codec2 {
    uint64_t constant_positions = 0, constant_rotations = 0;
    uint64_t position_groups = 0, rotation_groups = 0;
    Vector3 mean_offset, mean_scale;
    uint32_t position_set_count = 0, rotation_set_count = 0;
    uint64_t position_sets = 0, rotation_sets = 0;
    uint64_t constant_block = 0;
    uint64_t start_frames = 0, group_sizes = 0, section_groups = 0, channel0 = 0;

    static Codec2 parse(const uint8_t* p) {
        Codec2 h;
        h.constant_positions = u64_at(p);
        h.constant_rotations = u64_at(p + 8);
        h.position_groups = u64_at(p + 16);
        h.rotation_groups = u64_at(p + 24);
        h.mean_offset = read_vector3(p + 32);
        h.mean_scale = read_vector3(p + 44);
        h.position_set_count = u32_at(p + 56);
        h.rotation_set_count = u32_at(p + 60);
        h.position_sets = u64_at(p + 64);
        h.rotation_sets = u64_at(p + 72);
        h.constant_block = u64_at(p + 80);
        h.start_frames = u64_at(p + 96);
        h.group_sizes = u64_at(p + 104);
        h.section_groups = u64_at(p + 112);
        h.channel0 = u64_at(p + 120);
        return h;
    }
};

// The first frame and the end of a run of `count` frames from `start`; every
// frame must fit a u32.
Result<uint64_t, AssetError> frame_run_end(uint64_t start, uint64_t count) {
    const uint64_t end = start + count;  // both below 2^32: no overflow
    if (count > 0 && end - 1 > std::numeric_limits<uint32_t>::max()) return err(AssetError::invalid_data());
    return end;
}

// Constant channels of codec 2: one u16 triple each, offset + scale x u, at frame 0.
Result<void, AssetError> read_constants(GameBytesReader& r, const uint8_t* block, uint64_t block_offset,
                                        const std::vector<uint16_t>& position_list,
                                        const std::vector<uint16_t>& rotation_list, KeyTables& keys) {
    const uint32_t position_count = u32_at(block);
    const uint32_t rotation_count = u32_at(block + 4);
    const Vector3 position_offset = read_vector3(block + 8), position_scale = read_vector3(block + 20);
    const Vector3 rotation_offset = read_vector3(block + 32), rotation_scale = read_vector3(block + 44);

    KELVOR_TRY(r.seek(block_offset, u64_at(block + 56)));
    const size_t positions = std::min<size_t>(position_count, position_list.size());
    KELVOR_TRY_ASSIGN(position_data, r.records(positions, 6));
    for (size_t i = 0; i < positions; ++i) {
        KELVOR_TRY_ASSIGN(bone, keys.bone_of_channel(position_list[i]));
        const uint8_t* u = position_data.data() + 6 * i;
        keys.positions[bone].write(0, scaled(position_offset, position_scale, u16_at(u), u16_at(u + 2), u16_at(u + 4)));
    }

    KELVOR_TRY(r.seek(block_offset, u64_at(block + 64)));
    const size_t rotations = std::min<size_t>(rotation_count, rotation_list.size());
    KELVOR_TRY_ASSIGN(rotation_data, r.records(rotations, 6));
    for (size_t i = 0; i < rotations; ++i) {
        KELVOR_TRY_ASSIGN(bone, keys.bone_of_channel(rotation_list[i]));
        const uint8_t* u = rotation_data.data() + 6 * i;
        keys.rotations[bone].write(
            0, rotation_of(scaled(rotation_offset, rotation_scale, u16_at(u), u16_at(u + 2), u16_at(u + 4))));
    }
    return {};
}

// Counts the constant keys (one per listed channel the block holds).
void expect_constants(const uint8_t* block, const std::vector<uint16_t>& position_list,
                      const std::vector<uint16_t>& rotation_list, KeyTables& keys) {
    const size_t positions = std::min<size_t>(u32_at(block), position_list.size());
    const size_t rotations = std::min<size_t>(u32_at(block + 4), rotation_list.size());
    for (size_t i = 0; i < positions; ++i) keys.expect_position(position_list[i], 1);
    for (size_t i = 0; i < rotations; ++i) keys.expect_rotation(rotation_list[i], 1);
}

// The per-channel constants of one section-group block, checked before the
// frame loop: the bone, the quantisation sets of x, y and z, and the mean.
struct ChannelPlan {
    uint16_t bone = 0;
    const QuantisationSet* set[3] = {};
    Vector3 mean;            // positions
    Quaternion byte_rotation;  // rotations
};

Result<std::vector<ChannelPlan>, AssetError> plan_channels(std::span<const uint8_t> records, uint32_t count,
                                                           const std::vector<uint16_t>& group,
                                                           const std::vector<QuantisationSet>& sets,
                                                           const KeyTables& keys) {
    std::vector<ChannelPlan> plan(count);
    for (uint32_t c = 0; c < count; ++c) {
        if (c >= group.size()) return err(AssetError::invalid_data());
        KELVOR_TRY_ASSIGN(bone, keys.bone_of_channel(group[c]));
        const uint8_t* rec = records.data() + 6 * size_t{c};
        plan[c].bone = bone;
        for (int axis = 0; axis < 3; ++axis) {
            if (rec[3 + axis] >= sets.size()) return err(AssetError::invalid_data());
            plan[c].set[axis] = &sets[rec[3 + axis]];
        }
    }
    return plan;
}

struct Tables {
    std::vector<std::vector<uint16_t>> position_groups, rotation_groups;
    std::vector<QuantisationSet> position_sets, rotation_sets;
    Vector3 mean_offset, mean_scale;
};

// One section-group block: F frames of P positions (u32 11-11-10 each, with
// the channel's mean added) and of R rotations (three u16 each, combined with
// the channel's byte rotation; each frame's rotations end on a multiple of 4).
Result<void, AssetError> read_section_group(GameBytesReader& r, uint64_t base, uint64_t start, size_t group,
                                            const Tables& t, KeyTables& keys) {
    r.seek(base);
    KELVOR_TRY_ASSIGN(block, r.bytes(48));
    const uint32_t frames = u32_at(block.data());
    const uint32_t position_count = u32_at(block.data() + 4);
    const uint32_t rotation_count = u32_at(block.data() + 8);

    KELVOR_TRY(r.seek(base, u64_at(block.data() + 24)));
    KELVOR_TRY_ASSIGN(position_records, r.records(position_count, 6));
    KELVOR_TRY(r.seek(base, u64_at(block.data() + 16)));
    if (frames > 0 && position_count > 0) {
        KELVOR_TRY_ASSIGN(plan, plan_channels(position_records, position_count, t.position_groups[group], t.position_sets, keys));
        for (uint32_t c = 0; c < position_count; ++c) {
            const uint8_t* rec = position_records.data() + 6 * size_t{c};
            plan[c].mean = scaled(t.mean_offset, t.mean_scale, rec[0], rec[1], rec[2]);
        }
        KELVOR_TRY(frame_run_end(start, frames));
        KELVOR_TRY_ASSIGN(data, r.records(uint64_t{frames} * position_count, 4));
        const uint8_t* p = data.data();
        for (uint32_t f = 0; f < frames; ++f) {
            const auto frame = static_cast<uint32_t>(start + f);
            for (const ChannelPlan& c : plan) {
                const uint32_t v = u32_at(p);
                p += 4;
                const Vector3 value{
                    static_cast<float>(v >> 21) * c.set[0]->scale.x + c.set[0]->offset.x + c.mean.x,
                    static_cast<float>((v >> 10) & 0x7FF) * c.set[1]->scale.y + c.set[1]->offset.y + c.mean.y,
                    static_cast<float>(v & 0x3FF) * c.set[2]->scale.z + c.set[2]->offset.z + c.mean.z};
                keys.positions[c.bone].write(frame, value);
            }
        }
    }

    KELVOR_TRY(r.seek(base, u64_at(block.data() + 40)));
    KELVOR_TRY_ASSIGN(rotation_records, r.records(rotation_count, 6));
    KELVOR_TRY(r.seek(base, u64_at(block.data() + 32)));
    if (frames > 0 && rotation_count > 0) {
        KELVOR_TRY_ASSIGN(plan, plan_channels(rotation_records, rotation_count, t.rotation_groups[group], t.rotation_sets, keys));
        for (uint32_t c = 0; c < rotation_count; ++c)
            plan[c].byte_rotation = unpack_rotation_bytes(rotation_records.data() + 6 * size_t{c});
        KELVOR_TRY(frame_run_end(start, frames));
        // Each frame takes at least 6 bytes per channel: fail early on a frame
        // count the data cannot hold.
        uint64_t least = 0;
        if (__builtin_mul_overflow(uint64_t{frames}, uint64_t{rotation_count} * 6, &least) || !r.has(least))
            return err(IoError::eof());
        for (uint32_t f = 0; f < frames; ++f) {
            const auto frame = static_cast<uint32_t>(start + f);
            KELVOR_TRY_ASSIGN(data, r.records(rotation_count, 6));
            const uint8_t* p = data.data();
            for (const ChannelPlan& c : plan) {
                const Vector3 v{u16_at(p) * c.set[0]->scale.x + c.set[0]->offset.x,
                                u16_at(p + 2) * c.set[1]->scale.y + c.set[1]->offset.y,
                                u16_at(p + 4) * c.set[2]->scale.z + c.set[2]->offset.z};
                p += 6;
                keys.rotations[c.bone].write(frame, c.byte_rotation * rotation_of(v));
            }
            KELVOR_TRY(r.align(4));
        }
    }
    return {};
}

// Counts what the section-group blocks will produce before any is decoded:
// per block the channel plans of its records taken from the bound (several
// sections may name one block: each counts), F x (P + R) keys for the bones
// its channels drive. A block whose header, records or data do not fit the
// bytes ends the count: decoding fails there with the error of the data.
Result<void, AssetError> expect_sections(const GameBytesReader& r, std::span<const uint8_t> start_frames,
                                         std::span<const uint8_t> offsets, uint64_t groups, const Tables& t,
                                         KeyTables& keys) {
    const std::span<const uint8_t> all = r.data();
    auto fits = [&](uint64_t base, uint64_t offset, uint64_t bytes) {
        return !__builtin_add_overflow(base, offset, &offset) && offset <= all.size() && bytes <= all.size() - offset;
    };
    const uint64_t sections = start_frames.size() / 4;
    for (uint64_t s = 0; s < sections; ++s) {
        for (uint64_t j = 0; j < groups; ++j) {
            const uint64_t base = u64_at(offsets.data() + 8 * (s * groups + j));
            if (!fits(base, 0, 48)) return {};
            const uint8_t* block = all.data() + base;
            const uint64_t frames = u32_at(block), positions = u32_at(block + 4), rotations = u32_at(block + 8);
            if (!fits(base, u64_at(block + 24), positions * 6) || !fits(base, u64_at(block + 40), rotations * 6))
                return {};
            KELVOR_TRY(within_bound(keys.budget.take_array<ChannelPlan>(1 + positions + rotations)));
            if (frames == 0) continue;
            const auto& position_group = t.position_groups[j];
            const auto& rotation_group = t.rotation_groups[j];
            if (positions > 0) {
                if (!fits(base, u64_at(block + 16), MemoryBound::times(frames * positions, 4)) ||
                    positions > position_group.size())
                    return {};
                for (uint64_t c = 0; c < positions; ++c) keys.expect_position(position_group[c], frames);
            }
            if (rotations > 0) {
                if (!fits(base, u64_at(block + 32), MemoryBound::times(frames * rotations, 6)) ||
                    rotations > rotation_group.size())
                    return {};
                for (uint64_t c = 0; c < rotations; ++c) keys.expect_rotation(rotation_group[c], frames);
            }
        }
    }
    return {};
}

Result<void, AssetError> read_codec2(GameBytesReader& r, const MorphemeHeader& header, KeyTables& keys) {
    KELVOR_TRY_ASSIGN(raw_header, r.bytes(128));
    const Codec2 h = Codec2::parse(raw_header.data());
    KELVOR_TRY_ASSIGN(constant_positions, read_channel_list(r, h.constant_positions));
    KELVOR_TRY_ASSIGN(constant_rotations, read_channel_list(r, h.constant_rotations));
    Tables t;
    KELVOR_TRY_ASSIGN(position_groups, read_group_table(r, h.position_groups, header.group_count, keys.budget));
    KELVOR_TRY_ASSIGN(rotation_groups, read_group_table(r, h.rotation_groups, header.group_count, keys.budget));
    t.position_groups = std::move(position_groups);
    t.rotation_groups = std::move(rotation_groups);
    r.seek(h.constant_block);
    KELVOR_TRY_ASSIGN(block, r.bytes(72));
    expect_constants(block.data(), constant_positions, constant_rotations, keys);
    KELVOR_TRY(read_constants(r, block.data(), h.constant_block, constant_positions, constant_rotations, keys));

    KELVOR_TRY_ASSIGN(position_sets, read_quantisation_sets(r, h.position_sets, h.position_set_count));
    KELVOR_TRY_ASSIGN(rotation_sets, read_quantisation_sets(r, h.rotation_sets, h.rotation_set_count));
    t.position_sets = std::move(position_sets);
    t.rotation_sets = std::move(rotation_sets);
    t.mean_offset = h.mean_offset;
    t.mean_scale = h.mean_scale;

    const uint64_t sections = header.section_count;
    const uint64_t section_groups = sections * header.group_count;
    r.seek(h.start_frames);
    KELVOR_TRY_ASSIGN(start_frames, r.records(sections, 4));
    // Read as the layout has it; the values are not needed.
    r.seek(h.group_sizes);
    KELVOR_TRY_ASSIGN(group_sizes, r.records(section_groups, 4));
    (void)group_sizes;
    r.seek(h.section_groups);
    KELVOR_TRY_ASSIGN(offsets, r.records(section_groups, 8));

    // Everything the decode will produce is counted and reserved first.
    KELVOR_TRY(expect_sections(r, start_frames, offsets, header.group_count, t, keys));
    expect_channel0(r, h.channel0, keys);
    KELVOR_TRY(keys.reserve_expected());

    for (uint64_t s = 0; s < sections; ++s) {
        const uint32_t start = u32_at(start_frames.data() + 4 * s);
        for (size_t j = 0; j < header.group_count; ++j) {
            const uint64_t base = u64_at(offsets.data() + 8 * (s * header.group_count + j));
            KELVOR_TRY(read_section_group(r, base, start, j, t, keys));
        }
    }
    return read_channel0(r, h.channel0, keys);
}

// The name of bone b's curves: its own name, else "kelvor_bone_<b>".
std::string curve_name(const kelvor::Bone& bone, size_t b) {
    if (bone.name) return *bone.name;
    return "kelvor_bone_" + std::to_string(b);
}

// (-x, -y, -z, w) / |q|^2.
Quaternion inverse(Quaternion q) {
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    return {-q.x / n, -q.y / n, -q.z / n, q.w / n};
}

}  // namespace

void expect_channel0(const GameBytesReader& r, uint64_t offset, KeyTables& keys) {
    if (offset > r.size() || r.size() - offset < 104) return;
    const uint8_t* block = r.data().data() + offset;
    const uint16_t count = u16_at(block + 36);
    if (u64_at(block + 88) != 0) keys.expect_position(0, count);
    if (u64_at(block + 96) != 0) keys.expect_rotation(0, count);
}

Result<void, AssetError> read_channel0(GameBytesReader& r, uint64_t offset, KeyTables& keys) {
    r.seek(offset);
    KELVOR_TRY_ASSIGN(block, r.bytes(104));
    const uint16_t count = u16_at(block.data() + 36);
    const Vector3 position_offset = read_vector3(block.data() + 40), position_scale = read_vector3(block.data() + 52);
    const Vector3 rotation_offset = read_vector3(block.data() + 64), rotation_scale = read_vector3(block.data() + 76);
    const bool has_positions = u64_at(block.data() + 88) != 0;
    const bool has_rotations = u64_at(block.data() + 96) != 0;
    if (count == 0) return {};
    if (has_positions) {
        KELVOR_TRY_ASSIGN(bone, keys.bone_of_channel(0));
        KELVOR_TRY_ASSIGN(data, r.records(count, 4));
        auto& list = keys.positions[bone];
        for (uint32_t k = 0; k < count; ++k)
            list.write(k, position_11_11_10(u32_at(data.data() + 4 * size_t{k}), position_offset, position_scale));
    }
    if (has_rotations) {
        KELVOR_TRY_ASSIGN(bone, keys.bone_of_channel(0));
        KELVOR_TRY_ASSIGN(data, r.records(count, 6));
        auto& list = keys.rotations[bone];
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t* u = data.data() + 6 * size_t{k};
            list.write(k, rotation_of(scaled(rotation_offset, rotation_scale, u16_at(u), u16_at(u + 2), u16_at(u + 4))));
        }
    }
    return {};
}

namespace {

// The ancestors that correct a bone's rotations, walked once per bone: going
// up from the bone's parent, bones without rotation keys are passed over,
// bones with one key are taken at frame 0 (their product does not depend on
// the frame), and the walk ends at the first bone with several keys (taken
// at each frame), at a root or at the bone of channel 0. A bone's walk is
// its parent's walk with the parent itself added, so every bone is resolved
// once however deep the rig.
class AncestorProducts {
public:
    AncestorProducts(const KeyTables& keys, std::optional<uint16_t> channel0_bone)
        : keys_(keys), channel0_bone_(channel0_bone), state_(keys.bones.size(), Unknown),
          animated_(keys.bones.size(), -1), fixed_(keys.bones.size(), Quaternion::identity()) {}

    // The walk that starts at bone p (a parent index): the bone with several
    // keys that ends it (-1: none) and the product of the one-key bones
    // before it, farthest first. A parent outside the skeleton, or a cycle of
    // parents, is malformed.
    struct Walk {
        int64_t animated = -1;
        Quaternion fixed = Quaternion::identity();
    };
    Result<Walk, AssetError> from(int64_t p) {
        // Down the unresolved part of the chain, then back up resolving it.
        pending_.clear();
        Walk walk;
        while (true) {
            if (p < 0) break;
            if (static_cast<uint64_t>(p) >= state_.size()) return err(AssetError::invalid_data());
            if (channel0_bone_ && p == *channel0_bone_) break;
            const auto b = static_cast<size_t>(p);
            if (state_[b] == Resolved) {
                walk = {animated_[b], fixed_[b]};
                break;
            }
            if (state_[b] == Walking) return err(AssetError::invalid_data());
            const auto& rotations = keys_.rotations[b];
            if (rotations.count() > 1) {
                state_[b] = Resolved;
                animated_[b] = p;
                walk = {p, Quaternion::identity()};
                break;
            }
            state_[b] = Walking;
            pending_.push_back(b);
            p = keys_.bones[b].parent;
        }
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            const size_t b = *it;
            // One key: its value at frame 0 (a key at another frame counts as none).
            if (const Quaternion* v = keys_.rotations[b].count() == 1 ? keys_.rotations[b].find(0) : nullptr)
                walk.fixed = walk.fixed * *v;
            state_[b] = Resolved;
            animated_[b] = walk.animated;
            fixed_[b] = walk.fixed;
        }
        return walk;
    }

private:
    enum State : uint8_t { Unknown, Walking, Resolved };
    const KeyTables& keys_;
    std::optional<uint16_t> channel0_bone_;
    std::vector<State> state_;
    std::vector<int64_t> animated_;
    std::vector<Quaternion> fixed_;
    std::vector<size_t> pending_;
};

using RotationKey = KeyList<Quaternion>::Key;

// The keys of a corrected bone, changed in place: each rotation q at frame t
// becomes inverse(A(t) x F) x q, with A the walk's animated ancestor at t
// (none, or no key at t: identity; `ancestor` holds its keys as stored) and
// F the product of its one-key ancestors.
void correct(std::vector<RotationKey>& keys, const AncestorProducts::Walk& walk,
             std::span<const RotationKey> ancestor) {
    if (walk.animated < 0) {
        const Quaternion inv = inverse(walk.fixed);
        for (RotationKey& key : keys) key.value = inv * key.value;
        return;
    }
    // Both key lists are in frame order: one pass over the ancestor's keys.
    size_t a = 0;
    for (RotationKey& key : keys) {
        while (a < ancestor.size() && ancestor[a].frame < key.frame) ++a;
        Quaternion acc = Quaternion::identity();
        if (a < ancestor.size() && ancestor[a].frame == key.frame) acc = acc * ancestor[a].value;
        acc = acc * walk.fixed;
        key.value = inverse(acc) * key.value;
    }
}

// A bone whose rotations are corrected, with its walk.
struct Correction {
    size_t bone = 0;
    AncestorProducts::Walk walk;
};

// Corrects the bones' rotations in place, with no second copy of the keys.
// A bone's keys are read as stored by the bones whose walk ends at it (its
// readers), so a bone is corrected only once all its readers are. When the
// bones left all have readers left (they read one another: a cycle of
// parents through animated bones), the first of them keeps a copy of its
// stored keys for its readers, taken from the bound, and is corrected.
Result<void, AssetError> correct_in_place(KeyTables& keys, const std::vector<Correction>& corrections) {
    const size_t bone_count = keys.bones.size();
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    // Per bone: its readers still to correct, and its entry in `corrections`
    // (every bone a walk ends at has several keys, so it is corrected too).
    std::vector<uint32_t> readers(bone_count, 0), entry(bone_count, kNone);
    for (size_t i = 0; i < corrections.size(); ++i) {
        entry[corrections[i].bone] = static_cast<uint32_t>(i);
        if (corrections[i].walk.animated >= 0) ++readers[static_cast<size_t>(corrections[i].walk.animated)];
    }
    std::vector<uint32_t> ready;
    for (size_t i = 0; i < corrections.size(); ++i)
        if (readers[corrections[i].bone] == 0) ready.push_back(static_cast<uint32_t>(i));
    std::vector<uint8_t> done(corrections.size(), 0);
    // Stored keys kept for bones corrected before their readers.
    std::vector<std::vector<RotationKey>> kept;
    std::vector<uint32_t> kept_of;
    size_t first_left = 0;
    for (size_t corrected = 0; corrected < corrections.size(); ++corrected) {
        if (ready.empty()) {
            while (done[first_left]) ++first_left;
            const size_t b = corrections[first_left].bone;
            const std::vector<RotationKey>& stored = keys.rotations[b].keys();
            KELVOR_TRY(within_bound(keys.budget.take_array<RotationKey>(stored.size()) &&
                                    (!kept_of.empty() || keys.budget.take_array<uint32_t>(bone_count))));
            if (kept_of.empty()) kept_of.assign(bone_count, kNone);
            kept_of[b] = static_cast<uint32_t>(kept.size());
            kept.push_back(stored);
            readers[b] = 0;
            ready.push_back(static_cast<uint32_t>(first_left));
        }
        const uint32_t i = ready.back();
        ready.pop_back();
        done[i] = 1;
        const Correction& c = corrections[i];
        std::span<const RotationKey> ancestor;
        if (c.walk.animated >= 0) {
            const auto a = static_cast<size_t>(c.walk.animated);
            if (!kept_of.empty() && kept_of[a] != kNone) ancestor = kept[kept_of[a]];
            else ancestor = keys.rotations[a].keys();
            if (readers[a] > 0 && --readers[a] == 0 && entry[a] != kNone && !done[entry[a]]) ready.push_back(entry[a]);
        }
        correct(keys.rotations[c.bone].changeable_keys(), c.walk, ancestor);
    }
    return {};
}

}  // namespace

Result<kelvor::Animation, AssetError> assemble_curves(const MorphemeHeader& header, KeyTables& keys) {
    const size_t bone_count = keys.bones.size();
    for (auto& t : keys.positions) t.finish();
    for (auto& t : keys.rotations) t.finish();
    const kelvor::CurveMode mode = header.additive ? kelvor::CurveMode::Additive : kelvor::CurveMode::Absolute;

    // The curves, their names and what the cast writer holds for each.
    size_t curve_count = 0;
    bool taken = true;
    auto take_curve = [&](size_t b, kelvor::CurveKind kind) {
        const kelvor::Bone& bone = keys.bones[b];
        const uint64_t name_bytes = bone.name ? bone.name->size() : 32;
        taken = taken && keys.budget.take_array<kelvor::Curve>(1) &&
                keys.budget.take(kelvor::string_heap_bytes(name_bytes)) &&
                keys.budget.take(kelvor::cast_curve_held_bytes(kind, name_bytes));
        ++curve_count;
    };
    for (size_t b = 0; b < bone_count; ++b) {
        if (!keys.positions[b].empty()) take_curve(b, kelvor::CurveKind::Translation);
        if (!keys.rotations[b].empty()) take_curve(b, kelvor::CurveKind::Rotation);
    }
    // The ancestor walks' tables and those of the correction, per bone.
    if (header.ancestor_correction) {
        taken = taken && keys.budget.take_array<uint8_t>(3 * bone_count) &&
                keys.budget.take_array<int64_t>(bone_count) && keys.budget.take_array<Quaternion>(bone_count) &&
                keys.budget.take_array<size_t>(bone_count) && keys.budget.take_array<Correction>(bone_count) &&
                keys.budget.take_array<uint32_t>(3 * bone_count);
    }
    KELVOR_TRY(within_bound(taken));

    kelvor::Animation animation(header.frame_rate);
    animation.curves = std::move(keys.spare_curves);
    animation.curves.clear();
    auto add_curve = [&](size_t b, kelvor::CurveKind kind) -> kelvor::Curve& {
        kelvor::Curve& curve = animation.curves.emplace_back();
        curve.name = curve_name(keys.bones[b], b);
        curve.data.kind = kind;
        curve.mode = mode;
        return curve;
    };
    animation.curves.reserve(curve_count);

    for (size_t b = 0; b < bone_count; ++b) {
        if (keys.positions[b].empty()) continue;
        add_curve(b, kelvor::CurveKind::Translation).data.vector_keys = keys.positions[b].take();
    }

    // Bones of the channel list without rotation keys take their bind pose at
    // frame 0: it corrects their descendants but gives no curve of its own.
    std::vector<uint8_t> filled(bone_count, 0);
    if (header.ancestor_correction && header.channel_count >= 2) {
        // A bind-pose key for each of them.
        KELVOR_TRY(within_bound(keys.budget.take_array<KeyList<Quaternion>::Key>(header.channel_count - 1)));
        for (uint64_t c = 1; c < header.channel_count; ++c) {
            KELVOR_TRY_ASSIGN(bone, keys.bone_of_channel(c));
            auto& list = keys.rotations[bone];
            if (!list.empty()) continue;
            filled[bone] = 1;
            list.write(0, keys.bones[bone].local_rotation);
        }
    }

    if (header.ancestor_correction) {
        const std::optional<uint16_t> channel0_bone =
            keys.channel_list.empty() ? std::nullopt : std::optional<uint16_t>(keys.channel_list[0]);
        AncestorProducts ancestors(keys, channel0_bone);
        std::vector<Correction> corrections;
        for (size_t b = 0; b < bone_count; ++b) {
            const auto& list = keys.rotations[b];
            if (list.empty() || filled[b] || list.count() <= 1) continue;
            KELVOR_TRY_ASSIGN(walk, ancestors.from(keys.bones[b].parent));
            corrections.push_back({b, walk});
        }
        KELVOR_TRY(correct_in_place(keys, corrections));
    }
    for (size_t b = 0; b < bone_count; ++b) {
        auto& list = keys.rotations[b];
        if (list.empty()) continue;
        if (filled[b]) {
            list.clear();
            continue;
        }
        add_curve(b, kelvor::CurveKind::Rotation).data.rotation_keys = list.take();
    }
    return animation;
}

Result<void, AssetError> KeyTables::start(std::span<const kelvor::Bone> bones_, std::span<const uint16_t> channel_list_,
                                         uint64_t bytes) {
    budget = MemoryBound::for_entry(bytes);
    const bool taken = budget.take_array<KeyList<Vector3>>(bones_.size()) &&
                       budget.take_array<KeyList<Quaternion>>(bones_.size()) &&
                       budget.take_array<uint64_t>(2 * uint64_t{bones_.size()});
    KELVOR_TRY(within_bound(taken));
    bones = bones_;
    channel_list = channel_list_;
    for (auto& list : positions) list.clear();
    for (auto& list : rotations) list.clear();
    positions.resize(bones.size());
    rotations.resize(bones.size());
    position_counts.assign(bones.size(), 0);
    rotation_counts.assign(bones.size(), 0);
    return {};
}

namespace {

// Room on large pages for key lists about to be made one after another on
// fresh memory. Each list is far smaller than a large page, but an
// allocator serves blocks asked for in a row from the free memory it has
// just taken back, in address order. So the room is taken with 4 MiB to
// spare, the whole large pages in it are advised before anything is written
// there, and the room is shrunk in place to the part before its first large
// page, which is held while the lists are made: they start at that page and
// their first writes fault 2 MiB at a time instead of 4 KiB. This only
// places memory: lists the allocator serves from elsewhere are made as
// without it.
class LargePageRoom {
public:
    static constexpr size_t kLargePage = size_t{2} << 20;

    explicit LargePageRoom(uint64_t bytes) noexcept {
        if (bytes < kLargePage || bytes > SIZE_MAX - 2 * kLargePage) return;
        const size_t size = static_cast<size_t>(bytes) + 2 * kLargePage;
        void* room = std::malloc(size);
        if (room == nullptr) return;
        kelvor::platform::advise_large_pages(room, size);
        // The part before the first large page, less a little for the
        // allocator's own header of the next block.
        const auto start = reinterpret_cast<uintptr_t>(room);
        const size_t head = static_cast<size_t>(((start + kLargePage - 1) & ~uintptr_t{kLargePage - 1}) - start);
        constexpr size_t kHeaderRoom = 64;
        head_ = std::realloc(room, head > kHeaderRoom ? head - kHeaderRoom : 1);
        if (head_ == nullptr) std::free(room);
    }
    ~LargePageRoom() { std::free(head_); }
    LargePageRoom(const LargePageRoom&) = delete;
    LargePageRoom& operator=(const LargePageRoom&) = delete;

private:
    void* head_ = nullptr;
};

// The bytes of the key lists that reserving `counts` makes (each with an
// allocator header's worth more).
template <class T>
uint64_t list_bytes(const std::vector<uint64_t>& counts, const std::vector<KeyList<T>>& lists) {
    uint64_t bytes = 0;
    for (size_t b = 0; b < lists.size(); ++b) {
        if (counts[b] <= lists[b].capacity()) continue;
        const uint64_t keys = MemoryBound::times(counts[b], sizeof(typename KeyList<T>::Key));
        bytes = MemoryBound::plus(bytes, MemoryBound::plus(keys, 16));
    }
    return bytes;
}

}  // namespace

Result<void, AssetError> KeyTables::reserve_expected() {
    uint64_t position_keys = 0, rotation_keys = 0;
    for (size_t b = 0; b < bones.size(); ++b) {
        position_keys = MemoryBound::plus(position_keys, position_counts[b]);
        rotation_keys = MemoryBound::plus(rotation_keys, rotation_counts[b]);
    }
    KELVOR_TRY(within_bound(budget.take_array<KeyList<Vector3>::Key>(position_keys) &&
                            budget.take_array<KeyList<Quaternion>::Key>(rotation_keys)));
    // A decode with no memory of earlier ones makes all its lists fresh.
    std::optional<LargePageRoom> room;
    if (spare_positions.empty() && spare_rotations.empty())
        room.emplace(MemoryBound::plus(list_bytes(position_counts, positions), list_bytes(rotation_counts, rotations)));
    for (size_t b = 0; b < bones.size(); ++b) {
        if (position_counts[b] > 0) positions[b].reserve(static_cast<size_t>(position_counts[b]), spare_positions);
        if (rotation_counts[b] > 0) rotations[b].reserve(static_cast<size_t>(rotation_counts[b]), spare_rotations);
    }
    return {};
}

void KeyTables::recycle(kelvor::Animation&& animation) {
    for (kelvor::Curve& curve : animation.curves) {
        if (curve.data.vector_keys.capacity() > 0) spare_positions.push_back(std::move(curve.data.vector_keys));
        if (curve.data.rotation_keys.capacity() > 0) spare_rotations.push_back(std::move(curve.data.rotation_keys));
    }
    animation.curves.clear();
    if (animation.curves.capacity() > spare_curves.capacity()) spare_curves = std::move(animation.curves);
}

}  // namespace morpheme

namespace {

// The common header; codec and additive flag checked.
Result<MorphemeHeader, AssetError> read_header(GameBytesReader& r) {
    KELVOR_TRY_ASSIGN(head, r.bytes(kMorphemeHeaderSize));
    const uint8_t* p = head.data();
    MorphemeHeader header;
    header.codec = morpheme::u64_at(p + 24);
    header.frame_rate = kelvor::load_bytes<float>(p + 44, kelvor::Endian::Little);
    header.channel_count = morpheme::u32_at(p + 48);
    header.section_count = morpheme::u32_at(p + 52);
    header.group_count = p[56];
    header.ancestor_correction = p[57] != 0;
    if (header.codec != 2 && header.codec != 3) return err(AssetError::invalid_data());
    if (p[58] > 1) return err(AssetError::invalid_data());
    header.additive = p[58] == 1;
    return header;
}

Result<kelvor::Animation, AssetError> decode_into(morpheme::KeyTables& keys, std::span<const uint8_t> bytes,
                                                  std::span<const kelvor::Bone> bones, const RigChannelMap& channels) {
    GameBytesReader r(bytes);
    KELVOR_TRY_ASSIGN(header, read_header(r));
    if (header.codec == 3 && header.group_count > 1) return err(AssetError::invalid_data());
    const auto list = channels.find(header.channel_count);
    if (list == channels.end()) return err(AssetError::invalid_data());
    KELVOR_TRY(keys.start(bones, list->second, bytes.size()));
    if (header.codec == 3) {
        KELVOR_TRY(morpheme::read_morpheme_codec3(r, header, keys));
    } else {
        KELVOR_TRY(morpheme::read_codec2(r, header, keys));
    }
    return morpheme::assemble_curves(header, keys);
}

}  // namespace

MorphemeDecoder::MorphemeDecoder() : tables_(std::make_unique<morpheme::KeyTables>()) {}
MorphemeDecoder::~MorphemeDecoder() = default;

Result<kelvor::Animation, AssetError> MorphemeDecoder::decode(std::span<const uint8_t> bytes,
                                                              std::span<const kelvor::Bone> bones,
                                                              const RigChannelMap& channels) {
    try {
        return decode_into(*tables_, bytes, bones, channels);
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    } catch (const std::length_error&) {
        return err(IoError::out_of_memory());
    }
}

void MorphemeDecoder::recycle(kelvor::Animation&& animation) { tables_->recycle(std::move(animation)); }

Result<kelvor::Animation, AssetError> read_morpheme_animation(std::span<const uint8_t> bytes,
                                                              std::span<const kelvor::Bone> bones,
                                                              const RigChannelMap& channels) {
    MorphemeDecoder decoder;
    return decoder.decode(bytes, bones, channels);
}

}  // namespace evil_within
