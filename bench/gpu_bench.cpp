// Block-compressed 4096 x 4096 images decoded to R8G8B8A8 by the GPU
// converter (upload, draw, read-back) on whatever Vulkan device the loader
// offers (lavapipe on the build machines), beside Pillow's CPU decoder of the
// same blocks. Prints megapixels per second of both and their ratio.
//
// Run with VK_ICD_FILENAMES pointing at the driver to measure.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/texture/gpu_converter.hpp"
#include "support/temp_dir.hpp"

namespace {

using kelvor::GpuTextureFormat;

constexpr uint32_t kSide = 4096;
constexpr double kPixels = double(kSide) * kSide;

struct Format {
    const char* name;
    GpuTextureFormat format;
    int bc;  // Pillow's BC number
    size_t block_bytes;
};
const Format kFormats[] = {
    {"BC1", GpuTextureFormat::Bc1RgbaUnorm, 1, 8},
    {"BC3", GpuTextureFormat::Bc3RgbaUnorm, 3, 16},
    {"BC5", GpuTextureFormat::Bc5RgUnorm, 5, 16},
    {"BC7", GpuTextureFormat::Bc7RgbaUnorm, 7, 16},
};
// Upload, pass and read-back of uncompressed pixels: the cost of the pass
// itself, without block decoding.
const Format kPlain = {"RGBA8", GpuTextureFormat::Rgba8Unorm, 0, 64};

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

std::map<std::string, double>& mpix_per_second() {
    static std::map<std::string, double> figures;
    return figures;
}

void BM_GpuConverter(benchmark::State& state, const Format& f) {
    auto gpu = kelvor::GpuInstance::get();
    if (!gpu) {
        state.SkipWithError(gpu.error().message.c_str());
        return;
    }
    const auto& data = blocks(f);
    // One conversion first: pipelines are built once and cached.
    if (!kelvor::GpuConverter::convert_pixels(**gpu, f.format, GpuTextureFormat::Rgba8Unorm, kSide, kSide, {}, data)) {
        state.SkipWithError("conversion failed");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto result =
            kelvor::GpuConverter::convert_pixels(**gpu, f.format, GpuTextureFormat::Rgba8Unorm, kSide, kSide, {}, data);
        benchmark::DoNotOptimize(result);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0) mpix_per_second()[std::string("GPU ") + f.name] = kPixels * state.iterations() / seconds / 1e6;
    state.counters["Mpix/s"] = benchmark::Counter(kPixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(kPixels) * state.iterations());
    state.SetLabel(gpu.value()->adapter_info().name);
}

void BM_Pillow(benchmark::State& state, const Format& f) {
    kelvor::test::TempDir dir;
    const auto path = dir.write("blocks.bin", blocks(f));
    const std::string script = (kelvor::test::source_dir() / "bench/gpu_pillow_decode.py").string();
    const std::string command = kelvor::test::python() + " '" + script + "' " + std::to_string(f.bc) + " " +
                                std::to_string(kSide) + " " + std::to_string(kSide) + " '" + path.string() + "' 3";
    double seconds = 0;
    for (auto _ : state) {
        std::string out;
        if (kelvor::test::run_command(command, &out) != 0) {
            state.SkipWithError("Pillow failed");
            return;
        }
        seconds = std::stod(out);
        state.SetIterationTime(seconds);
    }
    state.counters["Mpix/s"] = kPixels / seconds / 1e6;
    mpix_per_second()[std::string("Pillow ") + f.name] = kPixels / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    for (const Format& f : kFormats) {
        benchmark::RegisterBenchmark((std::string("GpuConverter/") + f.name + "_to_RGBA8").c_str(),
                                     [&f](benchmark::State& s) { BM_GpuConverter(s, f); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
        benchmark::RegisterBenchmark((std::string("Pillow/") + f.name + "_to_RGBA").c_str(),
                                     [&f](benchmark::State& s) { BM_Pillow(s, f); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("GpuConverter/RGBA8_to_RGBA8", [](benchmark::State& s) { BM_GpuConverter(s, kPlain); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto& figures = mpix_per_second();
    std::printf("\n%-6s %14s %14s %10s\n", "format", "GPU Mpix/s", "Pillow Mpix/s", "GPU/Pillow");
    for (const Format& f : kFormats) {
        const auto gpu = figures.find(std::string("GPU ") + f.name);
        const auto cpu = figures.find(std::string("Pillow ") + f.name);
        if (gpu == figures.end() || cpu == figures.end()) continue;
        std::printf("%-6s %14.1f %14.1f %10.2f\n", f.name, gpu->second, cpu->second, gpu->second / cpu->second);
    }
    return 0;
}
