/*
 * Builds the byte streams of synthetic virtual-texture tiles and stores. realistic_tile samples a
 * smooth, noisy pattern per plane and turns each 8 x 8 block into quantised coefficients with
 * forward_dct_quantise, using a table from quant_table_for. encode_tile_blocks then Huffman-codes
 * the blocks, in the layout's stream order, with codes built from the Annex K counts, through a
 * BitWriter padded to 16-bit words. PagesBuilder keeps pages in a vector whose slot 0 is reserved
 * for the header, appends node and leaf pages and hands back their indexes, and build() lays page
 * p at byte p * page_size. PtrTile and TangoTile write fixed headers holding layer and block
 * sizes, then append the data in that order.
 */
#include "support/vtex_builder.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kelvor::test::game {

namespace {

// --- The standard's tables (ITU-T T.81 Annex K) -----------------------------------

const std::array<uint8_t, 64> kK1 = {
    16, 11, 10, 16, 24, 40, 51, 61,       12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56,       14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77,     24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101,   72, 92, 95, 98, 112, 100, 103, 99,
};
// Every entry is 99 except the top-left 4 x 4 corner, which is copied row-major into t[r * 8 + c].
const std::array<uint8_t, 64> kK2 = [] {
    std::array<uint8_t, 64> t{};
    t.fill(99);
    const uint8_t top[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t[r * 8 + c] = top[r][c];
    return t;
}();

// Table K.3 to K.6 as BITS (codes per length) and HUFFVAL.
const HuffmanCounts kK3{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanCounts kK4{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
// K.5 and K.6 list their symbols row by row of the tables' code lengths.
const HuffmanCounts kK5{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
     0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
     0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
     0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
     0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
     0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
     0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
     0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA}};
const HuffmanCounts kK6{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
     0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
     0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
     0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
     0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
     0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
     0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
     0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA}};

// Code and length per symbol (EHUFCO, EHUFSI) by the procedures of Annex C:
// Generate_size_table, Generate_code_table, Order_codes.
struct EncodeTable {
    // Both arrays are indexed by symbol value. A size of 0 marks a symbol with no code, and
    // put_symbol rejects it.
    std::array<uint32_t, 256> code{};
    std::array<uint8_t, 256> size{};
};

// huffsize lists one length per code, in code order. For kK3 (one code of length 2, five of length
// 3, ...) symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets 1110.
EncodeTable build_encode_table(const HuffmanCounts& counts) {
    std::vector<uint8_t> huffsize;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < counts.bits[l - 1]; ++i) huffsize.push_back(static_cast<uint8_t>(l));
    std::vector<uint32_t> huffcode(huffsize.size());
    uint32_t code = 0;
    size_t k = 0;
    // si starts at the shortest length present. An empty count list skips the loop and leaves
    // every size 0.
    uint8_t si = huffsize.empty() ? 0 : huffsize[0];
    while (k < huffsize.size()) {
        while (k < huffsize.size() && huffsize[k] == si) huffcode[k++] = code++;
        // After each length the next code is doubled. A length with no codes still shifts once, so
        // the codes stay canonical, as in 110 + 1 = 111 -> 1110 above.
        code <<= 1;
        ++si;
    }
    EncodeTable t;
    // The i-th code goes to the i-th symbol of values, so values must hold at least as many
    // entries as the counts in bits add up to.
    for (size_t i = 0; i < huffsize.size(); ++i) {
        t.code[counts.values[i]] = huffcode[i];
        t.size[counts.values[i]] = huffsize[i];
    }
    return t;
}

// The four tables are static locals, built once on the first call and shared by every later
// encode.
const EncodeTable& table_for(bool chroma, bool dc) {
    static const EncodeTable lum_dc = build_encode_table(kK3), chrom_dc = build_encode_table(kK4),
                             lum_ac = build_encode_table(kK5), chrom_ac = build_encode_table(kK6);
    return dc ? (chroma ? chrom_dc : lum_dc) : (chroma ? chrom_ac : lum_ac);
}

// kZigZag[k] is the natural (row-major) index of the k-th coefficient in zigzag order. For
// example, k = 2 gives 8, which is row 1, column 0.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Packs bits most significant first into bytes. A byte is pushed only when all eight of its bits
// are in.
class BitWriter {
public:
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((value >> i) & 1);
            if (++n_ == 8) {
                out_.push_back(static_cast<uint8_t>(acc_));
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    // Pads with zero bits to a whole byte, then adds a zero byte when the count is odd. The buffer
    // is moved out, so the writer is empty afterwards.
    std::vector<uint8_t> finish() {
        while (n_ != 0) put(0, 1);
        if (out_.size() % 2) out_.push_back(0);
        return std::move(out_);
    }

private:
    std::vector<uint8_t> out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// Gives the number of bits of |v|. For example, 5 -> 3, -1 -> 1 and 0 -> 0. This is both the DC
// size symbol and the AC size nibble.
int category(int v) {
    int a = std::abs(v), n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

// A negative value is written as the low bits of v - 1. For example, v = -3 with size 2 gives
// ...11100 & 3 = 00, while +3 gives 11.
void put_value(BitWriter& w, int v, int size) {
    if (size == 0) return;
    const uint32_t bits = v >= 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v - 1);
    w.put(bits & ((1u << size) - 1), size);
}

// Throws when the symbol has no code, for example a DC size above 11 (kK3 and kK4 code 0 to 11
// only), or a run/size pair the AC table lacks.
void put_symbol(BitWriter& w, const EncodeTable& t, int symbol) {
    if (t.size[symbol] == 0) throw std::logic_error("symbol without a code");
    w.put(t.code[symbol], t.size[symbol]);
}

// Component of block n of a layout's stream (selects the predictor).
int component_of(TileLayout layout, size_t n) {
    // In Colour, each group of six blocks has four of component 0, then one each of 1 and 2.
    // TwoChannel uses groups of eight, four per component. TwoChannelSmall alternates block by
    // block.
    switch (layout) {
        case TileLayout::Colour: {
            const size_t q = n % 6;
            return q < 4 ? 0 : static_cast<int>(q) - 3;
        }
        case TileLayout::OneChannel: return 0;
        case TileLayout::TwoChannel: return (n % 8) < 4 ? 0 : 1;
        case TileLayout::TwoChannelSmall: return static_cast<int>(n % 2);
    }
    return 0;
}

// Big-endian store of the low `bytes` bytes of v at `at`. Nothing checks bounds, so b must already
// reach at + bytes.
uint32_t be(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
    return v;
}
void le(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

const std::array<uint8_t, 64>& annex_k_luminance_quant() { return kK1; }
const HuffmanCounts& annex_k_huffman(bool chroma, bool ac) { return ac ? (chroma ? kK6 : kK5) : (chroma ? kK4 : kK3); }
const std::array<uint8_t, 64>& annex_k_chrominance_quant() { return kK2; }

std::array<uint16_t, 64> quant_table_for(uint8_t quality, const std::array<uint8_t, 64>& base) {
    // Quality 50 gives scale 100, quality 75 gives 50, quality 25 gives 200, 0 gives 5000 and
    // above 100 gives 0. At 50, b = 200 + floor(56.001) = 256, so every entry equals its base
    // value.
    long scale = quality == 0 ? 5000 : quality > 100 ? 0 : quality >= 50 ? 200 - 2L * quality : 5000L / quality;
    // 36701 / 65536 is 0.56 in 16-bit fixed point.
    const long b = 2 * scale + static_cast<long>(std::floor(scale * 36701.0 / 65536.0));
    std::array<uint16_t, 64> t{};
    // Clamping to 1..255 keeps every divisor in forward_dct_quantise non-zero, even at scale 0,
    // where every entry becomes 1.
    for (int i = 0; i < 64; ++i) t[i] = static_cast<uint16_t>(std::clamp<long>(b * base[i] / 256, 1, 255));
    return t;
}

// Colour has 64 macroblocks of 6 blocks (384), OneChannel 64 x 4 (256), TwoChannel 64 x 8 (512)
// and TwoChannelSmall 256 cells of 2 (512). These are the counts that realistic_tile produces.
size_t blocks_per_tile(TileLayout layout) {
    switch (layout) {
        case TileLayout::Colour: return 64 * 6;
        case TileLayout::OneChannel: return 64 * 4;
        case TileLayout::TwoChannel: return 64 * 8;
        case TileLayout::TwoChannelSmall: return 256 * 2;
    }
    return 0;
}

// Only Colour's fifth and sixth blocks of each six use the chrominance tables. Every other block
// uses the luminance ones.
bool uses_chroma_tables(TileLayout layout, size_t n) { return layout == TileLayout::Colour && n % 6 >= 4; }

// The predictors start at 0 on each call, so each tile's stream is coded on its own. For example,
// DC values 10 then 7 in one component code diff -3, size 2.
std::vector<uint8_t> encode_tile_blocks(TileLayout layout, const std::vector<CoefficientBlock>& blocks) {
    BitWriter w;
    int predictors[3] = {0, 0, 0};
    for (size_t n = 0; n < blocks.size(); ++n) {
        const bool chroma = uses_chroma_tables(layout, n);
        const CoefficientBlock& b = blocks[n];
        // pred is a reference, so storing b[0] updates that component's predictor for its next
        // block.
        int& pred = predictors[component_of(layout, n)];
        const int diff = b[0] - pred;
        pred = b[0];
        const int dc_size = category(diff);
        put_symbol(w, table_for(chroma, true), dc_size);
        put_value(w, diff, dc_size);
        const EncodeTable& ac = table_for(chroma, false);
        int run = 0;
        // Zeros only grow the run. A run above 15 before a non-zero value is broken into ZRL
        // (0xF0) symbols. For example, 20 zeros then 5 emit ZRL, then 0x43 with bits 101.
        for (int k = 1; k < 64; ++k) {
            const int v = b[kZigZag[k]];
            if (v == 0) {
                ++run;
                continue;
            }
            while (run > 15) {
                put_symbol(w, ac, 0xF0);
                run -= 16;
            }
            const int size = category(v);
            put_symbol(w, ac, (run << 4) | size);
            put_value(w, v, size);
            run = 0;
        }
        // Trailing zeros end in EOB. A block whose 63rd zigzag coefficient is non-zero gets no
        // EOB.
        if (run > 0) put_symbol(w, ac, 0x00);
    }
    return w.finish();
}

// A direct 64-term sum per coefficient: F(u, v) = 1/4 C(u) C(v) sum, with out[v * 8 + u] holding
// vertical frequency v. For example, a flat block of 10 gives F(0, 0) = 0.25 * 0.5 * 640 = 80,
// which over a table entry of 16 rounds to 5.
CoefficientBlock forward_dct_quantise(const std::array<double, 64>& samples, const std::array<uint16_t, 64>& table) {
    const double pi = 3.14159265358979323846;
    CoefficientBlock out{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += samples[y * 8 + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
            const double cu = u == 0 ? 1 / std::sqrt(2.0) : 1, cv = v == 0 ? 1 / std::sqrt(2.0) : 1;
            const double f = 0.25 * cu * cv * sum;
            out[v * 8 + u] = static_cast<int16_t>(std::lround(f / table[v * 8 + u]));
        }
    }
    return out;
}

// Multiplies each coefficient by its table entry (dequantises) before the inverse sum. A DC of 5
// with table 16 gives 10 at every sample, undoing the example in forward_dct_quantise.
std::array<double, 64> reference_idct(const CoefficientBlock& coefficients, const std::array<uint16_t, 64>& table) {
    const double pi = 3.14159265358979323846;
    std::array<double, 64> out{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) {
                for (int u = 0; u < 8; ++u) {
                    const double cu = u == 0 ? 1 / std::sqrt(2.0) : 1, cv = v == 0 ? 1 / std::sqrt(2.0) : 1;
                    sum += cu * cv * coefficients[v * 8 + u] * table[v * 8 + u] *
                           std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
                }
            }
            out[y * 8 + x] = 0.25 * sum;
        }
    }
    return out;
}

// The generator is seeded from `seed`, and noise is drawn in block order, so the same layout,
// quality and seed always give the same bytes. Reordering the blocks would change them.
std::vector<uint8_t> realistic_tile(TileLayout layout, uint8_t quality, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-18.0, 18.0);
    const double phase = (seed % 97) * 0.1;
    // Plane p sampled at (x, y) in its own resolution.
    auto sample = [&](int p, int x, int y) {
        return 50.0 * std::sin(x * 0.045 + phase + p) + 35.0 * std::cos(y * 0.06 - p * 0.5) + noise(rng);
    };
    const auto luma = quant_table_for(quality, kK1);
    const auto chroma = quant_table_for(quality, kK2);
    auto block_at = [&](int p, int bx, int by, bool chroma_table) {
        std::array<double, 64> s{};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) s[y * 8 + x] = sample(p, bx + x, by + y) * (chroma_table ? 0.3 : 1.0);
        return forward_dct_quantise(s, chroma_table ? chroma : luma);
    };
    std::vector<CoefficientBlock> blocks;
    blocks.reserve(blocks_per_tile(layout));
    switch (layout) {
        case TileLayout::Colour:
            // 64 macroblocks of 16 x 16 in an 8 x 8 grid. There are four luma blocks (left/right
            // from q & 1, top/bottom from q >> 1), then one block of planes 1 and 2 at half
            // resolution. For example, mb 9 has luma at (16, 16) and chroma at (8, 8).
            for (int mb = 0; mb < 64; ++mb) {
                const int mx = (mb % 8) * 16, my = (mb / 8) * 16;
                for (int q = 0; q < 4; ++q) blocks.push_back(block_at(0, mx + (q & 1) * 8, my + (q >> 1) * 8, false));
                blocks.push_back(block_at(1, mx / 2, my / 2, true));
                blocks.push_back(block_at(2, mx / 2, my / 2, true));
            }
            break;
        case TileLayout::OneChannel:
        case TileLayout::TwoChannel:
            // Per macroblock, plane 0's four blocks come before plane 1's four, matching the
            // groups of eight that component_of assigns.
            for (int mb = 0; mb < 64; ++mb) {
                const int mx = (mb % 8) * 16, my = (mb / 8) * 16;
                const int planes = layout == TileLayout::OneChannel ? 1 : 2;
                for (int p = 0; p < planes; ++p)
                    for (int q = 0; q < 4; ++q)
                        blocks.push_back(block_at(p, mx + (q & 1) * 8, my + (q >> 1) * 8, false));
            }
            break;
        case TileLayout::TwoChannelSmall:
            // A 16 x 16 grid of 8 x 8 cells, with the two planes' blocks interleaved per cell to
            // match the alternating components.
            for (int cell = 0; cell < 256; ++cell) {
                const int cx = (cell % 16) * 8, cy = (cell / 16) * 8;
                blocks.push_back(block_at(0, cx, cy, false));
                blocks.push_back(block_at(1, cx, cy, false));
            }
            break;
    }
    return encode_tile_blocks(layout, blocks);
}

// --- .pages ---------------------------------------------------------------------------

PagesBuilder::PagesBuilder(PagesFlavour flavour, uint32_t page_size, uint32_t depth, uint32_t size_in_tiles)
    : flavour_(flavour), page_size_(page_size), depth_(depth), size_in_tiles_(size_in_tiles) {
    // Reserving slot 0 makes every added page's index at least 1, so add_tree can use 0 to mean no
    // child.
    pages_.emplace_back();  // the header page, filled by build()
}

// 32 little-endian bytes. Ptr has children at 0-15, presence at 16-23 and the mark at 30.
// TangoResource has children at 8-23 and presence at 24-31, with no mark.
std::vector<uint8_t> PagesBuilder::node_bytes(std::array<uint32_t, 4> children, std::array<uint16_t, 4> presence,
                                              uint16_t mark) const {
    std::vector<uint8_t> b(32, 0);
    const size_t child_at = flavour_ == PagesFlavour::Ptr ? 0 : 8;
    const size_t presence_at = flavour_ == PagesFlavour::Ptr ? 16 : 24;
    for (int k = 0; k < 4; ++k) {
        le(b, child_at + 4 * k, children[k], 4);
        le(b, presence_at + 2 * k, presence[k], 2);
    }
    if (flavour_ == PagesFlavour::Ptr) le(b, 30, mark, 2);
    return b;
}

uint32_t PagesBuilder::add_node(std::array<uint32_t, 4> children, std::array<uint16_t, 4> presence, uint16_t mark) {
    return add_page(node_bytes(children, presence, mark));
}

void PagesBuilder::set_node(uint32_t page, std::array<uint32_t, 4> children, std::array<uint16_t, 4> presence,
                            uint16_t mark) {
    // at() throws for a page never added. The rewrite can name pages added later, or the node
    // itself.
    pages_.at(page) = node_bytes(children, presence, mark);
}

uint32_t PagesBuilder::add_page(const std::vector<uint8_t>& bytes) {
    // build() copies each page into a page_size slot, so longer contents are refused here rather
    // than overrunning the next page.
    if (bytes.size() > page_size_) throw std::length_error("page content larger than the page size");
    pages_.push_back(bytes);
    return static_cast<uint32_t>(pages_.size() - 1);
}

uint32_t PagesBuilder::add_tree_at(uint32_t level, uint32_t x, uint32_t y,
                                   const std::function<uint32_t(uint32_t, uint32_t)>& leaf) {
    // Level 1 asks leaf() for the page at (x, y). Higher levels recurse on four children, with x
    // taken from bit k & 1 and y from k >> 1, so each level doubles the side. Two levels visit (0,
    // 0), (1, 0), (0, 1) and (1, 1).
    if (level <= 1) return leaf(x, y);
    std::array<uint32_t, 4> children{};
    std::array<uint16_t, 4> presence{};
    for (uint32_t k = 0; k < 4; ++k) {
        children[k] = add_tree_at(level - 1, 2 * x + (k & 1), 2 * y + (k >> 1), leaf);
        presence[k] = children[k] != 0 ? 1 : 0;
    }
    // Subtrees without a tile get no node.
    if (children == std::array<uint32_t, 4>{}) return 0;
    // Children are added before their parent, so a node's index is always above its children's.
    return add_node(children, presence);
}

uint32_t PagesBuilder::add_tree(uint32_t levels, const std::function<uint32_t(uint32_t, uint32_t)>& leaf) {
    // When leaf() returns 0 everywhere, the root becomes 0.
    root_ = add_tree_at(levels, 0, 0, leaf);
    return root_;
}

std::vector<uint8_t> PagesBuilder::build() const {
    const size_t header = flavour_ == PagesFlavour::Ptr ? 36 : 44;
    // The output is one slot per page, zero-filled, so short pages are padded. It is never smaller
    // than the header that page 0 holds: size in tiles at 4, depth at 12, page size at 20 and root
    // at 32 or 40.
    std::vector<uint8_t> out(std::max<size_t>(size_t{page_size_} * pages_.size(), header), 0);
    le(out, 4, size_in_tiles_, 4);
    le(out, 12, depth_, 4);
    le(out, 20, page_size_, 4);
    le(out, flavour_ == PagesFlavour::Ptr ? 32 : 40, root_, 4);
    for (size_t p = 1; p < pages_.size(); ++p)
        std::memcpy(out.data() + p * page_size_, pages_[p].data(), pages_[p].size());
    return out;
}

std::filesystem::path PagesBuilder::write(const std::filesystem::path& path) const {
    const auto bytes = build();
    // Parent directories are created first, so the store can go under a fresh virtualtextures
    // folder.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Sizes are big-endian. Block sizes at 56, 60 and 64 sit between layer 2's size at 52 and layer
// 3's at 68, in the order the data follows.
std::vector<uint8_t> PtrTile::bytes() const {
    std::vector<uint8_t> b(96, 0);
    le(b, 30, 4, 2);  // node mark of a present tile
    b[33] = quality[0];
    b[34] = quality[1];
    b[35] = quality[2];
    const size_t size_at[4] = {44, 48, 52, 68};
    for (int l = 0; l < 4; ++l) be(b, size_at[l], static_cast<uint32_t>(layers[l].size()), 4);
    for (int k = 0; k < 3; ++k) be(b, 56 + 4 * k, static_cast<uint32_t>(blocks[k].size()), 4);
    b[77] = default0[0], b[78] = default0[1], b[79] = default0[2];
    b[80] = default1[0], b[81] = default1[1];
    b[82] = default2[0], b[83] = default2[1], b[84] = default2[2];
    b[91] = default3;
    for (int l = 0; l < 3; ++l) b.insert(b.end(), layers[l].begin(), layers[l].end());
    for (const auto& block : blocks) b.insert(b.end(), block.begin(), block.end());
    b.insert(b.end(), layers[3].begin(), layers[3].end());
    return b;
}

// Byte 46 holds flag 4 (one-channel layer 2) and flag 8 (alpha). Layer sizes are 16-bit big-endian
// at 50, 52 and 54, and block sizes at 56, 62, 66 and 70. The 2048 alpha bytes come last, only
// when alpha is set.
std::vector<uint8_t> TangoTile::bytes() const {
    std::vector<uint8_t> b(104, 0);
    b[40] = quality0, b[41] = chroma0, b[42] = quality1, b[43] = quality2;
    b[46] = static_cast<uint8_t>((one_channel_layer2 ? 4 : 0) | (alpha ? 8 : 0));
    for (int l = 0; l < 3; ++l) be(b, 50 + 2 * l, static_cast<uint32_t>(layers[l].size()), 2);
    const size_t block_at[4] = {56, 62, 66, 70};
    for (int k = 0; k < 4; ++k) be(b, block_at[k], static_cast<uint32_t>(blocks[k].size()), 2);
    b[87] = default0;
    b[88] = default1[0], b[89] = default1[1];
    b[90] = default2[0], b[91] = default2[1], b[92] = default2[2];
    for (const auto& layer : layers) b.insert(b.end(), layer.begin(), layer.end());
    for (const auto& block : blocks) b.insert(b.end(), block.begin(), block.end());
    if (alpha) b.insert(b.end(), alpha->begin(), alpha->end());
    return b;
}

}  // namespace kelvor::test::game
