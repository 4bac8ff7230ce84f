/*
 * Checks an RTSP/RTP/UDP receiver from the text of its session descriptions up to live playback.
 * The first tests are pure text work: a URI becomes a description through makeSDP(), and
 * parseSDP() turns a description into media entries. The others run the real thing: refused URIs
 * must end in state 3 with a logged reason, port pairs are bound inside a forked child, and ffmpeg
 * feeds a multicast stream over loopback. Sources are created with new and given up with detach(),
 * after which the pointer is not used again. The tests that open sources then call fini() and
 * expect the global source count to be zero.
 */
#include "device/svglib/streaming/RTSPSource2.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/streaming/internal/PortPair.h"
#include "utils/QOVSerial.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using svg::RTSPSource2;
using svg::ticks;

namespace {

// One column serves both outcomes: an empty description from makeSDP() means failure, and
// `expected` is then compared with the error text instead.
struct SDPCase {
    const char* uri;
    const char* expected; // the lines after "o=" and "s=", or the error
};

TEST(RTSPSource2Test, makesADescriptionForRTPAndUDP)
{
    // Query items become attribute lines in their order: "x" gives "a=x", "a=1" gives "a=a:1", and
    // %20 is decoded to a space. A trailing "&" leaves one empty item, which still yields a bare
    // "a=" line.
    const SDPCase cases[] = {
        {"rtp://:5004", "c=IN IP4 0.0.0.0\r\nm=video 5004 RTP/AVP 33\r\n"},
        {"udp://239.0.0.1:1234", "c=IN IP4 239.0.0.1\r\nm=video 1234 UDP 33\r\n"},
        {"udp://239.0.0.1:1234?x", "c=IN IP4 239.0.0.1\r\nm=video 1234 UDP 33\r\na=x\r\n"},
        {"udp://239.0.0.1:1234?a=1&b=2", "c=IN IP4 239.0.0.1\r\nm=video 1234 UDP 33\r\na=a:1\r\na=b:2\r\n"},
        {"udp://239.0.0.1:1234?audio=fra%20x&", "c=IN IP4 239.0.0.1\r\nm=video 1234 UDP 33\r\na=audio:fra x\r\na=\r\n"},
        {"udp://239.0.0.1", "Missing UDP port number"},
        {"rtp://239.0.0.1", "Missing RTP port number"},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::string sdp = RTSPSource2::makeSDP(URI::fromString(c.uri), error);
        if (sdp.empty()) {
            EXPECT_EQ(error, c.expected) << c.uri;
            continue;
        }
        EXPECT_EQ(sdp.substr(0, 4), "v=0\r") << c.uri;
        // The exact comparison starts at the connection line. The origin line before it ends in an
        // address the test leaves open, so only its fixed beginning is checked below.
        const size_t at = sdp.find("c=");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(sdp.substr(at), c.expected) << c.uri;
        EXPECT_NE(sdp.find("\r\no=- 1 1 IN IP4 "), std::string::npos);
        EXPECT_NE(sdp.find("\r\ns=Anonymous\r\n"), std::string::npos);
    }
}

TEST(RTSPSource2Test, readsMediaLinesOfADescription)
{
    // The session's address and frame rate stand before the first media line and serve as
    // defaults. The first entry inherits both, while the second brings its own address. Payload 33
    // has no rtpmap line, so its codec and 90000 Hz clock must come from the payload number alone;
    // 96 and 97 are described by their rtpmap lines.
    const std::string sdp = "v=0\r\ns=x\r\nc=IN IP4 239.1.2.3/16\r\na=framerate:25\r\n"
                            "m=video 5004 RTP/AVP 33\r\na=program:2\r\n"
                            "m=video 5006 RTP/AVP 96\r\nc=IN IP4 10.0.0.1\r\na=rtpmap:96 H264/90000\r\n"
                            "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==\r\n"
                            "m=audio 5008 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/48000/2\r\na=fmtp:97 config=1190\r\n";
    const auto list = RTSPSource2::parseSDP(sdp);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].codec, "MP2T");
    EXPECT_EQ(list[0].address, "239.1.2.3");
    EXPECT_EQ(list[0].port, 5004);
    EXPECT_EQ(list[0].rtpFrequency, 90000u);
    EXPECT_EQ(list[0].frameRate, 25);
    EXPECT_NE(list[0].sdpLines.find("a=program:2"), std::string::npos);
    // An entry's lines must stop before the next media line, or attributes of one stream would
    // leak into another.
    EXPECT_EQ(list[0].sdpLines.find("m=video 5006"), std::string::npos);
    EXPECT_EQ(list[1].codec, "H264");
    EXPECT_EQ(list[1].address, "10.0.0.1");
    // The value itself ends in "==", so a format parameter may be split at its first "=" only.
    EXPECT_EQ(list[1].attributes.at("sprop-parameter-sets"), "Z0IACpZTBYmI,aMljiA==");
    EXPECT_EQ(list[2].medium, "audio");
    // The description spells this codec in lower case; the parser hands it out in capitals.
    EXPECT_EQ(list[2].codec, "MPEG4-GENERIC");
    EXPECT_EQ(list[2].rtpFrequency, 48000u);
    EXPECT_EQ(list[2].channels, 2u);
    EXPECT_EQ(list[2].config, "1190");
    EXPECT_TRUE(RTSPSource2::parseSDP("v=0\r\ns=none\r\n").empty());
}

// The sender a description names: the "source" query item of an rtp:// URI, an including
// source filter of the session or of the media (which wins); an excluding filter names none.
TEST(RTSPSource2Test, readsTheSenderADescriptionNames)
{
    std::string error;
    // This case runs through both functions, so it also proves that the attribute makeSDP() writes
    // for the query item is one parseSDP() understands.
    const std::string fromURI = RTSPSource2::makeSDP(URI::fromString("rtp://232.1.1.1:5004?source=10.1.1.1"), error);
    const std::string head = "v=0\r\ns=x\r\nc=IN IP4 232.1.1.1\r\n";
    struct Case {
        std::string sdp;
        const char* first;
        const char* second;
    } cases[] = {
        {fromURI, "10.1.1.1", nullptr},
        {head + "a=source-filter: incl IN IP4 232.1.1.1 10.2.2.2 10.2.2.3\r\nm=video 5004 RTP/AVP 33\r\n"
                "m=video 5006 RTP/AVP 33\r\na=source-filter: incl IN IP4 * 10.3.3.3\r\n",
         "10.2.2.2", "10.3.3.3"},
        {head + "m=video 5004 RTP/AVP 33\r\na=source-filter: excl IN IP4 * 10.4.4.4\r\n", "", nullptr},
        {head + "m=video 5004 RTP/AVP 33\r\n", "", nullptr},
    };
    for (const Case& c : cases) {
        const auto list = RTSPSource2::parseSDP(c.sdp);
        ASSERT_EQ(list.size(), c.second ? 2u : 1u) << c.sdp;
        EXPECT_EQ(list[0].source, c.first) << c.sdp;
        if (c.second) {
            EXPECT_EQ(list[1].source, c.second) << c.sdp;
        }
    }
}

// Opens a source and waits for it to end (state 3).
int endState(const std::string& uri, const std::string& type)
{
    auto* source = new RTSPSource2(nullptr, std::string());
    // The result of open() is left unchecked: callers judge a refusal by the final state and the
    // log.
    source->open(URI::fromString(uri), type, "", true, true, ticks(0), ticks(0), 0, 0, 0, 0, -1, -1, -1, -1, "", "",
                 nullptr);
    // Waits 5 s at most (500 rounds of 10 ms). On a timeout the current state is returned as it
    // is, so the caller's comparison with 3 fails instead of hanging.
    for (int i = 0; i < 500 && source->state() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read before detach(), because the source may not be touched once it has been given up.
    const int state = source->state();
    source->detach();
    return state;
}

TEST(RTSPSource2Test, refusesWhatItCannotPlay)
{
    struct Case {
        const char* uri;
        const char* type;
        const char* error;
    };
    const Case cases[] = {
        {"udp://239.0.0.1", "", "Missing UDP port number"},
        {"rtp://239.0.0.1", "", "Missing RTP port number"},
        {"mms://127.0.0.1/x", "", "Streaming URI protocol is not http, rtsp, rtp or udp"},
        {"udp://239.0.0.1:5000", "application/sdp", "Expecting data URI"},
        {"data:application/sdp,v=0%0D%0As=x%0D%0Am=video%205000%20RTP/AVP%2096%0D%0A", "application/sdp",
         "Play failed: No usable media session"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps an earlier case's message from satisfying this one.
        LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
        EXPECT_EQ(endState(c.uri, c.type), 3) << c.uri;
        EXPECT_NE(log.text().find(c.error), std::string::npos) << c.uri << "\n" << log.text();
    }
    RTSPSource2::fini();
    EXPECT_EQ(RTSPSource2::ms_uRTSPCount.load(), 0u);
}

// In a network namespace of its own whose free ports are 40000 to 40003 with 40001 taken, every
// pair is 40002/40003: a pair whose second port is taken (40000) and an odd first port (40003)
// are given up and another port tried.
TEST(RTSPSource2Test, aPortPairWhoseSecondPortIsTakenIsGivenUp)
{
    // The child reports through this pipe and its exit code: 0 with the list of pairs, 77 when the
    // environment does not allow the test, 2 when the setup fails.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The namespace change is made in a child so that the test process keeps its own network.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(30); // never outlive the test
        // Does not return, so a failed step cannot fall through to the next. _exit() skips the
        // exit handlers and buffered output the child inherited from the test process.
        auto answer = [&](const std::string& text, int code) {
            ssize_t w = ::write(fds[1], text.data(), text.size());
            (void)w;
            ::_exit(code);
        };
        if (::unshare(CLONE_NEWNET) != 0)
            answer("no namespace", 77);
        const char range[] = "40000 40003\n";
        const int sysctl = ::open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY);
        // The length leaves out the terminating null, and a short write counts as failure.
        if (sysctl < 0 || ::write(sysctl, range, sizeof range - 1) != ssize_t(sizeof range - 1))
            answer("no port range", 77);
        ::close(sysctl);
        // Stays open until the child exits, which keeps 40001 occupied through all rounds. The
        // zeroed address binds it on every interface.
        const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(40001);
        if (taken < 0 || ::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            answer("cannot take 40001", 2);
        std::string pairs;
        // Repeated to give the unsuitable first ports a good chance of coming up. Both sockets are
        // closed after each round, otherwise the only usable pair would be gone after the first.
        for (int i = 0; i < 20; ++i) {
            int rtp = -1, rtcp = -1;
            if (!svg::bindPortPair(rtp, rtcp)) {
                pairs += "none ";
                continue;
            }
            sockaddr_in r{}, c{};
            socklen_t lr = sizeof r, lc = sizeof c;
            ::getsockname(rtp, reinterpret_cast<sockaddr*>(&r), &lr);
            ::getsockname(rtcp, reinterpret_cast<sockaddr*>(&c), &lc);
            pairs += std::to_string(ntohs(r.sin_port)) + "/" + std::to_string(ntohs(c.sin_port)) + " ";
            ::close(rtp);
            ::close(rtcp);
        }
        answer(pairs, 0);
    }
    ::close(fds[1]);
    // Reading ends when the last write end is closed, hence the parent closes its copy first. The
    // pipe is drained before waitpid(), so the child can never block on a full pipe while the
    // parent waits for it.
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // False if the alarm killed the child, so a hang is reported as a failure.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << out;
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "40002/40003 ";
    EXPECT_EQ(out, expected);
}

TEST(RTSPSource2Test, theEngineShutdownWaitsForTheSources)
{
    // Compares only the function pointer: the engine's shutdown must have this hook installed to
    // reach the sources.
    EXPECT_EQ(svg::EngineHooks::ms_pfnFiniRTSPSource2, &svg::finiRTSPSource2);
}

// A UDP port free on loopback now (the receiver binds it, the sender sends to it).
int freeUDPPort()
{
    return qovtest::freePort(SOCK_DGRAM);
}

// Scheme and format belong together: plain transport stream packets for udp, the same stream
// wrapped in RTP for rtp.
struct LiveCase {
    const char* name;
    const char* scheme; // what the receiver opens
    const char* format; // what ffmpeg sends
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class RTSPSource2LiveTest : public ::testing::TestWithParam<LiveCase> {};

// ffmpeg sends a multicast transport stream on loopback; the source joins the group on lo,
// tunes both streams and hands out their access units, then goes when it is given up.
TEST_P(RTSPSource2LiveTest, receivesAMulticastTransportStream)
{
    const LiveCase& c = GetParam();
    const int port = freeUDPPort();
    const std::string group = "239.255.0." + std::to_string(1 + port % 200);
    const std::string dir = ::testing::TempDir() + "/rtsp-live-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    QOVSerial::ms_strActiveNetIface = "lo";

    auto* source = new RTSPSource2(nullptr, std::string());
    ASSERT_TRUE(source->open(URI::fromString(std::string(c.scheme) + "://" + group + ":" + std::to_string(port)), "",
                             "", true, true, ticks(0), ticks(0), 0, 0, 0, 0, -1, -1, -1, -1, "", "", nullptr));
    qovtest::ChildProcess sender;
    // Sends in real time for 20 s, longer than the 15 s the reader waits. A key frame every 10
    // frames (0.4 s) lets a receiver that joins late start soon. ttl=0 keeps the packets on this
    // host, and 1316 bytes are seven transport packets of 188.
    sender.start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                  "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i", "sine", "-c:v", "libx264", "-preset", "ultrafast",
                  "-g", "10", "-c:a", "aac", "-t", "20", "-f", c.format,
                  std::string(c.scheme) + "://" + group + ":" + std::to_string(port) +
                      "?localaddr=127.0.0.1&ttl=0&pkt_size=1316"},
                 dir + "/ffmpeg.log");

    int video = 0, audio = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && (video < 10 || audio < 10)) {
        if (source->state() == 1) {
            for (int32_t i = 0; i < 2; ++i) {
                const svg::Packet* p = nullptr;
                bool lost = false;
                // Takes everything queued for this stream before the next sleep; a result other
                // than 0 ends the round, not the test.
                while (source->getNextPacket(i, p, lost) == 0) {
                    ++(i == 0 ? video : audio);
                    EXPECT_GT(p->size, 0u);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(video, 10);
    EXPECT_GE(audio, 10);
    EXPECT_EQ(source->state(), 1);
    EXPECT_EQ(source->streams.size(), 2u);
    // The source is given up while ffmpeg may still be sending, so shutting down has to work with
    // packets arriving.
    source->detach();
    RTSPSource2::fini();
    EXPECT_EQ(RTSPSource2::ms_uRTSPCount.load(), 0u);
    sender.stop();
    // This setting is global and would otherwise carry over to later tests.
    QOVSerial::ms_strActiveNetIface.clear();
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Senders, RTSPSource2LiveTest,
                         ::testing::Values(LiveCase{"udp", "udp", "mpegts"}, LiveCase{"rtp", "rtp", "rtp_mpegts"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
