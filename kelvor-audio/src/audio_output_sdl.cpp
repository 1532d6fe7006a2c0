// The system's sound output on SDL2 audio. SDL pulls samples through a
// callback on its own thread; the callback reads straight from the caller's
// queued bytes (never copied), applies the gain, widens 24-bit samples to the
// 32 bits SDL takes, and counts what it consumed. The caller's calls swap the
// queued run under SDL's device lock, which the callback also holds.

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "kelvor/audio/audio_output.hpp"

namespace kelvor {

bool is_playable_format(const AudioOutputFormat& format) noexcept {
    const uint32_t bits = format.bits_per_sample;
    return format.channels >= 1 && format.channels <= 8 && (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
           format.sample_rate >= 1 && format.sample_rate <= uint32_t(INT_MAX);
}

namespace {

// The SDL sample format that carries samples of this width.
SDL_AudioFormat sdl_format(uint32_t bits) {
    switch (bits) {
        case 8: return AUDIO_U8;
        case 16: return AUDIO_S16LSB;
        default: return AUDIO_S32LSB;  // 24-bit samples are widened to 32
    }
}

// s x gain / 0xFFFF, truncated toward zero: 0xFFFF leaves the sample as it is.
inline int64_t scaled(int64_t sample, uint32_t gain) { return sample * int64_t(gain) / 0xFFFF; }

class SdlAudioOutput final : public AudioOutput {
public:
    SdlAudioOutput(const AudioOutputFormat& format) : format_(format) {}

    // Opens the device (SDL opens it paused).
    Result<void, AudioOpenError> open() {
        // The program keeps its own signal handling.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return err(AudioOpenError::Unsupported);
        initialised_ = true;
        SDL_AudioSpec want{};
        want.freq = int(format_.sample_rate);
        want.format = sdl_format(format_.bits_per_sample);
        want.channels = uint8_t(format_.channels);
        // About 20 ms at 48 kHz: the position the player reports runs at most
        // one buffer ahead of what is heard, and closing waits for at most
        // a buffer or two.
        want.samples = 1024;
        want.callback = &SdlAudioOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the hardware takes,
        // channel layout following the channel count.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            // No output device at all is the machine's limit, not a failure.
            return err(SDL_GetNumAudioDevices(0) <= 0 ? AudioOpenError::Unsupported : AudioOpenError::Failed);
        }
        return {};
    }

    ~SdlAudioOutput() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);  // joins SDL's audio thread
        if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void pause() override { SDL_PauseAudioDevice(device_, 1); }
    void restart() override { SDL_PauseAudioDevice(device_, 0); }

    bool write(std::span<const uint8_t> bytes) override {
        SDL_LockAudioDevice(device_);
        queued_ = bytes;
        consumed_.store(0, std::memory_order_relaxed);
        SDL_UnlockAudioDevice(device_);
        return true;
    }

    void reset() override { write({}); }

    uint64_t position() override { return consumed_.load(std::memory_order_relaxed); }

    void set_volume(uint16_t gain) override { gain_.store(gain, std::memory_order_relaxed); }

private:
    static void SDLCALL callback(void* user, Uint8* stream, int length) {
        static_cast<SdlAudioOutput*>(user)->fill(stream, size_t(length));
    }

    // Fills one device buffer from the queued run; silence after its end.
    void fill(uint8_t* out, size_t length) {
        const uint32_t in_sample = format_.bits_per_sample / 8;
        const uint32_t out_sample = in_sample == 3 ? 4 : in_sample;
        const size_t in_frame = size_t(in_sample) * format_.channels;
        const size_t out_frame = size_t(out_sample) * format_.channels;
        const uint64_t consumed = consumed_.load(std::memory_order_relaxed);
        const size_t left_frames = (queued_.size() - std::min<uint64_t>(consumed, queued_.size())) / in_frame;
        const size_t frames = std::min(left_frames, length / out_frame);
        const uint8_t* in = queued_.data() + consumed;
        const size_t samples = frames * format_.channels;
        const uint32_t gain = gain_.load(std::memory_order_relaxed);
        switch (in_sample) {
            case 1:
                for (size_t i = 0; i < samples; ++i) out[i] = uint8_t(128 + scaled(int64_t(in[i]) - 128, gain));
                break;
            case 2:
                for (size_t i = 0; i < samples; ++i) {
                    const int16_t s = int16_t(uint16_t(in[2 * i] | in[2 * i + 1] << 8));
                    const auto v = uint16_t(int16_t(scaled(s, gain)));
                    out[2 * i] = uint8_t(v);
                    out[2 * i + 1] = uint8_t(v >> 8);
                }
                break;
            default:
                for (size_t i = 0; i < samples; ++i) {
                    const uint8_t* p = in + i * in_sample;
                    // A 24-bit sample becomes the top three bytes of a 32-bit one.
                    const uint32_t raw = in_sample == 3 ? (uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)
                                                        : (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                                           uint32_t(p[3]) << 24);
                    const auto v = uint32_t(int32_t(scaled(int32_t(raw), gain)));
                    for (int b = 0; b < 4; ++b) out[4 * i + b] = uint8_t(v >> (8 * b));
                }
                break;
        }
        const size_t written = frames * out_frame;
        std::memset(out + written, in_sample == 1 ? 0x80 : 0, length - written);
        consumed_.store(consumed + frames * in_frame, std::memory_order_relaxed);
    }

    AudioOutputFormat format_;
    SDL_AudioDeviceID device_ = 0;
    bool initialised_ = false;
    std::span<const uint8_t> queued_;  // changed only under the device lock
    std::atomic<uint64_t> consumed_{0};
    std::atomic<uint32_t> gain_{0xFFFF};
};

class SdlAudioDevice final : public AudioDevice {
public:
    Result<std::unique_ptr<AudioOutput>, AudioOpenError> open(const AudioOutputFormat& format) override {
        if (!is_playable_format(format)) return err(AudioOpenError::Unsupported);
        auto output = std::make_unique<SdlAudioOutput>(format);
        if (auto opened = output->open(); !opened) return err(opened.error());
        return std::unique_ptr<AudioOutput>(std::move(output));
    }
};

}  // namespace

AudioDevice& system_audio_device() {
    static SdlAudioDevice device;
    return device;
}

}  // namespace kelvor
