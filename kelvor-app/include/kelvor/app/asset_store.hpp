#pragma once
// The state a game's asset manager holds and the framework's generic code
// works on, each item a separately shared handle so that a background job
// keeps its own reference; the context handed to the game's per-asset export
// and preview code (the store's handles with the job's settings, sender,
// pending ids and the files the run writes once); and what that code requires
// of a game's asset type.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvor/app/asset_status.hpp"
#include "kelvor/app/colour.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/app/run_files.hpp"
#include "kelvor/app/rw_lock.hpp"
#include "kelvor/app/search.hpp"
#include "kelvor/app/settings.hpp"

namespace kelvor {

// Asset ids are already hashes: the map uses them as they are.
struct AssetIdHash {
    size_t operator()(uint64_t id) const noexcept { return static_cast<size_t>(id); }
};

template <class Asset>
using AssetMap = std::unordered_map<uint64_t, Asset, AssetIdHash>;

using AssetIdList = std::vector<uint64_t>;
// Indices into the asset id list of the rows shown, ascending; none: no search.
using SearchFilter = std::optional<std::vector<size_t>>;

// Ids the game's export code asks to have exported in the same run (the
// models placed in an exported world). Iterates in ascending id order so that
// runs are reproducible.
struct PendingIds {
    std::mutex mutex;
    std::set<uint64_t> ids;

    void insert(uint64_t id) {
        std::lock_guard lock(mutex);
        ids.insert(id);
    }
};

// The search index of the listed assets, kept between searches behind its
// own lock. It is tied to the generations of the id list and the map it was
// built from, so a search after a load never reads one built for the old list.
struct SearchIndexCache {
    std::mutex mutex;
    std::shared_ptr<const SearchIndex> index;
};

// The lock order of the asset manager, the one order every thread follows.
// A thread that holds several of these locks takes them in this order,
// whether for reading or writing, and never takes a lock it already holds:
//   1. search_filter,  2. asset_ids,  3. assets,
//   4. the game's own locks inside game_data (its virtual-texture caches),
//   5. search_index's mutex.
// A step may skip locks it does not need, and may give one back and later
// take an earlier one, but never waits for an earlier lock while holding a
// later one. (Rows, previews and exports read filter, list, map; a search
// writes the filter and reads list and map; a load writes each alone.)
inline constexpr LockRank kSearchFilterRank{1};
inline constexpr LockRank kAssetIdsRank{2};
inline constexpr LockRank kAssetsRank{3};

template <class Asset, class GameData>
struct AssetStore {
    using Map = AssetMap<Asset>;

    std::shared_ptr<RwLock<AssetIdList>> asset_ids = std::make_shared<RwLock<AssetIdList>>(kAssetIdsRank);
    std::shared_ptr<RwLock<SearchFilter>> search_filter = std::make_shared<RwLock<SearchFilter>>(kSearchFilterRank);
    std::shared_ptr<RwLock<Map>> assets = std::make_shared<RwLock<Map>>(kAssetsRank);
    // Whatever the game shares with its own export and preview code; opaque here.
    std::shared_ptr<GameData> game_data = std::make_shared<GameData>();
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
    // Taken only while the id list and the map are read-locked, and never
    // with any other lock after it (last in the lock order).
    std::shared_ptr<SearchIndexCache> search_index = std::make_shared<SearchIndexCache>();
};

// What the generic code lends to the game's export and preview code of one
// asset: the store's shared handles (the context is a copy of the store, so a
// job keeps every handle alive), the job's own settings, the message sender
// and, during an export, the run's pending ids and files written once. During
// an export one context serves every asset of the run.
template <class Asset, class GameData>
struct AssetJobContext : AssetStore<Asset, GameData> {
    using Store = AssetStore<Asset, GameData>;
    using Map = typename Store::Map;

    Settings settings;
    MessageSender sender;
    // Present during an export, absent during a preview.
    std::shared_ptr<PendingIds> pending_ids;
    // Present during an export, absent during a preview.
    std::shared_ptr<RunFiles> run_files;

    // The asset map, read through the lock that the calling job already
    // holds for the whole export or preview of its asset. Never lock the map
    // again from game code.
    const Map& asset_map() const noexcept { return this->assets->held_value(); }

    static AssetJobContext make(const Store& store, Settings settings, MessageSender sender,
                                std::shared_ptr<PendingIds> pending, std::shared_ptr<RunFiles> files = nullptr) {
        return AssetJobContext{store, std::move(settings), std::move(sender), std::move(pending), std::move(files)};
    }
};

// Adds an id to the run's pending set; does nothing without one (a preview).
inline void queue_pending_id(const std::shared_ptr<PendingIds>& pending, uint64_t id) {
    if (pending) pending->insert(id);
}

// What the generic code requires of a game's asset type: the cells of its
// row, its status (`set_status` is atomic and allowed through a const
// reference) and the numbers a search matches. The game's export and preview
// of an asset are not the asset's: the game hands them to GenericAssetManager
// in its steps type (asset_exporter.hpp, preview_request.hpp).
template <class A>
concept ManagedAsset = requires(const A& a, AssetStatus status) {
    // A name kept in the asset may be returned as a view or a reference: the
    // search reads every name of the list and copies none.
    { a.display_name() } -> std::convertible_to<std::string_view>;
    { a.kind_text() } -> std::convertible_to<std::string_view>;
    { a.kind_colour() } -> std::convertible_to<Rgba>;
    { a.status() } -> std::same_as<AssetStatus>;
    a.set_status(status);
    { a.info_text() } -> std::convertible_to<std::string>;
    { a.bone_count() } -> std::convertible_to<uint16_t>;
    { a.mesh_count() } -> std::convertible_to<uint16_t>;
    { a.frame_count() } -> std::convertible_to<uint16_t>;
    { a.frame_rate() } -> std::convertible_to<uint16_t>;
    { a.width() } -> std::convertible_to<uint16_t>;
    { a.height() } -> std::convertible_to<uint16_t>;
    { a.channels() } -> std::convertible_to<uint16_t>;
    { a.duration() } -> std::convertible_to<AssetDuration>;
};

}  // namespace kelvor
