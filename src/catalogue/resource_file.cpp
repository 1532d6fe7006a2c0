#include "catalogue/resource_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include <libdeflate.h>
#include <zlib.h>

#include "catalogue/record_reader.hpp"
#include "kelvor/utils/platform_memory.hpp"
#include "kelvor/utils/utf8.hpp"

namespace evil_within {

using kelvor::Endian;
using kelvor::err;
using kelvor::Result;
namespace fs = std::filesystem;

namespace {

// A deflate stream expands at most 1032 times (plus the zlib framing).
uint64_t inflate_bound(uint64_t stored) noexcept {
    uint64_t bound = 0;
    if (__builtin_mul_overflow(stored, uint64_t{1032}, &bound)) return UINT64_MAX;
    return bound + 64;
}

// ---------------------------------------------------------------------------
// Byte sources of the .tangoresource parser: the buffered file, or a cursor
// over the same bytes in memory.

struct FileSource {
    BufferedFileReader& file;

    Result<uint32_t, IoError> u32be() {
        uint8_t raw[4];
        if (auto r = file.read_exact(raw); !r) return err(r.error());
        return kelvor::load_bytes<uint32_t>(raw, Endian::Big);
    }
    Result<void, IoError> seek(uint64_t absolute) { return file.seek(absolute); }
    Result<void, IoError> skip(uint64_t n) { return file.seek_relative(n); }
    uint64_t remaining() const { return file.remaining(); }
    Result<std::string, IoError> string() { return read_string(file); }
    Result<std::string, IoError> cstring() { return read_cstring(file); }
    // Appends the bytes up to the next NUL (consumed, not kept) to `out`.
    Result<void, IoError> cstring_into(std::string& out) {
        for (;;) {
            auto done = file.read_until_nul(out);
            if (!done) return err(done.error());
            if (*done) return {};
        }
    }
    // Unknown ahead of the reads: the texts decide.
    uint64_t texts_bytes(uint32_t) const { return 0; }
    template <class T>
    Result<std::vector<T>, IoError> array(uint64_t n) { return read_array<T>(file, n); }
};

struct MemorySource {
    GameBytesReader& cursor;

    Result<uint32_t, IoError> u32be() {
        auto v = cursor.read<uint32_t>(Endian::Big);
        if (!v) {
            cursor.seek(cursor.size());
            return err(IoError::eof());
        }
        return *v;
    }
    // Past the end the cursor stays at the end, where every read fails.
    Result<void, IoError> seek(uint64_t absolute) {
        cursor.seek(std::min<uint64_t>(absolute, cursor.size()));
        return {};
    }
    Result<void, IoError> skip(uint64_t n) { return seek(cursor.position() + std::min<uint64_t>(n, cursor.size())); }
    uint64_t remaining() const { return cursor.remaining(); }
    Result<std::string, IoError> string() { return read_string(cursor); }
    Result<std::string, IoError> cstring() { return read_cstring(cursor); }
    Result<void, IoError> cstring_into(std::string& out) {
        auto text = cursor.cstring();
        if (!text) {
            cursor.seek(cursor.size());
            return err(IoError::eof());
        }
        try {
            out.append(*text);
        } catch (const std::bad_alloc&) {
            return err(IoError::out_of_memory());
        }
        return {};
    }
    // The bytes of the next `count` texts with their NULs, found before any
    // is copied so the table is reserved once (0 when they run past the end).
    uint64_t texts_bytes(uint32_t count) const {
        const std::span<const uint8_t> rest = cursor.rest();
        uint64_t at = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const void* nul = std::memchr(rest.data() + at, 0, rest.size() - at);
            if (!nul) return 0;
            at = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - rest.data()) + 1;
        }
        return at;
    }
    template <class T>
    Result<std::vector<T>, IoError> array(uint64_t n) { return read_array<T>(cursor, n); }
};

struct RawResource {
    uint32_t v[4];
};
static_assert(sizeof(RawResource) == 16);
struct RawTangoEntry {
    uint8_t b[12];
};
struct RawPtrEntry {
    uint8_t b[14];
};

// The string table, kept in one block that the names of the file's assets
// share.
template <class Source>
Result<NameTable, AssetError> read_string_table(Source& src, uint32_t count) {
    // Every text takes at least its NUL byte.
    if (count > src.remaining()) return err(AssetError(IoError::eof()));
    NameTable strings;
    if (!strings.reserve(count, static_cast<size_t>(src.texts_bytes(count))))
        return err(AssetError(IoError::out_of_memory()));
    for (uint32_t i = 0; i < count; ++i) {
        std::string& text = strings.storage();
        const size_t start = text.size();
        KELVOR_TRY(src.cstring_into(text));
        if (!kelvor::utf8::is_valid(std::string_view(text).substr(start))) return err(AssetError(IoError::invalid_data()));
        if (!strings.commit(start)) return err(AssetError(IoError::out_of_memory()));
    }
    strings.shrink();
    return strings;
}

// Checks every index of the parsed tables against the table it points into.
Result<void, AssetError> check_indices(const ResourceIndex& index) {
    const uint64_t strings = index.strings.size();
    const uint64_t resources = index.resources.size();
    for (const auto& r : index.resources)
        if (r.name_index >= strings) return err(AssetError::invalid_data());
    for (const auto& e : index.entries) {
        if (e.name_index >= strings || e.type_index >= strings) return err(AssetError::invalid_data());
        if (e.resource_count != 0 && uint64_t{e.first_resource} + e.resource_count > resources)
            return err(AssetError::invalid_data());
    }
    return {};
}

std::vector<IndexResource> decode_resources(const std::vector<RawResource>& raw, Endian order) {
    std::vector<IndexResource> out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(&raw[i]);
        out[i] = {kelvor::load_bytes<uint32_t>(p, order), kelvor::load_bytes<uint32_t>(p + 4, order),
                  kelvor::load_bytes<uint32_t>(p + 8, order), kelvor::load_bytes<uint32_t>(p + 12, order)};
    }
    return out;
}

// The bytes of the tables an index is made of: its texts with their NULs,
// the resource and entry records and the counts before them. Regions the
// parser steps over (skipped counts, padding, a sparse stretch before the
// table block) are not counted: they make no assets.
uint64_t table_bytes(const ResourceIndex& index, size_t entry_size) {
    return 28 + index.strings.text_bytes() + 16 * uint64_t{index.resources.size()} +
           entry_size * uint64_t{index.entries.size()};
}

template <class Source>
Result<ResourceIndex, AssetError> parse_tangoresource(Source& src) {
    KELVOR_TRY_ASSIGN(magic, src.u32be());
    if (magic != 0x2394ABCDu) return err(AssetError::invalid_data());
    KELVOR_TRY_ASSIGN(header_count, src.u32be());
    // Each header record takes at least 12 bytes, so the loop ends at the
    // end of the data whatever the count says.
    for (uint32_t i = 0; i < header_count; ++i) {
        KELVOR_TRY_ASSIGN(first, src.string());
        KELVOR_TRY_ASSIGN(second, src.string());
        KELVOR_TRY(src.skip(4));
        (void)first;
        (void)second;
    }
    KELVOR_TRY_ASSIGN(table, src.u32be());
    KELVOR_TRY(src.seek(table));
    KELVOR_TRY_ASSIGN(resource_count, src.u32be());
    KELVOR_TRY_ASSIGN(entry_count, src.u32be());
    KELVOR_TRY(src.skip(4));
    KELVOR_TRY_ASSIGN(a, src.u32be());
    KELVOR_TRY_ASSIGN(b, src.u32be());
    KELVOR_TRY(src.skip(2 * uint64_t{a}));
    KELVOR_TRY(src.skip(2 * uint64_t{b}));
    KELVOR_TRY(src.skip(4));

    ResourceIndex index;
    KELVOR_TRY_ASSIGN(string_count, src.u32be());
    KELVOR_TRY_ASSIGN(strings, read_string_table(src, string_count));
    index.strings = std::move(strings);
    KELVOR_TRY_ASSIGN(resources, src.template array<RawResource>(resource_count));
    KELVOR_TRY_ASSIGN(entries, src.template array<RawTangoEntry>(entry_count));
    index.resources = decode_resources(resources, Endian::Big);
    index.entries.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint8_t* p = entries[i].b;
        index.entries[i] = {kelvor::load_bytes<uint32_t>(p, Endian::Big), kelvor::load_bytes<uint32_t>(p + 4, Endian::Big),
                            kelvor::load_bytes<uint16_t>(p + 8, Endian::Big),
                            kelvor::load_bytes<uint16_t>(p + 10, Endian::Big)};
    }
    if (auto r = check_indices(index); !r) return err(r.error());
    index.bytes = table_bytes(index, sizeof(RawTangoEntry));
    return index;
}

}  // namespace

// ---------------------------------------------------------------------------
// Index files

Result<ResourceIndex, AssetError> read_tangoresource_index(const fs::path& path) {
    auto file = BufferedFileReader::open(path);
    if (!file) return err(AssetError(file.error()));
    FileSource src{*file};
    return parse_tangoresource(src);
}

Result<ResourceIndex, AssetError> parse_tangoresource_index(std::span<const uint8_t> bytes) {
    GameBytesReader cursor(bytes);
    MemorySource src{cursor};
    return parse_tangoresource(src);
}

namespace {

libdeflate_decompressor* thread_decompressor();

}  // namespace

// The buffer is reserved up to the cap but never filled ahead: only the
// bytes the stream produces are touched, so the memory a body takes is the
// body itself (at most the cap), with no retry buffer or grown copy beside it.
Result<PtrBody, AssetError> inflate_ptr_body(std::span<const uint8_t> stream) {
    const uint64_t bound = std::min(kMaxPtrBody, inflate_bound(stream.size()));
    PtrBody body;
    body.data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bound)]);
    if (!body.data_) return err(AssetError(IoError::out_of_memory()));
    uint8_t* const out = body.data_.get();
    // libdeflate inflates a whole stream that fits exactly as zlib would; a
    // stream that is cut short, damaged or larger than the cap is left to
    // zlib's rules, which write over the same bytes.
    if (auto* d = thread_decompressor()) {
        size_t in_used = 0, out_used = 0;
        if (libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), out, static_cast<size_t>(bound), &in_used,
                                          &out_used) == LIBDEFLATE_SUCCESS) {
            body.size_ = out_used;
            return body;
        }
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return err(AssetError(IoError::out_of_memory()));
    size_t produced = 0, fed = 0;
    bool failed = false;
    for (;;) {
        if (z.avail_in == 0 && fed < stream.size()) {
            const size_t more = std::min<size_t>(stream.size() - fed, UINT32_MAX);
            z.next_in = const_cast<Bytef*>(stream.data() + fed);
            z.avail_in = static_cast<uInt>(more);
            fed += more;
        }
        if (produced == bound) break;  // more output pending beyond the cap: keep what we have
        z.next_out = out + produced;
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(bound - produced, UINT32_MAX));
        const size_t before = z.avail_out;
        const int status = inflate(&z, Z_NO_FLUSH);
        produced += before - z.avail_out;
        if (status == Z_STREAM_END) break;
        if (status == Z_OK || status == Z_BUF_ERROR) {
            // Input ended before the end of the stream: keep the output so far.
            if (z.avail_in == 0 && fed == stream.size() && z.avail_out != 0) break;
            if (status == Z_BUF_ERROR && z.avail_out != 0) break;
            continue;
        }
        failed = true;
        break;
    }
    inflateEnd(&z);
    if (failed) return err(AssetError::invalid_data());
    body.size_ = produced;
    return body;
}

Result<ResourceIndex, AssetError> parse_ptr_body(std::span<const uint8_t> body) {
    GameBytesReader c(body);
    KELVOR_TRY_ASSIGN(resource_count, c.read<uint32_t>());
    KELVOR_TRY_ASSIGN(entry_count, c.read<uint32_t>());
    KELVOR_TRY(c.skip_within(4));
    KELVOR_TRY_ASSIGN(a, c.read<uint32_t>());
    KELVOR_TRY_ASSIGN(b, c.read<uint32_t>());
    KELVOR_TRY(c.skip_within(4 * (uint64_t{a} + b)));
    KELVOR_TRY(c.skip_within(4));
    KELVOR_TRY_ASSIGN(string_count, c.read<uint32_t>());

    ResourceIndex index;
    MemorySource src{c};
    KELVOR_TRY_ASSIGN(strings, read_string_table(src, string_count));
    index.strings = std::move(strings);
    KELVOR_TRY_ASSIGN(resources, read_array<RawResource>(c, resource_count));
    KELVOR_TRY_ASSIGN(entries, read_array<RawPtrEntry>(c, entry_count));
    index.resources = decode_resources(resources, Endian::Little);
    index.entries.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint8_t* p = entries[i].b;
        index.entries[i] = {kelvor::load_bytes<uint32_t>(p, Endian::Little),
                            kelvor::load_bytes<uint32_t>(p + 4, Endian::Little),
                            kelvor::load_bytes<uint16_t>(p + 8, Endian::Little),
                            kelvor::load_bytes<uint32_t>(p + 10, Endian::Little)};
    }
    if (auto r = check_indices(index); !r) return err(r.error());
    index.bytes = table_bytes(index, sizeof(RawPtrEntry));
    return index;
}

namespace {

// Makes `buffer` hold at least `size` bytes, keeping it when it does; its
// bytes are not kept. False when the memory cannot be had.
bool reserve_scratch(std::unique_ptr<uint8_t[]>& buffer, size_t& capacity, uint64_t size) noexcept {
    if (size <= capacity) return true;
    if (size > SIZE_MAX) return false;
    buffer.reset();  // the old room goes first: nothing of it is kept
    capacity = 0;
    buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!buffer) return false;
    capacity = static_cast<size_t>(size);
    return true;
}

// The body in `scratch`, when the whole stream inflates there as it would
// into room for its bound; none otherwise, and inflate_ptr_body's rules
// decide. A body that outgrows the room the scratch has (or a few times its
// stream) is inflated once more into room for the bound, which only the body
// touches: never into a row of doubling rooms, each written over in turn.
std::optional<std::span<const uint8_t>> inflate_ptr_body_into(std::span<const uint8_t> stream, IndexScratch& scratch) {
    auto* d = thread_decompressor();
    if (!d) return std::nullopt;
    const uint64_t bound = std::min(kMaxPtrBody, inflate_bound(stream.size()));
    // Index bodies inflate to a few times their stream.
    uint64_t room = std::min(bound, std::max<uint64_t>({scratch.body_capacity, 4 * uint64_t{stream.size()}, 65536}));
    for (;;) {
        if (!reserve_scratch(scratch.body, scratch.body_capacity, room)) return std::nullopt;
        size_t in_used = 0, out_used = 0;
        const auto result = libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), scratch.body.get(),
                                                          static_cast<size_t>(room), &in_used, &out_used);
        if (result == LIBDEFLATE_SUCCESS) return std::span<const uint8_t>(scratch.body.get(), out_used);
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room == bound) {
            // inflate_ptr_body makes the body again: room as large as the
            // bound, which the attempt may have filled, goes first.
            if (room == bound) {
                scratch.body.reset();
                scratch.body_capacity = 0;
            }
            return std::nullopt;
        }
        room = bound;
    }
}

}  // namespace

Result<ResourceIndex, AssetError> parse_ptr_index(std::span<const uint8_t> file, IndexScratch* scratch) {
    GameBytesReader c(file);
    KELVOR_TRY(c.skip_within(4));
    KELVOR_TRY_ASSIGN(version, c.read<uint32_t>());
    if (version != 1) return err(AssetError::invalid_data());
    KELVOR_TRY(c.skip_within(8));
    if (scratch)
        if (auto body = inflate_ptr_body_into(c.rest(), *scratch)) return parse_ptr_body(*body);
    auto body = inflate_ptr_body(c.rest());
    if (!body) return err(body.error());
    return parse_ptr_body(body->bytes());
}

Result<ResourceIndex, AssetError> read_ptr_index(const fs::path& path, IndexScratch* scratch) {
    if (!scratch) {
        auto bytes = kelvor::platform::read_file(path);
        if (!bytes) return err(AssetError(IoError::from_system(bytes.error())));
        return parse_ptr_index({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    }
    // As read_file, into the scratch room.
    auto file = kelvor::platform::File::open(path, kelvor::platform::File::Mode::Read);
    if (!file) return err(AssetError(IoError::from_system(file.error())));
    auto size = file->size();
    if (!size) return err(AssetError(IoError::from_system(size.error())));
    if (!reserve_scratch(scratch->file, scratch->file_capacity, *size))
        return err(AssetError(IoError::from_system(std::make_error_code(std::errc::not_enough_memory))));
    auto done = file->read_until_full({scratch->file.get(), static_cast<size_t>(*size)});
    if (!done) return err(AssetError(IoError::from_system(done.error())));
    return parse_ptr_index({scratch->file.get(), *done}, scratch);
}

Result<ResourceIndex, AssetError> read_resource_index(const fs::path& path, IndexFlavour flavour,
                                                      IndexScratch* scratch) {
    return flavour == IndexFlavour::Ptr ? read_ptr_index(path, scratch) : read_tangoresource_index(path);
}

// ---------------------------------------------------------------------------
// Entries

namespace {

// The parent of a path; none for an empty path or a root. A bare file name
// has the empty path as its parent, which itself has none.
std::optional<fs::path> parent_of(const fs::path& p) {
    if (p.empty() || !p.has_relative_path()) return std::nullopt;
    return p.parent_path();
}

// kHeaderOnlyLimit bytes the calling thread keeps for inflating heads; null
// when they cannot be had.
uint8_t* thread_head_buffer() noexcept {
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer) buffer.reset(new (std::nothrow) uint8_t[kHeaderOnlyLimit]);
    return buffer.get();
}

libdeflate_decompressor* thread_decompressor() {
    struct Holder {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Holder() {
            if (d) libdeflate_free_decompressor(d);
        }
    };
    thread_local Holder holder;
    return holder.d;
}

}  // namespace

Result<fs::path, AssetError> entry_data_file(const ResourceEntry& entry) {
    if (!entry.container) return err(AssetError::invalid_path());
    const fs::path& container = *entry.container;
    if (!entry.in_pkr) return container;
    if (!container.has_filename()) return err(AssetError::invalid_path());
    auto parent = parent_of(container);
    if (!parent) return err(AssetError::invalid_path());
    auto grandparent = parent_of(*parent);
    if (!grandparent) return err(AssetError::invalid_path());
    fs::path name = container.filename();
    name.replace_extension("pkr");
    return *grandparent / name;
}

namespace {

// Room for what a whole read inflates past its limit: written and dropped.
constexpr size_t kDropRoom = 64 * 1024;
// The first room of a growing output; it doubles from there.
constexpr size_t kFirstRoom = size_t{1} << 20;

// Makes `bytes` `n` long for a read or an inflate that writes them: the
// memory is advised onto large pages before the resize writes anything (a
// fresh page's first write is most of the cost of a large read, and a large
// page takes one fault for 2 MiB); EntryBytes are not zeroed by the resize.
// False, out of memory, when the room cannot be had.
template <class Bytes>
bool resize_for_write(Bytes& bytes, size_t n) {
    try {
        if (n > bytes.capacity()) {
            bytes.reserve(n);
            kelvor::platform::advise_large_pages(bytes.data(), n);
        }
        bytes.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// The one inflate loop of every packed entry read (whole, head and streamed):
// zlib's streaming inflater over the stored bytes `feed(z)` gives (it sets
// next_in/avail_in and gives true, or gives false when there are no more),
// into the room `out.room()` gives (empty once the output limit is reached;
// `out.wrote(n)` takes the count written there).
//
// zlib's status is checked before the output's size. The loop ends with the
// status: Z_STREAM_END at the stream's end; Z_OK when the output reached the
// limit (a head read, `to` = Limit) or when the stored bytes ended before the
// stream did; any other status as zlib gave it. At the limit a whole read
// (`to` = StreamEnd) inflates the rest of the stream into room of its own and
// drops it, so its stored bytes are read to the stream's end and a damaged
// block or Adler-32 trailer is an error, whatever the entry's size says.
template <class Feed, class Output>
Result<int, AssetError> run_inflate(InflateTo to, Feed&& feed, Output& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return err(AssetError(IoError::out_of_memory()));
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::unique_ptr<uint8_t[]> drop;
    bool more = true;  // whether `feed` may still give input
    for (;;) {
        KELVOR_TRY_ASSIGN(room, out.room());
        const bool past_limit = room.empty();
        if (past_limit) {
            if (to == InflateTo::Limit) return Z_OK;
            if (!drop) drop.reset(new (std::nothrow) uint8_t[kDropRoom]);
            if (!drop) return err(AssetError(IoError::out_of_memory()));
            room = std::span<uint8_t>(drop.get(), kDropRoom);
        }
        if (z.avail_in == 0 && more) {
            KELVOR_TRY_ASSIGN(fed, feed(z));
            more = fed;
        }
        z.next_out = room.data();
        z.avail_out = static_cast<uInt>(room.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        if (!past_limit) out.wrote(room.size() - z.avail_out);
        // The stream's end, or a failure.
        if (status != Z_OK && status != Z_BUF_ERROR) return status;
        // The stored bytes ended before the end of the stream.
        if (z.avail_in == 0 && !more && z.avail_out != 0) return Z_OK;
    }
}

// Output into one buffer, grown by doubling as it fills, never past `cap`.
template <class Bytes>
struct GrowingOutput {
    Bytes& bytes;
    size_t cap;
    size_t produced = 0;

    Result<std::span<uint8_t>, AssetError> room() {
        if (produced == bytes.size()) {
            if (bytes.size() >= cap) return std::span<uint8_t>();
            const size_t next = std::min(cap, std::max(kFirstRoom, bytes.size() * 2));
            if (!resize_for_write(bytes, next)) return err(AssetError(IoError::out_of_memory()));
        }
        return std::span<uint8_t>(bytes.data() + produced, bytes.size() - produced);
    }
    void wrote(size_t n) noexcept { produced += n; }
};

// The bytes of an inflate that ended with `status`: the output on success,
// else an Inflate error carrying it.
template <class Bytes>
Result<Bytes, AssetError> inflated_bytes(Bytes&& bytes, size_t produced, int status) {
    bytes.resize(produced);
    if (status == Z_STREAM_END || status == Z_OK) return std::move(bytes);
    if constexpr (std::is_same_v<Bytes, std::vector<uint8_t>>) {
        return err(AssetError::inflate(std::move(bytes), status));
    } else {
        try {
            return err(AssetError::inflate(std::vector<uint8_t>(bytes.begin(), bytes.end()), status));
        } catch (const std::bad_alloc&) {
            return err(AssetError::inflate({}, status));
        }
    }
}

// Output handed to a sink a full piece at a time, `size` bytes in all.
struct PieceOutput {
    std::span<uint8_t> piece;
    const EntrySink& sink;
    uint64_t size;
    size_t filled = 0;
    uint64_t produced = 0;

    Result<std::span<uint8_t>, AssetError> room() {
        if (filled == piece.size()) KELVOR_TRY(flush());
        return piece.subspan(filled, static_cast<size_t>(std::min<uint64_t>(piece.size() - filled, size - produced)));
    }
    void wrote(size_t n) noexcept {
        filled += n;
        produced += n;
    }
    Result<void, AssetError> flush() {
        if (filled) KELVOR_TRY(sink(piece.first(filled)));
        filled = 0;
        return {};
    }
};

// An entry's stored bytes read a piece at a time into `in`, as the inflate
// asks for them.
struct PieceFeed {
    const DataFile& file;
    const ResourceEntry& entry;
    std::span<uint8_t> in;
    uint64_t fed = 0;

    Result<bool, AssetError> operator()(z_stream& z) {
        if (fed == entry.stored_size) return false;
        const auto piece = static_cast<size_t>(std::min<uint64_t>(in.size(), entry.stored_size - fed));
        KELVOR_TRY(file.read_stored_at(entry, fed, in.first(piece)));
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(piece);
        fed += piece;
        return true;
    }
};

template <class Bytes>
Result<Bytes, AssetError> inflate_to(std::span<const uint8_t> stored, uint32_t limit, InflateTo to) {
    Bytes out;
    // Fast path: when the whole stream fits the limit, libdeflate gives the
    // same bytes zlib would (it too checks the trailer); anything else goes
    // through zlib's streaming inflater and its partial-output rules.
    if (uint64_t{limit} <= uint64_t{stored.size()} * 64 + 65536) {
        if (auto* d = thread_decompressor()) {
            size_t in_used = 0, out_used = 0;
            if (limit <= kHeaderOnlyLimit) {
                // A head is inflated into a buffer the thread keeps and only
                // the bytes made are copied out: no 32 KiB zeroed per head.
                uint8_t* head = thread_head_buffer();
                if (!head) return err(AssetError(IoError::out_of_memory()));
                if (libdeflate_zlib_decompress_ex(d, stored.data(), stored.size(), head, limit, &in_used, &out_used) ==
                    LIBDEFLATE_SUCCESS) {
                    try {
                        out.assign(head, head + out_used);
                    } catch (const std::bad_alloc&) {
                        return err(AssetError(IoError::out_of_memory()));
                    }
                    return out;
                }
            } else {
                if (!resize_for_write(out, limit)) return err(AssetError(IoError::out_of_memory()));
                auto r = libdeflate_zlib_decompress_ex(d, stored.data(), stored.size(), out.data(), out.size(),
                                                       &in_used, &out_used);
                if (r == LIBDEFLATE_SUCCESS) {
                    out.resize(out_used);
                    return out;
                }
                // zlib writes over what libdeflate left.
                out.clear();
            }
        }
    }
    // Never reserve more than the stream can produce.
    GrowingOutput<Bytes> output{out, static_cast<size_t>(std::min<uint64_t>(limit, inflate_bound(stored.size())))};
    bool given = false;  // all of it is given at once
    auto feed = [&](z_stream& z) -> Result<bool, AssetError> {
        if (given) return false;
        given = true;
        z.next_in = const_cast<Bytef*>(stored.data());
        z.avail_in = static_cast<uInt>(stored.size());
        return true;
    };
    KELVOR_TRY_ASSIGN(status, run_inflate(to, feed, output));
    return inflated_bytes(std::move(out), output.produced, status);
}

}  // namespace

Result<std::vector<uint8_t>, AssetError> inflate_entry(std::span<const uint8_t> stored, uint32_t limit, InflateTo to) {
    return inflate_to<std::vector<uint8_t>>(stored, limit, to);
}

Result<DataFile, AssetError> DataFile::open(const fs::path& path) {
    auto file = kelvor::platform::File::open(path, kelvor::platform::File::Mode::Read);
    if (!file) return err(AssetError(IoError::from_system(file.error())));
    auto size = file->size();
    if (!size) return err(AssetError(IoError::from_system(size.error())));
    return DataFile(std::make_shared<kelvor::platform::File>(std::move(*file)), *size);
}

template <class Bytes>
Result<Bytes, AssetError> DataFile::stored_bytes(const ResourceEntry& entry, uint32_t count) const {
    Bytes bytes;
    // The whole entry must lie inside the file before anything is reserved.
    if (uint64_t{entry.offset} + entry.stored_size > size_) return err(AssetError(IoError::eof()));
    if (!resize_for_write(bytes, count)) return err(AssetError(IoError::out_of_memory()));
    // Every byte is read: a file that ends early is an error, so no byte the
    // read did not fill is ever handed on.
    if (count)
        if (auto r = read_counted(entry.offset, bytes); !r) return err(r.error());
    return bytes;
}

Result<void, AssetError> DataFile::read_counted(uint64_t position, std::span<uint8_t> out) const {
    if (out.empty()) return {};
    if (read_->fetch_add(out.size(), std::memory_order_relaxed) + out.size() > limit_)
        return err(AssetError(IoError::out_of_memory()));
    if (position >= window_at_ && position - window_at_ <= window_.size() &&
        window_.size() - (position - window_at_) >= out.size()) {
        std::memcpy(out.data(), window_.data() + (position - window_at_), out.size());
        return {};
    }
    if (auto r = file_->read_exact_at(position, out); !r) return err(AssetError(IoError::from_system(r.error())));
    return {};
}

DataFile DataFile::with_window(uint64_t at, std::span<uint8_t> buffer) const {
    DataFile copy = *this;
    copy.window_ = {};
    copy.window_at_ = 0;
    if (at >= size_) return copy;
    const auto length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - at));
    if (length == 0 || !file_->read_exact_at(at, buffer.first(length))) return copy;
    copy.window_ = buffer.first(length);
    copy.window_at_ = at;
    return copy;
}

Result<void, AssetError> DataFile::read_stored_at(const ResourceEntry& entry, uint64_t at,
                                                  std::span<uint8_t> out) const {
    if (uint64_t{entry.offset} + entry.stored_size > size_) return err(AssetError(IoError::eof()));
    if (at > entry.stored_size || entry.stored_size - at < out.size()) return err(AssetError(IoError::eof()));
    return read_counted(entry.offset + at, out);
}

// The same bytes, status and partial output as inflating the whole stored
// entry with the header-only limit, but the stored bytes are read only as far
// as the inflate consumes them: a head costs at most 32 KiB of output and one
// 64 KiB piece of input at a time, however large the entry says it is.
template <class Bytes>
Result<Bytes, AssetError> DataFile::inflate_head(const ResourceEntry& entry) const {
    if (uint64_t{entry.offset} + entry.stored_size > size_) return err(AssetError(IoError::eof()));
    Bytes out;
    EntryBytes in;
    try {
        in.resize(kHeadInputPiece);
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    }
    GrowingOutput<Bytes> output{out, kHeaderOnlyLimit};
    PieceFeed feed{*this, entry, in};
    KELVOR_TRY_ASSIGN(status, run_inflate(InflateTo::Limit, feed, output));
    return inflated_bytes(std::move(out), output.produced, status);
}

template <class Bytes>
Result<Bytes, AssetError> DataFile::read(const ResourceEntry& entry, bool header_only) const {
    if (header_only && entry.stored_size != entry.size && entry.stored_size > kHeadInputPiece)
        return inflate_head<Bytes>(entry);
    if (entry.stored_size == entry.size) return stored_bytes<Bytes>(entry, entry.stored_size);
    // The stored bytes of a packed entry live only until it is inflated.
    KELVOR_TRY_ASSIGN(stored, stored_bytes<EntryBytes>(entry, entry.stored_size));
    if (header_only) return inflate_to<Bytes>(stored, kHeaderOnlyLimit, InflateTo::Limit);
    return inflate_to<Bytes>(stored, entry.size, InflateTo::StreamEnd);
}

template Result<std::vector<uint8_t>, AssetError> DataFile::read<std::vector<uint8_t>>(const ResourceEntry&, bool) const;
template Result<EntryBytes, AssetError> DataFile::read<EntryBytes>(const ResourceEntry&, bool) const;

Result<EntryHead, AssetError> DataFile::head(const ResourceEntry& entry, uint32_t prefix) const {
    EntryHead head;
    if (entry.stored_size != entry.size) {
        auto bytes = read(entry, true);
        if (!bytes) return err(bytes.error());
        head.bytes = std::move(*bytes);
        return head;
    }
    uint32_t count = std::min(prefix, entry.stored_size);
    auto bytes = stored_bytes<std::vector<uint8_t>>(entry, count);
    if (!bytes) return err(bytes.error());
    head.bytes = std::move(*bytes);
    head.complete = count == entry.stored_size;
    return head;
}

template <class Bytes>
Result<Bytes, AssetError> read_resource_entry(const ResourceEntry& entry, bool header_only) {
    auto path = entry_data_file(entry);
    if (!path) return err(path.error());
    auto file = DataFile::open(*path);
    if (!file) return err(file.error());
    return file->read<Bytes>(entry, header_only);
}

template Result<std::vector<uint8_t>, AssetError> read_resource_entry<std::vector<uint8_t>>(const ResourceEntry&, bool);
template Result<EntryBytes, AssetError> read_resource_entry<EntryBytes>(const ResourceEntry&, bool);

namespace {

// Pieces of a streamed entry: stored bytes read, and inflated bytes handed on.
constexpr size_t kStreamPiece = size_t{1} << 20;

// Inflates the stored bytes of a packed entry a piece at a time, handing on
// each full output piece, up to `entry.size` bytes: the loop and the cases of
// a whole read, so both give the same bytes or both fail.
Result<void, AssetError> stream_inflated(const DataFile& file, const ResourceEntry& entry, const EntrySink& sink) {
    EntryBytes in, out;
    try {
        in.resize(std::min<size_t>(kStreamPiece, entry.stored_size));
        out.resize(std::min<size_t>(kStreamPiece, entry.size));
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    }
    PieceFeed feed{file, entry, in};
    PieceOutput output{out, sink, entry.size};
    KELVOR_TRY_ASSIGN(status, run_inflate(InflateTo::StreamEnd, feed, output));
    if (status != Z_STREAM_END && status != Z_OK) return err(AssetError::inflate({}, status));
    return output.flush();
}

}  // namespace

Result<void, AssetError> stream_resource_entry(const ResourceEntry& entry, const EntrySink& sink) {
    auto path = entry_data_file(entry);
    if (!path) return err(path.error());
    auto file = DataFile::open(*path);
    if (!file) return err(file.error());
    if (uint64_t{entry.offset} + entry.stored_size > file->size()) return err(AssetError(IoError::eof()));
    // A packed entry is inflated to its stream's end whatever its size says,
    // so a size of 0 is checked like any other and gives no bytes.
    if (entry.stored_size != entry.size) return stream_inflated(*file, entry, sink);
    EntryBytes piece;
    try {
        piece.resize(std::min<size_t>(kStreamPiece, entry.stored_size));
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    }
    for (uint64_t at = 0; at < entry.stored_size;) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(piece.size(), entry.stored_size - at));
        const std::span<uint8_t> bytes = std::span<uint8_t>(piece).first(n);
        KELVOR_TRY(file->read_stored_at(entry, at, bytes));
        KELVOR_TRY(sink(bytes));
        at += n;
    }
    return {};
}

Result<EntryHead, AssetError> read_resource_head(const ResourceEntry& entry, uint32_t prefix) {
    auto path = entry_data_file(entry);
    if (!path) return err(path.error());
    auto file = DataFile::open(*path);
    if (!file) return err(file.error());
    return file->head(entry, prefix);
}

}  // namespace evil_within
