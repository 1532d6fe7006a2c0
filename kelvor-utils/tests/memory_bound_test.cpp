#include "kelvor/utils/memory_bound.hpp"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(MemoryBound, AnEntryMayTakeItsPeakLessItsCopiesAndTheExportsReserve) {
    // 1 MB: 64 MB + 256 MiB at the peak, less two copies of the entry and
    // the export's own 64 MiB.
    const MemoryBound bound = MemoryBound::for_entry(1000000);
    EXPECT_EQ(MemoryBound::peak_for(1000000), 64000000 + 256 * kMiB);
    EXPECT_EQ(bound.left(), 62000000 + 192 * kMiB);
    // Sizes whose products do not fit saturate: nothing fits in them.
    EXPECT_EQ(MemoryBound::peak_for(UINT64_MAX / 2), UINT64_MAX);
}

TEST(MemoryBound, ArraysAreTakenAtTheirElementsSizeAndRefusedWholeWhenTheyDoNotFit) {
    struct Key {
        uint32_t frame;
        float value[4];
    };
    MemoryBound bound = MemoryBound::of_bytes(100 * sizeof(Key));
    EXPECT_TRUE(bound.take_array<Key>(60));
    EXPECT_EQ(bound.left(), 40 * sizeof(Key));
    // 41 keys do not fit: nothing is taken.
    EXPECT_FALSE(bound.take_array<Key>(41));
    EXPECT_EQ(bound.left(), 40 * sizeof(Key));
    // Elements of a size known at run time.
    EXPECT_TRUE(bound.take_array(10, sizeof(Key)));
    EXPECT_EQ(bound.left(), 30 * sizeof(Key));
    // A count whose bytes overflow is refused, not wrapped.
    EXPECT_FALSE(bound.take_array<Key>(UINT64_MAX / 4));
    EXPECT_EQ(bound.left(), 30 * sizeof(Key));
    bound.give_back_array<Key>(70);
    EXPECT_EQ(bound.left(), 100 * sizeof(Key));
    EXPECT_TRUE(bound.take(100 * sizeof(Key)));
    EXPECT_FALSE(bound.take(1));
}

}  // namespace
}  // namespace kelvor
