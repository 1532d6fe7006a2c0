#pragma once
// Ownership of Vulkan device objects: the handle is destroyed with the device
// it was made from when the owner goes out of scope.

#include <utility>

#include <volk.h>

namespace kelvor {

// A zeroed Vulkan info structure with its type set.
template <class T>
T vk_info(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}

template <class Handle>
class VkOwned {
public:
    using Destroy = void(VKAPI_PTR*)(VkDevice, Handle, const VkAllocationCallbacks*);

    VkOwned() = default;
    // `destroy` is the matching vkDestroy*/vkFree* function, e.g. vkDestroyImage.
    VkOwned(VkDevice device, Handle handle, Destroy destroy) : device_(device), handle_(handle), destroy_(destroy) {}
    ~VkOwned() { reset(); }

    VkOwned(VkOwned&& other) noexcept
        : device_(other.device_), handle_(std::exchange(other.handle_, Handle(VK_NULL_HANDLE))), destroy_(other.destroy_) {}
    VkOwned& operator=(VkOwned&& other) noexcept {
        if (this != &other) {
            reset();
            device_ = other.device_;
            handle_ = std::exchange(other.handle_, Handle(VK_NULL_HANDLE));
            destroy_ = other.destroy_;
        }
        return *this;
    }
    VkOwned(const VkOwned&) = delete;
    VkOwned& operator=(const VkOwned&) = delete;

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Handle(VK_NULL_HANDLE); }

    void reset() noexcept {
        if (handle_ != Handle(VK_NULL_HANDLE) && destroy_ != nullptr) destroy_(device_, handle_, nullptr);
        handle_ = Handle(VK_NULL_HANDLE);
    }
    // Gives up ownership without destroying.
    Handle release() noexcept { return std::exchange(handle_, Handle(VK_NULL_HANDLE)); }

private:
    VkDevice device_ = VK_NULL_HANDLE;
    Handle handle_ = Handle(VK_NULL_HANDLE);
    Destroy destroy_ = nullptr;
};

}  // namespace kelvor
