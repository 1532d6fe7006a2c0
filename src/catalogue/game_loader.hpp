#pragma once
// Reading the game's index files into the asset map: the chosen files'
// flavour and game root, every index file read (on the pool, ahead of each
// other), their assets merged in file order and the ids of the listed kinds
// sorted into list order.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "catalogue/game_asset.hpp"
#include "catalogue/resource_file.hpp"
#include "kelvor/app/asset_store.hpp"
#include "kelvor/app/rw_lock.hpp"

namespace evil_within {

// What the index files of a load gave: their flavour, the game root found
// from the first chosen file, and, when every file was read, the ids of the
// listed kinds in list order.
struct IndexLoad {
    IndexFlavour flavour = IndexFlavour::TangoResource;
    std::filesystem::path root;
    // None when an index file failed: the map then holds the files before it.
    std::optional<kelvor::AssetIdList> listed;
    // The load's task group was cancelled while the files were read or
    // merged: nothing is listed and the map is left empty.
    bool cancelled = false;
};

// Reads the index files of a load (the chosen `files`, not empty, with the
// shared index, in path order) into the map behind `assets`, after what it
// holds; the kinds `load_settings` lists make the list.
IndexLoad load_index_files(kelvor::RwLock<GameAssetMap>& assets, uint32_t load_settings,
                           std::vector<std::filesystem::path> files);

// Called with a range's index before the load's merge works on that range of
// the map's buckets, on the thread that merges it; tests set one that throws
// to make that range's merge fail. Null (none) by default.
using MergeRangeHook = void (*)(size_t range);
void set_merge_range_hook(MergeRangeHook hook) noexcept;

}  // namespace evil_within
