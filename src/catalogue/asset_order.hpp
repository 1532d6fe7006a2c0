#pragma once
// The one order of the asset list: by the display text of the kind, then by
// display name, both compared bytewise; equal keys are ordered by id so the
// list is the same on every load.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tbb/enumerable_thread_specific.h>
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

// Sorts ids of assets in `assets` into list order, in parallel. Every id
// must be a key of the map. The keys are built once per id.
template <class Map>
void sort_asset_ids(std::vector<uint64_t>& ids, const Map& assets) {
    if (ids.size() < 2) return;
    const size_t n = ids.size();
    std::vector<AssetSortKey> keys(n);
    // Names that are not slices of the entry name (sounds) live in per-thread
    // deques, which never move what they hold.
    tbb::enumerable_thread_specific<std::deque<std::string>> storage;
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
            auto& names = storage.local();
            std::string built;
            for (size_t i = r.begin(); i != r.end(); ++i) {
                const GameAsset& asset = assets.at(ids[i]);
                std::string_view name = asset_display_name_view(asset, built);
                if (!built.empty() && name.data() == built.data()) {
                    names.push_back(std::move(built));
                    name = names.back();
                    built.clear();
                }
                keys[i] = AssetSortKey(kind_order_rank(asset.kind()), name, ids[i]);
            }
        });
        tbb::parallel_sort(keys.begin(), keys.end());
    });
    for (size_t i = 0; i < n; ++i) ids[i] = keys[i].id;
}

// The ids of the listed assets among `elements` (distinct elements of one
// map), in list order. The keys are made in parallel from the dense array,
// loading each element a few places ahead: one pass counts the listed assets
// of each piece of the array, the next writes their keys in place (the keys
// are held once, never copied).
template <class Element>
std::vector<uint64_t> listed_asset_ids(std::span<const Element* const> elements, uint32_t load_settings) {
    constexpr size_t kPiece = 4096;
    constexpr size_t kAhead = 8;
    const size_t count = elements.size();
    const size_t pieces = (count + kPiece - 1) / kPiece;
    auto for_each_in_piece = [&](size_t piece, auto&& visit) {
        const size_t end = std::min(count, (piece + 1) * kPiece);
        for (size_t i = piece * kPiece; i != end; ++i) {
            if (i + kAhead < end) __builtin_prefetch(elements[i + kAhead]);
            const Element& e = *elements[i];
            if (kind_is_listed(e.second.kind(), load_settings)) visit(e.first, e.second);
        }
    };
    std::vector<size_t> starts(pieces + 1, 0);
    std::unique_ptr<AssetSortKey[]> keys;
    size_t n = 0;
    // Sound names are built; each thread keeps its own in a deque, which
    // never moves what it holds.
    tbb::enumerable_thread_specific<std::deque<std::string>> built_names;
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(size_t{0}, pieces, [&](size_t p) {
            size_t listed = 0;
            for_each_in_piece(p, [&](uint64_t, const auto&) { ++listed; });
            starts[p + 1] = listed;
        });
        for (size_t p = 0; p < pieces; ++p) starts[p + 1] += starts[p];
        n = starts[pieces];
        keys = std::make_unique_for_overwrite<AssetSortKey[]>(n);
        tbb::parallel_for(size_t{0}, pieces, [&](size_t p) {
            auto& names = built_names.local();
            std::string built;
            size_t at = starts[p];
            for_each_in_piece(p, [&](uint64_t id, const GameAsset& asset) {
                std::string_view name = asset_display_name_view(asset, built);
                if (!built.empty() && name.data() == built.data()) {
                    names.push_back(std::move(built));
                    name = names.back();
                    built.clear();
                }
                keys[at++] = AssetSortKey(kind_order_rank(asset.kind()), name, id);
            });
        });
        sort_in_list_order(keys.get(), keys.get() + n);
    });
    std::vector<uint64_t> ids(n);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 16384), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) ids[i] = keys[i].id;
        });
    });
    return ids;
}

// The same for every element of the map.
template <class Map>
std::vector<uint64_t> listed_asset_ids(const Map& assets, uint32_t load_settings) {
    std::vector<const typename Map::value_type*> elements;
    elements.reserve(assets.size());
    for (const auto& e : assets) elements.push_back(&e);
    return listed_asset_ids(std::span<const typename Map::value_type* const>(elements), load_settings);
}

}  // namespace evil_within
