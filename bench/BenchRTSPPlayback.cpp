// 60 s of an RTSP camera (a GStreamer RTSP server: H.264, 640x360 at 25 frames a second) played
// by the real player on 2 CPUs (0 and 1), its file output at 320x180 keeping to the wall clock,
// beside gst-launch-1.0's rtspsrc → rtph264depay → avdec_h264 → fakesink sync=true on the same
// CPUs: pictures shown a second (ours: output frames that differ from the one before), the
// longest time without a new picture (ours: in output frame times; theirs: between the times of
// the buffers fakesink rendered), and CPU (user + system over wall time). Ratios are theirs ÷
// ours: x_gstlaunch_pictures (below 1: we show more), x_gstlaunch_gap (above 1: our longest gap
// is shorter), x_gstlaunch_cpu (above 1: we use less). Our CPU includes the file output's PNG
// encoding of every frame, which the peer does not do.
#include "RunProgram.h"
#include "device/resac/tests/LoopbackServers.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSeconds = 60;
const char* const kCPUs = "0,1";

struct Scratch {
    std::string dir;
    Scratch()
    {
        char t[] = "/tmp/bench-rtsp-playback-XXXXXX";
        dir = mkdtemp(t) ? t : "/tmp";
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// The camera: the acceptance case's RTSP server on a free port, ready once it accepts.
class Camera {
public:
    Camera()
    {
        port = qovtest::freePort();
        pid = qovbench::spawnQuiet(
            {"/usr/bin/python3",
             std::string(QOV_SOURCE_DIR) + "/device/telvora/tests/acceptance/stream-rtsp-h264/rtsp-server.py",
             std::to_string(port)});
        for (int i = 0; pid && i < 100 && !accepts(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~Camera()
    {
        if (pid) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool accepts() const { return qovtest::canConnect(port); }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/test"; }
    int port = 0;
    pid_t pid = 0;
};

struct Run {
    double pictures = 0; // a second
    double longestGapMs = 0;
    double cpuPercent = 0;
};

double cpuOf(const struct rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs argv in dir to its end; its CPU seconds (itself and the children it waited for) and wall
// time.
bool runMeasured(const std::vector<std::string>& argv, const std::string& dir, double& cpu, double& wall,
                 const std::string& out = "")
{
    std::vector<std::string> a = argv;
    std::vector<char*> args;
    for (auto& s : a)
        args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = cpuOf(usage);
    return true;
}

bool readPNG(const std::string& path, std::vector<unsigned char>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// The player's frames, named by document time in ms: a new picture is a frame with a pixel more
// than 8 away from the frame before. Counted from the first picture (the first frame that is not
// the page's blue) to the end.
Run ours(const Camera& camera)
{
    Scratch s;
    std::ofstream(s.dir + "/doc.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' version='1.2' "
           "baseProfile='tiny' width='640' height='360' viewBox='0 0 640 360'>"
           "<rect width='640' height='360' fill='#204080'/>"
           "<video width='640' height='360' begin='0s' dur='indefinite' xlink:href='"
        << camera.url() << "'/></svg>\n";
    std::ofstream(s.dir + "/cfg.xml") << "<?xml version='1.0' encoding='UTF-8'?>\n"
                                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>"
                                         "<player><svgrender overScanMargin='0'/></player></configFile>\n";
    double cpu = 0, wall = 0;
    Run r;
    if (!runMeasured({"taskset", "-c", kCPUs, QOV_TELVORA_BIN, "-no-switch", "-initialDir", s.dir, "-dis", "file",
                      "-size", "320", "180", "-dur", std::to_string(kSeconds + 2), "-content",
                      "file://" + s.dir + "/doc.svg", s.dir + "/cfg.xml"},
                     s.dir, cpu, wall))
        return r;
    std::vector<std::pair<long, std::string>> frames;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(s.dir + "/tmp", ignored))
        if (e.path().extension() == ".png")
            frames.emplace_back(std::stol(e.path().stem().string()), e.path().string());
    std::sort(frames.begin(), frames.end());
    std::vector<unsigned char> previous, current;
    long first = -1, last = -1, lastChange = -1, longest = 0, changes = 0;
    for (const auto& [ms, path] : frames) {
        if (!readPNG(path, current))
            continue;
        if (first < 0) {
            // The page's blue (#204080) with the waiting dots until the first picture.
            const unsigned char* c = current.data() + (90 * 320 + 40) * 3;
            if (std::abs(c[0] - 0x20) + std::abs(c[1] - 0x40) + std::abs(c[2] - 0x80) < 40)
                continue;
            first = lastChange = ms;
        } else {
            bool changed = false;
            for (size_t i = 0; i < current.size() && !changed; ++i)
                changed = std::abs(int(current[i]) - int(previous[i])) > 8;
            if (changed) {
                ++changes;
                longest = std::max(longest, ms - lastChange);
                lastChange = ms;
            }
        }
        last = ms;
        previous.swap(current);
    }
    if (first < 0 || last <= first)
        return r;
    longest = std::max(longest, last - lastChange);
    r.pictures = double(changes) * 1000.0 / double(last - first);
    r.longestGapMs = double(longest);
    r.cpuPercent = 100 * cpu / wall;
    return r;
}

// gst-launch-1.0 -v prints one line for each buffer fakesink renders, with its time.
Run theirs(const Camera& camera)
{
    Scratch s;
    double cpu = 0, wall = 0;
    Run r;
    const std::string out = s.dir + "/gst.txt";
    if (!runMeasured({"taskset",
                      "-c",
                      kCPUs,
                      "timeout",
                      "-s",
                      "INT",
                      std::to_string(kSeconds),
                      "gst-launch-1.0",
                      "-v",
                      "-e",
                      "rtspsrc",
                      "location=" + camera.url(),
                      "!",
                      "rtph264depay",
                      "!",
                      "avdec_h264",
                      "!",
                      "fakesink",
                      "sync=true",
                      "silent=false"},
                     s.dir, cpu, wall, out))
        return r;
    std::ifstream in(out);
    const std::regex line(R"(last-message = chain.*pts: (\d+):(\d+):(\d+)\.(\d+))");
    std::vector<double> times;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line))
            times.push_back(std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]) +
                            std::stod("0." + m[4].str()));
    }
    if (times.size() < 2)
        return r;
    double longest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    r.pictures = double(times.size() - 1) / (times.back() - times.front());
    r.longestGapMs = longest * 1000;
    r.cpuPercent = 100 * cpu / wall;
    return r;
}

void BM_RTSPPlayback60s(benchmark::State& state)
{
    Camera camera;
    if (!camera.pid || !camera.accepts()) {
        state.SkipWithError("the RTSP server does not start (python3-gi, gir1.2-gst-rtsp-server-1.0)");
        return;
    }
    for (auto _ : state) {
        const Run a = ours(camera);
        const Run b = theirs(camera);
        state.SetIterationTime(kSeconds);
        state.counters["pictures_per_s"] = a.pictures;
        state.counters["longest_gap_ms"] = a.longestGapMs;
        state.counters["cpu_percent"] = a.cpuPercent;
        state.counters["gstlaunch_pictures_per_s"] = b.pictures;
        state.counters["gstlaunch_longest_gap_ms"] = b.longestGapMs;
        state.counters["gstlaunch_cpu_percent"] = b.cpuPercent;
        if (a.pictures > 0)
            state.counters["x_gstlaunch_pictures"] = b.pictures / a.pictures;
        if (a.longestGapMs > 0)
            state.counters["x_gstlaunch_gap"] = b.longestGapMs / a.longestGapMs;
        if (a.cpuPercent > 0)
            state.counters["x_gstlaunch_cpu"] = b.cpuPercent / a.cpuPercent;
    }
}
BENCHMARK(BM_RTSPPlayback60s)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
