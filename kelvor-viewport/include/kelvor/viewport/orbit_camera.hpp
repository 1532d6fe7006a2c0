#pragma once
// The orbit camera of the viewport and the matrices of its camera uniform.
//
// Everything here is plain f32 arithmetic in a fixed operation order (the
// project builds without fast-math and without contraction), so the same
// inputs give the same matrices on every machine.

#include <cstdint>

#include "kelvor/math/matrix.hpp"
#include "kelvor/math/vector.hpp"

namespace kelvor {

// Directions shorter than this are used as they are instead of normalised.
inline constexpr float kDirectionEpsilon = 1.1920929e-7f;

// The unit vector of v when v is longer than kDirectionEpsilon, else v itself.
Vector3 normalize_guarded(Vector3 v);

// A camera that circles a target point.
struct OrbitCamera {
    static constexpr float kDefaultAzimuth = 1.5707964f;  // pi / 2: the eye on the +x side
    static constexpr float kDefaultPolar = 1.4137167f;    // 0.45 pi from the +y axis
    static constexpr float kDefaultDistance = 100.0f;

    Vector3 target{};                   // world units
    float azimuth = kDefaultAzimuth;    // radians
    float polar = kDefaultPolar;        // radians from the +y axis
    float distance = kDefaultDistance;  // world units from the target
    float up_sign = 1.0f;               // +1 or -1: -1 once the camera has passed over a pole

    // target + distance x (sin polar sin azimuth, cos polar, sin polar cos azimuth)
    Vector3 eye() const { return eye_at(distance); }
    Vector3 eye_at(float at_distance) const;

    // Turns the camera by a cursor delta (previous minus new position, in
    // pixels). Passing a pole flips up_sign instead of stopping there.
    void orbit(float dx, float dy);
    // Moves the eye towards or away from the target; see push_through.
    void dolly(float delta);
    // Moves the target in the view plane by a cursor delta, scaled with the distance.
    void pan(float dx, float dy);
    // After a dolly that reached or crossed the target: the camera keeps 30
    // units behind a target that jumps 30 units further along the view.
    void push_through();

    // The right-handed look-at matrix from the eye to the target with up (0, up_sign, 0).
    Matrix4x4 view_matrix() const;
};

// The right-handed look-at view matrix (world to camera).
Matrix4x4 look_at_rh(Vector3 eye, Vector3 target, Vector3 up);

// The 65-degree perspective of the viewport for a view of w x h pixels,
// near 0.1 and the given far distance, clip space with y up.
Matrix4x4 perspective_projection(float width, float height, float far);

// Image mode: view pixels (y down) to clip space at depth 0.5, and the view
// that scales image pixels by zoom and centres the image.
Matrix4x4 image_projection(float width, float height);
Matrix4x4 image_view(float width, float height, float image_width, float image_height, float zoom);

// The zoom percent that fits an image of iw x ih into a view of w x h: never
// above 100 (an image is never enlarged); 100 for an image of size 0 x 0.
uint32_t fit_image_zoom_percent(float width, float height, float image_width, float image_height);

}  // namespace kelvor
