// The RTSP source's receive path: transport-stream ingest (1,316-byte frames of a 20 Mbit/s
// 1080p H.264 + AAC stream through the subsession: packets, PES, slicers, queues) beside
// libavformat's av_read_frame over the same bytes in memory, and each slicer alone, in MB/s.
// The streams are made once by ffmpeg into the temporary folder.
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/streaming/RTSPMPEG2TS.h"
#include "device/svglib/streaming/SlicerCodecs.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Makes test streams with ffmpeg, keeps them in memory for the life of the process and times how
// fast demuxing code gets through them. The two ingest benchmarks share one transport stream: one
// hands it to the subsession frame by frame, the other lets libavformat pull it through a read
// callback. The slicer benchmarks go through one template that pushes small chunks of an
// elementary stream and pulls finished units after each push. Encoding and file reading happen
// before the timed loops. An ffmpeg failure comes back as an empty vector, which the benchmarks
// report as a skipped run.
std::vector<uint8_t> stream(const std::string& name, const std::string& args)
{
    const std::string path = qovbench::tempPath("bench-rtsp-" + name);
    if (!std::filesystem::exists(path)) {
        qovbench::removeAtExit(path);
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y " + args + " " + path;
        if (std::system(cmd.c_str()) != 0)
            return {};
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<uint8_t>& hdTS()
{
    // The static is filled on the first call, so both ingest benchmarks read the very same bytes
    // and ffmpeg runs once. An empty result is kept as well: after a failed encode both are
    // skipped without a second try.
    static const std::vector<uint8_t> ts =
        stream("hd.ts", "-f lavfi -i testsrc2=s=1920x1080:r=25 -f lavfi -i sine -t 4 -c:v libx264 -preset ultrafast "
                        "-b:v 20M -minrate 20M -maxrate 20M -bufsize 20M -g 25 -c:a aac -f mpegts");
    return ts;
}

void BM_TSIngest_Subsession(benchmark::State& st)
{
    const std::vector<uint8_t>& ts = hdTS();
    if (ts.empty()) {
        st.SkipWithError("no stream");
        return;
    }
    for (auto _ : st) {
        // Source, subsession and state are built anew for each pass, so no half-assembled PES or
        // queued packet carries over from the end of the stream to its start.
        svg::RTSPSource2 source(nullptr, std::string());
        svg::RTSPSource2::Subsession s;
        s.medium = "video";
        s.codec = "MP2T";
        s.protocol = "UDP";
        svg::RTSPSource2::MPEG2TSSubsessionState state(&source, s, std::string(), -1, -1, -1, -1, "", "");
        int64_t wall = 1766000000LL * 1000000;
        size_t units = 0;
        // 1,316 bytes are seven 188-byte transport packets, the usual UDP payload. The condition
        // admits whole frames only, so a shorter tail is left out: with 3,000 bytes, frames start
        // at 0 and 1,316, and the last 368 bytes are not fed.
        for (size_t at = 0; at + 1316 <= ts.size(); at += 1316) {
            // The payload has to be in the state's own buffer before afterGetting is told its
            // length, as a network read would leave it.
            std::memcpy(state.buffer(), ts.data() + at, 1316);
            // The clock is advanced before it is passed, so each frame has an arrival time 500
            // later than the one before.
            state.afterGetting(1316, 0, wall += 500, 0, 0);
            // Both outputs, 0 and 1, are emptied after each frame. This keeps the queues short and
            // counts the cost of taking packets out as part of ingest.
            for (int32_t i = 0; i < 2; ++i) {
                const svg::Packet* p = nullptr;
                bool lost = false;
                while (state.getFrameOut(i, source, &p, lost))
                    ++units;
            }
        }
        benchmark::DoNotOptimize(units);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(ts.size()));
}
BENCHMARK(BM_TSIngest_Subsession)->Unit(benchmark::kMillisecond);

// Read cursor over a borrowed vector. The vector must outlive it, which the static in hdTS()
// ensures.
struct Memory {
    const std::vector<uint8_t>* data;
    size_t at = 0;
};

// Read callback for AVIOContext. It copies at most what is left, so the last read may be short,
// and it signals the end with AVERROR_EOF because libavformat expects that code, not 0, at end of
// stream.
int readMemory(void* opaque, uint8_t* buf, int size)
{
    auto* m = static_cast<Memory*>(opaque);
    const size_t n = std::min<size_t>(size_t(size), m->data->size() - m->at);
    if (n == 0)
        return AVERROR_EOF;
    std::memcpy(buf, m->data->data() + m->at, n);
    m->at += n;
    return int(n);
}

void BM_TSIngest_libavformat(benchmark::State& st)
{
    const std::vector<uint8_t>& ts = hdTS();
    if (ts.empty()) {
        st.SkipWithError("no stream");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    for (auto _ : st) {
        Memory m{&ts};
        // The buffer must come from av_malloc, since libavformat may free it and put another in
        // its place.
        auto* buffer = static_cast<uint8_t*>(av_malloc(32768));
        AVIOContext* io = avio_alloc_context(buffer, 32768, 0, &m, readMemory, nullptr, nullptr);
        AVFormatContext* fmt = avformat_alloc_context();
        fmt->pb = io;
        // Naming the format spares libavformat the probing. On failure avformat_open_input frees
        // the context itself, so only the success branch closes it.
        if (avformat_open_input(&fmt, nullptr, av_find_input_format("mpegts"), nullptr) == 0) {
            AVPacket* pkt = av_packet_alloc();
            size_t units = 0;
            while (av_read_frame(fmt, pkt) >= 0) {
                ++units;
                av_packet_unref(pkt);
            }
            benchmark::DoNotOptimize(units);
            av_packet_free(&pkt);
            avformat_close_input(&fmt);
        }
        // With a caller-supplied pb, avformat_close_input leaves the I/O context alone, so it is
        // released here on both paths. The buffer is taken from io, not from the local pointer,
        // which may be stale by now.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(ts.size()));
}
BENCHMARK(BM_TSIngest_libavformat)->Unit(benchmark::kMillisecond);

// Smallest concrete source that a slicer can be initialised with. Its demuxToTime does no work,
// because the benchmark pushes the data into the slicer directly.
class PlatformSource : public svg::MMSource2 {
public:
    PlatformSource() : MMSource2(SOURCE_LIVE) { deviceType = "Generic"; }
    bool isOpen() const override { return true; }
    DemuxStatus demuxToTime(svg::ticks, svg::ticks, const svg::UTCClockValue&, svg::ticks, svg::Container*) override
    {
        return DEMUX_CONTINUE;
    }
    URI uri() const override { return URI(); }
};

// Video selects the stream info class for the codec. The data arrives as a function, not as a
// vector, so a filtered run encodes only the streams it uses.
template <typename SlicerT, bool Video>
void BM_Slicer(benchmark::State& st, const std::vector<uint8_t>& (*data)(), QOVCodecType codec)
{
    const std::vector<uint8_t>& bytes = data();
    if (bytes.empty()) {
        st.SkipWithError("no stream");
        return;
    }
    PlatformSource source;
    for (auto _ : st) {
        std::shared_ptr<svg::StreamInfo> info;
        if (Video)
            info = std::make_shared<svg::VideoStreamInfo>(codec);
        else
            info = std::make_shared<svg::AudioStreamInfo>(codec);
        info->rateNum = 25;
        info->rateDen = 1;
        // Agrees with the 25/1 rate above: 25 frames of 40,000,000 ticks make 1,000,000,000, one
        // second in nanoseconds.
        info->frameDuration = svg::ticks(40000000);
        SlicerT slicer(0, info);
        bool result = false;
        slicer.init(&source, result);
        svg::MMSource2::SharedPacket packet;
        int64_t wall = 0, t = 0;
        size_t units = 0;
        // Chunks ignore frame boundaries, so the slicer has to join units across pushes. The last
        // chunk is cut to what remains: 10,000 bytes go in as 4,096, 4,096 and 1,808.
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            slicer.setPTS(t += 1000000);
            slicer.push(bytes.data() + at, uint32_t(std::min<size_t>(4096, bytes.size() - at)));
            // One push may complete several units or none, so pull is repeated until it returns
            // false.
            while (slicer.pull(packet, wall))
                ++units;
        }
        benchmark::DoNotOptimize(units);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes.size()));
}

const std::vector<uint8_t>& h264()
{
    static const auto s = stream("v.h264", "-f lavfi -i testsrc2=s=1280x720:r=25 -t 4 -c:v libx264 -preset ultrafast "
                                           "-b:v 8M -f h264");
    return s;
}
const std::vector<uint8_t>& mpeg2()
{
    static const auto s = stream("v.m2v", "-f lavfi -i testsrc2=s=1280x720:r=25 -t 4 -c:v mpeg2video -b:v 8M "
                                          "-f mpeg2video");
    return s;
}
const std::vector<uint8_t>& adts()
{
    static const auto s = stream("a.adts", "-f lavfi -i sine -t 20 -c:a aac -f adts");
    return s;
}
const std::vector<uint8_t>& ac3()
{
    static const auto s = stream("a.ac3", "-f lavfi -i sine -t 20 -c:a ac3 -f ac3");
    return s;
}
const std::vector<uint8_t>& mp3()
{
    // An ffmpeg built without libmp3lame fails here, which leaves the vector empty and skips the
    // MP3 run alone.
    static const auto s = stream("a.mp3", "-f lavfi -i sine -t 20 -c:a libmp3lame -f mp3");
    return s;
}

// BENCHMARK registers a function that takes just the State, so this wrapper and the ones below
// bind the slicer, its stream and the codec. The three must match.
void BM_Slicer_H264(benchmark::State& st)
{
    BM_Slicer<svg::MMSource2::H264Slicer, true>(st, h264, QOV_CODEC_H264);
}
void BM_Slicer_MPEG2(benchmark::State& st)
{
    BM_Slicer<svg::MMSource2::MPEG2Slicer, true>(st, mpeg2, QOV_CODEC_MPEG2);
}
void BM_Slicer_ADTS(benchmark::State& st)
{
    BM_Slicer<svg::MMSource2::ADTSSlicer, false>(st, adts, QOV_CODEC_AAC);
}
void BM_Slicer_AC3(benchmark::State& st)
{
    BM_Slicer<svg::MMSource2::AC3Slicer, false>(st, ac3, QOV_CODEC_AC3);
}
void BM_Slicer_MPEGAudio(benchmark::State& st)
{
    BM_Slicer<svg::MMSource2::MPEGAudioSlicer, false>(st, mp3, QOV_CODEC_MP3);
}
BENCHMARK(BM_Slicer_H264)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slicer_MPEG2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slicer_ADTS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slicer_AC3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slicer_MPEGAudio)->Unit(benchmark::kMillisecond);

} // namespace
