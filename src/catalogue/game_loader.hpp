#pragma once
// Loading the game's index files into the asset store: the store is cleared,
// every index file read (on the pool, ahead of each other), their assets
// merged in file order, the virtual-texture caches mounted and the sorted
// list of the listed kinds published.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/game_asset.hpp"
#include "kelvor/app/asset_store.hpp"
#include "vtex/vmtr_cache.hpp"

namespace evil_within {

// What the game's asset manager holds: the id list, the search filter, the
// asset map and the virtual-texture caches behind their locks.
using GameStore = kelvor::AssetStore<GameAsset, GameData>;

// Clears the store, reads every index file and publishes the sorted list of
// the kinds `load_settings` lists. None on success, else the error text.
std::optional<std::string> load_game_files(const GameStore& store, uint32_t load_settings,
                                           std::vector<std::filesystem::path> files);

// Called with a range's index before the load's merge works on that range of
// the map's buckets, on the thread that merges it; tests set one that throws
// to make that range's merge fail. Null (none) by default.
using MergeRangeHook = void (*)(size_t range);
void set_merge_range_hook(MergeRangeHook hook) noexcept;

}  // namespace evil_within
