// Play mode with a streaming configuration: the player itself (the program, which opens the
// streaming module) serves its headless and file outputs over RTSP to ffprobe and accepts WebRTC
// signalling websockets, and SIGTERM stops the streaming outputs before the program ends.
#include "TelvoraTestSupport.h"
#include "device/resac/tests/LoopbackServers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace telvoratest;

extern char** environ;

namespace {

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
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n");
    int port = qovtest::freePort();
    dir.write("rtsp.xml", "<streaming><rtsp portNumber='" + std::to_string(port) +
                              "'><endPoint path='/live' videoCodec='h264' audioCodec='aac'>"
                              "<range startIP='239.0.0.1' endIP='239.0.0.9' startPort='5000' endPort='5010' ttl='4'/>"
                              "</endPoint></rtsp></streaming>");
    std::string content = std::string("file://") + QOV_SOURCE_DIR + "/share/telvora/default/demo.svg";
    std::vector<std::string> args = {QOV_TELVORA, "-no-switch", "-initialDir", dir.path(), "-dis", GetParam().name,
                                     "-size", "320", "180", "-content", content, "-streaming", "rtsp.xml",
                                     dir.file("cfg.xml")};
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
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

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

    kill(pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 6000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = readFile(dir.file("log/player.log"));
    size_t stopped = log.find("Streaming outputs stopped");
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_NE(log.find("RTSP server on port " + std::to_string(port) + ": new connection from 127.0.0.1"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Outputs, TelvoraStreamingOutputTest,
                         ::testing::Values(StreamedOutput{"headless", true}, StreamedOutput{"file", false}),
                         [](const ::testing::TestParamInfo<StreamedOutput>& i) { return std::string(i.param.name); });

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
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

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

    kill(pid, SIGTERM);
    int status = -1;
    for (int i = 0; i < 6000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
