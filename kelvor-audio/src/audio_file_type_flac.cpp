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

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* e) const noexcept { FLAC__stream_encoder_delete(e); }
};
using EncoderPtr = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;

uint8_t* put_u32le(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out + 4;
}

uint8_t* put_text(uint8_t* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The VORBIS_COMMENT block, marked as the last metadata block. Its body:
// vendor, one comment, little-endian lengths, no framing bit.
constexpr std::string_view kVendor = kFlacVendor;
constexpr std::string_view kComment = kFlacComment;
constexpr size_t kVorbisCommentBodySize = 4 + kVendor.size() + 4 + 4 + kComment.size();
constexpr size_t kVorbisCommentBlockSize = 4 + kVorbisCommentBodySize;

void put_vorbis_comment_block(uint8_t* out) {
    out[0] = kLastBlockFlag | kVorbisCommentType;
    out[1] = static_cast<uint8_t>(kVorbisCommentBodySize >> 16);
    out[2] = static_cast<uint8_t>(kVorbisCommentBodySize >> 8);
    out[3] = static_cast<uint8_t>(kVorbisCommentBodySize);
    out = put_text(put_u32le(out + 4, static_cast<uint32_t>(kVendor.size())), kVendor);
    out = put_u32le(put_u32le(out, 1), static_cast<uint32_t>(kComment.size()));
    put_text(out, kComment);
}

// The encoder's metadata blocks rewritten: whatever VORBIS_COMMENT blocks it
// wrote (libFLAC puts its own vendor string in them) replaced by ours, placed
// last among the metadata blocks.
struct RewrittenMetadata {
    std::vector<uint8_t> bytes;  // "fLaC" and the blocks; empty when the layout is not as expected
    size_t unchanged = 0;        // bytes before the first dropped block, at the same place in both
};

RewrittenMetadata rewrite_metadata(const std::vector<uint8_t>& stream) {
    RewrittenMetadata out;
    if (stream.size() < 4 || std::memcmp(stream.data(), "fLaC", 4) != 0) return out;
    struct Block {
        size_t offset;  // of its 4-byte header
        size_t length;  // of its body
    };
    std::vector<Block> kept;
    size_t pos = 4;
    size_t first_dropped = 0;
    for (bool last = false; !last;) {
        if (stream.size() - pos < 4) return out;
        const uint8_t head = stream[pos];
        const size_t length = (size_t(stream[pos + 1]) << 16) | (size_t(stream[pos + 2]) << 8) | stream[pos + 3];
        if (stream.size() - pos - 4 < length) return out;
        last = (head & kLastBlockFlag) != 0;
        if ((head & 0x7F) != kVorbisCommentType) {
            kept.push_back({pos, length});
        } else if (first_dropped == 0) {
            first_dropped = pos;
        }
        pos += 4 + length;
    }
    if (kept.empty() || pos != stream.size()) return out;  // STREAMINFO must be there, and nothing else

    size_t total = 4 + kVorbisCommentBlockSize;
    for (const Block& b : kept) total += 4 + b.length;
    out.bytes.resize(total);
    uint8_t* at = out.bytes.data();
    std::memcpy(at, stream.data(), 4);
    at += 4;
    for (const Block& b : kept) {
        std::memcpy(at, stream.data() + b.offset, 4 + b.length);
        at[0] &= static_cast<uint8_t>(~kLastBlockFlag);
        at += 4 + b.length;
    }
    put_vorbis_comment_block(at);
    // Up to the first dropped block both layouts hold the blocks at the same
    // offsets.
    out.unchanged = first_dropped ? first_dropped : stream.size();
    return out;
}

// Passes the encoder's stream to the file writer as it is produced. The
// metadata blocks come first and are small: they are held until the first
// frame arrives, rewritten (our VORBIS_COMMENT block in place of the
// encoder's) and written; the frames follow straight through. When it
// finishes, libFLAC seeks back into STREAMINFO to fill in the MD5 signature,
// the frame sizes and the sample count; STREAMINFO sits at the same offsets
// in both layouts, so those writes go to the same place in the file (positions
// past the metadata move by the difference of the two metadata sizes).
// Frames are gathered in a 64 KiB block on the caller's stack and passed on
// a block at a time: the file gets fewer, larger writes than one or two per
// frame, and the system calls are a good part of the time.
struct StreamSink {
    static constexpr size_t kBlockSize = 64 * 1024;

    BufferedWriter& writer;
    uint8_t* block = nullptr;         // kBlockSize bytes
    size_t block_used = 0;
    uint64_t base = 0;                // the writer's position where the stream starts
    std::vector<uint8_t> metadata;    // the encoder's metadata, while no frame has come
    bool frames_started = false;
    bool layout_broken = false;       // the encoder's metadata was not as expected
    uint64_t position = 0;            // position in the encoder's own stream
    uint64_t metadata_size = 0;       // of the encoder's metadata
    uint64_t unchanged = 0;           // bytes of metadata at the same offsets in both layouts
    int64_t shift = 0;                // our metadata size minus the encoder's
    uint64_t end = 0;                 // the writer's position at the end of the stream
    bool patching = false;            // the writer has been moved back into STREAMINFO

    StreamSink(BufferedWriter& w, uint8_t* block_) : writer(w), block(block_), base(w.position()) {}

    void pass_block() {
        writer.write(block, block_used);
        block_used = 0;
    }

    void write_frames(const uint8_t* bytes, size_t size) {
        if (patching) {
            writer.write(bytes, size);
            return;
        }
        if (size > kBlockSize - block_used) pass_block();
        if (size >= kBlockSize) {
            writer.write(bytes, size);
            return;
        }
        std::memcpy(block + block_used, bytes, size);
        block_used += size;
    }

    bool write_metadata() {
        RewrittenMetadata rewritten = rewrite_metadata(metadata);
        if (rewritten.bytes.empty()) {
            layout_broken = true;
            return false;
        }
        metadata_size = metadata.size();
        unchanged = rewritten.unchanged;
        shift = static_cast<int64_t>(rewritten.bytes.size()) - static_cast<int64_t>(metadata.size());
        writer.write(rewritten.bytes);
        metadata = {};
        frames_started = true;
        return !writer.error();
    }
};

FLAC__StreamEncoderWriteStatus write_callback(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t size,
                                              uint32_t samples, uint32_t, void* client) {
    auto* sink = static_cast<StreamSink*>(client);
    if (!sink->frames_started && samples == 0) {
        // Metadata (or, with no frames at all, its final update): held.
        try {
            const size_t end = static_cast<size_t>(sink->position) + size;
            if (end > sink->metadata.size()) sink->metadata.resize(end);
        } catch (const std::bad_alloc&) {
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        if (size) std::memcpy(sink->metadata.data() + sink->position, buffer, size);
        sink->position += size;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    if (!sink->frames_started && !sink->write_metadata()) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    // An update must stay inside what both layouts hold at the same offsets.
    if (sink->patching && sink->position < sink->unchanged && size > sink->unchanged - sink->position)
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    sink->write_frames(buffer, size);
    sink->position += size;
    if (sink->writer.error()) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_callback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    auto* sink = static_cast<StreamSink*>(client);
    if (!sink->frames_started) {
        if (offset > sink->metadata.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        sink->position = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    uint64_t target = 0;
    if (offset < sink->unchanged) {
        target = sink->base + offset;
    } else if (offset >= sink->metadata_size) {
        target = sink->base + static_cast<uint64_t>(static_cast<int64_t>(offset) + sink->shift);
    } else {
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;  // inside a block we replaced
    }
    if (!sink->patching) {
        sink->pass_block();
        sink->end = sink->writer.position();
        sink->patching = true;
    }
    if (!sink->writer.seek(target)) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    sink->position = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_callback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<StreamSink*>(client)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Reads `count` little-endian samples of `Width` bytes as signed values;
// 8-bit WAVE samples are unsigned around 128.
template <uint32_t Width>
void read_samples(const uint8_t* in, size_t count, FLAC__int32* out) noexcept {
    for (size_t i = 0; i < count; ++i, in += Width) {
        if constexpr (Width == 1) {
            out[i] = FLAC__int32(in[0]) - 128;
        } else if constexpr (Width == 2) {
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
        } else {
            const uint32_t u = uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16);
            out[i] = static_cast<FLAC__int32>(u << 8) >> 8;  // sign-extend 24 bits
        }
    }
}

void read_samples(const uint8_t* in, size_t count, uint32_t width, FLAC__int32* out) noexcept {
    switch (width) {
        case 1: read_samples<1>(in, count, out); break;
        case 2: read_samples<2>(in, count, out); break;
        default: read_samples<3>(in, count, out); break;
    }
}

// An encoder set up for `audio`, not yet started; what is refused before
// the encoder sees the parameters is refused here.
Result<EncoderPtr, AudioError> new_encoder(const Audio& audio) {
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
    return encoder;
}

FLAC__StreamEncoderWriteStatus discard_callback(const FLAC__StreamEncoder*, const FLAC__byte[], size_t, uint32_t,
                                                uint32_t, void*) {
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

}  // namespace

Result<void, AudioError> check_flac(const Audio& audio) {
    KELVOR_TRY_ASSIGN(encoder, new_encoder(audio));
    // The encoder checks every parameter when it starts, before it writes
    // anything; started on a sink that drops its output, it tells whether it
    // takes these parameters. No sample is given, so finishing writes nothing
    // more.
    if (FLAC__stream_encoder_init_stream(encoder.get(), discard_callback, nullptr, nullptr, nullptr, nullptr) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return err(AudioError::of(AudioError::Kind::EncoderFailed));
    return {};
}

Result<void, AudioError> write_flac(const Audio& audio, BufferedWriter& writer) {
    const AudioError encoder_failed = AudioError::of(AudioError::Kind::EncoderFailed);
    KELVOR_TRY_ASSIGN(encoder, new_encoder(audio));
    FLAC__StreamEncoder* e = encoder.get();

    const uint32_t width = audio.bits_per_sample / 8;
    const size_t frame_bytes = size_t(width) * audio.channels;
    const size_t frames = audio.data.size() / frame_bytes;  // a trailing partial frame is dropped
    if (frames > 0) FLAC__stream_encoder_set_total_samples_estimate(e, frames);

    alignas(16) uint8_t block[StreamSink::kBlockSize];
    StreamSink sink(writer, block);
    // A failure of the file, or metadata not laid out as expected, is told
    // apart from a failure of the encoder itself.
    auto failure = [&]() -> AudioError {
        if (writer.error()) return AudioError::io_error(writer.error());
        if (sink.layout_broken) return AudioError::of(AudioError::Kind::InvalidData);
        return encoder_failed;
    };
    if (FLAC__stream_encoder_init_stream(e, write_callback, seek_callback, tell_callback, nullptr, &sink) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return err(failure());

    // Feed the encoder one block of frames at a time.
    std::vector<FLAC__int32> samples(size_t(kFlacBlockSize) * audio.channels);
    const uint8_t* in = audio.data.data();
    for (size_t done = 0; done < frames;) {
        const size_t count = std::min<size_t>(kFlacBlockSize, frames - done);
        read_samples(in, count * audio.channels, width, samples.data());
        if (!FLAC__stream_encoder_process_interleaved(e, samples.data(), static_cast<uint32_t>(count))) {
            FLAC__stream_encoder_finish(e);
            return err(failure());
        }
        in += count * frame_bytes;
        done += count;
    }
    if (!FLAC__stream_encoder_finish(e)) return err(failure());

    // Without frames the metadata is still held (its final form).
    if (!sink.frames_started && !sink.write_metadata()) return err(failure());
    sink.pass_block();
    // Back to the end of the stream after the encoder's updates of STREAMINFO.
    if (sink.patching && !writer.seek(sink.end)) return err(failure());
    if (writer.error()) return err(AudioError::io_error(writer.error()));
    return {};
}

}  // namespace kelvor
