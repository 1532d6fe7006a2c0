/*
 * Tests the readers of the record reader header on an in-memory cursor and on a buffered file. The
 * readers are read_array, read_string and read_cstring. read_string reads a 4-byte little-endian
 * length and then that many UTF-8 bytes, and read_cstring reads up to a NUL. Each case checks the
 * value or error kind and also where the reader is left, because a failed read still moves it. The
 * file case places texts across the 8192-byte buffer boundary, seeks backwards and past the end,
 * and opens a missing path.
 */
#include "catalogue/record_reader.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a reader over b that starts at position 0, which the position checks below rely on.
GameBytesReader cursor_of(const Bytes& b) { return GameBytesReader(b); }

TEST(RecordReaders, ArrayFromCursor) {
    Bytes ten(10, 7);
    auto c = cursor_of(ten);
    // A count of 0 succeeds with an empty array and consumes nothing.
    auto none = read_array<uint8_t>(c, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(c.position(), 0u);

    // Twelve one-byte items exceed the 10 bytes present, so the read fails with an early end after
    // taking all 10, which leaves position 10.
    auto too_many = read_array<uint8_t>(c, 12);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(too_many.error().message(), "failed to fill whole buffer");
    EXPECT_EQ(c.position(), 10u);

    // A count whose byte size overflows is refused, not reserved.
    auto c2 = cursor_of(ten);
    struct Big { uint8_t b[140]; };
    // UINT64_MAX / 2 records of 140 bytes overflow a 64-bit byte count, yet the error kind is the
    // same early end as a plain short read.
    auto huge = read_array<Big>(c2, UINT64_MAX / 2);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, IoErrorKind::UnexpectedEof);

    Bytes pairs = {1, 2, 3, 4, 5};
    auto c3 = cursor_of(pairs);
    struct Two { uint8_t b[2]; };
    // Two 2-byte records take bytes 1 to 4, so the second record starts with 3 and the fifth byte
    // stays unread at position 4.
    auto two = read_array<Two>(c3, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ((*two)[1].b[0], 3);
    EXPECT_EQ(c3.position(), 4u);
}

TEST(RecordReaders, TextsFromCursor) {
    struct Case {
        Bytes bytes;
        bool ok;
        std::string text;
        IoErrorKind kind;
        size_t position;
    };
    // The position column shows how far a failed read got. A length prefix is consumed (position
    // 4) before the early end, and a 2-byte input stops at 2 inside the prefix. The invalid UTF-8
    // pair 0xC3 0x28 is reported only after both text bytes are read (position 6).
    const Case string_cases[] = {
        {{3, 0, 0, 0, 'a', 'b', 'c'}, true, "abc", {}, 7},
        {{0, 0, 0, 0}, true, "", {}, 4},
        {{0, 0, 0, 3}, false, "", IoErrorKind::UnexpectedEof, 4},  // asks for 50331648 bytes
        {{2, 0}, false, "", IoErrorKind::UnexpectedEof, 2},
        {{2, 0, 0, 0, 0xC3, 0x28}, false, "", IoErrorKind::InvalidData, 6},
    };
    for (const auto& tc : string_cases) {
        auto c = cursor_of(tc.bytes);
        auto r = read_string(c);
        ASSERT_EQ(r.ok(), tc.ok);
        if (tc.ok)
            EXPECT_EQ(*r, tc.text);
        else
            EXPECT_EQ(r.error().kind, tc.kind);
        EXPECT_EQ(c.position(), tc.position);
    }
    // read_cstring consumes the NUL, so 'a',0 leaves position 2 with 'b' unread. Without a NUL it
    // stops at the input's end, and 0xFF fails as invalid data after its NUL is read.
    const Case cstring_cases[] = {
        {{'a', 0, 'b'}, true, "a", {}, 2},
        {{'a', 'b'}, false, "", IoErrorKind::UnexpectedEof, 2},
        {{0xFF, 0}, false, "", IoErrorKind::InvalidData, 2},
        {{0}, true, "", {}, 1},
    };
    for (const auto& tc : cstring_cases) {
        auto c = cursor_of(tc.bytes);
        auto r = read_cstring(c);
        ASSERT_EQ(r.ok(), tc.ok);
        if (tc.ok)
            EXPECT_EQ(*r, tc.text);
        else
            EXPECT_EQ(r.error().kind, tc.kind);
        EXPECT_EQ(c.position(), tc.position);
    }
}

TEST(RecordReaders, BufferedFile) {
    kelvor::test::TempDir dir;
    // A text that straddles the 8192-byte buffer boundary, then a
    // length-prefixed text, then 16-byte records, then a text without its NUL.
    std::string bytes(8190, 'x');
    // The first NUL is byte 8190, so "straddle" starts at 8191 and runs across the 8192-byte
    // buffer boundary.
    bytes += '\0';
    bytes += std::string("straddle") + '\0';
    bytes += std::string("\x02\x00\x00\x00", 4) + "ab";
    for (int i = 0; i < 3; ++i) bytes += std::string(16, static_cast<char>('0' + i));
    bytes += "open";
    auto path = dir.write("f.bin", bytes);

    auto file = BufferedFileReader::open(path);
    ASSERT_TRUE(file);
    auto first = read_cstring(*file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 8190u);
    auto second = read_cstring(*file);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "straddle");
    auto text = read_string(*file);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "ab");
    struct Rec { uint8_t b[16]; };
    auto recs = read_array<Rec>(*file, 3);
    ASSERT_TRUE(recs);
    EXPECT_EQ((*recs)[2].b[0], '2');
    // After the three records only "open" remains, 4 bytes, which is less than one 16-byte record.
    auto too_many = read_array<Rec>(*file, 1);
    EXPECT_FALSE(too_many);
    auto open_end = read_cstring(*file);
    ASSERT_FALSE(open_end);
    EXPECT_EQ(open_end.error().kind, IoErrorKind::UnexpectedEof);

    // Seeking back into the file and past its end.
    ASSERT_TRUE(file->seek(8191));
    auto again = read_cstring(*file);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "straddle");
    // Seeking far past a short file succeeds; afterwards remaining is 0 and a byte read fails.
    ASSERT_TRUE(file->seek(1u << 30));
    EXPECT_EQ(file->remaining(), 0u);
    EXPECT_FALSE(file->read_byte());
    // A length beyond the file is refused before anything is reserved.
    auto big = dir.write("big.bin", std::string("\xFF\xFF\xFF\xFF", 4));
    auto f2 = BufferedFileReader::open(big);
    ASSERT_TRUE(f2);
    auto r = read_string(*f2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);

    // A path that does not exist fails at open with a system error.
    auto missing = BufferedFileReader::open(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::System);
}

}  // namespace
}  // namespace evil_within
