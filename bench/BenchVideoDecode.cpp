// Software video decoding of a 1280 × 720 H.264 clip (100 frames at 50 per second, B pictures),
// made once per run, to BGRA pictures:
// - ours: the packets as the FFmpeg source cut them, each given to the software video decoder
//   (libavcodec with the decoder's own thread plan, hold-back, conversion through the pixel
//   kernels into the caller's picture), then the flush packets that drain it;
// - beside it, `ffmpeg -benchmark -i clip -pix_fmt bgra -f null -` on the same file, run beside
//   each pass: its real time ("x_ffmpeg": ffmpeg's median time ÷ ours, above 1 is faster; ffmpeg's
//   time includes reading the file and starting, ours only decoding).
#include "device/resac/ContentType.h"
#include "device/svglib/media/FFMPEGVideoDecoder.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/style/RenderingMode.h"

#include <benchmark/benchmark.h>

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

// ffmpeg's own real time of the same decode, from its -benchmark line ("rtime=...s").
double ffmpegTime()
{
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -benchmark -i '" + clip().path + "' -pix_fmt bgra -f null - 2>&1";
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

} // namespace
