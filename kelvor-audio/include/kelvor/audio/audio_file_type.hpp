#pragma once
// Sound file types and the writers behind them.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "kelvor/audio/audio.hpp"
#include "kelvor/utils/buffered_writer.hpp"

namespace kelvor {

enum class AudioFileType : uint8_t {
    Wav = 0,
    Flac = 1,
    Ogg = 2,  // declared, not written
};

// "wav", "flac" or "ogg".
std::string_view extension(AudioFileType type) noexcept;

// The file types selected by the `audio_settings` flags: bit 0 Wav, then
// bit 2 Flac. No other bit is read, so Ogg is never selected.
std::vector<AudioFileType> audio_file_types_from_flags(uint32_t audio_settings);

// Writes `audio` once per type, each type as its own task on the worker
// pool, to `base_path` with its extension set to the type's (an extension
// already on the last component is replaced). Each file is written under a
// temporary name and renamed when complete, so a failed type leaves no file
// behind; files of other types stay. A sound without channels, sample width
// or sample rate, which no writer accepts, is refused before any file is
// created (InvalidChannels, InvalidBitsPerSample, InvalidData); so is a sound
// whose format any one of the types refuses (write_wav's and check_flac's
// refusals): then no file of any type is written, and the error is that of
// the earliest refusing type in the list. Once one type fails while writing,
// the types not yet started are skipped; the error of the earliest failed
// type in the list is returned. Returns when every started task is done.
Result<void, AudioError> write_sound_file_types(const Audio& audio, const std::filesystem::path& base_path,
                                                std::span<const AudioFileType> types);

// Writes `audio` as a RIFF WAVE file. PCM and IEEE float get a 16-byte format
// chunk (any `extra` bytes are not written), MS-ADPCM and opaque audio an
// extended one followed by `extra`. The RIFF size is patched at the end.
// Refuses, all before anything is written, what its header cannot describe:
// no channels or more than its 16-bit field holds (InvalidChannels); no
// sample width, one beyond 16 bits, or for PCM and float one that is not
// whole bytes (InvalidBitsPerSample); no sample rate, or a byte rate
// channels x bits x rate that does not fit 32 bits (InvalidData); a PCM or
// float frame beyond the 16-bit block alignment, and an MS-ADPCM block
// alignment of 0 or beyond 16 bits (InvalidBlockAlign); `Other`
// (UnsupportedFormat); MS-ADPCM without a block alignment, `extra` longer
// than its 16-bit size field and a file over 4 GiB (InvalidData).
Result<void, AudioError> write_wav(const Audio& audio, BufferedWriter& writer);

}  // namespace kelvor
