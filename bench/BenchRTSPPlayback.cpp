// 60 s of an RTSP camera (a GStreamer RTSP server: H.264, 640x360 at 25 frames a second) played
// by the real player on the CPUs the bench is started on (`taskset -c 12,13`: 2), its file output at 320x180 keeping to the wall clock,
// beside gst-launch-1.0's rtspsrc → rtph264depay → avdec_h264 → fakesink sync=true on the same
// CPUs: pictures shown a second (ours: output frames that differ from the one before), the
// longest time without a new picture, and CPU (user + system over wall time).
// - Both gaps are wall-clock times: ours in output frame times, theirs between the moments
//   fakesink rendered (each rendered buffer's line read as gst-launch prints it; the buffers' own
//   times would show no gap even while the process was held).
// - longest_step_ms is our longest time between two output frames: a gap that long is the whole
//   player held (a loaded machine, a slow disk under the file output), not the stream; the gap
//   ends at longest_gap_at_s of document time.
// - first_picture_s is our first picture in document time (the video begins at 0);
//   gstlaunch_first_picture_s the peer's first rendered buffer from the moment gst-launch-1.0 was
//   started (its start-up and its receive buffer's 2 s latency included).
// - The file output PNG-encodes every frame, which the peer does not do, so our CPU is measured
//   again on the headless output (the same player rendering its own 60 frames a second, nothing
//   encoded): cpu_percent_headless, which x_gstlaunch_cpu compares with; cpu_percent is the file
//   output's.
// Ratios are theirs ÷ ours: x_gstlaunch_pictures (below 1: we show more), x_gstlaunch_gap (above
// 1: our longest gap is shorter), x_gstlaunch_cpu (above 1: we use less).
#include "RunProgram.h"
#include "device/resac/tests/LoopbackServers.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSeconds = 60;
// The CPUs this process may run on, as taskset's list: the player and the peer get the same.
std::string ownCPUs()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return "0-" + std::to_string(std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::string list;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
}
const std::string kCPUs = ownCPUs();

struct Scratch {
    std::string dir;
    Scratch()
    {
        std::string t = qovbench::tempPath("bench-rtsp-playback-XXXXXX");
        dir = mkdtemp(t.data()) ? t : qovbench::tempPath("");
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
    double longestGapAtS = 0; // document time of its end (ours)
    double longestStepMs = 0; // between two output frames (ours)
    double firstPictureS = 0; // ours: document time (the video begins at 0); theirs: from the start
    double cpuPercent = 0;
};

double cpuOf(const struct rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs argv in dir to its end; its CPU seconds (itself and the children it waited for) and wall
// time. With onLine, each line of its standard output is handed over as it is read, with the
// steady-clock time it arrived.
bool runMeasured(const std::vector<std::string>& argv, const std::string& dir, double& cpu, double& wall,
                 const std::function<void(const std::string&, double)>& onLine = nullptr)
{
    std::vector<std::string> a = argv;
    std::vector<char*> args;
    for (auto& s : a)
        args.push_back(s.data());
    args.push_back(nullptr);
    int out[2] = {-1, -1};
    if (onLine && pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (onLine) {
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, out[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (onLine) {
        close(out[1]);
        if (rc == 0) {
            std::string line;
            char buffer[4096];
            for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
                const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] != '\n') {
                        line += buffer[i];
                        continue;
                    }
                    onLine(line, at);
                    line.clear();
                }
            }
        }
        close(out[0]);
    }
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

std::vector<std::string> playerArgs(const Camera& camera, const Scratch& s, const char* output)
{
    std::ofstream(s.dir + "/doc.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' version='1.2' "
           "baseProfile='tiny' width='640' height='360' viewBox='0 0 640 360'>"
           "<rect width='640' height='360' fill='#204080'/>"
           "<video width='640' height='360' begin='0s' dur='indefinite' xlink:href='"
        << camera.url() << "'/></svg>\n";
    std::ofstream(s.dir + "/cfg.xml") << "<?xml version='1.0' encoding='UTF-8'?>\n"
                                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>"
                                         "<player><svgrender overScanMargin='0'/></player></configFile>\n";
    return {"taskset",
            "-c",
            kCPUs,
            QOV_TELVORA_BIN,
            "-no-switch",
            "-initialDir",
            s.dir,
            "-dis",
            output,
            "-size",
            "320",
            "180",
            "-dur",
            std::to_string(kSeconds + 2),
            "-content",
            "file://" + s.dir + "/doc.svg",
            s.dir + "/cfg.xml"};
}

// The player's frames, named by document time in ms: a new picture is a frame with a pixel more
// than 8 away from the frame before. Counted from the first picture (the first frame that is not
// the page's blue) to the end.
Run ours(const Camera& camera)
{
    Scratch s;
    double cpu = 0, wall = 0;
    Run r;
    if (!runMeasured(playerArgs(camera, s, "file"), s.dir, cpu, wall))
        return r;
    std::vector<std::pair<long, std::string>> frames;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(s.dir + "/tmp", ignored))
        if (e.path().extension() == ".png")
            frames.emplace_back(std::stol(e.path().stem().string()), e.path().string());
    std::sort(frames.begin(), frames.end());
    std::vector<unsigned char> previous, current;
    long first = -1, last = -1, lastChange = -1, longest = 0, longestAt = 0, changes = 0, step = 0;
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
            step = std::max(step, ms - last);
            bool changed = false;
            for (size_t i = 0; i < current.size() && !changed; ++i)
                changed = std::abs(int(current[i]) - int(previous[i])) > 8;
            if (changed) {
                ++changes;
                if (ms - lastChange > longest) {
                    longest = ms - lastChange;
                    longestAt = ms;
                }
                lastChange = ms;
            }
        }
        last = ms;
        previous.swap(current);
    }
    if (first < 0 || last <= first)
        return r;
    if (last - lastChange > longest) {
        longest = last - lastChange;
        longestAt = last;
    }
    r.pictures = double(changes) * 1000.0 / double(last - first);
    r.longestGapMs = double(longest);
    r.longestGapAtS = double(longestAt) / 1000.0;
    r.longestStepMs = double(step);
    r.firstPictureS = double(first) / 1000.0;
    r.cpuPercent = 100 * cpu / wall;
    return r;
}

// The same player on the headless output, which encodes nothing: its CPU only.
double oursHeadlessCPU(const Camera& camera)
{
    Scratch s;
    double cpu = 0, wall = 0;
    if (!runMeasured(playerArgs(camera, s, "headless"), s.dir, cpu, wall) || wall <= 0)
        return 0;
    return 100 * cpu / wall;
}

// gst-launch-1.0 -v prints one line for each buffer fakesink renders, as it renders it: the
// times the lines arrive are the times the pictures were rendered.
Run theirs(const Camera& camera)
{
    Scratch s;
    double cpu = 0, wall = 0;
    Run r;
    std::vector<double> times;
    const auto onLine = [&](const std::string& l, double at) {
        if (l.find("last-message = chain") != std::string::npos)
            times.push_back(at);
    };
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
                     s.dir, cpu, wall, onLine))
        return r;
    if (times.size() < 2)
        return r;
    double longest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    r.pictures = double(times.size() - 1) / (times.back() - times.front());
    r.firstPictureS = times.front();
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
        const double headless = oursHeadlessCPU(camera);
        const Run b = theirs(camera);
        state.SetIterationTime(kSeconds);
        state.counters["pictures_per_s"] = a.pictures;
        state.counters["longest_gap_ms"] = a.longestGapMs;
        state.counters["longest_gap_at_s"] = a.longestGapAtS;
        state.counters["longest_step_ms"] = a.longestStepMs;
        state.counters["first_picture_s"] = a.firstPictureS;
        state.counters["gstlaunch_first_picture_s"] = b.firstPictureS;
        state.counters["cpu_percent"] = a.cpuPercent;
        state.counters["cpu_percent_headless"] = headless;
        state.counters["gstlaunch_pictures_per_s"] = b.pictures;
        state.counters["gstlaunch_longest_gap_ms"] = b.longestGapMs;
        state.counters["gstlaunch_cpu_percent"] = b.cpuPercent;
        if (a.pictures > 0)
            state.counters["x_gstlaunch_pictures"] = b.pictures / a.pictures;
        if (a.longestGapMs > 0)
            state.counters["x_gstlaunch_gap"] = b.longestGapMs / a.longestGapMs;
        if (headless > 0)
            state.counters["x_gstlaunch_cpu"] = b.cpuPercent / headless;
    }
}
BENCHMARK(BM_RTSPPlayback60s)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
