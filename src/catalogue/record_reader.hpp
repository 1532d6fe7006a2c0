#pragma once
// The generic readers every binary parser of the game uses: counted runs of
// fixed-size records, length-prefixed texts and NUL-terminated texts, over
// bytes in memory (GameBytesReader) or a buffered file. Records are copied as they lie; the
// caller swaps the fields of big-endian data.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "kelvor/utils/platform.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

using kelvor::Result;

// An open file behind an 8192-byte read buffer. Seeking past the end is
// allowed; the next read then fails with an unexpected end of data.
class BufferedFileReader {
public:
    static constexpr size_t kBufferSize = 8192;

    static Result<BufferedFileReader, IoError> open(const std::filesystem::path& path);

    BufferedFileReader(BufferedFileReader&&) noexcept = default;
    BufferedFileReader& operator=(BufferedFileReader&&) noexcept = default;

    uint64_t position() const noexcept { return buffer_end_ - (buffer_len_ - buffer_pos_); }
    uint64_t file_size() const noexcept { return file_size_; }
    // Bytes between the position and the end of the file (0 past the end).
    uint64_t remaining() const noexcept {
        uint64_t p = position();
        return p < file_size_ ? file_size_ - p : 0;
    }

    Result<void, IoError> read_exact(std::span<uint8_t> out);
    Result<uint8_t, IoError> read_byte();
    Result<void, IoError> seek(uint64_t absolute);
    Result<void, IoError> seek_relative(uint64_t forward);

    // Scans the buffered bytes for a NUL; appends bytes up to it to `out`.
    // Returns true once the NUL was consumed.
    Result<bool, IoError> read_until_nul(std::string& out);

private:
    explicit BufferedFileReader(kelvor::platform::File file, uint64_t size);
    Result<void, IoError> refill();

    kelvor::platform::File file_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t buffer_pos_ = 0;
    size_t buffer_len_ = 0;
    uint64_t buffer_end_ = 0;  // file offset of the byte after the buffered bytes
    uint64_t file_size_ = 0;
};

namespace detail {

// Reserves `bytes` without ending the program on failure.
template <class V>
bool try_reserve(V& v, size_t count) noexcept {
    try {
        v.reserve(count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

inline bool checked_bytes(uint64_t count, uint64_t size, uint64_t& out) noexcept {
    return !__builtin_mul_overflow(count, size, &out);
}

}  // namespace detail

// `count` records of T (sizeof(T) bytes each), copied unchanged. On failure
// the reader is left at the end of its data.
template <class T>
Result<std::vector<T>, IoError> read_array(GameBytesReader& reader, uint64_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<T> out;
    if (count == 0) return out;
    if (!reader.require(count, sizeof(T))) {
        reader.seek(reader.size());
        return kelvor::err(IoError::eof());
    }
    try {
        out.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return kelvor::err(IoError::out_of_memory());
    }
    KELVOR_TRY(reader.copy_to(out.data(), count * sizeof(T)));
    return out;
}

template <class T>
Result<std::vector<T>, IoError> read_array(BufferedFileReader& file, uint64_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<T> out;
    if (count == 0) return out;
    uint64_t bytes = 0;
    if (!detail::checked_bytes(count, sizeof(T), bytes) || bytes > file.remaining())
        return kelvor::err(IoError::eof());
    try {
        out.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return kelvor::err(IoError::out_of_memory());
    }
    auto r = file.read_exact({reinterpret_cast<uint8_t*>(out.data()), static_cast<size_t>(bytes)});
    if (!r) return kelvor::err(r.error());
    return out;
}

// A u32 little-endian byte length, then that many UTF-8 bytes. On failure
// the reader is left at the end of its data.
Result<std::string, IoError> read_string(GameBytesReader& reader);
Result<std::string, IoError> read_string(BufferedFileReader& file);

// UTF-8 bytes up to the first NUL, which is consumed and not kept. On
// failure the reader is left at the end of its data.
Result<std::string, IoError> read_cstring(GameBytesReader& reader);
Result<std::string, IoError> read_cstring(BufferedFileReader& file);

}  // namespace evil_within
