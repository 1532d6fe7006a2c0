#pragma once
// Helpers of the viewport tests: pixel probes, frames saved as PNG files
// beside the test output for review, and a viewport sized like a widget.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvor/texture/image.hpp"
#include "kelvor/viewport/viewport_events.hpp"
#include "kelvor/viewport/viewport_renderer.hpp"

namespace kelvor::test {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

inline Rgba pixel(const ViewportFrame& f, uint32_t x, uint32_t y) {
    const uint8_t* p = &f.pixels.at((size_t{y} * f.width + x) * 4);
    return {p[0], p[1], p[2], p[3]};
}

inline bool near(Rgba a, Rgba b, int tolerance) {
    auto d = [](uint8_t x, uint8_t y) { return x > y ? x - y : y - x; };
    return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance &&
           d(a.a, b.a) <= tolerance;
}

inline constexpr Rgba kBackground{17, 17, 17, 255};

// Writes the frame to viewport_frames/<name>.png under the test's working folder.
inline void save_frame(const ViewportFrame& frame, const std::string& name) {
    if (frame.empty()) return;
    auto image = Image::create(frame.width, frame.height, 1, ImageFormat::R8G8B8A8_UNORM);
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image->push_frame(frame.pixels).ok());
    const auto folder = std::filesystem::current_path() / "viewport_frames";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(image->save(folder / (name + ".png"), ImageFileType::Png).ok()) << name;
}

// A viewport whose widget has been laid out at width x height.
inline ViewportState sized_viewport(float width, float height, float far = 10000.0f) {
    ViewportState state = ViewportState::create();
    handle_viewport_event(state, viewport_event::Resized{{0, 0, width, height}}, far, PreviewControls::Maya);
    return state;
}

}  // namespace kelvor::test
