// The live sources' receive paths.
// - GStreamer source, 1080p30 H.264 in MPEG-TS over UDP on loopback (ffmpeg sends a stream it
//   made once, in real time): the CPU the whole source takes (uridecodebin3, the sinks'
//   conversion, slicer and queue, the consumer draining packets) beside the same uridecodebin3
//   pipeline ending in a queue and a fakesink that keeps the clock as the app sinks do, in CPU
//   seconds per second of stream (the manual time; x_fakesink = fakesink's ÷ ours).
// - The sink path alone per access unit: length prefixes to start codes (into a copy, as for a
//   shared buffer), the H.264 slicer and the bounded queue, over the stream's own access units
//   (pulled once through GStreamer).
// - Camera source, 1080p30 YUYV on the scripted V4L2 device: frames pushed every 33.3 ms for
//   60 s; the dropped buffers and the time from the frame's arrival to its packet on the
//   consumer, against the 33 ms frame period (x_period = period ÷ mean latency).
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/GStreamerCaps.h"
#include "device/svglib/media/internal/GStreamerSource2.h"
#include "device/svglib/media/internal/UVCSource2.h"
#include "device/svglib/media/testing/FakeV4L2Device.h"
#include "device/svglib/streaming/Slicer.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kStreamSeconds = 10;

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// 1080p30 H.264 (8 Mbit/s) in MPEG-TS, made once into the temporary folder.
std::string hdStream()
{
    static const std::string path = [] {
        const std::string p = qovbench::tempPath("bench-gst-1080p30.ts");
        qovbench::removeAtExit(p);
        if (!std::filesystem::exists(p)) {
            const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=30 -t 6 "
                                    "-c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 8M -g 30 -f mpegts " +
                                    p + ".part && mv " + p + ".part " + p;
            if (std::system(cmd.c_str()) != 0)
                return std::string();
        }
        return p;
    }();
    return path;
}

int freeUdpPort()
{
    return qovtest::freePort(SOCK_DGRAM);
}

// ffmpeg sending the stream over and over in real time, as its own process (not counted).
class Sender {
public:
    Sender(const std::string& file, int port)
    {
        m_pid = fork();
        if (m_pid == 0) {
            const std::string url = "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316";
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-stream_loop", "-1", "-i",
                   file.c_str(), "-c", "copy", "-f", "mpegts", url.c_str(), nullptr);
            _exit(127);
        }
    }
    ~Sender()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

bool gstReady()
{
    static const bool ok = qov_gst_init() && (gst_init(nullptr, nullptr), true);
    return ok;
}

// The stream's file once GStreamer runs; "" (the benchmark skipped) otherwise.
std::string readyStream(benchmark::State& st)
{
    const std::string file = hdStream();
    if (file.empty() || !gstReady()) {
        st.SkipWithError("no stream or no GStreamer");
        return std::string();
    }
    return file;
}

void BM_UDP1080p30_GStreamerSource(benchmark::State& st)
{
    const std::string file = readyStream(st);
    if (file.empty())
        return;
    for (auto _ : st) {
        const int port = freeUdpPort();
        std::unique_ptr<svg::GStreamerSource2> source(
            static_cast<svg::GStreamerSource2*>(svg::gstreamerSource2Factory(nullptr, "")));
        source->open(URI::fromString("udp://127.0.0.1:" + std::to_string(port)), "", "", false, true, svg::ticks(0),
                     svg::ticks(0), 0, 0, 0, 0, -1, -1, -1, -1, "", "", nullptr);
        Sender sender(file, port);
        const auto tuneBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (source->state() != 1 && std::chrono::steady_clock::now() < tuneBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (source->state() != 1) {
            st.SkipWithError("did not tune");
            return;
        }
        uint64_t units = 0;
        const double cpu0 = cpuSeconds();
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStreamSeconds);
        while (std::chrono::steady_clock::now() < end) {
            const svg::Packet* packet = nullptr;
            bool d = false;
            for (int32_t i = 0; i < int32_t(source->streams.size()); ++i)
                while (source->getNextPacket(i, packet, d) == 0)
                    ++units;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double cpu = cpuSeconds() - cpu0;
        st.SetIterationTime(cpu / kStreamSeconds);
        st.counters["cpu_pct"] = 100 * cpu / kStreamSeconds;
        st.counters["units_per_s"] = double(units) / kStreamSeconds;
        source.reset();
    }
}
BENCHMARK(BM_UDP1080p30_GStreamerSource)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UDP1080p30_FakeSinkPipeline(benchmark::State& st)
{
    const std::string file = readyStream(st);
    if (file.empty())
        return;
    for (auto _ : st) {
        const int port = freeUdpPort();
        const std::string launch = "uridecodebin3 name=d uri=udp://127.0.0.1:" + std::to_string(port) +
                                   " caps=\"video/x-h264, stream-format=(string){ avc, avc3 }\" d. ! queue ! fakesink "
                                   "name=f sync=true signal-handoffs=true";
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
        if (!pipeline) {
            st.SkipWithError(error ? error->message : "no pipeline");
            g_clear_error(&error);
            return;
        }
        std::atomic<uint64_t> units{0};
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "f");
        g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer n) {
                             ++*static_cast<std::atomic<uint64_t>*>(n);
                         }),
                         &units);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        Sender sender(file, port);
        const auto tuneBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (units.load() == 0 && std::chrono::steady_clock::now() < tuneBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t first = units.load();
        const double cpu0 = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(kStreamSeconds));
        const double cpu = cpuSeconds() - cpu0;
        st.SetIterationTime(cpu / kStreamSeconds);
        st.counters["cpu_pct"] = 100 * cpu / kStreamSeconds;
        st.counters["units_per_s"] = double(units.load() - first) / kStreamSeconds;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
}
BENCHMARK(BM_UDP1080p30_FakeSinkPipeline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The stream's access units in AVC form (4-byte lengths) with their caps, pulled once.
struct AccessUnits {
    std::vector<GstBuffer*> buffers;
    GstCaps* caps = nullptr;
};

const AccessUnits& accessUnits()
{
    static const AccessUnits units = [] {
        AccessUnits u;
        const std::string file = hdStream();
        if (file.empty() || !gstReady())
            return u;
        const std::string launch = "filesrc location=" + file +
                                   " ! tsdemux ! h264parse ! video/x-h264,stream-format=avc,alignment=au ! appsink "
                                   "name=a sync=false";
        GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
        if (!pipeline)
            return u;
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "a");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
            if (!u.caps)
                u.caps = gst_caps_ref(gst_sample_get_caps(sample));
            // Two references: the buffers stay read-only, so each pass converts into the sink's
            // scratch copy (as for a shared buffer) and the bytes stay as the stream has them.
            GstBuffer* b = gst_sample_get_buffer(sample);
            u.buffers.push_back(gst_buffer_ref(b));
            gst_buffer_ref(b);
            gst_sample_unref(sample);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
        return u;
    }();
    return units;
}

void BM_SinkPath_H264AccessUnit(benchmark::State& st)
{
    const AccessUnits& u = accessUnits();
    if (u.buffers.empty()) {
        st.SkipWithError("no access units");
        return;
    }
    std::unique_ptr<svg::GStreamerSource2> source(
        static_cast<svg::GStreamerSource2*>(svg::gstreamerSource2Factory(nullptr, "")));
    bool complete = false, framed = false;
    int nal = 0;
    auto info = svg::GStreamerCaps::infoFromCaps(u.caps, "", false, complete, framed, nal);
    source->streams.push_back(
        std::make_unique<svg::GStreamerSource2::StreamState>(info, source->pllVariable, "video", true));
    svg::GStreamerSource2::Sink sink(*source, complete, info, "video_0", 0, framed, nal, false);
    auto& state = static_cast<svg::GStreamerSource2::StreamState&>(*source->streams[0]);
    size_t at = 0;
    int64_t bytes = 0, pts = 0;
    for (auto _ : st) {
        GstBuffer* b = u.buffers[at];
        sink.pushBuffer(b, pts, 0);
        pts += 33333333;
        bytes += int64_t(gst_buffer_get_size(b));
        if (++at == u.buffers.size()) {
            at = 0;
            std::lock_guard<std::mutex> lock(source->sourceLock());
            state.packets.clear();
            state.queued = 0;
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()));
    st.SetBytesProcessed(bytes);
    st.counters["nal_length_size"] = nal;
}
BENCHMARK(BM_SinkPath_H264AccessUnit);

uint32_t fourcc(const char* s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

void BM_Camera1080p30YUYV_Capture(benchmark::State& st)
{
    constexpr double kSeconds = 60;
    const auto period = std::chrono::nanoseconds(33333333);
    for (auto _ : st) {
        qovtest::FakeV4L2Device device;
        qovtest::FakeV4L2Device::Format f;
        f.fourcc = fourcc("YUYV");
        f.description = "YUYV 4:2:2";
        f.sizes = {{1920, 1080}};
        f.intervals = {{1, 30}};
        device.formats = {f};
        svg::RenderLock lock;
        svg::TopLevel root(&lock);
        root.setCaptureDevices({{1, "fake", device.path, ""}}, {});
        std::unique_ptr<svg::UVCSource2> source(static_cast<svg::UVCSource2*>(svg::uvcSource2Factory(&root, "")));
        if (!source->open(URI::fromString("videoin://1/0"), "", "", false, true, svg::ticks(0), svg::ticks(0), 0, 0, 0,
                          0, -1, -1, -1, -1, "", "", nullptr)) {
            st.SkipWithError("camera did not open");
            return;
        }
        const auto tuneBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (source->state() != 1 && std::chrono::steady_clock::now() < tuneBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int32_t index = source->videoStreamIndex();
        if (source->state() != 1 || index < 0) {
            st.SkipWithError("camera did not tune");
            return;
        }
        const std::vector<uint8_t> frame(size_t(1920) * 1080 * 2, 0x80);
        // Frames from their own thread at the camera's rate; the arrival time of each is kept.
        std::vector<std::chrono::steady_clock::time_point> arrivals;
        arrivals.reserve(size_t(kSeconds * 30) + 64);
        std::mutex arrivalLock;
        std::atomic<bool> stop{false};
        std::thread camera([&] {
            auto next = std::chrono::steady_clock::now();
            const auto end =
                next + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(kSeconds));
            while (next < end && !stop) {
                std::this_thread::sleep_until(next);
                const auto now = std::chrono::steady_clock::now();
                if (device.pushFrame(frame)) {
                    std::lock_guard<std::mutex> l(arrivalLock);
                    arrivals.push_back(now);
                }
                next += period;
            }
        });
        // The consumer takes each packet as soon as it is there (holding one releases the
        // previous, as the player does).
        std::vector<double> latencies;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds + 2);
        while (std::chrono::steady_clock::now() < end) {
            const svg::Packet* p = nullptr;
            bool d = false;
            const int r = source->getNextPacket(index, p, d);
            if (r == 0) {
                const auto now = std::chrono::steady_clock::now();
                std::lock_guard<std::mutex> l(arrivalLock);
                if (latencies.size() < arrivals.size())
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(now - arrivals[latencies.size()]).count());
            } else if (r > 1) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        stop = true;
        camera.join();
        double sum = 0, worst = 0;
        for (double l : latencies) {
            sum += l;
            worst = std::max(worst, l);
        }
        const double mean = latencies.empty() ? 0 : sum / double(latencies.size());
        st.SetIterationTime(mean / 1000);
        st.counters["frames"] = double(arrivals.size());
        st.counters["packets"] = double(latencies.size());
        st.counters["dropped_buffers"] = double(device.droppedFrames());
        st.counters["latency_mean_ms"] = mean;
        st.counters["latency_max_ms"] = worst;
        st.counters["x_period"] = mean > 0 ? 33.333 / mean : 0;
        source.reset();
    }
}
BENCHMARK(BM_Camera1080p30YUYV_Capture)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
