#pragma once
// Model entries (resource type "model", static meshes) and base model entries
// (resource type "baseModel", skinned meshes with their skeleton), decoded
// into the model library's `Model`.
//
// Both decoders work in two steps. The byte step (`decode_model_parts`,
// `decode_base_model_parts`) reads the mesh records as stored, one mesh part
// per record, and the material ranges; it needs nothing but the entry's bytes
// (the fuzz targets and benchmarks call it directly). The finishing step turns
// the distinct range names into materials and regroups the parts into one
// mesh per material (`group_meshes`).
//
// Limits enforced on the bytes (everything else is read as stored):
// - every count (meshes, vertices, indices, faces, joints, ranges) is checked
//   against the bytes that remain before anything is reserved for it; a short
//   entry is `Io` (unexpected end of data);
// - every face index lies below its mesh's vertex count, every range names a
//   mesh that exists and vertices inside it, every bone parent is a root or
//   a joint below the joint count and no parent chain loops, every remap byte
//   lies inside the remap table and every remapped bone index inside it and
//   below the bone count: otherwise `InvalidData`;
// - a base model whose joint count exceeds its rounded-up count (more than
//   65528 joints) is `InvalidData`;
// - names are UTF-8 (`Utf8` otherwise), also those that are read and dropped;
// - the memory made from an entry (the stored vertices and faces, the ranges
//   and skeleton, the grouped meshes' buffers, every pass over a mesh
//   counted, the model's materials with every texture reference they hold,
//   and what the model writers hold while writing the grouped model, per
//   mesh, material and texture reference) stays within the entry's
//   kelvor::MemoryBound (its export peaks at most at 64 x its bytes +
//   256 MiB), each part taken before room is reserved for it, each material
//   as soon as it is made: otherwise `InvalidData`. Real models take a few
//   bytes per byte; ranges that overlap over and over, many small meshes of a
//   skinned model, or materials that declare thousands of textures (their
//   declarations are entries of their own, outside the model's bytes) are
//   what reach the bound.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/utils/result.hpp"
#include "kelvor/utils/memory_bound.hpp"

namespace evil_within {

// A normal from the three bytes x (bits 0-7), y (bits 8-15) and z (bits
// 16-23) of `packed`: each byte b gives b/128 - 1, and the vector is divided
// by its length when that exceeds the single-precision epsilon.
kelvor::Vector3 unpack_normal(uint32_t packed) noexcept;

// Four skin weights from the top byte of `packed`: w1 = bits 28-31 / 30,
// w2 = bits 26-27 / 9, w3 = bits 24-25 / 12, w0 = 1 - w1 - w2 - w3 clamped to
// [0, 1].
std::array<float, 4> unpack_weights(uint32_t packed) noexcept;

// An entry's meshes as stored (one part per mesh record, no material) and
// its material ranges, before the materials are resolved.
struct ModelParts {
    kelvor::Model model;
    std::vector<kelvor::MeshMaterialRange> ranges;
    // What the entry's bound still allows: what grouping may copy and the
    // writers may hold.
    kelvor::MemoryBound bound = kelvor::MemoryBound::unlimited();
};

// The byte step of a model entry: little-endian or big-endian flavour.
kelvor::Result<ModelParts, AssetError> decode_model_parts(std::span<const uint8_t> data, bool little_endian);

// The byte step of a base model entry, skeleton included (numbers are
// big-endian in both flavours; the flavour chooses the vertex layout).
kelvor::Result<ModelParts, AssetError> decode_base_model_parts(std::span<const uint8_t> data, bool little_endian);

// The distinct material names of the ranges, in order of first use: the
// materials the model refers to. Their `Material` objects are charged to the
// parts' bound here, so a model with more names than its bound pays for is
// refused before any material is read or its textures written: `InvalidData`.
// What each material holds is taken from the same bound as it is made
// (make_model_materials).
kelvor::Result<std::vector<std::string>, AssetError> material_names(ModelParts& parts);

// The finishing step: `materials`, one per name of material_names(parts) in
// that order and already taken from the parts' bound as they were made
// (make_model_materials), become the model's materials, then the parts are
// grouped into one mesh per material name and what the writers hold for the
// meshes is taken. With no range the model has no mesh.
kelvor::Result<kelvor::Model, AssetError> finish_model(ModelParts parts, std::vector<kelvor::Material> materials);

// The same with the materials decoded by read_model_materials within the
// parts' bound (nothing is written).
kelvor::Result<kelvor::Model, AssetError> finish_model(ModelParts parts, const GameAssetMap& assets);

// The byte steps of an entry read whole; the entry's bytes are released
// before the parts are returned.
kelvor::Result<ModelParts, AssetError> read_model_parts(const ResourceEntry& entry);
kelvor::Result<ModelParts, AssetError> read_base_model_parts(const ResourceEntry& entry);

// A model entry decoded whole, its materials decoded from their
// declarations. Runs while the calling job holds the asset map's read lock.
kelvor::Result<kelvor::Model, AssetError> read_model(const ResourceEntry& entry, const GameAssetMap& assets);

// A base model entry decoded whole, with its skeleton; as read_model.
kelvor::Result<kelvor::Model, AssetError> read_base_model(const ResourceEntry& entry, const GameAssetMap& assets);

}  // namespace evil_within
