#pragma once
// The one GPU context of the process: a Vulkan device and queue with the
// converter and preview shader modules, created on first use.
//
// Vulkan is loaded at run time, so a machine without a Vulkan loader or driver
// runs the program normally; only what needs the GPU fails, with the error of
// GpuInstance::get, and the next call tries again.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <volk.h>

#include "kelvor/gpu/shaders.hpp"
#include "kelvor/utils/result.hpp"

namespace kelvor {

struct GpuError {
    std::string message;
    VkResult result = VK_SUCCESS;  // the Vulkan result behind the failure, when there is one
};

// Limits read from the device; callers check sizes against them before any
// GPU call.
struct GpuLimits {
    uint32_t max_texture_dimension_1d = 0;
    uint32_t max_texture_dimension_2d = 0;
    uint32_t max_texture_dimension_3d = 0;
    uint32_t max_texture_array_layers = 0;
    uint64_t max_buffer_size = 0;  // the largest single buffer or allocation
};

struct GpuAdapterInfo {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    uint32_t api_version = 0;
};

// The order in which adapters are preferred: discrete, integrated, other,
// virtual, CPU. Adapters of one type keep the driver's order. Returns indices
// into `types`, best first.
std::vector<size_t> rank_adapters(std::span<const VkPhysicalDeviceType> types);

class GpuInstance {
public:
    // The process's GPU context, created on the first call. Thread-safe: one
    // caller creates it while the others wait. A failed creation stores
    // nothing and is returned; the next call tries again from the start.
    static Result<std::shared_ptr<GpuInstance>, GpuError> get();
    // The context when it has been created, else null; never creates it.
    static std::shared_ptr<GpuInstance> existing();

    ~GpuInstance();
    GpuInstance(const GpuInstance&) = delete;
    GpuInstance& operator=(const GpuInstance&) = delete;

    VkInstance instance() const noexcept { return instance_; }
    VkPhysicalDevice physical_device() const noexcept { return physical_device_; }
    VkDevice device() const noexcept { return device_; }
    VkQueue queue() const noexcept { return queue_; }
    uint32_t queue_family() const noexcept { return queue_family_; }

    VkShaderModule converter_module(ConverterShader shader) const noexcept {
        return converter_modules_[static_cast<size_t>(shader)];
    }
    VkShaderModule preview_module(PreviewShader shader) const noexcept {
        return preview_modules_[static_cast<size_t>(shader)];
    }

    const GpuLimits& limits() const noexcept { return limits_; }
    // The alignment of the address and size of host memory the device can
    // use in place as device memory (VK_EXT_external_memory_host, enabled
    // when offered unless ZELKA_GPU_NO_HOST_IMPORT=1 is in the environment at
    // creation); 0 when it cannot.
    uint64_t host_import_alignment() const noexcept { return host_import_alignment_; }
    const GpuAdapterInfo& adapter_info() const noexcept { return adapter_; }

    // Features of a format in optimally tiled images.
    VkFormatFeatureFlags format_features(VkFormat format) const;

    // A memory type allowed by `type_bits` with all `required` flags, the one
    // that also has the `preferred` flags when there is one.
    std::optional<uint32_t> memory_type(uint32_t type_bits, VkMemoryPropertyFlags required,
                                        VkMemoryPropertyFlags preferred = 0) const;

    // Submits to the queue; the queue is shared by every thread, so every
    // submission goes through this lock.
    VkResult submit(std::span<const VkSubmitInfo> submits, VkFence fence) const;
    std::unique_lock<std::mutex> lock_queue() const { return std::unique_lock<std::mutex>(queue_mutex_); }

    // With ZELKA_GPU_VALIDATION=1 in the environment the Khronos validation
    // layer is enabled (creation fails when it is not installed) and each
    // error it reports is printed to stderr and counted here.
    bool validation_enabled() const noexcept { return messenger_ != VK_NULL_HANDLE; }
    uint64_t validation_error_count() const noexcept { return validation_errors_.load(); }
    std::vector<std::string> validation_messages() const;

private:
    GpuInstance() = default;
    static Result<std::unique_ptr<GpuInstance>, GpuError> create();
    static VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                           VkDebugUtilsMessageTypeFlagsEXT types,
                                                           const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                           void* user);

    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    uint32_t queue_family_ = 0;
    std::array<VkShaderModule, kConverterShaderCount> converter_modules_{};
    std::array<VkShaderModule, kPreviewShaderCount> preview_modules_{};
    GpuLimits limits_;
    uint64_t host_import_alignment_ = 0;
    GpuAdapterInfo adapter_;
    VkPhysicalDeviceMemoryProperties memory_{};

    mutable std::mutex queue_mutex_;
    std::atomic<uint64_t> validation_errors_{0};
    mutable std::mutex messages_mutex_;
    std::vector<std::string> messages_;
};

}  // namespace kelvor
