// Block-compressed 4096 x 4096 images decoded to R8G8B8A8 by the GPU
// converter on whatever Vulkan device the loader offers (lavapipe on the
// build machines), beside Pillow's CPU decoder of the same blocks in the same
// run. For these formats the converter runs its compute decoders (upload,
// one dispatch writing into the result); the "sampled" rows force the
// sampling pass (upload, texture copy, draw, read-back) on the same blocks.
//
// Every side is timed the same way: kSamples decodes, each timed alone, and
// the table at the end gives the fastest and the median of each side in
// megapixels per second, with the GPU/Pillow ratio of both statistics.
// The GPU side runs twice: as one call outside any job ("fresh": the
// converter's buffers and textures get new memory on every call) and as the
// calls of one job (a reuse scope open: later calls get the memory an earlier
// one used). The pass-only baseline converts the BC1 image's decoded RGBA8
// bytes to RGBA8: the upload, draw and read-back of the same output bytes
// with no block decoding.
//
// Touching fresh memory dominates on some machines: run once as it is and
// once with the allocator keeping freed memory, e.g.
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967296:glibc.malloc.top_pad=268435456:glibc.malloc.mmap_max=0
// (glibc serves blocks above 32 MiB, such as a 64 MiB result, from mmap and
// returns them on free whatever the trim threshold: mmap_max=0 keeps them in
// the heap too. Pillow's process inherits the environment, so both sides get
// it.)
// Run with VK_ICD_FILENAMES pointing at the driver to measure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/texture/gpu_converter.hpp"
#include "kelvor/texture/image.hpp"
#include "support/temp_dir.hpp"
#include "peer_samples.hpp"

namespace {

using kelvor::GpuTextureFormat;

constexpr uint32_t kSide = 4096;
constexpr double kPixels = double(kSide) * kSide;
constexpr int kSamples = 7;

struct Format {
    const char* name;
    GpuTextureFormat format;
    int bc;  // Pillow's BC number; 0 for the pass-only baseline
    size_t block_bytes;
    bool sampled = false;  // through the sampling pass, not the compute decoder
};
const Format kFormats[] = {
    {"BC1", GpuTextureFormat::Bc1RgbaUnorm, 1, 8},
    {"BC3", GpuTextureFormat::Bc3RgbaUnorm, 3, 16},
    {"BC5", GpuTextureFormat::Bc5RgUnorm, 5, 16},
    {"BC7", GpuTextureFormat::Bc7RgbaUnorm, 7, 16},
};
const Format kSampled[] = {
    {"BC1 sampled", GpuTextureFormat::Bc1RgbaUnorm, 1, 8, true},
    {"BC7 sampled", GpuTextureFormat::Bc7RgbaUnorm, 7, 16, true},
};
const Format kPassOnly = {"pass", GpuTextureFormat::Rgba8Unorm, 0, 64};

// Random blocks: every bit pattern is a valid block of these formats.
const std::vector<uint8_t>& blocks(const Format& f) {
    static std::map<int, std::vector<uint8_t>> cache;
    auto& data = cache[f.bc];
    if (data.empty()) {
        std::mt19937_64 random(f.bc);
        data.resize(size_t{kSide / 4} * (kSide / 4) * f.block_bytes);  // blocks of 4 x 4 pixels
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(&data[i], &v, 8);
        }
    }
    return data;
}

// The source bytes of a side: the blocks, or for the pass-only baseline the
// RGBA8 pixels the GPU decodes the BC1 blocks to.
const std::vector<uint8_t>* source(kelvor::GpuInstance& gpu, const Format& f) {
    if (f.bc != 0) return &blocks(f);
    static std::optional<std::vector<uint8_t>> decoded;
    if (!decoded) {
        auto r = kelvor::GpuConverter::convert_pixels(gpu, kFormats[0].format, GpuTextureFormat::Rgba8Unorm, kSide,
                                                      kSide, {}, blocks(kFormats[0]));
        if (!r) return nullptr;
        decoded = std::move(*r);
    }
    return &*decoded;
}

// Seconds of each timed decode, by side ("GPU fresh BC1", "Pillow BC7", ...).
std::map<std::string, std::vector<double>>& samples() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

void BM_Gpu(benchmark::State& state, const Format& f, bool in_job) {
    auto gpu = kelvor::GpuInstance::get();
    if (!gpu) {
        state.SkipWithError(gpu.error().message.c_str());
        return;
    }
    const std::vector<uint8_t>* data = source(**gpu, f);
    if (!data) {
        state.SkipWithError("conversion failed");
        return;
    }
    std::optional<kelvor::GpuConverter::ReuseScope> job;
    if (in_job) job.emplace();
    auto convert = [&] {
        if (f.sampled)
            return kelvor::GpuConverter::convert_pixels_by_sampling(**gpu, f.format, GpuTextureFormat::Rgba8Unorm,
                                                                    kSide, kSide, {}, *data);
        return kelvor::GpuConverter::convert_pixels(**gpu, f.format, GpuTextureFormat::Rgba8Unorm, kSide, kSide, {},
                                                    *data);
    };
    // One conversion first: the pipelines are built once per process, and in
    // a job the first call is the one that gets fresh memory.
    if (!convert()) {
        state.SkipWithError("conversion failed");
        return;
    }
    auto& times = samples()[std::string("GPU ") + (in_job ? "job " : "fresh ") + f.name];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = convert();
        benchmark::DoNotOptimize(result);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    state.counters["Mpix"] = benchmark::Counter(kPixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(gpu.value()->adapter_info().name);
}

void BM_Pillow(benchmark::State& state, const Format& f) {
    kelvor::test::TempDir dir;
    const auto path = dir.write("blocks.bin", blocks(f));
    const std::string script = (kelvor::test::source_dir() / "bench/gpu_pillow_decode.py").string();
    const std::string command = kelvor::test::python() + " '" + script + "' " + std::to_string(f.bc) + " " +
                                std::to_string(kSide) + " " + std::to_string(kSide) + " '" + path.string() + "' " +
                                std::to_string(kSamples);
    auto& times = samples()[std::string("Pillow ") + f.name];
    if (!bench_peer::time_peer_samples(state, command, "Pillow", times)) return;
    state.counters["Mpix"] = benchmark::Counter(kPixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

std::vector<const Format*> all_formats() {
    return {&kFormats[0], &kFormats[1], &kFormats[2], &kFormats[3], &kSampled[0], &kSampled[1], &kPassOnly};
}

struct Stat {
    double best = 0;    // Mpix/s of the fastest decode
    double median = 0;  // Mpix/s of the median decode
};

std::optional<Stat> stat_of(const std::string& side) {
    const auto it = samples().find(side);
    if (it == samples().end() || it->second.empty()) return std::nullopt;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return Stat{kPixels / v.front() / 1e6, kPixels / v[v.size() / 2] / 1e6};
}

void print_table() {
    std::printf("\nMpix/s over %d decodes of 4096 x 4096 (fastest / median); ratios against Pillow, same statistic\n",
                kSamples);
    std::printf("%-11s %19s %19s %19s %15s %15s\n", "", "GPU fresh", "GPU in a job", "Pillow", "fresh/Pillow",
                "job/Pillow");
    auto cell = [](const std::optional<Stat>& s) {
        char text[32];
        if (s) std::snprintf(text, sizeof text, "%8.1f / %8.1f", s->best, s->median);
        else std::snprintf(text, sizeof text, "%19s", "-");
        return std::string(text);
    };
    auto ratio = [](const std::optional<Stat>& a, const std::optional<Stat>& b) {
        char text[32];
        if (a && b) std::snprintf(text, sizeof text, "%6.2f / %6.2f", a->best / b->best, a->median / b->median);
        else std::snprintf(text, sizeof text, "%15s", "-");
        return std::string(text);
    };
    for (const Format* f : all_formats()) {
        const auto fresh = stat_of(std::string("GPU fresh ") + f->name);
        const auto job = stat_of(std::string("GPU job ") + f->name);
        // The sampled rows compare with Pillow's decode of the same blocks.
        const auto pillow = stat_of("Pillow " + std::string(f->name).substr(0, 3));
        std::printf("%-11s %19s %19s %19s %15s %15s\n", f->name, cell(fresh).c_str(), cell(job).c_str(),
                    cell(pillow).c_str(), ratio(fresh, pillow).c_str(), ratio(job, pillow).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const Format* f : all_formats()) {
        std::string label = f->name;
        std::replace(label.begin(), label.end(), ' ', '_');
        for (bool in_job : {false, true}) {
            const std::string name = "GpuConverter/" + label + "_to_RGBA8/" + (in_job ? "in_a_job" : "fresh");
            benchmark::RegisterBenchmark(name.c_str(), [f, in_job](benchmark::State& s) { BM_Gpu(s, *f, in_job); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(kSamples);
        }
        if (f->bc == 0 || f->sampled) continue;
        benchmark::RegisterBenchmark((std::string("Pillow/") + f->name + "_to_RGBA").c_str(),
                                     [f](benchmark::State& s) { BM_Pillow(s, *f); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table();
    return 0;
}
