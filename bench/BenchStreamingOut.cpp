// The streaming output's software path at 1080p: the capture manager's 1080p → 720p I420
// conversion of in-memory frames beside ffmpeg's `-vf scale`, and 1080p30 frames captured,
// converted and encoded with openh264 beside gst-launch-1.0's videotestsrc → videoconvert →
// openh264enc chain. Then live: 1080p30 frames that show their number in pixels, served over RTSP
// (openh264) to ffmpeg, which decodes them (ffprobe shows no pixels): frames received a second,
// frames dropped at the capture queue, this process's CPU, and frame-to-receiver latency read
// from the counter, beside gst-launch-1.0's live videotestsrc → openh264enc → rtph264pay →
// udpsink ("x_gstlaunch_cpu": its CPU ÷ ours); and, as root in a namespace of its own, a WebRTC
// call to python3-aiortc: hello to the first decoded frame ("x_1s": the 1 s webrtcbin took when
// first measured ÷ ours). Both live rows give the longest main-loop dispatch ("mainloop_stall_ms").
// Other counters: x_ffmpeg and x_gstlaunch (the peer's time ÷ ours per frame).
#include "device/svglib/media/GstHelpers.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svgrender/SwapChain.h"
#include "device/svgrender/webrtc/CapturePipeline.h"
#include "device/svgrender/webrtc/RTSPServer.h"
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"
#include "device/svgrender/webrtc/StreamingManager.h"
#include "device/svgrender/webrtc/tests/StreamingTestSupport.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class Chain : public SwapChain {
public:
    Chain() : SwapChain(2, 1) { frameDuration = FrameDuration(1, 30); }
    std::unique_ptr<FrameBuffer2> getBuffer() override { return nullptr; }
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&&) override { return false; }
    void discardBuffer(std::unique_ptr<FrameBuffer2>&&) override {}
    int64_t bufferQueue() const override { return 0; }
    unsigned freeCount() const override { return 0; }
    bool isAlive() const override { return true; }
};

class Display : public SVGDisplay {
public:
    Display() : SVGDisplay(0) { setSingleOutput(1920, 1080); }
    SwapChain* getSwapChain() override { return &chain; }
    int capturePixelFormat() const override { return 28; }
    Chain chain;
};

class Frame : public svg::RawFrameMemory {
public:
    Frame(const std::vector<unsigned char>& px, int64_t t)
        : RawFrameMemory(1920, 1080, t, t + 33333333, px.data(), 1920 * 4)
    {
    }
};

double secondsOf(const std::string& cmd)
{
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return rc == 0 ? s : 0.0;
}

std::vector<unsigned char> picture()
{
    std::vector<unsigned char> px(size_t(1920) * 1080 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<unsigned char>((i * 7) >> 5);
    return px;
}

int64_t realNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class Manager : public webrtc::SoftwareCaptureManager {
public:
    using SoftwareCaptureManager::createPreProcessor;
    using SoftwareCaptureManager::SoftwareCaptureManager;
};

// 1080p BGRA frames captured, converted to I420 and encoded with openh264 as fast as the
// capture queue takes them; time per frame until the encoder has given out every one.
void BM_Capture1080pOpenH264(benchmark::State& state)
{
    qov_gst_init();
    Display display;
    Manager manager(&display);
    manager.start();
    StreamingConfig::StreamParams params;
    params.videoCodec = VideoCodecH264;
    auto pipeline = manager.createCapturePipeline("bench", false, false, params);
    GstElement* sink = gst_element_factory_make("fakesink", "out");
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline->pipeline()), sink);
    gst_element_link(pipeline->videoOut.get(), sink);
    pipeline->setState(GST_STATE_PLAYING, 5000);
    std::vector<unsigned char> px = picture();
    uint64_t refused = 0;
    for (auto _ : state) {
        std::unique_ptr<svg::RawFrame> f = std::make_unique<Frame>(px, realNow());
        manager.push(f);
        while (f) { // the queue is full: wait for room, as a display that is not dropping would
            ++refused;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            manager.push(f);
        }
    }
    while (manager.queuedFrames() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    manager.stop();
    pipeline->setState(GST_STATE_NULL, 5000);
    state.counters["queue_full_waits"] = double(refused);
}
BENCHMARK(BM_Capture1080pOpenH264)->Unit(benchmark::kMillisecond)->Iterations(150)->UseRealTime();

// The peer: GStreamer's own conversion and the same encoder, 150 frames.
void BM_GstLaunch1080pOpenH264(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(secondsOf("gst-launch-1.0 -q videotestsrc num-buffers=150 ! "
                                         "video/x-raw,format=BGRA,width=1920,height=1080,framerate=30/1 ! "
                                         "videoconvert ! openh264enc ! fakesink") /
                               150);
}
BENCHMARK(BM_GstLaunch1080pOpenH264)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The conversion alone: 1080p BGRA to 720p I420 through the capture manager's pre-processor.
void BM_Scale1080To720(benchmark::State& state)
{
    qov_gst_init();
    Display display;
    Manager manager(&display);
    auto pre = manager.createPreProcessor({1280, 1920}, 1920, 1080, 30, 1);
    std::vector<unsigned char> px = picture();
    Frame frame(px, 0);
    for (auto _ : state)
        gst_buffer_unref(pre->preprocess(&frame));
}
BENCHMARK(BM_Scale1080To720)->Unit(benchmark::kMillisecond);

// The peer: ffmpeg -vf scale over 60 frames of the same picture (its start-up included).
void BM_FFmpegScale1080To720(benchmark::State& state)
{
    std::vector<unsigned char> px = picture();
    std::string file = qovbench::tempPath("bench-streaming-1080.bgra");
    FILE* f = std::fopen(file.c_str(), "wb");
    for (int i = 0; i < 60; ++i)
        std::fwrite(px.data(), 1, px.size(), f);
    std::fclose(f);
    for (auto _ : state)
        state.SetIterationTime(secondsOf("ffmpeg -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -i " + file +
                                         " -vf scale=1280:720 -pix_fmt yuv420p -f null -") /
                               60);
    std::remove(file.c_str());
}
BENCHMARK(BM_FFmpegScale1080To720)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// CPU seconds of this process (children: of its ended children).
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Serves the default main context until `done`; the longest single dispatch, in ms.
double serveUntil(const std::function<bool()>& done)
{
    double longest = 0;
    while (!done()) {
        auto t0 = std::chrono::steady_clock::now();
        while (g_main_context_iteration(nullptr, FALSE)) {
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            t0 = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return longest;
}

constexpr int kLiveFrames = 300; // 10 s at 30 fps
constexpr int kCounterBits = 16;
double g_gstLaunchCpu = 0; // the peer's CPU share of one core over its live run

// The frame number in 16 blocks of 120 × 120 across the top, white for a set bit.
void paintCounter(std::vector<unsigned char>& px, uint32_t n)
{
    for (int bit = 0; bit < kCounterBits; ++bit) {
        const unsigned char v = (n >> bit) & 1 ? 255 : 0;
        for (int y = 0; y < 120; ++y)
            for (int x = bit * 120; x < (bit + 1) * 120; ++x) {
                unsigned char* p = &px[(size_t(y) * 1920 + x) * 4];
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
    }
}

// The peer: a live 1080p30 chain of the same encoder to RTP over UDP, its CPU share.
void BM_GstLaunchLiveRTP1080p30(benchmark::State& state)
{
    double share = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
        const double wall = secondsOf("gst-launch-1.0 -q videotestsrc is-live=true num-buffers=" +
                                      std::to_string(kLiveFrames) +
                                      " ! video/x-raw,format=BGRA,width=1920,height=1080,framerate=30/1 ! "
                                      "videoconvert ! openh264enc ! rtph264pay ! udpsink host=127.0.0.1 port=9");
        share = wall > 0 ? (cpuSeconds(RUSAGE_CHILDREN) - cpu0) / wall : 0;
        state.SetIterationTime(wall);
    }
    g_gstLaunchCpu = share;
    state.counters["cpu_percent"] = 100 * share;
}
BENCHMARK(BM_GstLaunchLiveRTP1080p30)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// 1080p30 frames in real time, served over RTSP (TCP) to ffmpeg, which decodes each one.
void BM_RTSP1080p30ToFFmpeg(benchmark::State& state)
{
    qov_gst_init();
    streamtest::FakeDisplay display(1920, 1080, 1, 30);
    Manager manager(&display);
    manager.start();
    webrtc::RTSPServer server(0, 0, "127.0.0.1", RTSPAuthNone, "");
    StreamingConfig::RTSPServer::EndPoint ep;
    ep.path = "/live";
    ep.params.videoCodec = VideoCodecH264;
    ep.params.videoSize = 1920;
    server.addClientHandler(ep, &manager);
    server.startListening();
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.boundPort()) + "/live";
    g_qwMonotonicToRealTimeOffsetNs = realNow() - int64_t(gst_util_get_timestamp());

    for (auto _ : state) {
        std::vector<std::atomic<int64_t>> sent(size_t(1) << kCounterBits);
        std::vector<double> latencies;
        std::atomic<bool> stop{false}, receiving{false};
        std::atomic<int> drops{0};
        std::atomic<int64_t> firstAt{0}, lastAt{0};
        // The receiver: small grey frames on its standard output, one a decoded frame.
        std::thread receiver([&] {
            FILE* in = popen(("ffmpeg -v error -rtsp_transport tcp -fflags nobuffer -flags low_delay -threads 1 -i " + url +
                              " -frames:v " + std::to_string(kLiveFrames) +
                              " -vf scale=192:108 -pix_fmt gray -f rawvideo - 2>/dev/null")
                                 .c_str(),
                             "r");
            std::vector<unsigned char> f(192 * 108);
            while (in && std::fread(f.data(), 1, f.size(), in) == f.size()) {
                const int64_t now = realNow();
                uint32_t n = 0;
                for (int bit = 0; bit < kCounterBits; ++bit)
                    n |= (f[6 * 192 + bit * 12 + 6] > 128 ? 1u : 0u) << bit;
                const int64_t at = sent[n].load();
                if (at > 0)
                    latencies.push_back(double(now - at) / 1e6);
                if (firstAt == 0)
                    firstAt = now;
                lastAt = now;
                receiving = true;
            }
            if (in)
                pclose(in);
            stop = true;
        });
        // The display: a frame every 33.3 ms from a ring of buffers longer than the queue.
        std::thread display([&] {
            std::array<std::vector<unsigned char>, 8> ring;
            for (auto& b : ring)
                b = picture();
            uint32_t n = 1;
            auto next = std::chrono::steady_clock::now();
            while (!stop) {
                std::vector<unsigned char>& px = ring[n % ring.size()];
                paintCounter(px, n);
                const int64_t now = realNow();
                sent[n % sent.size()] = now;
                std::unique_ptr<svg::RawFrame> f = std::make_unique<Frame>(px, now);
                manager.push(f);
                if (f && receiving)
                    ++drops;
                ++n;
                next += std::chrono::microseconds(33333);
                std::this_thread::sleep_until(next);
            }
        });
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        const auto t0 = std::chrono::steady_clock::now();
        const double stall = serveUntil([&] { return stop.load(); });
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
        receiver.join();
        display.join();
        state.SetIterationTime(wall);
        std::sort(latencies.begin(), latencies.end());
        const double span = double(lastAt - firstAt) / 1e9;
        state.counters["fps"] = span > 0 ? double(latencies.size() - 1) / span : 0;
        state.counters["frames"] = double(latencies.size());
        state.counters["drops"] = double(drops);
        state.counters["cpu_percent"] = 100 * cpu / wall;
        state.counters["latency_ms_median"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
        state.counters["latency_ms_max"] = latencies.empty() ? 0 : latencies.back();
        state.counters["mainloop_stall_ms"] = stall;
        if (g_gstLaunchCpu > 0 && cpu > 0)
            state.counters["x_gstlaunch_cpu"] = g_gstLaunchCpu / (cpu / wall);
    }
    server.stopListening();
    manager.stop();
}
BENCHMARK(BM_RTSP1080p30ToFFmpeg)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A WebRTC call (VP8 at 1080p) to python3-aiortc over a veth pair: hello to the first decoded
// frame as the peer saw it, then frames a second. Root only (the namespace).
void BM_WebRTCHelloToFirstFrame(benchmark::State& state)
{
    if (geteuid() != 0 || std::system("/usr/bin/python3 -c 'import aiortc' 2>/dev/null") != 0) {
        state.SkipWithError("needs root and python3-aiortc");
        return;
    }
    streamtest::VethNamespace ns;
    if (!ns.ok()) {
        state.SkipWithError("no network namespace");
        return;
    }
    qov_gst_init();
    StreamingConfig config;
    config.webrtc.emplace_back();
    config.webrtc.back().port = 8443;
    StreamingConfig::WebRTCServer::EndPoint ep;
    ep.path = "/live";
    ep.params.videoCodec = VideoCodecVP8;
    ep.params.videoSize = 1920;
    config.webrtc.back().endPoints.push_back(ep);
    streamtest::FakeDisplay display(1920, 1080, 1, 30);
    webrtc::StreamingManager manager(config);
    manager.start(&display);
    auto feeder = std::make_unique<streamtest::Feeder>(*manager.capture(), 1920, 1080, 33333333, false);
    const std::string peer = std::string("/usr/bin/python3 ") + QOV_SOURCE_DIR +
                             "/device/svgrender/webrtc/tests/aiortc-peer.py 'ws://10.99.0.1:8443/live' 150 60";
    for (auto _ : state) {
        auto out = std::async(std::launch::async, [&] { return streamtest::shell(peer); });
        const auto t0 = std::chrono::steady_clock::now();
        const double stall =
            serveUntil([&] { return out.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::istringstream words(out.get());
        std::string w1, w2;
        int frames = 0;
        double first = -1;
        while (words >> w1 && w1 != "frames") {
        }
        words >> frames >> w2 >> first;
        state.SetIterationTime(first > 0 ? first : wall);
        state.counters["first_frame_s"] = first;
        state.counters["frames"] = frames;
        state.counters["fps"] = first > 0 && wall > first ? frames / (wall - first) : 0;
        state.counters["mainloop_stall_ms"] = stall;
        if (first > 0)
            state.counters["x_1s"] = 1.0 / first;
    }
    feeder.reset();
    manager.stop();
}
BENCHMARK(BM_WebRTCHelloToFirstFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
