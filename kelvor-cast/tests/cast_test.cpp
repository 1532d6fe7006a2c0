/*
 * Tests the cast writers by the bytes they produce. The tree writer is checked against hand-built
 * records and streamed properties against held ones. Further tests cover hashes, node sizes, and
 * refusals that leave no file, and compare CastStream with the tree writer on the same scene. The
 * last test feeds the Python reader that the other tests rely on files with one part of their
 * framing broken, so that its acceptance elsewhere proves something.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelvor/cast/cast.hpp"
#include "kelvor/cast/cast_stream.hpp"
#include "support/byte_writer.hpp"
#include "support/cast_json.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

using test::ByteWriter;

TEST(Cast, WritesTheExactRecords) {
    test::TempDir dir;
    CastNode root = create_cast_root();
    CastNode& child = add_cast_child(root, "meta");
    // "Up" is expected as "up" in the file because names are lower-cased when they are added.
    add_cast_property(child, CastPropertyId::String, "Up").push_string("z");
    add_cast_property(child, CastPropertyId::String, "e").push_string("");
    CastProperty& h = add_cast_property(child, CastPropertyId::Short, "h");
    h.push_u16(0x1234);
    // The string does not appear: the expected record holds only the u16.
    h.push_string("ignored on a numeric property");
    add_cast_property(child, CastPropertyId::Vector3, "v").push(Vector3{1, 2, 3});
    // A property with no values still gets a record, with an element count of 0.
    add_cast_property(child, CastPropertyId::Long, "none");
    add_cast_child(root, "modl");
    ASSERT_TRUE(write_cast_file(dir.path() / "out.model", root).ok());

    ByteWriter w;
    w.raw("cast").u32(1).u32(1).u32(0);
    // Each property record is an 8-byte head, the name, then the values. "up" with "z\0" is 8 + 2
    // + 2, and "none" with no values is 8 + 4. The sum is 66, so meta is 90 bytes and the root is
    // 24 + 90 + 24 = 138.
    const uint32_t meta_size = 24 + (8 + 2 + 2) + (8 + 1 + 1) + (8 + 1 + 2) + (8 + 1 + 12) + (8 + 4);
    // The root has no properties and two children. Hashes follow creation order: root, then meta,
    // then modl.
    w.raw("root").u32(24 + meta_size + 24).u64(kCastHashSeed).u32(0).u32(2);
    w.raw("meta").u32(meta_size).u64(kCastHashSeed + 1).u32(5).u32(0);
    w.u16(0x73).u16(2).u32(1).raw("up").cstr("z");
    w.u16(0x73).u16(1).u32(1).raw("e").cstr("");
    w.u16(0x68).u16(1).u32(1).raw("h").u16(0x1234);
    w.u16(0x7633).u16(1).u32(1).raw("v").f32(1).f32(2).f32(3);
    w.u16(0x6C).u16(4).u32(0).raw("none");
    w.raw("modl").u32(24).u64(kCastHashSeed + 2).u32(0).u32(0);
    EXPECT_EQ(test::read_file(dir.path() / "out.cast"), w.str());
    // The extension was replaced, so only out.cast was written.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.model"));
    EXPECT_EQ(cast_node_size(root), 24u + meta_size + 24u);
}

// A streamed property larger than the writer's chunks is asked for in
// consecutive ranges and written exactly as the same values held in memory;
// a count no record can hold is refused.
TEST(Cast, StreamedPropertiesAreWrittenAsHeldOnesAcrossChunks) {
    constexpr size_t kCount = 10'000;  // 120,000 bytes of Vector3
    std::vector<float> values(3 * kCount);
    for (size_t k = 0; k < values.size(); ++k) values[k] = 0.25f * static_cast<float>(k);

    test::TempDir dir;
    CastNode held = create_cast_root();
    // The held tree gets the same values as bytes, plus an empty Byte property, so both files end
    // with a zero-count record.
    add_cast_property(held, CastPropertyId::Vector3, "vp").push_raw(values.data(), values.size() * 4);
    add_cast_property(held, CastPropertyId::Byte, "e");
    ASSERT_TRUE(write_cast_file(dir.path() / "held", held).ok());

    CastNode streamed = create_cast_root();
    uint64_t next = 0;
    bool in_order = true;
    CastProperty& vp = add_cast_property(streamed, CastPropertyId::Vector3, "vp");
    // The source checks that it is asked for consecutive, non-empty ranges starting at 0.
    ASSERT_TRUE(vp.stream(kCount, [&](uint64_t first, size_t count, uint8_t* out) {
                      in_order = in_order && first == next && count > 0;
                      next = first + count;
                      std::memcpy(out, values.data() + 3 * first, count * 12);
                  }).ok());
    vp.push_f32(1.0f);  // ignored: the values come from the source
    // Streaming zero elements must write the same record as the empty held property.
    ASSERT_TRUE(add_cast_property(streamed, CastPropertyId::Byte, "e").stream(0, [](uint64_t, size_t, uint8_t*) {}).ok());
    ASSERT_TRUE(write_cast_file(dir.path() / "streamed", streamed).ok());
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, kCount);
    // Equal bytes show that the chunked reads reassemble exactly the held array.
    EXPECT_EQ(test::read_file(dir.path() / "streamed.cast"), test::read_file(dir.path() / "held.cast"));

    CastProperty& huge = add_cast_property(streamed, CastPropertyId::Byte, "h");
    // 2^32 elements is one more than a u32 count holds, so stream refuses it at once.
    const auto refused = huge.stream(uint64_t{1} << 32, [](uint64_t, size_t, uint8_t*) {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, WriteError::Kind::Reserve);
}

TEST(Cast, HashesFollowCreationAndRestartPerTree) {
    test::TempDir dir;
    // Building the same tree twice checks that each new root restarts the hash counter.
    for (int file = 0; file < 2; ++file) {
        CastNode root = create_cast_root();
        EXPECT_EQ(root.hash(), kCastHashSeed);
        CastNode& a = add_cast_child(root, "modl");
        CastNode& a1 = add_cast_child(a, "skel");
        add_cast_child(a1, "bone");
        CastNode& b = add_cast_child(root, "anim");
        EXPECT_EQ(a.hash(), kCastHashSeed + 1);
        // b is created after a, a1 and the bone, so it gets seed + 4.
        EXPECT_EQ(b.hash(), kCastHashSeed + 4);
        // Mixed-case names are stored lower-cased, with full Unicode mapping.
        add_cast_property(b, CastPropertyId::Float, "FR").push_f32(30.0f);
        add_cast_property(b, CastPropertyId::Byte, "ÄÖ").push_bool(true);
        auto [kb, kv] = add_cast_property_pair(b, {CastPropertyId::Byte, "kb"}, {CastPropertyId::Float, "kv"});
        ASSERT_TRUE(reserve_cast_property(kb, 2).ok());
        ASSERT_TRUE(reserve_cast_property(kv, 2).ok());
        kb.push_index(300);  // truncated to the property's width
        kv.push_f32(0.5f);
        const auto path = dir.path() / ("f" + std::to_string(file));
        ASSERT_TRUE(write_cast_file(path, root).ok());
        const auto tree = test::read_cast_json(dir.path() / ("f" + std::to_string(file) + ".cast"));
        ASSERT_FALSE(tree.is_null());
        const auto& anim = tree["root"]["children"][1];
        // Properties keep their order of addition, and "FR" and "ÄÖ" come back lower-cased.
        EXPECT_EQ(test::cast_property_names(anim), (std::vector<std::string>{"fr", "äö", "kb", "kv"}));
        // 300 & 0xFF is 44.
        EXPECT_EQ(test::cast_property(anim, "kb")["values"][0], 300 & 0xFF);
    }
}

TEST(Cast, NodeSizesAddUpAtEveryLevel) {
    CastNode root = create_cast_root();
    EXPECT_EQ(cast_node_size(root), 24u);
    CastNode& a = add_cast_child(root, "mesh");
    add_cast_property(a, CastPropertyId::Vector4, "rgba").push(Vector4{1, 2, 3, 4});
    CastNode& b = add_cast_child(a, "blsh");
    add_cast_property(b, CastPropertyId::String, "n").push_string("smile");
    // "smile" plus its terminator is 6 bytes. With the 8-byte head and the 1-byte name the node is
    // 24 + 15 = 39.
    EXPECT_EQ(cast_node_size(b), 24u + 8 + 1 + 6);
    // Vector4 values take 16 bytes and the name "rgba" takes 4. Each parent adds its children's
    // whole records.
    EXPECT_EQ(cast_node_size(a), 24u + (8 + 4 + 16) + cast_node_size(b));
    EXPECT_EQ(cast_node_size(root), 24u + cast_node_size(a));
}

TEST(Cast, RefusesWhatTheRecordsCannotHoldAndLeavesNoFile) {
    test::TempDir dir;
    {
        CastNode root = create_cast_root();
        // A 65536-byte name overflows the u16 length field, so the write fails with Reserve before
        // any file is made.
        add_cast_property(root, CastPropertyId::Byte, std::string(65536, 'n'));
        const auto r = write_cast_file(dir.path() / "long", root);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, WriteError::Kind::Reserve);
    }
    {
        CastNode root = create_cast_root();
        CastProperty& p = add_cast_property(root, CastPropertyId::Byte, "b");
        // Huge counts are refused before allocating, for byte and string properties alike.
        EXPECT_FALSE(reserve_cast_property(p, UINT64_MAX / 3).ok());
        CastProperty& s = add_cast_property(root, CastPropertyId::String, "s");
        EXPECT_FALSE(reserve_cast_property(s, UINT64_MAX / 3).ok());
    }
    {
        CastNode root = create_cast_root();
        // 65535 bytes is the largest length the field holds, and it is accepted.
        add_cast_property(root, CastPropertyId::Byte, std::string(65535, 'n'));
        EXPECT_TRUE(write_cast_file(dir.path() / "longest", root).ok());
    }
    // A missing directory fails at creation with Io and carries the system's error code.
    const auto r = write_cast_file(dir.path() / "missing" / "folder" / "x", create_cast_root());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, WriteError::Kind::Io);
    EXPECT_TRUE(r.error().io);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // Only the accepted file remains: the refused and failed writes left nothing behind.
    EXPECT_EQ(names, std::vector<std::string>{"longest.cast"});
}

// A scene as the world export writes it (a meta node, then an instance per
// entity referring to its file node): streamed record by record, it is the
// file the tree writer makes of the same nodes, a NUL in a name included.
TEST(CastStream, WritesTheTreeWritersBytes) {
    struct Entity {
        std::string name;
        Vector3 position;
        Quaternion rotation;
        std::string path;
    };
    // The second name holds a 0 inside, which both writers store as '_'. Its path is empty.
    const std::vector<Entity> entities = {
        {"barrel", {1, 2, 3}, {0, 0, 0, 1}, "props/barrel.cast"},
        {std::string("c\0d", 3), {-4, 5.5f, 6}, {0.5f, 0.5f, 0.5f, 0.5f}, ""},
    };
    test::TempDir dir;

    CastNode root = create_cast_root();
    CastNode& meta = add_cast_child(root, "meta");
    add_cast_string(meta, "a", "Brennic");
    add_cast_string(meta, "up", "z");
    for (const Entity& e : entities) {
        CastNode& inst = add_cast_child(root, "inst");
        add_cast_string(inst, "n", e.name);
        add_cast_property(inst, CastPropertyId::Vector3, "p").push(e.position);
        add_cast_property(inst, CastPropertyId::Vector4, "r").push(e.rotation);
        CastProperty& rf = add_cast_property(inst, CastPropertyId::Long, "rf");
        CastNode& file = add_cast_child(inst, "file");
        // rf holds the file node's hash, which is known once the node exists.
        rf.push_u64(file.hash());
        add_cast_string(file, "p", e.path);
    }
    ASSERT_TRUE(write_cast_file(dir.path() / "tree", root).ok());

    auto stream = CastStream::create(dir.path() / "stream.scene");
    ASSERT_TRUE(stream.ok());
    // The stream needs each size before its node begins, so sizes are summed from the record-size
    // helpers, starting from the leaves.
    const uint64_t meta_size = kCastNodeHeaderSize + cast_string_property_size("a", "Brennic") +
                               cast_string_property_size("up", "z");
    std::vector<uint64_t> file_sizes, inst_sizes;
    uint64_t root_size = kCastNodeHeaderSize + meta_size;
    for (const Entity& e : entities) {
        file_sizes.push_back(kCastNodeHeaderSize + cast_string_property_size("p", e.path));
        inst_sizes.push_back(kCastNodeHeaderSize + cast_string_property_size("n", e.name) +
                             cast_value_property_size(CastPropertyId::Vector3, "p") +
                             cast_value_property_size(CastPropertyId::Vector4, "r") +
                             cast_value_property_size(CastPropertyId::Long, "rf") + file_sizes.back());
        root_size += inst_sizes.back();
    }
    // The hand-summed root size must match the tree's own measurement.
    EXPECT_EQ(root_size, cast_node_size(root));
    // Hashes follow begin order: the root takes the seed and meta takes seed + 1.
    EXPECT_EQ(stream->begin_node("root", root_size, 0, 3), kCastHashSeed);
    EXPECT_EQ(stream->begin_node("meta", meta_size, 2, 0), kCastHashSeed + 1);
    stream->add_string("a", "Brennic");
    stream->add_string("up", "z");
    for (size_t i = 0; i < entities.size(); ++i) {
        // Each inst declares four properties and then one file child, the same order the tree
        // writer emits.
        stream->begin_node("inst", inst_sizes[i], 4, 1);
        stream->add_string("n", entities[i].name);
        stream->add("p", entities[i].position);
        stream->add("r", entities[i].rotation);
        // Before the file node begins, next_hash gives the hash it will take, which matches the
        // tree's rf.
        stream->add_u64("rf", stream->next_hash());
        stream->begin_node("file", file_sizes[i], 1, 0);
        stream->add_string("p", entities[i].path);
    }
    // After the last path property the position is the end of file, inst and root at once, so
    // commit closes all three.
    ASSERT_TRUE(stream->commit().ok());
    const std::string bytes = test::read_file(dir.path() / "stream.cast");
    EXPECT_EQ(bytes, test::read_file(dir.path() / "tree.cast"));
    // The NUL in the second name was written as '_' and followed by the string's terminator.
    EXPECT_NE(bytes.find(std::string("c_d\0", 4)), std::string::npos);
    EXPECT_FALSE(test::read_cast_json(dir.path() / "stream.cast").is_null());
}

// Records that do not fill their nodes as declared, or sizes beyond the
// record fields, commit nothing: no file, not even a temporary one.
TEST(CastStream, RefusesRecordsThatDoNotMatchTheirNodes) {
    // A node with no properties is just its head.
    const uint64_t leaf = kCastNodeHeaderSize;
    const uint64_t with_one = kCastNodeHeaderSize + cast_string_property_size("a", "x");
    struct Case {
        const char* what;
        std::function<void(CastStream&)> write;
        WriteError::Kind kind;
    };
    // Every mismatch fails as Io (invalid_argument). The two limit cases fail as Reserve because
    // commit checks limits first, so the 2^32 root that never fills its size still reports
    // Reserve.
    const Case cases[] = {
        {"nothing", [](CastStream&) {}, WriteError::Kind::Io},
        {"size too small",
         [&](CastStream& s) {
             // One byte too small: the string runs past the declared end, which commit sees as a
             // mismatch.
             s.begin_node("root", with_one - 1, 1, 0);
             s.add_string("a", "x");
         },
         WriteError::Kind::Io},
        {"size too large",
         [&](CastStream& s) {
             // One byte too large: the root never reaches its end and is still open at commit.
             s.begin_node("root", with_one + 1, 1, 0);
             s.add_string("a", "x");
         },
         WriteError::Kind::Io},
        {"a property more than declared",
         [&](CastStream& s) {
             // The root declared zero properties, so this string is one too many.
             s.begin_node("root", with_one, 0, 0);
             s.add_string("a", "x");
         },
         WriteError::Kind::Io},
        {"a property after the children",
         [&](CastStream& s) {
             // Beginning meta while the root still owes its property sets the flag.
             s.begin_node("root", leaf + with_one, 1, 1);
             s.begin_node("meta", leaf, 0, 0);
             s.add_string("a", "x");
         },
         WriteError::Kind::Io},
        {"a child missing",
         [&](CastStream& s) {
             // The root reaches its end after one child but still owes a second one.
             s.begin_node("root", leaf + leaf, 0, 2);
             s.begin_node("meta", leaf, 0, 0);
         },
         WriteError::Kind::Io},
        {"a second root",
         [&](CastStream& s) {
             s.begin_node("root", leaf, 0, 0);
             // The first root closed at its end, so this call begins a second top node.
             s.begin_node("root", leaf, 0, 0);
         },
         WriteError::Kind::Io},
        {"a size beyond 32 bits", [&](CastStream& s) { s.begin_node("root", uint64_t{1} << 32, 0, 0); },
         WriteError::Kind::Reserve},
        {"a name beyond 65535 bytes",
         [&](CastStream& s) {
             const std::string name(65536, 'n');
             // The name's u16 length field cannot hold 65536.
             s.begin_node("root", kCastNodeHeaderSize + cast_string_property_size(name, ""), 1, 0);
             s.add_string(name, "");
         },
         WriteError::Kind::Reserve},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        // Every case reuses one path. The directory check below shows that a refused commit leaves
        // no file, final or temporary.
        auto stream = CastStream::create(dir.path() / "refused");
        ASSERT_TRUE(stream.ok()) << c.what;
        c.write(*stream);
        const auto committed = stream->commit();
        ASSERT_FALSE(committed.ok()) << c.what;
        EXPECT_EQ(committed.error().kind, c.kind) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.what;
    }
    // Creation itself fails with Io when the directory is missing.
    const auto missing = CastStream::create(dir.path() / "missing" / "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, WriteError::Kind::Io);
}

// The reader used by every writer test must refuse broken framing, or its
// acceptance would prove nothing.
TEST(CastReader, RefusesBrokenFraming) {
    test::TempDir dir;
    CastNode root = create_cast_root();
    CastNode& meta = add_cast_child(root, "meta");
    add_cast_property(meta, CastPropertyId::String, "a").push_string("x");
    add_cast_child(root, "modl");
    ASSERT_TRUE(write_cast_file(dir.path() / "good", root).ok());
    const std::string good = test::read_file(dir.path() / "good.cast");
    ASSERT_FALSE(test::read_cast_json(dir.path() / "good.cast").is_null());

    // Copies the good file with `bytes` written over it at `offset`.
    auto patched = [&](size_t offset, std::string_view bytes) {
        std::string s = good;
        s.replace(offset, bytes.size(), bytes);
        return s;
    };
    // Offsets: root header at 16, meta at 40, its property at 64 (name at 72,
    // string at 73, terminator at 74), modl at 75.
    const std::pair<const char*, std::string> cases[] = {
        {"magic", patched(0, "CAST")},
        {"root size", patched(20, std::string("\x10\0\0\0", 4))},
        {"child hash order", patched(48, std::string("\x02", 1))},
        {"string terminator", good.substr(0, 74) + "y" + good.substr(75)},
        {"property type", patched(64, std::string("\x7a\0", 2))},
        {"upper-case name", patched(72, "A")},
        {"trailing bytes", good + std::string(1, '\0')},
        {"truncated", good.substr(0, good.size() - 1)},
    };
    // Each case breaks one thing the reader must check: the magic, the root's size field, the
    // order of hashes (meta's lowest hash byte, at 40 + 8), a string terminator, a property type,
    // a name's case, and the file's length in either direction.
    for (const auto& [what, bytes] : cases) {
        const auto path = dir.write(std::string(what) + ".cast", bytes);
        std::string output;
        // Runs the reader script with its output captured, so a failing case shows what the reader
        // printed.
        const std::string command = test::python() + " '" +
                                    (test::source_dir() / "kelvor-cast" / "tests" / "cast_reader.py").string() +
                                    "' '" + path.string() + "' 2>&1";
        // An exit status of 1 means the reader refused the file.
        EXPECT_EQ(test::run_command(command, &output), 1) << what << ": " << output;
    }
}

}  // namespace
}  // namespace kelvor
