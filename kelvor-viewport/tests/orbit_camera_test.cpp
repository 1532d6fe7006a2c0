// The orbit camera, the uniform's matrices and the viewport events, checked
// against values worked out here in double precision.

#include "kelvor/viewport/orbit_camera.hpp"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "kelvor/viewport/viewport_events.hpp"
#include "support/gpu_test.hpp"
#include "viewport_test_support.hpp"

namespace kelvor {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Mat = std::array<double, 16>;  // column-major

// Compares all 16 elements with a tolerance scaled by the expected magnitude once it passes 1: a
// view translation of -100 at 1e-5 allows 1e-3. The failure message decodes the column-major
// index, so element 13 reads as column 3, row 1.
void expect_matrix_near(const Matrix4x4& got, const Mat& want, double tolerance, const char* what) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got.m[i], want[i], tolerance * std::max(1.0, std::abs(want[i])))
            << what << " element " << i << " (column " << i / 4 << ", row " << i % 4 << ")";
}

// A double-precision vector, so the reference values carry less rounding than the float matrices
// under test.
struct D3 {
    double x, y, z;
};
D3 sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 crossd(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dotd(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 unit(D3 a) {
    const double l = std::sqrt(dotd(a, a));
    return {a.x / l, a.y / l, a.z / l};
}
// Spherical position with polar measured from +y and azimuth from +z towards +x. Azimuth pi/2,
// polar 0.45 pi and distance 100 give about (98.77, 15.64, 0), which is why the default eye is
// checked to have x above 98 and y above 0.
D3 eye_of(D3 target, double azimuth, double polar, double distance) {
    return {target.x + distance * std::sin(polar) * std::sin(azimuth), target.y + distance * std::cos(polar),
            target.z + distance * std::sin(polar) * std::cos(azimuth)};
}
// Right-handed look-at in column-major order. The rows s, u and -f are spread across the first
// three columns, and the last column is the translation. The z translation is +dot(f, eye) because
// that row holds -f.
Mat look_at(D3 eye, D3 target, D3 up) {
    const D3 f = unit(sub(target, eye));
    const D3 s = unit(crossd(f, up));
    const D3 u = crossd(s, f);
    return {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, -dotd(s, eye), -dotd(u, eye), dotd(f, eye), 1};
}

// Reference perspective with the near plane at 0.1 and a 65 degree vertical field of view. t is
// the half-height at the near plane and r is that height times the aspect ratio. For 1 x 1, m[0] =
// m[5] = 1/tan(32.5 degrees), about 1.570. Depth maps to [-1, 1]: -0.2 * far is -2 * far * near.
TEST(OrbitCameraMatrices, PerspectiveIs65DegreesWithTheGivenFar) {
    struct Case {
        double w, h, far;
    };
    for (const Case c : {Case{640, 540, 10000}, Case{1000, 600, 1000000}, Case{1, 1, 10000}}) {
        const double t = 0.1 * std::tan(32.5 * kPi / 180.0);
        const double r = c.w / c.h * t;
        const Mat want = {0.1 / r, 0, 0, 0, 0, 0.1 / t, 0, 0, 0, 0, -(c.far + 0.1) / (c.far - 0.1), -1,
                          0, 0, -0.2 * c.far / (c.far - 0.1), 0};
        expect_matrix_near(perspective_projection(float(c.w), float(c.h), float(c.far)), want, 1e-5, "projection");
    }
}

// The reference encodes the expected default camera: target at the origin, azimuth pi/2, polar
// 0.45 pi and distance 100.
TEST(OrbitCameraMatrices, DefaultViewLooksAtTheOriginFromPlusX) {
    const OrbitCamera camera;
    const D3 eye = eye_of({0, 0, 0}, kPi / 2, 0.45 * kPi, 100);
    const Vector3 e = camera.eye();
    EXPECT_NEAR(e.x, eye.x, 1e-3);
    EXPECT_NEAR(e.y, eye.y, 1e-3);
    EXPECT_NEAR(e.z, eye.z, 1e-3);
    EXPECT_GT(e.x, 98.0f);  // on the +x side, a little above the ground
    EXPECT_GT(e.y, 0.0f);
    expect_matrix_near(camera.view_matrix(), look_at(eye, {0, 0, 0}, {0, 1, 0}), 1e-5, "view");

    // A panned, turned camera upside down.
    OrbitCamera turned;
    turned.target = {3, -2, 7};
    turned.azimuth = -0.7f;
    turned.polar = -2.0f;
    turned.distance = 42;
    // With up_sign -1 the reference look-at uses (0, -1, 0) as up, so the sign flips the up vector
    // of the view.
    turned.up_sign = -1;
    const D3 eye2 = eye_of({3, -2, 7}, -0.7, -2.0, 42);
    expect_matrix_near(turned.view_matrix(), look_at(eye2, {3, -2, 7}, {0, -1, 0}), 1e-5, "turned view");
}

TEST(OrbitCameraMatrices, ImageModeMapsPixelsTopDownAndCentres) {
    const Matrix4x4 p = image_projection(1000, 600);
    // x scales by 2/width and y by -2/height, with translation (-1, 1), so pixel (0, 0) lands at
    // the clip top-left and y grows downward. z scales by -0.5 and then shifts by 0.5, so points
    // at z = 0 sit at depth 0.5.
    expect_matrix_near(p, {2.0 / 1000, 0, 0, 0, 0, -2.0 / 600, 0, 0, 0, 0, -0.5, 0, -1, 1, 0.5, 1}, 1e-7, "projection");
    const Matrix4x4 v = image_view(1000, 600, 2048, 1024, 0.48f);
    // Widens the float 0.48 so the reference uses the exact value the function received, not the
    // decimal 0.48.
    const double z = 0.48f;
    // Centring offsets: 2048 x 1024 at zoom 0.48 is 983.04 x 491.52 pixels, so ox = (1000 -
    // 983.04) / 2 = 8.48 and oy = (600 - 491.52) / 2 = 54.24.
    const double ox = (1000 - 2048 * z) / 2, oy = (600 - 1024 * z) / 2;
    expect_matrix_near(v, {z, 0, 0, 0, 0, z, 0, 0, 0, 0, 0, 0, ox, oy, 0, 1}, 1e-6, "view");
    // The image's corners land symmetrically in clip space, its top row at the top.
    const Matrix4x4 pv = p * v;
    const Vector3 top_left = transform_point(pv, {0, 0, 0});
    const Vector3 bottom_right = transform_point(pv, {2048, 1024, 0});
    EXPECT_NEAR(top_left.x, -bottom_right.x, 1e-5);
    EXPECT_NEAR(top_left.y, -bottom_right.y, 1e-5);
    EXPECT_GT(top_left.y, 0.0f);
    EXPECT_FLOAT_EQ(top_left.z, 0.5f);
}

// Expected whole-percent fit, capped at 100. 2048 x 1024 in 1000 x 600 gives min(0.488, 0.586),
// truncated to 48. A 0 x 1200 image fits by height at 50, a 0 x 0 image reports 100, and 4096 in
// one pixel gives 0.
TEST(OrbitCameraMatrices, FitNeverEnlarges) {
    struct Case {
        float w, h, iw, ih;
        uint32_t percent;
    };
    for (const Case c : {Case{1000, 600, 2048, 1024, 48}, Case{1000, 600, 16, 16, 100}, Case{1000, 600, 0, 0, 100},
                         Case{1000, 600, 0, 1200, 50}, Case{1, 1, 4096, 4096, 0}})
        EXPECT_EQ(fit_image_zoom_percent(c.w, c.h, c.iw, c.ih), c.percent) << c.iw << " x " << c.ih;
}

TEST(OrbitCamera, OrbitPassesOverThePole) {
    OrbitCamera camera;
    camera.polar = 3.1f;
    const float azimuth = camera.azimuth;
    // Twenty pixels of vertical drag add 0.1 radians, and the first case below shows the same
    // rate: 100 pixels move 1.0 to 1.5.
    camera.orbit(0, 20);  // polar 3.2 is past pi
    EXPECT_NEAR(camera.polar, 3.2 - 2 * kPi, 1e-5);
    EXPECT_EQ(camera.up_sign, -1.0f);
    // 200 pixels times the same 0.005 rate gives 1.0 radian, subtracted here because up_sign is
    // -1.
    camera.orbit(200, 0);  // upside down, a drag to the right turns the other way
    EXPECT_NEAR(camera.azimuth, azimuth - 1.0f, 1e-6);

    struct Case {
        float polar, dy, want_polar, want_sign;
    };
    // Going past pi removes 2 pi and going below -2 pi adds 2 pi (6.2831855f is 2 pi in float),
    // while -3.5 stays as it is. In every case the expected up_sign is the sign of sin(new polar),
    // e.g. -0.1 gives -1 and -3.5 gives +1.
    for (const Case c : {Case{1.0f, 100, 1.5f, 1}, Case{0.1f, -40, -0.1f, -1}, Case{-3.0f, -100, -3.5f, 1},
                         Case{-6.2f, -40, -6.4f + 6.2831855f, -1}}) {
        OrbitCamera o;
        o.polar = c.polar;
        o.orbit(0, c.dy);
        EXPECT_NEAR(o.polar, c.want_polar, 1e-5) << "from " << c.polar;
        EXPECT_EQ(o.up_sign, c.want_sign) << "from " << c.polar;
    }
}

TEST(OrbitCamera, DollyThroughTheTargetPushesItAlong) {
    OrbitCamera camera;
    camera.distance = 10;
    camera.dolly(-0.5f * 30);  // a wheel delta of 30: distance -5
    // The distance would go negative, but the test expects 30 instead, with the target carried
    // forward.
    EXPECT_EQ(camera.distance, 30.0f);
    // The target jumped 30 units along the view direction, away from the eye.
    const D3 eye30 = eye_of({0, 0, 0}, kPi / 2, 0.45 * kPi, 30);
    // The view direction is the same at any distance, so the eye at 30 gives the line the target
    // is expected to move along.
    const D3 dir = unit(sub({0, 0, 0}, eye30));
    EXPECT_NEAR(camera.target.x, 30 * dir.x, 1e-4);
    EXPECT_NEAR(camera.target.y, 30 * dir.y, 1e-4);
    EXPECT_NEAR(camera.target.z, 30 * dir.z, 1e-4);

    OrbitCamera plain;
    // A positive dolly adds straight to the distance, 100 to 125, and leaves the target where it
    // was.
    plain.dolly(25);
    EXPECT_EQ(plain.distance, 125.0f);
    EXPECT_EQ(plain.target, Vector3{});
}

TEST(OrbitCamera, PanMovesTheTargetInTheViewPlane) {
    for (const float s : {1.0f, -1.0f}) {
        OrbitCamera camera;
        camera.up_sign = s;
        camera.distance = 50;
        // pan(10, -20) at distance 50 is expected to move the target by 0.5 r - 1.0 u. Each pixel
        // therefore moves distance/1000 along r and u, which are the unnormalised cross products
        // built below.
        camera.pan(10, -20);
        const D3 eye = eye_of({0, 0, 0}, kPi / 2, 0.45 * kPi, 50);
        const D3 f = unit(sub({0, 0, 0}, eye));
        const D3 r = crossd(f, {0, s, 0});
        const D3 u = crossd(f, r);
        const double k = 50 * 0.01;
        EXPECT_NEAR(camera.target.x, (r.x * 1 + u.x * -2) * k, 1e-5) << s;
        EXPECT_NEAR(camera.target.y, (r.y * 1 + u.y * -2) * k, 1e-5) << s;
        EXPECT_NEAR(camera.target.z, (r.z * 1 + u.z * -2) * k, 1e-5) << s;
        EXPECT_EQ(camera.distance, 50.0f);
    }
}

// ---------------------------------------------------------------- events

using ViewportEvents = test::GpuTest;

// The renderer is expected to rebuild when the size or far distance changes. The state is marked
// dirty after every resize.
TEST_F(ViewportEvents, ResizeRebuildsOnSizeOrFarAndAlwaysMarks) {
    ViewportState state = ViewportState::create();
    ASSERT_TRUE(state.renderer->available()) << state.renderer->failure().value_or("");
    // A freshly created state has infinite bounds, which this check treats as not yet sized, and
    // it already carries a dirty mark.
    EXPECT_TRUE(std::isinf(state.bounds.x));
    EXPECT_TRUE(state.dirty_since.has_value());

    handle_viewport_event(state, viewport_event::Resized{{5, 6, 0, 300}}, 10000, PreviewControls::Maya);
    // The renderer size is held to at least one pixel per side, while bounds keep the raw width of
    // 0.
    EXPECT_EQ(state.renderer->size, (Vector2{1, 300}));  // width 0 gives a one-pixel target
    EXPECT_EQ(state.bounds.x, 5.0f);
    EXPECT_EQ(state.bounds.width, 0.0f);
    const ViewportFrame thin = state.renderer->render_frame();
    EXPECT_EQ(thin.width, 1u);
    EXPECT_EQ(thin.height, 300u);

    // A NaN height is also expected to give a one-pixel side.
    handle_viewport_event(state, viewport_event::Resized{{0, 0, 320, NAN}}, 10000, PreviewControls::Maya);
    EXPECT_EQ(state.renderer->size, (Vector2{320, 1}));

    // Same size, another far: the projection follows.
    handle_viewport_event(state, viewport_event::Resized{{0, 0, 320, 200}}, 10000, PreviewControls::Maya);
    const float z_before = state.renderer->camera.projection_matrix.m[10];
    handle_viewport_event(state, viewport_event::Resized{{0, 0, 320, 200}}, 500000, PreviewControls::Maya);
    EXPECT_EQ(state.renderer->far, 500000.0f);
    // Element 10 depends on far, so a change in far alone at the same size must rebuild the
    // projection.
    EXPECT_NE(state.renderer->camera.projection_matrix.m[10], z_before);
    // A setting of 0 gives the 10000 default and values above 1000000 are held to 1000000. Others
    // pass through unchanged.
    EXPECT_EQ(far_from_setting(0), 10000.0f);
    EXPECT_EQ(far_from_setting(2000000), 1000000.0f);
    EXPECT_EQ(far_from_setting(123456), 123456.0f);
}

// A rendered frame is always stored. The dirty mark is cleared only when the frame's start time is
// not older than the mark, and an equal time counts as covering it.
TEST_F(ViewportEvents, FrameRenderedClearsOnlyAnOlderMark) {
    ViewportState state = test::sized_viewport(64, 64);
    const auto marked = *state.dirty_since;
    handle_viewport_event(state, viewport_event::FrameRendered{ViewportFrame{}, marked - std::chrono::seconds(1)},
                          10000, PreviewControls::Maya);
    EXPECT_TRUE(state.dirty_since.has_value());  // a change came after the redraw began
    EXPECT_TRUE(state.frame.has_value());
    handle_viewport_event(state, viewport_event::FrameRendered{state.renderer->render_frame(), marked}, 10000,
                          PreviewControls::Maya);
    EXPECT_FALSE(state.dirty_since.has_value());
    EXPECT_EQ(state.frame->width, 64u);
}

TEST_F(ViewportEvents, DragsFollowTheControlScheme) {
    using viewport_event::Drag;
    enum class Effect { Nothing, Orbit, Dolly, Pan };
    struct Case {
        PreviewControls controls;
        MouseButton button;
        uint8_t modifiers;
        Effect effect;
    };
    const auto M = PreviewControls::Maya, B = PreviewControls::Blender;
    // Maya needs Ctrl or Alt: left orbits, right dollies and middle pans. Blender uses only the
    // middle button: no modifier orbits, Shift pans even with Ctrl, and Ctrl or Alt dollies.
    const Case cases[] = {
        {M, MouseButton::Left, kModifierCtrl, Effect::Orbit},
        {M, MouseButton::Left, kModifierAlt, Effect::Orbit},
        {M, MouseButton::Right, kModifierAlt | kModifierCtrl, Effect::Dolly},
        {M, MouseButton::Middle, kModifierCtrl | kModifierShift, Effect::Pan},
        {M, MouseButton::Left, 0, Effect::Nothing},
        {M, MouseButton::Left, kModifierShift, Effect::Nothing},
        {M, MouseButton::Other, kModifierCtrl, Effect::Nothing},
        {M, MouseButton::None, kModifierCtrl, Effect::Nothing},
        {B, MouseButton::Middle, 0, Effect::Orbit},
        {B, MouseButton::Middle, kModifierShift, Effect::Pan},
        {B, MouseButton::Middle, kModifierShift | kModifierCtrl, Effect::Pan},
        {B, MouseButton::Middle, kModifierCtrl, Effect::Dolly},
        {B, MouseButton::Middle, kModifierAlt, Effect::Dolly},
        {B, MouseButton::Left, 0, Effect::Nothing},
        {B, MouseButton::Right, kModifierCtrl, Effect::Nothing},
        {B, MouseButton::None, 0, Effect::Nothing},
    };
    ViewportState state = test::sized_viewport(64, 64);
    for (const Case& c : cases) {
        // Resets the camera and the mark for each case so that earlier drags cannot leak into
        // later checks.
        state.renderer->orbit = OrbitCamera{};
        state.dirty_since.reset();
        handle_viewport_event(state, Drag{c.button, 40, 20, c.modifiers}, 10000, c.controls);
        const OrbitCamera& o = state.renderer->orbit;
        const OrbitCamera d;
        const std::string what = "scheme " + std::to_string(int(c.controls)) + " button " +
                                 std::to_string(int(c.button)) + " modifiers " + std::to_string(c.modifiers);
        EXPECT_EQ(state.dirty_since.has_value(), c.effect != Effect::Nothing) << what;
        // Each effect is detected by the one field it should change. Requiring the other fields to
        // stay at their defaults proves that no second effect ran.
        EXPECT_EQ(o.azimuth != d.azimuth, c.effect == Effect::Orbit) << what;
        EXPECT_EQ(o.distance != d.distance, c.effect == Effect::Dolly) << what;
        EXPECT_EQ(!(o.target == d.target), c.effect == Effect::Pan) << what;
        if (c.effect == Effect::Dolly) {
            EXPECT_EQ(o.distance, 120.0f) << what;  // += 0.5 x dx
        }
    }
}

TEST_F(ViewportEvents, KeysToggleResetAndZoom) {
    ViewportState state = test::sized_viewport(1000, 600);
    ViewportRenderer& r = *state.renderer;
    auto send = [&](ViewportEvent e) { handle_viewport_event(state, std::move(e), 10000, PreviewControls::Maya); };

    send(viewport_event::ToggleGrid{});
    send(viewport_event::ToggleBones{});
    send(viewport_event::ToggleWireframe{});
    // Grid and bones start on and wireframe starts off, since each was toggled once.
    EXPECT_FALSE(r.show_grid);
    EXPECT_FALSE(r.show_bones);
    EXPECT_TRUE(r.wireframe);
    send(viewport_event::ToggleShaded{});
    EXPECT_EQ(r.camera.default_shaded, 1u);
    send(viewport_event::ToggleShaded{});
    EXPECT_EQ(r.camera.default_shaded, 0u);

    // Wheel in the 3D view dollies; reset brings the defaults back.
    send(viewport_event::Zoom{10});
    // A wheel step of 10 in the 3D view takes the distance from 100 to 95, half a unit per step.
    EXPECT_EQ(r.orbit.distance, 95.0f);
    r.orbit.target = {1, 2, 3};
    send(viewport_event::ResetView{});
    EXPECT_EQ(r.orbit.distance, 100.0f);
    EXPECT_EQ(r.orbit.target, Vector3{});

    // A cycle on content that is not a material image list only marks.
    state.dirty_since.reset();
    send(viewport_event::CycleImage{});
    EXPECT_TRUE(state.dirty_since.has_value());
    EXPECT_FALSE(r.image_mode);

    // Image mode: the wheel steps the zoom by 3 percent, y = 0 counting as down.
    r.image_mode = true;
    r.zoom_percent = 100;
    r.orbit.distance = 77;
    send(viewport_event::Zoom{0});
    EXPECT_EQ(r.zoom_percent, 97u);
    EXPECT_FLOAT_EQ(r.zoom, 0.97f);
    // A hundred steps up from 97 are expected to stop at 200, and a hundred steps down to stop at
    // 0 rather than wrap the unsigned value.
    for (int i = 0; i < 100; ++i) send(viewport_event::Zoom{1});
    EXPECT_EQ(r.zoom_percent, 200u);
    for (int i = 0; i < 100; ++i) send(viewport_event::Zoom{-1});
    EXPECT_EQ(r.zoom_percent, 0u);
    EXPECT_EQ(r.orbit.distance, 77.0f);
    // Reset in image mode leaves the camera but still marks.
    state.dirty_since.reset();
    send(viewport_event::ResetView{});
    EXPECT_EQ(r.orbit.distance, 77.0f);
    EXPECT_TRUE(state.dirty_since.has_value());
}

}  // namespace
}  // namespace kelvor
