#pragma once
// FLAC writer: one PCM Audio encoded by libFLAC in fixed frames of 4096
// samples per channel, with the MD5 signature in STREAMINFO and one
// VORBIS_COMMENT block naming the exporter.

#include "kelvor/audio/audio.hpp"
#include "kelvor/utils/buffered_writer.hpp"

namespace kelvor {

inline constexpr uint32_t kFlacBlockSize = 4096;
inline constexpr char kFlacVendor[] = "Exported by KelvorLib";
inline constexpr char kFlacComment[] = "ARTIST=Brennic";

// Encodes the stream into `writer` as it is produced, one block of 4096
// sample frames at a time, so memory stays small whatever the sound's length;
// when the encoder finishes, the writer is moved back to fill in STREAMINFO
// and then to the end again (the caller flushes). Refuses anything but PCM
// with UnsupportedFormat; parameters the encoder refuses (no channels or more
// than 8, a sample width other than 8, 16 or 24 bits, a sample rate of 0 or
// one it cannot store in a streamable file) and encoder failures give
// EncoderFailed, a failed write Io. Parameters are refused before anything is
// written; after another failure the writer holds a partial stream and must
// be discarded. 8-bit samples are unsigned in WAVE data and are re-centred
// for the encoder.
Result<void, AudioError> write_flac(const Audio& audio, BufferedWriter& writer);

// The refusals of write_flac that do not depend on the samples: the format,
// the sample width, and the channel count and sample rate as the encoder
// itself judges them when it starts (on a sink that keeps nothing). Success
// means write_flac fails only for the file or the encoder's work.
Result<void, AudioError> check_flac(const Audio& audio);

}  // namespace kelvor
