#pragma once
// The sound device behind the audio player: an output opened for one sample
// format plays one queued run of bytes that the caller owns. There is no
// callback towards the caller: the play position is asked for whenever it is
// needed. The system's device is SDL2's audio (any driver SDL_AUDIODRIVER
// picks); tests use a fake with a manual clock.

#include <cstdint>
#include <memory>
#include <span>

#include "kelvor/utils/result.hpp"

namespace kelvor {

// Little-endian interleaved integer samples: 8-bit unsigned, 16-, 24- or
// 32-bit signed. A frame is one sample of every channel, with no padding.
struct AudioOutputFormat {
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t bits_per_sample = 0;

    uint32_t frame_bytes() const noexcept { return channels * (bits_per_sample / 8); }
};

// Why no output could be opened: `Unsupported` when this machine has no sound
// device or the device cannot play the format; `Failed` for any other refusal.
enum class AudioOpenError : uint8_t { Unsupported, Failed };

// One open output. Destroying it stops the device and releases it.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Stops consuming the queued bytes; the position stays where it is.
    virtual void pause() = 0;
    // Consumes the queued bytes in real time (silence once they run out).
    virtual void restart() = 0;
    // Queues `bytes` (whole frames) in place of anything queued before and
    // restarts the position at 0. The bytes are read where they lie, never
    // copied, and must stay unchanged until `reset` or destruction. False when
    // the device refuses them; nothing is queued then.
    virtual bool write(std::span<const uint8_t> bytes) = 0;
    // Forgets the queued bytes; the position restarts at 0.
    virtual void reset() = 0;
    // The bytes of the queued run the device has consumed.
    virtual uint64_t position() = 0;
    // The gain of every channel, 0 (silent) to 0xFFFF (full scale).
    virtual void set_volume(uint16_t gain) = 0;
};

// A source of outputs: the system's sound device or a fake.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual Result<std::unique_ptr<AudioOutput>, AudioOpenError> open(const AudioOutputFormat& format) = 0;
};

// Whether an output can be asked for this format at all: 1 to 8 channels,
// 8, 16, 24 or 32 bits per sample, a sample rate from 1 to 2^31 - 1.
bool is_playable_format(const AudioOutputFormat& format) noexcept;

// The system's sound output through SDL2. Called from one thread only (the
// window's); the device plays on SDL's own thread.
AudioDevice& system_audio_device();

}  // namespace kelvor
