/*
 * Keeps an orbit camera that circles a target point and builds the matrices for viewing it, along
 * with the matrices that place a flat image on screen. orbit, dolly and pan change the camera's
 * angles, distance and target; eye_at turns those into an eye position, which view_matrix passes
 * to look_at_rh. up_sign is set by orbit and read by pan and view_matrix, so the up vector flips
 * when the camera passes over a pole.
 */
#include "kelvor/viewport/orbit_camera.hpp"

#include <cmath>
#include <limits>

#include "kelvor/utils/saturate.hpp"

namespace kelvor {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;

// The half height of the near plane at near 0.1: 0.1 x tan(32.5 degrees),
// a vertical field of view of 65 degrees, and 0.1 divided by it.
constexpr float kNearHalfHeight = 0.06370703f;
constexpr float kFocalY = 1.5696855f;
constexpr float kNear = 0.1f;

Matrix4x4 from_columns(const float (&c)[16]) {
    Matrix4x4 out;
    for (int i = 0; i < 16; ++i) out.m[i] = c[i];
    return out;
}

// The smaller of two floats, ignoring a not-a-number operand.
float min_ignoring_nan(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? a : b;
}

}  // namespace

Vector3 normalize_guarded(Vector3 v) {
    const float len = std::sqrt(dot(v, v));
    // A length at or below the epsilon, or a NaN length, returns v unchanged rather than dividing
    // by nearly zero.
    if (!(len > kDirectionEpsilon)) return v;
    return v * (1.0f / len);
}

Vector3 OrbitCamera::eye_at(float at_distance) const {
    const float sp = std::sin(polar);
    const Vector3 direction{sp * std::sin(azimuth), std::cos(polar), sp * std::cos(azimuth)};
    return target + direction * at_distance;
}

void OrbitCamera::orbit(float dx, float dy) {
    azimuth += up_sign > 0.0f ? dx / 200.0f : -dx / 200.0f;
    polar += dy / 200.0f;
    // Wrapping keeps polar within [-2π, π]. For example, 3.5 becomes about -2.78, which lies in
    // (-π, 0), so up_sign turns negative.
    if (polar > kPi)
        polar -= kTwoPi;
    else if (polar < -kTwoPi)
        polar += kTwoPi;
    up_sign = (polar > 0.0f && polar < kPi) || (polar > -kTwoPi && polar < -kPi) ? 1.0f : -1.0f;
}

void OrbitCamera::dolly(float delta) {
    distance += delta;
    push_through();
}

// The eye ends up exactly on the old target: target moves 30 units along the view direction, and
// the new eye lies 30 units back from it.
void OrbitCamera::push_through() {
    if (distance > 0.0f) return;
    distance = 30.0f;
    const Vector3 eye = eye_at(30.0f);
    target += normalize_guarded(target - eye) * 30.0f;
}

void OrbitCamera::pan(float dx, float dy) {
    dx *= 0.1f;
    dy *= 0.1f;
    const Vector3 f = normalize_guarded(target - eye());
    const Vector3 r = cross(f, Vector3{0.0f, up_sign, 0.0f});
    const Vector3 u = cross(f, r);
    // The step grows with distance. For example, dx 10 at distance 100 moves the target 1 unit
    // along r.
    target += (r * dx + u * dy) * (distance * 0.01f);
}

Matrix4x4 OrbitCamera::view_matrix() const { return look_at_rh(eye(), target, Vector3{0.0f, up_sign, 0.0f}); }

Matrix4x4 look_at_rh(Vector3 eye, Vector3 target, Vector3 up) {
    const Vector3 f = normalize_guarded(target - eye);
    const Vector3 s = normalize_guarded(cross(f, up));
    const Vector3 u = cross(s, f);
    return from_columns({s.x, u.x, -f.x, 0.0f,  //
                         s.y, u.y, -f.y, 0.0f,  //
                         s.z, u.z, -f.z, 0.0f,  //
                         -dot(s, eye), -dot(u, eye), dot(f, eye), 1.0f});
}

Matrix4x4 perspective_projection(float width, float height, float far) {
    // r is the near plane's half width. At 1920 x 1080 it is about 0.1133, which gives an x scale
    // of about 0.883.
    const float r = (width / height) * kNearHalfHeight;
    return from_columns({(2.0f * kNear) / (2.0f * r), 0.0f, 0.0f, 0.0f,  //
                         0.0f, kFocalY, 0.0f, 0.0f,                      //
                         0.0f, 0.0f, -(far + kNear) / (far - kNear), -1.0f,  //
                         0.0f, 0.0f, (-(2.0f * kNear) * far) / (far - kNear), 0.0f});
}

Matrix4x4 image_projection(float width, float height) {
    // Pixel (0, 0) maps to clip (-1, 1) and (width, height) maps to (1, -1), so y points down.
    return from_columns({2.0f / width, 0.0f, 0.0f, 0.0f,    //
                         0.0f, -2.0f / height, 0.0f, 0.0f,  //
                         0.0f, 0.0f, -0.5f, 0.0f,           //
                         -1.0f, 1.0f, 0.5f, 1.0f});
}

Matrix4x4 image_view(float width, float height, float image_width, float image_height, float zoom) {
    // This centres the scaled image. A width of 800 with image width 400 at zoom 1 gives ox 200.
    const float ox = (width - image_width * zoom) / 2.0f;
    const float oy = (height - image_height * zoom) / 2.0f;
    return from_columns({zoom, 0.0f, 0.0f, 0.0f,  //
                         0.0f, zoom, 0.0f, 0.0f,  //
                         0.0f, 0.0f, 0.0f, 0.0f,  //
                         ox, oy, 0.0f, 1.0f});
}

uint32_t fit_image_zoom_percent(float width, float height, float image_width, float image_height) {
    // x / 0 is +inf for x > 0, so a zero image side never limits the fit.
    const float a = width / image_width;
    const float b = height / image_height;
    // For a 500 x 300 view of a 1000 x 1000 image this picks 0.3, giving 30 percent. The result is
    // capped so the image is never enlarged past 100.
    const float m = min_ignoring_nan(a, b);
    const uint32_t percent = saturate_cast<uint32_t>(m * 100.0f);
    return percent < 100 ? percent : 100;
}

}  // namespace kelvor
