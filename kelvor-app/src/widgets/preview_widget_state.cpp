/*
 * Turns raw bytes into hex-dump rows and works out which rows are visible, independent of any
 * widget. It also holds the state behind the audio bars: per-seed bar heights, and an animation
 * clock that signals repaints at a bounded rate.
 */
#include "kelvor/app/widgets/preview_widget_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvor {

// Printable ASCII and 0xA0–0xFF map to the same code point; controls, 0x7F and unmapped bytes show
// as '.'.
char32_t decode_byte(uint8_t b) noexcept {
    // Windows-1252 0x80..0x9F; 0 marks the five undefined positions.
    static constexpr char16_t kCp1252[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    if (b >= 0x20 && b <= 0x7E) return b;
    if (b >= 0xA0) return b;
    if (b >= 0x80 && b <= 0x9F && kCp1252[b - 0x80] != 0) return kCp1252[b - 0x80];
    return U'.';
}

// Row 2 covers bytes 32–47 with offset " 00000020 ". The last row may be short, and a row past the
// data has only its offset.
HexRowText hex_row_text(std::span<const uint8_t> data, uint64_t row) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    HexRowText text;
    char offset[32];
    std::snprintf(offset, sizeof offset, " %08llX ", static_cast<unsigned long long>(row * 16));
    text.offset = offset;
    const uint64_t begin = row * 16;
    const uint64_t end = std::min<uint64_t>(begin + 16, data.size());
    text.hex.reserve(48);
    text.decoded.reserve(16);
    for (uint64_t i = begin; i < end; ++i) {
        text.hex += kDigits[data[i] >> 4];
        text.hex += kDigits[data[i] & 15];
        text.hex += ' ';
        text.decoded += decode_byte(data[i]);
    }
    return text;
}

// With top 45, height 100, row height 20 and 10 rows, the first row is floor(2.25) = 2 and the
// count is ceil(5) + 1 = 6; the extra row covers one cut at both edges. A first row past the end
// gives {rows, 0}.
HexRowRange hex_visible_rows(double top, double height, double row_height, uint64_t rows) noexcept {
    if (!(row_height > 0) || rows == 0) return {};
    const double first_row = std::floor(std::max(top, 0.0) / row_height);
    if (!(first_row < double(rows))) return {rows, 0};
    const uint64_t first = uint64_t(first_row);
    const uint64_t count = uint64_t(std::ceil(std::max(height, 0.0) / row_height)) + 1;
    return {first, std::min(count, rows - first)};
}

std::array<float, kAudioBarCount> audio_bar_heights(uint64_t seed) noexcept {
    std::array<float, kAudioBarCount> heights{};
    for (int i = 0; i < kAudioBarCount; ++i) {
        uint64_t x = (uint64_t(i) + seed) * 0x5851F42D4C957F2Dull + 1;
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        const float u = float(double(x) * 0x1p-64);
        // Scales the hashed value into about [0, 1] and then into 0.3–1.0, so no bar is ever flat.
        heights[size_t(i)] = u * 0.7f + 0.3f;
    }
    return heights;
}

AudioBarsState AudioBarsState::create(uint64_t seed, bool playing, bool loading, Instant now) {
    AudioBarsState state;
    state.heights = audio_bar_heights(seed);
    state.start = now;
    state.seed = seed;
    state.playing = playing;
    state.loading = loading;
    return state;
}

// Returns true only for playing or loading changes; a new seed regenerates heights without being
// reported.
bool AudioBarsState::take(uint64_t new_seed, bool new_playing, bool new_loading) {
    bool redraw = false;
    if (new_playing != playing) {
        playing = new_playing;
        redraw = true;
    }
    if (new_loading != loading) {
        loading = new_loading;
        redraw = true;
    }
    if (new_seed != seed) {
        seed = new_seed;
        heights = audio_bar_heights(seed);
    }
    return redraw;
}

// Returns true at most once per 0.066 s of animation time and resets the clock after 2^24 seconds.
bool AudioBarsState::frame(Instant now) {
    if (!playing) return false;
    float t = std::max(0.0f, std::chrono::duration<float>(now - start).count());
    if (t > 16777216.0f) {
        start = now;
        last_tick = 0;
        t = 0;
    }
    time = t;
    if (t - last_tick > 0.066f) {
        last_tick = t;
        return true;
    }
    return false;
}

float audio_bar_half_height(const AudioBarsState& state, int i, float height) noexcept {
    // A stopped bar has a fixed 2 px half-height. Playing in a 400 px widget gives a = 200, so a
    // bar reaches at most heights[i] × 40.
    if (!state.playing) return 2.0f;
    const float a = std::min(height, 650.0f) / 2.0f;
    return (std::sin(4.0f * state.time + 0.3f * float(i)) * 0.5f + 0.5f) * state.heights[size_t(i)] * a * 0.2f;
}

}  // namespace kelvor
