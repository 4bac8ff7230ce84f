// The display list on a 1080p document (3,000 filled and stroked shapes, a layer shown four
// times, a canvas): recording alone (what the player thread pays) and recording plus replay
// into the Cairo back end, each beside painting the same document directly with the Cairo
// context. Counter x_direct: how many times faster the row is than direct painting (below 1:
// slower).
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/ListDevice.h"
#include "device/svglib/paint/ListPaintCtx.h"
#include "device/svglib/style/RenderingMode.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace svg;

// Frame size in pixels; the shape positions in document() are derived from it.
constexpr int kW = 1920, kH = 1080;

// Nanoseconds per directly painted frame. It stays 0 if that benchmark has not run, and report()
// then leaves out x_direct.
double g_directNs = 0;

double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Varies the colour with i and adds a black outline to every third shape: i = 9 gives (2/7, 9/11,
// 4/5) with a stroke of width 2, i = 8 has a fill only.
Properties::PaintParams paint(unsigned i)
{
    Properties::PaintParams p;
    p.fill = PaintServer(ColorSpec((i % 7) / 7.0f, (i % 11) / 11.0f, (i % 5) / 5.0f));
    if (i % 3 == 0) {
        p.stroke = PaintServer(ColorSpec(0, 0, 0));
        p.strokeWidth = 2;
    }
    return p;
}

// The document's calls; the layer is drawn into once per context.
void document(PaintCtx* frame, std::unique_ptr<PaintCtx>& layer)
{
    const ClipList none;
    if (!layer) {
        // The caller keeps the layer between frames, so only the first frame pays for creating and
        // filling it. It comes from the frame's own createSimilar, so direct and recorded runs
        // each get a layer from their own kind of context.
        layer.reset(frame->createSimilar(PaintCtx::UsageScene, 400, 300, SurfaceARGB, 0, 0));
        // Centres fall in 20 to 379 by 20 to 279, so circles of radius 18 stay inside the 400 by
        // 300 layer.
        for (unsigned i = 0; i < 100; ++i)
            layer->fill(Matrix::identity, PathSpec::Circle(20.0f + (i * 37) % 360, 20.0f + (i * 53) % 260, 18),
                        paint(i), 0.8f, none);
    }
    frame->fillSolidRect(0, 0, kW, kH, PaintServer(ColorSpec(1, 1, 1)), 1, "", Properties::SrcOver);
    for (unsigned i = 0; i < 3000; ++i) {
        // The multipliers scatter the shapes the same way in every frame. x is at most 1859 and y
        // at most 1019, so shapes up to 50 wide and 49 high end within the frame.
        const float x = static_cast<float>((i * 97) % (kW - 60)), y = static_cast<float>((i * 61) % (kH - 60));
        // Odd shapes are circles with the position in the path; even ones are one rectangle at the
        // origin moved by the matrix, so both ways of placing a shape are exercised.
        if (i % 2)
            frame->fillAndStroke(Matrix::identity, PathSpec::Circle(x + 25, y + 25, 24), paint(i), 1, none, false);
        else
            frame->fillAndStroke(Matrix(1, 0, 0, 1, x, y), PathSpec::Rect(0, 0, 50, 30), paint(i), 0.9f, none,
                                 false);
    }
    // The copies start at x = 100, 520, 940 and 1360, leaving 20 pixels between them, and the last
    // ends at 1760.
    for (int k = 0; k < 4; ++k)
        frame->paintSimilarWithTransform(layer.get(), SurfaceARGB, Region{0, 0, 400, 300},
                                         Matrix(1, 0, 0, 1, 100.0f + 420 * k, 600), nullptr, 0.9f, none);
}

void BM_Document1080p_DirectCairo(benchmark::State& state)
{
    CairoRasterDevice device(sRGB, kW, kH, nullptr);
    std::unique_ptr<PaintCtx> layer;
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double t0 = nowNs();
        // Creating the frame and flushing it are both inside the measured time, as in the replay
        // benchmark.
        std::unique_ptr<PaintCtx> frame(device.createPaintCtx(kW, kH, SurfaceRGB, 0, 0));
        document(frame.get(), layer);
        frame->flushSimple();
        total += nowNs() - t0;
        ++n;
    }
    // 20,000,000 ns per frame, for instance, gives 50 fps.
    g_directNs = total / static_cast<double>(n);
    state.counters["fps"] = 1e9 / g_directNs;
}

void report(benchmark::State& state, double totalNs, int64_t n)
{
    const double perFrame = totalNs / static_cast<double>(n);
    state.counters["fps"] = 1e9 / perFrame;
    // With 20 ms for direct painting and 5 ms for this row the counter reads 4.
    if (g_directNs > 0)
        state.counters["x_direct"] = g_directNs / perFrame;
}

void BM_Document1080p_ListRecord(benchmark::State& state)
{
    CairoRasterDevice device(sRGB, kW, kH, nullptr);
    // The list device holds on to the raster device's address, so it is declared after it; the
    // layer comes last and is destroyed first.
    ListDevice list(&device);
    std::unique_ptr<PaintCtx> layer;
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double t0 = nowNs();
        ListPaintCtx frame(&list, PaintCtx::UsageScene, SurfaceRGB, kW, kH, 0, 0);
        document(&frame, layer);
        // The interval closes before frame is destroyed, so releasing the recorded operations is
        // not in the reported figures.
        total += nowNs() - t0;
        ++n;
        benchmark::DoNotOptimize(frame.operations().size());
    }
    report(state, total, n);
}

void BM_Document1080p_ListRecordAndReplay(benchmark::State& state)
{
    CairoRasterDevice device(sRGB, kW, kH, nullptr);
    ListDevice list(&device);
    std::unique_ptr<PaintCtx> layer;
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double t0 = nowNs();
        ListPaintCtx frame(&list, PaintCtx::UsageScene, SurfaceRGB, kW, kH, 0, 0);
        document(&frame, layer);
        // The operations are moved out of the recording and run in the order recorded, which
        // matters because later shapes paint over earlier ones.
        ListPaintCtx::OpList ops = frame.takeOperations();
        std::unique_ptr<PaintCtx> target(device.createPaintCtx(kW, kH, SurfaceRGB, 0, 0));
        for (const auto& op : ops)
            op->run(target.get());
        target->flushSimple();
        total += nowNs() - t0;
        ++n;
    }
    report(state, total, n);
}

// The direct run is registered first because the other two divide its time by theirs.
BENCHMARK(BM_Document1080p_DirectCairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Document1080p_ListRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Document1080p_ListRecordAndReplay)->Unit(benchmark::kMillisecond);

} // namespace
