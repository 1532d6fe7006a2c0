#pragma once
// A parallel loop over indices for work nested inside a pool job.

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "kelvor/threads/worker_pool.hpp"

namespace kelvor {

// Runs job(i) for every index below `count` on the worker pool and waits.
// Isolated: while it waits, the calling job's thread takes no unrelated job
// (another job holding locks of its own). One index runs inline.
template <class Job>
void for_each_isolated(size_t count, Job&& job) {
    if (count == 0) return;
    if (count == 1) {
        job(size_t{0});
        return;
    }
    run_in_pool([&] {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(
                tbb::blocked_range<size_t>(0, count, 1),
                [&](const tbb::blocked_range<size_t>& range) {
                    for (size_t i = range.begin(); i != range.end(); ++i) job(i);
                },
                tbb::simple_partitioner());
        });
    });
}

}  // namespace kelvor
