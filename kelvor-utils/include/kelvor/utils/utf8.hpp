#pragma once
// UTF-8 helpers shared by names, ids and search: validation, the Unicode
// White_Space set, and full case mapping (ICU).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor::utf8 {

bool is_valid(std::string_view text) noexcept;

// Replaces invalid sequences by U+FFFD.
std::string make_valid(std::string_view text);

// Decodes one scalar value at `pos`; on invalid input returns nothing and
// `pos` is left unchanged.
std::optional<char32_t> decode(std::string_view text, size_t& pos) noexcept;
void append(std::string& out, char32_t c);

// The Unicode White_Space property (25 characters).
bool is_white_space(char32_t c) noexcept;
std::string_view trim(std::string_view text) noexcept;

// Full case mapping ("ß" upper-cases to "SS"); invalid input is made valid first.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The byte length of a valid prefix of at most `max_bytes` that does not end
// inside a UTF-8 sequence.
size_t floor_char_boundary(std::string_view text, size_t max_bytes) noexcept;

}  // namespace kelvor::utf8
