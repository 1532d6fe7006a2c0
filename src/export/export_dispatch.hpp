#pragma once
// The per-asset export of the game: decodes one asset and writes its files
// under the output folder. True on success.

#include "catalogue/game_asset.hpp"
#include "vtex/vmtr_cache.hpp"

namespace evil_within {

bool export_one_asset(const GameAsset& asset, const GameJobContext& context);

}  // namespace evil_within
