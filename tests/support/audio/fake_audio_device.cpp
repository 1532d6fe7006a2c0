/*
 * Implements the fake output, which logs each control call by name and changes its state, and the
 * device that opens, tracks and clocks outputs. An output enters the device's list when opened and
 * leaves it when destroyed, so the device must outlive every output it opened.
 */
#include "audio/fake_audio_device.hpp"

#include <algorithm>

namespace kelvor::test {

FakeAudioOutput::FakeAudioOutput(FakeAudioDevice& device, const AudioOutputFormat& format)
    : format(format), device_(device) {}

// Removes this output from the device's list and counts the close; this relies on the device still
// existing.
FakeAudioOutput::~FakeAudioOutput() {
    auto& list = device_.outputs;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    ++device_.closed;
}

void FakeAudioOutput::pause() {
    calls.emplace_back("pause");
    paused = true;
}

void FakeAudioOutput::restart() {
    calls.emplace_back("restart");
    paused = false;
}

bool FakeAudioOutput::write(std::span<const uint8_t> bytes) {
    calls.emplace_back("write");
    if (device_.refuse_write) return false;
    // The span does not own the bytes, so the caller's buffer must stay alive while the output
    // plays it; the clock restarts at zero.
    queued = bytes;
    played_ = {};
    return true;
}

void FakeAudioOutput::reset() {
    calls.emplace_back("reset");
    queued = {};
    played_ = {};
}

uint64_t FakeAudioOutput::position() {
    const uint64_t frame = format.frame_bytes();
    // Nanoseconds times the rate over 10^9 gives whole frames played: at 48,000 Hz, 10 ms is 480
    // frames, or 1,920 bytes with 4-byte frames.
    const uint64_t frames = uint64_t(played_.count()) * format.sample_rate / 1'000'000'000u;
    // The result is capped at the queued bytes rounded down to whole frames; taking the max with 1
    // keeps a zero frame size from a modulo by zero.
    return std::min<uint64_t>(frames * frame, queued.size() - queued.size() % std::max<uint64_t>(frame, 1));
}

void FakeAudioOutput::set_volume(uint16_t value) {
    calls.emplace_back("volume");
    gain = value;
}

void FakeAudioOutput::advance(std::chrono::nanoseconds time) {
    if (!paused) played_ += time;
}

Result<std::unique_ptr<AudioOutput>, AudioOpenError> FakeAudioDevice::open(const AudioOutputFormat& format) {
    // refuse_open is checked before refuse_second_open, and opened counts only successful opens.
    if (refuse_open) return err(*refuse_open);
    if (refuse_second_open && !outputs.empty()) return err(*refuse_second_open);
    ++opened;
    auto output = std::make_unique<FakeAudioOutput>(*this, format);
    outputs.push_back(output.get());
    most_open = std::max(most_open, outputs.size());
    return std::unique_ptr<AudioOutput>(std::move(output));
}

void FakeAudioDevice::advance(std::chrono::nanoseconds time) {
    for (FakeAudioOutput* output : outputs) output->advance(time);
}

}  // namespace kelvor::test
