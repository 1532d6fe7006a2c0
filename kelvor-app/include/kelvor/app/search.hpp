#pragma once
// The search box's query language: up to five comma-separated tokens, each a
// numeric range ("width:>=512", "duration:<5s") or a word the name must
// ("sky") or must not ("!sky") contain.

#include <array>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace kelvor
