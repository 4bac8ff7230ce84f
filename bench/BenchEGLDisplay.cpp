// The EGL display output on the stand-in card and Mesa's software GL at 1920 × 1080 60 Hz: frames
// recorded into its GL deferred chain, replayed, swapped, locked and flipped. Paced at 60 Hz it
// reports frames/s and the flip's wake-up error against the frames' due times (p50, p99); unpaced,
// the time a frame takes beside a bare EGL pbuffer loop (clear, eglSwapBuffers, glFinish:
// x_pbuffer = its time ÷ ours) and the scheduling latency cyclictest measures at the same
// real-time priority (x_cyclictest = its average ÷ our p50). Run it on the CPUs it
// is given, e.g. taskset -c 5,6.
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/gpu/testing/HeadlessGBM.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/SVGDisplayEGL.h"
#include "device/svgrender/SwapChainDeferred.h"
#include "modeset/DrmDevice.h"
#include "modeset/testing/FakeCard.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>
#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a throwaway display rig in a temporary directory, draws solid frames through its swap
// chain and times how they come out the other end. Each benchmark owns a Rig and a LatenessSink:
// Rig::frame records and queues a frame, the display hands shown frames to the sink's push, and
// the benchmark polls the sink until the expected count has arrived. Due times and lateness both
// come from this wall-clock function, so they can be subtracted, while run lengths use the steady
// clock. The sink must be detached before its results are read and before it goes out of scope,
// because the display is given only a plain pointer to it.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Late by how much each shown frame was flipped.
class LatenessSink : public svg::CaptureVideoOut {
public:
    // The frame arrives by reference and is not moved from, so the caller still owns it
    // afterwards.
    void push(std::unique_ptr<svg::RawFrame>& frame) override
    {
        // The time is read before the lock is taken, so waiting for the benchmark thread's poll
        // does not count as lateness.
        const int64_t now = nowNs();
        std::lock_guard<std::mutex> g(lock);
        // A frame without a start time gives no lateness sample but still counts as shown, which
        // is what the waiting loops look at.
        if (frame->startTime > 0)
            late.push_back(double(now - frame->startTime) / 1000.0);
        ++shown;
    }
    // Guards both late and shown, since push can run while the benchmark thread polls.
    std::mutex lock;
    std::vector<double> late; // µs
    unsigned shown = 0;
};

// Owns the temporary directory, the fake card, the GBM layer on it and the display, built in that
// order because each step relies on the one before. The directory settings are static, so they
// apply to the whole process and not to one Rig.
struct Rig {
    Rig()
    {
        // The static initialiser runs once per process, however many Rigs are built, and fills the
        // global AVX2 and F16C flags before anything is drawn.
        static const bool detected = [] {
            bool sse2, sse3, ssse3, sse41, sse42, avx;
            ::get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &::gs_bHasAVX2, &::gs_bHasF16C);
            return true;
        }();
        (void)detected;
        // Sets the number of Mesa's software rasteriser threads before the display starts GL. The
        // final 0 keeps a value already in the environment, so a run can choose its own.
        setenv("LP_NUM_THREADS", "2", 0);
        std::string tmpl = qovbench::tempPath("qov-bench-egldisplay-XXXXXX");
        dir = mkdtemp(tmpl.data());
        modeset::DrmDevice::setCardDirectory(dir);
        SVGDisplayEGL::setBootImageDirectory(dir);
        SVGDisplayEGL::setModeFilePath(dir + "/config.json");
        SVGDisplayEGL::enableHotPlug(false);
        card = std::make_unique<modeset::testing::FakeCard>(dir, 0);
        gbm = std::make_unique<svg::HeadlessGBM>(card.get());
        gbm->bufferObjects = 8;
        modeset::testing::FakeCard::ConnectorSpec spec;
        const uint32_t conn = card->addConnector(spec);
        const uint32_t crtc = card->addCrtc();
        card->addPlane(DRM_PLANE_TYPE_PRIMARY, 1);
        // 1080p timing with the clock in kHz: 148,500,000 / (2200 × 1125) = 60 Hz exactly, the
        // rate the paced run's period is based on.
        drmModeModeInfo m = {};
        m.hdisplay = 1920;
        m.vdisplay = 1080;
        m.hsync_start = 2008;
        m.hsync_end = 2052;
        m.htotal = 2200;
        m.vsync_start = 1084;
        m.vsync_end = 1089;
        m.vtotal = 1125;
        m.clock = 148500;
        m.vrefresh = 60;
        card->showMode(crtc, m, conn);
        display = std::make_unique<SVGDisplayEGL>(0, "", "", "", 5, 3, false);
        bool changed = false;
        display->configure(0, 0, false, 3, 1.0, svg::sRGB, svg::DisplayInfo(), changed);
        ok = display->startDisplay();
    }
    // Tears down in reverse order of building: the display goes first, then the GBM layer, which
    // holds a pointer to the card, then the card. The directory is deleted last, when none of them
    // is left to use it.
    ~Rig()
    {
        if (ok)
            display->stopDisplay();
        display.reset();
        gbm.reset();
        card.reset();
        modeset::DrmDevice::setCardDirectory("/dev/dri");
        std::filesystem::remove_all(dir);
    }
    // One frame recorded and handed on; false when the chain gave none.
    bool frame(int64_t presentTime, int64_t duration, float shade)
    {
        // Until queueBuffer takes it, the buffer belongs to this function, so an early return
        // releases it.
        std::unique_ptr<FrameBuffer2> f = display->getSwapChain()->getBuffer();
        if (!f || !f->paintCtx)
            return false;
        f->paintCtx->fillSolidRect(0, 0, 1920, 1080, svg::PaintServer(svg::ColorSpec(shade, 0.2f, 0.4f)), 1, "",
                                   svg::Properties::SrcOver);
        // In nanoseconds on the nowNs clock; the unpaced run passes 0 for both time and duration.
        f->presentTime = presentTime;
        f->duration = duration;
        return display->getSwapChain()->queueBuffer(std::move(f));
    }

    std::string dir;
    std::unique_ptr<modeset::testing::FakeCard> card;
    std::unique_ptr<svg::HeadlessGBM> gbm;
    std::unique_ptr<SVGDisplayEGL> display;
    // Stays false unless startDisplay succeeds; the benchmarks skip on it and the destructor then
    // leaves out stopDisplay.
    bool ok = false;
};

// Nearest-rank percentile without interpolation; the 0.5 rounds to the closest index. With 120
// samples, p = 0.99 gives 0.99 × 119 + 0.5 = 118.31, so index 118, the second largest. The vector
// is taken by value, so sorting leaves the caller's order alone.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Average latency in µs of cyclictest at priority 5 with a 16,667 µs interval; 0 without it.
double cyclictestAverage(unsigned loops)
{
    // grep passes on just the "Avg:" part of the summary, so a line such as "Avg:   12" parses to
    // 12. If the program is missing, nothing reaches the pipe and avg stays 0.
    const std::string cmd =
        "cyclictest -t1 -p 5 -i 16667 -l " + std::to_string(loops) + " -q 2>/dev/null | grep -o 'Avg: *[0-9]*'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return 0;
    char line[128] = {};
    double avg = 0;
    if (fgets(line, sizeof line, p))
        std::sscanf(line, "Avg: %lf", &avg);
    pclose(p);
    return avg;
}

double s_p50 = 0; // of the paced run, for the cyclictest ratio

void BM_DeferredChainPaced(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("the EGL output did not start");
        return;
    }
    LatenessSink sink;
    rig.display->startCaptureVideoOut(&sink);
    const int64_t period = 1000000000 / 60;
    const int frames = int(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        // The first frame is due 100 ms ahead, which gives the chain time to record before it.
        // That lead is part of the measured time: 120 frames end about 0.1 + 119 / 60 = 2.08 s
        // after the start, so fps reads near 57.6 even when each is on time.
        const int64_t t0 = nowNs() + 100 * 1000000;
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n)
            if (!rig.frame(t0 + n * period, period, float(n % 60) / 60.0f))
                break;
        // The last frame is shown at its time.
        while (true) {
            {
                // The inner scope releases the lock before the sleep; holding it while sleeping
                // would block push and distort the lateness.
                std::lock_guard<std::mutex> g(sink.lock);
                if (sink.shown >= unsigned(frames) || !rig.display->isAlive())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    rig.display->stopCaptureVideoOut();
    std::lock_guard<std::mutex> g(sink.lock);
    state.counters["fps"] = seconds > 0 ? sink.shown / seconds : 0;
    s_p50 = percentile(sink.late, 0.5);
    state.counters["wake_p50_us"] = s_p50;
    state.counters["wake_p99_us"] = percentile(sink.late, 0.99);
    // 120 loops of 16,667 µs take about 2 s, and they run after the capture has stopped.
    const double cyclic = cyclictestAverage(120);
    state.counters["cyclictest_avg_us"] = cyclic;
    state.counters["x_cyclictest"] = s_p50 > 0 ? cyclic / s_p50 : 0;
}
// One iteration is a whole run of 120 frames. The count must stay at 1, because sink.shown is not
// reset between iterations and a second wait would end at once. Real time is used since much of
// the run is spent sleeping.
BENCHMARK(BM_DeferredChainPaced)->Arg(120)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bare pbuffer loop on the same software GL: seconds a frame.
double barePbufferFrame(int frames)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (!dpy || !eglInitialize(dpy, nullptr, nullptr))
        return 0;
    const EGLint attrs[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                            EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    eglChooseConfig(dpy, attrs, &config, 1, &count);
    const EGLint size[] = {EGL_WIDTH, 1920, EGL_HEIGHT, 1080, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(dpy, config, size);
    // eglCreateContext makes a context for the currently bound API, so the binding has to come
    // before it.
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint ctxAttrs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, ctxAttrs);
    eglMakeCurrent(dpy, surface, surface, ctx);
    auto clearColor = reinterpret_cast<PFNGLCLEARCOLORPROC>(eglGetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<PFNGLCLEARPROC>(eglGetProcAddress("glClear"));
    auto finish = reinterpret_cast<PFNGLFINISHPROC>(eglGetProcAddress("glFinish"));
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < frames; ++n) {
        clearColor(float(n % 60) / 60.0f, 0.2f, 0.4f, 1);
        clear(GL_COLOR_BUFFER_BIT);
        eglSwapBuffers(dpy, surface);
        // Swapping has no effect on a pbuffer, so glFinish is what makes each pass wait for its
        // rendering; without it the loop would mostly time command submission.
        finish();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
    // A context that is still current is not really destroyed, so it is released first.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, ctx);
    eglDestroySurface(dpy, surface);
    eglTerminate(dpy);
    return s;
}

void BM_DeferredChainUnpaced(benchmark::State& state)
{
    const int frames = int(state.range(0));
    // Measured before the Rig exists, so the display output does not compete with it for the CPU.
    const double bare = barePbufferFrame(frames);
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("the EGL output did not start");
        return;
    }
    LatenessSink sink;
    rig.display->startCaptureVideoOut(&sink);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n)
            if (!rig.frame(0, 0, float(n % 60) / 60.0f))
                break;
        while (true) {
            {
                std::lock_guard<std::mutex> g(sink.lock);
                if (sink.shown >= unsigned(frames) || !rig.display->isAlive())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    rig.display->stopCaptureVideoOut();
    // Time per frame shown, not per frame queued. If this is 5 ms and the bare loop takes 4 ms,
    // x_pbuffer is 0.8; with nothing shown, the counters derived from it stay 0 instead of
    // dividing by zero.
    const double ours = sink.shown ? seconds / sink.shown : 0;
    state.counters["frame_ms"] = ours * 1e3;
    state.counters["fps"] = ours > 0 ? 1 / ours : 0;
    state.counters["pbuffer_ms"] = bare * 1e3;
    state.counters["x_pbuffer"] = ours > 0 ? bare / ours : 0;
}
BENCHMARK(BM_DeferredChainUnpaced)->Arg(120)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
