// Demultiplexing a 20 s 1080p60 H.264 + AAC clip, as MP4 and as MPEG-TS (made once per run):
// - the FFmpeg demux source played to its end with demuxToTime, one call per 1/60 s, into sinks
//   that only run the decoder timing models (what playback costs besides decoding), beside a
//   plain av_read_frame loop over the same file, run beside each pass ("x_av_read_frame": the
//   loop's median time ÷ ours, above 1 is faster; the source also parses every picture and
//   rewrites NAL prefixes) and
//   beside `ffmpeg -benchmark -i f -c copy -f null -` ("x_ffmpeg_copy", with its process start);
// - the picture-order timing model per packet (I P B B pattern, reorder depth 2).
#include "device/resac/ContentType.h"
#include "device/svglib/media/CodecModel.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/qovlog.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

// The clips' folder (and a resource factory over it), removed when the run ends.
mediatest::ScratchFactory& files()
{
    static mediatest::ScratchFactory f;
    return f;
}

const std::string& scratch()
{
    return files().dir();
}

// Rates of one run over the clip.
void report(benchmark::State& state, double ns, uint64_t packets, uint64_t bytes)
{
    state.counters["packets/s"] = double(packets) / (ns / 1e9);
    state.counters["MB/s"] = double(bytes) / 1e6 / (ns / 1e9);
}

// "mp4" or "ts": the clip, encoded once.
const std::string& clip(const std::string& kind)
{
    static std::map<std::string, std::string> made;
    auto it = made.find(kind);
    if (it != made.end())
        return it->second;
    std::string& path = made[kind];
    if (scratch().empty())
        return path;
    const std::string mp4 = scratch() + "/clip.mp4";
    if (!std::filesystem::exists(mp4)) {
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "testsrc2=size=1920x1080:rate=60:duration=20 -f lavfi -i "
                                "sine=frequency=440:sample_rate=48000:duration=20 -map 0:v -map 1:a -c:v libx264 "
                                "-preset ultrafast -g 60 -bf 2 -b:v 8M -pix_fmt yuv420p -c:a aac -ac 2 '" +
                                mp4 + "'";
        if (std::system(cmd.c_str()) != 0)
            return path;
    }
    if (kind == "mp4") {
        path = mp4;
    } else {
        const std::string ts = scratch() + "/clip.ts";
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + mp4 + "' -c copy -f mpegts '" +
                                ts + "'";
        if (std::system(cmd.c_str()) == 0)
            path = ts;
    }
    return path;
}

std::map<std::string, double> g_ffmpegNs;

void quietFFmpeg()
{
    static const bool once = [] {
        qovlog::configureBasic(true, true);
        svg::initFFMPEGSource2();
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

// The clip with FFmpeg quiet; null (the run skipped) when it could not be made.
const std::string* clipFor(benchmark::State& state, const std::string& kind)
{
    quietFFmpeg();
    const std::string& path = clip(kind);
    if (path.empty()) {
        state.SkipWithError("no clip");
        return nullptr;
    }
    return &path;
}

// One av_read_frame pass over the file, in ns; -1 when it does not open.
double readFrameLoopOnce(const std::string& path, uint64_t& packets, uint64_t& bytes)
{
    Timer t;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return -1;
    }
    AVPacket* pkt = av_packet_alloc();
    packets = bytes = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
        ++packets;
        bytes += static_cast<uint64_t>(pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return t.ns();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void AvReadFrameLoop(benchmark::State& state, const std::string& kind)
{
    const std::string* clipPath = clipFor(state, kind);
    if (!clipPath)
        return;
    uint64_t packets = 0, bytes = 0;
    std::vector<double> runs;
    for (auto _ : state) {
        const double ns = readFrameLoopOnce(*clipPath, packets, bytes);
        if (ns < 0) {
            state.SkipWithError("open failed");
            return;
        }
        runs.push_back(ns);
    }
    report(state, median(runs), packets, bytes);
}

void FfmpegCopy(benchmark::State& state, const std::string& kind)
{
    const std::string* clipPath = clipFor(state, kind);
    if (!clipPath)
        return;
    const std::string& path = *clipPath;
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -benchmark -i '" + path +
                            "' -map 0 -c copy -f null - >/dev/null 2>&1";
    std::vector<double> runs;
    for (auto _ : state) {
        Timer t;
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        runs.push_back(t.ns());
    }
    g_ffmpegNs[kind] = median(runs);
}

void DemuxToTime(benchmark::State& state, const std::string& kind)
{
    const std::string* clipPath = clipFor(state, kind);
    if (!clipPath)
        return;
    const std::string& path = *clipPath;
    const std::string mime = kind == "mp4" ? "video/mp4" : "video/MP2T";
    // The loop runs beside each pass (one after the other), so both see the same machine load;
    // the ratio is of the medians.
    uint64_t packets = 0, bytes = 0;
    std::vector<double> ours, loop;
    for (auto _ : state) {
        uint64_t loopPackets = 0, loopBytes = 0;
        state.PauseTiming();
        const double loopNs = readFrameLoopOnce(path, loopPackets, loopBytes);
        state.ResumeTiming();
        if (loopNs > 0)
            loop.push_back(loopNs);
        Timer t;
        auto resAc = files().open(URI::fromFileName(path));
        resAc->get(ResAc::GET_DEFAULT);
        svg::MMSource2UPtr source =
            svg::MMSource2::openResAc(resAc, mime, nullptr, true, true, true, 0ms, 0ms, 0, 0, 0, 0, 0, -1, -1, -1, -1,
                                      std::string(), std::string(), std::string());
        if (!source) {
            state.SkipWithError("open failed");
            return;
        }
        auto sinks = mediatest::attachRecordingSinks(*source, false);
        if (mediatest::playThrough(*source, std::chrono::nanoseconds(16666667), 100000) !=
            svg::MMSource2::DEMUX_END)
            state.SkipWithError("did not end");
        packets = bytes = 0;
        for (const auto& s : sinks)
            if (s) {
                packets += s->packets;
                bytes += s->bytes;
            }
        source.reset();
        ours.push_back(t.ns());
    }
    const double ns = median(ours);
    report(state, ns, packets, bytes);
    if (!loop.empty() && ns > 0)
        state.counters["x_av_read_frame"] = median(loop) / ns;
    if (g_ffmpegNs[kind] > 0 && ns > 0)
        state.counters["x_ffmpeg_copy"] = g_ffmpegNs[kind] / ns;
}

void POCModelPerPacket(benchmark::State& state)
{
    svg::VideoStreamInfo info(QOV_CODEC_H264);
    info.rateNum = 60;
    info.rateDen = 1;
    info.reorderDepth = 2;
    auto model = svg::MMSource2::CodecModel::factory(info, 1);
    svg::ConstPacket p(nullptr, 0);
    p.duration = std::chrono::nanoseconds(16666667);
    // Decode order I0 P3 B1 B2 P6 B4 B5 ...: order counts in steps of 2.
    static const int kPattern[] = {0, 3, 1, 2};
    int64_t n = 0;
    bool stop = false, push = false;
    for (auto _ : state) {
        const int64_t group = n / 3;
        const int k = n == 0 ? 0 : kPattern[1 + (n - 1) % 3];
        const int64_t frame = n == 0 ? 0 : group * 3 + k;
        p.poc = static_cast<int32_t>((frame % 30000) * 2);
        p.pts = std::chrono::nanoseconds(frame * 16666667);
        p.frameType = k == 0 || k == 3 ? svg::FRAME_TYPE_P : svg::FRAME_TYPE_B;
        benchmark::DoNotOptimize(model->send(&p, n % 30000 == 0, stop, push));
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(AvReadFrameLoop, mp4, std::string("mp4"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(FfmpegCopy, mp4, std::string("mp4"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DemuxToTime, mp4, std::string("mp4"))->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(AvReadFrameLoop, ts, std::string("ts"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(FfmpegCopy, ts, std::string("ts"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DemuxToTime, ts, std::string("ts"))->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(POCModelPerPacket)->Unit(benchmark::kNanosecond);
