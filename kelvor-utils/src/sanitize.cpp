/*
 * Rewrites arbitrary text so it can serve as a Windows-compatible file name, a path, an
 * identifier, a token of ASCII letters, digits and dashes, or a one-line value. Most entry points
 * first repair invalid UTF-8 through the utf8 helpers, then walk the text one code point at a time
 * and replace each disallowed character with a single underscore. sanitize_file_name is the shared
 * core: sanitize_path and safe_join split text on both slash kinds and pass each ordinary
 * component to it, and sanitize_identifier builds on it. The remaining functions are small string
 * helpers with no shared state.
 */
#include "kelvor/utils/sanitize.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "kelvor/utils/utf8.hpp"

namespace kelvor {

namespace {

// Returns an unchanged copy when the text is already valid UTF-8, and otherwise a repaired copy
// with each ill-formed sequence replaced by U+FFFD, so the decode calls below see only well-formed
// characters.
std::string valid_text(std::string_view text) {
    return utf8::is_valid(text) ? std::string(text) : utf8::make_valid(text);
}

// Only ASCII A-Z is folded, so bytes of multi-byte characters pass through unchanged and compare
// exactly.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first argument is folded, so the second must already be lowercase: ("NuL", "nul") is
// true but ("nul", "NUL") is false.
bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != lower[i]) return false;
    return true;
}

// Windows device names: CON, PRN, AUX, NUL, COM1-9, LPT1-9. Windows also
// treats them as the device when an extension follows ("NUL.txt").
bool is_device_name(std::string_view name) {
    // The stem ends at the first dot, so "aux.tar.gz" gives "aux"; with no dot, find returns npos
    // and substr keeps the whole name.
    const std::string_view stem = name.substr(0, name.find('.'));
    for (std::string_view device : {"con", "prn", "aux", "nul"})
        if (equals_ascii_nocase(stem, device)) return true;
    // Example: "Com7" has size 4 and digit '7', and "Com" folds to "com", so it is a device;
    // "COM0" fails the digit range.
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
        return equals_ascii_nocase(stem.substr(0, 3), "com") || equals_ascii_nocase(stem.substr(0, 3), "lpt");
    return false;
}

// Takes a decoded code point: the nine punctuation marks in the case list, the C0 controls 0 to
// 0x1F and the C1 controls 0x80 to 0x9F; DEL (0x7F) falls in neither range.
bool is_reserved(char32_t c) {
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
            return true;
        default:
            return c <= 0x1F || (c >= 0x80 && c <= 0x9F);
    }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits on both separators, dropping empty parts.
std::vector<std::string_view> split_components(std::string_view text) {
    // The views point into text, which must outlive the result. Example: "//a\\b/" gives {"a",
    // "b"}, because leading, trailing and repeated separators leave no empty parts.
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_separator(text[i])) ++i;
        size_t j = i;
        while (j < text.size() && !is_separator(text[j])) ++j;
        if (j > i) parts.push_back(text.substr(i, j - i));
        i = j;
    }
    return parts;
}

std::filesystem::path utf8_path(const std::string& text) {
    // Building from u8string makes the bytes read as UTF-8, whatever the platform's narrow
    // encoding is.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
    // The path's UTF-8 form is reinterpreted as chars and repaired if it is not valid.
    const std::u8string u8 = path.u8string();
    return valid_text(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

}  // namespace

// Pass one copies each character or writes '_' for a reserved character or for a dot in the
// unbroken run at the start, so "..x" becomes "__x" while "a.b" keeps its dot. Pass two turns
// trailing dots and whitespace into underscores, and a device name then gets a leading '_'.
// Example: "con.txt" passes both loops unchanged, then becomes "_con.txt". Empty input gives empty
// output.
std::string sanitize_file_name(std::string_view name) {
    const std::string text = valid_text(name);
    std::string out;
    out.reserve(text.size());
    // Byte offset in `out` where each output character starts, for step 2.
    std::vector<size_t> starts;
    starts.reserve(text.size());
    // A reserved character also ends the leading run, so "?.a" becomes "_.a".
    bool leading_dots = true;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t begin = pos;
        // The dereference holds because text is valid UTF-8 and pos is below its size; decode
        // moves pos past the character.
        const char32_t c = *utf8::decode(text, pos);
        // The offset is recorded before appending, so starts[k] is where output character k begins
        // and pass two can remove whole multi-byte characters.
        starts.push_back(out.size());
        if (is_reserved(c)) {
            out += '_';
            leading_dots = false;
        } else if (c == U'.' && leading_dots) {
            // leading_dots stays true here, so "..." becomes "___".
            out += '_';
        } else {
            // Copies the character's original bytes, from begin to the advanced pos.
            out.append(text, begin, pos - begin);
            leading_dots = false;
        }
    }

    // Trailing whitespace and dots become as many underscores.
    size_t removed = 0;
    while (!starts.empty()) {
        // p is a copy because decode advances it, while starts.back() is still needed for the
        // resize.
        size_t p = starts.back();
        const char32_t c = *utf8::decode(out, p);
        // Underscores from pass one are neither dots nor whitespace, so the backward scan stops at
        // them.
        if (c != U'.' && !utf8::is_white_space(c)) break;
        out.resize(starts.back());
        starts.pop_back();
        ++removed;
    }
    // Example: "a. \t" loses three trailing characters and becomes "a___".
    out.append(removed, '_');

    // The check runs on the final text, so "nul. " becomes "nul__", which is no device name and is
    // left as it is.
    if (is_device_name(out)) out.insert(out.begin(), '_');
    return out;
}

// A drive or share prefix and a root separator are kept, and components are joined with
// preferred_separator; "." and ".." are kept and every other component goes through
// sanitize_file_name. Example with a backslash separator: "C:/a?/b." gives "C:", then "\", then
// "a_\b_".
std::filesystem::path sanitize_path(const std::filesystem::path& path) {
    const std::string text = path_text(path);
    std::string_view rest = text;
    std::string out;

    // A drive ("C:") or share ("\\server\share") prefix, copied unchanged.
    if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':') {
        out.append(rest.substr(0, 2));
        rest.remove_prefix(2);
    } else if (rest.size() > 2 && is_separator(rest[0]) && is_separator(rest[1]) && !is_separator(rest[2])) {
        // rest[2] is not a separator, so parts holds at least one element. Up to two parts, the
        // server and the share, are copied: "\\srv\sh\x" gives "\\srv\sh", and rest becomes "\x".
        const auto parts = split_components(rest);
        const size_t share_parts = parts.size() < 2 ? parts.size() : 2;
        // The two leading separators are rewritten as the platform's preferred one.
        out.append(2, std::filesystem::path::preferred_separator == '\\' ? '\\' : '/');
        for (size_t i = 0; i < share_parts; ++i) {
            if (i > 0) out += static_cast<char>(std::filesystem::path::preferred_separator);
            out.append(parts[i]);
        }
        // end points just past the last copied part inside text, so rest resumes right after the
        // share.
        const char* end = parts[share_parts - 1].data() + parts[share_parts - 1].size();
        rest = std::string_view(end, static_cast<size_t>(text.data() + text.size() - end));
    }
    // The root separator.
    if (!rest.empty() && is_separator(rest.front())) {
        out += static_cast<char>(std::filesystem::path::preferred_separator);
        while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    }

    bool first = true;
    for (std::string_view part : split_components(rest)) {
        if (!first) out += static_cast<char>(std::filesystem::path::preferred_separator);
        first = false;
        // Dot components are kept so that relative paths still resolve; sanitize_file_name would
        // turn them into underscores.
        if (part == "." || part == "..") {
            out.append(part);
        } else {
            out += sanitize_file_name(part);
        }
    }
    return utf8_path(out);
}

// Trims, sanitizes as a file name, turns spaces into underscores, and prefixes '_' when the result
// starts with an ASCII digit or equals a keyword ignoring ASCII case. Examples: " Else " gives
// "_Else", and "3d" gives "_3d".
std::string sanitize_identifier(std::string_view name) {
    std::string out = sanitize_file_name(utf8::trim(name));
    // Tabs and other control characters were already replaced by sanitize_file_name, so only ASCII
    // spaces are left to swap here.
    for (char& c : out)
        if (c == ' ') c = '_';
    // This return keeps out[0] below from being read on empty text.
    if (out.empty()) return out;
    static constexpr std::array<std::string_view, 8> kKeywords = {"do",     "if",     "case",    "else",
                                                                  "while", "global", "switch", "default"};
    bool prefix = out[0] >= '0' && out[0] <= '9';
    for (std::string_view keyword : kKeywords) prefix = prefix || equals_ascii_nocase(out, keyword);
    if (prefix) out.insert(out.begin(), '_');
    return out;
}

// Each code point, not each byte, gives one output char: ASCII letters, digits and '-' are kept,
// and anything else becomes a single '_', so "é-1" gives "_-1".
std::string sanitize_alnum(std::string_view name) {
    const std::string text = valid_text(utf8::trim(name));
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = *utf8::decode(text, pos);
        const bool keep = c == U'-' || (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
        // The cast is exact because every kept code point is ASCII.
        out += keep ? static_cast<char>(c) : '_';
    }
    return out;
}

// Replaces bytes after trimming; newline, carriage return and '#' are ASCII bytes, which never
// occur inside a multi-byte UTF-8 sequence, so other characters are untouched.
std::string sanitize_line(std::string_view text) {
    std::string out(utf8::trim(text));
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '#') c = '_';
    return out;
}

// Overwrites every NUL byte in place with '_', using memchr to jump from one to the next; the
// length never changes, and an empty span skips the loop.
void replace_nul(std::span<char> text) {
    char* at = text.data();
    char* const end = at + text.size();
    while (at != end) {
        at = static_cast<char*>(std::memchr(at, '\0', static_cast<size_t>(end - at)));
        if (!at) return;
        *at++ = '_';
    }
}

// Gives "0" for zero or one item and "0:n-1" otherwise; for example, n = 5 gives "0:4".
std::string maya_index_range(uint64_t n) {
    if (n <= 1) return "0";
    return "0:" + std::to_string(n - 1);
}

// Only the first character is uppercased, using the root-locale mapping, and the rest is copied
// unchanged; the mapping can change the byte length, for example "ß" becomes "SS".
std::string capitalize(std::string_view text) {
    if (text.empty()) return {};
    size_t pos = 0;
    // decode leaves pos unchanged when it fails, so one byte is taken here by hand.
    if (!utf8::decode(text, pos)) pos = 1;  // an invalid first byte: mapped as U+FFFD
    std::string out = utf8::to_upper(text.substr(0, pos));
    out.append(text.substr(pos));
    return out;
}

// Builds root joined with each component of relative: "." is dropped, ".." becomes "__", a drive
// in first place is skipped, and the rest go through sanitize_file_name. Example: "../C:/a" gives
// root/"__"/"C_"/"a", while "C:/a" gives root/"a".
std::filesystem::path safe_join(const std::filesystem::path& root, std::string_view relative) {
    const std::string text = valid_text(relative);
    const auto parts = split_components(text);
    std::filesystem::path out = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part == ".") continue;
        // A drive ("C:") at the start names no folder under root.
        if (i == 0 && part.size() == 2 && is_ascii_alpha(part[0]) && part[1] == ':') continue;
        const std::string name = part == ".." ? std::string("__") : sanitize_file_name(part);
        // Each name is non-empty and holds no separator, "." or "..", so the
        // result cannot leave root.
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) continue;
        out /= utf8_path(name);
    }
    return out;
}

}  // namespace kelvor
