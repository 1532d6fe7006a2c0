#include "kelvor/threads/memory_retention.hpp"

#include <algorithm>

#include "kelvor/threads/worker_pool.hpp"
#include "kelvor/utils/memory.hpp"

namespace kelvor {

size_t kept_bytes_per_thread(unsigned pool_threads) noexcept {
    return std::min(kMaxKeptPerThread, kRetainedFreeBytes / (size_t{pool_threads} + 1));
}

void start_memory_retention() noexcept {
    platform::keep_freed_memory(kept_bytes_per_thread(worker_thread_count()));
}

void release_unkept_memory() noexcept {
    platform::release_free_memory(kept_bytes_per_thread(worker_thread_count()));
}

}  // namespace kelvor
