// Cast writer throughput and memory.
//
// Counters: bytes_per_second is the size of the written file per second;
// peak_x_model is the largest amount of heap memory live during one write
// (model included) divided by the model's own bytes (vertex and face storage
// plus bones); tree_x_model is what the write added on top of the model;
// extra_x_file is that addition divided by the file's size (goal: at most
// 0.25). The writer streams its arrays, so the addition is the node tree of
// the small properties alone.
//
// Fresh memory is slow to touch on some machines: run the program once as is
// and once with the allocator keeping freed memory (for glibc:
// MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=68719476736) to see what the
// writer pays for it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "kelvor/animation/animation_file_type_cast.hpp"
#include "kelvor/model/model_file_type_cast.hpp"
#include "heap_peak.hpp"
#include "large_test_model.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kelvor;

constexpr size_t kVertices = 1'000'000;
constexpr size_t kFaces = 2'000'000;
constexpr size_t kBones = 120;

Model make_skinned_model() { return test::make_large_skinned_model(kVertices, kFaces, kBones); }

size_t model_bytes(const Model& model) {
    size_t bytes = model.skeleton.bones.size() * sizeof(Bone);
    for (const Mesh& mesh : model.meshes) bytes += mesh.vertices.buffer.size() + mesh.faces.size() * sizeof(Face);
    return bytes;
}

void BM_WriteCastModel(benchmark::State& state) {
    const Model model = make_skinned_model();
    const double own = static_cast<double>(model_bytes(model));
    test::TempDir dir;
    const auto path = dir.path() / "model.cast";
    double peak_ratio = 0;
    int64_t extra = 0;
    for (auto _ : state) {
        const int64_t before = bench_heap::reset_peak();
        if (!write_cast_model(path, model).ok()) state.SkipWithError("write failed");
        const int64_t peak = bench_heap::peak.load();
        peak_ratio = std::max(peak_ratio, static_cast<double>(peak) / own);
        extra = std::max(extra, peak - before);
    }
    const auto file_size = static_cast<int64_t>(std::filesystem::file_size(path));
    state.SetBytesProcessed(state.iterations() * file_size);
    state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
    // The goal's unit: 10^6 bytes of file per second.
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(file_size) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["model_MB"] = own / 1e6;
    state.counters["peak_x_model"] = peak_ratio;
    state.counters["tree_x_model"] = static_cast<double>(extra) / own;
    state.counters["extra_x_file"] = static_cast<double>(extra) / static_cast<double>(file_size);
}
BENCHMARK(BM_WriteCastModel)->Unit(benchmark::kMillisecond)->UseRealTime();

// An animation of 200 bones with translation, rotation and scale baked over
// 600 frames.
void BM_WriteCastAnimation(benchmark::State& state) {
    Animation animation(30.0f);
    for (int b = 0; b < 200; ++b) {
        const std::string name = "bone_" + std::to_string(b);
        Curve t(name, CurveKind::Translation), r(name, CurveKind::Rotation), s(name, CurveKind::Scale);
        for (uint32_t f = 0; f < 600; ++f) {
            t.add_vector_key(f, {1, 2, 3});
            r.add_rotation_key(f, {0, 0, 0, 1});
            s.add_vector_key(f, {1, 1, 1});
        }
        animation.curves.push_back(std::move(t));
        animation.curves.push_back(std::move(r));
        animation.curves.push_back(std::move(s));
    }
    test::TempDir dir;
    for (auto _ : state) {
        if (!write_cast_animation(animation, dir.path(), "walk").ok()) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(dir.path() / "walk.cast")));
}
BENCHMARK(BM_WriteCastAnimation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
