/*
 * Implements the preview pane's widgets: a scrolling hex dump, animated audio bars and a 3D
 * viewport surface. HexViewer scrolls by whole rows and paints only the rows that hex_visible_rows
 * reports. AudioBars runs a 33 ms timer over AudioBarsState and publishes its tick message when
 * the state reports a tick. ViewportWidget converts mouse, wheel and window-level key input into
 * viewport messages, and it first reports changed bounds, which consumes the triggering event. It
 * paints the PreviewViewport's latest frame and, while the view is dirty, renders once and
 * publishes the result.
 */
#include "kelvor/app/widgets/preview_widgets.hpp"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvor/app/preview_viewport.hpp"
#include "kelvor/app/views/palette.hpp"

namespace kelvor::views {

namespace {

QString latin(std::string_view text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

// The text size every widget without its own uses.
constexpr int kTextSize = 16;

}  // namespace

// --- Hex view -----------------------------------------------------------------

HexViewer::HexViewer(QWidget* parent) : QAbstractScrollArea(parent) {
    font_ = QFont(QStringLiteral("Courier New"));
    font_.setStyleHint(QFont::Monospace);
    font_.setPixelSize(kTextSize);
    setFrameShape(QFrame::NoFrame);
    // The view reacts to no input of its own: the keys stay the list's.
    setFocusPolicy(Qt::NoFocus);
    const QFontMetricsF metrics(font_);
    // 16 × 1.3 = 20.8 px lines are rounded up to 21 px row pitch; the header uses the unrounded
    // height.
    line_height_ = kTextSize * 1.3;
    row_height_ = int(std::ceil(line_height_));
    offset_width_ = int(std::ceil(metrics.horizontalAdvance(latin(kHexOffsetSample))));
    hex_width_ = int(std::ceil(metrics.horizontalAdvance(latin(kHexBytesSample))));
    const int text_width = int(std::ceil(metrics.horizontalAdvance(latin(kHexTextSample))));
    total_width_ = offset_width_ + hex_width_ + text_width;
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(8);
    update_ranges();
}

uint64_t HexViewer::row_count() const noexcept { return data_ ? hex_row_count(data_->size()) : 0; }

void HexViewer::set_data(std::shared_ptr<const std::vector<uint8_t>> data) {
    // The same shared buffer causes no rescroll or repaint.
    if (data == data_) return;
    data_ = std::move(data);
    update_ranges();
    viewport()->update();
}

void HexViewer::scroll_to_top() {
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

QSize HexViewer::sizeHint() const { return {total_width_, row_height_ * 8}; }

void HexViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_ranges();
}

// A 230 px viewport fits (230 − 20.8) / 21 ≈ 9.96, or 9 rows; 100 rows then allow first rows 0–91.
// The range is capped at int because QScrollBar takes int.
void HexViewer::update_ranges() {
    // One scroll step is one row; the header takes the top line.
    const int visible = std::max(1, int((viewport()->height() - line_height_) / row_height_));
    const uint64_t rows = row_count();
    const uint64_t max_first = rows > uint64_t(visible) ? rows - uint64_t(visible) : 0;
    verticalScrollBar()->setRange(0, int(std::min<uint64_t>(max_first, uint64_t(std::numeric_limits<int>::max()))));
    verticalScrollBar()->setPageStep(visible);
    horizontalScrollBar()->setRange(0, std::max(0, total_width_ - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void HexViewer::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    // The viewport is the pane's panel; the rows are drawn on it.
    p.fillRect(viewport()->rect(), palette::qcolor(palette::panel_grey));
    p.setFont(font_);
    const int x = -horizontalScrollBar()->value();
    const double vh = viewport()->height();
    const uint64_t rows = row_count();
    // The scroll position is the first row; the rows sit below the header.
    const double top = double(verticalScrollBar()->value()) * row_height_;
    painted_ = hex_visible_rows(top, vh, row_height_, rows);
    const QColor offset_colour = palette::qcolor(palette::accent);
    const QColor text_colour = palette::qcolor(palette::white);
    const std::span<const uint8_t> bytes = data_ ? std::span<const uint8_t>(*data_) : std::span<const uint8_t>();
    // Texts sit on a baseline that centres the font's height in the line.
    const QFontMetricsF metrics(font_);
    const double baseline = (line_height_ - metrics.height()) / 2.0 + metrics.ascent();
    for (uint64_t i = 0; i < painted_.count; ++i) {
        const uint64_t row = painted_.first + i;
        const HexRowText text = hex_row_text(bytes, row);
        const double top = line_height_ + double(i) * row_height_;
        auto draw = [&](int left, const QString& s, const QColor& colour) {
            p.setPen(colour);
            p.drawText(QPointF(x + left, top + baseline), s);
        };
        draw(0, latin(text.offset), offset_colour);
        draw(offset_width_, latin(text.hex), text_colour);
        draw(offset_width_ + hex_width_,
             QString::fromUcs4(text.decoded.data(), qsizetype(text.decoded.size())), text_colour);
    }
    // The header stays at the top of the visible area.
    p.fillRect(QRectF(x, 0, total_width_, line_height_), palette::qcolor(palette::panel_grey));
    p.setPen(offset_colour);
    p.drawText(QRectF(x, 0, total_width_ * 2, line_height_), Qt::AlignLeft | Qt::AlignVCenter, latin(kHexHeader));
}

// --- Audio bars -----------------------------------------------------------------

AudioBars::AudioBars(Message tick_message, Publish publish, Clock clock, QWidget* parent)
    : QWidget(parent),
      tick_message_(std::move(tick_message)),
      publish_(std::move(publish)),
      clock_(std::move(clock)),
      state_(AudioBarsState::create(0, false, false, clock_())),
      timer_(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The timer is started only by set_record when playback is on.
    timer_->setInterval(33);
    connect(timer_, &QTimer::timeout, this, [this] { frame(clock_()); });
}

void AudioBars::set_record(uint64_t seed, bool playing, bool loading) {
    const uint64_t old_seed = state_.seed;
    // take does not report seed changes, so the old seed is compared here to repaint for new
    // heights.
    if (state_.take(seed, playing, loading) || seed != old_seed) update();
    if (state_.playing && !timer_->isActive()) timer_->start();
    if (!state_.playing) timer_->stop();
}

void AudioBars::frame(Instant now) {
    if (!state_.playing) return;
    // Repaints on every timer tick but publishes only when the state's 0.066 s gate opens.
    if (state_.frame(now) && publish_) publish_(tick_message_);
    update();
}

void AudioBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double w = width(), h = height();
    const double cy = h / 2.0;
    // Bars sit on an 8 px pitch, centred as a block, each 4 px wide and offset 2 px within its
    // slot.
    const double x0 = (w - 8.0 * kAudioBarCount) / 2.0;
    const float alpha = state_.loading ? 0.25f : 1.0f;
    for (int i = 0; i < kAudioBarCount; ++i) {
        const double a = audio_bar_half_height(state_, i, float(h));
        const QRectF bar(std::round(x0 + 8.0 * i + 2.0), std::round(cy - a), 4.0, std::round(2.0 * a));
        // Brightest on the middle line, along the bar's height.
        QLinearGradient gradient(bar.center().x(), bar.top(), bar.center().x(), bar.bottom());
        gradient.setColorAt(0.0, palette::qcolor(palette::with_alpha(palette::accent_pressed, alpha)));
        gradient.setColorAt(0.5, palette::qcolor(palette::with_alpha(palette::accent, alpha)));
        gradient.setColorAt(1.0, palette::qcolor(palette::with_alpha(palette::accent_pressed, alpha)));
        QPainterPath path;
        // Capping the radius at half the size keeps a stopped 4 px bar a rounded pill.
        const double radius = std::min({4.0, bar.width() / 2.0, bar.height() / 2.0});
        path.addRoundedRect(bar, radius, radius);
        p.fillPath(path, gradient);
    }
}

// --- Viewport widget -------------------------------------------------------------

namespace {

Message viewport_message(ViewportEvent input) {
    return Message{Message::Preview{PreviewMessage{PreviewMessage::Viewport{std::move(input)}}}};
}

MouseButton drag_button(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton: return MouseButton::Left;
        case Qt::RightButton: return MouseButton::Right;
        case Qt::MiddleButton: return MouseButton::Middle;
        default: return MouseButton::Other;
    }
}

uint8_t drag_modifiers(Qt::KeyboardModifiers modifiers) {
    uint8_t bits = 0;
    if (modifiers & Qt::ShiftModifier) bits |= kModifierShift;
    if (modifiers & Qt::ControlModifier) bits |= kModifierCtrl;
    if (modifiers & Qt::AltModifier) bits |= kModifierAlt;
    return bits;
}

}  // namespace

ViewportWidget::ViewportWidget(Publish publish, QWidget* parent) : QWidget(parent), publish_(std::move(publish)) {
    // Tracking lets hover moves reach mouseMoveEvent without a pressed button.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // paintEvent fills the whole rect first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ViewportWidget::~ViewportWidget() {
    if (filtered_window_) filtered_window_->removeEventFilter(this);
}

// A new viewport drops any held button so a drag does not carry over. render_sent_ is cleared each
// call, so the next paint may request another render.
void ViewportWidget::set_viewport(PreviewViewport* viewport) {
    if (viewport != viewport_) {
        viewport_ = viewport;
        pressed_ = MouseButton::None;
    }
    render_sent_ = false;
    // Paint again for a view that changed or a frame not shown yet.
    if (viewport_ && (viewport_->dirty() || !viewport_->bounds() || viewport_->frame().serial != painted_serial_))
        update();
}

void ViewportWidget::publish_input(ViewportEvent input) {
    if (publish_) publish_(viewport_message(std::move(input)));
}

// Returns true only when it publishes new window-relative bounds; callers then drop the event they
// were handling and wait for the viewport to catch up.
bool ViewportWidget::report_bounds() {
    if (!viewport_) return false;
    const QPointF at = mapTo(window(), QPointF(0, 0));
    const ViewportBounds bounds{float(at.x()), float(at.y()), float(width()), float(height())};
    const auto known = viewport_->bounds();
    if (known && known->x == bounds.x && known->y == bounds.y && known->width == bounds.width &&
        known->height == bounds.height)
        return false;
    publish_input(viewport_event::Resized{bounds});
    update();
    return true;
}

bool ViewportWidget::inside(const QPointF& p) const {
    return p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height();
}

bool ViewportWidget::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::Show:
            // Keys no other widget took reach the window: watch them there.
            if (window() != filtered_window_) {
                if (filtered_window_) filtered_window_->removeEventFilter(this);
                filtered_window_ = window();
                filtered_window_->installEventFilter(this);
            }
            break;
        case QEvent::Resize:
        case QEvent::Move:
            report_bounds();
            break;
        default: break;
    }
    return QWidget::event(e);
}

bool ViewportWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched == filtered_window_ && e->type() == QEvent::KeyPress && isVisible())
        return window_key(*static_cast<QKeyEvent*>(e));
    return QWidget::eventFilter(watched, e);
}

bool ViewportWidget::window_key(const QKeyEvent& e) {
    if (!viewport_ || report_bounds()) return false;
    // Any modifier, including Meta, leaves the key for others.
    if ((e.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0)
        return false;
    const QString text = e.text();
    if (text.size() != 1) return false;
    ViewportEvent input;
    switch (text.at(0).unicode()) {
        case 'b': input = viewport_event::ToggleBones{}; break;
        case 'g': input = viewport_event::ToggleGrid{}; break;
        case 'm': input = viewport_event::ToggleShaded{}; break;
        case 'n': input = viewport_event::CycleImage{}; break;
        case 'r': input = viewport_event::ResetView{}; break;
        case 'w': input = viewport_event::ToggleWireframe{}; break;
        default: return false;
    }
    publish_input(std::move(input));
    update();
    return true;
}

void ViewportWidget::mousePressEvent(QMouseEvent* e) {
    if (report_bounds()) return;
    // Only a press inside the widget starts a drag.
    if (inside(e->position())) pressed_ = drag_button(e->button());
}

void ViewportWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (report_bounds()) return;
    // Any release ends the drag, whatever button was pressed.
    pressed_ = MouseButton::None;
}

void ViewportWidget::mouseMoveEvent(QMouseEvent* e) {
    if (report_bounds()) return;
    // Deltas use window coordinates and run last minus current: moving from (100, 50) to (110, 45)
    // sends Drag{-10, 5}. Hover moves inside also publish, with pressed_ None.
    const QPointF p = e->scenePosition();
    // A drag goes on outside the bounds until its button is released.
    if (pressed_ == MouseButton::None && !inside(e->position())) {
        e->ignore();
        return;
    }
    publish_input(viewport_event::Drag{pressed_, float(last_cursor_.x() - p.x()), float(last_cursor_.y() - p.y()),
                                       drag_modifiers(e->modifiers())});
    last_cursor_ = p;
    update();
}

void ViewportWidget::wheelEvent(QWheelEvent* e) {
    if (report_bounds()) return;
    if (!inside(e->position())) {
        e->ignore();
        return;
    }
    // Qt counts 120 units per notch; pixel deltas count as lines too.
    const float notches = e->angleDelta().y() != 0 ? float(e->angleDelta().y()) / 120.0f
                                                   : float(e->pixelDelta().y());
    publish_input(viewport_event::Zoom{notches});
    update();
}

void ViewportWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette::qcolor(palette::window_grey));
    if (!viewport_) return;
    // Bounds changed: report_bounds already scheduled a repaint, so the frame waits until then.
    if (report_bounds()) return;
    const FrameView frame = viewport_->frame();
    // set_viewport compares this serial to tell whether a newer frame still needs showing.
    painted_serial_ = frame.serial;
    if (!frame.empty()) {
        // The image wraps frame.pixels without copying, with 4 bytes per RGBA pixel per row, and
        // is scaled to fill the widget.
        const QImage image(frame.pixels, int(frame.width), int(frame.height), int(frame.width) * 4,
                           QImage::Format_RGBA8888);
        p.drawImage(QRectF(rect()), image);
    }
    // The view changed since the frame shown: render now, show it next paint.
    if (viewport_->dirty() && !render_sent_) {
        render_sent_ = true;
        const auto at = std::chrono::steady_clock::now();
        publish_input(viewport_event::FrameRendered{viewport_->render_frame(), at});
    }
}

}  // namespace kelvor::views
