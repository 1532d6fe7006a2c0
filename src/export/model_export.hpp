#pragma once
// Export of listed models and base models.

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/utils/result.hpp"
#include "store/game_store.hpp"

namespace evil_within {

// Decodes one listed asset and writes its export files under the output
// folder, as the export settings of the context choose. Runs inside the
// asset's export job, which holds the asset map's read lock.
kelvor::Result<void, AssetError> export_model_kind(const ModelAsset& asset, const GameJobContext& context);

}  // namespace evil_within
