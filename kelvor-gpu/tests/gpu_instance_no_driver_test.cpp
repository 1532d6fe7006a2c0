// Without a usable Vulkan driver the GPU context cannot be created; the
// failure is returned, nothing is kept, and a later call succeeds once a
// driver is there. Runs in its own process so that nothing created the
// context before.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "kelvor/gpu/gpu_instance.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

class DriverFiles {
public:
    explicit DriverFiles(const std::string& path) {
        for (const char* name : {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, path.c_str(), 1);
        }
    }
    ~DriverFiles() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(GpuInstanceWithoutDriver, FailsAndIsRetriedOnTheNextCall) {
    test::TempDir dir;
    const auto invalid = dir.write("icd/broken.json", std::string_view("{ not a driver"));
    std::filesystem::create_directories(dir.path() / "empty");
    for (const std::string& path :
         {(dir.path() / "empty").string(), (dir.path() / "missing.json").string(), invalid.string()}) {
        DriverFiles driver(path);
        auto gpu = GpuInstance::get();
        ASSERT_FALSE(gpu.ok()) << "driver path \"" << path << "\"";
        EXPECT_FALSE(gpu.error().message.empty());
        EXPECT_EQ(GpuInstance::existing(), nullptr);
    }

    // The real driver again (the test environment points at lavapipe).
    auto gpu = GpuInstance::get();
    ASSERT_TRUE(gpu.ok()) << gpu.error().message;
    EXPECT_NE((*gpu)->device(), VK_NULL_HANDLE);
    EXPECT_EQ(GpuInstance::existing(), *gpu);
}

}  // namespace
}  // namespace kelvor
