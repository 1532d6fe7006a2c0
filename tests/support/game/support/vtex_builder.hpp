#pragma once
// Synthetic virtual-texture files: a tile encoder written from the JPEG
// standard's Annex K tables (codes built by the Annex C procedure), a forward
// DCT for realistic coefficient data, .pages stores built page by page, tile
// headers of both flavours and .vmtr text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvor::test::game {

using CoefficientBlock = std::array<int16_t, 64>;  // quantised, natural (row-major) order

enum class TileLayout { Colour, OneChannel, TwoChannel, TwoChannelSmall };

// The standard base quantisation tables, natural order.
const std::array<uint8_t, 64>& annex_k_luminance_quant();
const std::array<uint8_t, 64>& annex_k_chrominance_quant();
// Tables K.3 to K.6: code counts per length 1..16 and symbols in code order.
struct HuffmanCounts {
    std::vector<uint8_t> bits;
    std::vector<uint8_t> values;
};
const HuffmanCounts& annex_k_huffman(bool chroma, bool ac);

// The table of a quality: scale 5000 at 0, 0 above 100, 200 - 2q from 50,
// 5000 / q below; b = 2 scale + scale * 0.56; entries b K / 256 in 1..255.
std::array<uint16_t, 64> quant_table_for(uint8_t quality, const std::array<uint8_t, 64>& base);

// Number of blocks a layout codes in one tile.
size_t blocks_per_tile(TileLayout layout);
// Whether block n of a layout's stream uses the chrominance tables.
bool uses_chroma_tables(TileLayout layout, size_t n);

// Codes blocks (in stream order) as one tile's bit stream: DC differences
// against each component's predictor, AC runs with ZRL and EOB, padded with
// zero bits to a whole number of 16-bit words.
std::vector<uint8_t> encode_tile_blocks(TileLayout layout, const std::vector<CoefficientBlock>& blocks);

// Forward DCT (double precision) and quantisation of one 8 x 8 block of
// samples centred on 0.
CoefficientBlock forward_dct_quantise(const std::array<double, 64>& samples, const std::array<uint16_t, 64>& table);

// Reference inverse: dequantised coefficients through a double-precision
// IDCT, samples centred on 0.
std::array<double, 64> reference_idct(const CoefficientBlock& coefficients, const std::array<uint16_t, 64>& table);

// A realistic tile layer: smooth gradients with texture noise from `seed`,
// transformed and quantised at `quality` (chroma quality for colour's
// chrominance), coded as the layout's stream.
std::vector<uint8_t> realistic_tile(TileLayout layout, uint8_t quality, uint32_t seed);

// --- .pages stores -------------------------------------------------------------------

enum class PagesFlavour { Ptr, TangoResource };

class PagesBuilder {
public:
    PagesBuilder(PagesFlavour flavour, uint32_t page_size, uint32_t depth, uint32_t size_in_tiles);

    // A page holding a tree node: children pages, presence words and (.ptr)
    // the node mark. Returns its page index.
    uint32_t add_node(std::array<uint32_t, 4> children, std::array<uint16_t, 4> presence, uint16_t mark = 4);
    // A page whose bytes start with `bytes` (a leaf tile); at most the page size.
    uint32_t add_page(const std::vector<uint8_t>& bytes);
    // Rewrites a node page added before (for loops).
    void set_node(uint32_t page, std::array<uint32_t, 4> children, std::array<uint16_t, 4> presence,
                  uint16_t mark = 4);
    // A tree of `levels` levels over the leaves that `leaf(x, y)` returns (0:
    // no tile there), visiting every coordinate; subtrees without tiles get
    // no node. Sets and returns the root page.
    uint32_t add_tree(uint32_t levels, const std::function<uint32_t(uint32_t, uint32_t)>& leaf);

    void set_root(uint32_t page) { root_ = page; }
    std::vector<uint8_t> build() const;
    std::filesystem::path write(const std::filesystem::path& path) const;

    uint32_t page_size() const noexcept { return page_size_; }

private:
    uint32_t add_tree_at(uint32_t level, uint32_t x, uint32_t y,
                         const std::function<uint32_t(uint32_t, uint32_t)>& leaf);
    std::vector<uint8_t> node_bytes(std::array<uint32_t, 4> children, std::array<uint16_t, 4> presence,
                                    uint16_t mark) const;

    PagesFlavour flavour_;
    uint32_t page_size_;
    uint32_t depth_;
    uint32_t size_in_tiles_;
    uint32_t root_ = 1;
    std::vector<std::vector<uint8_t>> pages_;  // page 0 is the header
};

// A .ptr tile: 96-byte header then layer 0, 1, 2, the three blocks, layer 3.
struct PtrTile {
    std::array<uint8_t, 3> quality{50, 50, 50};                 // layer 0, 1, layers 2 and 3
    std::array<std::vector<uint8_t>, 4> layers;                 // coded data; empty: default colour
    std::array<std::vector<uint8_t>, 3> blocks;                 // skipped blocks between layer 2 and 3
    std::array<uint8_t, 3> default0{0, 0, 0};
    std::array<uint8_t, 2> default1{0, 0};
    std::array<uint8_t, 3> default2{0, 0, 0};
    uint8_t default3 = 0;
    std::vector<uint8_t> bytes() const;
};

// A .tangoresource tile: 104-byte header then layer 0, 1, 2, four blocks and
// the alpha plane (flag 8).
struct TangoTile {
    uint8_t quality0 = 50, chroma0 = 50, quality1 = 50, quality2 = 50;
    bool one_channel_layer2 = false;                            // flag 4
    std::optional<std::array<uint8_t, 2048>> alpha;             // flag 8
    std::array<std::vector<uint8_t>, 3> layers;
    std::array<std::vector<uint8_t>, 4> blocks;
    uint8_t default0 = 0;
    std::array<uint8_t, 2> default1{0, 0};
    std::array<uint8_t, 3> default2{0, 0, 0};
    std::vector<uint8_t> bytes() const;
};

}  // namespace kelvor::test::game
