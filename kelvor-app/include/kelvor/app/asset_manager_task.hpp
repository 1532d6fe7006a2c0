#pragma once
// The pieces of the framework's generic asset-manager operations that
// concern rows and the search: a row's id through the filter, a row's cells,
// and the search over an asset store with its index. The operations
// themselves are GenericAssetManager's (generic_asset_manager.hpp); the
// exporter's pieces are in asset_exporter.hpp, the preview's in
// preview_request.hpp.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "kelvor/app/asset_manager.hpp"
#include "kelvor/app/asset_row.hpp"
#include "kelvor/app/asset_store.hpp"
#include "kelvor/app/search.hpp"
#include "kelvor/threads/worker_pool.hpp"

namespace kelvor {

// The id shown at `row`, through the filter when one is set; none for a row
// that is no longer listed (a stale index from the view).
inline std::optional<uint64_t> row_to_id(const SearchFilter& filter, const AssetIdList& ids, uint64_t row) noexcept {
    uint64_t index = row;
    if (filter) {
        if (row >= filter->size()) return std::nullopt;
        index = (*filter)[row];
    }
    if (index >= ids.size()) return std::nullopt;
    return ids[index];
}

template <class Asset>
AssetRow make_asset_row(const Asset& asset) {
    const AssetStatus status = asset.status();
    return AssetRow{AssetCell{std::string(asset.display_name()), std::nullopt},
                    AssetCell{std::string(asset.kind_text()), Rgba(asset.kind_colour())},
                    AssetCell{std::string(status_text(status)), status_colour(status)},
                    AssetCell{std::string(asset.info_text()), std::nullopt}};
}

// Buffers one search thread reuses for every asset it matches.
struct SearchScratch {
    std::string lower;    // the lower-cased name
    std::string storage;  // room for a name the asset has to build
};

// The asset's display name for matching. An asset type that can give its
// name as a view, building it in `storage` only when it has to
// (`display_name_view(storage)`), spares the search one string per asset.
template <class Asset>
std::string_view search_name(const Asset& asset, std::string& storage) {
    if constexpr (requires {
                      { asset.display_name_view(storage) } -> std::convertible_to<std::string_view>;
                  }) {
        return asset.display_name_view(storage);
    } else if constexpr (std::is_same_v<std::decay_t<decltype(asset.display_name())>, std::string>) {
        // A name returned by value: keep it alive in `storage`.
        storage = asset.display_name();
        return storage;
    } else {
        return asset.display_name();
    }
}

// Whether the asset keeps its display name (returned by reference or view),
// so that reading it early costs nothing.
template <class Asset>
inline constexpr bool kNameIsKept =
    !std::is_same_v<std::decay_t<decltype(std::declval<const Asset&>().display_name())>, std::string>;

// Starts loading the bytes the asset's display name is read from, ahead of
// matching it: its kept name, or what an asset type that builds its name says
// it builds it from (`name_source()`, the address of those bytes).
template <class Asset>
void prefetch_name(const Asset& asset) {
    if constexpr (requires {
                      { asset.name_source() } -> std::convertible_to<const void*>;
                  })
        __builtin_prefetch(asset.name_source());
    else if constexpr (kNameIsKept<Asset>)
        __builtin_prefetch(std::string_view(asset.display_name()).data());
}

// Whether an asset passes the query.
template <class Asset>
bool asset_matches(const SearchQuery& query, const Asset& asset, SearchScratch& scratch) {
    if (!query.bone_count.contains(asset.bone_count()) || !query.mesh_count.contains(asset.mesh_count()) ||
        !query.frame_count.contains(asset.frame_count()) || !query.frame_rate.contains(asset.frame_rate()) ||
        !query.width.contains(asset.width()) || !query.height.contains(asset.height()) ||
        !query.channels.contains(asset.channels()) || !query.duration.contains(asset.duration()))
        return false;
    if (!query.has_terms()) return true;
    lower_name_into(search_name(asset, scratch.storage), scratch.lower);
    return name_matches(query, scratch.lower);
}

// The indices of the matching rows of the whole list, ascending, found asset
// by asset through the map. Runs on the worker pool in pieces; each piece
// keeps its matches in order and the pieces are joined in list order, so the
// result equals a sequential loop's. The search uses it only when no index
// can be built.
template <class Asset>
std::vector<size_t> filter_assets_unindexed(const SearchQuery& query, const AssetIdList& ids,
                                            const AssetMap<Asset>& assets, tbb::task_arena& arena = worker_pool()) {
    constexpr size_t kPiece = 8192;
    const size_t pieces = (ids.size() + kPiece - 1) / kPiece;
    std::vector<std::vector<size_t>> found(pieces);
    run_isolated(arena, [&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces), [&](const tbb::blocked_range<size_t>& range) {
            SearchScratch scratch;
            for (size_t piece = range.begin(); piece != range.end(); ++piece) {
                const size_t end = std::min(ids.size(), (piece + 1) * kPiece);
                auto& out = found[piece];
                // The lookups of a batch are independent: done together, their
                // cache misses overlap instead of coming one after another.
                constexpr size_t kBatch = 32;
                const Asset* found_assets[kBatch];
                for (size_t first = piece * kPiece; first < end; first += kBatch) {
                    const size_t n = std::min(kBatch, end - first);
                    for (size_t k = 0; k < n; ++k) {
                        auto it = assets.find(ids[first + k]);
                        found_assets[k] = it == assets.end() ? nullptr : &it->second;
                        if (found_assets[k] && query.has_terms()) prefetch_name(*found_assets[k]);
                    }
                    for (size_t k = 0; k < n; ++k)
                        if (found_assets[k] && asset_matches(query, *found_assets[k], scratch)) out.push_back(first + k);
                }
            }
        });
    });
    size_t count = 0;
    for (const auto& piece : found) count += piece.size();
    std::vector<size_t> result;
    result.reserve(count);
    for (const auto& piece : found) result.insert(result.end(), piece.begin(), piece.end());
    return result;
}

template <class Asset>
SearchValues search_values(const Asset& asset) {
    return SearchValues{asset.bone_count(), asset.mesh_count(), asset.frame_count(), asset.frame_rate(),
                        asset.width(),      asset.height(),     asset.channels(),    asset.duration()};
}

// The search index of the listed assets, built block by block on the pool.
// Everything it holds is fixed once an asset is loaded (the status, which
// changes during exports, is not part of a query). Not usable when a block's
// names outgrow its 32-bit offsets.
template <class Asset>
std::shared_ptr<SearchIndex> build_search_index(const AssetIdList& ids, const AssetMap<Asset>& assets,
                                                tbb::task_arena& arena = worker_pool()) {
    auto index = std::make_shared<SearchIndex>(ids.size());
    std::atomic<bool> fits{true};
    // A block's names are gathered in its thread's string, kept from block to
    // block, and given to the block in one piece.
    tbb::enumerable_thread_specific<std::string> names_of_thread;
    run_isolated(arena, [&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, index->block_count()), [&](const tbb::blocked_range<size_t>& range) {
            std::string storage, lower;
            std::string& names = names_of_thread.local();
            for (size_t block = range.begin(); block != range.end(); ++block) {
                names.clear();
                const size_t end = std::min(ids.size(), (block + 1) * SearchIndex::kBlockRows);
                constexpr size_t kBatch = 32;
                const Asset* batch[kBatch];
                for (size_t first = block * SearchIndex::kBlockRows; first < end; first += kBatch) {
                    const size_t n = std::min(kBatch, end - first);
                    // Lookups of a batch together, so that their cache misses overlap.
                    for (size_t k = 0; k < n; ++k) {
                        auto it = assets.find(ids[first + k]);
                        batch[k] = it == assets.end() ? nullptr : &it->second;
                        if (batch[k]) prefetch_name(*batch[k]);
                    }
                    for (size_t k = 0; k < n; ++k) {
                        if (!batch[k]) {
                            index->set_missing_row(first + k, static_cast<uint32_t>(names.size()));
                            continue;
                        }
                        lower_name_into(search_name(*batch[k], storage), lower);
                        // The ends are 32-bit.
                        if (lower.size() > std::numeric_limits<uint32_t>::max() - names.size()) {
                            fits.store(false, std::memory_order_relaxed);
                            continue;
                        }
                        names += lower;
                        index->set_row(first + k, static_cast<uint32_t>(names.size()), search_values(*batch[k]));
                    }
                }
                index->set_block_names(block, names);
            }
        });
    });
    if (!fits.load()) {
        index = std::make_shared<SearchIndex>(0);
        index->usable = false;
    }
    index->finish();
    return index;
}

// The indices of the rows of the indexed list that pass the query, ascending.
inline std::vector<size_t> filter_assets(const SearchQuery& query, const SearchIndex& index,
                                         tbb::task_arena& arena = worker_pool()) {
    return index.filter(query, arena);
}

// The index for the id list and map the caller holds read-locked (their
// generations read under those locks), built when the cached one belongs to
// an older list or map, on `arena`.
template <class Asset, class GameData>
std::shared_ptr<const SearchIndex> current_search_index(const AssetStore<Asset, GameData>& store,
                                                        const AssetIdList& ids, uint64_t list_generation,
                                                        const AssetMap<Asset>& assets, uint64_t map_generation,
                                                        tbb::task_arena& arena = worker_pool()) {
    std::lock_guard lock(store.search_index->mutex);
    auto& cached = store.search_index->index;
    if (!cached || cached->list_generation != list_generation || cached->map_generation != map_generation) {
        cached.reset();  // the old index goes before the new one is built
        auto built = build_search_index(ids, assets, arena);
        built->list_generation = list_generation;
        built->map_generation = map_generation;
        cached = std::move(built);
    }
    return cached;
}

// Builds the search index of the current list ahead of the first search. A
// load job calls it once the list is published, so the main thread does not
// pay for the index when the user first types. It is built on the threads
// the load runs on (the pool for a load job). The build's loop is isolated:
// while it waits for its blocks, the job's thread takes no unrelated pool work.
template <class Asset, class GameData>
void prepare_search_index(const AssetStore<Asset, GameData>& store) {
    auto ids = store.asset_ids->read();
    auto assets = store.assets->read();
    with_calling_arena([&](tbb::task_arena& arena) {
        (void)current_search_index(store, *ids, ids.generation(), *assets, assets.generation(), arena);
    });
}

// The search of a store (the manager's `search_assets`): none removes the
// filter; a query stores its matches (always a filter, even one that keeps
// every row). The filter is locked first, as everywhere (see
// AssetStore), and held while the list is searched. The main thread calls
// this and waits; the search's loops are isolated, so it runs none of the
// pool's queued jobs meanwhile.
template <class Asset, class GameData>
void search_assets(const AssetStore<Asset, GameData>& store, const std::optional<SearchQuery>& query) {
    auto filter = store.search_filter->write();
    if (!query) {
        *filter = std::nullopt;
        return;
    }
    auto ids = store.asset_ids->read();
    auto assets = store.assets->read();
    const auto index = current_search_index(store, *ids, ids.generation(), *assets, assets.generation());
    *filter = index->usable ? filter_assets(*query, *index) : filter_assets_unindexed(*query, *ids, *assets);
}

}  // namespace kelvor
