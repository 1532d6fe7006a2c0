/*
 * Checks the tile decoders against what they should show. Each test builds quantised coefficient
 * blocks, codes them with encode_tile_blocks, decodes them through one of the four decode_tile_*
 * entry points into a 128-row RGBA buffer, and compares the result with a double-precision IDCT of
 * the same blocks. place_of, reference_planes and expected_pixel rebuild that reference picture
 * independently of the decoder. Other tests cover the quantisation tables, including a comparison
 * with a JPEG written by Python's PIL; short, corrupt and extreme input; the output pitch; and the
 * output modes.
 */
#include "vtex/tile_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/vtex_builder.hpp"

namespace evil_within {
namespace {

using namespace kelvor::test::game;
using Pixels = std::vector<uint8_t>;
// 128 pixels of 4 bytes each, so rows at this pitch are packed with no gap.
constexpr size_t kPitch = 512;

// Fills the buffer with `fill` before decoding, so bytes the decoder leaves alone can be told from
// written ones. Mode is passed only to the colour layout, and the one-channel call always uses a
// side of 128.
Pixels decode(TileLayout layout, const std::vector<uint8_t>& data, TileParameters p, uint8_t mode = 0,
              size_t pitch = kPitch, uint8_t fill = 0) {
    Pixels out(pitch * 128, fill);
    switch (layout) {
        case TileLayout::Colour: decode_tile_colour(data.data(), pitch, data.size(), p, out.data(), mode); break;
        case TileLayout::OneChannel:
            decode_tile_one_channel(data.data(), pitch, 128, data.size(), p, out.data());
            break;
        case TileLayout::TwoChannel: decode_tile_two_channel(data.data(), pitch, data.size(), p, out.data()); break;
        case TileLayout::TwoChannelSmall:
            decode_tile_two_channel_small(data.data(), pitch, data.size(), p, out.data());
            break;
    }
    return out;
}

// Address of the RGBA bytes of pixel (x, y), at 4 bytes per pixel; there is no bounds check.
const uint8_t* pixel(const Pixels& p, uint32_t x, uint32_t y, size_t pitch = kPitch) {
    return p.data() + y * pitch + x * 4;
}

// Where block n of a layout's stream lies: plane (0 = luminance / A, 1 = C1 /
// B, 2 = C2) and its top-left sample in that plane.
struct BlockPlace {
    int plane;
    int x;
    int y;
};
// Macroblocks are 16 by 16 and there are 8 per row of a 128 tile. Colour: six blocks per
// macroblock, four luminance quarters and then C1 and C2 at half resolution. So n = 13 gives mb 2,
// q 1, plane 0 at (40, 0), and n = 10 gives plane 1 at (8, 0). TwoChannel: eight per macroblock,
// the first four in plane 0. TwoChannelSmall: A and B alternate per 8 by 8 cell, with 16 cells per
// row.
BlockPlace place_of(TileLayout layout, size_t n) {
    switch (layout) {
        case TileLayout::Colour: {
            const int mb = static_cast<int>(n / 6), q = static_cast<int>(n % 6);
            const int mx = (mb % 8) * 16, my = (mb / 8) * 16;
            if (q < 4) return {0, mx + (q & 1) * 8, my + (q >> 1) * 8};
            return {q - 3, mx / 2, my / 2};
        }
        case TileLayout::OneChannel: {
            const int mb = static_cast<int>(n / 4), q = static_cast<int>(n % 4);
            return {0, (mb % 8) * 16 + (q & 1) * 8, (mb / 8) * 16 + (q >> 1) * 8};
        }
        case TileLayout::TwoChannel: {
            const int mb = static_cast<int>(n / 8), q = static_cast<int>(n % 4);
            return {static_cast<int>(n % 8) / 4, (mb % 8) * 16 + (q & 1) * 8, (mb / 8) * 16 + (q >> 1) * 8};
        }
        case TileLayout::TwoChannelSmall: {
            const int cell = static_cast<int>(n / 2);
            return {static_cast<int>(n % 2), (cell % 16) * 8, (cell / 16) * 8};
        }
    }
    // Reached only for a value outside the four layouts, and then gives plane 0 at (0, 0).
    return {};
}

// Reference planes: every block through the double-precision IDCT.
std::vector<std::vector<double>> reference_planes(TileLayout layout, const std::vector<CoefficientBlock>& blocks,
                                                  uint8_t luma_quality, uint8_t chroma_quality) {
    // Always three full 128 by 128 planes. The colour chroma fills only the top-left 64 by 64,
    // one-channel uses only plane 0, and two-channel layouts use planes 0 and 1.
    std::vector<std::vector<double>> planes(3, std::vector<double>(128 * 128, 0.0));
    const auto luma = quant_table_for(luma_quality, annex_k_luminance_quant());
    const auto chroma = quant_table_for(chroma_quality, annex_k_chrominance_quant());
    for (size_t n = 0; n < blocks.size(); ++n) {
        const auto at = place_of(layout, n);
        // Dequantises with the same table choice random_blocks quantised with, so the reference
        // undoes the encoding exactly apart from rounding.
        const auto samples = reference_idct(blocks[n], uses_chroma_tables(layout, n) ? chroma : luma);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) planes[at.plane][(at.y + y) * 128 + at.x + x] = samples[y * 8 + x];
    }
    return planes;
}

double clamp_byte(double v) { return std::clamp(v, 0.0, 255.0); }

// The pixel a layout should show from the reference planes.
std::array<double, 4> expected_pixel(TileLayout layout, const std::vector<std::vector<double>>& planes, int x, int y,
                                     uint8_t mode) {
    // Colour reads chroma at (x / 2, y / 2). Mode 0 offsets red by 128, green by 0 and blue by
    // 384, while mode 1 offsets every channel by 128. With all samples 0, mode 0 gives (128, 0,
    // 255) after the clamp of 384, and mode 1 gives grey 128.
    const double a = planes[0][y * 128 + x];
    switch (layout) {
        case TileLayout::Colour: {
            const double c1 = planes[1][(y / 2) * 128 + x / 2], c2 = planes[2][(y / 2) * 128 + x / 2];
            if (mode == 0) return {clamp_byte(a + c1 - c2 + 128), clamp_byte(a + c2), clamp_byte(a - c1 - c2 + 384), 255};
            return {clamp_byte(a + c1 - c2 + 128), clamp_byte(a + c2 + 128), clamp_byte(a - c1 - c2 + 128), 255};
        }
        case TileLayout::OneChannel: {
            const double g = clamp_byte(a + 128);
            return {g, g, g, 255};
        }
        // Both two-channel layouts: red from plane 0, green from plane 1, blue always 0.
        default: return {clamp_byte(a + 128), clamp_byte(planes[1][y * 128 + x] + 128), 0, 255};
    }
}

// Blocks of random samples (smooth ramps plus noise, within about +-110)
// transformed and quantised with the tables of the qualities.
std::vector<CoefficientBlock> random_blocks(TileLayout layout, uint32_t seed, uint8_t luma_quality,
                                            uint8_t chroma_quality) {
    // The seed fixes the blocks, so a failing case repeats exactly.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> level(-60, 60), slope(-4, 4), noise(-25, 25);
    const auto luma = quant_table_for(luma_quality, annex_k_luminance_quant());
    const auto chroma = quant_table_for(chroma_quality, annex_k_chrominance_quant());
    // One block per slot of the layout; each one's samples are a flat level plus a ramp along x
    // and y plus noise, quantised per block.
    std::vector<CoefficientBlock> blocks(blocks_per_tile(layout));
    for (size_t n = 0; n < blocks.size(); ++n) {
        const double base = level(rng), sx = slope(rng), sy = slope(rng);
        std::array<double, 64> samples{};
        for (int i = 0; i < 64; ++i) samples[i] = base + sx * (i % 8) + sy * (i / 8) + noise(rng);
        blocks[n] = forward_dct_quantise(samples, uses_chroma_tables(layout, n) ? chroma : luma);
    }
    return blocks;
}

// Worked entries: at quality 25, a base of 100 becomes 200 and a base of 130 clamps to 255. At
// quality 75, a base of 16 becomes 8 and a base of 1 would become 0, so it is raised to 1.
TEST(TileDecoder, QuantisationTablesFollowTheQualityScale) {
    const auto& k1 = annex_k_luminance_quant();
    const auto& k2 = annex_k_chrominance_quant();
    struct Case {
        uint8_t quality;
        std::function<uint16_t(uint8_t)> entry;  // from the base value
    };
    const Case cases[] = {
        {0, [](uint8_t) { return uint16_t{255}; }},                  // scale 5000: every entry clamps
        {50, [](uint8_t k) { return uint16_t{k}; }},                 // scale 100: the base table
        {101, [](uint8_t) { return uint16_t{1}; }},                  // scale 0
        {255, [](uint8_t) { return uint16_t{1}; }},
        {25, [](uint8_t k) { return static_cast<uint16_t>(std::min(255, 2 * k)); }},  // scale 200, b 512
        {75, [](uint8_t k) { return static_cast<uint16_t>(std::max(1, 128 * k / 256)); }},  // scale 50, b 128
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.quality));
        const auto luma = tile_detail::scale_quant_table(c.quality, tile_detail::luminance_quant_base());
        const auto chroma = tile_detail::scale_quant_table(c.quality, tile_detail::chrominance_quant_base());
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(luma[i], c.entry(k1[i])) << i;
            EXPECT_EQ(chroma[i], c.entry(k2[i])) << i;
        }
        // The luminance result must also equal quant_table_for for each listed quality, not just
        // follow the per-entry formula.
        EXPECT_EQ(luma, quant_table_for(c.quality, k1));
    }
    // Every quality agrees with the independent formula.
    for (int q = 0; q < 256; ++q)
        EXPECT_EQ(tile_detail::scale_quant_table(uint8_t(q), tile_detail::chrominance_quant_base()),
                  quant_table_for(uint8_t(q), k2))
            << q;
}

// The encoder's tables against those libjpeg writes into a baseline JPEG at
// quality 50 (its scale 100 keeps the quantisation bases as they are).
TEST(TileDecoder, EncoderTablesMatchLibjpeg) {
    // Walks the JPEG segments from offset 2, just past the start marker. For each Huffman table
    // segment (0xC4) it prints "H", the class/id byte, the 16 counts and the values. For each
    // quantisation segment (0xDB) it prints "Q", the id byte and 64 entries. It stops at the start
    // of scan (0xDA).
    const char* script = R"PY(
import io, sys
from PIL import Image
b = io.BytesIO()
Image.new("YCbCr", (16, 16)).save(b, "JPEG", quality=50, optimize=False, subsampling=2)
d = b.getvalue(); i = 2
while i < len(d):
    m = d[i + 1]; n = (d[i + 2] << 8) | d[i + 3]; seg = d[i + 4:i + 2 + n]; j = 0
    if m == 0xC4:
        while j < len(seg):
            c = sum(seg[j + 1:j + 17])
            print("H", seg[j], *seg[j + 1:j + 17 + c]); j += 17 + c
    if m == 0xDB:
        while j < len(seg):
            print("Q", seg[j], *seg[j + 1:j + 65]); j += 65
    if m == 0xDA: break
    i += 2 + n
)PY";
    kelvor::test::TempDir dir;
    const auto path = dir.write("tables.py", std::string(script));
    std::string output;
    // The script must exit with 0; its printed lines are captured in `output`.
    ASSERT_EQ(kelvor::test::run_command(kelvor::test::python() + " " + path.string(), &output), 0);
    std::istringstream lines(output);
    std::string line;
    int seen = 0;
    // A quantisation segment stores its entries in zig-zag order. This table gives the row-major
    // index of zig-zag position k, so the base tables can be compared in their natural order.
    constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        char kind;
        int id;
        in >> kind >> id;
        std::vector<int> values;
        for (int v; in >> v;) values.push_back(v);
        if (kind == 'Q') {
            // Table id 0 is checked against the luminance base and any other id against the
            // chrominance base.
            const auto& base = id == 0 ? annex_k_luminance_quant() : annex_k_chrominance_quant();
            ASSERT_EQ(values.size(), 64u);
            for (int k = 0; k < 64; ++k) EXPECT_EQ(values[k], base[kZigZag[k]]) << "table " << id << " at " << k;
        } else {
            // The low nibble of the byte is the table number and the high nibble is the class. The
            // expected line is the 16 counts followed by the values, the same order the script
            // prints them in.
            const auto& counts = annex_k_huffman((id & 15) != 0, (id >> 4) != 0);
            std::vector<int> want(counts.bits.begin(), counts.bits.end());
            want.insert(want.end(), counts.values.begin(), counts.values.end());
            EXPECT_EQ(values, want) << "Huffman table " << id;
        }
        ++seen;
    }
    // Every H and Q line counts, so the JPEG must hold six tables in all.
    EXPECT_EQ(seen, 6);
}

// Quality 101 scales every quantisation entry to 1, so dequantisation leaves the DC unchanged. A
// DC of 8 times a level in -12..12 then decodes to a flat block of that level, and the result must
// match the reference exactly.
TEST(TileDecoder, EndOfBlockOnlyBlocksAreFlat) {
    // DC values that are multiples of 8 after dequantisation decode to exact
    // flat areas of DC / 8.
    for (TileLayout layout :
         {TileLayout::Colour, TileLayout::OneChannel, TileLayout::TwoChannel, TileLayout::TwoChannelSmall}) {
        SCOPED_TRACE(int(layout));
        std::vector<CoefficientBlock> blocks(blocks_per_tile(layout));
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> level(-12, 12);
        for (auto& b : blocks) {
            b.fill(0);
            b[0] = static_cast<int16_t>(8 * level(rng));
        }
        const auto data = encode_tile_blocks(layout, blocks);
        const auto planes = reference_planes(layout, blocks, 101, 101);
        for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
            // Mode only affects the colour layout, so mode 1 is skipped for the others.
            if (mode == 1 && layout != TileLayout::Colour) continue;
            const auto out = decode(layout, data, {101, 101, 0}, mode);
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x) {
                    const auto want = expected_pixel(layout, planes, x, y, mode);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(pixel(out, x, y)[c], std::lround(want[c])) << x << "," << y << " c" << c;
                }
        }
    }

    // All samples 0: mid-grey in mode 1, (128, 0, 255) in mode 0.
    const std::vector<CoefficientBlock> zero(blocks_per_tile(TileLayout::Colour), CoefficientBlock{});
    // Zero coefficients dequantise to zero at any quality, so quality 50 here does not change the
    // result.
    const auto data = encode_tile_blocks(TileLayout::Colour, zero);
    const auto grey = decode(TileLayout::Colour, data, {50, 50, 0}, 1);
    const auto mode0 = decode(TileLayout::Colour, data, {50, 50, 0}, 0);
    for (int i = 0; i < 128 * 128; ++i) {
        ASSERT_EQ(std::vector<uint8_t>(grey.begin() + 4 * i, grey.begin() + 4 * i + 4),
                  (std::vector<uint8_t>{128, 128, 128, 255}));
        ASSERT_EQ(std::vector<uint8_t>(mode0.begin() + 4 * i, mode0.begin() + 4 * i + 4),
                  (std::vector<uint8_t>{128, 0, 255, 255}));
    }
}

// Each case gets the next seed, so the cases differ but stay reproducible. Mixed qualities check
// that luminance and chrominance blocks take their own tables.
TEST(TileDecoder, MatchesDoublePrecisionReference) {
    struct Case {
        TileLayout layout;
        uint8_t luma, chroma, mode;
    };
    const Case cases[] = {
        {TileLayout::Colour, 50, 50, 0},         {TileLayout::Colour, 85, 30, 1},
        {TileLayout::OneChannel, 50, 0, 0},      {TileLayout::OneChannel, 95, 0, 0},
        {TileLayout::TwoChannel, 70, 0, 0},      {TileLayout::TwoChannelSmall, 40, 0, 0},
        {TileLayout::TwoChannelSmall, 101, 0, 0},
    };
    uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.layout) << " q" << int(c.luma) << "/" << int(c.chroma));
        const auto blocks = random_blocks(c.layout, seed++, c.luma, c.chroma);
        const auto data = encode_tile_blocks(c.layout, blocks);
        const auto planes = reference_planes(c.layout, blocks, c.luma, c.chroma);
        const auto out = decode(c.layout, data, {c.luma, c.chroma, 77}, c.mode);
        double worst = 0, total = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                const auto want = expected_pixel(c.layout, planes, x, y, c.mode);
                for (int ch = 0; ch < 4; ++ch) {
                    const double e = std::abs(pixel(out, x, y)[ch] - want[ch]);
                    worst = std::max(worst, e);
                    total += e;
                }
            }
        // Within one level of the exact transform; a colour pixel sums three samples.
        EXPECT_LE(worst, c.layout == TileLayout::Colour ? 2.0 : 1.0);
        // Mean absolute error over every byte, alpha included, so it is averaged over 128 * 128 *
        // 4 values.
        EXPECT_LE(total / (128 * 128 * 4), 0.35);
    }
}

// Each input is fed to all four decoders with quality 0, which by the table test gives the
// coarsest scale, every entry 255.
TEST(TileDecoder, ShortCorruptAndExtremeDataStayInBounds) {
    const auto full = realistic_tile(TileLayout::Colour, 60, 3);
    const auto whole = decode(TileLayout::Colour, full, {60, 60, 0}, 1);
    std::mt19937 rng(11);
    std::vector<std::vector<uint8_t>> inputs;
    // A cut of 0 gives an empty input; the others stop mid-stream and one byte short of the end.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, full.size() / 2, full.size() / 2 + 1, full.size() - 1})
        inputs.emplace_back(full.begin(), full.begin() + cut);
    inputs.emplace_back(4096, 0xFF);  // windows that match no code
    std::vector<uint8_t> noise(3001);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    inputs.push_back(noise);

    // Largest values the tables can code at the coarsest quantisation: the
    // transform wraps instead of overflowing.
    for (TileLayout layout : {TileLayout::Colour, TileLayout::TwoChannelSmall}) {
        std::vector<CoefficientBlock> big(blocks_per_tile(layout));
        for (size_t n = 0; n < big.size(); ++n) {
            // Neighbouring blocks alternate between -1023 and 1023, so each DC difference is 2046.
            // Every coefficient is this large, which pushes the transform to its extremes.
            big[n].fill(n % 2 ? 1023 : -1023);
            big[n][0] = static_cast<int16_t>(n % 2 ? 1023 : -1023);  // differences of 2046
        }
        inputs.push_back(encode_tile_blocks(layout, big));
    }

    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        // Heap copies of exactly the input's length, so a read past the end is caught.
        std::vector<uint8_t> exact(input);
        // An empty input is passed as a null pointer with size 0, so the decoders must cope with
        // both.
        const uint8_t* data = exact.empty() ? nullptr : exact.data();
        for (TileLayout layout :
             {TileLayout::Colour, TileLayout::OneChannel, TileLayout::TwoChannel, TileLayout::TwoChannelSmall}) {
            Pixels out(kPitch * 128, 0);
            const TileParameters p{0, 0, 0};
            switch (layout) {
                case TileLayout::Colour: decode_tile_colour(data, kPitch, exact.size(), p, out.data(), 1); break;
                case TileLayout::OneChannel:
                    decode_tile_one_channel(data, kPitch, 128, exact.size(), p, out.data());
                    break;
                case TileLayout::TwoChannel: decode_tile_two_channel(data, kPitch, exact.size(), p, out.data()); break;
                case TileLayout::TwoChannelSmall:
                    decode_tile_two_channel_small(data, kPitch, exact.size(), p, out.data());
                    break;
            }
            // Every pixel written: alpha 255 everywhere, blue 0 for two channels.
            for (int i = 0; i < 128 * 128; ++i) {
                ASSERT_EQ(out[4 * i + 3], 255) << i;
                if (layout == TileLayout::TwoChannel || layout == TileLayout::TwoChannelSmall) {
                    ASSERT_EQ(out[4 * i + 2], 0) << i;
                }
            }
        }
    }

    // A tile cut in half still decodes its first macroblock as the whole one does.
    const std::vector<uint8_t> half(full.begin(), full.begin() + full.size() / 2);
    const auto cut = decode(TileLayout::Colour, half, {60, 60, 0}, 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(pixel(cut, x, y)[c], pixel(whole, x, y)[c]);
}

TEST(TileDecoder, OutputRowPitchAndModesLimitWrites) {
    const auto data = realistic_tile(TileLayout::Colour, 50, 5);
    const auto packed = decode(TileLayout::Colour, data, {50, 50, 0}, 0);
    // A wider pitch writes the same pixels and leaves the row tails alone.
    const size_t pitch = 600;
    // At pitch 600 each row has 88 bytes past the 512 pixel bytes. These keep the 0xAB fill, so
    // the decoder writes only 128 pixels per row.
    const auto wide = decode(TileLayout::Colour, data, {50, 50, 0}, 0, pitch, 0xAB);
    for (int y = 0; y < 128; ++y) {
        ASSERT_TRUE(std::equal(packed.begin() + y * kPitch, packed.begin() + (y + 1) * kPitch, wide.begin() + y * pitch));
        ASSERT_TRUE(std::all_of(wide.begin() + y * pitch + kPitch, wide.begin() + (y + 1) * pitch,
                                [](uint8_t b) { return b == 0xAB; }));
    }
    // Modes other than 0 and 1 write nothing.
    const auto none = decode(TileLayout::Colour, data, {50, 50, 0}, 2, kPitch, 0xCD);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](uint8_t b) { return b == 0xCD; }));
    // A smaller one-channel side codes fewer macroblocks per row.
    std::vector<CoefficientBlock> blocks(16);
    for (size_t n = 0; n < blocks.size(); ++n) {
        blocks[n].fill(0);
        blocks[n][0] = static_cast<int16_t>(8 * n);
    }
    const auto small = encode_tile_blocks(TileLayout::OneChannel, blocks);
    Pixels out(kPitch * 128, 0);
    // With side 32 there are 2 macroblocks per row instead of 8, so macroblock 2 moves from x 32
    // to the start of row 16.
    decode_tile_one_channel(small.data(), kPitch, 32, small.size(), {101, 0, 0}, out.data());
    // Macroblock 1 (blocks 4 to 7) is the top-right one of a 32-pixel side; block 5 is its top-right quarter.
    EXPECT_EQ(pixel(out, 24, 0)[0], 128 + 5);
    // Macroblock 2 starts the second row.
    EXPECT_EQ(pixel(out, 0, 16)[0], 128 + 8);
}

}  // namespace
}  // namespace evil_within
