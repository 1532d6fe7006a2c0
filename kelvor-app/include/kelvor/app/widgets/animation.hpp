#pragma once
// The animation state of the custom widgets, free of any toolkit type so a
// frame at any chosen instant can be computed and checked: the loading
// spinner's phases, the splash cube's angle and faces, and the gradient
// border's rotation.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "kelvor/app/colour.hpp"

namespace kelvor {

using Instant = std::chrono::steady_clock::time_point;
// Where a widget reads the time; tests hand in their own.
using Clock = std::function<Instant()>;
Clock steady_clock();

// The spinner's easing: the cubic Bezier from (0, 0) over (0.2, 0) and
// (0, 1) to (1, 1), read by arc length: x is the fraction of the curve's
// length walked, the result the y reached there. x is clamped to 0..1.
float easing_curve(float x);

// A float to u32: NaN and negatives give 0, 2^32 and more give the maximum.
uint32_t saturating_u32(float value);

enum class SpinnerPhase : uint8_t { Expanding = 0, Contracting = 1 };

struct SpinnerState {
    static constexpr std::chrono::nanoseconds kCycle = std::chrono::seconds(1);
    static constexpr float kRotationSeconds = 2.0f;
    // Added to the rotation when the arc starts growing again: 0.8875 turn.
    static constexpr uint32_t kWrapTurn = 0xE3333333u;

    SpinnerPhase phase = SpinnerPhase::Expanding;
    float progress = 0;
    uint32_t rotation = 0;  // 2^32 is one turn
    Instant start;
    Instant last;

    static SpinnerState at(Instant now) { return SpinnerState{SpinnerPhase::Expanding, 0, 0, now, now}; }
    // One animation frame at `now`.
    void tick(Instant now);
};

// The arc to stroke, in radians from the positive x axis, growing clockwise
// on screen.
struct SpinnerArc {
    float start = 0;
    float end = 0;
};
SpinnerArc spinner_arc(const SpinnerState& state);

// The splash runs this long before it continues to the main window.
inline constexpr std::chrono::milliseconds kSplashDuration{3072};
// The cube's angle in degrees: 0.96 per whole 16 ms of animation.
float splash_angle_degrees(Instant start, Instant last);

struct SplashFace {
    int index = 0;  // 0..5
    std::array<std::array<float, 2>, 4> corners{};  // projected, relative to the cube's centre
    Rgba colour;
};
// The six faces turned by `degrees` about z then x, farthest first.
std::array<SplashFace, 6> splash_faces(float degrees);

// The gradient border turns once every 5 seconds.
float gradient_angle(float elapsed_seconds);

struct GradientBorderState {
    Instant start;
    float elapsed = 0;
    bool active = true;

    // A frame while focused: the seconds since `start`, restarted past 2^24.
    void tick(Instant now);
};

}  // namespace kelvor
