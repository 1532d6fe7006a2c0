#pragma once
// The operating-system layer: files with 64-bit offsets, read-only mappings,
// environment, processors, thread names, user folders and the shell.
// Implemented once for POSIX and once for Win32.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "kelvor/utils/result.hpp"

namespace kelvor::platform {

namespace fs = std::filesystem;

// An open file. Move-only; closed by the destructor.
class File {
public:
    enum class Mode : uint8_t {
        Read,           // existing file, read only
        CreateNew,      // new file for writing; fails when the name exists
        CreateTruncate  // file for writing, created or truncated
    };

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static Result<File, std::error_code> open(const fs::path& path, Mode mode);

    bool is_open() const noexcept;
    // Reads up to out.size() bytes; returns the count read (0 at end of file).
    Result<size_t, std::error_code> read(std::span<uint8_t> out);
    // Reads until `out` is full or the file ends; returns the count read.
    Result<size_t, std::error_code> read_until_full(std::span<uint8_t> out);
    // Reads exactly out.size() bytes at `offset` (positional; the file position is not used).
    Result<void, std::error_code> read_exact_at(uint64_t offset, std::span<uint8_t> out);
    // Writes all bytes.
    Result<void, std::error_code> write(std::span<const uint8_t> data);
    Result<uint64_t, std::error_code> seek(uint64_t offset);
    Result<uint64_t, std::error_code> tell();
    Result<uint64_t, std::error_code> size();
    // Writes what the file holds through to the disk (before it replaces another file).
    Result<void, std::error_code> sync();
    Result<void, std::error_code> close();

private:
    friend class MappedFile;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// A whole file mapped read-only. An empty file cannot be mapped.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    static Result<MappedFile, std::error_code> open(const fs::path& path);

    std::span<const uint8_t> bytes() const noexcept { return {data_, size_}; }
    size_t size() const noexcept { return size_; }

private:
    void reset() noexcept;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
#ifdef _WIN32
    void* mapping_ = nullptr;
#endif
};

// Reads a whole file into memory.
Result<std::string, std::error_code> read_file(const fs::path& path);

// Replaces `to` by `from` in one step (the rename of a finished write).
Result<void, std::error_code> rename_replace(const fs::path& from, const fs::path& to);

// Whether this process may write the existing file at `path` by the system's
// access rules (false also when it cannot be asked).
bool may_write(const fs::path& path);

// Sets an environment variable of this process. Call before any thread starts.
bool set_environment_variable(std::string_view name, std::string_view value);

// The number of logical processors (at least 1).
unsigned logical_processor_count();

// Names the calling thread. The operating system may keep a shortened name
// (Linux keeps 15 bytes); current_thread_name returns the full name given.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// The per-user application-data folders; none when they cannot be found.
std::optional<fs::path> roaming_app_data_dir();
std::optional<fs::path> local_app_data_dir();

// The running program's own path.
std::optional<fs::path> executable_path();

// Asks the desktop shell to show a folder or open an http(s) link. Never runs
// a file: anything else is refused.
bool shell_open_folder(const fs::path& folder);
bool shell_open_url(std::string_view url);

}  // namespace kelvor::platform
