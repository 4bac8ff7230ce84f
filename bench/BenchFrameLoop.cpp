// The renderer's frame loop (renderBuffer: clocks, pacing checks, reports, the root paint pass,
// letterbox bars, flush, hand-over, statistics) for a one-rectangle document on a 1920 × 1080
// software raster in fast mode, beside Cairo painting the same rectangle into the same raster
// directly (what the loop costs on top of the picture). Counters: us per frame, share of a
// 60 Hz period, and on the Cairo row x_cairo = Cairo's time over ours (below 1: the loop's
// overhead).
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGRender.h"
#include "device/svgrender/SwapChain.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <log4cxx/logger.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr double kPeriodUs = 1000000.0 / 60.0;

// Hands out raster buffers and drops what it is given.
class DropChain : public SwapChain {
public:
    DropChain()
        : SwapChain(3, 3),
          device(std::make_shared<svg::CairoRasterDevice>(svg::sRGB, 4096, 4096, svg::DisplayInfo::makeSDR()))
    {
        frameDuration = FrameDuration(1, 60);
    }
    std::unique_ptr<FrameBuffer2> getBuffer() override
    {
        return std::make_unique<FrameBufferRaw>(device.get(), kW, kH, nullptr);
    }
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        buffer.reset();
        return true;
    }
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override { buffer.reset(); }
    int64_t bufferQueue() const override { return 0; }
    unsigned freeCount() const override { return 1; }
    bool isAlive() const override { return true; }

    std::shared_ptr<svg::CairoRasterDevice> device;
};

double g_oursUs = 0;

void BM_FrameLoop_OneRect(benchmark::State& state)
{
    svg::init(false);
    QOVCONFIG::init();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
    FT_Library ft = nullptr;
    FT_Init_FreeType(&ft);
    {
        svg::FontDB fonts(ft);
        ResourceFactory factory(nullptr, "");
        SVGRenderConfig config;
        config.progressFile.clear();
        DropChain chain;
        SVGRender render(&fonts, config, &factory);
        render.setSwapChain(&chain);
        render.setDisplayStep(chain.frameDuration);
        render.setDim(kW, kH, 0, 0, AspectOther, 0, "", 0, 0);
        render.m_bFastMode = true;
        render.startRendering(true);
        render.openURI(URI::fromData("<svg xmlns='http://www.w3.org/2000/svg' width='1920' height='1080' viewBox='0 0 "
                                     "1920 1080'><rect x='100' y='100' width='800' height='500' fill='#2060c0'/></svg>",
                                     "image/svg+xml"),
                       nullptr);
        bool reload = false;
        const auto start = std::chrono::steady_clock::now();
        int64_t frames = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(render.renderBuffer(reload));
            ++frames;
        }
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / frames;
        g_oursUs = us;
        state.counters["us_per_frame"] = us;
        state.counters["period_share"] = us / kPeriodUs;
        render.stopRendering();
    }
    FT_Done_FreeType(ft);
}
BENCHMARK(BM_FrameLoop_OneRect)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The peer: the same rectangle painted straight into a fresh raster of the same size each frame.
void BM_Cairo_OneRect(benchmark::State& state)
{
    const auto start = std::chrono::steady_clock::now();
    int64_t frames = 0;
    for (auto _ : state) {
        // Left uninitialised, as the frame buffers are.
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[size_t(kW) * kH * 4]);
        cairo_surface_t* s = cairo_image_surface_create_for_data(pixels.get(), CAIRO_FORMAT_RGB24, kW, kH, kW * 4);
        cairo_t* cr = cairo_create(s);
        cairo_rectangle(cr, 100, 100, 800, 500);
        cairo_set_source_rgb(cr, 0x20 / 255.0, 0x60 / 255.0, 0xc0 / 255.0);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        cairo_surface_destroy(s);
        benchmark::DoNotOptimize(pixels.get());
        ++frames;
    }
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / frames;
    state.counters["us_per_frame"] = us;
    if (g_oursUs > 0)
        state.counters["x_cairo"] = us / g_oursUs;
}
BENCHMARK(BM_Cairo_OneRect)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
