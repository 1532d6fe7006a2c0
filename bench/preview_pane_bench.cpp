// The preview pane offscreen: the hex view's paint at the top and at the end
// of 1 KiB and 1 GiB of bytes; the Text tab filled with texts of growing
// size (lines of 80 characters, and one line without breaks), which sets its
// cap; and a preview result to the first shown frame through the pane (the
// Loaded message, the view's sync, the paint that renders and the paint that
// shows the frame) for a 1 GiB raw file, a model of 1,000,000 vertices and a
// 4096 x 4096 BC7 image.
//
// Run with QT_QPA_PLATFORM=offscreen and VK_ICD_FILENAMES pointing at the
// Vulkan driver to measure.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "kelvor/app/preview_asset.hpp"
#include "kelvor/app/preview_state.hpp"
#include "kelvor/app/settings.hpp"
#include "kelvor/app/task.hpp"
#include "kelvor/app/views/preview_pane.hpp"
#include "kelvor/app/widgets/preview_widgets.hpp"
#include "preview_content.hpp"
#include "preview_pane_driver.hpp"
#include "resident_memory.hpp"
#include "support/qt_app.hpp"

namespace {

using namespace kelvor;
using bench_memory::reset_peak_rss;
using bench_memory::status_kib;
using bench_pane::Pane;

// Bytes of every value, made once per size (1 GiB takes seconds to touch).
std::shared_ptr<const std::vector<uint8_t>> bytes_of(size_t size) {
    static std::shared_ptr<const std::vector<uint8_t>> kept;
    if (!kept || kept->size() != size) {
        kept.reset();
        auto bytes = std::make_shared<std::vector<uint8_t>>(size);
        for (size_t i = 0; i < size; i += 4096) (*bytes)[i] = uint8_t(i / 4096);
        for (size_t i = 0; i < std::min<size_t>(size, 1 << 16); ++i) (*bytes)[i] = uint8_t(i * 7);
        kept = std::move(bytes);
    }
    return kept;
}

// args: log2 of the size, 0 at the top / 1 at the end.
void BM_HexPaint(benchmark::State& st) {
    test::themed_application();
    views::HexViewer hex;
    hex.resize(700, 600);
    hex.set_data(bytes_of(size_t(1) << st.range(0)));
    QScrollBar* bar = hex.verticalScrollBar();
    bar->setValue(st.range(1) ? bar->maximum() : 0);
    QImage target(hex.viewport()->size(), QImage::Format_RGB32);
    hex.viewport()->render(&target);
    for (auto _ : st) {
        hex.viewport()->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    st.counters["rows_painted"] = double(hex.painted_rows().count);
    st.counters["first_row"] = double(hex.painted_rows().first);
}
BENCHMARK(BM_HexPaint)
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Unit(benchmark::kMicrosecond);

// args: text size in KiB, 1 for lines of 80 characters / 0 for one line.
void BM_TextTabFill(benchmark::State& st) {
    test::themed_application();
    const size_t size = size_t(st.range(0)) << 10;
    std::string text(size, 'x');
    if (st.range(1))
        for (size_t i = 80; i < size; i += 81) text[i] = '\n';
    QPlainTextEdit editor;
    editor.setReadOnly(true);
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    editor.resize(700, 600);
    editor.show();
    QImage target(editor.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : st) {
        editor.setPlainText(QString::fromUtf8(text.data(), qsizetype(text.size())));
        editor.viewport()->render(&target);
        st.PauseTiming();
        editor.clear();
        st.ResumeTiming();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(size));
}
BENCHMARK(BM_TextTabFill)
    ->Args({64, 1})
    ->Args({1024, 1})
    ->Args({4096, 1})
    ->Args({16384, 1})
    ->Args({64, 0})
    ->Args({1024, 0})
    ->Args({4096, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A UV sphere of about `vertices` vertices, in one mesh.
Model sphere(uint64_t vertices) { return bench_content::uv_sphere(uint32_t(std::sqrt(double(vertices))) - 1); }

// P pressed with a small image selected, to the pane showing its frame: the
// pane's state is built (its renderer with its GPU objects), the view synced
// and painted until the image's frame is on screen. The first row is the
// first P after start (the process's GPU instance is made then); it runs
// before every other row, once. The second row is every later P: the GPU
// instance exists.
Image small_image() {
    auto image = Image::create(6, 4, 1, ImageFormat::R8G8B8A8_UNORM);
    auto frame = image->create_frame();
    for (size_t i = 0; i < frame->size(); ++i) frame->data()[i] = uint8_t(i * 37);
    return std::move(*image);
}

void p_to_pane(Pane& pane) {
    pane.open();
    pane.show(PreviewAsset{PreviewAsset::Image{"small", small_image()}});
    if (pane.state.failed || pane.state.unsupported || pane.state.viewport->frame().empty())
        throw std::runtime_error("image not shown");
}

void BM_FirstPToPane(benchmark::State& st) {
    Pane pane(false);
    for (auto _ : st) p_to_pane(pane);
}
BENCHMARK(BM_FirstPToPane)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PToPane(benchmark::State& st) {
    Pane pane(false);
    p_to_pane(pane);  // the GPU instance exists from here on
    for (auto _ : st) p_to_pane(pane);
}
BENCHMARK(BM_PToPane)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// An RGBA8 image of side x side handed to the renderer until it is shown
// (the upload and the first frame), with the resident memory it adds at
// its peak beyond the decoded frame (the texture and anything else made on
// the way), in MiB.
void BM_UploadRgbaImage(benchmark::State& st) {
    const uint32_t side = uint32_t(st.range(0));
    Pane pane;
    double added = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto image = Image::create(side, side, 1, ImageFormat::R8G8B8A8_UNORM);
        auto frame = image->create_frame();
        // Touch every page, as a decoder does.
        for (size_t i = 0; i < frame->size(); i += 4096) frame->data()[i] = uint8_t(i >> 12);
        reset_peak_rss();
        const int64_t before = status_kib("VmRSS:");
        st.ResumeTiming();
        pane.show(PreviewAsset{PreviewAsset::Image{"big", std::move(*image)}});
        st.PauseTiming();
        added = double(status_kib("VmHWM:") - before) / 1024.0;
        if (pane.state.failed || pane.state.unsupported) st.SkipWithError("image not shown");
        pane.state.viewport->clear_preview();
        st.ResumeTiming();
    }
    st.counters["peak_added_MiB"] = added;
    st.counters["frame_MiB"] = double(side) * side * 4 / (1 << 20);
}
BENCHMARK(BM_UploadRgbaImage)->Arg(8192)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_SelectionToFrameModel(benchmark::State& st) {
    const Model model = sphere(uint64_t(st.range(0)));
    Pane pane;
    for (auto _ : st) {
        st.PauseTiming();
        Model copy = model;
        st.ResumeTiming();
        pane.show(PreviewAsset{PreviewAsset::Model{"sphere", std::move(copy), {}}});
    }
    const ViewportContentInfo info = pane.state.viewport->content_info();
    st.counters["vertices"] = double(info.vertex_count);
    if (pane.state.failed || pane.state.unsupported) st.SkipWithError("model not shown");
}
BENCHMARK(BM_SelectionToFrameModel)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SelectionToFrameBc7(benchmark::State& st) {
    const Image image = bench_content::random_bc7_image();
    Pane pane;
    for (auto _ : st) {
        st.PauseTiming();
        Image copy = image;
        st.ResumeTiming();
        pane.show(PreviewAsset{PreviewAsset::Image{"bc7", std::move(copy)}});
    }
    if (pane.state.failed || pane.state.unsupported) st.SkipWithError("image not shown");
}
BENCHMARK(BM_SelectionToFrameBc7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The view's sync in a turn that changed nothing of the pane (a search
// keystroke, a list scroll) while it shows a model (arg 0) or an image (arg 1),
// with the events that sync leaves behind processed: it should cost next to
// nothing and render no frame.
void BM_UnchangedSync(benchmark::State& st) {
    Pane pane;
    if (st.range(0) == 0)
        pane.show(PreviewAsset{PreviewAsset::Model{"sphere", sphere(100000), {}}});
    else
        pane.show(PreviewAsset{PreviewAsset::Image{"bc7", bench_content::random_bc7_image()}});
    if (pane.state.failed || pane.state.unsupported) {
        st.SkipWithError("not shown");
        return;
    }
    const uint64_t frames = pane.state.viewport->frame_serial();
    for (auto _ : st) {
        pane.view->sync(pane.state, true, false);
        pane.paint();
    }
    st.counters["frames"] = double(pane.state.viewport->frame_serial() - frames);
}
BENCHMARK(BM_UnchangedSync)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A raw file of 1 GiB: the text test, the Binary tab and its first paint.
void BM_SelectionToFrameRaw(benchmark::State& st) {
    const auto bytes = bytes_of(size_t(1) << 30);
    Pane pane;
    for (auto _ : st) {
        st.PauseTiming();
        // The result owns its bytes; hand over a copy outside the timing.
        std::vector<uint8_t> copy(*bytes);
        st.ResumeTiming();
        pane.show(PreviewAsset{PreviewAsset::RawFile{"big.bin", std::move(copy)}});
        pane.view->hex_viewer().viewport()->repaint();
    }
    if (pane.state.tab != PreviewTab::Binary) st.SkipWithError("not on the Binary tab");
}
BENCHMARK(BM_SelectionToFrameRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
