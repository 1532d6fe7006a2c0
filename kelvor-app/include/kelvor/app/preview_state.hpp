#pragma once
// The state of one preview pane and the figures its view shows, as plain
// C++: the renderer sits behind PreviewViewport and the sound behind the
// player's AudioDevice, so the pane's update runs without a window or a GPU.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvor/app/message.hpp"
#include "kelvor/app/preview_viewport.hpp"
#include "kelvor/audio/audio_player.hpp"

namespace kelvor {

struct PreviewAsset;
struct Settings;
struct Task;

enum class PreviewTab : uint8_t { Viewport = 0, Text = 1, Binary = 2, Audio = 3 };

// What a pane reaches the outside world through.
struct PreviewServices {
    // The viewport of a new pane.
    std::function<std::unique_ptr<PreviewViewport>()> new_viewport;
    // Where players open their output.
    std::shared_ptr<AudioDevice> audio;

    // The GPU renderer where the build has one, and the system's sound device.
    static std::shared_ptr<PreviewServices> standard();
};

struct PreviewState {
    // The audio slider's value while it is dragged, in seconds; none: idle.
    std::optional<double> seek;
    std::unique_ptr<PreviewViewport> viewport;
    // The Text tab's content: nothing, the raw bytes themselves (they are
    // text; never copied), or the not-a-text line. Its line count.
    enum class Editor : uint8_t { Empty, RawText, NotText };
    Editor editor = Editor::Empty;
    uint64_t editor_lines = 1;
    // Shown in the information bar; set by raw and sound loads.
    std::string name;
    // The bytes of a raw load, for the Binary tab.
    std::shared_ptr<const std::vector<uint8_t>> raw;
    std::unique_ptr<AudioPlayer> player;
    // The Text and Binary tabs' scrollable.
    WidgetId scroll_id = 0;
    bool failed = false;
    bool unsupported = false;
    PreviewTab tab = PreviewTab::Viewport;
    // Raised by every load, so views know when the content changed.
    uint64_t loads = 0;

    // The whole text of the Text tab.
    std::string_view editor_text() const noexcept;
};

// A pane as it opens: empty text, a new dirty viewport, a new scroll id.
PreviewState new_preview_state(const PreviewServices& services);

// The text shown for bytes that are not text.
inline constexpr std::string_view kNotTextMessage = "<This asset can't be represented as text>";

// The characters a raw asset's text may hold: U+0009..U+000D, U+001F,
// U+0020..U+007E, U+0085 and U+00A0 and above.
constexpr bool is_text_char(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x1F || (c >= 0x20 && c <= 0x7E) || c == 0x85 || c >= 0xA0;
}
// Valid UTF-8 (no surrogates, no overlong forms) whose every character
// passes is_text_char.
bool is_text(std::string_view bytes) noexcept;
// Lines of a text as its editor shows them: line breaks (LF, CR LF, CR) + 1.
uint64_t count_lines(std::string_view text) noexcept;

// One preview message for a present pane. Returns the pane's task: the
// scroll to the top after a raw load, Message::PreviewSelection for
// PreviewSelection, none otherwise.
Task update_preview(PreviewState& pane, const Settings& settings, const PreviewServices& services,
                    PreviewMessage message);
// Puts one preview result into the pane (a null asset counts as Error).
Task load_preview_asset(PreviewState& pane, const Settings& settings, const PreviewServices& services,
                        PreviewAsset asset);

// --- What the pane's view shows ---------------------------------------------

// The player's figures, computed on every view.
struct AudioFigures {
    uint64_t duration_ms = 0;
    uint64_t position_ms = 0;
    bool playing = false;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
};
// Duration and position by (bytes / block alignment) x 1000 / rate; 0 when
// there is no player, the format is neither PCM nor float, or a divisor is 0.
AudioFigures audio_figures(AudioPlayer* player);

struct SliderFigures {
    double max = 0;    // the duration in seconds
    double step = 0;   // 0.01 up to 60 seconds, 1.0 above
    double value = 0;  // the dragged value or the position, within 0..max
};
SliderFigures slider_figures(const AudioFigures& audio, std::optional<double> dragged);

// "{:02}:{:02}:{:02}" of whole seconds; negative values as 0.
std::string time_text(double seconds);
// "{} Ch, {}".
std::string channels_text(uint32_t channels, uint32_t sample_rate);

struct InfoBar {
    std::string name;  // "Name: ..."
    bool name_amber = false;
    std::string right;
};
// The information bar of the Text, Binary and Audio tabs.
InfoBar info_bar(const PreviewState& pane, const AudioFigures& audio);

struct InfoRow {
    std::string label;
    std::string value;
};
// The information panel over the viewport.
std::vector<InfoRow> info_rows(const PreviewState& pane, const ViewportContentInfo& content);

// Whether the tab's button is enabled.
bool tab_enabled(const PreviewState& pane, PreviewTab tab);

// The seed of the audio bars: the duration in whole seconds.
inline uint64_t audio_bars_seed(const AudioFigures& audio) { return audio.duration_ms / 1000; }

}  // namespace kelvor
