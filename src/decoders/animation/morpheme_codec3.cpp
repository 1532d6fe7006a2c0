// Codec 3 of morpheme animations: constant channels, then per section
// channels sampled per frame as bit-packed quantised values and channels
// stored as cubic splines whose knot values are bit-packed, baked by
// evaluating the splines at every frame of their section.
//
// Limits beyond the common ones: every block of bits is its own stream over
// exactly its bytes (running out is Io); a bit width above 64 is Io (invalid
// input); knots must be strictly ascending before a spline is built from them;
// every section (several may name one header: each counts) is taken from the
// animation's bound before any is decoded: the tables it builds (header,
// ranges, records, channel plans, bit streams, knots) and a spline's values
// (held for one channel at a time, with the spline made of them), its keys
// with all others once every section is counted.

#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "decoders/animation/morpheme_keys.hpp"
#include "kelvor/math/quaternion_spline.hpp"
#include "kelvor/math/vector3_spline.hpp"
#include "kelvor/utils/bit_stream.hpp"

namespace evil_within::morpheme {

using kelvor::err;
using kelvor::Result;

namespace {

// Frames of codec 3 are 16-bit: the start frame plus f wraps at 65536.
inline constexpr uint64_t kFrameSpace = 65536;
inline constexpr uint64_t kSectionHeaderSize = 224;

// A quantisation range: value = normalised x range + min, per axis.
struct Range {
    Vector3 min;
    Vector3 range;
};

struct Record {
    uint8_t width[3];
    uint8_t mean[3];
    uint8_t range[3];
};

Result<std::vector<Range>, IoError> read_ranges(GameBytesReader& r, uint16_t count) {
    KELVOR_TRY_ASSIGN(raw, r.records(count, 24));
    std::vector<Range> ranges(count);
    for (size_t i = 0; i < ranges.size(); ++i) {
        const Vector3 min = read_vector3(raw.data() + 24 * i), max = read_vector3(raw.data() + 24 * i + 12);
        ranges[i] = {min, {max.x - min.x, max.y - min.y, max.z - min.z}};
    }
    return ranges;
}

// `count` records, padded to a multiple of 4 records in the data.
Result<std::vector<Record>, IoError> read_channel_records(GameBytesReader& r, uint16_t count) {
    const uint64_t stored = (uint64_t{count} + 3) / 4 * 4;
    KELVOR_TRY_ASSIGN(raw, r.records(stored, 9));
    std::vector<Record> records(count);
    for (size_t i = 0; i < records.size(); ++i) std::memcpy(&records[i], raw.data() + 9 * i, 9);
    return records;
}

// One channel's decoding constants, checked before its blocks are read.
struct Channel {
    uint16_t bone = 0;
    uint8_t width[3] = {};
    const Range* range[3] = {};
    Vector3 mean;              // positions and tangents
    Quaternion rotation_mean;  // rotations
};

Vector3 mean_of(const Record& rec, Vector3 min, Vector3 max) {
    return {rec.mean[0] / 255.0f * (max.x - min.x) + min.x, rec.mean[1] / 255.0f * (max.y - min.y) + min.y,
            rec.mean[2] / 255.0f * (max.z - min.z) + min.z};
}

struct Plan {
    std::vector<Channel> channels;
    uint64_t bits = 0;  // bits one block holds for all channels
};

// The channels of a run of records. When blocks will be read, each width
// must be at most 64 and each range index within its table; when keys will
// be written, each channel must name a bone.
Result<Plan, AssetError> plan(const std::vector<Record>& records, const std::vector<uint16_t>& list,
                              const std::vector<Range>& ranges, const KeyTables& keys, bool reads, bool writes) {
    Plan out;
    out.channels.resize(records.size());
    for (size_t c = 0; c < records.size(); ++c) {
        const Record& rec = records[c];
        Channel& ch = out.channels[c];
        if (writes) {
            if (c >= list.size()) return err(AssetError::invalid_data());
            KELVOR_TRY_ASSIGN(bone, keys.bone_of_channel(list[c]));
            ch.bone = bone;
        }
        for (int axis = 0; axis < 3; ++axis) {
            ch.width[axis] = rec.width[axis];
            out.bits += rec.width[axis];
            if (!reads) continue;
            if (rec.width[axis] > 64) return err(IoError::invalid_data());
            if (rec.range[axis] >= ranges.size()) return err(AssetError::invalid_data());
            ch.range[axis] = &ranges[rec.range[axis]];
        }
        ch.rotation_mean = unpack_rotation_bytes(rec.mean);
    }
    return out;
}

// Per axis: w bits n (none when w is 0), t = n / (2^w - 1), t x range + min.
// Always inlined into the loops over frames and channels, where the call
// and its result in memory cost as much as the reading.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline Result<Vector3, IoError> read_quantised_bits(kelvor::BitStream& bits, const Channel& c) {
    Vector3 v;
    for (int axis = 0; axis < 3; ++axis) {
        float t = 0.0f;
        if (const unsigned w = c.width[axis]; w > 0) {
            auto n = bits.read_bits_lsb(w);
            if (!n) return err(IoError::eof());
            const uint64_t max = w == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << w) - 1;
            t = static_cast<float>(*n) / static_cast<float>(max);
        }
        const Range& q = *c.range[axis];
        v[static_cast<size_t>(axis)] = t * q.range[static_cast<size_t>(axis)] + q.min[static_cast<size_t>(axis)];
    }
    return v;
}

Vector3 plus(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// `count` blocks of `size` bytes, each its own bit stream. When `bits` more
// bits than a block holds are to be read from each, the first block runs out.
Result<std::vector<kelvor::BitStream>, IoError> read_blocks(GameBytesReader& r, uint64_t count, uint16_t size,
                                                            uint64_t bits, bool keep) {
    KELVOR_TRY_ASSIGN(all, r.records(count, size));
    if (count > 0 && bits > 8 * uint64_t{size}) return err(IoError::eof());
    std::vector<kelvor::BitStream> streams;
    if (!keep) return streams;
    streams.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) streams.emplace_back(all.subspan(static_cast<size_t>(i * size), size));
    return streams;
}

struct SectionHeader {
    uint16_t start, frames, sampled_positions, sampled_rotations, knots;
    uint16_t spline_positions, spline_rotations;
    uint16_t position_frame_bytes, rotation_frame_bytes, spline_position_bytes, sign_bytes, rotation_key_bytes,
        tangent_bytes;
    uint16_t qa, qb, qc, qd, qe;
    Vector3 position_mean_min, position_mean_max, tangent_mean_min, tangent_mean_max;
};

SectionHeader parse_section(const uint8_t* p) {
    SectionHeader h;
    h.start = u16_at(p + 4);
    h.frames = u16_at(p + 6);
    h.sampled_positions = u16_at(p + 8);
    h.sampled_rotations = u16_at(p + 10);
    h.knots = u16_at(p + 12);
    h.spline_positions = u16_at(p + 14);
    h.spline_rotations = u16_at(p + 16);
    h.position_frame_bytes = u16_at(p + 18);
    h.rotation_frame_bytes = u16_at(p + 20);
    h.spline_position_bytes = u16_at(p + 22);
    h.sign_bytes = u16_at(p + 24);
    h.rotation_key_bytes = u16_at(p + 26);
    h.tangent_bytes = u16_at(p + 28);
    h.qa = u16_at(p + 30);
    h.qb = u16_at(p + 32);
    h.qc = u16_at(p + 34);
    h.qd = u16_at(p + 36);
    h.qe = u16_at(p + 38);
    h.position_mean_min = read_vector3(p + 40);
    h.position_mean_max = read_vector3(p + 52);
    h.tangent_mean_min = read_vector3(p + 64);
    h.tangent_mean_max = read_vector3(p + 76);
    return h;
}

struct Lists {
    std::vector<uint16_t> constant_positions, constant_rotations, sampled_positions, sampled_rotations,
        spline_positions, spline_rotations;
};

// Decodes the sections into the key tables. Splines are decoded one channel
// at a time (each block's stream is read channel after channel), so only one
// channel's knot values are held at once.
class SectionDecoder {
public:
    SectionDecoder(GameBytesReader& r, const Lists& lists, KeyTables& keys) : r_(r), lists_(lists), keys_(keys) {}

    Result<void, AssetError> decode(uint64_t offset) {
        r_.seek(offset);
        KELVOR_TRY_ASSIGN(raw, r_.bytes(224));
        h_ = parse_section(raw.data());
        KELVOR_TRY(sampled(h_.qa, h_.sampled_positions, lists_.sampled_positions, h_.position_frame_bytes, true));
        KELVOR_TRY(sampled(h_.qb, h_.sampled_rotations, lists_.sampled_rotations, h_.rotation_frame_bytes, false));
        if (h_.knots > 0) {
            KELVOR_TRY(read_knots());
            KELVOR_TRY(spline_positions());
            KELVOR_TRY(spline_rotations());
        }
        return {};
    }

private:
    uint32_t frame(uint64_t f) const { return static_cast<uint32_t>((h_.start + f) % kFrameSpace); }
    bool baking() const { return h_.frames > 0; }

    // Sampled channels: one block per frame, one value per channel.
    Result<void, AssetError> sampled(uint16_t range_count, uint16_t count, const std::vector<uint16_t>& list,
                                     uint16_t block_bytes, bool positions) {
        KELVOR_TRY_ASSIGN(ranges, read_ranges(r_, range_count));
        KELVOR_TRY_ASSIGN(records, read_channel_records(r_, count));
        KELVOR_TRY_ASSIGN(p, plan(records, list, ranges, keys_, baking(), baking()));
        const bool decode = baking() && !p.channels.empty();
        KELVOR_TRY_ASSIGN(blocks, read_blocks(r_, h_.frames, block_bytes, p.bits, decode));
        KELVOR_TRY(r_.align(4));
        if (!decode) return {};
        for (size_t c = 0; c < p.channels.size(); ++c)
            p.channels[c].mean = mean_of(records[c], h_.position_mean_min, h_.position_mean_max);
        for (uint64_t f = 0; f < blocks.size(); ++f) {
            for (const Channel& ch : p.channels) {
                KELVOR_TRY_ASSIGN(v, read_quantised_bits(blocks[f], ch));
                if (positions) keys_.positions[ch.bone].write(frame(f), plus(v, ch.mean));
                else keys_.rotations[ch.bone].write(frame(f), ch.rotation_mean * rotation_of(v));
            }
        }
        return {};
    }

    Result<void, AssetError> read_knots() {
        KELVOR_TRY_ASSIGN(raw, r_.records(h_.knots, 2));
        knots_.resize(h_.knots);
        for (size_t i = 0; i < knots_.size(); ++i) knots_[i] = static_cast<float>(u16_at(raw.data() + 2 * i));
        knot_vector_.reset();
        KELVOR_TRY(r_.align(4));
        return {};
    }

    // The section's knots as a knot vector, built once; knots that do not
    // ascend strictly are malformed.
    Result<const kelvor::KnotVector*, AssetError> knot_vector() {
        if (!knot_vector_) {
            auto k = kelvor::KnotVector::create(knots_);
            if (!k) return err(AssetError::invalid_data());
            knot_vector_ = std::move(*k);
        }
        return &*knot_vector_;
    }

    // Evaluates a spline at every frame of the section into a key list.
    template <class Spline, class List>
    Result<void, AssetError> bake(const Spline& spline, List& list) {
        typename Spline::Sampler sampler(spline);
        for (uint64_t f = 0; f < h_.frames; ++f) {
            const uint32_t at = frame(f);
            auto v = sampler.evaluate(static_cast<float>(at));
            if (!v) return err(AssetError::invalid_data());
            list.write(at, *v);
        }
        return {};
    }

    // The next value of a channel from each of the streams, plus `mean`.
    static Result<void, AssetError> read_values(std::vector<kelvor::BitStream>& streams, const Channel& ch,
                                                Vector3 mean, std::vector<Vector3>& out) {
        out.clear();
        for (auto& s : streams) {
            KELVOR_TRY_ASSIGN(v, read_quantised_bits(s, ch));
            out.push_back(plus(v, mean));
        }
        return {};
    }

    // K key blocks, then K - 1 first-control and K - 1 second-control blocks.
    Result<void, AssetError> spline_positions() {
        const uint64_t k = h_.knots;
        KELVOR_TRY_ASSIGN(ranges, read_ranges(r_, h_.qc));
        KELVOR_TRY_ASSIGN(records, read_channel_records(r_, h_.spline_positions));
        KELVOR_TRY_ASSIGN(p, plan(records, lists_.spline_positions, ranges, keys_, true, baking()));
        const bool decode = baking() && !p.channels.empty();
        KELVOR_TRY_ASSIGN(key_blocks, read_blocks(r_, k, h_.spline_position_bytes, p.bits, decode));
        KELVOR_TRY_ASSIGN(first_blocks, read_blocks(r_, k - 1, h_.spline_position_bytes, p.bits, decode));
        KELVOR_TRY_ASSIGN(second_blocks, read_blocks(r_, k - 1, h_.spline_position_bytes, p.bits, decode));
        KELVOR_TRY(r_.align(4));
        if (!decode) return {};
        KELVOR_TRY_ASSIGN(knots, knot_vector());
        std::vector<Vector3> keys, first, second;
        for (size_t c = 0; c < p.channels.size(); ++c) {
            const Channel& ch = p.channels[c];
            // Control points get the position mean as the keys do.
            const Vector3 mean = mean_of(records[c], h_.position_mean_min, h_.position_mean_max);
            KELVOR_TRY(read_values(key_blocks, ch, mean, keys));
            KELVOR_TRY(read_values(first_blocks, ch, mean, first));
            KELVOR_TRY(read_values(second_blocks, ch, mean, second));
            auto spline = kelvor::Vector3Spline::create(*knots, keys, first, second);
            if (!spline) return err(AssetError::invalid_data());
            KELVOR_TRY(bake(*spline, keys_.positions[ch.bone]));
        }
        return {};
    }

    // K sign-bit blocks, K rotation-key blocks, then K - 1 first-tangent and
    // K - 1 second-tangent blocks.
    Result<void, AssetError> spline_rotations() {
        const uint64_t k = h_.knots;
        KELVOR_TRY_ASSIGN(key_ranges, read_ranges(r_, h_.qd));
        KELVOR_TRY_ASSIGN(key_records, read_channel_records(r_, h_.spline_rotations));
        KELVOR_TRY_ASSIGN(keys_plan, plan(key_records, lists_.spline_rotations, key_ranges, keys_, true, baking()));
        const size_t n = keys_plan.channels.size();
        const bool decode = baking() && n > 0;
        KELVOR_TRY_ASSIGN(sign_blocks, read_blocks(r_, k, h_.sign_bytes, n, decode));
        KELVOR_TRY(r_.align(4));
        KELVOR_TRY_ASSIGN(key_blocks, read_blocks(r_, k, h_.rotation_key_bytes, keys_plan.bits, decode));
        KELVOR_TRY(r_.align(4));
        KELVOR_TRY_ASSIGN(tangent_ranges, read_ranges(r_, h_.qe));
        KELVOR_TRY_ASSIGN(tangent_records, read_channel_records(r_, h_.spline_rotations));
        KELVOR_TRY_ASSIGN(tangent_plan, plan(tangent_records, lists_.spline_rotations, tangent_ranges, keys_, k > 1, false));
        KELVOR_TRY_ASSIGN(first_blocks, read_blocks(r_, k - 1, h_.tangent_bytes, tangent_plan.bits, decode));
        KELVOR_TRY_ASSIGN(second_blocks, read_blocks(r_, k - 1, h_.tangent_bytes, tangent_plan.bits, decode));
        if (!decode) return {};
        KELVOR_TRY_ASSIGN(knots, knot_vector());
        std::vector<Quaternion> keys;
        std::vector<Vector3> first, second;
        for (size_t c = 0; c < n; ++c) {
            const Channel& ch = keys_plan.channels[c];
            keys.clear();
            for (uint64_t i = 0; i < k; ++i) {
                auto sign = sign_blocks[i].read_bit();
                if (!sign) return err(IoError::eof());
                KELVOR_TRY_ASSIGN(v, read_quantised_bits(key_blocks[i], ch));
                Quaternion q = ch.rotation_mean * rotation_of(v);
                if (*sign) q = {-q.x, -q.y, -q.z, -q.w};
                keys.push_back(q);
            }
            const Vector3 mean = mean_of(tangent_records[c], h_.tangent_mean_min, h_.tangent_mean_max);
            KELVOR_TRY(read_values(first_blocks, tangent_plan.channels[c], mean, first));
            KELVOR_TRY(read_values(second_blocks, tangent_plan.channels[c], mean, second));
            auto spline = kelvor::QuaternionSpline::create(*knots, keys, first, second);
            if (!spline) return err(AssetError::invalid_data());
            KELVOR_TRY(bake(*spline, keys_.rotations[ch.bone]));
        }
        return {};
    }

    GameBytesReader& r_;
    const Lists& lists_;
    KeyTables& keys_;
    SectionHeader h_{};
    std::vector<float> knots_;
    std::optional<kelvor::KnotVector> knot_vector_;
};

// Constant channels: u16 triples normalised by 65535 over the block's min and
// range, at frame 0. They start 16 bytes after the first 16-byte boundary at
// or after the block; the rotations start at the next multiple of 4 after all
// the stored positions.
Result<void, AssetError> read_constants(GameBytesReader& r, uint64_t block_offset, const Lists& lists,
                                        KeyTables& keys) {
    r.seek(block_offset);
    KELVOR_TRY_ASSIGN(block, r.bytes(76));
    const uint16_t position_count = u16_at(block.data() + 24);
    const uint16_t rotation_count = u16_at(block.data() + 26);
    const Vector3 pmin = read_vector3(block.data() + 28), pmax = read_vector3(block.data() + 40);
    const Vector3 rmin = read_vector3(block.data() + 52), rmax = read_vector3(block.data() + 64);
    const Vector3 prange{pmax.x - pmin.x, pmax.y - pmin.y, pmax.z - pmin.z};
    const Vector3 rrange{rmax.x - rmin.x, rmax.y - rmin.y, rmax.z - rmin.z};

    const uint64_t values = (block_offset + 76 + 15) / 16 * 16 + 16;  // block_offset + 76 was read
    r.seek(values);
    const size_t positions = std::min<size_t>(position_count, lists.constant_positions.size());
    KELVOR_TRY_ASSIGN(position_data, r.records(positions, 6));
    for (size_t i = 0; i < positions; ++i) {
        KELVOR_TRY_ASSIGN(bone, keys.bone_of_channel(lists.constant_positions[i]));
        const uint8_t* u = position_data.data() + 6 * i;
        keys.positions[bone].write(
            0, scaled(pmin, prange, u16_at(u) / 65535.0f, u16_at(u + 2) / 65535.0f, u16_at(u + 4) / 65535.0f));
    }
    r.seek(values + 6 * uint64_t{position_count});
    KELVOR_TRY(r.align(4));
    const size_t rotations = std::min<size_t>(rotation_count, lists.constant_rotations.size());
    KELVOR_TRY_ASSIGN(rotation_data, r.records(rotations, 6));
    for (size_t i = 0; i < rotations; ++i) {
        KELVOR_TRY_ASSIGN(bone, keys.bone_of_channel(lists.constant_rotations[i]));
        const uint8_t* u = rotation_data.data() + 6 * i;
        keys.rotations[bone].write(0, rotation_of(scaled(rmin, rrange, u16_at(u) / 65535.0f, u16_at(u + 2) / 65535.0f,
                                          u16_at(u + 4) / 65535.0f)));
    }
    return {};
}

}  // namespace

namespace {

// Counts every section before any is decoded: the tables it builds (header,
// ranges, records with their channel plans, bit streams, knots) and the
// spline values of each spline channel, each time a section names them,
// taken from the bound; and the keys each bone will get. A section whose
// header or data do not fit the bytes ends the count: decoding fails there
// with the error of the data.
Result<void, AssetError> expect_sections(const GameBytesReader& r, std::span<const uint8_t> offsets, const Lists& lists,
                                         KeyTables& keys) {
    const std::span<const uint8_t> all = r.data();
    auto stored = [](uint64_t records) { return (records + 3) / 4 * 4; };
    MemoryBound& bound = keys.budget;
    for (size_t s = 0; s < offsets.size() / 8; ++s) {
        const uint64_t base = u64_at(offsets.data() + 8 * s);
        if (base > all.size() || all.size() - base < kSectionHeaderSize) return {};
        const SectionHeader h = parse_section(all.data() + base);
        const uint64_t f = h.frames, k = h.knots;
        // The bytes the section reads at least (its alignments aside); every
        // factor is 16-bit, so nothing overflows.
        uint64_t bytes = kSectionHeaderSize + 24 * (uint64_t{h.qa} + h.qb) +
                         9 * (stored(h.sampled_positions) + stored(h.sampled_rotations)) +
                         f * (uint64_t{h.position_frame_bytes} + h.rotation_frame_bytes);
        uint64_t ranges = uint64_t{h.qa} + h.qb;
        uint64_t records = stored(h.sampled_positions) + stored(h.sampled_rotations);
        uint64_t blocks = 2 * f;
        if (k > 0) {
            bytes += 2 * k + 24 * (uint64_t{h.qc} + h.qd + h.qe) +
                     9 * (stored(h.spline_positions) + 2 * stored(h.spline_rotations)) +
                     (3 * k - 2) * h.spline_position_bytes + k * (uint64_t{h.sign_bytes} + h.rotation_key_bytes) +
                     2 * (k - 1) * h.tangent_bytes;
            ranges += uint64_t{h.qc} + h.qd + h.qe;
            records += stored(h.spline_positions) + 2 * stored(h.spline_rotations);
            blocks += 7 * k;
        }
        if (all.size() - base < bytes) return {};
        bool taken = bound.take_array<SectionHeader>(1) && bound.take_array<Range>(ranges) &&
                     bound.take_array<Record>(records) && bound.take_array<Channel>(records) &&
                     bound.take_array<kelvor::BitStream>(blocks);
        if (k > 0) {
            // The knots (read and made a knot vector); per spline channel its
            // keys and two controls per knot span, read and then copied into
            // the spline.
            taken = taken && bound.take_array<float>(2 * k);
            for (uint64_t c = 0; taken && c < h.spline_positions; ++c) taken = bound.take_array<Vector3>(2 * 3 * k);
            for (uint64_t c = 0; taken && c < h.spline_rotations; ++c)
                taken = bound.take_array<Quaternion>(2 * k) && bound.take_array<Vector3>(2 * 2 * k);
        }
        KELVOR_TRY(within_bound(taken));
        if (f == 0) continue;
        auto expect = [&](const std::vector<uint16_t>& list, uint16_t count, bool rotation) {
            for (size_t c = 0; c < count && c < list.size(); ++c) {
                if (rotation) keys.expect_rotation(list[c], f);
                else keys.expect_position(list[c], f);
            }
        };
        expect(lists.sampled_positions, h.sampled_positions, false);
        expect(lists.sampled_rotations, h.sampled_rotations, true);
        if (k == 0) continue;
        expect(lists.spline_positions, h.spline_positions, false);
        expect(lists.spline_rotations, h.spline_rotations, true);
    }
    return {};
}

// Counts the constant keys (one per listed channel the block holds).
void expect_constants(const GameBytesReader& r, uint64_t block_offset, const Lists& lists, KeyTables& keys) {
    if (block_offset > r.size() || r.size() - block_offset < 76) return;
    const uint8_t* block = r.data().data() + block_offset;
    const size_t positions = std::min<size_t>(u16_at(block + 24), lists.constant_positions.size());
    const size_t rotations = std::min<size_t>(u16_at(block + 26), lists.constant_rotations.size());
    for (size_t i = 0; i < positions; ++i) keys.expect_position(lists.constant_positions[i], 1);
    for (size_t i = 0; i < rotations; ++i) keys.expect_rotation(lists.constant_rotations[i], 1);
}

}  // namespace

Result<void, AssetError> read_morpheme_codec3(GameBytesReader& r, const MorphemeHeader& header, KeyTables& keys) {
    KELVOR_TRY_ASSIGN(raw, r.bytes(80));
    const uint8_t* h = raw.data();
    Lists lists;
    std::vector<uint16_t>* in_order[6] = {&lists.constant_positions, &lists.constant_rotations,
                                          &lists.sampled_positions,  &lists.sampled_rotations,
                                          &lists.spline_positions,   &lists.spline_rotations};
    for (int i = 0; i < 6; ++i) {
        KELVOR_TRY_ASSIGN(l, read_channel_list(r, u64_at(h + 8 * i)));
        *in_order[i] = std::move(l);
    }
    const uint64_t sections = header.section_count;
    // Read as the layout has it; the values are not needed.
    r.seek(u64_at(h + 48));
    KELVOR_TRY_ASSIGN(unused, r.records(sections, 8));
    (void)unused;

    expect_constants(r, u64_at(h + 56), lists, keys);
    KELVOR_TRY(read_constants(r, u64_at(h + 56), lists, keys));

    r.seek(u64_at(h + 64));
    KELVOR_TRY_ASSIGN(offsets, r.records(sections, 8));
    // Everything the sections and channel 0 will produce is counted and
    // reserved first.
    KELVOR_TRY(expect_sections(r, offsets, lists, keys));
    expect_channel0(r, u64_at(h + 72), keys);
    KELVOR_TRY(keys.reserve_expected());

    SectionDecoder section(r, lists, keys);
    for (uint64_t s = 0; s < sections; ++s) KELVOR_TRY(section.decode(u64_at(offsets.data() + 8 * s)));
    return read_channel0(r, u64_at(h + 72), keys);
}

}  // namespace evil_within::morpheme
