#pragma once
// The allocator's side of the operating-system layer.

#include <cstddef>

namespace kelvor::platform {

// Asks the allocator to keep up to `bytes` of freed memory in each of its
// arenas (glibc keeps one per thread that allocates) instead of handing it
// back to the system at once, and to serve requests up to that size from
// those arenas: a later request reuses pages already touched, which costs a
// fraction of touching fresh ones. Call once, before the threads that
// allocate start. Nothing where the allocator offers no such setting.
void keep_freed_memory(size_t bytes) noexcept;

// Gives the memory the allocator keeps free (in every thread's arena) back to
// the system, so a large transient peak (a whole load) is not kept for the
// rest of the run; the free memory at the end of the main arena is kept up to
// `keep` bytes. Nothing where the allocator offers no such call.
void release_free_memory(size_t keep = 0) noexcept;

}  // namespace kelvor::platform
