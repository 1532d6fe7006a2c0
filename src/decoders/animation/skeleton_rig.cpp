#include "decoders/animation/skeleton_rig.hpp"

#include <cstring>
#include <new>
#include <string>

#include "catalogue/resource_file.hpp"
#include "catalogue/asset_error.hpp"
#include "kelvor/utils/utf8.hpp"
#include "kelvor/utils/value_bound.hpp"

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
// ends within the data. Each list counts against `bound` (its values and one
// for the entry) before it is made, also when its bytes are another list's;
// a list replaced by a later one of the same count gives its share back.
Result<RigChannelMap, AssetError> read_channel_records(GameBytesReader& r, uint64_t first, kelvor::ValueBound& bound) {
    RigChannelMap map;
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
            KELVOR_TRY(r.seek(list, values_offset));
            KELVOR_TRY_ASSIGN(raw, r.records(count, 2));
            if (const auto held = map.find(count); held != map.end()) {
                // Released now: the map keeps only the last list of a count.
                bound.give_back(uint64_t{count} + 1);
                map.erase(held);
            }
            if (!bound.take(uint64_t{count} + 1)) return err(AssetError::invalid_data());
            std::vector<uint16_t> values(count);
            for (uint32_t i = 0; i < count; ++i)
                values[i] = kelvor::load_bytes<uint16_t>(raw.data() + 2 * size_t{i}, kelvor::Endian::Little);
            map.emplace(count, std::move(values));
        } else if (in_run) {
            break;
        }
        if (__builtin_add_overflow(body, body_size, &at)) return err(IoError::invalid_seek());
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
    // Bones are bounded by their bytes (a parent, a name and a position and
    // rotation each); the lists, which may share bytes, by the entry's bound.
    kelvor::ValueBound bound(data.size());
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
