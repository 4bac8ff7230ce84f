// The software mixer beside what one would otherwise use, each pair in one run:
//   playOut of one 20 ms output period with 1, 4 and 16 stereo voices at 44.1 kHz, beside
//     libswresample's swr_convert per voice to 48 kHz plus a plain float sum (x_swr);
//   a 60 s AAC file demultiplexed, decoded and mixed to 48 kHz through a voice, beside the ffmpeg
//     program decoding it to 48 kHz float (`ffmpeg -benchmark -i f -ar 48000 -f f32le -`; its time
//     includes its start) (x_ffmpeg).
// x_<peer> = the peer's time ÷ ours (above 1: we are faster).
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/SoftwareAudio.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/testing/MediaTestSupport.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Nanoseconds, like each tick value here. One period is 960 samples per channel at the 48 kHz
// output rate.
constexpr int64_t kPeriod = 20000000;
constexpr uint32_t kIn = 882; // 20 ms at 44.1 kHz

// Written by the peer benchmarks under "mix/<voices>" or "aac" and read by ours, so a peer has to
// run before its partner. The library may call a benchmark function several times with growing
// iteration counts; each call overwrites the entry, so the last run's figure stays.
std::map<std::string, double> g_peerNs;

// Nanoseconds since the epoch on the system clock. Block times and SinkContext::frame are built
// from this value, so they must not be mixed with the steady Clock, which measures durations here.
int64_t wallNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A device that takes every block and plays each frame exactly on time.
class SinkContext : public svg::SoftwareAudioContext {
public:
    SinkContext() : svg::SoftwareAudioContext(3, qovlog::getLogger("bench.audio")) {}
    bool openDevice() override { return true; }
    void closeDevice() override {}
    // The caller sets frame to the start of the period before each playOut. A frame 2 s ahead of
    // the wall clock gives a delay of 2,000,000,000 ns.
    svg::ticks getRealTimeDelay() override { return svg::ticks(frame - wallNs()); }
    bool write(svg::RawAudioBufferPtr block, uint32_t) override
    {
        // A null block is accepted and adds nothing to the count.
        if (block)
            samples += block->nbSamples;
        return true;
    }
    int64_t frame = 0;
    uint64_t samples = 0;
};

std::unique_ptr<svg::FFMPEGAudioBuffer> toneBlock()
{
    auto b = std::make_unique<svg::FFMPEGAudioBuffer>(svg::ticks(0), 1.0f, svg::AudioFormat{44100, 2, 3}, kIn, 0);
    for (uint32_t k = 0; k < kIn; ++k) {
        b->planes[0][k] = float(0.25 * std::sin(k * 0.1425));
        b->planes[1][k] = -b->planes[0][k];
    }
    return b;
}

void BM_swr(benchmark::State& state)
{
    const int voices = int(state.range(0));
    auto block = toneBlock();
    // One resampler per voice, since each keeps its own filter history between calls.
    std::vector<SwrContext*> swr(voices, nullptr);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    for (auto& s : swr) {
        swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_FLTP, 48000, &stereo, AV_SAMPLE_FMT_FLTP, 44100, 0, nullptr);
        swr_init(s);
    }
    // 882 input samples become 882 * 48000 / 44100 = 960 output samples, so 1024 leaves room for
    // the few more that a call may release from the resampler's delay.
    std::vector<float> out[2] = {std::vector<float>(1024), std::vector<float>(1024)};
    std::vector<float> tmp[2] = {std::vector<float>(1024), std::vector<float>(1024)};
    uint8_t* tmpPlanes[2] = {reinterpret_cast<uint8_t*>(tmp[0].data()), reinterpret_cast<uint8_t*>(tmp[1].data())};
    const uint8_t* in[2] = {reinterpret_cast<uint8_t*>(block->planes[0]), reinterpret_cast<uint8_t*>(block->planes[1])};
    const auto start = Clock::now();
    for (auto _ : state) {
        // The mix starts from silence each period; otherwise the voices would add onto the
        // previous period's sum.
        std::fill(out[0].begin(), out[0].end(), 0.0f);
        std::fill(out[1].begin(), out[1].end(), 0.0f);
        for (auto* s : swr) {
            // n is the number of samples per channel produced by this call. It can differ from
            // 960, as the filter holds some input back at the start, so the sum runs over n. A
            // negative error code adds nothing.
            const int n = swr_convert(s, tmpPlanes, 1024, in, int(kIn));
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < n; ++k)
                    out[j][k] += tmp[j][k];
        }
        benchmark::DoNotOptimize(out[0].data());
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
    g_peerNs["mix/" + std::to_string(voices)] = ns;
    for (auto* s : swr)
        swr_free(&s);
}

void BM_playOut(benchmark::State& state)
{
    const int count = int(state.range(0));
    SinkContext ctx;
    auto block = toneBlock();
    std::vector<std::unique_ptr<svg::AudioVoice>> voices;
    for (int v = 0; v < count; ++v)
        voices.push_back(ctx.createAudioPlanar(svg::AudioFormat{44100, 2, 3}));
    // Starts 100 periods, or 2 s, ahead of the wall clock. As long as a call takes less than the
    // 20 ms it plays, this lead does not shrink.
    int64_t t = wallNs() + 100 * kPeriod;
    // Puts a block straight into each voice's pending queue, bypassing decoding, and then mixes
    // the voice in. The queue takes ownership, so each voice needs its own duplicate, stamped with
    // the time at which it is to play.
    auto feedAll = [&](int64_t at) {
        for (auto& v : voices) {
            auto b = block->dup();
            b->timestamp = svg::ticks(at);
            static_cast<svg::SoftwareAudioVoice&>(*v).pending().push_back(std::move(b));
            ctx.mixIn(0.5f, svg::SoundAlignNone, *v);
        }
    };
    // Primes the voices with the first period. The loop then feeds the period after the one it
    // plays, so when t is played, blocks for t and t + 20 ms have been queued.
    feedAll(t);
    const auto start = Clock::now();
    for (auto _ : state) {
        feedAll(t + kPeriod);
        // Must precede playOut, because the sink derives its delay from frame.
        ctx.frame = t;
        ctx.playOut(svg::ticks(t), svg::ticks(kPeriod));
        t += kPeriod;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
    state.counters["samples_per_call"] = double(ctx.samples) / double(state.iterations());
    // find leaves the map untouched when the peer was filtered out, and the ratio is then omitted.
    // With a peer at 80,000 ns and ours at 40,000 ns the counter shows 2.
    auto it = g_peerNs.find("mix/" + std::to_string(count));
    if (it != g_peerNs.end())
        state.counters["x_swr"] = it->second / ns;
    voices.clear();
}

// The 60 s AAC file (made once by the ffmpeg program in a private folder).
const std::string& aacFile()
{
    static std::string dir, path;
    if (path.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "benchaudio-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and it holds the real folder name afterwards.
        if (!mkdtemp(pattern.data()))
            return path;
        dir = pattern;
        const std::string p = dir + "/tone.m4a";
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*700*t):s=44100:d=60' -c:a aac -b:a 128k '" +
                                p + "'";
        // The path is set on success alone, so an empty result tells callers that the file could
        // not be made.
        if (std::system(cmd.c_str()) == 0)
            path = p;
        // Constructed after dir and therefore destroyed before it at exit, while the name is still
        // readable. It is set up even if ffmpeg failed, so the folder goes in that case too.
        static struct Cleanup {
            ~Cleanup()
            {
                std::error_code ec;
                if (!dir.empty())
                    std::filesystem::remove_all(dir, ec);
            }
        } cleanup;
    }
    return path;
}

void BM_ffmpegDecode(benchmark::State& state)
{
    const std::string& f = aacFile();
    if (f.empty()) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -benchmark -i '" + f +
                            "' -ar 48000 -f f32le - > /dev/null 2>&1";
    const auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(cmd.c_str()));
    g_peerNs["aac"] = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}

// Demultiplexes the file and hands every packet to a voice, mixing one 20 ms period per step.
class VoiceSink : public svg::MMSource2::Sink {
public:
    VoiceSink(svg::AudioVoice* voice, const svg::StreamInfo& info)
        : m_pVoice(voice), m_pModel(svg::MMSource2::CodecModel::factory(info, 0))
    {
    }
    void send(const svg::Packet* packet, svg::ticks, int32_t flags, int32_t ppm) override
    {
        if (packet->picStruct == svg::PIC_STRUCT_FLUSH || packet->picStruct == svg::PIC_STRUCT_PUSH)
            return;
        // Moves the packet from media time to the wall clock: with base at t0, a packet with a pts
        // of 1 s is due at t0 + 1 s.
        m_pVoice->setData(packet->data, packet->size, flags != 0, packet->pts + base, ppm);
    }
    const svg::Frame* sendModel(const svg::Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override
    {
        return m_pModel->send(packet, discontinuity, stop, pushPending);
    }
    uint32_t getPipeDepth() const override { return static_cast<uint32_t>(m_pModel->getPipeDepth()); }
    svg::ticks base{0};

private:
    // Not owned; the voice must outlive any demultiplexing into this sink.
    svg::AudioVoice* m_pVoice;
    std::unique_ptr<svg::MMSource2::CodecModel> m_pModel;
};

void BM_aacToMix(benchmark::State& state)
{
    static const bool engine = (svg::init(false), true); // the demux source needs the engine started
    (void)engine;
    const std::string& f = aacFile();
    if (f.empty()) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    // The file is read once outside the measured span. Each iteration copies the bytes into a
    // fresh data URI, so the timing covers that copy but no disk access.
    std::ifstream in(f, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    uint64_t mixed = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        SinkContext ctx;
        auto data = std::make_shared<ResAcData>(nullptr, URI::fromData(std::vector<uint8_t>(bytes), std::string("audio/mp4")), URI(), -1);
        svg::FFMPEGSource2 source;
        bool hasVideo = false, hasAudio = false;
        if (!source.open(data, ContentType("audio/mp4"), std::string(), hasVideo, hasAudio, 0ms, 0, 0, -1, -1, -1, -1,
                         std::string(), std::string(), nullptr)) {
            state.SkipWithError("the source did not open");
            return;
        }
        // The generated file has a single audio stream, so index 0 is the one to play.
        auto* info = dynamic_cast<svg::AudioStreamInfo*>(source.streams[0]->info.get());
        auto voice = ctx.createAudioVoice(*info, nullptr);
        VoiceSink sink(voice.get(), *info);
        const int64_t t0 = wallNs() + 1000000000;
        sink.base = svg::ticks(t0);
        source.setSink(0, &sink);
        svg::MMSource2::DemuxStatus status = svg::MMSource2::DEMUX_CONTINUE;
        // 60 s are 3000 periods; the limit of 4000, or 80 s, ends the loop even if the source
        // keeps asking to continue.
        for (int64_t i = 0; status == svg::MMSource2::DEMUX_CONTINUE && i < 4000; ++i) {
            status = source.demuxToTime(svg::ticks(i * kPeriod), svg::ticks(0), svg::UTCClockValue(), svg::ticks(0),
                                        nullptr);
            ctx.mixIn(1.0f, svg::SoundAlignNone, *voice);
            // Period i is demultiplexed up to i * 20 ms and played at t0 plus the same offset,
            // matching the sink's base. For i = 50 both stand at 1 s.
            ctx.frame = t0 + i * kPeriod;
            ctx.playOut(svg::ticks(ctx.frame), svg::ticks(kPeriod));
        }
        mixed = ctx.samples;
        // Detach the sink before the voice it points to is destroyed.
        source.setSink(0, nullptr);
        voice.reset();
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
    // Seconds of output from the last iteration, as each one has a new context. The whole file
    // gives about 60, from 2,880,000 samples.
    state.counters["mixed_s"] = double(mixed) / 48000.0;
    auto it = g_peerNs.find("aac");
    if (it != g_peerNs.end())
        state.counters["x_ffmpeg"] = it->second / ns;
}

// Its constructor registers the benchmarks during static initialization. Peers are registered
// ahead of their partners, since the default run order follows registration and the ratios need
// the peer's time first.
struct Register {
    Register()
    {
        for (int v : {1, 4, 16})
            benchmark::RegisterBenchmark(("peer/swr_convert+sum/" + std::to_string(v)).c_str(), BM_swr)->Arg(v)->MinTime(0.3);
        for (int v : {1, 4, 16})
            benchmark::RegisterBenchmark(("playOut/" + std::to_string(v)).c_str(), BM_playOut)->Arg(v)->MinTime(0.3);
        benchmark::RegisterBenchmark("peer/ffmpeg/aac-60s", BM_ffmpegDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark("aacToMix/60s", BM_aacToMix)->Unit(benchmark::kMillisecond)->Iterations(3);
    }
} g_register;

} // namespace
