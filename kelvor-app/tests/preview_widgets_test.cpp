// The hex view and the audio bars of the preview pane: the rows and decoded
// text, the visible range, the bar heights and ticks, and both widgets on Qt
// offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "support/qt_app.hpp"
#include "kelvor/app/views/palette.hpp"
#include "kelvor/app/widgets/preview_widget_state.hpp"
#include "kelvor/app/widgets/preview_widgets.hpp"

namespace kelvor {
namespace {

using namespace std::chrono_literals;

// Returns the application from the test support helper; each widget test calls it before making a
// widget, since Qt widgets need a QApplication to exist.
QApplication& app() { return test::themed_application(); }

// Pixels brighter than the background greys.
int content_pixels(const QImage& image) {
    // Counts pixels whose largest channel is above 80, so one bright channel is enough: (90, 10,
    // 10) counts, while (60, 60, 60) does not.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) > 80) ++n;
        }
    return n;
}

// Tests the free functions only, with no widget; the row functions take byte counts and scroll
// positions in pixels.
TEST(HexView, DecodedBytesRowsAndVisibleRange) {
    const std::pair<uint8_t, char32_t> bytes[] = {{0x80, 0x20AC}, {0x81, U'.'}, {0x41, U'A'}, {0x09, U'.'},
                                                  {0x7F, U'.'},   {0x8D, U'.'}, {0x8F, U'.'}, {0x90, U'.'},
                                                  {0x9D, U'.'},   {0x9F, 0x0178}, {0xA0, 0xA0}, {0xFF, 0xFF}};
    // The byte is streamed into the failure message, so a mismatch names which byte decoded
    // wrongly; unmapped bytes are expected as '.'.
    for (auto [b, c] : bytes) EXPECT_EQ(decode_byte(b), c) << int(b);

    std::vector<uint8_t> data(17);
    // Bytes 0x41 to 0x51, so row 1 holds only byte 16, which is 0x51, shown as "Q".
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x41 + i);
    EXPECT_EQ(hex_row_count(0), 0u);
    // At 16 bytes a row, 17 bytes give one full row and one row holding a single byte.
    EXPECT_EQ(hex_row_count(17), 2u);
    const HexRowText row1 = hex_row_text(data, 1);
    // The offset is the row index times 16 in eight hex digits: row 1 gives 00000010, with a space
    // on each side.
    EXPECT_EQ(row1.offset, " 00000010 ");
    // Each byte is two hex digits and a space, and a short last row is not padded out to full
    // width.
    EXPECT_EQ(row1.hex, "51 ");
    EXPECT_EQ(row1.decoded, U"Q");
    // A full row is 16 bytes at 3 characters each, which gives 48.
    EXPECT_EQ(hex_row_text(data, 0).hex.size(), 48u);

    // Rows 21 px apart; the first drawn row's band holds the viewport's top.
    const uint64_t rows = hex_row_count(uint64_t(1) << 30);
    // There are 2^30 / 16 = 2^26 rows. Position 21,000,020.5 lies in row 1,000,000's band
    // (21,000,000 to 21,000,021), so that row is drawn first even though 20.5 px of it is above
    // the top.
    const HexRowRange middle = hex_visible_rows(21.0 * 1000000 + 20.5, 600, 21, rows);
    EXPECT_EQ(middle.first, 1000000u);
    EXPECT_EQ(middle.count, 30u);  // ceil(600 / 21) + 1
    // Scrolled to the third-last row, the count is cut to the 3 rows that are left instead of 30.
    const HexRowRange end = hex_visible_rows(21.0 * double(rows - 3), 600, 21, rows);
    EXPECT_EQ(end.count, 3u);
    // A negative scroll position clamps to row 0.
    EXPECT_EQ(hex_visible_rows(-50, 100, 21, 2).first, 0u);
    EXPECT_EQ(hex_visible_rows(0, 100, 21, 0).count, 0u);
}

TEST(AudioBars, HeightsTicksAndDots) {
    // Values computed independently (double, then single precision).
    const float seed0[] = {0.593524337f, 0.969740152f, 0.642479479f, 0.712510705f, 0.439521134f};
    const float seed61[] = {0.509704351f, 0.667620182f, 0.721050024f, 0.803970337f, 0.626449764f};
    // EXPECT_FLOAT_EQ allows a few units in the last place, so the expected values need not match
    // bit for bit.
    const auto h0 = audio_bar_heights(0), h61 = audio_bar_heights(61);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(h0[size_t(i)], seed0[i]);
        EXPECT_FLOAT_EQ(h61[size_t(i)], seed61[i]);
    }
    // The seeds include the largest value, ~0ull; every height from every seed must lie in [0.3,
    // 1.0].
    for (uint64_t seed : {0ull, 1ull, 61ull, ~0ull})
        for (float h : audio_bar_heights(seed)) EXPECT_TRUE(h >= 0.3f && h <= 1.0f) << seed;

    const Instant t0{};
    // Going by the test's own comments, the first flag turns playing on and the second one
    // loading.
    AudioBarsState state = AudioBarsState::create(61, false, false, t0);
    // The height argument, 800, plays no part at rest: the half height is a fixed 2.0.
    EXPECT_EQ(audio_bar_half_height(state, 3, 800), 2.0f);  // a dot at rest
    EXPECT_FALSE(state.frame(t0 + 1s));                      // no ticks while paused
    // take returns true when the record changes what is drawn; switching to playing does.
    EXPECT_TRUE(state.take(61, true, false));
    EXPECT_FALSE(state.frame(t0 + 50ms));
    EXPECT_TRUE(state.frame(t0 + 70ms));                     // more than 66 ms of wave time
    // 100 ms is only 30 ms after the tick at 70 ms, so no tick yet.
    EXPECT_FALSE(state.frame(t0 + 100ms));
    // Even with 2000 as the last argument, the half height stays within 65.
    EXPECT_LE(audio_bar_half_height(state, 0, 2000), 65.0f + 1e-3f);
    // The same seed and flags again change nothing, so no redraw is asked for.
    EXPECT_FALSE(state.take(61, true, false));
    EXPECT_TRUE(state.take(62, true, true));                 // loading dims: a redraw
    // A new seed replaces the heights with that seed's heights.
    EXPECT_EQ(state.heights, audio_bar_heights(62));
}

TEST(HexViewer, SeventeenBytesPaintTwoRowsUnderTheHeader) {
    app();
    views::HexViewer hex;
    hex.resize(800, 300);
    auto data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{
        0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x41});
    hex.set_data(data);
    // A line height of 20.8 rounds up to rows 21 px apart, the spacing hex_visible_rows is given.
    EXPECT_DOUBLE_EQ(hex.line_height(), 20.8);
    EXPECT_EQ(hex.row_height(), 21);
    EXPECT_EQ(hex.row_count(), 2u);
    const QImage image = hex.grab().toImage();
    // The picture is written to the working directory so a person can look at it after the run.
    image.save(QStringLiteral("preview_hex_17_bytes.png"));
    EXPECT_EQ(hex.painted_rows().first, 0u);
    EXPECT_EQ(hex.painted_rows().count, 2u);
    EXPECT_GT(content_pixels(image), 300);
    // Below the two rows nothing is drawn.
    QImage below = image.copy(0, 21 * 3 + 2, image.width(), image.height() - 21 * 3 - 2);
    EXPECT_EQ(content_pixels(below), 0);

    // A large file paints the same few rows wherever it is scrolled.
    auto big = std::make_shared<const std::vector<uint8_t>>(size_t(16) << 20, uint8_t(0x61));
    hex.set_data(big);
    hex.grab();
    // ceil(300 / 21) + 1 = 15 + 1 = 16 rows are painted, however many the file has.
    EXPECT_EQ(hex.painted_rows().count, uint64_t(std::ceil(300.0 / 21)) + 1);
    hex.verticalScrollBar()->setValue(hex.verticalScrollBar()->maximum());
    hex.grab();
    // At the scroll bar's maximum, the painted range ends exactly at the last row.
    EXPECT_EQ(hex.painted_rows().first + hex.painted_rows().count, hex.row_count());

    // Clearing the data with null leaves no rows.
    hex.set_data(nullptr);
    EXPECT_EQ(hex.row_count(), 0u);
}

TEST(AudioBarsWidget, TicksWhilePlayingAndDotsAtRest) {
    app();
    // The widget reads time through the lambda below, so moving *now forward steps the widget's
    // clock.
    auto now = std::make_shared<Instant>(Instant{} + 1000s);
    std::vector<Message> published;
    // The first argument is the message published on each tick, here a Noop, and the callback
    // collects what is published.
    views::AudioBars bars(Message{Message::Noop{}}, [&](Message m) { published.push_back(std::move(m)); },
                          [now] { return *now; });
    bars.resize(400, 300);
    // The bars draw over the pane's panel, as in the Audio tab.
    QPalette dark = bars.palette();
    dark.setColor(QPalette::Window, palette::qcolor(palette::panel_grey));
    bars.setPalette(dark);
    bars.setAutoFillBackground(true);
    // Seed 45, not playing: the picture taken next shows the resting dots.
    bars.set_record(45, false, false);
    const QImage rest = bars.grab().toImage();
    rest.save(QStringLiteral("preview_audio_bars_rest.png"));
    bars.set_record(45, true, false);
    *now += 50ms;
    bars.frame(*now);
    EXPECT_TRUE(published.empty());
    *now += 30ms;
    bars.frame(*now);
    // At 80 ms in, past the 66 ms step, exactly one tick publishes the given message.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0].is<Message::Noop>());
    *now += 300ms;
    // 300 ms more lets the wave raise the bars above their resting dots before the grab.
    bars.frame(*now);
    const QImage playing = bars.grab().toImage();
    playing.save(QStringLiteral("preview_audio_bars_playing.png"));
    EXPECT_GT(content_pixels(playing), content_pixels(rest));
    bars.set_record(45, false, false);
    *now += 1s;
    bars.frame(*now);
    EXPECT_EQ(published.size(), 2u);  // nothing while paused
}

}  // namespace
}  // namespace kelvor
