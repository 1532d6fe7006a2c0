// Image writers on a 4096 x 4096 RGBA8 picture with the statistics of a
// photograph: a 1/f spectrum (fractal value noise down to single pixels),
// colours that vary smoothly with brightness, and a little sensor grain.
//
// Set ZELKA_BENCH_PHOTO to a PNG file to use a real photograph instead: it is
// tiled to 4096 x 4096 with flipped copies, so deflate finds no repeats.
//
// Every writer writes a file, as an export does: through the buffered
// temporary-name writer into a temporary folder, renamed when whole.
// PNG: libspng's default (zlib level 6, adaptive filter choice) against
// fixed level and filter settings; counters give megapixels per second and
// the file size relative to the default. The peers, timed in the same run
// on the same picture: libspng's own file encoder with its default settings
// and Pillow's PNG save at its default level; the table at the end gives
// the fastest and median of kSamples writes of each with the ratios. DDS,
// TGA and TIFF: bytes of picture per second. Every rate is of the wall-clock
// time (a file write also waits for the system).

#include <benchmark/benchmark.h>
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_writer.hpp"
#include "support/temp_dir.hpp"
#include "peer_samples.hpp"

namespace {

using kelvor::Image;
using kelvor::ImageFormat;
using P = kelvor::PngSettings;

constexpr int kSamples = 5;

// The folder every file of the run is written into.
const kelvor::test::TempDir& out_dir() {
    static const kelvor::test::TempDir dir;
    return dir;
}

// Writes a file as the exporters do; its size, or 0 when the write failed.
template <class Write>
uint64_t write_file(const char* name, Write write) {
    const std::filesystem::path path = out_dir().path() / name;
    auto writer = kelvor::BufferedWriter::create(path);
    if (!writer) return 0;
    kelvor::FileSink sink(*writer);
    if (!write(sink) || !writer->commit()) return 0;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// Seconds of each timed write of the sides the table compares.
std::map<std::string, std::vector<double>>& samples() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Value noise with smooth interpolation, summed over octaves with halving
// amplitude (a 1/f spectrum, as natural pictures have).
std::vector<float> fractal(uint32_t side, uint32_t seed) {
    std::vector<float> out(size_t{side} * side, 0.0f);
    float amplitude = 1.0f;
    for (uint32_t cell = side / 4; cell >= 1; cell /= 2, amplitude *= 0.55f) {
        const uint32_t cells = side / cell + 1;
        std::vector<float> lattice(size_t{cells} * cells);
        for (uint32_t j = 0; j < cells; ++j)
            for (uint32_t i = 0; i < cells; ++i)
                lattice[size_t{j} * cells + i] = static_cast<float>(hash(i, j, seed + cell) & 0xFFFF) / 65535.0f - 0.5f;
        for (uint32_t y = 0; y < side; ++y) {
            const uint32_t j = y / cell;
            float ty = static_cast<float>(y % cell) / static_cast<float>(cell);
            ty = ty * ty * (3 - 2 * ty);
            for (uint32_t x = 0; x < side; ++x) {
                const uint32_t i = x / cell;
                float tx = static_cast<float>(x % cell) / static_cast<float>(cell);
                tx = tx * tx * (3 - 2 * tx);
                const float* row0 = &lattice[size_t{j} * cells + i];
                const float* row1 = row0 + cells;
                const float top = row0[0] + (row0[1] - row0[0]) * tx;
                const float bottom = row1[0] + (row1[1] - row1[0]) * tx;
                out[size_t{y} * side + x] += amplitude * (top + (bottom - top) * ty);
            }
        }
        if (cell == 1) break;
    }
    return out;
}

// The PNG at ZELKA_BENCH_PHOTO as RGBA8, mirrored and tiled; nothing when unset or unreadable.
std::optional<Image> photo_from_file() {
    const char* path = std::getenv("ZELKA_BENCH_PHOTO");
    if (!path) return std::nullopt;
    FILE* file = std::fopen(path, "rb");
    if (!file) return std::nullopt;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, file);
    spng_ihdr ihdr{};
    size_t size = 0;
    std::vector<uint8_t> pixels;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        pixels.resize(size);
        ok = spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    }
    spng_ctx_free(ctx);
    std::fclose(file);
    if (!ok) return std::nullopt;
    constexpr uint32_t side = 4096;
    auto image = Image::create(side, side, 1, ImageFormat::R8G8B8A8_UNORM);
    auto bytes = image->create_frame();
    // Tiles across are flipped four ways, so no row repeats within deflate's
    // 32 KiB window (a 4096-pixel row is 16 KiB).
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const uint32_t tile = (x / ihdr.width) % 4;
            const uint32_t lx = x % ihdr.width, ly = y % ihdr.height;
            const uint32_t sx = tile & 1 ? ihdr.width - 1 - lx : lx;
            const uint32_t sy = tile & 2 ? ihdr.height - 1 - ly : ly;
            std::memcpy(bytes->data() + (size_t{y} * side + x) * 4, &pixels[(size_t{sy} * ihdr.width + sx) * 4], 4);
        }
    }
    return std::move(*image);
}

const Image& photograph() {
    static const Image image = []() -> Image {
        if (auto photo = photo_from_file()) return std::move(*photo);
        constexpr uint32_t side = 4096;
        const std::vector<float> light = fractal(side, 1);
        const std::vector<float> hue = fractal(side, 2);
        auto made = Image::create(side, side, 1, ImageFormat::R8G8B8A8_UNORM);
        auto bytes = made->create_frame();
        uint8_t* p = bytes->data();
        for (size_t i = 0; i < size_t{side} * side; ++i, p += 4) {
            const float l = std::clamp(0.5f + light[i] * 0.9f, 0.0f, 1.0f);
            const float h = hue[i] * 1.5f;
            const float grain = static_cast<float>(hash(static_cast<uint32_t>(i), 7, 3) % 5) - 2.0f;
            // Foliage-like greens in the shadows turning to warm tones in the light.
            const float rgb[3] = {l * (0.75f + h) + 0.15f * l * l, l * (0.9f - 0.3f * h), l * (0.55f - h) * 0.9f};
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(rgb[c] * 255.0f + grain, 0.0f, 255.0f));
            p[3] = 255;
        }
        return std::move(*made);
    }();
    return image;
}

uint64_t default_png_size() {
    static const uint64_t size = write_file("default.png", [](kelvor::ByteSink& sink) {
        // Settings libspng uses when none are given.
        return kelvor::write_png(photograph(), sink, {6, P::kFilterAll}).ok();
    });
    return size;
}

void png(benchmark::State& state, int level, int filter, int strategy) {
    const Image& image = photograph();
    uint64_t size = 0;
    for (auto _ : state) {
        size = write_file("png.png", [&](kelvor::ByteSink& sink) {
            return kelvor::write_png(image, sink, {level, filter, strategy}).ok();
        });
        if (size == 0) state.SkipWithError("png failed");
    }
    const double pixels = double(image.width()) * image.height();
    state.counters["Mpix"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["bits_per_pixel"] = static_cast<double>(size) * 8 / pixels;
    state.counters["size_vs_default"] = static_cast<double>(size) / static_cast<double>(default_png_size());
}

// The sides of the table: the exports' PNG setting through the program's
// writer, libspng's file encoder with its defaults, and Pillow's PNG save.
void png_side(benchmark::State& state, int side) {
    const Image& image = photograph();
    auto& times = samples()[side == 0 ? "program" : side == 1 ? "libspng" : "Pillow"];
    if (side == 2) {
        const auto raw = out_dir().write("photo.rgba", std::vector<uint8_t>(image.frame(0).data(),
                                                                             image.frame(0).data() + image.frame(0).size()));
        const std::string script = (kelvor::test::source_dir() / "bench/texture_pillow_png.py").string();
        const std::string command = kelvor::test::python() + " '" + script + "' '" + raw.string() + "' " +
                                    std::to_string(image.width()) + " " + std::to_string(image.height()) + " '" +
                                    (out_dir().path() / "pillow.png").string() + "' " + std::to_string(kSamples);
        if (!bench_peer::time_peer_samples(state, command, "Pillow", times)) return;
        state.counters["Mpix"] = benchmark::Counter(double(image.width()) * image.height() / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
        return;
    }
    const auto chosen = kelvor::default_png_settings();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        if (side == 0) {
            ok = write_file("program.png", [&](kelvor::ByteSink& sink) {
                     return kelvor::write_png(image, sink, chosen).ok();
                 }) != 0;
        } else {
            const std::filesystem::path path = out_dir().path() / "libspng.png";
            if (FILE* file = std::fopen(path.c_str(), "wb")) {
                spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
                spng_set_png_file(ctx, file);
                spng_ihdr ihdr{image.width(), image.height(), 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
                ok = spng_set_ihdr(ctx, &ihdr) == 0 &&
                     spng_encode_image(ctx, image.frame(0).data(), image.frame(0).size(), SPNG_FMT_PNG,
                                       SPNG_ENCODE_FINALIZE) == 0;
                spng_ctx_free(ctx);
                ok = std::fclose(file) == 0 && ok;
            }
        }
        if (!ok) state.SkipWithError("png failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    state.counters["Mpix"] = benchmark::Counter(double(image.width()) * image.height() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void writer(benchmark::State& state, kelvor::ImageFileType type) {
    const Image& image = photograph();
    uint64_t size = 0;
    for (auto _ : state) {
        size = write_file("picture", [&](kelvor::ByteSink& sink) { return kelvor::write_image(image, sink, type).ok(); });
        if (size == 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.frame(0).size()));
    state.counters["bytes"] = static_cast<double>(size);
}

void tga(benchmark::State& state) {
    // TGA takes B8G8R8A8 data.
    static const Image bgra = [] {
        Image copy = photograph();
        (void)copy.convert(ImageFormat::B8G8R8A8_UNORM);
        return copy;
    }();
    uint64_t size = 0;
    for (auto _ : state) {
        size = write_file("picture.tga", [&](kelvor::ByteSink& sink) { return kelvor::write_tga(bgra, sink).ok(); });
        if (size == 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bgra.frame(0).size()));
    state.counters["bytes"] = static_cast<double>(size);
}

// CPU conversion and transforms on the same picture, in megabytes per second.
void cpu_step(benchmark::State& state, int step) {
    const Image& source = photograph();
    for (auto _ : state) {
        state.PauseTiming();
        Image image = source;
        state.ResumeTiming();
        bool ok = true;
        switch (step) {
            case 0: ok = image.convert(ImageFormat::B8G8R8A8_UNORM).ok(); break;
            case 1: ok = image.transform(kelvor::ImageTransform::scale_bias(1.5f, -0.1f)).ok(); break;
            case 2: ok = image.transform(kelvor::ImageTransform::reconstruct_z_invert_y()).ok(); break;
        }
        if (!ok) state.SkipWithError("step failed");
        benchmark::DoNotOptimize(image.frame(0).data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.frame(0).size()));
}

struct Filter {
    const char* name;
    int flags;
};
constexpr Filter kFilters[] = {
    {"all", P::kFilterAll}, {"none", P::kFilterNone}, {"sub", P::kFilterSub},
    {"up", P::kFilterUp},   {"avg", P::kFilterAverage}, {"paeth", P::kFilterPaeth},
};

const bool registered = [] {
    for (int level : {1, 2, 3, 4, 5, 6})
        for (const Filter& f : kFilters) {
            const std::string name = "png/level" + std::to_string(level) + "/" + f.name;
            benchmark::RegisterBenchmark(name.c_str(), png, level, f.flags, P::kStrategyDefault)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    // zlib's default strategy in place of the encoder's filtered one.
    for (int level : {2, 3, 4})
        for (const Filter& f : kFilters) {
            const std::string name = "png/level" + std::to_string(level) + "-plain/" + f.name;
            benchmark::RegisterBenchmark(name.c_str(), png, level, f.flags, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    // Run-length matches only: the level no longer matters.
    for (const Filter& f : kFilters) {
        const std::string name = std::string("png/rle/") + f.name;
        benchmark::RegisterBenchmark(name.c_str(), png, 1, f.flags, P::kStrategyRle)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    {
        const auto chosen = kelvor::default_png_settings();
        benchmark::RegisterBenchmark("png/chosen", png, chosen.compression_level, chosen.filter_choice,
                                     chosen.compression_strategy)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    const char* sides[3] = {"png/program_default", "png/peer_libspng_default", "png/peer_pillow"};
    for (int side = 0; side < 3; ++side)
        benchmark::RegisterBenchmark(sides[side], png_side, side)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(side == 2 ? 1 : kSamples);
    benchmark::RegisterBenchmark("convert/rgba_to_bgra", cpu_step, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("transform/scale_bias", cpu_step, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("transform/reconstruct_z", cpu_step, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("dds", writer, kelvor::ImageFileType::Dds)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("tga", tga)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("tiff", writer, kelvor::ImageFileType::Tiff)->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

void print_table() {
    auto stat = [](const char* side) -> std::pair<double, double> {
        auto v = samples()[side];
        if (v.empty()) return {0, 0};
        std::sort(v.begin(), v.end());
        const double pixels = 4096.0 * 4096.0 / 1e6;
        return {pixels / v.front(), pixels / v[v.size() / 2]};
    };
    const auto program = stat("program"), spng = stat("libspng"), pillow = stat("Pillow");
    if (program.first == 0) return;
    std::printf("\nPNG of the 4096 x 4096 picture to a file, Mpix/s over %d writes (fastest / median)\n", kSamples);
    std::printf("%-28s %8.1f / %8.1f\n", "program (export setting)", program.first, program.second);
    for (const auto& [name, peer] : {std::pair{"libspng default", spng}, std::pair{"Pillow default", pillow}}) {
        if (peer.first == 0) continue;
        std::printf("%-28s %8.1f / %8.1f   program/peer %5.2f / %5.2f\n", name, peer.first, peer.second,
                    program.first / peer.first, program.second / peer.second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table();
    return 0;
}
