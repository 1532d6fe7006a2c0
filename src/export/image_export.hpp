#pragma once
// Export of image assets: the entry decoded and written by export_image.

#include <filesystem>
#include <optional>

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "export/export_routines.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/utils/result.hpp"
#include "store/game_store.hpp"

namespace evil_within {

// The options an image asset is written with: into `folder` when given,
// else the images folder of its name; its normal map rebuilt when the format
// calls for it.
ImageExportOptions image_asset_options(std::optional<std::filesystem::path> folder);

// Reads an image entry and writes it through export_image: into `folder`
// when given, else the images folder of its name.
kelvor::Result<void, AssetError> export_image_asset(const ResourceEntry& entry, const kelvor::Settings& settings,
                                                    std::optional<std::filesystem::path> folder);

// The file export_image_asset writes for the entry (NoFileName when its
// name gives none), known before the image is read.
FolderResult image_asset_export_file(const ResourceEntry& entry, const kelvor::Settings& settings,
                                     const std::optional<std::filesystem::path>& folder);

// Decodes one listed asset and writes its export files under the output
// folder, as the export settings of the context choose. Runs inside the
// asset's export job, which holds the asset map's read lock.
kelvor::Result<void, AssetError> export_image_kind(const ImageAsset& asset, const GameJobContext& context);

}  // namespace evil_within
