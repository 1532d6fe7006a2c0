#include "catalogue/game_loader.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "catalogue/asset_order.hpp"
#include "catalogue/game_files.hpp"
#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/utils/memory.hpp"

namespace evil_within {

namespace fs = std::filesystem;

namespace {

using AssetMap = GameStore::Map;

// The assets of one index file by id (a later asset of the file replaces an
// earlier one of the same id), or the file's error.
struct FileAssets {
    bool ok = false;
    AssetMap assets;
};

// Reads one index file into its own map. Runs on the pool, so the nodes of
// the final map are allocated and filled there.
std::shared_ptr<FileAssets> read_file_assets(const fs::path& file, IndexFlavour flavour, uint32_t load_settings) {
    auto out = std::make_shared<FileAssets>();
    auto assets = read_index_asset_map(file, flavour, load_settings);
    if (!assets) return out;
    out->assets = std::move(*assets);
    out->ok = true;
    return out;
}

// A node taken out of a file's map, with the bucket of the merged map its
// id falls in.
struct BucketedNode {
    size_t bucket = 0;
    AssetMap::node_type node;
};

// Moves the assets of `sources` into one map, where an asset of a later
// source replaces one of the same id. The map is sized once for all of them.
// On the pool, each source's nodes are taken out of it and ordered by the
// bucket they fall in, then merged in (bucket, source) order, range of
// buckets by range. One thread then links them in that order: it walks the
// bucket table front to back, never rehashes, and meets equal ids in source
// order. The nodes are relinked, not rebuilt. `elements` is given every
// element of the map, one per id.
AssetMap merge_assets(std::vector<AssetMap>& sources, std::vector<const AssetMap::value_type*>& elements) {
    size_t total = 0;
    for (const auto& s : sources) total += s.size();
    AssetMap map;
    map.reserve(total);
    const size_t buckets = map.bucket_count();
    const size_t count = sources.size();
    std::vector<std::vector<BucketedNode>> nodes(count);
    constexpr size_t kBucketsPerRange = size_t{1} << 14;
    const size_t ranges = (buckets + kBucketsPerRange - 1) / kBucketsPerRange;
    // first[r * count + s]: the first node of source s in range r or after it.
    std::vector<size_t> first((ranges + 1) * count);
    std::vector<size_t> start(ranges + 1, 0);
    // Written once each by the ranges below, in parallel: made without a
    // first pass that zeroes it.
    auto order = std::make_unique_for_overwrite<BucketedNode*[]>(total);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(size_t{0}, count, [&](size_t i) {
            AssetMap& from = sources[i];
            std::vector<BucketedNode>& out = nodes[i];
            out.reserve(from.size());
            while (!from.empty()) {
                BucketedNode n;
                n.node = from.extract(from.begin());
                n.bucket = map.bucket(n.node.key());
                out.push_back(std::move(n));
            }
            AssetMap().swap(from);
            std::sort(out.begin(), out.end(),
                      [](const BucketedNode& x, const BucketedNode& y) { return x.bucket < y.bucket; });
        });
        tbb::parallel_for(size_t{0}, ranges + 1, [&](size_t r) {
            for (size_t i = 0; i < count; ++i) {
                const auto& in = nodes[i];
                first[r * count + i] =
                    static_cast<size_t>(std::partition_point(in.begin(), in.end(), [&](const BucketedNode& n) {
                                            return n.bucket < r * kBucketsPerRange;
                                        }) - in.begin());
            }
        });
        for (size_t r = 0; r < ranges; ++r) {
            size_t in_range = 0;
            for (size_t i = 0; i < count; ++i) in_range += first[(r + 1) * count + i] - first[r * count + i];
            start[r + 1] = start[r] + in_range;
        }
        tbb::parallel_for(size_t{0}, ranges, [&](size_t r) {
            struct Cursor {
                size_t source;
                size_t at;
                size_t end;
            };
            // The smallest (bucket, source) on top.
            auto after = [&](const Cursor& a, const Cursor& b) {
                const size_t x = nodes[a.source][a.at].bucket;
                const size_t y = nodes[b.source][b.at].bucket;
                return x != y ? x > y : a.source > b.source;
            };
            std::vector<Cursor> heap;
            for (size_t i = 0; i < count; ++i)
                if (first[r * count + i] != first[(r + 1) * count + i])
                    heap.push_back({i, first[r * count + i], first[(r + 1) * count + i]});
            std::make_heap(heap.begin(), heap.end(), after);
            size_t at = start[r];
            while (!heap.empty()) {
                std::pop_heap(heap.begin(), heap.end(), after);
                Cursor& c = heap.back();
                order[at++] = &nodes[c.source][c.at];
                if (++c.at != c.end)
                    std::push_heap(heap.begin(), heap.end(), after);
                else
                    heap.pop_back();
            }
        });
    });

    // Loading the node a few links ahead hides its miss.
    constexpr size_t kAhead = 8;
    std::vector<AssetMap::node_type> replaced;
    elements.clear();
    elements.reserve(total);
    for (size_t i = 0; i < total; ++i) {
        if (i + kAhead < total) __builtin_prefetch(&order[i + kAhead]->node.key(), 1);
        auto placed = map.insert(std::move(order[i]->node));
        if (placed.inserted) {
            elements.push_back(&*placed.position);
        } else {
            placed.position->second = std::move(placed.node.mapped());
            replaced.push_back(std::move(placed.node));
        }
    }
    return map;
}

// Reads the index files on the pool, ahead of each other, and keeps them in
// file order up to the first failing file; then moves their assets into the
// store's map, after what it holds. The first failing file stops the load:
// the files after it are never moved in, so the map holds exactly the files
// before it, as a sequential load would leave it. `elements` is given every
// element of the map.
bool read_index_files(const GameStore& store, const std::vector<fs::path>& files, IndexFlavour flavour,
                      uint32_t load_settings, std::vector<const AssetMap::value_type*>& elements) {
    std::atomic<bool> failed{false};
    size_t next = 0;
    // The store's map first, then the files in order.
    std::vector<AssetMap> sources(1);
    sources.reserve(files.size() + 1);
    const size_t tokens = std::max<size_t>(2, tbb::this_task_arena::max_concurrency());
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& fc) -> size_t {
                                           if (next == files.size() || failed.load()) {
                                               fc.stop();
                                               return 0;
                                           }
                                           return next++;
                                       }) &
            tbb::make_filter<size_t, std::shared_ptr<FileAssets>>(
                tbb::filter_mode::parallel,
                [&](size_t i) {
                    if (failed.load()) return std::make_shared<FileAssets>();
                    return read_file_assets(files[i], flavour, load_settings);
                }) &
            tbb::make_filter<std::shared_ptr<FileAssets>, void>(
                tbb::filter_mode::serial_in_order, [&](const std::shared_ptr<FileAssets>& file) {
                    if (failed.load()) return;
                    if (!file->ok) {
                        failed = true;
                        return;
                    }
                    sources.push_back(std::move(file->assets));
                }));
    // The map is out of the store while the sources are merged; the list of
    // ids, cleared by the load, names none of its assets meanwhile.
    store.assets->write()->swap(sources.front());
    AssetMap merged = merge_assets(sources, elements);
    store.assets->write()->swap(merged);
    return !failed.load();
}

}  // namespace

std::optional<std::string> load_game_files(const GameStore& store, uint32_t load_settings,
                                           std::vector<fs::path> files) {
    // Each lock is held only for its own step: the list views keep working.
    *store.search_filter->write() = std::nullopt;
    store.asset_ids->write()->clear();
    store.assets->write()->clear();

    if (files.empty()) return std::string(kMountFailedText);
    const IndexFlavour flavour = files_flavour(files);
    const fs::path root = find_game_root(files.front(), flavour);
    files = index_files_to_load(std::move(files), root, flavour);

    // Every element of the map, for the list: made while the map is merged.
    std::vector<const AssetMap::value_type*> elements;
    if (!read_index_files(store, files, flavour, load_settings, elements)) return std::string(kLoadFailedText);

    if (!load_vmtr_caches(*store.game_data, root, flavour)) return std::string(kMountFailedText);

    // The map's lock comes after the list's (AssetStore's lock order): the
    // list is made under the map's read lock and published after it.
    kelvor::AssetIdList ids;
    {
        auto assets = store.assets->read();
        ids = listed_asset_ids(std::span<const AssetMap::value_type* const>(elements), load_settings);
    }
    *store.asset_ids->write() = std::move(ids);
    kelvor::prepare_search_index(store);
    // The load's transient memory (index bodies, heads, per-file maps, sort
    // keys) goes back to the system; the list keeps only what it holds.
    kelvor::platform::release_free_memory();
    return std::nullopt;
}

}  // namespace evil_within
