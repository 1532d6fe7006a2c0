#include "kelvor/model/model.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <tuple>

namespace kelvor {

size_t total_vertex_count(const std::vector<Mesh>& meshes) noexcept {
    size_t total = 0;
    for (const Mesh& mesh : meshes) total += mesh.vertices.vertex_count();
    return total;
}

std::string_view model_error_text(ModelError error) noexcept {
    switch (error) {
        case ModelError::BoneParent: return "bone parent out of range";
        case ModelError::IkHandleBone: return "IK handle bone out of range";
        case ModelError::ConstraintBone: return "constraint bone out of range";
        case ModelError::MeshMaterial: return "mesh material out of range";
        case ModelError::HairMaterial: return "hair material out of range";
        case ModelError::HairParticles: return "hair strands exceed the particles";
        case ModelError::PartialVertex: return "vertex buffer holds a partial vertex";
        case ModelError::FaceIndex: return "face index out of range";
        case ModelError::BlendShapeVertex: return "blend shape vertex out of range";
        case ModelError::MeshRange: return "mesh range out of range";
        case ModelError::CopyBound: return "mesh grouping exceeds its bound";
        case ModelError::OutOfMemory: return "out of memory";
    }
    return "invalid model";
}

namespace {

bool faces_in_range(const FaceBuffer& faces, size_t vertex_count) noexcept {
    for (const Face& f : faces) {
        if (f.i0 >= vertex_count || f.i1 >= vertex_count || f.i2 >= vertex_count) return false;
    }
    return true;
}

}  // namespace

Result<void, ModelError> validate_skeleton(const Skeleton& skeleton) {
    const size_t bone_count = skeleton.bones.size();
    for (const Bone& bone : skeleton.bones) {
        if (bone.parent >= 0 && static_cast<size_t>(bone.parent) >= bone_count) return err(ModelError::BoneParent);
    }
    auto bone_ok = [&](size_t b) { return b < bone_count; };
    auto optional_bone_ok = [&](const std::optional<size_t>& b) { return !b || *b < bone_count; };
    for (const IkHandle& ik : skeleton.ik_handles) {
        if (!bone_ok(ik.start_bone) || !bone_ok(ik.end_bone) || !optional_bone_ok(ik.target_bone) ||
            !optional_bone_ok(ik.pole_vector_bone) || !optional_bone_ok(ik.pole_bone)) {
            return err(ModelError::IkHandleBone);
        }
    }
    for (const Constraint& c : skeleton.constraints) {
        if (!bone_ok(c.constraint_bone) || !bone_ok(c.target_bone)) return err(ModelError::ConstraintBone);
    }
    return {};
}

Result<void, ModelError> validate_model(const Model& model) {
    KELVOR_TRY(validate_skeleton(model.skeleton));
    const size_t material_count = model.materials.size();
    for (const Mesh& mesh : model.meshes) {
        if (mesh.material && *mesh.material >= material_count) return err(ModelError::MeshMaterial);
        if (mesh.vertices.buffer.size() % mesh.vertices.stride() != 0) return err(ModelError::PartialVertex);
        const size_t vertex_count = mesh.vertices.vertex_count();
        if (!faces_in_range(mesh.faces, vertex_count)) return err(ModelError::FaceIndex);
        for (const BlendShape& shape : mesh.blend_shapes) {
            if (!shape.vertex_positions.empty() && shape.vertex_positions.rbegin()->first >= vertex_count) {
                return err(ModelError::BlendShapeVertex);
            }
        }
    }
    for (const Hair& hair : model.hairs) {
        if (hair.material && *hair.material >= material_count) return err(ModelError::HairMaterial);
        if (hair.required_particles() > hair.particles.size()) return err(ModelError::HairParticles);
    }
    return {};
}

std::vector<std::optional<MaterialTextureRef>> dedupe_materials(Model& model) {
    std::vector<Material> unique;
    auto remap = [&](std::optional<size_t>& material) {
        if (!material) return;
        if (*material >= model.materials.size()) model_invariant_broken("material index out of range");
        const Material& m = model.materials[*material];
        const auto found = std::find(unique.begin(), unique.end(), m);
        if (found != unique.end()) {
            *material = static_cast<size_t>(found - unique.begin());
        } else {
            unique.push_back(m);
            *material = unique.size() - 1;
        }
    };
    for (Mesh& mesh : model.meshes) remap(mesh.material);
    // Hairs refer to the same list: remap them too so that they keep their
    // material (one used only by hair is kept, after the meshes' materials).
    for (Hair& hair : model.hairs) remap(hair.material);
    model.materials = std::move(unique);

    std::vector<std::optional<MaterialTextureRef>> previews;
    previews.reserve(model.materials.size());
    for (const Material& m : model.materials) {
        std::optional<MaterialTextureRef> preview;
        for (MaterialTextureUsage usage : {MaterialTextureUsage::Albedo, MaterialTextureUsage::Diffuse}) {
            const auto it = std::find_if(m.textures.begin(), m.textures.end(),
                                         [&](const MaterialTextureRef& t) { return t.texture_usage == usage; });
            if (it != m.textures.end()) {
                preview = *it;
                break;
            }
        }
        previews.push_back(std::move(preview));
    }
    return previews;
}

namespace {

using VertexRange = std::pair<uint64_t, uint64_t>;  // first vertex, count

// A target mesh is keyed by material name and the source's vertex layout.
using TargetKey = std::tuple<std::string, size_t, size_t, size_t>;

struct Target {
    Mesh mesh;
    std::map<std::string, BlendShape> shapes;
};

constexpr uint32_t kUnmapped = std::numeric_limits<uint32_t>::max();
// Marks of the counting walk of a pass: a vertex of the pass's ranges, and
// one that a face touching them pulls in. No target holds that many vertices.
constexpr uint32_t kMarked = kUnmapped - 1;
constexpr uint32_t kPulled = kUnmapped - 2;

// Makes room for `size` elements, taking the memory of a new buffer from the
// bound first: at least double the capacity, so targets fed by many sources
// do not reallocate at every pass, or exactly `size` when the bound leaves
// no more. The old buffer is not given back: for a moment both are held.
template <class V>
bool grow_for(V& v, size_t size, MemoryBound& bound) {
    if (size <= v.capacity()) return true;
    using T = typename V::value_type;
    size_t capacity = std::max(size, 2 * v.capacity());
    if (!bound.take_array<T>(capacity)) {
        capacity = size;
        if (!bound.take_array<T>(capacity)) return false;
    }
    v.reserve(capacity);
    return true;
}

// Appends source vertex v to the target and records where it went.
uint32_t copy_vertex(const Mesh& source, uint32_t v, Target& target, std::vector<uint32_t>& remap) {
    const size_t position = target.mesh.vertices.add_vertex_bytes(source.vertices.buffer.data() +
                                                                  size_t{v} * source.vertices.stride());
    const auto new_index = static_cast<uint32_t>(position);
    remap[v] = new_index;
    for (const BlendShape& shape : source.blend_shapes) {
        const auto offset = shape.vertex_positions.find(v);
        if (offset == shape.vertex_positions.end()) continue;
        auto [it, created] = target.shapes.try_emplace(shape.name);
        if (created) {
            it->second.name = shape.name;
            it->second.target_scale = shape.target_scale;
        }
        it->second.vertex_positions[new_index] = offset->second;
    }
    return new_index;
}

Result<void, ModelError> check_ranges(const std::vector<Mesh>& meshes,
                                      const std::map<std::string, std::map<uint64_t, std::vector<VertexRange>>>& grouped) {
    std::vector<bool> faces_checked(meshes.size(), false);
    for (const auto& [name, per_mesh] : grouped) {
        for (const auto& [mesh_index, ranges] : per_mesh) {
            if (mesh_index >= meshes.size()) return err(ModelError::MeshRange);
            const Mesh& mesh = meshes[mesh_index];
            const uint64_t vertex_count = mesh.vertices.vertex_count();
            if (vertex_count > kUnmapped) return err(ModelError::MeshRange);
            for (const auto& [first, count] : ranges) {
                if (first > vertex_count || count > vertex_count - first) return err(ModelError::MeshRange);
            }
            if (!faces_checked[mesh_index]) {
                if (mesh.vertices.buffer.size() % mesh.vertices.stride() != 0) return err(ModelError::PartialVertex);
                if (!faces_in_range(mesh.faces, vertex_count)) return err(ModelError::FaceIndex);
                faces_checked[mesh_index] = true;
            }
        }
    }
    return {};
}

}  // namespace

// A source mesh that one material name takes whole, in one range, is moved
// into its grouped mesh rather than copied; on OutOfMemory or CopyBound the
// model may then be left without meshes.
Result<void, ModelError> group_meshes(Model& model, std::vector<MeshMaterialRange> ranges) {
    MemoryBound bound = MemoryBound::unlimited();
    return group_meshes(model, std::move(ranges), bound);
}

Result<void, ModelError> group_meshes(Model& model, std::vector<MeshMaterialRange> ranges, MemoryBound& bound) {
    if (ranges.empty()) return {};
    try {
        // The tables below: per range its entry and at most a node of each
        // map; per source mesh its count of names.
        using PerMesh = std::map<uint64_t, std::vector<VertexRange>>;
        constexpr uint64_t kPerRange = 2 * sizeof(VertexRange) + kTreeNodeBytes<std::pair<const uint64_t, std::vector<VertexRange>>> +
                                       kTreeNodeBytes<std::pair<const std::string, PerMesh>>;
        if (!bound.take(MemoryBound::times(ranges.size(), kPerRange)) || !bound.take_array<uint32_t>(model.meshes.size()))
            return err(ModelError::CopyBound);
        // Material name -> source mesh -> ranges in input order. Ordered maps
        // make the result the same on every run.
        std::map<std::string, PerMesh> grouped;
        for (MeshMaterialRange& r : ranges) {
            grouped[std::move(r.material_name)][r.mesh].emplace_back(r.first_vertex, r.vertex_count);
        }
        KELVOR_TRY(check_ranges(model.meshes, grouped));

        // How many material names name each source mesh: a mesh that one
        // name takes whole is handed over instead of copied (below).
        std::vector<uint32_t> names_of_mesh(model.meshes.size(), 0);
        for (const auto& [name, per_mesh] : grouped) {
            for (const auto& [mesh_index, vertex_ranges] : per_mesh) ++names_of_mesh[mesh_index];
        }

        std::map<TargetKey, Target> targets;
        std::vector<uint32_t> remap;
        for (const auto& [name, per_mesh] : grouped) {
            std::optional<size_t> material;
            for (size_t m = 0; m < model.materials.size(); ++m) {
                if (model.materials[m].name == name) {
                    material = m;
                    break;
                }
            }
            for (const auto& [mesh_index, vertex_ranges] : per_mesh) {
                Mesh& source = model.meshes[mesh_index];
                VertexBuffer& sv = source.vertices;
                TargetKey key{name, sv.colors, sv.uv_layers, sv.maximum_influence};
                auto found = targets.find(key);
                if (found == targets.end()) {
                    if (!bound.take(kTreeNodeBytes<std::pair<const TargetKey, Target>>)) return err(ModelError::CopyBound);
                    found = targets.try_emplace(std::move(key)).first;
                    Target& created = found->second;
                    created.mesh.name = source.name;
                    created.mesh.skinning_method = source.skinning_method;
                    created.mesh.vertices = VertexBuffer(sv.colors, sv.uv_layers, sv.maximum_influence);
                }
                Target& target = found->second;
                target.mesh.material = material;

                // One range of every vertex, in order, into an empty target:
                // each vertex would be copied to its own position and each
                // face kept as it is, so the source's buffers become the
                // target's (no new memory). Only when no other name needs the
                // source and it has no blend shapes to regroup.
                const uint64_t source_vertices = sv.vertex_count();
                if (names_of_mesh[mesh_index] == 1 && vertex_ranges.size() == 1 &&
                    vertex_ranges[0] == VertexRange{0, source_vertices} && source.blend_shapes.empty() &&
                    target.mesh.vertices.buffer.empty() && target.mesh.faces.empty()) {
                    target.mesh.vertices.buffer = std::move(sv.buffer);
                    target.mesh.faces = std::move(source.faces);
                    continue;
                }

                // The pass in two walks: the first marks the ranges' vertices
                // and counts the faces that touch them and the vertices those
                // faces pull in, so that the target's room is taken from the
                // bound and reserved before anything is copied; the second
                // copies. Each range lies below source_vertices (checked), so
                // the sums cannot wrap.
                if (!grow_for(remap, source_vertices, bound)) return err(ModelError::CopyBound);
                remap.assign(source_vertices, kUnmapped);
                uint64_t pass_vertices = 0;
                for (const auto& [first, count] : vertex_ranges) {
                    for (uint64_t v = first; v < first + count; ++v) remap[v] = kMarked;
                    pass_vertices += count;
                }
                uint64_t pass_faces = 0;
                for (const Face& f : source.faces) {
                    const bool ma = remap[f.i0] != kUnmapped;
                    const bool mb = remap[f.i1] != kUnmapped;
                    const bool mc = remap[f.i2] != kUnmapped;
                    if (!ma && !mb && !mc) continue;
                    ++pass_faces;
                    for (uint32_t v : {f.i0, f.i1, f.i2}) {
                        if (remap[v] != kUnmapped) continue;
                        remap[v] = kPulled;
                        ++pass_vertices;
                    }
                }
                const size_t stride = sv.stride();
                if (!grow_for(target.mesh.vertices.buffer,
                              target.mesh.vertices.buffer.size() + static_cast<size_t>(pass_vertices) * stride, bound) ||
                    !grow_for(target.mesh.faces.faces(), target.mesh.faces.size() + static_cast<size_t>(pass_faces),
                              bound))
                    return err(ModelError::CopyBound);

                std::fill(remap.begin(), remap.end(), kUnmapped);
                for (const auto& [first, count] : vertex_ranges) {
                    for (uint64_t v = first; v < first + count; ++v) {
                        copy_vertex(source, static_cast<uint32_t>(v), target, remap);
                    }
                }
                for (const Face& f : source.faces) {
                    const bool ma = remap[f.i0] != kUnmapped;
                    const bool mb = remap[f.i1] != kUnmapped;
                    const bool mc = remap[f.i2] != kUnmapped;
                    if (!ma && !mb && !mc) continue;
                    // The face and each vertex it pulls in.
                    const uint32_t a = ma ? remap[f.i0] : copy_vertex(source, f.i0, target, remap);
                    const uint32_t b = mb ? remap[f.i1] : copy_vertex(source, f.i1, target, remap);
                    const uint32_t c = mc ? remap[f.i2] : copy_vertex(source, f.i2, target, remap);
                    target.mesh.faces.push(a, b, c);
                }
            }
        }

        if (!bound.take_array<Mesh>(targets.size())) return err(ModelError::CopyBound);
        std::vector<Mesh> grouped_meshes;
        grouped_meshes.reserve(targets.size());
        for (auto& [key, target] : targets) {
            target.mesh.blend_shapes.reserve(target.shapes.size());
            for (auto& [shape_name, shape] : target.shapes) target.mesh.blend_shapes.push_back(std::move(shape));
            grouped_meshes.push_back(std::move(target.mesh));
        }
        model.meshes = std::move(grouped_meshes);
        return {};
    } catch (const std::bad_alloc&) {
        return err(ModelError::OutOfMemory);
    } catch (const std::length_error&) {
        return err(ModelError::OutOfMemory);
    }
}

uint64_t model_writers_held_bytes(const Model& model) noexcept {
    // Measured over the seven writers writing at once, with room to spare
    // (each figure's measure in its comment): per mesh its nodes, names and
    // streamed arrays' sources (23 KB, 21 KB of them the FBX geometry and
    // model objects), and per skinned mesh its deformer and bind pose (7 KB);
    constexpr uint64_t kPerMesh = 28 << 10;
    constexpr uint64_t kPerSkin = 8 << 10;
    // per bone of the skeleton the FBX skin's table entries: its cluster
    // count, list start, last vertex, write cursor, clustered and posed
    // index; per bone that weights a vertex of the mesh (at most one a weight
    // slot) its cluster's and pose's records (80 B); per weight slot at most
    // one 5-byte step of a bone's vertex list.
    constexpr uint64_t kSkinPerBone = 4 + 8 + 4 + 8 + 4 + 4;
    constexpr uint64_t kSkinPerClusteredBone = 96;
    constexpr uint64_t kSkinPerSlot = 5;
    const uint64_t bones = model.skeleton.bones.size();
    uint64_t total = 0;
    for (const Mesh& mesh : model.meshes) {
        total = MemoryBound::plus(total, kPerMesh);
        if (mesh.vertices.maximum_influence == 0 || bones == 0) continue;
        const uint64_t slots = MemoryBound::times(mesh.vertices.vertex_count(), mesh.vertices.maximum_influence);
        total = MemoryBound::plus(total, kPerSkin);
        total = MemoryBound::plus(total, MemoryBound::times(bones, kSkinPerBone));
        total = MemoryBound::plus(total, MemoryBound::times(std::min(bones, slots), kSkinPerClusteredBone));
        total = MemoryBound::plus(total, MemoryBound::times(slots, kSkinPerSlot));
    }
    return total;
}

uint64_t material_held_bytes(const Material& material) noexcept {
    // Measured over the seven writers writing at once, with room to spare
    // (each figure's measure in its comment):
    // per material the cast node, the FBX material object and the Maya
    // shading nodes (2.6 KB), and eight copies of its name (Maya's node
    // names, the cast and FBX names) per byte of it;
    constexpr uint64_t kWritersPerMaterial = 3 << 10;
    constexpr uint64_t kNameCopies = 10;
    // per texture reference the cast "file" node, its path property and the
    // material's slot property (0.93 KB) beside a copy of the file name;
    constexpr uint64_t kWritersPerTexture = 1280;
    // per FBX texture object (the first albedo or diffuse texture and the
    // first normal map of a material) its nodes and connection (6.1 KB) and
    // about five copies of the file name;
    constexpr uint64_t kFbxTexture = 7 << 10;
    constexpr uint64_t kFbxNameCopies = 6;
    constexpr uint64_t kFbxTextures = 2;
    // and the Maya path of the main texture, its quotes escaped (at most two
    // bytes a byte).
    constexpr uint64_t kMayaPathCopies = 2;
    using B = MemoryBound;

    uint64_t total = B::plus(kWritersPerMaterial, B::times(material.name.size(), kNameCopies));
    total = B::plus(total, string_heap_bytes(material.name.size()));
    total = B::plus(total, B::times(material.textures.capacity(), sizeof(MaterialTextureRef)));
    total = B::plus(total, B::times(material.parameters.capacity(), sizeof(MaterialParameter)));
    uint64_t longest = 0;
    for (const MaterialTextureRef& texture : material.textures) {
        const uint64_t file = string_heap_bytes(texture.file_name.size());
        total = B::plus(total, B::plus(B::times(file, 2), string_heap_bytes(texture.texture_key.size())));
        total = B::plus(total, kWritersPerTexture);
        longest = std::max<uint64_t>(longest, texture.file_name.size());
    }
    // The cast writes each parameter as a node of its own, as it does a texture.
    for (const MaterialParameter& parameter : material.parameters)
        total = B::plus(total, B::plus(string_heap_bytes(parameter.value.text.size()), kWritersPerTexture));
    if (!material.textures.empty()) {
        const uint64_t fbx_textures = std::min<uint64_t>(material.textures.size(), kFbxTextures);
        total = B::plus(total, B::times(fbx_textures, B::plus(kFbxTexture, B::times(longest, kFbxNameCopies))));
        total = B::plus(total, B::times(longest, kMayaPathCopies));
    }
    return total;
}

}  // namespace kelvor
