/*
 * Reads game data files and byte buffers. A BufferedFileReader keeps one fixed-size buffer over a
 * platform file and tracks the file offset just past it (buffer_end_). Reads, seeks and position
 * are all worked out from that offset, the buffer's length and the read cursor. Length-prefixed
 * and NUL-ended texts are read from either a GameBytesReader or a buffered file, and are checked
 * as UTF-8 before they are returned. Error kinds map to the messages shown to the user.
 */
#include "catalogue/record_reader.hpp"

#include <algorithm>

#include "kelvor/utils/utf8.hpp"

namespace evil_within {

using kelvor::err;

// A kind outside the switch yields an empty message.
std::string IoError::message() const {
    switch (kind) {
        case IoErrorKind::UnexpectedEof: return "failed to fill whole buffer";
        case IoErrorKind::InvalidData: return "stream did not contain valid UTF-8";
        case IoErrorKind::OutOfMemory: return "out of memory";
        case IoErrorKind::InvalidSeek: return "invalid seek to a negative or overflowing position";
        case IoErrorKind::System: return system.message();
    }
    return {};
}

// Export, image and audio failures show their own detail when they carry one, and a generic
// message otherwise.
std::string AssetError::message() const {
    switch (kind) {
        case Kind::Io: return io.message();
        case Kind::Utf8: return "invalid UTF-8 text";
        case Kind::Inflate: return "failed to inflate the entry (status " + std::to_string(inflate_status) + ")";
        case Kind::ExportFailed: return detail.empty() ? "export failed" : detail;
        case Kind::ImageFailed: return detail.empty() ? "image conversion failed" : detail;
        case Kind::AudioFailed: return detail.empty() ? "audio conversion failed" : detail;
        case Kind::InvalidPath: return "invalid path";
        case Kind::InvalidData: return "invalid data";
    }
    return {};
}

// ---------------------------------------------------------------------------
// Buffered file reader

BufferedFileReader::BufferedFileReader(kelvor::platform::File file, uint64_t size)
    : file_(std::move(file)), buffer_(new uint8_t[kBufferSize]), file_size_(size) {}

// The size is taken once at open; refill and seek compare against this fixed value for the
// reader's whole life.
Result<BufferedFileReader, IoError> BufferedFileReader::open(const std::filesystem::path& path) {
    auto file = kelvor::platform::File::open(path, kelvor::platform::File::Mode::Read);
    if (!file) return err(IoError::from_system(file.error()));
    auto size = file->size();
    if (!size) return err(IoError::from_system(size.error()));
    return BufferedFileReader(std::move(*file), *size);
}

// Leaves an empty buffer at or past the file size, and callers read that zero length as end of
// file. A read may return fewer than kBufferSize bytes, and buffer_end_ then advances only by what
// came.
Result<void, IoError> BufferedFileReader::refill() {
    buffer_pos_ = 0;
    buffer_len_ = 0;
    if (buffer_end_ >= file_size_) return {};
    auto n = file_.read({buffer_.get(), kBufferSize});
    if (!n) return err(IoError::from_system(n.error()));
    buffer_len_ = *n;
    buffer_end_ += *n;
    return {};
}

// A failed read may leave out partly filled and the position advanced past the bytes taken.
Result<void, IoError> BufferedFileReader::read_exact(std::span<uint8_t> out) {
    size_t done = 0;
    // First what the buffer holds.
    size_t take = std::min(out.size(), buffer_len_ - buffer_pos_);
    if (take) {
        std::memcpy(out.data(), buffer_.get() + buffer_pos_, take);
        buffer_pos_ += take;
        done = take;
    }
    if (done == out.size()) return {};
    // With the buffer dropped (length 0), buffer_end_ still equals the file offset, so each direct
    // read just advances it.
    if (out.size() - done >= kBufferSize) {
        // Large runs go straight to the file.
        buffer_pos_ = buffer_len_ = 0;
        while (done < out.size()) {
            auto n = file_.read(out.subspan(done));
            if (!n) return err(IoError::from_system(n.error()));
            if (*n == 0) return err(IoError::eof());
            done += *n;
            buffer_end_ += *n;
        }
        return {};
    }
    // Each refill lands at the buffer's start, so the copy starts there and the cursor ends after
    // what was taken.
    while (done < out.size()) {
        if (auto r = refill(); !r) return r;
        if (buffer_len_ == 0) return err(IoError::eof());
        take = std::min(out.size() - done, buffer_len_);
        std::memcpy(out.data() + done, buffer_.get(), take);
        buffer_pos_ = take;
        done += take;
    }
    return {};
}

Result<uint8_t, IoError> BufferedFileReader::read_byte() {
    if (buffer_pos_ == buffer_len_) {
        if (auto r = refill(); !r) return err(r.error());
        if (buffer_len_ == 0) return err(IoError::eof());
    }
    return buffer_[buffer_pos_++];
}

// Takes only what the current buffer holds. It returns true once it reaches a NUL, which is
// consumed but not appended, and false when the buffer ran out first, so the caller calls again.
Result<bool, IoError> BufferedFileReader::read_until_nul(std::string& out) {
    if (buffer_pos_ == buffer_len_) {
        if (auto r = refill(); !r) return err(r.error());
        if (buffer_len_ == 0) return err(IoError::eof());
    }
    const uint8_t* start = buffer_.get() + buffer_pos_;
    size_t avail = buffer_len_ - buffer_pos_;
    const void* nul = std::memchr(start, 0, avail);
    size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : avail;
    try {
        out.append(reinterpret_cast<const char*>(start), len);
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    }
    buffer_pos_ += len;
    if (nul) {
        ++buffer_pos_;
        return true;
    }
    return false;
}

// A target inside the buffered span, its end included, only moves the cursor. For example, with
// buffer_end_ 8192 and length 4096, seeking 5000 sets the cursor to 904.
Result<void, IoError> BufferedFileReader::seek(uint64_t absolute) {
    uint64_t buffer_start = buffer_end_ - buffer_len_;
    if (absolute >= buffer_start && absolute <= buffer_end_) {
        buffer_pos_ = static_cast<size_t>(absolute - buffer_start);
        return {};
    }
    // No system seek is made; buffer_end_ is set to the target so the position reports it and
    // refill finds nothing.
    if (absolute > file_size_) {
        // Past the end: nothing to read there.
        buffer_pos_ = buffer_len_ = 0;
        buffer_end_ = absolute;
        return {};
    }
    auto r = file_.seek(absolute);
    if (!r) return err(IoError::from_system(r.error()));
    buffer_pos_ = buffer_len_ = 0;
    buffer_end_ = absolute;
    return {};
}

// A forward step overflowing 64 bits fails as an invalid seek rather than wrapping.
Result<void, IoError> BufferedFileReader::seek_relative(uint64_t forward) {
    uint64_t target = 0;
    if (__builtin_add_overflow(position(), forward, &target)) return err(IoError::invalid_seek());
    return seek(target);
}

// ---------------------------------------------------------------------------
// Texts

namespace {

// Text that is not valid UTF-8 fails as invalid data; the bytes themselves are kept unchanged.
Result<std::string, IoError> checked_text(std::string text) {
    if (!kelvor::utf8::is_valid(text)) return err(IoError::invalid_data());
    return text;
}

}  // namespace

Result<std::string, IoError> read_string(GameBytesReader& reader) {
    auto length = reader.read<uint32_t>(kelvor::Endian::Little);
    // The reader is moved to its end so every later read fails as well.
    if (!length || *length > reader.remaining()) {
        reader.seek(reader.size());
        return err(IoError::eof());
    }
    std::string text;
    // Reserves the whole length first so that running out of memory becomes an error, not an
    // exception.
    if (!detail::try_reserve(text, *length)) return err(IoError::out_of_memory());
    KELVOR_TRY_ASSIGN(bytes, reader.text(*length));
    text.assign(bytes);
    return checked_text(std::move(text));
}

Result<std::string, IoError> read_string(BufferedFileReader& file) {
    uint8_t raw[4];
    if (auto r = file.read_exact(raw); !r) return err(r.error());
    uint32_t length = kelvor::load_bytes<uint32_t>(raw, kelvor::Endian::Little);
    // A length beyond the file cannot be read: refuse it before reserving.
    if (length > file.remaining()) return err(IoError::eof());
    std::string text;
    try {
        text.resize(length);
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    }
    if (auto r = file.read_exact({reinterpret_cast<uint8_t*>(text.data()), text.size()}); !r)
        return err(r.error());
    return checked_text(std::move(text));
}

// Text with no NUL before the end moves the reader to its end and fails as EOF.
Result<std::string, IoError> read_cstring(GameBytesReader& reader) {
    auto text = reader.cstring();
    if (!text) {
        reader.seek(reader.size());
        return err(IoError::eof());
    }
    try {
        return checked_text(std::string(*text));
    } catch (const std::bad_alloc&) {
        return err(IoError::out_of_memory());
    }
}

// Appends one buffer's worth at a time until the NUL; EOF or a read error drops the partial text.
Result<std::string, IoError> read_cstring(BufferedFileReader& file) {
    std::string text;
    for (;;) {
        auto done = file.read_until_nul(text);
        if (!done) return err(done.error());
        if (*done) break;
    }
    return checked_text(std::move(text));
}

}  // namespace evil_within
