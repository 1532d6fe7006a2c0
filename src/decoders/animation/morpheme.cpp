#include "decoders/animation/morpheme.hpp"

#include <limits>
#include <new>
#include <string>

#include "decoders/animation/morpheme_keys.hpp"

namespace evil_within {

using kelvor::err;
using kelvor::Result;

namespace morpheme {

// A channel list: u16 count, then that many u16 channel indices.
Result<std::vector<uint16_t>, IoError> read_channel_list(BoundedReader& r, uint64_t offset) {
    r.seek(offset);
    EW_READ(count, r.read<uint16_t>());
    EW_READ(raw, r.records(count, 2));
    std::vector<uint16_t> list(count);
    for (size_t i = 0; i < list.size(); ++i) list[i] = u16_at(raw.data() + 2 * i);
    return list;
}

namespace {

// A group table: `groups` u64 offsets, each that of a channel list.
Result<std::vector<std::vector<uint16_t>>, IoError> read_group_table(BoundedReader& r, uint64_t offset,
                                                                     uint8_t groups) {
    r.seek(offset);
    EW_READ(raw, r.records(groups, 8));
    std::vector<std::vector<uint16_t>> table;
    table.reserve(groups);
    for (size_t j = 0; j < groups; ++j) {
        EW_READ(list, read_channel_list(r, u64_at(raw.data() + 8 * j)));
        table.push_back(std::move(list));
    }
    return table;
}

Result<std::vector<QuantisationSet>, IoError> read_quantisation_sets(BoundedReader& r, uint64_t offset,
                                                                     uint32_t count) {
    r.seek(offset);
    EW_READ(raw, r.records(count, 24));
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
Result<void, AssetError> read_constants(BoundedReader& r, const uint8_t* block, uint64_t block_offset,
                                        const std::vector<uint16_t>& position_list,
                                        const std::vector<uint16_t>& rotation_list, KeyTables& keys) {
    const uint32_t position_count = u32_at(block);
    const uint32_t rotation_count = u32_at(block + 4);
    const Vector3 position_offset = read_vector3(block + 8), position_scale = read_vector3(block + 20);
    const Vector3 rotation_offset = read_vector3(block + 32), rotation_scale = read_vector3(block + 44);

    KELVOR_TRY(r.seek(block_offset, u64_at(block + 56)));
    const size_t positions = std::min<size_t>(position_count, position_list.size());
    EW_READ(position_data, r.records(positions, 6));
    for (size_t i = 0; i < positions; ++i) {
        EW_READ(bone, keys.bone_of_channel(position_list[i]));
        const uint8_t* u = position_data.data() + 6 * i;
        auto& track = keys.positions[bone];
        track.prepare(0, 1, keys.gap_budget);
        track.write(0, scaled(position_offset, position_scale, u16_at(u), u16_at(u + 2), u16_at(u + 4)));
    }

    KELVOR_TRY(r.seek(block_offset, u64_at(block + 64)));
    const size_t rotations = std::min<size_t>(rotation_count, rotation_list.size());
    EW_READ(rotation_data, r.records(rotations, 6));
    for (size_t i = 0; i < rotations; ++i) {
        EW_READ(bone, keys.bone_of_channel(rotation_list[i]));
        const uint8_t* u = rotation_data.data() + 6 * i;
        auto& track = keys.rotations[bone];
        track.prepare(0, 1, keys.gap_budget);
        track.write(0, rotation_of(scaled(rotation_offset, rotation_scale, u16_at(u), u16_at(u + 2), u16_at(u + 4))));
    }
    return {};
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
        EW_READ(bone, keys.bone_of_channel(group[c]));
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
Result<void, AssetError> read_section_group(BoundedReader& r, uint64_t base, uint64_t start, size_t group,
                                            const Tables& t, KeyTables& keys) {
    r.seek(base);
    EW_READ(block, r.bytes(48));
    const uint32_t frames = u32_at(block.data());
    const uint32_t position_count = u32_at(block.data() + 4);
    const uint32_t rotation_count = u32_at(block.data() + 8);

    KELVOR_TRY(r.seek(base, u64_at(block.data() + 24)));
    EW_READ(position_records, r.records(position_count, 6));
    KELVOR_TRY(r.seek(base, u64_at(block.data() + 16)));
    if (frames > 0 && position_count > 0) {
        EW_READ(plan, plan_channels(position_records, position_count, t.position_groups[group], t.position_sets, keys));
        for (uint32_t c = 0; c < position_count; ++c) {
            const uint8_t* rec = position_records.data() + 6 * size_t{c};
            plan[c].mean = scaled(t.mean_offset, t.mean_scale, rec[0], rec[1], rec[2]);
        }
        EW_READ(end, frame_run_end(start, frames));
        EW_READ(data, r.records(uint64_t{frames} * position_count, 4));
        for (const ChannelPlan& c : plan) keys.positions[c.bone].prepare(start, end, keys.gap_budget);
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
    EW_READ(rotation_records, r.records(rotation_count, 6));
    KELVOR_TRY(r.seek(base, u64_at(block.data() + 32)));
    if (frames > 0 && rotation_count > 0) {
        EW_READ(plan, plan_channels(rotation_records, rotation_count, t.rotation_groups[group], t.rotation_sets, keys));
        for (uint32_t c = 0; c < rotation_count; ++c)
            plan[c].byte_rotation = unpack_rotation_bytes(rotation_records.data() + 6 * size_t{c});
        EW_READ(end, frame_run_end(start, frames));
        // Each frame takes at least 6 bytes per channel: fail early on a frame
        // count the data cannot hold.
        uint64_t least = 0;
        if (__builtin_mul_overflow(uint64_t{frames}, uint64_t{rotation_count} * 6, &least) || !r.has(least))
            return err(IoError::eof());
        for (const ChannelPlan& c : plan) keys.rotations[c.bone].prepare(start, end, keys.gap_budget);
        for (uint32_t f = 0; f < frames; ++f) {
            const auto frame = static_cast<uint32_t>(start + f);
            EW_READ(data, r.records(rotation_count, 6));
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

Result<kelvor::Animation, AssetError> read_codec2(BoundedReader& r, const MorphemeHeader& header,
                                                  std::span<const kelvor::Bone> bones, const RigChannelMap& channels) {
    const auto list = channels.find(header.channel_count);
    if (list == channels.end()) return err(AssetError::invalid_data());
    KeyTables keys(bones, list->second);

    EW_READ(raw_header, r.bytes(128));
    const Codec2 h = Codec2::parse(raw_header.data());
    EW_READ(constant_positions, read_channel_list(r, h.constant_positions));
    EW_READ(constant_rotations, read_channel_list(r, h.constant_rotations));
    Tables t;
    EW_READ(position_groups, read_group_table(r, h.position_groups, header.group_count));
    EW_READ(rotation_groups, read_group_table(r, h.rotation_groups, header.group_count));
    t.position_groups = std::move(position_groups);
    t.rotation_groups = std::move(rotation_groups);
    r.seek(h.constant_block);
    EW_READ(block, r.bytes(72));
    KELVOR_TRY(read_constants(r, block.data(), h.constant_block, constant_positions, constant_rotations, keys));

    EW_READ(position_sets, read_quantisation_sets(r, h.position_sets, h.position_set_count));
    EW_READ(rotation_sets, read_quantisation_sets(r, h.rotation_sets, h.rotation_set_count));
    t.position_sets = std::move(position_sets);
    t.rotation_sets = std::move(rotation_sets);
    t.mean_offset = h.mean_offset;
    t.mean_scale = h.mean_scale;

    const uint64_t sections = header.section_count;
    const uint64_t section_groups = sections * header.group_count;
    r.seek(h.start_frames);
    EW_READ(start_frames, r.records(sections, 4));
    // Read as the layout has it; the values are not needed.
    r.seek(h.group_sizes);
    EW_READ(group_sizes, r.records(section_groups, 4));
    (void)group_sizes;
    r.seek(h.section_groups);
    EW_READ(offsets, r.records(section_groups, 8));

    for (uint64_t s = 0; s < sections; ++s) {
        const uint32_t start = u32_at(start_frames.data() + 4 * s);
        for (size_t j = 0; j < header.group_count; ++j) {
            const uint64_t base = u64_at(offsets.data() + 8 * (s * header.group_count + j));
            KELVOR_TRY(read_section_group(r, base, start, j, t, keys));
        }
    }

    KELVOR_TRY(read_channel0(r, h.channel0, keys));
    return assemble_curves(header, keys);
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

Result<void, AssetError> read_channel0(BoundedReader& r, uint64_t offset, KeyTables& keys) {
    r.seek(offset);
    EW_READ(block, r.bytes(104));
    const uint16_t count = u16_at(block.data() + 36);
    const Vector3 position_offset = read_vector3(block.data() + 40), position_scale = read_vector3(block.data() + 52);
    const Vector3 rotation_offset = read_vector3(block.data() + 64), rotation_scale = read_vector3(block.data() + 76);
    const bool has_positions = u64_at(block.data() + 88) != 0;
    const bool has_rotations = u64_at(block.data() + 96) != 0;
    if (count == 0) return {};
    if (has_positions) {
        EW_READ(bone, keys.bone_of_channel(0));
        EW_READ(data, r.records(count, 4));
        auto& track = keys.positions[bone];
        track.prepare(0, count, keys.gap_budget);
        for (uint32_t k = 0; k < count; ++k)
            track.write(k, position_11_11_10(u32_at(data.data() + 4 * size_t{k}), position_offset, position_scale));
    }
    if (has_rotations) {
        EW_READ(bone, keys.bone_of_channel(0));
        EW_READ(data, r.records(count, 6));
        auto& track = keys.rotations[bone];
        track.prepare(0, count, keys.gap_budget);
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t* u = data.data() + 6 * size_t{k};
            track.write(k, rotation_of(scaled(rotation_offset, rotation_scale, u16_at(u), u16_at(u + 2), u16_at(u + 4))));
        }
    }
    return {};
}

Result<kelvor::Animation, AssetError> assemble_curves(const MorphemeHeader& header, KeyTables& keys) {
    const size_t bone_count = keys.bones.size();
    for (auto& t : keys.positions) t.finish();
    for (auto& t : keys.rotations) t.finish();
    const kelvor::CurveMode mode = header.additive ? kelvor::CurveMode::Additive : kelvor::CurveMode::Absolute;

    kelvor::Animation animation(header.frame_rate);
    size_t curve_count = 0;
    for (size_t b = 0; b < bone_count; ++b) curve_count += !keys.positions[b].empty() + !keys.rotations[b].empty();
    animation.curves.reserve(curve_count);

    for (size_t b = 0; b < bone_count; ++b) {
        const auto& track = keys.positions[b];
        if (track.empty()) continue;
        kelvor::Curve& curve =
            animation.curves.emplace_back(curve_name(keys.bones[b], b), kelvor::CurveKind::Translation, mode);
        curve.data.vector_keys.reserve(track.count());
        track.for_each([&](uint32_t frame, const Vector3& v) { curve.add_vector_key(frame, v); });
    }

    // Bones of the channel list without rotation keys take their bind pose at
    // frame 0: it corrects their descendants but gives no curve of its own.
    std::vector<uint8_t> filled(bone_count, 0);
    if (header.ancestor_correction && header.channel_count >= 2) {
        for (uint64_t c = 1; c < header.channel_count; ++c) {
            EW_READ(bone, keys.bone_of_channel(c));
            auto& track = keys.rotations[bone];
            if (!track.empty()) continue;
            filled[bone] = 1;
            track.prepare(0, 1, keys.gap_budget);
            track.write(0, keys.bones[bone].local_rotation);
        }
    }

    // The bone of channel 0, or -1 (no bone) when the channel list is empty.
    const int64_t channel0_bone = keys.channel_list.empty() ? -1 : int64_t{keys.channel_list[0]};
    std::vector<size_t> ancestors;
    for (size_t b = 0; b < bone_count; ++b) {
        const auto& track = keys.rotations[b];
        if (track.empty() || filled[b]) continue;
        kelvor::Curve& curve =
            animation.curves.emplace_back(curve_name(keys.bones[b], b), kelvor::CurveKind::Rotation, mode);
        curve.data.rotation_keys.reserve(track.count());
        if (!header.ancestor_correction || track.count() <= 1) {
            track.for_each([&](uint32_t frame, const Quaternion& q) { curve.add_rotation_key(frame, q); });
            continue;
        }
        // Ancestors with rotation keys, from the parent up, up to and
        // including the first with more than one key; the walk stops at a
        // root and at the bone of channel 0, and takes at most one step per
        // bone (a parent cycle is malformed data).
        ancestors.clear();
        int64_t p = keys.bones[b].parent;
        size_t steps = 0;
        while (p >= 0) {
            if (static_cast<uint64_t>(p) >= bone_count) return err(AssetError::invalid_data());
            if (p == channel0_bone) break;
            if (++steps > bone_count) return err(AssetError::invalid_data());
            const auto& ancestor = keys.rotations[static_cast<size_t>(p)];
            if (!ancestor.empty()) {
                ancestors.push_back(static_cast<size_t>(p));
                if (ancestor.count() > 1) break;
            }
            p = keys.bones[static_cast<size_t>(p)].parent;
        }
        track.for_each([&](uint32_t frame, const Quaternion& q) {
            Quaternion acc = Quaternion::identity();
            for (auto a = ancestors.rbegin(); a != ancestors.rend(); ++a) {
                const auto& ancestor = keys.rotations[*a];
                const Quaternion* v = ancestor.find(ancestor.count() == 1 ? 0 : frame);
                if (v) acc = acc * *v;
            }
            curve.add_rotation_key(frame, inverse(acc) * q);
        });
    }
    return animation;
}

}  // namespace morpheme

Result<kelvor::Animation, AssetError> read_morpheme_animation(std::span<const uint8_t> bytes,
                                                              std::span<const kelvor::Bone> bones,
                                                              const RigChannelMap& channels) {
    try {
        BoundedReader r(bytes);
        EW_READ(head, r.bytes(kMorphemeHeaderSize));
        const uint8_t* p = head.data();
        MorphemeHeader header;
        header.codec = morpheme::u64_at(p + 24);
        header.frame_rate = kelvor::ByteCursor::load<float>(p + 44, kelvor::Endian::Little);
        header.channel_count = morpheme::u32_at(p + 48);
        header.section_count = morpheme::u32_at(p + 52);
        header.group_count = p[56];
        header.ancestor_correction = p[57] != 0;
        if (header.codec != 2 && header.codec != 3) return err(AssetError::invalid_data());
        if (p[58] > 1) return err(AssetError::invalid_data());
        header.additive = p[58] == 1;
        if (header.codec == 3) return morpheme::read_morpheme_codec3(r, header, bones, channels);
        return morpheme::read_codec2(r, header, bones, channels);
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    } catch (const std::length_error&) {
        return err(IoError::out_of_memory());
    }
}

}  // namespace evil_within
