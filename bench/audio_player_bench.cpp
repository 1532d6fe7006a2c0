// Sound playback of a ten-minute 16-bit stereo sound at 48 kHz (115 MB) on
// SDL's dummy driver (set SDL_AUDIODRIVER=dummy; the benchmark sets it when
// absent): the time from handing the decoded sound to the player until the
// device has taken its first samples, and a seek while playing. The sound
// is held once: the player plays from the buffer it was given.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kelvor/audio/audio_player.hpp"

namespace {

using namespace kelvor;

Audio ten_minutes() {
    Audio a;
    a.format = AudioFormat::Pcm;
    a.channels = 2;
    a.sample_rate = 48000;
    a.bits_per_sample = 16;
    a.data.resize(size_t(600) * 48000 * 4);
    for (size_t i = 0; i < a.data.size(); i += 4096) a.data[i] = uint8_t(i >> 12);
    return a;
}

void use_dummy_driver() { ::setenv("SDL_AUDIODRIVER", "dummy", 0); }

// Per iteration: open, volume, play and, when `until_first_sample`, wait
// until SDL's thread has consumed samples. The buffer is taken back for the
// next round outside the timing (the device stops first).
void open_and_play(benchmark::State& state, bool until_first_sample) {
    use_dummy_driver();
    Audio audio = ten_minutes();
    for (auto _ : state) {
        auto opened = open_audio_player(std::move(audio));
        if (!opened) {
            state.SkipWithError("no audio device");
            return;
        }
        AudioPlayer& p = **opened;
        set_volume(p, 30);
        play(p);
        if (until_first_sample)
            while (position(p) == 0) std::this_thread::yield();
        state.PauseTiming();
        pause(p);
        p.device->reset();
        audio.data = std::move(p.samples);
        close_audio_player(std::move(*opened));
        state.ResumeTiming();
    }
}

// Open, volume, play, and wait until SDL's thread has consumed samples.
void BM_OpenToFirstSample(benchmark::State& state) { open_and_play(state, true); }
// Closing waits for SDL's thread (a buffer or two), so the rounds are few.
BENCHMARK(BM_OpenToFirstSample)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// Open and play only: what the window's thread spends before it goes on.
void BM_OpenAndPlay(benchmark::State& state) { open_and_play(state, false); }
BENCHMARK(BM_OpenAndPlay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// Seeks of a playing sound across its length.
void BM_Seek(benchmark::State& state) {
    use_dummy_driver();
    auto opened = open_audio_player(ten_minutes());
    if (!opened) {
        state.SkipWithError("no audio device");
        return;
    }
    AudioPlayer& p = **opened;
    play(p);
    uint64_t second = 0;
    for (auto _ : state) {
        seek_audio_player(p, second, 500'000'000);
        benchmark::DoNotOptimize(position(p));
        second = (second + 37) % 600;
    }
    close_audio_player(std::move(*opened));
}
BENCHMARK(BM_Seek)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
