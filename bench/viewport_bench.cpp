// Frames of the viewport renderer at 640 x 540 on whatever Vulkan device the
// loader offers (lavapipe on the build machines): the grid alone, textured
// spheres of 100,000, 1,000,000 and 5,000,000 triangles, the first frame of
// a model of 100,000 or 1,000,000 triangles in one mesh and cut into 300
// meshes (content upload, pipelines and the frame), and a 4096 x 4096 BC7
// image uploaded and shown.
//
// Run with VK_ICD_FILENAMES pointing at the driver to measure.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "kelvor/viewport/viewport_events.hpp"
#include "kelvor/viewport/viewport_renderer.hpp"
#include "preview_content.hpp"

namespace {

using namespace kelvor;

constexpr float kWidth = 640, kHeight = 540;

ViewportState viewport() {
    ViewportState state = ViewportState::create();
    handle_viewport_event(state, viewport_event::Resized{{0, 0, kWidth, kHeight}}, 10000, PreviewControls::Maya);
    return state;
}

// A UV sphere of radius 40 around the origin with about `triangles`
// triangles, cut into `pieces` meshes of consecutive bands, each of material 0.
Model sphere(uint64_t triangles, size_t pieces) {
    Model model = bench_content::uv_sphere(static_cast<uint32_t>(std::sqrt(double(triangles) / 2.0)), pieces);
    for (Mesh& mesh : model.meshes) mesh.material = 0;
    return model;
}

Image checker_texture() {
    auto image = Image::create(1024, 1024, 1, ImageFormat::R8G8B8A8_UNORM);
    auto frame = image->create_frame();
    for (uint32_t y = 0; y < 1024; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            uint8_t* p = frame->data() + (size_t{y} * 1024 + x) * 4;
            const bool dark = ((x / 64) + (y / 64)) % 2 == 0;
            p[0] = dark ? 60 : 220, p[1] = dark ? 90 : 200, p[2] = dark ? 120 : 180, p[3] = 255;
        }
    return std::move(*image);
}

std::vector<std::optional<Image>> one_texture() {
    std::vector<std::optional<Image>> images;
    images.emplace_back(checker_texture());
    return images;
}

// Frames of the state's content, each drawn into the last one's storage.
// Pipelines and the driver's shader variants are made before the timing.
void time_frames(benchmark::State& st, ViewportState& state) {
    for (int i = 0; i < 3; ++i) (void)state.renderer->render_frame();
    ViewportFrame frame;
    for (auto _ : st) {
        frame = state.renderer->render_frame(std::move(frame));
        if (frame.empty()) st.SkipWithError("empty frame");
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}

void BM_GridFrame(benchmark::State& st) {
    ViewportState state = viewport();
    time_frames(st, state);
}
BENCHMARK(BM_GridFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_TexturedModelFrame(benchmark::State& st) {
    ViewportState state = viewport();
    if (!state.renderer->set_preview_model("sphere", sphere(uint64_t(st.range(0)), 1), one_texture()).ok())
        st.SkipWithError("model refused");
    time_frames(st, state);
    st.counters["triangles"] = double(state.renderer->content_info().face_count);
}
BENCHMARK(BM_TexturedModelFrame)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

// A new pane's first frame of a model: upload, pipelines and the frame.
// Arguments: the triangles, the meshes they are cut into.
void BM_FirstModelFrame(benchmark::State& st) {
    const Model model = sphere(uint64_t(st.range(0)), size_t(st.range(1)));
    for (auto _ : st) {
        st.PauseTiming();
        ViewportState state = viewport();
        Model copy = model;
        auto images = one_texture();
        st.ResumeTiming();
        if (!state.renderer->set_preview_model("sphere", std::move(copy), std::move(images)).ok())
            st.SkipWithError("model refused");
        ViewportFrame frame = state.renderer->render_frame();
        if (frame.empty()) st.SkipWithError("empty frame");
        st.PauseTiming();
        state = ViewportState(nullptr);  // the pane closes outside the timing
        st.ResumeTiming();
    }
}
BENCHMARK(BM_FirstModelFrame)
    ->Args({100000, 1})
    ->Args({100000, 300})
    ->Args({1000000, 1})
    ->Args({1000000, 300})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ShowBc7Image4096(benchmark::State& st) {
    const Image image = bench_content::random_bc7_image();
    ViewportState state = viewport();
    for (auto _ : st) {
        st.PauseTiming();
        Image copy = image;
        st.ResumeTiming();
        if (!state.renderer->set_preview_image("bc7", std::move(copy)).ok()) st.SkipWithError("image refused");
        ViewportFrame shown = state.renderer->render_frame();
        if (shown.empty()) st.SkipWithError("empty frame");
    }
}
BENCHMARK(BM_ShowBc7Image4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
