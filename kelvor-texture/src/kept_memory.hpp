#pragma once
// The GPU converter's kept memory: device memory of finished conversions
// kept for later ones while a reuse scope is open. Lavapipe backs device
// memory with fresh host pages, and touching fresh pages costs far more than
// the conversion itself, so a job converting many images hands each
// conversion the blocks an earlier one used.
//
// Blocks come in size classes of 2^k and 3 x 2^(k-1) bytes (at least 64 KiB):
// a block serves every later need of its class and memory type. The pages of
// a block beyond what a conversion needs are never touched, so a larger class
// costs address space only. The kept total stays under kGpuConverterKeptBytes,
// the least recently returned blocks going first; the last scope to close
// frees them.

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/gpu/vk_owned.hpp"

namespace kelvor {

class KeptMemory {
public:
    struct Block {
        VkOwned<VkDeviceMemory> memory;
        VkDevice device = VK_NULL_HANDLE;
        uint32_t type = 0;
        uint64_t size = 0;
    };

    // The process's one pool.
    static KeptMemory& get();

    // The class that serves `size` bytes.
    static uint64_t size_class(uint64_t size);

    void open_scope();
    // Frees every kept block when the last scope closes.
    void close_scope();
    void release_all();
    uint64_t kept_bytes();

    // Memory of `type` for `size` bytes: a kept block of the size class when
    // there is one, else a new block (of the whole class while a scope is
    // open, so it can serve the class later).
    VkResult take(const GpuInstance& gpu, uint32_t type, uint64_t size, Block& out);

    // Keeps a block no conversion uses any more while a scope is open and it
    // is of a whole class, taking it from `block`; otherwise leaves it there
    // for the caller to free.
    void give_back(Block& block) noexcept;

private:
    bool scopes_open();
    void take_all(std::list<Block>& freed) noexcept;

    // Blocks leave the list under the lock and are freed after it is
    // released: each function's list of freed blocks outlives its guard.
    std::mutex mutex_;
    int scopes_ = 0;
    uint64_t bytes_ = 0;
    std::list<Block> blocks_;  // most recently returned first
};

// Device memory held by one conversion and given back to the kept memory
// when the conversion ends. A conversion whose GPU work failed discards its
// memory instead: the device may still use it.
class LeasedMemory {
public:
    LeasedMemory() = default;
    LeasedMemory(const LeasedMemory&) = delete;
    LeasedMemory& operator=(const LeasedMemory&) = delete;
    ~LeasedMemory() {
        if (block_.memory && !discard_) KeptMemory::get().give_back(block_);
    }

    VkResult take(const GpuInstance& gpu, std::optional<uint32_t> type, uint64_t size) {
        if (!type) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        return KeptMemory::get().take(gpu, *type, size, block_);
    }
    VkDeviceMemory get() const noexcept { return block_.memory.get(); }
    void discard() noexcept { discard_ = true; }

private:
    KeptMemory::Block block_;
    bool discard_ = false;
};

// A buffer or image on leased memory; the object is destroyed before its
// memory is given back.
template <class Handle>
struct Leased {
    LeasedMemory memory;
    VkOwned<Handle> object;

    Handle get() const noexcept { return object.get(); }
};

VkResult create_leased_buffer(const GpuInstance& gpu, uint64_t size, VkBufferUsageFlags usage,
                              VkMemoryPropertyFlags preferred, Leased<VkBuffer>& out);
VkResult create_leased_image(const GpuInstance& gpu, VkFormat format, uint32_t width, uint32_t height,
                             VkImageUsageFlags usage, Leased<VkImage>& out);

}  // namespace kelvor
