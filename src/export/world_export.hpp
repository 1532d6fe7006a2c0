#pragma once
// Export of listed worlds (entity sources): two cast scenes under the output
// folder, "worlds" for the static level geometry and "world_entities" for the
// interactive entities, each placing instances of the models' cast files; the
// models placed are queued on the run's pending ids and exported by the same
// run.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "decoders/world/world_scene.hpp"
#include "export/export_routines.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/utils/result.hpp"
#include "store/game_store.hpp"

namespace evil_within {

inline constexpr std::string_view kWorldAuthor = "Brennic";
inline constexpr std::string_view kWorldSoftware = "Exported by KelvorLib";

// The cast file of a model relative to the models folder: the name cut at its
// first dot and made safe, its folder (or, at the top level, its own name as
// the folder) and its last part with the extension "cast". Fails when the name
// gives no file name.
kelvor::Result<std::string, ExportFailure> model_reference_path(const ResourceEntry& model);

// Asks the running export to export the model too (nothing without a set).
void queue_model_export(const std::shared_ptr<kelvor::PendingIds>& pending, const ResourceEntry& model);

// The placer of an exported world: each model placed is queued on `pending`
// and referred to by its model_reference_path (NoFileName ends the walk as
// ExportFailed).
ModelPlacer world_model_placer(std::shared_ptr<kelvor::PendingIds> pending);

struct WorldSceneOptions {
    std::optional<std::string> file_name;  // added to the scene's name as "<name>_<file_name>"
    float default_scale = 2.0f;            // with auto_scale on and no custom scale
};

// Writes one scene as <output>/<kind folder>/<folder of the world's name>/<its
// stem>.cast, the world's display name made safe under the output folder.
// Fills in the models path (the models folder relative to the scene's folder)
// and scales positions by the settings. The file is complete or absent.
ExportResult export_world_scene(const kelvor::Settings& settings, std::string_view asset_name, WorldScene scene,
                                const WorldSceneOptions& options);

// Reads the entity source in full, walks its records and writes the static
// scene, then the entity scene (both even when empty). Runs inside the asset's
// export job, which holds the asset map's read lock.
kelvor::Result<void, AssetError> export_world_kind(const WorldAsset& asset, const GameJobContext& context);

}  // namespace evil_within
