#include "decoders/animation/skeleton_rig.hpp"

#include <cstring>
#include <new>
#include <string>

#include "catalogue/resource_file.hpp"
#include "catalogue/asset_error.hpp"
#include "kelvor/utils/utf8.hpp"
#include "kelvor/utils/memory_bound.hpp"

namespace evil_within {

using kelvor::err;
using kelvor::Result;

std::optional<uint64_t> scan_for_marker(GameBytesReader& cursor) noexcept {
    const std::span<const uint8_t> rest = cursor.rest();
    const uint8_t* const begin = rest.data();
    const uint8_t* const end = begin + rest.size();
    const uint8_t* at = begin;
    while (end - at >= 4) {
        const void* hit = std::memchr(at, 0xFF, static_cast<size_t>(end - at - 3));
        if (!hit) break;
        const uint8_t* p = static_cast<const uint8_t*>(hit);
        if (p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF) {
            const auto offset = static_cast<uint64_t>(p - begin);
            cursor.seek(cursor.position() + offset + 4);
            return offset;
        }
        at = p + 1;
    }
    cursor.seek(cursor.size());
    return std::nullopt;
}

namespace {

float load_f32(const uint8_t* p) { return kelvor::load_bytes<float>(p, kelvor::Endian::Little); }

Result<std::vector<kelvor::Vector3>, IoError> read_positions(GameBytesReader& r, uint32_t count) {
    KELVOR_TRY_ASSIGN(raw, r.records(count, 16));
    std::vector<kelvor::Vector3> out(count);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = raw.data() + 16 * i;
        out[i] = {load_f32(p), load_f32(p + 4), load_f32(p + 8)};
    }
    return out;
}

Result<std::vector<kelvor::Quaternion>, IoError> read_rotations(GameBytesReader& r, uint32_t count) {
    KELVOR_TRY_ASSIGN(raw, r.records(count, 16));
    std::vector<kelvor::Quaternion> out(count);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* p = raw.data() + 16 * i;
        out[i] = {load_f32(p), load_f32(p + 4), load_f32(p + 8), load_f32(p + 12)};
    }
    return out;
}

// Walks the channel records from `first`: records of other types are stepped
// over until the first type-2 record; from it on every consecutive type-2
// record adds its list, and the first record of another type ends the walk.
// Each record moves the walk on by at least its 48-byte header, so the walk
// ends within the data. The walk first notes each list's values as a view of
// the data, taken only once the list lies in it: an empty list too must begin
// within the data (its end included), wherever its offset points. The lists
// kept (the last of each count) are then taken from `bound`, also when their
// bytes are another list's, before any is made.
Result<RigChannelMap, AssetError> read_channel_records(GameBytesReader& r, uint64_t first, kelvor::MemoryBound& bound) {
    std::map<uint32_t, std::span<const uint8_t>> lists;  // count -> values of the last list of that count
    bool in_run = false;
    uint64_t at = first;
    for (;;) {
        r.seek(at);
        KELVOR_TRY_ASSIGN(header, r.bytes(48));
        const uint32_t type = kelvor::load_bytes<uint32_t>(header.data() + 8, kelvor::Endian::Little);
        const uint64_t body_size = kelvor::load_bytes<uint64_t>(header.data() + 32, kelvor::Endian::Little);
        const uint64_t body = at + 48;
        if (type == 2) {
            in_run = true;
            KELVOR_TRY(r.seek(body, 32));
            KELVOR_TRY_ASSIGN(list_offset, r.read<uint64_t>());
            uint64_t list = 0;
            if (__builtin_add_overflow(body, list_offset, &list)) return err(IoError::invalid_seek());
            r.seek(list);
            KELVOR_TRY_ASSIGN(count, r.read<uint32_t>());
            KELVOR_TRY(r.seek(list, 8));
            KELVOR_TRY_ASSIGN(values_offset, r.read<uint64_t>());
            uint64_t values_at = 0;
            if (__builtin_add_overflow(list, values_offset, &values_at)) return err(IoError::invalid_seek());
            KELVOR_TRY(r.seek_within(values_at));
            KELVOR_TRY_ASSIGN(values, r.records(count, 2));
            // A record's 48-byte header pays for the note of its list.
            lists[count] = values;
        } else if (in_run) {
            break;
        }
        if (__builtin_add_overflow(body, body_size, &at)) return err(IoError::invalid_seek());
    }
    for (const auto& [count, values] : lists) {
        if (!bound.take_array<uint16_t>(count) ||
            !bound.take(kelvor::kTreeNodeBytes<RigChannelMap::value_type>))
            return err(AssetError::invalid_data());
    }
    RigChannelMap map;
    for (const auto& [count, values] : lists) {
        std::vector<uint16_t> list(count);
        for (uint32_t i = 0; i < count; ++i)
            list[i] = kelvor::load_bytes<uint16_t>(values.data() + 2 * size_t{i}, kelvor::Endian::Little);
        map.emplace(count, std::move(list));
    }
    return map;
}

Result<SkeletonRig, AssetError> parse(std::span<const uint8_t> data) {
    GameBytesReader scan(data);
    const std::optional<uint64_t> marker = scan_for_marker(scan);
    if (!marker) return err(AssetError::invalid_data());
    const uint64_t e = *marker;
    // The bone count lies 16 bytes before the marker.
    if (e < 16) return err(IoError::invalid_seek());

    GameBytesReader r(data);
    r.seek(e - 16);
    KELVOR_TRY_ASSIGN(parent_count, r.read<uint32_t>());
    r.seek(e);
    KELVOR_TRY_ASSIGN(parent_bytes, r.records(parent_count, 4));
    KELVOR_TRY_ASSIGN(bone_count, r.read<uint32_t>());
    // Bones without a parent entry cannot be built.
    if (bone_count > parent_count) return err(AssetError::invalid_data());
    KELVOR_TRY(r.skip(28));
    KELVOR_TRY(r.skip(uint64_t{bone_count} * 8));

    // Each name takes at least its NUL byte.
    if (!r.has(bone_count)) return err(IoError::eof());
    std::vector<std::string> names;
    names.reserve(bone_count);
    for (uint32_t k = 0; k < bone_count; ++k) {
        KELVOR_TRY_ASSIGN(name, r.cstring());
        if (!kelvor::utf8::is_valid(name)) {
            AssetError error = AssetError::make(AssetError::Kind::Utf8);
            error.bytes.assign(name.begin(), name.end());
            return err(std::move(error));
        }
        names.push_back(kelvor::utf8::to_lower(name));
    }

    // T: the next multiple of 16 at or after the names' end; R = T + 32.
    const uint64_t t = (r.position() + 15) / 16 * 16;
    const uint64_t base = t + 32;
    r.seek(base);
    KELVOR_TRY_ASSIGN(first_record, r.read<uint64_t>());
    r.seek(t + 64);
    KELVOR_TRY_ASSIGN(table_offset, r.read<uint64_t>());
    KELVOR_TRY(r.seek(t + 56, table_offset));
    KELVOR_TRY_ASSIGN(positions_offset, r.read<uint64_t>());
    KELVOR_TRY_ASSIGN(rotations_offset, r.read<uint64_t>());
    KELVOR_TRY(r.seek(base, positions_offset));
    KELVOR_TRY_ASSIGN(positions, read_positions(r, bone_count));
    KELVOR_TRY(r.seek(base, rotations_offset));
    KELVOR_TRY_ASSIGN(rotations, read_rotations(r, bone_count));

    uint64_t records = 0;
    if (__builtin_add_overflow(base, first_record, &records)) return err(IoError::invalid_seek());
    // The bones (a parent, a name and a position and rotation each, with the
    // names' and transforms' tables), then the lists, which may share bytes,
    // from the entry's bound.
    kelvor::MemoryBound bound = kelvor::MemoryBound::for_entry(data.size());
    if (!bound.take_array<kelvor::Bone>(bone_count) || !bound.take_array<std::string>(bone_count) ||
        !bound.take_array<kelvor::Vector3>(bone_count) || !bound.take_array<kelvor::Quaternion>(bone_count))
        return err(AssetError::invalid_data());
    for (const std::string& name : names)
        if (!bound.take(kelvor::string_heap_bytes(name.size()))) return err(AssetError::invalid_data());
    KELVOR_TRY_ASSIGN(channels, read_channel_records(r, records, bound));

    SkeletonRig rig;
    rig.skeleton = kelvor::Skeleton::with_capacity(bone_count);
    for (uint32_t k = 0; k < bone_count; ++k) {
        const int32_t parent = kelvor::load_bytes<int32_t>(parent_bytes.data() + 4 * size_t{k},
                                                                 kelvor::Endian::Little);
        if (parent >= 0 && static_cast<uint32_t>(parent) >= bone_count) return err(AssetError::invalid_data());
        kelvor::Bone bone;
        bone.name = std::move(names[k]);
        bone.parent = parent;
        bone.local_position = positions[k];
        bone.local_rotation = rotations[k];
        bone.segment_scale_compensate = true;
        rig.skeleton.bones.push_back(std::move(bone));
    }
    kelvor::generate_world_transforms(rig.skeleton.bones);
    rig.channels = std::move(channels);
    return rig;
}

}  // namespace

Result<SkeletonRig, AssetError> parse_skeleton(std::span<const uint8_t> data) {
    try {
        return parse(data);
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    }
}

Result<SkeletonRig, AssetError> read_skeleton(const ResourceEntry& entry) {
    auto bytes = read_resource_entry(entry, false);
    if (!bytes) return err(bytes.error());
    return parse_skeleton(*bytes);
}

}  // namespace evil_within
