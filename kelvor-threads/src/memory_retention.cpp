#include "kelvor/threads/memory_retention.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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

namespace {

// Counts the running jobs and releases the memory once the pool has had none
// for kIdleRelease, on a thread of its own (started at the first idle) that
// only waits otherwise.
class IdleRelease {
public:
    void started() {
        std::lock_guard lock(mutex_);
        ++running_;
        due_.reset();
    }

    void ended() {
        std::lock_guard lock(mutex_);
        if (--running_ != 0) return;
        due_ = std::chrono::steady_clock::now() + kIdleRelease;
        if (!thread_started_) {
            try {
                std::thread([this] { run(); }).detach();
                thread_started_ = true;
            } catch (const std::system_error&) {
                // No thread: the memory stays until the next idle tries again.
            }
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return due_.has_value(); });
            const auto due = *due_;
            // A job started or ended meanwhile: wait for the new time.
            if (wake_.wait_until(lock, due, [&] { return due_ != due; })) continue;
            due_.reset();
            lock.unlock();
            release_unkept_memory();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    size_t running_ = 0;
    std::optional<std::chrono::steady_clock::time_point> due_;
    bool thread_started_ = false;
};

// Never destroyed: its thread waits on it until the process ends.
IdleRelease& idle_release() {
    static IdleRelease* release = new IdleRelease;
    return *release;
}

}  // namespace

void note_job_started() noexcept { idle_release().started(); }

void note_job_ended() noexcept { idle_release().ended(); }

}  // namespace kelvor
