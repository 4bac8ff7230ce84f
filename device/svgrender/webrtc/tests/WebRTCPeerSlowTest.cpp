// WebRTC to a real peer: python3-aiortc opens the websocket with the end point's token, answers
// the offer and decodes the video. libnice leaves loopback out, so the test runs in a network
// namespace of its own with a veth pair (10.99.0.1 and .2); root only.
#include "StreamingTestSupport.h"

#include "device/svgrender/webrtc/SessionManager.h"
#include "device/svgrender/webrtc/StreamingManager.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
// GStreamer interns thousands of names: the quark blocks GLib drops by design are only told apart
// from a leak (tools/lsan.supp names GLib's interning functions) by a full unwind through GLib,
// which has no frame pointers for the fast one. One definition in each test program of this folder.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

using namespace streamtest;

namespace {
// Under the thread sanitizer a call connects within seconds, but its first decoded frame comes
// 10 to 45 s later and the frames then arrive at 0.1 to 2 a second (the whole player side runs
// under the sanitizer on a shared, loaded machine): the peer waits longer there, and the token's
// call is asked for as many frames as the open one, which still shows a stream, not a rate.
#if defined(__SANITIZE_THREAD__)
constexpr int kFrameWaitSeconds = 240;
constexpr int kTokenCallFrames = 10;
#else
constexpr int kFrameWaitSeconds = 60;
constexpr int kTokenCallFrames = 30;
#endif

std::string peerCall(const std::string& url, int frames)
{
    return whileServing(std::string("/usr/bin/python3 ") + QOV_WEBRTC_TEST_DIR + "/aiortc-peer.py '" + url + "' " +
                            std::to_string(frames) + " " + std::to_string(kFrameWaitSeconds),
                        kFrameWaitSeconds + 60);
}
} // namespace

TEST(WebRTCPeerSlowTest, aiortcWithTheTokenDecodesFramesOthersGet401)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for the network namespace";
    if (shell("/usr/bin/python3 -c 'import aiortc, websockets; print(1)'").find('1') != 0)
        GTEST_SKIP() << "needs python3-aiortc and python3-websockets";
    // Threads made before the namespace change would keep the old one: nothing of the player
    // exists yet.
    VethNamespace ns;
    ASSERT_TRUE(ns.ok());
    initGst();
    LogCapture log("qov.display.webrtc");
    StreamingConfig config;
    config.webrtc.emplace_back();
    config.webrtc.back().port = 8443;
    for (const char* path : {"/live", "/open"}) {
        StreamingConfig::WebRTCServer::EndPoint ep;
        ep.path = path;
        ep.params.videoCodec = VideoCodecVP8;
        ep.params.audioCodec = AudioCodecOpus;
        ep.params.videoSize = 640;
        ep.authKey = ep.path == "/live" ? "s3cret" : "";
        config.webrtc.back().endPoints.push_back(ep);
    }
    FakeDisplay display(1280, 720);
    webrtc::StreamingManager manager(config);
    manager.start(&display);
    ASSERT_EQ(manager.webrtc().size(), 1u);
    auto feeder = std::make_unique<Feeder>(*manager.capture(), 1280, 720);
    bool warned = false, leaked = false;
    for (const std::string& l : log.lines()) {
        warned = warned || l.find("WebRTC end point '/open' has no key: anyone who reaches port 8443 can watch") !=
                               std::string::npos;
        leaked = leaked || l.find("s3cret") != std::string::npos;
    }
    EXPECT_TRUE(warned);
    for (const char* bad : {"/live", "/live?authToken=wrong", "/live?authToken=s3cre"}) {
        std::string refused = whileServing(
            std::string("curl -s -o /dev/null --max-time 10 -w '%{http_code}' -H 'Connection: Upgrade' "
                        "-H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
                        "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' 'http://10.99.0.1:8443") +
            bad + "'",
            120);
        EXPECT_EQ(refused, "401") << bad;
    }
    EXPECT_TRUE(manager.webrtc().front()->sessionManager->sessions().empty()) << "no call for a refused socket";
    std::string out = peerCall("ws://10.99.0.1:8443/live?authToken=s3cret", kTokenCallFrames);
    std::istringstream words(out.substr(std::min(out.find("frames"), out.size())));
    std::string word;
    int frames = 0;
    words >> word >> frames;
    EXPECT_GE(frames, kTokenCallFrames) << out;
    out = peerCall("ws://10.99.0.1:8443/open", 10);
    EXPECT_NE(out.find("frames 10"), std::string::npos) << out;
    iterateUntil([&] { return manager.webrtc().front()->sessionManager->sessions().empty(); }, 20);
    EXPECT_TRUE(manager.webrtc().front()->sessionManager->sessions().empty()) << "closed websockets end their calls";
    for (const std::string& l : log.lines())
        leaked = leaked || l.find("s3cret") != std::string::npos;
    EXPECT_FALSE(leaked) << "the token is never logged";
    feeder.reset(); // pushes into the capture manager that stopping ends
    manager.stop();
}
