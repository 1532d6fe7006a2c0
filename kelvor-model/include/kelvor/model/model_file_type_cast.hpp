#pragma once
// Writes a model as a cast file: meta, then modl with the skeleton (bones, IK
// handles, constraints), materials with their file and colour children,
// meshes with their blend shapes, and hair.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "kelvor/cast/write_error.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

class CastNode;

// Appends the "meta" node every cast writer puts first under the root: the
// author, the software and the up axis ("x", "y" or "z").
void add_cast_meta(CastNode& root, UpAxis up_axis);

// The property name of one texture or parameter slot of a material. Each
// material has its own counter (from 0) and set of used names; usages without
// a name (Unknown, Count) and names already used become "extra" + counter.
std::string material_slot_name(uint32_t& counter, std::set<std::string>& used, MaterialTextureUsage usage);

// Writes `model` to `path` with its extension replaced by "cast". The file is
// complete or absent: it is written under a temporary name and renamed.
Result<void, WriteError> write_cast_model(const std::filesystem::path& path, const Model& model);

}  // namespace kelvor
