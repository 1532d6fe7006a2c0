#pragma once
// The exporter behind `export_assets`: turns list rows into asset ids,
// exports them on the worker pool with a fixed number of assets in flight,
// lets the game's export code add further ids to the same run, keeps every
// asset's status current, reports progress in percent and ends every run with
// a finished message of 100 percent.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/app/asset_store.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "kelvor/utils/saturate.hpp"

namespace kelvor {

// Percent of `done` out of `total`: 0 when nothing is done, else
// done / total x 100 in single precision, truncated, at most 100.
inline uint32_t progress_percent(uint32_t done, uint32_t total) noexcept {
    if (done == 0) return 0;
    const float ratio = static_cast<float>(done) / static_cast<float>(total) * 100.0f;
    return std::min<uint32_t>(saturate_cast<uint32_t>(ratio), 100);
}

// How many assets one export run exports at once: the worker pool's rule.
inline unsigned export_slot_limit() noexcept { return worker_thread_count(); }

namespace detail {

// The counters one run shares with its jobs. Slots are taken by
// compare-and-swap; a scheduling loop that finds none free spins briefly and
// then sleeps until a job gives one back, instead of spinning a core for the
// whole run. A job wakes it only when it sleeps.
struct ExportRun {
    std::atomic<unsigned> free_slots{0};
    unsigned slot_limit = 0;
    std::atomic<uint64_t> returns{0};  // slots given back so far
    std::atomic<bool> sleeping{false};
    std::mutex mutex;
    std::condition_variable slot_returned;
    std::atomic<uint32_t> total{0};
    std::atomic<uint32_t> done{0};

    bool try_take_slot() noexcept {
        unsigned free = free_slots.load();
        while (free > 0)
            if (free_slots.compare_exchange_weak(free, free - 1)) return true;
        return false;
    }
    void take_slot() {
        for (;;) {
            // Read the count before trying, so a return in between is not missed.
            const uint64_t seen = returns.load();
            if (try_take_slot()) return;
            wait_for_return(seen);
        }
    }
    void wait_all_returned() {
        for (;;) {
            const uint64_t seen = returns.load();
            if (all_slots_free()) return;
            wait_for_return(seen);
        }
    }
    bool all_slots_free() const noexcept { return free_slots.load() == slot_limit; }

    // Waits until a slot has been given back since `seen` returns were counted.
    void wait_for_return(uint64_t seen) {
        for (int spin = 0; spin < 1000; ++spin) {
            if (returns.load() != seen) return;
            pause();
        }
        std::unique_lock lock(mutex);
        sleeping.store(true);
        slot_returned.wait(lock, [&] { return returns.load() != seen; });
        sleeping.store(false);
    }
    void return_slot() {
        free_slots.fetch_add(1);
        returns.fetch_add(1);
        if (sleeping.load()) {
            std::lock_guard lock(mutex);
            slot_returned.notify_all();
        }
    }
    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
};

}  // namespace detail

// One asset of a run: skipped when unknown, a placeholder or unsupported;
// otherwise "Exporting...", the game's export, then "Exported" or "Error".
// An export that throws counts as a failure. Runs under the map's read lock.
template <class Asset, class GameData>
void export_one_job(const AssetJobContext<Asset, GameData>& context, detail::ExportRun& run, uint64_t id) {
    auto assets = context.assets->read();
    auto it = assets->find(id);
    if (it == assets->end() || is_skipped_status(it->second.status())) {
        const uint32_t done = run.done.fetch_add(1) + 1;
        send_export_progress(context.sender, progress_percent(done, run.total.load()));
        return;
    }
    const Asset& asset = it->second;
    asset.set_status(AssetStatus::Exporting);
    send_export_progress(context.sender, progress_percent(run.done.load(), run.total.load()));
    bool ok = false;
    try {
        // Parallel steps inside the game's export wait only for their own
        // tasks, never picking up another asset's job.
        ok = tbb::this_task_arena::isolate([&] { return static_cast<bool>(asset.export_asset(context)); });
    } catch (...) {
        ok = false;
    }
    asset.set_status(ok ? AssetStatus::Exported : AssetStatus::Error);
    const uint32_t done = run.done.fetch_add(1) + 1;
    send_export_progress(context.sender, progress_percent(done, run.total.load()));
}

// Exports the rows (indices of the list as shown) and returns when every
// started asset is done. The cancel flag is not cleared here: begin_export
// does that on the main thread when the export is started. Rows that are no
// longer listed are skipped.
template <class Asset, class GameData>
void export_assets(const AssetStore<Asset, GameData>& store, Settings settings, MessageSender sender,
                   const std::vector<uint64_t>& rows) {
    using Context = AssetJobContext<Asset, GameData>;
    auto pending = std::make_shared<PendingIds>();
    auto context = std::make_shared<const Context>(Context::make(store, std::move(settings), sender, pending));

    // The queue holds the ids in reverse row order: taking from its end
    // starts the first row first.
    std::vector<uint64_t> queue;
    {
        auto filter = store.search_filter->read();
        auto ids = store.asset_ids->read();
        queue.reserve(rows.size());
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            if (auto id = row_to_id(*filter, *ids, *row)) queue.push_back(*id);
    }
    std::unordered_set<uint64_t> scheduled(queue.begin(), queue.end());

    auto run = std::make_shared<detail::ExportRun>();
    run->slot_limit = export_slot_limit();
    run->free_slots = run->slot_limit;
    run->total = static_cast<uint32_t>(queue.size());

    const auto& cancel = *store.cancel_flag;
    for (;;) {
        if (!queue.empty()) {
            const uint64_t id = queue.back();
            queue.pop_back();
            run->take_slot();
            spawn_job([context, run, id] {
                try {
                    export_one_job(*context, *run, id);
                } catch (...) {
                    // Only a failed message allocation gets here; the slot is
                    // still given back so the run ends.
                }
                run->return_slot();
            });
        } else {
            std::unique_lock pending_lock(pending->mutex);
            if (!pending->ids.empty()) {
                uint32_t kept = 0;
                for (uint64_t id : pending->ids) {
                    if (scheduled.insert(id).second) {
                        queue.push_back(id);
                        ++kept;
                    }
                }
                pending->ids.clear();
                run->total += kept;
            } else {
                // A job adds its ids before it gives its slot back, so with
                // every slot free and nothing pending no id can come any more.
                const uint64_t seen = run->returns.load();
                if (run->all_slots_free()) break;
                pending_lock.unlock();
                run->wait_for_return(seen);
            }
        }
        if (cancel.load(std::memory_order_relaxed)) break;
    }
    run->wait_all_returned();
    send_export_finished(sender);
}

}  // namespace kelvor

// The generic asset manager built on the exporter (kept reachable from here).
#include "kelvor/app/generic_asset_manager.hpp"
