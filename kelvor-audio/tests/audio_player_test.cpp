// The audio player on a fake device with a manual clock, and on SDL's dummy
// and disk drivers (never a real sound device).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/fake_audio_device.hpp"
#include "kelvor/audio/audio_player.hpp"
#include "support/temp_dir.hpp"
#include "wav_file.hpp"

namespace kelvor {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioDevice;

// `seconds` of a PCM sound whose bytes count up, so offsets can be told apart.
Audio pcm(uint32_t channels, uint32_t rate, uint32_t bits, double seconds) {
    Audio a;
    a.format = AudioFormat::Pcm;
    a.channels = channels;
    a.sample_rate = rate;
    a.bits_per_sample = bits;
    a.data.resize(size_t(seconds * rate) * channels * bits / 8);
    for (size_t i = 0; i < a.data.size(); ++i) a.data[i] = uint8_t(i * 7);
    return a;
}

std::unique_ptr<AudioPlayer> open_on(FakeAudioDevice& device, Audio audio) {
    auto player = open_audio_player(std::move(audio), device);
    EXPECT_TRUE(player.ok());
    return player.ok() ? std::move(*player) : nullptr;
}

bool playing(AudioPlayer& p) { return !p.paused && position(p) != p.samples.size(); }

TEST(AudioPlayer, OpensPausedWithTheWholeSoundQueuedInPlace) {
    FakeAudioDevice device;
    auto p = open_on(device, pcm(2, 48000, 16, 2.0));
    auto* out = device.last();
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(p->paused);
    EXPECT_TRUE(out->paused);
    EXPECT_EQ(out->queued.data(), p->samples.data());  // no copy
    EXPECT_EQ(out->queued.size(), 2u * 48000 * 4);
    EXPECT_EQ((std::vector<std::string>{"pause", "write"}), out->calls);
    device.advance(1s);
    EXPECT_EQ(position(*p), 0u);

    play(*p);
    device.advance(500ms);
    EXPECT_EQ(position(*p), 96000u);
    EXPECT_TRUE(playing(*p));
    pause(*p);
    device.advance(1s);
    EXPECT_EQ(position(*p), 96000u);
    EXPECT_FALSE(playing(*p));
}

TEST(AudioPlayer, SeekOffsetsInWholeBlocks) {
    struct Case {
        uint64_t secs;
        uint32_t nanos;
        uint32_t rate, block;
        uint64_t length, expected;
    };
    const Case cases[] = {
        {1, 500'000'000, 48000, 4, 10'000'000, 288000},   // 72000 frames x 4 bytes
        {0, 999'999, 48000, 4, 10'000'000, 0},            // below a millisecond
        {0, 1'000'000, 44100, 4, 10'000'000, 176},        // 44.1 frames: whole frames only
        {2, 0, 22050, 3, 10'000'000, 132300},             // odd block sizes stay whole
        {100, 0, 48000, 4, 288000, 288000},               // past the end: the end
        {~0ull, 999'999'999, 48000, 4, 1000, 1000},       // saturates instead of wrapping
        {1ull << 53, 0, 4'000'000'000u, 8, ~0ull, ~0ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audio_seek_offset(c.secs, c.nanos, c.rate, c.block, c.length), c.expected)
            << c.secs << " s " << c.nanos << " ns";
    }
}

TEST(AudioPlayer, SeekWhilePlayingGoesOnAndWhilePausedStaysPaused) {
    FakeAudioDevice device;
    auto p = open_on(device, pcm(2, 48000, 16, 4.0));
    auto* out = device.last();

    seek_audio_player(*p, 1, 500'000'000);  // paused
    EXPECT_EQ(position(*p), 288000u);
    EXPECT_EQ(out->queued.data(), p->samples.data() + 288000);
    EXPECT_EQ(out->queued.size(), p->samples.size() - 288000);
    EXPECT_TRUE(p->paused);
    EXPECT_TRUE(out->paused);
    device.advance(1s);
    EXPECT_EQ(position(*p), 288000u);

    play(*p);  // continues from the seek point
    device.advance(1s);
    EXPECT_EQ(position(*p), 288000u + 192000u);

    seek_audio_player(*p, 0, 250'000'000);  // playing: goes on from there
    EXPECT_FALSE(out->paused);
    device.advance(250ms);
    EXPECT_EQ(position(*p), 96000u);
    EXPECT_TRUE(playing(*p));
}

TEST(AudioPlayer, SeekPastTheEndStopsAndPlayStartsOver) {
    FakeAudioDevice device;
    auto p = open_on(device, pcm(2, 48000, 16, 1.0));
    auto* out = device.last();
    play(*p);
    seek_audio_player(*p, 5, 0);
    EXPECT_EQ(position(*p), p->samples.size());
    EXPECT_TRUE(out->queued.empty());
    EXPECT_FALSE(p->paused);
    EXPECT_FALSE(playing(*p));

    play(*p);
    EXPECT_EQ(position(*p), 0u);
    EXPECT_EQ(out->queued.size(), p->samples.size());
    device.advance(100ms);
    EXPECT_EQ(position(*p), 19200u);

    // Playing to the end by itself gives the same state.
    device.advance(10s);
    EXPECT_EQ(position(*p), p->samples.size());
    EXPECT_FALSE(playing(*p));
    play(*p);
    EXPECT_EQ(position(*p), 0u);
    EXPECT_TRUE(playing(*p));
}

TEST(AudioPlayer, RefusedSeekKeepsTheOffset) {
    FakeAudioDevice device;
    auto p = open_on(device, pcm(1, 8000, 8, 2.0));
    seek_audio_player(*p, 1, 0);
    ASSERT_EQ(p->offset, 8000u);
    device.refuse_write = true;
    seek_audio_player(*p, 0, 0);
    EXPECT_EQ(p->offset, 8000u);
    EXPECT_EQ(position(*p), 8000u);
}

TEST(AudioPlayer, VolumeIsClampedToFifty) {
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0, 0}, {1, 655}, {30, 19660}, {50, 0x7FFF}, {51, 0x7FFF}, {131073, 0x7FFF}, {~0u, 0x7FFF},
    };
    FakeAudioDevice device;
    auto p = open_on(device, pcm(2, 48000, 16, 0.1));
    for (auto [volume, gain] : cases) {
        set_volume(*p, volume);
        EXPECT_EQ(device.last()->gain, gain) << volume;
    }
}

TEST(AudioPlayer, NonPcmFailsBeforeAnyDeviceOpens) {
    for (AudioFormat format : {AudioFormat::MsAdpcm, AudioFormat::IeeeFloat, AudioFormat::Opaque, AudioFormat::Other}) {
        FakeAudioDevice device;
        Audio a = pcm(2, 48000, 16, 0.1);
        a.format = format;
        auto p = open_audio_player(std::move(a), device);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.error(), AudioPlayerError::Failed);
        EXPECT_EQ(device.opened, 0);
    }
}

TEST(AudioPlayer, FailureClasses) {
    struct Case {
        const char* what;
        uint32_t channels, rate, bits;
        std::optional<uint32_t> block_align;
        std::optional<AudioOpenError> refuse_open;
        bool refuse_write;
        AudioPlayerError expected;
        int opened;
    };
    const Case cases[] = {
        {"no device", 2, 48000, 16, {}, AudioOpenError::Unsupported, false, AudioPlayerError::Unsupported, 0},
        {"device refuses", 2, 48000, 16, {}, AudioOpenError::Failed, false, AudioPlayerError::Failed, 0},
        {"write refused", 2, 48000, 16, {}, {}, true, AudioPlayerError::Failed, 1},
        {"12-bit", 2, 48000, 12, {}, {}, false, AudioPlayerError::Unsupported, 0},
        {"no channels", 0, 48000, 16, {}, {}, false, AudioPlayerError::Unsupported, 0},
        {"nine channels", 9, 48000, 16, {}, {}, false, AudioPlayerError::Unsupported, 0},
        {"rate 0", 2, 0, 16, {}, {}, false, AudioPlayerError::Unsupported, 0},
        {"padded frames", 2, 48000, 24, 8, {}, false, AudioPlayerError::Unsupported, 0},
        {"block align 0", 2, 48000, 16, 0, {}, false, AudioPlayerError::Unsupported, 0},
    };
    for (const Case& c : cases) {
        FakeAudioDevice device;
        device.refuse_open = c.refuse_open;
        device.refuse_write = c.refuse_write;
        Audio a = pcm(c.channels, c.rate, c.bits, 0.0);
        a.data.assign(64, 0);
        a.block_align = c.block_align;
        auto p = open_audio_player(std::move(a), device);
        ASSERT_FALSE(p.ok()) << c.what;
        EXPECT_EQ(p.error(), c.expected) << c.what;
        EXPECT_EQ(device.opened, c.opened) << c.what;
        EXPECT_TRUE(device.outputs.empty()) << c.what << ": an output left open";
    }
}

TEST(AudioPlayer, DeviceFormatFollowsTheSound) {
    // Every width and channel count the device takes, told to it as it is.
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        for (uint32_t channels : {1u, 2u, 6u, 8u}) {
            FakeAudioDevice device;
            auto p = open_on(device, pcm(channels, 22050, bits, 0.05));
            ASSERT_NE(device.last(), nullptr);
            EXPECT_EQ(device.last()->format.channels, channels);
            EXPECT_EQ(device.last()->format.bits_per_sample, bits);
            EXPECT_EQ(device.last()->format.sample_rate, 22050u);
        }
    }
}

TEST(AudioPlayer, PartialBlockAtTheEndIsCutSoTheEndIsReached) {
    FakeAudioDevice device;
    Audio a = pcm(2, 1000, 24, 0.0);
    a.data.assign(6 * 10 + 4, 1);  // ten frames and four stray bytes
    auto p = open_on(device, std::move(a));
    EXPECT_EQ(p->samples.size(), 60u);
    EXPECT_EQ(device.last()->queued.size(), 60u);
    play(*p);
    device.advance(1s);
    EXPECT_EQ(position(*p), 60u);
    EXPECT_FALSE(playing(*p));
}

TEST(AudioPlayer, CloseReleasesTheDevice) {
    FakeAudioDevice device;
    auto p = open_on(device, pcm(2, 48000, 16, 0.1));
    play(*p);
    close_audio_player(std::move(p));
    EXPECT_EQ(device.closed, 1);
    EXPECT_TRUE(device.outputs.empty());
}

// A player opened to take another's place. On a device that takes several
// outputs the new one opens while the old one still plays (the caller closes
// it after); on a device that holds one output at a time the old one is
// closed and the output asked for again. A format no device plays is refused
// before anything is opened or closed.
TEST(AudioPlayer, ReplacingAPlayerOnADeviceThatOpensOnce) {
    struct Case {
        const char* what;
        std::optional<AudioOpenError> refuse_second_open;  // the device holds one output
        std::optional<AudioOpenError> refuse_every_open;   // ...and then refuses every output
        uint32_t bits;
        std::optional<AudioPlayerError> expected;
        bool previous_kept;
        size_t most_open;
    };
    const Case cases[] = {
        {"several outputs", {}, {}, 16, {}, true, 2},
        {"one output, refused as failed", AudioOpenError::Failed, {}, 16, {}, false, 1},
        {"one output, refused as unsupported", AudioOpenError::Unsupported, {}, 16, {}, false, 1},
        {"refused again once the old one closed", {}, AudioOpenError::Failed, 16, AudioPlayerError::Failed, false, 1},
        {"a format no device plays", AudioOpenError::Failed, {}, 12, AudioPlayerError::Unsupported, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAudioDevice device;
        device.refuse_second_open = c.refuse_second_open;
        std::unique_ptr<AudioPlayer> previous = open_on(device, pcm(2, 48000, 16, 1.0));
        play(*previous);
        device.refuse_open = c.refuse_every_open;
        auto opened = open_audio_player(pcm(1, 22050, c.bits, 0.5), device, previous);
        EXPECT_EQ(previous != nullptr, c.previous_kept);
        EXPECT_EQ(device.most_open, c.most_open);
        if (c.expected) {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.error(), *c.expected);
            EXPECT_EQ(device.outputs.size(), c.previous_kept ? 1u : 0u);
            continue;
        }
        ASSERT_TRUE(opened.ok());
        AudioPlayer& p = **opened;
        auto* out = device.outputs.back();
        EXPECT_EQ(out->queued.data(), p.samples.data());
        EXPECT_EQ(out->queued.size(), 22050u);
        EXPECT_EQ(out->format.sample_rate, 22050u);
        EXPECT_TRUE(p.paused);
        close_audio_player(std::move(previous));
        EXPECT_EQ(device.outputs.size(), 1u);
        play(p);
        device.advance(100ms);
        EXPECT_EQ(position(p), 4410u);  // 2205 frames of 2 bytes
    }
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Waits (without a fixed sleep) until the condition holds or a minute passes.
template <class F>
bool wait_for(F&& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(AudioPlayerSdl, PlaysPausesAndSeeksOnTheDummyDriver) {
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    for (uint32_t bits : {8u, 16u, 24u, 32u}) {
        auto opened = open_audio_player(pcm(2, 8000, bits, 2.0));
        ASSERT_TRUE(opened.ok()) << bits;
        AudioPlayer& p = **opened;
        set_volume(p, 30);
        EXPECT_EQ(position(p), 0u);
        play(p);
        EXPECT_TRUE(wait_for([&] { return position(p) > 0; })) << bits;
        pause(p);
        seek_audio_player(p, 1, 0);
        EXPECT_EQ(position(p), 8000u * p.effective_block_align()) << bits;
        close_audio_player(std::move(*opened));
    }
}

// SDL's dummy driver (the one the tests and a machine without sound use)
// may hold one output at a time: a sound opened in place of a playing one
// still opens and plays.
TEST(AudioPlayerSdl, ReplacingAPlayingSoundOnTheDummyDriver) {
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    auto first = open_audio_player(pcm(2, 8000, 16, 2.0));
    ASSERT_TRUE(first.ok());
    std::unique_ptr<AudioPlayer> previous = std::move(*first);
    play(*previous);
    auto second = open_audio_player(pcm(1, 11025, 8, 2.0), system_audio_device(), previous);
    ASSERT_TRUE(second.ok());
    AudioPlayer& p = **second;
    play(p);
    EXPECT_TRUE(wait_for([&] { return position(p) > 0; }));
    close_audio_player(std::move(previous));
    close_audio_player(std::move(*second));
}

TEST(AudioPlayerSdl, NoDriverGivesUnsupported) {
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    auto p = open_audio_player(pcm(2, 48000, 16, 0.1));
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), AudioPlayerError::Unsupported);
}

// A sox tone played through the player onto SDL's disk driver comes out
// scaled by the volume's gain, sample for sample.
TEST(AudioPlayerSdl, DiskDriverWritesTheToneWithTheGainApplied) {
    test::TempDir dir;
    const auto wav = dir.path() / "tone.wav";
    const auto raw = dir.path() / "out.raw";
    test::sh("sox -R -D -r 22050 -c 1 -n -b 16 -e signed-integer " + test::quoted(wav) +
             " synth 0.3 sine 440 vol 0.8");
    auto file = test::read_wav(wav);
    ASSERT_TRUE(file.has_value());
    const Audio tone = test::audio_of(*file);
    const std::vector<uint8_t> input = tone.data;
    {
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv out("SDL_DISKAUDIOFILE", raw.string());
        auto opened = open_audio_player(tone);
        ASSERT_TRUE(opened.ok());
        AudioPlayer& p = **opened;
        set_volume(p, 30);
        play(p);
        ASSERT_TRUE(wait_for([&] { return position(p) == p.samples.size(); }));
        close_audio_player(std::move(*opened));
    }
    const std::string written = test::read_file(raw);
    ASSERT_GE(written.size(), input.size());

    // The device file holds silence around the tone: align on the first
    // sample that is not silent and compare every sample.
    auto sample = [](const auto& bytes, size_t i) {
        return int16_t(uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8));
    };
    const size_t n = input.size() / 2;
    std::vector<int16_t> expected(n);
    for (size_t i = 0; i < n; ++i) expected[i] = int16_t(int32_t(sample(input, i)) * 19660 / 65535);
    size_t first_expected = 0;
    while (first_expected < n && expected[first_expected] == 0) ++first_expected;
    size_t first_written = 0;
    const size_t m = written.size() / 2;
    while (first_written < m && sample(written, first_written) == 0) ++first_written;
    ASSERT_LT(first_expected, n);
    ASSERT_GE(first_written, first_expected);
    const size_t start = first_written - first_expected;
    ASSERT_LE(start + n, m);
    size_t mismatches = 0;
    for (size_t i = 0; i < n; ++i) mismatches += sample(written, start + i) != expected[i];
    EXPECT_EQ(mismatches, 0u);

    // sox reads the level back: the peak is the input's times 19660 / 65535.
    const std::string in_stat = test::sh("sox " + test::quoted(wav) + " -n stat");
    const std::string out_stat =
        test::sh("sox -t raw -r 22050 -e signed-integer -b 16 -c 1 " + test::quoted(raw) + " -n stat");
    auto max_amplitude = [](const std::string& text) {
        const auto at = text.find("Maximum amplitude:");
        return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 18);
    };
    const double in_peak = max_amplitude(in_stat), out_peak = max_amplitude(out_stat);
    ASSERT_GT(in_peak, 0.5);
    EXPECT_NEAR(out_peak / in_peak, 19660.0 / 65535.0, 0.001);
}

}  // namespace
}  // namespace kelvor
