/*
 * Builds the byte images that tests feed to the game's readers: skeleton rig entries, codec 2 and
 * codec 3 Morpheme animations, an animation container, and crafted animations that grow huge when
 * expanded. Every builder writes little-endian through ByteWriter. Offset fields are reserved as
 * placeholders and patched once their target's position is known, so each patch comes after the
 * bytes it points at. Optional overrides in the specs (counts, sizes, offsets) replace the values
 * computed from the data, which lets a test write headers that disagree with their contents.
 */
#include "support/animation_fixtures.hpp"

#include <bit>
#include <random>

#include "support/byte_writer.hpp"

namespace kelvor::test::game {

using Order = ByteWriter::Order;

namespace {

// Three 32-bit floats, 12 bytes, in x, y, z order.
void vec3(ByteWriter& w, const Float3& v) { w.f32(v[0]).f32(v[1]).f32(v[2]); }

}  // namespace

// --- Skeleton rigs -----------------------------------------------------------

std::vector<uint8_t> rig_entry(const RigSpec& spec, size_t* marker_at) {
    // Layout: filler, the parent count, parent indices, the bone count, per-bone filler, names,
    // then from a 16-aligned point T the transform table and the records. Transform offsets and
    // the first-record field are relative to R = T + 32.
    ByteWriter w(Order::Little);
    const auto n = static_cast<uint32_t>(spec.bones.size());
    w.fill(spec.lead, 0x11);
    // parent_count and bone_count default to the number of bones; setting them lets the counts
    // disagree with the arrays.
    w.u32(spec.parent_count.value_or(n));
    w.fill(12, 0x22);
    // marker_at receives where the parent indices start, counted from the entry's first byte.
    if (marker_at) *marker_at = w.size();
    for (const RigBone& b : spec.bones) w.i32(b.parent);
    w.u32(spec.bone_count.value_or(n));
    w.fill(28, 0x33);
    w.fill(8 * spec.bones.size(), 0x44);
    for (const RigBone& b : spec.bones) w.cstr(b.name);
    w.align(16, 0x55);
    const size_t t = w.size();
    const size_t r = t + 32;
    w.fill(32, 0x66);
    // Patched last, once the transforms are written, to point at the first record relative to R.
    const size_t first_record = w.placeholder(8);  // at R
    w.fill(24, 0x77);                              // up to T + 64
    w.u64(16);                                     // Q: X = T + 56 + 16 = T + 72
    const size_t positions_at = w.placeholder(8);  // X
    const size_t rotations_at = w.placeholder(8);  // X + 8
    // positions_offset replaces the real offset when set; otherwise positions start right after
    // the two offset fields, 56 bytes past R.
    w.patch(positions_at, spec.positions_offset.value_or(w.size() - r), 8);
    // Each position is padded to 16 bytes with a zero fourth float, so with 4 bones the rotations
    // start 64 bytes after the positions.
    for (const RigBone& b : spec.bones) {
        vec3(w, b.position);
        w.f32(0);
    }
    w.patch(rotations_at, w.size() - r, 8);
    for (const RigBone& b : spec.bones) w.f32(b.rotation[0]).f32(b.rotation[1]).f32(b.rotation[2]).f32(b.rotation[3]);
    w.patch(first_record, w.size() - r, 8);

    // Every record header is 48 bytes: filler, the 4-byte type, filler, the 8-byte body size,
    // filler.
    auto header = [&](uint32_t type, uint64_t body) {
        w.fill(8, 0x88).u32(type).fill(20, 0x99).u64(body).fill(8, 0xAA);
    };
    // Leading records are type 7 with a 16-byte filler body, written before the spec's records.
    for (uint32_t i = 0; i < spec.leading_records; ++i) {
        header(7, 16);
        w.fill(16, 0xBB);
    }
    // Lists that point at the shared values: their header's position and the
    // place of its values offset.
    std::vector<std::pair<size_t, size_t>> shared_lists;
    for (const RigRecord& rec : spec.records) {
        // A record of any type but 2 is a header whose body size is its padding, then that many
        // filler bytes.
        if (rec.type != 2) {
            header(rec.type, rec.body_padding);
            w.fill(rec.body_padding, 0xBB);
            continue;
        }
        // Body: 32 bytes, the list header's offset (40), then at 40 the list
        // header (P, 4 bytes, offset 16 of the values), then the values.
        const size_t own_values = rec.shared_count ? 0 : rec.channels.size();
        // With 3 own channels and no padding the body is 40 + 16 + 6 = 62 bytes; a shared list has
        // no values of its own, so 56.
        const uint64_t body = 40 + 16 + 2 * own_values + rec.body_padding;
        // body_size overrides only the declared size; the bytes written stay as computed.
        header(2, rec.body_size.value_or(body));
        w.fill(32, 0xCC).u64(40);
        const size_t list_at = w.size();
        // The count is the shared count when set, else the number of own channels.
        w.u32(rec.shared_count.value_or(static_cast<uint32_t>(rec.channels.size()))).u32(0);
        if (rec.shared_count) {
            // The values offset is left open here and patched once the shared values' place is
            // known.
            shared_lists.emplace_back(list_at, w.placeholder(8));
        } else {
            // The default 16 points just past this 16-byte list header, where the values follow.
            w.u64(rec.values_offset.value_or(16));
            for (uint16_t c : rec.channels) w.u16(c);
        }
        w.fill(rec.body_padding, 0xDD);
    }
    // A type 1 header with an empty body ends the records when terminator is set.
    if (spec.terminator) header(1, 0);
    // Each shared list gets the distance from its own header to the common values, which are
    // written after the records and any terminator, so all such lists read the same values.
    for (const auto& [list_at, offset_at] : shared_lists) w.patch(offset_at, w.size() - list_at, 8);
    for (uint16_t v : spec.shared_values) w.u16(v);
    return std::move(w.bytes());
}

// Bone i has parent i - 1, so bone 0 has parent -1 and each bone hangs from the one before;
// positions are (1, i, 0).
RigSpec chain_rig(size_t bones, size_t channels) {
    RigSpec spec;
    for (size_t i = 0; i < bones; ++i) {
        RigBone b;
        b.name = "Bone_" + std::to_string(i);
        b.parent = static_cast<int32_t>(i) - 1;
        b.position = {1.0f, static_cast<float>(i), 0.0f};
        spec.bones.push_back(b);
    }
    RigRecord rec;
    // Channels wrap over the bones, and a rig with no bones uses 1 so the modulus is never zero: 4
    // bones and 6 channels give 0, 1, 2, 3, 0, 1.
    for (size_t c = 0; c < channels; ++c) rec.channels.push_back(static_cast<uint16_t>(c % (bones ? bones : 1)));
    spec.records.push_back(rec);
    return spec;
}

// Starts from a two-bone chain and swaps its one record for lists whose counts fall by one from
// longest. The loop also stops at longest, so no count reaches zero: records 3 and longest 5 give
// counts 5, 4, 3, all reading the same 5 values of 1.
RigSpec shared_list_rig(size_t records, uint32_t longest) {
    RigSpec spec = chain_rig(2, 0);
    spec.records.clear();
    for (size_t k = 0; k < records && k < longest; ++k) {
        RigRecord rec;
        rec.shared_count = longest - static_cast<uint32_t>(k);
        spec.records.push_back(rec);
    }
    spec.shared_values.assign(longest, 1);
    return spec;
}

// --- Morpheme animations -----------------------------------------------------

namespace {

// Writes the 64-byte header both codecs share, so each codec's offset table starts 64 bytes in;
// the section and group counts default to what the data holds.
void common_header(ByteWriter& w, const MorphemeCommon& c, uint32_t sections, uint8_t groups) {
    w.fill(24, 0x01);
    w.u64(c.codec);
    w.fill(12, 0x02);
    w.f32(c.frame_rate);
    w.u32(c.channel_count);
    w.u32(c.section_count.value_or(sections));
    w.u8(c.group_count.value_or(groups));
    w.u8(c.ancestor_correction);
    w.u8(c.additive);
    w.u8(0);
    w.u32(0);  // initial capacity: not used
}

// A 16-bit count, then the channels; the count is cast to 16 bits.
void channel_list(ByteWriter& w, const std::vector<uint16_t>& list) {
    w.u16(static_cast<uint16_t>(list.size()));
    for (uint16_t c : list) w.u16(c);
}

void u16x3(ByteWriter& w, const U16x3& v) { w.u16(v[0]).u16(v[1]).u16(v[2]); }

// count is written as given, apart from the data; each flag is 1 when its list has entries and 0
// otherwise.
void channel0_block(ByteWriter& w, const Channel0& c) {
    w.fill(36, 0x03);
    w.u16(c.count);
    w.u16(0);
    vec3(w, c.position_offset);
    vec3(w, c.position_scale);
    vec3(w, c.rotation_offset);
    vec3(w, c.rotation_scale);
    w.u64(c.positions.empty() ? 0 : 1);
    w.u64(c.rotations.empty() ? 0 : 1);
    for (uint32_t v : c.positions) w.u32(v);
    for (const U16x3& v : c.rotations) u16x3(w, v);
}

}  // namespace

// Codec 2 layout: the common header, a 128-byte table of absolute offsets at h, then each part in
// table order. at(field) stores the current size in that table slot, so it is called right before
// the part it names is written.
std::vector<uint8_t> codec2_animation(const Codec2Animation& a) {
    ByteWriter w(Order::Little);
    const auto groups = static_cast<uint8_t>(a.position_groups.size());
    common_header(w, a.common, static_cast<uint32_t>(a.sections.size()), groups);
    const size_t h = w.size();
    w.fill(128);
    auto at = [&](size_t field) { w.patch(h + field, w.size(), 8); };

    at(0);
    channel_list(w, a.constant_position_channels);
    at(8);
    channel_list(w, a.constant_rotation_channels);
    // Each group table is 8-aligned: one absolute offset per group, then the groups' channel lists
    // in order.
    auto group_table = [&](size_t field, const std::vector<std::vector<uint16_t>>& table) {
        w.align(8);
        at(field);
        const size_t offsets = w.size();
        w.fill(8 * table.size());
        for (size_t j = 0; j < table.size(); ++j) {
            w.patch(offsets + 8 * j, w.size(), 8);
            channel_list(w, table[j]);
        }
    };
    group_table(16, a.position_groups);
    group_table(24, a.rotation_groups);
    w.align(4);
    // Header fields 32..63: the means and the set counts.
    auto patch_f32 = [&](size_t field, float v) { w.patch(h + field, std::bit_cast<uint32_t>(v), 4); };
    for (int i = 0; i < 3; ++i) {
        patch_f32(32 + 4 * i, a.mean_offset[i]);
        patch_f32(44 + 4 * i, a.mean_scale[i]);
    }
    w.patch(h + 56, a.position_sets.size(), 4);
    w.patch(h + 60, a.rotation_sets.size(), 4);
    // Each quantisation set is an offset and a scale, 24 bytes.
    auto sets = [&](size_t field, const std::vector<QuantSet>& list) {
        at(field);
        for (const QuantSet& s : list) {
            vec3(w, s.offset);
            vec3(w, s.scale);
        }
    };
    sets(64, a.position_sets);
    sets(72, a.rotation_sets);

    at(80);
    // The block's two data offsets are relative to its start; its header is 72 bytes, so positions
    // start at 72 and rotations 6 bytes per constant position later.
    const size_t block = w.size();
    w.u32(a.constant_position_count.value_or(static_cast<uint32_t>(a.constant_positions.size())));
    w.u32(a.constant_rotation_count.value_or(static_cast<uint32_t>(a.constant_rotations.size())));
    vec3(w, a.constant_position_offset);
    vec3(w, a.constant_position_scale);
    vec3(w, a.constant_rotation_offset);
    vec3(w, a.constant_rotation_scale);
    const size_t position_data = w.placeholder(8);
    const size_t rotation_data = w.placeholder(8);
    w.patch(position_data, w.size() - block, 8);
    for (const U16x3& v : a.constant_positions) u16x3(w, v);
    w.patch(rotation_data, w.size() - block, 8);
    for (const U16x3& v : a.constant_rotations) u16x3(w, v);

    at(96);
    // Field 96 lists each section's start frame and field 104 each block's frame count, a reusing
    // section repeating the blocks of the section it names.
    for (const Codec2Section& s : a.sections) w.u32(s.start);
    at(104);
    for (const Codec2Section& s : a.sections)
        for (const Codec2Block& b : s.blocks_of ? a.sections.at(*s.blocks_of).groups : s.groups) w.u32(b.frames);
    w.align(8);
    at(112);
    const size_t offsets = w.size();
    size_t blocks = 0;
    // The offset table holds one slot per block of every section, reused blocks counted again: two
    // sections of 3 groups each plus one reusing the first give 9 slots.
    for (const Codec2Section& s : a.sections)
        blocks += s.blocks_of ? a.sections.at(*s.blocks_of).groups.size() : s.groups.size();
    w.fill(8 * blocks);

    size_t k = 0;
    // bases keeps where each section's blocks were written, so a reusing section's slots point at
    // the same bytes instead of copies.
    std::vector<std::vector<size_t>> bases(a.sections.size());
    for (size_t si = 0; si < a.sections.size(); ++si) {
        const Codec2Section& s = a.sections[si];
        if (s.blocks_of) {
            for (size_t base : bases.at(*s.blocks_of)) w.patch(offsets + 8 * k++, base, 8);
            bases[si] = bases[*s.blocks_of];
            continue;
        }
        for (const Codec2Block& b : s.groups) {
            w.align(4);
            // Each block is 4-aligned. Its four data offsets, relative to base, come in the order
            // position data, position records, rotation data, rotation records, while the bytes
            // are written records first.
            const size_t base = w.size();
            bases[si].push_back(base);
            w.patch(offsets + 8 * k++, base, 8);
            w.u32(b.frames);
            w.u32(b.position_count.value_or(static_cast<uint32_t>(b.position_records.size())));
            w.u32(b.rotation_count.value_or(static_cast<uint32_t>(b.rotation_records.size())));
            w.u32(0);
            const size_t pd = w.placeholder(8), pr = w.placeholder(8), rd = w.placeholder(8), rr = w.placeholder(8);
            // The block header is 48 bytes, so the position records start at offset 48.
            w.patch(pr, w.size() - base, 8);
            // Records are 6 bytes each, so the following 4-alignment pads an odd count: 3 records
            // take 18 bytes plus 2 of padding.
            for (const Record6& r : b.position_records) w.raw(r.data(), r.size());
            w.align(4);
            w.patch(pd, w.size() - base, 8);
            for (uint32_t v : b.position_data) w.u32(v);
            w.patch(rr, w.size() - base, 8);
            for (const Record6& r : b.rotation_records) w.raw(r.data(), r.size());
            w.align(4);
            w.patch(rd, w.size() - base, 8);
            // Rotation data holds one 6-byte value per rotation record per frame, each frame
            // padded to 4: with 3 records a frame takes 18 bytes plus 2, and with no records
            // nothing is padded.
            const size_t per_frame = b.rotation_records.size();
            for (size_t i = 0; i < b.rotation_data.size(); ++i) {
                u16x3(w, b.rotation_data[i]);
                if (per_frame && (i + 1) % per_frame == 0) w.align(4);
            }
        }
    }

    // Channel 0's block goes last, 8-aligned, behind field 120.
    w.align(8);
    at(120);
    channel0_block(w, a.channel0);
    return std::move(w.bytes());
}

namespace {

// Bits appended least significant first, byte after byte.
class BitWriter {
public:
    // Bits of value past position 63 are written as zeros, so a width over 64 pads with zero bits.
    // put(5, 3) then put(1, 1) gives the byte 0x0D.
    void put(uint64_t value, unsigned width) {
        for (unsigned k = 0; k < width; ++k) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if (k < 64 && ((value >> k) & 1)) bytes_.back() |= static_cast<uint8_t>(1u << (bits_ % 8));
            ++bits_;
        }
    }
    // Pads or cuts the bytes to size, resets the bit count and moves the buffer out.
    std::vector<uint8_t> take(size_t size) {
        bytes_.resize(size, 0);
        bits_ = 0;
        return std::move(bytes_);
    }
    // Whole bytes needed for the bits so far: 12 bits take 2.
    size_t bytes() const noexcept { return (bits_ + 7) / 8; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Packs x, y, z of each channel with the widths of that channel's record, stopping at the shorter
// of values and records; widths 3, 4, 5 give 12 bits, or 2 bytes.
std::vector<uint8_t> value_block(const std::vector<Record9>& records, const BitValues& values) {
    BitWriter b;
    for (size_t c = 0; c < values.size() && c < records.size(); ++c)
        for (int axis = 0; axis < 3; ++axis) b.put(values[c][axis], records[c].widths[axis]);
    return b.take(b.bytes());
}

// One bit per entry, the first in the lowest bit; 9 entries take 2 bytes.
std::vector<uint8_t> sign_block(const std::vector<bool>& bits) {
    BitWriter b;
    for (bool bit : bits) b.put(bit ? 1 : 0, 1);
    return b.take(b.bytes());
}

// Blocks padded to one size: the given one, else the largest block's.
void blocks(ByteWriter& w, const std::vector<std::vector<uint8_t>>& list, std::optional<uint16_t> size) {
    size_t n = 0;
    for (const auto& b : list) n = std::max(n, b.size());
    // The largest size is cast to 16 bits. A given size smaller than a block cuts it, and a size
    // of 0 writes nothing, as the zero-width fixture uses.
    const size_t each = size.value_or(static_cast<uint16_t>(n));
    for (auto b : list) {
        b.resize(each, 0);
        w.raw(b);
    }
}

// The size blocks() would pad to, needed earlier for the section header.
size_t block_size(const std::vector<std::vector<uint8_t>>& list, std::optional<uint16_t> size) {
    size_t n = 0;
    for (const auto& b : list) n = std::max(n, b.size());
    return size.value_or(static_cast<uint16_t>(n));
}

void ranges(ByteWriter& w, const std::vector<QuantRange>& list) {
    for (const QuantRange& q : list) {
        vec3(w, q.min);
        vec3(w, q.max);
    }
}

void records9(ByteWriter& w, const std::vector<Record9>& list) {
    // Each record is 9 bytes: the three widths, the three means, then the three range bytes.
    for (const Record9& r : list) w.raw(r.widths.data(), 3).raw(r.mean.data(), 3).raw(r.ranges.data(), 3);
    // Pads the list with zero records to a multiple of four: 5 records get 3 more, 72 bytes in
    // all.
    for (size_t i = list.size(); i % 4 != 0; ++i) w.fill(9, 0);
}

std::vector<std::vector<uint8_t>> value_blocks(const std::vector<Record9>& records, const std::vector<BitValues>& v) {
    std::vector<std::vector<uint8_t>> out;
    for (const BitValues& values : v) out.push_back(value_block(records, values));
    return out;
}

}  // namespace

// Codec 3 layout: the common header with one group, an 80-byte table of absolute offsets, six
// channel lists at fields 0 to 40, a section index list at 48, the constant block at 56, section
// offsets at 64 and channel 0 at 72.
std::vector<uint8_t> codec3_animation(const Codec3Animation& a) {
    ByteWriter w(Order::Little);
    MorphemeCommon common = a.common;
    common_header(w, common, static_cast<uint32_t>(a.sections.size()), 1);
    const size_t h = w.size();
    w.fill(80);
    auto at = [&](size_t field) { w.patch(h + field, w.size(), 8); };
    const std::vector<uint16_t>* lists[6] = {&a.constant_position_channels, &a.constant_rotation_channels,
                                             &a.sampled_position_channels,  &a.sampled_rotation_channels,
                                             &a.spline_position_channels,   &a.spline_rotation_channels};
    for (size_t i = 0; i < 6; ++i) {
        at(8 * i);
        channel_list(w, *lists[i]);
    }
    w.align(8);
    at(48);
    // Field 48 points at the numbers 0 to sections - 1 as 8-byte values.
    for (size_t s = 0; s < a.sections.size(); ++s) w.u64(s);

    at(56);
    const size_t block = w.size();
    w.fill(24, 0x04);
    // These counts are 16-bit and default to the data's sizes; the data follows a 16-byte filler
    // placed after the four ranges on a 16-aligned boundary.
    w.u16(a.constant_position_count.value_or(static_cast<uint16_t>(a.constant_positions.size())));
    w.u16(a.constant_rotation_count.value_or(static_cast<uint16_t>(a.constant_rotations.size())));
    vec3(w, a.constant_position_min);
    vec3(w, a.constant_position_max);
    vec3(w, a.constant_rotation_min);
    vec3(w, a.constant_rotation_max);
    w.align(16);
    w.fill(16, 0x05);
    (void)block;
    for (const U16x3& v : a.constant_positions) u16x3(w, v);
    w.align(4);
    for (const U16x3& v : a.constant_rotations) u16x3(w, v);

    w.align(8);
    at(64);
    const size_t offsets = w.size();
    w.fill(8 * a.sections.size());
    std::vector<size_t> section_at(a.sections.size());
    for (size_t s = 0; s < a.sections.size(); ++s) {
        const Codec3Section& sec = a.sections[s];
        // same_as points this section's offset at another section's bytes and writes nothing new.
        if (sec.same_as) {
            section_at[s] = section_at.at(*sec.same_as);
            w.patch(offsets + 8 * s, section_at[s], 8);
            continue;
        }
        w.align(4);
        section_at[s] = w.size();
        w.patch(offsets + 8 * s, w.size(), 8);
        // All blocks are packed before the header so its size fields can be taken from them.
        const auto position_frames = value_blocks(sec.sampled_positions, sec.position_frames);
        const auto rotation_frames = value_blocks(sec.sampled_rotations, sec.rotation_frames);
        std::vector<std::vector<uint8_t>> spline_blocks;
        // Spline position blocks are the keys, then the first and second parts, all padded to one
        // shared size.
        for (const auto* part : {&sec.position_keys, &sec.position_first, &sec.position_second})
            for (const auto& b : value_blocks(sec.spline_positions, *part)) spline_blocks.push_back(b);
        std::vector<std::vector<uint8_t>> signs;
        for (const auto& bits : sec.sign_bits) signs.push_back(sign_block(bits));
        const auto rotation_keys = value_blocks(sec.rotation_keys_records, sec.rotation_keys);
        std::vector<std::vector<uint8_t>> tangents;
        for (const auto* part : {&sec.rotation_first, &sec.rotation_second})
            for (const auto& b : value_blocks(sec.rotation_tangent_records, *part)) tangents.push_back(b);

        // Section header: a zero word, start and frame count, the counts of sampled, knot, spline
        // and rotation key records, six block sizes, five range counts, four mean ranges and a
        // 136-byte filler.
        w.u32(0);
        w.u16(sec.start).u16(sec.frames);
        w.u16(static_cast<uint16_t>(sec.sampled_positions.size()));
        w.u16(static_cast<uint16_t>(sec.sampled_rotations.size()));
        w.u16(static_cast<uint16_t>(sec.knots.size()));
        w.u16(static_cast<uint16_t>(sec.spline_positions.size()));
        w.u16(static_cast<uint16_t>(sec.rotation_keys_records.size()));
        // Each size is the override when given, else the largest block of that kind.
        w.u16(static_cast<uint16_t>(block_size(position_frames, sec.position_frame_bytes)));
        w.u16(static_cast<uint16_t>(block_size(rotation_frames, sec.rotation_frame_bytes)));
        w.u16(static_cast<uint16_t>(block_size(spline_blocks, sec.spline_position_bytes)));
        w.u16(static_cast<uint16_t>(block_size(signs, sec.sign_bytes)));
        w.u16(static_cast<uint16_t>(block_size(rotation_keys, sec.rotation_key_bytes)));
        w.u16(static_cast<uint16_t>(block_size(tangents, sec.tangent_bytes)));
        for (const auto* q : {&sec.qa, &sec.qb, &sec.qc, &sec.qd, &sec.qe}) w.u16(static_cast<uint16_t>(q->size()));
        vec3(w, sec.position_mean_min);
        vec3(w, sec.position_mean_max);
        vec3(w, sec.tangent_mean_min);
        vec3(w, sec.tangent_mean_max);
        w.fill(136, 0x06);

        ranges(w, sec.qa);
        records9(w, sec.sampled_positions);
        blocks(w, position_frames, sec.position_frame_bytes);
        w.align(4);
        ranges(w, sec.qb);
        records9(w, sec.sampled_rotations);
        blocks(w, rotation_frames, sec.rotation_frame_bytes);
        w.align(4);
        // Without knots the section ends after its sampled data; knots, spline positions, signs,
        // rotation keys and tangents appear only when there is at least one knot.
        if (sec.knots.empty()) continue;
        for (uint16_t k : sec.knots) w.u16(k);
        w.align(4);
        ranges(w, sec.qc);
        records9(w, sec.spline_positions);
        blocks(w, spline_blocks, sec.spline_position_bytes);
        w.align(4);
        ranges(w, sec.qd);
        records9(w, sec.rotation_keys_records);
        // Sign blocks follow the rotation key records directly, before the rotation key values.
        blocks(w, signs, sec.sign_bytes);
        w.align(4);
        blocks(w, rotation_keys, sec.rotation_key_bytes);
        w.align(4);
        ranges(w, sec.qe);
        records9(w, sec.rotation_tangent_records);
        blocks(w, tangents, sec.tangent_bytes);
    }

    w.align(8);
    at(72);
    channel0_block(w, a.channel0);
    return std::move(w.bytes());
}

// --- Crafted animations (hostile input) ----------------------------------------

Codec2Animation codec2_shared_block(uint32_t sections, uint32_t frames, uint32_t start_step, uint32_t channels) {
    // Section 0 holds the only block; every other section names it through blocks_of 0 and starts
    // s * start_step frames in, so a reader expands the same keys once per section.
    Codec2Animation a;
    a.common.channel_count = channels;
    a.position_groups = {{1}};
    a.rotation_groups = {{1}};
    a.position_sets = {{{0, 0, 0}, {0.01f, 0.01f, 0.01f}}};
    a.rotation_sets = {{{-0.1f, -0.1f, -0.1f}, {0.00001f, 0.00001f, 0.00001f}}};
    Codec2Block b;
    b.frames = frames;
    b.position_records = {Record6{128, 128, 128, 0, 0, 0}};
    b.rotation_records = {Record6{128, 128, 128, 0, 0, 0}};
    for (uint32_t f = 0; f < frames; ++f) {
        b.position_data.push_back(f * 2654435761u);
        // Rotation values keep f and 3f cast to 16 bits, with a fixed third value.
        b.rotation_data.push_back(U16x3{static_cast<uint16_t>(f), static_cast<uint16_t>(3 * f), 7});
    }
    a.sections.push_back(Codec2Section{0, {std::move(b)}, std::nullopt});
    for (uint32_t s = 1; s < sections; ++s) a.sections.push_back(Codec2Section{s * start_step, {}, size_t{0}});
    return a;
}

// Every sampled record has widths 0 and both frame sizes are forced to 0, so frames take no bytes;
// channels 1 to sampled are sampled, and later sections repeat section 0 through same_as.
Codec3Animation codec3_zero_width_frames(uint16_t sections, uint16_t frames, uint16_t sampled, uint32_t channels) {
    Codec3Animation a;
    a.common.codec = 3;
    a.common.channel_count = channels;
    for (uint16_t c = 1; c <= sampled; ++c) {
        a.sampled_position_channels.push_back(c);
        a.sampled_rotation_channels.push_back(c);
    }
    Codec3Section sec;
    sec.frames = frames;
    sec.qa = sec.qb = {QuantRange{{0.5f, 0.5f, 0.5f}, {1, 1, 1}}};
    sec.sampled_positions.assign(sampled, Record9{{0, 0, 0}, {128, 128, 128}, {0, 0, 0}});
    sec.sampled_rotations = sec.sampled_positions;
    sec.position_frame_bytes = sec.rotation_frame_bytes = 0;
    a.sections.push_back(sec);
    for (uint16_t s = 1; s < sections; ++s) {
        Codec3Section again;
        again.same_as = 0;
        a.sections.push_back(again);
    }
    return a;
}

Codec2Animation codec2_animated_bones(size_t bones, uint32_t frames, uint32_t sections, bool ancestor_correction) {
    // A fixed seed makes every call give the same bytes.
    std::mt19937 rng(7);
    Codec2Animation a;
    a.common.channel_count = static_cast<uint32_t>(bones);
    a.common.ancestor_correction = ancestor_correction;
    // Channels 1 to bones - 1 form the one position group and the one rotation group; channel 0 is
    // filled separately below.
    std::vector<uint16_t> group(bones - 1);
    for (size_t c = 0; c + 1 < bones; ++c) group[c] = static_cast<uint16_t>(c + 1);
    a.position_groups = {group};
    a.rotation_groups = {group};
    a.position_sets = {{{0, 0, 0}, {0.01f, 0.01f, 0.01f}}, {{-1, -1, -1}, {0.002f, 0.002f, 0.002f}}};
    a.rotation_sets = {{{-0.1f, -0.1f, -0.1f}, {0.00001f, 0.00001f, 0.00001f}}};
    for (uint32_t s = 0; s < sections; ++s) {
        Codec2Block b;
        // Frames are split by integer division: 10 frames in 3 sections give blocks of 3 starting
        // at 0, 3 and 6, while channel 0 keeps all 10.
        b.frames = frames / sections;
        for (size_t c = 0; c + 1 < bones; ++c) {
            b.position_records.push_back(Record6{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                                 static_cast<uint8_t>(rng()), static_cast<uint8_t>(c & 1), 0, 1});
            b.rotation_records.push_back(Record6{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                                 static_cast<uint8_t>(rng()), 0, 0, 0});
        }
        for (uint32_t f = 0; f < b.frames; ++f) {
            for (size_t c = 0; c + 1 < bones; ++c) {
                b.position_data.push_back(static_cast<uint32_t>(rng()));
                b.rotation_data.push_back(U16x3{static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()),
                                                static_cast<uint16_t>(rng())});
            }
        }
        a.sections.push_back(Codec2Section{s * (frames / sections), {b}});
    }
    // The root moves through channel 0.
    a.channel0.count = frames;
    for (uint32_t f = 0; f < frames; ++f) {
        a.channel0.positions.push_back(static_cast<uint32_t>(rng()));
        a.channel0.rotations.push_back(U16x3{static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()),
                                             static_cast<uint16_t>(rng())});
    }
    return a;
}

std::vector<CraftedAnimation> crafted_animations() {
    std::vector<CraftedAnimation> out;
    // Every codec 2 entry below reuses these four-bone rig bytes.
    const auto small_rig = rig_entry(chain_rig(4, 4));
    // Keys take 16 (positions) or 20 bytes (rotations) in memory; the bound
    // of an animation's export is 64 bytes a byte of it plus 256 MiB.
    // 4,096 sections naming one block of 4,096 frames: 33 M keys (600 MB)
    // from 90 KB.
    out.push_back({"one_block", small_rig, codec2_animation(codec2_shared_block(4096, 4096, 4096, 4)), false});
    // 3,000 sections at frame 0 naming one block: 24 M writes of the same
    // keys, each reserved (440 MB).
    out.push_back({"same_start", small_rig, codec2_animation(codec2_shared_block(3000, 4096, 0, 4)), false});
    // Sections 2^20 frames apart naming one block of 16,384 frames: 8 of them
    // (4.7 MB of keys) stay inside the bound of their 164 KB, 800 (470 MB)
    // do not.
    out.push_back({"far_apart", small_rig, codec2_animation(codec2_shared_block(8, 16384, 1u << 20, 4)), true});
    out.push_back({"far_apart_many", small_rig, codec2_animation(codec2_shared_block(800, 16384, 1u << 20, 4)), false});
    // 310 sections 2^20 frames apart sharing one block of 100,000 frames:
    // 62 M keys (1.1 GB) from 1.2 MB, 40 M values inside a count of values
    // of 64 a byte.
    out.push_back({"far_apart_long", small_rig, codec2_animation(codec2_shared_block(310, 100000, 1u << 20, 4)),
                   false});
    // 65,535 frames of 200 bones from no bits: 26 M keys (470 MB) from 3 KB.
    out.push_back({"zero_width", rig_entry(chain_rig(256, 256)),
                   codec3_animation(codec3_zero_width_frames(1, 65535, 200, 256)), false});
    // A chain of 20,000 bones, its deepest animated bone corrected by every
    // bone above it (their bind poses), 65,535 keys.
    Codec3Animation deep = codec3_zero_width_frames(1, 65535, 1, 20000);
    // Both sampled lists are replaced by the single channel 19999, the chain's last bone, while
    // the one sampled record of the fixture stays.
    deep.common.ancestor_correction = 1;
    deep.sampled_position_channels = deep.sampled_rotation_channels = {19999};
    out.push_back({"deep_chain", rig_entry(chain_rig(20000, 20000)), codec3_animation(deep), true});
    return out;
}

// Each crafted animation is added under its name twice: its bytes inside a one-entry container at
// generated/<name>/set.mpk, and its rig as <name>/set.bmn.
void add_crafted_animation(IndexBuilder& b, const CraftedAnimation& crafted) {
    b.add("generated/" + crafted.name + "/set.mpk", "MorphemeNetworkDef",
          mpk_container({{"anims/" + crafted.name + ".nmb", crafted.animation}}), true);
    b.add(crafted.name + "/set.bmn", "MorphemeNetworkDef", crafted.rig);
}

// --- Animation sets ------------------------------------------------------------

std::vector<uint8_t> mpk_container(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& animations) {
    // A tag word and the entry count, then one 140-byte entry per animation: the name cut or
    // zero-padded to 128 bytes, two zero words and the byte size. The data then follows back to
    // back from a 16-aligned point: with two animations the entries end at 288, which is already
    // aligned.
    ByteWriter w(Order::Little);
    w.u32(0x4D504B00).u32(static_cast<uint32_t>(animations.size()));
    for (const auto& [name, bytes] : animations) {
        std::string padded = name.substr(0, 128);
        padded.resize(128, '\0');
        w.raw(padded);
        w.u32(0).u32(0).u32(static_cast<uint32_t>(bytes.size()));
    }
    w.align(16);
    for (const auto& [name, bytes] : animations) w.raw(bytes);
    return std::move(w.bytes());
}

}  // namespace kelvor::test::game
