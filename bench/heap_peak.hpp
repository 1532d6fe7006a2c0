#pragma once
// Live heap bytes through operator new, with the peak since the last reset,
// for benchmarks that report the memory a call adds. Include it in exactly one
// source file of a benchmark program: it replaces the global operator new and
// delete of the program.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench_heap {

inline std::atomic<int64_t> live{0};
inline std::atomic<int64_t> peak{0};
inline constexpr size_t kHeader = 16;

inline void* counted_alloc(size_t size) {
    void* block = std::malloc(size + kHeader);
    if (!block) throw std::bad_alloc();
    *static_cast<size_t*>(block) = size;
    const int64_t now = live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

inline void counted_free(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<char*>(p) - kHeader;
    live.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(block)));
    std::free(block);
}

// Starts a measurement: the peak becomes the bytes live now, which it returns.
inline int64_t reset_peak() {
    const int64_t now = live.load();
    peak.store(now);
    return now;
}

}  // namespace bench_heap

void* operator new(size_t size) { return bench_heap::counted_alloc(size); }
void* operator new[](size_t size) { return bench_heap::counted_alloc(size); }
void operator delete(void* p) noexcept { bench_heap::counted_free(p); }
void operator delete[](void* p) noexcept { bench_heap::counted_free(p); }
void operator delete(void* p, size_t) noexcept { bench_heap::counted_free(p); }
void operator delete[](void* p, size_t) noexcept { bench_heap::counted_free(p); }
