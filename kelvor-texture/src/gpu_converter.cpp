#include "kelvor/texture/gpu_converter.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/gpu/gpu_objects.hpp"
#include "kelvor/gpu/vk_owned.hpp"
#include "kelvor/utils/platform_memory.hpp"
#include "kelvor/utils/zeroed_buffer.hpp"

namespace kelvor {
namespace {

using F = GpuTextureFormat;

std::optional<F> texture_format_of(ImageFormat format) {
    switch (to_u32(format)) {
        case 1: case 3: return F::Rgba32Uint;
        case 2: return F::Rgba32Float;
        case 4: return F::Rgba32Sint;
        case 9: case 11: return F::Rgba16Unorm;
        case 10: return F::Rgba16Float;
        case 12: return F::Rgba16Uint;
        case 13: return F::Rgba16Snorm;
        case 14: return F::Rgba16Sint;
        case 15: case 17: return F::Rg32Uint;
        case 16: return F::Rg32Float;
        case 18: return F::Rg32Sint;
        case 23: case 24: return F::Rgb10a2Unorm;
        case 26: return F::Rg11b10Ufloat;
        case 27: case 28: return F::Rgba8Unorm;
        case 29: return F::Rgba8UnormSrgb;
        case 30: return F::Rgba8Uint;
        case 31: return F::Rgba8Snorm;
        case 32: return F::Rgba8Sint;
        case 33: case 35: return F::Rg16Unorm;
        case 34: return F::Rg16Float;
        case 36: return F::Rg16Uint;
        case 37: return F::Rg16Snorm;
        case 38: return F::Rg16Sint;
        case 39: case 42: return F::R32Uint;
        case 40: return F::Depth32Float;
        case 41: return F::R32Float;
        case 43: return F::R32Sint;
        case 45: return F::Depth24PlusStencil8;
        case 48: case 49: return F::Rg8Unorm;
        case 50: return F::Rg8Uint;
        case 51: return F::Rg8Snorm;
        case 52: return F::Rg8Sint;
        case 53: case 56: return F::R16Unorm;
        case 54: return F::R16Float;
        case 55: return F::Depth16Unorm;
        case 57: return F::R16Uint;
        case 58: return F::R16Snorm;
        case 59: return F::R16Sint;
        case 60: case 61: return F::R8Unorm;
        case 62: return F::R8Uint;
        case 63: return F::R8Snorm;
        case 64: return F::R8Sint;
        case 67: return F::Rgb9e5Ufloat;
        case 70: case 71: return F::Bc1RgbaUnorm;
        case 72: return F::Bc1RgbaUnormSrgb;
        case 73: case 74: return F::Bc2RgbaUnorm;
        case 75: return F::Bc2RgbaUnormSrgb;
        case 76: case 77: return F::Bc3RgbaUnorm;
        case 78: return F::Bc3RgbaUnormSrgb;
        case 79: case 80: return F::Bc4RUnorm;
        case 81: return F::Bc4RSnorm;
        case 82: case 83: return F::Bc5RgUnorm;
        case 84: return F::Bc5RgSnorm;
        case 87: case 90: return F::Bgra8Unorm;
        case 91: return F::Bgra8UnormSrgb;
        case 94: case 95: return F::Bc6hRgbUfloat;
        case 96: return F::Bc6hRgbFloat;
        case 97: case 98: return F::Bc7RgbaUnorm;
        case 99: return F::Bc7RgbaUnormSrgb;
        default: return std::nullopt;
    }
}

// The converter's uniform block, seven 32-bit fields.
struct OptionsUniform {
    uint32_t input_unorm;
    uint32_t input_snorm;
    uint32_t output_unorm;
    uint32_t output_snorm;
    uint32_t invert_y;
    float scale;
    float bias;
};
static_assert(sizeof(OptionsUniform) == 28);

ConverterShader fragment_entry(F source, const ImageConvertOptions& options) {
    using K = ImageConvertOptions::Kind;
    switch (options.kind) {
        case K::ReconstructZ:
        case K::ReconstructZInvertY: return ConverterShader::FsRzMain;
        case K::AutoReconstructZ:
        case K::AutoReconstructZInvertY:
            return source == F::Bc5RgUnorm ? ConverterShader::FsRzMain : ConverterShader::FsMain;
        case K::ScaleBias: return ConverterShader::FsSbMain;
        case K::None: break;
    }
    return ConverterShader::FsMain;
}

// The compute decoder that turns `source` blocks into `target` texels with
// the same bytes the sampling pass gives, when there is one: a plain decode
// (no option changes the colours) of a block-compressed UNORM source into
// 8-bit RGBA or BGRA UNORM, or of an sRGB source into the sRGB twins of
// those. The sampler widens the block's 8-bit values to floats (through
// linear light for sRGB) and the render target turns them back into the
// same bytes, so the result is the block's own 8-bit values, which the
// decoder computes directly.
std::optional<ConverterShader> compute_entry(F source, F target, const ImageConvertOptions& options) {
    if (fragment_entry(source, options) != ConverterShader::FsMain) return std::nullopt;
    const bool unorm_target = target == F::Rgba8Unorm || target == F::Bgra8Unorm;
    const bool srgb_target = target == F::Rgba8UnormSrgb || target == F::Bgra8UnormSrgb;
    switch (source) {
        case F::Bc1RgbaUnorm: return unorm_target ? std::optional(ConverterShader::CsBc1Main) : std::nullopt;
        case F::Bc1RgbaUnormSrgb: return srgb_target ? std::optional(ConverterShader::CsBc1Main) : std::nullopt;
        case F::Bc2RgbaUnorm: return unorm_target ? std::optional(ConverterShader::CsBc2Main) : std::nullopt;
        case F::Bc2RgbaUnormSrgb: return srgb_target ? std::optional(ConverterShader::CsBc2Main) : std::nullopt;
        case F::Bc3RgbaUnorm: return unorm_target ? std::optional(ConverterShader::CsBc3Main) : std::nullopt;
        case F::Bc3RgbaUnormSrgb: return srgb_target ? std::optional(ConverterShader::CsBc3Main) : std::nullopt;
        case F::Bc4RUnorm: return unorm_target ? std::optional(ConverterShader::CsBc4Main) : std::nullopt;
        case F::Bc5RgUnorm: return unorm_target ? std::optional(ConverterShader::CsBc5Main) : std::nullopt;
        case F::Bc7RgbaUnorm: return unorm_target ? std::optional(ConverterShader::CsBc7Main) : std::nullopt;
        case F::Bc7RgbaUnormSrgb: return srgb_target ? std::optional(ConverterShader::CsBc7Main) : std::nullopt;
        default: return std::nullopt;
    }
}

// The partition and anchor tables of the BC7 decoder's uniform block, laid
// out as shaders/gpu_bc_decode.glsl reads them: per partition p, the
// two-subset partition p (bits 0-15) with the anchor texel of its second
// subset (bits 16-19) and those of the second and third subsets of the
// three-subset partition p (bits 20-23, 24-27); then the three-subset
// partitions, 2 bits per texel.
constexpr uint32_t kBc7Tables[128] = {
    0x0F3FCCCC, 0x083F8888, 0x08FFEEEE, 0x03FFECC8, 0x0F8FC880, 0x0F3FFEEC, 0x03FFFEC8, 0x08FFEC80,
    0x0F8FC800, 0x0F8FFFEC, 0x0F6FFE80, 0x0F6FE800, 0x0F6FFFE8, 0x0F5FFF00, 0x0F3FFFF0, 0x083FF000,
    0x0F3FF710, 0x0832008E, 0x0F887100, 0x03F208CE, 0x0F32008C, 0x08387310, 0x0F683100, 0x08AF8CCE,
    0x0352088C, 0x0F883110, 0x06826666, 0x0A62366C, 0x0F8817E8, 0x0F580FF0, 0x0AF2718E, 0x08F2399C,
    0x0F8FAAAA, 0x03FFF0F0, 0x0F365A5A, 0x0A5833CC, 0x0A623C3C, 0x08A855AA, 0x098F9696, 0x0AFFA55A,
    0x06F273CE, 0x0F3813C8, 0x08F2324C, 0x0F523BDC, 0x03F26996, 0x06FFC33C, 0x06FF9966, 0x08F60660,
    0x0F360272, 0x03F204E4, 0x0F564E40, 0x0F582720, 0x0F5FC936, 0x0F8F936C, 0x0F5239C6, 0x0FA2639C,
    0x0F5F9336, 0x0FAF9CC6, 0x0F8F817E, 0x0FDFE718, 0x03FFCCF0, 0x0FC20FCC, 0x0F327744, 0x083FEE22,
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0, 0x5A5A5050,
    0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4, 0xA9A59450, 0x2A0A4250,
    0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454, 0x6A6A4040, 0xA4A45000, 0x1A1A0500,
    0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400, 0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200,
    0xA9A58000, 0x5090A0A8, 0xA8A09050, 0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50,
    0x500AA550, 0xAAAA4444, 0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600,
    0xAA444444, 0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44, 0x2A4A5254,
};

// The compute decoder's push constants.
struct DecodeParams {
    uint32_t width;        // texels of the band
    uint32_t height;
    uint32_t blocks_wide;  // blocks in one row
    uint32_t swap_rb;      // 1: the target is B8G8R8A8
};
static_assert(sizeof(DecodeParams) == 16);

// Invocations of one workgroup of the compute decoders, the shader's
// local_size_x: a workgroup decodes that many consecutive blocks of a row.
constexpr uint32_t kDecodeGroupWidth = 64;

OptionsUniform options_uniform(F source, F target, const ImageConvertOptions& options) {
    using K = ImageConvertOptions::Kind;
    const auto& in = gpu_format_info(source);
    const auto& out = gpu_format_info(target);
    OptionsUniform u{};
    u.input_unorm = in.unorm ? 1 : 0;
    u.input_snorm = in.snorm ? 1 : 0;
    u.output_unorm = out.unorm ? 1 : 0;
    u.output_snorm = out.snorm ? 1 : 0;
    u.invert_y = options.kind == K::ReconstructZInvertY || options.kind == K::AutoReconstructZInvertY ? 1 : 0;
    u.scale = options.kind == K::ScaleBias ? options.scale : 1.0f;
    u.bias = options.kind == K::ScaleBias ? options.bias : 0.0f;
    return u;
}

ImageError vk_failure(VkResult result) {
    if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY)
        return ImageError::allocation();
    return ImageError::invalid_data();
}

ImageError no_gpu(const GpuError& error) {
    ImageError e = ImageError::unsupported();
    e.message = "no GPU: " + error.message;
    return e;
}

// Whether the device can sample `source` and render `target` as the pass
// needs; the failing side's image format otherwise.
Result<void, ImageError> check_device_formats(const GpuInstance& gpu, F source, F target, ImageFormat source_format,
                                              ImageFormat target_format) {
    const bool copy_flags = gpu.adapter_info().api_version >= VK_API_VERSION_1_1;
    VkFormatFeatureFlags sample_needs = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    VkFormatFeatureFlags render_needs = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
    if (copy_flags) {
        sample_needs |= VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
        render_needs |= VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
    }
    const auto& in = gpu_format_info(source);
    const auto& out = gpu_format_info(target);
    if (in.kind != GpuSampleKind::Float || in.block_bytes == 0 ||
        (gpu.format_features(in.vk_format) & sample_needs) != sample_needs)
        return err(ImageError::unsupported_format(source_format));
    if (out.kind != GpuSampleKind::Float || out.block_width != 1 ||
        (gpu.format_features(out.vk_format) & render_needs) != render_needs)
        return err(ImageError::unsupported_format(target_format));
    return {};
}

// Bounds the memory of conversions running at once: each holds an upload
// buffer, two textures, a read-back buffer and its result, so a few large
// images at a time are enough to keep the GPU busy. One conversion larger
// than the budget still runs, alone.
class InFlightBudget {
public:
    static constexpr uint64_t kBytes = uint64_t{1} << 30;
    static constexpr int kMaxConversions = 4;

    void acquire(uint64_t bytes) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return count_ == 0 || (count_ < kMaxConversions && used_ + bytes <= kBytes); });
        ++count_;
        used_ += bytes;
    }
    void release(uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            --count_;
            used_ -= bytes;
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    uint64_t used_ = 0;
    int count_ = 0;
};

InFlightBudget& in_flight() {
    static auto* budget = new InFlightBudget;
    return *budget;
}

class BudgetSlot {
public:
    explicit BudgetSlot(uint64_t bytes) : bytes_(bytes) { in_flight().acquire(bytes_); }
    ~BudgetSlot() { in_flight().release(bytes_); }
    BudgetSlot(const BudgetSlot&) = delete;
    BudgetSlot& operator=(const BudgetSlot&) = delete;

private:
    uint64_t bytes_;
};

struct Pass {
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
};

// Memory of finished conversions kept for later ones while a reuse scope is
// open. Lavapipe backs device memory with fresh host pages, and touching
// fresh pages costs far more than the conversion itself, so a job converting
// many images hands each conversion the blocks an earlier one used.
//
// Blocks come in size classes of 2^k and 3 x 2^(k-1) bytes (at least 64 KiB):
// a block serves every later need of its class and memory type. The pages of
// a block beyond what a conversion needs are never touched, so a larger class
// costs address space only. The kept total stays under the cap, the least
// recently returned blocks going first; the last scope to close frees them.
class KeptMemory {
public:
    struct Block {
        VkOwned<VkDeviceMemory> memory;
        VkDevice device = VK_NULL_HANDLE;
        uint32_t type = 0;
        uint64_t size = 0;
    };

    static KeptMemory& get() {
        static auto* kept = new KeptMemory;
        return *kept;
    }

    static uint64_t size_class(uint64_t size) {
        uint64_t c = uint64_t{64} << 10;
        while (c < size) {
            if (c + c / 2 >= size) return c + c / 2;
            c *= 2;
        }
        return c;
    }

    void open_scope() {
        std::lock_guard lock(mutex_);
        ++scopes_;
    }

    void close_scope() {
        std::list<Block> freed;  // freed after the lock is released
        std::lock_guard lock(mutex_);
        if (--scopes_ == 0) take_all(freed);
    }

    void release_all() {
        std::list<Block> freed;
        std::lock_guard lock(mutex_);
        take_all(freed);
    }

    uint64_t kept_bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

    // Memory of `type` for `size` bytes: a kept block of the size class when
    // there is one, else a new block (of the whole class while a scope is
    // open, so it can serve the class later).
    VkResult take(const GpuInstance& gpu, uint32_t type, uint64_t size, Block& out) {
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
        const bool keepable = scopes_open() && cls <= gpu.limits().max_buffer_size;
        auto info = vk_info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        info.allocationSize = keepable ? cls : size;
        info.memoryTypeIndex = type;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (VkResult r = vkAllocateMemory(gpu.device(), &info, nullptr, &memory); r != VK_SUCCESS) return r;
        out.memory = VkOwned<VkDeviceMemory>(gpu.device(), memory, vkFreeMemory);
        // Memory the host sees (all of it on a software device) is written
        // whole by the conversion: large pages make its first writes cheap.
        void* mapped = nullptr;
        if (gpu.memory_type(1u << type, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) &&
            vkMapMemory(gpu.device(), memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
            platform::advise_large_pages(mapped, static_cast<size_t>(info.allocationSize));
            vkUnmapMemory(gpu.device(), memory);
        }
        out.device = gpu.device();
        out.type = type;
        out.size = info.allocationSize;
        return VK_SUCCESS;
    }

    // Keeps a block no conversion uses any more while a scope is open and it
    // is of a whole class, taking it from `block`; otherwise leaves it there
    // for the caller to free.
    void give_back(Block& block) noexcept {
        std::list<Block> evicted;  // freed after the lock is released
        std::lock_guard lock(mutex_);
        if (scopes_ == 0 || block.size != size_class(block.size) || block.size > kGpuConverterKeptBytes) return;
        try {
            blocks_.push_front(std::move(block));
        } catch (const std::bad_alloc&) {
            return;
        }
        bytes_ += blocks_.front().size;
        while (bytes_ > kGpuConverterKeptBytes) {
            bytes_ -= blocks_.back().size;
            evicted.splice(evicted.begin(), blocks_, std::prev(blocks_.end()));
        }
    }

private:
    bool scopes_open() {
        std::lock_guard lock(mutex_);
        return scopes_ > 0;
    }
    void take_all(std::list<Block>& freed) noexcept {
        freed.splice(freed.end(), blocks_);
        bytes_ = 0;
    }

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

struct ScratchKey {
    F source;
    F target;
    uint32_t width;
    uint32_t height;
};

// The buffers, textures, framebuffer and descriptor set of one conversion.
// The objects are made for each call and destroyed when it returns; the
// image-sized memory under the upload and read-back buffers and the two
// textures is leased, so it outlives the call while a reuse scope is open.
struct Scratch {
    void discard_memory() noexcept {
        upload.memory.discard();
        input.memory.discard();
        output.memory.discard();
        readback.memory.discard();
    }

    Leased<VkBuffer> upload;
    GpuBuffer uniform;
    Leased<VkImage> input;
    VkOwned<VkImageView> input_view;
    Leased<VkImage> output;
    VkOwned<VkImageView> output_view;
    Leased<VkBuffer> readback;
    VkOwned<VkFramebuffer> framebuffer;
    VkOwned<VkDescriptorPool> descriptor_pool;
    VkDescriptorSet set = VK_NULL_HANDLE;  // freed with its pool
};

// What every conversion on one device shares: the descriptor and pipeline
// layouts, the sampler, and a render pass and pipeline per (entry, target
// format). Lives as long as the GPU instance, which is never destroyed.
class ConverterObjects {
public:
    static Result<ConverterObjects*, ImageError> of(GpuInstance& gpu) {
        static auto* mutex = new std::mutex;
        static auto* all = new std::map<GpuInstance*, ConverterObjects*>;
        std::lock_guard lock(*mutex);
        if (auto it = all->find(&gpu); it != all->end()) return it->second;
        auto* objects = new ConverterObjects(gpu);
        if (VkResult r = objects->create_layouts(); r != VK_SUCCESS) {
            delete objects;
            return err(vk_failure(r));
        }
        all->emplace(&gpu, objects);
        return objects;
    }

    VkDescriptorSetLayout set_layout() const { return set_layout_.get(); }
    VkPipelineLayout pipeline_layout() const { return pipeline_layout_.get(); }
    VkSampler sampler() const { return sampler_.get(); }
    VkDescriptorSetLayout decode_set_layout() const { return decode_set_layout_.get(); }
    VkPipelineLayout decode_layout() const { return decode_layout_.get(); }
    VkBuffer bc7_tables() const { return bc7_tables_.get(); }
    // The largest range and the alignment of the offset of a storage buffer
    // binding.
    uint64_t max_storage_range() const { return max_storage_range_; }
    uint64_t storage_alignment() const { return storage_alignment_; }

    // The compute pipeline of a decoder entry, made on first use;
    // `row_stores` for widths that are a multiple of 4 (each row of a block
    // written as one 16-byte unit).
    Result<VkPipeline, ImageError> decoder(ConverterShader entry, bool row_stores) {
        std::lock_guard lock(mutex_);
        const auto key = std::make_pair(entry, row_stores);
        if (auto it = decoders_.find(key); it != decoders_.end()) return it->second;
        const VkBool32 rows = row_stores ? VK_TRUE : VK_FALSE;
        const VkSpecializationMapEntry constant{0, 0, sizeof rows};
        const VkSpecializationInfo specialization{1, &constant, sizeof rows, &rows};
        auto stage = vk_info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        stage.module = gpu_.converter_module(entry);
        stage.pName = kShaderEntryPoint;
        stage.pSpecializationInfo = &specialization;
        auto info = vk_info<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
        info.stage = stage;
        info.layout = decode_layout_.get();
        VkPipeline pipeline = VK_NULL_HANDLE;
        if (VkResult r = vkCreateComputePipelines(gpu_.device(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
            r != VK_SUCCESS)
            return err(vk_failure(r));
        decoders_.emplace(key, pipeline);
        return pipeline;
    }

    Result<Pass, ImageError> pass(ConverterShader entry, VkFormat target) {
        std::lock_guard lock(mutex_);
        const auto key = std::make_pair(entry, target);
        if (auto it = passes_.find(key); it != passes_.end()) return it->second;
        VkOwned<VkRenderPass> render_pass;
        if (VkResult r = create_render_pass(target, render_pass); r != VK_SUCCESS) return err(vk_failure(r));
        VkOwned<VkPipeline> pipeline;
        if (VkResult r = create_pipeline(entry, render_pass.get(), pipeline); r != VK_SUCCESS)
            return err(vk_failure(r));
        Pass pass{render_pass.release(), pipeline.release()};
        passes_.emplace(key, pass);
        return pass;
    }

private:
    explicit ConverterObjects(GpuInstance& gpu) : gpu_(gpu) {}

    VkResult create_layouts() {
        const VkDescriptorSetLayoutBinding bindings[3] = {
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
            {2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        };
        if (VkResult r = create_set_layout(gpu_, bindings, set_layout_); r != VK_SUCCESS) return r;
        const VkDescriptorSetLayout set_layout = set_layout_.get();
        if (VkResult r = create_pipeline_layout(gpu_, std::span(&set_layout, 1), pipeline_layout_); r != VK_SUCCESS)
            return r;

        // Nearest filtering at texel centres, clamped to the edge: every
        // target pixel takes exactly its source texel.
        if (VkResult r = create_sampler(gpu_, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, sampler_);
            r != VK_SUCCESS)
            return r;

        // The compute decoders: the source blocks and the result texels as
        // storage buffers, the BC7 tables as a uniform buffer written once,
        // the sizes as push constants.
        const VkDescriptorSetLayoutBinding decode_bindings[3] = {
            {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        };
        if (VkResult r = create_set_layout(gpu_, decode_bindings, decode_set_layout_); r != VK_SUCCESS) return r;
        const VkDescriptorSetLayout decode_set_layout = decode_set_layout_.get();
        const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(DecodeParams)};
        if (VkResult r = create_pipeline_layout(gpu_, std::span(&decode_set_layout, 1), decode_layout_,
                                                std::span(&push, 1));
            r != VK_SUCCESS)
            return r;
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(gpu_.physical_device(), &props);
        if (VkResult r = create_host_buffer(gpu_, sizeof kBc7Tables, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 0, bc7_tables_);
            r != VK_SUCCESS)
            return r;
        if (VkResult r = write_host_memory(gpu_, bc7_tables_.memory.get(), kBc7Tables, sizeof kBc7Tables);
            r != VK_SUCCESS)
            return r;
        max_storage_range_ = props.limits.maxStorageBufferRange;
        storage_alignment_ = std::max<uint64_t>(props.limits.minStorageBufferOffsetAlignment, 1);
        return VK_SUCCESS;
    }

    VkResult create_render_pass(VkFormat format, VkOwned<VkRenderPass>& out) {
        // The pass waits for the upload; the read-back copy waits for the pass.
        VkSubpassDependency dependencies[2] = {};
        dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
        dependencies[0].dstSubpass = 0;
        dependencies[0].srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dependencies[0].dstStageMask =
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependencies[0].srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        dependencies[0].dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dependencies[1] = copy_after_pass_dependency();
        return create_readback_pass(gpu_, format, dependencies, out);
    }

    VkResult create_pipeline(ConverterShader entry, VkRenderPass render_pass, VkOwned<VkPipeline>& out) {
        // A full-screen triangle pair drawn without vertex buffers.
        GraphicsPipelineState state;
        state.vertex = gpu_.converter_module(ConverterShader::VsMain);
        state.fragment = gpu_.converter_module(entry);
        state.layout = pipeline_layout_.get();
        state.render_pass = render_pass;
        return create_graphics_pipeline(gpu_, state, VK_NULL_HANDLE, out);
    }

    GpuInstance& gpu_;
    VkOwned<VkDescriptorSetLayout> set_layout_;
    VkOwned<VkPipelineLayout> pipeline_layout_;
    VkOwned<VkSampler> sampler_;
    VkOwned<VkDescriptorSetLayout> decode_set_layout_;
    VkOwned<VkPipelineLayout> decode_layout_;
    GpuBuffer bc7_tables_;
    uint64_t max_storage_range_ = 0;
    uint64_t storage_alignment_ = 1;
    std::mutex mutex_;
    std::map<std::pair<ConverterShader, VkFormat>, Pass> passes_;
    std::map<std::pair<ConverterShader, bool>, VkPipeline> decoders_;
};

#define KELVOR_VK_TRY(expr)                                  \
    do {                                                     \
        if (VkResult vk_try_result_ = (expr); vk_try_result_ != VK_SUCCESS) \
            return err(vk_failure(vk_try_result_));          \
    } while (0)

// Makes the objects of one conversion; `render_pass` is any pass of the
// target format (all are compatible with the framebuffer).
Result<std::unique_ptr<Scratch>, ImageError> make_scratch(GpuInstance& gpu, ConverterObjects& objects,
                                                          const ScratchKey& key, VkRenderPass render_pass,
                                                          uint64_t upload_size, uint64_t result_size) {
    VkDevice device = gpu.device();
    const auto& in_info = gpu_format_info(key.source);
    const auto& out_info = gpu_format_info(key.target);
    auto scratch = std::make_unique<Scratch>();
    Scratch& s = *scratch;

    KELVOR_VK_TRY(create_leased_buffer(gpu, upload_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, s.upload));
    KELVOR_VK_TRY(create_host_buffer(gpu, sizeof(OptionsUniform), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 0, s.uniform));
    KELVOR_VK_TRY(create_leased_image(gpu, in_info.vk_format, key.width, key.height,
                                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, s.input));
    KELVOR_VK_TRY(create_view_2d(gpu, s.input.get(), in_info.vk_format, VK_IMAGE_ASPECT_COLOR_BIT, s.input_view));
    KELVOR_VK_TRY(create_leased_image(gpu, out_info.vk_format, key.width, key.height,
                                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, s.output));
    KELVOR_VK_TRY(create_view_2d(gpu, s.output.get(), out_info.vk_format, VK_IMAGE_ASPECT_COLOR_BIT, s.output_view));
    KELVOR_VK_TRY(create_leased_buffer(gpu, result_size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                       VK_MEMORY_PROPERTY_HOST_CACHED_BIT, s.readback));

    KELVOR_VK_TRY(create_framebuffer(gpu, render_pass, s.output_view.get(), key.width, key.height, s.framebuffer));

    // One descriptor set: the options, the input texture and the sampler.
    const VkDescriptorPoolSize pool_sizes[3] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
        {VK_DESCRIPTOR_TYPE_SAMPLER, 1},
    };
    KELVOR_VK_TRY(create_descriptor_pool(gpu, 1, pool_sizes, s.descriptor_pool));
    const VkDescriptorSetLayout set_layout = objects.set_layout();
    KELVOR_VK_TRY(allocate_descriptor_sets(gpu, s.descriptor_pool.get(), std::span(&set_layout, 1),
                                           std::span(&s.set, 1)));
    const VkDescriptorBufferInfo buffer_info{s.uniform.get(), 0, sizeof(OptionsUniform)};
    const VkDescriptorImageInfo texture_info{VK_NULL_HANDLE, s.input_view.get(),
                                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo sampler_info{objects.sampler(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkWriteDescriptorSet writes[3] = {
        vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET),
        vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET),
        vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET),
    };
    for (uint32_t i = 0; i < 3; ++i) {
        writes[i].dstSet = s.set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
    }
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[0].pBufferInfo = &buffer_info;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    writes[1].pImageInfo = &texture_info;
    writes[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    writes[2].pImageInfo = &sampler_info;
    vkUpdateDescriptorSets(device, 3, writes, 0, nullptr);
    return scratch;
}

// Block rows of one dispatch of the compute decoder: as many as keep both
// storage buffer ranges within the device's limit, a multiple of the offset
// alignment so that every band starts on an aligned offset. 0 when not even
// one aligned band fits (the caller then uses the sampling pass).
uint32_t band_block_rows(const ConverterObjects& objects, uint64_t source_row_bytes, uint64_t result_row_bytes,
                         uint32_t block_rows) {
    const uint64_t widest = std::max(source_row_bytes, result_row_bytes);
    uint64_t rows = objects.max_storage_range() / widest;
    if (rows >= block_rows) return block_rows;
    rows -= rows % objects.storage_alignment();
    return static_cast<uint32_t>(rows);
}

// Imports `bytes` as a storage buffer the device uses in place when it can
// take host memory and the bytes start on a storage buffer offset; false
// when it cannot (the caller then reads back through a buffer of its own).
bool import_host_bytes(const GpuInstance& gpu, const ConverterObjects& objects, std::span<uint8_t> bytes,
                       HostImport& out) {
    return import_host_bytes(gpu, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, objects.storage_alignment(), out);
}

// A plain decode of block-compressed `pixels` by the compute decoder `entry`:
// each invocation reads one block straight from the caller's memory and
// decodes it straight into the result's own memory (on a device that cannot
// import host memory: from an upload buffer the blocks are copied into, into
// a host-visible buffer copied out at the end). No texture, render target or
// image copy is involved.
Result<std::vector<uint8_t>, ImageError> decode_blocks(GpuInstance& gpu, ConverterObjects& objects,
                                                       ConverterShader entry, F source, F target, uint32_t width,
                                                       uint32_t height, uint32_t band_rows,
                                                       std::span<const uint8_t> pixels, uint64_t upload_size,
                                                       uint64_t result_size) {
    VkDevice device = gpu.device();
    const uint32_t blocks_wide = (width + 3) / 4;
    const uint32_t block_rows = (height + 3) / 4;
    const uint64_t source_row_bytes = gpu_bytes_per_row(source, width);
    const uint64_t result_row_bytes = uint64_t{width} * 4 * 4;
    const uint32_t bands = (block_rows + band_rows - 1) / band_rows;

    // The result, and an upload and a read-back buffer where the device
    // cannot read the blocks or write the result in place.
    const bool in_place = gpu.host_import_alignment() != 0;
    BudgetSlot slot(upload_size + (in_place ? 1 : 2) * result_size);
    std::vector<uint8_t> result;
    if (!allocate_zeroed(result, result_size)) return err(ImageError::allocation());
    auto pipeline = objects.decoder(entry, width % 4 == 0);
    if (!pipeline) return err(pipeline.error());

    // The blocks are only read (a read-only buffer in the shader).
    HostImport imported_blocks;
    Leased<VkBuffer> upload;
    const bool reads_in_place = import_host_bytes(
        gpu, objects, std::span(const_cast<uint8_t*>(pixels.data()), upload_size), imported_blocks);
    if (!reads_in_place) {
        KELVOR_VK_TRY(create_leased_buffer(gpu, upload_size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 0, upload));
        KELVOR_VK_TRY(write_host_memory(gpu, upload.memory.get(), pixels.data(), upload_size));
    }
    const VkBuffer blocks = reads_in_place ? imported_blocks.get() : upload.get();
    const uint64_t blocks_offset = reads_in_place ? imported_blocks.offset : 0;

    HostImport imported;
    Leased<VkBuffer> readback;
    const bool imports = import_host_bytes(gpu, objects, result, imported);
    if (!imports)
        KELVOR_VK_TRY(create_leased_buffer(gpu, result_size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                           VK_MEMORY_PROPERTY_HOST_CACHED_BIT, readback));
    const VkBuffer texels = imports ? imported.get() : readback.get();
    const uint64_t texels_offset = imports ? imported.offset : 0;

    // One descriptor set per band: the band's blocks, its texels and the
    // tables.
    const VkDescriptorPoolSize pool_sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 * bands},
                                                {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, bands}};
    VkOwned<VkDescriptorPool> pool;
    KELVOR_VK_TRY(create_descriptor_pool(gpu, bands, pool_sizes, pool));
    const std::vector<VkDescriptorSetLayout> layouts(bands, objects.decode_set_layout());
    std::vector<VkDescriptorSet> sets(bands, VK_NULL_HANDLE);
    KELVOR_VK_TRY(allocate_descriptor_sets(gpu, pool.get(), layouts, sets));
    for (uint32_t band = 0; band < bands; ++band) {
        const uint64_t first = uint64_t{band} * band_rows;
        const uint64_t rows = std::min<uint64_t>(band_rows, block_rows - first);
        const uint64_t texel_rows = std::min<uint64_t>(rows * 4, height - first * 4);
        const VkDescriptorBufferInfo infos[3] = {
            {blocks, blocks_offset + first * source_row_bytes, rows * source_row_bytes},
            {texels, texels_offset + first * result_row_bytes, texel_rows * width * 4},
            {objects.bc7_tables(), 0, sizeof kBc7Tables},
        };
        VkWriteDescriptorSet writes[3] = {
            vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET),
            vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET),
            vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET),
        };
        for (uint32_t i = 0; i < 3; ++i) {
            writes[i].dstSet = sets[band];
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = i < 2 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            writes[i].pBufferInfo = &infos[i];
        }
        vkUpdateDescriptorSets(device, 3, writes, 0, nullptr);
    }
    const VkResult ran = run_commands(gpu, [&](VkCommandBuffer commands) {
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, *pipeline);
        for (uint32_t band = 0; band < bands; ++band) {
            const uint32_t first = band * band_rows;
            const uint32_t rows = std::min(band_rows, block_rows - first);
            const DecodeParams params{width, std::min(rows * 4, height - first * 4), blocks_wide,
                                      target == F::Bgra8Unorm || target == F::Bgra8UnormSrgb ? 1u : 0u};
            vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.decode_layout(), 0, 1,
                                    &sets[band], 0, nullptr);
            vkCmdPushConstants(commands, objects.decode_layout(), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof params,
                               &params);
            vkCmdDispatch(commands, (blocks_wide + kDecodeGroupWidth - 1) / kDecodeGroupWidth, rows, 1);
        }
        const VkBufferMemoryBarrier host_barrier = host_read_barrier(texels, VK_ACCESS_SHADER_WRITE_BIT);
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                             nullptr, 1, &host_barrier, 0, nullptr);
    });
    if (ran != VK_SUCCESS) {
        upload.memory.discard();
        readback.memory.discard();
        return err(ran == VK_ERROR_OUT_OF_HOST_MEMORY || ran == VK_ERROR_OUT_OF_DEVICE_MEMORY
                       ? ImageError::allocation()
                       : ImageError::invalid_data());
    }
    if (!imports && read_host_memory(gpu, readback.memory.get(), result.data(), result_size) != VK_SUCCESS)
        return err(ImageError::invalid_data());
    return result;
}

}  // namespace

GpuConverter::ReuseScope::ReuseScope() { KeptMemory::get().open_scope(); }
GpuConverter::ReuseScope::~ReuseScope() { KeptMemory::get().close_scope(); }

uint64_t GpuConverter::kept_bytes() { return KeptMemory::get().kept_bytes(); }
void GpuConverter::release_kept() { KeptMemory::get().release_all(); }

Result<GpuTextureFormat, ImageError> to_texture_format(ImageFormat format) {
    if (auto f = texture_format_of(format)) return *f;
    return err(ImageError::unsupported_format(format));
}

Result<void, ImageError> GpuConverter::check_formats(ImageFormat source, ImageFormat target) {
    auto in = to_texture_format(source);
    if (!in) return err(in.error());
    auto out = to_texture_format(target);
    if (!out) return err(out.error());
    // What no device takes, before the GPU is started for it.
    const auto& in_info = gpu_format_info(*in);
    const auto& out_info = gpu_format_info(*out);
    if (in_info.kind != GpuSampleKind::Float) return err(ImageError::unsupported_format(source));
    if (out_info.kind != GpuSampleKind::Float || out_info.block_width != 1)
        return err(ImageError::unsupported_format(target));
    auto gpu = GpuInstance::get();
    if (!gpu) return err(no_gpu(gpu.error()));
    return check_device_formats(**gpu, *in, *out, source, target);
}

Result<std::vector<uint8_t>, ImageError> GpuConverter::convert_frame(const Image& image, size_t frame_index,
                                                                     ImageFormat target,
                                                                     const ImageConvertOptions& options) {
    if (frame_index >= image.frame_count()) return err(ImageError::invalid_data());
    auto in = to_texture_format(image.format());
    if (!in) return err(in.error());
    auto out = to_texture_format(target);
    if (!out) return err(out.error());
    auto gpu = GpuInstance::get();
    if (!gpu) return err(no_gpu(gpu.error()));
    return convert_pixels(**gpu, *in, *out, image.width(), image.height(), options, image.frame(frame_index).bytes(),
                          image.format(), target);
}

namespace {

// convert_pixels, through the compute decoder when `use_decoders` is on and
// one serves the formats.
Result<std::vector<uint8_t>, ImageError> convert_top_level(GpuInstance& gpu, F source, F target, uint32_t width,
                                                           uint32_t height, const ImageConvertOptions& options,
                                                           std::span<const uint8_t> pixels, ImageFormat source_format,
                                                           ImageFormat target_format, bool use_decoders) {
    // Everything the device would reject is refused here, before any GPU call.
    KELVOR_TRY(check_device_formats(gpu, source, target, source_format, target_format));
    const GpuLimits& limits = gpu.limits();
    if (width == 0 || height == 0 || width > limits.max_texture_dimension_2d ||
        height > limits.max_texture_dimension_2d)
        return err(ImageError::invalid_dimensions(width, height));
    const uint64_t upload_size = gpu_bytes_per_row(source, width) * gpu_block_rows(source, height);
    const uint64_t result_size = gpu_bytes_per_row(target, width) * height;
    if (upload_size > limits.max_buffer_size || result_size > limits.max_buffer_size)
        return err(ImageError::invalid_dimensions(width, height));
    if (pixels.size() < upload_size) return err(ImageError::invalid_data());

    auto objects_result = ConverterObjects::of(gpu);
    if (!objects_result) return err(objects_result.error());
    ConverterObjects& objects = **objects_result;

    if (auto entry = use_decoders ? compute_entry(source, target, options) : std::nullopt) {
        const uint32_t rows = band_block_rows(objects, gpu_bytes_per_row(source, width), uint64_t{width} * 16,
                                              gpu_block_rows(source, height));
        if (rows > 0)
            return decode_blocks(gpu, objects, *entry, source, target, width, height, rows, pixels, upload_size,
                                 result_size);
    }

    // Upload buffer and texture, target texture, read-back buffer and result.
    BudgetSlot slot(2 * upload_size + 3 * result_size);

    // The result is new memory on every call (the caller keeps it).
    std::vector<uint8_t> result;
    if (!allocate_zeroed(result, result_size)) return err(ImageError::allocation());
    auto pass = objects.pass(fragment_entry(source, options), gpu_format_info(target).vk_format);
    if (!pass) return err(pass.error());

    const ScratchKey key{source, target, width, height};
    auto made = make_scratch(gpu, objects, key, pass->render_pass, upload_size, result_size);
    if (!made) return err(made.error());
    std::unique_ptr<Scratch> scratch = std::move(*made);
    Scratch& s = *scratch;
    KELVOR_VK_TRY(write_host_memory(gpu, s.upload.memory.get(), pixels.data(), upload_size));
    const OptionsUniform uniform = options_uniform(source, target, options);
    KELVOR_VK_TRY(write_host_memory(gpu, s.uniform.memory.get(), &uniform, sizeof uniform));

    const VkResult ran = run_commands(gpu, [&](VkCommandBuffer commands) {
        // Upload the top level.
        VkImageMemoryBarrier to_transfer = image_barrier(s.input.get(), VK_IMAGE_LAYOUT_UNDEFINED,
                                                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                         VK_ACCESS_TRANSFER_WRITE_BIT);
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &to_transfer);
        VkBufferImageCopy upload_region{};
        upload_region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        upload_region.imageExtent = {width, height, 1};
        vkCmdCopyBufferToImage(commands, s.upload.get(), s.input.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &upload_region);
        VkImageMemoryBarrier to_sampled = image_barrier(s.input.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                                        VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &to_sampled);

        // Draw the full-screen pass.
        VkClearValue clear{};
        clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
        auto pass_begin = vk_info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
        pass_begin.renderPass = pass->render_pass;
        pass_begin.framebuffer = s.framebuffer.get();
        pass_begin.renderArea = {{0, 0}, {width, height}};
        pass_begin.clearValueCount = 1;
        pass_begin.pClearValues = &clear;
        vkCmdBeginRenderPass(commands, &pass_begin, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pass->pipeline);
        const VkViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, {width, height}};
        vkCmdSetViewport(commands, 0, 1, &viewport);
        vkCmdSetScissor(commands, 0, 1, &scissor);
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.pipeline_layout(), 0, 1, &s.set, 0,
                                nullptr);
        vkCmdDraw(commands, 6, 1, 0, 0);
        vkCmdEndRenderPass(commands);

        // Read back with rows packed: Vulkan copies need no row padding.
        VkBufferImageCopy readback_region{};
        readback_region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        readback_region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(commands, s.output.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.readback.get(), 1,
                               &readback_region);
        const VkBufferMemoryBarrier host_barrier = host_read_barrier(s.readback.get(), VK_ACCESS_TRANSFER_WRITE_BIT);
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                             &host_barrier, 0, nullptr);
    });
    // A lost device or a failed wait: the read-back holds nothing usable, and
    // the memory is not handed to another conversion.
    if (ran != VK_SUCCESS) {
        s.discard_memory();
        return err(ran == VK_ERROR_OUT_OF_HOST_MEMORY || ran == VK_ERROR_OUT_OF_DEVICE_MEMORY
                       ? ImageError::allocation()
                       : ImageError::invalid_data());
    }
    if (read_host_memory(gpu, s.readback.memory.get(), result.data(), result_size) != VK_SUCCESS)
        return err(ImageError::invalid_data());
    return result;
}

}  // namespace

Result<std::vector<uint8_t>, ImageError> GpuConverter::convert_pixels(GpuInstance& gpu, GpuTextureFormat source,
                                                                      GpuTextureFormat target, uint32_t width,
                                                                      uint32_t height,
                                                                      const ImageConvertOptions& options,
                                                                      std::span<const uint8_t> pixels,
                                                                      ImageFormat source_format,
                                                                      ImageFormat target_format) {
    return convert_top_level(gpu, source, target, width, height, options, pixels, source_format, target_format, true);
}

Result<std::vector<uint8_t>, ImageError> GpuConverter::convert_pixels_by_sampling(
    GpuInstance& gpu, GpuTextureFormat source, GpuTextureFormat target, uint32_t width, uint32_t height,
    const ImageConvertOptions& options, std::span<const uint8_t> pixels) {
    return convert_top_level(gpu, source, target, width, height, options, pixels, ImageFormat::UNKNOWN,
                             ImageFormat::UNKNOWN, false);
}

}  // namespace kelvor
