/*
 * Tests index parsing and entry reading for both index flavours, building files with the fixture
 * IndexBuilder and comparing what is parsed with what was written. sample_index makes a
 * three-entry index that expect_sample checks field by field, and parse sends its bytes to the
 * parser of its flavour. Damaged, truncated and hostile inputs must fail as invalid data or as an
 * early end. The entry tests write resources through write_entries and turn parsed table rows into
 * ResourceEntry values with EntryFixture::entry. They then compare whole reads, header-only reads,
 * head reads and reads through a window against one another.
 */
#include "catalogue/resource_file.hpp"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/byte_writer.hpp"
#include "support/game_fixtures.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Bytes = std::vector<uint8_t>;

// Parses the bytes of a built fixture with the parser of its flavour; ptr indexes are passed
// whole, stream included, not as their inflated body.
kelvor::Result<ResourceIndex, AssetError> parse(const IndexBuilder& b) {
    auto built = b.build();
    return b.flavour() == Flavour::Ptr ? parse_ptr_index(built.index) : parse_tangoresource_index(built.index);
}

// Deterministic bytes for content checks. The cast keeps the value mod 256, and the i / 256 term
// shifts each 256-byte cycle: byte 0 is 0, but byte 256 is (7936 + 1) mod 256 = 1.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + i / 256);
    return b;
}

// Entry 0 holds resource 0. Entry 1 holds resources 1 and 2, where walk_0, flagged true, gets a
// stored size unlike its size, as expect_sample checks. Entry 2 holds none.
IndexBuilder sample_index(Flavour flavour) {
    IndexBuilder b(flavour);
    b.add("textures/a.tga", "image", pattern(100));
    FixtureEntry group;
    group.name = "anims/walk";
    group.type = "walk.bmn";
    group.resources.push_back({"walk_0.nsa", pattern(40), true});
    group.resources.push_back({"walk_1.nsa", pattern(50), false});
    b.add(std::move(group));
    FixtureEntry empty;
    empty.name = "nothing";
    empty.type = "decl";
    empty.first_resource = 60000;  // not checked with a count of 0
    b.add(std::move(empty));
    return b;
}

// Resource rows are numbered across all entries. Entry 1's first_resource is 1 because entry 0
// takes row 0, and the empty entry adds no rows, which leaves 3 resources.
void expect_sample(const ResourceIndex& index) {
    ASSERT_EQ(index.entries.size(), 3u);
    ASSERT_EQ(index.resources.size(), 3u);
    const auto& e = index.entries[1];
    EXPECT_EQ(index.strings[e.name_index], "anims/walk");
    EXPECT_EQ(index.strings[e.type_index], "walk.bmn");
    EXPECT_EQ(e.resource_count, 2u);
    EXPECT_EQ(e.first_resource, 1u);
    EXPECT_EQ(index.strings[index.resources[2].name_index], "walk_1.nsa");
    EXPECT_EQ(index.resources[2].size, 50u);
    EXPECT_EQ(index.resources[2].stored_size, 50u);
    EXPECT_NE(index.resources[1].stored_size, index.resources[1].size);
    EXPECT_EQ(index.entries[2].resource_count, 0u);
}

TEST(ResourceIndex, BothFlavoursParse) {
    for (auto flavour : {Flavour::TangoResource, Flavour::Ptr}) {
        SCOPED_TRACE(flavour == Flavour::Ptr ? "ptr" : "tangoresource");
        auto b = sample_index(flavour);
        // Nonzero skip_a and skip_b, two header records and a 13-byte gap before the table are
        // parsed first. All of them are then cleared and parsed again, and both parses must give
        // the same tables.
        b.skip_a = 3;
        b.skip_b = 5;
        b.header_records = {{"ab", "second"}, {"", "x"}};
        b.gap_before_table = 13;
        auto index = parse(b);
        ASSERT_TRUE(index) << index.error().message();
        expect_sample(*index);
        b.skip_a = b.skip_b = 0;
        b.header_records.clear();
        b.gap_before_table = 0;
        index = parse(b);
        ASSERT_TRUE(index);
        expect_sample(*index);
    }
}

TEST(ResourceIndex, TangoresourceLayout) {
    // N = 0: the table offset follows at byte 8; header texts use
    // little-endian lengths even in this big-endian file.
    IndexBuilder b(Flavour::TangoResource);
    b.add("x", "image", Bytes(4, 1));
    auto plain = b.build().index;
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 8), (Bytes{0x23, 0x94, 0xAB, 0xCD, 0, 0, 0, 0}));
    // The table offset at bytes 8 to 11 is big-endian 12, which points just past itself.
    EXPECT_EQ(Bytes(plain.begin() + 8, plain.begin() + 12), (Bytes{0, 0, 0, 12}));
    b.header_records = {{"ab", ""}};
    auto with_header = b.build().index;
    // The one header record's text "ab" sits at byte 8, its length first as 2,0,0,0.
    EXPECT_EQ(Bytes(with_header.begin() + 8, with_header.begin() + 14), (Bytes{2, 0, 0, 0, 'a', 'b'}));

    // The file path reader gives the same as the in-memory parser.
    GameTree tree;
    // The same sample written into a game tree and read by path must give the same tables as the
    // in-memory parse.
    auto path = sample_index(Flavour::TangoResource).write(tree, "sample");
    auto index = read_tangoresource_index(path);
    ASSERT_TRUE(index);
    expect_sample(*index);
}

TEST(ResourceIndex, DamagedFilesAreRefused) {
    struct Case {
        const char* what;
        Flavour flavour;
        std::function<void(IndexBuilder&)> damage;
        std::optional<IoErrorKind> io;  // none: invalid data
    };
    // Returns a damage step that appends a one-resource entry named "bad" after the sample's three
    // entries, with one field changed by set.
    auto entry_field = [](auto set) {
        return [set](IndexBuilder& b) {
            FixtureEntry e;
            e.name = "bad";
            e.type = "image";
            e.resources.push_back({"bad", Bytes(8, 0)});
            set(e);
            b.add(std::move(e));
        };
    };
    // Each case breaks one thing in a fresh sample. All are refused as invalid data except the cut
    // stream, which must end early.
    const Case cases[] = {
        {"wrong magic", Flavour::TangoResource, [](IndexBuilder& b) { b.magic = 0x12345678; }, {}},
        {"ptr version 2", Flavour::Ptr, [](IndexBuilder& b) { b.ptr_version = 2; }, {}},
        {"corrupt stream", Flavour::Ptr, [](IndexBuilder& b) { b.corrupt_stream = true; }, {}},
        {"stream cut to its header", Flavour::Ptr, [](IndexBuilder& b) { b.cut_stream = 6; },
         IoErrorKind::UnexpectedEof},
        {"entry name index", Flavour::TangoResource, entry_field([](FixtureEntry& e) { e.name_index = 999; }), {}},
        {"entry type index", Flavour::Ptr, entry_field([](FixtureEntry& e) { e.type_index = 999; }), {}},
        {"type index of an empty entry", Flavour::Ptr,
         entry_field([](FixtureEntry& e) {
             // An entry with no resources still has its type index checked, while sample_index
             // shows its first_resource is not checked.
             e.resource_count = 0;
             e.type_index = 999;
         }),
         {}},
        {"resource run past the table", Flavour::TangoResource,
         entry_field([](FixtureEntry& e) { e.resource_count = 3; }), {}},
        {"first resource past the table", Flavour::Ptr,
         entry_field([](FixtureEntry& e) { e.first_resource = 0xFFFFFFFF; }), {}},
        {"resource name index", Flavour::Ptr,
         entry_field([](FixtureEntry& e) { e.resources[0].name_index = 77; }), {}},
    };
    // A fresh sample for each case, so damage never accumulates.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        auto b = sample_index(tc.flavour);
        tc.damage(b);
        auto r = parse(b);
        ASSERT_FALSE(r);
        // An I/O kind in the case requires that I/O failure; otherwise the error must be invalid
        // data.
        if (tc.io) {
            EXPECT_TRUE(r.error().is_io(*tc.io)) << r.error().message();
        } else {
            EXPECT_EQ(r.error().kind, AssetError::Kind::InvalidData) << r.error().message();
        }
    }
}

TEST(ResourceIndex, TruncatedFilesEndEarly) {
    for (auto flavour : {Flavour::TangoResource, Flavour::Ptr}) {
        auto b = sample_index(flavour);
        b.header_records = {{"head", "er"}};
        auto built = b.build();
        // ptr tables live in the inflated body, so the cuts are made there and parsed with
        // parse_ptr_body.
        const Bytes& whole = flavour == Flavour::Ptr ? built.body : built.index;
        // Every cut inside the tables fails with an early end; nothing crashes.
        size_t tables_end = whole.size();
        if (flavour == Flavour::TangoResource) {
            auto index = parse_tangoresource_index(whole);  // the resources' bytes follow the tables
            ASSERT_TRUE(index);
            // In a tangoresource file the resources' bytes follow the tables, so the first
            // resource's offset marks where the tables end.
            tables_end = index->resources[0].offset;
        }
        // Every prefix from 0 bytes up to one byte short of the tables' end must fail with an
        // early end.
        for (size_t cut = 0; cut < tables_end; ++cut) {
            Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
            auto r = flavour == Flavour::Ptr ? parse_ptr_body(part) : parse_tangoresource_index(part);
            ASSERT_FALSE(r) << cut;
            ASSERT_TRUE(r.error().is_io(IoErrorKind::UnexpectedEof)) << cut << " " << r.error().message();
        }
    }
    // A ptr stream cut short still parses when the inflated part holds every
    // table (here only the checksum is missing).
    auto b = sample_index(Flavour::Ptr);
    // cut_stream = full - 4 drops the last 4 stream bytes, which the comment above says hold only
    // the checksum.
    size_t full = b.build().index.size() - 16;
    b.cut_stream = full - 4;
    auto r = parse(b);
    ASSERT_TRUE(r) << r.error().message();
    expect_sample(*r);
}

TEST(ResourceIndex, HostileCountsDoNotAllocate) {
    // Counts of 4 billion strings, resources and skips in a tiny body.
    kelvor::test::ByteWriter w(kelvor::test::ByteWriter::Order::Little);
    // The body is only 28 bytes, so any counted table runs out after a few items. The expected
    // result is an early end, not an allocation.
    w.u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(0).u32(0).u32(0).u32(0).u32(0xFFFFFFFF);
    auto r = parse_ptr_body(w.bytes());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_io(IoErrorKind::UnexpectedEof));
    kelvor::test::ByteWriter t(kelvor::test::ByteWriter::Order::Big);
    // After the four magic bytes comes a header record count of 0xFFFFFFFF, with no records
    // following.
    t.u8(0x23).u8(0x94).u8(0xAB).u8(0xCD).u32(0xFFFFFFFF);
    auto r2 = parse_tangoresource_index(t.bytes());
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().is_io(IoErrorKind::UnexpectedEof));
    // A table offset far past the end, then a read.
    kelvor::test::ByteWriter s(kelvor::test::ByteWriter::Order::Big);
    // A header count of 0, then a table offset of 0xFFFFFFF0, far beyond this 12-byte file.
    s.u8(0x23).u8(0x94).u8(0xAB).u8(0xCD).u32(0).u32(0xFFFFFFF0);
    auto r3 = parse_tangoresource_index(s.bytes());
    ASSERT_FALSE(r3);
    EXPECT_TRUE(r3.error().is_io(IoErrorKind::UnexpectedEof));
}

// --- Entries ---------------------------------------------------------------

struct EntryFixture {
    // tree holds the written files, index is the written index file's path, and parsed holds its
    // tables.
    GameTree tree;
    fs::path index;
    ResourceIndex parsed;

    // Builds the entry for table row resource. The name comes from the string table, the container
    // is the index file, and in_pkr is set for a .ptr index, which makes reads go to the .pkr data
    // file.
    ResourceEntry entry(size_t resource) const {
        const auto& r = parsed.resources[resource];
        ResourceEntry e;
        e.name = parsed.strings[r.name_index];
        e.container = std::make_shared<const fs::path>(index);
        e.offset = r.offset;
        e.stored_size = r.stored_size;
        e.size = r.size;
        e.in_pkr = index.extension() == ".ptr";
        return e;
    }
};

// Writes an index whose single entry "group" holds resources in the given order, so resource i is
// row i of the parsed table, and reads it back by path.
std::unique_ptr<EntryFixture> write_entries(Flavour flavour, std::vector<FixtureResource> resources) {
    auto holder = std::make_unique<EntryFixture>();
    EntryFixture& f = *holder;
    IndexBuilder b(flavour);
    FixtureEntry e;
    e.name = "group";
    e.type = "decl";
    e.resources = std::move(resources);
    b.add(std::move(e));
    f.index = b.write(f.tree, "entries");
    auto parsed = read_resource_index(f.index, flavour == Flavour::Ptr ? IndexFlavour::Ptr : IndexFlavour::TangoResource);
    EXPECT_TRUE(parsed);
    f.parsed = std::move(*parsed);
    return holder;
}

TEST(ResourceEntryReading, StoredAndPacked) {
    const Bytes big = pattern(100000);
    // A 300-byte stream for an entry whose size will be set to 200, so reads must stop at the
    // entry's size.
    auto longer = zlib_compress(pattern(300));
    auto cut = zlib_compress(big);
    // Half of the stream for 100000 bytes; inflating it gives some prefix and then runs out.
    cut.resize(cut.size() / 2);
    auto corrupt = zlib_compress(pattern(300));
    // Overwrites the first byte after the 2-byte zlib header, at the start of the deflate data.
    corrupt[2] = 0xFF;
    // The Adler-32 trailer damaged, in a stream that holds the entry's size
    // and in one that holds more: a whole read checks it either way.
    auto bad_trailer = zlib_compress(pattern(300));
    bad_trailer.back() ^= 0x01;
    auto longer_bad_trailer = longer;
    longer_bad_trailer.back() ^= 0x01;
    for (auto flavour : {Flavour::TangoResource, Flavour::Ptr}) {
        SCOPED_TRACE(flavour == Flavour::Ptr ? "ptr" : "tangoresource");
        std::vector<FixtureResource> rs;
        rs.push_back({"stored", pattern(5000)});
        rs.push_back({"packed", big, true});
        FixtureResource more{"longer stream", pattern(300), true};
        more.stored_bytes = longer;
        more.size = 200;
        rs.push_back(more);
        FixtureResource shortened{"cut stream", big, true};
        shortened.stored_bytes = cut;
        rs.push_back(shortened);
        FixtureResource broken{"corrupt stream", pattern(300), true};
        broken.stored_bytes = corrupt;
        rs.push_back(broken);
        rs.push_back({"empty", {}});
        FixtureResource trailer{"bad trailer", pattern(300), true};
        trailer.stored_bytes = bad_trailer;
        rs.push_back(trailer);
        FixtureResource longer_trailer{"longer stream, bad trailer", pattern(300), true};
        longer_trailer.stored_bytes = longer_bad_trailer;
        longer_trailer.size = 200;
        rs.push_back(longer_trailer);
        // Packed entries whose size says 0 are inflated and checked as well.
        FixtureResource zero_not_a_stream{"size 0, not a stream", {}, true};
        zero_not_a_stream.stored_bytes = Bytes(100, 0x5A);
        // The stored bytes are 100 bytes of 0x5A, not a zlib stream. A size of 0 does not skip
        // inflating, so this read fails (entry 8).
        zero_not_a_stream.size = 0;
        rs.push_back(zero_not_a_stream);
        // A real compressed empty payload, which inflates to nothing and succeeds (entry 9).
        rs.push_back({"size 0, empty stream", {}, true});
        auto fp = write_entries(flavour, std::move(rs));
        auto& f = *fp;

        auto stored = read_resource_entry(f.entry(0), true);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, pattern(5000));  // stored entries come whole even header-only

        auto packed = read_resource_entry(f.entry(1), false);
        ASSERT_TRUE(packed);
        EXPECT_EQ(*packed, big);
        // A header-only read of a packed entry stops at 32768 inflated bytes, while the stored
        // entry above came back whole.
        auto head = read_resource_entry(f.entry(1), true);
        ASSERT_TRUE(head);
        EXPECT_EQ(*head, Bytes(big.begin(), big.begin() + 32768));

        auto first = read_resource_entry(f.entry(2), false);
        ASSERT_TRUE(first);
        const Bytes p300 = pattern(300);
        // The entry's size of 200 caps the output, though the stream holds 300 bytes.
        EXPECT_EQ(*first, Bytes(p300.begin(), p300.begin() + 200));

        // A stream cut in the middle gives the bytes inflated before it ran out, a nonzero prefix
        // of big, and no error.
        auto partial = read_resource_entry(f.entry(3), false);
        ASSERT_TRUE(partial);
        ASSERT_GT(partial->size(), 0u);
        ASSERT_LT(partial->size(), big.size());
        EXPECT_EQ(*partial, Bytes(big.begin(), big.begin() + static_cast<long>(partial->size())));

        auto bad = read_resource_entry(f.entry(4), false);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, AssetError::Kind::Inflate);

        auto empty = read_resource_entry(f.entry(5), false);
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->empty());

        // Both damaged trailers and the size-0 non-stream fail with zlib's Z_DATA_ERROR. The
        // longer stream's trailer is therefore checked even though its output stopped at 200
        // bytes.
        for (size_t damaged : {6, 7, 8}) {
            auto r = read_resource_entry(f.entry(damaged), false);
            ASSERT_FALSE(r) << damaged;
            EXPECT_EQ(r.error().kind, AssetError::Kind::Inflate);
            EXPECT_EQ(r.error().inflate_status, Z_DATA_ERROR);
        }

        auto empty_stream = read_resource_entry(f.entry(9), false);
        ASSERT_TRUE(empty_stream);
        EXPECT_TRUE(empty_stream->empty());

        // Bytes in memory not zeroed first are the same bytes, stored or packed.
        for (size_t i : {0, 1, 2, 3}) {
            auto plain = read_resource_entry(f.entry(i), false);
            // EntryBytes holds memory that is not zeroed first; the comparison checks that every
            // byte was written.
            auto unwritten = read_resource_entry<EntryBytes>(f.entry(i), false);
            ASSERT_TRUE(plain && unwritten) << i;
            EXPECT_TRUE(std::equal(plain->begin(), plain->end(), unwritten->begin(), unwritten->end())) << i;
        }

        // The head reader gives the same bytes, or a prefix of a stored entry.
        auto stored_head = read_resource_head(f.entry(0), 64);
        ASSERT_TRUE(stored_head);
        EXPECT_FALSE(stored_head->complete);
        const Bytes p5000 = pattern(5000);
        EXPECT_EQ(stored_head->bytes, Bytes(p5000.begin(), p5000.begin() + 64));
        auto packed_head = read_resource_head(f.entry(1), 64);
        ASSERT_TRUE(packed_head);
        // For a packed entry the head bytes equal the 32768-byte header-only read, whatever the 64
        // asked.
        EXPECT_EQ(packed_head->bytes, *head);
    }
}

TEST(ResourceEntryReading, FailuresAndDataFiles) {
    auto fp = write_entries(Flavour::TangoResource, {{"a", pattern(10)}});
    auto& f = *fp;
    auto past_end = f.entry(0);
    // The entry now starts 4 bytes before the file's end, so its 10 stored bytes run 6 past it.
    past_end.offset = static_cast<uint32_t>(fs::file_size(f.index)) - 4;
    for (bool head_only : {false, true}) {
        auto r = read_resource_entry(past_end, head_only);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_io(IoErrorKind::UnexpectedEof));
    }
    auto head = read_resource_head(past_end, 4);  // the prefix lies in the file, the entry does not
    ASSERT_FALSE(head);
    EXPECT_TRUE(head.error().is_io(IoErrorKind::UnexpectedEof));

    ResourceEntry e;
    e.in_pkr = true;
    struct PathCase {
        fs::path container;
        std::optional<fs::path> data;
    };
    // In these cases a .ptr inside a directory named ptr maps to the .pkr of the same stem one
    // directory up. With no such parent, or with an empty path, there is no data file, and reading
    // the entry fails with an invalid path too.
    const PathCase paths[] = {
        {"root/base/ptr/x.ptr", fs::path("root/base/x.pkr")},
        {"ptr/x.ptr", fs::path("x.pkr")},
        {"x.ptr", std::nullopt},
        {"/x.ptr", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& pc : paths) {
        e.container = std::make_shared<const fs::path>(pc.container);
        auto data = entry_data_file(e);
        ASSERT_EQ(data.ok(), pc.data.has_value()) << pc.container;
        if (pc.data) {
            EXPECT_EQ(*data, *pc.data);
        } else {
            EXPECT_EQ(data.error().kind, AssetError::Kind::InvalidPath);
            auto r = read_resource_entry(e, false);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, AssetError::Kind::InvalidPath);
        }
    }

    // A ptr index whose .pkr data file is missing.
    auto p = write_entries(Flavour::Ptr, {{"a", pattern(10)}});
    // Removing the .pkr leaves the index parsed but makes the entry read fail with a system I/O
    // error.
    fs::remove(p->tree.base() / "entries.pkr");
    auto missing = read_resource_entry(p->entry(0), false);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io(IoErrorKind::System));
}

TEST(ResourceEntryReading, LongPackedHeadsReadInPiecesGiveTheWholeReadsResult) {
    // A header-only read of a packed entry longer than one 64 KiB piece reads
    // its stored bytes a piece at a time; bytes, status and partial output
    // are those of inflating the whole stored entry with the 32 KiB limit.
    Bytes noise(300000);
    uint32_t x = 12345;
    // A linear congruential step with a fixed seed. The top byte of each step gives noise that
    // deflate barely shrinks, which the size checks below confirm.
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    Bytes mixed = noise;  // compressible runs between the noise
    // In every 4096 bytes the first 2048 become 'z', giving runs that compress well between
    // stretches of noise.
    for (size_t i = 0; i + 2048 <= mixed.size(); i += 4096) std::fill_n(mixed.begin() + static_cast<long>(i), 2048, uint8_t{'z'});
    const Bytes whole = zlib_compress(noise);
    const Bytes runs = zlib_compress(mixed, 1);
    ASSERT_GT(whole.size(), 200000u);
    ASSERT_GT(runs.size(), 100000u);
    // with returns a copy with one byte set, and cut returns the first n bytes.
    const auto with = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    const auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); };
    Bytes trailing = zlib_compress(pattern(100));
    trailing.resize(100000, 0xAB);  // bytes after the stream's end
    // Each stored form is over 64 KiB, so a header-only read needs more than one piece. Damage at
    // byte 5 lies in the first piece and damage at byte 70000 in the second.
    const struct {
        const char* what;
        Bytes stored;
    } cases[] = {
        {"whole", whole},
        {"compressible runs", runs},
        {"cut in the first piece", cut(whole, 70000)},
        {"cut inside the limit", cut(runs, 66000)},
        {"bad stored block length", with(whole, 5, 0x00)},
        {"reserved block type in the second piece", with(runs, 70000, 0xFF)},
        {"bytes after the end", trailing},
    };
    std::vector<FixtureResource> rs;
    for (const auto& c : cases) {
        FixtureResource r{c.what, noise, true};
        r.stored_bytes = c.stored;
        rs.push_back(std::move(r));
    }
    auto fp = write_entries(Flavour::Ptr, std::move(rs));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_GT(cases[i].stored.size(), 65536u);
        // The expected result inflates all stored bytes at once with the header-only limit. The
        // piecewise read must match its bytes, or its error kind, error bytes and zlib status.
        const auto expected = inflate_entry(cases[i].stored, kHeaderOnlyLimit, InflateTo::Limit);
        const auto got = read_resource_entry(fp->entry(i), true);
        ASSERT_EQ(got.ok(), expected.ok());
        if (expected) {
            EXPECT_EQ(*got, *expected);
        } else {
            EXPECT_EQ(got.error().kind, expected.error().kind);
            EXPECT_EQ(got.error().bytes, expected.error().bytes);
            EXPECT_EQ(got.error().inflate_status, expected.error().inflate_status);
        }
    }
}

TEST(ResourceEntryReading, ReadsThroughAWindowAreTheFilesReads) {
    // The loader reads neighbouring heads with one read and serves their
    // reads from it: every read through a window gives the bytes, the error
    // and the byte count of the same read from the file, wherever the window
    // lies (over the entry, over part of it, clipped at the file's end, past
    // it, empty).
    std::vector<FixtureResource> rs;
    rs.push_back({"stored", pattern(5000)});
    rs.push_back({"packed", pattern(3000), true});
    rs.push_back({"empty", {}});
    rs.push_back({"last", pattern(10)});
    auto fp = write_entries(Flavour::TangoResource, std::move(rs));
    const auto& f = *fp;
    // Every entry here is read from this one data file, whose size bounds the windows.
    const fs::path data = *entry_data_file(f.entry(0));
    const uint64_t file_size = fs::file_size(data);
    std::vector<ResourceEntry> entries = {f.entry(0), f.entry(1), f.entry(2), f.entry(3)};
    ResourceEntry past_end = f.entry(3);
    past_end.stored_size = past_end.size = 20;  // runs past the file's end
    entries.push_back(past_end);

    // Window offsets are taken from the entries and from file_size. The last two windows lie at or
    // past the file's end, where they hold fewer bytes or none.
    const struct {
        const char* what;
        uint64_t at;
        size_t length;
    } windows[] = {
        {"whole file", 0, static_cast<size_t>(file_size)},
        {"inside the stored entry", entries[0].offset + 3, 100},
        {"over the packed entry's start", entries[1].offset - 5, 40},
        {"clipped at the end", file_size - 8, 4096},
        {"past the end", file_size + 10, 64},
        {"empty", entries[0].offset, 0},
    };
    // The first length bytes of this one 8192-byte buffer back each window, so the whole-file
    // window needs a file of at most 8192 bytes.
    std::vector<uint8_t> buffer(8192, 0xEE);
    using Read = std::function<kelvor::Result<Bytes, AssetError>(const DataFile&, const ResourceEntry&)>;
    // The reads are a whole read, a header-only read, a 64-byte head, and 7 stored bytes at offset
    // 2 of the entry.
    const Read reads[] = {
        [](const DataFile& d, const ResourceEntry& e) { return d.read(e, false); },
        [](const DataFile& d, const ResourceEntry& e) { return d.read(e, true); },
        [](const DataFile& d, const ResourceEntry& e) -> kelvor::Result<Bytes, AssetError> {
            auto h = d.head(e, 64);
            if (!h) return kelvor::err(h.error());
            return std::move(h->bytes);
        },
        [](const DataFile& d, const ResourceEntry& e) -> kelvor::Result<Bytes, AssetError> {
            Bytes out(7);
            if (auto r = d.read_stored_at(e, 2, out); !r) return kelvor::err(r.error());
            return out;
        },
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.what);
        for (size_t e = 0; e < entries.size(); ++e) {
            for (size_t r = 0; r < std::size(reads); ++r) {
                SCOPED_TRACE("entry " + std::to_string(e) + ", read " + std::to_string(r));
                // Both files are opened fresh for each read, so bytes_read counts only this read.
                // The window's base must report the same count as the plain file.
                auto plain = DataFile::open(data);
                auto base = DataFile::open(data);
                ASSERT_TRUE(plain && base);
                const DataFile windowed = base->with_window(w.at, std::span<uint8_t>(buffer).first(w.length));
                const auto expected = reads[r](*plain, entries[e]);
                const auto got = reads[r](windowed, entries[e]);
                ASSERT_EQ(got.ok(), expected.ok());
                if (expected)
                    EXPECT_EQ(*got, *expected);
                else
                    EXPECT_EQ(got.error().kind, expected.error().kind);
                EXPECT_EQ(base->bytes_read(), plain->bytes_read());
            }
        }
    }
}

TEST(ResourceEntryReading, HugeClaimedSizeIsBoundedByTheStream) {
    // A packed entry claiming 4 GiB inflates to what its stream holds.
    auto stream = zlib_compress(pattern(1000));
    // The claimed size is 0xFFFFFFFF, but with InflateTo::StreamEnd the output stops at the 1000
    // bytes the stream holds.
    auto out = inflate_entry(stream, 0xFFFFFFFF, InflateTo::StreamEnd);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, pattern(1000));
    // inflate_ptr_body takes no claimed size and also yields just the stream's 1000 bytes.
    auto bomb = inflate_ptr_body(stream);
    ASSERT_TRUE(bomb);
    EXPECT_EQ(bomb->size(), 1000u);
}

}  // namespace
}  // namespace evil_within
