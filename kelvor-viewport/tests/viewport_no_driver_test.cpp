// Without a usable Vulkan driver the viewport still works as a program part:
// the renderer reports why it cannot draw, frames are empty, content setters
// fail, and the camera and view events go on. Runs in its own process so that
// nothing created the GPU context before.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "kelvor/viewport/viewport_events.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

TEST(ViewportWithoutDriver, ReportsTheFailureAndKeepsWorking) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "empty");
    const std::string empty = (dir.path() / "empty").string();
    setenv("VK_ICD_FILENAMES", empty.c_str(), 1);
    setenv("VK_DRIVER_FILES", empty.c_str(), 1);

    ViewportState state = ViewportState::create();
    ViewportRenderer& r = *state.renderer;
    EXPECT_FALSE(r.available());
    ASSERT_TRUE(r.failure().has_value());
    EXPECT_FALSE(r.failure()->empty());

    handle_viewport_event(state, viewport_event::Resized{{0, 0, 320, 200}}, 10000, PreviewControls::Blender);
    handle_viewport_event(state, viewport_event::Drag{MouseButton::Middle, 30, 10, 0}, 10000,
                          PreviewControls::Blender);
    handle_viewport_event(state, viewport_event::Zoom{4}, 10000, PreviewControls::Blender);
    handle_viewport_event(state, viewport_event::CycleImage{}, 10000, PreviewControls::Blender);
    EXPECT_EQ(r.size, (Vector2{320, 200}));
    EXPECT_NE(r.orbit.azimuth, OrbitCamera{}.azimuth);
    EXPECT_EQ(r.orbit.distance, 98.0f);
    EXPECT_TRUE(r.render_frame().empty());

    auto image = Image::create(4, 4, 1, ImageFormat::R8G8B8A8_UNORM);
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image->create_frame().ok());
    const auto shown = r.set_preview_image("a", std::move(*image));
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error(), ContentError::Failed);
    EXPECT_FALSE(r.set_preview_model("m", Model{}, {}).ok());
    const auto material = r.set_preview_images("mat", {});
    ASSERT_FALSE(material.ok());
    EXPECT_EQ(material.error(), ContentError::Failed);
    r.clear_preview();
    EXPECT_EQ(r.content_info().kind, ViewportContentKind::None);
    EXPECT_TRUE(r.render_frame().empty());
}

}  // namespace
}  // namespace kelvor
