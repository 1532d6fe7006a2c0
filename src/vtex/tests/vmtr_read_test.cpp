/*
 * Tests reading pixels out of mounted virtual-texture stores: vmtr_read_region takes a rectangle
 * in texture fractions and a level path, and vmtr_read_texture takes a name listed in a .vmtr
 * file. VirtualTextures builds a temporary virtualtextures folder of .pages stores (from maps of
 * tile coordinates to tile bytes) and .vmtr text, then mounts it once into a LockedVmtrCache that
 * every later read goes through, so stores and lists must be added before mount. Each read yields
 * four optional layer images, checked against default colours, against the decoder functions
 * applied directly to the tile payloads, and, with kept VmtrReadBuffers, against fresh reads.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "vtex/tile_decoder.hpp"
#include "vtex/vmtr_cache.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "support/temp_dir.hpp"
#include "support/vtex_builder.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Rgba = std::array<uint8_t, 4>;
using TileMap = std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>;

// Reads the RGBA pixel at (x, y) of frame 0, taking 4 bytes per pixel and rows as wide as the
// image; pixel (120, 0) of a 480-wide image starts at byte 480.
Rgba at(const kelvor::Image& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.frame(0).data() + (size_t{y} * image.width() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}
// Same lookup for a decoded tile buffer, whose rows are always 128 pixels (512 bytes).
Rgba at(const std::vector<uint8_t>& tile, uint32_t x, uint32_t y) {
    const uint8_t* p = tile.data() + (size_t{y} * 128 + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A virtualtextures folder whose stores hold the given tile bytes.
class VirtualTextures {
public:
    void add_store(const std::string& stem, PagesFlavour flavour, uint32_t size_in_tiles, const TileMap& tiles,
                   uint32_t page_size = 256) {
        // Smallest level count whose 2^(levels-1) covers the side: 64 tiles give 7 levels, 8 give
        // 4, 2 give 2, 1 gives 1.
        uint32_t levels = 1;
        while ((1u << (levels - 1)) < size_in_tiles) ++levels;
        PagesBuilder builder(flavour, page_size, levels, size_in_tiles);
        // Each leaf coordinate without tile bytes gets page 0, which the tree walk treats as an
        // absent tile, so it reads back as background.
        builder.add_tree(levels, [&](uint32_t x, uint32_t y) -> uint32_t {
            auto it = tiles.find({x, y});
            return it == tiles.end() ? 0 : builder.add_page(it->second);
        });
        builder.write(dir_.path() / "virtualtextures" / (stem + ".pages"));
    }
    void add_vmtr(const std::string& stem, const std::string& text) {
        dir_.write("virtualtextures/" + stem + ".vmtr", text);
    }
    // Loads on the worker pool as the real callers do and returns the member cache, which lives as
    // long as this object; a failed load is recorded but the cache is still returned.
    LockedVmtrCache& mount(IndexFlavour flavour) {
        auto r = kelvor::run_in_pool([&] { return load_vmtr_caches(caches_, dir_.path(), flavour); });
        EXPECT_TRUE(r);
        return caches_;
    }

private:
    kelvor::test::TempDir dir_;
    LockedVmtrCache caches_;
};

// A .ptr tile of default colours only, naming its column in every layer.
std::vector<uint8_t> default_ptr_tile(uint8_t id) {
    // Every layer carries the id in its first channel, so a pixel tells which tile column it came
    // from; layers 1 and 3 show how shorter defaults are widened (3 gives {id, 3, 0}, 3 gives {id,
    // id, id}).
    PtrTile t;
    t.default0 = {id, 1, 2};
    t.default1 = {id, 3};
    t.default2 = {id, 4, 5};
    t.default3 = id;
    return t.bytes();
}

// Region reads pick the store by this path's stem, "level"; a path whose stem has no store fails
// with InvalidPath.
const fs::path kLevel = "/game/base/ptr/level.ptr";

// True only for a failed read whose error kind is ImageFailed, as opposed to a success with absent
// layers.
bool is_image_failure(const kelvor::Result<VmtrLayers, AssetError>& r) {
    return !r && r.error().kind == AssetError::Kind::ImageFailed;
}

TEST(VmtrRegion, PlacesClipsAndFillsTiles) {
    VirtualTextures vt;
    TileMap level;
    for (uint32_t tx = 32; tx <= 36; ++tx) level[{tx, 40}] = default_ptr_tile(static_cast<uint8_t>(tx));
    level[{33, 41}] = default_ptr_tile(33);  // the only tile of row 41
    level[{16, 48}] = default_ptr_tile(99);
    vt.add_store("level", PagesFlavour::Ptr, 64, level);
    vt.add_store("_common", PagesFlavour::Ptr, 64, {{{16, 16}, default_ptr_tile(77)}});
    LockedVmtrCache& caches = vt.mount(IndexFlavour::Ptr);
    // The store is 64 tiles a side, so x 0.5 is tile column 32 and y 40 * tile is row 40.
    const float tile = 1.0f / 64;

    // Four whole tiles: 480 pixels, 120 per tile, in every layer.
    auto r = vmtr_read_region(caches, 4 * tile, tile, 0.5f, 40 * tile, kLevel, false, 0);
    ASSERT_TRUE(r);
    for (size_t l = 0; l < 4; ++l) {
        ASSERT_TRUE((*r)[l]);
        EXPECT_EQ((*r)[l]->width(), 480u);
        EXPECT_EQ((*r)[l]->height(), 120u);
        EXPECT_EQ((*r)[l]->format(), kelvor::ImageFormat::R8G8B8A8_UNORM);
    }
    EXPECT_EQ(at(*(*r)[0], 0, 0), (Rgba{32, 1, 2, 255}));
    EXPECT_EQ(at(*(*r)[0], 119, 119), (Rgba{32, 1, 2, 255}));
    // Output pixel 120 is the first of tile 33; pixel 479 is the last of the fourth tile, 35 (479
    // / 120 = 3).
    EXPECT_EQ(at(*(*r)[0], 120, 0), (Rgba{33, 1, 2, 255}));
    EXPECT_EQ(at(*(*r)[0], 479, 60), (Rgba{35, 1, 2, 255}));
    EXPECT_EQ(at(*(*r)[1], 130, 5), (Rgba{33, 3, 0, 255}));
    EXPECT_EQ(at(*(*r)[2], 250, 5), (Rgba{34, 4, 5, 255}));
    EXPECT_EQ(at(*(*r)[3], 370, 5), (Rgba{35, 35, 35, 255}));

    // Starting 30 pixels into tile 32: five tiles; the first column's copy
    // runs into its margin and the next column overwrites from 90 on.
    r = vmtr_read_region(caches, 4 * tile, tile, 0.5f + 1.0f / 256, 40 * tile, kLevel, false, 0);
    ASSERT_TRUE(r);
    const auto& shifted = *(*r)[0];
    EXPECT_EQ(shifted.width(), 480u);
    EXPECT_EQ(at(shifted, 89, 0)[0], 32);
    EXPECT_EQ(at(shifted, 90, 0)[0], 33);
    EXPECT_EQ(at(shifted, 449, 0)[0], 35);
    EXPECT_EQ(at(shifted, 450, 0)[0], 36);

    // Missing tiles keep the background: black, and flat normal for layer 1.
    r = vmtr_read_region(caches, 2 * tile, tile, 0.5f, 41 * tile, kLevel, false, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(at(*(*r)[0], 10, 10), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(at(*(*r)[1], 10, 10), (Rgba{128, 128, 255, 255}));
    EXPECT_EQ(at(*(*r)[0], 130, 10), (Rgba{33, 1, 2, 255}));

    // The store: "_common" when both edges lie in the first half.
    r = vmtr_read_region(caches, tile, tile, 0.25f, 0.25f, kLevel, false, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(at(*(*r)[0], 0, 0)[0], 77);
    r = vmtr_read_region(caches, tile, tile, 0.25f, 0.75f, kLevel, false, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(at(*(*r)[0], 0, 0)[0], 99);
    r = vmtr_read_region(caches, tile, tile, 0.25f, 0.75f, "/game/base/ptr/other.ptr", false, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AssetError::Kind::InvalidPath);

    // Single layer: the others stay absent.
    r = vmtr_read_region(caches, tile, tile, 0.5f, 40 * tile, kLevel, true, 2);
    ASSERT_TRUE(r);
    EXPECT_FALSE((*r)[0] || (*r)[1] || (*r)[3]);
    ASSERT_TRUE((*r)[2]);
    EXPECT_EQ(at(*(*r)[2], 0, 0), (Rgba{32, 4, 5, 255}));
}

TEST(VmtrRegion, AbsurdRectanglesFailOrComeBackEmpty) {
    VirtualTextures vt;
    vt.add_store("level", PagesFlavour::Ptr, 64, {{{32, 40}, default_ptr_tile(1)}});
    LockedVmtrCache& caches = vt.mount(IndexFlavour::Ptr);
    // Every case is read from the same mounted level store; a failure must be ImageFailed, never a
    // crash or other error.
    const float tile = 1.0f / 64, nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float w, h, x, y;
        bool image_failure;  // else: success with every layer absent
    };
    // Worked sizes: 40.0 / tile = 2560 tiles, times 120 gives 307200 pixels; a zero width starting
    // inside a tile still counts that one tile but gives an empty image.
    const Case cases[] = {
        {1e30f, tile, 0.5f, 40 * tile, true},       // a width beyond any image
        {1e30f, 1e30f, 0.5f, 0.5f, true},           // tile counts in the billions
        {0.0f, tile, 0.5f + 1.0f / 256, 40 * tile, true},  // one tile, zero width
        {40.0f, 40.0f, 0.5f, 0.5f, true},           // 307200 pixels a side
        {nan, tile, 0.5f, 40 * tile, false},        // no tiles counted
        {tile, tile, 0.9f, 0.9f, false},            // no tile there
        {tile, tile, -3.0f, 40 * tile, false},      // left of the texture, its tiles missing
        {tile, tile, 1e30f, 0.5f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " " << c.h << " " << c.x << " " << c.y);
        const auto r = vmtr_read_region(caches, c.w, c.h, c.x, c.y, kLevel, false, 0);
        if (c.image_failure) {
            EXPECT_TRUE(is_image_failure(r));
        } else {
            ASSERT_TRUE(r);
            for (const auto& layer : *r) EXPECT_FALSE(layer);
        }
    }
}

// Decodes one layer the way the reads do, for comparison.
std::vector<uint8_t> decoded(const std::vector<uint8_t>& data, int kind, uint8_t q0, uint8_t q1 = 0) {
    // Output is 128 rows of 512 bytes; the parameters repeat q0 unless q1 is given, and kinds 0
    // and 3 are the colour decoder with its last argument 1 and 0.
    std::vector<uint8_t> out(128 * 512);
    const TileParameters p{q0, q1 ? q1 : q0, q0};
    switch (kind) {
        case 0: decode_tile_colour(data.data(), 512, data.size(), p, out.data(), 1); break;
        case 1: decode_tile_two_channel_small(data.data(), 512, data.size(), p, out.data()); break;
        case 2: decode_tile_one_channel(data.data(), 512, 128, data.size(), p, out.data()); break;
        case 3: decode_tile_colour(data.data(), 512, data.size(), p, out.data(), 0); break;
        case 4: decode_tile_two_channel(data.data(), 512, data.size(), p, out.data()); break;
    }
    return out;
}

// Compares a 120 x 120 block at (ox, oy) with the tile interior from (4, 4), skipping the margin;
// the ASSERT stops at the first mismatching pixel of this block.
void expect_payload(const kelvor::Image& image, uint32_t ox, uint32_t oy, const std::vector<uint8_t>& tile) {
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < 120; ++x) ASSERT_EQ(at(image, ox + x, oy + y), at(tile, 4 + x, 4 + y)) << x << "," << y;
}

// Layer 3 is decoded like layer 2 with the third quality; the extra blocks sit between layers and
// must be skipped.
TEST(VmtrRegion, DecodesEncodedLayers) {
    PtrTile t;
    t.quality = {60, 70, 80};
    t.layers = {realistic_tile(TileLayout::Colour, 60, 1), realistic_tile(TileLayout::TwoChannelSmall, 70, 2),
                realistic_tile(TileLayout::OneChannel, 80, 3), realistic_tile(TileLayout::OneChannel, 80, 4)};
    t.blocks = {std::vector<uint8_t>(100, 0xEE), std::vector<uint8_t>(3, 0xEE), std::vector<uint8_t>(50, 0xEE)};
    PtrTile plain = t;
    plain.blocks = {};
    VirtualTextures vt;
    // A 2-tile store with 65536-byte pages; tiles (0,1) and (1,1) differ only in blocks, so both
    // output columns must decode identically.
    vt.add_store("level", PagesFlavour::Ptr, 2, {{{0, 1}, t.bytes()}, {{1, 1}, plain.bytes()}}, 65536);
    LockedVmtrCache& caches = vt.mount(IndexFlavour::Ptr);

    // Width 1.0 and height 0.5 at y 0.5 cover row 1 of both columns: a 240 x 120 image.
    const auto r = vmtr_read_region(caches, 1.0f, 0.5f, 0.0f, 0.5f, kLevel, false, 0);
    ASSERT_TRUE(r);
    const int kinds[4] = {0, 1, 2, 2};
    const uint8_t qualities[4] = {60, 70, 80, 80};
    for (size_t l = 0; l < 4; ++l) {
        SCOPED_TRACE(l);
        ASSERT_TRUE((*r)[l]);
        const auto tile = decoded(t.layers[l], kinds[l], qualities[l]);
        expect_payload(*(*r)[l], 0, 0, tile);
        expect_payload(*(*r)[l], 120, 0, tile);
        // A single layer read seeks over the others (and the blocks before layer 3).
        const auto one = vmtr_read_region(caches, 1.0f, 0.5f, 0.0f, 0.5f, kLevel, true, l);
        ASSERT_TRUE(one);
        expect_payload(*(*one)[l], 0, 0, tile);
    }
}

// The mount only walks the page tree, so it succeeds; the bad size is met during the read.
TEST(VmtrRegion, ShortStoresFail) {
    PtrTile t;
    t.layers[0] = realistic_tile(TileLayout::Colour, 50, 1);
    auto bytes = t.bytes();
    VirtualTextures vt;
    vt.add_store("level", PagesFlavour::Ptr, 1, {{{0, 0}, bytes}}, 65536);
    LockedVmtrCache& caches = vt.mount(IndexFlavour::Ptr);
    // The tile claims more data than the file holds.
    {
        // Copied out of the read view so only the file path is used while the file is rewritten.
        auto pages = caches.read()->pages_files.at("level");
        const auto path = *pages.path;
        std::string file = kelvor::test::read_file(path);
        // With 65536-byte pages the only tile sits at page 1, byte 65536.
        const size_t leaf = 65536;  // page 1
        file[leaf + 44] = static_cast<char>(0x7F);  // layer 0 size near 2 GiB
        std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
    }
    // A size past the file end must fail with Io rather than decode short data.
    const auto r = vmtr_read_region(caches, 1.0f, 1.0f, 0.5f, 0.5f, kLevel, false, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AssetError::Kind::Io);
}

TEST(VmtrTexture, ReadsNamedTexturesWithAlphaAndLayerKinds) {
    // One bit per pixel, 16 bytes per 128-pixel row: bit x % 8 of byte 16y + x / 8, set where (x +
    // 2y) % 3 == 0, e.g. x 1, y 1.
    std::array<uint8_t, 2048> alpha{};
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            if ((x + 2 * y) % 3 == 0) alpha[16 * y + x / 8] |= static_cast<uint8_t>(1u << (x % 8));

    TangoTile encoded;
    encoded.quality0 = 55, encoded.chroma0 = 45, encoded.quality1 = 65, encoded.quality2 = 75;
    encoded.alpha = alpha;
    encoded.layers = {realistic_tile(TileLayout::Colour, 55, 7), realistic_tile(TileLayout::TwoChannel, 65, 8),
                      realistic_tile(TileLayout::Colour, 75, 9)};
    // Blocks of several lengths, one empty, that reads must step over.
    encoded.blocks = {std::vector<uint8_t>(7, 1), {}, std::vector<uint8_t>(20, 2), std::vector<uint8_t>(1, 3)};
    // Same tile without an alpha plane and with layer 2 flagged as one channel, placed next to it
    // at (1,2).
    TangoTile one_channel = encoded;
    one_channel.alpha.reset();
    one_channel.one_channel_layer2 = true;
    one_channel.layers[2] = realistic_tile(TileLayout::OneChannel, 75, 10);

    // Default-only tiles; layer 0's single value is spread to all three channels, giving {10, 10,
    // 10}.
    auto flat = [](uint8_t id) {
        TangoTile t;
        t.default0 = id;
        t.default1 = {id, 9};
        t.default2 = {id, 8, 7};
        return t.bytes();
    };
    VirtualTextures vt;
    // With 8 tiles a side and 120 pixels per tile, "wide" (x 120, width 250) starts in column 1
    // and "coded" (y 240) lies in row 2.
    vt.add_store("tex", PagesFlavour::TangoResource, 8,
                 {{{1, 0}, flat(10)}, {{2, 0}, flat(20)}, {{3, 0}, flat(30)}, {{0, 2}, encoded.bytes()},
                  {{1, 2}, one_channel.bytes()}},
                 65536);
    // "wide" counts 250 / 120 = 2 whole tile columns, so its last 10 pixels stay background
    // although tile 3 exists; "orphan" has no store.
    vt.add_vmtr("tex", "120 0 250 120 a b c wide\n0 240 240 120 a b c coded\n0 0 1 1 a b c tiny\n"
                       "0 0 120 120 a b c \"nowhere\"\n");
    vt.add_vmtr("orphan", "0 0 120 120 a b c lost\n");
    LockedVmtrCache& caches = vt.mount(IndexFlavour::TangoResource);

    // 250 pixels wide: two tile columns, the last 10 pixels keep the background.
    auto r = vmtr_read_texture(caches, "wide", false, 0);
    ASSERT_TRUE(r);
    // Layer 3 stays absent for these stores.
    EXPECT_FALSE((*r)[3]);
    ASSERT_TRUE((*r)[0] && (*r)[1] && (*r)[2]);
    EXPECT_EQ((*r)[0]->width(), 250u);
    EXPECT_EQ(at(*(*r)[0], 0, 0), (Rgba{10, 10, 10, 255}));
    EXPECT_EQ(at(*(*r)[0], 239, 119), (Rgba{20, 20, 20, 255}));
    EXPECT_EQ(at(*(*r)[0], 245, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(at(*(*r)[1], 130, 0), (Rgba{20, 9, 0, 255}));
    EXPECT_EQ(at(*(*r)[1], 245, 0), (Rgba{128, 128, 255, 255}));
    EXPECT_EQ(at(*(*r)[2], 0, 0), (Rgba{10, 8, 7, 255}));

    // Encoded tiles: colour mode 0 with the alpha plane, two channels, and a
    // layer 2 that is colour (red spread to green and blue) or one channel.
    r = vmtr_read_texture(caches, "coded", false, 0);
    ASSERT_TRUE(r);
    // Colour mode 0 with quality 55 and chroma 45, its alpha replaced from the plane: 255 where
    // the bit is set, else 0.
    auto colour = decoded(encoded.layers[0], 3, 55, 45);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            colour[(y * 128 + x) * 4 + 3] = ((alpha[16 * y + x / 8] >> (x % 8)) & 1) ? 255 : 0;
    expect_payload(*(*r)[0], 0, 0, colour);
    expect_payload(*(*r)[1], 0, 0, decoded(encoded.layers[1], 4, 65));
    auto grey = decoded(encoded.layers[2], 3, 75);
    // A colour layer 2 is expected with red copied into green and blue.
    for (size_t p = 0; p < 128 * 128; ++p) grey[4 * p + 1] = grey[4 * p + 2] = grey[4 * p];
    expect_payload(*(*r)[2], 0, 0, grey);
    expect_payload(*(*r)[2], 120, 0, decoded(one_channel.layers[2], 2, 75));
    // The second tile has no alpha plane.
    EXPECT_EQ(at(*(*r)[0], 120, 0)[3], 255);

    // A single layer alone.
    r = vmtr_read_texture(caches, "coded", true, 1);
    ASSERT_TRUE(r);
    EXPECT_FALSE((*r)[0] || (*r)[2] || (*r)[3]);
    expect_payload(*(*r)[1], 0, 0, decoded(encoded.layers[1], 4, 65));

    // Under one tile: no tile counted, nothing read. Tiles missing: nothing.
    r = vmtr_read_texture(caches, "tiny", false, 0);
    ASSERT_TRUE(r);
    EXPECT_FALSE((*r)[0]);
    // Unknown names and textures whose store is missing.
    for (const char* name : {"unknown", "lost"}) {
        r = vmtr_read_texture(caches, name, false, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, AssetError::Kind::InvalidPath);
    }
}

// Layers must match in presence, format, size, a single frame and every byte.
void expect_same_layers(const VmtrLayers& got, const VmtrLayers& want) {
    for (size_t l = 0; l < 4; ++l) {
        SCOPED_TRACE(l);
        ASSERT_EQ(bool(got[l]), bool(want[l]));
        if (!want[l]) continue;
        EXPECT_EQ(got[l]->format(), want[l]->format());
        EXPECT_EQ(got[l]->width(), want[l]->width());
        EXPECT_EQ(got[l]->height(), want[l]->height());
        ASSERT_EQ(got[l]->frame_count(), 1u);
        EXPECT_TRUE(std::ranges::equal(got[l]->frame(0).bytes(), want[l]->frame(0).bytes()));
    }
}

// Reads that work in kept buffers and take handed-back layer images give what
// fresh reads give: also when the image held another layer (another
// background), another texture, or was converted to another format after its
// read; and a read past a failed one.
TEST(VmtrBuffers, KeptBuffersChangeNoRead) {
    TangoTile coded;
    coded.quality0 = 55, coded.chroma0 = 45, coded.quality1 = 65, coded.quality2 = 75;
    coded.layers = {realistic_tile(TileLayout::Colour, 55, 7), realistic_tile(TileLayout::TwoChannel, 65, 8),
                    realistic_tile(TileLayout::Colour, 75, 9)};
    TangoTile flat;
    flat.default0 = 10;
    flat.default1 = {10, 9};
    flat.default2 = {10, 8, 7};
    PtrTile ptr;
    ptr.quality = {60, 70, 80};
    ptr.layers = {realistic_tile(TileLayout::Colour, 60, 1), realistic_tile(TileLayout::TwoChannelSmall, 70, 2),
                  realistic_tile(TileLayout::OneChannel, 80, 3), realistic_tile(TileLayout::OneChannel, 80, 4)};
    VirtualTextures vt;
    // Both textures are 250 x 120: "wide" over a flat and a coded tile, "shifted"
    // over the coded tile and a missing one (background).
    vt.add_store("tex", PagesFlavour::TangoResource, 4, {{{0, 0}, flat.bytes()}, {{1, 0}, coded.bytes()}}, 65536);
    vt.add_vmtr("tex", "0 0 250 120 a b c wide\n120 0 250 120 a b c shifted\n");
    LockedVmtrCache& tango = vt.mount(IndexFlavour::TangoResource);

    VmtrReadBuffers buffers;
    struct Read {
        const char* name;
        bool single;
        size_t layer;
        bool convert;  // converted to B8G8R8A8 before it is handed back
    };
    // Order matters: each kept result is recycled before the next read, so later reads reuse
    // images that held another layer or texture, were converted, or came before the failing
    // "unknown" read.
    const Read reads[] = {
        {"wide", false, 0, false}, {"shifted", true, 1, true}, {"shifted", true, 0, false},
        {"unknown", false, 0, false}, {"shifted", false, 0, true}, {"wide", true, 2, false},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(std::string(read.name) + " " + std::to_string(read.layer));
        auto fresh = vmtr_read_texture(tango, read.name, read.single, read.layer);
        // Same read, working in the kept buffers.
        auto kept = vmtr_read_texture(tango, read.name, read.single, read.layer, &buffers);
        ASSERT_EQ(kept.ok(), fresh.ok());
        if (!fresh) continue;
        expect_same_layers(*kept, *fresh);
        for (auto& layer : *kept) {
            if (layer && read.convert) {
                ASSERT_TRUE(layer->convert(kelvor::ImageFormat::B8G8R8A8_UNORM));
            }
        }
        // Hands the images back even when converted to B8G8R8A8; the next kept read must still
        // match a fresh R8G8B8A8 read.
        buffers.recycle(std::move(*kept));
    }

    // The buffers, filled from the tango reads, are reused for .ptr region reads.
    VirtualTextures vp;
    vp.add_store("level", PagesFlavour::Ptr, 2, {{{0, 1}, ptr.bytes()}, {{1, 1}, default_ptr_tile(3)}}, 65536);
    LockedVmtrCache& level = vp.mount(IndexFlavour::Ptr);
    // Layer 0 is read with all layers; the others are read alone, layer 3 included.
    for (size_t layer : {0, 2, 1, 3}) {
        SCOPED_TRACE(layer);
        auto fresh = vmtr_read_region(level, 1.0f, 0.5f, 0.0f, 0.5f, kLevel, layer != 0, layer);
        auto kept = vmtr_read_region(level, 1.0f, 0.5f, 0.0f, 0.5f, kLevel, layer != 0, layer, &buffers);
        ASSERT_TRUE(fresh && kept);
        expect_same_layers(*kept, *fresh);
        buffers.recycle(std::move(*kept));
    }
}

}  // namespace
}  // namespace evil_within
