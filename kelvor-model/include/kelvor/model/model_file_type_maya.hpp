#pragma once
// Writes a model as Maya ASCII 8.5 scene (path.ma) and, when the skeleton has bones, its MEL bind script ({stem}_BIND.mel beside it).

#include <filesystem>
#include <string>
#include <string_view>

#include "kelvor/cast/write_error.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

// The extension of `path` is replaced by the format's; every file is written
// under a temporary name and renamed when complete.
Result<void, WriteError> write_maya_model(const std::filesystem::path& path, const Model& model);

// The scene name: the file stem of `path`, "kelvor_model" when it names no file.
std::string maya_scene_name(const std::filesystem::path& path);

// The low 32 bits of the XXH3-64 of the scene name, lowercase hexadecimal with
// at least two digits; part of every mesh node name.
std::string maya_scene_hash(std::string_view scene_name);

// The node name of a material or bone: sanitize_identifier, then every
// character other than a letter, digit or '_' becomes '_' (the names are
// written bare into the bind script). Empty names and names already taken
// get a fallback when the scene is written.
std::string maya_node_name(std::string_view name);

}  // namespace kelvor
