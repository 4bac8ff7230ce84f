// IPTV multicast inside a network namespace of the test's own: lo up with multicast and a route
// for 224.0.0.0/4, the stream sent to 239.1.2.3:5004 and read back by ffprobe (an H.264 and an
// MPEG-1 Layer II program). Needs root (unshare -n); skipped otherwise.
#include "StreamingTestSupport.h"
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"
#include "device/svgrender/webrtc/Streamers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <unistd.h>

using namespace streamtest;

namespace {

// In the namespace: stream and probe; prints ffprobe's lines.
TEST(MulticastChild, streamsIntoTheNamespace)
{
    if (!std::getenv("QOV_MULTICAST_CHILD"))
        GTEST_SKIP() << "runs only inside the namespace of MulticastSlowTest";
    initGst();
    FakeDisplay display(640, 360);
    webrtc::SoftwareCaptureManager manager(&display);
    manager.start();
    StreamingConfig::IPTVStream s;
    s.params.videoCodec = VideoCodecH264;
    s.params.audioCodec = AudioCodecMP2;
    s.destinations.push_back({"239.1.2.3", 5004});
    s.multicastTTL = 1;
    auto t = webrtc::IPTVStreamer::make(s, &manager);
    Feeder feed(manager, 640, 360);
    t->start();
    auto f = std::async(std::launch::async, [] {
        return shell("timeout 30 ffprobe -v error -show_entries stream=codec_name -of compact "
                     "'udp://239.1.2.3:5004?timeout=20000000'");
    });
    iterateUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60);
    std::string out = f.get();
    EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
    EXPECT_NE(out.find("codec_name=mp2"), std::string::npos) << out;
    t->stop();
}

TEST(MulticastSlowTest, ffprobeReadsTheMulticastProgram)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string out = shell(std::string("QOV_MULTICAST_CHILD=1 unshare -n sh -c 'ip link set lo up && ip link set lo "
                                        "multicast on && ip route add 224.0.0.0/4 dev lo && exec \"") +
                            self + "\" --gtest_filter=MulticastChild.*'");
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

} // namespace
