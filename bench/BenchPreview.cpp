// The player's preview of one document beside rsvg-convert rendering it at the same size, each
// run as a program, one process per document: a 10 x 10 document of one rect (what start-up
// costs), the corpus of the preview tests at 1280 x 720, three generated stress documents at
// 1920 x 1080 (10,000 gradient-filled paths; 2,000 shapes in 300 nested opacity groups; a
// 100,000-segment path), and the SMIL presentation of the corpus beside rsvg-convert of its
// hand-written SVG twin. Counters: "ms" per document for the player, "rsvg_ms" for rsvg-convert,
// "x_rsvg", how many times faster the player is (above 1 is faster), and "peak_MiB" and
// "rsvg_peak_MiB", the largest peak resident set of a run of each. BM_PreviewVideo: a document
// that is one 1920 x 1080 H.264 video (2 s, 30 frames/s, made with ffmpeg) previewed at that
// size, beside `ffmpeg -i clip.mp4 -frames:v 1 out.png`, the first picture of the clip as a PNG
// (launch to file for both): "ms", "ffmpeg_ms", "x_ffmpeg", "peak_MiB", "ffmpeg_peak_MiB".
// BM_PreviewMedian: every document of the preview and conformance corpora at 200 x 200, each
// run three times beside rsvg-convert, interleaved: "x_rsvg" the median over the documents of
// each one's ratio, "ms" and "rsvg_ms" the medians of their times (a typical small file, where
// start-up is most of the time).
#include "bench/RunProgram.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using qovbench::runOnce;

struct Folder {
    std::string dir;
    Folder()
    {
        std::string tmpl = qovbench::tempPath("bench-preview-XXXXXX");
        if (mkdtemp(tmpl.data()))
            dir = tmpl;
    }
    ~Folder()
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
};

Folder& folder()
{
    static Folder f;
    return f;
}

const char* kHead = "<svg xmlns='http://www.w3.org/2000/svg' version='1.2' baseProfile='tiny' width='1920' "
                    "height='1080' viewBox='0 0 1920 1080'>\n<rect width='1920' height='1080' fill='#ffffff'/>\n";

std::string gradientPaths()
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> x(0, 1920), y(0, 1080), d(-40, 40);
    std::string s = kHead;
    s += "<defs><linearGradient id='g' xml:id='g'><stop offset='0' stop-color='#264653'/>"
         "<stop offset='1' stop-color='#e9c46a'/></linearGradient></defs>\n";
    char b[256];
    for (int i = 0; i < 10000; ++i) {
        double px = x(rng), py = y(rng);
        std::snprintf(b, sizeof b, "<path d='M%.1f %.1f l%.1f %.1f l%.1f %.1f z' fill='url(#g)'/>\n", px, py, d(rng),
                      d(rng), d(rng), d(rng));
        s += b;
    }
    return s + "</svg>\n";
}

std::string nestedGroups()
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> x(0, 1880), y(0, 1040);
    std::string s = kHead;
    char b[256];
    int shapes = 0;
    for (int g = 0; g < 300; ++g) {
        s += "<g opacity='0.9'>\n";
        for (int k = 0; k < 7 && shapes < 2000; ++k, ++shapes) {
            std::snprintf(b, sizeof b, "<rect x='%.1f' y='%.1f' width='40' height='40' fill='#%06x'/>\n", x(rng),
                          y(rng), static_cast<unsigned>(rng() & 0xffffff));
            s += b;
        }
        // Groups nest ten deep, then the next run starts beside them.
        if (g % 10 == 9)
            for (int c = 0; c < 10; ++c)
                s += "</g>\n";
    }
    while (shapes < 2000) {
        std::snprintf(b, sizeof b, "<circle cx='%.1f' cy='%.1f' r='15' fill='#2a9d8f'/>\n", x(rng), y(rng));
        s += b;
        ++shapes;
    }
    return s + "</svg>\n";
}

std::string longPath()
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> step(-6, 6);
    std::string s = kHead;
    s += "<path fill='none' stroke='#e76f51' stroke-width='1.5' d='M960 540";
    double px = 960, py = 540;
    char b[64];
    for (int i = 0; i < 100000; ++i) {
        double dx = step(rng), dy = step(rng);
        if (px + dx < 0 || px + dx > 1920)
            dx = -dx;
        if (py + dy < 0 || py + dy > 1080)
            dy = -dy;
        px += dx, py += dy;
        std::snprintf(b, sizeof b, " l%.2f %.2f", dx, dy);
        s += b;
    }
    return s + "'/>\n</svg>\n";
}

// Runs ours and the peer one after the other at each iteration and reports both times, the
// ratio x_<peer> and both peaks.
void interleaved(benchmark::State& state, const std::vector<std::string>& ours, const std::vector<std::string>& peer,
                 const std::string& peerName)
{
    double oursS = 0, theirs = 0;
    long peak = 0, theirPeak = 0;
    int n = 0;
    for (auto _ : state) {
        long kib = 0;
        oursS += runOnce(ours, nullptr, &kib);
        peak = std::max(peak, kib);
        theirs += runOnce(peer, nullptr, &kib);
        theirPeak = std::max(theirPeak, kib);
        ++n;
    }
    state.counters["ms"] = 1000 * oursS / n;
    state.counters[peerName + "_ms"] = 1000 * theirs / n;
    state.counters["x_" + peerName] = oursS > 0 ? theirs / oursS : 0;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters[peerName + "_peak_MiB"] = static_cast<double>(theirPeak) / 1024;
}

// `reference` is what rsvg-convert renders: the document itself, or the SVG twin of a SMIL
// presentation.
void BM_Preview(benchmark::State& state, std::string document, std::string reference, int width, int height)
{
    const std::string out = folder().dir + "/out.png";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    interleaved(state, {QOV_TELVORA_BIN, "-preview", "-s", size, "-t", out, document},
                {"rsvg-convert", "-w", std::to_string(width), "-h", std::to_string(height), "-o", out, reference},
                "rsvg");
}

void BM_PreviewVideo(benchmark::State& state)
{
    const std::string dir = folder().dir;
    const std::string clip = dir + "/clip.mp4", document = dir + "/video.svg", out = dir + "/out.png";
    static const bool made =
        std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 2 -pix_fmt yuv420p "
                     "-c:v libx264 -preset superfast '" +
                     clip + "'")
                        .c_str()) == 0;
    if (!made) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    std::ofstream(document) << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                               "version='1.2' width='1920' height='1080' viewBox='0 0 1920 1080'>"
                               "<video width='1920' height='1080' xlink:href='clip.mp4'/></svg>\n";
    interleaved(state, {QOV_TELVORA_BIN, "-preview", "-s", "1920x1080", "-t", out, document},
                {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-frames:v", "1", out}, "ffmpeg");
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_PreviewMedian(benchmark::State& state)
{
    std::vector<std::string> documents;
    for (const char* d : {"/device/telvora/tests/data/preview", "/device/telvora/tests/data/conformance"})
        for (const auto& e : std::filesystem::directory_iterator(std::string(QOV_SOURCE_DIR) + d))
            if (e.path().extension() == ".svg")
                documents.push_back(e.path().string());
    std::sort(documents.begin(), documents.end());
    const std::string out = folder().dir + "/out.png";
    std::vector<double> ratios, ours, theirs;
    for (auto _ : state) {
        ratios.clear(), ours.clear(), theirs.clear();
        for (const std::string& d : documents) {
            std::vector<double> a, b;
            for (int k = 0; k < 3; ++k) {
                a.push_back(runOnce({QOV_TELVORA_BIN, "-preview", "-s", "200x200", "-t", out, d}));
                b.push_back(runOnce({"rsvg-convert", "-w", "200", "-h", "200", "-o", out, d}));
            }
            const double mine = median(a), peer = median(b);
            ours.push_back(mine), theirs.push_back(peer), ratios.push_back(mine > 0 ? peer / mine : 0);
        }
    }
    state.counters["documents"] = static_cast<double>(documents.size());
    state.counters["ms"] = 1000 * median(ours);
    state.counters["rsvg_ms"] = 1000 * median(theirs);
    state.counters["x_rsvg"] = median(ratios);
}

int registerAll()
{
    std::string small = folder().dir + "/small.svg";
    std::ofstream(small) << "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                            "<rect width='10' height='10' fill='#2a9d8f'/></svg>\n";
    benchmark::RegisterBenchmark("BM_Preview/small", BM_Preview, small, small, 10, 10)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    std::string corpus = std::string(QOV_SOURCE_DIR) + "/device/telvora/tests/data/preview/";
    for (const char* d : {"shapes.svg", "paths.svg", "gradients.svg", "images.svg", "transforms.svg", "opacity.svg",
                          "structure.svg", "animated.svg", "text.svg"})
        benchmark::RegisterBenchmark((std::string("BM_Preview/") + d).c_str(), BM_Preview, corpus + d, corpus + d, 1280,
                                     720)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    benchmark::RegisterBenchmark("BM_Preview/presentation.smil", BM_Preview, corpus + "presentation.smil",
                                 corpus + "presentation.twin.svg", 1280, 720)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    struct Generated {
        const char* name;
        std::string (*make)();
    };
    for (Generated g : {Generated{"gradient-paths", gradientPaths}, Generated{"nested-opacity", nestedGroups},
                        Generated{"long-path", longPath}}) {
        std::string file = folder().dir + "/" + g.name + ".svg";
        std::ofstream(file) << g.make();
        benchmark::RegisterBenchmark((std::string("BM_Preview/") + g.name).c_str(), BM_Preview, file, file, 1920, 1080)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::RegisterBenchmark("BM_PreviewMedian", BM_PreviewMedian)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("BM_PreviewVideo", BM_PreviewVideo)->Unit(benchmark::kMillisecond)->Iterations(10);
    return 0;
}

const int g_registered = registerAll();

} // namespace
