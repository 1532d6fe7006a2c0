// Frames of the renderer on the software Vulkan driver: the background, the
// grid, row compaction of the read-back and a GPU that does not finish.

#include "kelvor/viewport/viewport_renderer.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/gpu/vk_owned.hpp"
#include "kelvor/viewport/viewport_events.hpp"
#include "support/gpu_test.hpp"
#include "viewport_test_support.hpp"

namespace kelvor {
namespace {

using test::kBackground;
using test::pixel;
using test::Rgba;

using ViewportFrames = test::GpuTest;

// The accent colour of the centre lines: blue clearly above red and green above red.
bool accent(Rgba c) { return c.b > c.r + 60 && c.g > c.r + 40; }

TEST_F(ViewportFrames, EmptyContentWithoutGridIsTheBackground) {
    ViewportState state = test::sized_viewport(96, 80);
    ASSERT_TRUE(state.renderer->available()) << state.renderer->failure().value_or("");
    handle_viewport_event(state, viewport_event::ToggleGrid{}, 10000, PreviewControls::Maya);
    const ViewportFrame frame = state.renderer->render_frame();
    test::save_frame(frame, "empty_no_grid");
    ASSERT_EQ(frame.width, 96u);
    ASSERT_EQ(frame.height, 80u);
    ASSERT_EQ(frame.pixels.size(), 96u * 80 * 4);
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x) ASSERT_EQ(pixel(frame, x, y), kBackground) << x << ", " << y;
}

// At the default camera (on the +x side, looking at the origin) the accent
// line along x runs straight down the middle of the lower half, and the one
// along z crosses the frame at the horizon. Rows are compacted correctly at a
// padded width (300: 1200 bytes in rows of 1280) and an unpadded one (64).
TEST_F(ViewportFrames, GridShowsAccentCentreLinesAtEveryWidth) {
    for (const uint32_t width : {300u, 64u}) {
        ViewportState state = test::sized_viewport(float(width), 240);
        const ViewportFrame frame = state.renderer->render_frame();
        test::save_frame(frame, "grid_default_camera_" + std::to_string(width));
        ASSERT_EQ(frame.width, width);
        ASSERT_EQ(frame.height, 240u);
        ASSERT_EQ(frame.pixels.size(), size_t{width} * 240 * 4);
        EXPECT_EQ(pixel(frame, 0, 0), kBackground);  // sky above the grid

        // The vertical centre line: accent pixels in nearly every lower row, all at the centre column.
        const uint32_t centre = width / 2;
        uint32_t rows_with_accent = 0;
        for (uint32_t y = 240 / 2 + 4; y < 240; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                if (!accent(pixel(frame, x, y))) continue;
                const uint32_t off = x > centre ? x - centre : centre - x;
                ASSERT_LE(off, 2u) << "width " << width << ": accent pixel at " << x << ", " << y;
                if (off <= 1) {
                    ++rows_with_accent;
                    break;
                }
            }
        }
        EXPECT_GT(rows_with_accent, 100u) << "width " << width;

        // The horizontal centre line through the origin, across the middle of the frame.
        uint32_t accent_in_middle_rows = 0;
        for (uint32_t y = 240 / 2 - 3; y <= 240 / 2 + 3; ++y)
            for (uint32_t x = 0; x < width; ++x) accent_in_middle_rows += accent(pixel(frame, x, y)) ? 1 : 0;
        EXPECT_GT(accent_in_middle_rows, width / 2) << "width " << width;

        // Grey grid lines appear too.
        uint32_t grey = 0;
        for (uint32_t y = 0; y < 240; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const Rgba c = pixel(frame, x, y);
                grey += (c.r > 60 && c.r == c.g && c.g == c.b) ? 1 : 0;
            }
        EXPECT_GT(grey, width) << "width " << width;
    }
}

TEST_F(ViewportFrames, RenderingChangesNothingAndRepeats) {
    ViewportState state = test::sized_viewport(128, 96);
    const ViewportFrame a = state.renderer->render_frame();
    const ViewportFrame b = state.renderer->render_frame();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.pixels, b.pixels);
}

// A view larger than the device's textures can be gives empty frames (no
// GPU call with the impossible size); a usable size draws again.
TEST_F(ViewportFrames, OversizedViewGivesEmptyFrames) {
    ViewportState state = test::sized_viewport(64, 48);
    for (const float side : {100000.0f, INFINITY}) {
        handle_viewport_event(state, viewport_event::Resized{{0, 0, side, 48}}, 10000, PreviewControls::Maya);
        EXPECT_TRUE(state.renderer->render_frame().empty()) << side;
        EXPECT_TRUE(state.renderer->available());
    }
    handle_viewport_event(state, viewport_event::Resized{{0, 0, 64, 48}}, 10000, PreviewControls::Maya);
    const ViewportFrame frame = state.renderer->render_frame();
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.height, 48u);
}

// A GPU that does not finish a frame: the wait gives up after the limit with
// the empty frame, later frames return at once while the GPU is still busy,
// and drawing resumes once it has finished.
TEST_F(ViewportFrames, HungGpuGivesEmptyFramesAndRecovers) {
    ViewportState state = test::sized_viewport(64, 48);
    ViewportRenderer& r = *state.renderer;
    ASSERT_FALSE(r.render_frame().empty());
    auto gpu = GpuInstance::get();
    ASSERT_TRUE(gpu.ok());
    VkDevice device = (*gpu)->device();

    // Block the shared queue: a submission that waits for an event only the host sets.
    auto event_info = vk_info<VkEventCreateInfo>(VK_STRUCTURE_TYPE_EVENT_CREATE_INFO);
    VkEvent event_handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateEvent(device, &event_info, nullptr, &event_handle), VK_SUCCESS);
    VkOwned<VkEvent> event(device, event_handle, vkDestroyEvent);
    auto pool_info = vk_info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pool_info.queueFamilyIndex = (*gpu)->queue_family();
    VkCommandPool pool_handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(device, &pool_info, nullptr, &pool_handle), VK_SUCCESS);
    VkOwned<VkCommandPool> pool(device, pool_handle, vkDestroyCommandPool);
    auto alloc = vk_info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = pool.get();
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(device, &alloc, &cb), VK_SUCCESS);
    auto begin = vk_info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    ASSERT_EQ(vkBeginCommandBuffer(cb, &begin), VK_SUCCESS);
    vkCmdWaitEvents(cb, 1, &event_handle, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr,
                    0, nullptr, 0, nullptr);
    ASSERT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);
    auto fence_info = vk_info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence_handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device, &fence_info, nullptr, &fence_handle), VK_SUCCESS);
    VkOwned<VkFence> fence(device, fence_handle, vkDestroyFence);
    auto submit = vk_info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    ASSERT_EQ((*gpu)->submit(std::span(&submit, 1), fence.get()), VK_SUCCESS);

    const auto usual_limit = r.wait_limit();
    r.set_wait_limit(std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(r.render_frame().empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
    EXPECT_TRUE(r.render_frame().empty());  // the last frame is still queued
    EXPECT_TRUE(r.available());
    // Resizing still works while a frame is in flight.
    handle_viewport_event(state, viewport_event::Resized{{0, 0, 80, 48}}, 10000, PreviewControls::Maya);
    // An upload is not cut by the limit: queued behind the held work, it
    // waits until the work is let go (here well after the limit) and shows.
    auto image = Image::create(4, 4, 1, ImageFormat::R8G8B8A8_UNORM);
    ASSERT_TRUE(image.ok());
    ASSERT_TRUE(image->create_frame().ok());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        vkSetEvent(device, event.get());
    });
    const auto upload_started = std::chrono::steady_clock::now();
    const auto shown = r.set_preview_image("late", std::move(*image));
    const auto upload_took = std::chrono::steady_clock::now() - upload_started;
    release.join();
    EXPECT_TRUE(shown.ok());
    EXPECT_GE(upload_took, std::chrono::milliseconds(390));
    EXPECT_EQ(r.content_info().kind, ViewportContentKind::Image);
    EXPECT_TRUE(r.image_mode);

    ASSERT_EQ(vkWaitForFences(device, 1, &fence_handle, VK_TRUE, 60'000'000'000ull), VK_SUCCESS);
    r.set_wait_limit(usual_limit);
    ViewportFrame frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (frame.empty() && std::chrono::steady_clock::now() < deadline) {
        frame = r.render_frame();
        if (frame.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.width, 80u);
    EXPECT_TRUE(r.available());
}

}  // namespace
}  // namespace kelvor
