/*
 * Drives an offscreen Vulkan renderer for a preview viewport. The constructor makes the fixed
 * objects once: render pass, layouts, samplers, mapped camera uniform, grid buffer, and the
 * frame's command buffer and fence. Render targets are rebuilt for each size, and pipelines are
 * made lazily and shared across renderers on the same GPU instance. render_frame draws one
 * multisampled pass resolved into a single-sample image, copies that image into a host-visible
 * read-back buffer, waits on the frame fence up to the wait limit and then strips the row padding.
 * Objects replaced while GPU work may still use them are retired, and collect drops them once no
 * frame and no given-up upload is outstanding.
 */
#include "kelvor/viewport/viewport_renderer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "kelvor/utils/saturate.hpp"
#include "viewport_internal.hpp"

namespace kelvor {
namespace {

constexpr VkFormat kColorFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
// Colour and depth are multisampled with four samples; the resolve target has one sample and is
// the one copied out.
constexpr VkSampleCountFlagBits kSamples = VK_SAMPLE_COUNT_4_BIT;
constexpr float kClearGrey = 0.066f;  // 17 of 255

// Produces a message such as "what (VkResult -4)" from the numeric result code.
std::string vk_failure(const char* what, VkResult r) {
    return std::string(what) + " (VkResult " + std::to_string(static_cast<int>(r)) + ")";
}

// The ground grid: for k = -120, -116, ..., 120 a line parallel to z and one
// parallel to x in the y = 0 plane, grey except the accent-coloured lines
// through the origin.
std::vector<float> grid_vertices() {
    std::vector<float> v;
    v.reserve(ViewportRenderer::kGridVertexCount * 6);
    // k takes 61 values from -120 to 120. Each value adds four vertices of six floats (position,
    // then colour), which makes 244 vertices.
    for (int k = -120; k <= 120; k += 4) {
        const float f = static_cast<float>(k);
        // Only the k = 0 lines, which pass through the origin, take the accent colour; all others
        // are 0.7 grey.
        const float c[3] = {k == 0 ? 0.153f : 0.7f, k == 0 ? 0.608f : 0.7f, k == 0 ? 0.831f : 0.7f};
        for (const auto& p : {Vector3{f, 0, 120}, Vector3{f, 0, -120}, Vector3{120, 0, f}, Vector3{-120, 0, f}})
            v.insert(v.end(), {p.x, p.y, p.z, c[0], c[1], c[2]});
    }
    return v;
}

VkResult make_render_pass(const GpuInstance& gpu, VkOwned<VkRenderPass>& out) {
    VkAttachmentDescription attachments[3]{};
    // Multisampled colour and depth: cleared, and not needed after the pass
    // (the resolve target carries the result).
    attachments[0].format = kColorFormat;
    attachments[0].samples = kSamples;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Colour and depth stay in attachment layouts because nothing reads them after the pass.
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Depth copies the colour settings (cleared at load, not stored) and changes only its format
    // and final layout.
    attachments[1] = attachments[0];
    attachments[1].format = kDepthFormat;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    attachments[2] = attachments[0];
    attachments[2].samples = VK_SAMPLE_COUNT_1_BIT;
    // The resolve writes every pixel, so its old contents need not be loaded. It is stored because
    // the copy reads it.
    attachments[2].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[2].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // This final layout must match the layout that render_frame passes to vkCmdCopyImageToBuffer.
    attachments[2].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;

    VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkAttachmentReference resolve{2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &color;
    subpass.pResolveAttachments = &resolve;
    subpass.pDepthStencilAttachment = &depth;

    VkSubpassDependency dependencies[2]{};
    // The previous frame's copy out of the resolve target ends before this pass writes it.
    dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[0].dstSubpass = 0;
    // The transfer stage is in the source mask because the same resolve image is rewritten each
    // frame after the previous frame's copy read it.
    dependencies[0].srcStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                   VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    dependencies[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                   VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependencies[0].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    dependencies[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
    // The copy of the resolved frame waits for the pass.
    dependencies[1] = copy_after_pass_dependency();

    auto info = vk_info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 3;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 2;
    info.pDependencies = dependencies;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkResult r = vkCreateRenderPass(gpu.device(), &info, nullptr, &pass);
    if (r == VK_SUCCESS) out = VkOwned<VkRenderPass>(gpu.device(), pass, vkDestroyRenderPass);
    return r;
}

// A command pool with one primary command buffer, and a fence.
VkResult make_commands(ViewportRenderer::Impl& g, VkOwned<VkCommandPool>& pool, VkCommandBuffer& commands,
                       VkOwned<VkFence>& fence) {
    // The fence is made only when the command buffer succeeded; the first failing result is
    // returned.
    if (VkResult r = create_command_buffer(*g.gpu, pool, commands); r != VK_SUCCESS) return r;
    return create_fence(*g.gpu, fence);
}

// Everything that does not depend on the size or the content.
std::optional<std::string> build_fixed_objects(ViewportRenderer::Impl& g) {
    const GpuInstance& gpu = *g.gpu;
    // Each step returns a message at the first failure. The constructor then drops the Impl, and
    // the objects made so far are destroyed by their VkOwned owners.
    if (VkResult r = make_render_pass(gpu, g.render_pass); r != VK_SUCCESS)
        return vk_failure("the viewport's render pass could not be created", r);
    {
        auto info = vk_info<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
        VkPipelineCache cache = VK_NULL_HANDLE;
        if (VkResult r = vkCreatePipelineCache(g.device, &info, nullptr, &cache); r != VK_SUCCESS)
            return vk_failure("the viewport's pipeline cache could not be created", r);
        g.pipeline_cache = VkOwned<VkPipelineCache>(g.device, cache, vkDestroyPipelineCache);
    }
    const VkDescriptorSetLayoutBinding camera_binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                                      VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                                                      nullptr};
    const VkDescriptorSetLayoutBinding material_bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
    };
    VkResult r = create_set_layout(gpu, std::span(&camera_binding, 1), g.camera_layout);
    if (r == VK_SUCCESS) r = create_set_layout(gpu, material_bindings, g.material_layout);
    if (r != VK_SUCCESS) return vk_failure("the viewport's bind group layouts could not be created", r);
    // Set 0 is the camera and set 1 the material. The camera-only layout takes just the first
    // entry, so both pipeline layouts agree on set 0 and the camera set can be bound through
    // either of them.
    const VkDescriptorSetLayout sets[2] = {g.camera_layout.get(), g.material_layout.get()};
    r = create_pipeline_layout(gpu, std::span(sets, 1), g.camera_pipeline_layout);
    if (r == VK_SUCCESS) r = create_pipeline_layout(gpu, std::span(sets, 2), g.material_pipeline_layout);
    if (r != VK_SUCCESS) return vk_failure("the viewport's pipeline layouts could not be created", r);
    // The repeat sampler is for model textures and the clamp-to-edge sampler for whole images.
    r = create_sampler(gpu, VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT, g.model_sampler);
    if (r == VK_SUCCESS)
        r = create_sampler(gpu, VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, g.image_sampler);
    if (r != VK_SUCCESS) return vk_failure("the viewport's samplers could not be created", r);

    // The camera uniform and its bind group.
    r = g.make_buffer(sizeof(CameraUniform), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, [](uint8_t* p) {
        const CameraUniform initial;
        std::memcpy(p, &initial, sizeof initial);
    }, g.camera_buffer);
    if (r == VK_SUCCESS) r = vkMapMemory(g.device, g.camera_buffer.memory.get(), 0, VK_WHOLE_SIZE, 0, &g.camera_mapped);
    if (r != VK_SUCCESS) return vk_failure("the viewport's camera buffer could not be created", r);
    {
        // The pool holds exactly one set with one uniform-buffer descriptor: the camera set.
        const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
        const VkDescriptorSetLayout layout = g.camera_layout.get();
        r = create_descriptor_pool(gpu, 1, std::span(&size, 1), g.camera_pool);
        if (r == VK_SUCCESS)
            r = allocate_descriptor_sets(gpu, g.camera_pool.get(), std::span(&layout, 1), std::span(&g.camera_set, 1));
        if (r != VK_SUCCESS) return vk_failure("the viewport's camera bind group could not be created", r);
        VkDescriptorBufferInfo buffer{g.camera_buffer.get(), 0, sizeof(CameraUniform)};
        auto write = vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = g.camera_set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        write.pBufferInfo = &buffer;
        vkUpdateDescriptorSets(g.device, 1, &write, 0, nullptr);
    }

    const std::vector<float> grid = grid_vertices();
    r = g.make_buffer(grid.size() * sizeof(float), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                      [&](uint8_t* p) { std::memcpy(p, grid.data(), grid.size() * sizeof(float)); }, g.grid_buffer);
    if (r != VK_SUCCESS) return vk_failure("the viewport's grid could not be created", r);

    // One command buffer and fence for the frames.
    if (r = make_commands(g, g.command_pool, g.commands, g.frame_fence); r != VK_SUCCESS)
        return vk_failure("the viewport's command buffer could not be created", r);
    return std::nullopt;
}

// Render targets of width x height; null when they cannot be made (a side
// beyond the device's limit included).
std::shared_ptr<Targets> make_targets(ViewportRenderer::Impl& g, uint32_t width, uint32_t height) {
    const GpuInstance& gpu = *g.gpu;
    const uint32_t limit = gpu.limits().max_texture_dimension_2d;
    // A zero or over-limit side gives null. render_frame then returns empty frames until a resize
    // yields valid targets.
    if (width == 0 || height == 0 || width > limit || height > limit) return nullptr;
    auto t = std::make_shared<Targets>();
    t->width = width;
    t->height = height;
    // Rows of the read-back are padded to 256 bytes, e.g. width 100 gives 400 bytes rounded up to
    // 512, and width 64 gives exactly 256.
    t->padded_row = (uint64_t{width} * 4 + 255) / 256 * 256;
    const uint64_t readback_size = t->padded_row * height;
    if (readback_size > gpu.limits().max_buffer_size) return nullptr;
    VkResult r = create_image_2d(gpu, kColorFormat, width, height, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, kSamples,
                                 t->color);
    if (r == VK_SUCCESS)
        r = create_image_2d(gpu, kDepthFormat, width, height, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, kSamples,
                            t->depth);
    if (r == VK_SUCCESS)
        r = create_image_2d(gpu, kColorFormat, width, height,
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                            VK_SAMPLE_COUNT_1_BIT, t->resolve);
    if (r == VK_SUCCESS) r = create_view_2d(gpu, t->color.get(), kColorFormat, VK_IMAGE_ASPECT_COLOR_BIT, t->color_view);
    if (r == VK_SUCCESS) r = create_view_2d(gpu, t->depth.get(), kDepthFormat, VK_IMAGE_ASPECT_DEPTH_BIT, t->depth_view);
    if (r == VK_SUCCESS)
        r = create_view_2d(gpu, t->resolve.get(), kColorFormat, VK_IMAGE_ASPECT_COLOR_BIT, t->resolve_view);
    if (r != VK_SUCCESS) return nullptr;
    const VkImageView views[3] = {t->color_view.get(), t->depth_view.get(), t->resolve_view.get()};
    auto fb_info = vk_info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb_info.renderPass = g.render_pass.get();
    fb_info.attachmentCount = 3;
    fb_info.pAttachments = views;
    fb_info.width = width;
    fb_info.height = height;
    fb_info.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    if (vkCreateFramebuffer(g.device, &fb_info, nullptr, &framebuffer) != VK_SUCCESS) return nullptr;
    t->framebuffer = VkOwned<VkFramebuffer>(g.device, framebuffer, vkDestroyFramebuffer);
    // The read-back uses host-cached memory because the CPU reads every frame out of it.
    if (create_host_buffer(gpu, readback_size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                           t->readback) != VK_SUCCESS)
        return nullptr;
    void* mapped = nullptr;
    // The mapping stays for the life of the targets; readback_bytes points into it.
    if (vkMapMemory(g.device, t->readback.memory.get(), 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) return nullptr;
    t->readback_bytes = static_cast<const uint8_t*>(mapped);
    return t;
}

// A zero or negative limit becomes 0 ns, which only polls the fence. Any error other than device
// loss is reported as Failed.
WaitOutcome wait_fence(VkDevice device, VkFence fence, std::chrono::nanoseconds limit) {
    const uint64_t ns = limit.count() > 0 ? static_cast<uint64_t>(limit.count()) : 0;
    const VkResult r = vkWaitForFences(device, 1, &fence, VK_TRUE, ns);
    if (r == VK_SUCCESS) return WaitOutcome::Done;
    if (r == VK_TIMEOUT) return WaitOutcome::TimedOut;
    if (r == VK_ERROR_DEVICE_LOST) return WaitOutcome::Lost;
    return WaitOutcome::Failed;
}

struct PipelineDesc {
    PreviewShader vertex;
    PreviewShader fragment;
    VkPrimitiveTopology topology;
    VkPolygonMode polygon_mode;
    VkCullModeFlags cull;
    VkFrontFace front_face;
    VkCompareOp depth_compare;
    bool material;  // camera and material groups, else the camera group alone
    uint32_t stride;
    std::vector<VkVertexInputAttributeDescription> attributes;
};

// Mesh vertices are 32 bytes: position at offset 0, normal at 12 and uv at 24. Grid vertices are
// 24 bytes (position, colour), bone vertices 12 bytes (position) and image vertices 20 bytes
// (position, uv). Bones compare ALWAYS, so they pass the depth test over the meshes.
PipelineDesc describe(PipelineVariant variant) {
    const VkFormat v3 = VK_FORMAT_R32G32B32_SFLOAT, v2 = VK_FORMAT_R32G32_SFLOAT;
    const std::vector<VkVertexInputAttributeDescription> mesh = {{0, 0, v3, 0}, {1, 0, v3, 12}, {2, 0, v2, 24}};
    auto mesh_desc = [&](bool lines, bool two_sided) {
        return PipelineDesc{PreviewShader::VsMain,
                            two_sided ? PreviewShader::FsMainNocull : PreviewShader::FsMain,
                            VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                            lines ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL,
                            two_sided ? VkCullModeFlags(VK_CULL_MODE_NONE) : VkCullModeFlags(VK_CULL_MODE_BACK_BIT),
                            VK_FRONT_FACE_CLOCKWISE,
                            VK_COMPARE_OP_LESS,
                            true,
                            32,
                            mesh};
    };
    switch (variant) {
        case PipelineVariant::MeshFillCulled: return mesh_desc(false, false);
        case PipelineVariant::MeshLinesCulled: return mesh_desc(true, false);
        case PipelineVariant::MeshFillTwoSided: return mesh_desc(false, true);
        case PipelineVariant::MeshLinesTwoSided: return mesh_desc(true, true);
        case PipelineVariant::Grid:
            return {PreviewShader::VsGridMain, PreviewShader::FsGridMain, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
                    VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_COMPARE_OP_LESS,
                    false, 24, {{0, 0, v3, 0}, {1, 0, v3, 12}}};
        case PipelineVariant::Bones:
            return {PreviewShader::VsBoneMain, PreviewShader::FsBoneMain, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
                    VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_COMPARE_OP_ALWAYS,
                    false, 12, {{0, 0, v3, 0}}};
        case PipelineVariant::Image:
        case PipelineVariant::ImageGrayscale:
            return {PreviewShader::VsImageMain,
                    variant == PipelineVariant::Image ? PreviewShader::FsImageMain : PreviewShader::FsImageGrayscale,
                    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE,
                    VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_COMPARE_OP_LESS, true, 20, {{0, 0, v3, 0}, {1, 0, v2, 12}}};
    }
    // Reached only for a value outside the enumerators; it falls back to the culled fill mesh
    // pipeline.
    return mesh_desc(false, false);
}

}  // namespace

// ---------------------------------------------------------------- Impl

ViewportRenderer::Impl::~Impl() {
    // Both mappings are released before the members' owners destroy the buffers and memory.
    if (camera_mapped != nullptr) vkUnmapMemory(device, camera_buffer.memory.get());
    if (targets && targets->readback_bytes != nullptr) vkUnmapMemory(device, targets->readback.memory.get());
}

// Polls fences without blocking: a signalled frame fence clears frame_pending and each signalled
// upload is erased. Device loss sets lost and is not cleared here. Retired objects go only once
// both lists are empty.
bool ViewportRenderer::Impl::collect() {
    if (frame_pending) {
        const VkResult r = vkGetFenceStatus(device, frame_fence.get());
        if (r == VK_SUCCESS) frame_pending = false;
        if (r == VK_ERROR_DEVICE_LOST) lost = true;
    }
    for (size_t i = 0; i < pending_uploads.size();) {
        const VkResult r = vkGetFenceStatus(device, pending_uploads[i].fence.get());
        if (r == VK_ERROR_DEVICE_LOST) lost = true;
        if (r == VK_SUCCESS)
            pending_uploads.erase(pending_uploads.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    if (idle()) retired.clear();
    return !lost;
}

// A null object is ignored. If the GPU is idle after collecting, the object is not stored, and the
// last reference in `object` goes when this returns.
void ViewportRenderer::Impl::retire(std::shared_ptr<void> object) {
    if (!object) return;
    collect();
    if (!idle()) retired.push_back(std::move(object));
}

// All waits share one deadline: with a 100 ms limit and a frame that took 70 ms, the uploads share
// the remaining 30 ms. The first unfinished fence returns false and leaves the later lists
// untouched.
bool ViewportRenderer::Impl::wait_all(std::chrono::nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return std::max(std::chrono::nanoseconds(0),
                        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now()));
    };
    if (frame_pending && wait_fence(device, frame_fence.get(), left()) != WaitOutcome::Done) return false;
    frame_pending = false;
    for (auto& p : pending_uploads)
        if (wait_fence(device, p.fence.get(), left()) != WaitOutcome::Done) return false;
    pending_uploads.clear();
    retired.clear();
    return true;
}

VkResult ViewportRenderer::Impl::make_buffer(uint64_t size, VkBufferUsageFlags usage,
                                             const std::function<void(uint8_t*)>& fill, GpuBuffer& out) {
    // A zero size or a size over the device limit is reported as out of device memory, before
    // anything is created.
    if (size == 0 || size > gpu->limits().max_buffer_size) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    if (VkResult r = create_host_buffer(*gpu, size, usage, 0, out); r != VK_SUCCESS) return r;
    void* mapped = nullptr;
    if (VkResult r = vkMapMemory(device, out.memory.get(), 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) return r;
    fill(static_cast<uint8_t*>(mapped));
    vkUnmapMemory(device, out.memory.get());
    return VK_SUCCESS;
}

namespace {

// The pipelines of every renderer on one GPU instance, made once on first use
// and kept for the life of the process (this holds the instance, so they go
// before its device): a new preview pane compiles no shader again. A pipeline
// depends only on how the render pass and the layouts are defined, and every
// renderer defines them alike (compatible objects), so one serves all.
struct SharedPipelines {
    std::shared_ptr<GpuInstance> gpu;
    std::array<VkOwned<VkPipeline>, kPipelineVariantCount> slots;
};

// Renderers live on the window's thread only.
SharedPipelines& shared_pipelines(const std::shared_ptr<GpuInstance>& gpu) {
    // One holder for the process: asking with a different GPU instance replaces it, and the old
    // pipelines go with the old holder.
    static std::shared_ptr<SharedPipelines> shared;
    if (!shared || shared->gpu != gpu) {
        shared = std::make_shared<SharedPipelines>();
        shared->gpu = gpu;
    }
    return *shared;
}

}  // namespace

VkPipeline ViewportRenderer::Impl::pipeline(PipelineVariant variant) {
    // Slots are indexed by the enumerator's value, so the enum order and kPipelineVariantCount
    // must agree.
    auto& slot = shared_pipelines(gpu).slots[static_cast<size_t>(variant)];
    if (slot) return slot.get();
    const PipelineDesc d = describe(variant);
    GraphicsPipelineState state;
    state.vertex = gpu->preview_module(d.vertex);
    state.fragment = gpu->preview_module(d.fragment);
    state.vertex_stride = d.stride;
    state.attributes = d.attributes;
    state.topology = d.topology;
    state.polygon_mode = d.polygon_mode;
    state.cull = d.cull;
    state.front_face = d.front_face;
    state.samples = kSamples;
    state.depth_compare = d.depth_compare;
    state.layout = d.material ? material_pipeline_layout.get() : camera_pipeline_layout.get();
    state.render_pass = render_pass.get();
    // On failure the slot stays empty and a null handle is returned. A later call tries again, and
    // render_frame skips any draw whose pipeline is null.
    if (create_graphics_pipeline(*gpu, state, pipeline_cache.get(), slot) != VK_SUCCESS) return VK_NULL_HANDLE;
    return slot.get();
}

WaitOutcome ViewportRenderer::Impl::run_once(const std::function<void(VkCommandBuffer)>& record,
                                             std::chrono::nanoseconds limit, std::vector<std::shared_ptr<void>> keep) {
    // p owns the one-off pool and fence. Unless the submission is parked in pending_uploads below,
    // both are destroyed when p leaves scope.
    Pending p;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (make_commands(*this, p.pool, cb, p.fence) != VK_SUCCESS) return WaitOutcome::Failed;
    auto begin = vk_info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) return WaitOutcome::Failed;
    record(cb);
    if (vkEndCommandBuffer(cb) != VK_SUCCESS) return WaitOutcome::Failed;
    const VkFence fence = p.fence.get();
    auto submit = vk_info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    if (VkResult r = gpu->submit(std::span(&submit, 1), fence); r != VK_SUCCESS) {
        if (r == VK_ERROR_DEVICE_LOST) lost = true;
        return r == VK_ERROR_DEVICE_LOST ? WaitOutcome::Lost : WaitOutcome::Failed;
    }
    const WaitOutcome outcome = wait_fence(device, fence, limit);
    if (outcome == WaitOutcome::Lost) lost = true;
    // Only a time-out or a failed wait moves p and `keep` into pending_uploads. collect erases the
    // entry when its fence signals, and from then on the retired objects can be dropped.
    if (outcome == WaitOutcome::TimedOut || outcome == WaitOutcome::Failed) {
        // The GPU may still run it: keep what it uses until it ends.
        p.keep = std::move(keep);
        pending_uploads.push_back(std::move(p));
    }
    return outcome;
}

// ---------------------------------------------------------------- renderer

std::unique_ptr<ViewportRenderer> new_viewport_renderer() {
    return std::unique_ptr<ViewportRenderer>(new ViewportRenderer());
}

// Evaluated once per process. The value must be a decimal count of milliseconds from 1 to
// 3,600,000 with nothing after it; otherwise kDefaultWaitLimit applies, e.g. "250" gives 250 ms
// while "250ms" and "0" give the default.
std::chrono::milliseconds ViewportRenderer::initial_wait_limit() noexcept {
    static const std::chrono::milliseconds limit = [] {
        const char* text = std::getenv("ZELKA_GPU_WAIT_MS");
        if (!text || !*text) return kDefaultWaitLimit;
        uint64_t ms = 0;
        const auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
        if (ec != std::errc{} || *end != '\0' || ms == 0 || ms > 3'600'000) return kDefaultWaitLimit;
        return std::chrono::milliseconds(static_cast<int64_t>(ms));
    }();
    return limit;
}

// On failure impl_ stays null and failure_ holds the reason. Null targets do not fail
// construction; frames are simply given up until a resize makes usable targets.
ViewportRenderer::ViewportRenderer() {
    auto gpu = GpuInstance::get();
    if (!gpu) {
        failure_ = "The GPU is not available: " + gpu.error().message;
        return;
    }
    auto impl = std::make_unique<Impl>();
    impl->gpu = *gpu;
    impl->device = impl->gpu->device();
    if (auto failed = build_fixed_objects(*impl)) {
        failure_ = *failed;
        return;
    }
    impl->targets = make_targets(*impl, static_cast<uint32_t>(kDefaultSide), static_cast<uint32_t>(kDefaultSide));
    impl_ = std::move(impl);
}

ViewportRenderer::~ViewportRenderer() {
    if (!impl_) return;
    // Objects still in use by a GPU that did not finish are left alone
    // (leaked) rather than destroyed under it.
    if (impl_->lost || !impl_->wait_all(wait_limit_)) {
        (void)impl_.release();
    }
}

bool ViewportRenderer::available() const noexcept { return impl_ != nullptr && !impl_->lost; }

void ViewportRenderer::note_lost() {
    if (impl_ && impl_->lost) failure_ = "The GPU device was lost";
}

// The old targets are retired because a frame that is still pending may use them. The new size
// comes from `size`, saturated into uint32.
void ViewportRenderer::resize_targets() {
    if (!impl_ || impl_->lost) return;
    impl_->retire(std::move(impl_->targets));
    impl_->targets = make_targets(*impl_, saturate_cast<uint32_t>(size.x), saturate_cast<uint32_t>(size.y));
}

// Returns an empty frame whenever no image could be produced. The storage of `reuse` is moved into
// the result and resized, so a caller can hand back its previous frame.
ViewportFrame ViewportRenderer::render_frame(ViewportFrame reuse) {
    if (!impl_) return {};
    Impl& g = *impl_;
    g.collect();
    if (g.lost) {
        note_lost();
        return {};
    }
    // A frame the GPU has not finished yet: give this one up at once rather
    // than block the window again.
    if (g.frame_pending || !g.targets) return {};
    const Targets& t = *g.targets;
    const ContentData& content = *g.content;

    // What to draw, with every pipeline made before recording.
    const bool model = std::holds_alternative<ModelContent>(content);
    // The grid is drawn under models and empty content, not under images.
    const bool grid = show_grid && (model || std::holds_alternative<std::monostate>(content));
    VkPipeline grid_pipeline = grid ? g.pipeline(PipelineVariant::Grid) : VK_NULL_HANDLE;
    const RenderImage* image = nullptr;
    if (const auto* single = std::get_if<RenderImage>(&content)) image = single;
    if (const auto* list = std::get_if<MaterialImagesContent>(&content))
        if (const auto* entry = list->shown()) image = entry->image.get();
    VkPipeline image_pipeline = VK_NULL_HANDLE;
    if (image)
        image_pipeline = g.pipeline(image->grayscale ? PipelineVariant::ImageGrayscale : PipelineVariant::Image);
    std::array<VkPipeline, 4> mesh_pipelines{};
    VkPipeline bone_pipeline = VK_NULL_HANDLE;
    if (const auto* m = std::get_if<ModelContent>(&content)) {
        for (const auto& mesh : m->meshes) {
            if (mesh.face_count == 0 || mesh.vertex_count == 0) continue;
            // Index = 2 for two-sided plus 1 for wireframe, which matches the first four
            // enumerators, e.g. a two-sided mesh in wireframe gives 3, MeshLinesTwoSided.
            const auto variant = static_cast<PipelineVariant>((mesh.two_sided ? 2 : 0) + (wireframe ? 1 : 0));
            mesh_pipelines[static_cast<size_t>(variant)] = g.pipeline(variant);
        }
        if (show_bones && m->skeleton) bone_pipeline = g.pipeline(PipelineVariant::Bones);
    }

    // Reached only with no frame pending, so no submitted frame is reading the uniform while it is
    // overwritten. This is also why the pool can be reset below.
    std::memcpy(g.camera_mapped, &camera, sizeof camera);

    VkCommandBuffer cb = g.commands;
    if (vkResetCommandPool(g.device, g.command_pool.get(), 0) != VK_SUCCESS) return {};
    auto begin = vk_info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) return {};

    VkClearValue clears[3]{};
    clears[0].color = {{kClearGrey, kClearGrey, kClearGrey, 1.0f}};
    // Depth clears to 1, the far end, which suits the LESS comparison of the meshes, grid and
    // image.
    clears[1].depthStencil = {1.0f, 0};
    auto pass = vk_info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = g.render_pass.get();
    pass.framebuffer = t.framebuffer.get();
    pass.renderArea = {{0, 0}, {t.width, t.height}};
    pass.clearValueCount = 3;
    pass.pClearValues = clears;
    vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
    // Clip space has y pointing up; the flipped viewport turns it into
    // Vulkan's y-down framebuffer, keeping the winding of the triangles.
    const VkViewport viewport{0.0f, static_cast<float>(t.height), static_cast<float>(t.width),
                              -static_cast<float>(t.height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {t.width, t.height}};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &scissor);
    const VkDeviceSize zero = 0;
    auto bind_camera = [&](VkPipelineLayout layout) {
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &g.camera_set, 0, nullptr);
    };
    if (grid_pipeline != VK_NULL_HANDLE) {
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, grid_pipeline);
        bind_camera(g.camera_pipeline_layout.get());
        const VkBuffer buffer = g.grid_buffer.get();
        vkCmdBindVertexBuffers(cb, 0, 1, &buffer, &zero);
        vkCmdDraw(cb, kGridVertexCount, 1, 0, 0);
    }
    if (image && image_pipeline != VK_NULL_HANDLE) {
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, image_pipeline);
        // The camera set is bound through the material layout because the image pipeline uses that
        // layout for both sets.
        bind_camera(g.material_pipeline_layout.get());
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.material_pipeline_layout.get(), 1, 1,
                                &image->material, 0, nullptr);
        const VkBuffer buffer = image->quad.get();
        vkCmdBindVertexBuffers(cb, 0, 1, &buffer, &zero);
        vkCmdDraw(cb, 6, 1, 0, 0);
    }
    if (const auto* m = std::get_if<ModelContent>(&content)) {
        VkPipeline bound = VK_NULL_HANDLE;
        bool camera_bound = false;
        for (const auto& mesh : m->meshes) {
            if (mesh.face_count == 0 || mesh.vertex_count == 0) continue;
            const auto variant = static_cast<size_t>((mesh.two_sided ? 2 : 0) + (wireframe ? 1 : 0));
            const VkPipeline p = mesh_pipelines[variant];
            if (p == VK_NULL_HANDLE) continue;
            // A pipeline is bound only when it differs from the current one, since consecutive
            // meshes often share a variant.
            if (p != bound) {
                vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
                bound = p;
            }
            // The camera set is bound once; every mesh pipeline uses the material layout, so set 0
            // stays valid across the pipeline switches in this loop.
            if (!camera_bound) {
                bind_camera(g.material_pipeline_layout.get());
                camera_bound = true;
            }
            vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.material_pipeline_layout.get(), 1, 1,
                                    &mesh.material, 0, nullptr);
            const VkBuffer buffer = mesh.vertices.get();
            vkCmdBindVertexBuffers(cb, 0, 1, &buffer, &zero);
            vkCmdBindIndexBuffer(cb, mesh.indices.get(), 0, VK_INDEX_TYPE_UINT32);
            // Three indices are drawn per face.
            vkCmdDrawIndexed(cb, mesh.face_count * 3, 1, 0, 0, 0);
        }
        if (bone_pipeline != VK_NULL_HANDLE) {
            vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, bone_pipeline);
            // Bones use the camera-only layout, so the camera set is bound again through it.
            bind_camera(g.camera_pipeline_layout.get());
            const VkBuffer buffer = m->skeleton->lines.get();
            vkCmdBindVertexBuffers(cb, 0, 1, &buffer, &zero);
            vkCmdDraw(cb, 2 * m->skeleton->bone_count, 1, 0, 0);
        }
    }
    vkCmdEndRenderPass(cb);

    VkBufferImageCopy region{};
    // The row length is given in texels, e.g. a padded row of 512 bytes gives 128 texels for a
    // 100-pixel-wide image.
    region.bufferRowLength = static_cast<uint32_t>(t.padded_row / 4);
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {t.width, t.height, 1};
    vkCmdCopyImageToBuffer(cb, t.resolve.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.readback.get(), 1, &region);
    // Makes the copy's writes visible to host reads once the fence has signalled.
    const VkBufferMemoryBarrier to_host = host_read_barrier(t.readback.get(), VK_ACCESS_TRANSFER_WRITE_BIT);
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &to_host,
                         0, nullptr);
    if (vkEndCommandBuffer(cb) != VK_SUCCESS) return {};

    VkFence fence = g.frame_fence.get();
    // The fence is still signalled from the last frame and must be unsignalled before it is
    // reused.
    if (vkResetFences(g.device, 1, &fence) != VK_SUCCESS) return {};
    auto submit = vk_info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    if (VkResult r = g.gpu->submit(std::span(&submit, 1), fence); r != VK_SUCCESS) {
        if (r == VK_ERROR_DEVICE_LOST) g.lost = true;
        note_lost();
        return {};
    }
    g.frame_pending = true;
    // On a time-out frame_pending stays true. Later calls give up at once until collect sees the
    // fence signal.
    const WaitOutcome outcome = wait_fence(g.device, fence, wait_limit_);
    if (outcome == WaitOutcome::Lost) {
        g.lost = true;
        note_lost();
    }
    if (outcome != WaitOutcome::Done) return {};
    g.frame_pending = false;

    // Rows out of the padded read-back, top row first.
    ViewportFrame frame = std::move(reuse);
    frame.width = t.width;
    frame.height = t.height;
    const size_t row = size_t{t.width} * 4;
    frame.pixels.resize(row * t.height);
    // The rows are unpadded exactly when width x 4 is a multiple of 256, e.g. width 64, and then
    // one copy moves the whole image.
    if (t.padded_row == row) {
        std::memcpy(frame.pixels.data(), t.readback_bytes, frame.pixels.size());
    } else {
        for (uint32_t y = 0; y < t.height; ++y)
            std::memcpy(frame.pixels.data() + y * row, t.readback_bytes + y * t.padded_row, row);
    }
    return frame;
}

// ---------------------------------------------------------------- content and camera

void ViewportRenderer::clear_preview() {
    // The old content is retired because a pending frame may still sample it, and empty content
    // takes its place.
    if (impl_) {
        impl_->retire(std::move(impl_->content));
        impl_->content = std::make_shared<ContentData>();
    }
    content_name_.reset();
    image_mode = false;
    update_camera_uniform();
}

// Only the CPU-side camera changes here; render_frame copies it into the mapped uniform. srgb is 0
// for empty content and for a material list whose index shows no entry.
void ViewportRenderer::update_camera_uniform() {
    uint32_t srgb = 0;
    if (impl_) {
        const ContentData& content = *impl_->content;
        if (const auto* m = std::get_if<ModelContent>(&content)) srgb = m->srgb ? 1 : 0;
        if (const auto* image = std::get_if<RenderImage>(&content)) srgb = is_srgb(image->format) ? 1 : 0;
        if (const auto* list = std::get_if<MaterialImagesContent>(&content))
            if (const auto* entry = list->shown()) srgb = is_srgb(entry->source_format) ? 1 : 0;
    }
    if (image_mode) {
        // Image mode uses the image's projection and zoomed view; otherwise the orbit camera and
        // the far plane apply.
        camera.projection_matrix = image_projection(size.x, size.y);
        camera.view_matrix = image_view(size.x, size.y, image_size.x, image_size.y, zoom);
    } else {
        camera.projection_matrix = perspective_projection(size.x, size.y, far);
        camera.view_matrix = orbit.view_matrix();
    }
    camera.inverse_view_matrix = camera.view_matrix.inverse();
    camera.inverse_model_matrix = camera.model_matrix.inverse();
    camera.target_c = orbit.target;
    camera.srgb = srgb;
}

ViewportContentInfo ViewportRenderer::content_info() const {
    ViewportContentInfo info;
    if (!impl_) return info;
    const ContentData& content = *impl_->content;
    if (std::holds_alternative<RenderImage>(content)) info.kind = ViewportContentKind::Image;
    if (const auto* list = std::get_if<MaterialImagesContent>(&content)) {
        info.kind = ViewportContentKind::MaterialImages;
        info.image_index = list->index;
        info.image_count = list->entries.size();
        if (const auto* entry = list->shown()) {
            info.image_displayable = entry->image != nullptr;
            info.image_usage = entry->usage;
        }
    }
    if (const auto* m = std::get_if<ModelContent>(&content)) {
        info.kind = ViewportContentKind::Model;
        // Only the meshes a frame draws count: those with vertices and faces.
        for (const auto& mesh : m->meshes) {
            if (mesh.face_count == 0 || mesh.vertex_count == 0) continue;
            ++info.mesh_count;
            info.vertex_count += mesh.vertex_count;
            info.face_count += mesh.face_count;
        }
        info.bone_count = m->skeleton ? m->skeleton->bone_count : 0;
    }
    return info;
}

bool ViewportRenderer::cycle_image() {
    if (!impl_) return false;
    auto* list = std::get_if<MaterialImagesContent>(impl_->content.get());
    if (list == nullptr) return false;
    // The index wraps, e.g. with three entries 2 becomes 0. An empty list keeps its index but
    // still refits and returns true.
    if (!list->entries.empty()) list->index = (list->index + 1) % list->entries.size();
    fit_shown_image();
    update_camera_uniform();
    return true;
}

void ViewportRenderer::fit_shown_image() {
    // shown stays 0 x 0 when no displayable image is shown, and that zero size is what the zoom
    // fit receives.
    Vector2 shown{};
    if (impl_) {
        const ContentData& content = *impl_->content;
        if (const auto* image = std::get_if<RenderImage>(&content))
            shown = {static_cast<float>(image->width), static_cast<float>(image->height)};
        if (const auto* list = std::get_if<MaterialImagesContent>(&content))
            if (const auto* entry = list->shown(); entry && entry->image)
                shown = {static_cast<float>(entry->width), static_cast<float>(entry->height)};
    }
    zoom_percent = fit_image_zoom_percent(size.x, size.y, shown.x, shown.y);
    // Image mode is switched on even for a zero size, and zoom follows zoom_percent, e.g. 50 gives
    // 0.5.
    image_mode = true;
    image_size = shown;
    zoom = static_cast<float>(zoom_percent) / 100.0f;
}

}  // namespace kelvor
