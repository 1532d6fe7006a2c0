#pragma once
// The in-memory model: skeleton, meshes, hair, materials and the up axis.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/math/math.hpp"
#include "kelvor/model/face_buffer_ext.hpp"
#include "kelvor/model/hair.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/model/skeleton.hpp"
#include "kelvor/model/vertex_buffer.hpp"
#include "kelvor/utils/memory_bound.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

enum class UpAxis : uint8_t { X = 0, Y = 1, Z = 2 };

enum class SkinningMethod : uint8_t { Linear = 0, Quaternion = 1 };

struct BlendShape {
    std::string name;
    // Vertex position -> offset from that vertex's base position.
    std::map<uint32_t, Vector3> vertex_positions;
    float target_scale = 1.0f;
};

struct Mesh {
    std::optional<std::string> name;
    VertexBuffer vertices;
    FaceBuffer faces;
    std::optional<size_t> material;
    SkinningMethod skinning_method = SkinningMethod::Linear;
    std::vector<BlendShape> blend_shapes;

    Mesh() = default;
    Mesh(VertexBuffer vertices_, FaceBuffer faces_) : vertices(std::move(vertices_)), faces(std::move(faces_)) {}
};

struct Model {
    Skeleton skeleton;
    std::vector<Mesh> meshes;
    std::vector<Hair> hairs;
    std::vector<Material> materials;
    UpAxis up_axis = UpAxis::Z;

    static Model with_capacity(size_t bones, size_t meshes) {
        Model m;
        m.skeleton.bones.reserve(bones);
        m.meshes.reserve(meshes);
        return m;
    }
};

// The sum of the vertex counts of the meshes.
size_t total_vertex_count(const std::vector<Mesh>& meshes) noexcept;

// What is wrong with a model built from outside data.
enum class ModelError : uint8_t {
    BoneParent,        // a bone's parent is not below the bone count
    IkHandleBone,      // an IK handle names a bone that does not exist
    ConstraintBone,    // a constraint names a bone that does not exist
    MeshMaterial,      // a mesh's material is not below the material count
    HairMaterial,      // a hair's material is not below the material count
    HairParticles,     // the strands need more particles than the hair holds
    PartialVertex,     // a vertex buffer does not hold a whole number of vertices
    FaceIndex,         // a face index is not below the mesh's vertex count
    BlendShapeVertex,  // a blend shape moves a vertex the mesh does not have
    MeshRange,         // a grouping range names a mesh or vertices that do not exist
    CopyBound,         // grouping would copy more vertices and faces than its bound allows
    OutOfMemory,       // storage for the data cannot be obtained
};

std::string_view model_error_text(ModelError error) noexcept;

// Checks the skeleton's indices alone (bone parents, IK handle and constraint
// bones), for decoders that fill world transforms before the model is whole.
Result<void, ModelError> validate_skeleton(const Skeleton& skeleton);

// Checks every index the writers and operations follow: bone parents, IK and
// constraint bones, mesh and hair materials, hair particle counts, whole
// vertices, face indices and blend-shape vertices. Decoders call it before
// handing a model on, so damaged data becomes an error instead of a broken
// invariant.
Result<void, ModelError> validate_model(const Model& model);

// The first texture of usage Albedo, else the first of usage Diffuse.
// Rewrites `materials` to the distinct materials in order of first use by a
// mesh (or a hair) and remaps the meshes' and hairs' material positions;
// returns per new material its preview texture.
std::vector<std::optional<MaterialTextureRef>> dedupe_materials(Model& model);

// One entry of a model's material table: a range of one stored mesh's
// vertices assigned to a named material.
struct MeshMaterialRange {
    std::string material_name;
    uint64_t mesh = 0;
    uint64_t first_vertex = 0;
    uint64_t vertex_count = 0;
};

// Rebuilds the meshes so that there is one mesh per material name and vertex
// layout. An empty range list leaves the model unchanged. A range naming a
// mesh or vertices that do not exist, or a face index outside its mesh, gives
// MeshRange / FaceIndex and leaves the model unchanged. The resulting meshes
// are ordered by material name, then by layout (colors, uv layers, maximum
// influence); blend shapes by name.
// `bound` takes, before room is reserved for them, the bytes of the grouped
// meshes' vertex and face buffers as allocated (every pass over a source
// counted, so overlapping ranges count each time they copy a vertex), of the
// ranges' tables and of the meshes; a source handed over whole takes nothing
// new. When the bound has no room the call gives CopyBound; the model may
// then have lost meshes. Without a bound nothing is counted.
Result<void, ModelError> group_meshes(Model& model, std::vector<MeshMaterialRange> ranges, MemoryBound& bound);
Result<void, ModelError> group_meshes(Model& model, std::vector<MeshMaterialRange> ranges);

// The bytes the model writers hold for the meshes beyond the model while they
// write it, every file type at once (they run side by side): per mesh its
// nodes and tables, and per skinned mesh the skin's deformer, bind pose and
// tables (per bone of the skeleton, per bone that weights a vertex, and up to
// 5 bytes per weight slot). Vertex and face data are
// streamed from the model and take nothing here; what the writers hold per
// material is counted with the material (material_held_bytes).
uint64_t model_writers_held_bytes(const Model& model) noexcept;

// The bytes a material holds beyond its `Material` object, with what the
// model writers hold for it while they write (every file type at once): its
// name and the writers' copies of it, its texture list and parameters as
// allocated, every texture reference's file name and key, and the writers'
// records of each reference (a node with a copy of the file name per
// reference, a texture node with copies of the name for each of the two
// textures a material shows, the main texture's path). A model's materials
// are charged with it as they are made, so that a model whose materials name
// more textures than its bound pays for stops before they are all held.
uint64_t material_held_bytes(const Material& material) noexcept;

}  // namespace kelvor
