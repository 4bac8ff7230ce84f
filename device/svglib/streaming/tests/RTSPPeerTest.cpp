// The live source and its RTSP client against Debian's GStreamer RTSP server, run as a separate
// process (tests/rtsp-peer.py) on a loopback port it chose itself: every payload it streams
// tunes, logins by Basic and Digest, keep-alives within the session timeout, TEARDOWN after
// detach, the HTTP tunnel.
#include "device/svglib/streaming/RTSPClient.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/streaming/RTSPSource2.h"
#include "utils/URI.h"
#include "utils/tests/Log4cxxLogger.h"

#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using svg::RTSPClient;
using svg::RTSPSource2;

namespace {

// What the source's logger writes (at every level) while it lives; any thread.
class RTSPLogCapture {
    class Appender : public log4cxx::AppenderSkeleton {
    public:
        void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
        {
            std::lock_guard<std::mutex> g(mutex);
            lines.push_back(event->getLevel()->toString() + " " + event->getRenderedMessage());
        }
        void close() override {}
        bool requiresLayout() const override { return false; }
        std::mutex mutex;
        std::vector<std::string> lines;
    };

public:
    RTSPLogCapture() : m_logger(qovtest::log4cxxLogger("qov.svglib.media.rtsp")), m_pAppender(new Appender),
        m_appender(m_pAppender)
    {
        m_saved = m_logger->getLevel();
        m_logger->setLevel(log4cxx::Level::getDebug());
        m_logger->addAppender(m_appender);
    }
    ~RTSPLogCapture()
    {
        m_logger->removeAppender(m_appender);
        m_logger->setLevel(m_saved);
    }
    std::string text() const
    {
        Appender* a = m_pAppender;
        std::lock_guard<std::mutex> g(a->mutex);
        std::string all;
        for (const std::string& l : a->lines)
            all += l + "\n";
        return all;
    }

private:
    log4cxx::LoggerPtr m_logger;
    Appender* m_pAppender; // owned by m_appender
    log4cxx::AppenderPtr m_appender;
    log4cxx::LevelPtr m_saved;
};

template <class F> bool waitFor(F condition, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The peer with its options ("--auth digest", "--timeout 3", ...).
struct Peer {
    explicit Peer(const std::vector<std::string>& args = {})
        : peer(QOV_RTSP_PEER_SCRIPT, "rtsp-peer", args, "rtsp")
    {
    }
    std::string url(const std::string& path, const std::string& user = "", const std::string& scheme = "rtsp") const
    {
        return scheme + "://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(peer.port()) + path;
    }
    // The peer's "REQUEST <method> <timeout> <seconds>[ tunnelled]" lines of one method.
    std::vector<std::string> requests(const std::string& method) const
    {
        std::vector<std::string> out;
        std::istringstream in(peer.log());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("REQUEST " + method + " ", 0) == 0)
                out.push_back(line);
        return out;
    }
    static double seconds(const std::string& line)
    {
        std::istringstream in(line);
        std::string request, method;
        int timeout = 0;
        double t = 0;
        in >> request >> method >> timeout >> t;
        return t;
    }
    qovtest::PythonPeer peer;
};

// A source on `url` with the player's transport setting (0 automatic, 3 "tcp"), owned until
// detach() hands it to its thread.
struct Source {
    explicit Source(const std::string& url, int transport = 0) : p(new RTSPSource2(nullptr, std::string()))
    {
        opened = p->open(URI::fromString(url), "", "", true, true, svg::ticks(0), svg::ticks(0), transport, 0, 0, 0,
                         -1, -1, -1, -1, "", "", nullptr);
    }
    ~Source() { detach(); }
    // Pulls packets of every stream until `count` came or the source ended.
    bool play(int count)
    {
        return waitFor([&] {
            if (p->state() >= 2)
                return true;
            const svg::Packet* packet = nullptr;
            bool lost = false;
            for (int32_t i = 0; i < 4; ++i)
                while (p->state() == 1 && p->getNextPacket(i, packet, lost) == 0)
                    ++packets;
            return packets >= count;
        }) && packets >= count && p->state() == 1;
    }
    void detach()
    {
        if (!p)
            return;
        p->detach();
        p = nullptr;
        RTSPSource2::fini();
    }
    RTSPSource2* p;
    bool opened = false;
    int packets = 0;
};

TEST(RTSPPeerTest, everyStreamOfThePeerTunesWithItsPlayPoint)
{
    Peer peer;
    struct Case {
        const char* path;
        bool source; // the live source plays it (else the client alone: session and packets)
    } cases[] = {{"/h264", true}, {"/aac", true}, {"/mpa", true}, {"/pcmu", true},
                 {"/l16", true},  {"/mp2t", true}, {"/jpeg", false}};
    for (const Case& c : cases) {
        if (!c.source) {
            RTSPClient client;
            std::string error, sdp, rtpInfo;
            ASSERT_TRUE(client.connect(peer.url(c.path), error) && client.options(error) &&
                        client.describe(sdp, error))
                << c.path << ": " << error;
            const size_t at = sdp.find("a=control:", sdp.find("m="));
            ASSERT_NE(at, std::string::npos) << sdp;
            RTSPClient::SetupResult setup;
            ASSERT_TRUE(client.setup(sdp.substr(at + 10, sdp.find_first_of("\r\n", at) - at - 10),
                                     RTSPClient::Transport::TCP, 0, setup, error))
                << c.path << ": " << error;
            ASSERT_TRUE(client.play(rtpInfo, error)) << c.path << ": " << error;
            EXPECT_EQ(RTSPClient::parseRTPInfo(rtpInfo).size(), 1u) << rtpInfo;
            uint8_t packet[65536];
            uint8_t channel = 255;
            int64_t got = 0;
            EXPECT_TRUE(waitFor([&] {
                got = client.receiveData(100'000, packet, sizeof packet, channel);
                return got < 0 || (got > 12 && channel == 0);
            }));
            ASSERT_GT(got, 12) << c.path;
            EXPECT_EQ(packet[1] & 0x7F, 26) << c.path;
            client.teardown();
            continue;
        }
        RTSPLogCapture log;
        Source source(peer.url(c.path));
        ASSERT_TRUE(source.opened) << c.path;
        EXPECT_TRUE(source.play(10)) << c.path << ": state " << source.p->state() << ", " << source.packets
                                     << " packets\n"
                                     << log.text();
        std::lock_guard<std::mutex> g(source.p->packetMutex());
        ASSERT_EQ(source.p->subsessionStates().size(), 1u) << c.path;
        EXPECT_TRUE(source.p->subsessionStates()[0]->hasRTPInfo()) << c.path;
    }
}

TEST(RTSPPeerTest, logsInWithTheUserInformationOfTheURL)
{
    struct Case {
        const char* auth;
        const char* user;  // user information of the URL
        const char* error; // "" when the session plays
    } cases[] = {
        {"basic", "viewer:secret", ""},
        {"digest", "viewer:secret", ""},
        {"basic", "viewer:wrong", "the server refused the user name or password"},
        {"digest", "viewer:wrong", "the server refused the user name or password"},
        {"digest", "", "the server asks for a user name and password"},
        {"basic", "intruder:secret", "the server refused the user name or password"},
    };
    for (const Case& c : cases) {
        Peer peer({"--auth", c.auth});
        RTSPLogCapture log;
        RTSPClient client;
        std::string error, sdp;
        ASSERT_TRUE(client.connect(peer.url("/pcmu", c.user), error)) << error;
        ASSERT_TRUE(client.options(error)) << error;
        const bool described = client.describe(sdp, error);
        if (*c.error) {
            EXPECT_FALSE(described) << c.auth << " " << c.user;
            EXPECT_EQ(error, std::string("DESCRIBE failed: status 401 (") + c.error + ")");
        } else {
            EXPECT_TRUE(described) << c.auth << " " << error;
            EXPECT_NE(sdp.find("m=audio"), std::string::npos) << sdp;
        }
        // The trace shows the scheme, never the password or the credentials.
        const std::string trace = log.text();
        EXPECT_NE(trace.find("Sending request: DESCRIBE rtsp://127.0.0.1:"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("wrong"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("dmlld2VyOnNlY3JldA"), std::string::npos) << trace; // base64 of viewer:secret
        if (*c.user) {
            const std::string scheme = std::string(c.auth) == "basic" ? "Basic" : "Digest";
            EXPECT_NE(trace.find("Authorization: " + scheme + " ***"), std::string::npos) << trace;
        }
    }
}

TEST(RTSPPeerTest, aWrongPasswordEndsTheSourceWithAClearLine)
{
    Peer peer({"--auth", "digest"});
    RTSPLogCapture log;
    Source source(peer.url("/pcmu", "viewer:wrong"));
    ASSERT_TRUE(source.opened);
    EXPECT_TRUE(waitFor([&] { return source.p->state() == 3; }));
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR DESCRIBE failed: status 401 (the server refused the user name or password)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    EXPECT_TRUE(peer.requests("SETUP").empty());
}

// GET_PARAMETER right after PLAY and then every max(T, 5) - 2 s: a 3 s session outlives its
// timeout (and the server's grace period) on keep-alives alone. Over "tcp" none is sent.
TEST(RTSPPeerTest, keepAlivesFollowTheSessionTimeoutAndTeardownFollowsDetach)
{
    Peer peer({"--timeout", "3"});
    RTSPLogCapture log;
    {
        Source source(peer.url("/pcmu"));
        ASSERT_TRUE(source.opened);
        ASSERT_TRUE(source.play(10));
        EXPECT_TRUE(waitFor([&] { return peer.requests("GET_PARAMETER").size() >= 4; })) << peer.peer.log();
        const std::vector<std::string> keepAlives = peer.requests("GET_PARAMETER");
        ASSERT_EQ(peer.requests("PLAY").size(), 1u);
        EXPECT_NE(peer.requests("PLAY")[0].find("PLAY 3 "), std::string::npos) << peer.peer.log(); // its timeout
        EXPECT_LT(Peer::seconds(keepAlives[0]) - Peer::seconds(peer.requests("PLAY")[0]), 2.9) << peer.peer.log();
        for (size_t i = 1; i < keepAlives.size(); ++i)
            EXPECT_GE(Peer::seconds(keepAlives[i]) - Peer::seconds(keepAlives[i - 1]), 2.9) << peer.peer.log();
        // Past 3 + 5 s after PLAY the session still plays.
        const int before = source.packets;
        EXPECT_TRUE(source.play(before + 10)) << log.text();
        EXPECT_TRUE(peer.requests("TEARDOWN").empty());
        source.detach();
        EXPECT_TRUE(waitFor([&] { return peer.requests("TEARDOWN").size() == 1; })) << peer.peer.log();
        EXPECT_EQ(RTSPSource2::ms_uRTSPCount.load(), 0u);
    }
    {
        const size_t keepAlives = peer.requests("GET_PARAMETER").size();
        Source source(peer.url("/pcmu"), 3);
        ASSERT_TRUE(source.opened);
        // The peer's audio comes in packets of 1,024 samples at 8 kHz: 40 of them span longer
        // than the 3 s keep-alive period.
        ASSERT_TRUE(source.play(40));
        EXPECT_EQ(peer.requests("GET_PARAMETER").size(), keepAlives) << peer.peer.log();
    }
}

// Descriptions and RTP-Info may carry URLs with a login (a server that writes back the URL it
// was given): the log shows them in their user form.
TEST(RTSPPeerTest, loggedDescriptionsShowNoPassword)
{
    RTSPLogCapture log;
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 h\r\ns=x\r\nc=IN IP4 127.0.0.1\r\n"
                            "m=video 1 RTP/AVP 33\r\na=control:rtsp://viewer:secret@cam/a/stream=0\r\n";
    auto* source = new RTSPSource2(nullptr, std::string());
    ASSERT_TRUE(source->open(URI::fromData(sdp, "application/sdp"), "application/sdp", "", true, true, svg::ticks(0),
                             svg::ticks(0), 0, 0, 0, 0, -1, -1, -1, -1, "", "", nullptr));
    EXPECT_TRUE(waitFor([&] { return log.text().find("Read SDP description") != std::string::npos; }));
    source->detach();
    RTSPSource2::fini();
    const std::string text = log.text();
    EXPECT_NE(text.find("a=control:rtsp://viewer:***@cam/a/stream=0"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// A keep-alive without an answer ends the source; its TEARDOWN fails with a line.
TEST(RTSPPeerTest, aFailedKeepAliveEndsTheSource)
{
    auto peer = std::make_unique<Peer>(std::vector<std::string>{"--timeout", "3"});
    RTSPLogCapture log;
    Source source(peer->url("/pcmu"));
    ASSERT_TRUE(source.opened);
    ASSERT_TRUE(source.play(5));
    peer.reset();
    EXPECT_TRUE(waitFor([&] { return source.p->state() == 3; })) << log.text();
    EXPECT_NE(log.text().find("ERROR RTSP keep alive failed: GET_PARAMETER: no response"), std::string::npos)
        << log.text();
    source.detach();
    EXPECT_NE(log.text().find("ERROR Teardown failed: TEARDOWN: no response"), std::string::npos) << log.text();
}

TEST(RTSPPeerTest, theHTTPTunnelCarriesALoggedInSession)
{
    Peer peer({"--auth", "basic"});
    Source source(peer.url("/h264", "viewer:secret", "http"));
    ASSERT_TRUE(source.opened);
    EXPECT_TRUE(source.play(10)) << peer.peer.log();
    const std::vector<std::string> setups = peer.requests("SETUP");
    ASSERT_EQ(setups.size(), 1u) << peer.peer.log();
    EXPECT_NE(setups[0].find(" tunnelled"), std::string::npos) << setups[0];
    source.detach();
    EXPECT_TRUE(waitFor([&] { return peer.requests("TEARDOWN").size() == 1; })) << peer.peer.log();
}

} // namespace
