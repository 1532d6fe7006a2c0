#pragma once
// The allocator's side of the operating-system layer.

namespace kelvor::platform {

// Gives the memory the allocator keeps free (in every thread's arena) back to
// the system, so a large transient peak (a whole load) is not kept for the
// rest of the run. Nothing where the allocator offers no such call.
void release_free_memory() noexcept;

}  // namespace kelvor::platform
