#pragma once
// Base fixture of tests that use the GPU: the test fails when the Vulkan
// validation layer (enabled by ZELKA_GPU_VALIDATION=1 in the test
// environment) reported an error while it ran. Link kelvor-gpu to use it.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kelvor/gpu/gpu_instance.hpp"

namespace kelvor::test {

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override { errors_before_ = current_errors(); }
    void TearDown() override {
        const uint64_t errors = current_errors() - errors_before_;
        if (errors == 0) return;
        std::string text;
        if (auto gpu = GpuInstance::existing())
            for (const auto& m : gpu->validation_messages()) text += m + "\n";
        ADD_FAILURE() << errors << " Vulkan validation error(s):\n" << text;
    }

private:
    static uint64_t current_errors() {
        auto gpu = GpuInstance::existing();
        return gpu ? gpu->validation_error_count() : 0;
    }
    uint64_t errors_before_ = 0;
};

// The same for tests that all run on the device: `gpu_` holds the GPU
// context, created in SetUp when it is not yet (the test fails when it
// cannot be). Tests of the creation itself use GpuTest.
class GpuDeviceTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        auto gpu = GpuInstance::get();
        ASSERT_TRUE(gpu.ok()) << gpu.error().message;
        gpu_ = *gpu;
    }

    std::shared_ptr<GpuInstance> gpu_;
};

}  // namespace kelvor::test
