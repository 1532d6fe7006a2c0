// The preview pane's widgets on Qt offscreen: the viewport widget's events,
// the hex view's rows, and pictures of the pane in its states (written beside
// the test output as preview_*.png to be looked at).

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "audio/fake_audio_device.hpp"
#include "support/qt_app.hpp"
#include "support/qt_pictures.hpp"
#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/task.hpp"
#include "kelvor/app/views/asset_list_view.hpp"
#include "kelvor/app/views/palette.hpp"
#include "kelvor/app/views/preview_pane.hpp"
#include "kelvor/app/widgets/preview_widgets.hpp"

namespace kelvor::views {
namespace {

QApplication& app() { return test::themed_application(); }

struct Published {
    std::vector<Message> messages;
    Publish publish() {
        return [this](Message m) { messages.push_back(std::move(m)); };
    }
    // The viewport inputs published, by their variant index.
    std::vector<size_t> inputs() const {
        std::vector<size_t> out;
        for (const Message& m : messages)
            if (const auto* p = m.get_if<Message::Preview>())
                if (const auto* v = std::get_if<PreviewMessage::Viewport>(&p->message.value))
                    out.push_back(v->input.index());
        return out;
    }
};

constexpr size_t kResized = 0, kReset = 2, kDrag = 9, kZoom = 8;

// A window holding a text box above the viewport widget, its viewport told
// the widget's bounds the way the update would.
// Made before any widget member of a fixture.
struct WithApp {
    WithApp() { app(); }
};

struct ViewportWindow : WithApp {
    ViewportWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(input);
        layout->addWidget(widget);
        window.resize(400, 300);
        widget->set_viewport(viewport.get());
        window.show();
        QApplication::processEvents();
    }
    // Hands the published Resized back to the viewport, as the update does.
    void deliver_resized() {
        for (Message& m : published.messages)
            if (auto* p = m.get_if<Message::Preview>())
                if (auto* v = std::get_if<PreviewMessage::Viewport>(&p->message.value))
                    if (std::holds_alternative<viewport_event::Resized>(v->input))
                        viewport->handle_input(v->input, 10000, PreviewControls::Maya);
        published.messages.clear();
    }
    QPointF centre() const { return QPointF(widget->width() / 2.0, widget->height() / 2.0); }

    Published published;
    std::unique_ptr<PreviewViewport> viewport = new_unrendered_viewport();
    QWidget window;
    QLineEdit* input = new QLineEdit;
    ViewportWidget* widget = new ViewportWidget(published.publish());
};

TEST(ViewportWidget, FirstEventOnlyReportsTheBounds) {
    ViewportWindow w;
    ASSERT_FALSE(w.published.inputs().empty());
    EXPECT_EQ(w.published.inputs().front(), kResized);
    w.deliver_resized();
    // A press before the bounds are known again reports them and does nothing else.
    w.viewport = new_unrendered_viewport();
    w.widget->set_viewport(w.viewport.get());
    w.published.messages.clear();
    QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
    EXPECT_FALSE(w.widget->window_key(r));
    EXPECT_EQ(w.published.inputs(), std::vector<size_t>{kResized});
}

TEST(ViewportWidget, KeysWithoutModifiersOnlyWhenNoOtherWidgetTookThem) {
    ViewportWindow w;
    w.deliver_resized();
    w.window.activateWindow();
    w.window.setFocus();
    QApplication::processEvents();
    w.published.messages.clear();  // the frame the first paint rendered
    auto press = [&](QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent e(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(target, &e);
    };
    press(&w.window, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
    EXPECT_EQ(w.published.inputs(), std::vector<size_t>{kReset});
    w.published.messages.clear();
    press(&w.window, Qt::Key_R, Qt::ShiftModifier, QStringLiteral("R"));
    press(&w.window, Qt::Key_R, Qt::ControlModifier, QStringLiteral("\x12"));
    press(&w.window, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    EXPECT_TRUE(w.published.inputs().empty());
    // The text box takes its letters: the viewport never sees them.
    w.input->setFocus();
    press(w.input, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
    EXPECT_TRUE(w.published.inputs().empty());
    EXPECT_EQ(w.input->text(), QStringLiteral("r"));
}

TEST(ViewportWidget, DragsGoOnOutsideAndTheWheelOutsideIsLeftAlone) {
    ViewportWindow w;
    w.deliver_resized();
    const QPointF c = w.centre();
    auto mouse = [&](QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF scene = w.widget->mapTo(&w.window, local);
        QMouseEvent e(type, local, scene, w.widget->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w.widget, &e);
    };
    mouse(QEvent::MouseMove, c, Qt::NoButton, Qt::NoButton);  // no button: a drag of none
    mouse(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(w.widget->pressed_button(), MouseButton::Left);
    w.published.messages.clear();
    mouse(QEvent::MouseMove, QPointF(-40, -40), Qt::NoButton, Qt::LeftButton);  // outside, still dragging
    ASSERT_EQ(w.published.inputs(), std::vector<size_t>{kDrag});
    const auto& drag = std::get<viewport_event::Drag>(
        std::get<PreviewMessage::Viewport>(w.published.messages[0].get_if<Message::Preview>()->message.value).input);
    EXPECT_EQ(drag.button, MouseButton::Left);
    EXPECT_FLOAT_EQ(drag.dx, float(c.x() + 40));
    mouse(QEvent::MouseButtonRelease, QPointF(-40, -40), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.widget->pressed_button(), MouseButton::None);
    w.published.messages.clear();
    mouse(QEvent::MouseMove, QPointF(-50, -50), Qt::NoButton, Qt::NoButton);  // outside, no button: nothing
    EXPECT_TRUE(w.published.inputs().empty());

    auto wheel = [&](QPointF local) {
        QWheelEvent e(local, w.widget->mapToGlobal(local), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.widget, &e);
        return e.isAccepted();
    };
    EXPECT_FALSE(wheel(QPointF(-10, -10)));
    EXPECT_TRUE(w.published.inputs().empty());
    EXPECT_TRUE(wheel(c));
    ASSERT_EQ(w.published.inputs(), std::vector<size_t>{kZoom});
    const auto& zoom = std::get<viewport_event::Zoom>(
        std::get<PreviewMessage::Viewport>(w.published.messages[0].get_if<Message::Preview>()->message.value).input);
    EXPECT_FLOAT_EQ(zoom.y, 2.0f);  // 240 units: two notches
}

// --- Pictures of the pane ---------------------------------------------------------

struct PaneFixture {
    explicit PaneFixture(bool in_main = true, bool gpu = false, Clock clock = steady_clock()) {
        app();
        services.audio = device;
        services.new_viewport = [gpu] { return gpu ? new_renderer_viewport() : new_unrendered_viewport(); };
        state = new_preview_state(services);
        pane = std::make_unique<PreviewPane>(published.publish(), in_main, std::move(clock));
        pane->resize(700, 450);
        pane->show();
    }
    void load(PreviewAsset asset) {
        update_preview(state, settings, services,
                       PreviewMessage{PreviewMessage::Loaded{std::make_shared<PreviewAsset>(std::move(asset))}});
    }
    // Runs turns as the runtime does (published preview messages to the
    // pane's update, then the view's sync and the window's paint) until the
    // viewport shows a frame of an up-to-date view.
    void settle() {
        for (int turn = 0; turn < 20; ++turn) {
            std::vector<Message> messages;
            messages.swap(published.messages);
            for (Message& m : messages)
                if (auto* p = m.get_if<Message::Preview>()) update_preview(state, settings, services, std::move(p->message));
            pane->sync(state, true, false);
            QApplication::processEvents();
            if (published.messages.empty() && !state.viewport->dirty() && !state.viewport->frame().empty()) return;
        }
    }
    QImage picture(const char* name, bool pending = false) {
        pane->sync(state, true, pending);
        QApplication::processEvents();
        pane->sync(state, true, pending);
        QImage image = pane->grab().toImage();
        image.save(QStringLiteral("preview_%1.png").arg(QString::fromLatin1(name)));
        return image;
    }

    Published published;
    std::shared_ptr<test::FakeAudioDevice> device = std::make_shared<test::FakeAudioDevice>();
    PreviewServices services;
    Settings settings;
    PreviewState state;
    std::unique_ptr<PreviewPane> pane;
};

// Pixels that are neither of the two background greys.
int content_pixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) > 80) ++n;
        }
    return n;
}

TEST(PreviewPane, BinaryTabShowsSeventeenBytes) {
    PaneFixture f;
    std::vector<uint8_t> bytes(17);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(0x7B + i);
    f.load(PreviewAsset{PreviewAsset::RawFile{"data.bin", bytes}});
    const QImage image = f.picture("binary");
    EXPECT_EQ(f.state.tab, PreviewTab::Binary);
    EXPECT_EQ(f.pane->hex_viewer().row_count(), 2u);
    EXPECT_EQ(f.pane->hex_viewer().row_height(), 21);
    EXPECT_DOUBLE_EQ(f.pane->hex_viewer().line_height(), 20.8);
    EXPECT_EQ(f.pane->hex_viewer().painted_rows().count, 2u);
    EXPECT_EQ(f.pane->info_right().text(), QStringLiteral("Size: 0x11"));
    EXPECT_EQ(f.pane->info_name().text(), QStringLiteral("Name: data.bin"));
    EXPECT_GT(content_pixels(image), 200);
}

TEST(PreviewPane, TextTabAndItsCap) {
    PaneFixture f;
    const std::string text = "line one\nline two\r\n\tthird";
    f.load(PreviewAsset{PreviewAsset::RawFile{"notes.txt", std::vector<uint8_t>(text.begin(), text.end())}});
    f.picture("text");
    EXPECT_EQ(f.pane->text_editor().toPlainText().toStdString(), "line one\nline two\n\tthird");
    EXPECT_EQ(f.pane->info_right().text(), QStringLiteral("Lines: 3"));
    EXPECT_TRUE(f.pane->text_editor().isReadOnly());
    // Courier New at 14 px, lines 1.3 x 14 px apart.
    QTextEdit& editor = f.pane->text_editor();
    EXPECT_EQ(editor.font().pixelSize(), 14);
    QTextCursor cursor(editor.document());
    editor.setTextCursor(cursor);
    const int first = editor.cursorRect().top();
    cursor.movePosition(QTextCursor::NextBlock);
    editor.setTextCursor(cursor);
    const int second = editor.cursorRect().top();
    cursor.movePosition(QTextCursor::NextBlock);
    editor.setTextCursor(cursor);
    const int third = editor.cursorRect().top();
    EXPECT_NEAR(second - first, 18.2, 1.0);
    EXPECT_NEAR(third - first, 36.4, 1.0);

    std::string big;
    while (big.size() < kTextTabCap + 1000) big += "0123456789abcdef0123456789abcdef0123456789abcdef012345678\n";
    const std::string shown = text_tab_text(big);
    EXPECT_LE(shown.size(), kTextTabCap + 100);
    EXPECT_EQ(shown.substr(0, 58), big.substr(0, 58));
    EXPECT_NE(shown.find("more bytes of this text are not shown"), std::string::npos);
    EXPECT_EQ(text_tab_text("short"), "short");
    EXPECT_EQ(text_tab_text(big.substr(0, kTextTabCap)), big.substr(0, kTextTabCap));

    // One long line stops within its first 64 KiB, on a character's start.
    std::string line = "head\n" + std::string(kTextTabLineCap - 1, 'x') + "\xc3\xa9" + std::string(1000, 'y');
    const std::string cut = text_tab_text(line);
    EXPECT_EQ(cut.substr(0, 5 + kTextTabLineCap - 1), line.substr(0, 5 + kTextTabLineCap - 1));
    EXPECT_EQ(cut.substr(5 + kTextTabLineCap - 1), "\n<1002 more bytes of this text are not shown>");
    f.load(PreviewAsset{PreviewAsset::RawFile{"long.txt", std::vector<uint8_t>(line.begin(), line.end())}});
    f.picture("text_cut");
    EXPECT_EQ(f.state.editor_text().size(), line.size());  // the state keeps the text whole
    EXPECT_EQ(f.pane->text_editor().document()->blockCount(), 3);
}

// A silent 16-bit stereo sound at 44100 Hz of `seconds`.
Audio silent_stereo(size_t seconds) {
    Audio audio;
    audio.channels = 2;
    audio.sample_rate = 44100;
    audio.bits_per_sample = 16;
    audio.data.assign(size_t(44100) * 4 * seconds, 0);
    return audio;
}

TEST(PreviewPane, AudioTabUnsupportedAndSeparateWindow) {
    PaneFixture f;
    f.load(PreviewAsset{PreviewAsset::Sound{"hit.wav", silent_stereo(45)}});
    f.device->advance(std::chrono::seconds(12));
    const QImage sound = f.picture("audio");
    EXPECT_EQ(f.pane->time_label().text(), QStringLiteral("00:00:12"));
    EXPECT_EQ(f.pane->info_right().text(), QStringLiteral("2 Ch, 44100"));
    EXPECT_TRUE(f.pane->tab_button(PreviewTab::Audio).isEnabled());
    EXPECT_FALSE(f.pane->tab_button(PreviewTab::Viewport).isEnabled());
    EXPECT_GT(content_pixels(sound), 100);
    f.pane->play_button().click();
    ASSERT_FALSE(f.published.messages.empty());
    EXPECT_TRUE(std::holds_alternative<PreviewMessage::Pause>(
        f.published.messages.back().get_if<Message::Preview>()->message.value));

    f.load(PreviewAsset{PreviewAsset::Unsupported{}});
    f.picture("unsupported");
    EXPECT_EQ(f.pane->info_panel_rows(), QStringList{QStringLiteral("Status: <not supported for preview>")});
    EXPECT_FALSE(f.pane->info_bar().isVisible());
    EXPECT_FALSE(f.pane->tab_button(PreviewTab::Text).isEnabled());
    EXPECT_FALSE(f.pane->tab_button(PreviewTab::Audio).isEnabled());
    ASSERT_NE(f.pane->header(), nullptr);

    PaneFixture separate(false);
    separate.load(PreviewAsset{PreviewAsset::Image{"stone.png", Image{}}});
    separate.picture("pane_without_header");
    EXPECT_EQ(separate.pane->header(), nullptr);
    EXPECT_EQ(separate.state.tab, PreviewTab::Viewport);
}

using test::count_near;
using test::near;

// The pane's palette on a picture: the selected tab filled panel_grey with
// white text and glyph and rounded bottom corners; an unselected tab without
// fill or border, its text and glyph muted_grey; the header's icon buttons
// muted_grey while idle.
TEST(PreviewPane, TabsAndIconButtonsInThePalette) {
    PaneFixture f;
    palette::set_look(*f.pane, palette::look::kWindowBackground);  // as in a window
    const std::string text = "some notes\n";
    f.load(PreviewAsset{PreviewAsset::RawFile{"notes.txt", std::vector<uint8_t>(text.begin(), text.end())}});
    const QImage image = f.picture("palette_tabs").convertToFormat(QImage::Format_RGB32);
    auto rect_of = [&](QWidget& w) { return QRect(w.mapTo(f.pane.get(), QPoint(0, 0)), w.size()); };
    ASSERT_EQ(f.state.tab, PreviewTab::Text);

    const QRect selected = rect_of(f.pane->tab_button(PreviewTab::Text));
    EXPECT_TRUE(near(image.pixelColor(selected.left() + 3, selected.center().y()), palette::panel_grey));
    EXPECT_GT(count_near(image, selected, palette::white, 40), 20);
    // Bottom corners of radius 8: the corner pixel is outside the fill, 8 px in it is filled.
    const QColor outside = image.pixelColor(selected.left() - 2, selected.bottom());
    EXPECT_EQ(image.pixelColor(selected.left(), selected.bottom()), outside);
    EXPECT_TRUE(near(image.pixelColor(selected.left() + 8, selected.bottom() - 1), palette::panel_grey));
    EXPECT_TRUE(near(image.pixelColor(selected.left(), selected.top()), palette::panel_grey));  // square top

    const QRect unselected = rect_of(f.pane->tab_button(PreviewTab::Binary));
    // No fill and no border: its edge and inside show what lies around it.
    EXPECT_EQ(image.pixelColor(unselected.left() + 3, unselected.center().y()), outside);
    EXPECT_EQ(image.pixelColor(unselected.left(), unselected.center().y()), outside);
    EXPECT_EQ(image.pixelColor(unselected.left(), unselected.bottom()), outside);
    EXPECT_GT(count_near(image, unselected, palette::muted_grey, 20), 20);
    EXPECT_EQ(count_near(image, unselected, palette::white, 40), 0);

    for (QPushButton* icon : {&f.pane->pop_out_button(), &f.pane->close_button()}) {
        const QRect r = rect_of(*icon);
        EXPECT_GT(count_near(image, r, palette::muted_grey, 20), 5);
        EXPECT_EQ(count_near(image, r, palette::white, 40), 0);
    }
}

// While a request is pending the spinner stands at the middle of a layer
// that fills the viewport, clear of the information panel at the top left;
// the clock stands still, so its arc is the first frame's: from 3 o'clock an
// eighth of a half turn clockwise.
TEST(PreviewPane, PendingSpinnerCentredOverTheViewport) {
    const Instant now = Instant{} + std::chrono::seconds(1000);
    PaneFixture f(true, false, [now] { return now; });
    palette::set_look(*f.pane, palette::look::kWindowBackground);  // as in a window
    const QImage idle = f.picture("viewport_idle").convertToFormat(QImage::Format_RGB32);
    const QImage pending = f.picture("viewport_pending", true).convertToFormat(QImage::Format_RGB32);
    auto rect_of = [&](QWidget& w) { return QRect(w.mapTo(f.pane.get(), QPoint(0, 0)), w.size()); };

    QWidget& layer = f.pane->viewport_spinner_layer();
    const QRect viewport = rect_of(f.pane->viewport_widget());
    EXPECT_EQ(rect_of(layer), viewport);
    auto* spinner = layer.findChild<LoadingSpinner*>();
    ASSERT_NE(spinner, nullptr);
    const QRect shown = rect_of(*spinner);
    EXPECT_EQ(shown.size(), QSize(LoadingSpinner::kSize, LoadingSpinner::kSize));
    const QPointF centre = QRectF(viewport).center(), middle = QRectF(shown).center();
    EXPECT_LE(std::abs(middle.x() - centre.x()), 1.0);
    EXPECT_LE(std::abs(middle.y() - centre.y()), 1.0);

    EXPECT_EQ(count_near(idle, shown, palette::accent, 40), 0);
    EXPECT_GT(count_near(pending, shown, palette::accent, 40), 15);
    const double a = M_PI / 16, r = LoadingSpinner::kSize / 2.0 - LoadingSpinner::kBarWidth;
    EXPECT_TRUE(near(pending.pixelColor(int(middle.x() + r * std::cos(a)), int(middle.y() + r * std::sin(a))),
                     palette::accent, 40));
    // The information panel is drawn as without the spinner.
    const QRect info = rect_of(f.pane->info_panel());
    ASSERT_FALSE(info.intersects(shown));
    EXPECT_EQ(pending.copy(info), idle.copy(info));
}

// The pane's header strip and its information bar are the list's header
// strip: bar grey with a bar grey border, rounded at the top and square at the
// bottom; the information bar's strip lies on the panel's fill.
TEST(PreviewPane, HeaderStripsAsTheListsHeaderStrip) {
    PaneFixture f;
    palette::set_look(*f.pane, palette::look::kWindowBackground);  // as in a window
    const std::string text = "some notes\n";
    f.load(PreviewAsset{PreviewAsset::RawFile{"notes.txt", std::vector<uint8_t>(text.begin(), text.end())}});
    const QImage pane = f.picture("header_strips").convertToFormat(QImage::Format_RGB32);
    QWidget window;
    palette::set_look(window, palette::look::kWindowBackground);
    auto* list_strip = new ColumnHeaderStrip(Publish{}, &window);
    window.resize(f.pane->width(), kHeaderStripHeight);
    list_strip->resize(window.size());
    window.show();
    QApplication::processEvents();
    const QImage list = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    list.save(QStringLiteral("preview_list_strip.png"));

    QWidget* header = f.pane->header();
    ASSERT_NE(header, nullptr);
    const QRect h(header->mapTo(f.pane.get(), QPoint(0, 0)), header->size());
    ASSERT_EQ(h.size(), QSize(list.width(), list.height()));
    // The strips' ends (the header's margins, the list strip without
    // columns) are the same pixels.
    for (int y = 0; y < h.height(); ++y)
        for (int x : {0, 1, 2, 3, 4, 5, h.width() - 4, h.width() - 3, h.width() - 2, h.width() - 1})
            ASSERT_EQ(pane.pixel(h.left() + x, h.top() + y), list.pixel(x, y)) << x << ", " << y;
    EXPECT_TRUE(near(pane.pixelColor(h.left() + 4, h.center().y()), palette::bar_grey));
    EXPECT_TRUE(near(pane.pixelColor(h.left(), h.bottom()), palette::bar_grey));   // square bottom
    EXPECT_TRUE(near(pane.pixelColor(h.right(), h.bottom()), palette::bar_grey));
    EXPECT_TRUE(near(pane.pixelColor(h.left(), h.top()), palette::window_grey));  // rounded top
    EXPECT_TRUE(near(pane.pixelColor(h.right(), h.top()), palette::window_grey));

    QWidget* strip = f.pane->info_bar().findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(strip->isVisible());
    const QRect b(strip->mapTo(f.pane.get(), QPoint(0, 0)), strip->size());
    EXPECT_TRUE(near(pane.pixelColor(b.left() + 2, b.center().y()), palette::bar_grey));
    EXPECT_TRUE(near(pane.pixelColor(b.left(), b.bottom()), palette::bar_grey));
    EXPECT_TRUE(near(pane.pixelColor(b.right(), b.bottom()), palette::bar_grey));
    EXPECT_TRUE(near(pane.pixelColor(b.left(), b.top()), palette::panel_grey));
    EXPECT_TRUE(near(pane.pixelColor(b.right(), b.top()), palette::panel_grey));
}

// A 45-second stereo 16-bit sound at 44100 Hz, playing, its slider clicked
// on the track at three quarters of its width: the handle jumps there, the
// release seeks there (a whole number of frames), and the sound plays on.
TEST(PreviewPane, SliderTrackClickSeeksThere) {
    PaneFixture f;
    const size_t length = size_t(44100) * 4 * 45;
    f.load(PreviewAsset{PreviewAsset::Sound{"hit.wav", silent_stereo(45)}});
    f.device->advance(std::chrono::seconds(5));
    f.picture("audio_slider");
    QSlider& slider = f.pane->slider();
    auto click = [&](QPointF at) {
        f.published.messages.clear();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, slider.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(&slider, &e);
        }
        std::vector<PreviewMessage> sent;
        for (Message& m : f.published.messages)
            if (auto* p = m.get_if<Message::Preview>()) sent.push_back(p->message);
        return sent;
    };
    auto sought_to = [&](const std::vector<PreviewMessage>& sent) {
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<PreviewMessage::SeekReleased>(sent.back().value));
        const auto* changed = std::get_if<PreviewMessage::SeekChanged>(&sent.front().value);
        EXPECT_NE(changed, nullptr);
        for (const PreviewMessage& m : sent) update_preview(f.state, f.settings, f.services, m);
        return changed ? changed->seconds : -1.0;
    };

    const double seconds = sought_to(click(QPointF(slider.width() * 0.75, slider.height() / 2.0)));
    EXPECT_NEAR(seconds, 45 * 0.75, 1.5);
    EXPECT_EQ(slider.value(), int(std::lround(seconds * 100)));
    const uint64_t offset = uint64_t(std::llround(seconds * 1000)) * 44100 / 1000 * 4;
    test::FakeAudioOutput* output = f.device->last();
    ASSERT_NE(output, nullptr);
    // Within the millisecond the split into seconds and nanoseconds rounds off.
    const uint64_t queued_from = length - output->queued.size();
    EXPECT_EQ(queued_from % 4, 0u);
    EXPECT_NEAR(double(queued_from), double(offset), 44100 * 4 / 1000 + 4);
    EXPECT_FALSE(output->paused);
    EXPECT_EQ(position(*f.state.player), queued_from);

}

// A cube of side 60 on two bones, and a 64 x 64 checker image.
Model cube_on_bones() {
    Model model;
    model.up_axis = UpAxis::Y;
    Mesh mesh(VertexBuffer::with_capacity(8, 0, 1, 0), FaceBuffer{});
    for (int i = 0; i < 8; ++i) {
        const Vector3 n{i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f};
        mesh.vertices.add_vertex().first.set_position(n * 30.0f).set_normal(n).set_uv(0, {0, 0});
    }
    const uint32_t faces[][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (auto& f : faces) mesh.faces.push(f[0], f[2], f[1]);
    model.meshes.push_back(std::move(mesh));
    Bone root, child;
    root.name = "root";
    child.name = "tip";
    child.parent = 0;
    child.local_position = {0, 60, 0};
    model.skeleton.bones = {root, child};
    generate_world_transforms(model.skeleton.bones);
    return model;
}

Image checker(uint32_t side) {
    auto image = Image::create(side, side, 1, ImageFormat::R8G8B8A8_UNORM);
    auto frame = image->create_frame();
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t* p = frame->data() + (size_t{y} * side + x) * 4;
            const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
            p[0] = dark ? 200 : 40, p[1] = dark ? 60 : 180, p[2] = 90, p[3] = 255;
        }
    return std::move(*image);
}

TEST(PreviewPane, ModelAndImageOnTheRenderer) {
    PaneFixture f(true, true);
    f.load(PreviewAsset{PreviewAsset::Model{"crate.bmd6model", cube_on_bones(), {}}});
    f.settle();
    if (f.state.failed) GTEST_SKIP() << "no Vulkan device";
    const QImage model = f.picture("model");
    EXPECT_EQ(f.pane->info_panel_rows(),
              (QStringList{QStringLiteral("Name: crate.bmd6model"), QStringLiteral("Meshes: 1"),
                           QStringLiteral("Verts: 8"), QStringLiteral("Tris: 12"), QStringLiteral("Bones: 2")}));
    EXPECT_FALSE(f.state.viewport->frame().empty());
    EXPECT_TRUE(f.pane->controls_panel().isVisible());

    f.load(PreviewAsset{PreviewAsset::Image{"stone.png", checker(64)}});
    f.settle();
    const QImage image = f.picture("image");
    ASSERT_GE(f.pane->info_panel_rows().size(), 4);
    EXPECT_EQ(f.pane->info_panel_rows()[1], QStringLiteral("Width: 64"));
    // The checker's red squares are on screen.
    int red = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 120) ++red;
        }
    EXPECT_GT(red, 50);
    EXPECT_NE(model, image);
    // The grey cube covers the middle of the model's frame.
    const QColor middle = model.pixelColor(model.width() / 2, model.height() / 2 + 40);
    EXPECT_GT(middle.red(), 60);
}

}  // namespace
}  // namespace kelvor::views
