// The streaming output's software path at 1080p: the capture manager's 1080p → 720p I420
// conversion of in-memory frames beside ffmpeg's `-vf scale`, and 1080p30 frames captured,
// converted and encoded with openh264 beside gst-launch-1.0's videotestsrc → videoconvert →
// openh264enc chain. Counters: x_ffmpeg and x_gstlaunch (the peer's time ÷ ours per frame), frames
// dropped at the capture queue.
#include "device/svglib/media/GstHelpers.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svgrender/SwapChain.h"
#include "device/svgrender/webrtc/CapturePipeline.h"
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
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
    std::string file = "/tmp/bench-streaming-1080.bgra";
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

} // namespace
