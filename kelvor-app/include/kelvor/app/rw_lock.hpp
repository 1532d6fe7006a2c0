#pragma once
// A value behind a reader-writer lock, reached only through a guard.

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace kelvor {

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
        ReadGuard(std::shared_mutex& m, const T& v, const uint64_t& g) : lock_(m), value_(&v), generation_(&g) {}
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
        WriteGuard(std::shared_mutex& m, T& v) : lock_(m), value_(&v) {}
        std::unique_lock<std::shared_mutex> lock_;
        T* value_;
    };

    RwLock() = default;
    explicit RwLock(T value) : value_(std::move(value)) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    ReadGuard read() const { return ReadGuard(mutex_, value_, generation_); }
    // Every write guard counts as a change, so a value derived from a reader's
    // view can be tied to the generation it was derived from.
    WriteGuard write() {
        WriteGuard guard(mutex_, value_);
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
};

}  // namespace kelvor
