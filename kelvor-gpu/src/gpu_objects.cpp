#include "kelvor/gpu/gpu_objects.hpp"

#include <cstdint>
#include <cstring>

#include "kelvor/utils/platform_memory.hpp"

namespace kelvor {
namespace {

// Makes a device object with `create` (a vkCreate*/vkAllocate* function
// taking one create info) and, when that succeeds, hands it to `out`, which
// destroys it with `destroy`.
template <class Handle, class Info, class Create>
VkResult create_owned(VkDevice device, Create create, const Info& info,
                      typename VkOwned<Handle>::Destroy destroy, VkOwned<Handle>& out) {
    // Assigns `out` only on VK_SUCCESS, so a failed call leaves whatever `out` already held; the
    // null allocator argument means Vulkan's default host allocation.
    Handle handle = VK_NULL_HANDLE;
    VkResult r = create(device, &info, nullptr, &handle);
    if (r == VK_SUCCESS) out = VkOwned<Handle>(device, handle, destroy);
    return r;
}

// A 2D image of one level and one layer, optimally tiled, exclusive, undefined at first.
VkImageCreateInfo image_2d_info(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                                VkSampleCountFlagBits samples) {
    // Depth 1 in the extent keeps it a plain 2D image; import_host_image takes this info and
    // changes only pNext and tiling.
    auto info = vk_info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = samples;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

VkResult allocate(const GpuInstance& gpu, const VkMemoryRequirements& needs, std::optional<uint32_t> type,
                  VkOwned<VkDeviceMemory>& out) {
    // With no usable type the call fails as VK_ERROR_OUT_OF_DEVICE_MEMORY before touching the
    // device, so after a success the caller knows the optional held a value.
    if (!type) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    auto info = vk_info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    // Allocates exactly the size the object reported, so binding at offset 0 always fits.
    info.allocationSize = needs.size;
    info.memoryTypeIndex = *type;
    return create_owned(gpu.device(), vkAllocateMemory, info, vkFreeMemory, out);
}

}  // namespace

std::optional<uint32_t> host_memory_type(const GpuInstance& gpu, const VkMemoryRequirements& needs,
                                         VkMemoryPropertyFlags preferred) {
    // Host-visible plus coherent lets write_host_memory and read_host_memory map and memcpy
    // without flushing or invalidating; `preferred` is passed on to the lookup unchanged.
    const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    return gpu.memory_type(needs.memoryTypeBits, host, preferred);
}

std::optional<uint32_t> image_memory_type(const GpuInstance& gpu, const VkMemoryRequirements& needs) {
    // Nothing beyond memoryTypeBits is demanded (0), with device-local passed as the preferred
    // flags.
    return gpu.memory_type(needs.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
}

// `next` is chained into the create info, as with the external-memory info from import_host_bytes;
// `needs` is filled only when creation succeeds, and the buffer is left unbound for the caller to
// allocate and bind.
VkResult create_unbound_buffer(const GpuInstance& gpu, uint64_t size, VkBufferUsageFlags usage,
                               VkOwned<VkBuffer>& out, VkMemoryRequirements& needs, const void* next) {
    auto info = vk_info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.pNext = next;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (VkResult r = create_owned(gpu.device(), vkCreateBuffer, info, vkDestroyBuffer, out); r != VK_SUCCESS) return r;
    vkGetBufferMemoryRequirements(gpu.device(), out.get(), &needs);
    return VK_SUCCESS;
}

// Same steps as the buffer path, for a 2D image built by image_2d_info; the caller allocates from
// `needs` and binds.
VkResult create_unbound_image_2d(const GpuInstance& gpu, VkFormat format, uint32_t width, uint32_t height,
                                 VkImageUsageFlags usage, VkSampleCountFlagBits samples, VkOwned<VkImage>& out,
                                 VkMemoryRequirements& needs) {
    const auto info = image_2d_info(format, width, height, usage, samples);
    if (VkResult r = create_owned(gpu.device(), vkCreateImage, info, vkDestroyImage, out); r != VK_SUCCESS) return r;
    vkGetImageMemoryRequirements(gpu.device(), out.get(), &needs);
    return VK_SUCCESS;
}

namespace {

// The whole pages of the import alignment under some bytes, and where the
// bytes start in them.
struct HostPages {
    // Start of the page holding bytes.data(), rounded down to the alignment.
    void* base = nullptr;
    // Distance from base to the first byte, always below the alignment.
    uint64_t offset = 0;
    // Length from base to the end of the last page touched, a multiple of the alignment.
    uint64_t size = 0;
};

// The masks assume alignment is a power of two. Example with alignment 4096, data at address 10000
// and 5000 bytes: base is 8192, offset is 1808, and (1808 + 5000 + 4095) & ~4095 gives size 8192,
// so two pages are imported.
HostPages host_pages(std::span<const uint8_t> bytes, uint64_t alignment) {
    const auto address = reinterpret_cast<uintptr_t>(bytes.data());
    const uintptr_t base = address & ~static_cast<uintptr_t>(alignment - 1);
    const uint64_t offset = address - base;
    return {reinterpret_cast<void*>(base), offset, (offset + bytes.size() + alignment - 1) & ~(alignment - 1)};
}

// Imports `pages` as host-visible, coherent device memory of a type in
// `type_bits`; false when the device takes no such memory there.
bool import_pages(const GpuInstance& gpu, const HostPages& pages, uint32_t type_bits, VkOwned<VkDeviceMemory>& out) {
    VkDevice device = gpu.device();
    auto host_props = vk_info<VkMemoryHostPointerPropertiesEXT>(VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
    // The host-pointer query reports which memory types the driver accepts for these pages; a
    // failed query ends the import with false.
    if (vkGetMemoryHostPointerPropertiesEXT(device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, pages.base,
                                            &host_props) != VK_SUCCESS)
        return false;
    // The type must suit both the object (`type_bits`) and the pointer, and must be host-visible
    // and coherent.
    const auto type = gpu.memory_type(type_bits & host_props.memoryTypeBits,
                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) return false;
    // The import info is chained to the allocate info, so vkAllocateMemory wraps the existing
    // pages instead of making new memory; allocationSize is the whole-page size host_pages
    // computed.
    auto import_info = vk_info<VkImportMemoryHostPointerInfoEXT>(VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
    import_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    import_info.pHostPointer = pages.base;
    auto allocate = vk_info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.pNext = &import_info;
    allocate.allocationSize = pages.size;
    allocate.memoryTypeIndex = *type;
    // Every Vulkan failure is reduced to false; `out` changes only on success.
    return create_owned(device, vkAllocateMemory, allocate, vkFreeMemory, out) == VK_SUCCESS;
}

// Whether linear 2D images of `format` with `usage` and all `features` can
// be bound to imported host memory and be `width` x `height` large.
bool host_image_supported(const GpuInstance& gpu, VkFormat format, uint32_t width, uint32_t height,
                          VkImageUsageFlags usage, VkFormatFeatureFlags features) {
    VkFormatProperties props{};
    vkGetPhysicalDeviceFormatProperties(gpu.physical_device(), format, &props);
    // Every requested feature bit must be present for linear tiling, because the imported image is
    // linear.
    if ((props.linearTilingFeatures & features) != features) return false;
    // The external-format info is chained so that one query returns both the size limits and
    // whether host-allocation memory can back such an image.
    auto external =
        vk_info<VkPhysicalDeviceExternalImageFormatInfo>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO);
    external.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    auto info = vk_info<VkPhysicalDeviceImageFormatInfo2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2);
    info.pNext = &external;
    info.format = format;
    info.type = VK_IMAGE_TYPE_2D;
    info.tiling = VK_IMAGE_TILING_LINEAR;
    info.usage = usage;
    auto external_props = vk_info<VkExternalImageFormatProperties>(VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES);
    auto image_props = vk_info<VkImageFormatProperties2>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2);
    image_props.pNext = &external_props;
    if (vkGetPhysicalDeviceImageFormatProperties2(gpu.physical_device(), &info, &image_props) != VK_SUCCESS)
        return false;
    const VkExternalMemoryFeatureFlags memory = external_props.externalMemoryProperties.externalMemoryFeatures;
    const VkExtent3D max = image_props.imageFormatProperties.maxExtent;
    // The memory must be importable, and dedicated-only memory is refused because import_pages
    // chains no dedicated-allocation info and the image is bound at pages.offset inside shared
    // pages.
    return (memory & VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) != 0 &&
           (memory & VK_EXTERNAL_MEMORY_FEATURE_DEDICATED_ONLY_BIT) == 0 && width <= max.width && height <= max.height;
}

}  // namespace

bool import_host_bytes(const GpuInstance& gpu, std::span<const uint8_t> bytes, VkBufferUsageFlags usage,
                       uint64_t offset_alignment, HostImport& out) {
    // The host bytes must stay allocated while the imported memory lives, since the device uses
    // those pages in place. The zero checks also keep the masks and the modulo below defined.
    const uint64_t alignment = gpu.host_import_alignment();
    if (alignment == 0 || bytes.empty() || offset_alignment == 0) return false;
    const HostPages pages = host_pages(bytes, alignment);
    // The buffer covers whole pages from base, so the bytes sit at pages.offset inside it and
    // callers reach them through that offset. Example: offset 1808 passes with offset_alignment 16
    // (113 × 16) but fails with 256.
    if (pages.offset % offset_alignment != 0) return false;

    // The external-memory info must be on the buffer when it is created for it to accept imported
    // host memory; the buffer spans pages.size, not only the bytes.
    auto external = vk_info<VkExternalMemoryBufferCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    VkOwned<VkBuffer> buffer;
    VkMemoryRequirements needs{};
    if (create_unbound_buffer(gpu, pages.size, usage, buffer, needs, &external) != VK_SUCCESS) return false;
    // The buffer's reported requirement can exceed its size, and it must still fit in the imported
    // pages because memory is bound at offset 0.
    if (needs.size > pages.size) return false;
    VkOwned<VkDeviceMemory> memory;
    if (!import_pages(gpu, pages, needs.memoryTypeBits, memory)) return false;
    // Buffer and memory move into `out` only after the bind succeeds; on any earlier return both
    // locals are destroyed and `out` is untouched.
    if (vkBindBufferMemory(gpu.device(), buffer.get(), memory.get(), 0) != VK_SUCCESS) return false;
    out.memory = std::move(memory);
    out.object = std::move(buffer);
    out.offset = pages.offset;
    return true;
}

bool import_host_image(const GpuInstance& gpu, VkFormat format, uint32_t width, uint32_t height,
                       VkImageUsageFlags usage, VkFormatFeatureFlags features, std::span<const uint8_t> bytes,
                       uint64_t row_bytes, GpuImage& out) {
    const uint64_t alignment = gpu.host_import_alignment();
    // Support is checked before any object is made, so unsupported formats, usages or sizes fail
    // without creating anything.
    if (alignment == 0 || bytes.empty() || width == 0 || height == 0 ||
        !host_image_supported(gpu, format, width, height, usage, features))
        return false;

    auto external = vk_info<VkExternalMemoryImageCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    // Single-sample and linear tiling so the texels lie in memory row by row, where the host wrote
    // them.
    auto info = image_2d_info(format, width, height, usage, VK_SAMPLE_COUNT_1_BIT);
    info.pNext = &external;
    info.tiling = VK_IMAGE_TILING_LINEAR;
    VkOwned<VkImage> image;
    if (create_owned(gpu.device(), vkCreateImage, info, vkDestroyImage, image) != VK_SUCCESS) return false;

    // The device must read the rows exactly where the bytes hold them, and
    // nothing beyond the bytes.
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(gpu.device(), image.get(), &needs);
    const VkImageSubresource level{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout{};
    vkGetImageSubresourceLayout(gpu.device(), image.get(), &level, &layout);
    // Example: a 256 x 4 RGBA8 image with row_bytes 1024 passes only if the driver also chose a
    // 1024-byte pitch and needs at most bytes.size() bytes; a zero needs.alignment is refused so
    // the modulo below is defined.
    if (layout.offset != 0 || layout.rowPitch != row_bytes || needs.size > bytes.size() || needs.alignment == 0)
        return false;
    const HostPages pages = host_pages(bytes, alignment);
    // The image is bound at pages.offset within the imported memory, so the bytes' position inside
    // their first page must meet the image's alignment.
    if (pages.offset % needs.alignment != 0) return false;
    VkOwned<VkDeviceMemory> memory;
    if (!import_pages(gpu, pages, needs.memoryTypeBits, memory)) return false;
    // Unlike the buffer path, the image starts at the bytes themselves rather than at base, so
    // `out` carries no offset.
    if (vkBindImageMemory(gpu.device(), image.get(), memory.get(), pages.offset) != VK_SUCCESS) return false;
    out.memory = std::move(memory);
    out.object = std::move(image);
    return true;
}

VkResult create_host_buffer(const GpuInstance& gpu, uint64_t size, VkBufferUsageFlags usage,
                            VkMemoryPropertyFlags preferred, GpuBuffer& out) {
    VkMemoryRequirements needs{};
    // Create, allocate and bind run in that order; a failure after creation returns with
    // out.object already holding the buffer, and out.memory too if only the bind fails.
    if (VkResult r = create_unbound_buffer(gpu, size, usage, out.object, needs); r != VK_SUCCESS) return r;
    if (VkResult r = allocate(gpu, needs, host_memory_type(gpu, needs, preferred), out.memory); r != VK_SUCCESS)
        return r;
    // Offset 0 works because the allocation was sized to `needs` exactly.
    return vkBindBufferMemory(gpu.device(), out.get(), out.memory.get(), 0);
}

// A size above SIZE_MAX returns early so the cast to size_t below cannot truncate on 32-bit
// targets; the lookup with only bit `type` set succeeds only if that type is host-visible, which
// mapping requires.
void advise_large_pages(const GpuInstance& gpu, VkDeviceMemory memory, uint32_t type, uint64_t size) {
    // Below one large page the advice could change nothing.
    if (size < (uint64_t{2} << 20) || size > SIZE_MAX ||
        !gpu.memory_type(1u << type, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
        return;
    void* mapped = nullptr;
    // The memory is mapped only to hand its host address to the platform advice and is unmapped
    // right after, so it must not already be mapped elsewhere.
    if (vkMapMemory(gpu.device(), memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) return;
    platform::advise_large_pages(mapped, static_cast<size_t>(size));
    vkUnmapMemory(gpu.device(), memory);
}

VkResult create_image_2d(const GpuInstance& gpu, VkFormat format, uint32_t width, uint32_t height,
                         VkImageUsageFlags usage, VkSampleCountFlagBits samples, GpuImage& out) {
    VkMemoryRequirements needs{};
    if (VkResult r = create_unbound_image_2d(gpu, format, width, height, usage, samples, out.object, needs);
        r != VK_SUCCESS)
        return r;
    const std::optional<uint32_t> type = image_memory_type(gpu, needs);
    if (VkResult r = allocate(gpu, needs, type, out.memory); r != VK_SUCCESS) return r;
    // allocate failed earlier when `type` was empty, so it holds a value here; the advice runs
    // before binding and ignores its own failures.
    advise_large_pages(gpu, out.memory.get(), *type, needs.size);
    return vkBindImageMemory(gpu.device(), out.get(), out.memory.get(), 0);
}

// Covers the given aspect at mip level 0 and layer 0 only, matching the one-level, one-layer
// images from image_2d_info.
VkResult create_view_2d(const GpuInstance& gpu, VkImage image, VkFormat format, VkImageAspectFlags aspect,
                        VkOwned<VkImageView>& out) {
    auto info = vk_info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {aspect, 0, 1, 0, 1};
    return create_owned(gpu.device(), vkCreateImageView, info, vkDestroyImageView, out);
}

VkResult create_set_layout(const GpuInstance& gpu, std::span<const VkDescriptorSetLayoutBinding> bindings,
                           VkOwned<VkDescriptorSetLayout>& out) {
    auto info = vk_info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    // Counts come from the spans, cast to the uint32_t Vulkan expects; an empty span gives a count
    // of 0.
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    return create_owned(gpu.device(), vkCreateDescriptorSetLayout, info, vkDestroyDescriptorSetLayout, out);
}

VkResult create_pipeline_layout(const GpuInstance& gpu, std::span<const VkDescriptorSetLayout> set_layouts,
                                VkOwned<VkPipelineLayout>& out, std::span<const VkPushConstantRange> push_constants) {
    auto info = vk_info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = static_cast<uint32_t>(set_layouts.size());
    info.pSetLayouts = set_layouts.data();
    info.pushConstantRangeCount = static_cast<uint32_t>(push_constants.size());
    info.pPushConstantRanges = push_constants.data();
    return create_owned(gpu.device(), vkCreatePipelineLayout, info, vkDestroyPipelineLayout, out);
}

VkResult create_descriptor_pool(const GpuInstance& gpu, uint32_t max_sets, std::span<const VkDescriptorPoolSize> sizes,
                                VkOwned<VkDescriptorPool>& out) {
    auto info = vk_info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    info.maxSets = max_sets;
    info.poolSizeCount = static_cast<uint32_t>(sizes.size());
    info.pPoolSizes = sizes.data();
    return create_owned(gpu.device(), vkCreateDescriptorPool, info, vkDestroyDescriptorPool, out);
}

// One set per layout is written to the front of `sets`; a `sets` shorter than `layouts` is refused
// with VK_ERROR_INITIALIZATION_FAILED before Vulkan is called, and any extra entries are left as
// they were.
VkResult allocate_descriptor_sets(const GpuInstance& gpu, VkDescriptorPool pool,
                                  std::span<const VkDescriptorSetLayout> layouts, std::span<VkDescriptorSet> sets) {
    if (sets.size() < layouts.size()) return VK_ERROR_INITIALIZATION_FAILED;
    auto info = vk_info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    info.descriptorPool = pool;
    info.descriptorSetCount = static_cast<uint32_t>(layouts.size());
    info.pSetLayouts = layouts.data();
    return vkAllocateDescriptorSets(gpu.device(), &info, sets.data());
}

VkResult create_sampler(const GpuInstance& gpu, VkFilter filter, VkSamplerAddressMode mode,
                        VkOwned<VkSampler>& out) {
    // The same filter is used for magnification and minification, and the same address mode on all
    // three axes; with nearest mip selection, maxLod 32 never clamps, since a 2D image with uint32
    // extents has at most 32 levels.
    auto info = vk_info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = mode;
    info.addressModeV = mode;
    info.addressModeW = mode;
    info.minLod = 0.0f;
    info.maxLod = 32.0f;
    info.maxAnisotropy = 1.0f;
    return create_owned(gpu.device(), vkCreateSampler, info, vkDestroySampler, out);
}

VkResult create_graphics_pipeline(const GpuInstance& gpu, const GraphicsPipelineState& state, VkPipelineCache cache,
                                  VkOwned<VkPipeline>& out) {
    // Both stages use kShaderEntryPoint as their entry name, with no specialization constants.
    const VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, state.vertex,
         kShaderEntryPoint, nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, state.fragment,
         kShaderEntryPoint, nullptr},
    };
    const VkVertexInputBindingDescription binding{0, state.vertex_stride, VK_VERTEX_INPUT_RATE_VERTEX};
    auto vertex_input =
        vk_info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    // A zero stride leaves vertex input empty, so draws need no bound vertex buffer; otherwise
    // binding 0 advances per vertex and every entry in state.attributes must refer to binding 0.
    if (state.vertex_stride > 0) {
        vertex_input.vertexBindingDescriptionCount = 1;
        vertex_input.pVertexBindingDescriptions = &binding;
        vertex_input.vertexAttributeDescriptionCount = static_cast<uint32_t>(state.attributes.size());
        vertex_input.pVertexAttributeDescriptions = state.attributes.data();
    }
    auto assembly =
        vk_info<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = state.topology;
    // The counts are 1 but the pointers stay null because viewport and scissor are dynamic; each
    // draw must set both with vkCmdSetViewport and vkCmdSetScissor.
    auto viewport = vk_info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster =
        vk_info<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = state.polygon_mode;
    raster.cullMode = state.cull;
    raster.frontFace = state.front_face;
    // Line width must be 1.0 unless the wide-lines feature is enabled.
    raster.lineWidth = 1.0f;
    auto multisample =
        vk_info<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = state.samples;
    auto depth =
        vk_info<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    // Depth testing and writing are on whenever depth_compare holds a value; without one, no
    // depth-stencil state is passed at all.
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = state.depth_compare.value_or(VK_COMPARE_OP_ALWAYS);
    // One opaque attachment writing all four channels, so the render pass's subpass must have
    // exactly one color attachment.
    VkPipelineColorBlendAttachmentState blend{};
    blend.blendEnable = VK_FALSE;
    blend.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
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
    info.pDepthStencilState = state.depth_compare ? &depth : nullptr;
    info.pColorBlendState = &blend_state;
    info.pDynamicState = &dynamic;
    info.layout = state.layout;
    info.renderPass = state.render_pass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    // vkCreateGraphicsPipelines takes a count and a cache, which does not fit create_owned's
    // four-argument call, so ownership is set up by hand here; `cache` may be VK_NULL_HANDLE.
    VkResult r = vkCreateGraphicsPipelines(gpu.device(), cache, 1, &info, nullptr, &pipeline);
    if (r == VK_SUCCESS) out = VkOwned<VkPipeline>(gpu.device(), pipeline, vkDestroyPipeline);
    return r;
}

// Subpass 0's color writes must finish and become visible before a later transfer stage reads
// them, such as a copy out of the image recorded after the pass ends.
VkSubpassDependency copy_after_pass_dependency() {
    VkSubpassDependency dependency{};
    dependency.srcSubpass = 0;
    dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    return dependency;
}

// One single-sample color attachment, cleared on load and stored; the UNDEFINED initial layout
// discards old contents, and the TRANSFER_SRC final layout lets a copy follow the pass without
// another layout barrier. Passing copy_after_pass_dependency in `dependencies` orders that copy.
VkResult create_readback_pass(const GpuInstance& gpu, VkFormat format,
                              std::span<const VkSubpassDependency> dependencies, VkOwned<VkRenderPass>& out) {
    VkAttachmentDescription attachment{};
    attachment.format = format;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // During the subpass the attachment is in COLOR_ATTACHMENT_OPTIMAL; the render pass performs
    // the transitions into and out of it.
    VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &color;
    auto info = vk_info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = static_cast<uint32_t>(dependencies.size());
    info.pDependencies = dependencies.data();
    return create_owned(gpu.device(), vkCreateRenderPass, info, vkDestroyRenderPass, out);
}

// The view must come from an image at least width x height, with a format matching the pass's
// single attachment.
VkResult create_framebuffer(const GpuInstance& gpu, VkRenderPass render_pass, VkImageView view, uint32_t width,
                            uint32_t height, VkOwned<VkFramebuffer>& out) {
    auto info = vk_info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    info.renderPass = render_pass;
    info.attachmentCount = 1;
    info.pAttachments = &view;
    info.width = width;
    info.height = height;
    info.layers = 1;
    return create_owned(gpu.device(), vkCreateFramebuffer, info, vkDestroyFramebuffer, out);
}

// Maps the whole allocation and copies `size` bytes to its start without a flush, so the memory
// should be host-coherent as host_memory_type requires; `size` must not exceed the allocation, and
// a zero size skips memcpy so `data` may be null.
VkResult write_host_memory(const GpuInstance& gpu, VkDeviceMemory memory, const void* data, size_t size) {
    void* mapped = nullptr;
    if (VkResult r = vkMapMemory(gpu.device(), memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) return r;
    if (size > 0) std::memcpy(mapped, data, size);
    vkUnmapMemory(gpu.device(), memory);
    return VK_SUCCESS;
}

// Mirror of write_host_memory; device writes must first be made visible to the host, for example
// by recording host_read_barrier and waiting on the submission.
VkResult read_host_memory(const GpuInstance& gpu, VkDeviceMemory memory, void* data, size_t size) {
    void* mapped = nullptr;
    if (VkResult r = vkMapMemory(gpu.device(), memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) return r;
    if (size > 0) std::memcpy(data, mapped, size);
    vkUnmapMemory(gpu.device(), memory);
    return VK_SUCCESS;
}

// Ignored queue families mean no ownership transfer; the range is the color aspect at mip 0 and
// layer 0 only, which covers the one-level images made here.
VkImageMemoryBarrier image_barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                                   VkAccessFlags dst) {
    auto barrier = vk_info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = src;
    barrier.dstAccessMask = dst;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return barrier;
}

// Moves an imported image from the external queue family into `queue_family` while changing it
// from GENERAL to the shader-read layout; source access is 0 because the writes happened outside
// any queue.
VkImageMemoryBarrier host_image_acquire(VkImage image, uint32_t queue_family) {
    auto barrier = image_barrier(image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0,
                                 VK_ACCESS_SHADER_READ_BIT);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_EXTERNAL;
    barrier.dstQueueFamilyIndex = queue_family;
    return barrier;
}

// Makes `src` device writes over the whole buffer visible to host reads; the destination stage
// when recording should be VK_PIPELINE_STAGE_HOST_BIT.
VkBufferMemoryBarrier host_read_barrier(VkBuffer buffer, VkAccessFlags src) {
    auto barrier = vk_info<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    barrier.srcAccessMask = src;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer;
    barrier.size = VK_WHOLE_SIZE;
    return barrier;
}

// The transient pool is tied to gpu.queue_family(); the single primary buffer is freed along with
// the pool, so `commands` is valid only while `pool` lives.
VkResult create_command_buffer(const GpuInstance& gpu, VkOwned<VkCommandPool>& pool, VkCommandBuffer& commands) {
    auto pool_info = vk_info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = gpu.queue_family();
    if (VkResult r = create_owned(gpu.device(), vkCreateCommandPool, pool_info, vkDestroyCommandPool, pool);
        r != VK_SUCCESS)
        return r;
    auto buffer_info = vk_info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    buffer_info.commandPool = pool.get();
    buffer_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    buffer_info.commandBufferCount = 1;
    return vkAllocateCommandBuffers(gpu.device(), &buffer_info, &commands);
}

VkResult create_fence(const GpuInstance& gpu, VkOwned<VkFence>& out) {
    auto info = vk_info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    return create_owned(gpu.device(), vkCreateFence, info, vkDestroyFence, out);
}

VkResult run_commands(const GpuInstance& gpu, const std::function<void(VkCommandBuffer)>& record) {
    VkDevice device = gpu.device();
    // A pool per call: command pools must not be shared between threads.
    VkOwned<VkCommandPool> pool;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    // Early returns drop the pool (and later the fence) at scope exit, which frees the command
    // buffer as well.
    if (VkResult r = create_command_buffer(gpu, pool, commands); r != VK_SUCCESS) return r;
    auto begin = vk_info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // One-time submit: the buffer is recorded once, run once and discarded with its pool.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (VkResult r = vkBeginCommandBuffer(commands, &begin); r != VK_SUCCESS) return r;
    // `record` cannot report failure; whatever it records is ended and submitted.
    record(commands);
    if (VkResult r = vkEndCommandBuffer(commands); r != VK_SUCCESS) return r;

    VkOwned<VkFence> fence;
    if (VkResult r = create_fence(gpu, fence); r != VK_SUCCESS) return r;
    // Kept in a local because vkWaitForFences takes a pointer to an array of fences.
    const VkFence fence_handle = fence.get();
    auto submit = vk_info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    // The fence goes with this submission, so the wait below covers exactly this work.
    if (VkResult r = gpu.submit(std::span(&submit, 1), fence.get()); r != VK_SUCCESS) return r;
    // With a UINT64_MAX timeout, a result other than VK_SUCCESS means an error such as device loss
    // rather than an expired wait.
    VkResult waited = vkWaitForFences(device, 1, &fence_handle, VK_TRUE, UINT64_MAX);
    if (waited != VK_SUCCESS) {
        // The work may still use the objects the caller is about to release.
        auto lock = gpu.lock_queue();
        vkQueueWaitIdle(gpu.queue());
    }
    return waited;
}

}  // namespace kelvor
