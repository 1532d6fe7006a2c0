/*
 * Converts a Model into a tree of Cast nodes and writes it to a file. build_and_write makes a root
 * holding a meta node and one "modl" node, then adds the skeleton, the materials, the meshes and
 * the hairs in that order. Bones and materials come first because later nodes refer to them by the
 * hash of their node, passed along through BoneHashes and the material hash vector. The large mesh
 * and hair arrays are streamed properties whose callbacks read the model only during
 * write_cast_file, so the model must stay alive until that call returns. write_cast_model wraps
 * the whole build and write, turning allocation and length failures into a reserve WriteError.
 */
#include "kelvor/model/model_file_type_cast.hpp"

#include <cstring>
#include <map>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "array_elements.hpp"
#include "kelvor/cast/cast.hpp"

namespace kelvor {

namespace {

using Id = CastPropertyId;

void add_bool(CastNode& node, std::string_view name, bool value) {
    add_cast_property(node, Id::Byte, name).push_bool(value);
}
// Nodes refer to one another through these 64-bit Long properties that hold a node hash.
void add_hash(CastNode& node, std::string_view name, uint64_t hash) {
    add_cast_property(node, Id::Long, name).push_u64(hash);
}

// Any value outside the three enumerators falls through to "z", the same text as UpAxis::Z.
std::string_view up_axis_text(UpAxis axis) {
    switch (axis) {
        case UpAxis::X: return "x";
        case UpAxis::Y: return "y";
        case UpAxis::Z: return "z";
    }
    return "z";
}

// Returns an empty view for Unknown, Count and any other value; material_slot_name takes the empty
// view to mean that the texture or parameter needs an extra slot.
std::string_view usage_slot(MaterialTextureUsage usage) {
    switch (usage) {
        case MaterialTextureUsage::Albedo: return "albedo";
        case MaterialTextureUsage::Diffuse: return "diffuse";
        case MaterialTextureUsage::Specular: return "specular";
        case MaterialTextureUsage::Normal: return "normal";
        case MaterialTextureUsage::Emissive: return "emissive";
        case MaterialTextureUsage::EmissiveMask: return "emask";
        case MaterialTextureUsage::EmissiveStrength: return "estrength";
        case MaterialTextureUsage::Gloss: return "gloss";
        case MaterialTextureUsage::Roughness: return "roughness";
        case MaterialTextureUsage::AmbientOcclusion: return "ao";
        case MaterialTextureUsage::Anisotropy: return "aniso";
        case MaterialTextureUsage::Cavity: return "cavity";
        case MaterialTextureUsage::Metalness: return "metal";
        case MaterialTextureUsage::Unknown:
        case MaterialTextureUsage::Count: break;
    }
    return {};
}

// A prefix followed by a number in decimal. (Built by appending: GCC 12
// warns falsely about the inlined operator+ of a literal and a string.)
std::string numbered(std::string_view prefix, uint64_t n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

// Post-increments the caller's counter, so successive calls for one material give "extra0",
// "extra1" and so on, with no name repeated.
std::string extra_slot(uint32_t& counter) { return numbered("extra", counter++); }

// Bone index -> hash of its "bone" node.
class BoneHashes {
public:
    // Index i holds the hash of the node written for bone i. An empty vector, as for a skeleton
    // without bones, makes every add a no-op.
    explicit BoneHashes(std::vector<uint64_t> hashes) : hashes_(std::move(hashes)) {}
    // A reference to a bone the skeleton does not have is left out.
    void add(CastNode& node, std::string_view name, size_t bone) const {
        if (bone < hashes_.size()) add_hash(node, name, hashes_[bone]);
    }
    void add(CastNode& node, std::string_view name, const std::optional<size_t>& bone) const {
        // An absent optional writes nothing, so that property is simply missing from the node.
        if (bone) add(node, name, *bone);
    }

private:
    std::vector<uint64_t> hashes_;
};

BoneHashes write_skeleton(CastNode& modl, const Skeleton& skeleton) {
    std::vector<uint64_t> hashes;
    // A skeleton with no bones writes no "skel" node at all, even if it lists IK handles or
    // constraints.
    if (skeleton.bones.empty()) return BoneHashes(std::move(hashes));
    CastNode& skel = add_cast_child(modl, "skel");
    hashes.reserve(skeleton.bones.size());
    for (size_t i = 0; i < skeleton.bones.size(); ++i) {
        const Bone& bone = skeleton.bones[i];
        CastNode& node = add_cast_child(skel, "bone");
        // An unnamed bone is named from its index, e.g. bone 7 becomes "kelvor_bone_7".
        add_cast_string(node, "n", bone.name ? *bone.name : numbered("kelvor_bone_", i));
        // The parent is written as the raw signed index, without any check against the bone count.
        add_cast_property(node, Id::Integer, "p").push_i32(bone.parent);
        add_bool(node, "ssc", bone.segment_scale_compensate);
        add_cast_property(node, Id::Vector3, "lp").push(bone.local_position);
        add_cast_property(node, Id::Vector4, "lr").push(bone.local_rotation);
        add_cast_property(node, Id::Vector3, "wp").push(bone.world_position);
        add_cast_property(node, Id::Vector4, "wr").push(bone.world_rotation);
        add_cast_property(node, Id::Vector3, "s").push(bone.local_scale);
        // Position i of hashes is bone i, which lets the IK handles and constraints below refer to
        // bones by hash.
        hashes.push_back(node.hash());
    }
    // BoneHashes is built only after every bone is written, since a handle or constraint may name
    // any bone, including later ones.
    BoneHashes bones(std::move(hashes));
    for (const IkHandle& ik : skeleton.ik_handles) {
        CastNode& node = add_cast_child(skel, "ikhd");
        if (ik.name) add_cast_string(node, "n", *ik.name);
        bones.add(node, "sb", ik.start_bone);
        bones.add(node, "eb", ik.end_bone);
        bones.add(node, "tb", ik.target_bone);
        if (ik.target_offset) add_cast_property(node, Id::Vector3, "to").push(*ik.target_offset);
        bones.add(node, "pv", ik.pole_vector_bone);
        bones.add(node, "pb", ik.pole_bone);
        add_bool(node, "tr", ik.use_target_rotation);
    }
    for (const Constraint& c : skeleton.constraints) {
        CastNode& node = add_cast_child(skel, "cnst");
        if (c.name) add_cast_string(node, "n", *c.name);
        // A constraint type outside these three cases writes no "ct" property.
        switch (c.constraint_type) {
            case ConstraintType::Point: add_cast_string(node, "ct", "pt"); break;
            case ConstraintType::Orient: add_cast_string(node, "ct", "or"); break;
            case ConstraintType::Scale: add_cast_string(node, "ct", "sc"); break;
        }
        bones.add(node, "cb", c.constraint_bone);
        bones.add(node, "tb", c.target_bone);
        // "mo" and "co" are alternatives. None and Maintain write only the flag, while Vector and
        // Rotation write only the offset, as a Vector3 or a Vector4 under the same name.
        switch (c.offset.kind) {
            case ConstraintOffset::Kind::None: add_bool(node, "mo", false); break;
            case ConstraintOffset::Kind::Maintain: add_bool(node, "mo", true); break;
            case ConstraintOffset::Kind::Vector: add_cast_property(node, Id::Vector3, "co").push(c.offset.vector); break;
            case ConstraintOffset::Kind::Rotation:
                add_cast_property(node, Id::Vector4, "co").push(c.offset.rotation);
                break;
        }
        add_cast_property(node, Id::Float, "wt").push_f32(c.weight);
        add_bool(node, "sx", c.skip_x);
        add_bool(node, "sy", c.skip_y);
        add_bool(node, "sz", c.skip_z);
    }
    return bones;
}

// Hashes come back in material order, so material_hashes[i] is the "matl" node of materials[i].
std::vector<uint64_t> write_materials(CastNode& modl, const std::vector<Material>& materials) {
    std::vector<uint64_t> hashes;
    hashes.reserve(materials.size());
    for (const Material& material : materials) {
        CastNode& matl = add_cast_child(modl, "matl");
        add_cast_string(matl, "n", material.name);
        add_cast_string(matl, "t", "pbr");
        // counter and used start fresh for each material, so slot names are unique only within one
        // material. Textures claim their names first, then parameters.
        uint32_t counter = 0;
        std::set<std::string> used;
        for (const MaterialTextureRef& texture : material.textures) {
            // For two Normal textures, the first takes "normal" and the second takes the next
            // extra name, e.g. "extra0".
            const std::string slot = material_slot_name(counter, used, texture.texture_usage);
            CastNode& file = add_cast_child(matl, "file");
            add_cast_string(file, "p", texture.file_name);
            // The file node is a child of matl, and matl points to it through a Long property
            // named after the slot.
            add_hash(matl, slot, file.hash());
        }
        for (const MaterialParameter& parameter : material.parameters) {
            // The slot is claimed before the Text check, so a skipped text parameter still uses up
            // its name or an extra number.
            const std::string slot = material_slot_name(counter, used, parameter.usage);
            if (parameter.value.kind == MaterialParameterValue::Kind::Text) continue;
            CastNode& colr = add_cast_child(matl, "colr");
            // Every kind other than LinearColor that reaches this line is tagged "srgb".
            add_cast_string(colr, "cs", parameter.value.kind == MaterialParameterValue::Kind::LinearColor ? "linear" : "srgb");
            add_cast_property(colr, Id::Vector4, "rgba").push(parameter.value.color);
            add_hash(matl, slot, colr.hash());
        }
        hashes.push_back(matl.hash());
    }
    return hashes;
}

// The large arrays of a mesh or hair are streamed: each property reads its
// elements from the model while the file is written, so the tree holds no
// copy of them. The model outlives the tree (both live through one write).

// One fixed-size attribute of every vertex.
Result<void, WriteError> add_column(CastNode& node, Id id, std::string_view name, const VertexBuffer& vb,
                                    size_t offset, size_t size) {
    // Copies `size` bytes at `offset` inside every vertex record. For example, a position column
    // (offset kPositionOffset, 12 bytes) reads vertex 5 from data + offset + 5 * stride.
    CastProperty& p = add_cast_property(node, id, name);
    const size_t stride = vb.stride();
    // No offset is added to the data of an empty buffer (a null pointer).
    const uint8_t* data = vb.buffer.data();
    return p.stream(vb.vertex_count(), [=](uint64_t first, size_t count, uint8_t* out) {
        // Returning here keeps the pointer arithmetic below from running on the null data of an
        // empty buffer.
        if (count == 0) return;
        const uint8_t* in = data + offset + first * stride;
        for (size_t i = 0; i < count; ++i, in += stride, out += size) std::memcpy(out, in, size);
    });
}

// Calls `body` with the index type as a compile-time constant, so per-element
// loops do not branch on it.
template <class Body>
inline void with_index_type(Id type, Body&& body) {
    // Every type other than Byte or Short is encoded as Integer.
    switch (type) {
        case Id::Byte: body(std::integral_constant<Id, Id::Byte>{}); break;
        case Id::Short: body(std::integral_constant<Id, Id::Short>{}); break;
        default: body(std::integral_constant<Id, Id::Integer>{}); break;
    }
}

// The bone and the value of every weight slot of every vertex, vertex by
// vertex: element k is slot k % slots of vertex k / slots.
Result<void, WriteError> add_weights(CastNode& node, const VertexBuffer& vb, Id bone_type) {
    const size_t slots = vb.maximum_influence;
    const size_t stride = vb.stride();
    // The product is taken in 64 bits, so that 100000 vertices with 4 slots give 400000 elements
    // for both "wb" and "wv".
    const uint64_t values = uint64_t{vb.vertex_count()} * slots;
    const uint8_t* data = vb.buffer.data();  // null for an empty buffer: offsets only per element
    // Weight slots start at weight_offset(0) and are kWeightSize apart. Each slot holds a 2-byte
    // bone index followed by a 4-byte float weight, as the reads below show.
    const size_t weights = vb.layout().weight_offset(0);
    auto slot = [=](uint64_t v, size_t j) { return data + weights + v * stride + j * VertexLayout::kWeightSize; };
    CastProperty& wb = add_cast_property(node, bone_type, "wb");
    // KELVOR_TRY returns early on failure, so "wv" is never added when "wb" fails.
    KELVOR_TRY(wb.stream(values, [=](uint64_t first, size_t count, uint8_t* out) {
        with_index_type(bone_type, [&](auto type) {
            for_components(first, count, slots, [&](uint64_t v, size_t j) {
                uint16_t bone;
                // memcpy is used because a slot address inside the byte buffer need not be aligned
                // for uint16_t.
                std::memcpy(&bone, slot(v, j), 2);
                out = put_cast_index(out, type, bone);
            });
        });
    }));
    CastProperty& wv = add_cast_property(node, Id::Float, "wv");
    return wv.stream(values, [=](uint64_t first, size_t count, uint8_t* out) {
        for_components(first, count, slots, [&](uint64_t v, size_t j) {
            std::memcpy(out, slot(v, j) + 2, 4);
            out += 4;
        });
    });
}

// The three indices of every face with the opposite winding: i2, i1, i0.
Result<void, WriteError> add_faces(CastNode& node, const Mesh& mesh, size_t vertex_count) {
    // The index width is picked from the vertex count, so every face index fits in it.
    const Id type = cast_index_type(vertex_count);
    CastProperty& f = add_cast_property(node, type, "f");
    const FaceBuffer& faces = mesh.faces;
    // Element k is corner k % 3 of face k / 3. For example, element 7 is corner 1 of face 2 and is
    // written from i1.
    return f.stream(uint64_t{faces.size()} * 3, [type, &faces](uint64_t first, size_t count, uint8_t* out) {
        with_index_type(type, [&](auto t) {
            for_components(first, count, 3, [&](uint64_t face, size_t corner) {
                const Face& f = faces[face];
                out = put_cast_index(out, t, corner == 0 ? f.i2 : corner == 1 ? f.i1 : f.i0);
            });
        });
    });
}

Result<void, WriteError> write_mesh(CastNode& modl, const Mesh& mesh, bool has_bones, Id bone_type,
                                    const std::vector<uint64_t>& material_hashes) {
    const VertexBuffer& vb = mesh.vertices;
    const VertexLayout layout = vb.layout();
    const size_t vertex_count = vb.vertex_count();
    CastNode& node = add_cast_child(modl, "mesh");
    if (mesh.name) add_cast_string(node, "n", *mesh.name);
    // These one-byte counts match the loops below, which add the colour columns c0.. and UV
    // columns u0.., and the number of weight slots per vertex.
    add_cast_property(node, Id::Byte, "ul").push_u8(static_cast<uint8_t>(vb.uv_layers));
    add_cast_property(node, Id::Byte, "mi").push_u8(static_cast<uint8_t>(vb.maximum_influence));
    add_cast_property(node, Id::Byte, "cl").push_u8(static_cast<uint8_t>(vb.colors));
    add_cast_string(node, "sm", mesh.skinning_method == SkinningMethod::Quaternion ? "quaternion" : "linear");
    // Positions and normals are three floats each, so 12 bytes per vertex.
    KELVOR_TRY(add_column(node, Id::Vector3, "vp", vb, VertexLayout::kPositionOffset, 12));
    KELVOR_TRY(add_column(node, Id::Vector3, "vn", vb, VertexLayout::kNormalOffset, 12));
    for (size_t c = 0; c < vb.colors; ++c) {
        // Each colour set is copied as one 4-byte Integer per vertex, named c0, c1 and so on.
        KELVOR_TRY(add_column(node, Id::Integer, numbered("c", c), vb, layout.color_offset(c), 4));
    }
    for (size_t k = 0; k < vb.uv_layers; ++k) {
        // Each UV layer is two floats (8 bytes) per vertex, named u0, u1 and so on.
        KELVOR_TRY(add_column(node, Id::Vector2, numbered("u", k), vb, layout.uv_offset(k), 8));
    }
    // Weights are written only when the skeleton has bones, whatever the mesh's maximum_influence.
    // Without bones, "mi" can still be nonzero while no "wb" or "wv" is present.
    if (has_bones) KELVOR_TRY(add_weights(node, vb, bone_type));
    KELVOR_TRY(add_faces(node, mesh, vertex_count));
    // A material index past the list leaves the "m" property out.
    if (mesh.material && *mesh.material < material_hashes.size()) add_hash(node, "m", material_hashes[*mesh.material]);

    for (const BlendShape& shape : mesh.blend_shapes) {
        CastNode& blsh = add_cast_child(node, "blsh");
        add_cast_string(blsh, "n", shape.name);
        // "b" holds the hash of the mesh node that this shape belongs to.
        add_hash(blsh, "b", node.hash());
        add_cast_property(blsh, Id::Float, "ts").push_f32(shape.target_scale);
        const auto& positions = shape.vertex_positions;
        // The map is ordered, so its last key is the largest vertex index, or 0 when the map is
        // empty. This sets vi_type so that every key fits.
        const uint64_t largest = positions.empty() ? 0 : positions.rbegin()->first;
        const Id vi_type = cast_index_type(largest);
        // The map is walked in order, each source keeping its place between
        // the consecutive ranges it is asked for.
        using Entry = std::map<uint32_t, Vector3>::const_iterator;
        CastProperty& vi = add_cast_property(blsh, vi_type, "vi");
        KELVOR_TRY(vi.stream(positions.size(), [&positions, vi_type, at = Entry{}](uint64_t first, size_t count,
                                                                                     uint8_t* out) mutable {
            if (first == 0) at = positions.begin();
            for (size_t i = 0; i < count; ++i, ++at) out = put_cast_index(out, vi_type, at->first);
        }));
        CastProperty& vp = add_cast_property(blsh, Id::Vector3, "vp");
        KELVOR_TRY(vp.stream(positions.size(), [&positions, &vb, at = Entry{}](uint64_t first, size_t count,
                                                                               uint8_t* out) mutable {
            if (first == 0) at = positions.begin();
            for (size_t i = 0; i < count; ++i, ++at, out += 12) {
                // The written position is absolute: base position plus stored offset. For example,
                // base (1, 2, 3) with offset (0, 0.5, 0) writes (1, 2.5, 3).
                const Vector3 v = vb.vertex(at->first).position() + at->second;
                std::memcpy(out, &v.x, 4);
                std::memcpy(out + 4, &v.y, 4);
                std::memcpy(out + 8, &v.z, 4);
            }
        }));
    }
    return {};
}

Result<void, WriteError> write_hair(CastNode& modl, const Hair& hair, const std::vector<uint64_t>& material_hashes) {
    CastNode& node = add_cast_child(modl, "hair");
    if (hair.name) add_cast_string(node, "n", *hair.name);
    uint64_t largest = 0;
    // The largest segment value picks the narrowest index type that holds every entry of "se".
    for (uint32_t s : hair.segments) largest = std::max<uint64_t>(largest, s);
    const Id se_type = cast_index_type(largest);
    const std::vector<uint32_t>& segments = hair.segments;
    CastProperty& se = add_cast_property(node, se_type, "se");
    KELVOR_TRY(se.stream(segments.size(), [&segments, se_type](uint64_t first, size_t count, uint8_t* out) {
        // Unlike the blend shape sources, this one indexes by first + i, so the order in which
        // ranges are requested does not matter.
        for (size_t i = 0; i < count; ++i) out = put_cast_index(out, se_type, segments[first + i]);
    }));
    const std::vector<Vector3>& particles = hair.particles;
    CastProperty& pt = add_cast_property(node, Id::Vector3, "pt");
    KELVOR_TRY(pt.stream(particles.size(), [&particles](uint64_t first, size_t count, uint8_t* out) {
        for (size_t i = 0; i < count; ++i, out += 12) {
            const Vector3& p = particles[first + i];
            std::memcpy(out, &p.x, 4);
            std::memcpy(out + 4, &p.y, 4);
            std::memcpy(out + 8, &p.z, 4);
        }
    }));
    // As for meshes, an out-of-range material index leaves the reference out.
    if (hair.material && *hair.material < material_hashes.size()) add_hash(node, "m", material_hashes[*hair.material]);
    return {};
}

Result<void, WriteError> build_and_write(const std::filesystem::path& path, const Model& model) {
    CastNode root = create_cast_root();
    // The meta node is added to the root before "modl", so it comes first among the root's
    // children.
    add_cast_meta(root, model.up_axis);
    CastNode& modl = add_cast_child(root, "modl");

    // The returned BoneHashes is dropped because meshes name bones by index in "wb", not by hash.
    write_skeleton(modl, model.skeleton);
    const std::vector<uint64_t> material_hashes = write_materials(modl, model.materials);

    const size_t bone_count = model.skeleton.bones.size();
    // One bone index type, set by the total bone count, serves every mesh's "wb".
    const Id bone_type = cast_index_type(bone_count);
    for (const Mesh& mesh : model.meshes) {
        KELVOR_TRY(write_mesh(modl, mesh, bone_count > 0, bone_type, material_hashes));
    }
    for (const Hair& hair : model.hairs) KELVOR_TRY(write_hair(modl, hair, material_hashes));
    // The streamed callbacks run during this call and read the model's buffers.
    return write_cast_file(path, root);
}

}  // namespace

// Adds a meta node holding fixed author and source strings and the up axis as "x", "y" or "z".
void add_cast_meta(CastNode& root, UpAxis up_axis) {
    CastNode& meta = add_cast_child(root, "meta");
    add_cast_string(meta, "a", "Brennic");
    add_cast_string(meta, "s", "Exported by KelvorLib");
    add_cast_string(meta, "up", up_axis_text(up_axis));
}

// Returns the usage's fixed name if it is still free, or otherwise the next extra name. Extra
// names are not stored in `used`, and none of the fixed names starts with "extra", so the two
// kinds cannot collide. For example, an Unknown usage gives "extra0", then a second Albedo gives
// "extra1".
std::string material_slot_name(uint32_t& counter, std::set<std::string>& used, MaterialTextureUsage usage) {
    const std::string_view named = usage_slot(usage);
    std::string name = named.empty() ? extra_slot(counter) : std::string(named);
    // A name that is already taken gets a fresh extra number rather than a suffix.
    if (used.contains(name)) return extra_slot(counter);
    used.insert(name);
    return name;
}

Result<void, WriteError> write_cast_model(const std::filesystem::path& path, const Model& model) {
    // A bad_alloc or length_error thrown while building or writing becomes a reserve error. Any
    // other exception propagates to the caller.
    try {
        return build_and_write(path, model);
    } catch (const std::bad_alloc&) {
        return err(WriteError::reserve());
    } catch (const std::length_error&) {
        return err(WriteError::reserve());
    }
}

}  // namespace kelvor
