#include "catalogue/resource_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

#include "catalogue/record_reader.hpp"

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

constexpr uint64_t kMaxReferencesPerResource = 8;

// Reserves room for a count read from the file, at most a modest amount up
// front: the texts themselves then decide how far the list grows.
constexpr size_t kMaxStringReserve = size_t{1} << 16;

// ---------------------------------------------------------------------------
// Byte sources of the .tangoresource parser: the buffered file, or a cursor
// over the same bytes in memory.

struct FileSource {
    BufferedFileReader& file;

    Result<uint32_t, IoError> u32be() {
        uint8_t raw[4];
        if (auto r = file.read_exact(raw); !r) return err(r.error());
        return ByteCursor::load<uint32_t>(raw, Endian::Big);
    }
    Result<void, IoError> seek(uint64_t absolute) { return file.seek(absolute); }
    Result<void, IoError> skip(uint64_t n) { return file.seek_relative(n); }
    uint64_t remaining() const { return file.remaining(); }
    Result<std::string, IoError> string() { return read_string(file); }
    Result<std::string, IoError> cstring() { return read_cstring(file); }
    template <class T>
    Result<std::vector<T>, IoError> array(uint64_t n) { return read_array<T>(file, n); }
};

struct MemorySource {
    ByteCursor& cursor;

    Result<uint32_t, IoError> u32be() {
        auto v = cursor.u32be();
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

#define TRY_IO(var, expr)                              \
    auto var##_result_ = (expr);                        \
    if (!var##_result_) return err(AssetError(var##_result_.error())); \
    auto var = std::move(*var##_result_)

#define TRY_IO_VOID(expr)                                 \
    do {                                                  \
        auto r_ = (expr);                                 \
        if (!r_) return err(AssetError(r_.error()));      \
    } while (0)

template <class Source>
Result<std::vector<std::string>, AssetError> read_string_table(Source& src) {
    TRY_IO(count, src.u32be());
    std::vector<std::string> strings;
    // Every text takes at least its NUL byte.
    if (count > src.remaining()) return err(AssetError(IoError::eof()));
    if (!detail::try_reserve(strings, std::min<size_t>(count, kMaxStringReserve)))
        return err(AssetError(IoError::out_of_memory()));
    for (uint32_t i = 0; i < count; ++i) {
        TRY_IO(text, src.cstring());
        strings.push_back(std::move(text));
    }
    return strings;
}

// Checks every index of the parsed tables against the table it points into.
Result<void, AssetError> check_indices(const ResourceIndex& index) {
    const uint64_t strings = index.strings.size();
    const uint64_t resources = index.resources.size();
    for (const auto& r : index.resources)
        if (r.name_index >= strings) return err(AssetError::invalid_data());
    uint64_t references = 0;
    for (const auto& e : index.entries) {
        if (e.name_index >= strings || e.type_index >= strings) return err(AssetError::invalid_data());
        if (e.resource_count != 0 && uint64_t{e.first_resource} + e.resource_count > resources)
            return err(AssetError::invalid_data());
        references += e.resource_count;
    }
    // Entries share out the resources between them. Entries that list the
    // same resources over and over would turn a small file into billions of
    // assets; such a file is refused.
    if (references > kMaxReferencesPerResource * resources) return err(AssetError::invalid_data());
    return {};
}

std::vector<IndexResource> decode_resources(const std::vector<RawResource>& raw, Endian order) {
    std::vector<IndexResource> out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(&raw[i]);
        out[i] = {ByteCursor::load<uint32_t>(p, order), ByteCursor::load<uint32_t>(p + 4, order),
                  ByteCursor::load<uint32_t>(p + 8, order), ByteCursor::load<uint32_t>(p + 12, order)};
    }
    return out;
}

template <class Source>
Result<ResourceIndex, AssetError> parse_tangoresource(Source& src) {
    TRY_IO(magic, src.u32be());
    if (magic != 0x2394ABCDu) return err(AssetError::invalid_data());
    TRY_IO(header_count, src.u32be());
    // Each header record takes at least 12 bytes, so the loop ends at the
    // end of the data whatever the count says.
    for (uint32_t i = 0; i < header_count; ++i) {
        TRY_IO(first, src.string());
        TRY_IO(second, src.string());
        TRY_IO_VOID(src.skip(4));
        (void)first;
        (void)second;
    }
    TRY_IO(table, src.u32be());
    TRY_IO_VOID(src.seek(table));
    TRY_IO(resource_count, src.u32be());
    TRY_IO(entry_count, src.u32be());
    TRY_IO_VOID(src.skip(4));
    TRY_IO(a, src.u32be());
    TRY_IO(b, src.u32be());
    TRY_IO_VOID(src.skip(2 * uint64_t{a}));
    TRY_IO_VOID(src.skip(2 * uint64_t{b}));
    TRY_IO_VOID(src.skip(4));

    ResourceIndex index;
    auto strings = read_string_table(src);
    if (!strings) return err(strings.error());
    index.strings = std::move(*strings);
    TRY_IO(resources, src.template array<RawResource>(resource_count));
    TRY_IO(entries, src.template array<RawTangoEntry>(entry_count));
    index.resources = decode_resources(resources, Endian::Big);
    index.entries.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint8_t* p = entries[i].b;
        index.entries[i] = {ByteCursor::load<uint32_t>(p, Endian::Big), ByteCursor::load<uint32_t>(p + 4, Endian::Big),
                            ByteCursor::load<uint16_t>(p + 8, Endian::Big),
                            ByteCursor::load<uint16_t>(p + 10, Endian::Big)};
    }
    if (auto r = check_indices(index); !r) return err(r.error());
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
    ByteCursor cursor(bytes);
    MemorySource src{cursor};
    return parse_tangoresource(src);
}

namespace {

libdeflate_decompressor* thread_decompressor();

// libdeflate inflates a whole stream that fits the buffer exactly as zlib
// would; a stream that is cut short or damaged is left to zlib's rules.
std::optional<std::vector<uint8_t>> fast_inflate_body(std::span<const uint8_t> stream, uint64_t bound) {
    auto* d = thread_decompressor();
    if (!d) return std::nullopt;
    uint64_t guess = std::min<uint64_t>(bound, std::max<uint64_t>(uint64_t{stream.size()} * 8, 4096));
    for (;;) {
        std::vector<uint8_t> out;
        try {
            out.resize(static_cast<size_t>(guess));
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        size_t in_used = 0, out_used = 0;
        auto r = libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(), &in_used,
                                               &out_used);
        if (r == LIBDEFLATE_SUCCESS) {
            out.resize(out_used);
            return out;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || guess >= bound) return std::nullopt;
        guess = std::min<uint64_t>(bound, guess * 4);
    }
}

}  // namespace

Result<std::vector<uint8_t>, AssetError> inflate_ptr_body(std::span<const uint8_t> stream) {
    const uint64_t bound = std::min(kMaxPtrBody, inflate_bound(stream.size()));
    if (auto fast = fast_inflate_body(stream, bound)) return std::move(*fast);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return err(AssetError(IoError::out_of_memory()));
    std::vector<uint8_t> out;
    size_t produced = 0;
    int status = Z_OK;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(std::min<size_t>(stream.size(), UINT32_MAX));
    size_t fed = z.avail_in;
    bool failed = false;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= bound) break;  // more output pending beyond the bound: keep what we have
            size_t first = std::min<size_t>(std::max<size_t>(stream.size() * 4, 4096), size_t{64} << 20);
            size_t grow = std::max<size_t>(out.size(), first);
            size_t next = static_cast<size_t>(std::min<uint64_t>(bound, uint64_t{out.size()} + grow));
            try {
                out.resize(next);
            } catch (const std::bad_alloc&) {
                inflateEnd(&z);
                return err(AssetError(IoError::out_of_memory()));
            }
        }
        if (z.avail_in == 0 && fed < stream.size()) {
            size_t more = std::min<size_t>(stream.size() - fed, UINT32_MAX);
            z.next_in = const_cast<Bytef*>(stream.data() + fed);
            z.avail_in = static_cast<uInt>(more);
            fed += more;
        }
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT32_MAX));
        size_t before = z.avail_out;
        status = inflate(&z, Z_NO_FLUSH);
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
    out.resize(produced);
    return out;
}

Result<ResourceIndex, AssetError> parse_ptr_body(std::span<const uint8_t> body) {
    ByteCursor c(body);
    auto eof = [] { return err(AssetError(IoError::eof())); };
    auto resource_count = c.u32le();
    auto entry_count = c.u32le();
    if (!resource_count || !entry_count || !c.skip(4)) return eof();
    auto a = c.u32le();
    auto b = c.u32le();
    if (!a || !b) return eof();
    if (!c.skip(4 * (uint64_t{*a} + *b)) || !c.skip(4)) return eof();
    auto string_count = c.u32le();
    if (!string_count) return eof();

    ResourceIndex index;
    if (*string_count > c.remaining()) return eof();
    if (!detail::try_reserve(index.strings, std::min<size_t>(*string_count, kMaxStringReserve)))
        return err(AssetError(IoError::out_of_memory()));
    for (uint32_t i = 0; i < *string_count; ++i) {
        auto text = read_cstring(c);
        if (!text) return err(AssetError(text.error()));
        index.strings.push_back(std::move(*text));
    }
    auto resources = read_array<RawResource>(c, *resource_count);
    if (!resources) return err(AssetError(resources.error()));
    auto entries = read_array<RawPtrEntry>(c, *entry_count);
    if (!entries) return err(AssetError(entries.error()));
    index.resources = decode_resources(*resources, Endian::Little);
    index.entries.resize(entries->size());
    for (size_t i = 0; i < entries->size(); ++i) {
        const uint8_t* p = (*entries)[i].b;
        index.entries[i] = {ByteCursor::load<uint32_t>(p, Endian::Little),
                            ByteCursor::load<uint32_t>(p + 4, Endian::Little),
                            ByteCursor::load<uint16_t>(p + 8, Endian::Little),
                            ByteCursor::load<uint32_t>(p + 10, Endian::Little)};
    }
    if (auto r = check_indices(index); !r) return err(r.error());
    return index;
}

Result<ResourceIndex, AssetError> parse_ptr_index(std::span<const uint8_t> file) {
    ByteCursor c(file);
    if (!c.skip(4)) return err(AssetError(IoError::eof()));
    auto version = c.u32le();
    if (!version) return err(AssetError(IoError::eof()));
    if (*version != 1) return err(AssetError::invalid_data());
    if (!c.skip(8)) return err(AssetError(IoError::eof()));
    auto body = inflate_ptr_body(c.rest());
    if (!body) return err(body.error());
    return parse_ptr_body(*body);
}

Result<ResourceIndex, AssetError> read_ptr_index(const fs::path& path) {
    auto bytes = kelvor::platform::read_file(path);
    if (!bytes) return err(AssetError(IoError::from_system(bytes.error())));
    return parse_ptr_index({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
}

Result<ResourceIndex, AssetError> read_resource_index(const fs::path& path, IndexFlavour flavour) {
    return flavour == IndexFlavour::Ptr ? read_ptr_index(path) : read_tangoresource_index(path);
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

Result<std::vector<uint8_t>, AssetError> inflate_entry(std::span<const uint8_t> stored, uint32_t limit) {
    std::vector<uint8_t> out;
    if (limit == 0) return out;
    // Fast path: when the whole stream fits the limit, libdeflate gives the
    // same bytes zlib would. Anything else goes through zlib's streaming
    // inflater and its partial-output rules.
    if (uint64_t{limit} <= uint64_t{stored.size()} * 64 + 65536) {
        if (auto* d = thread_decompressor()) {
            try {
                out.resize(limit);
            } catch (const std::bad_alloc&) {
                return err(AssetError(IoError::out_of_memory()));
            }
            size_t in_used = 0, out_used = 0;
            auto r = libdeflate_zlib_decompress_ex(d, stored.data(), stored.size(), out.data(), out.size(), &in_used,
                                                   &out_used);
            if (r == LIBDEFLATE_SUCCESS) {
                out.resize(out_used);
                return out;
            }
        }
    }
    // Never reserve more than the stream can produce.
    const uint64_t cap = std::min<uint64_t>(limit, inflate_bound(stored.size()));
    try {
        out.assign(static_cast<size_t>(std::min<uint64_t>(cap, 1u << 20)), 0);
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return err(AssetError(IoError::out_of_memory()));
    z.next_in = const_cast<Bytef*>(stored.data());
    z.avail_in = static_cast<uInt>(stored.size());
    size_t produced = 0;
    int status = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= cap) break;  // the limit is reached
            size_t next = static_cast<size_t>(std::min<uint64_t>(cap, uint64_t{out.size()} * 2));
            try {
                out.resize(next);
            } catch (const std::bad_alloc&) {
                inflateEnd(&z);
                return err(AssetError(IoError::out_of_memory()));
            }
        }
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        size_t before = z.avail_out;
        status = inflate(&z, Z_NO_FLUSH);
        produced += before - z.avail_out;
        if (status == Z_STREAM_END) break;
        if (status == Z_OK || status == Z_BUF_ERROR) {
            if (z.avail_out != 0) break;  // the input ended before the end of the stream
            continue;
        }
        break;
    }
    inflateEnd(&z);
    out.resize(produced);
    if (status != Z_STREAM_END && status != Z_OK && status != Z_BUF_ERROR)
        return err(AssetError::inflate(std::move(out), status));
    return out;
}

Result<DataFile, AssetError> DataFile::open(const fs::path& path) {
    auto file = kelvor::platform::File::open(path, kelvor::platform::File::Mode::Read);
    if (!file) return err(AssetError(IoError::from_system(file.error())));
    auto size = file->size();
    if (!size) return err(AssetError(IoError::from_system(size.error())));
    return DataFile(std::make_shared<kelvor::platform::File>(std::move(*file)), *size);
}

Result<std::vector<uint8_t>, AssetError> DataFile::stored_bytes(const ResourceEntry& entry, uint32_t count) const {
    std::vector<uint8_t> bytes;
    // The whole entry must lie inside the file before anything is reserved.
    if (uint64_t{entry.offset} + entry.stored_size > size_) return err(AssetError(IoError::eof()));
    try {
        bytes.resize(count);
    } catch (const std::bad_alloc&) {
        return err(AssetError(IoError::out_of_memory()));
    }
    if (count) {
        auto r = file_->read_exact_at(entry.offset, bytes);
        if (!r) return err(AssetError(IoError::from_system(r.error())));
    }
    return bytes;
}

Result<std::vector<uint8_t>, AssetError> DataFile::read(const ResourceEntry& entry, bool header_only) const {
    auto stored = stored_bytes(entry, entry.stored_size);
    if (!stored) return err(stored.error());
    if (entry.stored_size == entry.size) return std::move(*stored);
    uint32_t limit = header_only ? kHeaderOnlyLimit : entry.size;
    return inflate_entry(*stored, limit);
}

Result<EntryHead, AssetError> DataFile::head(const ResourceEntry& entry, uint32_t prefix) const {
    EntryHead head;
    if (entry.stored_size != entry.size) {
        auto bytes = read(entry, true);
        if (!bytes) return err(bytes.error());
        head.bytes = std::move(*bytes);
        return head;
    }
    uint32_t count = std::min(prefix, entry.stored_size);
    auto bytes = stored_bytes(entry, count);
    if (!bytes) return err(bytes.error());
    head.bytes = std::move(*bytes);
    head.complete = count == entry.stored_size;
    return head;
}

Result<std::vector<uint8_t>, AssetError> read_resource_entry(const ResourceEntry& entry, bool header_only) {
    auto path = entry_data_file(entry);
    if (!path) return err(path.error());
    auto file = DataFile::open(*path);
    if (!file) return err(file.error());
    return file->read(entry, header_only);
}

Result<EntryHead, AssetError> read_resource_head(const ResourceEntry& entry, uint32_t prefix) {
    auto path = entry_data_file(entry);
    if (!path) return err(path.error());
    auto file = DataFile::open(*path);
    if (!file) return err(file.error());
    return file->head(entry, prefix);
}

}  // namespace evil_within
