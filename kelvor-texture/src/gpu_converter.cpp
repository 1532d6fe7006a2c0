#include "kelvor/texture/gpu_converter.hpp"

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
        VkDevice device = gpu_.device();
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
        auto sampler_info = vk_info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
        sampler_info.magFilter = VK_FILTER_NEAREST;
        sampler_info.minFilter = VK_FILTER_NEAREST;
        sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        sampler_info.minLod = 0.0f;
        sampler_info.maxLod = 32.0f;
        sampler_info.maxAnisotropy = 1.0f;
        VkSampler sampler = VK_NULL_HANDLE;
        if (VkResult r = vkCreateSampler(device, &sampler_info, nullptr, &sampler); r != VK_SUCCESS) return r;
        sampler_ = VkOwned<VkSampler>(device, sampler, vkDestroySampler);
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
        dependencies[1].srcSubpass = 0;
        dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
        dependencies[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependencies[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dependencies[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dependencies[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        return create_readback_pass(gpu_, format, dependencies, out);
    }

    VkResult create_pipeline(ConverterShader entry, VkRenderPass render_pass, VkOwned<VkPipeline>& out) {
        VkPipelineShaderStageCreateInfo stages[2] = {
            vk_info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
            vk_info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
        };
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = gpu_.converter_module(ConverterShader::VsMain);
        stages[0].pName = kShaderEntryPoint;
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = gpu_.converter_module(entry);
        stages[1].pName = kShaderEntryPoint;
        auto vertex_input =
            vk_info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
        auto assembly = vk_info<VkPipelineInputAssemblyStateCreateInfo>(
            VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        auto viewport = vk_info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        auto raster = vk_info<VkPipelineRasterizationStateCreateInfo>(
            VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        raster.lineWidth = 1.0f;
        auto multisample =
            vk_info<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineColorBlendAttachmentState blend{};
        blend.blendEnable = VK_FALSE;
        blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                               VK_COLOR_COMPONENT_A_BIT;
        auto blend_state =
            vk_info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
        blend_state.attachmentCount = 1;
        blend_state.pAttachments = &blend;
        const VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        auto dynamic = vk_info<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
        dynamic.dynamicStateCount = 2;
        dynamic.pDynamicStates = dynamic_states;
        auto info = vk_info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
        info.stageCount = 2;
        info.pStages = stages;
        info.pVertexInputState = &vertex_input;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pColorBlendState = &blend_state;
        info.pDynamicState = &dynamic;
        info.layout = pipeline_layout_.get();
        info.renderPass = render_pass;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkResult r = vkCreateGraphicsPipelines(gpu_.device(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        if (r == VK_SUCCESS) out = VkOwned<VkPipeline>(gpu_.device(), pipeline, vkDestroyPipeline);
        return r;
    }

    GpuInstance& gpu_;
    VkOwned<VkDescriptorSetLayout> set_layout_;
    VkOwned<VkPipelineLayout> pipeline_layout_;
    VkOwned<VkSampler> sampler_;
    std::mutex mutex_;
    std::map<std::pair<ConverterShader, VkFormat>, Pass> passes_;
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
    auto pool_info = vk_info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 3;
    pool_info.pPoolSizes = pool_sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    KELVOR_VK_TRY(vkCreateDescriptorPool(device, &pool_info, nullptr, &pool));
    s.descriptor_pool = VkOwned<VkDescriptorPool>(device, pool, vkDestroyDescriptorPool);
    auto set_info = vk_info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    VkDescriptorSetLayout set_layout = objects.set_layout();
    set_info.descriptorPool = pool;
    set_info.descriptorSetCount = 1;
    set_info.pSetLayouts = &set_layout;
    KELVOR_VK_TRY(vkAllocateDescriptorSets(device, &set_info, &s.set));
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

Result<std::vector<uint8_t>, ImageError> GpuConverter::convert_pixels(GpuInstance& gpu, GpuTextureFormat source,
                                                                      GpuTextureFormat target, uint32_t width,
                                                                      uint32_t height,
                                                                      const ImageConvertOptions& options,
                                                                      std::span<const uint8_t> pixels,
                                                                      ImageFormat source_format,
                                                                      ImageFormat target_format) {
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

    // Upload buffer and texture, target texture, read-back buffer and result.
    BudgetSlot slot(2 * upload_size + 3 * result_size);

    // The result is new memory on every call (the caller keeps it).
    std::vector<uint8_t> result;
    if (!allocate_zeroed(result, result_size)) return err(ImageError::allocation());

    auto objects_result = ConverterObjects::of(gpu);
    if (!objects_result) return err(objects_result.error());
    ConverterObjects& objects = **objects_result;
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
        auto host_barrier = vk_info<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
        host_barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        host_barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        host_barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        host_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        host_barrier.buffer = s.readback.get();
        host_barrier.size = VK_WHOLE_SIZE;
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

}  // namespace kelvor
