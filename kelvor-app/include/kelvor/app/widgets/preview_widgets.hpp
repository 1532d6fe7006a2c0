#pragma once
// The preview pane's own widgets: the hex view of the Binary tab and the
// audio bars of the Audio tab.

#include <QAbstractScrollArea>
#include <QFont>
#include <QWidget>
#include <memory>
#include <vector>

#include "kelvor/app/widgets/preview_widget_state.hpp"
#include "kelvor/app/widgets/widgets.hpp"
#include "kelvor/viewport/viewport_events.hpp"

class QTimer;

namespace kelvor {
class PreviewViewport;
}

namespace kelvor::views {

// Raw bytes as rows of an offset, 16 hexadecimal pairs and their decoded
// text, under a header that stays at the top. Only the visible rows (plus
// one) are turned into text on each paint, so any size scrolls alike; the
// scroll range counts rows, not pixels, so no size overflows it.
class HexViewer final : public QAbstractScrollArea {
public:
    explicit HexViewer(QWidget* parent = nullptr);

    // The bytes shown (shared, never copied); null shows no rows.
    void set_data(std::shared_ptr<const std::vector<uint8_t>> data);
    // Back to the first row and the left edge.
    void scroll_to_top();

    // Line height h (1.3 x the text size) and row height H (h rounded up).
    double line_height() const noexcept { return line_height_; }
    int row_height() const noexcept { return row_height_; }
    int offset_width() const noexcept { return offset_width_; }
    int hex_width() const noexcept { return hex_width_; }
    int total_width() const noexcept { return total_width_; }
    // The rows the last paint built.
    HexRowRange painted_rows() const noexcept { return painted_; }
    uint64_t row_count() const noexcept;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_ranges();

    std::shared_ptr<const std::vector<uint8_t>> data_;
    QFont font_;
    double line_height_ = 0;
    int row_height_ = 1;
    int offset_width_ = 0;
    int hex_width_ = 0;
    int total_width_ = 0;
    HexRowRange painted_;
};

// 25 rounded bars that pulse in a travelling wave while the sound plays and
// rest as dots otherwise; while playing it publishes its tick message at
// most every 66 ms so the pane's slider and time follow the playback.
class AudioBars final : public QWidget {
public:
    AudioBars(Message tick_message, Publish publish, Clock clock = steady_clock(), QWidget* parent = nullptr);

    // The record of the current view: the seed (duration in whole seconds),
    // playing and loading.
    void set_record(uint64_t seed, bool playing, bool loading);
    // One redraw instant: advances the wave and publishes a due tick.
    void frame(Instant now);
    const AudioBarsState& state() const noexcept { return state_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Message tick_message_;
    Publish publish_;
    Clock clock_;
    AudioBarsState state_;
    QTimer* timer_;
};

// The viewport tab's widget: draws the last rendered frame over the window
// grey, turns keys, drags and the wheel into viewport events, reports its
// bounds before anything else, and renders a frame on a paint while the view
// is dirty (one render per coalesced paint).
class ViewportWidget final : public QWidget {
public:
    ViewportWidget(Publish publish, QWidget* parent = nullptr);
    ~ViewportWidget() override;

    // The pane's viewport (owned by the state; null while there is none).
    void set_viewport(PreviewViewport* viewport);
    PreviewViewport* viewport() const noexcept { return viewport_; }

    // What the widget remembers between events.
    MouseButton pressed_button() const noexcept { return pressed_; }

    // A key that reached the window without being taken by another widget:
    // b, g, m, n, r and w without modifiers become events (true: captured).
    bool window_key(const QKeyEvent& event);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Publishes Resized when the bounds differ from the viewport's; true then.
    bool report_bounds();
    void publish_input(ViewportEvent input);
    // Whether a point in the widget's own coordinates lies on it (wheel
    // events carry no window position: every test compares like with like).
    bool inside(const QPointF& widget_position) const;

    Publish publish_;
    PreviewViewport* viewport_ = nullptr;
    QObject* filtered_window_ = nullptr;
    MouseButton pressed_ = MouseButton::None;
    QPointF last_cursor_{0, 0};
    // A frame was rendered and its message not yet handled (next sync clears it).
    bool render_sent_ = false;
    // The serial of the frame last painted.
    uint64_t painted_serial_ = 0;
};

}  // namespace kelvor::views
