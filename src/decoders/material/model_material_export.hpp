#pragma once
// The materials of a model: each name found in the asset map, decoded, and
// on export its textures written beside the model ("_images") or into the
// materials folder, with texture paths relative to the model's folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/game_asset.hpp"
#include "kelvor/model/material.hpp"
#include "vtex/vmtr_cache.hpp"  // completes GameJobContext for callers

namespace evil_within {

// The path of `target` relative to `base`, component by component: the
// shared leading components dropped, ".." for each remaining one of `base`,
// then the rest of `target`, joined with '/'. When one is absolute and the
// other relative, an absolute target stays whole and a relative one gives
// empty text.
std::string relative_texture_path(const std::filesystem::path& target, const std::filesystem::path& base);

// One material of a model. The texture folder follows model_material_processing
// (materials/<name> for InMaterialFolder; <model folder>/_images for
// InModelFolder when a model folder is given; none for Skip). With both a
// model folder and a texture folder, every texture reference becomes the
// written file's path relative to the model folder. Never fails: a material
// that does not decode is a bare one named after the entry's display name.
kelvor::Material export_model_material(const kelvor::Settings& settings, const ResourceEntry& entry,
                                       const std::optional<std::filesystem::path>& model_folder,
                                       bool export_textures, const GameJobContext& context);

// One material per name, in the order of the names, decoded in parallel on
// the worker pool (isolated, so the job waiting here takes no other job). A
// name finds the Material asset whose display name it is; any other name
// gives a bare material of that name. Textures are written exactly when a
// model folder is given. Reads the asset map through the lock the calling
// job holds.
std::vector<kelvor::Material> export_material_images_parallel(const std::vector<std::string>& names,
                                                              const std::optional<std::filesystem::path>& model_folder,
                                                              const GameJobContext& context);

}  // namespace evil_within
