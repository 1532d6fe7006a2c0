#include "kelvor/threads/once_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "kelvor/threads/parallel_each.hpp"
#include "kelvor/threads/worker_pool.hpp"

namespace kelvor {
namespace {

// Every pool thread asks for one key while its maker is held until all of
// them have asked: the value is made once and every caller gets it; other
// keys get values of their own.
TEST(OnceTable, ConcurrentCallersShareOneMaking) {
    OnceTable<std::string, int> table;
    const size_t callers = 64;
    std::atomic<int> made{0};
    std::atomic<size_t> asking{0};
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> got(callers, -1);
    for_each_isolated(callers, [&](size_t i) {
        {
            std::lock_guard lock(mutex);
            ++asking;
        }
        cv.notify_all();
        got[i] = table.get("shared", [&] {
            made.fetch_add(1);
            // Waits (bounded: a broken table fails the checks instead of
            // hanging) while the threads that took other callers still ask.
            std::unique_lock lock(mutex);
            cv.wait_for(lock, std::chrono::seconds(20),
                        [&] { return asking.load() >= std::min<size_t>(callers, worker_thread_count()); });
            return 7;
        });
    });
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), 7), static_cast<long>(callers));
    EXPECT_EQ(table.get("other", [] { return 8; }), 8);
    EXPECT_EQ(table.get("shared", [] { return 9; }), 7);
    EXPECT_EQ(table.size(), 2u);
}

// Two makers run parallel loops while every other task of the same loop asks
// for their keys and waits: a maker takes no caller while it waits for its
// own loop (one that did could come to wait for the value it is making, under
// it on its own stack), and the run ends with each value made once.
TEST(OnceTable, MakerTakesNoCallerWhileItsLoopRuns) {
    OnceTable<int, long> table;
    std::atomic<int> made{0};
    std::atomic<int> taken_while_making{0};
    static thread_local bool making = false;
    std::vector<long> got(256, 0);
    run_in_pool([&] {
        for_each_isolated(got.size(), [&](size_t i) {
            if (making) {
                // Not asked for: it would wait on this thread's own making.
                taken_while_making.fetch_add(1);
                return;
            }
            got[i] = table.get(static_cast<int>(i % 2), [&] {
                made.fetch_add(1);
                making = true;
                std::vector<long> parts(1024);
                tbb::parallel_for(size_t(0), parts.size(), [&](size_t k) {
                    long sum = 0;
                    for (long j = 0; j < 20000; ++j) sum += (j ^ static_cast<long>(k)) & 1;
                    parts[k] = sum + static_cast<long>(k);
                });
                making = false;
                long sum = 0;
                for (long p : parts) sum += p;
                return sum;
            });
        });
    });
    EXPECT_EQ(taken_while_making.load(), 0);
    EXPECT_EQ(made.load(), 2);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0L), 0);
    EXPECT_EQ(got[0], got[2]);
    EXPECT_EQ(got[1], got[3]);
}

// A maker that throws is not run again: every caller of its key gets the
// exception, and the table goes on serving other keys.
TEST(OnceTable, ThrowingMakerFailsEveryCaller) {
    OnceTable<int, int> table;
    std::atomic<int> made{0};
    std::atomic<int> failed{0};
    for_each_isolated(100, [&](size_t) {
        try {
            (void)table.get(1, [&]() -> int {
                made.fetch_add(1);
                throw std::runtime_error("cannot make it");
            });
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()) == "cannot make it") failed.fetch_add(1);
        }
    });
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(failed.load(), 100);
    EXPECT_EQ(table.get(2, [] { return 5; }), 5);
}

}  // namespace
}  // namespace kelvor
