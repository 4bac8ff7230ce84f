#include "device/svglib/streaming/RTSPClient.h"

#include "device/svglib/media/Packet.h"
#include "device/svglib/streaming/RTSPSource2.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using svg::RTSPClient;

#if defined(__SANITIZE_ADDRESS__)
// The in-process server maps GLib at start-up; its load-time quark table is only told apart
// from a leak (tools/lsan.supp: _dl_init) by a full unwind through GLib, which has no frame
// pointers for the fast one.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

// A loopback RTSP server on its own main loop: "/cam" streams live G.711 audio over RTP.
class LoopbackRTSPServer {
public:
    LoopbackRTSPServer()
    {
        gst_init(nullptr, nullptr);
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_server = gst_rtsp_server_new();
        gst_rtsp_server_set_address(m_server, "127.0.0.1");
        gst_rtsp_server_set_service(m_server, "0");
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory, "( audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 "
                                                   "! mulawenc ! rtppcmupay name=pay0 pt=0 )");
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_server);
        gst_rtsp_mount_points_add_factory(mounts, "/cam", factory);
        g_object_unref(mounts);
        m_source = gst_rtsp_server_attach(m_server, m_context);
        m_port = gst_rtsp_server_get_bound_port(m_server);
        m_thread = std::thread([this] { g_main_loop_run(m_loop); });
    }
    ~LoopbackRTSPServer()
    {
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_source_remove_by_user_data(m_server);
        if (GSource* s = g_main_context_find_source_by_id(m_context, m_source))
            g_source_destroy(s);
        g_object_unref(m_server);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    std::string url(const char* path = "/cam") const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + path; }
    unsigned sessions() const
    {
        GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(m_server);
        const unsigned n = gst_rtsp_session_pool_get_n_sessions(pool);
        g_object_unref(pool);
        return n;
    }

private:
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GstRTSPServer* m_server = nullptr;
    guint m_source = 0;
    int m_port = 0;
    std::thread m_thread;
};

// The condition within a generous bound (the machine may be loaded).
template <class F> bool waitFor(F condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A UDP socket on an even loopback port pair's first port, read back.
int bindUDP(uint16_t& port)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ntohs(a.sin_port) % 2 == 0 &&
            ntohs(a.sin_port) < 65534) {
            port = ntohs(a.sin_port);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

void startSession(RTSPClient& client, const LoopbackRTSPServer& server, std::string& control)
{
    std::string error, sdp;
    ASSERT_TRUE(client.connect(server.url(), error)) << error;
    ASSERT_TRUE(client.options(error)) << error;
    EXPECT_TRUE(client.serverHasGetParameter());
    ASSERT_TRUE(client.describe(sdp, error)) << error;
    ASSERT_NE(sdp.find("m=audio"), std::string::npos) << sdp;
    const size_t at = sdp.find("a=control:", sdp.find("m=audio"));
    ASSERT_NE(at, std::string::npos) << sdp;
    control = sdp.substr(at + 10, sdp.find_first_of("\r\n", at) - at - 10);
}

} // namespace

TEST(RTSPClient, ResolvesControlAgainstTheBase)
{
    struct Case {
        const char* base;
        const char* control;
        const char* expected;
    } cases[] = {
        {"rtsp://h/a/", "stream=0", "rtsp://h/a/stream=0"},
        {"rtsp://h/a", "stream=0", "rtsp://h/a/stream=0"},
        {"rtsp://h/a/", "*", "rtsp://h/a/"},
        {"rtsp://h/a/", "", "rtsp://h/a/"},
        {"rtsp://h/a/", "RTSP://other/b", "RTSP://other/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTSPClient::resolveControl(c.base, c.control), c.expected) << c.base << " + " << c.control;
}

TEST(RTSPClient, ReadsTheServersTransport)
{
    struct Case {
        const char* header;
        bool ok;
        uint16_t rtp, rtcp;
        int channel, rtcpChannel;
    } cases[] = {
        {"RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=1", true, 6970, 6971, -1, -1},
        {"RTP/AVP;unicast;server_port=7000", true, 7000, 7001, -1, -1},
        {"RTP/AVP/TCP;unicast;interleaved=4-5", true, 0, 0, 4, 5},
        {"RTP/AVP/TCP;interleaved=2", true, 0, 0, 2, 3},
        {"RTP/AVP;unicast;server_port=0-1", false, 0, 0, -1, -1},
        {"RTP/AVP;interleaved=300-301", false, 0, 0, -1, -1},
        {"", false, 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        RTSPClient::SetupResult r;
        EXPECT_EQ(RTSPClient::parseTransport(c.header, r), c.ok) << c.header;
        EXPECT_EQ(r.serverRTPPort, c.rtp) << c.header;
        EXPECT_EQ(r.serverRTCPPort, c.rtcp) << c.header;
        EXPECT_EQ(r.rtpChannel, c.channel) << c.header;
        EXPECT_EQ(r.rtcpChannel, c.rtcpChannel) << c.header;
    }
}

TEST(RTSPClient, PlaysOverUDPKeepsAliveAndTearsDown)
{
    LoopbackRTSPServer server;
    RTSPClient client;
    std::string control, error, rtpInfo;
    ASSERT_NO_FATAL_FAILURE(startSession(client, server, control));
    uint16_t port = 0;
    const int fd = bindUDP(port);
    ASSERT_GE(fd, 0);
    RTSPClient::SetupResult setup;
    ASSERT_TRUE(client.setup(control, RTSPClient::Transport::UDP, port, setup, error)) << error;
    EXPECT_NE(setup.serverRTPPort, 0);
    EXPECT_FALSE(client.session().empty());
    EXPECT_EQ(client.session().find(';'), std::string::npos); // the id alone goes back
    ASSERT_TRUE(client.play(rtpInfo, error)) << error;
    EXPECT_NE(rtpInfo.find("seq="), std::string::npos) << rtpInfo;

    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    uint8_t packet[2048];
    const ssize_t got = ::recv(fd, packet, sizeof packet, 0);
    ASSERT_GT(got, 12);
    EXPECT_EQ(packet[0] >> 6, 2);        // RTP version
    EXPECT_EQ(packet[1] & 0x7F, 0); // the G.711 payload type

    EXPECT_TRUE(client.keepAlive(error)) << error;
    // Due at half the session timeout after the last answer, not before.
    const uint32_t sent = client.requestsSent();
    const int64_t half = int64_t(client.sessionTimeoutS()) * 500'000;
    EXPECT_TRUE(client.keepAliveIfDue(RTSPClient::monotonicUs() + half - 1'000'000, error)) << error;
    EXPECT_EQ(client.requestsSent(), sent);
    EXPECT_TRUE(client.keepAliveIfDue(RTSPClient::monotonicUs() + half, error)) << error;
    EXPECT_EQ(client.requestsSent(), sent + 1);
    EXPECT_EQ(server.sessions(), 1u);
    client.teardown();
    EXPECT_TRUE(waitFor([&] { return server.sessions() == 0; }));
    EXPECT_FALSE(client.keepAlive(error));
    ::close(fd);
}

TEST(RTSPClient, PlaysInterleavedInTheConnection)
{
    LoopbackRTSPServer server;
    RTSPClient client;
    std::string control, error, rtpInfo;
    ASSERT_NO_FATAL_FAILURE(startSession(client, server, control));
    RTSPClient::SetupResult setup;
    ASSERT_TRUE(client.setup(control, RTSPClient::Transport::TCP, 0, setup, error)) << error;
    EXPECT_EQ(setup.rtpChannel, 0);
    EXPECT_EQ(setup.rtcpChannel, 1);
    ASSERT_TRUE(client.play(rtpInfo, error)) << error;

    uint8_t packet[65536];
    uint8_t channel = 255;
    int64_t got = 0;
    ASSERT_TRUE(waitFor([&] {
        got = client.receiveData(100'000, packet, sizeof packet, channel);
        return got < 0 || (got > 12 && channel == 0);
    }));
    ASSERT_GT(got, 12);
    EXPECT_EQ(packet[0] >> 6, 2);
    EXPECT_EQ(packet[1] & 0x7F, 0);

    // The keep-alive's answer arrives among the data packets: they are not taken for it.
    EXPECT_TRUE(client.keepAlive(error)) << error;
    client.teardown();
    EXPECT_TRUE(waitFor([&] { return server.sessions() == 0; }));
}

TEST(RTSPClient, ReportsFailures)
{
    LoopbackRTSPServer server;
    std::string error, sdp;
    {
        RTSPClient client;
        ASSERT_TRUE(client.connect(server.url("/none"), error)) << error;
        EXPECT_FALSE(client.describe(sdp, error));
        EXPECT_NE(error.find("status 404"), std::string::npos) << error;
    }
    {
        RTSPClient client;
        RTSPClient::SetupResult setup;
        EXPECT_FALSE(client.setup("stream=0", RTSPClient::Transport::UDP, 5000, setup, error));
        EXPECT_NE(error.find("not connected"), std::string::npos) << error;
    }
    {
        // A port with nobody listening.
        uint16_t port = 0;
        const int fd = bindUDP(port);
        ::close(fd);
        RTSPClient client(2'000'000);
        EXPECT_FALSE(client.connect("rtsp://127.0.0.1:" + std::to_string(port) + "/cam", error));
        EXPECT_NE(error.find("Cannot connect"), std::string::npos) << error;
    }
}

// The live source plays an rtsp:// URI end to end over both transports and tears the session
// down when it is given up.
TEST(RTSPClient, TheLiveSourcePlaysAnRTSPSession)
{
    struct Case {
        const char* name;
        int transport; // the player's transport setting: 3 is "tcp"
    } cases[] = {{"udp", 0}, {"tcp", 3}};
    for (const Case& c : cases) {
        LoopbackRTSPServer server;
        auto* source = new svg::RTSPSource2(nullptr, std::string());
        ASSERT_TRUE(source->open(URI::fromString(server.url()), "", "", true, true, svg::ticks(0), svg::ticks(0),
                                 c.transport, 0, 0, 0, -1, -1, -1, -1, "", "", nullptr))
            << c.name;
        int packets = 0;
        EXPECT_TRUE(waitFor([&] {
            if (source->state() >= 2)
                return true;
            const svg::Packet* p = nullptr;
            bool lost = false;
            while (source->state() == 1 && source->getNextPacket(0, p, lost) == 0)
                ++packets;
            return packets >= 10;
        })) << c.name;
        EXPECT_GE(packets, 10) << c.name;
        EXPECT_EQ(source->state(), 1) << c.name;
        // Its elementary stream played once the server's sender report came (port or channel + 1).
        ASSERT_FALSE(source->subsessionStates().empty()) << c.name;
        EXPECT_TRUE(source->subsessionStates()[0]->rtcpSynchronised()) << c.name;
        EXPECT_EQ(server.sessions(), 1u) << c.name;
        source->detach();
        svg::RTSPSource2::fini();
        EXPECT_EQ(svg::RTSPSource2::ms_uRTSPCount.load(), 0u);
        EXPECT_TRUE(waitFor([&] { return server.sessions() == 0; })) << c.name;
    }
}
