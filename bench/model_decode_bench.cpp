// Decoding model and base model entries of 1,000,000 vertices and about
// 2,000,000 triangles (a 1000 x 1000 grid in one mesh) of each flavour, and
// writing the decoded model as cast.
//
// Decode: the entry's bytes (already in memory) to the finished model (parts
// read, materials named, meshes grouped), on one thread. Counters: entry
// megabytes per second, and the peak heap during the decode (entry bytes
// excluded, as they are released before grouping in the real read) as a
// multiple of the decoded model's vertex and face bytes.
// Decode and export: the same, then export_model with cast chosen (scaled by
// the default 2) into a temporary output folder.
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "decoders/model/model_asset.hpp"
#include "export/export_routines.hpp"
#include "support/model_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace evil_within;
namespace game = kelvor::test::game;

constexpr uint32_t kSide = 1000;

const std::vector<uint8_t>& entry(bool skinned, bool le) {
    static std::map<std::pair<bool, bool>, std::vector<uint8_t>> entries;
    auto& slot = entries[{skinned, le}];
    if (slot.empty()) {
        const auto description = game::grid_model(kSide, kSide, 1, skinned, 64);
        slot = skinned ? game::base_model_entry_bytes(le, description) : game::model_entry_bytes(le, description);
    }
    return slot;
}

size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Samples the heap while the decode runs and keeps the highest value.
class PeakHeap {
public:
    PeakHeap() : base_(heap_in_use()), peak_(base_) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                peak_ = std::max(peak_.load(), heap_in_use());
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    size_t stop() {
        stop_ = true;
        thread_.join();
        return std::max(peak_.load(), heap_in_use()) - base_;
    }

private:
    size_t base_;
    std::atomic<size_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

size_t model_bytes(const kelvor::Model& model) {
    size_t total = 0;
    for (const kelvor::Mesh& mesh : model.meshes) total += mesh.vertices.buffer.size() + mesh.faces.size() * 12;
    return total;
}

kelvor::Model decode(const std::vector<uint8_t>& bytes, bool skinned, bool le, const GameAssetMap& assets) {
    auto parts = skinned ? decode_base_model_parts(bytes, le) : decode_model_parts(bytes, le);
    if (!parts) std::abort();
    auto model = finish_model(std::move(*parts), assets);
    if (!model) std::abort();
    return std::move(*model);
}

void BM_Decode(benchmark::State& state) {
    const bool skinned = state.range(0);
    const bool le = state.range(1);
    const auto& bytes = entry(skinned, le);
    const GameAssetMap assets;
    double peak_ratio = 0;
    for (auto _ : state) {
        PeakHeap peak;
        kelvor::Model model = decode(bytes, skinned, le, assets);
        const size_t decoded = model_bytes(model);
        peak_ratio = std::max(peak_ratio, static_cast<double>(peak.stop()) / static_cast<double>(decoded));
        benchmark::DoNotOptimize(model);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["entry_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["peak_x_model"] = peak_ratio;
}

// The byte step alone: the stored meshes and ranges, before grouping.
void BM_DecodeParts(benchmark::State& state) {
    const bool skinned = state.range(0);
    const bool le = state.range(1);
    const auto& bytes = entry(skinned, le);
    for (auto _ : state) {
        auto parts = skinned ? decode_base_model_parts(bytes, le) : decode_model_parts(bytes, le);
        if (!parts) std::abort();
        benchmark::DoNotOptimize(parts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeAndExportCast(benchmark::State& state) {
    const bool skinned = state.range(0);
    const bool le = state.range(1);
    const auto& bytes = entry(skinned, le);
    kelvor::test::TempDir dir;
    kelvor::Settings settings;
    settings.output_directory = dir.path().string();
    settings.model_settings = kelvor::model_flags::kCast;
    const GameAssetMap assets;
    for (auto _ : state) {
        auto folder = model_export_folder(settings, "models/grid.lwo");
        if (!folder) std::abort();
        kelvor::Model model = decode(bytes, skinned, le, assets);
        ExportOptions options;
        options.folder = *folder;
        if (!export_model(settings, "models/grid.lwo", std::move(model), std::move(options))) std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Arguments: skinned, little-endian.
BENCHMARK(BM_Decode)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeParts)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeAndExportCast)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
