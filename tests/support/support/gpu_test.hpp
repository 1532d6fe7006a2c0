#pragma once
// Base fixture of tests that use the GPU: the test fails when the Vulkan
// validation layer (enabled by ZELKA_GPU_VALIDATION=1 in the test
// environment) reported an error while it ran. Link kelvor-gpu to use it.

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

}  // namespace kelvor::test
