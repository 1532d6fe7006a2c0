#pragma once
// Small helpers for the GPU objects the converter and the preview make over
// and over: buffers in host-visible memory, 2D images with their memory and
// views, descriptor set and pipeline layouts, descriptor pools and sets,
// samplers, graphics pipelines, a render pass drawing into one image that is
// read back and its framebuffer, layout barriers, command buffers and
// fences, and a one-shot command buffer run to completion.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <volk.h>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/gpu/vk_owned.hpp"

namespace kelvor {

// A buffer or image with the memory bound to it; the object is destroyed
// before its memory.
template <class Handle>
struct GpuBound {
    VkOwned<VkDeviceMemory> memory;
    VkOwned<Handle> object;

    Handle get() const noexcept { return object.get(); }
};
using GpuBuffer = GpuBound<VkBuffer>;
using GpuImage = GpuBound<VkImage>;

// A buffer in host-visible, coherent memory (with the `preferred` flags when
// a memory type has them, e.g. HOST_CACHED for read-backs).
VkResult create_host_buffer(const GpuInstance& gpu, uint64_t size, VkBufferUsageFlags usage,
                            VkMemoryPropertyFlags preferred, GpuBuffer& out);

// Asks for large pages under `memory` (of `size` bytes, memory type `type`)
// when the host sees it, as all memory of a software device: the device's
// first writes (an upload, a conversion) then fault once per 2 MiB instead
// of once per 4 KiB page. Nothing otherwise; contents are unchanged.
void advise_large_pages(const GpuInstance& gpu, VkDeviceMemory memory, uint32_t type, uint64_t size);

// A 2D image of one level and one layer, optimally tiled, in device-local
// memory when there is such memory, with large pages asked for where the
// host sees that memory.
VkResult create_image_2d(const GpuInstance& gpu, VkFormat format, uint32_t width, uint32_t height,
                         VkImageUsageFlags usage, VkSampleCountFlagBits samples, GpuImage& out);

// The same buffer (exclusive sharing) and image without memory, for callers
// that bind memory of their own; `needs` receives what that memory must be.
// `next` chains more create info to the buffer's (e.g. the external memory
// it will be bound to).
VkResult create_unbound_buffer(const GpuInstance& gpu, uint64_t size, VkBufferUsageFlags usage,
                               VkOwned<VkBuffer>& out, VkMemoryRequirements& needs, const void* next = nullptr);
VkResult create_unbound_image_2d(const GpuInstance& gpu, VkFormat format, uint32_t width, uint32_t height,
                                 VkImageUsageFlags usage, VkSampleCountFlagBits samples, VkOwned<VkImage>& out,
                                 VkMemoryRequirements& needs);

// A buffer over host memory the device uses in place: the pages under some
// bytes of the process imported as device memory (VK_EXT_external_memory_host).
// Their first and last page may hold other data of the process, which the
// GPU never touches as long as it reads or writes only the bytes' range,
// from `offset` on. The bytes must outlive every use of the buffer.
struct HostImport {
    VkOwned<VkDeviceMemory> memory;
    VkOwned<VkBuffer> object;
    uint64_t offset = 0;  // where the bytes start within the buffer

    VkBuffer get() const noexcept { return object.get(); }
};

// Imports `bytes` as a buffer of `usage` when the device takes host memory
// and the bytes start on a multiple of `offset_alignment` within their page;
// false when it cannot (the caller then copies through a buffer of its own).
bool import_host_bytes(const GpuInstance& gpu, std::span<const uint8_t> bytes, VkBufferUsageFlags usage,
                       uint64_t offset_alignment, HostImport& out);

// A linear 2D image of one level whose texels are `bytes` in place, rows
// `row_bytes` apart, bound to the pages under them imported as device
// memory: no copy is made. The image starts undefined, as every image on
// imported memory: host_image_acquire takes it over with its texels. False, with `out`
// unchanged, when the device takes no such image for the format, `usage` and
// the `features` of linear tiling, lays its rows out otherwise, or would read
// beyond the bytes (the caller then uploads a copy). The bytes must outlive
// every use of the image and stay unchanged while the device reads them.
bool import_host_image(const GpuInstance& gpu, VkFormat format, uint32_t width, uint32_t height,
                       VkImageUsageFlags usage, VkFormatFeatureFlags features, std::span<const uint8_t> bytes,
                       uint64_t row_bytes, GpuImage& out);

// The host-visible, coherent memory type for `needs` (with the `preferred`
// flags when one has them); and the type of device-local memory, or any
// type when there is none.
std::optional<uint32_t> host_memory_type(const GpuInstance& gpu, const VkMemoryRequirements& needs,
                                         VkMemoryPropertyFlags preferred);
std::optional<uint32_t> image_memory_type(const GpuInstance& gpu, const VkMemoryRequirements& needs);

// The default view of such an image.
VkResult create_view_2d(const GpuInstance& gpu, VkImage image, VkFormat format, VkImageAspectFlags aspect,
                        VkOwned<VkImageView>& out);

// A descriptor set layout of the bindings, and a pipeline layout of the set
// layouts and push constant ranges.
VkResult create_set_layout(const GpuInstance& gpu, std::span<const VkDescriptorSetLayoutBinding> bindings,
                           VkOwned<VkDescriptorSetLayout>& out);
VkResult create_pipeline_layout(const GpuInstance& gpu, std::span<const VkDescriptorSetLayout> set_layouts,
                                VkOwned<VkPipelineLayout>& out,
                                std::span<const VkPushConstantRange> push_constants = {});

// A descriptor pool for `max_sets` sets holding `sizes` descriptors in all;
// and one set from `pool` for each of `layouts`, into `sets` (as many).
VkResult create_descriptor_pool(const GpuInstance& gpu, uint32_t max_sets, std::span<const VkDescriptorPoolSize> sizes,
                                VkOwned<VkDescriptorPool>& out);
VkResult allocate_descriptor_sets(const GpuInstance& gpu, VkDescriptorPool pool,
                                  std::span<const VkDescriptorSetLayout> layouts, std::span<VkDescriptorSet> sets);

// A sampler of one filter for magnification and minification, the nearest
// mip level, and one address mode on every axis; no anisotropy.
VkResult create_sampler(const GpuInstance& gpu, VkFilter filter, VkSamplerAddressMode mode,
                        VkOwned<VkSampler>& out);

// A graphics pipeline of one vertex and one fragment stage drawing into one
// colour attachment without blending, its viewport and scissor set while
// recording: what differs between the pipelines made here.
struct GraphicsPipelineState {
    VkShaderModule vertex = VK_NULL_HANDLE;
    VkShaderModule fragment = VK_NULL_HANDLE;
    uint32_t vertex_stride = 0;  // one vertex buffer of this stride; none when 0
    std::span<const VkVertexInputAttributeDescription> attributes;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPolygonMode polygon_mode = VK_POLYGON_MODE_FILL;
    VkCullModeFlags cull = VK_CULL_MODE_NONE;
    VkFrontFace front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    std::optional<VkCompareOp> depth_compare;  // depth tested and written by this test; no depth when empty
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass render_pass = VK_NULL_HANDLE;
};
VkResult create_graphics_pipeline(const GpuInstance& gpu, const GraphicsPipelineState& state, VkPipelineCache cache,
                                  VkOwned<VkPipeline>& out);

// The dependency of a copy out of a pass's colour attachment on the pass:
// the copy (a transfer read) waits for the attachment's writes.
VkSubpassDependency copy_after_pass_dependency();

// A render pass of one subpass drawing into one colour attachment of
// `format` with one sample: cleared on load, stored, and left in
// TRANSFER_SRC_OPTIMAL for a copy out of it. `dependencies` order the pass
// against the work around it.
VkResult create_readback_pass(const GpuInstance& gpu, VkFormat format,
                              std::span<const VkSubpassDependency> dependencies, VkOwned<VkRenderPass>& out);

// A framebuffer of one layer with `view` as its only attachment.
VkResult create_framebuffer(const GpuInstance& gpu, VkRenderPass render_pass, VkImageView view, uint32_t width,
                            uint32_t height, VkOwned<VkFramebuffer>& out);

// Copies bytes into or out of host-visible memory.
VkResult write_host_memory(const GpuInstance& gpu, VkDeviceMemory memory, const void* data, size_t size);
VkResult read_host_memory(const GpuInstance& gpu, VkDeviceMemory memory, void* data, size_t size);

// A layout transition of the colour aspect of a one-level image.
VkImageMemoryBarrier image_barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                                   VkAccessFlags dst);
// The barrier that hands an image of import_host_image, whose texels the
// host wrote outside Vulkan (in the general layout of linear memory), to
// `queue_family` for sampling: an acquire from the external queue family,
// which keeps the contents where a move out of the undefined layout would not.
VkImageMemoryBarrier host_image_acquire(VkImage image, uint32_t queue_family);

// Makes the GPU's writes (`src` accesses) to the whole of `buffer` visible to
// host reads.
VkBufferMemoryBarrier host_read_barrier(VkBuffer buffer, VkAccessFlags src);

// A transient command pool of the queue's family with one primary command
// buffer (freed with the pool); and an unsignalled fence.
VkResult create_command_buffer(const GpuInstance& gpu, VkOwned<VkCommandPool>& pool, VkCommandBuffer& commands);
VkResult create_fence(const GpuInstance& gpu, VkOwned<VkFence>& out);

// Records one command buffer with `record`, submits it through the queue lock
// and waits until the GPU has finished it (no time limit).
VkResult run_commands(const GpuInstance& gpu, const std::function<void(VkCommandBuffer)>& record);

}  // namespace kelvor
