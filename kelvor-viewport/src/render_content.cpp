// Content of the viewport: models (meshes, hair ribbons, bone lines and their
// material textures), single images and a material's image list.

#include <algorithm>
#include <cstring>
#include <chrono>
#include <limits>
#include <numeric>

#include "kelvor/texture/gpu_converter.hpp"
#include "viewport_internal.hpp"

namespace kelvor {
namespace {

constexpr uint8_t kDefaultGrey = 161;

// The 4 x 4 opaque grey image that stands in for a missing or unusable texture.
Result<Image, ContentError> default_material_image() {
    auto image = Image::create(4, 4, 1, ImageFormat::R8G8B8A8_UNORM);
    if (!image) return err(ContentError::Failed);
    auto frame = image->create_frame();
    if (!frame) return err(ContentError::Failed);
    for (size_t i = 0; i < frame->size(); i += 4) {
        (*frame)[i] = kDefaultGrey;
        (*frame)[i + 1] = kDefaultGrey;
        (*frame)[i + 2] = kDefaultGrey;
        (*frame)[i + 3] = 255;
    }
    return std::move(*image);
}

// Matrices taking the model's up axis to the viewport's y-up world.
Matrix4x4 up_axis_matrix(UpAxis axis) {
    Matrix4x4 m;
    if (axis == UpAxis::X) m.m = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (axis == UpAxis::Z) m.m = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    return m;
}

void put_vertex(uint8_t* out, Vector3 position, Vector3 normal, Vector2 uv) {
    const float v[8] = {position.x, position.y, position.z, normal.x, normal.y, normal.z, uv.x, uv.y};
    std::memcpy(out, v, sizeof v);
}

// Vertices (32 bytes each) and triangles of a hair's ribbons, ready for upload.
struct MeshData {
    std::vector<uint8_t> vertices;
    std::vector<uint32_t> indices;
};

// A ribbon 0.01 units high along z for every segment of every strand, lit on
// both sides. Strands that need particles the hair does not hold end there.
MeshData hair_ribbons(const Hair& hair) {
    MeshData out;
    const Vector3 off{0.0f, 0.0f, 0.01f};
    const size_t particles = hair.particles.size();
    size_t k = 0;
    bool complete = true;
    for (uint32_t segments : hair.segments) {
        for (uint32_t s = 0; s < segments; ++s) {
            if (k + 1 >= particles) {
                complete = false;
                break;
            }
            const Vector3 p0 = hair.particles[k];
            const Vector3 p1 = hair.particles[k + 1];
            k += 1;
            const Vector3 d = normalize_guarded(p1 - p0);
            const Vector3 e1 = off;
            const Vector3 e2 = p1 + off - p0;
            const Vector3 n1 = normalize_guarded(cross(e1, d));
            const Vector3 n2 = normalize_guarded(cross(e2, d));
            const uint32_t base = static_cast<uint32_t>(out.vertices.size() / 32);
            out.vertices.resize(out.vertices.size() + 6 * 32);
            uint8_t* o = out.vertices.data() + size_t{base} * 32;
            put_vertex(o + 0 * 32, p0, n1, {});
            put_vertex(o + 1 * 32, p1, n1, {});
            put_vertex(o + 2 * 32, p0 + off, n1, {});
            put_vertex(o + 3 * 32, p0, n2, {});
            put_vertex(o + 4 * 32, p1, n2, {});
            put_vertex(o + 5 * 32, p1 + off, n2, {});
            out.indices.insert(out.indices.end(), {base, base + 1, base + 2, base + 3, base + 4, base + 5});
        }
        if (!complete) break;
        k += 1;
    }
    return out;
}

// The bone lines: each bone's world position to its parent's, or to the
// origin for a root (and for a parent index outside the bone list).
std::vector<float> bone_lines(const Skeleton& skeleton) {
    std::vector<float> out;
    out.reserve(skeleton.bones.size() * 6);
    const size_t count = skeleton.bones.size();
    for (const Bone& bone : skeleton.bones) {
        const Vector3 p = bone.world_position;
        Vector3 q{};
        if (bone.parent >= 0 && static_cast<size_t>(bone.parent) < count)
            q = skeleton.bones[static_cast<size_t>(bone.parent)].world_position;
        out.insert(out.end(), {p.x, p.y, p.z, q.x, q.y, q.z});
    }
    return out;
}

std::array<float, 30> image_quad(uint32_t width, uint32_t height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    return {-1, -1, 0, 0, 0,  //
            w,  -1, 0, 1, 0,  //
            w,  h,  0, 1, 1,  //
            -1, -1, 0, 0, 0,  //
            w,  h,  0, 1, 1,  //
            -1, h,  0, 0, 1};
}

}  // namespace

bool single_channel(GpuTextureFormat format) {
    const std::string_view name = gpu_format_info(format).name;
    if (name.starts_with("bc4")) return true;
    return name.size() >= 2 && name[0] == 'r' && name[1] >= '0' && name[1] <= '9';
}

Result<TextureUpload, ContentError> prepare_texture(ViewportRenderer::Impl& g, Image& image) {
    if (is_integer_or_stencil(image.format())) return err(ContentError::Unsupported);
    auto format = to_texture_format(image.format());
    if (!format) return err(ContentError::Unsupported);
    const GpuTextureFormatInfo& info = gpu_format_info(*format);
    // Only colours sampled as floats fit the material's filtering texture slot.
    const VkFormatFeatureFlags needed =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    if (info.kind != GpuSampleKind::Float || info.block_bytes == 0 ||
        (g.gpu->format_features(info.vk_format) & needed) != needed)
        return err(ContentError::Unsupported);
    if (image.frame_count() == 0) return err(ContentError::Failed);
    const uint32_t width = image.width(), height = image.height();
    const GpuLimits& limits = g.gpu->limits();
    if (width == 0 || height == 0 || width > limits.max_texture_dimension_2d ||
        height > limits.max_texture_dimension_2d)
        return err(ContentError::Failed);
    // Block-compressed images of any side are accepted: the copy of the last
    // partial block ends at the image's edge.
    const uint64_t bytes = gpu_bytes_per_row(*format, width) * gpu_block_rows(*format, height);
    auto& frame = image.frame(0);
    if (bytes > frame.size() || bytes > limits.max_buffer_size) return err(ContentError::Failed);

    TextureUpload up;
    up.texture = std::make_shared<Texture>();
    up.format = *format;
    up.width = width;
    up.height = height;
    up.bytes = frame.data();
    up.size = bytes;
    // Sampled where the frame lies when the device can: a large image then
    // costs neither a second copy of its pixels nor the fresh memory for it.
    up.in_place = import_host_image(*g.gpu, info.vk_format, width, height, VK_IMAGE_USAGE_SAMPLED_BIT, needed,
                                    frame.bytes(), gpu_bytes_per_row(*format, width), up.texture->image);
    if ((!up.in_place && create_image_2d(*g.gpu, info.vk_format, width, height,
                                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                         VK_SAMPLE_COUNT_1_BIT, up.texture->image) != VK_SUCCESS) ||
        create_view_2d(*g.gpu, up.texture->image.get(), info.vk_format, VK_IMAGE_ASPECT_COLOR_BIT, up.texture->view) !=
            VK_SUCCESS)
        return err(ContentError::Failed);
    // The vector's buffer moves with the frame: the texels stay where they are.
    if (up.in_place) up.texture->pixels = std::move(frame);
    return up;
}

namespace {

// Staging buffers up to this size are kept for the next upload.
constexpr uint64_t kKeptStagingBytes = uint64_t{64} << 20;

void record_uploads(VkCommandBuffer cb, uint32_t queue_family, std::span<const TextureUpload> uploads) {
    // Textures bound in place hold their texels already (written by the
    // host before the submission): the queue only takes them over.
    std::vector<VkImageMemoryBarrier> barriers;
    for (const auto& u : uploads)
        if (u.in_place) barriers.push_back(host_image_acquire(u.texture->image.get(), queue_family));
    if (!barriers.empty())
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                             nullptr, 0, nullptr, static_cast<uint32_t>(barriers.size()), barriers.data());
    barriers.clear();
    for (const auto& u : uploads)
        if (!u.in_place)
            barriers.push_back(image_barrier(u.texture->image.get(), VK_IMAGE_LAYOUT_UNDEFINED,
                                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT));
    if (barriers.empty()) return;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, static_cast<uint32_t>(barriers.size()), barriers.data());
    for (const auto& u : uploads) {
        if (u.in_place) continue;
        VkBufferImageCopy region{};
        region.bufferOffset = u.offset;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {u.width, u.height, 1};
        vkCmdCopyBufferToImage(cb, u.source, u.texture->image.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
    }
    barriers.clear();
    for (const auto& u : uploads)
        if (!u.in_place)
            barriers.push_back(image_barrier(u.texture->image.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                                             VK_ACCESS_SHADER_READ_BIT));
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                         nullptr, static_cast<uint32_t>(barriers.size()), barriers.data());
}

}  // namespace

WaitOutcome upload_textures(ViewportRenderer::Impl& g, std::vector<TextureUpload>& uploads) {
    if (uploads.empty()) return WaitOutcome::Done;
    // Where the device takes host memory, a texture bound in place needs no
    // copy, and the others are copied straight from the decoded frame
    // (imported in place): this thread copies nothing and only waits for the
    // GPU's copy. The others share one staging buffer; each part starts on a
    // multiple of 16, which suits every texel block.
    std::vector<std::shared_ptr<HostImport>> imports;
    uint64_t total = 0;
    for (auto& u : uploads) {
        if (u.in_place) continue;
        const uint64_t block = gpu_format_info(u.format).block_bytes;
        auto imported = std::make_shared<HostImport>();
        if (import_host_bytes(*g.gpu, std::span(u.bytes, u.size), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                              std::lcm<uint64_t>(4, block), *imported)) {
            u.source = imported->get();
            u.offset = imported->offset;
            imports.push_back(std::move(imported));
            continue;
        }
        u.source = VK_NULL_HANDLE;
        u.offset = total;
        total = (total + u.size + 15) / 16 * 16;  // sizes are each below the buffer limit: no overflow
        if (total > g.gpu->limits().max_buffer_size) return WaitOutcome::Failed;
    }
    std::vector<std::shared_ptr<void>> keep;
    if (total > 0) {
        std::shared_ptr<GpuBuffer> staging;
        if (g.staging && g.staging.use_count() == 1 && g.staging_size >= total) {
            staging = g.staging;
        } else {
            staging = std::make_shared<GpuBuffer>();
            if (create_host_buffer(*g.gpu, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, *staging) != VK_SUCCESS)
                return WaitOutcome::Failed;
            if (total <= kKeptStagingBytes) {
                g.staging = staging;
                g.staging_size = total;
            }
        }
        void* mapped = nullptr;
        if (vkMapMemory(g.device, staging->memory.get(), 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
            return WaitOutcome::Failed;
        for (auto& u : uploads) {
            if (u.in_place || u.source != VK_NULL_HANDLE) continue;
            std::memcpy(static_cast<uint8_t*>(mapped) + u.offset, u.bytes, u.size);
            u.source = staging->get();
        }
        vkUnmapMemory(g.device, staging->memory.get());
        keep.push_back(staging);
    }
    for (const auto& u : uploads) keep.push_back(u.texture);
    const bool imported = !imports.empty();
    for (auto& i : imports) keep.push_back(std::move(i));
    // An upload is not cut by the frame's wait limit: however long the copy
    // of a large image takes, it ends in the texture.
    const WaitOutcome outcome =
        g.run_once([&](VkCommandBuffer cb) { record_uploads(cb, g.gpu->queue_family(), uploads); },
                   std::chrono::nanoseconds::max(), std::move(keep));
    // The frame's memory is the caller's: the GPU must be done with it
    // before this returns, whatever the wait said.
    if (outcome != WaitOutcome::Done && imported) vkDeviceWaitIdle(g.device);
    return outcome;
}

VkResult make_material_pool(ViewportRenderer::Impl& g, uint32_t sets, VkOwned<VkDescriptorPool>& out) {
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, sets}, {VK_DESCRIPTOR_TYPE_SAMPLER, sets}};
    return create_descriptor_pool(*g.gpu, sets, sizes, out);
}

VkDescriptorSet write_material_set(ViewportRenderer::Impl& g, VkDescriptorPool pool, VkImageView view,
                                   VkSampler sampler) {
    const VkDescriptorSetLayout layout = g.material_layout.get();
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (allocate_descriptor_sets(*g.gpu, pool, std::span(&layout, 1), std::span(&set, 1)) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    const VkDescriptorImageInfo image{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo samp{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkWriteDescriptorSet writes[2];
    writes[0] = vk_info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[0].dstSet = set;
    writes[0].dstBinding = 0;
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    writes[0].pImageInfo = &image;
    writes[1] = writes[0];
    writes[1].dstBinding = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    writes[1].pImageInfo = &samp;
    vkUpdateDescriptorSets(g.device, 2, writes, 0, nullptr);
    return set;
}

// ---------------------------------------------------------------- models

namespace {

// One drawn part of a model before upload: a model mesh (repacked while it
// is written) or a hair's ribbons (made beforehand), with its sizes.
struct MeshSource {
    const Mesh* mesh = nullptr;
    MeshData hair;
    VkDescriptorSet material = VK_NULL_HANDLE;
    bool two_sided = false;
    uint64_t vertices = 0;
    uint64_t faces = 0;
};

size_t vertex_count_of(const Mesh& mesh) { return mesh.vertices.buffer.size() / mesh.vertices.stride(); }

// Faces naming a vertex the mesh does not have are left out, so the GPU
// never reads outside the mesh's vertices.
bool face_within(const Face& f, size_t count) { return f.i0 < count && f.i1 < count && f.i2 < count; }

MeshSource mesh_source(const Mesh& mesh, VkDescriptorSet material) {
    MeshSource source;
    source.mesh = &mesh;
    source.material = material;
    source.vertices = vertex_count_of(mesh);
    for (const Face& f : mesh.faces) source.faces += face_within(f, source.vertices) ? 1 : 0;
    return source;
}

MeshSource hair_source(const Hair& hair, VkDescriptorSet material) {
    MeshSource source;
    source.hair = hair_ribbons(hair);
    source.material = material;
    source.two_sided = true;
    source.vertices = source.hair.vertices.size() / 32;
    source.faces = source.hair.indices.size() / 3;
    return source;
}

// Position, normal and the first uv layer ((0, 0) without one), 32 bytes a vertex.
void write_vertices(const MeshSource& source, uint8_t* out) {
    if (!source.mesh) {
        std::memcpy(out, source.hair.vertices.data(), source.hair.vertices.size());
        return;
    }
    const VertexBuffer& vb = source.mesh->vertices;
    const size_t stride = vb.stride();
    const bool has_uv = vb.uv_layers > 0;
    const uint8_t* src = vb.buffer.data();
    for (uint64_t i = 0; i < source.vertices; ++i, out += 32, src += stride) {
        std::memcpy(out, src, 24);
        if (has_uv)
            std::memcpy(out + 24, src + 24, 8);
        else
            std::memset(out + 24, 0, 8);
    }
}

void write_indices(const MeshSource& source, uint8_t* out) {
    if (!source.mesh) {
        std::memcpy(out, source.hair.indices.data(), source.hair.indices.size() * 4);
        return;
    }
    for (const Face& f : source.mesh->faces) {
        if (!face_within(f, source.vertices)) continue;
        const uint32_t v[3] = {f.i0, f.i1, f.i2};
        std::memcpy(out, v, 12);
        out += 12;
    }
}

// The RenderMeshes of the parts, in order, with their buffers: consecutive
// parts share one vertex and one index buffer while the bytes fit the
// device's buffer limit and the offsets fit the draw's fields. A part with
// no vertices or no faces gets no range and is never drawn.
Result<void, ContentError> upload_meshes(ViewportRenderer::Impl& g, const std::vector<MeshSource>& parts,
                                         ModelContent& m) {
    struct Group {
        uint64_t vertex_bytes = 0;
        uint64_t index_bytes = 0;
        std::vector<size_t> parts;
    };
    const uint64_t limit = g.gpu->limits().max_buffer_size;
    std::vector<Group> groups;
    for (size_t i = 0; i < parts.size(); ++i) {
        const MeshSource& part = parts[i];
        RenderMesh mesh;
        mesh.material = part.material;
        mesh.two_sided = part.two_sided;
        if (part.vertices > std::numeric_limits<uint32_t>::max() ||
            part.faces > std::numeric_limits<uint32_t>::max() / 3)
            return err(ContentError::Failed);
        if (part.vertices != 0 && part.faces != 0) {
            const uint64_t vertex_bytes = part.vertices * 32, index_bytes = part.faces * 12;
            if (vertex_bytes > limit || index_bytes > limit) return err(ContentError::Failed);
            const bool fits = !groups.empty() && groups.back().vertex_bytes + vertex_bytes <= limit &&
                              groups.back().index_bytes + index_bytes <= limit &&
                              groups.back().vertex_bytes / 32 <= uint64_t{std::numeric_limits<int32_t>::max()} &&
                              groups.back().index_bytes / 4 <= uint64_t{std::numeric_limits<uint32_t>::max()};
            if (!fits) groups.emplace_back();
            Group& group = groups.back();
            mesh.buffers = groups.size() - 1;
            mesh.first_vertex = static_cast<int32_t>(group.vertex_bytes / 32);
            mesh.first_index = static_cast<uint32_t>(group.index_bytes / 4);
            mesh.vertex_count = static_cast<uint32_t>(part.vertices);
            mesh.face_count = static_cast<uint32_t>(part.faces);
            group.vertex_bytes += vertex_bytes;
            group.index_bytes += index_bytes;
            group.parts.push_back(i);
        }
        m.meshes.push_back(mesh);
    }
    for (const Group& group : groups) {
        MeshBuffers buffers;
        const auto fill_vertices = [&](uint8_t* out) {
            for (size_t i : group.parts) {
                write_vertices(parts[i], out);
                out += parts[i].vertices * 32;
            }
        };
        const auto fill_indices = [&](uint8_t* out) {
            for (size_t i : group.parts) {
                write_indices(parts[i], out);
                out += parts[i].faces * 12;
            }
        };
        if (g.make_buffer(group.vertex_bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, fill_vertices, buffers.vertices) !=
                VK_SUCCESS ||
            g.make_buffer(group.index_bytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, fill_indices, buffers.indices) !=
                VK_SUCCESS)
            return err(ContentError::Failed);
        m.buffers.push_back(std::move(buffers));
    }
    return {};
}

}  // namespace

Result<void, ContentError> ViewportRenderer::set_preview_model(std::string name, Model model,
                                                              std::vector<std::optional<Image>> images) {
    if (!impl_ || impl_->lost) return err(ContentError::Failed);
    Impl& g = *impl_;
    g.collect();

    auto content = std::make_shared<ContentData>(std::in_place_type<ModelContent>);
    ModelContent& m = std::get<ModelContent>(*content);
    for (const auto& image : images)
        if (image && is_srgb(image->format())) m.srgb = true;

    // Textures: the default grey first, then one per usable image.
    std::vector<TextureUpload> uploads;
    auto grey = default_material_image();
    if (!grey) return err(grey.error());
    {
        auto up = prepare_texture(g, *grey);
        if (!up) return err(ContentError::Failed);
        uploads.push_back(std::move(*up));
    }
    std::vector<size_t> texture_of(images.size(), 0);  // index into uploads; 0 is the default
    for (size_t i = 0; i < images.size(); ++i) {
        if (!images[i]) continue;
        if (auto up = prepare_texture(g, *images[i])) {
            texture_of[i] = uploads.size();
            uploads.push_back(std::move(*up));
        }
    }
    const WaitOutcome outcome = upload_textures(g, uploads);
    images.clear();
    if (outcome != WaitOutcome::Done) {
        note_lost();
        return err(ContentError::Failed);
    }

    // Bind groups: one per texture; entries without a usable image share the default's.
    if (make_material_pool(g, static_cast<uint32_t>(uploads.size()), m.pool) != VK_SUCCESS)
        return err(ContentError::Failed);
    std::vector<VkDescriptorSet> texture_sets;
    for (auto& u : uploads) {
        const VkDescriptorSet set = write_material_set(g, m.pool.get(), u.texture->view.get(), g.model_sampler.get());
        if (set == VK_NULL_HANDLE) return err(ContentError::Failed);
        texture_sets.push_back(set);
        m.textures.push_back(std::move(*u.texture));
    }
    uploads.clear();
    auto material_set = [&](const std::optional<size_t>& material) {
        if (material && *material < texture_of.size()) return texture_sets[texture_of[*material]];
        return texture_sets[0];
    };

    std::vector<MeshSource> parts;
    parts.reserve(model.meshes.size() + model.hairs.size());
    for (const Mesh& mesh : model.meshes) parts.push_back(mesh_source(mesh, material_set(mesh.material)));
    for (const Hair& hair : model.hairs) parts.push_back(hair_source(hair, material_set(hair.material)));
    if (auto built = upload_meshes(g, parts, m); !built) return err(built.error());
    if (!model.skeleton.bones.empty()) {
        const std::vector<float> lines = bone_lines(model.skeleton);
        RenderSkeleton skeleton;
        if (model.skeleton.bones.size() > std::numeric_limits<uint32_t>::max() / 2 ||
            g.make_buffer(lines.size() * sizeof(float), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                          [&](uint8_t* p) { std::memcpy(p, lines.data(), lines.size() * sizeof(float)); },
                          skeleton.lines) != VK_SUCCESS)
            return err(ContentError::Failed);
        skeleton.bone_count = static_cast<uint32_t>(model.skeleton.bones.size());
        m.skeleton = std::move(skeleton);
    }

    camera.model_matrix = up_axis_matrix(model.up_axis);
    image_mode = false;
    g.retire(std::move(g.content));
    g.content = std::move(content);
    content_name_ = std::move(name);
    update_camera_uniform();
    return {};
}

// ---------------------------------------------------------------- images

namespace {

// RenderImages of the images, uploaded in one submission; an entry holds the
// failure of an image that cannot be shown.
std::vector<Result<std::unique_ptr<RenderImage>, ContentError>> build_render_images(ViewportRenderer::Impl& g,
                                                                                    std::span<Image* const> images) {
    std::vector<Result<std::unique_ptr<RenderImage>, ContentError>> out;
    std::vector<TextureUpload> uploads;
    std::vector<size_t> upload_of;  // per built image, its upload
    for (Image* image : images) {
        auto up = prepare_texture(g, *image);
        if (!up) {
            out.push_back(err(up.error()));
            continue;
        }
        auto ri = std::make_unique<RenderImage>();
        ri->width = up->width;
        ri->height = up->height;
        ri->format = image->format();
        ri->grayscale = single_channel(up->format);
        const auto quad = image_quad(ri->width, ri->height);
        if (g.make_buffer(sizeof quad, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                          [&](uint8_t* p) { std::memcpy(p, quad.data(), sizeof quad); }, ri->quad) != VK_SUCCESS ||
            make_material_pool(g, 1, ri->pool) != VK_SUCCESS) {
            out.push_back(err(ContentError::Failed));
            continue;
        }
        upload_of.push_back(out.size());
        out.push_back(std::move(ri));
        uploads.push_back(std::move(*up));
    }
    if (uploads.empty()) return out;

    const WaitOutcome outcome = upload_textures(g, uploads);
    if (outcome != WaitOutcome::Done) {
        for (size_t i : upload_of) out[i] = err(ContentError::Failed);
        return out;
    }
    for (size_t k = 0; k < upload_of.size(); ++k) {
        auto& ri = *out[upload_of[k]];
        ri->texture = std::move(*uploads[k].texture);
        ri->material = write_material_set(g, ri->pool.get(), ri->texture.view.get(), g.image_sampler.get());
        if (ri->material == VK_NULL_HANDLE) out[upload_of[k]] = err(ContentError::Failed);
    }
    return out;
}

}  // namespace

Result<void, ContentError> ViewportRenderer::set_preview_image(std::string name, Image image) {
    if (!impl_ || impl_->lost) return err(ContentError::Failed);
    Impl& g = *impl_;
    g.collect();
    Image* list[1] = {&image};
    auto built = build_render_images(g, list);
    note_lost();
    if (!built[0]) return err(built[0].error());
    auto content = std::make_shared<ContentData>(std::in_place_type<RenderImage>, std::move(**built[0]));
    g.retire(std::move(g.content));
    g.content = std::move(content);
    fit_shown_image();
    content_name_ = std::move(name);
    update_camera_uniform();
    return {};
}

Result<void, ContentError> ViewportRenderer::set_preview_images(
    std::string name, std::vector<std::pair<MaterialTextureUsage, Image>> images) {
    // Without a device nothing of the material can be shown: a failure, as
    // for a single image, never the previous content under the new name.
    if (!impl_ || impl_->lost) return err(ContentError::Failed);
    Impl& g = *impl_;
    g.collect();
    std::vector<Image*> list;
    for (auto& [usage, image] : images) list.push_back(&image);
    auto built = build_render_images(g, list);
    note_lost();
    if (g.lost) return err(ContentError::Failed);

    auto content = std::make_shared<ContentData>(std::in_place_type<MaterialImagesContent>);
    auto& entries = std::get<MaterialImagesContent>(*content).entries;
    for (size_t i = 0; i < images.size(); ++i) {
        MaterialImageEntry entry;
        entry.usage = images[i].first;
        entry.source_format = images[i].second.format();
        if (built[i]) {
            entry.image = std::move(*built[i]);
            entry.width = entry.image->width;
            entry.height = entry.image->height;
        }
        entries.push_back(std::move(entry));
    }
    images.clear();
    std::stable_sort(entries.begin(), entries.end(), [](const MaterialImageEntry& a, const MaterialImageEntry& b) {
        if (a.usage != b.usage) return static_cast<uint32_t>(a.usage) < static_cast<uint32_t>(b.usage);
        const bool da = a.image != nullptr, db = b.image != nullptr;
        if (da != db) return da;
        if (da && a.width != b.width) return a.width > b.width;
        return a.height > b.height;
    });
    g.retire(std::move(g.content));
    g.content = std::move(content);
    fit_shown_image();
    content_name_ = std::move(name);
    update_camera_uniform();
    return {};
}

}  // namespace kelvor
