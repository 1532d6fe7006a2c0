#pragma once
// The buffered file writer of every exporter. Bytes go through an 8 KiB
// buffer into a uniquely named temporary file beside the target; commit()
// flushes, closes and renames it over the target. A writer destroyed without
// a successful commit removes its temporary file, so a failed export never
// leaves a truncated file behind.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "kelvor/utils/platform.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

class BufferedWriter {
public:
    static constexpr size_t kBufferSize = 8 * 1024;

    BufferedWriter() = default;
    BufferedWriter(BufferedWriter&&) noexcept;
    BufferedWriter& operator=(BufferedWriter&&) noexcept;
    ~BufferedWriter();

    // Creates the temporary file for `target` (the target's folder must exist).
    static Result<BufferedWriter, std::error_code> create(const std::filesystem::path& target);

    const std::filesystem::path& target() const noexcept { return target_; }
    const std::filesystem::path& temporary_path() const noexcept { return temp_; }

    // Writes fail silently after the first error; the error is sticky and is
    // reported by flush(), seek() and commit().
    void write(const void* data, size_t size);
    void write(std::span<const uint8_t> bytes) { write(bytes.data(), bytes.size()); }
    void write(std::string_view text) { write(text.data(), text.size()); }
    void put(char c) {
        if (used_ < kBufferSize) {
            buffer_[used_++] = static_cast<uint8_t>(c);
            ++position_;
        } else {
            write(&c, 1);
        }
    }
    template <class T>
    void write_le(T value) {
        static_assert(std::is_arithmetic_v<T>);
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
        write(bytes, sizeof(T));
    }

    // The logical position: bytes written so far (counting the buffer).
    uint64_t position() const noexcept { return position_; }
    // Flushes and moves the file position (for patching sizes written earlier).
    Result<void, std::error_code> seek(uint64_t offset);
    Result<void, std::error_code> flush();
    std::error_code error() const noexcept { return error_; }

    // Flushes and writes the file through to the disk, so that the rename of
    // commit() never puts an unwritten file in place of the target.
    Result<void, std::error_code> sync();
    // Flushes, closes and renames the temporary file to the target.
    Result<void, std::error_code> commit();
    // Drops the temporary file.
    void discard() noexcept;

private:
    platform::File file_;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::array<uint8_t, kBufferSize> buffer_{};
    size_t used_ = 0;
    uint64_t position_ = 0;
    std::error_code error_;
    bool open_ = false;
};

// A unique name in the folder of `target` for a file written before it
// replaces `target`: short and of fixed length, so any target whose name the
// file system takes gets a temporary name it takes too.
std::filesystem::path unique_temporary_path(const std::filesystem::path& target);

}  // namespace kelvor
