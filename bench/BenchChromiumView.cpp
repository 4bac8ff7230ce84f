// The browser page view on the system's Chromium, each beside what one would otherwise run:
// - spawn to the first painted frame of a page (engine start, view, load, first frame) beside
//   `chromium --headless --screenshot` of the same page ("x_screenshot": the screenshot's time
//   over ours, above 1 is faster);
// - frames per second and frame age of a CSS animation at 1080p and 720p, in the engine's JPEG
//   frames, beside a loop of Page.captureScreenshot on the same view ("x_captureScreenshot");
//   run with QOV_BENCH_SWIFTSHADER=1 for the same with --use-angle=swiftshader;
// - decode and copy of one 1080p JPEG frame (base64 text to premultiplied pixels) beside
//   tjDecompress2 and memcpy of the same bytes ("x_tjDecompress2");
// - an input round trip: a click dispatched, the page's handler recolouring, the next frame.
// Run it on two cores as a small player has, e.g. `taskset -c 5,6 build-bench/bench/bench_ChromiumView`.
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/web/chromium/ChromiumWebView.h"
#include "device/svglib/web/chromium/WebKitChromium.h"
#include "device/svglib/web/chromium/internal/FrameDecoder.h"
#include "device/svglib/web/devtools/BrowserProcess.h"
#include "device/svglib/web/devtools/DevToolsClient.h"
#include "utils/AppPaths.h"
#include "utils/Base64.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// steady_clock cannot be set back, so an adjustment of the system time during a run does not
// distort a duration.
double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Owns a temporary directory for as long as the object lives. The path stays empty when mkdtemp
// fails, and haveChromium then makes the browser benchmarks skip.
struct Scratch {
    Scratch()
    {
        std::string p = qovbench::tempPath("qov-bench-chromium-XXXXXX");
        if (mkdtemp(p.data())) {
            path = p;
            // mkdtemp creates the directory for its owner alone. screenshotSeconds may run its
            // child as another user, who has to be able to pass through here to reach the shot
            // directory.
            chmod(p.c_str(), 0755);
        }
    }
    ~Scratch()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& scratch()
{
    static const Scratch s;
    return s.path;
}

bool haveChromium()
{
    // Tests the binary first, so the scratch directory is not created on a machine without
    // Chromium.
    return access("/usr/lib/chromium/chromium", X_OK) == 0 && !scratch().empty();
}

// Works once per process, because the benchmarks share these process-wide settings. Each browser
// benchmark calls it before it constructs an engine.
void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qovInitPaths("telvora", scratch());
    // The rule makes every host name lookup fail. The pages here are data URLs and need no
    // network, so background requests cannot disturb the timings.
    svg::WebKitChromium::ms_vExtraSwitches = {"--host-resolver-rules=MAP * ~NOTFOUND"};
    // Only the presence of the variable counts: setting it to 0 selects SwiftShader too.
    if (getenv("QOV_BENCH_SWIFTSHADER"))
        svg::WebKitChromium::ms_vExtraSwitches.push_back("--use-angle=swiftshader");
}

// %23 stands for the # of the colour. A bare # would begin the URL's fragment and cut the document
// off there.
const std::string kStatic = "data:text/html,<body style='margin:0;background:%2320a040'><h1>First frame</h1></body>";

// The box moves 1500 px in 2 s, which is 12.5 px per frame at 60 Hz, so successive frames differ.
// The tag lands in an unquoted attribute and must hold no space or angle bracket.
std::string animation(const char* tag)
{
    return std::string("data:text/html,<body style='margin:0;background:%23fff'><div id=") + tag +
           " style='position:absolute;width:200px;height:200px;background:%23f00;"
           "animation:m 2s linear infinite'></div><style>@keyframes m{from{left:0}to{left:1500px}}</style></body>";
}

// Polls as the element does; true once the status is 2 or 3.
bool waitFrame(svg::ChromiumWebView& v, std::chrono::milliseconds bound)
{
    // Other statuses, a failed load included, are waited through until the bound expires, so a
    // page that never paints costs the caller the whole bound.
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        svg::TextInputMode mode;
        const int32_t s = v.pollStatus(mode);
        if (s == svg::WebView::StatusFirstFrame || s == svg::WebView::StatusNewFrame)
            return true;
        // Leaves the core to the browser between polls, at the price of noticing a frame about 1
        // ms late.
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The cast is unchecked and relies on this engine creating ChromiumWebView objects. A null result
// passes through, and the callers test for it before loading a page.
std::shared_ptr<svg::ChromiumWebView> view(svg::WebKitChromium& engine, int w, int h)
{
    auto v = std::static_pointer_cast<svg::ChromiumWebView>(engine.createWebView(nullptr, URI(), false));
    if (v) {
        v->setAlpha(false);
        v->setViewport(w, h, w, h, 1, 0, 0, w, h);
        v->setOpenOptions(svg::WebView::ScrollbarShown, "", "", false, false, URI::Origin());
    }
    return v;
}

// Returns the seconds from launch until the child exits, or until the 30 s limit has passed, and 0
// if it could not be started.
double screenshotSeconds(int w, int h, const std::string& url)
{
    const std::string dir = scratch() + "/shot";
    std::filesystem::create_directories(dir);
    devtools::LaunchOptions o;
    o.program = "/usr/lib/chromium/chromium";
    o.args = {"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + dir + "/profile",
              "--screenshot=" + dir + "/shot.png", "--window-size=" + std::to_string(w) + "," + std::to_string(h), url};
    o.env = {"HOME=" + dir, "PATH=/usr/bin:/bin"};
    // Chromium refuses to run as root with its sandbox on, so a root run hands the child to
    // nobody. That user must own the directory to write the profile and the picture.
    if (geteuid() == 0 && devtools::lookUpUser("nobody", o.uid, o.gid)) {
        o.switchUser = true;
        if (chown(dir.c_str(), o.uid, o.gid) != 0)
            return 0;
    }
    // The clock starts after the directory and the ownership are prepared, so only the browser's
    // own run is measured.
    const auto t0 = Clock::now();
    devtools::BrowserProcess child;
    std::string error;
    if (!child.start(o, error))
        return 0;
    while (child.running() && secondsSince(t0) < 30)
        std::this_thread::sleep_for(2ms);
    const double s = secondsSince(t0);
    // Without the old profile each run starts cold, as the first one did. The time has already
    // been taken.
    std::filesystem::remove_all(dir + "/profile");
    return s;
}

void BM_SpawnToFirstFrame(benchmark::State& state)
{
    if (!haveChromium()) {
        state.SkipWithError("no Chromium");
        return;
    }
    setUp();
    double ours = 0, peer = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            // The inner scope destroys the view and then the engine before the peer starts. Their
            // teardown comes after the reading and is not part of our time.
            svg::WebKitChromium engine(nullptr);
            auto v = view(engine, 1280, 720);
            if (!v || !v->setURI(URI::fromString(kStatic), svg::ClockValue()) || !waitFrame(*v, 10s)) {
                state.SkipWithError("no frame");
                return;
            }
            ours += secondsSince(t0);
        }
        peer += screenshotSeconds(1280, 720, kStatic);
        ++n;
    }
    state.counters["first_frame_s"] = ours / n;
    state.counters["screenshot_s"] = peer / n;
    // A ratio of sums: 1.5 s for ours against 3 s for the peer gives 2.
    state.counters["x_screenshot"] = ours > 0 ? peer / ours : 0;
}
// Real time, because most of the work happens in child processes, which this process's CPU time
// does not show.
BENCHMARK(BM_SpawnToFirstFrame)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnimationFrames(benchmark::State& state)
{
    if (!haveChromium()) {
        state.SkipWithError("no Chromium");
        return;
    }
    setUp();
    // Evaluated left to right in integers: 1920 * 9 / 16 is 1080 and 1280 gives 720.
    const int w = static_cast<int>(state.range(0)), h = w * 9 / 16;
    auto engine = std::make_unique<svg::WebKitChromium>(nullptr);
    auto v = view(*engine, w, h);
    if (!v || !v->setURI(URI::fromString(animation("a")), svg::ClockValue()) || !waitFrame(*v, 10s)) {
        state.SkipWithError("no frame");
        return;
    }
    double fps = 0, age = 0, peerFps = 0;
    for (auto _ : state) {
        int frames = 0;
        double ageSum = 0;
        const auto t0 = Clock::now();
        // A wait begun just before the 3 s are over can last another second, so the rate below
        // divides by the time really elapsed.
        while (secondsSince(t0) < 3) {
            if (waitFrame(*v, 1s)) {
                ++frames;
                // A negative age counts as 0 and so cannot pull the average down.
                ageSum += std::max(0.0, v->lastFrameAgeMs());
            }
        }
        fps = frames / secondsSince(t0);
        age = frames ? ageSum / frames : 0;
        // The same view captured in a loop instead of screencast.
        std::shared_ptr<devtools::Client> c = engine->client();
        int shots = 0;
        const auto t1 = Clock::now();
        // Without a client the loop is skipped, and both the peer's rate and the ratio become 0.
        while (c && secondsSince(t1) < 3) {
            JSON::Ptr p = JSON::Object();
            p->setString("format", "jpeg");
            p->set("quality", JSON::Number(90));
            // Each call waits for its reply, so one capture is in flight at a time: 50 ms per
            // round trip gives 20 frames per second. The parameters are moved away and must be
            // built anew each round.
            devtools::Client::Reply r = c->call("Page.captureScreenshot", std::move(p), v->sessionId(), 5s);
            if (!r.ok)
                break;
            svg::chromium::DecodedFrame f;
            std::string error;
            // Decoding is included so that the capture loop also ends in pixels, not just in JPEG
            // text.
            svg::chromium::decodeFrame(devtools::stringOf(r.result.get(), "data"), f, error);
            ++shots;
        }
        peerFps = shots / secondsSince(t1);
    }
    state.counters["fps"] = fps;
    state.counters["frame_age_ms"] = age;
    state.counters["captureScreenshot_fps"] = peerFps;
    state.counters["x_captureScreenshot"] = peerFps > 0 ? fps / peerFps : 0;
    // Releases the view while its engine still exists. The early return gets the same order from
    // the reverse destruction of locals.
    v.reset();
}
BENCHMARK(BM_AnimationFrames)->Arg(1920)->Arg(1280)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 1080p frame as the browser sends it.
const std::string& jpegFrame1080()
{
    // Built on the first call and then kept. BM_DecodeAndCopyFrame makes that call ahead of its
    // loop, so encoding is not timed.
    static const std::string text = [] {
        const int w = 1920, h = 1080;
        std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                p[0] = static_cast<unsigned char>(x * 255 / w);
                p[1] = static_cast<unsigned char>(y * 255 / h);
                // The exclusive or adds fine detail to the two smooth gradients, for instance 5 ^
                // 3 = 6, so the JPEG does not shrink to almost nothing.
                p[2] = static_cast<unsigned char>((x ^ y) & 255);
            }
        tjhandle tj = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // With a null buffer and no flags the library allocates the output itself, which is why
        // tjFree has to release it.
        tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
        std::string b64 = qov::base64Encode(jpeg, size);
        tjFree(jpeg);
        tjDestroy(tj);
        return b64;
    }();
    return text;
}

void BM_DecodeAndCopyFrame(benchmark::State& state)
{
    const std::string& text = jpegFrame1080();
    std::vector<unsigned char> surface(1920 * 1080 * 4);
    // The peer gets its bytes decoded in advance, so the base64 step counts on our side only.
    std::vector<unsigned char> bytes = qov::base64Decode(text.data(), text.size());
    std::vector<unsigned char> peerOut(1920 * 1080 * 4);
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        svg::chromium::DecodedFrame f;
        std::string error;
        svg::chromium::decodeFrame(text, f, error);
        // The smaller size bounds the copy, so a frame with fewer pixels than expected is not read
        // past its end.
        std::memcpy(surface.data(), f.pixels.data(), std::min(surface.size(), f.pixels.size()));
        ours += secondsSince(t0);
        t0 = Clock::now();
        tjhandle tj = tjInitDecompress();
        tjDecompress2(tj, bytes.data(), bytes.size(), peerOut.data(), 1920, 1920 * 4, 1080, TJPF_BGRA, 0);
        tjDestroy(tj);
        std::memcpy(surface.data(), peerOut.data(), surface.size());
        peer += secondsSince(t0);
        benchmark::DoNotOptimize(surface.data());
    }
    state.counters["ours_ms"] = 1e3 * ours / state.iterations();
    state.counters["tjDecompress2_ms"] = 1e3 * peer / state.iterations();
    state.counters["x_tjDecompress2"] = ours > 0 ? peer / ours : 0;
}
BENCHMARK(BM_DecodeAndCopyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InputRoundTrip(benchmark::State& state)
{
    if (!haveChromium()) {
        state.SkipWithError("no Chromium");
        return;
    }
    setUp();
    auto engine = std::make_unique<svg::WebKitChromium>(nullptr);
    auto v = view(*engine, 640, 360);
    // The handler paints a random colour so that a click changes the picture. Padding keeps six
    // digits: 255 becomes ff and then 0000ff.
    const std::string page = "data:text/html,<body style='margin:0;height:360px' "
                             "onmousedown='document.body.style.background=\"%23\"+(Math.random()*0xffffff|0)"
                             ".toString(16).padStart(6,0)'></body>";
    if (!v || !v->setURI(URI::fromString(page), svg::ClockValue()) || !waitFrame(*v, 10s)) {
        state.SkipWithError("no frame");
        return;
    }
    // Lets late frames of the page load arrive before the first click is timed.
    std::this_thread::sleep_for(300ms);
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        svg::TextInputMode mode;
        // Uses up frames that are already waiting. Otherwise waitFrame could take one of them for
        // the answer to the click.
        while (v->pollStatus(mode) == svg::WebView::StatusNewFrame) {
        }
        const auto t0 = Clock::now();
        v->mouseDown(10, 10, svg::EventTrigger::Button(0), 0x100);
        v->mouseUp(10, 10, svg::EventTrigger::Button(0), 0);
        // A click without a frame within 2 s adds neither time nor count, so the average covers
        // answered clicks only.
        if (waitFrame(*v, 2s)) {
            total += secondsSince(t0);
            ++n;
        }
    }
    state.counters["round_trip_ms"] = n ? 1e3 * total / n : 0;
    v.reset();
}
BENCHMARK(BM_InputRoundTrip)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
