#pragma once
// The binary FBX 7400 model writer: skeleton, materials with their diffuse
// and normal textures, meshes with normals, uv and colour layers, and for
// skinned meshes a skin deformer, one cluster per bone and a bind pose.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/cast/write_error.hpp"
#include "kelvor/fbx/fbx_document.hpp"
#include "kelvor/math/math.hpp"
#include "kelvor/model/model.hpp"

namespace kelvor {

// Writes `model` as binary FBX to `path` with its extension replaced by
// "fbx". The file appears complete or not at all. A model whose file would
// not fit the format's 32-bit offsets (4 GiB) is refused with Io
// (std::errc::file_too_large) before anything is written.
Result<void, WriteError> write_fbx_model(const Model& model, const std::filesystem::path& path);

// The whole document of `model`, the scene root named `file_stem`. Large
// arrays and the records of bones, pose nodes and clusters are made from the
// model while the document is written (expand_fbx_runs makes the records
// stand in the tree), so the model must outlive the document.
FbxDocument build_fbx_model_document(const Model& model, std::string_view file_stem);

// "Version" 232 and the properties of the two null models (skeleton root and
// scene root), with their -90 degree pre-rotation about X.
void add_null_model_properties(FbxNode& model_node);

// One texture object for `file_name`, connected to the material as
// `property_name` ("DiffuseColor" or "NormalMap").
void add_fbx_texture(FbxDocument& document, std::string_view file_name, int64_t material_id,
                     std::string_view property_name);

// The last component of `path` ('/' and '\' both separate) without its last
// extension; nothing when the path names no file (empty, a root, "..").
std::optional<std::string> fbx_path_stem(std::string_view path);

// Sixteen doubles, column-major: a matrix as FBX files store it.
using FbxMatrix = std::array<double, 16>;

// The global matrices at rest of the bones' nodes in the written scene: the
// -90 degree X pre-rotation of the skeleton root, then down the bone tree
// each node's written Lcl Translation, Lcl Rotation and Lcl Scaling, composed
// as FBX readers compose them. Bind pose nodes and cluster TransformLink use
// them so skinned meshes stay put, non-uniform scales included.
std::vector<FbxMatrix> fbx_bone_global_matrices(const std::vector<Bone>& bones);
// The pre-rotation: the global matrix of every mesh model.
FbxMatrix fbx_scene_pre_rotation();

}  // namespace kelvor
