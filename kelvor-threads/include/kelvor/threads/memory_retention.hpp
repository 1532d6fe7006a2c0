#pragma once
// How much freed memory the process keeps for the jobs that follow.
//
// Touching fresh memory costs tens of microseconds a page on some machines,
// so a decode that starts on fresh pages spends most of its time faulting
// them in. The allocator therefore keeps the memory jobs free for the next
// ones: each thread's arena keeps at most kept_bytes_per_thread of free
// memory at its end, which across the pool's threads and the main thread
// comes to at most kRetainedFreeBytes. Free memory elsewhere (between blocks
// still in use, which blocks freed last and cached by their thread keep from
// joining the arena's end) stays while jobs follow one another and goes back
// to the system once the pool has had no job for kIdleRelease; a load gives
// back what it freed when it ends.

#include <chrono>
#include <cstddef>

namespace kelvor {

inline constexpr size_t kRetainedFreeBytes = size_t{256} << 20;

// No arena keeps more than this (the largest block glibc serves from one).
inline constexpr size_t kMaxKeptPerThread = size_t{32} << 20;

inline constexpr std::chrono::seconds kIdleRelease{5};

// The share of kRetainedFreeBytes of each of `pool_threads` workers and the
// main thread, at most kMaxKeptPerThread.
size_t kept_bytes_per_thread(unsigned pool_threads) noexcept;

// Sets the allocator up for the pool of this machine; the pool does it when
// it is built, before its threads start.
void start_memory_retention() noexcept;

// Gives back the free memory beyond what the arenas keep at their ends (and
// the main arena's beyond its share).
void release_unkept_memory() noexcept;

// The pool's bookkeeping of its jobs: one is about to start, one has ended.
// When none is left, release_unkept_memory follows kIdleRelease later unless
// a job starts before.
void note_job_started() noexcept;
void note_job_ended() noexcept;

}  // namespace kelvor
