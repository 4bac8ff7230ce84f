// The display outputs beside what one would otherwise use, each pair in one run:
//   FrameDuration::round per call beside libavutil's av_rescale_rnd (x_av_rescale_rnd);
//   SwapChainSoft's wake-up error at 60 Hz over 3,600 frames beside cyclictest at the same period,
//     both on the CPUs the benchmark is given (x_cyclictest_avg, x_cyclictest_max: their error ÷
//     ours); a frame the chain drops as late counts as "dropped", and the run ends after the
//     3,600 frames' span and a grace whatever came;
//   1920 × 1080 frames written by the file output, PNG and PPM, beside ffmpeg's image2 muxer on
//     the same pixels (x_ffmpeg); ffmpeg's PNG rows go unfiltered by default, which on these
//     frames costs half as many bytes again as our filtered rows, so PNG is also timed beside
//     ffmpeg choosing a filter per row as we do (x_ffmpeg_mixed: the same bytes per picture);
//     each row says its bytes per frame;
//   the file output's comparison of a frame with its stored PNG beside `compare -metric MSE`
//     (x_compare);
//   frames replayed by the deferred chain over the headless output beside painting them
//     directly, on the first 2 and 8 of the CPUs given ("cpus": how many it had; x_direct).
// The peers are started as processes; their times include that start, ours our whole call.
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/DisplayClock.h"
#include "device/svgrender/FrameDuration.h"
#include "device/svgrender/SVGDisplayFile.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svgrender/SwapChainDeferred.h"
#include "device/svgrender/SwapChainSoft.h"

#include "bench/GivenCPUs.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/mathematics.h>
}

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double nsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Wall time of a shell command in ns; negative when it failed.
double timeCommand(const std::string& command)
{
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double ns = nsSince(start);
    return status == 0 ? ns : -1;
}

std::string capture(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

class ScratchDir {
public:
    ScratchDir()
    {
        std::string t = (std::filesystem::temp_directory_path() / "bench-display-XXXXXX").string();
        if (mkdtemp(t.data()))
            path = t;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// ---- frame durations --------------------------------------------------------------------------

std::vector<int64_t> times()
{
    std::mt19937_64 rng(7);
    std::vector<int64_t> v(4096);
    for (int64_t& t : v)
        t = static_cast<int64_t>(rng() % (int64_t(1) << 50));
    return v;
}

double g_rescaleNs = 0;

void AvRescaleRnd(benchmark::State& state)
{
    const std::vector<int64_t> t = times();
    size_t i = 0;
    int64_t sink = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        // Nanoseconds to 1001/60000 s frames and back, rounded to nearest.
        const int64_t frames = av_rescale_rnd(t[i++ & 4095], 60000, int64_t(1001) * 1000000000, AV_ROUND_NEAR_INF);
        sink += av_rescale_rnd(frames, int64_t(1001) * 1000000000, 60000, AV_ROUND_NEAR_INF);
        benchmark::DoNotOptimize(sink);
    }
    g_rescaleNs = nsSince(start) / double(state.iterations());
}

void FrameDurationRound(benchmark::State& state)
{
    const std::vector<int64_t> t = times();
    const FrameDuration d(1001, 60000);
    size_t i = 0;
    int64_t sink = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        sink += d.round(t[i++ & 4095], 1000000000, 1, 0);
        benchmark::DoNotOptimize(sink);
    }
    const double ns = nsSince(start) / double(state.iterations());
    state.counters["ns_per_call"] = ns;
    if (g_rescaleNs > 0)
        state.counters["x_av_rescale_rnd"] = g_rescaleNs / ns;
}

// ---- swap chain wake-up -----------------------------------------------------------------------

constexpr int kWakeFrames = 3600;
constexpr int64_t kPeriodNs = 16667000;

// After the frames' span, how long the wake-up run waits for the presenting thread's last frames
// before it reports what came (a loaded machine can hold the thread off for a while).
constexpr int64_t kWakeGraceNs = 10000000000;

struct CyclictestResult {
    double avgUs = -1, maxUs = -1;
};
CyclictestResult g_cyclictest;

void Cyclictest(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string out =
            capture("cyclictest -t1 -p 5 -i 16667 -l 3600 -q 2>/dev/null | grep 'Avg:'");
        const char* a = std::strstr(out.c_str(), "Avg:");
        const char* m = std::strstr(out.c_str(), "Max:");
        if (!a || !m) {
            state.SkipWithError("cyclictest did not run");
            return;
        }
        g_cyclictest.avgUs = std::atof(a + 4);
        g_cyclictest.maxUs = std::atof(m + 4);
    }
    state.counters["avg_us"] = g_cyclictest.avgUs;
    state.counters["max_us"] = g_cyclictest.maxUs;
}

// Records how late each frame was flipped, and counts the frames dropped as late.
class WakeChain : public SwapChainSoft {
public:
    WakeChain() : SwapChainSoft(kWakeFrames, std::chrono::microseconds(0)) {}
    ~WakeChain() override { stop(); }
    std::unique_ptr<FrameBuffer2> getBuffer() override { return std::make_unique<FrameBuffer2>(nullptr); }
    unsigned freeCount() const override { return 1; }
    bool flip(std::unique_ptr<FrameBuffer2>&& buffer) override
    {
        const int64_t late = DisplayClock::system()->now() - buffer->presentTime;
        std::lock_guard<std::mutex> g(lock);
        errorsNs.push_back(late);
        return true;
    }
    void discardBuffer(std::unique_ptr<FrameBuffer2>&&) override
    {
        std::lock_guard<std::mutex> g(lock);
        ++dropped;
    }
    std::mutex lock;
    std::vector<int64_t> errorsNs; // guarded by lock
    size_t dropped = 0;            // guarded by lock
};

void SwapChainSoftWakeUp(benchmark::State& state)
{
    std::vector<int64_t> errors;
    size_t dropped = 0;
    for (auto _ : state) {
        WakeChain chain;
        chain.start();
        const int64_t first = DisplayClock::system()->now() + 100000000;
        for (int i = 0; i < kWakeFrames; ++i) {
            auto b = std::make_unique<FrameBuffer2>(nullptr);
            b->presentTime = first + i * kPeriodNs;
            b->duration = kPeriodNs;
            chain.queueBuffer(std::move(b));
        }
        // Every frame is either flipped or dropped; the deadline stands for a thread held off.
        const int64_t deadline = first + kWakeFrames * kPeriodNs + kWakeGraceNs;
        for (;;) {
            {
                std::lock_guard<std::mutex> g(chain.lock);
                if (chain.errorsNs.size() + chain.dropped >= size_t(kWakeFrames))
                    break;
            }
            if (DisplayClock::system()->now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        chain.stop();
        std::lock_guard<std::mutex> g(chain.lock);
        errors = chain.errorsNs;
        dropped = chain.dropped;
    }
    state.counters["dropped"] = double(dropped);
    if (errors.empty()) {
        state.SkipWithError("the presenting thread flipped no frame");
        return;
    }
    std::sort(errors.begin(), errors.end());
    const double p50 = errors[errors.size() / 2] / 1000.0;
    const double p99 = errors[errors.size() * 99 / 100] / 1000.0;
    const double mx = errors.back() / 1000.0;
    double sum = 0;
    for (int64_t e : errors)
        sum += e;
    const double avg = sum / errors.size() / 1000.0;
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["max_us"] = mx;
    state.counters["avg_us"] = avg;
    if (g_cyclictest.avgUs > 0) {
        state.counters["x_cyclictest_avg"] = g_cyclictest.avgUs / avg;
        state.counters["x_cyclictest_max"] = g_cyclictest.maxUs / mx;
    }
}

// ---- file output ------------------------------------------------------------------------------

constexpr int kFW = 1920, kFH = 1080;
constexpr int kFileFrames = 10;

// Rendered-looking content: gradients, flat areas and a little noise.
void fillFrame(unsigned char* px, uint64_t stride, int seed)
{
    uint32_t s = 1 + seed;
    for (int y = 0; y < kFH; ++y)
        for (int x = 0; x < kFW; ++x) {
            s = s * 1103515245 + 12345;
            const uint32_t n = (s >> 16) & 3;
            unsigned char* p = px + y * stride + 4 * x;
            p[0] = ((x / 64 + y / 64 + seed) & 1) ? 200 : 40;
            p[1] = static_cast<unsigned char>(y * 255 / kFH);
            p[2] = static_cast<unsigned char>((x * 255 / kFW + n) & 0xff);
            p[3] = 255;
        }
}

const std::vector<unsigned char>& rawFrames()
{
    static const std::vector<unsigned char> raw = [] {
        std::vector<unsigned char> v(size_t(kFW) * kFH * 4 * kFileFrames);
        for (int i = 0; i < kFileFrames; ++i)
            fillFrame(v.data() + size_t(kFW) * kFH * 4 * i, kFW * 4, i);
        return v;
    }();
    return raw;
}

// Per frame, by the peer rows' argument: PNG, PPM, PNG with a filter chosen per row.
double g_ffmpegNs[3] = {0, 0, 0};

// Mean size of the files in a folder.
double bytesPerFile(const std::string& dir, const char* extension)
{
    double bytes = 0;
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == extension) {
            bytes += double(e.file_size());
            ++files;
        }
    return files ? bytes / files : 0;
}

void FfmpegImage2(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const bool ppm = kind == 1;
    ScratchDir dir;
    const std::string raw = dir.path + "/frames.raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rawFrames().data()), rawFrames().size());
    double total = 0;
    for (auto _ : state) {
        const double ns = timeCommand("ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt bgra -s 1920x1080 -i '" +
                                      raw + "'" + (kind == 2 ? " -pred mixed" : "") + " -f image2 '" + dir.path +
                                      "/%08d." + (ppm ? "ppm" : "png") + "'");
        if (ns < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        total += ns;
    }
    g_ffmpegNs[kind] = total / double(state.iterations()) / kFileFrames;
    state.counters["frames_per_s"] = 1e9 / g_ffmpegNs[kind];
    state.counters["bytes_per_frame"] = bytesPerFile(dir.path, ppm ? ".ppm" : ".png");
}

std::unique_ptr<SVGDisplayFile> fileOutput(SVGDisplayFile::FileType type, const std::string& dir)
{
    auto d = std::make_unique<SVGDisplayFile>(type, dir + "/");
    bool changed = false;
    d->configure(kFW, kFH, false, 3, 1.0, svg::sRGB, *svg::DisplayInfo::makeSDR(), changed);
    d->startDisplay();
    return d;
}

// Presents frame i of the raw frames at document time i ms.
bool presentRaw(SVGDisplayFile& d, int i)
{
    std::unique_ptr<FrameBuffer2> b = d.getBuffer();
    auto* raw = dynamic_cast<FrameBufferRaw*>(b.get());
    if (!raw || !raw->pixels)
        return false;
    const unsigned char* src = rawFrames().data() + size_t(kFW) * kFH * 4 * i;
    for (int y = 0; y < kFH; ++y)
        std::memcpy(raw->pixels.get() + size_t(y) * raw->stride, src + size_t(y) * kFW * 4, size_t(kFW) * 4);
    b->documentTime = int64_t(i) * 1000000;
    return d.getSwapChain()->queueBuffer(std::move(b));
}

void FileOutput(benchmark::State& state)
{
    const bool ppm = state.range(0) == 1;
    ScratchDir dir;
    auto d = fileOutput(ppm ? SVGDisplayFile::PPM : SVGDisplayFile::PNG, dir.path);
    // The copy into the buffer is the renderer's drawing, not the output's work: timed apart.
    double copyNs = 0, totalNs = 0;
    for (auto _ : state) {
        // The same files again each pass (the running number from 0), as one run's frames.
        d->setBase(dir.path + "/");
        const auto start = Clock::now();
        for (int i = 0; i < kFileFrames; ++i)
            if (!presentRaw(*d, i))
                state.SkipWithError("write failed");
        totalNs += nsSince(start);
    }
    {
        auto b = d->getBuffer();
        auto* raw = dynamic_cast<FrameBufferRaw*>(b.get());
        const auto start = Clock::now();
        for (int i = 0; i < kFileFrames; ++i)
            for (int y = 0; y < kFH; ++y)
                std::memcpy(raw->pixels.get() + size_t(y) * raw->stride,
                            rawFrames().data() + size_t(kFW) * kFH * 4 * i + size_t(y) * kFW * 4, size_t(kFW) * 4);
        copyNs = nsSince(start);
        d->getSwapChain()->discardBuffer(std::move(b));
    }
    const double perFrame = (totalNs / double(state.iterations()) - copyNs) / kFileFrames;
    state.counters["frames_per_s"] = 1e9 / perFrame;
    state.counters["bytes_per_frame"] = bytesPerFile(dir.path, ppm ? ".ppm" : ".png");
    if (g_ffmpegNs[ppm] > 0)
        state.counters["x_ffmpeg"] = g_ffmpegNs[ppm] / perFrame;
    if (!ppm && g_ffmpegNs[2] > 0)
        state.counters["x_ffmpeg_mixed"] = g_ffmpegNs[2] / perFrame;
}

double g_compareNs = 0;
std::string g_compareDir;

void CompareMSE(benchmark::State& state)
{
    static ScratchDir dir;
    g_compareDir = dir.path;
    {
        auto d = fileOutput(SVGDisplayFile::PNG, dir.path);
        presentRaw(*d, 0);
        presentRaw(*d, 1);
    }
    const std::string a = dir.path + "/00000000-00000000.png", b = dir.path + "/00000001-00000001.png";
    double total = 0;
    for (auto _ : state) {
        // compare's exit status is 1 when the images differ.
        const auto start = Clock::now();
        (void)std::system(("compare -metric MSE '" + a + "' '" + b + "' null: 2>/dev/null").c_str());
        total += nsSince(start);
    }
    g_compareNs = total / double(state.iterations());
}

void FileOutputCheck(benchmark::State& state)
{
    ScratchDir dir;
    // The stored picture is the frame's own: read and compared, not rewritten.
    // The comparison's reference is named after its document time alone.
    std::filesystem::copy_file(g_compareDir + "/00000001-00000001.png", dir.path + "/00000001.png");
    auto d = fileOutput(SVGDisplayFile::PNGCheck, dir.path);
    d->setBase(dir.path + "/");
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!presentRaw(*d, 1))
            state.SkipWithError("comparison failed");
        total += nsSince(start);
    }
    bool passed = false;
    if (d->getResults(passed).empty() || !passed)
        state.SkipWithError("the frame did not match its own picture");
    const double ns = total / double(state.iterations());
    state.counters["ms_per_frame"] = ns / 1e6;
    if (g_compareNs > 0)
        state.counters["x_compare"] = g_compareNs / ns;
}

// ---- deferred chain ---------------------------------------------------------------------------

constexpr int kDeferredFrames = 30;

// A 1080p frame: a background, eight groups of shapes drawn afresh each frame, composited.
void paintFrame(svg::PaintCtx* frame, int n)
{
    using namespace svg;
    const ClipList none;
    frame->fillSolidRect(0, 0, kFW, kFH, PaintServer(ColorSpec(0.95f, 0.95f, 0.9f)), 1, "", Properties::SrcOver);
    for (int g = 0; g < 8; ++g) {
        const int x0 = (g % 4) * 480, y0 = (g / 4) * 540;
        std::unique_ptr<PaintCtx> group(frame->createSimilar(PaintCtx::UsageRaster, 480, 540, SurfaceARGB, x0, y0));
        for (int k = 0; k < 40; ++k) {
            Properties::PaintParams p;
            p.fill = PaintServer(ColorSpec((k * 37 % 100) / 100.0f, (g * 13 % 10) / 10.0f, 0.5f));
            p.stroke = PaintServer(ColorSpec(0, 0, 0));
            p.strokeWidth = 2;
            const float cx = x0 + 40.0f + (k * 53 + n * 7) % 400, cy = y0 + 40.0f + (k * 29 + n * 3) % 460;
            group->fillAndStroke(Matrix::identity, PathSpec::Circle(cx, cy, 18.0f + k % 9), p, 0.8f, none, false);
        }
        frame->paintSimilar(group.get(), SurfaceARGB, Region{x0, y0, x0 + 480, y0 + 540}, nullptr, 0.9f, none);
    }
}

double g_directNs = 0;

void DirectPainting(benchmark::State& state)
{
    svg::CairoRasterDevice device(svg::sRGB, kFW, kFH, nullptr);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int n = 0; n < kDeferredFrames; ++n) {
            std::unique_ptr<svg::PaintCtx> ctx(device.createPaintCtx(kFW, kFH, svg::SurfaceRGB, 0, 0));
            paintFrame(ctx.get(), n);
            ctx->flushWait();
        }
        total += nsSince(start);
    }
    g_directNs = total / double(state.iterations()) / kDeferredFrames;
    state.counters["frames_per_s"] = 1e9 / g_directNs;
}

// Counts the frames the headless output shows.
class CountingSink : public svg::CaptureVideoOut {
public:
    void push(std::unique_ptr<svg::RawFrame>&) override { ++count; }
    std::atomic<int> count{0};
};

void DeferredReplay(benchmark::State& state)
{
    // The chain's pool and threads are made below and inherit the narrowed mask.
    cpu_set_t saved;
    const int cpus = qovbench::keepFirstCPUs(static_cast<int>(state.range(0)), saved);
    state.counters["cpus"] = cpus;
    double total = 0;
    for (auto _ : state) {
        CountingSink sink;
        SVGDisplayHeadless display(kFW, kFH, 60, 3, 4);
        bool changed = false;
        display.configure(kFW, kFH, false, 3, 1.0, svg::sRGB, *svg::DisplayInfo::makeSDR(), changed);
        display.startDisplay();
        display.startCaptureVideoOut(&sink);
        SwapChain* chain = display.getSwapChain();
        const auto start = Clock::now();
        for (int n = 0; n < kDeferredFrames; ++n) {
            std::unique_ptr<FrameBuffer2> f = chain->getBuffer();
            paintFrame(f->paintCtx.get(), n);
            chain->queueBuffer(std::move(f));
        }
        while (sink.count.load() < kDeferredFrames)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        total += nsSince(start);
        display.stopDisplay();
        display.stopCaptureVideoOut();
        display.releaseDisplay();
    }
    qovbench::restoreCPUs(saved);
    const double perFrame = total / double(state.iterations()) / kDeferredFrames;
    state.counters["frames_per_s"] = 1e9 / perFrame;
    if (g_directNs > 0)
        state.counters["x_direct"] = g_directNs / perFrame;
}

} // namespace

BENCHMARK(AvRescaleRnd);
BENCHMARK(FrameDurationRound);
BENCHMARK(FfmpegImage2)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FileOutput)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(CompareMSE)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(FileOutputCheck)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectPainting)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(DeferredReplay)->Arg(2)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Cyclictest)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(SwapChainSoftWakeUp)->Iterations(1)->Unit(benchmark::kSecond);
