#include "kelvor/threads/worker_pool.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_scheduler_observer.h>

#include "kelvor/threads/memory_retention.hpp"
#include "kelvor/utils/platform.hpp"

namespace kelvor {

unsigned worker_thread_count(unsigned logical_processors) noexcept {
    return logical_processors < 10 ? 4u : logical_processors / 2;
}

unsigned worker_thread_count() noexcept {
    return worker_thread_count(platform::logical_processor_count());
}

std::string worker_thread_name(size_t index) {
    return "kelvor-thread[" + std::to_string(index) + "]";
}

namespace {

// Names each worker thread the first time it enters the arena, in order of
// arrival. The main thread, when it takes part in a parallel loop, keeps its
// own name.
class ThreadNamer final : public tbb::task_scheduler_observer {
public:
    explicit ThreadNamer(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
    ~ThreadNamer() override { observe(false); }

    void on_scheduler_entry(bool is_worker) override {
        thread_local bool named = false;
        if (!is_worker || named) return;
        named = true;
        platform::set_current_thread_name(worker_thread_name(next_.fetch_add(1, std::memory_order_relaxed)));
    }

private:
    std::atomic<size_t> next_{0};
};

struct Pool {
    // The oneTBB thread limit counts the threads of every arena plus one
    // for the thread that starts them; it is set to what the pool needs so
    // that the pool's threads are the only workers of the process.
    std::unique_ptr<tbb::global_control> limit;
    tbb::task_arena arena;
    std::unique_ptr<ThreadNamer> namer;

    explicit Pool(unsigned count)
        : limit(std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, count + 1)),
          // `count` worker slots, plus one slot kept for an outside thread
          // (the main thread's search) so that it can run its loop itself
          // even while long jobs occupy every worker.
          arena(static_cast<int>(count) + 1, 1) {
        // The allocator is set up before any of the pool's threads starts.
        start_memory_retention();
        arena.initialize();
        namer = std::make_unique<ThreadNamer>(arena);
    }
};

Pool& pool() {
    // Never destroyed: the pool lives until the process ends, and jobs still
    // running at exit must not find it gone.
    static Pool* p = new Pool(worker_thread_count());
    return *p;
}

}  // namespace

void init_worker_pool() { (void)pool(); }

tbb::task_arena& worker_pool() { return pool().arena; }

void spawn_job(std::function<void()> job) {
    note_job_started();
    // The pool calls the task as a constant: the job is held apart so that
    // it can be dropped once it has run.
    try {
        worker_pool().enqueue([held = std::make_shared<std::function<void()>>(std::move(job))] {
            (*held)();
            *held = nullptr;  // what the job holds is freed before it counts as ended
            note_job_ended();
        });
    } catch (...) {
        note_job_ended();
        throw;
    }
}

void run_each_until_failure(size_t count, const std::function<bool(size_t)>& job) {
    std::atomic<bool> stop{false};
    auto one = [&](size_t i) {
        if (stop.load(std::memory_order_acquire)) return;
        if (!job(i)) stop.store(true, std::memory_order_release);
    };
    if (count == 1) {
        one(0);
    } else if (count != 0) {
        run_in_pool([&] {
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_for(
                    tbb::blocked_range<size_t>(0, count, 1),
                    [&](const tbb::blocked_range<size_t>& range) {
                        for (size_t i = range.begin(); i != range.end(); ++i) one(i);
                    },
                    tbb::simple_partitioner());
            });
        });
    }
}

}  // namespace kelvor
