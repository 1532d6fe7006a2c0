/*
 * Pools Vulkan device memory for GPU conversions in one process-wide KeptMemory. While a scope is
 * open, take hands out a kept block that matches device, memory type and size class, or allocates
 * a block of the whole class. give_back puts a returned block at the front of the list and evicts
 * from the back once the total exceeds kGpuConverterKeptBytes. Closing the last scope, or calling
 * release_all, empties the pool; removed blocks go into a local list declared before the lock
 * guard, so they are freed after the mutex is released. create_leased_buffer and
 * create_leased_image create an unbound object, lease memory for it and bind it at offset 0.
 */
#include "kept_memory.hpp"

#include <iterator>
#include <new>
#include <utility>

#include "kelvor/gpu/gpu_objects.hpp"
#include "kelvor/texture/gpu_converter.hpp"

namespace kelvor {

// Created on the first call and never destroyed, so LeasedMemory destructors that run late in the
// process still find it.
KeptMemory& KeptMemory::get() {
    static auto* kept = new KeptMemory;
    return *kept;
}

// Steps through 64 KiB, 96 KiB, 128 KiB, 192 KiB and so on, returning the first class not below
// size. Example: 70 KiB gives 96 KiB, 100 KiB gives 128 KiB and 0 gives 64 KiB.
uint64_t KeptMemory::size_class(uint64_t size) {
    uint64_t c = uint64_t{64} << 10;
    while (c < size) {
        if (c + c / 2 >= size) return c + c / 2;
        c *= 2;
    }
    return c;
}

void KeptMemory::open_scope() {
    std::lock_guard lock(mutex_);
    ++scopes_;
}

// freed is declared before the guard, so it is destroyed after the unlock and its memory is freed
// outside the mutex.
void KeptMemory::close_scope() {
    std::list<Block> freed;  // freed after the lock is released
    std::lock_guard lock(mutex_);
    if (--scopes_ == 0) take_all(freed);
}

void KeptMemory::release_all() {
    std::list<Block> freed;
    std::lock_guard lock(mutex_);
    take_all(freed);
}

uint64_t KeptMemory::kept_bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

// A match also needs the same device; the first match found is the block returned most recently.
VkResult KeptMemory::take(const GpuInstance& gpu, uint32_t type, uint64_t size, Block& out) {
    const uint64_t cls = size_class(size);
    {
        std::lock_guard lock(mutex_);
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->device == gpu.device() && it->type == type && it->size == cls) {
                bytes_ -= it->size;
                out = std::move(*it);
                blocks_.erase(it);
                return VK_SUCCESS;
            }
        }
    }
    // With no scope open, or a class beyond the device's buffer-size limit, the exact size is
    // allocated. give_back then refuses such a block unless its size happens to equal its own
    // class.
    const bool keepable = scopes_open() && cls <= gpu.limits().max_buffer_size;
    auto info = vk_info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.allocationSize = keepable ? cls : size;
    info.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (VkResult r = vkAllocateMemory(gpu.device(), &info, nullptr, &memory); r != VK_SUCCESS) return r;
    out.memory = VkOwned<VkDeviceMemory>(gpu.device(), memory, vkFreeMemory);
    // The conversion writes the memory whole.
    advise_large_pages(gpu, memory, type, info.allocationSize);
    out.device = gpu.device();
    out.type = type;
    out.size = info.allocationSize;
    return VK_SUCCESS;
}

void KeptMemory::give_back(Block& block) noexcept {
    std::list<Block> evicted;  // freed after the lock is released
    std::lock_guard lock(mutex_);
    // Returning here leaves block untouched, so its owner frees the memory. A block larger than
    // the whole budget is never kept, which also stops the eviction loop below from removing the
    // block just added.
    if (scopes_ == 0 || block.size != size_class(block.size) || block.size > kGpuConverterKeptBytes) return;
    try {
        blocks_.push_front(std::move(block));
    } catch (const std::bad_alloc&) {
        return;
    }
    bytes_ += blocks_.front().size;
    // Evicts from the back, the block returned least recently, until the total fits.
    while (bytes_ > kGpuConverterKeptBytes) {
        bytes_ -= blocks_.back().size;
        evicted.splice(evicted.begin(), blocks_, std::prev(blocks_.end()));
    }
}

bool KeptMemory::scopes_open() {
    std::lock_guard lock(mutex_);
    return scopes_ > 0;
}

void KeptMemory::take_all(std::list<Block>& freed) noexcept {
    freed.splice(freed.end(), blocks_);
    bytes_ = 0;
}

// If a step fails, whatever was already stored in out is released when out is destroyed. take
// gives at least needs.size bytes, the class size or the exact size, which is enough for binding
// at offset 0.
VkResult create_leased_buffer(const GpuInstance& gpu, uint64_t size, VkBufferUsageFlags usage,
                              VkMemoryPropertyFlags preferred, Leased<VkBuffer>& out) {
    VkMemoryRequirements needs{};
    if (VkResult r = create_unbound_buffer(gpu, size, usage, out.object, needs); r != VK_SUCCESS) return r;
    if (VkResult r = out.memory.take(gpu, host_memory_type(gpu, needs, preferred), needs.size); r != VK_SUCCESS)
        return r;
    return vkBindBufferMemory(gpu.device(), out.get(), out.memory.get(), 0);
}

VkResult create_leased_image(const GpuInstance& gpu, VkFormat format, uint32_t width, uint32_t height,
                             VkImageUsageFlags usage, Leased<VkImage>& out) {
    VkMemoryRequirements needs{};
    if (VkResult r = create_unbound_image_2d(gpu, format, width, height, usage, VK_SAMPLE_COUNT_1_BIT, out.object,
                                             needs);
        r != VK_SUCCESS)
        return r;
    if (VkResult r = out.memory.take(gpu, image_memory_type(gpu, needs), needs.size); r != VK_SUCCESS) return r;
    return vkBindImageMemory(gpu.device(), out.get(), out.memory.get(), 0);
}

}  // namespace kelvor
