// Throughput of the bit stream (against a bit-at-a-time reader) and the cost
// of the name sanitisers and case mapping per name.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kelvor/utils/bit_stream.hpp"
#include "kelvor/utils/sanitize.hpp"
#include "kelvor/utils/utf8.hpp"

namespace {

// The fixed seed 3 gives the same bytes every run. Each byte is the low 8 bits of an mt19937
// output.
std::vector<uint8_t> random_bytes(size_t n) {
    std::mt19937 rng(3);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Reads the whole buffer in fields of range(0) bits; bytes per second.
void BM_BitStreamRead(benchmark::State& state) {
    // 65,536 bytes, that is, 524,288 bits per pass.
    const auto data = random_bytes(1 << 16);
    const unsigned width = static_cast<unsigned>(state.range(0));
    // The second argument picks the bit order passed to BitStream.
    const bool msb = state.range(1) != 0;
    for (auto _ : state) {
        kelvor::BitStream stream(data, msb);
        uint64_t sum = 0;
        // Reads until read_bits gives an empty result.
        for (;;) {
            auto v = stream.read_bits(width);
            if (!v) break;
            sum += *v;
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts the whole buffer per iteration, including any tail shorter than one field.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
// Five widths times two bit orders gives ten runs.
BENCHMARK(BM_BitStreamRead)->ArgsProduct({{1, 7, 16, 33, 64}, {0, 1}});

// The same reads one bit at a time, the plain reading of the algorithm.
void BM_BitAtATimeReference(benchmark::State& state) {
    const auto data = random_bytes(1 << 16);
    const unsigned width = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        size_t bit = 0;
        uint64_t sum = 0;
        const size_t total = data.size() * 8;
        // Stops when fewer than width bits remain. For example, width 7 reads 74,898 fields and
        // leaves 2 bits unread, and width 33 reads 15,887 fields and leaves 17.
        while (bit + width <= total) {
            uint64_t v = 0;
            // Within each byte the bits are taken from the lowest up, and the first bit read
            // becomes bit 0 of the field.
            for (unsigned k = 0; k < width; ++k, ++bit) v |= uint64_t((data[bit / 8] >> (bit % 8)) & 1u) << k;
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_BitAtATimeReference)->Arg(7)->Arg(33);

const std::vector<std::string>& names() {
    // The names mix a path, spaces and parentheses, leading and trailing dots with ':' and '?',
    // multi-byte UTF-8 sequences, a long plain name, and a reserved device name.
    static const std::vector<std::string> list = {
        "models/characters/ruvik/ruvik_head.bmd", "Mesh.001 (copy)", "..hidden:name?.", "caf\xC3\xA9 \xE3\x82\xA2",
        "env_lighthouse_wall_damaged_lod2",       "NUL.txt",
    };
    return list;
}

void BM_SanitizeFileName(benchmark::State& state) {
    size_t i = 0;
    // Cycles through the six names in turn, so the per-item time averages over all of them.
    for (auto _ : state) benchmark::DoNotOptimize(kelvor::sanitize_file_name(names()[i++ % names().size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SanitizeFileName);

void BM_SafeJoin(benchmark::State& state) {
    // A fixed root is joined with each name, including the ones that start with "..".
    const std::filesystem::path root = "/exports";
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(kelvor::safe_join(root, names()[i++ % names().size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SafeJoin);

void BM_ToLower(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(kelvor::utf8::to_lower(names()[i++ % names().size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToLower);

}  // namespace

BENCHMARK_MAIN();
