// Play mode as a user runs it, beside what one would otherwise run on the same file, each pair in
// one run on the same generated clip (10 s of 1080p60 H.264 with AAC sound, B-frames): the
// player playing it as the content on the headless output (`telvora -dis headless`), beside
// GStreamer's `playbin` with clock-synchronised fake sinks (`gst-launch-1.0 playbin ...
// video-sink="fakesink sync=true"`), both as programs. Counters: "peak_MiB", the largest peak
// resident set of a run, "s" its wall time, "cpu_s" its processor time (user and system), and for
// the player "x_playbin", playbin's peak ÷ ours (1 or more: the player holds no more memory than
// playbin), and "x_playbin_cpu", playbin's processor time ÷ ours (the player also converts and
// composes every picture, which the fake sink does not).
#include "bench/RunProgram.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qovbench::runOnce;

constexpr int kSeconds = 10;

struct Scratch {
    std::string dir;
    std::string clip;
    Scratch()
    {
        std::string tmpl = qovbench::tempPath("bench-playmode-XXXXXX");
        if (!mkdtemp(tmpl.data()))
            return;
        dir = tmpl;
        const std::string path = dir + "/h264-1080p60.mp4";
        const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60 -f lavfi -i "
                                "sine=frequency=500:sample_rate=48000 -t " +
                                std::to_string(kSeconds) +
                                " -pix_fmt yuv420p -c:v libx264 -preset superfast -c:a aac -shortest '" + path + "'";
        if (std::system(cmd.c_str()) == 0)
            clip = path;
        std::ofstream(dir + "/cfg.xml") << "<?xml version='1.0' encoding='UTF-8'?>\n"
                                           "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>\n"
                                           "  <player><svgrender overScanMargin='0'/></player>\n"
                                           "</configFile>\n";
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

double g_playbinPeakMiB = 0;
double g_playbinCpuSeconds = 0;

// Runs argv `state.iterations()` times (in `cwd` when given); the largest peak in MiB, or -1 when
// a run failed. *cpu gets the mean processor time of a run.
double peakOfRuns(benchmark::State& state, const std::vector<std::string>& argv, double* cpu,
                  const std::string& cwd = std::string())
{
    long peak = 0;
    double seconds = 0, cpuSeconds = 0;
    for (auto _ : state) {
        int status = 0;
        long kib = 0;
        double runCpu = 0;
        const double s = runOnce(argv, &status, &kib, cwd, &runCpu);
        if (s < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        seconds += s;
        cpuSeconds += runCpu;
        peak = std::max(peak, kib);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["s"] = seconds / n;
    state.counters["cpu_s"] = cpuSeconds / n;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    *cpu = cpuSeconds / n;
    return static_cast<double>(peak) / 1024.0;
}

void BM_PlaybinH264(benchmark::State& state)
{
    if (scratch().clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    double cpu = 0;
    const double peak = peakOfRuns(state,
                                   {"gst-launch-1.0", "-q", "playbin", "uri=file://" + scratch().clip,
                                    "video-sink=fakesink sync=true", "audio-sink=fakesink sync=true"},
                                   &cpu);
    if (peak < 0) {
        state.SkipWithError("gst-launch-1.0 failed");
        return;
    }
    g_playbinPeakMiB = peak;
    g_playbinCpuSeconds = cpu;
}

void BM_PlayModeH264(benchmark::State& state)
{
    if (scratch().clip.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const Scratch& s = scratch();
    double cpu = 0;
    const double peak =
        peakOfRuns(state, {QOV_TELVORA_BIN, "-no-switch", "-initialDir", s.dir, "-dis", "headless", "-size", "1920",
                           "1080", "-dur", std::to_string(kSeconds), "-content", "file://" + s.clip, s.dir + "/cfg.xml"},
                   &cpu, s.dir); // the player writes its log folder beside its working folder
    if (peak < 0) {
        state.SkipWithError("the player failed");
        return;
    }
    if (g_playbinPeakMiB > 0)
        state.counters["x_playbin"] = g_playbinPeakMiB / peak;
    if (g_playbinCpuSeconds > 0 && cpu > 0)
        state.counters["x_playbin_cpu"] = g_playbinCpuSeconds / cpu;
}

} // namespace

BENCHMARK(BM_PlaybinH264)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_PlayModeH264)->Unit(benchmark::kSecond)->Iterations(2);
