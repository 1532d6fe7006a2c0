#include "catalogue/game_loader.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/partitioner.h>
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
// the final map are allocated and filled there; `scratch` is the calling
// thread's room for the index files it reads.
std::shared_ptr<FileAssets> read_file_assets(const fs::path& file, IndexFlavour flavour, uint32_t load_settings,
                                             IndexScratch& scratch) {
    auto out = std::make_shared<FileAssets>();
    auto assets = read_index_asset_map(file, flavour, load_settings, &scratch);
    if (!assets) return out;
    out->assets = std::move(*assets);
    out->ok = true;
    return out;
}

// A node taken out of a file's map: its id, the bucket of the merged map
// the id falls in, and where its list key is (kNoKey: not listed).
struct BucketedNode {
    uint64_t id = 0;
    uint32_t bucket = 0;
    uint32_t key = 0;
    AssetMap::node_type node;
};
constexpr uint32_t kNoKey = UINT32_MAX;

// Room for n values, not constructed (the caller constructs and destroys
// them) and not written first: the threads that fill it make its pages. Small
// pages on purpose: a large page is made whole by the first thread to touch
// it while every other thread that writes into it waits, which on some
// machines (where each fresh small page costs the host a fault too) held the
// merge's threads idle for milliseconds at a time.
template <class T>
class UnwrittenArray {
public:
    explicit UnwrittenArray(size_t n) : data_(static_cast<T*>(::operator new(std::max<size_t>(n, 1) * sizeof(T)))) {}
    ~UnwrittenArray() { ::operator delete(data_); }
    UnwrittenArray(const UnwrittenArray&) = delete;
    UnwrittenArray& operator=(const UnwrittenArray&) = delete;
    T* get() const noexcept { return data_; }
    T& operator[](size_t i) const noexcept { return data_[i]; }

private:
    T* data_;
};

// A key that sorts after every asset's: it fills the places of unlisted and
// replaced assets in the key array (a real head's top byte is a kind's rank).
constexpr uint64_t kNoAssetHead = uint64_t{0xFF} << 56;
AssetSortKey no_asset_key() noexcept {
    AssetSortKey k;
    k.head = kNoAssetHead;
    k.name = nullptr;
    k.name_size = 0;
    k.id = 0;
    return k;
}

// The merged map and its listed ids in list order.
struct Merged {
    AssetMap map;
    std::vector<uint64_t> listed;
};

// Moves the assets of `sources` into one map, where an asset of a later
// source replaces one of the same id, and sorts the ids of the listed ones.
// The map is sized once for all of them. On the pool, each source's nodes are
// taken out of it, their list keys made (the node is at hand), and ordered by
// the bucket they fall in; then merged in (bucket, source) order, range of
// buckets by range, where an id met again in a later source drops the earlier
// node and its key. One thread links the nodes in that order, range by range
// as the ranges are merged (it walks the bucket table front to back and never
// rehashes), while the others merge the ranges ahead of it and then sort the
// keys. The nodes are relinked, not rebuilt.
std::optional<Merged> merge_assets(std::vector<AssetMap>& sources, uint32_t load_settings) {
    size_t total = 0;
    for (const auto& s : sources) total += s.size();
    // Bucket and key places are 32-bit; no load comes near.
    if (total >= kNoKey) return std::nullopt;
    Merged out;
    AssetMap& map = out.map;
    map.reserve(total);
    const size_t buckets = map.bucket_count();
    if (buckets > UINT32_MAX) return std::nullopt;
    const size_t count = sources.size();
    // Source i's nodes and keys take the places [place[i], place[i + 1]) of
    // these arrays, the unlisted assets' keys holding no_asset_key(). Each
    // place is written once, in parallel: the arrays are made without zeroing
    // (fresh pages are most of their cost).
    std::vector<size_t> place(count + 1, 0);
    for (size_t i = 0; i < count; ++i) place[i + 1] = place[i] + sources[i].size();
    UnwrittenArray<BucketedNode> nodes(total);
    // Nodes made so far per source. What is made is destroyed when the merge
    // is left, by an exception too (a handle still holding a node frees it).
    std::vector<size_t> built(count, 0);
    struct DestroyNodes {
        const UnwrittenArray<BucketedNode>& nodes;
        const std::vector<size_t>& place;
        std::vector<size_t>& built;
        ~DestroyNodes() {
            for (size_t i = 0; i < built.size(); ++i)
                for (size_t k = 0; k < built[i]; ++k) nodes[place[i] + k].~BucketedNode();
        }
    } destroy_nodes{nodes, place, built};
    UnwrittenArray<AssetSortKey> keys(total);
    // Names built for keys (sounds'), per source.
    std::vector<std::deque<std::string>> built_names(count);
    // Keys made per source, and dropped again per range of buckets.
    std::vector<size_t> keys_made(count, 0), keys_dropped;
    constexpr size_t kBucketsPerRange = size_t{1} << 14;
    const size_t ranges = (buckets + kBucketsPerRange - 1) / kBucketsPerRange;
    // first[r * count + s]: the first node of source s in range r or after it.
    std::vector<size_t> first((ranges + 1) * count);
    std::vector<size_t> start(ranges + 1, 0);
    // The nodes kept, in the order they are linked: range r's from start[r]
    // to kept_end[r].
    UnwrittenArray<BucketedNode*> order(total);
    std::vector<size_t> kept_end(ranges, 0);
    // Nodes of ids that a later source holds too.
    std::vector<std::vector<AssetMap::node_type>> dropped(ranges);
    keys_dropped.assign(ranges, 0);
    tbb::this_task_arena::isolate([&] {
        auto extract_source = [&](size_t i) {
            AssetMap& from = sources[i];
            BucketedNode* const to = nodes.get() + place[i];
            std::string scratch;
            size_t k = place[i];
            size_t made = 0;
            struct Count {
                size_t& out;
                const size_t& made;
                ~Count() { out = made; }
            } count_made{built[i], made};
            while (!from.empty()) {
                BucketedNode& n = *new (to + made++) BucketedNode;
                n.node = from.extract(from.begin());
                n.id = n.node.key();
                n.bucket = static_cast<uint32_t>(map.bucket(n.id));
                const GameAsset& asset = n.node.mapped();
                if (kind_is_listed(asset.kind(), load_settings)) {
                    keys[k] = list_sort_key(n.id, asset, built_names[i], scratch);
                    n.key = static_cast<uint32_t>(k++);
                } else {
                    n.key = kNoKey;
                }
            }
            keys_made[i] = k - place[i];
            std::fill(keys.get() + k, keys.get() + place[i + 1], no_asset_key());
            AssetMap().swap(from);
            std::sort(to, nodes.get() + place[i + 1],
                      [](const BucketedNode& x, const BucketedNode& y) { return x.bucket < y.bucket; });
        };
        // One task per source, the largest first: no thread is left holding
        // several sources while the others have run out of work.
        std::vector<size_t> by_size(count);
        for (size_t i = 0; i < count; ++i) by_size[i] = i;
        std::stable_sort(by_size.begin(), by_size.end(),
                         [&](size_t a, size_t b) { return sources[a].size() > sources[b].size(); });
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, count, 1),
            [&](const tbb::blocked_range<size_t>& picked) {
                for (size_t at = picked.begin(); at != picked.end(); ++at) extract_source(by_size[at]);
            },
            tbb::simple_partitioner());
        tbb::parallel_for(size_t{0}, ranges + 1, [&](size_t r) {
            for (size_t i = 0; i < count; ++i) {
                const BucketedNode* in = nodes.get() + place[i];
                const BucketedNode* end = nodes.get() + place[i + 1];
                first[r * count + i] =
                    static_cast<size_t>(std::partition_point(in, end, [&](const BucketedNode& n) {
                                            return n.bucket < r * kBucketsPerRange;
                                        }) - in);
            }
        });
        for (size_t r = 0; r < ranges; ++r) {
            size_t in_range = 0;
            for (size_t i = 0; i < count; ++i) in_range += first[(r + 1) * count + i] - first[r * count + i];
            start[r + 1] = start[r] + in_range;
        }
        auto merge_range = [&](size_t r) {
            struct Cursor {
                size_t source;
                size_t at;
                size_t end;
            };
            // The smallest (bucket, source) on top.
            auto after = [&](const Cursor& a, const Cursor& b) {
                const size_t x = nodes[place[a.source] + a.at].bucket;
                const size_t y = nodes[place[b.source] + b.at].bucket;
                return x != y ? x > y : a.source > b.source;
            };
            std::vector<Cursor> heap;
            for (size_t i = 0; i < count; ++i)
                if (first[r * count + i] != first[(r + 1) * count + i])
                    heap.push_back({i, first[r * count + i], first[(r + 1) * count + i]});
            std::make_heap(heap.begin(), heap.end(), after);
            // The nodes of one bucket, in source order, until the bucket ends.
            std::vector<BucketedNode*> bucket;
            size_t at = start[r];
            auto keep_bucket = [&] {
                for (size_t j = 0; j < bucket.size(); ++j) {
                    BucketedNode* n = bucket[j];
                    bool later = false;
                    for (size_t k = j + 1; k < bucket.size() && !later; ++k) later = bucket[k]->id == n->id;
                    if (!later) {
                        order[at++] = n;
                        continue;
                    }
                    if (n->key != kNoKey) {
                        keys[n->key] = no_asset_key();
                        ++keys_dropped[r];
                    }
                    dropped[r].push_back(std::move(n->node));
                }
                bucket.clear();
            };
            while (!heap.empty()) {
                std::pop_heap(heap.begin(), heap.end(), after);
                Cursor& c = heap.back();
                BucketedNode* n = &nodes[place[c.source] + c.at];
                if (!bucket.empty() && bucket.front()->bucket != n->bucket) keep_bucket();
                bucket.push_back(n);
                if (++c.at != c.end)
                    std::push_heap(heap.begin(), heap.end(), after);
                else
                    heap.pop_back();
            }
            keep_bucket();
            kept_end[r] = at;
        };
        // Each range is merged once, by the first thread to claim it: the
        // thread that links the nodes takes the next range itself when no
        // other has started it, so it never waits for a range nobody merges
        // (one thread alone merges and links everything in turn).
        enum : uint8_t { kFree, kMerging, kMerged };
        std::unique_ptr<std::atomic<uint8_t>[]> state(new std::atomic<uint8_t>[std::max<size_t>(ranges, 1)]);
        for (size_t r = 0; r < ranges; ++r) state[r].store(kFree, std::memory_order_relaxed);
        auto claim_and_merge = [&](size_t r) {
            uint8_t expected = kFree;
            if (!state[r].compare_exchange_strong(expected, kMerging, std::memory_order_acq_rel)) return;
            merge_range(r);
            state[r].store(kMerged, std::memory_order_release);
        };
        // A range being merged is in the hands of a running thread.
        auto wait_merged = [&](size_t r) {
            while (state[r].load(std::memory_order_acquire) != kMerged) std::this_thread::yield();
        };
        tbb::parallel_invoke(
            [&] {
                // Loading the node a few links ahead hides its miss.
                constexpr size_t kAhead = 8;
                for (size_t r = 0; r < ranges; ++r) {
                    claim_and_merge(r);
                    wait_merged(r);
                    const size_t end = kept_end[r];
                    for (size_t i = start[r]; i < end; ++i) {
                        if (i + kAhead < end) __builtin_prefetch(&order[i + kAhead]->node.key(), 1);
                        map.insert(std::move(order[i]->node));
                    }
                }
            },
            [&] {
                tbb::parallel_for(size_t{0}, ranges, claim_and_merge);
                // The keys of dropped nodes are marked by the merges.
                for (size_t r = 0; r < ranges; ++r) wait_merged(r);
                sort_in_list_order(keys.get(), keys.get() + total);
            });
        // Every node has been moved on: what is left are empty handles.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, total, 16384), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) nodes[i].~BucketedNode();
        });
        built.assign(count, 0);
    });
    // The places of unlisted and dropped assets sorted last.
    size_t listed = 0;
    for (size_t made : keys_made) listed += made;
    for (size_t gone : keys_dropped) listed -= gone;
    out.listed = ids_of_keys(keys.get(), listed);
    return out;
}

// Reads the index files on the pool, ahead of each other, and keeps them in
// file order up to the first failing file; then moves their assets into the
// store's map, after what it holds. The first failing file stops the load:
// the files after it are never moved in, so the map holds exactly the files
// before it, as a sequential load would leave it. `listed` is given the ids
// of the listed assets of the map, in list order.
bool read_index_files(const GameStore& store, const std::vector<fs::path>& files, IndexFlavour flavour,
                      uint32_t load_settings, std::vector<uint64_t>& listed) {
    std::atomic<bool> failed{false};
    size_t next = 0;
    // The store's map first, then the files in order.
    std::vector<AssetMap> sources(1);
    sources.reserve(files.size() + 1);
    // Files read ahead of the one the in-order step waits for: a slow file
    // then holds up no thread (what is read is kept for the merge anyway).
    const size_t tokens = 4 * std::max<size_t>(2, tbb::this_task_arena::max_concurrency());
    tbb::enumerable_thread_specific<IndexScratch> scratch;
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
                    return read_file_assets(files[i], flavour, load_settings, scratch.local());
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
    scratch.clear();
    // The map is out of the store while the sources are merged; the list of
    // ids, cleared by the load, names none of its assets meanwhile.
    store.assets->write()->swap(sources.front());
    std::optional<Merged> merged = merge_assets(sources, load_settings);
    if (!merged) return false;
    store.assets->write()->swap(merged->map);
    listed = std::move(merged->listed);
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

    // The list, sorted while the map is merged.
    kelvor::AssetIdList ids;
    if (!read_index_files(store, files, flavour, load_settings, ids)) return std::string(kLoadFailedText);

    if (!load_vmtr_caches(*store.game_data, root, flavour)) return std::string(kMountFailedText);

    *store.asset_ids->write() = std::move(ids);
    kelvor::prepare_search_index(store);
    // The load's transient memory (index bodies, heads, per-file maps, sort
    // keys) goes back to the system; the list keeps only what it holds.
    kelvor::platform::release_free_memory();
    return std::nullopt;
}

}  // namespace evil_within
