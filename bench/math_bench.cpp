// Per-operation costs of the math types and the splines, as used per bone,
// per key and per frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kelvor/math/math.hpp"
#include "kelvor/math/quaternion_spline.hpp"
#include "kelvor/math/vector3_spline.hpp"

namespace {

using namespace kelvor;

// A fixed seed of 7 gives every run and every benchmark the same rotations. Four independent
// normal draws, once normalized, give directions spread evenly over the unit 4-sphere, which makes
// them evenly spread rotations.
std::vector<Quaternion> random_rotations(size_t n) {
    std::mt19937 rng(7);
    std::normal_distribution<float> d;
    std::vector<Quaternion> out(n);
    for (auto& q : out) q = normalize(Quaternion{d(rng), d(rng), d(rng), d(rng)});
    return out;
}

void BM_ComposeBoneMatrix(benchmark::State& state) {
    const auto rotations = random_rotations(1024);
    size_t i = 0;
    for (auto _ : state) {
        // Masking with 1023 cycles the index through the 1024 rotations because 1024 is a power of
        // two, so i = 1025 reads rotation 1. The input keeps changing, so the result can't be
        // computed once and reused.
        benchmark::DoNotOptimize(compose_bone_matrix(rotations[i++ & 1023], {1, 2, 3}, {1, 2, 3}));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComposeBoneMatrix);

void BM_MultiplyMatrix(benchmark::State& state) {
    const auto rotations = random_rotations(1024);
    std::vector<Matrix4x4> m;
    for (const auto& q : rotations) m.push_back(compose_bone_matrix(q, {1, 2, 3}, {2, 2, 2}));
    size_t i = 0;
    for (auto _ : state) {
        // Each matrix is multiplied by its neighbour. At i = 1023 the right-hand index (i + 1) &
        // 1023 wraps to 0.
        benchmark::DoNotOptimize(multiply_matrix(m[i & 1023], m[(i + 1) & 1023]));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MultiplyMatrix);

void BM_Inverse(benchmark::State& state) {
    const auto rotations = random_rotations(1024);
    std::vector<Matrix4x4> m;
    // The scale {2, 3, 4} is non-uniform, so each inverse works on a matrix that is not purely
    // rotation and translation.
    for (const auto& q : rotations) m.push_back(compose_bone_matrix(q, {1, 2, 3}, {2, 3, 4}));
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(m[i++ & 1023].inverse());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Inverse);

void BM_DecomposeMatrix(benchmark::State& state) {
    const auto rotations = random_rotations(1024);
    std::vector<Matrix3x3> m;
    // With a zero translation, the upper 3x3 holds only the rotation combined with the scale {2,
    // 3, 4}, which is the input decompose_matrix receives.
    for (const auto& q : rotations) m.push_back(compose_bone_matrix(q, {}, {2, 3, 4}).upper3x3());
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(decompose_matrix(m[i++ & 1023]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecomposeMatrix);

// One spline of range(0) knots sampled at every frame, as the animation
// decoder does; items are evaluations.
void BM_Vector3SplineFrames(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<float> k;
    std::vector<Vector3> keys, a, b;
    for (size_t i = 0; i < n; ++i) {
        // Knot i sits at frame 3i, so each segment spans three frames.
        k.push_back(static_cast<float>(i * 3));
        keys.push_back({float(i), 0, 0});
        a.push_back({float(i), 1, 0});
        b.push_back({float(i), 2, 0});
    }
    auto spline = *Vector3Spline::create(*KnotVector::create(k), keys, a, b);
    // The last knot's time is the final frame. For n = 64, frames is 189, so each pass makes 190
    // evaluations including frame 0. For n = 2, it makes 4.
    const int frames = static_cast<int>((n - 1) * 3);
    for (auto _ : state) {
        for (int f = 0; f <= frames; ++f) benchmark::DoNotOptimize(spline.evaluate(static_cast<float>(f)));
    }
    // Items count spline evaluations rather than benchmark iterations, so results for different
    // knot counts compare per evaluation.
    state.SetItemsProcessed(state.iterations() * (frames + 1));
}
BENCHMARK(BM_Vector3SplineFrames)->Arg(2)->Arg(64)->Arg(4096);

void BM_QuaternionSplineFrames(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<float> k;
    std::vector<Vector3> a, b;
    for (size_t i = 0; i < n; ++i) {
        k.push_back(static_cast<float>(i * 3));
        a.push_back({0.01f, 0.02f, 0.03f});
        b.push_back({-0.02f, 0.01f, 0.0f});
    }
    // The rotation keys come from the same seeded generator, so every run of the same size uses
    // the same keys.
    auto spline = *QuaternionSpline::create(*KnotVector::create(k), random_rotations(n), a, b);
    const int frames = static_cast<int>((n - 1) * 3);
    const bool sampler = state.range(1) != 0;
    for (auto _ : state) {
        if (sampler) {
            // The Sampler is built inside the timed loop, so its setup cost is counted once per
            // pass over the frames.
            QuaternionSpline::Sampler s(spline);
            for (int f = 0; f <= frames; ++f) benchmark::DoNotOptimize(s.evaluate(static_cast<float>(f)));
        } else {
            for (int f = 0; f <= frames; ++f) benchmark::DoNotOptimize(spline.evaluate(static_cast<float>(f)));
        }
    }
    state.SetItemsProcessed(state.iterations() * (frames + 1));
}
// range(1) = 1: through a Sampler, which keeps each segment's constants.
BENCHMARK(BM_QuaternionSplineFrames)->ArgsProduct({{2, 64, 4096}, {0, 1}})->ArgNames({"knots", "sampler"});

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
