#pragma once
// Name and path sanitisers for exported files and the export formats' names.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kelvor {

// One file-name component made safe for a Windows file name.
std::string sanitize_file_name(std::string_view name);
// Every normal component of a path passed through sanitize_file_name.
std::filesystem::path sanitize_path(const std::filesystem::path& path);
// Node and object names of the Maya and FBX writers.
std::string sanitize_identifier(std::string_view name);
// Letters, digits and '-' only (SMD, XModel and OBJ names).
std::string sanitize_alnum(std::string_view name);
// One line without line breaks or '#' (XNALara names).
std::string sanitize_line(std::string_view text);
// Every NUL byte of `text` becomes '_'. A name from game data may hold one,
// and no export format keeps it: a cast string ends at its first NUL, and the
// text formats' readers stop at it or loop on it.
void replace_nul(std::span<char> text);
// "0" for n of 0 or 1, else "0:" followed by n - 1.
std::string maya_index_range(uint64_t n);
// The first character in upper case (full mapping).
std::string capitalize(std::string_view text);

// Joins a relative path taken from game data under `root`. Both '/' and '\'
// separate components; root, drive and '.' components are dropped, '..'
// becomes "__", every component goes through sanitize_file_name. The result
// always lies under `root`.
std::filesystem::path safe_join(const std::filesystem::path& root, std::string_view relative);

}  // namespace kelvor
