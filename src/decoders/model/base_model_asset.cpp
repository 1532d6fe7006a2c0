// Base model entries: the skeleton's joint block, then skinned meshes whose
// influences name joints through a per-mesh base and the joint remap table.
// Every number is big-endian in both flavours; the flavour chooses where the
// joint arrays start and the vertex, face and range layouts.

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "catalogue/entry_layout.hpp"
#include "decoders/model/model_asset.hpp"
#include "decoders/model/model_bytes.hpp"

namespace evil_within {

using kelvor::Endian;
using kelvor::err;
using kelvor::Result;
using namespace model_bytes;

namespace {

constexpr Endian kBig = Endian::Big;

// Joint array element sizes: rotation, scale, translation, parent.
constexpr uint64_t kJointBytes = 16 + 12 + 12 + 2;

// Stored vertex sizes and influences per flavour; the parts have one UV
// layer and no colour layer.
constexpr size_t kVertexSizeLe = 48;
constexpr size_t kVertexSizeBe = 32;
constexpr size_t kInfluencesLe = 7;
constexpr size_t kInfluencesBe = 4;

// Marks a stored bone byte whose remapped joint does not exist.
constexpr uint32_t kBadBone = 0xFFFFFFFF;

struct Joints {
    uint16_t count = 0;    // J
    uint16_t rounded = 0;  // J8
    std::vector<uint16_t> remap;  // J8 entries
};

float load_f32(const uint8_t* p) noexcept { return kelvor::load_bytes<float>(p, kBig); }
kelvor::Vector3 load_vector3(const uint8_t* p) noexcept { return {load_f32(p), load_f32(p + 4), load_f32(p + 8)}; }

// InvalidData when a parent chain loops (parents are already below J).
Result<void, AssetError> check_parent_chains(const std::vector<kelvor::Bone>& bones) {
    enum : uint8_t { Unseen, OnPath, Done };
    std::vector<uint8_t> state(bones.size(), Unseen);
    std::vector<size_t> path;
    for (size_t start = 0; start < bones.size(); ++start) {
        size_t b = start;
        while (state[b] == Unseen) {
            state[b] = OnPath;
            path.push_back(b);
            if (bones[b].parent < 0) break;
            b = static_cast<size_t>(bones[b].parent);
            if (state[b] == OnPath) return err(AssetError::invalid_data());
        }
        for (size_t p : path) state[p] = Done;
        path.clear();
    }
    return {};
}

// The skeleton: J bones from the four joint arrays (J8 elements each), the
// J8 names (the first J kept) and the J8 remap bytes. Leaves the cursor at the
// mesh count.
Result<Joints, AssetError> read_skeleton(GameBytesReader& c, bool le, kelvor::Skeleton& skeleton,
                                        kelvor::MemoryBound& bound) {
    const uint64_t s = base_model_layout::joints_at(le);
    KELVOR_TRY(c.seek_within(s));
    KELVOR_TRY_ASSIGN(block_length, c.read<uint32_t>(kBig));
    KELVOR_TRY(c.seek_within(s + base_model_layout::kJointCountInBlock));
    KELVOR_TRY_ASSIGN(joint_count, c.read<uint16_t>(kBig));
    Joints joints;
    joints.count = joint_count;
    joints.rounded = base_model_layout::rounded_joint_count(joint_count);
    // Above 65528 joints the rounded count wraps to 0: the arrays cannot hold them.
    if (joints.count > joints.rounded) return err(AssetError::invalid_data());
    const size_t j = joints.count;
    const size_t j8 = joints.rounded;

    KELVOR_TRY(c.seek_within(s + base_model_layout::joint_arrays_in_block(le)));
    KELVOR_TRY(c.require(j8, kJointBytes));
    // The bones, the chain check's state and path, and the remap table.
    if (!bound.take_array<kelvor::Bone>(j) || !bound.take_array<uint8_t>(j) || !bound.take_array<size_t>(j) ||
        !bound.take_array<uint16_t>(j8))
        return err(AssetError::invalid_data());
    const uint8_t* rotations = c.rest().data();
    const uint8_t* scales = rotations + j8 * 16;
    const uint8_t* translations = scales + j8 * 12;
    const uint8_t* parents = translations + j8 * 12;

    skeleton = kelvor::Skeleton::with_capacity(j);
    for (size_t i = 0; i < j; ++i) {
        kelvor::Bone bone;
        const uint8_t* r = rotations + 16 * i;
        bone.local_rotation = {load_f32(r), load_f32(r + 4), load_f32(r + 8), load_f32(r + 12)};
        bone.local_scale = load_vector3(scales + 12 * i);
        bone.local_position = load_vector3(translations + 12 * i);
        bone.parent = kelvor::load_bytes<int16_t>(parents + 2 * i, kBig);
        if (bone.parent >= static_cast<int32_t>(j)) return err(AssetError::invalid_data());
        bone.world_rotation = kelvor::Quaternion::identity();
        bone.world_position = {0.0f, 0.0f, 0.0f};
        bone.world_scale = {1.0f, 1.0f, 1.0f};
        bone.segment_scale_compensate = true;
        skeleton.bones.push_back(std::move(bone));
    }
    KELVOR_TRY(check_parent_chains(skeleton.bones));

    KELVOR_TRY(c.seek_within(base_model_layout::names_at(le, block_length)));
    // A name holds at least its length.
    KELVOR_TRY(c.require(j8, 4));
    for (size_t i = 0; i < j8; ++i) {
        if (i < j) {
            KELVOR_TRY_ASSIGN(name, read_name(c));
            if (!bound.take(kelvor::string_heap_bytes(name.size()))) return err(AssetError::invalid_data());
            skeleton.bones[i].name = std::move(name);
        } else {
            KELVOR_TRY(skip_name(c));
        }
    }
    KELVOR_TRY_ASSIGN(remap_bytes, c.bytes(j8));
    joints.remap.assign(j8, 0);
    for (size_t i = 0; i < j8; ++i) {
        const uint8_t r = remap_bytes[i];
        if (r >= j8) return err(AssetError::invalid_data());
        joints.remap[r] = static_cast<uint16_t>(i);
    }
    KELVOR_TRY(c.skip_within(base_model_layout::after_remap(joints.rounded)));
    kelvor::generate_world_transforms(skeleton.bones);
    return joints;
}

// Per stored bone byte of one mesh, the remapped bone: remap[B + byte], or
// kBadBone when that lies outside the remap table or names no bone.
std::array<uint32_t, 256> bone_map(const Joints& joints, uint32_t joint_base) {
    std::array<uint32_t, 256> map;
    for (uint32_t stored = 0; stored < 256; ++stored) {
        const uint64_t at = uint64_t{joint_base} + stored;
        map[stored] = kBadBone;
        if (at < joints.remap.size() && joints.remap[at] < joints.count) map[stored] = joints.remap[at];
    }
    return map;
}

const std::array<float, 256>& byte_weights() noexcept {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = static_cast<float>(b) / 255.0f;
        return t;
    }();
    return table;
}

void store_weight(uint8_t* out, uint32_t bone, float value) noexcept {
    const auto b = static_cast<uint16_t>(bone);
    std::memcpy(out, &b, 2);
    std::memcpy(out + 2, &value, 4);
}

// Decodes `count` stored vertices into the parts' layout (position, normal,
// UV, influences), the bone bytes remapped through `bones`. Returns false
// when a bone byte has no joint.
template <bool le>
bool decode_vertices(const uint8_t* in, size_t count, const std::array<uint32_t, 256>& bones, uint8_t* out) noexcept {
    constexpr size_t in_size = le ? kVertexSizeLe : kVertexSizeBe;
    constexpr size_t influences = le ? kInfluencesLe : kInfluencesBe;
    constexpr size_t stride = 32 + 6 * influences;
    constexpr size_t normal_at = le ? 28 : 20;
    constexpr size_t bones_at = le ? 36 : 28;
    const auto& weights = byte_weights();
    uint32_t bad = 0;
    for (size_t v = 0; v < count; ++v, in += in_size, out += stride) {
        float position_uv[5];
        for (int k = 0; k < 5; ++k) position_uv[k] = load_f32(in + 4 * k);
        std::memcpy(out, position_uv, 12);
        store_normal(in + normal_at, out + 12);
        std::memcpy(out + 24, position_uv + 3, 8);
        float w[influences];
        if constexpr (le) {
            w[1] = weights[in[31]];
            for (size_t k = 2; k < 7; ++k) w[k] = weights[in[43 + k - 2]];
            float rest = 1.0f;
            for (size_t k = 1; k < 7; ++k) rest -= w[k];
            w[0] = std::clamp(rest, 0.0f, 1.0f);
        } else {
            const auto unpacked = unpack_weights(kelvor::load_bytes<uint32_t>(in + 20, Endian::Little));
            for (size_t k = 0; k < 4; ++k) w[k] = unpacked[k];
        }
        for (size_t k = 0; k < influences; ++k) {
            const uint32_t bone = bones[in[bones_at + k]];
            bad |= bone == kBadBone;
            store_weight(out + 32 + 6 * k, bone, w[k]);
        }
    }
    return bad == 0;
}

Result<kelvor::Mesh, AssetError> read_mesh(GameBytesReader& c, bool le, const Joints& joints,
                                           kelvor::MemoryBound& bound) {
    KELVOR_TRY(skip_name(c));
    KELVOR_TRY(skip_name(c));
    KELVOR_TRY_ASSIGN(header, c.bytes(33));
    const uint32_t vertex_count = kelvor::load_bytes<uint32_t>(header.data() + 1, kBig);
    const uint32_t face_count = kelvor::load_bytes<uint32_t>(header.data() + 5, kBig);

    const size_t in_size = le ? kVertexSizeLe : kVertexSizeBe;
    const size_t influences = le ? kInfluencesLe : kInfluencesBe;
    KELVOR_TRY_ASSIGN(stored, c.records(vertex_count, in_size));
    KELVOR_TRY(c.require(face_count, le ? 12 : 6));
    KELVOR_TRY_ASSIGN(faces, read_faces(c, face_count, le ? 4 : 2, kBig, bound));
    KELVOR_TRY(check_faces(faces, vertex_count));
    // The joint base follows the faces; the bone bytes are remapped through
    // it as the vertices are decoded.
    auto joint_base = c.read<uint32_t>(kBig);
    if (!joint_base || !c.skip_within(7)) return err(IoError::eof());

    KELVOR_TRY_ASSIGN(vertices, zeroed_vertices(vertex_count, 0, 1, influences, bound));
    const auto bones = bone_map(joints, *joint_base);
    const bool remapped = le ? decode_vertices<true>(stored.data(), vertex_count, bones, vertices.buffer.data())
                             : decode_vertices<false>(stored.data(), vertex_count, bones, vertices.buffer.data());
    if (!remapped) return err(AssetError::invalid_data());
    return kelvor::Mesh(std::move(vertices), std::move(faces));
}

Result<ModelParts, AssetError> decode_base_model(std::span<const uint8_t> data, bool le) {
    GameBytesReader c(data);
    kelvor::MemoryBound bound = kelvor::MemoryBound::for_entry(data.size());
    kelvor::Skeleton skeleton;
    KELVOR_TRY_ASSIGN(joints, read_skeleton(c, le, skeleton, bound));
    KELVOR_TRY_ASSIGN(mesh_count, c.read<uint32_t>(kBig));
    // A mesh record holds at least two name lengths, its header and the
    // joint base with its 7 bytes.
    KELVOR_TRY(c.require(mesh_count, 4 + 4 + 33 + 4 + 7));
    if (!bound.take_array<kelvor::Mesh>(mesh_count)) return err(AssetError::invalid_data());
    ModelParts parts{kelvor::Model::with_capacity(0, mesh_count), {}};
    parts.model.skeleton = std::move(skeleton);
    for (uint32_t m = 0; m < mesh_count; ++m) {
        KELVOR_TRY_ASSIGN(mesh, read_mesh(c, le, joints, bound));
        parts.model.meshes.push_back(std::move(mesh));
    }
    KELVOR_TRY_ASSIGN(ranges, read_ranges(c, kBig, le, parts.model.meshes, bound));
    parts.ranges = std::move(ranges);
    parts.bound = bound;
    return parts;
}

}  // namespace

Result<ModelParts, AssetError> decode_base_model_parts(std::span<const uint8_t> data, bool little_endian) {
    try {
        return decode_base_model(data, little_endian);
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    } catch (const std::length_error&) {
        return err(IoError::out_of_memory());
    }
}

}  // namespace evil_within
