/*
 * Serialises entity records into a byte image in either byte order through ByteWriter, and builds
 * a small text declaration around a model name.
 */
#include "support/world_fixtures.hpp"

#include "support/byte_writer.hpp"

namespace kelvor::test::game {

using Order = ByteWriter::Order;

namespace {

// Strings keep a little-endian length in both flavours.
void text(ByteWriter& w, const std::string& s) { w.u32le(static_cast<uint32_t>(s.size())).raw(s); }

}  // namespace

std::vector<uint8_t> entity_source(bool little_endian, const std::vector<EntityRecord>& records,
                                   std::optional<uint32_t> count) {
    ByteWriter w(little_endian ? Order::Little : Order::Big);
    w.u32(0x454E5453);
    // A given count overrides the number of records, so the header can disagree with what follows.
    w.u32(count.value_or(static_cast<uint32_t>(records.size())));
    for (const EntityRecord& r : records) {
        // An absent record is only two bytes, a zero flag and 0x7F, with none of the body below.
        if (!r.present) {
            w.u8(0).u8(0x7F);
            continue;
        }
        w.u8(1).u16(0x1234);
        w.u32(static_cast<uint32_t>(r.strings.size()));
        for (const auto& s : r.strings) text(w, s);
        // The record length is measured from this offset, so it counts the 0xDEADBEEF word, the
        // length slot itself and everything after them.
        const size_t s_at = w.size();
        w.u32(0xDEADBEEF);
        const size_t length_slot = w.placeholder();
        w.u32(0);
        text(w, r.class_name);
        for (float f : r.position) w.f32(f);
        for (float f : r.matrix) w.f32(f);
        text(w, r.name);
        w.u8(0x11);
        text(w, r.key);
        // The skipped count is always little-endian, then that many 0x22 bytes.
        w.u32le(r.skipped).fill(r.skipped, 0x22);
        w.fill(4 + 48 + 25, 0x33);
        // The word count is followed by four bytes per word, and the product is computed in
        // size_t.
        w.u32(r.words).fill(size_t{r.words} * 4, 0x44);
        text(w, r.model);
        if (r.second_model) text(w, *r.second_model);
        w.fill(r.padding, 0x55);
        // The real length is patched in only after the whole body is written; r.length lets a test
        // store a different value.
        w.patch(length_slot, r.length.value_or(static_cast<uint32_t>(w.size() - s_at)));
    }
    return std::move(w.bytes());
}

std::string stm_declaration(const std::string& model) {
    return "declType( stm )\n{\n\tedit = {\n  \t lod0 \"" + model + "\"  \r\n\t\tlod1 \"other\"\n\t}\n}\n";
}

}  // namespace kelvor::test::game
