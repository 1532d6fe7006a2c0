#pragma once
// A value behind a reader-writer lock, reached only through a guard.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace kelvor {

// The place of a lock in a lock order (1 is taken first); 0 for a lock that
// belongs to none. The order itself is stated where the locks live
// (AssetStore).
struct LockRank {
    uint8_t value = 0;
};

// A check of the lock order for tests: while it is on, a thread that takes a
// ranked lock while it holds one of the same or a later rank is counted as a
// violation. Off by default; it then costs one relaxed load per lock.
namespace lock_order {

inline std::atomic<bool> checking{false};
inline std::atomic<uint64_t> violations{0};
inline thread_local uint32_t held_ranks = 0;  // bit r: a lock of rank r is held

inline void acquired(LockRank rank) noexcept {
    if (rank.value == 0 || !checking.load(std::memory_order_relaxed)) return;
    if ((held_ranks >> rank.value) != 0) violations.fetch_add(1, std::memory_order_relaxed);
    held_ranks |= 1u << rank.value;
}

inline void released(LockRank rank) noexcept {
    if (rank.value != 0) held_ranks &= ~(1u << rank.value);
}

// The rank of the guard's lock while the guard owns it.
class Tracker {
public:
    explicit Tracker(LockRank rank) noexcept : rank_(rank) { acquired(rank_); }
    Tracker(Tracker&& other) noexcept : rank_(std::exchange(other.rank_, LockRank{})) {}
    Tracker& operator=(Tracker&&) = delete;
    ~Tracker() { released(rank_); }

private:
    LockRank rank_;
};

}  // namespace lock_order

template <class T>
class RwLock {
public:
    class ReadGuard {
    public:
        const T& operator*() const noexcept { return *value_; }
        const T* operator->() const noexcept { return value_; }
        // How many times the value had been write-locked when this guard was
        // taken; it cannot change while the guard is held.
        uint64_t generation() const noexcept { return *generation_; }

    private:
        friend class RwLock;
        ReadGuard(std::shared_mutex& m, const T& v, const uint64_t& g, LockRank rank)
            : tracker_(rank), lock_(m), value_(&v), generation_(&g) {}
        lock_order::Tracker tracker_;  // checked before the lock is waited for
        std::shared_lock<std::shared_mutex> lock_;
        const T* value_;
        const uint64_t* generation_;
    };

    class WriteGuard {
    public:
        T& operator*() const noexcept { return *value_; }
        T* operator->() const noexcept { return value_; }

    private:
        friend class RwLock;
        WriteGuard(std::shared_mutex& m, T& v, LockRank rank) : tracker_(rank), lock_(m), value_(&v) {}
        lock_order::Tracker tracker_;  // checked before the lock is waited for
        std::unique_lock<std::shared_mutex> lock_;
        T* value_;
    };

    RwLock() = default;
    explicit RwLock(T value) : value_(std::move(value)) {}
    explicit RwLock(LockRank rank) : rank_(rank) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    ReadGuard read() const { return ReadGuard(mutex_, value_, generation_, rank_); }
    // Every write guard counts as a change, so a value derived from a reader's
    // view can be tied to the generation it was derived from.
    WriteGuard write() {
        WriteGuard guard(mutex_, value_, rank_);
        ++generation_;
        return guard;
    }

    // The value without taking the lock: only for code that runs while its
    // caller already holds a guard of this lock (taking the lock again could
    // wait behind a writer that waits for the caller).
    const T& held_value() const noexcept { return value_; }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
    uint64_t generation_ = 0;  // changed only under the write lock
    LockRank rank_;
};

}  // namespace kelvor
