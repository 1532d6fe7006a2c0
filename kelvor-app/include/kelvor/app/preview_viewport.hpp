#pragma once
// The preview pane's viewport as the pane sees it: the renderer that draws a
// model, an image or a material's images, the camera it moves on the
// viewport widget's events, and the last frame the widget shows. The pane and
// its widget use only this interface; the GPU renderer plugs in behind it,
// and tests use a recorder.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvor/model/material.hpp"
#include "kelvor/model/model.hpp"
#include "kelvor/texture/image.hpp"
#include "kelvor/utils/result.hpp"
#include "kelvor/viewport/preview_controls.hpp"
#include "kelvor/viewport/viewport_events.hpp"
#include "kelvor/viewport/viewport_renderer.hpp"

namespace kelvor {

class PreviewViewport {
public:
    virtual ~PreviewViewport() = default;

    // --- The widget's side
    // The bounds of the last Resized; none before the first.
    virtual std::optional<ViewportBounds> bounds() const = 0;
    // Whether the view changed since the last frame was drawn.
    virtual bool dirty() const = 0;
    // Draws a frame of the current view (empty when nothing can be drawn).
    virtual ViewportFrame render_frame() = 0;
    // The last frame handed back through FrameRendered; empty before one.
    virtual const ViewportFrame& frame() const = 0;
    // Counts the frames handed back, so a widget knows when to show a new one.
    virtual uint64_t frame_serial() const = 0;
    // Applies one widget event with the far plane and the control scheme.
    virtual void handle_input(ViewportEvent input, float far, PreviewControls scheme) = 0;

    // --- The pane's side
    virtual void mark_dirty() = 0;
    virtual void clear_preview() = 0;
    // How the renderer took a content: shown, or a ContentError (Unsupported:
    // a content it cannot show, such as an image format without a GPU
    // texture or no renderer in this build; Failed: anything else).
    virtual Result<void, ContentError> set_preview_image(std::string name, Image image) = 0;
    virtual Result<void, ContentError> set_preview_model(std::string name, Model model,
                                                         std::vector<std::optional<Image>> images) = 0;
    virtual Result<void, ContentError> set_preview_images(
        std::string name, std::vector<std::pair<MaterialTextureUsage, Image>> images) = 0;
    // After a settings change: dirty, the new far plane, the camera updated.
    virtual void apply_far(float far) = 0;
    // What the pane's information rows show: the content, its name and, for
    // images and material images, the shown image's size and the zoom.
    virtual ViewportContentInfo content_info() const = 0;
};

// The viewport on the GPU renderer (the process's GpuInstance is made on
// first use; without a GPU every content fails and frames are empty).
std::unique_ptr<PreviewViewport> new_renderer_viewport();

// A viewport without a renderer: it keeps bounds and the dirty mark, draws
// nothing, and takes no content (Unsupported), so every image, model and
// material shows the pane's unsupported state.
std::unique_ptr<PreviewViewport> new_unrendered_viewport();

}  // namespace kelvor
