#pragma once
// The material step of the model decoders: the material names of a model
// become `Material` values.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/game_asset.hpp"
#include "vtex/vmtr_cache.hpp"  // completes GameJobContext for callers
#include "kelvor/model/material.hpp"

namespace evil_within {

// One material per name, in the order of `names`. With a model folder
// (export) the materials' textures are written and referenced relative to
// it; without one (preview) nothing is written. Never fails: a material that
// cannot be found or decoded is a bare material with its name. Runs while the
// calling job holds the asset map's read lock.
std::vector<kelvor::Material> model_materials(const std::vector<std::string>& names, const GameJobContext& context,
                                              const std::optional<std::filesystem::path>& model_folder);

}  // namespace evil_within
