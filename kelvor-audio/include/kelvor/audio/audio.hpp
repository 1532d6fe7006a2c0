#pragma once
// Audio: the sample bytes of one sound with the WAVE format parameters that
// describe them, and the conversion of every encoding the library can decode
// into little-endian integer PCM.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kelvor/utils/result.hpp"

namespace kelvor {

// The encoding of `Audio::data`; the values are stored as one byte.
enum class AudioFormat : uint8_t {
    Pcm = 1,        // little-endian integer samples, as in a WAVE file
    MsAdpcm = 2,    // Microsoft ADPCM blocks
    IeeeFloat = 3,  // little-endian IEEE 754 floats, 32 or 64 bits
    Opaque = 4,     // not interpreted; can only be passed through to a WAV file
    Other = 5,      // accepted by no conversion and no writer
};

const char* to_string(AudioFormat format) noexcept;

// The error value of the conversions and of the sound writers.
struct AudioError {
    enum class Kind : uint8_t {
        UnsupportedFormat,      // `format` holds the refused format
        UnsupportedFileType,
        InvalidChannels,
        InvalidBlockAlign,
        InvalidBitsPerSample,
        InvalidData,
        UnsupportedConversion,
        Io,                     // `io` holds the operating system's error
        EncoderFailed,
        Allocation,             // `requested` holds the bytes that could not be reserved
    };

    Kind kind = Kind::InvalidData;
    AudioFormat format = AudioFormat::Other;
    std::error_code io;
    uint64_t requested = 0;

    static AudioError unsupported_format(AudioFormat f) { return {Kind::UnsupportedFormat, f, {}, 0}; }
    static AudioError io_error(std::error_code ec) { return {Kind::Io, AudioFormat::Other, ec, 0}; }
    // The I/O error of a table or header that ends before its last byte.
    static AudioError unexpected_end() { return io_error(make_unexpected_end()); }
    static AudioError allocation(uint64_t bytes) { return {Kind::Allocation, AudioFormat::Other, {}, bytes}; }
    static AudioError of(Kind k) { return {k, AudioFormat::Other, {}, 0}; }

    static std::error_code make_unexpected_end();

    std::string message() const;

    friend bool operator==(const AudioError& a, const AudioError& b) {
        return a.kind == b.kind && a.format == b.format && a.io == b.io && a.requested == b.requested;
    }
};

// The error category of I/O errors raised by the audio library itself (a
// buffer that ends early); file errors keep the system's category.
const std::error_category& audio_io_category() noexcept;

struct Audio {
    // Format bytes after the 18-byte WAVE format header (what cbSize counts).
    // MS-ADPCM: samples per block (u16), coefficient count (u16), then the
    // coefficient pairs (i16, i16), little-endian.
    std::vector<uint8_t> extra;
    // The samples exactly as a WAVE data chunk holds them.
    std::vector<uint8_t> data;
    // Bytes per MS-ADPCM block or an explicit frame size; absent after any conversion.
    std::optional<uint32_t> block_align;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t bits_per_sample = 0;
    AudioFormat format = AudioFormat::Pcm;

    // Builds an Audio from decoded format parameters, refusing (in this
    // order) zero channels, a zero block alignment and zero bits per sample.
    static Result<Audio, AudioError> create(std::vector<uint8_t> extra, std::vector<uint8_t> data,
                                            std::optional<uint32_t> block_align, uint32_t channels,
                                            uint32_t sample_rate, uint32_t bits_per_sample, AudioFormat format);

    // Converts the samples in place to little-endian integer PCM (float to 16
    // or 32 bits, MS-ADPCM to 16 bits; PCM is left untouched). On error the
    // Audio is left exactly as it was.
    Result<void, AudioError> convert_to_pcm();

    // Playing time in whole milliseconds; 0 when the frame size or the sample
    // rate is 0.
    uint64_t duration() const noexcept;
};

}  // namespace kelvor
