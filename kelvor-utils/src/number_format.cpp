#include "kelvor/utils/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kelvor {

namespace {

size_t special(char* out, double value) {
    if (std::isnan(value)) {
        std::memcpy(out, "NaN", 3);
        return 3;
    }
    if (value < 0) {
        std::memcpy(out, "-inf", 4);
        return 4;
    }
    std::memcpy(out, "inf", 3);
    return 3;
}

}  // namespace

size_t format_fixed(char* out, double value, int digits) {
    if (!std::isfinite(value)) return special(out, value);
    auto r = std::to_chars(out, out + kMaxNumberText, value, std::chars_format::fixed, digits);
    return static_cast<size_t>(r.ptr - out);
}

namespace {

// Lays the shortest round-trip digits out in positional notation: the digits
// come from the scientific form, so large values end in zeros rather than in
// the exact binary expansion ("100000000000000000000" for 1e20f).
template <class F>
size_t shortest_positional(char* out, F value) {
    if (!std::isfinite(value)) return special(out, value);
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string_view text(sci, static_cast<size_t>(r.ptr - sci));
    size_t n = 0;
    if (text.front() == '-') {
        out[n++] = '-';
        text.remove_prefix(1);
    }
    size_t e_pos = text.find('e');
    std::string_view mantissa = text.substr(0, e_pos);
    int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
    char digits[32];
    size_t count = 0;
    for (char c : mantissa)
        if (c != '.') digits[count++] = c;
    // value = 0.d1d2d3... x 10^(exponent + 1)
    int point = exponent + 1;
    if (point <= 0) {
        out[n++] = '0';
        out[n++] = '.';
        for (int i = 0; i < -point; ++i) out[n++] = '0';
        for (size_t i = 0; i < count; ++i) out[n++] = digits[i];
    } else if (static_cast<size_t>(point) >= count) {
        for (size_t i = 0; i < count; ++i) out[n++] = digits[i];
        for (size_t i = count; i < static_cast<size_t>(point); ++i) out[n++] = '0';
    } else {
        for (size_t i = 0; i < count; ++i) {
            if (i == static_cast<size_t>(point)) out[n++] = '.';
            out[n++] = digits[i];
        }
    }
    return n;
}

}  // namespace

size_t format_shortest(char* out, float value) { return shortest_positional(out, value); }

size_t format_shortest(char* out, double value) { return shortest_positional(out, value); }

void append_fixed(std::string& out, double value, int digits) {
    char buf[kMaxNumberText];
    out.append(buf, format_fixed(buf, value, digits));
}

void append_shortest(std::string& out, float value) {
    char buf[kMaxNumberText];
    out.append(buf, format_shortest(buf, value));
}

void append_shortest(std::string& out, double value) {
    char buf[kMaxNumberText];
    out.append(buf, format_shortest(buf, value));
}

std::string fixed(double value, int digits) {
    std::string s;
    append_fixed(s, value, digits);
    return s;
}

std::string shortest(float value) {
    std::string s;
    append_shortest(s, value);
    return s;
}

std::string shortest(double value) {
    std::string s;
    append_shortest(s, value);
    return s;
}

std::string shortest_json(double value) {
    char buf[kMaxNumberText];
    if (!std::isfinite(value)) {
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        return std::string(buf, r.ptr);
    }
    // The shortest round-trip digits and their decimal exponent, laid out as
    // Ryu's formatter does: positional while the point falls within 16
    // digits of the first digit (or up to 5 places after it), else
    // scientific with an unsigned positive exponent ("1e16", "1.5e-7").
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // position of the decimal point after the first digit
    const int k = kk - length;  // exponent of the last digit
    if (0 <= k && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out.append(digits, 0, static_cast<size_t>(kk));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace kelvor
