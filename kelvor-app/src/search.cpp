#include "kelvor/app/search.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kelvor/threads/worker_pool.hpp"
#include "kelvor/utils/utf8.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kelvor {

namespace {

enum class RangeOp { AtLeast, AtMost, Below, Above, Exactly };

// Splits "<op><number>" after a key. Nothing when the rest is not one of the
// five forms.
template <class Int>
std::optional<std::pair<RangeOp, Int>> parse_range(std::string_view rest) {
    RangeOp op = RangeOp::Exactly;
    if (rest.starts_with(">=")) {
        op = RangeOp::AtLeast;
        rest.remove_prefix(2);
    } else if (rest.starts_with("<=")) {
        op = RangeOp::AtMost;
        rest.remove_prefix(2);
    } else if (rest.starts_with("<")) {
        op = RangeOp::Below;
        rest.remove_prefix(1);
    } else if (rest.starts_with(">")) {
        op = RangeOp::Above;
        rest.remove_prefix(1);
    }
    // An unsigned decimal number: an optional "+", then digits only.
    if (rest.starts_with("+")) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    Int value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        const Int digit = static_cast<Int>(c - '0');
        if (value > (std::numeric_limits<Int>::max() - digit) / 10) return std::nullopt;
        value = static_cast<Int>(value * 10 + digit);
    }
    return std::pair{op, value};
}

bool apply_count(CountRange& range, std::string_view rest) {
    auto parsed = parse_range<uint16_t>(rest);
    if (!parsed) return false;
    auto [op, n] = *parsed;
    switch (op) {
        case RangeOp::AtLeast: range.min = n; break;
        case RangeOp::AtMost: range.max = n; break;
        case RangeOp::Below: range.max = n == 0 ? 0 : static_cast<uint16_t>(n - 1); break;
        case RangeOp::Above: range.min = n == 65535 ? 65535 : static_cast<uint16_t>(n + 1); break;
        case RangeOp::Exactly: range.min = range.max = n; break;
    }
    return true;
}

bool apply_duration(SearchRange<AssetDuration>& range, std::string_view rest) {
    uint64_t unit = 1;
    if (rest.ends_with("ms")) {
        rest.remove_suffix(2);
    } else if (rest.ends_with("m")) {
        unit = 60'000;
        rest.remove_suffix(1);
    } else if (rest.ends_with("s")) {
        unit = 1000;
        rest.remove_suffix(1);
    } else if (rest.ends_with("h")) {
        unit = 3'600'000;
        rest.remove_suffix(1);
    }
    auto parsed = parse_range<uint64_t>(rest);
    if (!parsed) return false;
    auto [op, n] = *parsed;
    const uint64_t ms = n * unit;  // wraps on overflow
    switch (op) {
        case RangeOp::AtLeast: range.min = AssetDuration::from_millis(ms); break;
        case RangeOp::AtMost: range.max = AssetDuration::from_millis(ms); break;
        case RangeOp::Below: range.max = AssetDuration::from_millis(ms == 0 ? 0 : ms - 1); break;
        case RangeOp::Above: range.min = AssetDuration::from_millis(ms + 1); break;
        case RangeOp::Exactly: range.min = range.max = AssetDuration::from_millis(ms); break;
    }
    return true;
}

struct CountKey {
    std::string_view key;
    CountRange SearchQuery::*field;
};

constexpr CountKey kCountKeys[] = {
    {"bonecount:", &SearchQuery::bone_count}, {"meshcount:", &SearchQuery::mesh_count},
    {"framecount:", &SearchQuery::frame_count}, {"framerate:", &SearchQuery::frame_rate},
    {"width:", &SearchQuery::width},          {"height:", &SearchQuery::height},
    {"channels:", &SearchQuery::channels},
};

}  // namespace

SearchQuery parse_search_query(std::string_view text) {
    const std::string lower = utf8::to_lower(text);
    std::string_view rest = lower;

    // At most five tokens: the first four end at commas, the fifth keeps the rest.
    std::vector<std::string_view> tokens;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = rest.find(',');
        if (comma == std::string_view::npos) break;
        tokens.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    tokens.push_back(rest);

    SearchQuery query;
    size_t slot = 0;
    for (std::string_view token : tokens) {
        bool is_key = false;
        for (const auto& key : kCountKeys) {
            if (token.starts_with(key.key)) {
                apply_count(query.*key.field, token.substr(key.key.size()));
                is_key = true;
                break;
            }
        }
        if (!is_key && token.starts_with("duration:")) {
            apply_duration(query.duration, token.substr(9));
            is_key = true;
        }
        if (is_key) continue;  // a malformed key token is dropped, not a word

        SearchTerm term;
        if (token.starts_with("!")) {
            term.kind = SearchTermKind::Exclude;
            term.text = std::string(utf8::trim(token.substr(1)));
        } else {
            term.text = std::string(utf8::trim(token));
        }
        if (!term.text.empty()) query.terms[slot++] = std::move(term);
    }
    return query;
}

bool name_matches(const SearchQuery& query, std::string_view lower_name) noexcept {
    for (const auto& term : query.terms) {
        if (!term) break;
        const bool found = lower_name.find(term->text) != std::string_view::npos;
        if (found != (term->kind == SearchTermKind::Include)) return false;
    }
    return true;
}

void lower_name_into(std::string_view name, std::string& out) {
    // ASCII names (nearly all) are lower-cased eight bytes at a time; full
    // Unicode lower-casing gives the same bytes for them.
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    out.resize(name.size());
    const char* in = name.data();
    char* dst = out.data();
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        if (w & kHigh) {
            out = utf8::to_lower(name);
            return;
        }
        // High bit of each byte: at least 'A' and not above 'Z'.
        const uint64_t at_least_a = w + kOnes * (0x80 - 'A');
        const uint64_t above_z = w + kOnes * (0x80 - 'Z' - 1);
        const uint64_t upper = at_least_a & ~above_z & kHigh;
        w |= upper >> 2;  // 0x20 for the upper-case letters
        std::memcpy(dst + i, &w, 8);
    }
    for (; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c >= 0x80) {
            out = utf8::to_lower(name);
            return;
        }
        dst[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
}

}  // namespace kelvor

namespace kelvor {

namespace {

#if defined(__SSE2__) || defined(_M_X64)
#define KELVOR_SEARCH_SSE2 1
#endif

// Finds a term in the lower-cased names of one block, which lie back to back
// in one arena. Positions whose first and last bytes agree with the term's
// are found 16 at a time and only those are compared in full.
class TermFinder {
public:
    TermFinder(std::string_view names, std::string_view term) : s_(names.data()), size_(names.size()), term_(term) {
#ifdef KELVOR_SEARCH_SSE2
        char padded[16] = {};
        std::memcpy(padded, term.data(), std::min<size_t>(term.size(), 16));
        term_bytes_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded));
        term_mask_ = term.size() >= 16 ? 0xFFFFu : (1u << term.size()) - 1;
        first_ = _mm_set1_epi8(term.front());
        final_ = _mm_set1_epi8(term.back());
#endif
    }

    // Sets hit[i] for each of the `n` rows (row i ending at ends[i]) whose
    // name holds the term, in one pass over the whole arena. An occurrence
    // counts for the row it starts in when it also ends there.
    void mark_rows(const uint32_t* ends, size_t n, uint8_t* hit) const {
        std::fill_n(hit, n, uint8_t{0});
        const size_t m = term_.size();
        if (size_ < m) return;
        const size_t last = size_ - m;  // the last position an occurrence can start at
        size_t row = 0;
        const auto check = [&](size_t q) {
            if (!equal_at(q)) return;
            while (ends[row] <= q) ++row;
            if (q + m <= ends[row]) hit[row] = 1;
        };
        size_t p = 0;
#ifdef KELVOR_SEARCH_SSE2
        // 64 positions at a time, every candidate checked: skipping ahead
        // after an occurrence would branch differently on every row.
        for (; p + 63 <= last; p += 64) {
            uint64_t mask = candidates16(p) | candidates16(p + 16) << 16 | candidates16(p + 32) << 32 |
                            candidates16(p + 48) << 48;
            while (mask != 0) {
                check(p + static_cast<size_t>(std::countr_zero(mask)));
                mask &= mask - 1;
            }
        }
#endif
        for (; p <= last; ++p)
            if (s_[p] == term_.front() && s_[p + m - 1] == term_.back()) check(p);
    }

private:
    bool equal_at(size_t q) const {
#ifdef KELVOR_SEARCH_SSE2
        if (term_.size() <= 16 && q + 16 <= size_) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + q));
            return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, term_bytes_))) & term_mask_) ==
                   term_mask_;
        }
#endif
        return std::memcmp(s_ + q, term_.data(), term_.size()) == 0;
    }

#ifdef KELVOR_SEARCH_SSE2
    // Bit k: position at+k starts with the term's first byte and has its last
    // byte where the term's would end. Reads at+0 .. at+15+m-1.
    uint64_t candidates16(size_t at) const {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + at + term_.size() - 1));
        return static_cast<uint16_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first_), _mm_cmpeq_epi8(b, final_))));
    }

    __m128i term_bytes_, first_, final_;
    unsigned term_mask_ = 0;
#endif
    const char* s_;
    size_t size_;
    std::string_view term_;
};

}  // namespace

void SearchIndex::FreeColumn::operator()(void* p) const noexcept { std::free(p); }

// A column of zeros, not written: a large one comes fresh from the system
// (zero already), and its pages are made by whoever first writes them.
template <class T>
SearchIndex::Column<T> SearchIndex::zeroed_column(size_t rows) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    Column<T> column(static_cast<T*>(std::calloc(std::max<size_t>(rows, 1), sizeof(T))));
    if (!column) throw std::bad_alloc();
    return column;
}

SearchIndex::SearchIndex(size_t rows)
    : rows_(rows),
      block_names_((rows + kBlockRows - 1) / kBlockRows),
      block_missing_(block_names_.size()),
      block_values_(block_names_.size(), 0),
      name_end_(zeroed_column<uint32_t>(rows)),
      duration_(zeroed_column<AssetDuration>(rows)) {
    for (auto& column : counts_) column = zeroed_column<uint16_t>(rows);
}

void SearchIndex::set_row(size_t row, uint32_t name_end, const SearchValues& values) {
    name_end_[row] = name_end;
    const uint16_t counts[kCountColumns] = {values.bone_count, values.mesh_count, values.frame_count,
                                            values.frame_rate, values.width,      values.height,
                                            values.channels};
    // Zeros are not written: the columns are zero already.
    uint8_t nonzero = 0;
    for (size_t c = 0; c < kCountColumns; ++c) {
        if (counts[c] == 0) continue;
        counts_[c][row] = counts[c];
        nonzero |= static_cast<uint8_t>(1u << c);
    }
    if (values.duration != AssetDuration{}) {
        duration_[row] = values.duration;
        nonzero |= static_cast<uint8_t>(1u << kCountColumns);
    }
    block_values_[row / kBlockRows] |= nonzero;
}

void SearchIndex::set_missing_row(size_t row, uint32_t name_end) {
    name_end_[row] = name_end;
    block_missing_[row / kBlockRows].push_back(static_cast<uint32_t>(row % kBlockRows));
}

void SearchIndex::set_block_names(size_t block, std::string_view names) { block_names_[block].assign(names); }

void SearchIndex::finish() {
    uint8_t nonzero = 0;
    for (uint8_t bits : block_values_) nonzero |= bits;
    for (size_t c = 0; c < kCountColumns; ++c)
        if (!(nonzero & (1u << c))) counts_[c].reset();
    if (!(nonzero & (1u << kCountColumns))) duration_.reset();
}

size_t SearchIndex::memory_bytes() const noexcept {
    size_t bytes = block_names_.capacity() * sizeof(std::string) + block_missing_.capacity() * sizeof(block_missing_[0]) +
                   block_values_.capacity() + rows_ * sizeof(uint32_t);
    for (const auto& names : block_names_) bytes += names.capacity() > 15 ? names.capacity() + 1 : 0;
    for (const auto& missing : block_missing_) bytes += missing.capacity() * sizeof(uint32_t);
    for (const auto& column : counts_) bytes += column ? rows_ * sizeof(uint16_t) : 0;
    if (duration_) bytes += rows_ * sizeof(AssetDuration);
    return bytes;
}

// What a query asks of the index, worked out once before the blocks are scanned.
struct SearchIndex::Plan {
    struct CountCheck {
        const uint16_t* column;
        uint16_t min;
        uint16_t span;  // max - min
    };
    struct Term {
        std::string_view text;
        bool include;
    };
    CountCheck counts[7];
    size_t count_checks = 0;
    const SearchRange<AssetDuration>* duration = nullptr;  // set when the rows' durations must be tested
    Term terms[SearchQuery::kMaxTerms];
    size_t term_count = 0;
    bool matches_nothing = false;
};

void SearchIndex::filter_block(const Plan& plan, size_t block, bool* common, std::vector<size_t>& out) const {
    const size_t first = block * kBlockRows;
    const size_t n = std::min(rows_, first + kBlockRows) - first;
    uint8_t pass[kBlockRows];
    std::fill_n(pass, n, uint8_t{1});
    for (size_t c = 0; c < plan.count_checks; ++c) {
        const auto& check = plan.counts[c];
        const uint16_t* values = check.column + first;
        // min <= v <= max as one unsigned comparison.
        for (size_t i = 0; i < n; ++i) pass[i] &= static_cast<uint16_t>(values[i] - check.min) <= check.span;
    }
    if (plan.duration)
        for (size_t i = 0; i < n; ++i) pass[i] &= plan.duration->contains(duration_[first + i]);
    for (uint32_t i : block_missing_[block]) pass[i] = 0;

    const std::string_view names = block_names_[block];
    const uint32_t* ends = name_end_.get() + first;
    uint8_t hit[kBlockRows];
    for (size_t t = 0; t < plan.term_count; ++t) {
        const auto& term = plan.terms[t];
        size_t candidates = 0;
        for (size_t i = 0; i < n; ++i) candidates += pass[i];
        if (candidates == 0) return;
        size_t found = 0;
        if (candidates * 4 < n || common[t]) {
            // Few rows left, or a term most names have (the one pass would
            // stop at nearly every row): look into the names one by one.
            uint32_t start = 0;
            for (size_t i = 0; i < n; ++i) {
                const uint32_t end = ends[i];
                if (pass[i]) {
                    const bool has = names.substr(start, end - start).find(term.text) != std::string_view::npos;
                    found += has;
                    pass[i] = has == term.include;
                }
                start = end;
            }
        } else {
            TermFinder(names, term.text).mark_rows(ends, n, hit);
            const uint8_t keep = term.include ? 1 : 0;
            for (size_t i = 0; i < n; ++i) {
                found += pass[i] & hit[i];
                pass[i] &= hit[i] == keep;
            }
        }
        // Decides the way for the next block of the same thread; either way
        // gives the same rows.
        common[t] = found * 2 > candidates;
    }
    size_t matches = 0;
    for (size_t i = 0; i < n; ++i) matches += pass[i];
    out.reserve(matches);
    for (size_t i = 0; i < n; ++i)
        if (pass[i]) out.push_back(first + i);
}

std::vector<size_t> SearchIndex::filter(const SearchQuery& query, tbb::task_arena& arena) const {
    Plan plan;
    const auto add_count = [&](const uint16_t* column, const CountRange& range) {
        if (range.min == 0 && range.max == 65535) return;  // every value passes
        if (range.min > range.max) {
            plan.matches_nothing = true;
        } else if (!column) {
            plan.matches_nothing |= range.min != 0;  // every value is 0
        } else {
            plan.counts[plan.count_checks++] = {column, range.min, static_cast<uint16_t>(range.max - range.min)};
        }
    };
    // In the order of counts_.
    const CountRange* ranges[kCountColumns] = {&query.bone_count, &query.mesh_count, &query.frame_count,
                                                &query.frame_rate, &query.width,      &query.height,
                                                &query.channels};
    for (size_t c = 0; c < kCountColumns; ++c) add_count(counts_[c].get(), *ranges[c]);
    if (query.duration != SearchRange<AssetDuration>{AssetDuration{}, AssetDuration::max()}) {
        if (duration_)
            plan.duration = &query.duration;
        else if (!query.duration.contains(AssetDuration{}))
            plan.matches_nothing = true;
    }
    for (const auto& term : query.terms) {
        if (!term) break;
        plan.terms[plan.term_count++] = {term->text, term->kind == SearchTermKind::Include};
    }
    if (plan.matches_nothing) return {};

    const size_t blocks = block_count();
    std::vector<std::vector<size_t>> found(blocks);
    std::vector<size_t> offsets(blocks + 1, 0);
    std::vector<size_t> result;
    run_isolated(arena, [&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks), [&](const tbb::blocked_range<size_t>& range) {
            bool common[SearchQuery::kMaxTerms] = {};  // which terms the last block's names mostly had
            for (size_t block = range.begin(); block != range.end(); ++block)
                filter_block(plan, block, common, found[block]);
        });
        for (size_t block = 0; block < blocks; ++block) offsets[block + 1] = offsets[block] + found[block].size();
        result.resize(offsets[blocks]);
        // Joined in block order: the result stays ascending without a sort.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t block = range.begin(); block != range.end(); ++block)
                std::copy(found[block].begin(), found[block].end(), result.begin() + offsets[block]);
        });
    });
    return result;
}

}  // namespace kelvor
