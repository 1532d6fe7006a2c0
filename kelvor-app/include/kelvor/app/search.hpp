#pragma once
// The search box's query language: up to five comma-separated tokens, each a
// numeric range ("width:>=512", "duration:<5s") or a word the name must
// ("sky") or must not ("!sky") contain.

#include <array>
#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/task_arena.h>

namespace kelvor {

// A duration of whole seconds and nanoseconds.
struct AssetDuration {
    uint64_t seconds = 0;
    uint32_t nanos = 0;

    static constexpr AssetDuration from_millis(uint64_t ms) noexcept {
        return {ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000u};
    }
    static constexpr AssetDuration max() noexcept { return {std::numeric_limits<uint64_t>::max(), 999'999'999u}; }
    auto operator<=>(const AssetDuration&) const = default;
};

enum class SearchTermKind : uint8_t { Include, Exclude };

struct SearchTerm {
    SearchTermKind kind = SearchTermKind::Include;
    std::string text;  // lower case, trimmed, never empty
    bool operator==(const SearchTerm&) const = default;
};

template <class T>
struct SearchRange {
    T min{};
    T max{};
    bool contains(const T& value) const noexcept { return min <= value && value <= max; }
    bool operator==(const SearchRange&) const = default;
};

using CountRange = SearchRange<uint16_t>;

struct SearchQuery {
    static constexpr size_t kMaxTerms = 5;

    // Filled from the first slot on.
    std::array<std::optional<SearchTerm>, kMaxTerms> terms;
    SearchRange<AssetDuration> duration{AssetDuration{}, AssetDuration::max()};
    CountRange bone_count{0, 65535};
    CountRange mesh_count{0, 65535};
    CountRange frame_count{0, 65535};
    CountRange frame_rate{0, 65535};
    CountRange width{0, 65535};
    CountRange height{0, 65535};
    CountRange channels{0, 65535};

    bool has_terms() const noexcept { return terms[0].has_value(); }
    bool operator==(const SearchQuery&) const = default;
};

// Parses the search box's text. Never fails: malformed range tokens and empty
// words are dropped.
SearchQuery parse_search_query(std::string_view text);

// Whether a lower-cased name passes the query's words.
bool name_matches(const SearchQuery& query, std::string_view lower_name) noexcept;

// Lower-cases a name for matching into `out` (ASCII directly, anything else
// through the shared Unicode case mapping).
void lower_name_into(std::string_view name, std::string& out);

// The values of one asset that the range tokens test.
struct SearchValues {
    uint16_t bone_count = 0;
    uint16_t mesh_count = 0;
    uint16_t frame_count = 0;
    uint16_t frame_rate = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t channels = 0;
    AssetDuration duration;
};

// Everything a query reads of the listed assets, in list order, gathered once
// per load so that a search scans flat memory instead of looking every asset
// up: the lower-cased display names back to back, one string per block of
// rows, and one column per range value. A column that is zero for every row is
// not searched. Filled block by block (each block by one thread), then sealed
// with `finish`. The columns are made zeroed and not written there: the
// threads that fill the blocks make their pages, and only with the values
// that are not zero (a column that stays zero is never touched, then freed).
class SearchIndex {
public:
    static constexpr size_t kBlockRows = 4096;

    explicit SearchIndex(size_t rows);
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    size_t size() const noexcept { return rows_; }
    size_t block_count() const noexcept { return block_names_.size(); }

    // Sets a row, given where its lower-cased name ends in its block's names
    // (see set_block_names).
    void set_row(size_t row, uint32_t name_end, const SearchValues& values);
    // A listed id that is not in the map: the row never matches. Its name
    // is empty.
    void set_missing_row(size_t row, uint32_t name_end);
    // Gives a block its rows' lower-cased names, back to back in row order.
    void set_block_names(size_t block, std::string_view names);
    // Leaves out of the search the columns that are zero everywhere.
    void finish();

    // The ascending indices of the rows that pass the query, found block by
    // block in parallel on `arena`; equal to matching every row in turn.
    std::vector<size_t> filter(const SearchQuery& query, tbb::task_arena& arena) const;

    // Heap bytes held.
    size_t memory_bytes() const noexcept;

    // The generations of the id list and the asset map the index was built
    // from: it answers for those and nothing newer.
    uint64_t list_generation = 0;
    uint64_t map_generation = 0;
    // False when the names did not fit; the search then matches asset by asset.
    bool usable = true;

private:
    struct Plan;
    void filter_block(const Plan& plan, size_t block, bool* common, std::vector<size_t>& out) const;

    struct FreeColumn {
        void operator()(void* p) const noexcept;
    };
    template <class T>
    using Column = std::unique_ptr<T[], FreeColumn>;
    template <class T>
    static Column<T> zeroed_column(size_t rows);
    // The count columns, in the order of the bits of block_values_.
    static constexpr size_t kCountColumns = 7;

    size_t rows_ = 0;
    std::vector<std::string> block_names_;
    std::vector<std::vector<uint32_t>> block_missing_;  // rows within the block; empty while the invariants hold
    // Per block, a bit per column (the counts, then the duration) that is
    // not zero in some row of the block.
    std::vector<uint8_t> block_values_;
    Column<uint32_t> name_end_;  // end of each row's name in its block's names
    // Bone, mesh and frame count, frame rate, width, height, channels; each
    // freed by finish() when it is zero everywhere, as the durations are.
    Column<uint16_t> counts_[kCountColumns];
    Column<AssetDuration> duration_;
};

}  // namespace kelvor
