// The renderer's frame loop (renderBuffer: clocks, pacing checks, reports, the root paint pass,
// letterbox bars, flush, hand-over, statistics) for a one-rectangle document on a 1920 × 1080
// software raster in fast mode, beside Cairo painting the same rectangle into the same raster
// directly (what the loop costs on top of the picture). Counters: us per frame, share of a
// 60 Hz period, and on the Cairo row x_cairo = Cairo's time over ours (below 1: the loop's
// overhead).
// Also the pacing run: the headless 1920 × 1080 output (60 fps, 45 deferred buffers) playing
// bench/data/pacing-1080p.svg in real time, a measuring capture sink counting grid slots never
// shown, repeats and late frames beside the renderer's own repeat figure, and the same cores
// (the CPUs the benchmark is given) running gst-launch-1.0's live test source into fpsdisplaysink (its rendered/dropped). Run
// length: QOV_PACING_SECONDS (60 unless set).
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svglib/dom/RawFrame.h"
#include "device/svgrender/SVGRender.h"
#include "device/svgrender/SwapChain.h"
#include "bench/TempPath.h"
#include "utils/AppPaths.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <log4cxx/logger.h>

#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

// The player's folder (web storage and the like) is a scratch folder, not the working directory.
void scratchInitialDir()
{
    static const bool done = [] {
        std::string dir = qovbench::tempPath("bench-frameloop-XXXXXX");
        if (!mkdtemp(dir.data()))
            return false;
        qovbench::removeAtExit(dir);
        return qovInitPaths("telvora", dir);
    }();
    (void)done;
}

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
    scratchInitialDir();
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


int pacingSeconds()
{
    const char* v = std::getenv("QOV_PACING_SECONDS");
    const int s = v ? std::atoi(v) : 60;
    return s > 0 ? s : 60;
}

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Keeps, per captured frame, its display start and when it reached the output; frees the
// pixels at once.
class MeasuringSink : public svg::CaptureVideoOut {
public:
    void push(std::unique_ptr<svg::RawFrame>& frame) override
    {
        const int64_t arrived = monotonicNs();
        // A sparse pixel sample: successive frames that differ show the document animates.
        uint64_t h = 1469598103934665603ull;
        if (auto* m = dynamic_cast<svg::RawFrameMemory*>(frame.get()); m && m->data)
            for (uint32_t y = 0; y < m->height; y += 37)
                for (uint32_t x = 0; x < m->width; x += 41)
                    h = (h ^ *reinterpret_cast<const uint32_t*>(m->data + y * m->stride + x * 4)) * 1099511628211ull;
        std::lock_guard<std::mutex> lock(mutex);
        if (shown.empty() || h != lastHash)
            ++changes;
        lastHash = h;
        shown.push_back({frame->startTime, arrived});
        frame.reset();
    }
    struct Seen {
        int64_t start;
        int64_t arrived;
    };
    std::mutex mutex;
    std::vector<Seen> shown;
    uint64_t lastHash = 0;
    int64_t changes = 0; // frames whose sample differs from the frame before
};

// Drops on the 60 Hz grid from the first frame shown: slots no frame was shown in, frames shown
// in a slot already taken (repeats) and frames that reached the output after their slot ended.
struct GridDrops {
    int64_t slots = 0, missed = 0, repeats = 0, late = 0;
};

GridDrops countDrops(const std::vector<MeasuringSink::Seen>& shown, double periodNs)
{
    GridDrops d;
    std::vector<const MeasuringSink::Seen*> timed;
    for (const auto& s : shown)
        if (s.start > 0)
            timed.push_back(&s);
    if (timed.empty())
        return d;
    const int64_t t0 = timed.front()->start;
    std::vector<unsigned> used;
    for (const auto* s : timed) {
        const int64_t slot = std::llround(double(s->start - t0) / periodNs);
        if (slot < 0)
            continue;
        if (size_t(slot) >= used.size())
            used.resize(size_t(slot) + 1, 0);
        if (used[size_t(slot)]++ > 0)
            ++d.repeats;
        if (double(s->arrived) > double(s->start) + periodNs)
            ++d.late;
    }
    d.slots = int64_t(used.size());
    for (unsigned u : used)
        if (u == 0)
            ++d.missed;
    return d;
}

void BM_Pacing_Headless1080p(benchmark::State& state)
{
    scratchInitialDir();
    svg::init(false);
    QOVCONFIG::init();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
    FT_Library ft = nullptr;
    FT_Init_FreeType(&ft);
    const int seconds = pacingSeconds();
    for (auto _ : state) {
        MeasuringSink sink;
        int64_t frames = 0, statRepeats = 0;
        {
            svg::FontDB fonts(ft);
            ResourceFactory factory(nullptr, "");
            SVGRenderConfig config;
            config.progressFile.clear();
            SVGDisplayHeadless display(kW, kH, 60, 3, 45);
            bool changed = false;
            display.configure(kW, kH, false, 3, 1.0, svg::sRGB, *svg::DisplayInfo::makeSDR(), changed);
            if (!display.startDisplay()) {
                state.SkipWithError("headless output did not start");
                break;
            }
            display.startCaptureVideoOut(&sink);
            SwapChain* chain = display.getSwapChain();
            SVGRender render(&fonts, config, &factory);
            render.setSwapChain(chain);
            render.setDisplayStep(chain->frameDuration);
            render.setDim(kW, kH, 0, 0, AspectOther, 0, "", 0, 0);
            render.startRendering(true);
            render.openURI(URI::fromFileName(std::string(QOV_SOURCE_DIR) + "/bench/data/pacing-1080p.svg"), nullptr);
            bool reload = false;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < end) {
                render.renderBuffer(reload);
                ++frames;
            }
            const auto& st = render.statistics();
            statRepeats = st.repeats[2];
            render.stopRendering();
            display.stopCaptureVideoOut();
            display.stopDisplay();
            display.releaseDisplay();
        }
        const GridDrops d = countDrops(sink.shown, 1e9 / 60.0);
        state.counters["seconds"] = seconds;
        state.counters["frames_rendered"] = double(frames);
        state.counters["frames_shown"] = double(sink.shown.size());
        state.counters["frames_changed"] = double(sink.changes);
        state.counters["grid_slots"] = double(d.slots);
        state.counters["slots_never_shown"] = double(d.missed);
        state.counters["repeats"] = double(d.repeats);
        state.counters["late"] = double(d.late);
        state.counters["dropped"] = double(d.missed + d.repeats + d.late);
        state.counters["stats_repeats_60s"] = double(statRepeats);
    }
    FT_Done_FreeType(ft);
}
BENCHMARK(BM_Pacing_Headless1080p)->Unit(benchmark::kSecond)->Iterations(1);

// The peer: a live 1080p BGRA test source into fpsdisplaysink with clock sync, on the same
// cores, for the same time; its last report gives rendered and dropped.
void BM_Pacing_GstFpsDisplaySink(benchmark::State& state)
{
    const int seconds = pacingSeconds();
    for (auto _ : state) {
        const std::string cmd =
            "timeout -s INT " + std::to_string(seconds) +
            " gst-launch-1.0 -v -e videotestsrc is-live=true pattern=ball ! "
            "video/x-raw,format=BGRA,width=1920,height=1080,framerate=60/1 ! fpsdisplaysink video-sink=fakesink "
            "text-overlay=false sync=true 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) {
            state.SkipWithError("gst-launch-1.0 did not start");
            break;
        }
        const std::regex re("rendered: ([0-9]+), dropped: ([0-9]+)");
        long rendered = -1, dropped = -1;
        char line[4096];
        while (fgets(line, sizeof line, p)) {
            std::cmatch m;
            if (std::regex_search(line, m, re)) {
                rendered = std::atol(m[1].first);
                dropped = std::atol(m[2].first);
            }
        }
        pclose(p);
        if (rendered < 0) {
            state.SkipWithError("no fpsdisplaysink report (gstreamer1.0-tools, -plugins-base, -plugins-bad installed?)");
            break;
        }
        state.counters["seconds"] = seconds;
        state.counters["rendered"] = double(rendered);
        state.counters["dropped"] = double(dropped);
    }
}
BENCHMARK(BM_Pacing_GstFpsDisplaySink)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
