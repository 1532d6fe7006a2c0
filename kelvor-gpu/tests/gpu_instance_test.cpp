/*
 * Exercises the shared GPU context: ranking physical devices by type, opening the Vulkan loader at
 * run time instead of linking it, and handing one context to every thread. It also checks the
 * software adapter's limits, shader modules and format support. Pipelines are built from the
 * preview shader modules so the validation layer can check their interfaces, and an invalid
 * sampler shows that validation errors are counted. The last test renders triangles into an 8×8
 * image through a flipped viewport and reads the pixels back, which pins down clip-space
 * orientation and winding.
 */
#include "kelvor/gpu/gpu_instance.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvor/gpu/gpu_objects.hpp"
#include "kelvor/gpu/vk_owned.hpp"
#include "support/gpu_test.hpp"
#include "support/temp_dir.hpp"

namespace kelvor {
namespace {

// rank_adapters takes device types in driver order and returns their indices best first; each case
// lists the expected index order.
TEST(RankAdapters, DiscreteFirstThenDriverOrderWithinAType) {
    using T = VkPhysicalDeviceType;
    struct Case {
        std::vector<T> types;
        std::vector<size_t> order;
    };
    // Tracing the mixed case: integrated (index 3) comes first, then other (2), then virtual (1),
    // and the two CPU devices keep driver order, 0 before 4. Two discrete GPUs likewise stay 0, 1,
    // and an empty list ranks to an empty list.
    const Case cases[] = {
        {{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, {1, 0}},
        {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, {0, 1}},
        {{VK_PHYSICAL_DEVICE_TYPE_CPU}, {0}},
        {{VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, VK_PHYSICAL_DEVICE_TYPE_OTHER,
          VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, VK_PHYSICAL_DEVICE_TYPE_CPU},
         {3, 2, 1, 0, 4}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rank_adapters(c.types), c.order);
}

// The Vulkan loader is opened at run time: a program using the GPU starts on a
// machine without it.
TEST(GpuLoader, NotALinkTimeDependency) {
    // /proc/self/exe is the Linux link to the running test binary, so the check inspects the very
    // executable that uses the GPU library.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::string dynamic;
    // readelf -d prints the dynamic section, whose NEEDED entries name the shared libraries loaded
    // at start-up.
    ASSERT_EQ(test::run_command("readelf -d '" + self.string() + "'", &dynamic), 0);
    // Requiring at least one NEEDED entry shows the output really lists dependencies, so the
    // absence of libvulkan below is not just empty output.
    EXPECT_NE(dynamic.find("NEEDED"), std::string::npos);
    EXPECT_EQ(dynamic.find("libvulkan"), std::string::npos) << dynamic;
}

using GpuInstanceTest = test::GpuTest;

// Eight threads call GpuInstance::get at once. Each success is stored in that thread's own slot,
// so no two threads write the same element.
TEST_F(GpuInstanceTest, OneContextForAllThreads) {
    std::vector<std::shared_ptr<GpuInstance>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            auto gpu = GpuInstance::get();
            // A failed get leaves the slot null, which then differs from seen[0] in the comparison
            // below.
            if (gpu.ok()) seen[i] = *gpu;
        });
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    // Pointer equality: every thread must have received the very same context object, not merely
    // equal ones.
    for (const auto& gpu : seen) EXPECT_EQ(gpu, seen[0]);
    // After creation, existing() hands back that same object without creating another.
    EXPECT_EQ(GpuInstance::existing(), seen[0]);
}

TEST_F(GpuInstanceTest, DeviceLimitsAndModulesOnTheSoftwareAdapter) {
    auto gpu = GpuInstance::get();
    ASSERT_TRUE(gpu.ok()) << gpu.error().message;
    const GpuInstance& g = **gpu;
    // The test environment runs on a CPU (software) adapter with validation on; if another type is
    // picked, its name is printed.
    EXPECT_EQ(g.adapter_info().type, VK_PHYSICAL_DEVICE_TYPE_CPU) << g.adapter_info().name;
    EXPECT_TRUE(g.validation_enabled());
    // These are lower bounds the rest of the code can rely on; for example, max_buffer_size must
    // be at least 1 << 28 = 256 MiB.
    EXPECT_GE(g.limits().max_texture_dimension_2d, 4096u);
    EXPECT_GE(g.limits().max_texture_array_layers, 256u);
    EXPECT_GE(g.limits().max_buffer_size, uint64_t{1} << 28);
    // Every converter and preview shader value from 0 up to its count must map to a created
    // module.
    for (int i = 0; i < kConverterShaderCount; ++i)
        EXPECT_NE(g.converter_module(static_cast<ConverterShader>(i)), VK_NULL_HANDLE);
    for (int i = 0; i < kPreviewShaderCount; ++i)
        EXPECT_NE(g.preview_module(static_cast<PreviewShader>(i)), VK_NULL_HANDLE);
    EXPECT_TRUE(g.format_features(VK_FORMAT_BC7_UNORM_BLOCK) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT);
    // ~0u allows every memory type, so this asks whether any type is both host visible and host
    // coherent.
    EXPECT_TRUE(g.memory_type(~0u, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT));
}

// Every vertex and fragment stage of the preview pairs up with the vertex
// layouts the renderer uses; the validation layer checks the interfaces
// between stages, the descriptor sets and the vertex attributes.
TEST_F(GpuInstanceTest, PreviewStagesLinkIntoPipelines) {
    auto gpu_result = GpuInstance::get();
    ASSERT_TRUE(gpu_result.ok()) << gpu_result.error().message;
    const GpuInstance& gpu = **gpu_result;
    VkDevice device = gpu.device();

    // Group 0: the camera uniform; group 1: the albedo texture and sampler.
    VkDescriptorSetLayoutBinding camera_binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                                VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    // Set 1 holds the texture and the sampler as separate descriptors at bindings 0 and 1, seen
    // only by the fragment stage.
    VkDescriptorSetLayoutBinding material_bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
    };
    VkOwned<VkDescriptorSetLayout> camera_layout, material_layout;
    EXPECT_EQ(create_set_layout(gpu, std::span(&camera_binding, 1), camera_layout), VK_SUCCESS);
    EXPECT_EQ(create_set_layout(gpu, material_bindings, material_layout), VK_SUCCESS);
    // The array order fixes the set numbers: the camera layout becomes set 0 and the material
    // layout set 1.
    VkDescriptorSetLayout set_layouts[2] = {camera_layout.get(), material_layout.get()};
    VkOwned<VkPipelineLayout> layout;
    ASSERT_EQ(create_pipeline_layout(gpu, set_layouts, layout), VK_SUCCESS);

    // Value-initialised, so every field not set below, such as flags, is zero.
    VkAttachmentDescription attachments[2] = {};
    attachments[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    // Four samples, matching state.samples below; a pipeline's sample count must match its subpass
    // attachments.
    attachments[0].samples = VK_SAMPLE_COUNT_4_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // The depth attachment copies the colour one, keeping four samples and the same load and store
    // ops; only format and final layout change.
    attachments[1] = attachments[0];
    attachments[1].format = VK_FORMAT_D32_SFLOAT;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference color_ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth_ref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &color_ref;
    subpass.pDepthStencilAttachment = &depth_ref;
    auto pass_info = vk_info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    pass_info.attachmentCount = 2;
    pass_info.pAttachments = attachments;
    pass_info.subpassCount = 1;
    pass_info.pSubpasses = &subpass;
    VkRenderPass pass_handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateRenderPass(device, &pass_info, nullptr, &pass_handle), VK_SUCCESS);
    // From here the render pass is owned and destroyed with vkDestroyRenderPass when pass leaves
    // scope.
    VkOwned<VkRenderPass> pass(device, pass_handle, vkDestroyRenderPass);

    struct Attribute {
        VkFormat format;
        uint32_t offset;
    };
    // Each case is one vertex/fragment pairing plus the vertex buffer layout and topology its
    // stages are drawn with.
    struct Case {
        PreviewShader vertex, fragment;
        uint32_t stride;
        std::vector<Attribute> attributes;
        VkPrimitiveTopology topology;
    };
    const VkFormat v3 = VK_FORMAT_R32G32B32_SFLOAT, v2 = VK_FORMAT_R32G32_SFLOAT;
    const VkPrimitiveTopology triangles = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, lines = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    // Strides are the packed attribute sizes: 32 = two vec3 (12 each) + one vec2 (8), 24 = two
    // vec3, 12 = one vec3, 20 = vec3 + vec2. Each offset is the running total before that
    // attribute.
    const Case cases[] = {
        {PreviewShader::VsMain, PreviewShader::FsMain, 32, {{v3, 0}, {v3, 12}, {v2, 24}}, triangles},
        {PreviewShader::VsMain, PreviewShader::FsMainNocull, 32, {{v3, 0}, {v3, 12}, {v2, 24}}, triangles},
        {PreviewShader::VsGridMain, PreviewShader::FsGridMain, 24, {{v3, 0}, {v3, 12}}, lines},
        {PreviewShader::VsBoneMain, PreviewShader::FsBoneMain, 12, {{v3, 0}}, lines},
        {PreviewShader::VsImageMain, PreviewShader::FsImageMain, 20, {{v3, 0}, {v2, 12}}, triangles},
        {PreviewShader::VsImageMain, PreviewShader::FsImageGrayscale, 20, {{v3, 0}, {v2, 12}}, triangles},
    };
    for (const auto& c : cases) {
        std::vector<VkVertexInputAttributeDescription> attributes;
        // Attribute i becomes shader location i, and all attributes read from binding 0.
        for (uint32_t i = 0; i < c.attributes.size(); ++i)
            attributes.push_back({i, 0, c.attributes[i].format, c.attributes[i].offset});
        GraphicsPipelineState state;
        state.vertex = gpu.preview_module(c.vertex);
        state.fragment = gpu.preview_module(c.fragment);
        state.vertex_stride = c.stride;
        state.attributes = attributes;
        state.topology = c.topology;
        state.polygon_mode = VK_POLYGON_MODE_LINE;  // the wireframe mode needs the enabled feature
        state.front_face = VK_FRONT_FACE_CLOCKWISE;
        // Must equal the four samples of the render pass attachments.
        state.samples = VK_SAMPLE_COUNT_4_BIT;
        state.depth_compare = VK_COMPARE_OP_LESS;
        state.layout = layout.get();
        state.render_pass = pass.get();
        VkOwned<VkPipeline> pipeline;
        // Validation reports mismatched stage interfaces, descriptors or attributes, and the
        // shader labels name the failing pair in the message.
        EXPECT_EQ(create_graphics_pipeline(gpu, state, VK_NULL_HANDLE, pipeline), VK_SUCCESS)
            << shader_label(c.vertex) << " + " << shader_label(c.fragment);
    }
}

}  // namespace
}  // namespace kelvor

namespace kelvor {
namespace {

// The validation layer's errors reach the count that GPU tests check: a
// sampler with anisotropy on a device that did not enable it is invalid.
TEST(GpuValidation, ErrorsAreCounted) {
    auto gpu = GpuInstance::get();
    ASSERT_TRUE(gpu.ok()) << gpu.error().message;
    ASSERT_TRUE((*gpu)->validation_enabled());
    // The count is compared with its value before the call, since earlier tests in the same
    // process may already have added errors.
    const uint64_t before = (*gpu)->validation_error_count();
    auto info = vk_info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    // Anisotropy is requested although the device did not enable it, which makes this create call
    // invalid.
    info.anisotropyEnable = VK_TRUE;
    info.maxAnisotropy = 4.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    // The driver may still create the sampler. It is then destroyed so it does not outlive the
    // test, and the call's result is not asserted.
    if (vkCreateSampler((*gpu)->device(), &info, nullptr, &sampler) == VK_SUCCESS)
        vkDestroySampler((*gpu)->device(), sampler, nullptr);
    // The error must have reached both the counter and the stored messages.
    EXPECT_GT((*gpu)->validation_error_count(), before);
    EXPECT_FALSE((*gpu)->validation_messages().empty());
}

}  // namespace
}  // namespace kelvor

namespace kelvor {
namespace {

// The preview's vertex stages take clip space with y pointing up; drawn with a
// viewport of negative height (as the viewport renderer does), geometry in
// the upper half of clip space lands in the top rows of the read-back, and a
// triangle that is clockwise on screen is front-facing for a pipeline with
// clockwise front faces (as the mesh pipelines use).
TEST_F(GpuInstanceTest, PreviewClipSpacePointsUpAndKeepsWinding) {
    auto gpu_result = GpuInstance::get();
    ASSERT_TRUE(gpu_result.ok()) << gpu_result.error().message;
    const GpuInstance& gpu = **gpu_result;
    VkDevice device = gpu.device();
    // An 8×8 target keeps the read-back small: 8 × 8 × 4 = 256 bytes.
    constexpr uint32_t kSize = 8;

    // Camera uniform: every matrix identity.
    std::vector<float> camera(352 / 4, 0.0f);
    // The buffer holds 88 floats. Five 4×4 identity matrices start at float 4, and i * 5 walks
    // each diagonal (0, 5, 10, 15), so indices 4 to 83 are filled and the rest stay zero.
    for (int m = 0; m < 5; ++m)
        for (int i = 0; i < 4; ++i) camera[4 + m * 16 + i * 5] = 1.0f;
    GpuBuffer camera_buffer;
    // A host-visible buffer of 352 bytes, filled from the CPU with all 88 floats.
    ASSERT_EQ(create_host_buffer(gpu, 352, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 0, camera_buffer), VK_SUCCESS);
    ASSERT_EQ(write_host_memory(gpu, camera_buffer.memory.get(), camera.data(), 352), VK_SUCCESS);

    // Grid vertices (position, colour): the upper half of clip space as two
    // clockwise triangles in red, the lower half as two counter-clockwise
    // triangles in green, which culling removes.
    const float r[3] = {1, 0, 0}, g[3] = {0, 1, 0};
    std::vector<float> vertices;
    // Each vertex is six floats: position at depth 0.5, then colour. This matches the 24-byte
    // stride and the offsets 0 and 12 of the pipeline below.
    auto add = [&](float x, float y, const float* c) { vertices.insert(vertices.end(), {x, y, 0.5f, c[0], c[1], c[2]}); };
    // The red triangles cover clip y from 0 to 1, the upper half.
    add(-1, 0, r), add(-1, 1, r), add(1, 1, r);
    add(-1, 0, r), add(1, 1, r), add(1, 0, r);
    // The green triangles cover y from -1 to 0 and are wound the other way, so back-face culling
    // must drop them and leave the clear colour in the lower rows.
    add(-1, -1, g), add(1, -1, g), add(1, 0, g);
    add(-1, -1, g), add(1, 0, g), add(-1, 0, g);
    GpuBuffer vertex_buffer;
    // 12 vertices × 6 floats × 4 bytes = 288 bytes.
    ASSERT_EQ(create_host_buffer(gpu, vertices.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 0, vertex_buffer),
              VK_SUCCESS);
    ASSERT_EQ(write_host_memory(gpu, vertex_buffer.memory.get(), vertices.data(), vertices.size() * 4), VK_SUCCESS);

    GpuImage target;
    // Single-sampled, and usable both as a colour attachment and as the source of the copy into
    // the read-back buffer.
    ASSERT_EQ(create_image_2d(gpu, VK_FORMAT_R8G8B8A8_UNORM, kSize, kSize,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                              VK_SAMPLE_COUNT_1_BIT, target),
              VK_SUCCESS);
    VkOwned<VkImageView> view;
    ASSERT_EQ(create_view_2d(gpu, target.get(), VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, view), VK_SUCCESS);
    GpuBuffer readback;
    // Holds tightly packed RGBA8 pixels: 256 bytes, with rows 32 bytes apart.
    ASSERT_EQ(create_host_buffer(gpu, kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0, readback), VK_SUCCESS);

    const VkSubpassDependency after = copy_after_pass_dependency();
    VkOwned<VkRenderPass> pass;
    ASSERT_EQ(create_readback_pass(gpu, VK_FORMAT_R8G8B8A8_UNORM, std::span(&after, 1), pass), VK_SUCCESS);
    VkOwned<VkFramebuffer> framebuffer;
    ASSERT_EQ(create_framebuffer(gpu, pass.get(), view.get(), kSize, kSize, framebuffer), VK_SUCCESS);

    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkOwned<VkDescriptorSetLayout> set_layout;
    // The grid stages get only the camera uniform, at set 0 binding 0.
    ASSERT_EQ(create_set_layout(gpu, std::span(&binding, 1), set_layout), VK_SUCCESS);
    const VkDescriptorSetLayout set_layout_handle = set_layout.get();
    VkOwned<VkPipelineLayout> layout;
    ASSERT_EQ(create_pipeline_layout(gpu, std::span(&set_layout_handle, 1), layout), VK_SUCCESS);

    // Sized for exactly one set holding one uniform-buffer descriptor.
    VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
    auto pool_info = vk_info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &pool_size;
    VkDescriptorPool pool_handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorPool(device, &pool_info, nullptr, &pool_handle), VK_SUCCESS);
    VkOwned<VkDescriptorPool> pool(device, pool_handle, vkDestroyDescriptorPool);
    auto set_info = vk_info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    set_info.descriptorPool = pool.get();
    set_info.descriptorSetCount = 1;
    set_info.pSetLayouts = &set_layout_handle;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // The set is freed together with its pool, so it needs no owner of its own.
    ASSERT_EQ(vkAllocateDescriptorSets(device, &set_info, &set), VK_SUCCESS);
    // Binds the whole 352-byte camera buffer from offset 0.
    VkDescriptorBufferInfo buffer_info{camera_buffer.get(), 0, 352};
    auto write = vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    write.pBufferInfo = &buffer_info;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    // The pipeline is built by hand, which lets this test set its own viewport, culling mode and
    // front face.
    VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
         gpu.preview_module(PreviewShader::VsGridMain), kShaderEntryPoint, nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
         gpu.preview_module(PreviewShader::FsGridMain), kShaderEntryPoint, nullptr},
    };
    // 24-byte stride: position at location 0 (offset 0) and colour at location 1 (offset 12).
    VkVertexInputBindingDescription vertex_binding{0, 24, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                       {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12}};
    auto vertex_input =
        vk_info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    vertex_input.vertexBindingDescriptionCount = 1;
    vertex_input.pVertexBindingDescriptions = &vertex_binding;
    vertex_input.vertexAttributeDescriptionCount = 2;
    vertex_input.pVertexAttributeDescriptions = attributes;
    auto assembly =
        vk_info<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Origin y = 8 with height -8 flips y. Clip y = 1 maps to framebuffer row 0 and y = -1 to row
    // 8, so clip y from 0 to 1 covers rows 0 to 3.
    const VkViewport viewport{0, float(kSize), float(kSize), -float(kSize), 0, 1};
    const VkRect2D scissor{{0, 0}, {kSize, kSize}};
    auto viewport_state = vk_info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport_state.viewportCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.scissorCount = 1;
    viewport_state.pScissors = &scissor;
    auto raster =
        vk_info<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Back faces are culled and clockwise counts as front, so only the red triangles should be
    // drawn.
    raster.cullMode = VK_CULL_MODE_BACK_BIT;
    raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    auto multisample =
        vk_info<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    // One sample, matching the single-sampled target, so no resolve is needed.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    // 0xF sets the R, G, B and A write bits; with blending off, fragments overwrite the clear
    // colour.
    blend.colorWriteMask = 0xF;
    auto blend_state =
        vk_info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend_state.attachmentCount = 1;
    blend_state.pAttachments = &blend;
    auto pipeline_info = vk_info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    pipeline_info.stageCount = 2;
    pipeline_info.pStages = stages;
    pipeline_info.pVertexInputState = &vertex_input;
    pipeline_info.pInputAssemblyState = &assembly;
    pipeline_info.pViewportState = &viewport_state;
    pipeline_info.pRasterizationState = &raster;
    pipeline_info.pMultisampleState = &multisample;
    pipeline_info.pColorBlendState = &blend_state;
    pipeline_info.layout = layout.get();
    pipeline_info.renderPass = pass.get();
    VkPipeline pipeline_handle = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &pipeline_handle),
              VK_SUCCESS);
    VkOwned<VkPipeline> pipeline(device, pipeline_handle, vkDestroyPipeline);

    // Everything goes into one command buffer: clear and draw, then the copy to the buffer, then
    // the host barrier.
    ASSERT_EQ(run_commands(gpu,
                           [&](VkCommandBuffer commands) {
                               VkClearValue clear{};
                               // Blue marks pixels that no triangle covered, which is what the
                               // culled lower half must show.
                               clear.color = {{0.0f, 0.0f, 1.0f, 1.0f}};
                               auto begin = vk_info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
                               begin.renderPass = pass.get();
                               begin.framebuffer = framebuffer.get();
                               begin.renderArea = scissor;
                               begin.clearValueCount = 1;
                               begin.pClearValues = &clear;
                               vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
                               vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.get());
                               vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout.get(), 0, 1,
                                                       &set, 0, nullptr);
                               VkBuffer vb = vertex_buffer.get();
                               VkDeviceSize offset = 0;
                               vkCmdBindVertexBuffers(commands, 0, 1, &vb, &offset);
                               // 12 vertices make four triangles, and culling should keep only the
                               // two red ones.
                               vkCmdDraw(commands, 12, 1, 0, 0);
                               vkCmdEndRenderPass(commands);
                               VkBufferImageCopy region{};
                               region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                               region.imageExtent = {kSize, kSize, 1};
                               // The copy reads the target in TRANSFER_SRC_OPTIMAL, so the
                               // readback pass must leave the image in that layout. With
                               // bufferRowLength 0, the rows land tightly packed.
                               vkCmdCopyImageToBuffer(commands, target.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                      readback.get(), 1, &region);
                               // Makes the copy's transfer writes visible to host reads before the
                               // pixels are read from mapped memory.
                               auto barrier = vk_info<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
                               barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                               barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
                               vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                    VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0,
                                                    nullptr);
                           }),
              VK_SUCCESS);
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    ASSERT_EQ(read_host_memory(gpu, readback.memory.get(), pixels.data(), pixels.size()), VK_SUCCESS);
    // Row y starts at byte y × 32, and only its first pixel is compared.
    for (uint32_t y = 0; y < kSize; ++y) {
        const uint8_t* p = &pixels[y * kSize * 4];
        // Rows 0 to 3 must be red and rows 4 to 7 the blue clear colour; green anywhere would mean
        // culling or winding went the other way.
        const std::vector<uint8_t> want = y < kSize / 2 ? std::vector<uint8_t>{255, 0, 0, 255}
                                                        : std::vector<uint8_t>{0, 0, 255, 255};
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), want) << "row " << y;
    }
}

}  // namespace
}  // namespace kelvor
