// Reading the settings page's custom-scale text.
#include "kelvor/app/update.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include "kelvor/utils/utf8.hpp"

namespace kelvor {

std::string first_chars(std::string_view text, size_t max_chars) {
    size_t pos = 0;
    for (size_t count = 0; count < max_chars && pos < text.size(); ++count) {
        if (!utf8::decode(text, pos)) {
            ++pos;  // an invalid byte counts as one character
        }
    }
    return std::string(text.substr(0, pos));
}

namespace {

// Whether a decimal number that lies outside the float range lies below it
// (its magnitude is under 1) rather than above: the decimal exponent of its
// first non-zero digit plus its exponent part is negative. `text` is in the
// syntax from_chars took whole, without a leading '+'.
bool below_float_range(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    int64_t first = 0;  // decimal exponent of the first non-zero digit
    bool point = false, found = false;
    int64_t leading_fraction_zeros = 0;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
        const char c = text[i];
        if (c == '.') {
            point = true;
        } else if (!found && c != '0') {
            found = true;
            first = point ? -(leading_fraction_zeros + 1) : 0;
        } else if (!found) {
            if (point) ++leading_fraction_zeros;
        } else if (!point) {
            ++first;
        }
    }
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        for (; i < text.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), int64_t{1} << 40);
        if (negative) exponent = -exponent;
    }
    return first + exponent < 0;
}

}  // namespace

std::optional<float> parse_custom_scale(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes no '+'; a sign may stand only once.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    float value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                           std::chars_format::general);
    if (end != digits.data() + digits.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // The syntax holds but the value is beyond the float range: the
        // nearest float is a signed zero below it and infinity above it.
        if (!below_float_range(digits)) return std::nullopt;
        return digits.front() == '-' ? -0.0f : 0.0f;
    }
    if (ec != std::errc{}) return std::nullopt;
    // Infinity and not-a-number are no scale.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace kelvor
