/*
 * Checks the sanitizers against tables of inputs and expected outputs. Covered are file names,
 * paths, joins under a root, identifiers, one-line text, index ranges and capitalising.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelvor/utils/sanitize.hpp"

namespace kelvor {
namespace {

namespace fs = std::filesystem;

// One input and its expected output, shared by the tables below.
struct Pair {
    std::string in;
    std::string out;
};

TEST(Sanitize, FileName) {
    // From the cases: each forbidden or control character becomes one "_", and so does each
    // leading dot and each trailing dot or space. A device stem before the first dot gets a "_"
    // prefix. com0, com10, console and nul_ are no device names. In "nul." the trailing dot
    // becomes "_" first, so no prefix follows.
    const Pair cases[] = {
        {"a/b:c", "a_b_c"},
        {"..hidden", "__hidden"},
        {"x..", "x__"},
        {"name. ", "name__"},
        {"a.b.c", "a.b.c"},
        {"a\tb", "a_b"},
        {"q\"*<>?\\|", "q_______"},
        {"\xC2\x85x\xC2\x9F", "_x_"},               // C1 controls, one "_" each
        {"caf\xC3\xA9\xE3\x80\x80", "caf\xC3\xA9_"},  // trailing ideographic space
        {"", ""},
        {"...", "___"},
        {"a\xFF", "a\xEF\xBF\xBD"},
        // Device names, with or without an extension.
        {"nul", "_nul"},
        {"CON", "_CON"},
        {"NUL.txt", "_NUL.txt"},
        {"aux.tar.gz", "_aux.tar.gz"},
        {"com1", "_com1"},
        {"LPT9.dat", "_LPT9.dat"},
        {"com0", "com0"},
        {"com10", "com10"},
        {"console", "console"},
        {"nul_", "nul_"},
        {"nul.", "nul_"},
    };
    for (const Pair& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(Sanitize, Path) {
    // Both separators split components, but "." and ".." components are kept as they are, unlike
    // in safe_join.
    const fs::path p = sanitize_path("models\\a:b\\c.");
    EXPECT_EQ(p, fs::path("models") / "a_b" / "c_");
    EXPECT_EQ(sanitize_path("x/../y./."), fs::path("x") / ".." / "y_" / ".");
    EXPECT_EQ(sanitize_path("/abs/con"), fs::path("/abs/_con"));
}

TEST(Sanitize, SafeJoinStaysUnderRoot) {
    const fs::path root = "/out";
    // In safe_join, ".." turns into "__", roots, drive and server prefixes are dropped, and "."
    // and empty components vanish.
    const Pair cases[] = {
        {"../../x", "/out/__/__/x"},
        {"/abs/x", "/out/abs/x"},
        {"C:\\x", "/out/x"},
        {"a\\..\\..\\b", "/out/a/__/__/b"},
        {"models/NUL.txt", "/out/models/_NUL.txt"},
        {"com1", "/out/_com1"},
        {"./a//b/.", "/out/a/b"},
        {"\\\\server\\share\\f", "/out/server/share/f"},
        {"dir/na:me?.tga", "/out/dir/na_me_.tga"},
        {"..hidden/..", "/out/__hidden/__"},
    };
    for (const Pair& c : cases) {
        const fs::path joined = safe_join(root, c.in);
        EXPECT_EQ(joined, fs::path(c.out)) << c.in;
        // lexically_relative starts with ".." whenever the joined path lies outside root, so this
        // catches an escape even where the expected text matched.
        const fs::path rel = joined.lexically_normal().lexically_relative(root);
        EXPECT_FALSE(rel.empty()) << c.in;
        EXPECT_NE(*rel.begin(), "..") << c.in;
    }
}

TEST(Sanitize, SafeJoinNeverLeavesRootForAnyMixOfHostileParts) {
    // Every sequence of up to four parts drawn from a hostile set.
    const std::vector<std::string> parts = {"..", ".", "/", "\\", "C:", "NUL", "a b ", "x.", "\xC2\x85", ":", "ok"};
    const fs::path root = "/out/dir";
    // All 11^4 = 14641 strings of four parts.
    for (size_t n = 0; n < parts.size() * parts.size() * parts.size() * parts.size(); ++n) {
        std::string relative;
        // n is read as four base-11 digits, lowest first. For example, n = 12 picks parts 1, 1, 0,
        // 0, giving ". . .. .." concatenated as "......".
        for (size_t k = 0, m = n; k < 4; ++k, m /= parts.size()) relative += parts[m % parts.size()];
        const fs::path joined = safe_join(root, relative);
        const fs::path rel = joined.lexically_relative(root);
        ASSERT_FALSE(rel.empty()) << relative;
        for (const fs::path& component : rel) {
            ASSERT_NE(component, "..") << relative;
            if (component != ".") {  // "." only when nothing was joined
                // No separator or drive colon may survive inside a component.
                ASSERT_EQ(component.string().find_first_of("/\\:"), std::string::npos) << relative;
            } else {
                ASSERT_EQ(joined, root) << relative;
            }
        }
    }
}

TEST(Sanitize, Identifiers) {
    // From the cases: ends are trimmed, inner spaces become "_", and a leading digit or names such
    // as Global and DO get a "_" prefix. Blank input gives an empty result.
    const Pair identifier[] = {
        {" 3dModel ", "_3dModel"}, {"Global", "_Global"}, {"my mesh", "my_mesh"}, {"wheel", "wheel"},
        {"DO", "_DO"},             {"done", "done"},      {"", ""},               {"  ", ""},
    };
    for (const Pair& c : identifier) EXPECT_EQ(sanitize_identifier(c.in), c.out) << c.in;

    // Punctuation and spaces become "_" but "-" stays. Outer spaces are trimmed, and the two-byte
    // character becomes a single "_".
    const Pair alnum[] = {{"Mesh.001 (copy)", "Mesh_001__copy_"}, {" \xC3\xA9-9 ", "_-9"}, {"", ""}};
    for (const Pair& c : alnum) EXPECT_EQ(sanitize_alnum(c.in), c.out) << c.in;

    // "#", CR and LF each become "_" and the ends are trimmed, while non-ASCII text passes through
    // unchanged.
    const Pair line[] = {{"a#b", "a_b"}, {" two\r\nlines ", "two__lines"}, {"\xC3\xA9 x", "\xC3\xA9 x"}};
    for (const Pair& c : line) EXPECT_EQ(sanitize_line(c.in), c.out) << c.in;
}

TEST(Sanitize, MayaRangeAndCapitalize) {
    // The range is "0:n-1", or just "0" for n of 0 or 1; the largest count shows no overflow.
    EXPECT_EQ(maya_index_range(0), "0");
    EXPECT_EQ(maya_index_range(1), "0");
    EXPECT_EQ(maya_index_range(4), "0:3");
    EXPECT_EQ(maya_index_range(18446744073709551615ull), "0:18446744073709551614");

    // Only the first character is changed, by full case mapping, so one character may become two
    // letters (SS). A leading digit stays.
    const Pair cap[] = {{"models", "Models"}, {"\xC3\xA9lan", "\xC3\x89lan"}, {"\xC3\x9F", "SS"},
                        {"", ""},             {"1st", "1st"},                {"\xC3\x9Fx", "SSx"}};
    for (const Pair& c : cap) EXPECT_EQ(capitalize(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelvor
