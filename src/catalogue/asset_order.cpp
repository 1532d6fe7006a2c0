#include "catalogue/asset_order.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

namespace evil_within {

uint8_t kind_order_rank(AssetKind kind) noexcept {
    // "Animation Set" < "Image" < "Material" < "Model" < "Raw File" <
    // "Skeleton" < "Sound" < "World"
    switch (kind) {
        case AssetKind::AnimationSet: return 0;
        case AssetKind::Image: return 1;
        case AssetKind::Material: return 2;
        case AssetKind::Model: return 3;
        case AssetKind::RawFile: return 4;
        case AssetKind::Skeleton: return 5;
        case AssetKind::Sound: return 6;
        case AssetKind::World: return 7;
    }
    return 8;
}

bool kind_is_listed(AssetKind kind, uint32_t load_settings) noexcept {
    switch (kind) {
        case AssetKind::Model:
        case AssetKind::World: return load_settings & 0x1;
        case AssetKind::Image: return load_settings & 0x2;
        case AssetKind::Material: return load_settings & 0x4;
        case AssetKind::AnimationSet: return load_settings & 0x8;
        case AssetKind::Sound: return load_settings & 0x10;
        case AssetKind::RawFile: return load_settings & 0x60;
        case AssetKind::Skeleton: return false;
    }
    return false;
}

namespace {

// Runs at least this long are sorted in parallel.
constexpr size_t kParallelKeys = 8192;

// The eight bytes of the name from `at` on, big-endian, zero past its end:
// with no NUL in names, comparing these numbers compares the bytes.
uint64_t name_word(const AssetSortKey& key, size_t at) noexcept {
    if (at >= key.name_size) return 0;
    const size_t n = std::min<size_t>(8, key.name_size - at);
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < n ? static_cast<uint8_t>(key.name[at + i]) : 0u);
    return v;
}

// Gives keys [from, to) of `keys` the word of their name at `at` as head.
// The names lie apart in memory: each is loaded a few keys ahead of its use.
void take_name_words(AssetSortKey* keys, size_t from, size_t to, size_t at) noexcept {
    constexpr size_t kAhead = 8;
    for (size_t i = from; i != to; ++i) {
        if (i + kAhead < to && at < keys[i + kAhead].name_size) __builtin_prefetch(keys[i + kAhead].name + at);
        keys[i].head = name_word(keys[i], at);
    }
}

// An object, not a function: the sorts inline it, where a function's
// pointer is called on every comparison.
constexpr auto head_less = [](const AssetSortKey& a, const AssetSortKey& b) noexcept { return a.head < b.head; };

void sort_run(AssetSortKey* first, AssetSortKey* last, size_t at);

// The keys are ordered by head and their names agree before `at`, where a
// head's bytes end: each run of equal heads is ordered by what follows.
void sort_runs(AssetSortKey* first, AssetSortKey* last, size_t at) {
    auto next_run = [](AssetSortKey* from, AssetSortKey* end) {
        AssetSortKey* to = from + 1;
        while (to != end && to->head == from->head) ++to;
        return to;
    };
    if (last - first < static_cast<ptrdiff_t>(kParallelKeys)) {
        for (AssetSortKey* from = first; from != last;) {
            AssetSortKey* to = next_run(from, last);
            if (to - from > 1) sort_run(from, to, at);
            from = to;
        }
        return;
    }
    std::vector<std::pair<AssetSortKey*, AssetSortKey*>> runs;
    for (AssetSortKey* from = first; from != last;) {
        AssetSortKey* to = next_run(from, last);
        if (to - from > 1) runs.emplace_back(from, to);
        from = to;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, runs.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) sort_run(runs[i].first, runs[i].second, at);
    });
}

// Orders keys whose kinds and names agree before `at`.
void sort_run(AssetSortKey* first, AssetSortKey* last, size_t at) {
    const auto n = static_cast<size_t>(last - first);
    const bool longer = std::any_of(first, last, [&](const AssetSortKey& k) { return k.name_size > at; });
    if (!longer) {
        // Equal names: by id.
        std::sort(first, last, [](const AssetSortKey& a, const AssetSortKey& b) { return a.id < b.id; });
        return;
    }
    if (n < kParallelKeys) {
        take_name_words(first, 0, n, at);
        std::sort(first, last, head_less);
    } else {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
            take_name_words(first, r.begin(), r.end(), at);
        });
        tbb::parallel_sort(first, last, head_less);
    }
    sort_runs(first, last, at + 8);
}

}  // namespace

void sort_in_list_order(AssetSortKey* first, AssetSortKey* last) {
    if (last - first < 2) return;
    // The heads hold the kind's rank and the first 7 bytes of the name.
    tbb::parallel_sort(first, last, head_less);
    sort_runs(first, last, 7);
}

}  // namespace evil_within
