#include "kelvor/audio/audio_file_type_flac.hpp"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace kelvor {

namespace {

constexpr uint8_t kVorbisCommentType = 4;
constexpr uint8_t kLastBlockFlag = 0x80;

// The encoded stream, built in memory. libFLAC seeks back to rewrite
// STREAMINFO when it finishes, so writes may overwrite earlier bytes.
struct MemorySink {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

FLAC__StreamEncoderWriteStatus write_callback(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t size,
                                              uint32_t, uint32_t, void* client) {
    auto* sink = static_cast<MemorySink*>(client);
    try {
        const size_t end = sink->position + size;
        if (end > sink->bytes.size()) sink->bytes.resize(end);
    } catch (const std::bad_alloc&) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    if (size) std::memcpy(sink->bytes.data() + sink->position, buffer, size);
    sink->position += size;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_callback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    auto* sink = static_cast<MemorySink*>(client);
    if (offset > sink->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    sink->position = static_cast<size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_callback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<MemorySink*>(client)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* e) const noexcept { FLAC__stream_encoder_delete(e); }
};
using EncoderPtr = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;

void put_u32le(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The VORBIS_COMMENT body: vendor, one comment, little-endian lengths, no
// framing bit.
std::vector<uint8_t> vorbis_comment_body() {
    const std::string_view vendor = kFlacVendor;
    const std::string_view comment = kFlacComment;
    std::vector<uint8_t> body;
    put_u32le(body, static_cast<uint32_t>(vendor.size()));
    body.insert(body.end(), vendor.begin(), vendor.end());
    put_u32le(body, 1);
    put_u32le(body, static_cast<uint32_t>(comment.size()));
    body.insert(body.end(), comment.begin(), comment.end());
    return body;
}

// Replaces whatever VORBIS_COMMENT blocks the encoder wrote (libFLAC puts its
// own vendor string in them) by ours, placed last among the metadata blocks.
// Returns an empty buffer when the stream is not laid out as expected.
std::vector<uint8_t> rewrite_metadata(const std::vector<uint8_t>& stream) {
    if (stream.size() < 4 || std::memcmp(stream.data(), "fLaC", 4) != 0) return {};
    struct Block {
        size_t offset;  // of its 4-byte header
        size_t length;  // of its body
    };
    std::vector<Block> kept;
    size_t pos = 4;
    for (bool last = false; !last;) {
        if (stream.size() - pos < 4) return {};
        const uint8_t head = stream[pos];
        const size_t length = (size_t(stream[pos + 1]) << 16) | (size_t(stream[pos + 2]) << 8) | stream[pos + 3];
        if (stream.size() - pos - 4 < length) return {};
        last = (head & kLastBlockFlag) != 0;
        if ((head & 0x7F) != kVorbisCommentType) kept.push_back({pos, length});
        pos += 4 + length;
    }
    if (kept.empty()) return {};  // STREAMINFO must be there
    const std::vector<uint8_t> body = vorbis_comment_body();

    size_t total = 4 + 4 + body.size() + (stream.size() - pos);
    for (const Block& b : kept) total += 4 + b.length;
    std::vector<uint8_t> out;
    out.reserve(total);
    out.insert(out.end(), stream.begin(), stream.begin() + 4);
    for (const Block& b : kept) {
        out.push_back(stream[b.offset] & ~kLastBlockFlag);
        out.insert(out.end(), stream.begin() + b.offset + 1, stream.begin() + b.offset + 4 + b.length);
    }
    out.push_back(kLastBlockFlag | kVorbisCommentType);
    out.push_back(static_cast<uint8_t>(body.size() >> 16));
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), stream.begin() + pos, stream.end());
    return out;
}

// Reads one little-endian sample of `width` bytes as a signed value; 8-bit
// WAVE samples are unsigned around 128.
inline FLAC__int32 read_sample(const uint8_t* p, uint32_t width) noexcept {
    switch (width) {
        case 1: return FLAC__int32(p[0]) - 128;
        case 2: return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        default: {
            const uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
            return static_cast<FLAC__int32>(u << 8) >> 8;  // sign-extend 24 bits
        }
    }
}

}  // namespace

Result<void, AudioError> write_flac(const Audio& audio, BufferedWriter& writer) {
    if (audio.format != AudioFormat::Pcm) return err(AudioError::unsupported_format(audio.format));
    const AudioError encoder_failed = AudioError::of(AudioError::Kind::EncoderFailed);

    // Whole-byte widths only: other widths are stored in wider containers in
    // WAVE data and would be read wrongly. The encoder checks the rest.
    const uint32_t bits = audio.bits_per_sample;
    if (bits != 8 && bits != 16 && bits != 24) return err(encoder_failed);
    if (audio.channels == 0 || audio.sample_rate == 0) return err(encoder_failed);

    EncoderPtr encoder(FLAC__stream_encoder_new());
    if (!encoder) return err(encoder_failed);
    FLAC__StreamEncoder* e = encoder.get();
    bool ok = FLAC__stream_encoder_set_channels(e, audio.channels) &&
              FLAC__stream_encoder_set_bits_per_sample(e, bits) &&
              FLAC__stream_encoder_set_sample_rate(e, audio.sample_rate) &&
              FLAC__stream_encoder_set_compression_level(e, 5) &&
              FLAC__stream_encoder_set_blocksize(e, kFlacBlockSize) &&
              FLAC__stream_encoder_set_streamable_subset(e, true);
    if (!ok) return err(encoder_failed);

    const uint32_t width = bits / 8;
    const size_t frame_bytes = size_t(width) * audio.channels;
    const size_t frames = audio.data.size() / frame_bytes;  // a trailing partial frame is dropped
    if (frames > 0) FLAC__stream_encoder_set_total_samples_estimate(e, frames);

    MemorySink sink;
    try {
        sink.bytes.reserve(audio.data.size() / 2 + 65536);
    } catch (const std::bad_alloc&) {
        return err(AudioError::allocation(audio.data.size() / 2 + 65536));
    }
    if (FLAC__stream_encoder_init_stream(e, write_callback, seek_callback, tell_callback, nullptr, &sink) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return err(encoder_failed);

    // Feed the encoder one block of frames at a time.
    std::vector<FLAC__int32> samples(size_t(kFlacBlockSize) * audio.channels);
    const uint8_t* in = audio.data.data();
    for (size_t done = 0; done < frames;) {
        const size_t count = std::min<size_t>(kFlacBlockSize, frames - done);
        const size_t n = count * audio.channels;
        for (size_t i = 0; i < n; ++i) samples[i] = read_sample(in + i * width, width);
        if (!FLAC__stream_encoder_process_interleaved(e, samples.data(), static_cast<uint32_t>(count))) {
            FLAC__stream_encoder_finish(e);
            return err(encoder_failed);
        }
        in += count * frame_bytes;
        done += count;
    }
    if (!FLAC__stream_encoder_finish(e)) return err(encoder_failed);

    std::vector<uint8_t> stream;
    try {
        stream = rewrite_metadata(sink.bytes);
    } catch (const std::bad_alloc&) {
        return err(AudioError::of(AudioError::Kind::InvalidData));
    }
    if (stream.empty()) return err(AudioError::of(AudioError::Kind::InvalidData));

    writer.write(stream);
    if (writer.error()) return err(AudioError::io_error(writer.error()));
    return {};
}

}  // namespace kelvor
