/*
 * Applies viewport input and lifecycle events to a state that owns the renderer, changing its
 * camera, display toggles and render targets, and tracks since when the shown frame has been
 * stale. handle_viewport_event dispatches on the event variant. Most branches change the renderer
 * and then stamp dirty_since with the current time. A rendered frame clears that stamp only if the
 * frame was taken at or after the last change. Drags become orbit, dolly or pan through
 * drag_action, whose mapping depends on the control scheme. A new state is already dirty and has
 * unbounded bounds until the first resize.
 */
#include "kelvor/viewport/viewport_events.hpp"

#include <cmath>
#include <limits>

namespace kelvor {
namespace {

// Infinite bounds on every side mean the state has no bounds until a Resized event stores real
// ones.
constexpr float kInf = std::numeric_limits<float>::infinity();

// max(value, 1), a not-a-number value giving 1.
float at_least_one(float value) { return std::isnan(value) || value < 1.0f ? 1.0f : value; }

bool ctrl_or_alt(uint8_t modifiers) { return (modifiers & (kModifierCtrl | kModifierAlt)) != 0; }

enum class DragAction : uint8_t { Nothing, Orbit, Dolly, Pan };

// Under Maya controls a drag acts only with Ctrl or Alt held: left orbits, right dollies, middle
// pans. Otherwise only the middle button acts: Shift pans, Ctrl or Alt dollies, and no modifier
// orbits. Shift is checked first, so middle with Shift and Ctrl pans.
DragAction drag_action(const viewport_event::Drag& drag, PreviewControls controls) {
    if (controls == PreviewControls::Maya) {
        if (!ctrl_or_alt(drag.modifiers)) return DragAction::Nothing;
        switch (drag.button) {
            case MouseButton::Left: return DragAction::Orbit;
            case MouseButton::Right: return DragAction::Dolly;
            case MouseButton::Middle: return DragAction::Pan;
            default: return DragAction::Nothing;
        }
    }
    if (drag.button != MouseButton::Middle) return DragAction::Nothing;
    if (drag.modifiers & kModifierShift) return DragAction::Pan;
    if (ctrl_or_alt(drag.modifiers)) return DragAction::Dolly;
    return DragAction::Orbit;
}

}  // namespace

// dirty_since starts at construction time, so the state counts as stale until a frame stamped at
// or after that moment arrives.
ViewportState::ViewportState(std::unique_ptr<ViewportRenderer> r)
    : bounds{-kInf, -kInf, kInf, kInf}, dirty_since(ViewportClock::now()), renderer(std::move(r)) {}

ViewportState ViewportState::create() { return ViewportState(new_viewport_renderer()); }

float far_from_setting(uint32_t far_clip) {
    // Clamps the setting into [10000, 1000000] before converting it, e.g. 500 gives 10000.0 and
    // 2000000 gives 1000000.0.
    const uint32_t clamped = far_clip < 10000 ? 10000 : far_clip > 1000000 ? 1000000 : far_clip;
    return static_cast<float>(clamped);
}

void handle_viewport_event(ViewportState& state, ViewportEvent event, float far, PreviewControls controls) {
    ViewportRenderer& r = *state.renderer;
    auto mark = [&] { state.dirty_since = ViewportClock::now(); };
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, viewport_event::Resized>) {
                // A zero or NaN side becomes 1, e.g. bounds of 0 x 300 give a size of 1 x 300.
                const Vector2 new_size{at_least_one(e.bounds.width), at_least_one(e.bounds.height)};
                // The targets are rebuilt and the projection recomputed only when the size or the
                // far plane really changed. The bounds are stored and the state marked on every
                // resize regardless.
                if (new_size.x != r.size.x || new_size.y != r.size.y || far != r.far) {
                    r.size = new_size;
                    r.far = far;
                    r.resize_targets();
                    r.update_camera_uniform();
                }
                state.bounds = e.bounds;
                mark();
            } else if constexpr (std::is_same_v<E, viewport_event::FrameRendered>) {
                state.frame = std::move(e.frame);
                // A frame stamped before the latest change leaves the state dirty, so a slow frame
                // cannot hide a newer edit.
                if (state.dirty_since && e.at >= *state.dirty_since) state.dirty_since.reset();
            } else if constexpr (std::is_same_v<E, viewport_event::ResetView>) {
                // In image mode the orbit camera is left as it is, but the state is still marked.
                if (!r.image_mode) {
                    r.orbit = OrbitCamera{};
                    r.update_camera_uniform();
                }
                mark();
            } else if constexpr (std::is_same_v<E, viewport_event::ToggleGrid>) {
                r.show_grid = !r.show_grid;
                mark();
            } else if constexpr (std::is_same_v<E, viewport_event::ToggleBones>) {
                r.show_bones = !r.show_bones;
                mark();
            } else if constexpr (std::is_same_v<E, viewport_event::ToggleWireframe>) {
                r.wireframe = !r.wireframe;
                mark();
            } else if constexpr (std::is_same_v<E, viewport_event::ToggleShaded>) {
                // Any value other than 1 becomes 1 and 1 becomes 0, so the field only ever holds 0
                // or 1 after a toggle.
                r.camera.default_shaded = r.camera.default_shaded != 1 ? 1 : 0;
                r.update_camera_uniform();
                mark();
            } else if constexpr (std::is_same_v<E, viewport_event::CycleImage>) {
                r.cycle_image();
                mark();
            } else if constexpr (std::is_same_v<E, viewport_event::Zoom>) {
                if (r.image_mode) {
                    // The step is 3 percent, and a y of exactly 0 counts as a step down. The sum
                    // is done in int64 so that going below zero does not wrap, e.g. 1 - 3 = -2
                    // clamps to 0 and 199 + 3 = 202 clamps to 200.
                    const int64_t next = int64_t{r.zoom_percent} + (e.y > 0.0f ? 3 : -3);
                    r.zoom_percent = static_cast<uint32_t>(next < 0 ? 0 : next > 200 ? 200 : next);
                    r.zoom = static_cast<float>(r.zoom_percent) / 100.0f;
                } else {
                    r.orbit.dolly(-0.5f * e.y);
                }
                r.update_camera_uniform();
                mark();
            } else if constexpr (std::is_same_v<E, viewport_event::Drag>) {
                switch (drag_action(e, controls)) {
                    // An unmapped drag returns before the uniform update and the mark, so the
                    // state stays clean.
                    case DragAction::Nothing: return;
                    case DragAction::Orbit: r.orbit.orbit(e.dx, e.dy); break;
                    case DragAction::Dolly: r.orbit.dolly(0.5f * e.dx); break;
                    case DragAction::Pan: r.orbit.pan(e.dx, e.dy); break;
                }
                r.update_camera_uniform();
                mark();
            }
        },
        event);
}

}  // namespace kelvor
