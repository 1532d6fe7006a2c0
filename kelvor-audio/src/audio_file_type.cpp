#include "kelvor/audio/audio_file_type.hpp"

#include <new>
#include <optional>

#include "kelvor/audio/audio_file_type_flac.hpp"
#include "kelvor/threads/worker_pool.hpp"

namespace kelvor {

std::string_view extension(AudioFileType type) noexcept {
    switch (type) {
        case AudioFileType::Wav: return "wav";
        case AudioFileType::Flac: return "flac";
        case AudioFileType::Ogg: return "ogg";
    }
    return "";
}

std::vector<AudioFileType> audio_file_types_from_flags(uint32_t audio_settings) {
    std::vector<AudioFileType> types;
    if (audio_settings & 0x1) types.push_back(AudioFileType::Wav);
    if (audio_settings & 0x4) types.push_back(AudioFileType::Flac);
    return types;
}

namespace {

struct WavLayout {
    uint32_t fmt_size;
    uint16_t tag;
    uint16_t block_align;
    bool extended;  // cbSize and the extra bytes follow the 16-byte body
};

// What no writer accepts: a sound without channels, without a sample width or
// without a sample rate describes no playable samples (a WAV header with rate
// 0 is refused by its readers, the FLAC encoder refuses all three).
Result<void, AudioError> check_sound_format(const Audio& audio) {
    if (audio.channels == 0) return err(AudioError::of(AudioError::Kind::InvalidChannels));
    if (audio.bits_per_sample == 0) return err(AudioError::of(AudioError::Kind::InvalidBitsPerSample));
    if (audio.sample_rate == 0) return err(AudioError::of(AudioError::Kind::InvalidData));
    return {};
}

Result<WavLayout, AudioError> wav_layout(const Audio& audio) {
    using Kind = AudioError::Kind;
    KELVOR_TRY(check_sound_format(audio));
    // The header holds the channel count and the sample width in 16 bits,
    // and the byte rate channels x bits x rate / 8 in 32 bits, computed in
    // 32-bit arithmetic: a value that does not fit would be written cut or
    // wrapped, a header that does not describe the samples.
    if (audio.channels > 0xFFFF) return err(AudioError::of(Kind::InvalidChannels));
    if (audio.bits_per_sample > 0xFFFF) return err(AudioError::of(Kind::InvalidBitsPerSample));
    if (uint64_t(audio.channels) * audio.bits_per_sample * audio.sample_rate > 0xFFFFFFFFu)
        return err(AudioError::of(Kind::InvalidData));
    const uint32_t frame = audio.channels * audio.bits_per_sample / 8;
    // Integer and float samples fill whole bytes, and one frame of them is
    // the block alignment, a 16-bit field.
    const auto frame_align = [&]() -> Result<uint16_t, AudioError> {
        if (audio.bits_per_sample % 8 != 0) return err(AudioError::of(Kind::InvalidBitsPerSample));
        if (frame > 0xFFFF) return err(AudioError::of(Kind::InvalidBlockAlign));
        return static_cast<uint16_t>(frame);
    };
    WavLayout layout{};
    switch (audio.format) {
        case AudioFormat::Pcm: {
            KELVOR_TRY_ASSIGN(align, frame_align());
            layout = {16, 1, align, false};
            break;
        }
        case AudioFormat::IeeeFloat: {
            KELVOR_TRY_ASSIGN(align, frame_align());
            layout = {16, 3, align, false};
            break;
        }
        case AudioFormat::MsAdpcm:
            if (!audio.block_align) return err(AudioError::of(Kind::InvalidData));
            // Readers divide by the block alignment; a 16-bit field holds it.
            if (*audio.block_align == 0 || *audio.block_align > 0xFFFF)
                return err(AudioError::of(Kind::InvalidBlockAlign));
            layout = {0, 2, static_cast<uint16_t>(*audio.block_align), true};
            break;
        case AudioFormat::Opaque:
            layout = {0, 0xFFFF, 0, true};
            break;
        case AudioFormat::Other:
        default:
            return err(AudioError::unsupported_format(audio.format));
    }
    if (layout.extended) {
        // The extra bytes are counted by a 16-bit field; more would leave a
        // header that does not describe the file.
        if (audio.extra.size() > 0xFFFF) return err(AudioError::of(AudioError::Kind::InvalidData));
        layout.fmt_size = 18 + static_cast<uint32_t>(audio.extra.size());
    }
    // RIFF and data sizes are 32-bit: a longer file cannot be described.
    const uint64_t riff_size = 4 + 8 + uint64_t(layout.fmt_size) + 8 + uint64_t(audio.data.size());
    if (riff_size > 0xFFFFFFFFu) return err(AudioError::of(AudioError::Kind::InvalidData));
    return layout;
}

AudioError io(std::error_code ec) { return AudioError::io_error(ec); }

// What a type's writer refuses in the sound's format, whatever its samples:
// checked for every type before any file is created.
Result<void, AudioError> check_format_for(const Audio& audio, AudioFileType type) {
    switch (type) {
        case AudioFileType::Wav: {
            auto layout = wav_layout(audio);
            if (!layout) return err(layout.error());
            return {};
        }
        case AudioFileType::Flac:
            return check_flac(audio);
        case AudioFileType::Ogg:
        default:
            return err(AudioError::of(AudioError::Kind::UnsupportedFileType));
    }
}

// One file type: the unit of work that runs as its own job, its format
// already checked.
Result<void, AudioError> write_one(const Audio& audio, const std::filesystem::path& base_path, AudioFileType type) {
    std::filesystem::path path = base_path;
    path.replace_extension(extension(type));
    auto created = BufferedWriter::create(path);
    if (!created) return err(io(created.error()));
    BufferedWriter& writer = *created;
    if (type == AudioFileType::Flac) {
        KELVOR_TRY(write_flac(audio, writer));
    } else {
        KELVOR_TRY(write_wav(audio, writer));
    }
    if (auto r = writer.commit(); !r) return err(io(r.error()));
    return {};
}

}  // namespace

Result<void, AudioError> write_sound_file_types(const Audio& audio, const std::filesystem::path& base_path,
                                                std::span<const AudioFileType> types) {
    // A format no writer accepts is refused before any file is created, and
    // so is a format that any one of the chosen types refuses: a sound is
    // written in all of its types or, when a format check fails, in none (a
    // refused type would otherwise leave the others' files beside an error).
    // The error is that of the earliest type in the list that refuses.
    if (!types.empty()) KELVOR_TRY(check_sound_format(audio));
    for (AudioFileType type : types) KELVOR_TRY(check_format_for(audio, type));
    // One task per type on the worker pool; each owns its file and writer
    // and only reads `audio`. A task starts only while no other has failed,
    // and keeps its own error slot so the earliest failed type is reported.
    std::vector<std::optional<AudioError>> errors(types.size());
    run_each_until_failure(types.size(), [&](size_t i) {
        Result<void, AudioError> r;
        try {
            r = write_one(audio, base_path, types[i]);
        } catch (const std::bad_alloc&) {
            r = err(AudioError::allocation(0));
        }
        if (!r) errors[i] = r.error();
        return r.ok();
    });
    for (auto& e : errors)
        if (e) return err(*e);
    return {};
}

Result<void, AudioError> write_wav(const Audio& audio, BufferedWriter& writer) {
    auto layout_result = wav_layout(audio);
    if (!layout_result) return err(layout_result.error());
    const WavLayout layout = *layout_result;

    writer.write(std::string_view("RIFF"));
    if (auto r = writer.flush(); !r) return err(io(r.error()));
    const uint64_t riff_size_at = writer.position();
    writer.write_le<uint32_t>(0);
    writer.write(std::string_view("WAVEfmt "));
    writer.write_le<uint32_t>(layout.fmt_size);
    writer.write_le<uint16_t>(layout.tag);
    writer.write_le<uint16_t>(static_cast<uint16_t>(audio.channels));
    writer.write_le<uint32_t>(audio.sample_rate);
    // Byte rate in 32-bit arithmetic, the same formula for every format.
    writer.write_le<uint32_t>(audio.channels * audio.bits_per_sample * audio.sample_rate / 8);
    writer.write_le<uint16_t>(layout.block_align);
    writer.write_le<uint16_t>(static_cast<uint16_t>(audio.bits_per_sample));
    if (layout.extended) {
        writer.write_le<uint16_t>(static_cast<uint16_t>(audio.extra.size()));
        if (!audio.extra.empty()) writer.write(audio.extra);
    }
    writer.write(std::string_view("data"));
    writer.write_le<uint32_t>(static_cast<uint32_t>(audio.data.size()));
    if (!audio.data.empty()) writer.write(audio.data);

    if (auto r = writer.flush(); !r) return err(io(r.error()));
    const uint64_t end = writer.position();
    if (auto r = writer.seek(riff_size_at); !r) return err(io(r.error()));
    writer.write_le<uint32_t>(static_cast<uint32_t>(end - riff_size_at - 4));
    if (auto r = writer.flush(); !r) return err(io(r.error()));
    if (auto r = writer.seek(end); !r) return err(io(r.error()));
    if (auto r = writer.flush(); !r) return err(io(r.error()));
    return {};
}

}  // namespace kelvor
