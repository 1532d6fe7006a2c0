#pragma once
// The per-asset export of the game: decodes one asset and writes its files
// under the output folder. True on success.

#include "catalogue/asset_error.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/utils/result.hpp"
#include "store/game_store.hpp"

namespace evil_within {

bool export_one_asset(const GameAsset& asset, const GameJobContext& context);

// Writes a raw entry's bytes (inflated when packed) to raw_files/<its whole
// name, made safe> under the output folder.
kelvor::Result<void, AssetError> export_raw_file(const RawFileAsset& asset, const GameJobContext& context);

}  // namespace evil_within
