// The preview pane's viewport on the GPU renderer: the pane's interface
// carried out by a ViewportState with its ViewportRenderer.

#include <chrono>
#include <cmath>

#include "kelvor/app/preview_viewport.hpp"
#include "kelvor/viewport/viewport_events.hpp"
#include "kelvor/viewport/viewport_renderer.hpp"

namespace kelvor {

namespace {

PreviewContentResult result_of(const Result<void, ContentError>& result) {
    if (result) return PreviewContentResult::Shown;
    return result.error() == ContentError::Unsupported ? PreviewContentResult::Unsupported
                                                       : PreviewContentResult::Failed;
}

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
    ViewportFrame render_frame() override { return state_.renderer->render_frame(); }
    FrameView frame() const override {
        if (!state_.frame || state_.frame->empty()) return {0, 0, nullptr, frames_};
        return {state_.frame->width, state_.frame->height, state_.frame->pixels.data(), frames_};
    }
    void handle_input(ViewportEvent input, float far, PreviewControls scheme) override {
        if (std::holds_alternative<viewport_event::FrameRendered>(input)) ++frames_;
        handle_viewport_event(state_, std::move(input), far, scheme);
    }
    void mark_dirty() override { state_.dirty_since = ViewportClock::now(); }
    void clear_preview() override { state_.renderer->clear_preview(); }
    PreviewContentResult set_preview_image(std::string name, Image image) override {
        return result_of(state_.renderer->set_preview_image(std::move(name), std::move(image)));
    }
    PreviewContentResult set_preview_model(std::string name, Model model,
                                           std::vector<std::optional<Image>> images) override {
        return result_of(state_.renderer->set_preview_model(std::move(name), std::move(model), std::move(images)));
    }
    PreviewContentResult set_preview_images(std::string name,
                                            std::vector<std::pair<MaterialTextureUsage, Image>> images) override {
        state_.renderer->set_preview_images(std::move(name), std::move(images));
        return PreviewContentResult::Shown;
    }
    void apply_far(float far) override {
        mark_dirty();
        state_.renderer->far = far;
        state_.renderer->update_camera_uniform();
    }
    PreviewContentInfo content_info() const override {
        const ViewportRenderer& r = *state_.renderer;
        PreviewContentInfo out;
        static_cast<ViewportContentInfo&>(out) = r.content_info();
        out.name = r.content_name();
        out.width = uint32_t(r.image_size.x);
        out.height = uint32_t(r.image_size.y);
        out.zoom_percent = r.zoom_percent;
        return out;
    }

private:
    ViewportState state_;
    uint64_t frames_ = 0;
};

}  // namespace

std::unique_ptr<PreviewViewport> new_renderer_viewport() { return std::make_unique<RendererViewport>(); }

}  // namespace kelvor
