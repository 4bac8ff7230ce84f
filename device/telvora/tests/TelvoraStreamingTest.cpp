// Play mode with a streaming configuration: the player itself (the program, which opens the
// streaming module) serves its headless and file outputs over RTSP to ffprobe and accepts WebRTC
// signalling websockets, and SIGTERM stops the streaming outputs before the program ends.
#include "TelvoraTestSupport.h"
#include "device/resac/tests/LoopbackServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sstream>
#include <thread>

using namespace telvoratest;

extern char** environ;

namespace {

// The player in play mode from the scratch folder, its output thrown away; 0 when it does not start.
pid_t startPlayer(const Scratch& dir, std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// SIGTERM, then its wait status (-1 when it has not ended within 60 s).
int stopPlayer(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 6000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

// The default document played on `output` at 320x180, served over RTSP on `port` at /live
// (H.264 and AAC; `endPointAttributes` adds to the end point); 0 when the player does not start.
pid_t playDemoOverRTSP(const Scratch& dir, const char* output, int port, const std::string& endPointAttributes = "")
{
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n");
    dir.write("rtsp.xml", "<streaming><rtsp portNumber='" + std::to_string(port) +
                              "'><endPoint path='/live' videoCodec='h264' audioCodec='aac'" + endPointAttributes +
                              "><range startIP='239.0.0.1' endIP='239.0.0.9' startPort='5000' endPort='5010' ttl='4'/>"
                              "</endPoint></rtsp></streaming>");
    std::string content = std::string("file://") + QOV_SOURCE_DIR + "/share/telvora/default/demo.svg";
    return startPlayer(dir, {QOV_TELVORA, "-no-switch", "-initialDir", dir.path(), "-dis", output, "-size", "320",
                             "180", "-content", content, "-streaming", "rtsp.xml", dir.file("cfg.xml")});
}

// The outputs whose frames are in memory: "headless", and "file", which also writes its frames
// and has no audio context, so its streams carry no sound.
struct StreamedOutput {
    const char* name;
    bool audio;
};
class TelvoraStreamingOutputTest : public ::testing::TestWithParam<StreamedOutput> {};

TEST_P(TelvoraStreamingOutputTest, theOutputIsServedOverRTSPAndStopsOnSIGTERM)
{
    Scratch dir;
    int port = qovtest::freePort();
    pid_t pid = playDemoOverRTSP(dir, GetParam().name, port);
    ASSERT_GT(pid, 0);

    std::string out;
    for (int i = 0; i < 60 && out.find("codec_name=h264") == std::string::npos; ++i) {
        out = run("timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name,width,height -of "
                  "compact rtsp://127.0.0.1:" +
                  std::to_string(port) + "/live 2>&1")
                  .out;
        if (out.find("codec_name=h264") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_NE(out.find("codec_name=h264|width=320|height=180"), std::string::npos) << out;
    EXPECT_EQ(out.find("codec_name=aac") != std::string::npos, GetParam().audio) << out;

    int status = stopPlayer(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = readFile(dir.file("log/player.log"));
    size_t stopped = log.find("Streaming outputs stopped");
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_NE(log.find("RTSP server on port " + std::to_string(port) + ": new connection from 127.0.0.1"),
              std::string::npos);
    // No auth: said as for a WebRTC end point without a key.
    EXPECT_NE(log.find("RTSP server without auth: anyone who reaches port " + std::to_string(port) + " can watch"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Outputs, TelvoraStreamingOutputTest,
                         ::testing::Values(StreamedOutput{"headless", true}, StreamedOutput{"file", false}),
                         [](const ::testing::TestParamInfo<StreamedOutput>& i) { return std::string(i.param.name); });

// A server that asks who watches is not said to be open: ffprobe without credentials is refused.
TEST(TelvoraStreamingTest, anRTSPServerWithAuthIsNotSaidToServeAnyone)
{
    Scratch dir;
    int port = qovtest::freePort();
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n");
    dir.write("rtsp.xml", "<streaming><rtsp portNumber='" + std::to_string(port) +
                              "' auth='basic'><role name='staff'><user login='viewer' password='pw'/></role>"
                              "<endPoint path='/live' videoCodec='h264' roles='staff'>"
                              "<range startIP='239.0.0.1' endIP='239.0.0.9' startPort='5000' endPort='5010' ttl='4'/>"
                              "</endPoint></rtsp></streaming>");
    std::string content = std::string("file://") + QOV_SOURCE_DIR + "/share/telvora/default/demo.svg";
    pid_t pid = startPlayer(dir, {QOV_TELVORA, "-no-switch", "-initialDir", dir.path(), "-dis", "headless", "-size",
                                  "320", "180", "-content", content, "-streaming", "rtsp.xml", dir.file("cfg.xml")});
    ASSERT_GT(pid, 0);
    std::string out;
    for (int i = 0; i < 60 && out.find("401") == std::string::npos; ++i) {
        out = run("timeout 20 ffprobe -v error -rtsp_transport tcp rtsp://127.0.0.1:" + std::to_string(port) +
                  "/live 2>&1")
                  .out;
        if (out.find("401") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_NE(out.find("401"), std::string::npos) << out;
    int status = stopPlayer(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = readFile(dir.file("log/player.log"));
    EXPECT_EQ(log.find("without auth"), std::string::npos) << log;
}

// The rate of the served stream, read back by ffprobe from the times of its packets. An end
// point's videoFPS takes every n-th frame of its output, n the smallest whole number that does
// not make the stream faster than asked: the headless output shows 60 frames a second (25 asked
// gives 20, 30 gives 30), the file output 4999/100 (25 asked gives 24.995, 30 also 24.995).
struct ServedRate {
    const char* output;
    int asked;
    double served;
};
class TelvoraStreamingRateTest : public ::testing::TestWithParam<ServedRate> {};

TEST_P(TelvoraStreamingRateTest, theStreamRunsAtTheEndPointsRateInWholeOutputFrames)
{
    Scratch dir;
    int port = qovtest::freePort();
    pid_t pid = playDemoOverRTSP(dir, GetParam().output, port, " videoFPS='" + std::to_string(GetParam().asked) + "'");
    ASSERT_GT(pid, 0);
    // About 50 video packets (ffprobe's first line may carry no time).
    std::vector<double> times;
    std::string out;
    for (int i = 0; i < 60 && times.size() < 40; ++i) {
        out = run("timeout 30 ffprobe -v error -rtsp_transport tcp -select_streams v -read_intervals '%+#51' "
                  "-show_entries packet=pts_time -of csv=p=0 rtsp://127.0.0.1:" +
                  std::to_string(port) + "/live 2>&1")
                  .out;
        times.clear();
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);)
            if (!l.empty() && (std::isdigit(static_cast<unsigned char>(l[0])) || l[0] == '-'))
                times.push_back(std::stod(l));
        if (times.size() < 40)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(stopPlayer(pid) >= 0, true);
    ASSERT_GE(times.size(), 40u) << out;
    // The frame period is the most common step between packets: a player that falls behind
    // skips frames, which leaves longer steps but not shorter ones.
    std::sort(times.begin(), times.end());
    std::vector<double> steps;
    for (size_t i = 1; i < times.size(); ++i)
        steps.push_back(times[i] - times[i - 1]);
    std::sort(steps.begin(), steps.end());
    const double rate = 1.0 / steps[steps.size() / 2];
    EXPECT_NEAR(rate, GetParam().served, 0.05) << out;
}

INSTANTIATE_TEST_SUITE_P(Outputs, TelvoraStreamingRateTest,
                         ::testing::Values(ServedRate{"headless", 25, 20}, ServedRate{"headless", 30, 30},
                                           ServedRate{"file", 25, 24.995}, ServedRate{"file", 30, 24.995}),
                         [](const ::testing::TestParamInfo<ServedRate>& i) {
                             return std::string(i.param.output) + "_" + std::to_string(i.param.asked);
                         });

TEST(TelvoraStreamingTest, aWebRTCServerAcceptsSignallingOnlyWithTheKey)
{
    Scratch dir;
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n");
    int port = qovtest::freePort();
    dir.write("webrtc.xml", "<streaming><webrtc portNumber='" + std::to_string(port) +
                                "'><endPoint path='/live' videoCodec='vp8' audioCodec='opus' authKey='k3y'/>"
                                "<endPoint path='/open' videoCodec='vp8' audioCodec='opus'/></webrtc></streaming>");
    std::string content = std::string("file://") + QOV_SOURCE_DIR + "/share/telvora/default/demo.svg";
    std::vector<std::string> args = {QOV_TELVORA, "-no-switch", "-initialDir", dir.path(), "-dis", "headless",
                                     "-size", "320", "180", "-content", content, "-streaming", "webrtc.xml",
                                     dir.file("cfg.xml")};
    pid_t pid = startPlayer(dir, args);
    ASSERT_GT(pid, 0);

    auto upgrade = [&](const std::string& path) {
        return run("curl -s -o /dev/null --max-time 3 -w '%{http_code}' -H 'Connection: Upgrade' "
                   "-H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
                   "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' 'http://127.0.0.1:" +
                   std::to_string(port) + path + "'")
            .out;
    };
    std::string open;
    for (int i = 0; i < 120 && open != "101"; ++i) {
        open = upgrade("/open");
        if (open != "101")
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(open, "101");
    EXPECT_EQ(upgrade("/live"), "401");
    EXPECT_EQ(upgrade("/live?authToken=k3y"), "101");

    int status = stopPlayer(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = readFile(dir.file("log/player.log"));
    EXPECT_NE(log.find("WebRTC end point '/open' has no key: anyone who reaches port " + std::to_string(port) +
                       " can watch"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("WebRTC end point '/live' has no key"), std::string::npos);
    EXPECT_EQ(log.find("k3y"), std::string::npos) << "the key is never logged";
    EXPECT_NE(log.find("Streaming outputs stopped"), std::string::npos);
}

} // namespace
