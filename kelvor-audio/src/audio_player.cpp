// The audio player on an AudioDevice: one queued run of the player's own
// samples, re-queued from an offset on every seek.

#include "kelvor/audio/audio_player.hpp"

#include <algorithm>
#include <limits>

namespace kelvor {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t mul_sat(uint64_t a, uint64_t b) noexcept {
    if (a != 0 && b > kMax / a) return kMax;
    return a * b;
}

uint64_t add_sat(uint64_t a, uint64_t b) noexcept { return b > kMax - a ? kMax : a + b; }

}  // namespace

AudioPlayer::~AudioPlayer() {
    if (device) {
        device->reset();
        device.reset();
    }
}

uint32_t AudioPlayer::effective_block_align() const noexcept {
    return block_align ? *block_align : bits_per_sample * channels / 8;
}

uint64_t audio_seek_offset(uint64_t secs, uint32_t nanos, uint32_t sample_rate, uint32_t block_align,
                           uint64_t length) noexcept {
    const uint64_t ms = add_sat(mul_sat(secs, 1000), nanos / 1'000'000);
    // ms x rate / 1000 without overflowing the product for long times.
    const uint64_t frames = add_sat(mul_sat(ms / 1000, sample_rate), (ms % 1000) * sample_rate / 1000);
    return std::min(mul_sat(block_align, frames), length);
}

namespace {

// The player for `audio`; `previous`, when given, is closed to make room on a
// device that refuses a second output.
Result<std::unique_ptr<AudioPlayer>, AudioPlayerError> open_player(Audio audio, AudioDevice& device,
                                                                  std::unique_ptr<AudioPlayer>* previous) {
    if (audio.format != AudioFormat::Pcm) return err(AudioPlayerError::Failed);
    auto player = std::make_unique<AudioPlayer>();
    player->extra = std::move(audio.extra);
    player->samples = std::move(audio.data);
    player->block_align = audio.block_align;
    player->channels = audio.channels;
    player->sample_rate = audio.sample_rate;
    player->bits_per_sample = audio.bits_per_sample;
    player->format = audio.format;

    const AudioOutputFormat format{audio.channels, audio.sample_rate, audio.bits_per_sample};
    const uint32_t block = player->effective_block_align();
    // The device takes packed frames only: a block alignment that disagrees
    // with the sample width is a format it cannot play.
    if (!is_playable_format(format) || block != format.frame_bytes()) return err(AudioPlayerError::Unsupported);
    auto output = device.open(format);
    if (!output && previous && *previous) {
        close_audio_player(std::move(*previous));
        output = device.open(format);
    }
    if (!output) {
        return err(output.error() == AudioOpenError::Unsupported ? AudioPlayerError::Unsupported
                                                                  : AudioPlayerError::Failed);
    }
    player->device = std::move(*output);
    // Whole blocks only (shrinking keeps the buffer where it is).
    player->samples.resize(player->samples.size() - player->samples.size() % block);
    player->device->pause();  // the write must not start playback
    if (!player->device->write(player->samples)) return err(AudioPlayerError::Failed);
    player->offset = 0;
    player->paused = true;
    return player;
}

}  // namespace

Result<std::unique_ptr<AudioPlayer>, AudioPlayerError> open_audio_player(Audio audio, AudioDevice& device) {
    return open_player(std::move(audio), device, nullptr);
}

Result<std::unique_ptr<AudioPlayer>, AudioPlayerError> open_audio_player(Audio audio) {
    return open_audio_player(std::move(audio), system_audio_device());
}

Result<std::unique_ptr<AudioPlayer>, AudioPlayerError> open_audio_player(Audio audio, AudioDevice& device,
                                                                         std::unique_ptr<AudioPlayer>& previous) {
    return open_player(std::move(audio), device, &previous);
}

void set_volume(AudioPlayer& player, uint32_t volume) {
    const uint32_t x = std::min<uint32_t>(volume, 50) * 32767 / 50;
    player.device->set_volume(uint16_t(x));
}

uint64_t position(AudioPlayer& player) { return add_sat(player.offset, player.device->position()); }

void play(AudioPlayer& player) {
    if (position(player) == player.samples.size()) seek_audio_player(player, 0, 0);
    player.device->restart();
    player.paused = false;
}

void pause(AudioPlayer& player) {
    player.device->pause();
    player.paused = true;
}

void seek_audio_player(AudioPlayer& player, uint64_t secs, uint32_t nanos) {
    player.device->reset();
    const uint64_t length = player.samples.size();
    uint64_t offset = 0;
    if (player.format == AudioFormat::Pcm || player.format == AudioFormat::IeeeFloat) {
        offset = audio_seek_offset(secs, nanos, player.sample_rate, player.effective_block_align(), length);
    }
    if (player.paused) player.device->pause();
    const std::span<const uint8_t> tail(player.samples.data() + offset, size_t(length - offset));
    if (player.device->write(tail)) player.offset = offset;
}

void close_audio_player(std::unique_ptr<AudioPlayer> player) { player.reset(); }

}  // namespace kelvor
