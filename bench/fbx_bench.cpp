// Writing a 1,000,000-vertex skinned model as binary FBX (one uv layer, two
// weight slots, three bones): bytes of file written per second, end to end
// and for building the document alone.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "fbx_test_models.hpp"
#include "kelvor/model/model_file_type_fbx.hpp"
#include "support/temp_dir.hpp"

namespace {

const kelvor::Model& million_vertex_model() {
    static const kelvor::Model model = kelvor::test::make_skinned_model(1000, 1000);
    return model;
}

void BM_WriteFbxModel(benchmark::State& state) {
    const kelvor::Model& model = million_vertex_model();
    kelvor::test::TempDir dir;
    const auto path = dir.path() / "million.fbx";
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto written = kelvor::write_fbx_model(model, path);
        if (!written.ok()) state.SkipWithError("write failed");
        bytes += std::filesystem::file_size(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_WriteFbxModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildFbxDocument(benchmark::State& state) {
    const kelvor::Model& model = million_vertex_model();
    uint64_t bytes = 0;
    for (auto _ : state) {
        kelvor::FbxDocument document = kelvor::build_fbx_model_document(model, "million");
        for (kelvor::FbxNode& node : document.nodes) kelvor::add_null_records(node);
        bytes += kelvor::fbx_document_size(document);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BuildFbxDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
