#pragma once
// How much freed memory the process keeps for the jobs that follow.
//
// Touching fresh memory costs tens of microseconds a page on some machines,
// so a decode that starts on fresh pages spends most of its time faulting
// them in. The allocator therefore keeps memory that jobs free for the next
// ones, within a bound: each thread's arena keeps at most
// kept_bytes_per_thread at its end, which across the pool's threads and the
// main thread comes to at most kRetainedFreeBytes. Free memory elsewhere
// (between blocks still in use) goes back to the system when the pool runs
// out of jobs; a load gives back everything it freed when it ends.

#include <cstddef>

namespace kelvor {

inline constexpr size_t kRetainedFreeBytes = size_t{256} << 20;

// No arena keeps more than this (the largest block glibc serves from one).
inline constexpr size_t kMaxKeptPerThread = size_t{32} << 20;

// The share of kRetainedFreeBytes of each of `pool_threads` workers and the
// main thread, at most kMaxKeptPerThread.
size_t kept_bytes_per_thread(unsigned pool_threads) noexcept;

// Sets the allocator up for the pool of this machine; the pool does it when
// it is built, before its threads start.
void start_memory_retention() noexcept;

// Gives back the free memory beyond what the arenas keep at their ends (and
// the main arena's beyond its share). Called when the pool's last running
// job ends.
void release_unkept_memory() noexcept;

}  // namespace kelvor
