/*
 * Builds and reads an in-memory index of virtual-texture data. load_vmtr_caches clears the cache,
 * enters the named pixel rectangles of every .vmtr text file in name order, then mounts every
 * .pages store in parallel by walking its page tree into a map from tile coordinates to page
 * numbers. Reads find the store for a region given as fractions (read_region) or for a named
 * texture (read_texture), list the tiles present with tiles_in, and read each tile's header and
 * coded layers. They decode each layer with the tile decoder into a 128 x 128 scratch tile and
 * copy its 120 x 120 payload into per-layer images. VmtrReadBuffers carries the scratch tile, the
 * coded-byte buffer and recycled layer images from one read to the next.
 */
#include "vtex/vmtr_cache.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "vtex/pages_layout.hpp"
#include "vtex/tile_decoder.hpp"
#include "kelvor/utils/bounded_reader.hpp"
#include "kelvor/utils/platform.hpp"
#include "kelvor/utils/saturate.hpp"
#include "kelvor/utils/utf8.hpp"

namespace evil_within {

namespace fs = std::filesystem;
using kelvor::Endian;
using kelvor::err;
using kelvor::Image;
using kelvor::ImageError;
using kelvor::ImageFormat;
using kelvor::ImageRegion;
using kelvor::load_bytes;
using kelvor::Result;
using kelvor::platform::File;
using kelvor::platform::MappedFile;
using TilePages = std::map<std::pair<uint32_t, uint32_t>, uint64_t>;

namespace {

// Numbers at fixed places of headers and nodes whose bytes were read (and
// checked) whole.
uint32_t le32(const uint8_t* p) noexcept { return load_bytes<uint32_t>(p, Endian::Little); }
uint16_t le16(const uint8_t* p) noexcept { return load_bytes<uint16_t>(p, Endian::Little); }
// Tile headers inside pages are read big-endian; store headers and tree nodes are read
// little-endian.
uint32_t be32(const uint8_t* p) noexcept { return load_bytes<uint32_t>(p, Endian::Big); }
uint16_t be16(const uint8_t* p) noexcept { return load_bytes<uint16_t>(p, Endian::Big); }

AssetError system_error(std::error_code code) { return AssetError(IoError::from_system(code)); }
AssetError image_failed(const ImageError& e) { return AssetError::make(AssetError::Kind::ImageFailed, e.to_string()); }

// --- .vmtr lines ------------------------------------------------------------------

// Splits at runs of Unicode white space. Bytes that are not UTF-8 count as
// part of a token.
std::vector<std::string_view> split_white_space(std::string_view line) {
    // pos walks code points, and start marks the first byte of the current token, or npos between
    // tokens. For example, "  a\tb  " gives ["a", "b"]: a run of white space makes one break, and
    // no empty token is ever produced, which parse_vmtr_line relies on when it reads
    // tokens[7].back().
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    size_t start = std::string_view::npos;
    while (pos < line.size()) {
        size_t next = pos;
        const auto c = kelvor::utf8::decode(line, next);
        if (!c) next = pos + 1;
        const bool space = c && kelvor::utf8::is_white_space(*c);
        if (space) {
            if (start != std::string_view::npos) tokens.push_back(line.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos = next;
    }
    if (start != std::string_view::npos) tokens.push_back(line.substr(start));
    return tokens;
}

// An unsigned 32-bit decimal with at most one leading plus sign.
std::optional<uint32_t> parse_u32(std::string_view token) {
    // "+42" gives 42 and "007" gives 7, while "+", "-1", "++1" and "4294967296" give nothing.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char ch : token) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(ch - '0');
        // Checked after each digit: value is at most UINT32_MAX before the next * 10 + 9, which
        // stays far inside uint64.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Reads one .vmtr file under the write lock, line by line.
Result<void, AssetError> read_vmtr_file(const fs::path& path, LockedVmtrCache& caches) {
    // The write lock is held until every line of this file has been entered.
    auto cache = caches.write();
    const auto shared = std::make_shared<const fs::path>(path);
    auto file = File::open(path, File::Mode::Read);
    if (!file) return err(system_error(file.error()));
    // The file is read as long as it was when opened, even while it grows.
    auto size = file->size();
    if (!size) return err(system_error(size.error()));
    uint64_t left = *size;

    std::vector<uint8_t> chunk(8192);
    std::string line;
    // A line that is not valid UTF-8 fails the whole load; a valid line that does not parse is
    // skipped.
    auto take_line = [&]() -> Result<void, AssetError> {
        if (!kelvor::utf8::is_valid(line)) return err(AssetError(IoError::invalid_data()));
        if (auto parsed = parse_vmtr_line(line)) enter_vmtr_texture(*cache, std::move(*parsed), shared);
        line.clear();
        return {};
    };
    while (left != 0) {
        auto n = file->read({chunk.data(), static_cast<size_t>(std::min<uint64_t>(chunk.size(), left))});
        if (!n) {
            if (n.error() == std::errc::interrupted) continue;
            return err(system_error(n.error()));
        }
        if (*n == 0) break;
        left -= *n;
        const char* bytes = reinterpret_cast<const char*>(chunk.data());
        size_t start = 0;
        for (size_t i = 0; i < *n; ++i) {
            if (bytes[i] != '\n') continue;
            // A line may span chunks: its start waits in `line` until the newline arrives, and the
            // newline itself is dropped.
            line.append(bytes + start, i - start);
            start = i + 1;
            if (auto r = take_line(); !r) return r;
        }
        line.append(bytes + start, *n - start);
    }
    // A last line without a newline is still taken; the empty remainder after a final newline is
    // not.
    if (!line.empty()) return take_line();
    return {};
}

// --- Page tree ----------------------------------------------------------------------

// The walk's bounds. A real tree is a few levels deep and every node is a
// page of its own, so it never meets them:
// - a page already on the path from the root to the node is a loop;
// - at most 4 x the store's pages + 1 nodes are entered (a leaf at page 0 is
//   an absent tile: it is not entered and does not count), so trees that list
//   the same subtree over and over end within a multiple of the file's size.
//   A page is at least its 32-byte node header long, so a page size below 32
//   (0 included) counts pages of 32 bytes.
struct TreeWalk {
    std::span<const uint8_t> mapped;
    uint64_t page_size;
    IndexFlavour flavour;
    // Filled with leaf pages keyed by tile (x, y); a later leaf at the same coordinates replaces
    // the earlier page.
    TilePages& tile_pages;
    // The number of nodes the walk may still enter; vmtr_page_tree sets it to 4 x pages + 1.
    uint64_t entries_left;
    std::array<uint64_t, kMaxPageTreeLevels> path{};  // the pages from the root to the node's parent
    uint32_t path_length = 0;
};

AssetError malformed_tree() { return AssetError(IoError::invalid_data()); }

// Recurses depth first over up to four children per node. level counts down to 1 at the leaves,
// and (x, y) doubles at each level, so a leaf's coordinates are its tile position. Child k goes to
// (2x + (k & 1), 2y + (k >> 1)): from the root (0, 0) at level 3, child 3 is (1, 1) at level 2,
// and that node's child 2 is the leaf (2, 3).
Result<void, AssetError> walk_page(TreeWalk& walk, uint32_t level, uint64_t page, uint32_t x, uint32_t y) {
    const bool leaf = level <= 1;
    // An absent tile: reading its node would give nothing to enter.
    if (leaf && page == 0) return {};
    // Counted before the node is read, so a tree that lists the same pages over and over fails
    // once the budget runs out.
    if (walk.entries_left == 0) return err(malformed_tree());
    --walk.entries_left;

    GameBytesReader in(walk.mapped);
    KELVOR_TRY(in.seek_within(page * walk.page_size));  // both below 2^32
    KELVOR_TRY_ASSIGN(node_bytes, in.bytes(page_node_layout::kSize));
    const uint8_t* node = node_bytes.data();

    // For the Ptr flavour, a node without the mark is skipped, along with everything below it,
    // rather than treated as an error.
    if (walk.flavour == IndexFlavour::Ptr && le16(node + page_node_layout::kMarkAt) != page_node_layout::kMark)
        return {};
    if (leaf) {
        walk.tile_pages.insert_or_assign({x, y}, page);
        return {};
    }
    // Leaf coordinates 2^32 and beyond do not exist: a deeper tree is damaged.
    if (walk.path_length + 1 >= kMaxPageTreeLevels) return err(malformed_tree());
    // A page already on the path to this node would recurse forever, so it fails the tree. Only
    // the current path is checked; a page reached through different parents is entered again and
    // is bounded by entries_left instead.
    for (uint32_t i = 0; i < walk.path_length; ++i)
        if (walk.path[i] == page) return err(malformed_tree());
    walk.path[walk.path_length++] = page;
    const size_t children = page_node_layout::children_at(walk.flavour);
    const size_t presence = page_node_layout::presence_at(walk.flavour);
    for (uint32_t k = 0; k < 4; ++k) {
        // A zero presence word marks an empty child slot, whose page number is then not read.
        if (le16(node + presence + 2 * k) == 0) continue;
        const uint32_t child = le32(node + children + 4 * k);
        auto r = walk_page(walk, level - 1, child, 2 * x + (k & 1), 2 * y + (k >> 1));
        if (!r) return r;
    }
    --walk.path_length;
    return {};
}

}  // namespace

// --- Lines and textures -------------------------------------------------------------

std::optional<VmtrLine> parse_vmtr_line(std::string_view line) {
    // Needs at least eight tokens: x, y, width and height, then three tokens that are not read,
    // then the name. If token 7 ends in a quote, the name is that token alone; otherwise every
    // token from 7 on is joined with single spaces. After trimming, all quotes are removed. So "a
    // b" arrives as the tokens "a and b", is joined back to "a b" and becomes a b, while "a" c
    // keeps only a.
    const auto tokens = split_white_space(line);
    if (tokens.size() < 8) return std::nullopt;
    VmtrLine out;
    uint32_t* fields[4] = {&out.x, &out.y, &out.width, &out.height};
    for (size_t i = 0; i < 4; ++i) {
        const auto v = parse_u32(tokens[i]);
        if (!v) return std::nullopt;
        *fields[i] = *v;
    }
    std::string name;
    if (tokens[7].back() == '"') {
        name = tokens[7];
    } else {
        for (size_t i = 7; i < tokens.size(); ++i) {
            if (i > 7) name += ' ';
            name += tokens[i];
        }
    }
    const std::string_view trimmed = kelvor::utf8::trim(name);
    out.name.reserve(trimmed.size());
    for (char ch : trimmed)
        if (ch != '"') out.name += ch;
    return out;
}

// The first texture entered under a name stays unless a later one is strictly larger in both width
// and height. Over a 240 x 240 entry, a 480 x 240 entry is ignored, and a 480 x 480 entry replaces
// it, path included.
void enter_vmtr_texture(VmtrCache& cache, VmtrLine line, const std::shared_ptr<const fs::path>& path) {
    VmtrTexture texture{path, line.x, line.y, line.width, line.height};
    auto [it, inserted] = cache.textures.try_emplace(std::move(line.name), texture);
    if (!inserted && texture.width > it->second.width && texture.height > it->second.height) it->second = texture;
}

std::string path_stem_text(const fs::path& path) { return kelvor::utf8::make_valid(path.stem().string()); }

// --- Stores -------------------------------------------------------------------------

Result<void, AssetError> vmtr_page_tree(std::span<const uint8_t> mapped, uint32_t page_size, uint32_t level,
                                        uint64_t page, uint32_t x, uint32_t y, TilePages& tile_pages,
                                        IndexFlavour flavour) {
    // The budget comes from the mapping's size. A 1 MiB mapping with 64 KiB pages has 16 pages and
    // allows 65 node visits; a page size of 0 counts as 32, giving 32768 pages.
    const uint64_t page_bytes = std::max<uint64_t>(page_size, 32);
    const uint64_t pages = (uint64_t{mapped.size()} + page_bytes - 1) / page_bytes;
    TreeWalk walk{mapped, page_size, flavour, tile_pages, 4 * pages + 1};
    return walk_page(walk, level, page, x, y);
}

// Reads the flavour's header from the start of the bytes, then walks the tree from the root page
// at level `depth`, with the root at tile (0, 0). size_in_tiles is the stored integer as a float;
// read_region scales its fractions by it.
Result<PagesFile, AssetError> read_pages_tree(std::span<const uint8_t> bytes, IndexFlavour flavour) {
    namespace layout = pages_header_layout;
    GameBytesReader in(bytes);
    KELVOR_TRY_ASSIGN(head, in.bytes(layout::size(flavour)));
    PagesFile store;
    store.size_in_tiles = static_cast<float>(le32(head.data() + layout::kSizeInTilesAt));
    const uint32_t depth = le32(head.data() + layout::kDepthAt);
    const uint32_t page_size = le32(head.data() + layout::kPageSizeAt);
    const uint32_t root = le32(head.data() + layout::root_page_at(flavour));
    KELVOR_TRY(vmtr_page_tree(bytes, page_size, depth, root, 0, 0, store.tile_pages, flavour));
    return store;
}

// Maps one store and walks its tree with no lock held. It then takes the write lock only to insert
// the finished PagesFile under the file's stem, replacing any store already under that key.
Result<void, AssetError> mount_pages_file(const fs::path& path, IndexFlavour flavour, LockedVmtrCache& caches) {
    const std::string key = path_stem_text(path);
    const uint64_t header = pages_header_layout::size(flavour);
    uint64_t length = 0;
    {
        auto file = File::open(path, File::Mode::Read);
        if (!file) return err(system_error(file.error()));
        auto size = file->size();
        if (!size) return err(system_error(size.error()));
        length = *size;
    }
    // Checked before mapping: an empty file cannot be mapped at all.
    if (length < header) return err(AssetError(IoError::eof()));
    if (length > SIZE_MAX) return err(system_error(std::make_error_code(std::errc::value_too_large)));
    auto mapped = MappedFile::open(path);
    if (!mapped) return err(system_error(mapped.error()));
    auto store = read_pages_tree(mapped->bytes(), flavour);
    // The mapping is released before the lock is taken; the tree keeps page numbers only, with no
    // pointers into the mapping.
    mapped = MappedFile();
    if (!store) return err(store.error());
    store->path = std::make_shared<const fs::path>(path);

    caches.write()->pages_files.insert_or_assign(key, std::move(*store));
    return {};
}

// Clears both maps, then reads every entry of root/virtualtextures. .vmtr files are read one at a
// time in name order, stopping at the first failure; all .pages stores are then mounted in
// parallel. Entries with other extensions are ignored. On failure, the cache keeps whatever was
// entered up to that point.
Result<void, AssetError> load_vmtr_caches(LockedVmtrCache& caches, const std::optional<fs::path>& root,
                                          IndexFlavour flavour) {
    if (!root) return err(AssetError::invalid_path());
    {
        auto cache = caches.write();
        cache->textures.clear();
        cache->pages_files.clear();
    }
    std::error_code ec;
    fs::directory_iterator it(*root / "virtualtextures", ec);
    if (ec) return err(system_error(ec));
    std::vector<fs::path> entries;
    // increment reports its errors through ec. The check at the top of the loop and the one after
    // it also catch an error on the final step.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return err(system_error(ec));
        entries.push_back(it->path());
    }
    if (ec) return err(system_error(ec));
    // Name order, so that which of two equal texture names wins never
    // depends on the file system.
    std::sort(entries.begin(), entries.end());

    std::vector<fs::path> stores;
    for (const auto& entry : entries) {
        const fs::path extension = entry.extension();
        if (extension == ".pages") {
            stores.push_back(entry);
        } else if (extension == ".vmtr") {
            if (auto r = read_vmtr_file(entry, caches); !r) return r;
        }
    }

    // failed stops further mounts once one has failed, while mounts already running finish.
    // first_error keeps the first failure recorded, under error_mutex. isolate keeps the waiting
    // thread from picking up unrelated outer tasks while the loop runs.
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::optional<AssetError> first_error;
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, stores.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                if (failed.load(std::memory_order_relaxed)) return;
                auto mounted = mount_pages_file(stores[i], flavour, caches);
                if (!mounted) {
                    std::lock_guard lock(error_mutex);
                    if (!first_error) first_error = mounted.error();
                    failed = true;
                    return;
                }
            }
        });
    });
    if (first_error) return err(std::move(*first_error));
    return {};
}

// --- Reads ----------------------------------------------------------------------------

namespace {

// Reads copy 120 x 120 pixels from each 128 x 128 tile, starting 4 pixels in from its top-left
// corner.
constexpr uint32_t kPayload = 120;
constexpr size_t kTilePitch = kTileSide * 4;
constexpr std::array<uint8_t, 4> kBackground{0, 0, 0, 255};
constexpr std::array<uint8_t, 4> kNormalBackground{128, 128, 255, 255};

// Layer 1's images start filled with (128, 128, 255, 255), and every other layer's with opaque
// black, until tiles cover them.
std::array<uint8_t, 4> background_of(size_t layer) { return layer == 1 ? kNormalBackground : kBackground; }

void fill(Image& image, std::array<uint8_t, 4> colour) {
    auto bytes = image.frame(0).bytes();
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::memcpy(bytes.data() + i, colour.data(), 4);
}

// One store opened for a read, with positional reads checked against its size.
class StoreReader {
public:
    // Opens the store, records its size, and reads its header once to get the page size; a tile's
    // offset is its page times that size.
    static Result<StoreReader, AssetError> open(const fs::path& path, IndexFlavour flavour) {
        StoreReader s;
        auto file = File::open(path, File::Mode::Read);
        if (!file) return err(system_error(file.error()));
        s.file_ = std::move(*file);
        auto size = s.file_.size();
        if (!size) return err(system_error(size.error()));
        s.size_ = *size;
        uint8_t header[pages_header_layout::kLargest];
        KELVOR_TRY(s.read_at(0, {header, pages_header_layout::size(flavour)}));
        s.page_size_ = le32(header + pages_header_layout::kPageSizeAt);
        return s;
    }

    uint32_t page_size() const noexcept { return page_size_; }

    Result<void, AssetError> read_at(uint64_t offset, std::span<uint8_t> out) {
        // Written as offset > size_ followed by size_ - offset, so the check cannot overflow even
        // for offsets near 2^64.
        if (offset > size_ || size_ - offset < out.size()) return err(AssetError(IoError::eof()));
        if (auto r = file_.read_exact_at(offset, out); !r) return err(system_error(r.error()));
        return {};
    }

    // Reads `length` bytes into a buffer reserved for them.
    Result<void, AssetError> read_data(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) {
        // Checked against the file size before resizing, so a corrupt length never asks for more
        // memory than the file holds.
        if (offset > size_ || size_ - offset < length) return err(AssetError(IoError::eof()));
        try {
            out.resize(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            return err(AssetError(IoError::out_of_memory()));
        }
        return read_at(offset, out);
    }

private:
    File file_;
    uint64_t size_ = 0;
    uint32_t page_size_ = 0;
};

struct TileAt {
    uint32_t i;
    uint32_t j;
    uint64_t page;
};

// The existing tiles of the rectangle in row-major order. Only tiles that
// exist are visited, so an absurd rectangle costs no more than the store.
std::vector<TileAt> tiles_in(const TilePages& pages, uint32_t x0, uint32_t y0, uint32_t nx, uint32_t ny) {
    std::vector<TileAt> tiles;
    if (nx == 0 || ny == 0 || pages.empty()) return tiles;
    // When the rectangle has no more cells than the store has tiles, each cell is probed, which
    // yields row-major order directly. Otherwise all tiles are scanned and then sorted. For a 1000
    // x 1000 rectangle over a store of 500 tiles, the scan touches 500 entries instead of making a
    // million probes.
    if (uint64_t{nx} * ny <= pages.size()) {
        for (uint64_t j = 0; j < ny; ++j) {
            for (uint64_t i = 0; i < nx; ++i) {
                const uint64_t cx = x0 + i, cy = y0 + j;
                if (cx > UINT32_MAX || cy > UINT32_MAX) continue;
                auto it = pages.find({static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)});
                if (it != pages.end())
                    tiles.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), it->second});
            }
        }
        return tiles;
    }
    for (const auto& [key, page] : pages) {
        // These differences may wrap when a key lies left of or above the rectangle; the >= tests
        // reject those keys before the differences are used.
        const uint64_t i = uint64_t{key.first} - x0, j = uint64_t{key.second} - y0;
        if (key.first >= x0 && key.second >= y0 && i < nx && j < ny)
            tiles.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), page});
    }
    // The map is ordered by x first, so sorting by j and then i restores row-major order.
    std::sort(tiles.begin(), tiles.end(),
              [](const TileAt& a, const TileAt& b) { return a.j != b.j ? a.j < b.j : a.i < b.i; });
    return tiles;
}

// The layer images of one read, assembled from the tile in the buffers. A
// read that fails hands the layers it made back to the buffers.
class LayerAssembly {
public:
    // Holds at most one image per layer, made lazily by ensure, plus the scratch tile and coded
    // buffer in buffers_. Layers not taken by a successful read go back to the buffers from the
    // destructor; after take(), nothing is left to recycle.
    LayerAssembly(uint32_t width, uint32_t height, VmtrReadBuffers& buffers)
        : width_(width), height_(height), buffers_(buffers) {}
    ~LayerAssembly() { buffers_.recycle(take()); }
    LayerAssembly(const LayerAssembly&) = delete;
    LayerAssembly& operator=(const LayerAssembly&) = delete;

    Result<void, AssetError> init() {
        if (buffers_.tile) return {};
        auto tile = Image::create(kTileSide, kTileSide, 1, ImageFormat::R8G8B8A8_UNORM);
        if (!tile) return err(image_failed(tile.error()));
        if (auto f = tile->create_frame(); !f) return err(image_failed(f.error()));
        buffers_.tile = std::move(*tile);
        return {};
    }

    // Makes the layer's image filled with its background, once: a kept image
    // of the size when the buffers hold one, else a new one.
    Result<void, AssetError> ensure(size_t layer) {
        if (layers_[layer]) return {};
        // Checked only when a layer is first needed, so a read that finds no tiles returns before
        // any size check.
        if (width_ == 0 || height_ == 0 || width_ > kMaxVmtrImageSide || height_ > kMaxVmtrImageSide)
            return err(image_failed(ImageError::invalid_dimensions(width_, height_)));
        // A kept image of exactly this size is reused, and the background fill then overwrites its
        // old pixels.
        std::optional<Image> image = buffers_.take(width_, height_);
        if (!image) {
            auto made = Image::create(width_, height_, 1, ImageFormat::R8G8B8A8_UNORM);
            if (!made) return err(image_failed(made.error()));
            if (auto f = made->create_frame(); !f) return err(image_failed(f.error()));
            image = std::move(*made);
        }
        fill(*image, background_of(layer));
        layers_[layer] = std::move(image);
        return {};
    }

    uint8_t* tile_pixels() { return buffers_.tile->frame(0).data(); }
    void fill_tile(std::array<uint8_t, 4> colour) { fill(*buffers_.tile, colour); }

    // Copies the source region of the scratch tile into the layer image, with its top-left corner
    // at (x, y).
    Result<void, AssetError> place(size_t layer, ImageRegion source, int32_t x, int32_t y) {
        if (auto r = layers_[layer]->copy_region(*buffers_.tile, source, x, y); !r)
            return err(image_failed(r.error()));
        return {};
    }

    VmtrLayers take() {
        VmtrLayers out = std::move(layers_);
        layers_ = {};
        return out;
    }

private:
    uint32_t width_;
    uint32_t height_;
    VmtrReadBuffers& buffers_;
    VmtrLayers layers_;
};

uint32_t round_to_u32(float v) { return kelvor::saturate_cast<uint32_t>(std::round(v)); }

// The store a .ptr rectangle is read from: "_common" for one that starts in
// the upper left quarter, else the store named after the index file.
std::string region_store(float x, float y, const fs::path& resource_path) {
    return x < 0.5f && y < 0.5f ? std::string("_common") : path_stem_text(resource_path);
}

// Reads a rectangle given as fractions of its store, which region_store chooses. With s = 64 tiles
// and x = 0.26, x * s = 16.64, so x0 = 16 and xp = round(16.64 * 120) = 1997, giving ox = 1997 -
// 1920 = 77. The first tile column then copies from pixel 81 of its tiles to x = 0, and column i
// is placed at 120 i - 77. Tile 0's pixel 123 lands at 42, and tile 1's first payload pixel lands
// at 43.
Result<VmtrLayers, AssetError> read_region(const VmtrCache& caches, float w, float h, float x, float y,
                                           const fs::path& resource_path, bool single, size_t layer,
                                           VmtrReadBuffers& buffers) {
    const std::string key = region_store(x, y, resource_path);
    const auto store_it = caches.pages_files.find(key);
    if (store_it == caches.pages_files.end()) return err(AssetError::invalid_path());
    const PagesFile& store = store_it->second;

    const float s = store.size_in_tiles;
    const uint32_t x0 = kelvor::saturate_cast<uint32_t>(std::floor(x * s));
    const uint32_t y0 = kelvor::saturate_cast<uint32_t>(std::floor(y * s));
    // nx counts tiles from x0 up to the tile holding the right edge. With x = 0.26, w = 0.05 and s
    // = 64, (x + w) * s = 19.84, so nx = ceil(3.84) = 4.
    const uint32_t nx = kelvor::saturate_cast<uint32_t>(std::ceil((x + w) * s - static_cast<float>(x0)));
    const uint32_t ny = kelvor::saturate_cast<uint32_t>(std::ceil((y + h) * s - static_cast<float>(y0)));
    const uint32_t width = round_to_u32(w * s * 120.0f);
    const uint32_t height = round_to_u32(h * s * 120.0f);
    const uint32_t xp = round_to_u32(x * s * 120.0f);
    const uint32_t yp = round_to_u32(y * s * 120.0f);
    const uint32_t ox = xp - kPayload * x0;  // wrapping, as stored in 32 bits
    const uint32_t oy = yp - kPayload * y0;

    // The store is opened and its header read before the emptiness checks, so an unreadable store
    // fails the read even when no tile falls in the rectangle.
    KELVOR_TRY_ASSIGN(reader, StoreReader::open(*store.path, IndexFlavour::Ptr));
    VmtrLayers none;
    if (nx == 0 || ny == 0 || store.tile_pages.empty()) return none;
    const auto tiles = tiles_in(store.tile_pages, x0, y0, nx, ny);
    if (tiles.empty()) return none;

    LayerAssembly out(width, height, buffers);
    KELVOR_TRY(out.init());
    std::vector<uint8_t>& data = buffers.coded;
    namespace layout = ptr_tile_layout;
    for (const TileAt& tile : tiles) {
        uint8_t head[layout::kSize];
        const uint64_t page_offset = tile.page * reader.page_size();
        KELVOR_TRY(reader.read_at(page_offset, head));
        uint32_t sizes[4];
        uint8_t quality[4];
        for (size_t l = 0; l < 4; ++l) {
            sizes[l] = be32(head + layout::kLayerSizeAt[l]);
            quality[l] = head[layout::kQualityAt[l]];
        }
        uint64_t blocks = 0;
        // The four block sizes are summed; their bytes lie just before layer 3's data and are
        // skipped when layer 3 is read.
        for (size_t at : layout::kBlockSizeAt) blocks += be32(head + at);
        const uint8_t* d0 = head + layout::kDefault0At;
        const uint8_t* d1 = head + layout::kDefault1At;
        const uint8_t* d2 = head + layout::kDefault2At;
        const uint8_t d3 = head[layout::kDefault3At];
        // These colours fill a layer whose size is 0: layer 1 has two channels with blue set to 0,
        // and layer 3 has one grey channel.
        const std::array<uint8_t, 4> defaults[4] = {
            {d0[0], d0[1], d0[2], 255}, {d1[0], d1[1], 0, 255}, {d2[0], d2[1], d2[2], 255}, {d3, d3, d3, 255}};
        uint64_t cursor = page_offset + layout::kSize;
        for (size_t l = 0; l < 4; ++l) {
            // Unwanted layers are stepped over by their size alone, since the layers are stored
            // one after another after the header.
            if (single && l != layer) {
                cursor += sizes[l];
                continue;
            }
            // Created on the first tile that needs this layer and already filled with the
            // background, so areas without tiles keep that background.
            KELVOR_TRY(out.ensure(l));
            if (l == 3) cursor += blocks;
            if (sizes[l] == 0) {
                out.fill_tile(defaults[l]);
            } else {
                KELVOR_TRY(reader.read_data(cursor, sizes[l], data));
                cursor += sizes[l];
                const TileParameters p{quality[l], quality[l], quality[l]};
                // Layer 0 decodes as colour with mapping mode 1, layer 1 as 256 small two-channel
                // cells, and layers 2 and 3 as one grey channel over the full side. Each Ptr layer
                // has one quality, used for both tables.
                if (l == 0) decode_tile_colour(data.data(), kTilePitch, data.size(), p, out.tile_pixels(), 1);
                else if (l == 1) decode_tile_two_channel_small(data.data(), kTilePitch, data.size(), p, out.tile_pixels());
                else decode_tile_one_channel(data.data(), kTilePitch, kTileSide, data.size(), p, out.tile_pixels());
            }
            // Only the first column and the first row start inside a tile at the rectangle's pixel
            // offset; the other tiles give their payload whole.
            const bool first_column = tile.i == 0, first_row = tile.j == 0;
            const ImageRegion source{first_column ? 4 + ox : 4, first_row ? 4 + oy : 4, kPayload, kPayload};
            const int32_t dx = first_column ? 0 : static_cast<int32_t>(kPayload * tile.i - ox);
            const int32_t dy = first_row ? 0 : static_cast<int32_t>(kPayload * tile.j - oy);
            KELVOR_TRY(out.place(l, source, dx, dy));
        }
    }
    return out.take();
}

// Reads a .vmtr texture, whose rectangle is in pixels, from the store named after its .vmtr file.
// Tile counts are pixels / 120, so a texture at x = 240 with width 360 covers tile columns 2 to 4.
// Each tile's full 120 x 120 payload is placed at (120 i, 120 j), with no offset inside a tile.
Result<VmtrLayers, AssetError> read_texture(const VmtrCache& caches, std::string_view name, bool single,
                                            size_t layer, VmtrReadBuffers& buffers) {
    const auto texture_it = caches.textures.find(std::string(name));
    if (texture_it == caches.textures.end()) return err(AssetError::invalid_path());
    const VmtrTexture& texture = texture_it->second;
    const auto store_it = caches.pages_files.find(path_stem_text(*texture.vmtr_path));
    if (store_it == caches.pages_files.end()) return err(AssetError::invalid_path());
    const PagesFile& store = store_it->second;

    auto tiles_of = [](uint32_t v) { return kelvor::saturate_cast<uint32_t>(static_cast<float>(v) / 120.0f); };
    const uint32_t x0 = tiles_of(texture.x), y0 = tiles_of(texture.y);
    const uint32_t nx = tiles_of(texture.width), ny = tiles_of(texture.height);

    KELVOR_TRY_ASSIGN(reader, StoreReader::open(*store.path, IndexFlavour::TangoResource));
    VmtrLayers none;
    if (nx == 0 || ny == 0 || store.tile_pages.empty()) return none;
    const auto tiles = tiles_in(store.tile_pages, x0, y0, nx, ny);
    if (tiles.empty()) return none;

    LayerAssembly out(texture.width, texture.height, buffers);
    KELVOR_TRY(out.init());
    std::vector<uint8_t>& data = buffers.coded;
    namespace layout = tango_tile_layout;
    std::array<uint8_t, layout::kAlphaPlaneSize> alpha;
    for (const TileAt& tile : tiles) {
        uint8_t head[layout::kSize];
        const uint64_t page_offset = tile.page * reader.page_size();
        KELVOR_TRY(reader.read_at(page_offset, head));
        uint16_t sizes[3];
        for (size_t l = 0; l < 3; ++l) sizes[l] = be16(head + layout::kLayerSizeAt[l]);
        uint64_t blocks = 0;
        // The block sizes are summed to locate the alpha plane, which follows the three layers and
        // the blocks.
        for (size_t at : layout::kBlockSizeAt) blocks += be16(head + at);
        const uint8_t flags = head[layout::kFlagsAt];
        const uint8_t luma0 = head[layout::kLumaQuality0At], chroma0 = head[layout::kChromaQuality0At];
        const uint8_t quality1 = head[layout::kQuality1At], quality2 = head[layout::kQuality2At];
        // Layer 0 takes separate luminance and chrominance qualities; layers 1 and 2 use a single
        // quality for all three bytes. Colour layers here use mapping mode 0.
        const TileParameters parameters[3] = {
            {luma0, chroma0, luma0}, {quality1, quality1, quality1}, {quality2, quality2, quality2}};
        const uint8_t d0 = head[layout::kDefault0At];
        const uint8_t* d1 = head + layout::kDefault1At;
        const uint8_t* d2 = head + layout::kDefault2At;
        const std::array<uint8_t, 4> defaults[3] = {
            {d0, d0, d0, 255}, {d1[0], d1[1], 0, 255}, {d2[0], d2[1], d2[2], 255}};
        uint64_t cursor = page_offset + layout::kSize;
        for (size_t l = 0; l < 3; ++l) {
            if (single && l != layer) {
                cursor += sizes[l];
                continue;
            }
            KELVOR_TRY(out.ensure(l));
            uint8_t* pixels = out.tile_pixels();
            if (sizes[l] == 0) {
                out.fill_tile(defaults[l]);
            } else {
                KELVOR_TRY(reader.read_data(cursor, sizes[l], data));
                cursor += sizes[l];
                if (l == 0) {
                    decode_tile_colour(data.data(), kTilePitch, data.size(), parameters[0], pixels, 0);
                } else if (l == 1) {
                    decode_tile_two_channel(data.data(), kTilePitch, data.size(), parameters[1], pixels);
                } else if (flags & layout::kOneChannelLayer2) {
                    decode_tile_one_channel(data.data(), kTilePitch, kTileSide, data.size(), parameters[2], pixels);
                } else {
                    decode_tile_colour(data.data(), kTilePitch, data.size(), parameters[2], pixels, 0);
                    for (size_t p = 0; p < size_t{kTileSide} * kTileSide; ++p)
                        pixels[4 * p + 1] = pixels[4 * p + 2] = pixels[4 * p];
                }
            }
            // The alpha plane replaces layer 0's alpha, even over a default-filled tile. cursor is
            // already past layer 0 at this point, since a layer of size 0 adds nothing to it. Bits
            // are taken least significant first: pixel (10, 3) uses bit 2 of byte 3 *
            // kAlphaRowBytes + 1.
            if (l == 0 && (flags & layout::kAlphaPlane)) {
                const uint64_t at = cursor + sizes[1] + sizes[2] + blocks;
                KELVOR_TRY(reader.read_at(at, alpha));
                for (uint32_t py = 0; py < kTileSide; ++py)
                    for (uint32_t px = 0; px < kTileSide; ++px)
                        pixels[(py * kTileSide + px) * 4 + 3] =
                            ((alpha[layout::kAlphaRowBytes * py + px / 8] >> (px % 8)) & 1) ? 255 : 0;
            }
            const ImageRegion source{4, 4, kPayload, kPayload};
            const auto dx = static_cast<int32_t>(kPayload * tile.i), dy = static_cast<int32_t>(kPayload * tile.j);
            KELVOR_TRY(out.place(l, source, dx, dy));
        }
    }
    return out.take();
}

// Reads with the caller's buffers, or with buffers of their own.
template <class Read>
Result<VmtrLayers, AssetError> with_buffers(VmtrReadBuffers* buffers, Read read) {
    if (buffers) return read(*buffers);
    VmtrReadBuffers own;
    return read(own);
}

}  // namespace

// Keeps at most kMaxKept images, each with a single mipmap, a single frame and four bytes per
// pixel, relabelled as R8G8B8A8_UNORM. Any other image, or one that fails here, is dropped and
// freed.
void VmtrReadBuffers::recycle(Image&& image) noexcept {
    // A layer the caller converted in place to another four-byte format (for
    // a writer) serves as well: its pixels are overwritten before use.
    if (kept_.size() >= kMaxKept || image.mipmaps() != 1 || image.frame_count() != 1 ||
        image.frame(0).size() != uint64_t{image.width()} * image.height() * 4)
        return;
    try {
        // Room for all at once, so a later keep never reallocates (reads
        // hand their layers back from a destructor).
        kept_.reserve(kMaxKept);
        if (!image.reinterpret_format(ImageFormat::R8G8B8A8_UNORM)) return;
        kept_.push_back(std::move(image));
    } catch (const std::bad_alloc&) {
        // Not kept: the image is freed.
    }
}

void VmtrReadBuffers::recycle(VmtrLayers&& layers) noexcept {
    for (auto& layer : layers)
        if (layer) recycle(std::move(*layer));
    layers = {};
}

// Returns the first kept image of exactly this size; kept images of other sizes stay where they
// are.
std::optional<Image> VmtrReadBuffers::take(uint32_t width, uint32_t height) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->width() == width && it->height() == height) {
            Image image = std::move(*it);
            kept_.erase(it);
            return image;
        }
    }
    return std::nullopt;
}

Result<VmtrLayers, AssetError> vmtr_read_region(const VmtrCache& caches, float w, float h, float x, float y,
                                                const fs::path& resource_path, bool single, size_t layer,
                                                VmtrReadBuffers* buffers) {
    return with_buffers(buffers, [&](VmtrReadBuffers& b) {
        return read_region(caches, w, h, x, y, resource_path, single, layer, b);
    });
}

Result<VmtrLayers, AssetError> vmtr_read_region(const LockedVmtrCache& caches, float w, float h, float x, float y,
                                                const fs::path& resource_path, bool single, size_t layer,
                                                VmtrReadBuffers* buffers) {
    // The read lock is held for the whole read, including file reads and decoding.
    auto guard = caches.read();
    return vmtr_read_region(*guard, w, h, x, y, resource_path, single, layer, buffers);
}

Result<VmtrLayers, AssetError> vmtr_read_texture(const VmtrCache& caches, std::string_view name, bool single,
                                                 size_t layer, VmtrReadBuffers* buffers) {
    return with_buffers(buffers, [&](VmtrReadBuffers& b) { return read_texture(caches, name, single, layer, b); });
}

Result<VmtrLayers, AssetError> vmtr_read_texture(const LockedVmtrCache& caches, std::string_view name, bool single,
                                                 size_t layer, VmtrReadBuffers* buffers) {
    auto guard = caches.read();
    return vmtr_read_texture(*guard, name, single, layer, buffers);
}

// A material with in_pkr set reads a region from the store chosen from its container path; any
// other material reads its named texture. In both cases only the requested layer is decoded. Layer
// 3 exists only for regions, so layer 3 of a texture, and any layer above 3, gives no image
// without any read. The result is also empty when no tile lies in the area.
Result<std::optional<kelvor::Image>, AssetError> vmtr_read_material_layer(const LockedVmtrCache& caches,
                                                                         const ResourceEntry& material, float w,
                                                                         float h, float x, float y,
                                                                         std::string_view texture_name, size_t layer,
                                                                         VmtrReadBuffers* buffers) {
    const bool ptr = material.in_pkr;
    if (layer >= 4 || (!ptr && layer == 3)) return std::optional<kelvor::Image>();
    auto read = ptr ? vmtr_read_region(caches, w, h, x, y, material.container ? *material.container : fs::path(), true,
                                       layer, buffers)
                    : vmtr_read_texture(caches, texture_name, true, layer, buffers);
    if (!read) return err(std::move(read.error()));
    return std::move((*read)[layer]);
}

// Describes where a material layer comes from. Region floats are written as their bit patterns, so
// 1.0f appears as 1065353216, and values that print alike, such as 0.0f and -0.0f, stay distinct.
// The store name chosen by region_store ends the text.
std::string vmtr_material_source(const ResourceEntry& material, float w, float h, float x, float y,
                                 std::string_view texture_name) {
    std::string out;
    if (material.in_pkr) {
        out = "vmtr region ";
        for (float v : {w, h, x, y}) {
            out += std::to_string(std::bit_cast<uint32_t>(v));
            out += ',';
        }
        out += region_store(x, y, material.container ? *material.container : fs::path());
    } else {
        out = "vmtr texture ";
        out += texture_name;
    }
    return out;
}

}  // namespace evil_within
