#include "kelvor/utils/memory_bound.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

TEST(SharedMemoryBound, ThreadsTakeNoMoreThanTheBoundAndStopAtTheFirstRefusal) {
    SharedMemoryBound shared(MemoryBound::of_bytes(100));
    EXPECT_TRUE(shared.take(60));
    // 41 bytes do not fit: refused, and the bound is spent, so even a byte
    // that would fit is refused afterwards.
    EXPECT_FALSE(shared.take(41));
    EXPECT_TRUE(shared.spent());
    EXPECT_FALSE(shared.take(1));
    EXPECT_EQ(shared.remaining().left(), 0u);

    // Eight threads take 1,000 bytes each from a bound of 5,000,000: exactly
    // 5,000 takes succeed, however the threads interleave.
    SharedMemoryBound racing(MemoryBound::of_bytes(5000000));
    std::vector<int> taken(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < taken.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) taken[t] += racing.take(1000);
        });
    for (std::thread& thread : threads) thread.join();
    int total = 0;
    for (int n : taken) total += n;
    EXPECT_EQ(total, 5000);
    EXPECT_TRUE(racing.spent());

    // Unspent, what is left goes back to a one-thread bound.
    SharedMemoryBound unspent(MemoryBound::of_bytes(100));
    EXPECT_TRUE(unspent.take(30));
    EXPECT_FALSE(unspent.spent());
    EXPECT_EQ(unspent.remaining().left(), 70u);
}

}  // namespace
}  // namespace kelvor
