#pragma once
// What the preview pane's hex view and audio bars draw, free of any toolkit
// type so rows, heights and ticks can be checked at any instant.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kelvor/app/widgets/animation.hpp"

namespace kelvor {

// --- Hex view ---------------------------------------------------------------

inline constexpr std::string_view kHexHeader =
    "  Offset   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  Decoded text";
// The texts whose widths make the three columns.
inline constexpr std::string_view kHexOffsetSample = " 00000000  ";
inline constexpr std::string_view kHexBytesSample = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF  ";
inline constexpr std::string_view kHexTextSample = "DEADBEEFDEADBEEF ";

// A byte as the decoded-text column shows it: ASCII 0x20..0x7E, Latin-1
// 0xA0..0xFF, Windows-1252 0x80..0x9F; "." for controls, 0x7F and the five
// bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
char32_t decode_byte(uint8_t byte) noexcept;

// Rows of 16 bytes, a partial last row counting as one.
constexpr uint64_t hex_row_count(uint64_t bytes) noexcept { return bytes / 16 + (bytes % 16 != 0); }

struct HexRowText {
    std::string offset;      // " 00000010 "
    std::string hex;         // "41 42 " ...
    std::u32string decoded;  // one character per byte
};
// The texts of row `row` of `data` (which must hold that row).
HexRowText hex_row_text(std::span<const uint8_t> data, uint64_t row);

struct HexRowRange {
    uint64_t first = 0;
    uint64_t count = 0;
};
// The rows drawn for a viewport whose top lies `top` pixels below the
// widget's top and which is `height` high, with rows `row_height` apart:
// from the row whose band holds the top, ceil(height / row_height) + 1 rows,
// no further than the last row.
HexRowRange hex_visible_rows(double top, double height, double row_height, uint64_t rows) noexcept;

// --- Audio bars ---------------------------------------------------------------

inline constexpr int kAudioBarCount = 25;

// Relative bar heights in 0.3..1.0 from a seed (the duration in seconds).
std::array<float, kAudioBarCount> audio_bar_heights(uint64_t seed) noexcept;

struct AudioBarsState {
    std::array<float, kAudioBarCount> heights{};
    Instant start;
    uint64_t seed = 0;
    float time = 0;
    float last_tick = 0;
    bool playing = false;
    bool loading = false;

    static AudioBarsState create(uint64_t seed, bool playing, bool loading, Instant now);
    // Takes the record's values; true when the look changed (redraw).
    bool take(uint64_t seed, bool playing, bool loading);
    // A redraw at `now` while playing; true when the tick message is due
    // (more than 66 ms of wave time since the last one).
    bool frame(Instant now);
};

// Half the height of bar i in a widget `height` pixels high: a 2-pixel dot
// at rest, else the travelling wave of at most a fifth of min(height, 650) / 2.
float audio_bar_half_height(const AudioBarsState& state, int i, float height) noexcept;

}  // namespace kelvor
