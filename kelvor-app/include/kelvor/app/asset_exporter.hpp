#pragma once
// The exporter behind GenericAssetManager's `export_assets`
// (generic_asset_manager.hpp): turns list rows into asset ids,
// exports them on the worker pool with a fixed number of assets in flight,
// lets the game's export code add further ids to the same run, keeps every
// asset's status current, reports progress in percent and ends every run with
// a finished message of 100 percent.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "kelvor/app/asset_manager_task.hpp"
#include "kelvor/app/asset_store.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/texture/gpu_converter.hpp"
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

// The game's export step, a function of the steps type the game hands to
// GenericAssetManager: `Steps::export_asset(asset, context)` writes the
// asset's files and tells whether that succeeded. It runs while the job holds
// the map's read lock.
template <class Steps, class Asset, class Context>
concept HasExportStep = requires(const Asset& asset, const Context& context) {
    { Steps::export_asset(asset, context) } -> std::convertible_to<bool>;
};

// How many assets one export run exports at once: the worker pool's rule.
inline unsigned export_slot_limit() noexcept { return worker_thread_count(); }

namespace detail {

// The state of one run. No thread waits for a free slot: the run's first call
// starts as many assets as there are slots, and every job, as it ends and
// gives its slot back, starts the next ones. The queue and the ids seen
// belong to whoever holds `mutex`.
struct ExportRun {
    std::atomic<unsigned> free_slots{0};
    unsigned slot_limit = 0;
    std::atomic<uint32_t> total{0};
    std::atomic<uint32_t> done{0};

    std::mutex mutex;
    std::vector<uint64_t> queue;  // ids still to start, taken from the end
    std::unordered_set<uint64_t> scheduled;
    bool stopped = false;  // cancelled: nothing more is started

    bool try_take_slot() noexcept {
        unsigned free = free_slots.load();
        while (free > 0)
            if (free_slots.compare_exchange_weak(free, free - 1)) return true;
        return false;
    }
    void return_slot() noexcept { free_slots.fetch_add(1); }
};

}  // namespace detail

// One asset of a run: skipped when unknown, a placeholder or unsupported;
// otherwise "Exporting...", the game's export step, then "Exported" or
// "Error". An export that throws counts as a failure. Runs under the map's
// read lock.
template <class Steps, class Asset, class GameData>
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
        ok = tbb::this_task_arena::isolate([&] { return static_cast<bool>(Steps::export_asset(asset, context)); });
    } catch (...) {
        ok = false;
    }
    asset.set_status(ok ? AssetStatus::Exported : AssetStatus::Error);
    const uint32_t done = run.done.fetch_add(1) + 1;
    send_export_progress(context.sender, progress_percent(done, run.total.load()));
}

namespace detail {

// Starts the queued assets of one run while slots are free, in queue order,
// taking the pending ids when the queue runs dry. Called once when the run
// starts and again by every job after it has given its slot back, so the
// slots alone bound the assets in flight and no pool thread is kept waiting
// for one. Once the store's cancel flag (read through the context) is set,
// nothing more is started.
template <class Steps, class Asset, class GameData>
class ExportScheduler {
public:
    using Context = AssetJobContext<Asset, GameData>;

    ExportScheduler(const Context& context, ExportRun& run, tbb::task_group& jobs)
        : context_(context), run_(run), jobs_(jobs) {}

    void schedule() {
        std::lock_guard lock(run_.mutex);
        while (!run_.stopped) {
            if (!run_.queue.empty()) {
                // No free slot: the job that gives one back schedules again.
                if (!run_.try_take_slot()) return;
                const uint64_t id = run_.queue.back();
                run_.queue.pop_back();
                jobs_.run([this, id] {
                    try {
                        export_one_job<Steps>(context_, run_, id);
                    } catch (...) {
                        // Only a failed message allocation gets here; the
                        // slot is still given back so the run ends.
                    }
                    run_.return_slot();
                    try {
                        schedule();
                    } catch (...) {
                    }
                });
            } else {
                // A job adds its ids before it gives its slot back and
                // schedules, so an id added later is taken by that job's call.
                std::lock_guard pending_lock(context_.pending_ids->mutex);
                auto& pending = context_.pending_ids->ids;
                if (pending.empty()) return;
                uint32_t kept = 0;
                for (uint64_t id : pending) {
                    if (run_.scheduled.insert(id).second) {
                        run_.queue.push_back(id);
                        ++kept;
                    }
                }
                pending.clear();
                run_.total += kept;
            }
            if (context_.cancel_flag->load(std::memory_order_relaxed)) run_.stopped = true;
        }
    }

private:
    const Context& context_;
    ExportRun& run_;
    tbb::task_group& jobs_;
};

// The start of a run: the ids of the rows (indices of the list as shown) in
// the queue, rows no longer listed skipped, and the slots and total set.
template <class Asset, class GameData>
void start_export_run(ExportRun& run, const AssetStore<Asset, GameData>& store, const std::vector<uint64_t>& rows) {
    {
        // The queue holds the ids in reverse row order: taking from its end
        // starts the first row first.
        auto filter = store.search_filter->read();
        auto ids = store.asset_ids->read();
        run.queue.reserve(rows.size());
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            if (auto id = row_to_id(*filter, *ids, *row)) run.queue.push_back(*id);
    }
    run.scheduled.insert(run.queue.begin(), run.queue.end());
    run.slot_limit = export_slot_limit();
    run.free_slots = run.slot_limit;
    run.total = static_cast<uint32_t>(run.queue.size());
}

// Exports the run's queue, and the ids the game's export code adds, on the
// pool, and returns when every started asset is done. The calling thread
// takes part in the asset jobs while it waits for them. The cancel flag is
// read, not cleared: begin_export does that on the main thread when the
// export is started. Each asset is exported by the game's export step.
template <class Steps, class Asset, class GameData>
void run_export(ExportRun& run, const AssetJobContext<Asset, GameData>& context) {
    // The run's image conversions hand each other their GPU memory; what is
    // kept is freed when the run ends, before it reports so.
    const GpuConverter::ReuseScope gpu_memory;
    run_in_pool([&] {
        tbb::task_group jobs;
        ExportScheduler<Steps, Asset, GameData> scheduler(context, run, jobs);
        try {
            scheduler.schedule();
        } catch (...) {
            // Assets already started still finish below.
        }
        jobs.wait();
    });
}

}  // namespace detail

}  // namespace kelvor
