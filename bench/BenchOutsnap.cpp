// outsnap's conversion and encoding of one 1080p and one 4K YUYV frame, beside what a user would
// otherwise run on the same frame: `ffmpeg -f rawvideo -pix_fmt yuyv422 … out.png` for PNG and
// `cjpeg` (quality 85, 2×1 sampling, fast DCT, from the frame's PPM) for JPEG. The tools run as
// programs, so their times include process start. The counters "x_ffmpeg" and "x_cjpeg" are how
// many times faster outsnap is (above 1 is faster).
#include "outsnap/Convert.h"
#include "outsnap/ImageWriters.h"

#include "bench/RunProgram.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// One test picture held three ways: packed YUYV in memory, the same bytes as a raw file, and a
// PPM.
struct Frame {
    uint32_t w, h;
    std::vector<uint8_t> yuyv;
    std::string yuvPath, ppmPath;
    // The descriptor borrows the pixel buffer, so the Frame must outlive it and yuyv must not be
    // resized meanwhile. YUYV takes two bytes per pixel: a 1920-wide row is 3,840 bytes and the
    // 1080p frame 4,147,200.
    outsnap::image_desc desc() const
    {
        outsnap::image_desc d;
        d.data = yuyv.data();
        d.data_size = yuyv.size();
        d.width = w;
        d.height = h;
        d.bytesperline = 2 * w;
        d.sizeimage = static_cast<uint32_t>(yuyv.size());
        d.pixelformat = outsnap::PIX_FMT_YUYV;
        return d;
    }
};

// The frames and their files for the tools; the folder goes at exit.
struct Frames {
    // Stays empty when the folder could not be made, which is how the destructor knows there is
    // nothing to remove.
    std::string dir;
    std::map<uint32_t, Frame> byWidth;
    Frames()
    {
        std::string tmpl = qovbench::tempPath("bench-outsnap-XXXXXX");
        if (!mkdtemp(tmpl.data()))
            return;
        dir = tmpl;
        for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1920, 1080}, {3840, 2160}}) {
            Frame f{w, h, std::vector<uint8_t>(size_t{w} * h * 2), {}, {}};
            // A screen-like picture: gradients, flat bands and a fine texture.
            uint32_t seed = 12345;
            // Columns advance by two because four YUYV bytes describe two pixels: each has its own
            // luma, and they share one pair of chroma values.
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t x = 0; x < w; x += 2) {
                    uint8_t* p = &f.yuyv[(size_t{r} * w + x) * 2];
                    // The seed restarts for each frame and unsigned overflow wraps, so the texture
                    // is identical in every run.
                    seed = seed * 1103515245 + 12345;
                    uint8_t tex = static_cast<uint8_t>((seed >> 16) & 7);
                    // Every third band of 120 rows is flat: rows 0 to 119, 360 to 479 and so on.
                    bool band = (r / 120) % 3 == 0;
                    // The values fit a byte without clamping: luma peaks at 16 + 199 + 7 = 222,
                    // and the chroma ramps stay between 64 and 192.
                    p[0] = static_cast<uint8_t>(band ? 60 : 16 + (x * 200) / w + tex);
                    p[1] = static_cast<uint8_t>(band ? 128 : 64 + (r * 128) / h);
                    p[2] = static_cast<uint8_t>(band ? 60 : 16 + ((x + 1) * 200) / w + tex);
                    p[3] = static_cast<uint8_t>(band ? 128 : 192 - (x * 128) / w);
                }
            f.yuvPath = dir + "/frame" + std::to_string(w) + ".yuv";
            f.ppmPath = dir + "/frame" + std::to_string(w) + ".ppm";
            // The file holds bare pixels with no header, so ffmpeg has to be told the size and
            // pixel format on its command line.
            if (FILE* out = fopen(f.yuvPath.c_str(), "wb")) {
                fwrite(f.yuyv.data(), 1, f.yuyv.size(), out);
                fclose(out);
            }
            // Written before the move below, which empties f. It happens during setup, so the cost
            // of making the PPM is in neither tool's time.
            outsnap::write_ppm(f.desc(), f.ppmPath.c_str());
            byWidth.emplace(w, std::move(f));
        }
    }
    ~Frames()
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
};

// Built on first use. Both benchmarks call it ahead of their loops, so drawing and writing the
// frames is not timed.
Frames& frames()
{
    static Frames f;
    return f;
}

// Gives the run's seconds, or -1 if the program did not start, was ended by a signal or returned a
// non-zero status, so callers test one value.
double runTool(const std::vector<std::string>& argv)
{
    int st = -1;
    double s = qovbench::runOnce(argv, &st);
    return s >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? s : -1;
}

// Filled by reference() and read by ours(), so each tool's benchmark is registered ahead of the
// outsnap one it is compared with.
std::map<std::pair<int, uint32_t>, double> g_reference;  // (kind, width) → seconds
enum Kind { PNG, JPEG };

void reference(benchmark::State& state, Kind kind)
{
    const Frame& f = frames().byWidth.at(static_cast<uint32_t>(state.range(0)));
    std::string size = std::to_string(f.w) + "x" + std::to_string(f.h);
    std::string out = frames().dir + (kind == PNG ? "/ref.png" : "/ref.jpg");
    std::vector<std::string> cmd =
        kind == PNG ? std::vector<std::string>{"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422",
                                               "-s", size, "-i", f.yuvPath, "-frames:v", "1", out}
                    : std::vector<std::string>{"cjpeg", "-quality", "85", "-sample", "2x1", "-dct", "fast",
                                               "-outfile", out, f.ppmPath};
    double total = 0;
    for (auto _ : state) {
        double s = runTool(cmd);
        if (s < 0) {
            state.SkipWithError((cmd[0] + " failed").c_str());
            return;
        }
        // With UseManualTime the library reports only what is passed here, in seconds.
        state.SetIterationTime(s);
        total += s;
    }
    // The mean over the iterations. An early return above leaves no entry, and then no ratio is
    // reported.
    g_reference[{kind, f.w}] = total / static_cast<double>(state.iterations());
}

void ours(benchmark::State& state, Kind kind)
{
    const Frame& f = frames().byWidth.at(static_cast<uint32_t>(state.range(0)));
    outsnap::image_desc d = f.desc();
    std::string out = frames().dir + (kind == PNG ? "/ours.png" : "/ours.jpg");
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // Conversion, encoding and writing the file are all inside the timed span, as they are for
        // the tools.
        bool ok = kind == PNG ? outsnap::write_png(d, out.c_str()) : outsnap::write_jpeg(d, out.c_str());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError("write failed");
            return;
        }
        state.SetIterationTime(s);
        total += s;
    }
    double mine = total / static_cast<double>(state.iterations());
    // A find, because operator[] would insert a zero for a tool that did not run. 0.4 s for ffmpeg
    // against 0.1 s here reports 4.
    auto it = g_reference.find({kind, f.w});
    if (it != g_reference.end() && mine > 0)
        state.counters[kind == PNG ? "x_ffmpeg" : "x_cjpeg"] = it->second / mine;
    // Size of the file left by the last iteration, in millions of bytes; it puts the speed in
    // relation to the compression reached.
    state.counters["MB_out"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
}

void BM_FfmpegPng(benchmark::State& s) { reference(s, PNG); }
void BM_OutsnapPng(benchmark::State& s) { ours(s, PNG); }
void BM_CjpegJpeg(benchmark::State& s) { reference(s, JPEG); }
void BM_OutsnapJpeg(benchmark::State& s) { ours(s, JPEG); }

BENCHMARK(BM_FfmpegPng)->Arg(1920)->Arg(3840)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutsnapPng)->Arg(1920)->Arg(3840)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CjpegJpeg)->Arg(1920)->Arg(3840)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutsnapJpeg)->Arg(1920)->Arg(3840)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
