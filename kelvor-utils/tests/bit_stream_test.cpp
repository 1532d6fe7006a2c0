/*
 * Tests BitStream reads in both bit orders, its refill bookkeeping and error results, and that a
 * full StackVec aborts on push. ReadSequences runs a table in which each case builds a fresh
 * stream and checks every step's value or error in order, so each case also checks what the
 * earlier reads leave behind. OrdersAgreeOnReversedBytes compares an MSB-first stream with an
 * LSB-first stream over bit-mirrored bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kelvor/utils/bit_stream.hpp"

namespace kelvor {
namespace {

// Running out of data is expected to give io_error, and a bit count outside 1..64 to give
// invalid_argument.
const std::error_code kEnd = std::make_error_code(std::errc::io_error);
const std::error_code kBadCount = std::make_error_code(std::errc::invalid_argument);

// One read of a sequence and what it gives: a value, or an error.
struct Step {
    unsigned bits;
    uint64_t value;
    // When error is set, value is ignored and the read must fail with exactly that code.
    std::error_code error{};
};

struct Case {
    const char* name;
    std::vector<uint8_t> data;
    // Chooses the stream's order for plain read_bits calls.
    bool msb_first;
    std::vector<Step> steps;
};

TEST(BitStream, ReadSequences) {
    const std::vector<uint8_t> nine = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x5A};
    // Traced example, "unaligned across a refill" read LSB first: the low nibble of 0x01 gives 1;
    // the next 64 bits take the high nibble 0, bytes 0x23 to 0xEF and the low nibble A of 0x5A on
    // top, giving 0xAEFCDAB896745230; the last 4 bits are 5. In "bad counts consume nothing", 0x81
    // read LSB first gives 1, then 0b1000000 = 0x40.
    const Case cases[] = {
        {"lsb 3 bits", {0b0000'0101}, false, {{3, 5}}},
        {"lsb single bits", {0b0000'0101}, false, {{1, 1}, {1, 0}, {1, 1}}},
        {"msb 3 bits", {0b1010'0000}, true, {{3, 5}}},
        {"msb single bits", {0b1010'0000}, true, {{1, 1}, {1, 0}, {1, 1}, {5, 0}}},
        {"64 bits of ones", std::vector<uint8_t>(8, 0xFF), false, {{64, ~uint64_t{0}}, {1, 0, kEnd}}},
        {"across a refill", nine, false, {{64, 0xEFCDAB8967452301}, {8, 0x5A}, {1, 0, kEnd}}},
        {"unaligned across a refill", nine, false, {{4, 0x1}, {64, 0xAEFCDAB896745230}, {4, 0x5}, {1, 0, kEnd}}},
        {"msb unaligned", {0b1100'0000, 0b0000'0011}, true, {{2, 3}, {13, 1u << 12}, {1, 1}}},
        {"end mid read", {0xFF}, false, {{9, 0, kEnd}, {1, 0, kEnd}}},
        {"empty data", {}, false, {{1, 0, kEnd}, {64, 0, kEnd}}},
        {"bad counts consume nothing", {0x81}, false, {{0, 0, kBadCount}, {65, 0, kBadCount}, {1, 1}, {7, 0x40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitStream stream(c.data, c.msb_first);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const auto got = stream.read_bits(step.bits);
            if (step.error) {
                ASSERT_FALSE(got.ok()) << "step " << i;
                EXPECT_EQ(got.error(), step.error) << "step " << i;
            } else {
                ASSERT_TRUE(got.ok()) << "step " << i << ": " << got.error().message();
                EXPECT_EQ(*got, step.value) << "step " << i;
            }
        }
    }
}

TEST(BitStream, RefillState) {
    std::vector<uint8_t> data(9, 0xAA);
    BitStream stream(data);
    // The 64-bit read takes eight bytes, so position() is 8 and cache_size() is 8.
    ASSERT_TRUE(stream.read_bits(64).ok());
    EXPECT_EQ(stream.position(), 8u);
    EXPECT_EQ(stream.cache_size(), 8u);
    ASSERT_TRUE(stream.read_bits(8).ok());
    // The second read was served by a cache of one byte.
    EXPECT_EQ(stream.position(), 9u);
    EXPECT_EQ(stream.cache_size(), 1u);

    // A failed read keeps the bits it took consumed.
    BitStream partial(std::vector<uint8_t>{0xFF, 0x01});
    ASSERT_TRUE(partial.read_bits(4).ok());
    // Only 12 bits remain after the first 4, so a 20-bit read fails, and the bit read after it
    // also fails.
    EXPECT_FALSE(partial.read_bits(20).ok());
    EXPECT_FALSE(partial.read_bit().ok());

    // The explicit orders ignore the stream's own order.
    BitStream mixed(std::vector<uint8_t>{0b1010'0110, 0x0F});
    EXPECT_EQ(*mixed.read_bits_msb(3), 5u);  // bits 7, 6, 5: 1, 0, 1
    EXPECT_EQ(*mixed.read_bits_lsb(3), 4u);  // bits 3, 4, 5: 0, 0, 1
    EXPECT_EQ(*mixed.read_bits_msb(4), 1u);  // bits 1, 0, then bits 7, 6 of 0x0F: 1, 0, 0, 0
}

TEST(BitStream, OrdersAgreeOnReversedBytes) {
    // Reading MSB first equals reading the bit-reversed bytes LSB first.
    std::vector<uint8_t> data, reversed;
    for (unsigned i = 0; i < 40; ++i) {
        const uint8_t b = static_cast<uint8_t>(i * 37 + 11);
        data.push_back(b);
        uint8_t r = 0;
        for (int k = 0; k < 8; ++k)
            if (b & (1 << k)) r |= static_cast<uint8_t>(0x80 >> k);
        reversed.push_back(r);
    }
    BitStream msb(data, true), lsb(reversed, false);
    // These counts add up to 202 bits, within the 320 available, so every read is expected to
    // succeed.
    for (unsigned n : {1u, 7u, 13u, 64u, 3u, 33u, 9u, 64u, 8u}) {
        const auto a = msb.read_bits(n);
        const auto b = lsb.read_bits(n);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_EQ(*a, *b) << n;
    }
}

TEST(StackVecDeathTest, OverflowStops) {
    StackVec<uint8_t, 2> v;
    v.push_back(1);
    v.push_back(2);
    EXPECT_TRUE(v.full());
    // The second argument is a regex matched against the dying process's error output.
    EXPECT_DEATH(v.push_back(3), "capacity overflow");
}

}  // namespace
}  // namespace kelvor
