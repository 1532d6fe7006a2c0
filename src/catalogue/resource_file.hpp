#pragma once
// The game's resource containers: the two flavours of index file
// (.tangoresource, big-endian and uncompressed; .ptr, a zlib-packed
// little-endian body with the bytes in a .pkr data file) and the reading of
// one resource's bytes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/asset_name.hpp"
#include "catalogue/game_asset.hpp"
#include "kelvor/utils/platform.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

enum class IndexFlavour : uint8_t { TangoResource, Ptr };

struct IndexResource {
    uint32_t name_index = 0;
    uint32_t offset = 0;
    uint32_t stored_size = 0;
    uint32_t size = 0;
};

struct IndexEntry {
    uint32_t name_index = 0;
    uint32_t type_index = 0;
    uint16_t resource_count = 0;
    uint32_t first_resource = 0;
};

// One parsed index file. Every name and type index has been checked against
// `strings` and every entry's resource run against `resources`. The names of
// the file's assets share the texts of `strings`.
struct ResourceIndex {
    NameTable strings;
    std::vector<IndexResource> resources;
    std::vector<IndexEntry> entries;
    // The bytes of the tables read: texts, resource and entry records.
    uint64_t bytes = 0;
};

// The largest .ptr body inflated; a zlib stream cannot expand beyond 1032:1,
// so the input size bounds it too.
inline constexpr uint64_t kMaxPtrBody = uint64_t{1} << 31;

// Room that one thread reuses for the index files it reads in one load (a
// .ptr file's bytes and its inflated body), so that each file after the
// first writes to pages already touched. Dropped with the load.
struct IndexScratch {
    std::unique_ptr<uint8_t[]> file;
    size_t file_capacity = 0;
    std::unique_ptr<uint8_t[]> body;
    size_t body_capacity = 0;
};

kelvor::Result<ResourceIndex, AssetError> read_tangoresource_index(const std::filesystem::path& path);
// With `scratch`, the file's bytes and body are held there; the result is
// the same.
kelvor::Result<ResourceIndex, AssetError> read_ptr_index(const std::filesystem::path& path,
                                                         IndexScratch* scratch = nullptr);
kelvor::Result<ResourceIndex, AssetError> read_resource_index(const std::filesystem::path& path,
                                                              IndexFlavour flavour, IndexScratch* scratch = nullptr);

// The same parsers over bytes in memory (the whole index file).
kelvor::Result<ResourceIndex, AssetError> parse_tangoresource_index(std::span<const uint8_t> file);
kelvor::Result<ResourceIndex, AssetError> parse_ptr_index(std::span<const uint8_t> file,
                                                          IndexScratch* scratch = nullptr);
// The inflated body of a .ptr file.
kelvor::Result<ResourceIndex, AssetError> parse_ptr_body(std::span<const uint8_t> body);

// An inflated .ptr body.
class PtrBody {
public:
    std::span<const uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
    size_t size() const noexcept { return size_; }

private:
    friend kelvor::Result<PtrBody, AssetError> inflate_ptr_body(std::span<const uint8_t> stream);
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

// Inflates a whole .ptr body, at most kMaxPtrBody bytes and never more than
// the stream can hold; a stream cut short yields what it produced. Takes no
// more memory than the body it produces.
kelvor::Result<PtrBody, AssetError> inflate_ptr_body(std::span<const uint8_t> stream);

// An allocator that leaves the elements it makes room for unwritten (default-
// initialised, not zeroed): an entry's buffer is filled by the read or the
// inflate that follows, and writing a fresh page twice is most of the cost of
// a large read.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// An entry's bytes in memory not zeroed before the read fills it; every byte
// handed on is the entry's (a read that comes short is an error).
using EntryBytes = std::vector<uint8_t, UnwrittenAllocator<uint8_t>>;

// The bytes of a resource; a header-only read of a packed entry inflates at
// most its first 32768 bytes. A stored entry is always returned whole. A
// packed entry's stored bytes are inflated up to `size` bytes and, past
// that, to the stream's end and dropped: a damaged stream or trailer is an
// Inflate error wherever it lies (a head read stops at its limit).
// `Bytes` is std::vector<uint8_t>, or EntryBytes for a reader that only looks
// at the bytes (no buffer of the entry's size is zeroed first).
inline constexpr uint32_t kHeaderOnlyLimit = 32768;
// A header-only read of a packed entry up to this many stored bytes reads
// them whole before inflating; a longer one a piece of this size at a time.
inline constexpr uint32_t kHeadInputPiece = 64 * 1024;
template <class Bytes = std::vector<uint8_t>>
kelvor::Result<Bytes, AssetError> read_resource_entry(const ResourceEntry& entry, bool header_only);
extern template kelvor::Result<std::vector<uint8_t>, AssetError> read_resource_entry<std::vector<uint8_t>>(
    const ResourceEntry&, bool);
extern template kelvor::Result<EntryBytes, AssetError> read_resource_entry<EntryBytes>(const ResourceEntry&, bool);

// Takes a piece of an entry's bytes; an error ends the stream with it.
using EntrySink = std::function<kelvor::Result<void, AssetError>(std::span<const uint8_t>)>;

// Hands the bytes read_resource_entry (not header-only) gives to `sink`, in
// order, in pieces of at most 1 MiB, or fails where it fails: a stored entry
// is read a piece at a time, a packed one inflated as its stored bytes are
// read, by the same inflate loop. Memory does not grow with the entry. On an
// error the sink may have had part of the bytes; an inflate error carries no
// partial output (the sink had it).
kelvor::Result<void, AssetError> stream_resource_entry(const ResourceEntry& entry, const EntrySink& sink);

// The first bytes of an entry for the list readers: packed entries as in a
// header-only read; stored entries, once the whole entry is known to lie in
// its file, only up to `prefix` bytes. `complete` says whether the bytes are
// all the entry (or all a header-only read gives).
struct EntryHead {
    std::vector<uint8_t> bytes;
    bool complete = true;
};
kelvor::Result<EntryHead, AssetError> read_resource_head(const ResourceEntry& entry, uint32_t prefix);

// An open data file from which many entries of one index are read (the
// reads are positional, so threads may share it).
class DataFile {
public:
    static kelvor::Result<DataFile, AssetError> open(const std::filesystem::path& path);

    uint64_t size() const noexcept { return size_; }
    // As read_resource_entry.
    template <class Bytes = std::vector<uint8_t>>
    kelvor::Result<Bytes, AssetError> read(const ResourceEntry& entry, bool header_only) const;
    kelvor::Result<EntryHead, AssetError> head(const ResourceEntry& entry, uint32_t prefix) const;
    // The stored bytes of an entry from `at` on, exactly out.size() of them;
    // the whole entry must lie in the file and the bytes in the entry.
    kelvor::Result<void, AssetError> read_stored_at(const ResourceEntry& entry, uint64_t at,
                                                    std::span<uint8_t> out) const;

    // A copy of this file that serves reads inside the file's bytes
    // [at, at + buffer.size()) from `buffer`, filled here in one read: the
    // heads of neighbouring entries are read together. Each of those reads
    // still counts its own bytes, as if it had gone to the file; the one read
    // that fills the buffer is the caller's to bound. The buffer is clipped to
    // the file's end; a failed read leaves the copy without it.
    DataFile with_window(uint64_t at, std::span<uint8_t> buffer) const;

    // Bytes read through this file (and its copies) so far.
    uint64_t bytes_read() const noexcept { return read_->load(std::memory_order_relaxed); }
    // From now on a read that would take the bytes read past `limit` fails
    // (out of memory, the resource error) instead of reading.
    void limit_reads(uint64_t limit) noexcept { limit_ = limit; }

private:
    DataFile(std::shared_ptr<kelvor::platform::File> file, uint64_t size)
        : file_(std::move(file)), size_(size), read_(std::make_shared<std::atomic<uint64_t>>(0)) {}
    template <class Bytes>
    kelvor::Result<Bytes, AssetError> stored_bytes(const ResourceEntry& entry, uint32_t count) const;
    // Reads `out.size()` bytes at `position`, counted against the limit.
    kelvor::Result<void, AssetError> read_counted(uint64_t position, std::span<uint8_t> out) const;
    // The first kHeaderOnlyLimit inflated bytes of a packed entry, its stored
    // bytes read a piece at a time only as far as the inflate goes.
    template <class Bytes>
    kelvor::Result<Bytes, AssetError> inflate_head(const ResourceEntry& entry) const;

    std::shared_ptr<kelvor::platform::File> file_;
    uint64_t size_ = 0;
    std::shared_ptr<std::atomic<uint64_t>> read_;
    uint64_t limit_ = UINT64_MAX;
    // Bytes of the file from `window_at_` on, read ahead (see with_window).
    std::span<const uint8_t> window_;
    uint64_t window_at_ = 0;
};

// The data file holding an entry's bytes: the index itself, or the .pkr file
// two folders above a .ptr index.
kelvor::Result<std::filesystem::path, AssetError> entry_data_file(const ResourceEntry& entry);

// Where an entry's inflate stops reading its stored bytes once the output
// reaches its limit: a head read stops there; a whole read goes on to the
// stream's end, dropping the bytes, so the whole stream and its trailer are
// checked.
enum class InflateTo : uint8_t { Limit, StreamEnd };

// Inflates a zlib stream up to `limit` output bytes, with the partial-output
// rules of entry reading.
kelvor::Result<std::vector<uint8_t>, AssetError> inflate_entry(std::span<const uint8_t> stored, uint32_t limit,
                                                               InflateTo to);

}  // namespace evil_within
