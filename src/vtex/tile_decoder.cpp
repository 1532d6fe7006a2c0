/*
 * Turns a headerless stream of Huffman-coded 8 x 8 DCT blocks into 128 x 128 RGBA8 pixels.
 * TileBitReader supplies bits to decode_huffman, whose tables build_huffman computes at compile
 * time from the fixed counts and symbols. decode_block turns each block into 64 coefficients in
 * natural order and carries a DC predictor per channel from block to block. idct_8x8 dequantises
 * with a table from scale_quant_table, then runs a 32-bit row pass and a 16-bit column pass. The
 * four public decoders differ only in how blocks are grouped into macroblocks and how channels map
 * to pixels; each keeps its state on its own stack.
 */
#include "vtex/tile_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace evil_within {

namespace {

// --- Fixed tables -------------------------------------------------------------

// Quantisation base tables (natural order).
constexpr std::array<uint8_t, 64> kLuminanceQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr std::array<uint8_t, 64> kChrominanceQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// Position in coding order to natural index; runs that pass position 63
// land on 63.
constexpr std::array<uint8_t, 80> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,  //
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

// Huffman tables as code counts per length 1..16 and symbols in code order.
constexpr uint8_t kLumDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Each DC symbol is a category: the number of extra bits that follow, which hold the signed
// difference from the previous block's DC value. The counts in kLumDcBits sum to 12, one code for
// each symbol listed here.
constexpr uint8_t kLumDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kChromDcBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kChromDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The last count, 0x7d, is the number of 16-bit codes, and all sixteen counts sum to 162, the
// length of kLumAcVals. decode_block reads an AC symbol as a zero run in its high nibble and a
// coefficient size in its low nibble.
constexpr uint8_t kLumAcBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kLumAcVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};
constexpr uint8_t kChromAcBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kChromAcVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// A canonical Huffman table ready for decoding: codes of up to 8 bits in one
// lookup, longer ones by the largest code of each length.
struct HuffmanTable {
    // Indexed by the next 8 bits of the stream. build_huffman fills every entry whose top bits
    // form a code of up to 8 bits, which is 2^(8 - length) entries per code.
    uint8_t fast_length[256] = {};  // 0: the code is longer than 8 bits
    uint8_t fast_symbol[256] = {};
    int32_t max_code[18] = {};      // largest code of each length, -1 when none
    // decode_huffman adds this to a code longer than 8 bits to get that code's index in symbols.
    int32_t value_offset[17] = {};  // symbol index minus code, per length
    uint8_t symbols[256] = {};
    uint16_t symbol_count = 0;
};

// Assigns canonical codes. Codes of one length are consecutive, and the first code of each length
// is one past the last code of the previous length, doubled. With kLumDcBits, length 2 has code 00
// for symbol 0, length 3 has codes 010 to 110 for symbols 1 to 5, and length 4 has code 1110 for
// symbol 6. Symbol 0 then fills fast entries 0 to 63, and value_offset[3] is 1 - 2 = -1.
constexpr HuffmanTable build_huffman(const uint8_t (&bits)[16], const uint8_t* values, size_t count) {
    HuffmanTable t{};
    t.symbol_count = static_cast<uint16_t>(count);
    for (size_t i = 0; i < count; ++i) t.symbols[i] = values[i];
    int32_t code = 0;
    int32_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = bits[length - 1];
        // Set before this length's codes are counted, so it maps the first code of this length to
        // its first symbol, and each later code of the length to the symbol after.
        t.value_offset[length] = k - code;
        if (n == 0) {
            t.max_code[length] = -1;
        } else {
            for (int i = 0; i < n; ++i) {
                if (length <= 8) {
                    // Every 8-bit window that starts with this code.
                    const int shift = 8 - length;
                    // A 2-bit code fills 64 entries and an 8-bit code fills one; longer codes
                    // leave their entries at 0.
                    for (int fill = 0; fill < (1 << shift); ++fill) {
                        const int index = ((code + i) << shift) | fill;
                        t.fast_length[index] = static_cast<uint8_t>(length);
                        t.fast_symbol[index] = values[k + i];
                    }
                }
            }
            code += n;
            k += n;
            t.max_code[length] = code - 1;
        }
        // The doubling keeps every shorter code from being a prefix of a longer one.
        code <<= 1;
    }
    t.max_code[17] = std::numeric_limits<int32_t>::max();
    return t;
}

constexpr HuffmanTable kLumDc = build_huffman(kLumDcBits, kLumDcVals, 12);
constexpr HuffmanTable kChromDc = build_huffman(kChromDcBits, kChromDcVals, 12);
constexpr HuffmanTable kLumAc = build_huffman(kLumAcBits, kLumAcVals, 162);
constexpr HuffmanTable kChromAc = build_huffman(kChromAcBits, kChromAcVals, 162);

// Row factors of the inverse DCT (fixed-point AP-922 scheme), computed once.
struct IdctTables {
    int16_t rows[4][32];   // f = c4, c1, c2, c3
};

// Entry rows[f][n] is round(c(factors[f]) * c(|p|) * 32768), carrying the sign of pattern[n]. For
// f = 0 and n = 0 this is cos(pi/4)^2 * 32768 = 16384. The largest magnitude, c(1)^2 * 32768,
// rounds to 31521, so every entry fits in int16.
IdctTables make_idct_tables() {
    const double pi = 3.14159265358979323846;
    auto c = [&](int k) { return std::cos(k * pi / 16.0); };
    // Signs and cosine indices of the pattern; index 0 stands for c4 in the
    // sense of "cos(4 pi / 16)".
    const int pattern[32] = {4, 2, 4, 6, 4, 6, -4, -2, 4, -6, -4, 2, 4, -2, 4, -6,
                             1, 3, 5, 7, 3, -7, -1, -5, 5, -1, 7, 3, 7, -5, 3, -1};
    const int factors[4] = {4, 1, 2, 3};
    IdctTables t{};
    for (int f = 0; f < 4; ++f) {
        for (int n = 0; n < 32; ++n) {
            const int p = pattern[n];
            const double magnitude = c(factors[f]) * c(p < 0 ? -p : p) * 32768.0;
            const int value = static_cast<int>(std::floor(magnitude + 0.5));
            t.rows[f][n] = static_cast<int16_t>(p < 0 ? -value : value);
        }
    }
    return t;
}

// std::cos is not constexpr, so this table is filled during static initialisation and is only read
// after that.
const IdctTables kIdct = make_idct_tables();

// Rows 0 and 4 use the c4 set, rows 1 and 7 the c1 set, rows 2 and 6 the c2 set, and rows 3 and 5
// the c3 set.
constexpr int kRowTable[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// Added to every even sum before the >> 11. For row 0, 65536 becomes 32 in each entry of the row.
// The column pass adds row 0 with weight one into every output, so each output gains 32 before its
// final >> 6, which is one half and makes that shift round to nearest. An all-zero row stores
// rounder >> 11: 32 for row 0, 1 for rows 1 and 2, and 0 for the others.
constexpr int32_t kRowRounder[8] = {65536, 2901, 2260, 1704, 1024, 455, 512, 374};
constexpr uint16_t kT1 = 13036;
constexpr uint16_t kT2 = 27146;
constexpr uint16_t kT3 = 43790;
constexpr uint16_t kC4 = 46341;

// --- Bit reader ---------------------------------------------------------------

// Bits most significant first, refilled 16 at a time. Past the end of the
// data the byte at the read position is repeated (the last byte of an odd
// length), and zero bytes are supplied once the position itself is past the
// end, so no read leaves the buffer.
struct TileBitReader {
    const uint8_t* data;
    size_t length;
    size_t position = 0;
    // Bytes not yet taken by refill, reduced by 2 on each refill. A negative value means the
    // reader has passed the end.
    int32_t bytes_left;
    // refill runs only when fewer bits remain than were asked for, and at most 16 are asked for.
    // This count therefore stays at most 31, and the unconsumed bits always fit in `bits`.
    int32_t bit_count = 0;
    uint32_t bits = 0;

    TileBitReader(const uint8_t* d, size_t n)
        : data(d), length(n),
          bytes_left(static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max()))) {}

    uint8_t byte_at(size_t p) const noexcept { return p < length ? data[p] : 0; }

    // With 3 bytes, the first refill leaves bytes_left at 1 and takes bytes 0 and 1, moving
    // position to 2. The next refill leaves -1, so byte 2 is doubled and position stays at 2;
    // every later refill doubles byte 2 again. With 4 bytes, the third refill finds position 4 and
    // supplies zeros.
    void refill() noexcept {
        // Refills happen at most once per symbol, so this never nears the limit;
        // the guard keeps the counter defined on any input.
        if (bytes_left > std::numeric_limits<int32_t>::min() + 2) bytes_left -= 2;
        uint32_t next;
        if (bytes_left >= 0) {
            next = (uint32_t{byte_at(position)} << 8) | byte_at(position + 1);
            position += 2;
        } else {
            const uint32_t b = byte_at(position);
            next = (b << 8) | b;
        }
        bits = (bits << 16) | next;
        bit_count += 16;
    }

    uint32_t peek(int n) noexcept {
        if (bit_count < n) refill();
        return (bits >> (bit_count - n)) & ((1u << n) - 1);
    }
    void consume(int n) noexcept { bit_count -= n; }
    uint32_t read(int n) noexcept {
        // Category 0 carries no extra bits, so the reader is left untouched.
        if (n == 0) return 0;
        const uint32_t v = peek(n);
        consume(n);
        return v;
    }
};

// Every code of up to 8 bits fills all the fast entries it prefixes, so a fast_length of zero
// means the code is longer, and only lengths 9 to 16 remain to try. For those, canonical order
// makes the first length whose prefix is at most max_code[length] the code's length. Its symbol
// index is the prefix plus value_offset[length].
int decode_huffman(TileBitReader& reader, const HuffmanTable& table) noexcept {
    const uint32_t window8 = reader.peek(8);
    if (table.fast_length[window8] != 0) {
        reader.consume(table.fast_length[window8]);
        return table.fast_symbol[window8];
    }
    const uint32_t window16 = reader.peek(16);
    for (int length = 9; length <= 16; ++length) {
        const int32_t code = static_cast<int32_t>(window16 >> (16 - length));
        if (code <= table.max_code[length]) {
            reader.consume(length);
            const int32_t index = code + table.value_offset[length];
            // An index outside the listed symbols gives symbol 0, the same result as an unmatched
            // code below.
            if (index < 0 || index >= table.symbol_count) return 0;
            return table.symbols[index];
        }
    }
    // No code matches (all-ones window of corrupt data): take the 16 bits as
    // a zero symbol, an end of block or a zero difference.
    reader.consume(16);
    return 0;
}

// The signed value of `t` extra bits.
int32_t extend(uint32_t v, int t) noexcept {
    if (t == 0) return 0;
    return v < (1u << (t - 1)) ? static_cast<int32_t>(v) + 1 - (1 << t) : static_cast<int32_t>(v);
}

// Reads one block: a DC category with its extra bits, then AC symbols until an end of block or
// until position 63 is passed. Coefficients are written in natural order through kZigZag, and
// every position not written stays zero from the memset. The predictor is shared by all blocks of
// one channel, so blocks must be decoded in stream order, including blocks whose pixels are never
// written.
void decode_block(TileBitReader& reader, const HuffmanTable& dc, const HuffmanTable& ac, int32_t& predictor,
                  int16_t* block) noexcept {
    std::memset(block, 0, 64 * sizeof(int16_t));
    const int t = decode_huffman(reader, dc) & 15;
    const int32_t difference = extend(reader.read(t), t);
    // Wrapping add: the predictor never stops a tile, however long it runs.
    predictor = static_cast<int32_t>(static_cast<uint32_t>(predictor) + static_cast<uint32_t>(difference));
    block[0] = static_cast<int16_t>(predictor);
    int k = 1;
    while (k <= 63) {
        const int rs = decode_huffman(reader, ac);
        const int r = rs >> 4;
        const int s = rs & 15;
        if (s > 0) {
            // Since k <= 63 and r <= 15, k + r is at most 78. The 80-entry kZigZag sends any
            // overrun to position 63 rather than past the block. k then moves past the run and
            // this coefficient, and any value beyond 63 ends the loop.
            block[kZigZag[k + r]] = static_cast<int16_t>(extend(reader.read(s), s));
            k += r + 1;
        } else if (rs < 240) {
            break;
        } else {
            k += 16;
        }
    }
}

// --- Quantisation and inverse DCT ----------------------------------------------

int16_t add16(int32_t a, int32_t b) noexcept { return static_cast<int16_t>(a + b); }
int16_t sub16(int32_t a, int32_t b) noexcept { return static_cast<int16_t>(a - b); }
// A signed 16-bit value times an unsigned 16-bit constant, high half.
int16_t mul16(int16_t x, uint16_t c) noexcept { return static_cast<int16_t>((int32_t{x} * int32_t{c}) >> 16); }

// Row pass in wrapping 32-bit arithmetic (unsigned, so corrupt input cannot
// overflow a signed value); the results are reinterpreted as signed before
// the arithmetic shift.
void idct_rows(int16_t* block) noexcept {
    // For each row, outputs i and 7 - i are the even sum plus and minus the odd sum, scaled down
    // by 2^11. Even sums use coefficients 0, 2, 4 and 6 with table entries 0 to 15; odd sums use
    // coefficients 1, 3, 5 and 7 with entries 16 to 31.
    for (int r = 0; r < 8; ++r) {
        int16_t* x = block + 8 * r;
        const int16_t* t = kIdct.rows[kRowTable[r]];
        const uint32_t rounder = static_cast<uint32_t>(kRowRounder[r]);
        uint64_t low, high;
        std::memcpy(&low, x, 8);
        std::memcpy(&high, x + 4, 8);
        if ((low | high) == 0) {
            // An empty row (most of them in real data) yields its rounder alone.
            std::fill(x, x + 8, static_cast<int16_t>(kRowRounder[r] >> 11));
            continue;
        }
        uint32_t even[4], odd[4];
        for (int i = 0; i < 4; ++i) {
            even[i] = static_cast<uint32_t>(t[4 * i] * x[0]) + static_cast<uint32_t>(t[4 * i + 1] * x[2]) +
                      static_cast<uint32_t>(t[4 * i + 2] * x[4]) + static_cast<uint32_t>(t[4 * i + 3] * x[6]) +
                      rounder;
            odd[i] = static_cast<uint32_t>(t[16 + 4 * i] * x[1]) + static_cast<uint32_t>(t[16 + 4 * i + 1] * x[3]) +
                     static_cast<uint32_t>(t[16 + 4 * i + 2] * x[5]) + static_cast<uint32_t>(t[16 + 4 * i + 3] * x[7]);
        }
        for (int i = 0; i < 4; ++i) {
            // The cast to int32 before the shift makes the shift arithmetic, so negative results
            // keep their sign.
            x[i] = static_cast<int16_t>(static_cast<int32_t>(even[i] + odd[i]) >> 11);
            x[7 - i] = static_cast<int16_t>(static_cast<int32_t>(even[i] - odd[i]) >> 11);
        }
    }
}

// Column pass on all eight columns at once (16-bit lanes).
void idct_columns(int16_t* block) noexcept {
    int16_t* x0 = block;
    int16_t* x1 = block + 8;
    int16_t* x2 = block + 16;
    int16_t* x3 = block + 24;
    int16_t* x4 = block + 32;
    int16_t* x5 = block + 40;
    int16_t* x6 = block + 48;
    int16_t* x7 = block + 56;
    // add16, sub16 and mul16 truncate every intermediate to 16 bits, so each column step wraps in
    // int16 instead of carrying extra precision.
    for (int c = 0; c < 8; ++c) {
        const int16_t tp17 = add16(x1[c], mul16(x7[c], kT1));
        const int16_t tm17 = sub16(mul16(x1[c], kT1), x7[c]);
        const int16_t tp35 = add16(x3[c], mul16(x5[c], kT3));
        const int16_t tm35 = sub16(x5[c], mul16(x3[c], kT3));
        const int16_t tp26 = add16(x2[c], mul16(x6[c], kT2));
        const int16_t tm26 = sub16(mul16(x2[c], kT2), x6[c]);
        const int16_t s04 = add16(x0[c], x4[c]);
        const int16_t d04 = sub16(x0[c], x4[c]);
        const int16_t a0 = add16(s04, tp26);
        const int16_t a3 = sub16(s04, tp26);
        const int16_t a1 = add16(d04, tm26);
        const int16_t a2 = sub16(d04, tm26);
        const int16_t b0 = add16(tp17, tp35);
        const int16_t b3 = add16(tm17, tm35);
        const int16_t d17 = sub16(tp17, tp35);
        const int16_t e17 = sub16(tm17, tm35);
        const int16_t b1 = mul16(add16(d17, e17), kC4);
        const int16_t b2 = mul16(sub16(d17, e17), kC4);
        // The final >> 6 removes the last of the fixed-point scale.
        x0[c] = static_cast<int16_t>(add16(a0, b0) >> 6);
        x1[c] = static_cast<int16_t>(add16(a1, b1) >> 6);
        x2[c] = static_cast<int16_t>(add16(a2, b2) >> 6);
        x3[c] = static_cast<int16_t>(add16(a3, b3) >> 6);
        x4[c] = static_cast<int16_t>(sub16(a3, b3) >> 6);
        x5[c] = static_cast<int16_t>(sub16(a2, b2) >> 6);
        x6[c] = static_cast<int16_t>(sub16(a1, b1) >> 6);
        x7[c] = static_cast<int16_t>(sub16(a0, b0) >> 6);
    }
}

uint8_t clamp_byte(int32_t v) noexcept { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

inline void put_pixel(uint8_t* output, size_t row_pitch, uint32_t x, uint32_t y, uint8_t r, uint8_t g,
                      uint8_t b) noexcept {
    uint8_t* p = output + size_t{y} * row_pitch + size_t{x} * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

}  // namespace

namespace tile_detail {

// Maps quality to a scale: 0 gives 5000, the same as 1; 1 to 49 give 5000 / quality; 50 to 100
// give 200 - 2 * quality; anything above 100 gives 0. Quality 50 leaves the base unchanged.
// Quality 75 halves it, so 16 becomes 8. Quality 10 multiplies it by five, so 16 becomes 80.
// Quality 100 gives a table of ones after the clamp to 1..255.
std::array<uint16_t, 64> scale_quant_table(uint8_t quality, const std::array<uint8_t, 64>& base) noexcept {
    int32_t scale;
    if (quality == 0) scale = 5000;
    else if (quality > 100) scale = 0;
    else if (quality >= 50) scale = 200 - 2 * quality;
    else scale = 5000 / quality;
    // 36701 / 65536 is about 0.56, so b is about 2.56 * scale and b * base / 256 is about scale *
    // base / 100. For scale 100, b = 200 + 56 = 256.
    const int32_t b = 2 * scale + ((scale * 36701) >> 16);
    std::array<uint16_t, 64> table{};
    for (size_t n = 0; n < 64; ++n)
        table[n] = static_cast<uint16_t>(std::clamp<int32_t>(b * base[n] / 256, 1, 255));
    return table;
}

const std::array<uint8_t, 64>& luminance_quant_base() noexcept { return kLuminanceQuant; }
const std::array<uint8_t, 64>& chrominance_quant_base() noexcept { return kChrominanceQuant; }

void idct_8x8(int16_t* block, const std::array<uint16_t, 64>& table) noexcept {
    for (size_t n = 0; n < 64; ++n) block[n] = static_cast<int16_t>(int32_t{block[n]} * int32_t{table[n]});
    idct_rows(block);
    idct_columns(block);
}

}  // namespace tile_detail

using tile_detail::idct_8x8;
using tile_detail::scale_quant_table;

// Each of the 64 macroblocks holds four luminance blocks, then one block of each chrominance
// channel. Each of the three channels has its own predictor. Parameter byte 0 selects the
// luminance table and byte 1 the chrominance table.
void decode_tile_colour(const uint8_t* data, size_t row_pitch, size_t data_length, TileParameters parameters,
                        uint8_t* output, uint8_t mode) noexcept {
    const auto luma_q = scale_quant_table(parameters[0], kLuminanceQuant);
    const auto chroma_q = scale_quant_table(parameters[1], kChrominanceQuant);
    TileBitReader reader(data, data_length);
    int32_t pred_y = 0, pred_c1 = 0, pred_c2 = 0;
    alignas(16) int16_t y[4][64];
    alignas(16) int16_t c1[64];
    alignas(16) int16_t c2[64];
    for (uint32_t mb = 0; mb < 64; ++mb) {
        for (auto& block : y) decode_block(reader, kLumDc, kLumAc, pred_y, block);
        decode_block(reader, kChromDc, kChromAc, pred_c1, c1);
        decode_block(reader, kChromDc, kChromAc, pred_c2, c2);
        // Modes above 1 still decode every block, which keeps the bit reader and predictors in
        // step, but they convert and write nothing.
        if (mode > 1) continue;
        for (auto& block : y) idct_8x8(block, luma_q);
        idct_8x8(c1, chroma_q);
        idct_8x8(c2, chroma_q);
        // Macroblock mb covers 16 x 16 pixels at column mb % 8 and row mb / 8, so mb = 10 starts
        // at pixel (32, 16).
        const uint32_t ox = (mb % 8) * 16;
        const uint32_t oy = (mb / 8) * 16;
        // Mode 0 gives (l + u - v + 128, l + v, l - u - v + 384), and mode 1 gives (l + u - v +
        // 128, l + v + 128, l - u - v + 128). With l = u = v = 0, mode 1 yields (128, 128, 128)
        // and mode 0 yields (128, 0, 255) after clamping.
        const int32_t g_bias = mode == 0 ? 0 : 128;
        const int32_t b_bias = mode == 0 ? 384 : 128;
        for (uint32_t py = 0; py < 16; ++py) {
            uint8_t* row = output + size_t{oy + py} * row_pitch + size_t{ox} * 4;
            const int16_t* c1_row = c1 + (py >> 1) * 8;
            const int16_t* c2_row = c2 + (py >> 1) * 8;
            for (uint32_t half = 0; half < 2; ++half) {
                // Luminance blocks 0 and 1 form the top half and blocks 2 and 3 the bottom. `half`
                // selects left or right, and the right half starts 8 pixels, or 32 bytes, further
                // along the row.
                const int16_t* l_row = y[(py >> 3) * 2 + half] + (py & 7) * 8;
                uint8_t* out = row + half * 32;
                for (uint32_t px = 0; px < 8; ++px) {
                    const int32_t l = l_row[px];
                    // Each chrominance sample covers 2 x 2 pixels: pixel row py uses chroma row py
                    // / 2, and pixel px of a half uses chroma column half * 4 + px / 2.
                    const int32_t u = c1_row[half * 4 + (px >> 1)];
                    const int32_t v = c2_row[half * 4 + (px >> 1)];
                    out[4 * px + 0] = clamp_byte(l + u - v + 128);
                    out[4 * px + 1] = clamp_byte(l + v + g_bias);
                    out[4 * px + 2] = clamp_byte(l - u - v + b_bias);
                    out[4 * px + 3] = 255;
                }
            }
        }
    }
}

// Macroblocks are in row-major order, each holding four blocks in the order top-left, top-right,
// bottom-left, bottom-right, all sharing one predictor. Every block is decoded, but only blocks
// that start inside the tile are transformed and written, as (g, g, g, 255) with g = value + 128.
// For side = 200, per_side is 13: eight rows of 13 macroblocks are read, and blocks at bx = 128
// and beyond are skipped.
void decode_tile_one_channel(const uint8_t* data, size_t row_pitch, uint16_t side, size_t data_length,
                             TileParameters parameters, uint8_t* output) noexcept {
    const auto luma_q = scale_quant_table(parameters[0], kLuminanceQuant);
    TileBitReader reader(data, data_length);
    int32_t predictor = 0;
    alignas(16) int16_t block[64];
    const uint32_t per_side = (uint32_t{side} + 15) / 16;
    // Macroblock rows below the output change nothing that is written.
    const uint32_t rows = std::min<uint32_t>(per_side, kTileSide / 16);
    for (uint32_t my = 0; my < rows; ++my) {
        for (uint32_t mx = 0; mx < per_side; ++mx) {
            for (uint32_t q = 0; q < 4; ++q) {
                decode_block(reader, kLumDc, kLumAc, predictor, block);
                const uint32_t bx = mx * 16 + (q & 1) * 8;
                const uint32_t by = my * 16 + (q >> 1) * 8;
                // The block is skipped only after it is decoded, so later blocks still read from
                // the right bit position and predictor. A block starting at bx < 128 ends at bx +
                // 7 <= 127.
                if (bx >= kTileSide) continue;
                idct_8x8(block, luma_q);
                for (uint32_t py = 0; py < 8; ++py) {
                    for (uint32_t px = 0; px < 8; ++px) {
                        const uint8_t g = clamp_byte(block[py * 8 + px] + 128);
                        put_pixel(output, row_pitch, bx + px, by + py, g, g, g);
                    }
                }
            }
        }
    }
}

namespace {

void write_two_channel_block(const int16_t* a, const int16_t* b, uint32_t bx, uint32_t by, uint8_t* output,
                             size_t row_pitch) noexcept {
    for (uint32_t py = 0; py < 8; ++py)
        for (uint32_t px = 0; px < 8; ++px)
            put_pixel(output, row_pitch, bx + px, by + py, clamp_byte(a[py * 8 + px] + 128),
                      clamp_byte(b[py * 8 + px] + 128), 0);
}

}  // namespace

// Each of the 64 macroblocks holds four blocks of channel A, then four of channel B, and each
// channel has its own predictor. Both channels use the luminance table from parameter byte 0.
// Block q lands at ((q & 1) * 8, (q >> 1) * 8) inside the macroblock, so q = 2 is the bottom-left
// quarter.
void decode_tile_two_channel(const uint8_t* data, size_t row_pitch, size_t data_length, TileParameters parameters,
                             uint8_t* output) noexcept {
    const auto luma_q = scale_quant_table(parameters[0], kLuminanceQuant);
    TileBitReader reader(data, data_length);
    int32_t pred_a = 0, pred_b = 0;
    alignas(16) int16_t a[4][64];
    alignas(16) int16_t b[4][64];
    for (uint32_t mb = 0; mb < 64; ++mb) {
        for (auto& block : a) decode_block(reader, kLumDc, kLumAc, pred_a, block);
        for (auto& block : b) decode_block(reader, kLumDc, kLumAc, pred_b, block);
        for (uint32_t q = 0; q < 4; ++q) {
            idct_8x8(a[q], luma_q);
            idct_8x8(b[q], luma_q);
            write_two_channel_block(a[q], b[q], (mb % 8) * 16 + (q & 1) * 8, (mb / 8) * 16 + (q >> 1) * 8, output,
                                    row_pitch);
        }
    }
}

// Each of the 256 cells is one 8 x 8 block of channel A followed by one of channel B. Cells run
// row-major, 16 to a row, so cell 17 is written at pixel (8, 8).
void decode_tile_two_channel_small(const uint8_t* data, size_t row_pitch, size_t data_length,
                                   TileParameters parameters, uint8_t* output) noexcept {
    const auto luma_q = scale_quant_table(parameters[0], kLuminanceQuant);
    TileBitReader reader(data, data_length);
    int32_t pred_a = 0, pred_b = 0;
    alignas(16) int16_t a[64];
    alignas(16) int16_t b[64];
    for (uint32_t cell = 0; cell < 256; ++cell) {
        decode_block(reader, kLumDc, kLumAc, pred_a, a);
        decode_block(reader, kLumDc, kLumAc, pred_b, b);
        idct_8x8(a, luma_q);
        idct_8x8(b, luma_q);
        write_two_channel_block(a, b, (cell % 16) * 8, (cell / 16) * 8, output, row_pitch);
    }
}

}  // namespace evil_within
