// Writing a 1,000,000-vertex skinned model as binary FBX (one uv layer, two
// weight slots, three bones; and the cast benchmark's model, four slots over
// 120 bones): bytes of file written per second, end to end and for building
// the document alone, and the memory the document holds.
// extra_x_file is the most heap memory one write adds, over the file's size
// (goal: at most 0.25): the document streams its large arrays from the model;
// extra_MB is the same in 10^6 bytes.
//
// Fresh memory is slow to touch on some machines: run the program once as is
// and once with the allocator keeping freed memory (for glibc:
// MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=68719476736).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "fbx_test_models.hpp"
#include "heap_peak.hpp"
#include "large_test_model.hpp"
#include "kelvor/model/model_file_type_fbx.hpp"
#include "support/temp_dir.hpp"

namespace {

const kelvor::Model& million_vertex_model() {
    static const kelvor::Model model = kelvor::test::make_skinned_model(1000, 1000);
    return model;
}

// The cast benchmark's model: 1,000,000 vertices with four weight slots over
// 120 bones, 2,000,000 faces.
const kelvor::Model& many_bones_model() {
    static const kelvor::Model model = kelvor::test::make_large_skinned_model(1'000'000, 2'000'000, 120);
    return model;
}

void write_fbx(benchmark::State& state, const kelvor::Model& model) {
    kelvor::test::TempDir dir;
    const auto path = dir.path() / "million.fbx";
    uint64_t bytes = 0;
    int64_t extra = 0;
    for (auto _ : state) {
        const int64_t before = bench_heap::reset_peak();
        auto written = kelvor::write_fbx_model(model, path);
        if (!written.ok()) state.SkipWithError("write failed");
        extra = std::max(extra, bench_heap::peak.load() - before);
        bytes += std::filesystem::file_size(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const auto file = static_cast<double>(std::filesystem::file_size(path));
    state.counters["file_MB"] = file / 1e6;
    // The goal's unit: 10^6 bytes of file per second.
    state.counters["MB_per_s"] = benchmark::Counter(file / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["extra_x_file"] = static_cast<double>(extra) / file;
    state.counters["extra_MB"] = static_cast<double>(extra) / 1e6;
}

void BM_WriteFbxModel(benchmark::State& state) { write_fbx(state, million_vertex_model()); }
BENCHMARK(BM_WriteFbxModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteFbxModelManyBones(benchmark::State& state) { write_fbx(state, many_bones_model()); }
BENCHMARK(BM_WriteFbxModelManyBones)->Unit(benchmark::kMillisecond)->UseRealTime();

// The largest skeleton a base model holds: 65,528 bones in one chain, all in
// the bind pose (goal: extra_MB far below 200; the bone records are made while
// the file is written).
void BM_WriteFbxLargestSkeleton(benchmark::State& state) {
    static const kelvor::Model model = kelvor::test::make_largest_skeleton_model();
    write_fbx(state, model);
}
BENCHMARK(BM_WriteFbxLargestSkeleton)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes the document's held property values and payloads take in memory
// (streamed arrays hold none).
uint64_t tree_bytes(const kelvor::FbxNode& node) {
    uint64_t total = 0;
    for (const kelvor::FbxProperty& p : node.properties)
        total += p.values.capacity() * sizeof(kelvor::FbxValue) + p.payload.bytes.capacity();
    for (const kelvor::FbxNode& child : node.children) total += tree_bytes(child);
    return total;
}

void BM_BuildFbxDocument(benchmark::State& state) {
    const kelvor::Model& model = million_vertex_model();
    uint64_t bytes = 0;
    uint64_t held = 0;
    uint64_t file = 0;
    for (auto _ : state) {
        kelvor::FbxDocument document = kelvor::build_fbx_model_document(model, "million");
        for (kelvor::FbxNode& node : document.nodes) kelvor::add_null_records(node);
        file = kelvor::fbx_document_size(document);
        bytes += file;
        state.PauseTiming();
        held = 0;
        for (const kelvor::FbxNode& node : document.nodes) held += tree_bytes(node);
        state.ResumeTiming();
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Memory the document holds per byte of the file it becomes.
    state.counters["tree_per_file_byte"] = static_cast<double>(held) / static_cast<double>(file);
}
BENCHMARK(BM_BuildFbxDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
