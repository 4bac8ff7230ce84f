// The browser engine's page paths and the headless renderer's two hot paths, each beside what
// one would otherwise run:
// - a page load from the player's fake origin (a page with a style sheet, a script and six
//   pictures served by the resource factory) beside the same files from nginx: the page's own
//   load-event time (manual time; the browser's cache off for both);
// - a bridge round trip: serial data to a granted page, whose listener writes it back to a
//   serial port, until the player holds the page's report; beside one bare DevTools
//   `Runtime.evaluate` in the same page ("x_evaluate": the protocol's own floor);
// - a driver command round trip (the engine's HTTP client: one "close" command to the real
//   `telvora-webrender`, token and all) beside a bare libcurl easy handle sending the same
//   request ("x_curl": curl's time over ours, above 1 is faster);
// - a frame reload (the page view's picture loaded from its 800 × 600 PNG frame file) beside
//   libpng's png_image_begin_read_from_file + png_image_finish_read of the same file
//   ("x_png_image_finish_read").
// The driver is looked for at QOV_WEBRENDER_DRIVER, else beside the build's player.
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/web/chromium/ChromiumWebView.h"
#include "device/svglib/web/chromium/WebKitChromium.h"
#include "device/svglib/web/devtools/DevToolsClient.h"
#include "utils/AppPaths.h"
#include "utils/JSON.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char* const kToken = "0123456789abcdef0123456789abcdef";

std::string driverPath()
{
    if (const char* p = getenv("QOV_WEBRENDER_DRIVER"))
        return p;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    exe[n] = 0;
    return std::filesystem::path(exe).parent_path().string() + "/../device/telvora/telvora-webrender";
}

// The real driver in a scratch web directory, its port read from its start-up line.
struct Driver {
    std::string dir;
    pid_t pid = 0;
    unsigned port = 0;
    Driver()
    {
        std::string tmpl = qovbench::tempPath("qov-bench-webrender-XXXXXX");
        if (!mkdtemp(tmpl.data()))
            return;
        dir = tmpl;
        chmod(dir.c_str(), 0711);
        mkdir((dir + "/tmp").c_str(), 0700);
        int out[2], secret[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(secret, O_CLOEXEC) != 0)
            return;
        const std::string program = driverPath();
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(secret[0], 3);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            std::vector<std::string> a = {"telvora-webrender", "--disk-cache", "true", "--disk-cache-path", "cache",
                                          "--max-disk-cache-size", "204800", "--local-storage-path", "ls",
                                          "--local-storage-quota", "4096", "--offline-storage-path", "os",
                                          "--offline-storage-quota", "4096", "--cookies-file", "cookies.txt",
                                          "webservice.js", "auto", "tmp"};
            std::vector<char*> argv;
            for (std::string& s : a)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(secret[0]);
        const std::string line = std::string("token ") + kToken + "\n";
        if (write(secret[1], line.data(), line.size()) < 0)
            return;
        close(secret[1]);
        std::string text;
        char c;
        while (read(out[0], &c, 1) == 1) {
            text += c;
            if (c == '\n') {
                if (std::sscanf(text.c_str(), "Now listening on port %u", &port) == 1)
                    break;
                text.clear();
            }
        }
        close(out[0]);
    }
    ~Driver()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // The browser may still be going away below it.
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
    std::string url(unsigned long id) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/close?id=" + std::to_string(id);
    }
};

Driver& driver()
{
    static Driver d;
    return d;
}

void BM_DriverCommand_Engine(benchmark::State& state)
{
    Driver& d = driver();
    if (!d.port) {
        state.SkipWithError("the driver did not start");
        return;
    }
    ResourceFactoryConfig config;
    config.enable = false;
    config.tempDir = d.dir + "/factory/";
    ResourceFactory factory(&config, "");
    std::unique_ptr<HttpRequestSimple> channel = factory.newHttpRequest(URI(), URI(), -1);
    channel->setUserAgent("telvora/phantom1");
    unsigned long id = 1;
    for (auto _ : state) {
        AutoHttpRequest r(channel, URI::fromString(d.url(id++)), "GET", URI::fromString("qov://webrender/"), -1);
        r->setCustomHeader("Authorization", std::string("Bearer ") + kToken);
        std::string response;
        if (r->perform(response, nullptr, 1.0) != 200)
            state.SkipWithError("command refused");
    }
}
BENCHMARK(BM_DriverCommand_Engine)->UseRealTime()->MinTime(2.0);

void BM_DriverCommand_Curl(benchmark::State& state)
{
    Driver& d = driver();
    if (!d.port) {
        state.SkipWithError("the driver did not start");
        return;
    }
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + kToken).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "telvora/phantom1");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    unsigned long id = 1;
    for (auto _ : state) {
        const std::string u = d.url(id++);
        curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
        long code = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code), code != 200))
            state.SkipWithError("command refused");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_DriverCommand_Curl)->UseRealTime()->MinTime(2.0);

// An 800 × 600 frame of a page: boxes and gradients, as the driver writes them.
const std::string& framePNG()
{
    static const std::string path = [] {
        const std::string p = qovbench::tempPath("qov-bench-frame-") + std::to_string(getpid()) + ".png";
        qovbench::removeAtExit(p);
        std::vector<unsigned char> rgba(800 * 600 * 4);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) {
                unsigned char* px = &rgba[(y * 800 + x) * 4];
                const bool box = x > 40 && x < 340 && y > 30 && y < 230;
                px[0] = box ? 0x33 : static_cast<unsigned char>(x * 255 / 800);
                px[1] = box ? 0xaa : static_cast<unsigned char>(y * 255 / 600);
                px[2] = box ? 0x77 : 0xff;
                px[3] = 0xff;
            }
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = 800;
        image.height = 600;
        image.format = PNG_FORMAT_RGBA;
        png_image_write_to_file(&image, p.c_str(), 0, rgba.data(), 800 * 4, nullptr);
        return p;
    }();
    return path;
}

void BM_FrameReload_View(benchmark::State& state)
{
    static bool inited = (svg::init(false), true);
    (void)inited;
    svg::testing::DocumentFrameDriver canvas(800, 600);
    svg::Pixbuf picture;
    for (auto _ : state) {
        picture.clear();
        if (!picture.setData(canvas.context(), framePNG()))
            state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(picture.getWidth());
    }
}
BENCHMARK(BM_FrameReload_View)->UseRealTime()->MinTime(2.0);

void BM_FrameReload_png_image_finish_read(benchmark::State& state)
{
    std::vector<unsigned char> pixels(800 * 600 * 4);
    for (auto _ : state) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, framePNG().c_str()))
            state.SkipWithError("not read");
        image.format = PNG_FORMAT_BGRA;
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_FrameReload_png_image_finish_read)->UseRealTime()->MinTime(2.0);

// One real browser for the page benchmarks, its pages from the fake origin and from nginx, and a
// document whose render log receives what pages report.
struct Browser {
    std::string scratch, content;
    ResourceFactoryConfig config;
    std::unique_ptr<ResourceFactory> factory;
    std::unique_ptr<qovtest::Nginx> nginx;
    std::unique_ptr<svg::WebKitChromium> engine;
    std::unique_ptr<svg::testing::DocumentFrameDriver> driver;
    bool ready = false;
    Browser()
    {
        if (access("/usr/lib/chromium/chromium", X_OK) != 0)
            return;
        static bool inited = (svg::init(false), true);
        (void)inited;
        std::string tmpl = qovbench::tempPath("qov-bench-browser-XXXXXX");
        if (!mkdtemp(tmpl.data()))
            return;
        scratch = tmpl;
        chmod(scratch.c_str(), 0755);
        qovInitPaths("telvora", scratch);
        content = scratch + "/content";
        nginx = std::make_unique<qovtest::Nginx>("    types { text/html html; text/css css; "
                                                 "application/javascript js; image/png png; }\n");
        mkdir(content.c_str(), 0755);
        for (const std::string& root : {content, nginx->www}) {
            std::string pictures;
            for (int i = 0; i < 6; ++i) {
                std::filesystem::copy_file(framePNG(), root + "/p" + std::to_string(i) + ".png",
                                           std::filesystem::copy_options::overwrite_existing);
                pictures += "<img src='p" + std::to_string(i) + ".png' width='80'>";
            }
            std::ofstream(root + "/style.css") << "body { margin: 0; font: 14px sans-serif } img { margin: 2px }\n";
            std::ofstream(root + "/app.js") << "window.appReady = Array.from({length: 500}, (_, i) => i * i).length;\n";
            for (const char* name : {"/load0.html", "/load1.html"})
                std::ofstream(root + name)
                    << "<!doctype html><html><head><link rel='stylesheet' href='style.css'><script src='app.js'>"
                       "</script></head><body><h1>Load</h1>" << pictures
                    << "<script>addEventListener('load', () => setTimeout(() => console.log('loaded ' + "
                       "performance.getEntriesByType('navigation')[0].loadEventStart)))</script></body></html>";
            std::ofstream(root + "/bridge.html")
                << "<!doctype html><script>__qovBridge.addListener((n, port, data) => { if (n === 'com') "
                   "__qovBridge.send('writeCOMPort', 1, data) });console.log('bridge ready')</script>";
        }
        config.enable = false;
        config.tempDir = scratch + "/factory/";
        factory = std::make_unique<ResourceFactory>(&config, "");
        factory->addVirtualHost("player", "file://" + content + "/");
        svg::WebKitChromium::ms_vExtraSwitches = {"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
        engine = std::make_unique<svg::WebKitChromium>(factory.get());
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!engine->contextReady() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string doc = scratch + "/doc.svg";
        std::ofstream(doc) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
        driver = std::make_unique<svg::testing::DocumentFrameDriver>(64, 64);
        ready = engine->contextReady() && driver->open(doc);
        if (ready)
            driver->root().setLogEnabled(true);
    }
    ~Browser()
    {
        driver.reset();
        engine.reset();
        factory.reset();
        nginx.reset();
        std::error_code ignored;
        if (!scratch.empty())
            std::filesystem::remove_all(scratch, ignored);
    }
    // A view of 800 × 600 with its cache off; `grant` gives the page API to that origin.
    std::shared_ptr<svg::ChromiumWebView> view(const std::string& grant = std::string())
    {
        auto v = std::static_pointer_cast<svg::ChromiumWebView>(
            engine->createWebView(driver->document(), URI(), false));
        if (!v)
            return v;
        v->setViewport(800, 600, 800, 600, 1, 0, 0, 1920, 1080);
        v->setOpenOptions(svg::WebView::ScrollbarShown, "", "", !grant.empty(), false,
                          grant.empty() ? URI::Origin() : URI::fromString(grant).getOrigin());
        return v;
    }
    void disableCache(svg::ChromiumWebView& v)
    {
        JSON::Ptr q = JSON::Object();
        q->set("cacheDisabled", JSON::Boolean(true));
        engine->client()->call("Network.setCacheDisabled", std::move(q), v.sessionId(), std::chrono::seconds(5));
    }
    // Waits for a render-log entry starting with `prefix` (false after `ms`); `rest` gets what
    // follows it.
    bool waitLog(const std::string& prefix, std::string* rest = nullptr, int ms = 20000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        do {
            for (svg::RenderLogEntry& e : driver->root().takeRenderLog())
                if (e.text.rfind(prefix, 0) == 0) {
                    if (rest)
                        *rest = e.text.substr(prefix.size());
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } while (Clock::now() < deadline);
        return false;
    }
};

Browser& browser()
{
    static Browser b;
    return b;
}

// Each iteration loads one of two equal pages (the view does not reload an unchanged address)
// and takes the page's own load-event time.
void pageLoad(benchmark::State& state, const std::string& base)
{
    Browser& b = browser();
    if (!b.ready) {
        state.SkipWithError("no browser");
        return;
    }
    auto v = b.view();
    if (!v) {
        state.SkipWithError("no view");
        return;
    }
    b.disableCache(*v);
    unsigned n = 0;
    for (auto _ : state) {
        const std::string url = base + "/load" + std::to_string(n++ % 2) + ".html";
        if (!v->setURI(URI::fromString(url), svg::ClockValue())) {
            state.SkipWithError("not opened");
            break;
        }
        std::string ms;
        if (!b.waitLog("loaded ", &ms)) {
            state.SkipWithError("no load event");
            break;
        }
        state.SetIterationTime(std::atof(ms.c_str()) / 1000.0);
    }
}

void BM_PageLoad_FakeOrigin(benchmark::State& state)
{
    pageLoad(state, "qov://player");
}
BENCHMARK(BM_PageLoad_FakeOrigin)->UseManualTime()->MinTime(3.0);

void BM_PageLoad_nginx(benchmark::State& state)
{
    pageLoad(state, browser().nginx ? browser().nginx->url("") : std::string());
}
BENCHMARK(BM_PageLoad_nginx)->UseManualTime()->MinTime(3.0);

// The granted bridge page in a view, heard by the document's serial readers.
std::shared_ptr<svg::ChromiumWebView> bridgeView(benchmark::State& state)
{
    Browser& b = browser();
    if (!b.ready) {
        state.SkipWithError("no browser");
        return nullptr;
    }
    const std::string page = b.nginx->url("/bridge.html");
    auto v = b.view(page);
    if (!v || !v->setURI(URI::fromString(page), svg::ClockValue()) || !b.waitLog("bridge ready")) {
        state.SkipWithError("the bridge page did not open");
        return nullptr;
    }
    return v;
}

// Waits for the page's serial write; false after a second without one.
bool pageWrote(svg::TopLevel* top)
{
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    bool got = false;
    while (!got && Clock::now() < deadline) {
        top->drainOutgoingReports([&](std::shared_ptr<svg::OrderedReport> r) {
            got = got || r->kind() == svg::OrderedReport::COM_SENT;
        });
        if (!got)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return got;
}

void BM_BridgeRoundTrip(benchmark::State& state)
{
    auto v = bridgeView(state);
    if (!v)
        return;
    svg::Document* doc = browser().driver->document();
    svg::TopLevel* top = doc->topLevel();
    doc->addSerialWebView(v.get());
    // The page's main world may be announced just after its first script ran.
    bool heard = false;
    for (int i = 0; i < 100 && !heard; ++i) {
        doc->deliverSerialData(svg::COMReport(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(), 2, "r"));
        heard = pageWrote(top);
    }
    if (!heard)
        state.SkipWithError("the page did not answer");
    for (auto _ : state) {
        if (!heard)
            break;
        doc->deliverSerialData(svg::COMReport(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(), 2, "r"));
        if (!pageWrote(top)) {
            state.SkipWithError("the page did not answer");
            break;
        }
    }
    doc->removeSerialWebView(v.get());
}
BENCHMARK(BM_BridgeRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_BridgeRoundTrip_Evaluate(benchmark::State& state)
{
    auto v = bridgeView(state);
    if (!v)
        return;
    std::shared_ptr<devtools::Client> c = browser().engine->client();
    const std::string session = v->sessionId();
    for (auto _ : state) {
        JSON::Ptr q = JSON::Object();
        q->setString("expression", "'r'");
        if (!c->call("Runtime.evaluate", std::move(q), session, std::chrono::seconds(1)).ok) {
            state.SkipWithError("not evaluated");
            break;
        }
    }
}
BENCHMARK(BM_BridgeRoundTrip_Evaluate)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
