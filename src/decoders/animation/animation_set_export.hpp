#pragma once
// Export of listed animation sets.

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

// Decodes one listed asset and writes its export files under the output
// folder, as the export settings of the context choose. Runs inside the
// asset's export job, which holds the asset map's read lock.
kelvor::Result<void, AssetError> export_animation_set_kind(const AnimationSetAsset& asset, const GameJobContext& context);

}  // namespace evil_within
