#pragma once
// A sound device for tests: outputs consume their queued bytes at the sample
// rate of a manual clock that only `advance` moves, and every call is
// recorded. Opening and writing can be made to fail, and the device can be
// made to hold one output at a time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvor/audio/audio_output.hpp"

namespace kelvor::test {

class FakeAudioDevice;

class FakeAudioOutput final : public AudioOutput {
public:
    FakeAudioOutput(FakeAudioDevice& device, const AudioOutputFormat& format);
    ~FakeAudioOutput() override;

    void pause() override;
    void restart() override;
    bool write(std::span<const uint8_t> bytes) override;
    void reset() override;
    uint64_t position() override;
    void set_volume(uint16_t gain) override;

    // Plays for `time` when not paused: consumes whole frames at the sample rate.
    void advance(std::chrono::nanoseconds time);

    AudioOutputFormat format;
    bool paused = false;  // a fresh device plays as soon as bytes arrive
    std::span<const uint8_t> queued;
    uint16_t gain = 0xFFFF;
    std::vector<std::string> calls;  // "pause", "restart", "write", "reset", "volume"

private:
    FakeAudioDevice& device_;
    std::chrono::nanoseconds played_{0};  // since the last write or reset
};

class FakeAudioDevice final : public AudioDevice {
public:
    Result<std::unique_ptr<AudioOutput>, AudioOpenError> open(const AudioOutputFormat& format) override;

    // Moves the clock of every open output.
    void advance(std::chrono::nanoseconds time);
    // The output opened last, while it is open.
    FakeAudioOutput* last() const { return outputs.empty() ? nullptr : outputs.back(); }

    std::optional<AudioOpenError> refuse_open;         // every open fails so
    std::optional<AudioOpenError> refuse_second_open;  // an open while an output is open fails so
    bool refuse_write = false;                          // every write fails
    int opened = 0;
    int closed = 0;
    size_t most_open = 0;  // the most outputs open at once
    std::vector<FakeAudioOutput*> outputs;  // open outputs, oldest first
};

}  // namespace kelvor::test
