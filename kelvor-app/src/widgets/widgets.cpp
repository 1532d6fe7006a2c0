/*
 * Four small Qt widgets that paint themselves from state driven either by an injected clock or by
 * mouse input. LoadingSpinner, SplashAnimation and GradientBorder each own a QTimer whose timeout
 * reads the clock and passes that time to tick, which advances the widget's state and schedules a
 * repaint. Show and hide events start and stop those timers, so hidden widgets request no frames.
 * ColumnResizeHandle turns a left-button drag into a started message, a series of resized-by-delta
 * messages and an ended message, all sent through its publish callback.
 */
#include "kelvor/app/widgets/widgets.hpp"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

#include "kelvor/app/views/palette.hpp"

namespace kelvor::views {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// --- LoadingSpinner ---------------------------------------------------------

LoadingSpinner::LoadingSpinner(Clock clock, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)), state_(SpinnerState::at(clock_())), timer_(new QTimer(this)) {
    setFixedSize(kSize, kSize);
    // 16 ms gives about 62 frames per second.
    timer_->setInterval(16);
    // The timer is parented to this widget and is destroyed with it. Each timeout reads the clock
    // afresh, so the animation follows elapsed time rather than the number of ticks.
    connect(timer_, &QTimer::timeout, this, [this] { tick(clock_()); });
}

// Rebuilding the state from the current time starts the animation again from its beginning.
void LoadingSpinner::restart() { state_ = SpinnerState::at(clock_()); }

void LoadingSpinner::tick(Instant now) {
    state_.tick(now);
    update();
}

// Restarting on show keeps a spinner that is shown again from jumping ahead by the time it spent
// hidden.
void LoadingSpinner::showEvent(QShowEvent*) {
    restart();
    timer_->start();
}

void LoadingSpinner::hideEvent(QHideEvent*) { timer_->stop(); }

void LoadingSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double w = width(), h = height();
    // The pen is centred on the path, so half of kBarWidth falls outside the circle. Subtracting
    // the full width keeps the stroke inside the widget. For example, with width 40 and kBarWidth
    // 4, r is 16 and the circle spans 4 to 36.
    const double r = w / 2.0 - kBarWidth;
    const QRectF circle(w / 2.0 - r, h / 2.0 - r, 2 * r, 2 * r);
    // A full grey ring is drawn first as the track, and the accent arc is drawn over it.
    QPen pen(palette::qcolor(palette::window_grey), kBarWidth);
    // Flat caps end the arc exactly at its angles instead of extending it by half the pen width.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    const SpinnerArc arc = spinner_arc(state_);
    pen.setColor(palette::qcolor(palette::accent));
    p.setPen(pen);
    // Qt counts angles counter-clockwise; the arc grows clockwise on screen.
    QPainterPath path;
    // spinner_arc works in radians, while QPainterPath takes degrees.
    const double start_deg = arc.start * 180.0 / kPi;
    const double span_deg = (arc.end - arc.start) * 180.0 / kPi;
    // arcMoveTo places the pen at the arc's start without drawing a line from the origin. With the
    // sign flipped, a start of π/2 becomes -90°, which is the bottom of the circle.
    path.arcMoveTo(circle, -start_deg);
    path.arcTo(circle, -start_deg, -span_deg);
    p.drawPath(path);
}

// --- ColumnResizeHandle -------------------------------------------------------

ColumnResizeHandle::ColumnResizeHandle(uint64_t column, Publish publish, QWidget* parent)
    : QWidget(parent), column_(column), publish_(std::move(publish)) {
    // The widget is kReach wider than the grip on each side, so the pointer can grab a little
    // outside the visible bar.
    setFixedSize(kGripWidth + 2 * kReach, kGripHeight);
    // The hit zone is the whole widget, so the pointer shape follows it.
    setCursor(Qt::SizeHorCursor);
    // Qt does not fill the background, so the reach zones on either side of the grip stay
    // see-through.
    setAttribute(Qt::WA_NoSystemBackground, true);
}

// x is where the grip's left edge should go. Since the grip is drawn at kReach inside the widget,
// the widget itself moves kReach further left.
void ColumnResizeHandle::place_grip(int x, int y) { move(x - kReach, y); }

void ColumnResizeHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // list_frame_style: window_grey fill, a 2-pixel window_grey border, radius 4.
    p.setPen(Qt::NoPen);
    p.setBrush(palette::qcolor(palette::window_grey));
    // Only the middle strip is painted; the reach zones stay empty.
    p.drawRoundedRect(QRectF(kReach, 0, kGripWidth, kGripHeight), 2, 2);
}

void ColumnResizeHandle::mousePressEvent(QMouseEvent* event) {
    // Other buttons are ignored so that they pass on to the parent.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragging_ = true;
    // The press position becomes the baseline for the first delta.
    last_x_ = event->globalPosition().x();
    publish_(to_message(AssetListMessage::ColumnResizeStarted{column_}));
    event->accept();
}

void ColumnResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        event->ignore();
        return;
    }
    // Global positions: the handle itself moves as its column widens.
    const double x = event->globalPosition().x();
    // Each message carries only the movement since the previous event. For example, moves from 100
    // to 103 to 101 send +3 and then -2, which together give the net drag.
    const float dx = static_cast<float>(x - last_x_);
    last_x_ = x;
    // Moves with no horizontal change, such as purely vertical ones, send nothing.
    if (dx != 0.0f) publish_(to_message(AssetListMessage::ColumnResized{column_, dx}));
    event->accept();
}

void ColumnResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left-button release of a drag this handle started sends Ended, so each Ended
    // follows a Started.
    if (event->button() != Qt::LeftButton || !dragging_) {
        event->ignore();
        return;
    }
    dragging_ = false;
    publish_(to_message(AssetListMessage::ColumnResizeEnded{column_}));
    event->accept();
}

// --- SplashAnimation -----------------------------------------------------------

SplashAnimation::SplashAnimation(Publish publish, Clock clock, QWidget* parent)
    : QWidget(parent), publish_(std::move(publish)), clock_(std::move(clock)), timer_(new QTimer(this)) {
    // These values cover the time before the first show, when showEvent resets them.
    start_ = last_ = clock_();
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] { tick(clock_()); });
}

void SplashAnimation::showEvent(QShowEvent*) {
    // started_ makes the duration count from the first show only; later shows do not restart it.
    if (!started_) {
        started_ = true;
        start_ = last_ = clock_();
    }
    // Once finished, a re-shown splash does not run its timer, so Continue is not published again.
    if (!finished_) timer_->start();
}

void SplashAnimation::tick(Instant now) {
    // The timer is stopped before publishing, so Continue is sent exactly once.
    if (now - start_ >= kSplashDuration) {
        timer_->stop();
        finished_ = true;
        publish_(Message{Message::Splash{SplashMessage{SplashMessage::Continue{}}}});
        return;
    }
    last_ = now;
    update();
}

void SplashAnimation::paintEvent(QPaintEvent*) {
    const int w = width(), h = height();
    // A widget with no area paints nothing.
    if (w < 1 || h < 1) return;
    QPainter p(this);
    // Grid: a line every 25 pixels, every fourth one brighter.
    QColor faint(51, 51, 51, 51), bright(51, 51, 51, 128);
    // The loop runs until both sides are covered. With w=100 and h=60, i goes from 0 to 4, giving
    // lines at 0, 25, 50, 75 and 100; lines beyond h fall outside the widget and are clipped.
    for (int i = 0; 25 * i <= w || 25 * i <= h; ++i) {
        const int at = 25 * i;
        // i%4==3 picks out the lines at 75, 175, 275 and so on.
        p.setPen(QPen(i % 4 == 3 ? bright : faint, 1.0));
        // The half-pixel offset centres each 1-pixel line on a pixel column, so it stays sharp;
        // antialiasing is only switched on later.
        p.drawLine(QPointF(at + 0.5, 0), QPointF(at + 0.5, h));
        p.drawLine(QPointF(0, at + 0.5), QPointF(w, at + 0.5));
    }
    // The cube, centred as in the splash window: x halfway between the
    // window's left edge offset and the widget's middle, y one frame pixel low.
    const QPoint origin = mapTo(window(), QPoint(0, 0));
    // For example, an origin x of 40 and a width of 200 give cx = (40 + 100) / 2 = 70.
    const double cx = (origin.x() + w / 2.0) / 2.0;
    const double cy = origin.y() + h / 2.0;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (const SplashFace& face : splash_faces(angle_degrees())) {
        QPolygonF polygon;
        for (const auto& c : face.corners) polygon << QPointF(cx + c[0], cy + c[1]);
        p.setBrush(palette::qcolor(face.colour));
        // WindingFill fills the whole face even if its corners cross each other.
        p.drawPolygon(polygon, Qt::WindingFill);
    }
}

// --- GradientBorder -------------------------------------------------------------

GradientBorder::GradientBorder(float radius, float thickness, Clock clock, QWidget* parent)
    : QWidget(parent), radius_(radius), thickness_(thickness), clock_(std::move(clock)), timer_(new QTimer(this)) {
    // The elapsed time that drives the gradient angle counts from construction.
    state_.start = clock_();
    setFixedSize(36, 36);
    // 33 ms gives about 30 frames per second.
    timer_->setInterval(33);
    connect(timer_, &QTimer::timeout, this, [this] { tick(clock_()); });
}

void GradientBorder::showEvent(QShowEvent*) {
    // An inactive border stays still even when it is shown.
    if (state_.active) timer_->start();
}

// Hidden (no game icon yet), it asks for no frames.
void GradientBorder::hideEvent(QHideEvent*) { timer_->stop(); }

void GradientBorder::tick(Instant now) {
    // When inactive, the state is not advanced, so the gradient holds its angle.
    if (!state_.active) return;
    state_.tick(now);
    update();
}

void GradientBorder::set_active(bool active) {
    state_.active = active;
    if (active) {
        // A hidden border does not start the timer here; showEvent starts it later. The immediate
        // tick repaints without waiting 33 ms.
        if (isVisible()) timer_->start();
        tick(clock_());
    } else {
        timer_->stop();
    }
}

void GradientBorder::changeEvent(QEvent* event) {
    // The animation runs only while the window is active. The base call keeps Qt's default
    // handling of the event.
    if (event->type() == QEvent::ActivationChange) set_active(isActiveWindow());
    QWidget::changeEvent(event);
}

void GradientBorder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF outer(0, 0, width(), height());
    const double theta = gradient_angle(state_.elapsed);
    // The gradient runs along (cos(θ - π/2), sin(θ - π/2)) through the centre.
    const double dx = std::cos(theta - kPi / 2), dy = std::sin(theta - kPi / 2);
    // half is the half-length of the gradient axis needed to reach the rectangle's edges along
    // that direction. For example, at θ=π/2, dx=1 and dy=0, so on a 36-pixel widget half is 18 and
    // the gradient runs from the left edge to the right edge: green, dark green in the middle,
    // then green again.
    const double half = std::max(std::abs(dx) * outer.width() / 2, std::abs(dy) * outer.height() / 2);
    const QPointF c = outer.center();
    QLinearGradient gradient(c - QPointF(dx * half, dy * half), c + QPointF(dx * half, dy * half));
    gradient.setColorAt(0.0, palette::qcolor(palette::green));
    gradient.setColorAt(0.5, palette::qcolor(palette::border_dark_green));
    gradient.setColorAt(1.0, palette::qcolor(palette::green));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(outer, radius_, radius_);
    // Painting the inset panel over the gradient leaves a ring of thickness_ pixels showing the
    // gradient.
    const QRectF inner = outer.adjusted(thickness_, thickness_, -thickness_, -thickness_);
    // The inner radius is 2 less than the outer one and is clamped at zero; a radius of 1 gives 0.
    const double inner_radius = std::max(radius_ - 2.0, 0.0);
    p.setBrush(palette::qcolor(palette::panel_grey));
    p.drawRoundedRect(inner, inner_radius, inner_radius);
}

}  // namespace kelvor::views
