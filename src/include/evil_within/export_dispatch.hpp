#pragma once
// The per-asset export of the game: decodes one asset and writes its files
// under the output folder. True on success.

#include "evil_within/game_asset.hpp"
#include "evil_within/vmtr_cache.hpp"

namespace evil_within {

bool export_one_asset(const GameAsset& asset, const GameJobContext& context);

}  // namespace evil_within
