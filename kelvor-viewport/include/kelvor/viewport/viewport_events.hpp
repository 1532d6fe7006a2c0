#pragma once
// The state behind one viewport and the events its widget sends: resizing,
// redraws, key toggles, the wheel and cursor drags under the two control
// schemes.
//
// A widget drives it like this: send Resized with its bounds first and
// whenever they change; on every input send the matching event; when
// `dirty_since` is set and a redraw comes, call renderer->render_frame() and
// send FrameRendered with the frame and the instant the redraw started; draw
// `frame` (RGBA, top row first) over a grey background.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "kelvor/viewport/preview_controls.hpp"
#include "kelvor/viewport/viewport_renderer.hpp"

namespace kelvor {

using ViewportClock = std::chrono::steady_clock;

enum class MouseButton : uint8_t { None, Left, Right, Middle, Other };

// Keyboard modifiers held during a drag.
enum ViewportModifier : uint8_t {
    kModifierShift = 0x1,
    kModifierCtrl = 0x2,
    kModifierAlt = 0x4,
};

struct ViewportBounds {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

namespace viewport_event {
struct Resized { ViewportBounds bounds; };
struct FrameRendered { ViewportFrame frame; ViewportClock::time_point at; };
struct ResetView {};        // key r
struct ToggleGrid {};       // key g
struct ToggleBones {};      // key b
struct ToggleWireframe {};  // key w
struct ToggleShaded {};     // key m
struct CycleImage {};       // key n
struct Zoom { float y = 0.0f; };  // the vertical wheel delta
// The cursor moved: delta = previous position minus new position.
struct Drag {
    MouseButton button = MouseButton::None;
    float dx = 0.0f;
    float dy = 0.0f;
    uint8_t modifiers = 0;  // ViewportModifier bits
};
}  // namespace viewport_event

using ViewportEvent =
    std::variant<viewport_event::Resized, viewport_event::FrameRendered, viewport_event::ResetView,
                 viewport_event::ToggleGrid, viewport_event::ToggleBones, viewport_event::ToggleWireframe,
                 viewport_event::ToggleShaded, viewport_event::CycleImage, viewport_event::Zoom,
                 viewport_event::Drag>;

struct ViewportState {
    // Last known widget bounds; starts at (-inf, -inf, +inf, +inf) so the
    // first layout always differs.
    ViewportBounds bounds;
    // When the view last changed without being drawn since; none: up to date.
    std::optional<ViewportClock::time_point> dirty_since;
    std::unique_ptr<ViewportRenderer> renderer;
    // The last frame handed to the widget.
    std::optional<ViewportFrame> frame;

    // A state around a new renderer, dirty from its creation.
    static ViewportState create();
    // Around a given renderer (tests and benchmarks).
    explicit ViewportState(std::unique_ptr<ViewportRenderer> renderer);
};

// The far distance for a far_clip setting: clamped to 10000..1000000.
float far_from_setting(uint32_t far_clip);

// Applies one event. `far` is the far_from_setting value of the current settings.
void handle_viewport_event(ViewportState& state, ViewportEvent event, float far, PreviewControls controls);

}  // namespace kelvor
