// Software video decoding to BGRA pictures, beside ffmpeg decoding the same file in one run:
// - BM_VideoDecode: 100 frames of 1280 × 720 H.264 (50 per second, B pictures); ffmpeg as
//   `ffmpeg -benchmark -i clip -pix_fmt bgra -f null -`;
// - BM_VideoDecode1080: 20 s clips of testsrc2 at 1920 × 1080, 8 Mb/s: H.264, HEVC and AV1 at 60
//   frames/s, and H.264 interlaced at 1080i50 deinterlaced one picture per field (yadif); ffmpeg
//   as `ffmpeg -benchmark -threads 2 -i clip -an [-vf yadif=1] -pix_fmt bgra -f null -`. Both run
//   on the CPUs the benchmark is given ("cpus": how many).
// Ours: the packets as the FFmpeg source cut them, each given to the software video decoder
// (libavcodec with the decoder's own thread plan, hold-back, yadif for interlaced streams,
// conversion through the pixel kernels into the caller's picture), then the flush packets that
// drain it. "x_ffmpeg" is ffmpeg's median real time ÷ ours (above 1: we are faster); ffmpeg's
// time includes reading the file and starting, ours only decoding. The 1080 rows also time the
// player's road: the paint device's video surface decoding each packet and paintVideo drawing
// the current picture into a 1920 × 1080 Cairo frame every period ("painted_fps",
// "x_ffmpeg_painted").
#include "device/resac/ContentType.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/FFMPEGVideoDecoder.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/dom/Matrix.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/tests/LogCapture.h"

#include "bench/GivenCPUs.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sched.h>
#include <thread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 100;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "BenchVideoDecode: %s\n", what);
    std::abort();
}

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const
    {
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
};

struct Clip {
    mediatest::ScratchFactory files;
    std::string path;
    std::shared_ptr<svg::VideoStreamInfo> info;
    std::vector<std::unique_ptr<svg::Packet>> packets;
};

// The clip is made once, in a scratch folder that lives as long as the process.
Clip& clip()
{
    static Clip c;
    static const bool made = [] {
        c.path = c.files.dir() + "/clip.mp4";
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=50:duration=2 -pix_fmt "
                                 "yuv420p -c:v libx264 -preset veryfast -bf 2 -g 50 '" +
                                 c.path + "'";
        if (std::system(make.c_str()) != 0)
            fail("ffmpeg could not make the clip");
        mediatest::VideoPackets read = mediatest::readVideoPackets(c.path);
        if (!read.info)
            fail("the FFmpeg source refused the clip or found no video stream");
        c.info = read.info;
        c.packets = std::move(read.packets);
        if (c.packets.size() != size_t(kFrames))
            fail("the source did not cut 100 packets");
        return true;
    }();
    (void)made;
    return c;
}

double ours(std::vector<unsigned char>& pixels)
{
    Clip& c = clip();
    Timer t;
    svg::CairoRasterDevice device(svg::sRGB, 64, 64, nullptr);
    svg::FFMPEGVideoDecoder decoder(c.info->codec, "bench surface");
    const svg::VideoParams& params = *c.info;
    if (!decoder.init(&device, params, 50, 1, c.info->extraData.empty() ? nullptr : c.info->extraData.data(),
                      unsigned(c.info->extraData.size()), 1, false))
        fail("the decoder did not start");
    const int stride = int(params.width) * 4;
    int frames = 0;
    for (size_t i = 0; i < c.packets.size(); ++i)
        frames += decoder.decode(c.packets[i].get(), i == 0 ? 1 : 0, pixels.data(), stride) ? 1 : 0;
    svg::FlushPacket flush(0);
    while (frames < kFrames && decoder.decode(&flush, 0, pixels.data(), stride))
        ++frames;
    if (frames != kFrames)
        fail("the decoder did not give 100 pictures");
    return t.ns();
}

// ffmpeg's own real time of a decode (`options` between -benchmark and -pix_fmt), from its
// -benchmark line ("rtime=...s").
double ffmpegRealTime(const std::string& options)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -benchmark " + options + " -pix_fmt bgra -f null - 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        fail("ffmpeg did not run");
    std::array<char, 512> line{};
    double seconds = -1;
    while (std::fgets(line.data(), int(line.size()), p)) {
        const char* at = std::strstr(line.data(), "rtime=");
        if (at)
            seconds = std::atof(at + 6);
    }
    if (pclose(p) != 0 || seconds <= 0)
        fail("ffmpeg gave no benchmark line");
    return seconds * 1e9;
}

double ffmpegTime()
{
    return ffmpegRealTime("-i '" + clip().path + "'");
}

void BM_VideoDecode(benchmark::State& state)
{
    clip();
    std::vector<unsigned char> pixels(size_t(1280) * 720 * 4);
    std::vector<double> mine, peer;
    for (auto _ : state) {
        const double o = ours(pixels);
        state.SetIterationTime(o / 1e9);
        mine.push_back(o);
        peer.push_back(ffmpegTime());
    }
    std::sort(mine.begin(), mine.end());
    std::sort(peer.begin(), peer.end());
    const double m = mine[mine.size() / 2], p = peer[peer.size() / 2];
    state.counters["frames_per_s"] = kFrames / (m / 1e9);
    state.counters["x_ffmpeg"] = p / m;
}
BENCHMARK(BM_VideoDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct Row {
    const char* name;
    const char* make;  // ffmpeg options between the test pattern and the output file
    const char* file;  // output name (its extension picks the container)
    const char* peer;  // ffmpeg options before -pix_fmt for the peer's decode
    int frames;        // coded frames
    bool interlaced;   // deinterlaced: one picture per field
};

const Row kRows[] = {
    {"h264_1080p60", "testsrc2=size=1920x1080:rate=60:duration=20 -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 8M "
                     "-bf 2 -g 60",
     "h264.mp4", "", 1200, false},
    {"hevc_1080p60", "testsrc2=size=1920x1080:rate=60:duration=20 -pix_fmt yuv420p -c:v libx265 -preset ultrafast "
                     "-x265-params log-level=error -b:v 8M -g 60",
     "hevc.mkv", "", 1200, false},
    {"av1_1080p60", "testsrc2=size=1920x1080:rate=60:duration=20 -pix_fmt yuv420p -c:v libsvtav1 -preset 12 -b:v 8M "
                    "-g 60",
     "av1.mkv", "", 1200, false},
    {"yadif_1080i50", "testsrc2=size=1920x1080:rate=50:duration=20 -vf tinterlace=interleave_top -pix_fmt yuv420p -c:v "
                      "libx264 -preset veryfast -b:v 8M -flags +ildct+ilme -x264-params tff=1",
     "interlaced.mp4", "-vf yadif=1", 500, true},
};

Clip& rowClip(size_t row)
{
    static Clip clips[std::size(kRows)];
    static bool made[std::size(kRows)] = {};
    Clip& c = clips[row];
    if (!made[row]) {
        const Row& r = kRows[row];
        c.path = c.files.dir() + "/" + r.file;
        const std::string make =
            std::string("ffmpeg -v error -y -f lavfi -i ") + r.make + " '" + c.path + "' 2>/dev/null";
        if (std::system(make.c_str()) != 0)
            fail("ffmpeg could not make a 1080 clip");
        mediatest::VideoPackets read = mediatest::readVideoPackets(c.path);
        if (!read.info)
            fail("the FFmpeg source refused a 1080 clip");
        c.info = read.info;
        c.packets = std::move(read.packets);
        if (c.packets.size() != size_t(r.frames))
            fail("the source did not cut the clip's frames");
        if (r.interlaced && !c.info->interlaced)
            fail("the interlaced clip is not described as interlaced");
        made[row] = true;
    }
    return c;
}

// Pictures decoded from a row's packets; interlaced rows give their second fields on push
// packets, as the timing model asks for them.
int decodeRow(size_t row, std::vector<unsigned char>& pixels)
{
    Clip& c = rowClip(row);
    const Row& r = kRows[row];
    svg::CairoRasterDevice device(svg::sRGB, 64, 64, nullptr);
    svg::FFMPEGVideoDecoder decoder(c.info->codec, "bench surface");
    const svg::VideoParams& params = *c.info;
    if (!decoder.init(&device, params, c.info->rateNum, c.info->rateDen,
                      c.info->extraData.empty() ? nullptr : c.info->extraData.data(), unsigned(c.info->extraData.size()),
                      1, false))
        fail("the decoder did not start");
    const int stride = int(params.width) * 4;
    int pictures = 0;
    for (size_t i = 0; i < c.packets.size(); ++i) {
        pictures += decoder.decode(c.packets[i].get(), i == 0 ? 1 : 0, pixels.data(), stride) ? 1 : 0;
        if (r.interlaced) {
            svg::PushPacket push(0, c.packets[i]->pts, svg::ticks(20000000), 0);
            pictures += decoder.decode(&push, 0, pixels.data(), stride) ? 1 : 0;
        }
    }
    const int wanted = r.interlaced ? 2 * r.frames : r.frames;
    svg::FlushPacket flush(0);
    for (int guard = 0; pictures < wanted && guard < 16; ++guard)
        pictures += decoder.decode(&flush, 0, pixels.data(), stride) ? 1 : 0;
    return pictures;
}

// The player's road for a row: the paint device's video surface (the software decoder) gets each
// packet, and every period the current picture is painted with paintVideo into a 1920 × 1080
// Cairo frame; returns the pictures decoded.
int paintRow(size_t row)
{
    Clip& c = rowClip(row);
    const Row& r = kRows[row];
    svg::CairoRasterDevice device(svg::sRGB, 1920, 1080, nullptr);
    std::unique_ptr<svg::PaintCtx> frame(svg::createCairoRasterCtx(&device, svg::SurfaceARGB, 1920, 1080, 0, 0));
    const svg::VideoParams& params = *c.info;
    std::unique_ptr<svg::VideoSurface> surface(device.createVideoSurface(
        int(c.info->codec), params, c.info->rateNum, c.info->rateDen,
        c.info->extraData.empty() ? nullptr : c.info->extraData.data(), unsigned(c.info->extraData.size()),
        "bench surface", 1, false, false));
    if (!frame || !surface)
        fail("no paint context or video surface");
    const svg::Matrix fit(1920.0f / float(params.width), 0, 0, 1080.0f / float(params.height), 0, 0);
    const svg::vector<svg::Region> clip;
    int pictures = 0;
    auto step = [&](const svg::Packet& p, int flags) {
        pictures += surface->setData(&p, flags, 0) ? 1 : 0;
        frame->paintVideo(surface.get(), fit, 1.0f, clip, nullptr);
    };
    for (size_t i = 0; i < c.packets.size(); ++i) {
        step(*c.packets[i], i == 0 ? 1 : 0);
        if (r.interlaced)
            step(svg::PushPacket(0, c.packets[i]->pts, svg::ticks(20000000), 0), 0);
    }
    const int wanted = r.interlaced ? 2 * r.frames : r.frames;
    for (int guard = 0; pictures < wanted && guard < 16; ++guard)
        step(svg::FlushPacket(0), 0);
    return pictures;
}

double ffmpegRowTime(size_t row)
{
    return ffmpegRealTime("-threads 2 -i '" + rowClip(row).path + "' -an " + kRows[row].peer);
}

void BM_VideoDecode1080(benchmark::State& state)
{
    const size_t row = size_t(state.range(0));
    state.SetLabel(kRows[row].name);
    rowClip(row);
    std::vector<unsigned char> pixels(size_t(1920) * 1088 * 4);
    std::vector<double> mine, painted, peer;
    int pictures = 0;
    for (auto _ : state) {
        Timer t;
        pictures = decodeRow(row, pixels);
        const double o = t.ns();
        state.SetIterationTime(o / 1e9);
        mine.push_back(o);
        Timer tp;
        paintRow(row);
        painted.push_back(tp.ns());
        peer.push_back(ffmpegRowTime(row));
    }
    std::sort(mine.begin(), mine.end());
    std::sort(painted.begin(), painted.end());
    std::sort(peer.begin(), peer.end());
    const double m = mine[mine.size() / 2], p = peer[peer.size() / 2], pv = painted[painted.size() / 2];
    const double shown = kRows[row].interlaced ? 50.0 : 60.0; // pictures per second of the stream
    state.counters["pictures"] = pictures;
    state.counters["frames_per_s"] = pictures / (m / 1e9);
    state.counters["realtime_factor"] = pictures / (m / 1e9) / shown;
    state.counters["x_ffmpeg"] = p / m;
    // With paintVideo into the 1080p frame each period (the player's road).
    state.counters["painted_fps"] = pictures / (pv / 1e9);
    state.counters["x_ffmpeg_painted"] = p / pv;
    state.counters["cpus"] = double(qovbench::givenCPUs().size());
}
BENCHMARK(BM_VideoDecode1080)->DenseRange(0, int(std::size(kRows)) - 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The player's frame loop on the real clock: a document with one 1920 × 1080 video (the 20 s
// H.264 1080p60 pattern at 8 Mb/s, played three times: 60 s) stepped every 1/60 s into a
// 1920 × 1080 Cairo frame on the CPUs the benchmark is given, sleeping until each period's end; "missed_periods"
// counts frames that ended after their period, "skip_level_changes" the times lateness changed
// the decoder's skip level. Reported, not asserted.
void BM_RealClock1080p60(benchmark::State& state)
{
    static const bool engine = (svg::init(false), true);
    (void)engine;
    static mediatest::ScratchFactory files;
    static const std::string dir = [] {
        const std::string d = files.dir();
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60:duration=20 -pix_fmt "
                                 "yuv420p -c:v libx264 -preset veryfast -b:v 8M -bf 2 -g 60 '" +
                                 d + "/clip.mp4' 2>/dev/null";
        if (std::system(make.c_str()) != 0)
            fail("ffmpeg could not make the 20 s clip");
        std::ofstream(d + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                                         "width='1920' height='1080'><video xlink:href='clip.mp4' width='1920' "
                                         "height='1080' begin='0s' dur='20s' repeatCount='3'/></svg>";
        return d;
    }();
    constexpr int kPeriods = 60 * 60;
    int missed = 0;
    double worstMs = 0;
    size_t skipChanges = 0;
    for (auto _ : state) {
        LogCapture flags(svg::loggerName(svg::MEDIA_FLAGS));
        svg::testing::DocumentFrameDriver driver(1920, 1080);
        if (!driver.open(dir + "/doc.svg"))
            fail("the document did not open");
        missed = 0;
        worstMs = 0;
        Timer t;
        for (int k = 0; k < kPeriods; ++k) {
            driver.frameAtNs(int64_t(k) * 1000000000 / 60);
            const double end = double(k + 1) * 1e9 / 60;
            const double now = t.ns();
            if (now > end) {
                ++missed;
                worstMs = std::max(worstMs, (now - end) / 1e6);
            } else {
                std::this_thread::sleep_for(std::chrono::nanoseconds(int64_t(end - now)));
            }
        }
        state.SetIterationTime(t.ns() / 1e9);
        // Lateness moves the level (the key picture after opening or a seek does not count).
        skipChanges = 0;
        for (const std::string& line : flags.lines())
            skipChanges += line.find("Setting CODEC_FLAGS") != std::string::npos &&
                           line.find(" offset: ") != std::string::npos && line.find("to NULL") == std::string::npos;
    }
    state.counters["periods"] = kPeriods;
    state.counters["skip_level_changes"] = double(skipChanges);
    state.counters["missed_periods"] = missed;
    state.counters["worst_late_ms"] = worstMs;
    state.counters["cpus"] = double(qovbench::givenCPUs().size());
}
BENCHMARK(BM_RealClock1080p60)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
