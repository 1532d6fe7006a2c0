/*
 * Tests BoundedReader over an eight-byte buffer with a test fault type. It covers numbers in both
 * byte orders, peek, C strings, and that every failed read keeps the position and returns the
 * caller's fault. It also covers that positions past the end are allowed until a read needs bytes,
 * and the early return of KELVOR_TRY_ASSIGN. The reader takes its error values from the static
 * functions of the Faults policy, so the asserts can tell end-of-data failures from bad-seek
 * failures.
 */
#include "kelvor/utils/bounded_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace {

using kelvor::BoundedReader;
using kelvor::Endian;
using kelvor::Result;

// An error kind that says which check failed.
enum class Fault { Eof, InvalidSeek };
// Supplies the two fault values the reader returns.
struct Faults {
    static Fault eof() { return Fault::Eof; }
    static Fault invalid_seek() { return Fault::InvalidSeek; }
};
using Reader = BoundedReader<Faults>;

// Four number bytes, then "ab" with its NUL at index 6, then 0xFF.
constexpr std::array<uint8_t, 8> kBytes{0x01, 0x02, 0x03, 0x04, 'a', 'b', 0x00, 0xFF};

TEST(BoundedReader, NumbersInBothOrdersAndPeek) {
    Reader r(kBytes);
    EXPECT_EQ(*r.peek<uint16_t>(Endian::Big), 0x0102);
    EXPECT_EQ(r.position(), 0u);
    // Without an order, the bytes are read little-endian: 01 02 03 04 gives 0x04030201.
    EXPECT_EQ(*r.read<uint32_t>(), 0x04030201u);
    r.seek(0);
    EXPECT_EQ(*r.read<uint32_t>(Endian::Big), 0x01020304u);
    // cstring consumes the NUL too, so the next read takes 0xFF, which is -1 as int8_t, and
    // reaches the end.
    EXPECT_EQ(*r.cstring(), "ab");
    EXPECT_EQ(*r.read<int8_t>(), -1);
    EXPECT_TRUE(r.at_end());
}

TEST(BoundedReader, FailedReadsLeaveThePositionAndGiveTheCallersError) {
    struct Case {
        const char* name;
        uint64_t start;
        Result<void, Fault> (*step)(Reader&);
        Fault fault;
    };
    // Every case fails on end of data except the last one: 3 plus the largest uint64_t wraps,
    // which gives InvalidSeek. Even 2^62 records of 8 bytes, whose byte count overflows, is
    // expected to give Eof.
    const Case cases[] = {
        {"number past the end", 6, [](Reader& r) -> Result<void, Fault> { KELVOR_TRY(r.read<uint32_t>()); return {}; },
         Fault::Eof},
        {"bytes past the end", 2, [](Reader& r) -> Result<void, Fault> { KELVOR_TRY(r.bytes(7)); return {}; },
         Fault::Eof},
        {"records that overflow", 0,
         [](Reader& r) -> Result<void, Fault> { KELVOR_TRY(r.records(uint64_t{1} << 62, 8)); return {}; }, Fault::Eof},
        {"text without a NUL", 7, [](Reader& r) -> Result<void, Fault> { KELVOR_TRY(r.cstring()); return {}; },
         Fault::Eof},
        {"skip within past the end", 4, [](Reader& r) { return r.skip_within(5); }, Fault::Eof},
        {"seek within past the end", 0, [](Reader& r) { return r.seek_within(9); }, Fault::Eof},
        {"position sum that overflows", 3,
         [](Reader& r) { return r.skip(std::numeric_limits<uint64_t>::max()); }, Fault::InvalidSeek},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(kBytes);
        r.seek(c.start);
        auto result = c.step(r);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.fault);
        // A failed step must leave the position where the case put it.
        EXPECT_EQ(r.position(), c.start);
    }
}

TEST(BoundedReader, PositionsPastTheEndFailOnlyAtTheNextRead) {
    Reader r(kBytes);
    // A skip past the end succeeds, and remaining() is 0 rather than going negative.
    ASSERT_TRUE(r.skip(100).ok());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_TRUE(r.rest().empty());
    EXPECT_TRUE(r.bytes(0).ok());
    EXPECT_FALSE(r.read<uint8_t>().ok());
    // Empty reads there read nothing and view nothing: no pointer is made
    // from a position past the bytes, however far past.
    r.seek(uint64_t{1} << 62);
    ASSERT_TRUE(r.bytes(0).ok() && r.records(0, 16).ok() && r.text(0).ok());
    EXPECT_EQ(r.bytes(0)->data(), nullptr);
    EXPECT_EQ(r.records(0, 16)->data(), nullptr);
    EXPECT_EQ(r.text(0)->data(), nullptr);
    EXPECT_EQ(r.position(), uint64_t{1} << 62);
    r.seek(3);
    // From 3, align(4) moves to 4; align_within(8) moves to 8, which equals the size and is
    // allowed; align_within(16) would pass the end.
    ASSERT_TRUE(r.align(4).ok());
    EXPECT_EQ(r.position(), 4u);
    ASSERT_TRUE(r.align_within(8).ok());
    EXPECT_EQ(r.position(), 8u);
    EXPECT_FALSE(r.align_within(16).ok());
}

Result<uint32_t, Fault> sum_of_two(Reader& r) {
    KELVOR_TRY_ASSIGN(first, r.read<uint16_t>());
    KELVOR_TRY_ASSIGN(second, r.read<uint16_t>());
    // uint32_t{first} makes the addition run in uint32_t; on kBytes the result is 0x0201 + 0x0403.
    return uint32_t{first} + second;
}

TEST(BoundedReader, TryAssignGivesTheValueOrReturnsTheError) {
    Reader whole(kBytes);
    EXPECT_EQ(*sum_of_two(whole), 0x0201u + 0x0403u);
    // With only three bytes, the second uint16_t read fails, and the macro returns its Eof.
    Reader short_one(std::span<const uint8_t>(kBytes).first(3));
    auto failed = sum_of_two(short_one);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), Fault::Eof);
}

}  // namespace
