// Block-compressed images decoded by a compute pass: one invocation per 4 x 4
// block reads the block straight from the source buffer, decodes it once and
// writes its texels as packed 8-bit RGBA (R in the lowest byte) straight into
// the result buffer, rows packed. Texels of the right and bottom blocks that
// lie outside the image are not written. Each entry point is built as its own
// SPIR-V module; KELVOR_ENTRY_<name> selects the format.
//
// The software device runs eight or sixteen invocations side by side in
// vector registers and runs both sides of every branch (masked): the
// decoders keep to arithmetic and selects on values, avoid arrays indexed per
// invocation, which it cannot keep in registers, and have no second path for
// the edge blocks (the row stores are chosen per pipeline instead). Tables
// that must be looked up are read once per block.
//
// The arithmetic is the one the software device's texture sampler uses for
// these formats (8-bit endpoints; BC1 to BC5 blend in 256ths, BC7 with the
// format's 64ths), so the bytes equal those of the converter's sampling pass
// on that device; the converter's tests compare both routes byte for byte.
#version 450

// A workgroup decodes 64 consecutive blocks of a row (the converter's
// kDecodeGroupWidth).
layout(local_size_x = 64) in;

layout(set = 0, binding = 0, std430) readonly buffer Blocks {
    uint words[];
} src;

// The result, as texels and (when the width is a multiple of 4, so that
// every row of a block starts a 16-byte unit) as rows of 4 texels.
layout(set = 0, binding = 1, std430) writeonly buffer Texels {
    uint texels[];
} dst;
layout(set = 0, binding = 1, std430) writeonly buffer TexelRows {
    uvec4 rows[];
} dst_rows;

// Whether the image's width is a multiple of 4: each row of a block is then
// written as one 16-byte unit, else texel by texel.
layout(constant_id = 0) const bool kRowStores = true;

// The partition and anchor tables of BC7, given by the converter (the
// software device reads a buffer per invocation far faster than an array
// built into the shader). Word p of `two` (component p % 4 of entry p / 4):
// bits 0-15 the two-subset partition p (bit i is the subset of texel i),
// bits 16-19 the anchor texel of its second subset, bits 20-23 and 24-27
// those of the second and third subsets of three-subset partition p. Word p
// of `three`: three-subset partition p (bits 2i and 2i+1: the subset of
// texel i).
layout(set = 0, binding = 2, std140) uniform Bc7Tables {
    uvec4 two[16];
    uvec4 three[16];
} tables;

layout(push_constant) uniform Params {
    uint width;        // texels of the image (or band)
    uint height;
    uint blocks_wide;  // blocks in one row
    uint swap_rb;      // 1: write B8G8R8A8 instead of R8G8B8A8
} params;

uint pack_rgba(uvec4 c) {
    return c.r | (c.g << 8) | (c.b << 16) | (c.a << 24);
}

// Writes row j of block (bx, by), texels in R8G8B8A8 order, as far as it
// lies inside the image.
void store_row(uint bx, uint by, uint j, uvec4 t) {
    if (params.swap_rb != 0u) t = (t & 0xFF00FF00u) | ((t >> 16) & 0xFFu) | ((t & 0xFFu) << 16);
    uint x = bx * 4u;
    uint y = by * 4u + j;
    if (y >= params.height) return;
    uint at = y * params.width + x;
    if (kRowStores) {
        dst_rows.rows[at >> 2] = t;
    } else {
        dst.texels[at] = t.x;
        if (x + 1u < params.width) dst.texels[at + 1u] = t.y;
        if (x + 2u < params.width) dst.texels[at + 2u] = t.z;
        if (x + 3u < params.width) dst.texels[at + 3u] = t.w;
    }
}

// ---------------------------------------------------------------------------
// BC1 to BC5
//
// Values between two endpoints are blended with weights in 256ths, the
// sampler's fixed-point arithmetic: (e0 * (256 - w) + e1 * w) >> 8.

uvec4 blend256(uvec4 a, uvec4 b, uint w) {
    return (a * (256u - w) + b * w) >> 8;
}

uvec4 expand_565(uint c) {
    uint r = (c >> 11) & 31u;
    uint g = (c >> 5) & 63u;
    uint b = c & 31u;
    return uvec4((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 255u);
}

// The four colours of a BC1 colour block: colours 2 and 3 lie 85/256 and
// 170/256 of the way from colour 0 to colour 1, or (colour 0 <= colour 1 and
// `four_always` off) colour 2 is their rounded mean and colour 3 transparent
// black.
struct Bc1Palette {
    uint c0, c1, c2, c3;
};

Bc1Palette bc1_palette(uint colours, bool four_always) {
    uint c0 = colours & 0xFFFFu;
    uint c1 = colours >> 16;
    uvec4 a = expand_565(c0);
    uvec4 b = expand_565(c1);
    bool four = four_always || c0 > c1;
    Bc1Palette p;
    p.c0 = pack_rgba(a);
    p.c1 = pack_rgba(b);
    p.c2 = four ? pack_rgba(blend256(a, b, 85u)) : pack_rgba((a + b + 1u) >> 1);
    p.c3 = four ? pack_rgba(blend256(a, b, 170u)) : 0u;
    return p;
}

uint bc1_texel(Bc1Palette p, uint indices, uint i) {
    uint index = (indices >> (2u * i)) & 3u;
    return index == 0u ? p.c0 : (index == 1u ? p.c1 : (index == 2u ? p.c2 : p.c3));
}

uvec4 bc1_row(Bc1Palette p, uint indices, uint j) {
    return uvec4(bc1_texel(p, indices, 4u * j), bc1_texel(p, indices, 4u * j + 1u),
                 bc1_texel(p, indices, 4u * j + 2u), bc1_texel(p, indices, 4u * j + 3u));
}

// Value i of a BC4 channel block (words `lo`, `hi`): two 8-bit endpoints and
// 3-bit indices selecting them, six values between them, or (endpoint 0 <=
// endpoint 1) four values between them and 0 and 255. k/7 of the way is the
// weight floor(255k / 7), k/5 the weight 51k.
uint bc4_value(uint lo, uint hi, uint i) {
    uint a0 = lo & 0xFFu;
    uint a1 = (lo >> 8) & 0xFFu;
    // Indices of texels 0 to 7 and 8 to 15, 24 bits each.
    uint indices = i < 8u ? (lo >> 16) | ((hi & 0xFFu) << 16) : hi >> 8;
    uint code = (indices >> (3u * (i & 7u))) & 7u;
    uint k = code - 1u;
    uint w = a0 > a1 ? (k * 255u) / 7u : 51u * k;
    uint between = (a0 * (256u - w) + a1 * w) >> 8;
    uint value = code == 0u ? a0 : (code == 1u ? a1 : between);
    if (a0 <= a1 && code >= 6u) value = code == 6u ? 0u : 255u;
    return value;
}

// Values of row j of a BC4 channel block.
uvec4 bc4_row(uint lo, uint hi, uint j) {
    return uvec4(bc4_value(lo, hi, 4u * j), bc4_value(lo, hi, 4u * j + 1u), bc4_value(lo, hi, 4u * j + 2u),
                 bc4_value(lo, hi, 4u * j + 3u));
}

// ---------------------------------------------------------------------------
// BC7

// Per mode m, in bits 4m to 4m+3: subsets, partition bits, rotation bits,
// index selection bits, colour and alpha bits of an endpoint, p-bits per
// endpoint and per subset, bits of the primary and secondary indices.
const uint kSubsets = 0x21112323u;
const uint kPartitionBits = 0x60006664u;
const uint kRotationBits = 0x00220000u;
const uint kSelectionBits = 0x00010000u;
const uint kColourBits = 0x57757564u;
const uint kAlphaBits = 0x57860000u;
const uint kEndpointPBits = 0x11001001u;
const uint kSharedPBits = 0x00000010u;
const uint kIndexBits = 0x24222233u;
const uint kIndexBits2 = 0x00230000u;

uint mode_field(uint table, uint mode) {
    return (table >> (4u * mode)) & 15u;
}

// `n` (at most 8) bits of the block from bit `pos` up, least significant
// first. Bits past the end of the block read as repeats of the last word;
// only unused endpoints of modes with fewer subsets read there.
uint block_word(uvec4 b, uint w) {
    return w == 0u ? b.x : (w == 1u ? b.y : (w == 2u ? b.z : b.w));
}

uint block_bits(uvec4 b, uint pos, uint n) {
    uint w = pos >> 5;
    uint s = pos & 31u;
    uint v = block_word(b, w) >> s;
    if (s != 0u) v |= block_word(b, w + 1u) << (32u - s);
    return v & ((1u << n) - 1u);
}

// An endpoint channel of `n` bits (5 to 8) widened to 8 by repeating its top bits.
uint widen(uint v, uint n) {
    return (v << (8u - n)) | (v >> (2u * n - 8u));
}

// The weight in 64ths of an index of `bits` bits: index x 64 / (2^bits - 1)
// rounded, which is the format's table (0, 21, 43, 64 for 2 bits; 0, 9, 18,
// 27, 37, 46, 55, 64 for 3; 0, 4, 9, 13, ... 64 for 4), computed in 16-bit
// fixed point.
uint index_weight(uint index, uint bits) {
    uint scale = bits == 2u ? 1398101u : (bits == 3u ? 599186u : 279620u);
    return (index * scale + 32768u) >> 16;
}

// Endpoint e of the block. Channels list every endpoint in turn from
// `start`: red, green, blue (`colour_bits` each), then alpha (`alpha_bits`);
// the p-bits from `p_start` add a lowest bit to every channel, one per
// endpoint (p_mode 1) or one per subset (p_mode 2).
uvec4 bc7_endpoint(uvec4 b, uint e, uint endpoints, uint start, uint colour_bits, uint alpha_bits, uint p_start,
                   uint p_mode) {
    uint alpha_start = start + 3u * endpoints * colour_bits;
    uvec4 v = uvec4(block_bits(b, start + e * colour_bits, colour_bits),
                    block_bits(b, start + (endpoints + e) * colour_bits, colour_bits),
                    block_bits(b, start + (2u * endpoints + e) * colour_bits, colour_bits),
                    block_bits(b, alpha_start + e * alpha_bits, alpha_bits));
    uint p = block_bits(b, p_start + (p_mode == 1u ? e : e >> 1), 1u);
    uint extra = p_mode != 0u ? 1u : 0u;
    v = (v << extra) | uvec4(p & extra);
    uint width = colour_bits + extra;
    return uvec4(widen(v.r, width), widen(v.g, width), widen(v.b, width),
                 alpha_bits == 0u ? 255u : widen(v.a, max(alpha_bits + extra, 4u)));
}

// Where the indices of a block are read and how: the next primary and
// secondary index, their sizes, the anchor texels of the second and third
// subsets, and the index selection of modes 4 and 5.
struct Bc7Indices {
    uint pos;
    uint pos2;
    uint bits;
    uint bits2;
    uint anchor_a;
    uint anchor_b;
    uint selection;
};

// The colour and alpha weights of texel i, reading its indices (texels in
// order). The anchor texel of each subset (texel 0 for the first) drops the
// top bit of its index, which is always 0; so does texel 0 of the secondary
// indices. Modes 4 and 5 weight colour and alpha by one set of indices each,
// which one is chosen by the index selection bit.
uvec2 bc7_weights(uvec4 b, inout Bc7Indices ix, uint i) {
    uint n = (i == 0u || i == ix.anchor_a || i == ix.anchor_b) ? ix.bits - 1u : ix.bits;
    uint weight = index_weight(block_bits(b, ix.pos, n), ix.bits);
    ix.pos += n;
    uint n2 = ix.bits2 == 0u ? 0u : (i == 0u ? ix.bits2 - 1u : ix.bits2);
    uint weight2 = index_weight(block_bits(b, ix.pos2, n2), ix.bits2);
    ix.pos2 += n2;
    bool split = ix.bits2 != 0u;
    return uvec2(split && ix.selection != 0u ? weight2 : weight, split && ix.selection == 0u ? weight2 : weight);
}

// Texel i: its subset's endpoints (subset s has endpoints 2s and 2s+1)
// blended by its weights, then rotated.
uint bc7_texel(uvec4 b, inout Bc7Indices ix, uint i, uint map, uint subsets, uvec4 e0, uvec4 e1, uvec4 e2,
               uvec4 e3, uvec4 e4, uvec4 e5, uint rotation) {
    uvec2 w = bc7_weights(b, ix, i);
    uint s = subsets == 3u ? (map >> (2u * i)) & 3u : (map >> i) & 1u;
    uvec4 lo = s == 0u ? e0 : (s == 1u ? e2 : e4);
    uvec4 hi = s == 0u ? e1 : (s == 1u ? e3 : e5);
    uvec4 w4 = uvec4(w.x, w.x, w.x, w.y);
    uvec4 c = (lo * (64u - w4) + hi * w4 + 32u) >> 6;
    // Rotation swaps alpha with red, green or blue.
    c = rotation == 1u ? c.agbr : (rotation == 2u ? c.rabg : (rotation == 3u ? c.rgab : c));
    return pack_rgba(c);
}

void decode_bc7(uvec4 b, uint bx, uint by) {
    // A block with no mode bit in its first byte decodes to transparent black.
    int found = findLSB(b.x & 0xFFu);
    bool valid = found >= 0;
    uint mode = valid ? uint(found) : 0u;
    uint subsets = mode_field(kSubsets, mode);
    uint partition_bits = mode_field(kPartitionBits, mode);
    uint rotation_bits = mode_field(kRotationBits, mode);
    uint colour_bits = mode_field(kColourBits, mode);
    uint alpha_bits = mode_field(kAlphaBits, mode);
    uint index_bits = mode_field(kIndexBits, mode);
    uint index_bits2 = mode_field(kIndexBits2, mode);
    uint p_mode = mode_field(kEndpointPBits, mode) != 0u ? 1u : (mode_field(kSharedPBits, mode) != 0u ? 2u : 0u);

    uint pos = mode + 1u;
    uint shape = block_bits(b, pos, partition_bits);
    pos += partition_bits;
    uint rotation = block_bits(b, pos, rotation_bits);
    pos += rotation_bits;
    uint selection = block_bits(b, pos, mode_field(kSelectionBits, mode));
    pos += mode_field(kSelectionBits, mode);

    // Subset s has endpoints 2s and 2s+1; modes with fewer subsets leave the
    // later ones unused.
    uint endpoints = 2u * subsets;
    uint p_start = pos + endpoints * (3u * colour_bits + alpha_bits);
    uvec4 e0 = bc7_endpoint(b, 0u, endpoints, pos, colour_bits, alpha_bits, p_start, p_mode);
    uvec4 e1 = bc7_endpoint(b, 1u, endpoints, pos, colour_bits, alpha_bits, p_start, p_mode);
    uvec4 e2 = bc7_endpoint(b, 2u, endpoints, pos, colour_bits, alpha_bits, p_start, p_mode);
    uvec4 e3 = bc7_endpoint(b, 3u, endpoints, pos, colour_bits, alpha_bits, p_start, p_mode);
    uvec4 e4 = bc7_endpoint(b, 4u, endpoints, pos, colour_bits, alpha_bits, p_start, p_mode);
    uvec4 e5 = bc7_endpoint(b, 5u, endpoints, pos, colour_bits, alpha_bits, p_start, p_mode);
    pos = p_start + (p_mode == 1u ? endpoints : (p_mode == 2u ? subsets : 0u));

    uint two = tables.two[shape >> 2][shape & 3u];
    uint anchor_a = subsets == 2u ? (two >> 16) & 15u : (subsets == 3u ? (two >> 20) & 15u : 16u);
    uint anchor_b = subsets == 3u ? (two >> 24) & 15u : 16u;
    uint map = subsets == 2u ? two & 0xFFFFu : (subsets == 3u ? tables.three[shape >> 2][shape & 3u] : 0u);
    uint pos2 = pos + 16u * index_bits - subsets;
    Bc7Indices ix = Bc7Indices(pos, pos2, index_bits, index_bits2, anchor_a, anchor_b, selection);
    for (uint j = 0u; j < 4u; ++j) {
        // Texels in order: each reads the next indices.
        uint t0 = bc7_texel(b, ix, 4u * j, map, subsets, e0, e1, e2, e3, e4, e5, rotation);
        uint t1 = bc7_texel(b, ix, 4u * j + 1u, map, subsets, e0, e1, e2, e3, e4, e5, rotation);
        uint t2 = bc7_texel(b, ix, 4u * j + 2u, map, subsets, e0, e1, e2, e3, e4, e5, rotation);
        uint t3 = bc7_texel(b, ix, 4u * j + 3u, map, subsets, e0, e1, e2, e3, e4, e5, rotation);
        store_row(bx, by, j, valid ? uvec4(t0, t1, t2, t3) : uvec4(0u));
    }
}

// ---------------------------------------------------------------------------

void main() {
    uint bx = gl_GlobalInvocationID.x;
    uint by = gl_GlobalInvocationID.y;
    if (bx >= params.blocks_wide) return;
    uint block = by * params.blocks_wide + bx;
#if defined(KELVOR_ENTRY_cs_bc1_main)
    Bc1Palette palette = bc1_palette(src.words[2u * block], false);
    uint indices = src.words[2u * block + 1u];
    for (uint j = 0u; j < 4u; ++j) store_row(bx, by, j, bc1_row(palette, indices, j));
#elif defined(KELVOR_ENTRY_cs_bc2_main)
    // Explicit 4-bit alpha, widened by x 17.
    Bc1Palette palette = bc1_palette(src.words[4u * block + 2u], true);
    uint indices = src.words[4u * block + 3u];
    for (uint j = 0u; j < 4u; ++j) {
        uint alpha = src.words[4u * block + (j >> 1)] >> (16u * (j & 1u));
        uvec4 a = (uvec4(alpha, alpha >> 4, alpha >> 8, alpha >> 12) & 15u) * 17u;
        store_row(bx, by, j, (bc1_row(palette, indices, j) & 0x00FFFFFFu) | (a << 24));
    }
#elif defined(KELVOR_ENTRY_cs_bc3_main)
    Bc1Palette palette = bc1_palette(src.words[4u * block + 2u], true);
    uint indices = src.words[4u * block + 3u];
    uint alpha0 = src.words[4u * block];
    uint alpha1 = src.words[4u * block + 1u];
    for (uint j = 0u; j < 4u; ++j)
        store_row(bx, by, j, (bc1_row(palette, indices, j) & 0x00FFFFFFu) | (bc4_row(alpha0, alpha1, j) << 24));
#elif defined(KELVOR_ENTRY_cs_bc4_main)
    uint lo = src.words[2u * block];
    uint hi = src.words[2u * block + 1u];
    for (uint j = 0u; j < 4u; ++j) store_row(bx, by, j, bc4_row(lo, hi, j) | 0xFF000000u);
#elif defined(KELVOR_ENTRY_cs_bc5_main)
    uint red0 = src.words[4u * block];
    uint red1 = src.words[4u * block + 1u];
    uint green0 = src.words[4u * block + 2u];
    uint green1 = src.words[4u * block + 3u];
    for (uint j = 0u; j < 4u; ++j)
        store_row(bx, by, j, bc4_row(red0, red1, j) | (bc4_row(green0, green1, j) << 8) | 0xFF000000u);
#elif defined(KELVOR_ENTRY_cs_bc7_main)
    decode_bc7(uvec4(src.words[4u * block], src.words[4u * block + 1u], src.words[4u * block + 2u],
                     src.words[4u * block + 3u]), bx, by);
#else
#error no entry point selected
#endif
}
