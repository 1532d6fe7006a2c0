#include "kelvor/app/search.hpp"

#include <cstring>
#include <limits>
#include <vector>

#include "kelvor/utils/utf8.hpp"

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
