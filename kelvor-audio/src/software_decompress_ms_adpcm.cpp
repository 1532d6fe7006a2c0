/*
 * Decodes Microsoft ADPCM blocks into interleaved little-endian 16-bit PCM. Each block is decoded
 * on its own: its header seeds one ChannelState per channel, and each 4-bit code in the payload
 * then yields one sample. The coefficient table is chosen once, before any block is read. Only
 * mono and stereo are accepted, whole blocks only; trailing bytes short of a block are dropped.
 */
#include "kelvor/audio/software_decompress_ms_adpcm.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace kelvor {

namespace {

// Indexed by the raw 4-bit code; decode multiplies delta by the entry and shifts right by 8.
constexpr int64_t kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                     768, 614, 512, 409, 307, 230, 230, 230};

// Delta never needs to exceed this: a step of 2^31 already saturates every
// nibble but 0, and the 64-bit products stay far from overflow.
constexpr int64_t kMaxDelta = std::numeric_limits<int32_t>::max();

// Prediction weights for the last two samples, in units of 1/256.
struct Coefficient {
    int64_t c1;
    int64_t c2;
};

struct ChannelState {
    Coefficient coef;
    int64_t delta;
    int64_t sample1;
    int64_t sample2;

    int16_t decode(uint8_t nibble) noexcept {
        // Sign-extends the code to -8..7. Example: code 0xF, sample1 1000, sample2 900, c1 256, c2
        // 0, delta 16 gives prediction 1000 and value 984; the new delta 16*230>>8 = 14 is raised
        // to 16.
        const int64_t s = nibble >= 8 ? int64_t(nibble) - 16 : int64_t(nibble);
        const int64_t prediction = (sample1 * coef.c1 + sample2 * coef.c2) >> 8;
        const int64_t value = std::clamp<int64_t>(prediction + s * delta, -32768, 32767);
        sample2 = sample1;
        sample1 = value;
        delta = std::min((delta * kAdaptation[nibble]) >> 8, kMaxDelta);
        if (delta < 16) delta = 16;
        return static_cast<int16_t>(value);
    }
};

// Reads a little-endian signed 16-bit value.
inline int16_t i16_at(const uint8_t* p) noexcept {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Writes the low 16 bits little-endian and advances the caller's pointer.
inline void put_i16(uint8_t*& out, int64_t v) noexcept {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out[0] = static_cast<uint8_t>(u);
    out[1] = static_cast<uint8_t>(u >> 8);
    out += 2;
}

}  // namespace

Result<std::vector<uint8_t>, AudioError> decompress_ms_adpcm(std::span<const uint8_t> data,
                                                             std::span<const uint8_t> extra,
                                                             uint32_t block_align, uint32_t channels) {
    // Coefficient table: the stream's own when it declares 7 pairs or more,
    // else the standard one. The declared pairs must all be present.
    std::vector<Coefficient> coefficients;
    if (extra.size() >= 4) {
        const size_t count = size_t(extra[2]) | (size_t(extra[3]) << 8);
        if (count != 0) {
            // Checked even when count is below 7 and the table itself goes unused.
            if (extra.size() < 4 + 4 * count) return err(AudioError::unexpected_end());
            if (count >= 7) {
                coefficients.reserve(count);
                for (size_t i = 0; i < count; ++i)
                    coefficients.push_back({i16_at(&extra[4 + 4 * i]), i16_at(&extra[6 + 4 * i])});
            }
        }
    }
    if (coefficients.empty())
        for (const auto& c : kMsAdpcmStandardCoefficients) coefficients.push_back({c[0], c[1]});

    // Checked before the division below.
    if (block_align == 0) return err(AudioError::unexpected_end());
    const size_t blocks = data.size() / block_align;
    // Returns before the channel check, so any channel count gives empty output when no whole
    // block exists.
    if (blocks == 0) return std::vector<uint8_t>{};

    if (channels != 1 && channels != 2) return err(AudioError::of(AudioError::Kind::InvalidData));
    const size_t header = channels == 1 ? 7 : 14;
    if (block_align < header) return err(AudioError::unexpected_end());

    // Each block yields its two header frames plus two samples per payload
    // byte; the size is bounded by four times the input.
    const size_t samples_per_block = 2 * channels + 2 * (size_t(block_align) - header);
    const size_t out_bytes = blocks * samples_per_block * 2;
    std::vector<uint8_t> out;
    try {
        out.resize(out_bytes);
    } catch (const std::bad_alloc&) {
        return err(AudioError::allocation(out_bytes));
    }

    uint8_t* o = out.data();
    const size_t pairs = coefficients.size();
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t* p = data.data() + b * size_t(block_align);
        const uint8_t* end = p + block_align;
        if (channels == 1) {
            // The header's first byte picks a coefficient pair and must index the table.
            if (p[0] >= pairs) return err(AudioError::of(AudioError::Kind::InvalidData));
            // Mono header: index, delta, sample1, sample2. sample2 is the older sample and is
            // written first.
            ChannelState ch{coefficients[p[0]], i16_at(p + 1), i16_at(p + 3), i16_at(p + 5)};
            put_i16(o, ch.sample2);
            put_i16(o, ch.sample1);
            for (p += 7; p < end; ++p) {
                put_i16(o, ch.decode(*p >> 4));
                put_i16(o, ch.decode(*p & 0x0F));
            }
        } else {
            if (p[0] >= pairs || p[1] >= pairs) return err(AudioError::of(AudioError::Kind::InvalidData));
            // Stereo header fields alternate left and right at each offset.
            ChannelState left{coefficients[p[0]], i16_at(p + 2), i16_at(p + 6), i16_at(p + 10)};
            ChannelState right{coefficients[p[1]], i16_at(p + 4), i16_at(p + 8), i16_at(p + 12)};
            put_i16(o, left.sample2);
            put_i16(o, right.sample2);
            put_i16(o, left.sample1);
            put_i16(o, right.sample1);
            for (p += 14; p < end; ++p) {
                // In stereo each byte holds one left code (high nibble) and one right code (low
                // nibble).
                put_i16(o, left.decode(*p >> 4));
                put_i16(o, right.decode(*p & 0x0F));
            }
        }
    }
    return out;
}

}  // namespace kelvor
