#include "kelvor/threads/memory_retention.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvor/threads/worker_pool.hpp"

namespace kelvor {
namespace {

// What the allocator keeps is only observable with glibc's own allocator:
// the sanitizers bring allocators of their own that take no settings.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#define SKIP_WITHOUT_GLIBC_ALLOCATOR()                                                 \
    do {                                                                               \
        if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator takes no settings"; \
    } while (0)

#if !defined(__GLIBC__)
#undef SKIP_WITHOUT_GLIBC_ALLOCATOR
#define SKIP_WITHOUT_GLIBC_ALLOCATOR() GTEST_SKIP() << "only glibc's allocator keeps freed memory"
#endif

// Page faults the calling thread has taken so far.
long thread_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The process's resident bytes.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Allocates `count` blocks of `size` bytes and writes every byte of each.
std::vector<std::unique_ptr<char[]>> touched_blocks(size_t count, size_t size) {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t i = 0; i < count; ++i) {
        blocks.emplace_back(new char[size]);
        std::memset(blocks.back().get(), static_cast<int>(i), size);
    }
    return blocks;
}

TEST(MemoryRetention, ShareOfTheBoundPerThread) {
    const std::pair<unsigned, size_t> cases[] = {
        {4, kMaxKeptPerThread}, {7, kMaxKeptPerThread}, {8, kRetainedFreeBytes / 9}, {64, kRetainedFreeBytes / 65}};
    for (auto [threads, kept] : cases) {
        EXPECT_EQ(kept_bytes_per_thread(threads), kept) << threads;
        EXPECT_LE(kept_bytes_per_thread(threads) * (threads + 1), kRetainedFreeBytes) << threads;
    }
}

// A thread that frees what it touched gets the same pages back for its next
// blocks: the second round of 16 MiB in blocks of 256 KiB (blocks glibc would
// otherwise map and unmap one by one) takes almost no page faults.
TEST(MemoryRetention, FreedMemoryServesTheNextBlocksWithoutFaults) {
    SKIP_WITHOUT_GLIBC_ALLOCATOR();
    init_worker_pool();
    constexpr size_t kBlock = size_t{256} << 10, kBlocks = 64;
    long faults = -1;
    std::thread([&] {
        (void)touched_blocks(kBlocks, kBlock);
        const long before = thread_faults();
        (void)touched_blocks(kBlocks, kBlock);
        faults = thread_faults() - before;
    }).join();
    const long pages = static_cast<long>(kBlocks * kBlock / static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_LT(faults, pages / 10) << "of " << pages << " pages";
}

// Jobs that free large blocks between small ones they keep leave holes no
// arena end takes in; once the pool has been idle for a while they go back,
// and resident memory ends within the kept bound above where it started
// (without that, 128 MiB of holes per pool thread would stay).
TEST(MemoryRetention, FreeMemoryBeyondTheBoundGoesBackWhenThePoolIsIdle) {
    SKIP_WITHOUT_GLIBC_ALLOCATOR();
    init_worker_pool();
    const unsigned jobs = worker_thread_count();
    constexpr size_t kBlock = size_t{1} << 20, kBlocks = 128;
    std::mutex mutex;
    std::condition_variable cv;
    unsigned arrived = 0;
    std::vector<std::unique_ptr<char[]>> kept_small;
    const size_t start = resident_bytes();
    for (unsigned j = 0; j < jobs; ++j)
        spawn_job([&] {
            {
                // Every job on a thread (and arena) of its own.
                std::unique_lock lock(mutex);
                ++arrived;
                cv.notify_all();
                cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == jobs; });
            }
            std::vector<std::unique_ptr<char[]>> large, small;
            for (size_t i = 0; i < kBlocks; ++i) {
                large.emplace_back(new char[kBlock]);
                std::memset(large.back().get(), static_cast<int>(i), kBlock);
                small.emplace_back(new char[64]);
            }
            large.clear();
            std::lock_guard lock(mutex);
            for (auto& block : small) kept_small.push_back(std::move(block));
            cv.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return kept_small.size() == jobs * kBlocks; }));
    }

    // The memory goes back kIdleRelease after the last job's end.
    const size_t bound = start + kRetainedFreeBytes + (size_t{16} << 20);
    const auto deadline = std::chrono::steady_clock::now() + kIdleRelease + std::chrono::seconds(30);
    size_t resident = resident_bytes();
    for (; resident > bound && std::chrono::steady_clock::now() < deadline; resident = resident_bytes())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(resident, bound) << "resident " << (resident >> 20) << " MiB, at the start " << (start >> 20) << " MiB";
    std::lock_guard lock(mutex);
    kept_small.clear();
}

}  // namespace
}  // namespace kelvor
