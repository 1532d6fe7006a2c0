// Image writers on a 4096 x 4096 RGBA8 picture with the statistics of a
// photograph: a 1/f spectrum (fractal value noise down to single pixels),
// colours that vary smoothly with brightness, and a little sensor grain.
//
// Set ZELKA_BENCH_PHOTO to a PNG file to use a real photograph instead: it is
// tiled to 4096 x 4096 with flipped copies, so deflate finds no repeats.
//
// PNG: libspng's default (zlib level 6, adaptive filter choice) against
// fixed level and filter settings; counters give megapixels per second and
// the file size relative to the default. DDS and TGA: megabytes per second.

#include <benchmark/benchmark.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_writer.hpp"

namespace {

using kelvor::Image;
using kelvor::ImageFormat;
using P = kelvor::PngSettings;

// Copies the bytes into a buffer reserved once, so only encoding and the
// copy a file writer makes are measured.
class CountingSink final : public kelvor::ByteSink {
public:
    CountingSink() { buffer().reserve(80u << 20); buffer().clear(); }
    void write(const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        if (position == count) {
            buffer().insert(buffer().end(), p, p + size);
        } else {
            const size_t overwrite = std::min<size_t>(size, count - position);
            std::memcpy(buffer().data() + position, p, overwrite);
            buffer().insert(buffer().end(), p + overwrite, p + size);
        }
        position += size;
        count = std::max(count, position);
    }
    bool seek(uint64_t offset) override {
        position = offset;
        return offset <= count;
    }
    std::error_code error() const override { return {}; }
    uint64_t position = 0;
    uint64_t count = 0;

private:
    static std::vector<uint8_t>& buffer() {
        static std::vector<uint8_t> bytes;
        return bytes;
    }
};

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
    static const uint64_t size = [] {
        CountingSink sink;
        // Settings libspng uses when none are given.
        (void)kelvor::write_png(photograph(), sink, {6, P::kFilterAll});
        return sink.count;
    }();
    return size;
}

void png(benchmark::State& state, int level, int filter, int strategy) {
    const Image& image = photograph();
    uint64_t size = 0;
    for (auto _ : state) {
        CountingSink sink;
        if (!kelvor::write_png(image, sink, {level, filter, strategy}).ok()) state.SkipWithError("png failed");
        size = sink.count;
    }
    const double pixels = double(image.width()) * image.height();
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["bits/px"] = static_cast<double>(size) * 8 / pixels;
    state.counters["size_vs_default"] = static_cast<double>(size) / static_cast<double>(default_png_size());
}

void writer(benchmark::State& state, kelvor::ImageFileType type) {
    const Image& image = photograph();
    uint64_t size = 0;
    for (auto _ : state) {
        CountingSink sink;
        if (!kelvor::write_image(image, sink, type).ok()) state.SkipWithError("write failed");
        size = sink.count;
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
        CountingSink sink;
        if (!kelvor::write_tga(bgra, sink).ok()) state.SkipWithError("write failed");
        size = sink.count;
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
                ->Unit(benchmark::kMillisecond);
        }
    // zlib's default strategy in place of the encoder's filtered one.
    for (int level : {2, 3, 4})
        for (const Filter& f : kFilters) {
            const std::string name = "png/level" + std::to_string(level) + "-plain/" + f.name;
            benchmark::RegisterBenchmark(name.c_str(), png, level, f.flags, 0)->Unit(benchmark::kMillisecond);
        }
    // Run-length matches only: the level no longer matters.
    for (const Filter& f : kFilters) {
        const std::string name = std::string("png/rle/") + f.name;
        benchmark::RegisterBenchmark(name.c_str(), png, 1, f.flags, P::kStrategyRle)->Unit(benchmark::kMillisecond);
    }
    {
        const auto chosen = kelvor::default_png_settings();
        benchmark::RegisterBenchmark("png/chosen", png, chosen.compression_level, chosen.filter_choice,
                                     chosen.compression_strategy)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("convert/rgba_to_bgra", cpu_step, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("transform/scale_bias", cpu_step, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("transform/reconstruct_z", cpu_step, 2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("dds", writer, kelvor::ImageFileType::Dds)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tga", tga)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tiff", writer, kelvor::ImageFileType::Tiff)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
