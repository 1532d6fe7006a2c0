/*
 * Builds Audio values, describes their errors and converts float or MS-ADPCM samples to PCM in
 * place. `create` checks the channel count, the block alignment and the sample width before it
 * moves the buffers in. `convert_to_pcm` builds the new samples first and replaces the fields only
 * when that succeeds, so a failed conversion leaves the sound as it was. `duration` derives whole
 * milliseconds from the frame size, which is `block_align` when it is set.
 */
#include "kelvor/audio/audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kelvor/audio/software_decompress_ms_adpcm.hpp"
#include "kelvor/utils/saturate.hpp"

namespace kelvor {

const char* to_string(AudioFormat format) noexcept {
    switch (format) {
        case AudioFormat::Pcm: return "PCM";
        case AudioFormat::MsAdpcm: return "MS-ADPCM";
        case AudioFormat::IeeeFloat: return "IEEE float";
        case AudioFormat::Opaque: return "opaque";
        case AudioFormat::Other: return "other";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

namespace {

class AudioIoCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "kelvor-audio"; }
    // The code is ignored: every code in this category gives the same text.
    std::string message(int) const override { return "failed to fill whole buffer"; }
};

}  // namespace

const std::error_category& audio_io_category() noexcept {
    // One static instance, since error codes compare their categories by identity.
    static const AudioIoCategory category;
    return category;
}

// Code 1 in this category marks an unexpected end of input, the Io error of short MS-ADPCM data.
std::error_code AudioError::make_unexpected_end() { return {1, audio_io_category()}; }

std::string AudioError::message() const {
    switch (kind) {
        case Kind::UnsupportedFormat: return std::string("unsupported audio format: ") + to_string(format);
        case Kind::UnsupportedFileType: return "unsupported audio file type";
        case Kind::InvalidChannels: return "invalid channel count";
        case Kind::InvalidBlockAlign: return "invalid block alignment";
        case Kind::InvalidBitsPerSample: return "invalid bits per sample";
        case Kind::InvalidData: return "invalid audio data";
        case Kind::UnsupportedConversion: return "unsupported audio conversion";
        case Kind::Io: return "I/O error: " + io.message();
        case Kind::EncoderFailed: return "audio encoder failed";
        case Kind::Allocation: return "failed to allocate " + std::to_string(requested) + " bytes";
    }
    return "audio error";
}

Result<Audio, AudioError> Audio::create(std::vector<uint8_t> extra, std::vector<uint8_t> data,
                                        std::optional<uint32_t> block_align, uint32_t channels,
                                        uint32_t sample_rate, uint32_t bits_per_sample, AudioFormat format) {
    // Checked in this order, so a sound with no channels and no width reports InvalidChannels. A
    // sample rate of 0 is accepted here.
    if (channels == 0) return err(AudioError::of(AudioError::Kind::InvalidChannels));
    if (block_align && *block_align == 0) return err(AudioError::of(AudioError::Kind::InvalidBlockAlign));
    if (bits_per_sample == 0) return err(AudioError::of(AudioError::Kind::InvalidBitsPerSample));
    Audio a;
    a.extra = std::move(extra);
    a.data = std::move(data);
    a.block_align = block_align;
    a.channels = channels;
    a.sample_rate = sample_rate;
    a.bits_per_sample = bits_per_sample;
    a.format = format;
    return a;
}

namespace {

// Clamps each value to [-1, 1] before scaling, so -1.0f with scale 32767 gives -32767, never
// -32768.
template <class Float, class Int>
void convert_floats(const uint8_t* in, size_t n, uint8_t* out, Float scale) {
    for (size_t i = 0; i < n; ++i) {
        Float v;
        std::memcpy(&v, in + i * sizeof(Float), sizeof(Float));  // little-endian host
        // Clamp keeps NaN as NaN; the saturating cast maps it to 0.
        if (v < Float(-1)) v = Float(-1);
        if (v > Float(1)) v = Float(1);
        const Int s = saturate_cast<Int>(v * scale);
        std::memcpy(out + i * sizeof(Int), &s, sizeof(Int));
    }
}

Result<std::vector<uint8_t>, AudioError> float_to_pcm(const std::vector<uint8_t>& data, uint32_t bits) {
    const uint32_t width = bits / 8;
    // Only widths that truncate to 4 or 8 bytes pass, because bits / 8 rounds down.
    if (width != 4 && width != 8) return err(AudioError::of(AudioError::Kind::InvalidData));
    // Trailing bytes that are not a whole float are dropped: 10 bytes of 32-bit floats give n = 2
    // and 4 output bytes.
    const size_t n = data.size() / width;
    const size_t out_width = width == 4 ? 2 : 4;
    std::vector<uint8_t> out;
    try {
        out.resize(n * out_width);
    } catch (const std::bad_alloc&) {
        return err(AudioError::allocation(uint64_t(n) * out_width));
    }
    if (width == 4)
        convert_floats<float, int16_t>(data.data(), n, out.data(), 32767.0f);
    else
        convert_floats<double, int32_t>(data.data(), n, out.data(), 2147483647.0);
    return out;
}

}  // namespace

Result<void, AudioError> Audio::convert_to_pcm() {
    Result<std::vector<uint8_t>, AudioError> converted = std::vector<uint8_t>{};
    uint32_t out_bits = 16;
    switch (format) {
        case AudioFormat::Pcm:
            return {};
        case AudioFormat::IeeeFloat:
            converted = float_to_pcm(data, bits_per_sample);
            // 64-bit floats become 32-bit PCM, and 32-bit floats become 16-bit. MS-ADPCM keeps the
            // default of 16.
            out_bits = bits_per_sample / 8 == 8 ? 32 : 16;
            break;
        case AudioFormat::MsAdpcm:
            if (!block_align) return err(AudioError::of(AudioError::Kind::InvalidData));
            converted = decompress_ms_adpcm(data, extra, *block_align, channels);
            break;
        case AudioFormat::Opaque:
        case AudioFormat::Other:
        default:
            return err(AudioError::of(AudioError::Kind::UnsupportedConversion));
    }
    if (!converted) return err(converted.error());
    if (channels == 0) return err(AudioError::of(AudioError::Kind::InvalidChannels));

    data = std::move(*converted);
    // The extension bytes and block alignment belong to the old encoding. Clearing them makes
    // `duration` fall back to bits x channels / 8.
    extra.clear();
    extra.shrink_to_fit();
    block_align.reset();
    bits_per_sample = out_bits;
    format = AudioFormat::Pcm;
    return {};
}

uint64_t Audio::duration() const noexcept {
    // At 44100 Hz, 66150 frames give 1 x 1000 + 22050 x 1000 / 44100 = 1500 ms.
    const uint64_t frame = block_align ? uint64_t(*block_align) : uint64_t(bits_per_sample) * channels / 8;
    if (frame == 0 || sample_rate == 0) return 0;
    const uint64_t frames = data.size() / frame;
    // frames * 1000 / rate without overflowing the product.
    return frames / sample_rate * 1000 + (frames % sample_rate) * 1000 / sample_rate;
}

}  // namespace kelvor
