// The GPU scene compositor on a 1080p frame of 1,000 overlapping rectangles (a few colours,
// one in five translucent): recording the rectangles and batching them at endScene, with the
// draws going to a device that only counts them, beside Cairo rasterising the same
// rectangles into a 1080p image, the software path a player without the scene compositor
// takes. Counters: batches (draw calls per frame), rects (rectangles handed to them), us_scene
// (record + endScene per frame), x_ours (Cairo time over scene time; above 1 the scene path
// is cheaper on the CPU, before the GPU has drawn anything).
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PaintCtxGPU.h"
#include "device/svglib/paint/PaintDeviceGPU.h"
#include "device/svglib/style/ColorSpec.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace svg;

constexpr int kW = 1920, kH = 1080, kRects = 1000;

struct Rect {
    int x1, y1, x2, y2;
    int colour;
    float opacity;
};

std::vector<Rect> rectangles()
{
    std::vector<Rect> out;
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < kRects; ++i) {
        const int w = 40 + static_cast<int>(next() % 260), h = 30 + static_cast<int>(next() % 200);
        const int x = static_cast<int>(next() % (kW - w)), y = static_cast<int>(next() % (kH - h));
        out.push_back({x, y, x + w, y + h, static_cast<int>(next() % 6), i % 5 == 4 ? 0.5f : 1.0f});
    }
    return out;
}

const ColorSpec kPalette[6] = {ColorSpec(1, 0, 0), ColorSpec(0, 1, 0), ColorSpec(0, 0, 1),
                               ColorSpec(1, 1, 0), ColorSpec(0, 1, 1), ColorSpec(1, 1, 1)};

class CountingDevice : public PaintDeviceGPU {
public:
    CountingDevice() : PaintDeviceGPU(BackendGL, kW, kH, sRGB, nullptr, nullptr) {}
    PaintCtx* createPaintCtx(int, int, SurfaceType, int, int) override { return nullptr; }
    PaintCtx* createSimilar(int, int, SurfaceType, int, int) override { return nullptr; }
    bool gpuFillRects(const PaintCtxScene::Shader&, const std::vector<Region>& rects) override
    {
        ++batches;
        this->rects += rects.size();
        return true;
    }
    bool gpuStrokeRects(const PaintCtxScene::vec4&, const std::vector<Region>&) override { return true; }
    bool gpuFillTrianglesWrapU(const Point*, unsigned, const short*, unsigned, Surface3D*) override { return true; }
    bool gpuBeginFrame() override { return true; }
    bool gpuEndFrame() override { return true; }

    size_t batches = 0, rects = 0;
};

class CountingCtx : public PaintCtxGPU {
public:
    explicit CountingCtx(CountingDevice* d) : PaintCtxGPU(d, SurfaceRGB, kW, kH, 0, 0, true) {}
    std::shared_ptr<GPUFence> makeFence() override { return nullptr; }
};

double g_sceneNs = 0;

void BM_SceneEndScene1000Rects(benchmark::State& state)
{
    const std::vector<Rect> rs = rectangles();
    CountingDevice device;
    CountingCtx ctx(&device);
    size_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        device.batches = device.rects = 0;
        for (const Rect& r : rs)
            ctx.fillSolidRect(r.x1, r.y1, r.x2, r.y2, PaintServer(kPalette[r.colour]), r.opacity, "",
                              Properties::SrcOver);
        benchmark::DoNotOptimize(ctx.flushWait());
        ++frames;
    }
    g_sceneNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(frames);
    state.counters["batches"] = static_cast<double>(device.batches);
    state.counters["rects"] = static_cast<double>(device.rects);
    state.counters["us_scene"] = g_sceneNs / 1000;
}
BENCHMARK(BM_SceneEndScene1000Rects)->Unit(benchmark::kMicrosecond);

void BM_CairoRaster1000Rects(benchmark::State& state)
{
    const std::vector<Rect> rs = rectangles();
    CairoRasterDevice device(sRGB, kW, kH, nullptr);
    CairoPaintCtx ctx(&device, SurfaceRGB, kW, kH, 0, 0);
    size_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const Rect& r : rs)
            ctx.fillSolidRect(r.x1, r.y1, r.x2, r.y2, PaintServer(kPalette[r.colour]), r.opacity, "",
                              Properties::SrcOver);
        benchmark::DoNotOptimize(ctx.flushWait());
        ++frames;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(frames);
    state.counters["us_cairo"] = ns / 1000;
    if (g_sceneNs > 0)
        state.counters["x_ours"] = ns / g_sceneNs;
}
BENCHMARK(BM_CairoRaster1000Rects)->Unit(benchmark::kMicrosecond);

} // namespace
