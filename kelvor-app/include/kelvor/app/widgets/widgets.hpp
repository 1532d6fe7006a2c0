#pragma once
// The custom widgets: the loading spinner, a column's resize handle, the
// splash animation and the gradient border. Each animates from a clock it is
// given, so a test can draw the frame of any instant.

#include <QWidget>
#include <functional>
#include <optional>

#include "kelvor/app/message.hpp"
#include "kelvor/app/widgets/animation.hpp"

class QTimer;

namespace kelvor::views {

// Where views hand the messages of user input.
using Publish = std::function<void(Message)>;

// A 48-pixel circle track with an arc that turns while it grows and shrinks.
class LoadingSpinner final : public QWidget {
public:
    static constexpr int kSize = 48;
    static constexpr float kBarWidth = 4.0f;

    explicit LoadingSpinner(Clock clock = steady_clock(), QWidget* parent = nullptr);

    // One animation frame at `now`; the widget's timer calls it every 16 ms.
    void tick(Instant now);
    const SpinnerState& state() const noexcept { return state_; }
    void restart();

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Clock clock_;
    SpinnerState state_;
    QTimer* timer_;
};

// The grip after a column's header cell: a 4 x 26 bar whose hit zone reaches
// 5 pixels further on each side. A left drag reports its start, each
// horizontal movement and its end.
class ColumnResizeHandle final : public QWidget {
public:
    static constexpr int kGripWidth = 4;
    static constexpr int kGripHeight = 26;
    static constexpr int kReach = 5;

    ColumnResizeHandle(uint64_t column, Publish publish, QWidget* parent = nullptr);
    uint64_t column() const noexcept { return column_; }
    bool dragging() const noexcept { return dragging_; }
    // The x of the grip's left edge in the parent.
    void place_grip(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    uint64_t column_;
    Publish publish_;
    bool dragging_ = false;
    double last_x_ = 0;  // global x of the previous step of the drag
};

// The splash's turning cube over a faint grid; publishes the splash's
// Continue once 3.072 s have passed since it was first shown.
class SplashAnimation final : public QWidget {
public:
    SplashAnimation(Publish publish, Clock clock = steady_clock(), QWidget* parent = nullptr);

    // One frame at `now`: the angle advances, or the run ends.
    void tick(Instant now);
    float angle_degrees() const { return splash_angle_degrees(start_, last_); }
    bool finished() const noexcept { return finished_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Publish publish_;
    Clock clock_;
    Instant start_;
    Instant last_;
    bool started_ = false;
    bool finished_ = false;
    QTimer* timer_;
};

// A rounded frame filled with a slowly turning green gradient around a
// panel-grey inner area; it turns only while its window is active.
class GradientBorder final : public QWidget {
public:
    GradientBorder(float radius, float thickness, Clock clock = steady_clock(), QWidget* parent = nullptr);

    void tick(Instant now);
    const GradientBorderState& state() const noexcept { return state_; }
    void set_active(bool active);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    float radius_;
    float thickness_;
    Clock clock_;
    GradientBorderState state_;
    QTimer* timer_;
};

}  // namespace kelvor::views
