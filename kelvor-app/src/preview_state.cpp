// The preview pane's state changes: loading a preview result into the
// viewport, the text, the raw bytes or a sound player, the tabs, the audio
// slider and the settings; and the figures the pane's view shows.

#include "kelvor/app/preview_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kelvor/app/app_state.hpp"
#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/app/task.hpp"
#include "kelvor/utils/overloaded.hpp"

namespace kelvor {

namespace {

// Empties what every load replaces; the player is closed.
void drop_content(PreviewState& pane) {
    pane.editor = PreviewState::Editor::Empty;
    // One line matches what count_lines reports for empty text.
    pane.editor_lines = 1;
    pane.raw.reset();
    pane.name.clear();
    pane.player.reset();
}

void set_flags(PreviewState& pane, const Result<void, ContentError>& result) {
    // On success both flags are false. Any other error value also leaves both false.
    pane.failed = !result && result.error() == ContentError::Failed;
    pane.unsupported = !result && result.error() == ContentError::Unsupported;
}

// The slider's seconds as whole seconds and nanoseconds, within 0..duration.
std::pair<uint64_t, uint32_t> split_seconds(double seconds, double duration) {
    // Rejects zero, negatives and NaN together, because each of them fails the > test.
    if (!(seconds > 0)) return {0, 0};  // NaN and negatives too
    // If the drag goes past the end, the seek stops at the track's end.
    seconds = std::min(seconds, duration);
    const double whole = std::floor(seconds);
    // Clamping to 999,999,999 keeps a fraction close to 1 from rounding up into a full second. For
    // example, 2.5 s gives {2, 500000000}.
    const auto nanos = static_cast<uint32_t>(std::min((seconds - whole) * 1e9, 999'999'999.0));
    return {static_cast<uint64_t>(whole), nanos};
}

std::string decimal(uint64_t value) { return std::to_string(value); }

}  // namespace

std::shared_ptr<PreviewServices> PreviewServices::standard() {
    auto services = std::make_shared<PreviewServices>();
    // Every viewport the pane creates through these services draws with the GPU renderer.
    services->new_viewport = [] { return new_renderer_viewport(); };
    // The system's device lives for the whole process; the pointer owns nothing.
    services->audio = std::shared_ptr<AudioDevice>(&system_audio_device(), [](AudioDevice*) {});
    return services;
}

std::string_view PreviewState::editor_text() const noexcept {
    switch (editor) {
        case Editor::RawText:
            // Views the loaded bytes in place without copying them. The view is valid only while
            // raw keeps them alive.
            return raw ? std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()) : std::string_view();
        case Editor::NotText: return kNotTextMessage;
        case Editor::Empty: break;
    }
    return {};
}

PreviewState new_preview_state(const PreviewServices& services) {
    PreviewState pane;
    // Without a factory, the pane falls back to a viewport that draws nothing and declines all
    // content.
    pane.viewport = services.new_viewport ? services.new_viewport() : new_unrendered_viewport();
    // Marking it dirty makes the first frame get drawn before any input arrives.
    pane.viewport->mark_dirty();
    // The id lets a later load scroll the text view back to the top.
    pane.scroll_id = next_widget_id();
    return pane;
}

// Accepts only well-formed UTF-8 whose ASCII and two-byte characters pass is_text_char. Empty
// input counts as text.
bool is_text(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Checks that q is still inside the text and holds a continuation byte in [lo, hi]. The
    // narrowed ranges used below rule out overlong and out-of-range forms.
    auto cont = [&](const unsigned char* q, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return q < end && *q >= lo && *q <= hi;
    };
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            if (!is_text_char(b)) return false;
            ++p;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!cont(p + 1)) return false;
            const char32_t c = char32_t(b & 0x1F) << 6 | (p[1] & 0x3F);
            if (!is_text_char(c)) return false;  // U+0080..U+009F but U+0085
            p += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
            // Three-byte characters are not checked against is_text_char; passing the byte checks
            // is enough.
            if (!cont(p + 1, lo, hi) || !cont(p + 2)) return false;
            p += 3;  // U+0800 and above: text
        } else if (b >= 0xF0 && b <= 0xF4) {
            const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
            // F0 needs 90 or higher to rule out overlong forms, and F4 allows at most 8F, so
            // nothing above U+10FFFF passes.
            if (!cont(p + 1, lo, hi) || !cont(p + 2) || !cont(p + 3)) return false;
            p += 4;
        } else {
            // Stray continuation bytes (80..BF), C0, C1 and lead bytes F5..FF mean the data is not
            // text.
            return false;
        }
    }
    return true;
}

// Counts LF, CR LF and a lone CR as one line break each, plus one. A trailing break adds an empty
// last line, so "a\n" gives 2.
uint64_t count_lines(std::string_view text) noexcept {
    uint64_t lines = 1;
    if (text.empty()) return lines;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Advancing past each hit keeps memchr from finding the same byte again. When p reaches end,
    // the length is zero and the loop stops.
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))); ++p) ++lines;
    // A CR ends a line of its own unless an LF follows it.
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)))); ++p) {
        // Worked case: "a\r\nb\rc" has one LF and two CRs. Only the second CR lacks a following
        // LF, so the count is 1 + 1 + 1 = 3.
        if (p + 1 == end || p[1] != '\n') ++lines;
    }
    return lines;
}

// Exactly one of the two flags is set. The viewport is emptied and shown, so the pane never keeps
// the previous preview beside an error.
static Task load_failure(PreviewState& pane, bool unsupported) {
    drop_content(pane);
    pane.unsupported = unsupported;
    pane.failed = !unsupported;
    pane.viewport->mark_dirty();
    pane.viewport->clear_preview();
    pane.tab = PreviewTab::Viewport;
    return Task::none();
}

Task load_preview_asset(PreviewState& pane, const Settings& settings, const PreviewServices& services,
                        PreviewAsset asset) {
    // The counter goes up for every asset, failures included.
    pane.loads += 1;
    return std::visit(
        Overloaded{
            [&](PreviewAsset::Unsupported&) { return load_failure(pane, true); },
            [&](PreviewAsset::Error&) { return load_failure(pane, false); },
            [&](PreviewAsset::RawFile& raw) -> Task {
                drop_content(pane);
                // The view built next points into the vector owned by this shared pointer. Moving
                // the pointer into pane.raw later does not move the bytes, so the view stays
                // valid.
                auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(raw.bytes));
                const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                if (is_text(text)) {
                    pane.editor = PreviewState::Editor::RawText;
                    pane.editor_lines = count_lines(text);
                    pane.tab = PreviewTab::Text;
                } else {
                    pane.editor = PreviewState::Editor::NotText;
                    pane.tab = PreviewTab::Binary;
                }
                // raw is set only after the text check, because drop_content above cleared it.
                pane.raw = std::move(bytes);
                pane.name = std::move(raw.name);
                pane.failed = pane.unsupported = false;
                pane.viewport->mark_dirty();
                pane.viewport->clear_preview();
                // Scrolls the text view back to the top so a new file does not open at the old
                // file's offset.
                return Task{Task::ScrollTo{pane.scroll_id, 0.0f}};
            },
            [&](PreviewAsset::Image& image) -> Task {
                drop_content(pane);
                pane.viewport->mark_dirty();
                // The viewport replaces what it showed with the image. Its result sets failed or
                // unsupported for the info bar.
                set_flags(pane, pane.viewport->set_preview_image(std::move(image.name), std::move(image.image)));
                pane.tab = PreviewTab::Viewport;
                return Task::none();
            },
            [&](PreviewAsset::Model& model) -> Task {
                drop_content(pane);
                pane.viewport->mark_dirty();
                set_flags(pane, pane.viewport->set_preview_model(std::move(model.name), std::move(model.model),
                                                                 std::move(model.images)));
                pane.tab = PreviewTab::Viewport;
                return Task::none();
            },
            [&](PreviewAsset::Material& material) -> Task {
                drop_content(pane);
                pane.viewport->mark_dirty();
                set_flags(pane,
                          pane.viewport->set_preview_images(std::move(material.name), std::move(material.images)));
                pane.tab = PreviewTab::Viewport;
                return Task::none();
            },
            [&](PreviewAsset::Sound& sound) -> Task {
                // These fields are reset by hand rather than through drop_content, because that
                // would close pane.player before open_audio_player can see it.
                pane.editor = PreviewState::Editor::Empty;
                pane.editor_lines = 1;
                pane.raw.reset();
                pane.name = std::move(sound.name);
                // On a device that holds one output at a time the old player
                // is closed first; elsewhere it plays until the new one starts.
                AudioDevice& device = services.audio ? *services.audio : system_audio_device();
                // The current player is passed in so the device can close it first when it holds a
                // single output.
                auto opened = open_audio_player(std::move(sound.audio), device, pane.player);
                if (opened) {
                    set_volume(**opened, settings.volume);
                    play(**opened);
                    // The new player has started; the old one closes now.
                    pane.player = std::move(*opened);
                    pane.failed = pane.unsupported = false;
                } else {
                    // After a failed open no player remains, so the Play and Pause messages do
                    // nothing.
                    pane.player.reset();
                    pane.unsupported = opened.error() == AudioPlayerError::Unsupported;
                    pane.failed = !pane.unsupported;
                }
                // The viewport keeps what it shows.
                pane.tab = PreviewTab::Audio;
                return Task::none();
            },
        },
        asset.value);
}

Task update_preview(PreviewState& pane, const Settings& settings, const PreviewServices& services,
                    PreviewMessage message) {
    // Computed once per message, because both viewport input and a settings change need it.
    const float far = far_from_setting(settings.far_clip);
    return std::visit(
        Overloaded{
            [&](PreviewMessage::SelectViewportTab&) { pane.tab = PreviewTab::Viewport; return Task::none(); },
            [&](PreviewMessage::SelectTextTab&) { pane.tab = PreviewTab::Text; return Task::none(); },
            [&](PreviewMessage::SelectBinaryTab&) { pane.tab = PreviewTab::Binary; return Task::none(); },
            [&](PreviewMessage::SelectAudioTab&) { pane.tab = PreviewTab::Audio; return Task::none(); },
            [&](PreviewMessage::Viewport& viewport) {
                pane.viewport->handle_input(std::move(viewport.input), far, settings.preview_controls);
                return Task::none();
            },
            [&](PreviewMessage::SeekChanged& seek) {
                pane.seek = seek.seconds;
                return Task::none();
            },
            [&](PreviewMessage::SeekReleased&) {
                // exchange clears the drag value, so the slider goes back to showing the player's
                // own position after the seek.
                const std::optional<double> value = std::exchange(pane.seek, std::nullopt);
                if (value && pane.player) {
                    // The slider's value is limited to the track's length in seconds. A player
                    // whose format is not timed reports 0 here, which makes every seek land at 0.
                    const double duration = double(audio_figures(pane.player.get()).duration_ms) / 1000.0;
                    const auto [secs, nanos] = split_seconds(*value, duration);
                    seek_audio_player(*pane.player, secs, nanos);
                }
                return Task::none();
            },
            [&](PreviewMessage::Play&) {
                if (pane.player) play(*pane.player);
                return Task::none();
            },
            [&](PreviewMessage::Pause&) {
                if (pane.player) pause(*pane.player);
                return Task::none();
            },
            [&](PreviewMessage::Loaded& loaded) {
                // A Loaded message without an asset is handled as a failed load.
                if (!loaded.asset) return load_preview_asset(pane, settings, services, PreviewAsset{PreviewAsset::Error{}});
                return load_preview_asset(pane, settings, services, std::move(*loaded.asset));
            },
            [&](PreviewMessage::PreviewSelection&) { return Task::deliver(Message{Message::PreviewSelection{}}); },
            [&](PreviewMessage::SettingsChanged&) {
                // After settings change, the volume and the far clip distance are applied again to
                // what is already loaded.
                if (pane.player) set_volume(*pane.player, settings.volume);
                pane.viewport->apply_far(far);
                return Task::none();
            },
        },
        message.value);
}

// --- What the pane's view shows ---------------------------------------------

AudioFigures audio_figures(AudioPlayer* player) {
    // A null player gives default figures.
    AudioFigures figures;
    if (!player) return figures;
    figures.channels = player->channels;
    figures.sample_rate = player->sample_rate;
    const uint64_t length = player->samples.size();
    // The position is clamped to the sample count so the time shown never passes the duration.
    const uint64_t at = std::min(position(*player), length);
    // A paused player, or one at its end, does not count as playing. The comparison uses the raw
    // position, not the clamped one.
    figures.playing = !player->paused && position(*player) != length;
    const uint32_t block = player->effective_block_align();
    const bool timed = player->format == AudioFormat::Pcm || player->format == AudioFormat::IeeeFloat;
    // A divisor of 0 shows 00:00:00 rather than dividing by it.
    if (!timed || block == 0 || player->sample_rate == 0) return figures;
    // Divides down to whole frames before scaling to milliseconds. For example, 441,000 bytes with
    // a block of 4 at 44,100 Hz gives 110,250 frames, which is 2,500 ms.
    figures.duration_ms = length / block * 1000 / player->sample_rate;
    figures.position_ms = at / block * 1000 / player->sample_rate;
    return figures;
}

// A dragged value takes precedence over the player position, so the slider follows the drag until
// it is released.
SliderFigures slider_figures(const AudioFigures& audio, std::optional<double> dragged) {
    SliderFigures slider;
    const uint64_t whole = audio.duration_ms / 1000;
    // Splitting into seconds and milliseconds keeps the fraction exact for large values. 2,500 ms
    // becomes 2.5.
    slider.max = double(whole) + double(audio.duration_ms % 1000) / 1000.0;
    // Tracks of up to a minute step in hundredths of a second, and longer ones in whole seconds.
    slider.step = slider.max <= 60.0 ? 0.01 : 1.0;
    const double at = dragged ? *dragged
                              : double(audio.position_ms / 1000) + double(audio.position_ms % 1000) / 1000.0;
    // NaN becomes 0 before clamping, because std::clamp leaves NaN unchanged.
    slider.value = std::clamp(std::isnan(at) ? 0.0 : at, 0.0, slider.max);
    return slider;
}

std::string time_text(double seconds) {
    // Negative and NaN values show as 0. The upper bound keeps the conversion to an integer within
    // range.
    const uint64_t s = seconds > 0 ? uint64_t(std::min(seconds, 1e15)) : 0;
    char text[64];
    // For example, 3725.9 s truncates to 3725 and prints "01:02:05". Hours are not wrapped at 24.
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s % 3600 / 60), static_cast<unsigned long long>(s % 60));
    return text;
}

std::string channels_text(uint32_t channels, uint32_t sample_rate) {
    return decimal(channels) + " Ch, " + decimal(sample_rate);
}

InfoBar info_bar(const PreviewState& pane, const AudioFigures& audio) {
    InfoBar bar;
    // A failed load shows a placeholder instead of the name, and the name is flagged to be shown
    // in amber.
    bar.name = "Name: " + (pane.failed ? std::string("<failed to load>") : pane.name);
    bar.name_amber = pane.failed;
    if (pane.failed) {
        bar.right = "(Error)";
    } else if (pane.unsupported) {
        bar.right = "(Unsupported)";
    } else if (pane.tab == PreviewTab::Binary) {
        // The size prints in upper-case hex with at least two digits: 5 bytes show as "0x05" and
        // 255 as "0xFF".
        char text[32];
        std::snprintf(text, sizeof text, "Size: 0x%02llX",
                      static_cast<unsigned long long>(pane.raw ? pane.raw->size() : 0));
        bar.right = text;
    } else if (pane.tab == PreviewTab::Audio && pane.player) {
        bar.right = channels_text(audio.channels, audio.sample_rate);
    } else if (pane.tab == PreviewTab::Text) {
        bar.right = "Lines: " + decimal(pane.editor_lines);
    }
    return bar;
}

std::vector<InfoRow> info_rows(const PreviewState& pane, const ViewportContentInfo& content) {
    // An error or unsupported state replaces every other row with a single status row.
    if (pane.failed || pane.unsupported)
        return {{"Status", pane.failed ? "<failed to load>" : "<not supported for preview>"}};
    // A missing or empty content name shows as "N/A".
    const std::string name = content.name && !content.name->empty() ? *content.name : "N/A";
    const std::string scale = decimal(content.zoom_percent) + "%";
    switch (content.kind) {
        case ViewportContentKind::None: return {{"Name", "N/A"}};
        case ViewportContentKind::Image:
            return {{"Name", name},
                    {"Width", decimal(content.width)},
                    {"Height", decimal(content.height)},
                    {"Scale", scale}};
        case ViewportContentKind::MaterialImages: {
            std::vector<InfoRow> rows{{"Name", name}};
            // The index is zero-based, so index 1 of 5 images reads "2 of 5".
            rows.push_back({"Image", content.image_count == 0 ? std::string("0 of 0")
                                                              : decimal(content.image_index + 1) + " of " +
                                                                    decimal(content.image_count)});
            // An image that cannot be displayed stops the list after the status row, so no usage
            // or size rows appear.
            if (content.image_count != 0 && !content.image_displayable) {
                rows.push_back({"Status", "Unable to preview this image"});
                return rows;
            }
            // With no images, usage, width and height read as Unknown, 0 and 0.
            rows.push_back({"Usage", content.image_count == 0 ? std::string("Unknown")
                                                              : std::string(usage_display_name(content.image_usage))});
            rows.push_back({"Width", decimal(content.image_count == 0 ? 0 : content.width)});
            rows.push_back({"Height", decimal(content.image_count == 0 ? 0 : content.height)});
            rows.push_back({"Scale", scale});
            return rows;
        }
        case ViewportContentKind::Model:
            return {{"Name", name},
                    {"Meshes", decimal(content.mesh_count)},
                    {"Verts", decimal(content.vertex_count)},
                    {"Tris", decimal(content.face_count)},
                    {"Bones", decimal(content.bone_count)}};
    }
    return {};
}

// The tab that is already selected always stays enabled. That way a failed sound load still leaves
// its Audio tab enabled, and text and binary remain switchable between each other.
bool tab_enabled(const PreviewState& pane, PreviewTab tab) {
    const bool raw = pane.raw != nullptr, player = pane.player != nullptr;
    switch (tab) {
        // Viewport content leaves neither raw bytes nor a player behind, so holding either one
        // disables this tab.
        case PreviewTab::Viewport: return !raw && !player;
        case PreviewTab::Text:
        case PreviewTab::Binary:
            return (raw && !player) || pane.tab == PreviewTab::Text || pane.tab == PreviewTab::Binary;
        case PreviewTab::Audio: return player || pane.tab == PreviewTab::Audio;
    }
    return false;
}

// --- A viewport without a renderer --------------------------------------------

namespace {

// Keeps only the reported size and a dirty flag. It declines all content, so a pane using it marks
// every image, model or material load as unsupported.
class UnrenderedViewport final : public PreviewViewport {
public:
    std::optional<ViewportBounds> bounds() const override { return bounds_; }
    bool dirty() const override { return dirty_; }
    ViewportFrame render_frame() override { return {}; }
    const ViewportFrame& frame() const override { return no_frame_; }
    uint64_t frame_serial() const override { return 0; }
    void handle_input(ViewportEvent input, float, PreviewControls) override {
        // The bounds stay empty until the first Resized event.
        if (auto* resized = std::get_if<viewport_event::Resized>(&input)) bounds_ = resized->bounds;
        // A rendered frame clears the flag. Every other event, including a resize, asks for
        // another frame.
        if (std::holds_alternative<viewport_event::FrameRendered>(input)) dirty_ = false;
        else dirty_ = true;
    }
    void mark_dirty() override { dirty_ = true; }
    void clear_preview() override {}
    Result<void, ContentError> set_preview_image(std::string, Image) override {
        return err(ContentError::Unsupported);
    }
    Result<void, ContentError> set_preview_model(std::string, Model, std::vector<std::optional<Image>>) override {
        return err(ContentError::Unsupported);
    }
    Result<void, ContentError> set_preview_images(std::string,
                                                  std::vector<std::pair<MaterialTextureUsage, Image>>) override {
        return err(ContentError::Unsupported);
    }
    void apply_far(float) override { dirty_ = true; }
    ViewportContentInfo content_info() const override { return {}; }

private:
    const ViewportFrame no_frame_{};
    std::optional<ViewportBounds> bounds_;
    bool dirty_ = true;
};

}  // namespace

std::unique_ptr<PreviewViewport> new_unrendered_viewport() { return std::make_unique<UnrenderedViewport>(); }

}  // namespace kelvor
