// Without a Vulkan driver, conversions that need the GPU fail with the reason,
// the CPU conversions keep working, and a later conversion succeeds once the
// driver is there. Runs in its own process so nothing created the GPU context
// before.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/texture/image.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

Image bc1_image() {
    auto image = Image::create(8, 8, 1, ImageFormat::BC1_UNORM);
    EXPECT_TRUE(image.ok());
    // Colour 0 white, colour 1 black, every index 0: a white opaque picture.
    std::vector<uint8_t> blocks(4 * 8, 0);
    for (size_t i = 0; i < blocks.size(); i += 8) blocks[i] = blocks[i + 1] = 0xFF;
    EXPECT_TRUE(image->push_frame(blocks).ok());
    return std::move(*image);
}

TEST(GpuConverterWithoutDriver, FailsUntilADriverIsThere) {
    const char* driver = std::getenv("VK_ICD_FILENAMES");
    ASSERT_NE(driver, nullptr);
    const std::string real_driver = driver;
    test::TempDir dir;
    const std::string missing = (dir.path() / "missing.json").string();
    setenv("VK_ICD_FILENAMES", missing.c_str(), 1);
    setenv("VK_DRIVER_FILES", missing.c_str(), 1);

    Image image = bc1_image();
    auto failed = image.convert(ImageFormat::R8G8B8A8_UNORM);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, ImageError::Kind::Unsupported);
    EXPECT_EQ(failed.error().message.rfind("no GPU: ", 0), 0u) << failed.error().message;
    EXPECT_EQ(GpuInstance::existing(), nullptr);

    // The CPU steps need no GPU.
    auto rgb = Image::create(1, 1, 1, ImageFormat::R8G8B8);
    ASSERT_TRUE(rgb.ok());
    ASSERT_TRUE(rgb->push_frame({1, 2, 3}).ok());
    ASSERT_TRUE(rgb->convert(ImageFormat::B8G8R8A8_UNORM).ok());
    EXPECT_EQ(std::vector<uint8_t>(rgb->frame(0).bytes().begin(), rgb->frame(0).bytes().end()),
              (std::vector<uint8_t>{3, 2, 1, 255}));

    setenv("VK_ICD_FILENAMES", real_driver.c_str(), 1);
    setenv("VK_DRIVER_FILES", real_driver.c_str(), 1);
    Image again = bc1_image();
    auto converted = again.convert(ImageFormat::R8G8B8A8_UNORM);
    ASSERT_TRUE(converted.ok()) << converted.error().to_string();
    EXPECT_EQ(std::vector<uint8_t>(again.frame(0).bytes().begin(), again.frame(0).bytes().end()),
              std::vector<uint8_t>(8 * 8 * 4, 255));
}

}  // namespace
}  // namespace kelvor
