/*
 * Computes time-driven geometry for the loading animations: a spinner arc, a rotating splash cube
 * and a gradient border angle. A cubic Bezier is flattened once into a shared arc-length table
 * that easing_curve samples. SpinnerState::tick advances a 32-bit rotation and a phase progress,
 * and spinner_arc turns that state into start and end angles. The tick methods clamp negative time
 * gaps to zero rather than moving backwards.
 */
#include "kelvor/app/widgets/animation.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "kelvor/app/views/palette.hpp"

namespace kelvor {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Splits off whole seconds before converting, so the fractional part keeps float precision even
// for long durations.
float seconds_of(std::chrono::nanoseconds d) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<float>(whole.count()) + static_cast<float>((d - whole).count()) / 1e9f;
}

// The Bezier flattened into a polyline with its cumulative lengths, measured
// once per process.
struct EasingTable {
    static constexpr int kSegments = 512;
    std::vector<float> x, y, length;

    // x, y and length stay parallel: entry i holds the curve point at t = i/512 and the polyline
    // length up to it, so length rises from 0 and never decreases.
    EasingTable() {
        auto point = [](double t) {
            const double u = 1 - t;
            // P0 (0,0), P1 (0.2,0), P2 (0,1), P3 (1,1)
            const double px = 3 * u * u * t * 0.2 + 3 * u * t * t * 0.0 + t * t * t;
            const double py = 3 * u * t * t + t * t * t;
            return std::array<double, 2>{px, py};
        };
        double total = 0;
        std::array<double, 2> prev = point(0);
        x.push_back(0);
        y.push_back(0);
        length.push_back(0);
        for (int i = 1; i <= kSegments; ++i) {
            const auto p = point(static_cast<double>(i) / kSegments);
            total += std::hypot(p[0] - prev[0], p[1] - prev[1]);
            x.push_back(static_cast<float>(p[0]));
            y.push_back(static_cast<float>(p[1]));
            length.push_back(static_cast<float>(total));
            prev = p;
        }
        // The closing straight segment to (1, 1) has no length.
    }
};

const EasingTable& easing_table() {
    static const EasingTable table;  // initialised once, thread-safe
    return table;
}

}  // namespace

Clock steady_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

// x is taken as a fraction of the curve's arc length, not of its x coordinate: x = 0.5 finds the
// segment straddling half the total length and interpolates y linearly along it. NaN and values at
// or below 0 give 0; 1 and above give 1.
float easing_curve(float x) {
    const EasingTable& t = easing_table();
    if (!(x > 0.0f)) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    const float target = x * t.length.back();
    const auto it = std::lower_bound(t.length.begin(), t.length.end(), target);
    const size_t i = static_cast<size_t>(it - t.length.begin());
    if (i == 0) return t.y[0];
    const float l0 = t.length[i - 1], l1 = t.length[i];
    const float f = l1 > l0 ? (target - l0) / (l1 - l0) : 0.0f;
    return t.y[i - 1] + (t.y[i] - t.y[i - 1]) * f;
}

// NaN and non-positive values give 0, values from 2^32 up give the maximum, and the rest truncate
// toward zero.
uint32_t saturating_u32(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967296.0f) return 4294967295u;
    return static_cast<uint32_t>(value);
}

// rotation counts 2^32 as one full turn, so unsigned wrap-around is a wrap of the angle. A delta
// of kRotationSeconds / 4 adds 2^30, a quarter turn. Once elapsed passes kCycle the phase flips
// and progress restarts; leaving Contracting adds kWrapTurn instead of the time-based turn.
void SpinnerState::tick(Instant now) {
    const auto elapsed = std::max(now - start, Instant::duration::zero());
    const auto delta = std::max(now - last, Instant::duration::zero());
    const uint32_t turn = saturating_u32(seconds_of(delta) / kRotationSeconds * 4294967296.0f);
    if (elapsed > kCycle) {
        if (phase == SpinnerPhase::Expanding) {
            phase = SpinnerPhase::Contracting;
            rotation += turn;
        } else {
            phase = SpinnerPhase::Expanding;
            rotation += kWrapTurn;
        }
        progress = 0;
        start = now;
    } else {
        progress = seconds_of(elapsed) / seconds_of(kCycle);
        rotation += turn;
    }
    last = now;
}

// Expanding spans π/8 + e·7π/4 from base: π/8 at e = 0 and 15π/8 at e = 1. Contracting holds the
// end at base + 15π/8 and moves the start forward by e·7π/4, shrinking back to π/8.
SpinnerArc spinner_arc(const SpinnerState& state) {
    const float base = static_cast<float>(static_cast<double>(state.rotation) / 4294967296.0 * 2.0 * kPi);
    const float e = easing_curve(state.progress);
    constexpr float kMin = kPi / 8.0f;
    constexpr float kWrap = 7.0f * kPi / 4.0f;
    if (state.phase == SpinnerPhase::Expanding) return {base, base + kMin + e * kWrap};
    return {base + e * kWrap, base + kMin + kWrap};
}

// Counts whole 16 ms frames at 0.96 degrees each: 1000 ms is 62 frames, or 59.52 degrees.
float splash_angle_degrees(Instant start, Instant last) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(last - start).count();
    const long long frames = std::max<long long>(ms, 0) / 16;
    return static_cast<float>(frames) * 0.96f;
}

// Rotates each corner of a 100-unit cube about z and then x, projects it by dropping depth, and
// ranks faces by the mean rotated z. The result is in ascending depth, with ties kept in face
// order and NaN depths last.
std::array<SplashFace, 6> splash_faces(float degrees) {
    using V = std::array<float, 3>;
    static constexpr std::array<std::array<V, 4>, 6> kFaces = {{
        {{{-50, -50, -50}, {50, -50, -50}, {50, -50, 50}, {-50, -50, 50}}},
        {{{50, -50, -50}, {50, 50, -50}, {50, 50, 50}, {50, -50, 50}}},
        {{{50, 50, -50}, {-50, 50, -50}, {-50, 50, 50}, {50, 50, 50}}},
        {{{-50, 50, -50}, {-50, -50, -50}, {-50, -50, 50}, {-50, 50, 50}}},
        {{{-50, -50, -50}, {50, -50, -50}, {50, 50, -50}, {-50, 50, -50}}},
        {{{-50, -50, 50}, {50, -50, 50}, {50, 50, 50}, {-50, 50, 50}}},
    }};
    const Rgba colours[6] = {palette::cube_dark, palette::cube_light, palette::cube_dark,
                             palette::cube_light, palette::accent,     palette::accent};
    const float theta = degrees * kPi / 180.0f;
    const float c = std::cos(theta), s = std::sin(theta);
    std::array<SplashFace, 6> faces;
    std::array<float, 6> depth{};
    for (int f = 0; f < 6; ++f) {
        faces[f].index = f;
        faces[f].colour = colours[f];
        float z_sum = 0;
        for (int k = 0; k < 4; ++k) {
            const V& p = kFaces[f][k];
            // Rz first, then Rx.
            const float x1 = c * p[0] - s * p[1];
            const float y1 = s * p[0] + c * p[1];
            const float z1 = p[2];
            const float y2 = c * y1 - s * z1;
            const float z2 = s * y1 + c * z1;
            faces[f].corners[k] = {x1, y2};
            z_sum += z2;
        }
        depth[f] = z_sum / 4.0f;
    }
    std::array<SplashFace, 6> order = faces;
    std::array<int, 6> idx = {0, 1, 2, 3, 4, 5};
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
        // A total order of floats: NaN after everything.
        const float da = depth[a], db = depth[b];
        if (std::isnan(da) || std::isnan(db)) return !std::isnan(da) && std::isnan(db);
        return da < db;
    });
    for (int i = 0; i < 6; ++i) order[i] = faces[idx[i]];
    return order;
}

// One full turn every 5 seconds: 7.5 s is 1.5 turns, which returns π. fmod keeps the sign, so a
// negative input gives a negative angle.
float gradient_angle(float elapsed_seconds) {
    const float turn = 2.0f * kPi;
    return std::fmod(elapsed_seconds / 5.0f * turn, turn);
}

// elapsed is reset with start once it passes 2^24 seconds, beyond which float steps exceed one
// second.
void GradientBorderState::tick(Instant now) {
    if (!active) return;
    elapsed = std::max(seconds_of(now - start), 0.0f);
    if (elapsed > 16777216.0f) {
        start = now;
        elapsed = 0;
    }
}

}  // namespace kelvor
