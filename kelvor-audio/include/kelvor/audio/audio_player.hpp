#pragma once
// AudioPlayer: plays one previewed sound on the sound device. The whole
// sound is queued once, straight from the player's own sample buffer; a seek
// re-queues its tail from a byte offset. Nothing is signalled at the end: the
// position then equals the sample length and the next `play` starts over.
// Only one thread (the window's) calls a player.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kelvor/audio/audio.hpp"
#include "kelvor/audio/audio_output.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

// The two failure classes of opening a player: `Unsupported` when this
// machine or this format cannot play the sound, `Failed` otherwise.
enum class AudioPlayerError : uint8_t { Unsupported, Failed };

struct AudioPlayer {
    // The Audio moved into the player. `samples` is cut to whole blocks.
    std::vector<uint8_t> extra;
    std::vector<uint8_t> samples;
    std::optional<uint32_t> block_align;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t bits_per_sample = 0;
    AudioFormat format = AudioFormat::Pcm;

    std::unique_ptr<AudioOutput> device;
    uint64_t offset = 0;  // byte offset in `samples` where the queued run starts
    bool paused = true;

    AudioPlayer() = default;
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;
    // Stops the device before the samples it reads are released.
    ~AudioPlayer();

    // `block_align` when present, else bits per sample x channels / 8.
    uint32_t effective_block_align() const noexcept;
};

// Opens a paused player with the whole sound queued. A format other than PCM
// fails before any device is opened; no device, or a format the device cannot
// play (widths other than 8, 16, 24 and 32 bits, more than 8 channels, frames
// with padding), gives `Unsupported`. A length that is not a whole number of
// blocks is cut to whole blocks, so the end is always reached.
Result<std::unique_ptr<AudioPlayer>, AudioPlayerError> open_audio_player(Audio audio, AudioDevice& device);
Result<std::unique_ptr<AudioPlayer>, AudioPlayerError> open_audio_player(Audio audio);
// Opens a player that is to take the place of `previous`. The new player
// opens while `previous` still plays, and the caller closes `previous` once
// the new one has started. Some devices hold one output at a time (SDL's
// dummy driver, a sound card opened for exclusive use): when the device
// refuses the new output while `previous` holds one, `previous` is closed
// (left empty) and the output is asked for once more.
Result<std::unique_ptr<AudioPlayer>, AudioPlayerError> open_audio_player(Audio audio, AudioDevice& device,
                                                                         std::unique_ptr<AudioPlayer>& previous);

// Volume 0..50 (the setting); larger values count as 50, which gives the
// device gain 0x7FFF (half its full scale), 30 gives 19660.
void set_volume(AudioPlayer& player, uint32_t volume);
// Plays from the position; from the start when the sound has played to its end.
void play(AudioPlayer& player);
void pause(AudioPlayer& player);
// The play position in bytes: the queued offset plus what the device consumed.
uint64_t position(AudioPlayer& player);
// Re-queues the sound from whole seconds plus nanoseconds, in whole blocks,
// at most its end. A paused player stays paused, a playing one goes on. When
// the device refuses the new run the offset stays as it was.
void seek_audio_player(AudioPlayer& player, uint64_t secs, uint32_t nanos);
// Stops the device and releases it with the samples.
void close_audio_player(std::unique_ptr<AudioPlayer> player);

// The byte offset a seek to secs + nanos lands on: whole milliseconds to
// frames at `sample_rate`, times `block_align`, at most `length`; saturating.
uint64_t audio_seek_offset(uint64_t secs, uint32_t nanos, uint32_t sample_rate, uint32_t block_align,
                           uint64_t length) noexcept;

}  // namespace kelvor
