#pragma once
// The offscreen renderer of the preview pane's viewport: draws a model, one
// image or a material's images (or only the ground grid) with 4x
// multisampling and reads each frame back as RGBA bytes, top row first.
//
// It uses the process's GpuInstance. Without a GPU the renderer still exists:
// available() is false, failure() says why, frames are empty and the content
// setters fail, while the camera and the view flags work as usual. Every wait
// for a frame gives up after wait_limit() (5 s): a hung or lost device yields
// empty frames and never stops the program. Texture uploads are not cut by
// that limit: a large image takes as long as its copy takes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvor/math/matrix.hpp"
#include "kelvor/math/vector.hpp"
#include "kelvor/model/material.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/texture/image.hpp"
#include "kelvor/utils/result.hpp"
#include "kelvor/viewport/orbit_camera.hpp"

namespace kelvor {

class GpuInstance;

// The uniform block "camera" of the preview shaders, in its std140 layout:
// 352 bytes, matrices column after column.
struct CameraUniform {
    Vector3 target_c{};
    float padding0 = 0.0f;
    Matrix4x4 view_matrix;
    Matrix4x4 inverse_view_matrix;  // its fourth column is the eye
    Matrix4x4 projection_matrix;
    Matrix4x4 model_matrix;         // model to world, by the model's up axis
    Matrix4x4 inverse_model_matrix;
    uint32_t default_shaded = 0;    // 1: meshes flat grey instead of textured
    uint32_t srgb = 0;              // 1: sampled colours are encoded to sRGB before output
    uint32_t padding1[2] = {0, 0};
};
static_assert(sizeof(CameraUniform) == 352);

// One frame: width x height RGBA8 pixels, top row first, no padding. The
// empty frame (0 x 0) stands for "nothing could be drawn".
struct ViewportFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    bool empty() const noexcept { return width == 0 || height == 0; }
};

// The failure of a content setter.
enum class ContentError : uint8_t {
    Unsupported,  // the image's format cannot be turned into a texture
    Failed,       // no frames, no GPU, or a GPU object that could not be made
};

enum class ViewportContentKind : uint8_t { None, Image, MaterialImages, Model };

// What the pane's information rows show about the content.
struct ViewportContentInfo {
    ViewportContentKind kind = ViewportContentKind::None;
    // The name that came with the content; none after clear_preview.
    std::optional<std::string> name;
    // Image and MaterialImages: the shown image's size (0 x 0 when it cannot
    // be drawn) and the zoom.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t zoom_percent = 100;
    // Model: meshes (hair included), their vertices and triangles, bones.
    uint64_t mesh_count = 0;
    uint64_t vertex_count = 0;
    uint64_t face_count = 0;
    uint64_t bone_count = 0;
    // MaterialImages: the shown entry (0-based) of how many, whether it can
    // be drawn ("Unable to preview this image" otherwise) and its usage.
    size_t image_index = 0;
    size_t image_count = 0;
    bool image_displayable = false;
    MaterialTextureUsage image_usage = MaterialTextureUsage::Unknown;
};

class ViewportRenderer {
public:
    static constexpr float kDefaultSide = 256.0f;
    static constexpr float kDefaultFar = 10000.0f;
    static constexpr uint32_t kGridVertexCount = 244;
    static constexpr std::chrono::milliseconds kDefaultWaitLimit{5000};
    // kDefaultWaitLimit, unless ZELKA_GPU_WAIT_MS names another limit in
    // milliseconds: the tests raise it so a software GPU on a busy machine
    // is not mistaken for a hung one.
    static std::chrono::milliseconds initial_wait_limit() noexcept;

    ~ViewportRenderer();
    ViewportRenderer(const ViewportRenderer&) = delete;
    ViewportRenderer& operator=(const ViewportRenderer&) = delete;

    // Whether the GPU objects exist; false without a GPU or after the device was lost.
    bool available() const noexcept;
    // Why the renderer cannot draw (for the pane's status row); none while it can.
    const std::optional<std::string>& failure() const noexcept { return failure_; }

    // Draws the content with the current uniform and reads the frame back.
    // The empty frame when nothing can be drawn: no GPU, a lost device, a
    // render target that could not be made, or a GPU that did not finish
    // within the wait limit (the next call draws again once it has).
    // `reuse` may hand back a frame that is no longer needed: its storage is
    // filled again instead of fresh memory.
    ViewportFrame render_frame(ViewportFrame reuse = {});

    // Drops the content with its GPU objects; the camera, the flags, the
    // model matrix and the zoom stay.
    void clear_preview();

    // A model with one optional image per material (in the model's material
    // order; the list may be shorter). Images that cannot be textured show
    // the default grey. On failure the previous content stays.
    Result<void, ContentError> set_preview_model(std::string name, Model model,
                                                 std::vector<std::optional<Image>> images);
    // One image, fitted into the view. On failure nothing changes.
    Result<void, ContentError> set_preview_image(std::string name, Image image);
    // A material's images, sorted by usage, then displayable first, then by
    // size; images that cannot be shown stay as entries that are not
    // displayable. The first entry is shown, fitted into the view. Fails
    // (Failed, nothing changed) only when there is no GPU or the device is
    // lost, so that nothing at all can be shown.
    Result<void, ContentError> set_preview_images(std::string name,
                                                  std::vector<std::pair<MaterialTextureUsage, Image>> images);

    // Recomputes the matrices and the sRGB flag of `camera` from the orbit
    // camera, the size and the content; the next frame uses them.
    void update_camera_uniform();

    // Rebuilds the render targets at `size` (with `far`), as a resize does.
    void resize_targets();

    // Steps a material's image list to its next entry (wrapping) and fits it.
    // Returns false (changing nothing) for other content.
    bool cycle_image();

    ViewportContentInfo content_info() const;
    const std::optional<std::string>& content_name() const noexcept { return content_name_; }

    // How long a wait for the GPU may last before the frame is given up.
    std::chrono::milliseconds wait_limit() const noexcept { return wait_limit_; }
    void set_wait_limit(std::chrono::milliseconds limit) noexcept { wait_limit_ = limit; }

    // View state, read and changed by the viewport events.
    Vector2 size{kDefaultSide, kDefaultSide};  // render target size in pixels, never below 1 x 1
    float far = kDefaultFar;
    CameraUniform camera;                       // host copy of the uniform
    OrbitCamera orbit;
    bool image_mode = false;                    // an image or a material image list is shown
    Vector2 image_size{};                       // of the shown image; 0 x 0 when it cannot be shown
    float zoom = 1.0f;                          // zoom_percent / 100
    uint32_t zoom_percent = 100;                // 0 to 200
    bool wireframe = false;
    bool show_bones = true;
    bool show_grid = true;

    struct Impl;

private:
    friend std::unique_ptr<ViewportRenderer> new_viewport_renderer();
    ViewportRenderer();

    // Fits the shown image (0 x 0 when there is none or it cannot be drawn)
    // and enters image mode.
    void fit_shown_image();
    // Records a lost device in failure().
    void note_lost();

    std::unique_ptr<Impl> impl_;
    std::optional<std::string> failure_;
    std::optional<std::string> content_name_;
    std::chrono::milliseconds wait_limit_ = initial_wait_limit();
};

// The renderer of a new preview pane. Creates the process's GpuInstance on
// first use; never null: without a GPU it reports available() false.
std::unique_ptr<ViewportRenderer> new_viewport_renderer();

}  // namespace kelvor
