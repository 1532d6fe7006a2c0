#pragma once
// The one order of the asset list: by the display text of the kind, then by
// display name, both compared bytewise; equal keys are ordered by id so the
// list is the same on every load.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include "catalogue/game_asset.hpp"

namespace evil_within {

// The position of the kind's display text in bytewise order.
uint8_t kind_order_rank(AssetKind kind) noexcept;

// Whether the kind is listed with these `load_settings` bits.
bool kind_is_listed(AssetKind kind, uint32_t load_settings) noexcept;

// The kind's rank in the top byte, then the first 7 bytes of the name,
// big-endian and zero-padded: names hold no NUL byte, so comparing these
// numbers orders like comparing the rank, then the bytes.
inline uint64_t sort_head(uint8_t rank, std::string_view name) noexcept {
    uint64_t v = uint64_t{rank} << 56;
    const size_t n = name.size() < 7 ? name.size() : 7;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(name[i])} << (48 - 8 * i);
    return v;
}

// 32 bytes, all plain numbers and a pointer, so that an array of them can be
// made without writing it first (its fill then makes its pages, in parallel).
struct AssetSortKey {
    uint64_t head;
    const char* name;
    size_t name_size;
    uint64_t id;

    AssetSortKey() = default;
    AssetSortKey(uint8_t rank, std::string_view n, uint64_t asset_id)
        : head(sort_head(rank, n)), name(n.data()), name_size(n.size()), id(asset_id) {}

    friend bool operator<(const AssetSortKey& a, const AssetSortKey& b) noexcept {
        if (a.head != b.head) return a.head < b.head;
        if (int c = std::string_view(a.name, a.name_size).compare(std::string_view(b.name, b.name_size)); c != 0)
            return c < 0;
        return a.id < b.id;
    }
};
static_assert(sizeof(AssetSortKey) == 32 && std::is_trivially_default_constructible_v<AssetSortKey>);

// Sorts keys into the order of operator<, in parallel, overwriting their
// heads. Names are compared eight bytes at a time: the keys are ordered by
// their heads, then each run of equal heads by the next eight bytes of their
// names, and so on, so each name is read once per eight bytes that it shares
// with another instead of once per comparison. Names must hold no NUL byte.
void sort_in_list_order(AssetSortKey* first, AssetSortKey* last);

// True when the asset of id a comes before the asset of id b.
template <class Map>
bool asset_order(const Map& assets, uint64_t a, uint64_t b) {
    const GameAsset& x = assets.at(a);
    const GameAsset& y = assets.at(b);
    std::string sx, sy;
    AssetSortKey kx(kind_order_rank(x.kind()), asset_display_name_view(x, sx), a);
    AssetSortKey ky(kind_order_rank(y.kind()), asset_display_name_view(y, sy), b);
    return kx < ky;
}

// The sort key of an asset. A name built for it (a sound's) is moved into
// `built_names`, a deque, which never moves what it holds and must outlive
// the key; `scratch` is room to build it in.
inline AssetSortKey list_sort_key(uint64_t id, const GameAsset& asset, std::deque<std::string>& built_names,
                                  std::string& scratch) {
    std::string_view name = asset_display_name_view(asset, scratch);
    if (!scratch.empty() && name.data() == scratch.data()) {
        built_names.push_back(std::move(scratch));
        name = built_names.back();
        scratch.clear();
    }
    return AssetSortKey(kind_order_rank(asset.kind()), name, id);
}

// Sorts ids of assets in `assets` into list order by comparing whole keys
// (the plain sort, which sort_in_list_order agrees with). Every id must be a
// key of the map.
template <class Map>
void sort_asset_ids(std::vector<uint64_t>& ids, const Map& assets) {
    std::vector<AssetSortKey> keys;
    keys.reserve(ids.size());
    std::deque<std::string> built_names;
    std::string scratch;
    for (uint64_t id : ids) keys.push_back(list_sort_key(id, assets.at(id), built_names, scratch));
    tbb::this_task_arena::isolate([&] { tbb::parallel_sort(keys.begin(), keys.end()); });
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = keys[i].id;
}

// The ids of sorted keys, in parallel.
inline std::vector<uint64_t> ids_of_keys(const AssetSortKey* keys, size_t n) {
    std::vector<uint64_t> ids(n);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 16384), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) ids[i] = keys[i].id;
        });
    });
    return ids;
}

// The sort keys of the listed assets of the map, in the map's order; the
// names built for them are kept in `built_names` (see list_sort_key).
template <class Map>
std::vector<AssetSortKey> listed_sort_keys(const Map& assets, uint32_t load_settings,
                                           std::deque<std::string>& built_names) {
    std::vector<AssetSortKey> keys;
    keys.reserve(assets.size());
    std::string scratch;
    for (const auto& [id, asset] : assets)
        if (kind_is_listed(asset.kind(), load_settings)) keys.push_back(list_sort_key(id, asset, built_names, scratch));
    return keys;
}

// The ids of the listed assets of the map, in list order.
template <class Map>
std::vector<uint64_t> listed_asset_ids(const Map& assets, uint32_t load_settings) {
    std::deque<std::string> built_names;
    std::vector<AssetSortKey> keys = listed_sort_keys(assets, load_settings, built_names);
    tbb::this_task_arena::isolate([&] { sort_in_list_order(keys.data(), keys.data() + keys.size()); });
    return ids_of_keys(keys.data(), keys.size());
}

}  // namespace evil_within
