#pragma once
// The GPU side of the viewport renderer, shared by its source files.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <volk.h>

#include "kelvor/gpu/gpu_instance.hpp"
#include "kelvor/gpu/gpu_objects.hpp"
#include "kelvor/gpu/texture_format.hpp"
#include "kelvor/gpu/vk_owned.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/texture/image.hpp"
#include "kelvor/texture/image_format.hpp"
#include "kelvor/viewport/viewport_renderer.hpp"

namespace kelvor {

// The pipelines of the renderers, one per variant; every mesh, image and
// skeleton shares them (made once per GPU instance).
enum class PipelineVariant : uint8_t {
    MeshFillCulled,    // meshes
    MeshLinesCulled,   // meshes, wireframe
    MeshFillTwoSided,  // hair
    MeshLinesTwoSided, // hair, wireframe
    Grid,
    Bones,
    Image,
    ImageGrayscale,
};
inline constexpr size_t kPipelineVariantCount = 8;

// A sampled texture with its default view. A texture bound to its image's
// own frame in place holds that frame, which outlives the image and view.
struct Texture {
    ImageFrame pixels;
    GpuImage image;
    VkOwned<VkImageView> view;
};

// Vertex and index buffers that consecutive meshes of a model share, each
// mesh a range of both: one allocation for many meshes, and a frame binds
// them once for all of those meshes.
struct MeshBuffers {
    GpuBuffer vertices;  // 32-byte vertices: position, normal, uv
    GpuBuffer indices;   // three u32 per face, relative to the mesh's first vertex
};

struct RenderMesh {
    size_t buffers = 0;          // index into the model's MeshBuffers
    int32_t first_vertex = 0;    // the mesh's range in them
    uint32_t first_index = 0;
    VkDescriptorSet material = VK_NULL_HANDLE;
    bool two_sided = false;  // hair: nothing culled, lit on both sides
    uint32_t vertex_count = 0;  // 0 (or no faces): nothing of it is drawn
    uint32_t face_count = 0;
};

struct RenderSkeleton {
    GpuBuffer lines;  // two positions per bone
    uint32_t bone_count = 0;
};

struct ModelContent {
    std::vector<Texture> textures;
    VkOwned<VkDescriptorPool> pool;
    std::vector<MeshBuffers> buffers;
    std::vector<RenderMesh> meshes;
    std::optional<RenderSkeleton> skeleton;
    bool srgb = false;
};

struct RenderImage {
    Texture texture;
    VkOwned<VkDescriptorPool> pool;
    VkDescriptorSet material = VK_NULL_HANDLE;
    GpuBuffer quad;  // six 20-byte vertices
    bool grayscale = false;
    uint32_t width = 0;
    uint32_t height = 0;
    ImageFormat format = ImageFormat::UNKNOWN;
};

struct MaterialImageEntry {
    std::unique_ptr<RenderImage> image;  // null: not displayable
    uint32_t width = 0;
    uint32_t height = 0;
    ImageFormat source_format = ImageFormat::UNKNOWN;
    MaterialTextureUsage usage = MaterialTextureUsage::Unknown;
};

struct MaterialImagesContent {
    std::vector<MaterialImageEntry> entries;
    size_t index = 0;

    const MaterialImageEntry* shown() const { return index < entries.size() ? &entries[index] : nullptr; }
};

using ContentData = std::variant<std::monostate, RenderImage, MaterialImagesContent, ModelContent>;

// The render targets at one size.
struct Targets {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t padded_row = 0;  // width x 4 rounded up to a multiple of 256
    GpuImage color;           // 4 samples
    GpuImage depth;           // 4 samples
    GpuImage resolve;         // 1 sample, copied out
    VkOwned<VkImageView> color_view;
    VkOwned<VkImageView> depth_view;
    VkOwned<VkImageView> resolve_view;
    VkOwned<VkFramebuffer> framebuffer;
    GpuBuffer readback;
    const uint8_t* readback_bytes = nullptr;  // mapped for the buffer's life
};

// How a submission that was waited for ended.
enum class WaitOutcome : uint8_t { Done, TimedOut, Lost, Failed };

struct ViewportRenderer::Impl {
    std::shared_ptr<GpuInstance> gpu;
    VkDevice device = VK_NULL_HANDLE;

    VkOwned<VkRenderPass> render_pass;
    VkOwned<VkPipelineCache> pipeline_cache;
    VkOwned<VkDescriptorSetLayout> camera_layout;
    VkOwned<VkDescriptorSetLayout> material_layout;
    VkOwned<VkPipelineLayout> camera_pipeline_layout;
    VkOwned<VkPipelineLayout> material_pipeline_layout;
    VkOwned<VkSampler> model_sampler;  // repeat
    VkOwned<VkSampler> image_sampler;  // clamp to edge
    VkOwned<VkDescriptorPool> camera_pool;
    VkDescriptorSet camera_set = VK_NULL_HANDLE;
    GpuBuffer camera_buffer;
    void* camera_mapped = nullptr;
    GpuBuffer grid_buffer;

    VkOwned<VkCommandPool> command_pool;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkOwned<VkFence> frame_fence;
    bool frame_pending = false;  // the last frame's submission has not been seen to finish

    std::shared_ptr<Targets> targets;  // null when the targets could not be made
    std::shared_ptr<ContentData> content = std::make_shared<ContentData>();

    // Uploads that were given up on while the GPU still ran them, with what they use.
    struct Pending {
        VkOwned<VkCommandPool> pool;
        VkOwned<VkFence> fence;
        std::vector<std::shared_ptr<void>> keep;
    };
    std::vector<Pending> pending_uploads;
    // Objects replaced while the GPU may still use them; dropped once it is idle.
    std::vector<std::shared_ptr<void>> retired;
    // The staging buffer of texture uploads, kept for the next upload up to a
    // size; not reused while an upload that was given up on may still read it.
    std::shared_ptr<GpuBuffer> staging;
    uint64_t staging_size = 0;
    bool lost = false;

    ~Impl();

    // Drops finished uploads and, once nothing is in flight, the retired objects.
    // Returns false when the device was found lost.
    bool collect();
    bool idle() const { return !frame_pending && pending_uploads.empty(); }
    // Keeps `object` alive until the GPU is idle.
    void retire(std::shared_ptr<void> object);
    // Waits for all GPU work of this renderer up to `limit`; true when it finished.
    bool wait_all(std::chrono::nanoseconds limit);

    VkPipeline pipeline(PipelineVariant variant);

    // Records commands into a one-off command buffer, submits them and waits
    // up to `limit`. On time-out the objects in `keep` stay alive until the
    // submission ends.
    WaitOutcome run_once(const std::function<void(VkCommandBuffer)>& record, std::chrono::nanoseconds limit,
                         std::vector<std::shared_ptr<void>> keep);

    // A host-visible buffer of `size` bytes filled by `fill` through a mapping.
    VkResult make_buffer(uint64_t size, VkBufferUsageFlags usage, const std::function<void(uint8_t*)>& fill,
                         GpuBuffer& out);
};

// The texture of one image by the material texture rule, and where its
// bytes come from. Unsupported for formats that cannot be sampled as float
// colours (integer, stencil, depth, formats without a GPU twin or that the
// device cannot filter); Failed for an image without frames or a texture the
// device cannot hold.
struct TextureUpload {
    std::shared_ptr<Texture> texture;
    GpuTextureFormat format{};
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* bytes = nullptr;  // the top level of the image's first frame
    uint64_t size = 0;
    bool in_place = false;             // the texture is bound to the frame itself: nothing to copy
    VkBuffer source = VK_NULL_HANDLE;  // the frame's bytes imported in place, or the staging buffer
    uint64_t offset = 0;               // of the bytes in `source`
};
// Where the device can sample the image's first frame where it lies, the
// texture is bound to it and takes the frame from the image (left empty);
// otherwise the image is untouched and its bytes are copied at the upload.
Result<TextureUpload, ContentError> prepare_texture(ViewportRenderer::Impl& impl, Image& image);
// Copies the textures' bytes to the GPU in one submission (the images of
// the textures not bound in place must still be alive) and leaves them ready
// for sampling; waits for the copy without the frame's limit.
WaitOutcome upload_textures(ViewportRenderer::Impl& impl, std::vector<TextureUpload>& uploads);

// Whether a texture format holds a single channel (drawn grey).
bool single_channel(GpuTextureFormat format);

// A bind group of the material layout: the view at binding 0, the sampler at 1.
VkDescriptorSet write_material_set(ViewportRenderer::Impl& impl, VkDescriptorPool pool, VkImageView view,
                                   VkSampler sampler);
// A descriptor pool for `sets` material bind groups.
VkResult make_material_pool(ViewportRenderer::Impl& impl, uint32_t sets, VkOwned<VkDescriptorPool>& out);

}  // namespace kelvor
