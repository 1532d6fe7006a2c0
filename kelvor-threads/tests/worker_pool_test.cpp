#include "kelvor/threads/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <tbb/parallel_for.h>

#include "kelvor/threads/parallel_each.hpp"
#include "kelvor/utils/platform.hpp"

namespace kelvor {
namespace {

TEST(WorkerPool, ThreadCountFollowsProcessorCount) {
    const std::pair<unsigned, unsigned> cases[] = {
        {0, 4}, {1, 4}, {8, 4}, {9, 4}, {10, 5}, {11, 5}, {16, 8}, {24, 12}, {32, 16}, {129, 64}};
    for (auto [processors, threads] : cases) EXPECT_EQ(worker_thread_count(processors), threads) << processors;
}

TEST(WorkerPool, NameHasIndexWithoutLeadingZeros) {
    EXPECT_EQ(worker_thread_name(0), "kelvor-thread[0]");
    EXPECT_EQ(worker_thread_name(7), "kelvor-thread[7]");
    EXPECT_EQ(worker_thread_name(12), "kelvor-thread[12]");
}

// Holds `count` jobs until all of them run at once, so every pool thread
// takes one; collects the names the threads carry.
TEST(WorkerPool, EveryThreadIsNamedOnce) {
    init_worker_pool();
    tbb::task_arena* first = &worker_pool();
    init_worker_pool();
    EXPECT_EQ(first, &worker_pool()) << "a second init builds nothing new";

    const unsigned count = worker_thread_count();
    EXPECT_EQ(worker_pool().max_concurrency(), static_cast<int>(count) + 1) << "the workers and the main thread";

    std::mutex mutex;
    std::condition_variable cv;
    unsigned arrived = 0, finished = 0;
    std::set<std::string> names;
    for (unsigned i = 0; i < count; ++i) {
        spawn_job([&] {
            std::unique_lock lock(mutex);
            names.insert(platform::current_thread_name());
            ++arrived;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == count; });
            ++finished;
            cv.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return finished == count; }));
    std::set<std::string> expected;
    for (unsigned i = 0; i < count; ++i) expected.insert(worker_thread_name(i));
    EXPECT_EQ(names, expected);
}

// While jobs hold every worker, the main thread still runs its loop itself.
TEST(WorkerPool, MainThreadLoopRunsWhileWorkersAreBusy) {
    const unsigned count = worker_thread_count();
    std::mutex mutex;
    std::condition_variable cv;
    unsigned busy = 0;
    bool release = false;
    for (unsigned i = 0; i < count; ++i)
        spawn_job([&] {
            std::unique_lock lock(mutex);
            ++busy;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
            --busy;
            cv.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return busy == count; }));
    }
    std::vector<int> values(1000);
    run_in_pool([&] { tbb::parallel_for(size_t(0), values.size(), [&](size_t i) { values[i] = 1; }); });
    EXPECT_EQ(std::accumulate(values.begin(), values.end(), 0), 1000);
    std::unique_lock lock(mutex);
    release = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return busy == 0; });
}

TEST(WorkerPool, MainThreadWaitsForParallelLoop) {
    std::vector<uint64_t> values(100000);
    run_in_pool([&] {
        tbb::parallel_for(size_t(0), values.size(), [&](size_t i) { values[i] = i * 3; });
    });
    EXPECT_EQ(std::accumulate(values.begin(), values.end(), uint64_t(0)), uint64_t(3) * (99999ull * 100000 / 2));
    EXPECT_EQ(run_in_pool([] { return 42; }), 42);
}

TEST(WorkerPool, EachJobRunsOnceUntilOneFails) {
    std::vector<std::atomic<int>> runs(1000);
    run_each_until_failure(runs.size(), [&](size_t i) {
        runs[i].fetch_add(1);
        return true;
    });
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const auto& r) { return r.load() != 1; }), 0);

    // Every job fails: those not started by then are skipped.
    std::atomic<size_t> ran{0};
    run_each_until_failure(1000, [&](size_t) {
        ran.fetch_add(1);
        return false;
    });
    EXPECT_GE(ran.load(), 1u);
    EXPECT_LT(ran.load(), 1000u);
}

// Every index runs exactly once, from inside a pool job as from the main
// thread; a single index runs on the calling thread.
TEST(WorkerPool, ForEachIsolatedRunsEveryIndexOnce) {
    for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(1000)}) {
        std::vector<std::atomic<int>> runs(count);
        run_in_pool([&] { for_each_isolated(count, [&](size_t i) { runs[i].fetch_add(1); }); });
        for_each_isolated(count, [&](size_t i) { runs[i].fetch_add(1); });
        EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const auto& r) { return r.load() != 2; }), 0) << count;
    }
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    for_each_isolated(1, [&](size_t) { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, caller);
}

// A step given the calling arena keeps to the threads its caller chose: inside
// a one-thread arena every iteration of its loop runs on the calling thread;
// from a thread in no arena it gets the pool.
TEST(WorkerPool, CallingArenaIsTheCallersOrThePool) {
    tbb::task_arena one(1);
    one.execute([] {
        const auto caller = std::this_thread::get_id();
        std::atomic<int> elsewhere{0};
        with_calling_arena([&](tbb::task_arena& arena) {
            EXPECT_EQ(arena.max_concurrency(), 1);
            run_isolated(arena, [&] {
                tbb::parallel_for(0, 10000, [&](int) {
                    if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
                });
            });
        });
        EXPECT_EQ(elsewhere.load(), 0);
    });
    std::thread outside([] {
        with_calling_arena([](tbb::task_arena& arena) { EXPECT_EQ(&arena, &worker_pool()); });
    });
    outside.join();
}

}  // namespace
}  // namespace kelvor
