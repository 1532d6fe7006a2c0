// The views and custom widgets: animation tables, settings controls, the
// enabling rules, the context menu and the resize handle's drag, and
// offscreen pictures of each page checked by probing palette colours.

#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QAbstractItemView>
#include <QToolTip>
#include <QHelpEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <cmath>
#include <cstdlib>

#include "app_harness.hpp"
#include "support/qt_app.hpp"
#include "support/qt_events.hpp"
#include "kelvor/app/views/asset_list_view.hpp"
#include "kelvor/app/views/main_view.hpp"
#include "kelvor/app/views/palette.hpp"
#include "kelvor/app/views/settings_page.hpp"
#include "kelvor/app/widgets/context_menu.hpp"

namespace kelvor::views {
namespace {

using namespace std::chrono_literals;

// Returns the shared themed QApplication. Every test that builds a widget, menu or painter calls
// this first, because Qt widgets need a QApplication to exist before construction; Screen calls it
// inside its harness initialiser for the same reason.
QApplication& app() { return test::themed_application(); }

// A clock the test moves by hand.
struct ManualClock {
    // The time is kept behind a shared pointer so every Clock handed out reads the same value, and
    // a later advance is seen by widgets already holding one. It starts 1000 s past the zero
    // Instant.
    std::shared_ptr<Instant> now = std::make_shared<Instant>(Instant{} + 1000s);
    // The lambda captures the shared pointer by value, so the Clock keeps the Instant alive and
    // stays valid even if this ManualClock goes away first.
    Clock clock() const {
        auto n = now;
        return [n] { return *n; };
    }
    // const because only the pointed-to Instant changes, which lets a const ManualClock still move
    // time.
    void advance(std::chrono::nanoseconds d) const { *now += d; }
};

// Collects, in order, every Message a widget or menu publishes, so a test can check how many went
// out and what each one was.
struct Published {
    std::vector<Message> messages;
    Publish publish() {
        // The lambda holds this, so a Published must outlive anything given its publish. In
        // Screen, out is declared before view, so the view is destroyed first.
        return [this](Message m) { messages.push_back(std::move(m)); };
    }
};

// --- Animation tables ---------------------------------------------------------------

TEST(Animation, EasingFollowsTheArcLength) {
    // Inputs are clamped: below 0 gives 0, above 1 gives 1, and a NaN input gives 0 rather than
    // NaN.
    EXPECT_EQ(easing_curve(0), 0.0f);
    EXPECT_EQ(easing_curve(1), 1.0f);
    EXPECT_EQ(easing_curve(-3), 0.0f);
    EXPECT_EQ(easing_curve(7), 1.0f);
    EXPECT_EQ(easing_curve(std::nanf("")), 0.0f);
    float previous = 0;
    // One hundred even steps across [0, 1] must never go down, so the curve is non-decreasing.
    for (int i = 1; i <= 100; ++i) {
        const float y = easing_curve(i / 100.0f);
        EXPECT_GE(y, previous);
        previous = y;
    }
    // Against the curve measured independently: y at the point reached by
    // walking the fraction x of the length, from a fine parameter sampling.
    std::vector<double> ys, lengths;
    // Samples the cubic Bezier with control points (0,0), (0.2,0), (0,1), (1,1) at 200001
    // parameter values. lengths[i] is the polyline length up to sample i, and ys[i] is y there.
    double total = 0, px = 0, py = 0;
    for (int i = 0; i <= 200000; ++i) {
        const double t = i / 200000.0, u = 1 - t;
        const double x = 3 * u * u * t * 0.2 + t * t * t, y = 3 * u * t * t + t * t * t;
        // The first sample adds no length, so lengths[0] is 0 and lengths ends at total.
        if (i) total += std::hypot(x - px, y - py);
        lengths.push_back(total);
        ys.push_back(y);
        px = x;
        py = y;
    }
    for (float x : {0.05f, 0.2f, 0.35f, 0.5f, 0.65f, 0.8f, 0.95f}) {
        // lower_bound gives the first sample whose running length reaches the fraction x of the
        // total, and that sample's y is the expected value. For example, x = 0.5 finds the sample
        // halfway along the curve's length.
        const auto it = std::lower_bound(lengths.begin(), lengths.end(), x * total);
        EXPECT_NEAR(easing_curve(x), ys[static_cast<size_t>(it - lengths.begin())], 2e-3) << x;
    }
    // The Bezier parameter would give y(t = 0.5) = 0.5; the arc length does not.
    EXPECT_GT(std::abs(easing_curve(0.5f) - 0.5f), 0.02f);
}

TEST(Animation, SpinnerTicks) {
    // One tick case: the phase before, how long ago the phase started and the last tick happened,
    // and the expected phase, progress and rotation added afterwards.
    struct Case {
        const char* name;
        SpinnerPhase phase;
        std::chrono::nanoseconds since_start, since_last;  // may be negative
        SpinnerPhase phase_after;
        float progress;
        uint32_t rotation_added;
    };
    // The turn is computed in single precision, as the widget does.
    const uint32_t turn_16ms = saturating_u32(0.016f / 2.0f * 4294967296.0f);
    const uint32_t turn_1ms = saturating_u32(0.001f / 2.0f * 4294967296.0f);
    EXPECT_NEAR(turn_16ms, 34359738.0, 64);
    // One second is a full phase: exactly 1 s keeps the phase at progress 1, and 1001 ms switches
    // it and resets progress to 0. The contracting case expects only the 0.8875-turn wrap, without
    // the 1 ms turn. Three seconds is 1.5 * 2^32, which saturates at the largest uint32.
    const std::vector<Case> cases = {
        {"16 ms into a phase", SpinnerPhase::Expanding, 16ms, 16ms, SpinnerPhase::Expanding, 0.016f, turn_16ms},
        {"exactly one cycle stays in the phase", SpinnerPhase::Expanding, 1s, 16ms, SpinnerPhase::Expanding, 1.0f,
         turn_16ms},
        {"past one cycle contracts and turns", SpinnerPhase::Expanding, 1001ms, 1ms, SpinnerPhase::Contracting, 0.0f,
         turn_1ms},
        {"contracting wraps by 0.8875 turn", SpinnerPhase::Contracting, 1001ms, 1ms, SpinnerPhase::Expanding, 0.0f,
         0xE3333333u},
        {"clock going back counts as no time", SpinnerPhase::Expanding, -5ms, -5ms, SpinnerPhase::Expanding, 0.0f, 0},
        {"a long pause saturates the turn", SpinnerPhase::Expanding, 3s, 3s, SpinnerPhase::Contracting, 0.0f,
         4294967295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Instant now = Instant{} + 100s;
        // Fields in order: phase, progress 0.3, rotation 7, start, last. The 0.3 progress must be
        // replaced by the tick in every case.
        SpinnerState s{c.phase, 0.3f, 7, now - c.since_start, now - c.since_last};
        s.tick(now);
        EXPECT_EQ(s.phase, c.phase_after);
        EXPECT_NEAR(s.progress, c.progress, 1e-6f);
        // The cast makes the sum wrap modulo 2^32. For the saturated case, 7 + 4294967295 gives 6.
        EXPECT_EQ(s.rotation, static_cast<uint32_t>(7u + c.rotation_added));
        // start moves to now only when the phase changed; otherwise it keeps its earlier instant.
        EXPECT_EQ(s.start, c.phase_after != c.phase ? now : now - c.since_start);
        // last becomes now in every case, even when the clock went backwards.
        EXPECT_EQ(s.last, now);
    }
    // The arc: growing from the base, then shrinking towards its end.
    SpinnerState s{SpinnerPhase::Expanding, 1.0f, 0, {}, {}};
    SpinnerArc arc = spinner_arc(s);
    EXPECT_NEAR(arc.end - arc.start, M_PI / 8 + 7 * M_PI / 4, 1e-5);
    s.phase = SpinnerPhase::Contracting;
    arc = spinner_arc(s);
    EXPECT_NEAR(arc.end - arc.start, M_PI / 8, 1e-5);
}

TEST(Animation, SplashAngleAndFaces) {
    const Instant t0{};
    // The angle advances in whole 16 ms frames of 0.96 degrees. 15 ms is zero frames, and 3071 ms
    // is 191 frames, since 3071 / 16 = 191.9 rounds down.
    EXPECT_EQ(splash_angle_degrees(t0, t0 + 15ms), 0.0f);
    EXPECT_FLOAT_EQ(splash_angle_degrees(t0, t0 + 16ms), 0.96f);
    EXPECT_FLOAT_EQ(splash_angle_degrees(t0, t0 + 3071ms), 191 * 0.96f);
    // Face-on at the first frame: 4 at the back, 0..3 edge-on, 5 in front.
    const auto first = splash_faces(0);
    const int expected[6] = {4, 0, 1, 2, 3, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(first[i].index, expected[i]);
    // The front face's first corner is (-50, -50), so at angle 0 it is a 100 x 100 square centred
    // on the origin.
    EXPECT_EQ(first[5].corners[0], (std::array<float, 2>{-50, -50}));
    EXPECT_EQ(first[5].colour, palette::accent);
    EXPECT_EQ(first[0].colour, palette::accent);
    EXPECT_EQ(first[1].colour, palette::cube_dark);
    EXPECT_EQ(first[2].colour, palette::cube_light);
    // At 90 degrees about z then x the depth is the original x: face 1 is in
    // front and face 3 at the back.
    EXPECT_EQ(splash_faces(90)[5].index, 1);
    EXPECT_EQ(splash_faces(90)[0].index, 3);
}

TEST(Animation, GradientBorderTurnsWhileActive) {
    // 1.25 s gives π/2, so a full turn takes 5 s. 6.25 s is one turn plus a quarter and gives π/2
    // again, with a looser tolerance for the float wrap.
    EXPECT_FLOAT_EQ(gradient_angle(0), 0);
    EXPECT_NEAR(gradient_angle(1.25f), M_PI / 2, 1e-5);
    EXPECT_NEAR(gradient_angle(6.25f), M_PI / 2, 1e-4);
    // Fields: the start instant, the elapsed seconds, and whether the border is active.
    GradientBorderState s{Instant{} + 10s, 0, true};
    // elapsed is now minus start: 12 s - 10 s = 2 s.
    s.tick(Instant{} + 12s);
    EXPECT_FLOAT_EQ(s.elapsed, 2.0f);
    s.active = false;
    s.tick(Instant{} + 20s);
    EXPECT_FLOAT_EQ(s.elapsed, 2.0f);  // inactive: stands still
    s.active = true;
    // On resuming, elapsed is measured from start again (20 s - 10 s = 10 s) rather than
    // continuing from the 2 s it was frozen at.
    s.tick(Instant{} + 20s);
    EXPECT_FLOAT_EQ(s.elapsed, 10.0f);  // resumes at the angle of the whole time
    // A now earlier than start gives 0 instead of a negative elapsed.
    s.tick(Instant{} + 9s);
    EXPECT_FLOAT_EQ(s.elapsed, 0.0f);
    // 2 * 10^7 s is past 2^24 s, about 16.8 * 10^6 s, and elapsed comes back as 0.
    s.tick(Instant{} + 10s + std::chrono::seconds(20000000));
    EXPECT_FLOAT_EQ(s.elapsed, 0.0f);  // restarted past 2^24 s
}

// --- Settings controls ------------------------------------------------------------------

TEST(SettingsControls, NewSettingsOfEachControl) {
    using C = SettingsControl;
    using V = std::variant<bool, std::string, uint32_t>;
    // before edits the starting settings. after edits a copy of them to form the expected result,
    // so each case lists only the fields it expects to change.
    struct Case {
        const char* name;
        std::function<void(Settings&)> before;
        C control;
        V value;
        std::function<void(Settings&)> after;
    };
    auto none = [](Settings&) {};
    // after assigns absolute values, so a case like load models off (0x1E) also pins which other
    // bits the defaults carry. An unknown pick-list text falls back to Skip or Dds, and a volume
    // of 80 is stored as 50.
    const std::vector<Case> cases = {
        {"load models off", none, C::LoadModels, false, [](Settings& s) { s.load_settings = 0x1E; }},
        {"raw files on changes only 0x20", [](Settings& s) { s.load_settings = 0x40; }, C::LoadRawFiles, true,
         [](Settings& s) { s.load_settings = 0x60; }},
        {"treat all as raw", none, C::TreatAllAsRaw, true, [](Settings& s) { s.load_settings = 0x5F; }},
        {"custom scale ticked stores 1.0", none, C::CustomScale, true, [](Settings& s) { s.custom_scale = 1.0f; }},
        {"custom scale unticked removes it", [](Settings& s) { s.custom_scale = 3.0f; }, C::CustomScale, false,
         [](Settings& s) { s.custom_scale.reset(); }},
        {"fbx", none, C::ModelFbx, true, [](Settings& s) { s.model_settings = 0xA0; }},
        {"materials folder", none, C::MaterialProcessing, std::string("In Materials Folder"),
         [](Settings& s) { s.model_material_processing = ModelMaterialProcessing::InMaterialFolder; }},
        {"unknown material option is skip", none, C::MaterialProcessing, std::string("?"),
         [](Settings& s) { s.model_material_processing = ModelMaterialProcessing::Skip; }},
        {"tiff", none, C::ImageFileType, std::string("TIFF"), [](Settings& s) { s.image_file_type = ImageFileType::Tiff; }},
        {"unknown image option is dds", none, C::ImageFileType, std::string("PVR"),
         [](Settings& s) { s.image_file_type = ImageFileType::Dds; }},
        {"directx normals", none, C::NormalMaps, std::string("DirectX"),
         [](Settings& s) { s.image_normal_map_processing = ImageNormalMapProcessing::DirectX; }},
        {"blender", none, C::PreviewControls, std::string("Blender"),
         [](Settings& s) { s.preview_controls = PreviewControls::Blender; }},
        {"flac", none, C::AudioFlac, true, [](Settings& s) { s.audio_settings = 0x5; }},
        {"far clip", none, C::FarClip, uint32_t{250000}, [](Settings& s) { s.far_clip = 250000; }},
        {"volume capped at 50", none, C::Volume, uint32_t{80}, [](Settings& s) { s.volume = 50; }},
        {"separate window", none, C::SeparateWindow, true, [](Settings& s) { s.preview_window = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings old = default_settings();
        c.before(old);
        Settings expected = old;
        c.after(expected);
        // std::visit picks the bool, string or uint32_t form of settings_with from whichever
        // alternative the case's value holds.
        const Settings got = std::visit([&](const auto& v) { return settings_with(old, c.control, v); }, c.value);
        EXPECT_EQ(got, expected);
    }
}

TEST(SettingsControls, ShownValues) {
    using C = SettingsControl;
    // 0x40 | 0x1F is 0x5F, the value the treat-all-as-raw case produced from the defaults. In that
    // state LoadModels shows unticked, and LoadRawFiles shows ticked but is disabled.
    Settings s = default_settings();
    s.load_settings = 0x40 | 0x1F;
    EXPECT_FALSE(control_ticked(s, C::LoadModels));
    EXPECT_TRUE(control_ticked(s, C::LoadRawFiles));
    EXPECT_FALSE(control_enabled(s, C::LoadRawFiles));
    s.image_file_type = ImageFileType::Pvr;
    // A stored Pvr is shown as DDS in the pick list, while the note for it is still the green
    // lossless one.
    EXPECT_EQ(pick_list_text(s, C::ImageFileType), "DDS");
    EXPECT_EQ(image_format_note(s).colour, palette::green);
    EXPECT_EQ(image_format_note(s).text, "(The selected image format is lossless and recommended for export)");
    s.image_file_type = ImageFileType::Tga;
    EXPECT_EQ(image_format_note(s).colour, palette::amber);
    s.far_clip = 5000;
    // The far-clip slider is clamped to its range: 5000 shows as 10000, and 2000000 shows as
    // 1000000 in the text too.
    EXPECT_EQ(slider_value(s, C::FarClip), 10000u);
    EXPECT_EQ(slider_text(s, C::FarClip), "10000");
    s.far_clip = 2000000;
    EXPECT_EQ(slider_text(s, C::FarClip), "1000000");
    s.volume = 80;
    // Volume differs: the slider stops at 50, but the text still reports the stored 80%.
    EXPECT_EQ(slider_value(s, C::Volume), 50u);
    EXPECT_EQ(slider_text(s, C::Volume), "80%");
    s.auto_scale = false;
    // The custom scale box is enabled only with auto_scale on. Its input is enabled only once
    // custom_scale holds a value, and shows 1.0 when it does not.
    EXPECT_FALSE(control_enabled(s, C::CustomScale));
    s.auto_scale = true;
    EXPECT_TRUE(control_enabled(s, C::CustomScale));
    EXPECT_FALSE(custom_scale_input_enabled(s));
    EXPECT_EQ(custom_scale_input_text(s, SettingsPageState{}), "1.0");
    s.custom_scale = 1.0f;
    EXPECT_TRUE(custom_scale_input_enabled(s));
    EXPECT_EQ(custom_scale_input_text(s, SettingsPageState{}), "1.0");
    // Text typed into the page state is shown as it stands, even when it does not parse as a
    // number.
    EXPECT_EQ(custom_scale_input_text(s, SettingsPageState{std::string("2.5x"), SettingsCategory::General}), "2.5x");
}

TEST(SettingsControls, CustomScaleTextForms) {
    // Every non-exponent form keeps at least one decimal. Values below 1e-4 and from 1e16 up
    // switch to exponent form with no plus sign or leading zeros. Each case expects as few digits
    // as still name its float.
    const std::vector<std::pair<float, std::string>> cases = {
        {1.0f, "1.0"},       {2.0f, "2.0"},         {0.1f, "0.1"},        {2.54f, "2.54"},
        {100.0f, "100.0"},   {0.0001f, "0.0001"},   {0.00001f, "1e-5"},   {1.5e-7f, "1.5e-7"},
        {1e15f, "1000000000000000.0"}, {1e16f, "1e16"}, {3.4028235e38f, "3.4028235e38"}, {-0.5f, "-0.5"},
        {0.0f, "0.0"},       {123456.79f, "123456.79"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float_display_text(value), text) << value;
}

// --- Enabling rules -----------------------------------------------------------------------

TEST(MainPageRules, EnablingTable) {
    // assets is the number of rows, each named a, that the harness is built with. setup then edits
    // the description or state, and check inspects the controls computed from it.
    struct Case {
        const char* name;
        size_t assets;
        std::function<void(test::Harness&)> setup;
        std::function<void(const MainPageControls&)> check;
    };
    // Loading wins over search text and a selection. The search button appears only above 500000
    // assets. Clear follows the search text, not the asset count.
    const std::vector<Case> cases = {
        {"idle with nothing loaded", 0, [](test::Harness&) {},
         [](const MainPageControls& c) {
             EXPECT_TRUE(c.search_enabled);
             EXPECT_FALSE(c.clear_enabled);
             EXPECT_FALSE(c.export_all_enabled);
             EXPECT_FALSE(c.export_selected_enabled);
             EXPECT_TRUE(c.load_file_enabled);
             EXPECT_FALSE(c.cancel_shown);
             EXPECT_EQ(c.status_text, "0 assets loaded");
         }},
        {"loading disables everything and says so", 3,
         [](test::Harness& h) {
             h.desc().loading = true;
             h.state().search_text = "ab";
             h.desc().selection = {1};
         },
         [](const MainPageControls& c) {
             EXPECT_FALSE(c.search_enabled);
             EXPECT_FALSE(c.clear_enabled);
             EXPECT_FALSE(c.load_game_enabled);
             EXPECT_FALSE(c.load_file_enabled);
             EXPECT_FALSE(c.export_selected_enabled);
             EXPECT_FALSE(c.export_all_enabled);
             EXPECT_EQ(c.status_text, "Loading...");
         }},
        {"search text with nothing loaded", 0, [](test::Harness& h) { h.state().search_text = "x"; },
         [](const MainPageControls& c) {
             EXPECT_EQ(c.status_text, "Showing 0 assets out of 0 loaded");
             EXPECT_TRUE(c.clear_enabled);
         }},
        {"500000 assets: no search button", 500000, [](test::Harness&) {},
         [](const MainPageControls& c) { EXPECT_FALSE(c.search_button_shown); }},
        {"500001 assets: search button", 500001, [](test::Harness&) {},
         [](const MainPageControls& c) {
             EXPECT_TRUE(c.search_button_shown);
             EXPECT_FALSE(c.search_button_enabled);  // no text
         }},
        {"exporting shows cancel", 3,
         [](test::Harness& h) {
             h.desc().exporting = true;
             h.desc().progress = 42;
         },
         [](const MainPageControls& c) {
             EXPECT_TRUE(c.cancel_shown);
             EXPECT_TRUE(c.cancel_enabled);
             EXPECT_EQ(c.cancel_text, "Cancel");
             EXPECT_FALSE(c.export_all_enabled);
         }},
        {"cancelling", 3,
         [](test::Harness& h) {
             h.desc().exporting = true;
             h.desc().cancelling = true;
         },
         [](const MainPageControls& c) {
             EXPECT_FALSE(c.cancel_enabled);
             EXPECT_EQ(c.cancel_text, "Canceling...");
         }},
        {"selection enables export selected", 3, [](test::Harness& h) { h.desc().selection = {2}; },
         [](const MainPageControls& c) {
             EXPECT_TRUE(c.export_selected_enabled);
             EXPECT_TRUE(c.export_all_enabled);
             EXPECT_EQ(c.status_text, "3 assets loaded");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h(std::vector<std::string>(c.assets, "a"));
        c.setup(h);
        // main_page_controls depends only on the harness state, so each case builds a fresh
        // harness.
        c.check(main_page_controls(h.state()));
    }
}

// --- Context menu and resize handle --------------------------------------------------------

TEST(ContextMenu, RowMenuEntriesAndChoice) {
    app();
    Published out;
    const std::vector<std::string> headers = {"Name", "Type", "Status", "Info"};
    QMenu menu;
    // Entries for row 7 while not exporting. The headers become the Copy submenu, one entry per
    // column in the same order.
    append_menu_entries(menu, row_menu_entries(7, headers, false), out.publish());
    const auto actions = menu.actions();
    // Five top-level actions: Export, a separator, the Preview submenu, the entry at index 3, and
    // the Copy submenu at index 4.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), "Export");
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    ASSERT_NE(actions[2]->menu(), nullptr);
    EXPECT_EQ(actions[2]->text(), "Preview");
    EXPECT_EQ(actions[2]->menu()->actions()[1]->text(), "Asset (Raw)");
    ASSERT_NE(actions[4]->menu(), nullptr);
    QStringList copy;
    for (QAction* a : actions[4]->menu()->actions()) copy << a->text();
    EXPECT_EQ(copy, (QStringList{"Name", "Type", "Status", "Info"}));

    // Triggering entries synchronously publishes their messages in order: the raw preview of row 7
    // first, then a copy of column 2.
    actions[2]->menu()->actions()[1]->trigger();
    actions[4]->menu()->actions()[2]->trigger();
    ASSERT_EQ(out.messages.size(), 2u);
    const auto* preview = out.messages[0].get_if<Message::PreviewRow>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->row, 7u);
    EXPECT_TRUE(preview->raw);
    const auto* cell = out.messages[1].get_if<Message::CopyCell>();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->column, 2u);

    QMenu exporting;
    // With exporting true, the same row's Export entry is still present but greyed.
    append_menu_entries(exporting, row_menu_entries(7, headers, true), out.publish());
    EXPECT_FALSE(exporting.actions()[0]->isEnabled());

    // Entry kinds: a message wins over children; an empty label without one
    // is a separator; no message and no children is greyed.
    QMenu kinds;
    // The first entry has both a message and children and must become a plain action with no
    // submenu. An empty label with children but no message is a separator. A greyed entry is a
    // disabled action.
    append_menu_entries(kinds,
                        {ContextMenuEntry{"A", {ContextMenuEntry::greyed("hidden")}, Message{Message::Noop{}}},
                         ContextMenuEntry{"", {ContextMenuEntry::greyed("x")}, std::nullopt},
                         ContextMenuEntry::greyed("G")},
                        out.publish());
    ASSERT_EQ(kinds.actions().size(), 3);
    EXPECT_EQ(kinds.actions()[0]->menu(), nullptr);
    EXPECT_TRUE(kinds.actions()[1]->isSeparator());
    EXPECT_FALSE(kinds.actions()[2]->isEnabled());
}

// button is the one whose state changes with this event, and buttons is the set held afterwards.
// sendEvent delivers synchronously, so the widget's handler has run when this returns.
void send_mouse(QWidget& w, QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, w.mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

TEST(ColumnResizeHandle, DragReportsDifferences) {
    app();
    Published out;
    QWidget parent;
    parent.resize(400, 30);
    ColumnResizeHandle handle(2, out.publish(), &parent);
    // The grip at x 100, with its top at 2.
    handle.place_grip(100, 2);
    // Left edge 95 is 100 minus the 5 px reach, and the width of 14 leaves 4 px between the two
    // reaches.
    EXPECT_EQ(handle.geometry(), QRect(95, 2, 14, 26));  // 5 px of reach either side of the grip
    // Moving without a press publishes nothing; a right press starts nothing.
    send_mouse(handle, QEvent::MouseMove, {3, 10}, Qt::NoButton, Qt::NoButton);
    send_mouse(handle, QEvent::MouseButtonPress, {3, 10}, Qt::RightButton, Qt::RightButton);
    EXPECT_TRUE(out.messages.empty());
    // A left press at x 1, then moves to 11, 6 and 80 report differences of +10, -5 and +74. These
    // sum to 79 = 80 - 1, so the differences add up to the whole drag.
    send_mouse(handle, QEvent::MouseButtonPress, {1, 10}, Qt::LeftButton, Qt::LeftButton);
    send_mouse(handle, QEvent::MouseMove, {11, 10}, Qt::NoButton, Qt::LeftButton);
    send_mouse(handle, QEvent::MouseMove, {6, 10}, Qt::NoButton, Qt::LeftButton);
    send_mouse(handle, QEvent::MouseMove, {80, 12}, Qt::NoButton, Qt::LeftButton);  // far outside still drags
    send_mouse(handle, QEvent::MouseButtonRelease, {80, 12}, Qt::LeftButton, Qt::NoButton);
    // Only the first release ends the drag, so the count is one start, three resizes and one end:
    // five messages.
    send_mouse(handle, QEvent::MouseButtonRelease, {80, 12}, Qt::LeftButton, Qt::NoButton);  // no second end
    ASSERT_EQ(out.messages.size(), 5u);
    // Unwraps Main, then Body, then List to reach the asset-list message. std::get throws if a
    // message has a different shape.
    auto list_message = [&](size_t i) {
        return std::get<BodyMessage::List>(
                   std::get<MainMessage::Body>(out.messages[i].get_if<Message::Main>()->message.value).message.value)
            .message.value;
    };
    EXPECT_EQ(std::get<AssetListMessage::ColumnResizeStarted>(list_message(0)).column, 2u);
    float sum = 0;
    for (size_t i = 1; i <= 3; ++i) sum += std::get<AssetListMessage::ColumnResized>(list_message(i)).dx;
    EXPECT_FLOAT_EQ(std::get<AssetListMessage::ColumnResized>(list_message(1)).dx, 10);
    EXPECT_FLOAT_EQ(sum, 79);
    EXPECT_EQ(std::get<AssetListMessage::ColumnResizeEnded>(list_message(4)).column, 2u);
}

TEST(SplashAnimationWidget, ContinuesAfter3072Milliseconds) {
    app();
    Published out;
    ManualClock clock;
    // The splash reads the manual clock, so only the advances below move its animation.
    SplashAnimation splash(out.publish(), clock.clock());
    splash.resize(300, 200);
    splash.show();
    // 3071 ms is still inside the animation: no message yet, and the angle is at frame 191.
    clock.advance(3071ms);
    splash.tick(*clock.now);
    EXPECT_TRUE(out.messages.empty());
    EXPECT_FLOAT_EQ(splash.angle_degrees(), 191 * 0.96f);
    // One more millisecond reaches 3072 ms. The splash publishes one Splash message and keeps
    // frame 191 instead of moving to 192.
    clock.advance(1ms);
    splash.tick(*clock.now);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_TRUE(out.messages[0].is<Message::Splash>());
    EXPECT_FLOAT_EQ(splash.angle_degrees(), 191 * 0.96f);  // the last frame stays
}

// --- Pictures ---------------------------------------------------------------------------------

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

::testing::AssertionResult near(const QColor& got, const Rgba& want, int tolerance = 2) {
    // Compares red, green and blue separately within the tolerance and ignores alpha. A failure
    // names both colours.
    const QColor w = palette::qcolor(want);
    if (std::abs(got.red() - w.red()) <= tolerance && std::abs(got.green() - w.green()) <= tolerance &&
        std::abs(got.blue() - w.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.name().toStdString() << ", want " << w.name().toStdString();
}

// Pixels close to a colour inside a rectangle.
int count_near(const QImage& image, QRect r, const Rgba& want, int tolerance = 24) {
    const QColor w = palette::qcolor(want);
    int n = 0;
    // Clipping to the image lets callers pass rectangles that run off the picture. QRect's right
    // and bottom are inclusive, hence the <= bounds.
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - w.red()) <= tolerance && std::abs(c.green() - w.green()) <= tolerance &&
                std::abs(c.blue() - w.blue()) <= tolerance)
                ++n;
        }
    return n;
}

QImage picture(QWidget& widget, const char* name) {
    // Runs pending events so layout and queued updates are done before the widget is rendered.
    QApplication::processEvents();
    // RGB32 makes every pixel opaque, so the colour probes never see partial alpha.
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // When the environment variable names a folder, each picture is also saved there as a PNG
    // under the given name. The folder is created if needed.
    if (const char* dir = std::getenv("ZELKA_SCREENSHOT_DIR")) {
        QDir().mkpath(QString::fromUtf8(dir));
        image.save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
    return image;
}

// One main window built on a harness. Members are constructed in declaration order, so the
// harness, out and clock exist before the view receives them, and the view is destroyed first.
struct Screen {
    test::Harness h;
    Published out;
    ManualClock clock;
    MainWindowView view;

    explicit Screen(std::vector<std::string> names)
        : h((app(), std::move(names))), view(out.publish(), clock.clock()) {
        h.desc().name = "Zelka";
        h.desc().organisation = "Brennic";
        // The fourth column's text colour is set to secondary_grey before the first sync.
        h.desc().columns[3].text_color = palette::secondary_grey;
        view.resize(980, 625);
        view.show();
    }
    QImage shot(const char* name) {
        // Syncs the view with the state, runs the queued events, and syncs again before grabbing.
        // A test must call this after changing the state for the view to show the change.
        view.sync(h.state());
        QApplication::processEvents();
        view.sync(h.state());
        return picture(view, name);
    }
    // Maps a point local to any child widget into view coordinates, which are also the pixel
    // coordinates of a picture of the view. const_cast is needed because mapTo takes a non-const
    // parent.
    QPoint in_view(QWidget& w, QPoint p) const { return w.mapTo(const_cast<MainWindowView*>(&view), p); }
};

TEST(Pictures, EmptyMainPageOffersLoadLastFile) {
    Screen s({});
    s.h.desc().settings.last_files = std::vector<std::string>{"C:/game/base/gameresources.tangoresource"};
    const QImage image = s.shot("empty_main_page");
    AssetListView& list = s.view.main_page().asset_list();
    // Body page 1 holds the empty-list text; page 2 is the list of rows.
    EXPECT_EQ(list.body_page(), 1);
    EXPECT_EQ(list.empty_text().text(), "Load a running game or supported game file to view and export assets.");
    ASSERT_TRUE(list.load_last().isVisible());
    EXPECT_TRUE(list.load_last().isEnabled());
    EXPECT_TRUE(near(at(image, 2, 300), palette::window_grey));  // window background beside the list
    const QPoint header = s.in_view(list.header(), {200, 15});
    EXPECT_TRUE(near(at(image, header.x(), header.y()), palette::bar_grey));
    const QPoint body = s.in_view(list, {20, 200});
    EXPECT_TRUE(near(at(image, body.x(), body.y()), palette::panel_grey));
    // The search box's placeholder is drawn in secondary_grey, not at half the text colour.
    QWidget& search = s.view.search_box();
    const QRect box(s.in_view(search, {0, 0}), search.size());
    // Fewer than 16 secondary-grey pixels in the search box would mean the placeholder is not
    // drawn in that colour.
    EXPECT_GT(count_near(image, box, palette::secondary_grey, 10), 15);
    EXPECT_LT(count_near(image, box, palette::muted_grey, 10), count_near(image, box, palette::secondary_grey, 10));
    // The link's text is drawn in the accent colour.
    const QRect link(s.in_view(list.load_last(), {0, 0}), list.load_last().size());
    EXPECT_GT(count_near(image, link, palette::accent), 10);
    // Clicking the link publishes LoadLastFiles as the newest message.
    list.load_last().click();
    ASSERT_FALSE(s.out.messages.empty());
    EXPECT_TRUE(s.out.messages.back().is<Message::LoadLastFiles>());

    // With an export running, the same link stays but is disabled after the next sync.
    s.h.desc().exporting = true;  // disabled during an export
    s.shot("empty_main_page_exporting");
    EXPECT_FALSE(list.load_last().isEnabled());
}

TEST(Pictures, LoadedListWithASelectedRow) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("models/asset_" + std::to_string(i));
    Screen s(names);
    s.h.desc().selection = {1};
    const QImage image = s.shot("loaded_list_selected_row");
    AssetRowsArea& rows = s.view.main_page().asset_list().rows();
    EXPECT_EQ(s.view.main_page().asset_list().body_page(), 2);
    auto probe = [&](int row) {
        // Probes x 300 at the vertical middle of the given row in viewport coordinates.
        const QPoint p = s.in_view(*rows.viewport(), {300, row * kRowHeight + kRowHeight / 2});
        return at(image, p.x(), p.y());
    };
    // Row 1 is selected and filled with the accent. Rows 0 and 2 are panel grey and row 3 is
    // row_grey, so the unselected rows alternate between the two greys.
    EXPECT_TRUE(near(probe(0), palette::panel_grey));
    EXPECT_TRUE(near(probe(1), palette::accent));
    EXPECT_TRUE(near(probe(2), palette::panel_grey));
    EXPECT_TRUE(near(probe(3), palette::row_grey));
    // Only the rows in view were asked for.
    const uint64_t in_view = static_cast<uint64_t>(rows.viewport()->height() / kRowHeight) + 1;
    EXPECT_LE(rows.rows_asked_last_paint(), in_view);
    EXPECT_GT(rows.rows_asked_last_paint(), 5u);
    EXPECT_EQ(s.view.main_page().status().text(), "1000 assets loaded");

    // The viewport report went out; scrolling reports again.
    auto scrolled = [&] {
        // Walks the messages from newest to oldest and returns the latest Scrolled viewport, or an
        // empty Viewport if none went out.
        for (auto it = s.out.messages.rbegin(); it != s.out.messages.rend(); ++it)
            if (auto* m = it->get_if<Message::Main>())
                if (auto* b = std::get_if<MainMessage::Body>(&m->message.value))
                    if (auto* l = std::get_if<BodyMessage::List>(&b->message.value))
                        if (auto* sc = std::get_if<AssetListMessage::Scrolled>(&l->message.value)) return sc->viewport;
        return Viewport{};
    };
    // 1000 rows of 28 px give a content height of 28000.
    EXPECT_FLOAT_EQ(scrolled().content_height, 28000);
    // Scrolling to 28 * 500 puts row 500 at the top of the viewport.
    rows.scroll_to(28 * 500);
    QApplication::processEvents();
    EXPECT_FLOAT_EQ(scrolled().offset, 28 * 500);

    // A right press and release on a row opens its menu; a left press selects.
    const QPointF p(100, 2 * kRowHeight + 5);
    send_mouse(*rows.viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    const auto* main = s.out.messages.back().get_if<Message::Main>();
    ASSERT_NE(main, nullptr);
    const auto& list = std::get<BodyMessage::List>(std::get<MainMessage::Body>(main->message.value).message.value);
    // The press falls inside the third visible row, and with 500 rows scrolled off that is row 500
    // + 2 = 502.
    EXPECT_EQ(std::get<AssetListMessage::RowPressed>(list.message.value).row, 502u);
}

TEST(Pictures, ExportAt42PercentShowsCancel) {
    Screen s({"a", "b", "c"});
    s.h.desc().exporting = true;
    s.h.desc().progress = 42;
    const QImage image = s.shot("export_42_percent");
    MainPage& page = s.view.main_page();
    ASSERT_TRUE(page.cancel().isVisible());
    EXPECT_EQ(page.cancel().text(), "Cancel");
    EXPECT_TRUE(page.cancel().isEnabled());
    EXPECT_FALSE(page.export_all().isEnabled());
    QProgressBar& bar = page.progress();
    EXPECT_EQ(bar.value(), 42);
    // At 42% the point 20 px into the bar is in the filled part and the point 180 px in is not.
    const QPoint left = s.in_view(bar, {20, 4});
    const QPoint right = s.in_view(bar, {180, 4});
    EXPECT_TRUE(near(at(image, left.x(), left.y()), palette::accent));
    EXPECT_TRUE(near(at(image, right.x(), right.y()), palette::panel_grey));
    // The cancel button sits wholly to the left of the widget holding the progress bar.
    EXPECT_TRUE(page.cancel().geometry().right() < bar.parentWidget()->geometry().left());
    page.cancel().click();
    EXPECT_TRUE(s.out.messages.back().is<Message::Main>());
}

TEST(AboutPageLine, NamesTheProgramOnce) {
    struct Case {
        const char* name;
        const char* notice;
        const char* line;
    };
    // A notice that already begins with the name is kept as is. Otherwise the name and a space go
    // in front, so an empty notice yields the name and a space, and an empty name leaves the
    // notice unchanged.
    const Case cases[] = {
        {"Zelka", "Zelka is not affiliated with the game's makers.", "Zelka is not affiliated with the game's makers."},
        {"Zelka", "is not affiliated with the game's makers.", "Zelka is not affiliated with the game's makers."},
        {"Zelka", "", "Zelka "},
        {"", "Notice.", "Notice."},
    };
    for (const Case& c : cases) EXPECT_EQ(about_legal_line(c.name, c.notice), c.line) << c.notice;
}

TEST(Pictures, AboutPage) {
    Screen s({});
    s.h.state().about_open = true;
    // With both open, the About page is shown: page 0.
    s.h.state().settings_open = true;  // about wins
    const QImage image = s.shot("about_page");
    EXPECT_EQ(s.view.shown_page(), 0);
    // More than 50 amber pixels in the band from y 200 to 319 across the full width.
    EXPECT_GT(count_near(image, QRect(0, 200, 980, 120), palette::amber), 50);
    EXPECT_TRUE(near(at(image, 5, 400), palette::window_grey));
    // The selected About tab is filled with the accent.
    QPushButton& tab = s.view.header().about_tab();
    const QPoint p = s.in_view(tab, {3, tab.height() / 2});
    EXPECT_TRUE(near(at(image, p.x(), p.y()), palette::accent));
    s.h.state().settings_open = false;
    const QImage only_about = s.shot("about_page_only");
    const QPoint q = s.in_view(s.view.header().settings_tab(), {3, tab.height() / 2});
    // Once settings is closed, the Settings tab's left edge must not look like the accent, even
    // with a wide tolerance.
    EXPECT_FALSE(near(at(only_about, q.x(), q.y()), palette::accent, 40));
}

TEST(Pictures, EachSettingsCategory) {
    Screen s({});
    s.h.state().settings_open = true;
    const char* names[7] = {"settings_general", "settings_models",  "settings_images", "settings_animations",
                            "settings_sounds",  "settings_preview", "settings_advanced"};
    for (int c = 0; c < 7; ++c) {
        SCOPED_TRACE(names[c]);
        // The category enum is cast from 0 to 6, in the same order as the picture names.
        s.h.state().settings_page.category = static_cast<SettingsCategory>(c);
        const QImage image = s.shot(names[c]);
        SettingsPage& page = s.view.settings();
        EXPECT_EQ(s.view.shown_page(), 1);
        EXPECT_EQ(page.shown_category(), c);
        for (int other = 0; other < 7; ++other) {
            QPushButton& b = page.category_button(static_cast<SettingsCategory>(other));
            // 8 px in from the left: bar grey on the selected category's button, panel grey on
            // every other.
            const QPoint centre = s.in_view(b, {8, b.height() / 2});
            EXPECT_TRUE(near(at(image, centre.x(), centre.y()), other == c ? palette::bar_grey : palette::panel_grey))
                << other;
            const QPoint edge = s.in_view(b, {b.width() / 2, 0});
            if (other == c) {
                // Only the selected button's top edge is checked, and it must be near the accent.
                EXPECT_TRUE(near(at(image, edge.x(), edge.y()), palette::accent, 40));
            }
        }
    }
}

TEST(Pictures, SettingsControlsPublishWholeSettings) {
    Screen s({});
    s.h.state().settings_open = true;
    // 0x5F together with auto_scale off turns off LoadModels and the custom scale controls, shows
    // the raw note, and leaves Apply disabled with nothing changed.
    s.h.desc().settings.load_settings = 0x1F | 0x40;
    s.h.desc().settings.auto_scale = false;
    s.shot("settings_general_all_raw");
    SettingsPage& page = s.view.settings();
    EXPECT_FALSE(page.check_box(SettingsControl::LoadModels)->isEnabled());
    EXPECT_FALSE(page.check_box(SettingsControl::LoadModels)->isChecked());
    EXPECT_TRUE(page.check_box(SettingsControl::LoadRawFiles)->isChecked());
    EXPECT_TRUE(page.raw_note().isVisible());
    EXPECT_FALSE(page.check_box(SettingsControl::CustomScale)->isEnabled());
    EXPECT_FALSE(page.custom_scale_input().isEnabled());
    EXPECT_FALSE(page.apply_button().isEnabled());

    s.h.desc().settings = default_settings();
    s.shot("settings_general_defaults");
    s.out.messages.clear();
    // A click publishes one Changed message carrying the whole settings with just custom_scale set
    // to 1.0.
    page.check_box(SettingsControl::CustomScale)->click();
    ASSERT_EQ(s.out.messages.size(), 1u);
    const auto& changed = std::get<SettingsMessage::Changed>(
        std::get<MainMessage::Settings>(s.out.messages[0].get_if<Message::Main>()->message.value).message.value);
    Settings expected = default_settings();
    expected.custom_scale = 1.0f;
    EXPECT_EQ(changed.settings, expected);
    // Until the update applies it, the box keeps showing the stored value.
    EXPECT_FALSE(page.check_box(SettingsControl::CustomScale)->isChecked());

    // Typing into the folder box changes nothing but a Noop.
    s.out.messages.clear();
    // A key press in the output folder box must leave its text unchanged and publish exactly one
    // Noop.
    QLineEdit& folder = page.output_input();
    const QString shown = folder.text();
    folder.setFocus();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(&folder, &key);
    EXPECT_EQ(folder.text(), shown);
    ASSERT_EQ(s.out.messages.size(), 1u);
    EXPECT_TRUE(s.out.messages[0].is<Message::Noop>());

    // On the Preview page the stored 80 and 5000 are shown clamped by the sliders, as in
    // slider_value.
    s.h.state().settings_page.category = SettingsCategory::Preview;
    s.h.desc().settings.volume = 80;
    s.h.desc().settings.far_clip = 5000;
    s.shot("settings_preview_clamped");
    EXPECT_EQ(page.slider(SettingsControl::Volume)->value(), 50);
    EXPECT_EQ(page.slider(SettingsControl::FarClip)->value(), 10000);
}

TEST(Pictures, SplashFirstFrame) {
    app();
    test::Harness h;
    h.desc().name = "Zelka";
    h.desc().description = "Asset tool for The Evil Within";
    h.desc().organisation = "Brennic";
    h.desc().legal_notice = "is not affiliated with the game's makers.";
    Published out;
    ManualClock clock;
    // The splash reads the manual clock, which is never advanced here, so it shows its first
    // frame.
    SplashView splash(out.publish(), clock.clock());
    splash.resize(865, 570);
    splash.show();
    splash.sync(h.state());
    const QImage image = picture(splash, "splash_first_frame");
    SplashAnimation& animation = splash.animation();
    // No time has passed on the manual clock, so the angle is exactly 0.
    EXPECT_EQ(animation.angle_degrees(), 0.0f);
    // A face-on cube: one 100 x 100 accent square around the centre.
    const QPoint origin = animation.mapTo(&splash, QPoint(0, 0));
    const double cx = origin.x() + (origin.x() + animation.width() / 2.0) / 2.0;
    const double cy = origin.y() + origin.y() + animation.height() / 2.0;
    // Accent at the computed centre and at 45 px up and right, inside the 50 px half-side. Not
    // accent 56 px to the right, outside the square.
    EXPECT_TRUE(near(at(image, static_cast<int>(cx), static_cast<int>(cy)), palette::accent));
    EXPECT_TRUE(near(at(image, static_cast<int>(cx + 45), static_cast<int>(cy - 45)), palette::accent));
    EXPECT_FALSE(near(at(image, static_cast<int>(cx + 56), static_cast<int>(cy)), palette::accent, 40));
    // The corner pixel of the whole view belongs to the frame's border.
    EXPECT_TRUE(near(at(image, 0, 0), palette::accent, 40));              // the frame's border
    EXPECT_TRUE(near(at(image, 20, 300), palette::row_grey));             // text column
    EXPECT_TRUE(near(at(image, origin.x() + 3, 5), palette::window_grey, 12));  // grid area
}

TEST(Pictures, SpinnerAtAChosenInstant) {
    app();
    ManualClock clock;
    // The spinner reads the manual clock, so only the 500 ms advance moves it.
    LoadingSpinner spinner(clock.clock());
    spinner.show();
    clock.advance(500ms);
    // 500 ms is half a phase, and the rotation has gained 0.5 / 2 = 0.25 turn.
    spinner.tick(*clock.now);
    const QImage image = picture(spinner, "spinner_500ms");
    // Half a phase in: the arc starts at 0.25 turn (3 o'clock moved a quarter
    // turn clockwise: straight down) and runs on clockwise.
    const double a = M_PI / 2 + 0.4;  // just past the arc's start, clockwise
    // The probe sits 20 px from the point (24, 24), 0.4 radian clockwise past straight down, in
    // Qt's downward y axis.
    EXPECT_TRUE(near(at(image, static_cast<int>(24 + 20 * std::cos(a)), static_cast<int>(24 + 20 * std::sin(a))),
                     palette::accent, 40));
    // Straight right of (24, 24), at the same 20 px, is the window colour.
    EXPECT_TRUE(near(at(image, 24 + 20, 24), palette::window_grey, 12));  // right of the track, before the arc
}

TEST(Pictures, HeaderIconAndColumnStrip) {
    Screen s({"a", "b"});
    s.shot("no_header_icon");
    // With no header_icon in the state, the icon area stays hidden.
    EXPECT_FALSE(s.view.header().icon_area().isVisible());
    // A 4 x 4 icon is 16 pixels of 4 bytes each, 64 bytes in all, every pixel opaque amber.
    RgbaIcon icon{4, 4, std::vector<uint8_t>(64, 0)};
    for (size_t i = 0; i < 16; ++i) {
        icon.rgba[i * 4 + 0] = 212;  // amber
        icon.rgba[i * 4 + 1] = 175;
        icon.rgba[i * 4 + 2] = 55;
        icon.rgba[i * 4 + 3] = 255;
    }
    s.h.state().header_icon = icon;
    const QImage image = s.shot("header_icon");
    QWidget& area = s.view.header().icon_area();
    ASSERT_TRUE(area.isVisible());
    const QRect r(s.in_view(area, {0, 0}), area.size());
    // The icon is drawn 32 x 32, so more than 400 of its 1024 pixels must be amber. More than 20
    // green pixels come from its rim.
    EXPECT_GT(count_near(image, r, palette::amber, 8), 400);  // the 32 x 32 icon
    EXPECT_GT(count_near(image, r, palette::green, 40), 20);  // inside its rim

    // A press on the second header cell asks to sort that column; the
    // handles stand right after each 100-pixel column.
    ColumnHeaderStrip& strip = s.view.main_page().asset_list().header();
    s.out.messages.clear();
    // x 134 is 30 px into the second cell, which starts at 104: the first 100 px column plus 4 px.
    send_mouse(strip, QEvent::MouseButtonPress, {104 + 30, 15}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(s.out.messages.size(), 1u);
    const auto& main = *s.out.messages[0].get_if<Message::Main>();
    const auto& list = std::get<BodyMessage::List>(std::get<MainMessage::Body>(main.message.value).message.value);
    EXPECT_EQ(std::get<AssetListMessage::HeaderPressed>(list.message.value).column, 1u);
    const auto handles = strip.findChildren<ColumnResizeHandle*>();
    ASSERT_EQ(handles.size(), 4);
    for (ColumnResizeHandle* h : handles)
        EXPECT_EQ(h->geometry().left() + ColumnResizeHandle::kReach, static_cast<int>(100 + 104 * h->column()));
}

TEST(Pictures, GradientBorderRimAndInnerArea) {
    app();
    ManualClock clock;
    // The border reads the manual clock, so its gradient angle changes only through tick.
    GradientBorder border(8.0f, 2.0f, clock.clock());
    border.show();
    const QImage first = picture(border, "gradient_border_0s");
    EXPECT_EQ(first.size(), QSize(36, 36));
    EXPECT_TRUE(near(at(first, 18, 18), palette::panel_grey));
    // (6, 6) is still the inner panel colour, which the comment ties to an inner corner radius of
    // 6.
    EXPECT_TRUE(near(at(first, 6, 6), palette::panel_grey));  // inner corner radius 6
    // At angle 0 the gradient runs top to bottom: green at the ends, dark
    // green across the middle.
    EXPECT_TRUE(near(at(first, 18, 0), palette::green, 24));
    EXPECT_TRUE(near(at(first, 0, 18), palette::border_dark_green, 24));
    // A quarter turn later (1.25 s) it runs left to right.
    clock.advance(1250ms);
    border.tick(*clock.now);
    const QImage quarter = picture(border, "gradient_border_1250ms");
    EXPECT_TRUE(near(at(quarter, 0, 18), palette::green, 24));
    EXPECT_TRUE(near(at(quarter, 18, 0), palette::border_dark_green, 24));
    // Without the focus it stands still.
    border.set_active(false);
    clock.advance(1s);
    border.tick(*clock.now);
    // With set_active(false), the next second leaves elapsed at the 1.25 s it had.
    EXPECT_FLOAT_EQ(border.state().elapsed, 1.25f);
}

// A colour laid over another at the colour's alpha, once.
Rgba over(const Rgba& top, const Rgba& below) {
    // Standard alpha blending of each channel. The result is opaque, so blending once more would
    // move the colour further towards top.
    auto mix = [&](float t, float b) { return t * top.a + b * (1.0f - top.a); };
    return Rgba{mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), 1.0f};
}

TEST(Pictures, FocusedControlsKeepTheThemeColours) {
    Screen s({});
    s.h.state().settings_open = true;
    s.h.state().settings_page.category = SettingsCategory::Models;
    SettingsPage& page = s.view.settings();
    QPushButton& category = page.category_button(SettingsCategory::Models);
    s.shot("settings_models_unfocused");
    // A mouse focus reason, the kind a click gives, which leaves the category button focused.
    category.setFocus(Qt::MouseFocusReason);  // as a click leaves it
    const QImage image = s.shot("settings_models_focused_category");
    ASSERT_TRUE(category.hasFocus());
    // Inside: the selected category's fill up to its accent border, no
    // focus frame in between.
    for (int x : {3, 5, 8, category.width() / 2}) {
        const QPoint p = s.in_view(category, {x, category.height() / 2});
        EXPECT_TRUE(near(at(image, p.x(), p.y()), palette::bar_grey)) << "x " << x;
    }
    for (int y : {3, 5, category.height() - 6}) {
        const QPoint p = s.in_view(category, {category.width() / 3, y});
        EXPECT_TRUE(near(at(image, p.x(), p.y()), palette::bar_grey)) << "y " << y;
    }

    // A focused check box shows no tinted box around its label.
    s.h.state().settings_page.category = SettingsCategory::General;
    QCheckBox* box = page.check_box(SettingsControl::LoadModels);
    ASSERT_NE(box, nullptr);
    const QImage before = s.shot("settings_check_unfocused");
    box->setFocus(Qt::TabFocusReason);
    const QImage focused = s.shot("settings_check_focused");
    ASSERT_TRUE(box->hasFocus());
    const QRect area(s.in_view(*box, {0, 0}), box->size());
    // The pixels of the box's area must be identical with and without focus.
    EXPECT_EQ(before.copy(area), focused.copy(area));
}

TEST(Pictures, UnselectedHeaderTabIsFilledOnce) {
    Screen s({});
    s.h.state().about_open = true;
    const QImage image = s.shot("header_tabs_about");
    QPushButton& tab = s.view.header().settings_tab();
    const QPoint p = s.in_view(tab, {4, tab.height() / 2});
    // The unselected tab must match control_fill laid over panel_grey once. A second layer would
    // push the colour outside the 2-step tolerance.
    EXPECT_TRUE(near(at(image, p.x(), p.y()), over(palette::control_fill, palette::panel_grey)));
}

TEST(Pictures, PickListEntriesAndHoveredEntry) {
    Screen s({});
    s.h.state().settings_open = true;
    s.h.state().settings_page.category = SettingsCategory::Images;
    s.shot("settings_images");
    QComboBox* pick = s.view.settings().pick_list(SettingsControl::ImageFileType);
    ASSERT_NE(pick, nullptr);
    ASSERT_GE(pick->count(), 3);
    pick->showPopup();
    QAbstractItemView* list = pick->view();
    // The popup opens asynchronously, so events are pumped until its list is visible, for at most
    // 5 s.
    ASSERT_TRUE(test::pump_until([&] { return list->isVisible(); }, 5s));
    list->setCurrentIndex(pick->model()->index(2, 0));
    // Making entry 2 both current and selected gives it the highlighted look probed below.
    list->selectionModel()->select(pick->model()->index(2, 0), QItemSelectionModel::ClearAndSelect);
    const QImage image = picture(*list->viewport(), "pick_list_menu");
    const QRect hovered = list->visualRect(pick->model()->index(2, 0));
    const QRect other = list->visualRect(pick->model()->index(0, 0));
    // The hovered entry: accent behind white text; the others: secondary
    // grey text on the panel.
    EXPECT_GT(count_near(image, hovered, palette::accent, 6), hovered.width() * hovered.height() / 2);
    EXPECT_GT(count_near(image, hovered, palette::white, 40), 5);
    EXPECT_GT(count_near(image, other, palette::panel_grey, 6), other.width() * other.height() / 2);
    EXPECT_GT(count_near(image, other, palette::secondary_grey, 30), 5);
    EXPECT_EQ(count_near(image, other, palette::white, 20), 0);
    // Closes the popup before the Screen is destroyed.
    pick->hidePopup();
}

TEST(Pictures, ContextMenuSeparatorsShow) {
    app();
    Published out;
    QWidget owner;
    QMenu* menu = build_context_menu(
        {ContextMenuEntry::item("First", Message{Message::Noop{}}), ContextMenuEntry::separator(),
         ContextMenuEntry::item("Second", Message{Message::Noop{}})},
        out.publish(), &owner);
    // Opening the menu is asynchronous too, so the test waits up to 5 s for it to show.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(test::pump_until([&] { return menu->isVisible(); }, 5s));
    const QImage image = picture(*menu, "context_menu_separator");
    const QRect first = menu->actionGeometry(menu->actions()[0]);
    const QRect second = menu->actionGeometry(menu->actions()[2]);
    // The middle half of the menu's width, covering the rows strictly between the first and third
    // actions, where the separator at index 1 is drawn.
    const QRect between(menu->width() / 4, first.bottom() + 1, menu->width() / 2, second.top() - first.bottom() - 1);
    ASSERT_GT(between.height(), 0);
    EXPECT_GT(count_near(image, between, palette::rule_grey, 4), menu->width() / 4);
    menu->close();
    // The menu is closed and deleted here.
    delete menu;
}

TEST(Pictures, CheckBoxTooltipStandsRightOfTheBox) {
    Screen s({});
    s.h.state().settings_open = true;
    s.h.state().settings_page.category = SettingsCategory::General;
    s.shot("settings_general_tooltip");
    QCheckBox* box = s.view.settings().check_box(SettingsControl::LoadRawFiles);
    ASSERT_NE(box, nullptr);
    // A ToolTip help event at (4, 4) in the box is how Qt asks a widget to show its tooltip.
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), box->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(box, &help);
    QWidget* tip = nullptr;
    // pump_until keeps processing events until shown_tooltip returns a widget, which is kept in
    // tip, or 5 s pass.
    ASSERT_TRUE(test::pump_until([&] { return (tip = shown_tooltip()) != nullptr; }, 5s));
    const QRect g = tip->frameGeometry();
    const QPoint box_right = box->mapToGlobal(QPoint(box->sizeHint().width(), box->height() / 2));
    // The tip's left edge is 8 px right of where the box's size hint ends, and its vertical centre
    // is within 1 px of the box's middle.
    EXPECT_EQ(g.left(), box_right.x() + 8);
    EXPECT_LE(std::abs(g.center().y() - box_right.y()), 1);
    const QRect window(s.view.mapToGlobal(QPoint(0, 0)), s.view.size());
    EXPECT_TRUE(window.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
    // Near the window's right edge it stays inside.
    const QPoint kept = tooltip_position(*box, QSize(2000, 30));
    EXPECT_EQ(kept.x(), window.left());
    QToolTip::hideText();
}

// Names in any script are drawn with real glyphs: two different CJK
// characters give two different pictures (a missing glyph would draw the
// same empty box for both).
TEST(Pictures, CjkNamesDrawRealGlyphs) {
    app();
    auto draw = [](const QString& text) {
        // A black 64 x 32 image with centred white text in the application font, so any drawn
        // glyph changes pixels.
        QImage image(64, 32, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        p.setPen(Qt::white);
        p.setFont(QApplication::font());
        p.drawText(image.rect(), Qt::AlignCenter, text);
        return image;
    };
    const QImage wood = draw(QString::fromUtf8("木"));
    const QImage water = draw(QString::fromUtf8("水"));
    EXPECT_NE(wood, water);
    // A character must also draw something, so its picture differs from that of empty text.
    EXPECT_NE(wood, draw(QString()));
}

}  // namespace
}  // namespace kelvor::views
