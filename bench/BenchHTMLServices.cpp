// The headless renderer's two hot paths, each beside what one would otherwise run:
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
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "utils/AppPaths.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
        char tmpl[] = "/tmp/qov-bench-webrender-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir = tmpl;
        chmod(dir.c_str(), 0711);
        mkdir((dir + "/tmp").c_str(), 0700);
        int out[2], secret[2];
        if (pipe(out) != 0 || pipe(secret) != 0)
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
        if (!dir.empty())
            std::filesystem::remove_all(dir);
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
        const std::string p = "/tmp/qov-bench-frame-" + std::to_string(getpid()) + ".png";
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

} // namespace

BENCHMARK_MAIN();
