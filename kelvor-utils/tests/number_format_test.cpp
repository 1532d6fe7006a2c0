/*
 * Checks float-to-text formatting and float-to-integer conversion against fixed expected tables.
 * fixed and shortest format a float, shortest_json formats a double, and saturate_cast converts to
 * bounded integer types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvor/utils/number_format.hpp"
#include "kelvor/utils/saturate.hpp"

// fixed always prints six decimals of the float's stored binary value, so 1e20f shows its exact
// digits. shortest prints the fewest digits that read back as the same float, so 123456.789f gives
// 123456.79.
TEST(NumberFormat, FixedAndShortestTable) {
    struct Case {
        float value;
        const char* fixed;
        const char* shortest;
    };
    const Case cases[] = {
        {1.0f, "1.000000", "1"},
        {-0.25f, "-0.250000", "-0.25"},
        {0.5f, "0.500000", "0.5"},
        {0.1f, "0.100000", "0.1"},
        {1e-7f, "0.000000", "0.0000001"},
        {123456.789f, "123456.789062", "123456.79"},
        {1e20f, "100000002004087734272.000000", "100000000000000000000"},
        {0.0f, "0.000000", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvor::fixed(c.value), c.fixed) << c.value;
        EXPECT_EQ(kelvor::shortest(c.value), c.shortest) << c.value;
    }
}

TEST(NumberFormat, JsonShortestKeepsAFraction) {
    EXPECT_EQ(kelvor::shortest_json(2.0), "2.0");
    // Widening 0.1f to double keeps its binary value, so the shortest text of that double needs 17
    // significant digits.
    EXPECT_EQ(kelvor::shortest_json(static_cast<double>(0.1f)), "0.10000000149011612");
    // Ryu's layout: positional up to 16 integer digits or 5 leading zeros.
    const std::pair<double, const char*> ryu_forms[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {3.0, "3.0"}, {-1.5, "-1.5"}, {1234567.0, "1234567.0"},
        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e17, "1.5e17"}, {0.0001, "0.0001"},
        {0.00001, "0.00001"}, {1e-6, "1e-6"}, {1.25e-7, "1.25e-7"}, {12.34, "12.34"},
        {static_cast<double>(3.4028235e38f), "3.4028234663852886e38"}};
    for (auto [value, text] : ryu_forms) EXPECT_EQ(kelvor::shortest_json(value), text) << text;
}

// From the cases: saturate_cast truncates toward zero (-2.9 to -2, 255.9 to 255) and clamps
// out-of-range values and infinities to the target's limits.
TEST(Saturate, ClampsAndMapsNanToZero) {
    EXPECT_EQ(kelvor::saturate_cast<int16_t>(1e9f), 32767);
    EXPECT_EQ(kelvor::saturate_cast<int16_t>(-1e9f), -32768);
    EXPECT_EQ(kelvor::saturate_cast<int16_t>(std::nanf("")), 0);
    EXPECT_EQ(kelvor::saturate_cast<uint8_t>(-3.5f), 0);
    EXPECT_EQ(kelvor::saturate_cast<uint8_t>(255.9f), 255);
    EXPECT_EQ(kelvor::saturate_cast<int32_t>(-2.9), -2);
    EXPECT_EQ(kelvor::saturate_cast<int64_t>(std::numeric_limits<double>::infinity()),
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(kelvor::saturate_cast<uint32_t>(4294967295.0), 4294967295u);
    // 4294967296.0 is one past the uint32_t maximum and clamps to it instead of wrapping to 0.
    EXPECT_EQ(kelvor::saturate_cast<uint32_t>(4294967296.0), 4294967295u);
}
