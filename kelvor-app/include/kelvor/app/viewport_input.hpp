#pragma once
// What the preview pane's viewport widget reports, and the frames it draws.

#include <chrono>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace kelvor {

// One rendered frame: width x height RGBA8 pixels, top row first.
struct PreviewFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// A frame's pixels where they lie.
struct FrameView {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* pixels = nullptr;
    // Counts the frames handed back, so a widget knows when to show a new one.
    uint64_t serial = 0;
    bool empty() const noexcept { return width == 0 || height == 0 || !pixels; }
};

// Keyboard modifiers held during a drag.
namespace drag_modifier {
inline constexpr uint8_t kShift = 0x1;
inline constexpr uint8_t kCtrl = 0x2;
inline constexpr uint8_t kAlt = 0x4;
}  // namespace drag_modifier

enum class DragButton : uint8_t { None, Left, Right, Middle, Other };

// What the viewport widget reports.
namespace viewport_input {
// The widget's bounds in window coordinates; the first report of a new pane.
struct Resized {
    float x = 0, y = 0, width = 0, height = 0;
};
// A frame rendered for the redraw that started at `at`.
struct FrameRendered {
    std::shared_ptr<PreviewFrame> frame;
    std::chrono::steady_clock::time_point at;
};
struct ResetView {};
struct ToggleGrid {};
struct ToggleBones {};
struct ToggleWireframe {};
struct ToggleShaded {};
struct CycleImage {};
// The vertical wheel delta in notches.
struct Zoom {
    float y = 0;
};
// The cursor moved: delta = previous position minus new position.
struct Drag {
    DragButton button = DragButton::None;
    float dx = 0, dy = 0;
    uint8_t modifiers = 0;  // drag_modifier bits
};
}  // namespace viewport_input

using ViewportInput =
    std::variant<viewport_input::Resized, viewport_input::FrameRendered, viewport_input::ResetView,
                 viewport_input::ToggleGrid, viewport_input::ToggleBones, viewport_input::ToggleWireframe,
                 viewport_input::ToggleShaded, viewport_input::CycleImage, viewport_input::Zoom, viewport_input::Drag>;

}  // namespace kelvor
