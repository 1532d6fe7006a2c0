// The preview pane's state without a window: loads of every preview kind
// against a recording viewport and a fake sound device, the audio slider,
// the settings and the texts of the view.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "audio/fake_audio_device.hpp"
#include "kelvor/app/app_state.hpp"
#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/preview_state.hpp"
#include "kelvor/app/update.hpp"

namespace kelvor {
namespace {

using namespace std::chrono_literals;

// What a content setter of the viewport answers.
using ContentResult = Result<void, ContentError>;
namespace outcome {
// Each content setter of a RecordingViewport returns one of these three outcomes, chosen when the
// fixture is built.
const ContentResult Shown{};
const ContentResult Unsupported = err(ContentError::Unsupported);
const ContentResult Failed = err(ContentError::Failed);
}  // namespace outcome

// Records what the pane asks of its viewport and answers with `result`.
class RecordingViewport final : public PreviewViewport {
public:
    // Every content setter answers with this one result_, so each fixture tests a single renderer
    // outcome for image, model and material loads alike.
    explicit RecordingViewport(ContentResult result) : result_(result) {}
    // With no bounds reported, the pane gets no layout from this viewport.
    std::optional<ViewportBounds> bounds() const override { return std::nullopt; }
    // The viewport counts as dirty once mark_dirty has been called at least once.
    bool dirty() const override { return dirty_marks > 0; }
    ViewportFrame render_frame() override { return {}; }
    const ViewportFrame& frame() const override { return frame_; }
    uint64_t frame_serial() const override { return 0; }
    // Only the variant index of the event is kept. The far value and control scheme are kept as
    // given, so tests can check what the pane passes along with the current settings.
    void handle_input(ViewportEvent input, float far, PreviewControls scheme) override {
        inputs.push_back(input.index());
        last_far = far;
        last_scheme = scheme;
    }
    void mark_dirty() override { ++dirty_marks; }
    void clear_preview() override { ++clears; }
    // Each setter logs its content kind as "image", "model" or "material", so tests can see which
    // setter the pane chose.
    ContentResult set_preview_image(std::string, Image) override { return set("image"); }
    ContentResult set_preview_model(std::string, Model, std::vector<std::optional<Image>>) override {
        return set("model");
    }
    ContentResult set_preview_images(std::string, std::vector<std::pair<MaterialTextureUsage, Image>>) override {
        return set("material");
    }
    // Every far value the pane applies is appended in order, so a test can check both the count
    // and the values.
    void apply_far(float far) override { fars.push_back(far); }
    ViewportContentInfo content_info() const override { return {}; }

    int dirty_marks = 0;
    int clears = 0;
    std::vector<std::string> contents;
    std::vector<size_t> inputs;
    std::vector<float> fars;
    float last_far = 0;
    PreviewControls last_scheme = PreviewControls::Maya;

private:
    // Shared by the three content setters: it records the kind and returns the fixed outcome.
    ContentResult set(const char* what) {
        contents.emplace_back(what);
        return result_;
    }
    ContentResult result_;
    // The frame is a default-constructed constant, because these tests never inspect rendering.
    const ViewportFrame frame_;
};

struct Fixture {
    // The viewport factory keeps a raw pointer to the viewport it hands out. Tests read viewport
    // right after construction, so they depend on new_preview_state calling the factory. The
    // lambda captures this, so a Fixture must stay where it was built.
    explicit Fixture(ContentResult renderer = outcome::Shown) {
        services.audio = device;
        services.new_viewport = [this, renderer] {
            auto v = std::make_unique<RecordingViewport>(renderer);
            viewport = v.get();
            return v;
        };
        pane = new_preview_state(services);
    }
    // The asset is wrapped in a shared_ptr inside a Loaded message and run through update_preview.
    // The resulting task is returned so tests can inspect the scroll it requests.
    Task load(PreviewAsset asset) {
        return update_preview(pane, settings, services,
                              PreviewMessage{PreviewMessage::Loaded{std::make_shared<PreviewAsset>(std::move(asset))}});
    }
    // Sends any other preview message through the same update path, using the fixture's settings
    // and services.
    Task send(PreviewMessage::Value message) { return update_preview(pane, settings, services, PreviewMessage{message}); }

    // The fake device is shared with the services, so tests can set refusals and read the
    // open/close counts on it.
    std::shared_ptr<test::FakeAudioDevice> device = std::make_shared<test::FakeAudioDevice>();
    PreviewServices services;
    RecordingViewport* viewport = nullptr;
    Settings settings;
    PreviewState pane;
};

// Builds silent 16-bit PCM data. The byte count is floor(seconds * rate) * channels * 2, so 2
// channels at 48000 Hz for 1 s is 192000 bytes.
Audio pcm16(uint32_t channels, uint32_t rate, double seconds) {
    Audio a;
    a.channels = channels;
    a.sample_rate = rate;
    a.bits_per_sample = 16;
    a.data.assign(size_t(seconds * rate) * channels * 2, 0);
    return a;
}

// Sounds are named "hit.wav" and raw files "a.bin", and the name checks in the tests below expect
// these names.
PreviewAsset sound(Audio audio) { return PreviewAsset{PreviewAsset::Sound{"hit.wav", std::move(audio)}}; }
PreviewAsset raw(std::string bytes) {
    return PreviewAsset{PreviewAsset::RawFile{"a.bin", std::vector<uint8_t>(bytes.begin(), bytes.end())}};
}
// The image, model and material assets carry empty content. The renderer outcome comes from
// RecordingViewport, not from the data.
PreviewAsset image() { return PreviewAsset{PreviewAsset::Image{"a.png", Image{}}}; }
PreviewAsset model() { return PreviewAsset{PreviewAsset::Model{"m", Model{}, {}}}; }
PreviewAsset material() { return PreviewAsset{PreviewAsset::Material{"mat", {}}}; }

// The accepted control characters are tab, CR, LF, VT, FF, U+001F and U+0085. Other C0 and C1
// controls and DEL are refused, as is any malformed UTF-8. An empty string counts as text.
TEST(PreviewState, IsTextTable) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {std::string("a\0b", 3), false},         // U+0000
        {"a\x1b[0m", false},                     // U+001B
        {"\x1f", true},                          // U+001F
        {"\x1c", false},                         // U+001C
        {"tab\there\r\nline\n", true},           // tabs and CRLF
        {"\x0b\x0c", true},                      // VT, FF
        {"\x7f", false},
        {"\xc2\x85", true},                      // U+0085
        {"\xc2\x80", false},                     // U+0080
        {"\xc2\x9f", false},                     // U+009F
        {"\xc2\xa0", true},                      // U+00A0
        {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xff", false},                         // invalid byte
        {"\xc0\x80", false},                     // overlong
        {"\xe0\x80\xaf", false},                 // overlong
        {"\xed\xa0\x80", false},                 // surrogate
        {"\xf4\x90\x80\x80", false},             // above U+10FFFF
        {"\xe2\x82", false},                     // cut short
        {"abc\xc3", false},
    };
    // PrintToString shows the exact bytes of a failing case, including the embedded NUL.
    for (const auto& [bytes, text] : cases) EXPECT_EQ(is_text(bytes), text) << testing::PrintToString(bytes);
}

// The renderer's Unsupported and Failed outcomes set the pane's unsupported and failed flags. The
// sound device's refusals set the same flags, and a non-PCM format counts as failed. Only raw
// files, errors and unsupported assets clear the viewport. Image, model and material loads replace
// its content instead.
TEST(PreviewState, LoadsEveryKindWithTheRendererAndPlayerOutcomes) {
    namespace R = outcome;
    struct Case {
        const char* what;
        std::function<PreviewAsset()> asset;
        ContentResult renderer;
        std::optional<AudioOpenError> refuse_open;
        bool failed, unsupported;
        PreviewTab tab;
        bool raw, player, cleared;
    };
    const Case cases[] = {
        {"unsupported", [] { return PreviewAsset{PreviewAsset::Unsupported{}}; }, R::Shown, {}, false, true,
         PreviewTab::Viewport, false, false, true},
        {"error", [] { return PreviewAsset{PreviewAsset::Error{}}; }, R::Shown, {}, true, false, PreviewTab::Viewport,
         false, false, true},
        {"raw text", [] { return raw("hello\r\n"); }, R::Shown, {}, false, false, PreviewTab::Text, true, false, true},
        {"raw binary", [] { return raw(std::string("\0\1", 2)); }, R::Shown, {}, false, false, PreviewTab::Binary,
         true, false, true},
        {"image shown", image, R::Shown, {}, false, false, PreviewTab::Viewport, false, false, false},
        {"image unsupported", image, R::Unsupported, {}, false, true, PreviewTab::Viewport, false, false, false},
        {"image failed", image, R::Failed, {}, true, false, PreviewTab::Viewport, false, false, false},
        {"model shown", model, R::Shown, {}, false, false, PreviewTab::Viewport, false, false, false},
        {"model failed", model, R::Failed, {}, true, false, PreviewTab::Viewport, false, false, false},
        {"material unsupported", material, R::Unsupported, {}, false, true, PreviewTab::Viewport, false, false, false},
        {"sound played", [] { return sound(pcm16(2, 48000, 1)); }, R::Shown, {}, false, false, PreviewTab::Audio,
         false, true, false},
        {"sound, no device", [] { return sound(pcm16(2, 48000, 1)); }, R::Shown, AudioOpenError::Unsupported, false,
         true, PreviewTab::Audio, false, false, false},
        {"sound, device failed", [] { return sound(pcm16(2, 48000, 1)); }, R::Shown, AudioOpenError::Failed, true,
         false, PreviewTab::Audio, false, false, false},
        {"sound, not PCM", [] {
             Audio a = pcm16(2, 48000, 1);
             a.format = AudioFormat::MsAdpcm;
             return sound(std::move(a));
         },
         R::Shown, {}, true, false, PreviewTab::Audio, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.renderer);
        // The refusal is set before the load, so the player open inside the load sees it.
        f.device->refuse_open = c.refuse_open;
        // Every load starts from a pane that shows a played sound and raw bytes.
        f.pane.raw = std::make_shared<const std::vector<uint8_t>>(3, uint8_t(1));
        f.pane.failed = true;
        // Clears are counted from here, so any clear made while the pane was built does not count
        // toward the load.
        const int clears = f.viewport->clears;
        const Task task = f.load(c.asset());
        EXPECT_EQ(f.pane.failed, c.failed);
        EXPECT_EQ(f.pane.unsupported, c.unsupported);
        EXPECT_EQ(f.pane.tab, c.tab);
        EXPECT_EQ(f.pane.raw != nullptr, c.raw);
        EXPECT_EQ(f.pane.player != nullptr, c.player);
        EXPECT_EQ(f.viewport->clears > clears, c.cleared);
        const auto* scroll = task.get_if<Task::ScrollTo>();
        // Only raw loads return a ScrollTo, and it is aimed at the pane's own scroll widget.
        EXPECT_EQ(scroll != nullptr, c.raw);
        if (scroll) {
            EXPECT_EQ(scroll->widget, f.pane.scroll_id);
        }
    }
}

TEST(PreviewState, RawTextAndBinaryShowTheirTexts) {
    Fixture f;
    // An empty file still counts as text, so it opens on the Text tab with an empty editor.
    f.load(raw(""));
    EXPECT_EQ(f.pane.tab, PreviewTab::Text);
    EXPECT_EQ(f.pane.editor_text(), "");
    EXPECT_EQ(f.pane.raw->size(), 0u);
    f.load(raw("a\nb\r\nc\rd"));
    EXPECT_EQ(f.pane.editor_text(), "a\nb\r\nc\rd");
    // LF, CRLF and a lone CR each end a line, so "a\nb\r\nc\rd" counts as 4 lines. The text itself
    // is kept unchanged.
    EXPECT_EQ(f.pane.editor_lines, 4u);
    EXPECT_EQ(f.pane.name, "a.bin");
    f.load(raw(std::string("ok\0", 3)));
    EXPECT_EQ(f.pane.tab, PreviewTab::Binary);
    // Binary content shows a fixed message in the editor while raw keeps all 3 bytes.
    EXPECT_EQ(f.pane.editor_text(), kNotTextMessage);
    EXPECT_EQ(f.pane.raw->size(), 3u);
}

TEST(PreviewState, SoundOverAModelKeepsTheModelAndReplacesThePlayer) {
    Fixture f;
    f.load(model());
    ASSERT_EQ(f.viewport->contents, std::vector<std::string>{"model"});
    const int clears = f.viewport->clears, marks = f.viewport->dirty_marks;
    f.load(sound(pcm16(2, 48000, 1)));
    // A sound over a model neither clears nor marks the viewport dirty, and sets no new content,
    // so the model stays on screen.
    EXPECT_EQ(f.viewport->clears, clears);
    EXPECT_EQ(f.viewport->dirty_marks, marks);
    EXPECT_EQ(f.viewport->contents.size(), 1u);
    EXPECT_EQ(f.pane.tab, PreviewTab::Audio);
    EXPECT_EQ(f.pane.name, "hit.wav");
    ASSERT_TRUE(f.pane.player);
    EXPECT_FALSE(f.pane.player->paused);           // plays at once
    EXPECT_EQ(f.device->last()->gain, 19660);      // at the setting's volume
    // A second sound opens its player before the first one closes.
    f.load(sound(pcm16(1, 22050, 1)));
    // Two opens and one close with a single output left show that the second player opened before
    // the first closed.
    EXPECT_EQ(f.device->opened, 2);
    EXPECT_EQ(f.device->closed, 1);
    EXPECT_EQ(f.device->outputs.size(), 1u);
    // A failed sound leaves no player.
    f.device->refuse_open = AudioOpenError::Failed;
    f.load(sound(pcm16(1, 22050, 1)));
    // When the open fails, the old player is not kept either, so no output remains on the device.
    EXPECT_FALSE(f.pane.player);
    EXPECT_TRUE(f.device->outputs.empty());
}

// A second sound previewed while the first plays, on devices that take
// several outputs and on devices that hold one at a time: the second plays
// either way; where the device allows it, it opens before the first closes.
TEST(PreviewState, SecondSoundPlaysOnADeviceThatOpensOnce) {
    // most_open is the largest number of outputs the fake held at once. A value of 1 shows the
    // first output was closed before the second opened.
    const std::pair<std::optional<AudioOpenError>, size_t> cases[] = {
        {std::nullopt, 2},               // both open for a moment
        {AudioOpenError::Failed, 1},     // SDL's dummy driver refuses so
        {AudioOpenError::Unsupported, 1},
    };
    for (const auto& [refusal, most_open] : cases) {
        // The trace shows -1 for the case without a refusal, or the refusal's enum value.
        SCOPED_TRACE(refusal ? int(*refusal) : -1);
        Fixture f;
        f.device->refuse_second_open = refusal;
        f.load(sound(pcm16(2, 48000, 1)));
        ASSERT_TRUE(f.pane.player);
        f.load(sound(pcm16(1, 22050, 2)));
        EXPECT_FALSE(f.pane.failed);
        EXPECT_FALSE(f.pane.unsupported);
        ASSERT_TRUE(f.pane.player);
        EXPECT_EQ(f.pane.player->sample_rate, 22050u);
        EXPECT_FALSE(f.pane.player->paused);
        EXPECT_EQ(f.device->outputs.size(), 1u);
        EXPECT_EQ(f.device->most_open, most_open);
        // The info bar's right side reports the channels and rate of the second sound, not the
        // first.
        EXPECT_EQ(info_bar(f.pane, audio_figures(f.pane.player.get())).right, "1 Ch, 22050");
    }
}

TEST(PreviewState, SeekPlayPauseAndSettings) {
    Fixture f;
    f.load(sound(pcm16(2, 48000, 3)));
    auto* out = f.device->last();
    ASSERT_NE(out, nullptr);
    const size_t calls = out->calls.size();
    // A release with no pending drag value makes no device call.
    f.send(PreviewMessage::SeekReleased{});  // without a drag: nothing
    EXPECT_EQ(out->calls.size(), calls);

    f.send(PreviewMessage::SeekChanged{1.5});
    EXPECT_EQ(f.pane.seek, 1.5);
    // SeekChanged only stores the drag value, and the release applies it and clears it. 1.5 s at
    // 48000 Hz over 2 channels gives 1.5 * 48000 * 2 = 288000, so position counts interleaved
    // samples.
    f.send(PreviewMessage::SeekReleased{});
    EXPECT_FALSE(f.pane.seek);
    EXPECT_EQ(position(*f.pane.player), 288000u);
    f.send(PreviewMessage::SeekChanged{99.0});  // past the end: the end
    f.send(PreviewMessage::SeekReleased{});
    // A seek past the end stops at samples.size(), and the player then reports that it is not
    // playing.
    EXPECT_EQ(position(*f.pane.player), f.pane.player->samples.size());
    EXPECT_FALSE(audio_figures(f.pane.player.get()).playing);
    // Play at the end restarts from position 0.
    f.send(PreviewMessage::Play{});  // from the start again
    EXPECT_EQ(position(*f.pane.player), 0u);
    // Advancing the fake device by one second moves playback to 1000 ms.
    f.device->advance(1s);
    EXPECT_EQ(audio_figures(f.pane.player.get()).position_ms, 1000u);
    f.send(PreviewMessage::Pause{});
    EXPECT_TRUE(f.pane.player->paused);
    f.send(PreviewMessage::SeekChanged{-3.0});  // negative: the start
    f.send(PreviewMessage::SeekReleased{});
    // A negative seek lands at 0, and a paused player stays paused after the seek.
    EXPECT_EQ(position(*f.pane.player), 0u);
    EXPECT_TRUE(f.pane.player->paused);

    f.settings.volume = 50;
    f.settings.far_clip = 5;
    f.send(PreviewMessage::SettingsChanged{});
    // A volume setting of 50 gives this gain. The sound's default volume gave 19660 above.
    EXPECT_EQ(out->gain, 0x7FFF);
    // SettingsChanged applies the far clip once. A setting of 5 reaches the viewport as 10000.
    EXPECT_EQ(f.viewport->fars, std::vector<float>{10000.0f});

    f.settings.preview_controls = PreviewControls::Blender;
    f.settings.far_clip = 2000000;
    f.send(PreviewMessage::Viewport{viewport_event::ToggleGrid{}});
    // A viewport event carries the current far value and control scheme. A far-clip setting of
    // 2000000 is passed as 1000000.
    EXPECT_EQ(f.viewport->last_far, 1000000.0f);
    EXPECT_EQ(f.viewport->last_scheme, PreviewControls::Blender);
}

TEST(PreviewState, BodyOpensClosesAndDropsMessagesWithoutAPane) {
    AppDescription d;
    BodyState body = BodyState::fresh();
    const PreviewServices& services = AppServices{}.preview_services();
    Task t = update_list_and_preview(body, d, services, BodyMessage{BodyMessage::Preview{PreviewMessage{
                                                            PreviewMessage::Loaded{std::make_shared<PreviewAsset>(
                                                                PreviewAsset{PreviewAsset::Error{}})}}}});
    // With no pane open, a Loaded message is dropped: no task results and no pane is created.
    EXPECT_TRUE(t.is_none());
    EXPECT_FALSE(body.preview);
    t = update_list_and_preview(body, d, services, BodyMessage{BodyMessage::TogglePreview{}});
    ASSERT_TRUE(body.preview);
    // Opening the pane delivers a PreviewSelection message.
    ASSERT_NE(t.get_if<Task::Deliver>(), nullptr);
    EXPECT_TRUE(t.get_if<Task::Deliver>()->message.is<Message::PreviewSelection>());
    const WidgetId scroll = body.preview->scroll_id;
    t = update_list_and_preview(body, d, services, BodyMessage{BodyMessage::ShowPreview{}});
    // ShowPreview on an open pane keeps the same pane, as the unchanged scroll id shows.
    EXPECT_EQ(body.preview->scroll_id, scroll);  // kept
    t = update_list_and_preview(body, d, services,
                                BodyMessage{BodyMessage::Preview{PreviewMessage{PreviewMessage::PreviewSelection{}}}});
    EXPECT_TRUE(t.get_if<Task::Deliver>()->message.is<Message::PreviewSelection>());
    t = update_list_and_preview(body, d, services, BodyMessage{BodyMessage::DetachPreview{}});
    // Detaching closes the in-body pane and delivers a message that opens the separate preview
    // window.
    EXPECT_FALSE(body.preview);
    EXPECT_TRUE(t.get_if<Task::Deliver>()->message.is<Message::OpenPreviewWindow>());
    t = update_list_and_preview(body, d, services, BodyMessage{BodyMessage::TogglePreview{}});
    EXPECT_TRUE(body.preview);
    // Reopening builds a fresh pane with a new scroll id.
    EXPECT_NE(body.preview->scroll_id, scroll);
    t = update_list_and_preview(body, d, services, BodyMessage{BodyMessage::TogglePreview{}});
    EXPECT_FALSE(body.preview);
    // Toggling an open pane closes it and returns no task.
    EXPECT_TRUE(t.is_none());
}

TEST(PreviewView, TimesSlidersAndInformationTexts) {
    // 4505 s is 1 h 15 min 5 s. Fractions are dropped, and negative or NaN times show as zero.
    EXPECT_EQ(time_text(4505), "01:15:05");
    EXPECT_EQ(time_text(4505.99), "01:15:05");
    EXPECT_EQ(time_text(-2), "00:00:00");
    EXPECT_EQ(time_text(std::nan("")), "00:00:00");
    EXPECT_EQ(channels_text(2, 44100), "2 Ch, 44100");

    AudioFigures audio;
    audio.duration_ms = 45000;
    // A 45 s sound gets a 0.01 s slider step, and a 61 s sound gets whole seconds.
    EXPECT_EQ(slider_figures(audio, std::nullopt).step, 0.01);
    audio.duration_ms = 61000;
    EXPECT_EQ(slider_figures(audio, std::nullopt).step, 1.0);
    // A drag value of 70 on a 61 s sound is held at 61, and -1 is raised to 0.
    EXPECT_EQ(slider_figures(audio, 70.0).value, 61.0);   // the drag, within the range
    EXPECT_EQ(slider_figures(audio, -1.0).value, 0.0);

    Fixture f;
    // Sizes are shown in uppercase hex with at least two digits: 10 gives 0x0A and 4096 gives
    // 0x1000.
    for (auto [size, text] : {std::pair<size_t, const char*>{0, "Size: 0x00"}, {10, "Size: 0x0A"},
                              {4096, "Size: 0x1000"}}) {
        f.load(raw(std::string(size, '\0') + (size ? "" : "")));
        // An empty file loads on the Text tab, so the Binary tab is forced here to get the size
        // text.
        if (size == 0) f.pane.tab = PreviewTab::Binary;
        EXPECT_EQ(info_bar(f.pane, {}).right, text);
    }
    f.load(raw("one\ntwo"));
    // Text files show a line count instead of a size.
    EXPECT_EQ(info_bar(f.pane, {}).right, "Lines: 2");
    EXPECT_EQ(info_bar(f.pane, {}).name, "Name: a.bin");

    f.device->refuse_open = AudioOpenError::Failed;
    f.load(sound(pcm16(2, 48000, 1)));
    const InfoBar bar = info_bar(f.pane, {});
    EXPECT_EQ(bar.name, "Name: <failed to load>");
    // A failed sound shows an amber placeholder name and "(Error)", and its Audio tab stays
    // enabled.
    EXPECT_TRUE(bar.name_amber);
    EXPECT_EQ(bar.right, "(Error)");
    EXPECT_TRUE(tab_enabled(f.pane, PreviewTab::Audio));  // the failed sound's tab stays usable

    f.load(PreviewAsset{PreviewAsset::Unsupported{}});
    const std::vector<InfoRow> rows = info_rows(f.pane, {});
    // An unsupported asset yields a single Status row and leaves only the Viewport tab enabled.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "Status");
    EXPECT_EQ(rows[0].value, "<not supported for preview>");
    EXPECT_TRUE(tab_enabled(f.pane, PreviewTab::Viewport));
    EXPECT_FALSE(tab_enabled(f.pane, PreviewTab::Text));
    EXPECT_FALSE(tab_enabled(f.pane, PreviewTab::Binary));
    EXPECT_FALSE(tab_enabled(f.pane, PreviewTab::Audio));

    f.pane.unsupported = false;
    ViewportContentInfo material;
    material.kind = ViewportContentKind::MaterialImages;
    material.name = "stone";
    material.image_count = 3;
    material.image_index = 1;
    material.image_displayable = false;
    const std::vector<InfoRow> m = info_rows(f.pane, material);
    ASSERT_EQ(m.size(), 3u);
    // The image index 1 is shown counting from one, as "2 of 3". The undisplayable image gets its
    // own message row.
    EXPECT_EQ(m[1].value, "2 of 3");
    EXPECT_EQ(m[2].value, "Unable to preview this image");
    // Empty content info shows "N/A".
    EXPECT_EQ(info_rows(f.pane, {})[0].value, "N/A");
}

TEST(PreviewView, AudioFiguresWithAZeroDivisorShowZero) {
    test::FakeAudioDevice device;
    auto p = open_audio_player(pcm16(2, 48000, 2), device);
    ASSERT_TRUE(p.ok());
    AudioPlayer& player = **p;
    // 2 s at 48000 Hz gives 2000 ms.
    EXPECT_EQ(audio_figures(&player).duration_ms, 2000u);
    player.sample_rate = 0;
    // A zero sample rate or block_align gives a duration of 0 instead of dividing by zero. A null
    // player also gives 0.
    EXPECT_EQ(audio_figures(&player).duration_ms, 0u);
    player.sample_rate = 48000;
    player.block_align = 0;
    EXPECT_EQ(audio_figures(&player).duration_ms, 0u);
    EXPECT_EQ(audio_figures(nullptr).duration_ms, 0u);
}

}  // namespace
}  // namespace kelvor
