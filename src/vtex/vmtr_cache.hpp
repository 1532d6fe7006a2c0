#pragma once
// The virtual-texture caches: texture names from the .vmtr indexes and, per
// .pages tile store, the page of every tile; and the reads that assemble a
// texture's layers from the tiles.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/asset_error.hpp"
#include "catalogue/resource_file.hpp"
#include "kelvor/app/rw_lock.hpp"
#include "kelvor/texture/image.hpp"
#include "kelvor/utils/result.hpp"

namespace evil_within {

struct VmtrTexture {
    std::shared_ptr<const std::filesystem::path> vmtr_path;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct PagesFile {
    std::shared_ptr<const std::filesystem::path> path;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> tile_pages;  // (column, row) -> page
    float size_in_tiles = 0;
};

struct VmtrCache {
    std::unordered_map<std::string, VmtrTexture> textures;
    std::unordered_map<std::string, PagesFile> pages_files;
};

// The caches behind their reader-writer lock, as the game's store shares
// them: a load mounts them under the write lock, the reads take the read lock.
using LockedVmtrCache = kelvor::RwLock<VmtrCache>;

// One parsed .vmtr line.
struct VmtrLine {
    std::string name;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    friend bool operator==(const VmtrLine&, const VmtrLine&) = default;
};

// The deepest page tree walked: leaf coordinates must fit in 32 bits.
inline constexpr uint32_t kMaxPageTreeLevels = 33;

// Clears the caches and mounts the folder "virtualtextures" under the game
// root: every .vmtr file's textures, then every .pages store, mounted in
// parallel. Entries are taken in name order. Fails without a root, when the
// folder cannot be listed, a .vmtr file cannot be read or is not UTF-8, or a
// store fails to mount; what was entered before a failure stays.
kelvor::Result<void, AssetError> load_vmtr_caches(LockedVmtrCache& caches,
                                                  const std::optional<std::filesystem::path>& root,
                                                  IndexFlavour flavour);

// One .vmtr line to its texture, or nothing for a line to skip.
std::optional<VmtrLine> parse_vmtr_line(std::string_view line);

// Enters a texture: a new name is inserted; a present one is replaced only by
// a texture both wider and taller.
void enter_vmtr_texture(VmtrCache& cache, VmtrLine line, const std::shared_ptr<const std::filesystem::path>& path);

// The header and page tree of a whole .pages store in memory (`path` left
// empty). Fails on a store shorter than its header and as the walk does.
kelvor::Result<PagesFile, AssetError> read_pages_tree(std::span<const uint8_t> bytes, IndexFlavour flavour);

// Maps one .pages store, walks its page tree and enters it under its file
// stem (taking the write lock only to insert).
kelvor::Result<void, AssetError> mount_pages_file(const std::filesystem::path& path, IndexFlavour flavour,
                                                  LockedVmtrCache& caches);

// The leaf tiles of a mapped store, walked from `page` at `level` with tile
// coordinates (x, y). A node past the end of the file fails with an
// end-of-file error. A tree that goes deeper than 32 levels below the root,
// lists a page that is already on its path from the root (a loop), or enters
// more than 4 x the store's pages + 1 nodes fails with invalid data; leaves at
// page 0 are absent tiles and do not count.
kelvor::Result<void, AssetError> vmtr_page_tree(std::span<const uint8_t> mapped, uint32_t page_size, uint32_t level,
                                                uint64_t page, uint32_t x, uint32_t y,
                                                std::map<std::pair<uint32_t, uint32_t>, uint64_t>& tile_pages,
                                                IndexFlavour flavour);

// The file stem of a path as UTF-8 text (invalid sequences replaced).
std::string path_stem_text(const std::filesystem::path& path);

// --- Reads -----------------------------------------------------------------------

// Up to four RGBA8 images, index = layer; absent when not asked for or when
// no tile of the rectangle exists.
using VmtrLayers = std::array<std::optional<kelvor::Image>, 4>;

// The largest side of a layer image a read creates; a rectangle beyond it is
// refused with InvalidDimensions.
inline constexpr uint32_t kMaxVmtrImageSide = 16384;

// Buffers a caller keeps across the reads of one job: the tile the layers are
// assembled from, the coded bytes of one tile, and layer images handed back
// with `recycle` once the caller is done with them. A later read whose layer
// has the same size takes such an image (and fills it with the layer's
// background) instead of fresh memory, which costs far more to touch than the
// read itself. Results are the same with or without. One thread at a time.
class VmtrReadBuffers {
public:
    // The layer images kept at most (one read makes up to four).
    static constexpr size_t kMaxKept = 4;

    // Keeps an image a read returned, also after the caller converted it in
    // place to another format of four bytes a pixel. Only single-frame,
    // single-level images of that size are kept, at most kMaxKept; others
    // are freed.
    void recycle(kelvor::Image&& image) noexcept;
    void recycle(VmtrLayers&& layers) noexcept;

    // For the reads: a kept image of that size, its pixels left as they were.
    std::optional<kelvor::Image> take(uint32_t width, uint32_t height);
    // For the reads: the tile image once made, and the coded bytes' buffer.
    std::optional<kelvor::Image> tile;
    std::vector<uint8_t> coded;

private:
    std::vector<kelvor::Image> kept_;
};

// .ptr flavour: the rectangle (x, y, w, h, fractions of the virtual texture's
// side) from the store "_common" (x and y below 0.5) or the store named after
// the material's index file. With `single` only `layer` is decoded. Holds the
// caches' read lock for the whole read. With `buffers`, the read works in
// them and takes its layer images from the ones kept there.
kelvor::Result<VmtrLayers, AssetError> vmtr_read_region(const LockedVmtrCache& caches, float w, float h, float x,
                                                        float y, const std::filesystem::path& resource_path,
                                                        bool single, size_t layer, VmtrReadBuffers* buffers = nullptr);
// The same over caches whose lock the caller already holds.
kelvor::Result<VmtrLayers, AssetError> vmtr_read_region(const VmtrCache& caches, float w, float h, float x, float y,
                                                        const std::filesystem::path& resource_path, bool single,
                                                        size_t layer, VmtrReadBuffers* buffers = nullptr);

// .tangoresource flavour: the texture of that name in the .vmtr indexes.
// Layer 3 is never produced.
kelvor::Result<VmtrLayers, AssetError> vmtr_read_texture(const LockedVmtrCache& caches, std::string_view name,
                                                         bool single, size_t layer,
                                                         VmtrReadBuffers* buffers = nullptr);
kelvor::Result<VmtrLayers, AssetError> vmtr_read_texture(const VmtrCache& caches, std::string_view name, bool single,
                                                         size_t layer, VmtrReadBuffers* buffers = nullptr);

// One layer of a material's virtual texture, read as the material's flavour
// reads it (the entry's `in_pkr`): .ptr flavour the rectangle (w, h, x, y) of
// vmtr_read_region for the material's index file; .tangoresource flavour the
// texture `texture_name` of vmtr_read_texture, whose layer 3 is absent without
// a read. Only that layer is decoded; absent when the texture does not hold
// it (or the layer is not one of 0 to 3). Holds the caches' read lock for the read; `buffers` as for the reads
// above.
kelvor::Result<std::optional<kelvor::Image>, AssetError> vmtr_read_material_layer(
    const LockedVmtrCache& caches, const ResourceEntry& material, float w, float h, float x, float y,
    std::string_view texture_name, size_t layer, VmtrReadBuffers* buffers = nullptr);

// What vmtr_read_material_layer reads for these arguments, as text: the .ptr
// flavour's store and rectangle (the float bits of w, h, x, y), or the
// .tangoresource flavour's texture name. Two reads of equal text read the
// same layers; the export shares one read among the materials that name it.
std::string vmtr_material_source(const ResourceEntry& material, float w, float h, float x, float y,
                                 std::string_view texture_name);

}  // namespace evil_within
