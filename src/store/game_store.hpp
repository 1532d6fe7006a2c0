#pragma once
// The game's store: the framework's asset store for the game's assets, with
// the virtual-texture caches as the game data it shares with its export and
// preview code; the context those get for one job; and the whole load of the
// chosen index files into the store.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/game_asset.hpp"
#include "kelvor/app/asset_store.hpp"
#include "vtex/vmtr_cache.hpp"

namespace evil_within {

// The game data the framework's store carries for the game's export and
// preview code: the virtual-texture caches behind their lock.
using GameData = LockedVmtrCache;

// What the game's asset manager holds: the id list, the search filter, the
// asset map and the virtual-texture caches behind their locks.
using GameStore = kelvor::AssetStore<GameAsset, GameData>;

// What an export or preview job lends the game's code: the store's handles
// with the job's settings, message sender and pending ids.
using GameJobContext = kelvor::AssetJobContext<GameAsset, GameData>;

// Clears the store, reads every index file into the asset map (catalogue),
// mounts the virtual-texture caches from the game root and publishes the
// sorted list of the kinds `load_settings` lists. None on success, else the
// error text.
std::optional<std::string> load_game_files(const GameStore& store, uint32_t load_settings,
                                           std::vector<std::filesystem::path> files);

}  // namespace evil_within
