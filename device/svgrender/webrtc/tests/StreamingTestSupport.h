// Test doubles of the streaming tests: a display of a given size and rate whose capture sink the
// test reads, a silent audio context on it, frames in memory that show a counter, a feeder that
// pushes frames and sine blocks into a capture manager, GStreamer started once, and a network
// namespace with a veth pair for real WebRTC peers.
#pragma once

#include "device/svglib/media/GstHelpers.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svgrender/SwapChain.h"
#include "device/svgrender/webrtc/CaptureManager.h"

#include <gst/gst.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace streamtest {

#if defined(__SANITIZE_THREAD__)
// GLib's slice allocator hands a freed GStreamer buffer's memory to the next buffer under locks
// the thread sanitizer cannot see, so the two buffers' users look racing; with plain malloc the
// sanitizer sees a free and a new block. GLib reads G_SLICE when it first allocates, which its
// own constructors do before any of ours runs, so the program starts itself again with it set.
inline bool startWithPlainMalloc()
{
    if (getenv("G_SLICE"))
        return false;
    std::string cmdline;
    FILE* f = fopen("/proc/self/cmdline", "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        cmdline.append(buf, n);
    fclose(f);
    std::vector<char*> argv;
    for (size_t i = 0; i < cmdline.size(); i += strlen(&cmdline[i]) + 1)
        argv.push_back(&cmdline[i]);
    argv.push_back(nullptr);
    setenv("G_SLICE", "always-malloc", 1);
    execv("/proc/self/exe", argv.data());
    return false; // exec failed: the run goes on with GLib's slices
}
[[maybe_unused]] inline const bool s_plainMalloc = startWithPlainMalloc();
#endif

inline void initGst()
{
    static bool s_ok = qov_gst_init();
    (void)s_ok;
}

class FakeChain : public SwapChain {
public:
    FakeChain(uint32_t periodNum, uint32_t periodDen) : SwapChain(2, 1) { frameDuration = FrameDuration(periodNum, periodDen); }
    std::unique_ptr<FrameBuffer2> getBuffer() override { return nullptr; }
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&&) override { return false; }
    void discardBuffer(std::unique_ptr<FrameBuffer2>&&) override {}
    int64_t bufferQueue() const override { return 0; }
    unsigned freeCount() const override { return 0; }
    bool isAlive() const override { return true; }
};

// `pixelFormat` -1: frames not in memory (the hardware path).
class FakeDisplay : public SVGDisplay {
public:
    FakeDisplay(unsigned w, unsigned h, uint32_t periodNum = 1, uint32_t periodDen = 30, int pixelFormat = 28,
                bool audio = true)
        : SVGDisplay(0), chain(periodNum, periodDen), format(pixelFormat)
    {
        setSingleOutput(w, h);
        if (audio)
            audioContext = std::make_unique<NullAudioContext>(3, SVGDisplay::ms_pLoggerTop);
    }
    SwapChain* getSwapChain() override { return &chain; }
    int capturePixelFormat() const override { return format; }
    svg::CaptureVideoOut* sink()
    {
        std::lock_guard<std::recursive_mutex> lock(displayMutex);
        return captureSink;
    }

    FakeChain chain;
    int format;
};

// B, G, R, A pixels: grey with a bright bar whose position follows the frame number.
class TestFrame : public svg::RawFrameMemory {
public:
    TestFrame(uint32_t w, uint32_t h, int64_t start, int64_t end, uint32_t number)
        : RawFrameMemory(w, h, start, end, nullptr, uint64_t(w) * 4), pixels(size_t(w) * h * 4, 0x40)
    {
        uint32_t bar = w ? (number * 8) % w : 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = bar; x < std::min(w, bar + 8); ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[(size_t(y) * w + x) * 4 + c] = 0xf0;
        data = pixels.data();
    }
    std::vector<unsigned char> pixels;
};

inline int64_t realNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Pushes frames of w × h every `periodNs`, and 10 ms sine blocks of 48 kHz stereo, while it
// lives, the way the display and the mixer would.
class Feeder {
public:
    Feeder(webrtc::CaptureManager& m, uint32_t w, uint32_t h, int64_t periodNs = 33333333, bool audio = true)
        : manager(m)
    {
        // The real-time offset the capture manager subtracts.
        g_qwMonotonicToRealTimeOffsetNs = realNow() - int64_t(gst_util_get_timestamp());
        video = std::thread([this, w, h, periodNs] {
            uint32_t n = 0;
            while (!done) {
                int64_t now = realNow();
                std::unique_ptr<svg::RawFrame> f = std::make_unique<TestFrame>(w, h, now, now + periodNs, n++);
                manager.push(f);
                std::this_thread::sleep_for(std::chrono::nanoseconds(periodNs));
            }
        });
        if (audio)
            sound = std::thread([this] {
                std::vector<float> l(480), r(480);
                uint64_t k = 0;
                svg::AudioFormat fmt{48000, 2, 3};
                while (!done) {
                    for (int i = 0; i < 480; ++i, ++k)
                        l[i] = r[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(k) / 48000.0));
                    const float* planes[2] = {l.data(), r.data()};
                    int64_t now = realNow();
                    manager.push(fmt, planes, 480, svg::ticks(now), svg::ticks(now + 10000000));
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
    }
    ~Feeder()
    {
        done = true;
        video.join();
        if (sound.joinable())
            sound.join();
    }

private:
    webrtc::CaptureManager& manager;
    std::atomic<bool> done{false};
    std::thread video, sound;
};

// Runs the default main context until `cond` holds or `seconds` pass.
inline bool iterateUntil(const std::function<bool()>& cond, double seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The output of `cmd` run by the shell, its error output too.
inline std::string shell(const std::string& cmd)
{
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Runs `cmd` on a thread while the main context serves the streams; its output.
inline std::string whileServing(const std::string& cmd, double seconds = 60)
{
    auto f = std::async(std::launch::async, [cmd] { return shell(cmd); });
    iterateUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, seconds);
    return f.get();
}

// This thread (and every thread and child it starts from now on) in a namespace with a veth pair.
// libnice leaves loopback out: peers meet on 10.99.0.1 and .2. Root only.
class VethNamespace {
public:
    VethNamespace()
    {
        m_old = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_old < 0 || unshare(CLONE_NEWNET) != 0)
            return;
        m_ok = system("ip link set lo up && ip link add qv0 type veth peer name qv1 && "
                      "ip addr add 10.99.0.1/24 dev qv0 && ip addr add 10.99.0.2/24 dev qv1 && "
                      "ip link set qv0 up && ip link set qv1 up") == 0;
    }
    ~VethNamespace()
    {
        if (m_old >= 0) {
            if (setns(m_old, CLONE_NEWNET) != 0)
                perror("setns");
            close(m_old);
        }
    }
    bool ok() const { return m_ok; }

private:
    int m_old = -1;
    bool m_ok = false;
};

} // namespace streamtest
