#pragma once
// Benchmark programs that measure as the program runs: the worker pool, and
// with it the allocator's settings, is built before any benchmark; preview
// jobs are started on it as the application starts them.

#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "kelvor/app/asset_manager.hpp"
#include "kelvor/app/channel.hpp"
#include "kelvor/app/message.hpp"
#include "kelvor/app/preview_asset.hpp"
#include "kelvor/threads/worker_pool.hpp"

namespace bench_pool {

// The program's main: the pool first, then the benchmarks.
inline int main_with_pool(int argc, char** argv) {
    kelvor::init_worker_pool();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The row of the listed asset named `name` (the process ends when none is).
inline uint64_t row_named(const kelvor::AssetManager& manager, const std::string& name) {
    for (uint64_t i = 0; i < manager.visible_count(); ++i)
        if (manager.asset_row(i)[0].text == name) return i;
    std::abort();
}

// One preview job of `row`, started as the application starts it; returns its
// result (the process ends when none comes).
inline kelvor::PreviewAsset preview_job(const kelvor::AssetManager& manager, uint64_t row, bool raw) {
    auto [sender, receiver] = kelvor::make_channel<kelvor::Message>();
    kelvor::spawn_job([&manager, sender = sender, row, raw] { manager.preview_asset({}, sender, row, raw, 1); });
    auto message = receiver.recv_for(std::chrono::minutes(10));
    auto* loaded = message ? message->get_if<kelvor::Message::PreviewLoaded>() : nullptr;
    if (!loaded || !loaded->asset) std::abort();
    return std::move(*loaded->asset);
}

}  // namespace bench_pool
