/*
 * Checks the binary writer of FbxDocument byte for byte. Each test builds a document through the
 * add_fbx_* helpers and writes it with write_fbx_document into a TempDir. It then compares the
 * file with bytes assembled by ByteWriter: header(), then the records, then footer(). The expected
 * sizes follow one layout: a 13-byte record header (end offset, property count, property list
 * length, name length), the name, the properties, the children, and a 13-byte null record that
 * closes child lists and empty records. Further tests cover size counting, streamed arrays, node
 * runs, object ids and connections, and refusals that leave no file behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelvor/fbx/fbx_document.hpp"
#include "support/byte_writer.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using test::ByteWriter;
using test::TempDir;

// Fixed 16-byte blocks that bracket the footer; the tests compare them as given.
const std::string kFooterStart = "\xFA\xBC\xAB\x09\xD0\xC8\xD4\x66\xB1\x76\xFB\x83\x1C\xF7\x26\x7E";
const std::string kFooterEnd = "\xF8\x5A\x8C\x6A\xDE\xF5\xD9\x7E\xEC\xE9\x0C\xE3\x75\x8F\x29\x0B";

ByteWriter header() {
    ByteWriter w;
    // The 23 raw bytes plus the u32 make a 27-byte header, so the first top-level record starts at
    // offset 27, the base of every absolute end offset below.
    w.raw(std::string("Kaydara FBX Binary  \0\x1A\0", 23)).u32(7400);
    return w;
}

void footer(ByteWriter& w) {
    // The leading 13 bytes close the top-level record list as a null record does; the rest is
    // identical for every document, 179 bytes in all.
    w.fill(13).raw(kFooterStart).fill(10).u32(7400).fill(120).raw(kFooterEnd);
}

// Every call writes the same out.fbx, so a later call in one test overwrites the earlier file; the
// returned string is read back before that happens.
std::string write_to_bytes(FbxDocument& document, const TempDir& dir) {
    auto path = dir.path() / "out.fbx";
    auto written = write_fbx_document(document, path);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    return test::read_file(path);
}

TEST(FbxDocument, ReferencesOnlyDocumentIsWrittenByteForByte) {
    FbxDocument document;
    add_fbx_node(document, "References");

    TempDir dir;
    std::string bytes = write_to_bytes(document, dir);

    ByteWriter expected = header();
    // The record ends at 27 + 36: the 13-byte header, the 10-byte name and a 13-byte null record,
    // which a record with neither properties nor children still gets even though add_null_records
    // is never called. Then 27 + 36 + 179 = 242.
    expected.u32(27 + 36).u32(0).u32(0).u8(10).raw("References").fill(13);
    footer(expected);
    ASSERT_EQ(expected.size(), 242u);
    EXPECT_EQ(bytes, expected.str());
}

// Every type code: the bytes of one property and its size as counted up front.
TEST(FbxDocument, EveryPropertyTypeIsEncodedWithItsSize) {
    // Each case pairs a builder of one property on a fresh record with the exact bytes that
    // property must produce.
    struct Case {
        const char* what;
        std::function<void(FbxNode&)> build;
        std::function<void(ByteWriter&)> bytes;
    };
    const Case cases[] = {
        {"B", [](FbxNode& n) { push_fbx_property(n, 'B').values.push_back(FbxValue::byte(0xAB)); },
         [](ByteWriter& w) { w.raw("B").u8(0xAB); }},
        {"C", [](FbxNode& n) { add_fbx_bool(n, true); }, [](ByteWriter& w) { w.raw("C").u8(1); }},
        {"Y", [](FbxNode& n) { push_fbx_property(n, 'Y').values.push_back(FbxValue::short_int(-2)); },
         [](ByteWriter& w) { w.raw("Y").i16(-2); }},
        {"I", [](FbxNode& n) { add_fbx_int(n, -7400); }, [](ByteWriter& w) { w.raw("I").i32(-7400); }},
        {"F", [](FbxNode& n) { push_fbx_property(n, 'F').values.push_back(FbxValue::single(1.5f)); },
         [](ByteWriter& w) { w.raw("F").f32(1.5f); }},
        {"D", [](FbxNode& n) { add_fbx_double(n, -90.0); }, [](ByteWriter& w) { w.raw("D").f64(-90.0); }},
        {"L", [](FbxNode& n) { add_fbx_long(n, 318825901); }, [](ByteWriter& w) { w.raw("L").i64(318825901); }},
        {"empty S", [](FbxNode& n) { add_fbx_string(n, ""); }, [](ByteWriter& w) { w.raw("S").u32(0); }},
        {"S", [](FbxNode& n) { add_fbx_string(n, std::string("a\0\x01Model", 8)); },
         [](ByteWriter& w) { w.raw("S").u32(8).raw(std::string("a\0\x01Model", 8)); }},
        {"R", [](FbxNode& n) { add_fbx_raw(n, "\x01\x02\x03"); }, [](ByteWriter& w) { w.raw("R").u32(3).raw("\x01\x02\x03"); }},
        {"b", [](FbxNode& n) { auto& p = push_fbx_property(n, 'b'); p.values = {FbxValue::byte(1), FbxValue::byte(2)}; },
         [](ByteWriter& w) { w.raw("b").u32(2).u32(0).u32(2).u8(1).u8(2); }},
        {"c", [](FbxNode& n) { push_fbx_property(n, 'c').values = {FbxValue::boolean(true)}; },
         [](ByteWriter& w) { w.raw("c").u32(1).u32(0).u32(1).u8(1); }},
        {"y", [](FbxNode& n) { push_fbx_property(n, 'y').values = {FbxValue::short_int(3), FbxValue::short_int(-4)}; },
         [](ByteWriter& w) { w.raw("y").u32(2).u32(0).u32(4).i16(3).i16(-4); }},
        {"i", [](FbxNode& n) { const int32_t v[] = {2, 1, -1}; add_fbx_int_array(n, v); },
         [](ByteWriter& w) { w.raw("i").u32(3).u32(0).u32(12).i32(2).i32(1).i32(-1); }},
        {"empty i", [](FbxNode& n) { add_fbx_int_array(n, {}); }, [](ByteWriter& w) { w.raw("i").u32(0).u32(0).u32(0); }},
        {"f", [](FbxNode& n) { push_fbx_property(n, 'f').values = {FbxValue::single(0.25f)}; },
         [](ByteWriter& w) { w.raw("f").u32(1).u32(0).u32(4).f32(0.25f); }},
        {"l", [](FbxNode& n) { push_fbx_property(n, 'l').values = {FbxValue::long_int(-5)}; },
         [](ByteWriter& w) { w.raw("l").u32(1).u32(0).u32(8).i64(-5); }},
        {"d", [](FbxNode& n) { const double v[] = {1.0, 2.0, 3.0}; add_fbx_double_array(n, v); },
         [](ByteWriter& w) { w.raw("d").u32(3).u32(0).u32(24).f64(1.0).f64(2.0).f64(3.0); }},
        {"streamed i",
         [](FbxNode& n) {
             // The callback fills `count` values from index `first`, 4 bytes apiece: 2 - 0, 2 - 1
             // and 2 - 2 give 2, 1, 0, as expected below.
             add_fbx_streamed_array(n, 'i', 3, [](uint64_t first, size_t count, uint8_t* out) {
                 for (size_t k = 0; k < count; ++k) {
                     const int32_t v = 2 - static_cast<int32_t>(first + k);
                     std::memcpy(out + 4 * k, &v, 4);
                 }
             });
         },
         [](ByteWriter& w) { w.raw("i").u32(3).u32(0).u32(12).i32(2).i32(1).i32(0); }},
        {"empty streamed d", [](FbxNode& n) { add_fbx_streamed_array(n, 'd', 0, [](uint64_t, size_t, uint8_t*) {}); },
         [](ByteWriter& w) { w.raw("d").u32(0).u32(0).u32(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FbxDocument document;
        FbxNode& node = add_fbx_node(document, "N");
        c.build(node);
        ByteWriter property;
        c.bytes(property);
        // The size counted before writing must equal the encoded length. For example, the
        // three-int "i" is 25: 1 type byte, 12 bytes of count, encoding and byte length, and 12
        // bytes of values.
        EXPECT_EQ(fbx_property_size(node.properties.at(0)), property.size());

        TempDir dir;
        std::string bytes = write_to_bytes(document, dir);
        ByteWriter expected = header();
        // A record with a property and no children gets no null record, so it ends at 27 + 13
        // header + 1 name + the property's bytes; the property list length is that single
        // property's size.
        expected.u32(static_cast<uint32_t>(27 + 14 + property.size())).u32(1).u32(static_cast<uint32_t>(property.size()));
        expected.u8(1).raw("N").raw(property.bytes());
        footer(expected);
        EXPECT_EQ(bytes, expected.str());
    }
}

// A streamed array larger than the writer's chunks is asked for in
// consecutive ranges and written exactly as the same values held in memory.
TEST(FbxDocument, StreamedArraysAreWrittenAsHeldOnesAcrossChunks) {
    constexpr size_t kCount = 20'000;  // 160,000 bytes of doubles
    std::vector<double> values(kCount);
    for (size_t k = 0; k < kCount; ++k) values[k] = 0.5 * static_cast<double>(k) - 7.0;

    TempDir dir;
    FbxDocument held;
    add_fbx_double_array(add_fbx_child(add_fbx_node(held, "Objects"), "Vertices"), values);
    // The held document is written first to fix the expected bytes; the streamed one later
    // rewrites the same path.
    const std::string expected = write_to_bytes(held, dir);

    FbxDocument streamed;
    uint64_t next = 0;
    bool in_order = true;
    FbxProperty& p = add_fbx_streamed_array(add_fbx_child(add_fbx_node(streamed, "Objects"), "Vertices"), 'd', kCount,
                                            [&](uint64_t first, size_t count, uint8_t* out) {
                                                // in_order stays true only while each request starts
                                                // where the previous one ended and asks for at least
                                                // one value, so gaps, overlaps, repeats and empty
                                                // requests all fail the test.
                                                in_order = in_order && first == next && count > 0;
                                                next = first + count;
                                                std::memcpy(out, values.data() + first, count * 8);
                                            });
    // Reading back goes through the same callback and runs next up to kCount, which is why next is
    // reset before writing. The last value is 0.5 * 19999 - 7 = 9992.5.
    const std::vector<FbxValue> read_back = fbx_property_values(p);
    ASSERT_EQ(read_back.size(), kCount);
    EXPECT_EQ(read_back[kCount - 1].f64, values[kCount - 1]);
    next = 0;
    EXPECT_EQ(write_to_bytes(streamed, dir), expected);
    EXPECT_TRUE(in_order);
    // next ends at kCount only when the writer's requests covered all 20,000 values.
    EXPECT_EQ(next, kCount);
}

// A run stands for the records it makes, in its place among held siblings:
// the file, the sizes and the expanded tree are those of the same records
// held, null records included (made records with children, empty ones, runs
// inside made records); a run of nothing adds nothing.
TEST(FbxDocument, RunsWriteTheRecordsTheyMakeInTheirPlace) {
    // Record k of the run: "R" holding k, with k children "E" (an empty
    // record, so it gets a null child) and, for k = 2, a nested run of two.
    const auto make = [](uint64_t k) {
        // Record k holds a property, so only its empty E children get null records; for k = 2 the
        // nested run adds connection records of L 0 and L 1, each against L 9.
        FbxNode node = make_fbx_node("R");
        add_fbx_int(node, static_cast<int32_t>(k));
        for (uint64_t c = 0; c < k; ++c) add_fbx_child(node, "E");
        if (k == 2) {
            add_fbx_node_run(node, 2, [](uint64_t i) {
                return make_fbx_connection(FbxValue::long_int(static_cast<int64_t>(i)), FbxValue::long_int(9));
            });
        }
        return node;
    };
    const auto build = [&](bool as_run) {
        FbxDocument document;
        FbxNode& objects = add_fbx_node(document, "Objects");
        add_fbx_string(add_fbx_child(objects, "Before"), "b");
        if (as_run) {
            add_fbx_node_run(objects, 4, make);
        } else {
            // The held version pushes each record itself and expands its nested run, so the two
            // documents differ only in how the four records are held.
            for (uint64_t k = 0; k < 4; ++k) {
                objects.children.push_back(make(k));
                expand_fbx_runs(objects.children.back());
            }
        }
        // A run of zero records adds no child, which is why the run document's Objects has three
        // children: Before, the run and After.
        add_fbx_node_run(objects, 0, make);
        add_fbx_int(add_fbx_child(objects, "After"), 1);
        add_fbx_node(document, "Empty");
        return document;
    };

    TempDir dir;
    FbxDocument held = build(false);
    FbxDocument run = build(true);
    ASSERT_EQ(run.nodes[0].children.size(), 3u);
    EXPECT_TRUE(run.nodes[0].children[1].is_run());
    EXPECT_EQ(fbx_document_size(run), fbx_document_size(held));
    const std::string expected = write_to_bytes(held, dir);
    EXPECT_EQ(write_to_bytes(run, dir), expected);

    FbxDocument expanded = build(true);
    expand_fbx_runs(expanded);
    // Expansion puts the run's four records in its place, giving Before, R0 to R3 and After;
    // children[3] is the R with k = 2.
    ASSERT_EQ(expanded.nodes[0].children.size(), 6u);
    EXPECT_EQ(expanded.nodes[0].children[3].children.size(), 4u) << "two held children and the nested run's two";
    EXPECT_EQ(write_to_bytes(expanded, dir), expected);
}

TEST(FbxDocument, NullRecordsCloseChildListsAndEmptyRecords) {
    FbxDocument document;
    FbxNode& root = add_fbx_node(document, "Root");
    FbxNode& with_children = add_fbx_child(root, "Parent");
    add_fbx_int(add_fbx_child(with_children, "Leaf"), 1);
    add_fbx_child(root, "Properties70");  // empty: gets a nested null record
    add_fbx_string(add_fbx_child(root, "Text"), "x");

    // Root, Parent and the empty Properties70 each gain a trailing null record. Leaf and Text hold
    // properties and no children, so they gain none.
    add_null_records(root);
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_TRUE(root.children[3].is_null());
    ASSERT_EQ(root.children[0].children.size(), 2u);
    EXPECT_TRUE(root.children[0].children[0].children.empty()) << "a record with properties gets no null child";
    EXPECT_TRUE(root.children[0].children[1].is_null());
    ASSERT_EQ(root.children[1].children.size(), 1u);
    EXPECT_TRUE(root.children[1].children[0].is_null());
    EXPECT_TRUE(root.children[2].children.empty());

    // Sizes count the null records: Leaf 13+4+5, Parent 13+6+22+13, ...
    EXPECT_EQ(fbx_node_size(root.children[0]), 13u + 6 + 22 + 13);
    // Properties70 has no properties or children: 13 header + 12 name + 13 null record = 38.
    EXPECT_EQ(fbx_node_size(root.children[1]), 13u + 12 + 13);
    // Text has 13 header + 4 name + an S property of 1 type byte, 4 length bytes and 1 character =
    // 23, with no null record.
    EXPECT_EQ(fbx_node_size(root.children[2]), 13u + 4 + 6);
}

TEST(FbxDocument, EndOffsetsAreAbsoluteAcrossNestedRecords) {
    FbxDocument document;
    FbxNode& a = add_fbx_node(document, "A");
    add_fbx_int(add_fbx_child(a, "B"), 5);
    add_fbx_node(document, "C");

    TempDir dir;
    std::string bytes = write_to_bytes(document, dir);

    ByteWriter expected = header();
    // A at 27: 13 + 1 + child B (13 + 1 + 5 = 19) + null 13 = 46 → ends at 73.
    expected.u32(73).u32(0).u32(0).u8(1).raw("A");
    // B starts right after A's 14 header and name bytes, at 41, and takes 19 bytes, so it ends at
    // 60. Its property list is 5 bytes: the type byte and an int32.
    expected.u32(27 + 14 + 19).u32(1).u32(5).u8(1).raw("B").raw("I").i32(5);
    // This null record closes A's children and brings A to its end at 73.
    expected.fill(13);
    // C at 73: 13 + 1 + null 13 = 27 → ends at 100.
    expected.u32(100).u32(0).u32(0).u8(1).raw("C").fill(13);
    footer(expected);
    EXPECT_EQ(bytes, expected.str());
}

TEST(FbxDocument, ObjectIdsCountUpFromZeroAndConnectionsCopyValues) {
    FbxDocument document;
    add_fbx_node(document, "Objects");
    add_fbx_node(document, "Connections");
    FbxNode& objects = document.nodes[0];
    FbxNode& connections = document.nodes[1];
    add_fbx_child(objects, "Model");
    add_fbx_child(objects, "Model");
    // In a document built from nothing, ids start at 0 and rise by one per call.
    EXPECT_EQ(add_fbx_object(objects.children[0]), 0);
    EXPECT_EQ(add_fbx_object(objects.children[1]), 1);
    EXPECT_EQ(fbx_object_id(objects.children[0]), 0);
    EXPECT_EQ(fbx_object_id(objects.children[1]), 1);
    EXPECT_EQ(fbx_object_id(connections), 0) << "a node without properties has id 0";

    // The connection becomes a child record C holding the string "OO", then the two ids as L
    // properties in the order passed: 1, then 0.
    add_fbx_connection(connections, FbxValue::long_int(1), FbxValue::long_int(0));
    const FbxNode& c = connections.children.at(0);
    EXPECT_EQ(c.name, "C");
    ASSERT_EQ(c.properties.size(), 3u);
    EXPECT_EQ(c.properties[0].payload.bytes, "OO");
    EXPECT_EQ(c.properties[1].type_code, 'L');
    EXPECT_EQ(c.properties[1].values.at(0).i64, 1);
    EXPECT_EQ(c.properties[2].values.at(0).i64, 0);
}

TEST(FbxDocument, RefusesWhatTheOffsetsCannotAddressWithoutCreatingAFile) {
    FbxDocument document;
    FbxNode& node = add_fbx_node(document, "Vertices");
    add_fbx_double_array(node, std::vector<double>(100, 1.0));

    TempDir dir;
    auto path = dir.path() / "big.fbx";
    // The third argument caps the size the file may reach. The 100 doubles alone take 800 bytes,
    // above 500, so the write fails with file_too_large; the empty directory shows the check runs
    // before any file is created.
    auto written = write_fbx_document(document, path, 500);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), std::make_error_code(std::errc::file_too_large));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FbxDocument, AFolderThatDoesNotExistIsAnErrorAndLeavesNothing) {
    FbxDocument document;
    add_fbx_node(document, "References");
    TempDir dir;
    // The missing folder is not created, and no file appears elsewhere in the directory.
    auto written = write_fbx_document(document, dir.path() / "missing" / "out.fbx");
    EXPECT_FALSE(written.ok());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kelvor
