// The GL paint device on Mesa's llvmpipe (headless EGL) beside Cairo, the software path a
// player without the GPU device takes: a full-screen 1080p composite of two textures, 1,024
// rectangles of their own colours, the first use of a program (fragment text, compile, link),
// a streaming raster's upload beside memcpy of the same bytes, and a 1080p read-back with its
// row conversion. Run at LP_NUM_THREADS=2 and 8. Counters: x_cairo (Cairo's time over ours;
// below 1 llvmpipe is slower: the rows guard regressions, not a race with the CPU path).
#include "device/svglib/gpu/GLDevice.h"
#include "device/svglib/gpu/GLPaintCtx2.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/testing/HeadlessGLDevice.h"
#include "device/svglib/paint/RasterSurface.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace svg;
using Op = PaintCtxScene::OpCode;

constexpr int kW = 1920, kH = 1080;

// The device and the 1080p target that the GL benchmarks share. The target is declared after the
// device so that it is destroyed first, while the device it was made from still exists.
struct GL {
    std::unique_ptr<HeadlessGLDevice> device = HeadlessGLDevice::create(16, 16);
    std::unique_ptr<GLPaintCtx2> target;
    GL()
    {
        // If there is no device or init() fails, target stays null. Each GL benchmark tests that
        // and skips itself before touching the device.
        if (device && device->init())
            target = std::make_unique<GLPaintCtx2>(device.get(), SurfaceARGB, kW, kH, 0, 0, false);
    }
    // Waits for the GPU to finish what was issued.
    void finish()
    {
        const auto& gl = device->gl();
        // GL calls may return long before the drawing is done, so without this wait a benchmark
        // would time only the issuing of commands. The flush bit makes sure the fence itself is
        // submitted; the timeout is 10 seconds in nanoseconds.
        GLsync sync = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        gl.glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000ull);
        gl.glDeleteSync(sync);
    }
    // Fills a raster with one colour and returns its GL surface. The raster itself is destroyed on
    // return, so the caller keeps only the surface pointer.
    SurfacePtr picture(uint32_t argb)
    {
        std::unique_ptr<RasterSurface> raster(device->createRasterSurface(SurfaceARGB, kW, kH, 0));
        unsigned char* d = nullptr;
        int stride = 0;
        raster->map(RasterSurface::AccessWrite, d, stride);
        // Rows are stepped by stride, which may be larger than the 7,680 bytes of pixels in a row.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                std::memcpy(d + y * stride + x * 4, &argb, 4);
        return raster->getSurface(BackendGL);
    }
};

// Created on first use, so a run limited to the Cairo rows never starts EGL. A failed start is not
// retried: later benchmarks see the same null target.
GL& gl()
{
    static GL instance;
    return instance;
}

// The caller owns the surface and must destroy it. Pixels are premultiplied, so no colour byte may
// exceed the alpha byte; 0x80402000 keeps to that with 0x40, 0x20 and 0 under 0x80.
cairo_surface_t* cairoPicture(uint32_t argb)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    auto* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            std::memcpy(d + y * stride + x * 4, &argb, 4);
    // Cairo has to be told that the pixels were changed behind its back, or it may go on using
    // cached content.
    cairo_surface_mark_dirty(s);
    return s;
}

// Seconds per iteration, left by the Cairo benchmarks for their GL counterparts. They stay 0 until
// the Cairo one has run, so it is registered first; when a filter leaves it out, the GL row simply
// has no x_cairo counter.
double g_cairoComposite = 0, g_cairoRects = 0;

void BM_CairoTwoTextureComposite(benchmark::State& state)
{
    cairo_surface_t* a = cairoPicture(0xFF2040C0u);
    cairo_surface_t* b = cairoPicture(0x80402000u);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(out);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // SOURCE overwrites the last iteration's result, then OVER blends the half-transparent
        // picture on top. Red becomes 0x40 + 0x20 * 127/255, about 80, green about 64 and blue
        // about 96, with full alpha.
        cairo_set_source_surface(cr, a, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_source_surface(cr, b, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_paint(cr);
        cairo_surface_flush(out);
    }
    g_cairoComposite = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                       static_cast<double>(state.iterations());
    cairo_destroy(cr);
    cairo_surface_destroy(out);
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
}
BENCHMARK(BM_CairoTwoTextureComposite)->Unit(benchmark::kMillisecond);

void BM_GLTwoTextureComposite(benchmark::State& state)
{
    GL& g = gl();
    if (!g.target) {
        state.SkipWithError("no headless GL device");
        return;
    }
    // Both pictures are made before the clock starts, so their filling is not part of the
    // composite's time.
    const SurfacePtr a = g.picture(0xFF2040C0u), b = g.picture(0x80402000u);
    PaintCtxScene::Shader shader;
    // The program is in postfix order: two texture reads, each followed by its operand bytes, then
    // OpOver to combine them. The textures are added opaque one first, the same layering as in the
    // Cairo version.
    shader.program.bytes = {Op::OpTexColor, 1, 13, 0, 72, Op::OpTexColor, 1, 13, 0, 72, Op::OpOver};
    shader.textures.emplace_back(Matrix(), Region{0, 0, kW, kH}, a, 0);
    shader.textures.emplace_back(Matrix(), Region{0, 0, kW, kH}, b, 0);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        g.device->beginFrame();
        g.device->setTarget(g.target->framebuffer(), kW, kH);
        g.device->gpuFillRects(shader, {Region{0, 0, kW, kH}});
        g.device->endFrame();
        // Inside the loop, so each iteration pays for its own drawing and work can't queue up past
        // the end of the timing.
        g.finish();
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    // Cairo at 2 ms against 8 ms here gives 0.25.
    if (g_cairoComposite > 0)
        state.counters["x_cairo"] = g_cairoComposite / ours;
}
BENCHMARK(BM_GLTwoTextureComposite)->Unit(benchmark::kMillisecond);

// The fixed seed gives Cairo and GL the same rectangles on every run. The generator relies on
// unsigned 32-bit wrap-around, which is well defined.
std::vector<Region> rects()
{
    std::vector<Region> out;
    uint32_t seed = 7;
    for (int i = 0; i < 1024; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The margins keep every rectangle on the surface, so none is clipped. x is at most 1719
        // and the width at most 199, ending at 1918 of 1920; y is at most 929 and the height at
        // most 149, ending at 1078 of 1080.
        const int x = static_cast<int>((seed >> 8) % (kW - 200)), y = static_cast<int>((seed >> 4) % (kH - 150));
        out.push_back(Region{x, y, x + 40 + i % 160, y + 30 + i % 120});
    }
    return out;
}

void BM_Cairo1024Rects(benchmark::State& state)
{
    const auto r = rects();
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(out);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t i = 0; i < r.size(); ++i) {
            // The three periods are coprime, so a colour returns only after 7 * 5 * 3 = 105
            // rectangles and neighbours differ. Rectangle 8 gets 1/7, 3/5 and 2/3. Alpha is 1, so
            // nothing shows through.
            cairo_set_source_rgba(cr, (i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1);
            cairo_rectangle(cr, r[i].x0, r[i].y0, r[i].x1 - r[i].x0, r[i].y1 - r[i].y0);
            // Filling also clears the path, so the next rectangle starts from an empty one.
            cairo_fill(cr);
        }
        cairo_surface_flush(out);
    }
    g_cairoRects = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(state.iterations());
    cairo_destroy(cr);
    cairo_surface_destroy(out);
}
BENCHMARK(BM_Cairo1024Rects)->Unit(benchmark::kMillisecond);

void BM_GL1024Rects(benchmark::State& state)
{
    GL& g = gl();
    if (!g.target) {
        state.SkipWithError("no headless GL device");
        return;
    }
    const auto r = rects();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        g.device->beginFrame();
        g.device->setTarget(g.target->framebuffer(), kW, kH);
        for (size_t i = 0; i < r.size(); ++i) {
            // The same colours as in the Cairo loop, in float. Each rectangle gets its own shader
            // and its own fill call, so the cost of 1,024 separate submissions is what counts
            // here, more than the area covered.
            const PaintCtxScene::Shader s(Op::OpColor, PaintCtxScene::vec4{(i % 7) / 7.0f, (i % 5) / 5.0f,
                                                                           (i % 3) / 3.0f, 1});
            g.device->gpuFillRects(s, {r[i]});
        }
        g.device->endFrame();
        g.finish();
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    if (g_cairoRects > 0)
        state.counters["x_cairo"] = g_cairoRects / ours;
}
BENCHMARK(BM_GL1024Rects)->Unit(benchmark::kMillisecond);

void BM_GLFirstUseCompileAndLink(benchmark::State& state)
{
    GL& g = gl();
    if (!g.target) {
        state.SkipWithError("no headless GL device");
        return;
    }
    unsigned i = 0;
    for (auto _ : state) {
        // A stray operand byte makes a new cache key for the same shader text.
        PaintCtxScene::Program p;
        // The counter is spread over two 7-bit bytes, which gives 16,384 different pairs before
        // they repeat: i = 300 becomes 44 and 2. They come after OpOver, so the operations before
        // them stay the same.
        p.bytes = {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpOver, static_cast<uint8_t>(i & 0x7F),
                   static_cast<uint8_t>((i >> 7) & 0x7F)};
        ++i;
        // Only the program is fetched and nothing is drawn with it.
        benchmark::DoNotOptimize(g.device->getProgram(p));
    }
}
BENCHMARK(BM_GLFirstUseCompileAndLink)->Unit(benchmark::kMillisecond);

void BM_Memcpy1080p(benchmark::State& state)
{
    // 1920 * 1080 * 4 = 8,294,400 bytes each way. Filling both vectors here touches their memory
    // beforehand, so first-access page faults stay out of the loop.
    std::vector<unsigned char> a(static_cast<size_t>(kW) * kH * 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond);

void BM_GLStreamingUpload1080p(benchmark::State& state)
{
    GL& g = gl();
    if (!g.target) {
        state.SkipWithError("no headless GL device");
        return;
    }
    std::unique_ptr<RasterSurface> raster(g.device->createRasterSurface(SurfaceARGB, kW, kH, 2));
    std::vector<unsigned char> frame(static_cast<size_t>(kW) * kH * 4, 7);
    for (auto _ : state) {
        unsigned char* d = nullptr;
        int stride = 0;
        if (!raster->map(RasterSurface::AccessWrite, d, stride))
            break;
        // Copied row by row because the mapped stride need not equal the tightly packed 7,680
        // bytes of the source frame.
        for (int y = 0; y < kH; ++y)
            std::memcpy(d + static_cast<size_t>(y) * stride, frame.data() + static_cast<size_t>(y) * kW * 4, kW * 4);
        // Asking for the GL surface is part of the measured step, as it turns the written pixels
        // into something GL can draw. The finish() after it makes the upload's completion count
        // too.
        benchmark::DoNotOptimize(raster->getSurface(BackendGL));
        g.finish();
    }
}
BENCHMARK(BM_GLStreamingUpload1080p)->Unit(benchmark::kMillisecond);

void BM_GLReadPixels1080p(benchmark::State& state)
{
    GL& g = gl();
    if (!g.target) {
        state.SkipWithError("no headless GL device");
        return;
    }
    for (auto _ : state) {
        int bits = 0, stride = 0;
        // The call fills in bits and stride, which are not needed here. The target holds whatever
        // the earlier benchmarks drew, as only the time of the read matters.
        benchmark::DoNotOptimize(g.target->readPixels(true, bits, stride));
    }
}
BENCHMARK(BM_GLReadPixels1080p)->Unit(benchmark::kMillisecond);

} // namespace
