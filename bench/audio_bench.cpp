// Ten minutes of stereo sound at 44.1 kHz: MS-ADPCM decoding and FLAC
// encoding; and the FLAC format check a sound export runs before it creates
// a file. Counters: sample frames per second and times realtime. The FLAC
// benchmark also runs the flac command on the same PCM (as a WAVE file) at
// -5 (the level and block size the writer uses) and -0 in the same run and
// reports the ratios (vs_flac5 above 1: the writer is faster).
//
// Fresh memory is slow to touch on some machines: run the program once as is
// and once with the allocator keeping freed memory (for glibc:
// MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=68719476736).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvor/audio/audio.hpp"
#include "kelvor/audio/audio_file_type.hpp"
#include "kelvor/audio/audio_file_type_flac.hpp"
#include "kelvor/audio/software_decompress_ms_adpcm.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 600.0;
constexpr uint64_t kFrames = uint64_t(kSeconds) * kRate;

struct Lcg {
    uint64_t state = 0x2545F4914F6CDD1Dull;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// frames_per_s: sample frames per second (a rate); x_realtime: seconds of
// sound per second of work (a plain factor), from the iterations' own time.
void set_counters(benchmark::State& state, double frames, double seconds) {
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
    if (seconds > 0) state.counters["x_realtime"] = frames * double(state.iterations()) / kRate / seconds;
}

// Stereo blocks of 2048 bytes (2036 frames each, as sox writes at 44.1 kHz)
// with valid headers and pseudo-random nibbles.
void BM_MsAdpcmDecodeStereo(benchmark::State& state) {
    constexpr uint32_t block_align = 2048;
    constexpr uint64_t frames_per_block = 2 + (block_align - 14);
    const uint64_t blocks = (kFrames + frames_per_block - 1) / frames_per_block;
    std::vector<uint8_t> data(blocks * block_align);
    Lcg rng;
    for (uint64_t b = 0; b < blocks; ++b) {
        uint8_t* p = data.data() + b * block_align;
        p[0] = uint8_t(rng.next() % 7);
        p[1] = uint8_t(rng.next() % 7);
        for (int i = 2; i < 14; ++i) p[i] = uint8_t(rng.next());
        p[2] = 64, p[3] = 0, p[4] = 64, p[5] = 0;  // deltas
        for (uint32_t i = 14; i < block_align; ++i) p[i] = uint8_t(rng.next());
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto pcm = kelvor::decompress_ms_adpcm(data, {}, block_align, 2);
        if (!pcm) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pcm->data());
        seconds += seconds_since(start);
    }
    set_counters(state, double(blocks * frames_per_block), seconds);
}
BENCHMARK(BM_MsAdpcmDecodeStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

// A music-like signal: a few drifting partials and quiet noise.
kelvor::Audio stereo_pcm16() {
    kelvor::Audio a;
    a.format = kelvor::AudioFormat::Pcm;
    a.channels = 2;
    a.sample_rate = kRate;
    a.bits_per_sample = 16;
    a.data.resize(kFrames * 4);
    Lcg rng;
    double phase[2][3] = {};
    for (uint64_t f = 0; f < kFrames; ++f) {
        const double t = double(f) / kRate;
        for (int c = 0; c < 2; ++c) {
            double v = 0;
            for (int k = 0; k < 3; ++k) {
                const double freq = (110.0 * (k + 1) + 30.0 * c) * (1.0 + 0.05 * std::sin(t * 0.3 * (k + 1)));
                phase[c][k] += 2 * M_PI * freq / kRate;
                v += 0.25 / (k + 1) * std::sin(phase[c][k]);
            }
            v += (double(rng.next() % 2001) - 1000.0) / 1000.0 * 0.01;
            const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
            a.data[f * 4 + 2 * c] = uint8_t(uint16_t(s));
            a.data[f * 4 + 2 * c + 1] = uint8_t(uint16_t(s) >> 8);
        }
    }
    return a;
}

// The fastest of `runs` runs of `flac -<level>` encoding `wav`; 0 when flac
// cannot be run.
double fastest_flac_command(const std::filesystem::path& wav, const std::filesystem::path& out, int level,
                            int runs) {
    const std::string command = "flac -" + std::to_string(level) + " -s -f -o '" + out.string() + "' '" +
                                wav.string() + "' > /dev/null 2>&1";
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) return 0;
        const double t = seconds_since(start);
        best = best == 0 ? t : std::min(best, t);
    }
    return best;
}

// Encodes into a temporary file that is dropped afterwards (never committed).
// Each side's figure is its fastest run.
void BM_FlacEncodeStereo16(benchmark::State& state) {
    const kelvor::Audio audio = stereo_pcm16();
    kelvor::test::TempDir dir;
    const auto target = dir.path() / "kelvor.flac";
    uint64_t bytes = 0;
    double best = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto writer = kelvor::BufferedWriter::create(target);
        if (!writer) {
            state.SkipWithError("cannot create a temporary file");
            break;
        }
        if (!kelvor::write_flac(audio, *writer)) state.SkipWithError("encode failed");
        if (!writer->flush()) state.SkipWithError("write failed");
        bytes = writer->position();
        writer->discard();
        const double t = seconds_since(start);
        best = best == 0 ? t : std::min(best, t);
        seconds += t;
    }
    set_counters(state, double(kFrames), seconds);
    state.counters["ratio"] = double(bytes) / double(audio.data.size());
    if (best == 0) return;
    state.counters["best_x_realtime"] = kSeconds / best;

    // The peer on the same samples.
    const auto wav = dir.path() / "peer.wav";
    {
        auto writer = kelvor::BufferedWriter::create(wav);
        if (!writer || !kelvor::write_wav(audio, *writer) || !writer->commit()) return;
    }
    for (int level : {5, 0}) {
        const double t = fastest_flac_command(wav, dir.path() / "peer.flac", level, 2);
        if (t == 0) continue;
        const std::string name = "flac" + std::to_string(level);
        state.counters[name + "_x_realtime"] = kSeconds / t;
        state.counters["vs_" + name] = t / best;
    }
}
BENCHMARK(BM_FlacEncodeStereo16)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a sound's export pays for checking, before any file is created, that
// each chosen type takes its format: the FLAC check starts an encoder on a
// sink that keeps nothing. Beside it, one second of stereo 44.1 kHz written
// as WAV and FLAC (checks included) in the same run; check_share is the
// check's time as a share of that export.
void BM_FlacFormatCheck(benchmark::State& state) {
    kelvor::Audio audio;
    audio.format = kelvor::AudioFormat::Pcm;
    audio.channels = 2;
    audio.sample_rate = kRate;
    audio.bits_per_sample = 16;
    audio.data.assign(size_t(kRate) * 4, 0);
    for (size_t i = 0; i < audio.data.size(); ++i) audio.data[i] = uint8_t((i * 37) >> 3);
    for (auto _ : state)
        if (!kelvor::check_flac(audio)) state.SkipWithError("check failed");

    kelvor::test::TempDir dir;
    const kelvor::AudioFileType types[] = {kelvor::AudioFileType::Wav, kelvor::AudioFileType::Flac};
    double best_check = 0, best_export = 0;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        if (!kelvor::check_flac(audio)) return;
        const double check = seconds_since(start);
        start = Clock::now();
        if (!kelvor::write_sound_file_types(audio, dir.path() / "second", types)) return;
        const double exported = seconds_since(start);
        best_check = best_check == 0 ? check : std::min(best_check, check);
        best_export = best_export == 0 ? exported : std::min(best_export, exported);
    }
    state.counters["check_us"] = best_check * 1e6;
    state.counters["export_1s_us"] = best_export * 1e6;
    state.counters["check_share"] = best_check / best_export;
}
BENCHMARK(BM_FlacFormatCheck)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
