// Morpheme animation decoding and export.
//
// Codec2: 200 bones, 1,000 frames in 10 sections of one group, every bone's
// position and rotation animated (about 400,000 keys), with and without the
// ancestor correction, by a decoder that reuses the memory of the animation
// before (reuse:1, as a set's members) or from fresh memory (reuse:0).
// Counters: keys per second and the heap the decoded animation holds.
// Codec3: 200 bones, 1,000 frames in 10 sections, half the bones sampled per
// frame and half stored as splines. DecodeInFreshJob: each decode in a job of
// its own on the worker pool, as the program decodes a lone animation or a
// set's first member after other jobs freed their memory; with idle:1 the
// pool stays idle for longer than the allocator keeps free memory before each
// job, and the rows give the median of seven such decodes (one stall of the
// machine weighs heavily on a mean of a few). Counters kept_MiB: the resident
// memory the process holds after the last job beyond what it held before the
// first; faults: the minor page faults of one decode (first touches of fresh
// pages). DecodeAndExport: the decode plus writing the cast file
// (translations scaled), as a set's members one after another.
//
// The process sets its allocator up as the program does (the worker pool is
// built first).
#include <malloc.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "export/animation_set_export.hpp"
#include "decoders/animation/morpheme.hpp"
#include "kelvor/threads/memory_retention.hpp"
#include "kelvor/threads/worker_pool.hpp"
#include "pool_benchmark.hpp"
#include "resident_memory.hpp"
#include "support/animation_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kelvor::test::game;

constexpr size_t kBones = 200;
constexpr uint32_t kFrames = 1000;
constexpr uint32_t kSections = 10;

struct Input {
    std::vector<kelvor::Bone> bones;
    evil_within::RigChannelMap channels;
    std::vector<uint8_t> bytes;
    size_t keys = 0;
};

std::vector<kelvor::Bone> chain_bones() {
    std::vector<kelvor::Bone> bones(kBones);
    for (size_t i = 0; i < kBones; ++i) {
        bones[i].name = "bone_" + std::to_string(i);
        bones[i].parent = static_cast<int32_t>(i) - 1;
    }
    return bones;
}

const Input& codec2_input(bool ancestor_correction) {
    static Input inputs[2];
    Input& in = inputs[ancestor_correction];
    if (!in.bytes.empty()) return in;
    in.bones = chain_bones();
    std::vector<uint16_t> list(kBones);
    for (size_t c = 0; c < kBones; ++c) list[c] = static_cast<uint16_t>(c);
    in.channels.emplace(static_cast<uint32_t>(kBones), list);

    const Codec2Animation a = codec2_animated_bones(kBones, kFrames, kSections, ancestor_correction);
    in.bytes = codec2_animation(a);
    in.keys = 2 * size_t{kBones} * kFrames;
    return in;
}

// Codec 3: 10 sections of 100 frames; bones 1..99 sampled per frame (10-bit
// widths), bones 100..199 as splines of 11 knots per section.
const Input& codec3_input() {
    static Input in;
    if (!in.bytes.empty()) return in;
    in.bones = chain_bones();
    std::vector<uint16_t> list(kBones);
    for (size_t c = 0; c < kBones; ++c) list[c] = static_cast<uint16_t>(c);
    in.channels.emplace(static_cast<uint32_t>(kBones), list);

    std::mt19937 rng(11);
    auto bits = [&](size_t channels) {
        BitValues v(channels);
        for (auto& c : v) c = {rng() & 1023u, rng() & 1023u, rng() & 1023u};
        return v;
    };
    Codec3Animation a;
    a.common.codec = 3;
    a.common.channel_count = kBones;
    a.common.ancestor_correction = 1;
    constexpr size_t kSampled = 99, kSplines = 100;
    for (size_t c = 1; c <= kSampled; ++c) {
        a.sampled_position_channels.push_back(static_cast<uint16_t>(c));
        a.sampled_rotation_channels.push_back(static_cast<uint16_t>(c));
    }
    for (size_t c = kSampled + 1; c < kBones; ++c) {
        a.spline_position_channels.push_back(static_cast<uint16_t>(c));
        a.spline_rotation_channels.push_back(static_cast<uint16_t>(c));
    }
    const Record9 record{{10, 10, 10}, {128, 128, 128}, {0, 0, 0}};
    for (uint32_t s = 0; s < kSections; ++s) {
        Codec3Section sec;
        sec.start = static_cast<uint16_t>(s * 100);
        sec.frames = 100;
        for (uint16_t k = 0; k <= 10; ++k) sec.knots.push_back(static_cast<uint16_t>(sec.start + 10 * k));
        sec.qa = sec.qc = {{{-1, -1, -1}, {1, 1, 1}}};
        sec.qb = sec.qd = {{{-0.2f, -0.2f, -0.2f}, {0.2f, 0.2f, 0.2f}}};
        sec.qe = {{{-0.01f, -0.01f, -0.01f}, {0.01f, 0.01f, 0.01f}}};
        sec.sampled_positions.assign(kSampled, record);
        sec.sampled_rotations.assign(kSampled, record);
        for (int f = 0; f < 100; ++f) {
            sec.position_frames.push_back(bits(kSampled));
            sec.rotation_frames.push_back(bits(kSampled));
        }
        sec.spline_positions.assign(kSplines, record);
        sec.rotation_keys_records.assign(kSplines, record);
        sec.rotation_tangent_records.assign(kSplines, record);
        for (int k = 0; k < 11; ++k) {
            sec.position_keys.push_back(bits(kSplines));
            sec.rotation_keys.push_back(bits(kSplines));
            sec.sign_bits.push_back(std::vector<bool>(kSplines, false));
        }
        for (int k = 0; k < 10; ++k) {
            sec.position_first.push_back(bits(kSplines));
            sec.position_second.push_back(bits(kSplines));
            sec.rotation_first.push_back(bits(kSplines));
            sec.rotation_second.push_back(bits(kSplines));
        }
        a.sections.push_back(sec);
    }
    in.bytes = codec3_animation(a);
    in.keys = 2 * size_t{kBones - 1} * kFrames;
    return in;
}

// The minor page faults of the calling thread so far.
int64_t thread_minor_faults() {
    struct rusage usage {};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return usage.ru_minflt;
}

size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Decodes the input once per iteration: keys per second, the heap the
// decoded animation holds and the input's size. With `reuse`, one decoder
// takes each animation back before the next, as a set's export does between
// its members; without, every decode starts from fresh memory (a set's first
// member).
void decode(benchmark::State& state, const Input& in, bool reuse) {
    size_t held = 0;
    evil_within::MorphemeDecoder decoder;
    for (auto _ : state) {
        const size_t before = heap_in_use();
        auto animation = reuse ? decoder.decode(in.bytes, in.bones, in.channels)
                               : evil_within::read_morpheme_animation(in.bytes, in.bones, in.channels);
        if (!animation) {
            state.SkipWithError("decode failed");
            break;
        }
        held = heap_in_use() - before;
        benchmark::DoNotOptimize(*animation);
        if (reuse) decoder.recycle(std::move(*animation));
    }
    state.counters["keys"] = benchmark::Counter(static_cast<double>(in.keys), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["held_MB"] = static_cast<double>(held) / 1e6;
    state.counters["input_KB"] = static_cast<double>(in.bytes.size()) / 1e3;
}

void BM_DecodeCodec2(benchmark::State& state) {
    decode(state, codec2_input(state.range(0) != 0), state.range(1) != 0);
}
BENCHMARK(BM_DecodeCodec2)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"ancestor_correction", "reuse"})
    ->Unit(benchmark::kMillisecond);

void BM_DecodeCodec3(benchmark::State& state) { decode(state, codec3_input(), state.range(0) != 0); }
BENCHMARK(BM_DecodeCodec3)->Arg(1)->Arg(0)->ArgName("reuse")->Unit(benchmark::kMillisecond);

// Arguments: codec (2 or 3), ancestor correction (codec 2), idle.
void BM_DecodeInFreshJob(benchmark::State& state) {
    const Input& in = state.range(0) == 3 ? codec3_input() : codec2_input(state.range(1) != 0);
    const bool idle = state.range(2) != 0;
    const int64_t resident_before = bench_memory::status_kib("VmRSS:");
    int64_t faults = 0;
    for (auto _ : state) {
        if (idle) std::this_thread::sleep_for(kelvor::kIdleRelease + std::chrono::seconds(1));
        std::promise<double> done;
        kelvor::spawn_job([&] {
            const int64_t faults_before = thread_minor_faults();
            const auto start = std::chrono::steady_clock::now();
            auto animation = evil_within::read_morpheme_animation(in.bytes, in.bones, in.channels);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            faults += thread_minor_faults() - faults_before;
            const bool decoded = animation.ok();
            animation = kelvor::err(evil_within::AssetError::invalid_data());  // freed inside the job
            done.set_value(decoded ? took.count() : -1.0);
        });
        const double seconds = done.get_future().get();
        if (seconds < 0) {
            state.SkipWithError("decode failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["keys"] = benchmark::Counter(static_cast<double>(in.keys), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["kept_MiB"] = static_cast<double>(bench_memory::status_kib("VmRSS:") - resident_before) / 1024.0;
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DecodeInFreshJob)
    ->Args({2, 0, 0})
    ->Args({2, 1, 0})
    ->Args({3, 1, 0})
    ->ArgNames({"codec", "ancestor_correction", "idle"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_DecodeInFreshJob)
    ->Args({2, 0, 1})
    ->Args({2, 1, 1})
    ->Args({3, 1, 1})
    ->ArgNames({"codec", "ancestor_correction", "idle"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_DecodeAndExportCodec2(benchmark::State& state) {
    const Input& in = codec2_input(true);
    kelvor::test::TempDir dir;
    kelvor::Settings settings;
    settings.output_directory = dir.path().string();
    evil_within::MorphemeDecoder decoder;
    for (auto _ : state) {
        auto animation = decoder.decode(in.bytes, in.bones, in.channels);
        if (!animation) {
            state.SkipWithError("decode failed");
            break;
        }
        evil_within::ExportOptions options;
        options.folder = dir.path();
        options.file_name = "walk";
        options.default_scale = 2.0f;
        auto written = evil_within::export_animation(settings, "generated/x/walk.mpk", std::move(*animation), options);
        if (!written) state.SkipWithError("export failed");
        decoder.recycle(std::move(*animation));
    }
    state.counters["keys"] = benchmark::Counter(static_cast<double>(in.keys), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cast_MB"] =
        static_cast<double>(std::filesystem::file_size(dir.path() / "walk.cast")) / 1e6;
}
BENCHMARK(BM_DecodeAndExportCodec2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_pool::main_with_pool(argc, argv); }
