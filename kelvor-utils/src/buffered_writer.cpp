/*
 * Writes a file through a temporary sibling so the target is touched only by one final rename.
 * create makes a fresh, exclusively created temporary in the target's folder. write gathers bytes
 * in a fixed buffer and passes large blocks straight to the file, and commit flushes, closes and
 * renames the temporary over the target. The first failure is kept in error_; after it, writes are
 * dropped and flush, seek, sync and commit report it. discard, called by the destructor and by
 * move assignment, closes and deletes the temporary unless the writer is already closed.
 */
#include "kelvor/utils/buffered_writer.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <process.h>
#define KELVOR_GETPID _getpid
#else
#include <unistd.h>
#define KELVOR_GETPID getpid
#endif

namespace kelvor {

namespace fs = std::filesystem;

namespace {

// Spreads every input bit over all 64 output bits, so consecutive counters or close clock readings
// give widely different values. Each step (add, xor-shift, multiply by an odd constant) is
// invertible, so distinct inputs stay distinct.
uint64_t mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

std::filesystem::path unique_temporary_path(const fs::path& target) {
    // A short name of fixed length (".kelvor-" + 16 hex digits + ".tmp", 28
    // bytes), so it fits in the folder whenever the target's own name does.
    // The digits mix the process, a per-process counter and the clock; the
    // caller creates the file exclusively and draws again on a collision.
    static std::atomic<uint64_t> counter{0};
    // Relaxed order is enough: only the uniqueness of each drawn number within the process
    // matters.
    const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    const auto stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t pid = static_cast<uint64_t>(KELVOR_GETPID());
    // The process id fills the upper 32 bits and the counter the lower ones before the clock is
    // folded in, so two processes or two calls in one process do not share an input.
    const uint64_t id = mix64(mix64(pid << 32 ^ n) ^ stamp);
    char name[32];
    // %016llx pads to exactly 16 digits, so the name is always 28 characters plus the terminator,
    // within the 32-byte buffer.
    std::snprintf(name, sizeof name, ".kelvor-%016llx.tmp", static_cast<unsigned long long>(id));
    return target.parent_path() / name;
}

// The source is left closed with an empty buffer, so its destructor's discard does nothing and the
// temporary belongs only to the new owner.
BufferedWriter::BufferedWriter(BufferedWriter&& o) noexcept
    : file_(std::move(o.file_)),
      target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      buffer_(o.buffer_),
      used_(o.used_),
      position_(o.position_),
      error_(o.error_),
      open_(o.open_) {
    o.open_ = false;
    o.used_ = 0;
}

BufferedWriter& BufferedWriter::operator=(BufferedWriter&& o) noexcept {
    if (this != &o) {
        // Drops whatever temporary this writer still holds before taking over the other one's.
        discard();
        file_ = std::move(o.file_);
        target_ = std::move(o.target_);
        temp_ = std::move(o.temp_);
        buffer_ = o.buffer_;
        used_ = o.used_;
        position_ = o.position_;
        error_ = o.error_;
        open_ = o.open_;
        o.open_ = false;
        o.used_ = 0;
    }
    return *this;
}

BufferedWriter::~BufferedWriter() { discard(); }

Result<BufferedWriter, std::error_code> BufferedWriter::create(const fs::path& target) {
    // A path such as "dir/" has no file name to rename to.
    if (target.filename().empty()) return err(std::make_error_code(std::errc::invalid_argument));
    BufferedWriter w;
    w.target_ = target;
    // A name collision is practically impossible; try a few names anyway.
    for (int attempt = 0; attempt < 8; ++attempt) {
        w.temp_ = unique_temporary_path(target);
        // CreateNew fails with file_exists when the name is taken, so two writers never share one
        // temporary.
        auto f = platform::File::open(w.temp_, platform::File::Mode::CreateNew);
        if (f) {
            w.file_ = std::move(*f);
            w.open_ = true;
            return w;
        }
        // Any other error, such as a missing folder or no permission, would not be cured by
        // another name.
        if (f.error() != std::errc::file_exists) return err(f.error());
    }
    return err(std::make_error_code(std::errc::file_exists));
}

// Errors are not returned here but kept in error_ for flush, sync or commit to report. position_
// counts every accepted byte, buffered or not. Example: with used_ three short of kBufferSize and
// a write of 2·kBufferSize bytes, three bytes complete the buffer, it is flushed, and the
// remaining 2·kBufferSize−3 bytes, being at least kBufferSize, go straight to the file.
void BufferedWriter::write(const void* data, size_t size) {
    if (size == 0) return;
    if (error_ || !open_) {
        // Writing to a closed writer records bad_file_descriptor so later calls report it.
        if (!open_ && !error_) error_ = std::make_error_code(std::errc::bad_file_descriptor);
        return;
    }
    auto* p = static_cast<const uint8_t*>(data);
    position_ += size;
    if (size <= kBufferSize - used_) {
        std::memcpy(buffer_.data() + used_, p, size);
        used_ += size;
        return;
    }
    // Fill the buffer, flush, then write large blocks straight through.
    size_t first = kBufferSize - used_;
    std::memcpy(buffer_.data() + used_, p, first);
    used_ = kBufferSize;
    p += first;
    size -= first;
    if (!flush()) return;
    // A tail of kBufferSize or more is written directly rather than copied through the buffer; a
    // shorter tail is kept for later writes.
    if (size >= kBufferSize) {
        if (auto r = file_.write({p, size}); !r) error_ = r.error();
        return;
    }
    std::memcpy(buffer_.data(), p, size);
    used_ = size;
}

Result<void, std::error_code> BufferedWriter::flush() {
    if (error_) return err(error_);
    if (!open_) return err(std::make_error_code(std::errc::bad_file_descriptor));
    if (used_ == 0) return {};
    auto r = file_.write({buffer_.data(), used_});
    // used_ is cleared even when the write fails; the failure stays in error_ and every later call
    // reports it.
    used_ = 0;
    if (!r) {
        error_ = r.error();
        return err(error_);
    }
    return {};
}

Result<void, std::error_code> BufferedWriter::seek(uint64_t offset) {
    // Buffered bytes must reach the file at the old position before the file position moves.
    KELVOR_TRY(flush());
    auto r = file_.seek(offset);
    if (!r) {
        error_ = r.error();
        return err(error_);
    }
    // position_ follows the new offset so it keeps counting from where later writes land.
    position_ = offset;
    return {};
}

Result<void, std::error_code> BufferedWriter::sync() {
    KELVOR_TRY(flush());
    if (auto r = file_.sync(); !r) {
        error_ = r.error();
        return err(error_);
    }
    return {};
}

// Any failure discards the temporary and leaves the target as it was; the error is returned.
Result<void, std::error_code> BufferedWriter::commit() {
    if (auto r = flush(); !r) {
        discard();
        return r;
    }
    // The file is closed before the rename, so every byte has left this process before the target
    // changes.
    if (auto r = file_.close(); !r) {
        error_ = r.error();
        discard();
        return err(error_);
    }
    if (auto r = platform::rename_replace(temp_, target_); !r) {
        error_ = r.error();
        discard();
        return err(error_);
    }
    // Clearing open_ keeps the destructor's discard from deleting what is now the target.
    open_ = false;
    return {};
}

// Does nothing for a writer already closed, so it may be called any number of times; a failed
// removal is ignored through the error_code overload.
void BufferedWriter::discard() noexcept {
    if (!open_) return;
    open_ = false;
    used_ = 0;
    (void)file_.close();
    std::error_code ec;
    fs::remove(temp_, ec);
}

}  // namespace kelvor
