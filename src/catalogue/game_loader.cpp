#include "catalogue/game_loader.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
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
#include <tbb/task.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include "catalogue/asset_order.hpp"
#include "catalogue/game_files.hpp"

namespace evil_within {

namespace fs = std::filesystem;

namespace {

using AssetMap = GameAssetMap;

std::atomic<MergeRangeHook> merge_range_hook{nullptr};

// Whether the task group the load runs in has been cancelled: its parallel
// steps then skip whatever they have not started, so nothing they were to
// make can be taken as made.
bool group_cancelled() noexcept {
    tbb::task_group_context* context = tbb::task::current_context();
    return context && context->is_group_execution_cancelled();
}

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
// The map is sized once for all of them; the nodes are relinked, not rebuilt.
// The steps, each on the pool:
// 1. extract: each source's nodes are taken out of it, their list keys made
//    (the node is at hand), and ordered by the bucket of the merged map they
//    fall in;
// 2. split: the buckets are cut into ranges and each source's nodes with
//    them;
// 3. merge, link and sort: each range is merged in (bucket, source) order,
//    where an id met again in a later source drops the earlier node and its
//    key. One thread links the kept nodes range by range as the ranges are
//    merged (it walks the bucket table front to back and never rehashes),
//    while the others merge the ranges ahead of it and then sort the keys.
// A range whose merge fails (it throws) is marked failed: no range is merged
// after it, the linking thread and the sort stop, and the merge rethrows the
// failure once every thread has left; every node, linked or not, is freed
// with the merge. A cancelled load's group stops the merge the same way (the
// ranges not yet merged are marked failed, and the steps it skipped leave
// their nodes with their handles or their sources): the merge then gives no
// map, and every node is freed with it.
class AssetMerge {
public:
    // `map` is empty and reserved for every asset of the sources.
    AssetMerge(std::vector<AssetMap>& sources, uint32_t load_settings, AssetMap map, size_t total)
        : sources_(sources),
          load_settings_(load_settings),
          total_(total),
          count_(sources.size()),
          hook_(merge_range_hook.load(std::memory_order_acquire)),
          out_{std::move(map), {}},
          ranges_((out_.map.bucket_count() + kBucketsPerRange - 1) / kBucketsPerRange),
          place_(count_ + 1, 0),
          nodes_(total),
          built_(count_, 0),
          keys_(total),
          built_names_(count_),
          keys_made_(count_, 0),
          first_((ranges_ + 1) * count_),
          start_(ranges_ + 1, 0),
          order_(total),
          kept_end_(ranges_, 0),
          dropped_(ranges_),
          keys_dropped_(ranges_, 0),
          state_(new std::atomic<uint8_t>[std::max<size_t>(ranges_, 1)]) {
        for (size_t i = 0; i < count_; ++i) place_[i + 1] = place_[i] + sources[i].size();
        for (size_t r = 0; r < ranges_; ++r) state_[r].store(kFree, std::memory_order_relaxed);
    }

    // Node handles made and not yet destroyed (a merge left by an exception)
    // free the nodes they still hold.
    ~AssetMerge() {
        for (size_t i = 0; i < count_; ++i)
            for (size_t k = 0; k < built_[i]; ++k) nodes_[place_[i] + k].~BucketedNode();
    }
    AssetMerge(const AssetMerge&) = delete;
    AssetMerge& operator=(const AssetMerge&) = delete;

    // None when the load's group was cancelled.
    std::optional<Merged> run() {
        bool cancelled = false;
        tbb::this_task_arena::isolate([&] {
            extract_sources();
            split_into_ranges();
            tbb::parallel_invoke([&] { link_ranges(); }, [&] { merge_ahead_and_sort(); });
            if (failure_) std::rethrow_exception(failure_);
            // Until the group is cancelled no step skips anything, so when it
            // is not cancelled now every node has been linked or dropped.
            // Otherwise the handles keep the nodes never linked, and the
            // destructor frees them.
            cancelled = group_cancelled();
            if (!cancelled) destroy_node_handles();
        });
        if (cancelled) return std::nullopt;
        // The places of unlisted and dropped assets sorted last.
        size_t listed = 0;
        for (size_t made : keys_made_) listed += made;
        for (size_t gone : keys_dropped_) listed -= gone;
        out_.listed = ids_of_keys(keys_.get(), listed);
        return std::move(out_);
    }

private:
    static constexpr size_t kBucketsPerRange = size_t{1} << 14;
    enum : uint8_t { kFree, kMerging, kMerged, kFailed };

    // Source i's nodes and keys take the places [place_[i], place_[i + 1]);
    // the places of its unlisted assets' keys hold no_asset_key(). Made in
    // place, sorted by bucket.
    void extract_source(size_t i) {
        AssetMap& from = sources_[i];
        BucketedNode* const to = nodes_.get() + place_[i];
        std::string scratch;
        size_t k = place_[i];
        size_t made = 0;
        struct Count {
            size_t& out;
            const size_t& made;
            ~Count() { out = made; }
        } count_made{built_[i], made};
        while (!from.empty()) {
            BucketedNode& n = *new (to + made++) BucketedNode;
            n.node = from.extract(from.begin());
            n.id = n.node.key();
            n.bucket = static_cast<uint32_t>(out_.map.bucket(n.id));
            const GameAsset& asset = n.node.mapped();
            if (kind_is_listed(asset.kind(), load_settings_)) {
                keys_[k] = list_sort_key(n.id, asset, built_names_[i], scratch);
                n.key = static_cast<uint32_t>(k++);
            } else {
                n.key = kNoKey;
            }
        }
        keys_made_[i] = k - place_[i];
        std::fill(keys_.get() + k, keys_.get() + place_[i + 1], no_asset_key());
        AssetMap().swap(from);
        std::sort(to, nodes_.get() + place_[i + 1],
                  [](const BucketedNode& x, const BucketedNode& y) { return x.bucket < y.bucket; });
    }

    // One task per source, the largest first: no thread is left holding
    // several sources while the others have run out of work.
    void extract_sources() {
        std::vector<size_t> by_size(count_);
        for (size_t i = 0; i < count_; ++i) by_size[i] = i;
        std::stable_sort(by_size.begin(), by_size.end(),
                         [&](size_t a, size_t b) { return sources_[a].size() > sources_[b].size(); });
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, count_, 1),
            [&](const tbb::blocked_range<size_t>& picked) {
                for (size_t at = picked.begin(); at != picked.end(); ++at) extract_source(by_size[at]);
            },
            tbb::simple_partitioner());
    }

    // first_[r * count_ + s]: the first node of source s in range r or after
    // it; start_[r]: where range r's kept nodes begin in order_.
    void split_into_ranges() {
        tbb::parallel_for(size_t{0}, ranges_ + 1, [&](size_t r) {
            for (size_t i = 0; i < count_; ++i) {
                const BucketedNode* in = nodes_.get() + place_[i];
                const BucketedNode* end = nodes_.get() + place_[i + 1];
                first_[r * count_ + i] =
                    static_cast<size_t>(std::partition_point(in, end, [&](const BucketedNode& n) {
                                            return n.bucket < r * kBucketsPerRange;
                                        }) - in);
            }
        });
        for (size_t r = 0; r < ranges_; ++r) {
            size_t in_range = 0;
            for (size_t i = 0; i < count_; ++i) in_range += first_[(r + 1) * count_ + i] - first_[r * count_ + i];
            start_[r + 1] = start_[r] + in_range;
        }
    }

    // Puts range r's kept nodes in order_ from start_[r] to kept_end_[r], in
    // (bucket, source) order; the nodes of an id that a later source holds
    // too go to dropped_[r] and their keys become no_asset_key().
    void merge_range(size_t r) {
        if (hook_) hook_(r);
        struct Cursor {
            size_t source;
            size_t at;
            size_t end;
        };
        const BucketedNode* const nodes = nodes_.get();
        const size_t* const place = place_.data();
        // The smallest (bucket, source) on top.
        auto after = [&](const Cursor& a, const Cursor& b) {
            const size_t x = nodes[place[a.source] + a.at].bucket;
            const size_t y = nodes[place[b.source] + b.at].bucket;
            return x != y ? x > y : a.source > b.source;
        };
        std::vector<Cursor> heap;
        for (size_t i = 0; i < count_; ++i)
            if (first_[r * count_ + i] != first_[(r + 1) * count_ + i])
                heap.push_back({i, first_[r * count_ + i], first_[(r + 1) * count_ + i]});
        std::make_heap(heap.begin(), heap.end(), after);
        // The nodes of one bucket, in source order, until the bucket ends.
        std::vector<BucketedNode*> bucket;
        size_t at = start_[r];
        auto keep_bucket = [&] {
            for (size_t j = 0; j < bucket.size(); ++j) {
                BucketedNode* n = bucket[j];
                bool later = false;
                for (size_t k = j + 1; k < bucket.size() && !later; ++k) later = bucket[k]->id == n->id;
                if (!later) {
                    order_[at++] = n;
                    continue;
                }
                if (n->key != kNoKey) {
                    keys_[n->key] = no_asset_key();
                    ++keys_dropped_[r];
                }
                dropped_[r].push_back(std::move(n->node));
            }
            bucket.clear();
        };
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), after);
            Cursor& c = heap.back();
            BucketedNode* n = &nodes_[place[c.source] + c.at];
            if (!bucket.empty() && bucket.front()->bucket != n->bucket) keep_bucket();
            bucket.push_back(n);
            if (++c.at != c.end)
                std::push_heap(heap.begin(), heap.end(), after);
            else
                heap.pop_back();
        }
        keep_bucket();
        kept_end_[r] = at;
    }

    // Each range is merged once, by the first thread to claim it; once a
    // range has failed, or the load's group is cancelled, the ranges claimed
    // after it are marked failed unmerged. A range is left merged or failed,
    // never merging.
    void claim_and_merge(size_t r) {
        uint8_t expected = kFree;
        if (!state_[r].compare_exchange_strong(expected, kMerging, std::memory_order_acq_rel)) return;
        if (failed_.load(std::memory_order_acquire) || group_cancelled()) {
            failed_.store(true, std::memory_order_release);
            state_[r].store(kFailed, std::memory_order_release);
            return;
        }
        try {
            merge_range(r);
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(failure_mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            failed_.store(true, std::memory_order_release);
            state_[r].store(kFailed, std::memory_order_release);
            return;
        }
        state_[r].store(kMerged, std::memory_order_release);
    }

    // Whether range r is merged: the caller merges it when no thread has
    // claimed it, else waits for the thread that has (a running thread,
    // which marks it merged or failed). So no waiter depends on a range that
    // nobody merges, with one thread or many, or when the pool drops the
    // merging loop's remaining tasks.
    bool merged(size_t r) {
        claim_and_merge(r);
        uint8_t s;
        while ((s = state_[r].load(std::memory_order_acquire)) == kMerging) std::this_thread::yield();
        return s == kMerged;
    }

    // Links the kept nodes into the map, range by range in bucket order;
    // stops at a failed range (the map, never published, is dropped).
    void link_ranges() {
        // Loading the node a few links ahead hides its miss.
        constexpr size_t kAhead = 8;
        for (size_t r = 0; r < ranges_; ++r) {
            if (!merged(r)) return;
            const size_t end = kept_end_[r];
            for (size_t i = start_[r]; i < end; ++i) {
                if (i + kAhead < end) __builtin_prefetch(&order_[i + kAhead]->node.key(), 1);
                out_.map.insert(std::move(order_[i]->node));
            }
        }
    }

    // Merges the ranges ahead of the linking thread, then sorts the keys once
    // every merge has marked the keys of its dropped nodes.
    void merge_ahead_and_sort() {
        tbb::parallel_for(size_t{0}, ranges_, [&](size_t r) { claim_and_merge(r); });
        for (size_t r = 0; r < ranges_; ++r)
            if (!merged(r)) return;
        sort_in_list_order(keys_.get(), keys_.get() + total_);
    }

    // Every node has been moved on: what is left are empty handles.
    void destroy_node_handles() {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, total_, 16384), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) nodes_[i].~BucketedNode();
        });
        built_.assign(count_, 0);
    }

    std::vector<AssetMap>& sources_;
    const uint32_t load_settings_;
    const size_t total_;
    const size_t count_;
    const MergeRangeHook hook_;
    Merged out_;
    const size_t ranges_;
    std::vector<size_t> place_;
    // Written once per place, in parallel: made without zeroing (fresh pages
    // are most of their cost).
    UnwrittenArray<BucketedNode> nodes_;
    // Node handles made so far per source.
    std::vector<size_t> built_;
    UnwrittenArray<AssetSortKey> keys_;
    // Names built for keys (sounds'), per source.
    std::vector<std::deque<std::string>> built_names_;
    // Keys made per source.
    std::vector<size_t> keys_made_;
    std::vector<size_t> first_;
    std::vector<size_t> start_;
    // The nodes kept, in the order they are linked: range r's from start_[r]
    // to kept_end_[r].
    UnwrittenArray<BucketedNode*> order_;
    std::vector<size_t> kept_end_;
    // Per range: nodes of ids that a later source holds too, and their keys
    // dropped.
    std::vector<std::vector<AssetMap::node_type>> dropped_;
    std::vector<size_t> keys_dropped_;
    std::unique_ptr<std::atomic<uint8_t>[]> state_;
    std::atomic<bool> failed_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
};

// The merged map, or none when the load cannot be merged (too many assets)
// or its group was cancelled.
std::optional<Merged> merge_assets(std::vector<AssetMap>& sources, uint32_t load_settings) {
    size_t total = 0;
    for (const auto& s : sources) total += s.size();
    // Bucket and key places are 32-bit; no load comes near.
    if (total >= kNoKey) return std::nullopt;
    AssetMap map;
    map.reserve(total);
    if (map.bucket_count() > UINT32_MAX) return std::nullopt;
    AssetMerge merge(sources, load_settings, std::move(map), total);
    return merge.run();
}

// How reading the index files ended.
enum class ReadOutcome : uint8_t { Read, Failed, Cancelled };

// Reads the index files on the pool, ahead of each other, and keeps them in
// file order up to the first failing file; then moves their assets into the
// map behind `assets`, after what it holds. The first failing file stops the load:
// the files after it are never moved in, so the map holds exactly the files
// before it, as a sequential load would leave it. `listed` is given the ids
// of the listed assets of the map, in list order. When the load's group is
// cancelled (before or during the merge) the map is left empty and every
// asset read is freed.
ReadOutcome read_index_files(kelvor::RwLock<AssetMap>& assets, const std::vector<fs::path>& files,
                             IndexFlavour flavour, uint32_t load_settings, std::vector<uint64_t>& listed) {
    std::atomic<bool> failed{false};
    size_t next = 0;
    // The map behind `assets` first, then the files in order.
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
    // The map is out of its lock while the sources are merged; the list of
    // ids, cleared by the load, names none of its assets meanwhile.
    assets.write()->swap(sources.front());
    // A cancelled group skipped files it had not read: nothing is merged.
    if (group_cancelled()) return ReadOutcome::Cancelled;
    std::optional<Merged> merged = merge_assets(sources, load_settings);
    if (!merged) return group_cancelled() ? ReadOutcome::Cancelled : ReadOutcome::Failed;
    assets.write()->swap(merged->map);
    listed = std::move(merged->listed);
    return failed.load() ? ReadOutcome::Failed : ReadOutcome::Read;
}

}  // namespace

void set_merge_range_hook(MergeRangeHook hook) noexcept { merge_range_hook.store(hook, std::memory_order_release); }

IndexLoad load_index_files(kelvor::RwLock<GameAssetMap>& assets, uint32_t load_settings,
                           std::vector<fs::path> files) {
    IndexLoad load;
    load.flavour = files_flavour(files);
    load.root = find_game_root(files.front(), load.flavour);
    files = index_files_to_load(std::move(files), load.root, load.flavour);
    // The list, sorted while the map is merged.
    kelvor::AssetIdList ids;
    switch (read_index_files(assets, files, load.flavour, load_settings, ids)) {
        case ReadOutcome::Read: load.listed = std::move(ids); break;
        case ReadOutcome::Failed: break;
        case ReadOutcome::Cancelled: load.cancelled = true; break;
    }
    return load;
}

}  // namespace evil_within
