#include "export/source_files.hpp"

#include <cstdint>
#include <span>
#include <vector>

#define XXH_STATIC_LINKING_ONLY  // the streaming state on the stack
#include <xxhash.h>
#ifdef KELVOR_XXH3_DISPATCH
#include <xxh_x86dispatch.h>
#endif

#include "kelvor/texture/image_writer.hpp"
#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/platform.hpp"

namespace evil_within {

namespace fs = std::filesystem;
using kelvor::err;

namespace {

constexpr size_t kChunk = size_t{1} << 16;

// The bytes of a file as they are read: their count and hash.
class ByteHash {
public:
    ByteHash() { XXH3_64bits_reset(&state_); }
    void update(std::span<const uint8_t> bytes) {
        XXH3_64bits_update(&state_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    uint64_t size() const noexcept { return size_; }
    uint64_t digest() const noexcept { return XXH3_64bits_digest(&state_); }

private:
    XXH3_state_t state_;
    uint64_t size_ = 0;
};

// Reads a file through to its end, passing each piece to `take`; false when
// a read fails or `take` refuses a piece.
template <class Take>
bool read_through(kelvor::platform::File& file, Take&& take) {
    std::vector<uint8_t> chunk(kChunk);
    for (;;) {
        auto n = file.read(chunk);
        if (!n) return false;
        if (*n == 0) return true;
        if (!take(std::span<const uint8_t>(chunk.data(), *n))) return false;
    }
}

ExportFailure write_failure(std::error_code code) { return ExportFailure::image(kelvor::ImageError::io_error(code)); }

}  // namespace

kelvor::Result<kelvor::RunSourceFile, ExportFailure> save_source_file(const kelvor::Image& image, const fs::path& path,
                                                                      kelvor::ImageFileType type) {
    if (auto writable = kelvor::check_writable(image, type); !writable)
        return err(ExportFailure::image(writable.error()));
    auto writer = kelvor::BufferedWriter::create(path);
    if (!writer) return err(write_failure(writer.error()));
    kelvor::FileSink sink(*writer);
    if (auto written = kelvor::write_image(image, sink, type); !written)
        return err(ExportFailure::image(written.error()));
    if (auto flushed = writer->flush(); !flushed) return err(write_failure(flushed.error()));
    // The bytes as the file holds them (a TIFF patches earlier bytes), read
    // back from the temporary file, which no one else writes.
    ByteHash hash;
    {
        auto temporary = kelvor::platform::File::open(writer->temporary_path(), kelvor::platform::File::Mode::Read);
        if (!temporary) return err(write_failure(temporary.error()));
        const bool read = read_through(*temporary, [&](std::span<const uint8_t> bytes) {
            hash.update(bytes);
            return true;
        });
        if (!read) return err(write_failure(std::make_error_code(std::errc::io_error)));
    }
    if (auto committed = writer->commit(); !committed) return err(write_failure(committed.error()));
    return kelvor::RunSourceFile{path, hash.size(), hash.digest()};
}

std::optional<kelvor::RunFileOutcome> copy_source_file(const kelvor::RunSourceFile& from, const fs::path& to) {
    auto source = kelvor::platform::File::open(from.path, kelvor::platform::File::Mode::Read);
    if (!source) return std::nullopt;
    if (auto size = source->size(); !size || *size != from.size) return std::nullopt;
    if (auto folder = create_export_folder(to.parent_path()); !folder)
        return kelvor::RunFileOutcome::write_failed(folder.error().message());
    auto writer = kelvor::BufferedWriter::create(to);
    if (!writer) return kelvor::RunFileOutcome::write_failed(write_failure(writer.error()).message());
    ByteHash hash;
    const bool read = read_through(*source, [&](std::span<const uint8_t> bytes) {
        hash.update(bytes);
        if (hash.size() > from.size) return false;
        writer->write(bytes);
        return true;
    });
    // Not the bytes written: the copy is dropped (the writer removes it).
    if (!read || hash.size() != from.size || hash.digest() != from.hash) return std::nullopt;
    if (auto committed = writer->commit(); !committed)
        return kelvor::RunFileOutcome::write_failed(write_failure(committed.error()).message());
    return kelvor::RunFileOutcome{};
}

}  // namespace evil_within
