/*
 * Validates, repairs, decodes, encodes, trims and case-maps UTF-8 text, built on ICU's U8_NEXT and
 * CaseMap. The private next step does all the decoding, so is_valid, make_valid, decode and
 * floor_char_boundary share one idea of what is ill-formed. Case mapping repairs its input first
 * and splits texts longer than 2^30 bytes at character boundaries, because ICU takes 32-bit
 * lengths. No function keeps state between calls.
 */
#include "kelvor/utils/utf8.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kelvor::utf8 {

namespace {

// This is written for each ill-formed sequence in make_valid and for each out-of-range value
// passed to append.
constexpr char32_t kReplacement = 0xFFFD;

// One step of ICU's well-formedness check. An ill-formed sequence consumes
// its maximal subpart and yields a negative value.
inline int32_t next(std::string_view text, int64_t& i) noexcept {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int64_t length = static_cast<int64_t>(text.size());
    UChar32 c;
    U8_NEXT(s, i, length, c);
    return c;
}

template <bool Upper>
std::string map_case(std::string_view text) {
    std::string valid = is_valid(text) ? std::string(text) : make_valid(text);
    std::string out;
    out.reserve(valid.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the same mapping on every machine (no Turkish dotless i).
    if constexpr (Upper) {
        icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                                  nullptr, status);
    } else {
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                                  nullptr, status);
    }
    // If ICU fails, the repaired but unmapped text is returned instead of a partial result.
    if (U_FAILURE(status)) return valid;
    return out;
}

// Case mapping goes through a 32-bit ICU length; longer texts are mapped in
// pieces that end on a character boundary.
template <bool Upper>
std::string map_case_any(std::string_view text) {
    // 2^30 bytes is below INT32_MAX, so every piece's length fits ICU's int32_t.
    constexpr size_t kPiece = size_t{1} << 30;
    if (text.size() <= kPiece) return map_case<Upper>(text);
    std::string out;
    while (!text.empty()) {
        // floor_char_boundary gives the longest well-formed prefix of at most kPiece bytes; if a
        // three-byte character starts at byte kPiece-1, the piece ends at kPiece-1.
        size_t n = text.size() <= kPiece ? text.size() : floor_char_boundary(text, kPiece);
        // n is 0 when the text starts with an ill-formed byte; taking one byte keeps the loop
        // moving forward.
        if (n == 0) n = 1;  // an invalid byte: make_valid handles it in the piece
        out += map_case<Upper>(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

}  // namespace

// Empty text is valid.
bool is_valid(std::string_view text) noexcept {
    int64_t i = 0;
    const int64_t n = static_cast<int64_t>(text.size());
    while (i < n) {
        // ASCII fast path.
        if (static_cast<uint8_t>(text[static_cast<size_t>(i)]) < 0x80) {
            ++i;
            continue;
        }
        // On a lead byte, next moves i past the whole sequence, or past the ill-formed part.
        if (next(text, i) < 0) return false;
    }
    return true;
}

// Each maximal ill-formed subpart becomes one U+FFFD, and well-formed sequences are copied byte
// for byte, so "a\xFFb" gives "a", U+FFFD, "b".
std::string make_valid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int64_t i = 0;
    const int64_t n = static_cast<int64_t>(text.size());
    while (i < n) {
        const int64_t start = i;
        const int32_t c = next(text, i);
        if (c < 0) {
            append(out, kReplacement);
        } else {
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

// On success, returns the code point and moves pos past it; at the end of the text or on an
// ill-formed sequence, returns nullopt and leaves pos unchanged.
std::optional<char32_t> decode(std::string_view text, size_t& pos) noexcept {
    if (pos >= text.size()) return std::nullopt;
    int64_t i = static_cast<int64_t>(pos);
    const int32_t c = next(text, i);
    if (c < 0) return std::nullopt;
    pos = static_cast<size_t>(i);
    return static_cast<char32_t>(c);
}

void append(std::string& out, char32_t c) {
    // Values above U+10FFFF and surrogates become U+FFFD first, which keeps the unchecked
    // U8_APPEND_UNSAFE to scalar values that fit the four-byte buffer.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

bool is_white_space(char32_t c) noexcept {
    // These are the 25 code points of the Unicode White_Space property.
    switch (c) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
        case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
        case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return false;
    }
}

std::string_view trim(std::string_view text) noexcept {
    // Leading.
    size_t begin = 0;
    // The leading scan stops at the first character that is not whitespace or is ill-formed; the
    // result is a view into the caller's text.
    while (begin < text.size()) {
        size_t p = begin;
        const auto c = decode(text, p);
        if (!c || !is_white_space(*c)) break;
        begin = p;
    }
    text.remove_prefix(begin);
    // Trailing: step back to the start of the last character.
    while (!text.empty()) {
        size_t start = text.size() - 1;
        while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
        size_t p = start;
        const auto c = decode(text, p);
        // Stops unless the decoded character ends exactly at the end of the text, so a stray
        // continuation byte or a cut-off sequence stays in place.
        if (!c || p != text.size() || !is_white_space(*c)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string to_lower(std::string_view text) { return map_case_any<false>(text); }
std::string to_upper(std::string_view text) { return map_case_any<true>(text); }

// Returns the largest character end no greater than max_bytes within the well-formed prefix.
// Example: "aé" (61 C3 A9) with max_bytes 2 gives 1, because the second character ends at 3.
size_t floor_char_boundary(std::string_view text, size_t max_bytes) noexcept {
    int64_t i = 0;
    const int64_t n = static_cast<int64_t>(text.size());
    size_t boundary = 0;
    while (i < n) {
        if (next(text, i) < 0 || static_cast<size_t>(i) > max_bytes) break;
        boundary = static_cast<size_t>(i);
    }
    return boundary;
}

}  // namespace kelvor::utf8
