// The recording's place on the system clock, on a known signal: the runner's private sound
// server and its recording of the null sink, as the `onset`, `origin` and `av` directives use
// them, against clicks that a client of the same server writes while it asks the server how long
// until what it wrote is heard. The click's first sample is heard at the time of the asking
// plus that latency; the runner must put it there within 10 ms.
#include "device/telvora/tests/acceptance/AcceptanceSupport.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace acceptance;

namespace {

int64_t systemNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A scratch folder of its own, removed at the end.
struct Scratch {
    std::string dir;
    Scratch()
    {
        char tmpl[] = "/tmp/acceptance-clock-XXXXXX";
        if (mkdtemp(tmpl))
            dir = tmpl;
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

// Interleaved stereo float samples: `ms` of silence, or of a 500 Hz tone at half scale.
std::vector<float> stretch(int ms, bool tone)
{
    std::vector<float> s(size_t(kRate) * size_t(ms) / 1000 * 2, 0.0f);
    if (tone)
        for (size_t i = 0; i < s.size() / 2; ++i)
            s[2 * i] = s[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 500.0 * double(i) / kRate));
    return s;
}

TEST(AcceptanceSoundClockTest, theRecordingPutsClicksOfKnownTimeOnTheSystemClockWithin10ms)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    SoundPeer peer;
    struct Stop {
        SoundPeer& p;
        ~Stop() { p.stop(); }
    } stop{peer};
    const std::string why = peer.start(scratch.dir);
    ASSERT_TRUE(why.empty()) << why;
    const std::string recording = scratch.dir + "/sound.raw";
    peer.record(recording);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // A stream that holds about 40 ms, as a player's would, so that writing paces in real time.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(kRate), 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(kRate / 25 * 2 * sizeof(float));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "acceptance-clock", PA_STREAM_PLAYBACK, peer.sink.c_str(), "clicks", &spec,
                                 nullptr, &attr, &error);
    ASSERT_NE(s, nullptr) << pa_strerror(error);
    const std::vector<float> silence = stretch(300, false), click = stretch(30, true);
    ASSERT_EQ(pa_simple_write(s, silence.data(), silence.size() * sizeof(float), &error), 0) << pa_strerror(error);
    std::vector<int64_t> expected;
    for (int k = 0; k < 6; ++k) {
        const pa_usec_t latency = pa_simple_get_latency(s, &error);
        ASSERT_NE(latency, pa_usec_t(-1)) << pa_strerror(error);
        expected.push_back(systemNs() + int64_t(latency) * 1000);
        ASSERT_EQ(pa_simple_write(s, click.data(), click.size() * sizeof(float), &error), 0) << pa_strerror(error);
        ASSERT_EQ(pa_simple_write(s, silence.data(), silence.size() * sizeof(float), &error), 0)
            << pa_strerror(error);
    }
    ASSERT_EQ(pa_simple_drain(s, &error), 0) << pa_strerror(error);
    pa_simple_free(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peer.stopRecording();
    ASSERT_NE(peer.startNs, INT64_MAX) << "the recording was never seen to grow";

    const std::vector<float> sound = leftChannel(recording);
    size_t from = 0;
    for (size_t k = 0; k < expected.size(); ++k) {
        const size_t at = onsetFrom(sound, from);
        ASSERT_NE(at, std::string::npos) << "click " << k << " not heard";
        const int64_t heard = peer.startNs + int64_t(at) * 1000000000 / kRate;
        const double offMs = double(heard - expected[k]) / 1e6;
        std::printf("click %zu heard %+.1f ms from its time\n", k, offMs);
        EXPECT_LE(std::fabs(offMs), 10.0) << "click " << k;
        from = at + size_t(kRate) / 10; // past this click
    }
}

} // namespace
