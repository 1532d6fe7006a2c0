#pragma once
// The one worker pool of the process: a oneTBB task arena whose threads are
// named "kelvor-thread[i]" as they first enter it. Loads, exports, previews
// and the parallel steps inside them run here. Nobody creates pools of their
// own; code that runs parallel loops from inside a job just calls oneTBB,
// which stays in this arena.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include <tbb/task_arena.h>

namespace kelvor {

// Threads for a machine reporting `logical_processors`: 4 below 10 (also for
// 0), else half, rounded down. The export in-flight limit uses the same rule.
unsigned worker_thread_count(unsigned logical_processors) noexcept;

// worker_thread_count of this machine.
unsigned worker_thread_count() noexcept;

// "kelvor-thread[" index "]".
std::string worker_thread_name(size_t index);

// Builds the pool once; later calls do nothing.
void init_worker_pool();

// The pool (built on first use).
tbb::task_arena& worker_pool();

// Starts a job on the pool without waiting for it. The job must not let an
// exception escape (it would end the program); report through messages.
// Once the pool has had no job for a while, the free memory beyond what the
// allocator keeps for later jobs goes back to the system
// (memory_retention.hpp).
void spawn_job(std::function<void()> job);

// Runs `f` inside `arena` and waits: parallel loops started by `f` use the
// arena's threads while the calling thread takes part. Isolated: while it
// waits, the calling thread runs only tasks of `f`'s own loops, never a job
// queued on the pool meanwhile (the window's thread must not run a load or
// an export, and a job must not start another one in the middle of its own
// work).
template <class F>
decltype(auto) run_isolated(tbb::task_arena& arena, F&& f) {
    return arena.execute([&]() -> decltype(auto) { return tbb::this_task_arena::isolate(f); });
}

// run_isolated on the pool.
template <class F>
decltype(auto) run_in_pool(F&& f) {
    return run_isolated(worker_pool(), std::forward<F>(f));
}

// Calls f with the arena the calling thread works in, or with the pool when
// it works in none. A step that a job runs on the job's threads (the pool's,
// or those of an arena its caller limited it to) and that takes an arena
// uses this, so that it keeps to them.
template <class F>
decltype(auto) with_calling_arena(F&& f) {
    if (tbb::this_task_arena::current_thread_index() == tbb::task_arena::not_initialized) return f(worker_pool());
    tbb::task_arena calling(tbb::task_arena::attach{});
    return f(calling);
}

// Runs job(0) .. job(count - 1), each index once, one task per index on the
// pool (on the calling thread alone when count is 1), and waits. A job
// returns false when it failed; from then on, jobs not yet started are
// skipped. Jobs keep their own results (the writers of several file types
// report the earliest failed type in their list).
void run_each_until_failure(size_t count, const std::function<bool(size_t)>& job);

}  // namespace kelvor
