#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

namespace kelvor::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // Writes a file below the folder (creating its folders) and returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
    std::filesystem::path write(std::string_view relative, const std::vector<uint8_t>& bytes) const;

private:
    std::filesystem::path path_;
};

// Reads a whole file; an empty string when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The bytes of the regular files below `folder` (0 when there is no folder).
uint64_t bytes_under(const std::filesystem::path& folder);

// The folder of the source tree (for committed fixtures and scripts).
std::filesystem::path source_dir();

// Runs a command line through the shell; returns its exit status and, when
// `output` is given, its standard output.
int run_command(const std::string& command, std::string* output = nullptr);

// The longest file name common file systems take (255 bytes), made of 'n'
// and ending in `ending`; for checking that writers handle legal long names.
inline constexpr size_t kLongestFileName = 255;
std::string longest_file_name(std::string_view ending);

// Debian's python3, which has the oracle modules (Pillow).
std::string python();

}  // namespace kelvor::test
