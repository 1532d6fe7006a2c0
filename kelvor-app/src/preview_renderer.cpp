// The preview pane's viewport on the GPU renderer: the pane's interface
// carried out by a ViewportState with its ViewportRenderer.

#include <chrono>
#include <cmath>

#include "kelvor/app/preview_viewport.hpp"
#include "kelvor/viewport/viewport_events.hpp"
#include "kelvor/viewport/viewport_renderer.hpp"

namespace kelvor {

namespace {

class RendererViewport final : public PreviewViewport {
public:
    RendererViewport() : state_(ViewportState::create()) {}

    std::optional<ViewportBounds> bounds() const override {
        const ViewportBounds& b = state_.bounds;
        // The state starts at infinite bounds: nothing reported yet.
        if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height))
            return std::nullopt;
        return b;
    }
    bool dirty() const override { return state_.dirty_since.has_value(); }
    // Each frame is drawn into the storage of the frame shown before the
    // last one, so a redraw writes no fresh memory.
    ViewportFrame render_frame() override { return state_.renderer->render_frame(std::move(spare_)); }
    const ViewportFrame& frame() const override { return state_.frame ? *state_.frame : no_frame_; }
    uint64_t frame_serial() const override { return frames_; }
    void handle_input(ViewportEvent input, float far, PreviewControls scheme) override {
        if (std::holds_alternative<viewport_event::FrameRendered>(input)) {
            ++frames_;
            // The new frame replaces the shown one, whose storage is kept.
            if (state_.frame) spare_ = std::move(*state_.frame);
        }
        handle_viewport_event(state_, std::move(input), far, scheme);
    }
    void mark_dirty() override { state_.dirty_since = ViewportClock::now(); }
    void clear_preview() override { state_.renderer->clear_preview(); }
    Result<void, ContentError> set_preview_image(std::string name, Image image) override {
        return state_.renderer->set_preview_image(std::move(name), std::move(image));
    }
    Result<void, ContentError> set_preview_model(std::string name, Model model,
                                                 std::vector<std::optional<Image>> images) override {
        return state_.renderer->set_preview_model(std::move(name), std::move(model), std::move(images));
    }
    Result<void, ContentError> set_preview_images(
        std::string name, std::vector<std::pair<MaterialTextureUsage, Image>> images) override {
        return state_.renderer->set_preview_images(std::move(name), std::move(images));
    }
    void apply_far(float far) override {
        mark_dirty();
        state_.renderer->far = far;
        state_.renderer->update_camera_uniform();
    }
    ViewportContentInfo content_info() const override { return state_.renderer->content_info(); }

private:
    ViewportState state_;
    uint64_t frames_ = 0;
    ViewportFrame spare_;
    const ViewportFrame no_frame_;
};

}  // namespace

std::unique_ptr<PreviewViewport> new_renderer_viewport() { return std::make_unique<RendererViewport>(); }

}  // namespace kelvor
