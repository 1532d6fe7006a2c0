/*
 * Checks the UTF-8 helpers: validation and repair, decoding and encoding single characters, the
 * White_Space set and trimming, full case mapping, and cutting text at a character boundary.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelvor/utils/utf8.hpp"

namespace kelvor::utf8 {
namespace {

TEST(Utf8, Validation) {
    struct Case {
        std::string text;
        bool valid;
        std::string repaired;
    };
    // make_valid writes one replacement per byte of an overlong form, surrogate or out-of-range
    // sequence, but a single one for a sequence cut short at the end. An embedded NUL byte is
    // valid.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9l\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9l\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong '/'
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"x\xE2\x82", false, "x\xEF\xBF\xBD"},                         // cut sequence: one replacement
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
        EXPECT_EQ(make_valid(c.text), c.repaired) << c.text;
    }
}

TEST(Utf8, DecodeAndAppend) {
    const std::string text = "\xC3\xA9\xFF";
    size_t pos = 0;
    // On success decode returns the character and moves pos past it (0 to 2 here). On an invalid
    // byte it returns nullopt and leaves pos where it was.
    EXPECT_EQ(decode(text, pos), U'\u00E9');
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(decode(text, pos), std::nullopt);
    EXPECT_EQ(pos, 2u);

    std::string out;
    // append encodes a scalar value, and writes the replacement character for a surrogate or a
    // value above the Unicode range.
    append(out, U'\U0001F600');
    append(out, 0xD800);    // a surrogate is not a scalar value
    append(out, 0x110000);
    EXPECT_EQ(out, "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, WhiteSpaceSetAndTrim) {
    const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                              0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F,
                              0x205F, 0x3000};
    // Keeps the table at the full 25 White_Space code points.
    static_assert(std::size(white) == 25);
    for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << static_cast<uint32_t>(c);
    // Look-alikes that are not White_Space.
    for (uint32_t c : {0x00, 0x1F, 0x180E, 0x200B, 0xFEFF, 0x1C, 0x200C}) EXPECT_FALSE(is_white_space(c)) << c;

    // trim removes Unicode white space from both ends only. An invalid byte is not white space, so
    // it stays as it is instead of being repaired.
    EXPECT_EQ(trim("\xE3\x80\x80 \tname x\xC2\xA0\n"), "name x");
    EXPECT_EQ(trim(" \xC2\x85 "), "");
    EXPECT_EQ(trim(" a\xFF "), "a\xFF");
}

TEST(Utf8, FullCaseMapping) {
    // Full mapping can change the length: one character may map to two or more.
    EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(to_lower("\xC3\x89LAN"), "\xC3\xA9lan");
    // Root locale: capital I with dot lowers to i + combining dot, plain I to i.
    EXPECT_EQ(to_lower("I\xC4\xB0"), "ii\xCC\x87");
    EXPECT_EQ(to_upper("\xEF\xAC\x81"), "FI");  // the ligature fi
    EXPECT_EQ(to_upper("a\xFF"), "A\xEF\xBF\xBD");
    EXPECT_EQ(to_lower(""), "");
}

TEST(Utf8, FloorCharBoundary) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // 1 + 2 + 3 bytes
    const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6};
    // The result is the largest character boundary not past max, capped at the text's size. For
    // example, max 4 or 5 lies inside the three-byte character that starts at 3 and gives 3, and
    // max 7 gives 6.
    for (size_t max = 0; max < std::size(expected); ++max) EXPECT_EQ(floor_char_boundary(text, max), expected[max]);
    // An invalid byte ends the search: 2 is the last boundary before it, even with max 10.
    EXPECT_EQ(floor_char_boundary("ab\xFF" "cd", 10), 2u);
}

}  // namespace
}  // namespace kelvor::utf8
