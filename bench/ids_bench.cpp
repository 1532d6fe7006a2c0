// Asset ids: XXH3-64 of the id keys, through the program's entry
// (hash_text), beside the xxHash library's two entries on inputs of several
// lengths: the plain XXH3_64bits and XXH3_64bits_dispatch, which picks the
// widest vector unit the processor has at run time. `xxhsum -b` (its XXH3
// on a 100 KB sample) is run in the same process as the peer; the table at
// the end gives MB/s of each entry per length and the ratios.
//
// Keys: 100,000 names of the lengths ids are made of (12 to 90 bytes, as
// "models/environment/props/crate_123.lwo"), hashed whole (hash_text) and as
// image ids ("image/" and the name, through the streaming entry).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include "catalogue/game_asset.hpp"
#include "support/temp_dir.hpp"

namespace {

const std::vector<std::string>& keys() {
    static const std::vector<std::string> all = [] {
        const char* folders[] = {"models/environment/props/", "image/textures/characters/", "vo/", "stm/maps/e1/",
                                 "generated/decls/material/", "animations/"};
        std::mt19937 random(7);
        std::vector<std::string> out;
        out.reserve(100000);
        for (size_t i = 0; i < 100000; ++i) {
            std::string key = folders[i % 6];
            const size_t extra = random() % 48;
            for (size_t c = 0; c < extra; ++c) key += static_cast<char>('a' + random() % 26);
            key += "_" + std::to_string(i) + ".lwo";
            out.push_back(std::move(key));
        }
        return out;
    }();
    return all;
}

// An id function over all keys; `extra` bytes are hashed with each key.
template <class Id>
void hash_keys(benchmark::State& state, Id id, size_t extra) {
    const auto& all = keys();
    double bytes = 0;
    for (const auto& k : all) bytes += static_cast<double>(k.size() + extra);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const auto& k : all) sum += id(k);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["per_key"] = benchmark::Counter(static_cast<double>(all.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_IdKeys(benchmark::State& state) {
    hash_keys(state, [](const std::string& k) { return evil_within::hash_text(k); }, 0);
}

// Image ids, whose key joins "image/" and the name: hashed in pieces through
// the library's streaming entry.
void BM_ImageIds(benchmark::State& state) {
    hash_keys(state, [](const std::string& k) { return evil_within::image_asset_id(k); }, 6);
}

// One entry over `length` bytes, the start moved by a byte each call.
template <XXH64_hash_t (*Hash)(const void*, size_t)>
void BM_Entry(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data(length + 64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    size_t shift = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Hash(data.data() + shift, length));
        shift = (shift + 1) & 63;
    }
    state.SetBytesProcessed(static_cast<int64_t>(length) * state.iterations());
}

XXH64_hash_t plain(const void* data, size_t length) { return XXH3_64bits(data, length); }
XXH64_hash_t dispatch(const void* data, size_t length) { return XXH3_64bits_dispatch(data, length); }

// MB/s of XXH3_64b from `xxhsum -b5` (decimal megabytes, as it prints them).
double xxhsum_mb_per_second() {
    std::string out;
    if (kelvor::test::run_command("xxhsum -q -b5 -i3 2>&1", &out) != 0) return 0;
    std::replace(out.begin(), out.end(), '\r', '\n');
    double best = 0;
    for (size_t at = out.find("it/s ("); at != std::string::npos; at = out.find("it/s (", at + 1))
        best = std::max(best, std::atof(out.c_str() + at + 6));
    // xxhsum counts MB as 2^20 bytes.
    return best * 1048576.0 / 1e6;
}

// MB/s of each run, collected by a reporter that sees the real times.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) figures[run.benchmark_name()] = it->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> figures;
};

}  // namespace

BENCHMARK(BM_IdKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageIds)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Entry, plain)->Arg(16)->Arg(40)->Arg(64)->Arg(128)->Arg(256)->Arg(1024)->Arg(4096)->Arg(102400);
BENCHMARK_TEMPLATE(BM_Entry, dispatch)->Arg(16)->Arg(40)->Arg(64)->Arg(128)->Arg(256)->Arg(1024)->Arg(4096)->Arg(102400);

int main(int argc, char** argv) {
    // The ids must not depend on the entry: a table of inputs hashed by both.
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 1);
    for (size_t n = 0; n <= data.size(); n += 1 + n / 8)
        if (XXH3_64bits(data.data(), n) != XXH3_64bits_dispatch(data.data(), n)) {
            std::fprintf(stderr, "the entries differ at %zu bytes\n", n);
            return 1;
        }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const double peer = xxhsum_mb_per_second();
    std::printf("\nXXH3-64, MB/s (10^6 bytes a second)\n%8s %12s %12s %16s\n", "bytes", "plain", "dispatch",
                "dispatch/plain");
    for (int length : {16, 40, 64, 128, 256, 1024, 4096, 102400}) {
        const auto p = collector.figures.find("BM_Entry<plain>/" + std::to_string(length));
        const auto d = collector.figures.find("BM_Entry<dispatch>/" + std::to_string(length));
        if (p == collector.figures.end() || d == collector.figures.end()) continue;
        std::printf("%8d %12.0f %12.0f %16.2f\n", length, p->second, d->second, d->second / p->second);
    }
    const auto ids = collector.figures.find("BM_IdKeys");
    if (ids != collector.figures.end()) std::printf("%8s %12.0f   (hash_text over the id keys)\n", "keys", ids->second);
    const auto images = collector.figures.find("BM_ImageIds");
    if (images != collector.figures.end())
        std::printf("%8s %12.0f   (image_asset_id: \"image/\" and the key, streamed)\n", "keys", images->second);
    if (peer > 0) {
        std::printf("xxhsum -b (XXH3_64b, 100 KB): %.0f MB/s\n", peer);
        for (const char* entry : {"plain", "dispatch"}) {
            const auto it = collector.figures.find(std::string("BM_Entry<") + entry + ">/102400");
            if (it != collector.figures.end())
                std::printf("  %s at 100 KB / xxhsum: %.2f\n", entry, it->second / peer);
        }
    }
    return 0;
}
