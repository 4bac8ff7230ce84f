#include "device/svglib/streaming/RTSPClient.h"

#include "device/svglib/media/Packet.h"
#include "device/svglib/streaming/RTSPSource2.h"
#include "device/svglib/streaming/tests/RTPTestSender.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using svg::RTSPSource2;

using svg::RTSPClient;

#if defined(__SANITIZE_ADDRESS__)
// The in-process server runs GStreamer, which interns thousands of names: the quark blocks GLib
// drops by design are only told apart from a leak (tools/lsan.supp names GLib's interning
// functions) by a full unwind through GLib, which has no frame pointers for the fast one.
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

// A TCP listener on a loopback port the system picks, its address in `a` (port 0 when it could
// not listen).
int listenOnLoopback(int backlog, sockaddr_in& a)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        a.sin_port = 0;
    return fd;
}

// A loopback server that takes every connection and reads what comes, but never answers (a
// camera that hung with its port open).
class SilentServer {
public:
    SilentServer()
    {
        sockaddr_in a{};
        m_fd = listenOnLoopback(8, a);
        m_port = ntohs(a.sin_port);
        if (::pipe(m_wake) != 0)
            m_wake[0] = m_wake[1] = -1;
        m_thread = std::thread([this] { serve(); });
    }
    ~SilentServer()
    {
        if (::write(m_wake[1], "x", 1) != 1)
            ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        for (int fd : m_clients)
            ::close(fd);
        ::close(m_fd);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }
    // Bytes of requests received so far.
    size_t received() const { return m_received.load(); }

private:
    void serve()
    {
        for (;;) {
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_fd, POLLIN, 0}};
            for (int fd : m_clients)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0 || fds[0].revents || (fds[1].revents & (POLLERR | POLLHUP)))
                return;
            if (fds[1].revents & POLLIN)
                if (const int fd = ::accept(m_fd, nullptr, nullptr); fd >= 0)
                    m_clients.push_back(fd);
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN) {
                    char buffer[4096];
                    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                    if (n > 0)
                        m_received += size_t(n);
                }
        }
    }

    int m_fd = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::vector<int> m_clients; // the serving thread's
    std::atomic<size_t> m_received{0};
    std::thread m_thread;
};

// A loopback port whose TCP connect never completes: its listener's accept queue is full (a
// connection of our own, never accepted), so the kernel drops every new SYN, as it does for a
// camera that stopped taking connections.
class FullBacklogServer {
public:
    FullBacklogServer()
    {
        sockaddr_in a{};
        m_fd = listenOnLoopback(0, a);
        m_port = ntohs(a.sin_port);
        if (m_port == 0)
            return;
        // Until a connect of our own stays under way: then the queue is full.
        for (int i = 0; i < 16 && !m_full; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            m_fills.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                continue;
            pollfd p{fd, POLLOUT, 0};
            m_full = ::poll(&p, 1, 500) == 0;
        }
    }
    ~FullBacklogServer()
    {
        for (int fd : m_fills)
            ::close(fd);
        ::close(m_fd);
    }
    FullBacklogServer(const FullBacklogServer&) = delete;
    FullBacklogServer& operator=(const FullBacklogServer&) = delete;
    bool full() const { return m_full; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }
    // Connects to the port under way (SYN sent, never answered), ours included.
    size_t connectsUnderWay() const
    {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line); // the heading
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, "0100007F:%04X", unsigned(m_port));
        size_t n = 0;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            n += remote == wanted && state == "02"; // SYN_SENT
        }
        return n;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    bool m_full = false;
    std::vector<int> m_fills;
};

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
        const char* source = "";
    } cases[] = {
        {"RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=1", true, 6970, 6971, -1, -1},
        {"RTP/AVP;unicast;server_port=7000", true, 7000, 7001, -1, -1},
        {"RTP/AVP;unicast;source=10.0.0.7;server_port=7000-7001", true, 7000, 7001, -1, -1, "10.0.0.7"},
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
        EXPECT_EQ(r.source, c.source) << c.header;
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
    // Due two seconds before the session timeout after the last answer, not before.
    const uint32_t sent = client.requestsSent();
    const int64_t period = RTSPClient::keepAliveDelayUs(client.sessionTimeoutS());
    EXPECT_TRUE(client.keepAliveIfDue(RTSPClient::monotonicUs() + period - 1'000'000, error)) << error;
    EXPECT_EQ(client.requestsSent(), sent);
    EXPECT_TRUE(client.keepAliveIfDue(RTSPClient::monotonicUs() + period, error)) << error;
    EXPECT_EQ(client.requestsSent(), sent + 1);
    EXPECT_EQ(server.sessions(), 1u);
    client.teardown();
    EXPECT_TRUE(waitFor([&] { return server.sessions() == 0; }));
    EXPECT_FALSE(client.keepAlive(error));
    ::close(fd);
}

namespace {

// A session of the server's stream, interleaved on channels 0 and 1, played.
void playInterleaved(RTSPClient& client, const LoopbackRTSPServer& server)
{
    std::string control, error, rtpInfo;
    ASSERT_NO_FATAL_FAILURE(startSession(client, server, control));
    RTSPClient::SetupResult setup;
    ASSERT_TRUE(client.setup(control, RTSPClient::Transport::TCP, 0, setup, error)) << error;
    EXPECT_EQ(setup.rtpChannel, 0);
    EXPECT_EQ(setup.rtcpChannel, 1);
    ASSERT_TRUE(client.play(rtpInfo, error)) << error;
}

} // namespace

TEST(RTSPClient, PlaysInterleavedInTheConnection)
{
    LoopbackRTSPServer server;
    RTSPClient client;
    std::string error;
    ASSERT_NO_FATAL_FAILURE(playInterleaved(client, server));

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

// A server that takes the connection and never answers: whoever gives the session up interrupts
// the request that waits for its answer, which fails then rather than at the client's timeout
// (10 minutes here: a request left waiting fails the test by its time-out). So does the live
// source dropped during that handshake: the engine's stop, which waits for every source, waits
// for no server.
TEST(RTSPClient, AnInterruptEndsTheWaitForAServerThatNeverAnswers)
{
    SilentServer server;
    {
        RTSPClient client(600'000'000);
        std::string error;
        ASSERT_TRUE(client.connect(server.url(), error)) << error;
        bool answered = true;
        std::thread asking([&] {
            std::string why;
            answered = client.options(why);
        });
        EXPECT_TRUE(waitFor([&] { return server.received() > 0; }));
        client.interrupt();
        asking.join();
        EXPECT_FALSE(answered);
        // For good: a later request fails as well.
        EXPECT_FALSE(client.options(error));
    }
    const size_t before = server.received();
    auto* source = new svg::RTSPSource2(nullptr, std::string());
    ASSERT_TRUE(source->open(URI::fromString(server.url()), "", "", true, true, svg::ticks(0), svg::ticks(0), 0, 0, 0,
                             0, -1, -1, -1, -1, "", "", nullptr));
    EXPECT_TRUE(waitFor([&] { return server.received() > before; }));
    source->detach();
    svg::RTSPSource2::fini();
    EXPECT_EQ(svg::RTSPSource2::ms_uRTSPCount.load(), 0u);
}

// A camera whose connect never completes (its accept queue full): whoever gives the session up
// interrupts the connect itself, which fails then rather than at the client's timeout (10
// minutes here: a connect left waiting fails the test by its time-out); an interrupt that comes
// first fails the connect before it begins.
TEST(RTSPClient, AnInterruptEndsAConnectThatNeverCompletes)
{
    FullBacklogServer server;
    ASSERT_TRUE(server.full());
    for (const bool interruptFirst : {false, true}) {
        RTSPClient client(600'000'000);
        if (interruptFirst)
            client.interrupt();
        const size_t before = server.connectsUnderWay();
        std::string error;
        bool connected = true;
        std::thread connecting([&] { connected = client.connect(server.url(), error); });
        if (!interruptFirst) {
            EXPECT_TRUE(waitFor([&] { return server.connectsUnderWay() > before; }));
            client.interrupt();
        }
        connecting.join();
        EXPECT_FALSE(connected) << interruptFirst;
        EXPECT_NE(error.find("Cannot connect"), std::string::npos) << error;
        EXPECT_FALSE(client.options(error)) << interruptFirst;
    }
}

// A session given up while it plays is still ended with a TEARDOWN, which a server that answers
// gets; but a server gone silent holds it no longer than kGivenUpAnswerUs: the request waiting
// when the session is given up (a keep-alive) fails at once, and each later one waits at most
// that long (the client's own timeout is 10 minutes here).
TEST(RTSPClient, AGivenUpSessionIsTornDownAndWaitsForNoSilentServer)
{
    {
        LoopbackRTSPServer server;
        RTSPClient client;
        std::string error;
        ASSERT_NO_FATAL_FAILURE(playInterleaved(client, server));
        client.windDown();
        EXPECT_TRUE(client.teardown(error)) << error;
        EXPECT_TRUE(waitFor([&] { return server.sessions() == 0; }));
    }
    SilentServer server;
    for (const bool waiting : {true, false}) {
        RTSPClient client(600'000'000);
        std::string error;
        ASSERT_TRUE(client.connect(server.url(), error)) << error;
        if (waiting) {
            const size_t before = server.received();
            bool answered = true;
            std::thread asking([&] {
                std::string why;
                answered = client.keepAlive(why);
            });
            EXPECT_TRUE(waitFor([&] { return server.received() > before; }));
            client.windDown();
            asking.join();
            EXPECT_FALSE(answered);
        } else {
            client.windDown();
        }
        EXPECT_FALSE(client.options(error)) << waiting;
        EXPECT_TRUE(client.teardown(error)) << error; // no session: nothing to end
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
        // Its elementary stream played at once from the play answer's RTP-Info, and the server's
        // sender reports still reach it (port or channel + 1).
        ASSERT_FALSE(source->subsessionStates().empty()) << c.name;
        EXPECT_TRUE(source->subsessionStates()[0]->playTimeFromRTPInfo()) << c.name;
        EXPECT_TRUE(waitFor([&] { return source->subsessionStates()[0]->rtcpSynchronised(); })) << c.name;
        EXPECT_EQ(server.sessions(), 1u) << c.name;
        source->detach();
        svg::RTSPSource2::fini();
        EXPECT_EQ(svg::RTSPSource2::ms_uRTSPCount.load(), 0u);
        EXPECT_TRUE(waitFor([&] { return server.sessions() == 0; })) << c.name;
    }
}

// Over UDP every stream gets an even RTP port with its RTCP port next to it, both held by the
// source; and only the server's datagrams reach the stream: a sender on another address that
// finds the port is dropped.
TEST(RTSPClient, TheSessionTakesPortPairsAndOnlyTheServersDatagrams)
{
    LoopbackRTSPServer server;
    std::vector<svg::MMSource2UPtr> owners;
    std::vector<svg::RTSPSource2*> sources;
    for (int i = 0; i < 6; ++i) {
        auto* source = new svg::RTSPSource2(nullptr, std::string());
        owners.emplace_back(source);
        sources.push_back(source);
        ASSERT_TRUE(source->open(URI::fromString(server.url()), "", "", true, true, svg::ticks(0), svg::ticks(0), 0, 0,
                                 0, 0, -1, -1, -1, -1, "", "", nullptr));
    }
    for (auto* source : sources) {
        ASSERT_TRUE(waitFor([&] { return source->state() >= 1; }));
        ASSERT_EQ(source->state(), 1);
        const uint16_t port = source->subsessionStates()[0]->localPort();
        EXPECT_EQ(port % 2, 0) << port;
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port + 1));
        EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "RTCP port " << port + 1 << " not held";
        ::close(fd);
    }
    svg::RTSPSource2& source = *sources[0];
    const auto& state = *source.subsessionStates()[0];
    rtptest::RTPSender intruder("127.0.0.2", "127.0.0.1", state.localPort(), 0x5555, 0x55);
    intruder.start();
    int packets = 0, intruders = 0;
    EXPECT_TRUE(waitFor([&] {
        const svg::Packet* p = nullptr;
        bool lost = false;
        while (source.state() == 1 && source.getNextPacket(0, p, lost) == 0) {
            ++packets;
            intruders += p->size > 0 && std::all_of(p->data, p->data + p->size, [](uint8_t b) { return b == 0x55; });
        }
        return packets >= 20 && state.foreignDatagrams() >= 20;
    }));
    EXPECT_EQ(intruders, 0);
    EXPECT_TRUE(waitFor([&] { return state.rtcpSynchronised(); })); // the server's reports still come
    intruder.stop();
    owners.clear();
    svg::RTSPSource2::fini();
    EXPECT_EQ(svg::RTSPSource2::ms_uRTSPCount.load(), 0u);
}

TEST(RTSPClient, ReadsTheFieldsOfItsAnswers)
{
    struct SessionCase {
        const char* header;
        bool ok;
        const char* id;
        int timeout;
    } sessions[] = {
        {"12345678", true, "12345678", 0},
        {"abc;timeout=30", true, "abc", 30},
        {" abc ; Timeout=3", true, "abc", 3},
        {"abc;timeout=-5", true, "abc", 0},
        {"abc;timeout=99999999999", true, "abc", 0},
        {";timeout=30", false, "", 0},
        {"", false, "", 0},
    };
    for (const SessionCase& c : sessions) {
        std::string id;
        int timeout = -1;
        EXPECT_EQ(RTSPClient::parseSession(c.header, id, timeout), c.ok) << c.header;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.header;
            EXPECT_EQ(timeout, c.timeout) << c.header;
        }
    }

    struct RangeCase {
        const char* header;
        double start;
    } ranges[] = {{"npt=0.000-", 0}, {"npt=12.5-30", 12.5}, {"npt=now-", 0}, {"npt=01:02:03.5-", 3723.5},
                  {"clock=20261219T180000Z-", 0}, {"npt=-5-", 0}, {"", 0}};
    for (const RangeCase& c : ranges)
        EXPECT_DOUBLE_EQ(RTSPClient::parseRangeStart(c.header), c.start) << c.header;

    // Keep-alives: 58 s without a timeout, two seconds before it, never more often than 3 s.
    const std::pair<int, int64_t> periods[] = {{0, 58}, {60, 58}, {30, 28}, {6, 4}, {5, 3}, {3, 3}, {1, 3}};
    for (const auto& [timeout, seconds] : periods)
        EXPECT_EQ(RTSPClient::keepAliveDelayUs(timeout), seconds * 1'000'000) << timeout;
}

TEST(RTSPClient, ReadsThePlayPointsOfRTPInfo)
{
    using Info = RTSPClient::RTPInfo;
    const std::vector<Info> two =
        RTSPClient::parseRTPInfo("url=rtsp://h/a/stream=0;seq=100;rtptime=3000000000, "
                                 "url=rtsp://h/a/stream=1;seq=65535;rtptime=0");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].url, "rtsp://h/a/stream=0");
    EXPECT_TRUE(two[0].hasSeq && two[0].hasTime);
    EXPECT_EQ(two[0].seq, 100);
    EXPECT_EQ(two[0].rtptime, 3000000000u);
    EXPECT_EQ(two[1].url, "rtsp://h/a/stream=1");
    EXPECT_EQ(two[1].seq, 65535);
    EXPECT_EQ(two[1].rtptime, 0u);

    struct Case {
        const char* header;
        const char* url;
        bool hasSeq, hasTime;
        uint16_t seq;
        uint32_t rtptime;
    } cases[] = {
        // A URL with a comma or a semicolon of its own stays whole.
        {"url=rtsp://h/a,b/track1;seq=7;rtptime=9", "rtsp://h/a,b/track1", true, true, 7, 9},
        {"url=rtsp://h/a;x=1/track1;rtptime=9", "rtsp://h/a;x=1/track1", false, true, 0, 9},
        {"url=trackID=1;seq=1", "trackID=1", true, false, 1, 0},
        {"url=rtsp://h/t;seq=65536;rtptime=4294967296", "rtsp://h/t", false, false, 0, 0},
        {"url=rtsp://h/t;seq=-1;rtptime=-1", "rtsp://h/t", false, false, 0, 0},
        {"URL=rtsp://h/t;SEQ=5;RTPTIME=4294967295", "rtsp://h/t", true, true, 5, 4294967295u},
    };
    for (const Case& c : cases) {
        const std::vector<Info> got = RTSPClient::parseRTPInfo(c.header);
        ASSERT_EQ(got.size(), 1u) << c.header;
        EXPECT_EQ(got[0].url, c.url) << c.header;
        EXPECT_EQ(got[0].hasSeq, c.hasSeq) << c.header;
        EXPECT_EQ(got[0].hasTime, c.hasTime) << c.header;
        EXPECT_EQ(got[0].seq, c.seq) << c.header;
        EXPECT_EQ(got[0].rtptime, c.rtptime) << c.header;
    }
    EXPECT_TRUE(RTSPClient::parseRTPInfo("").empty());
    EXPECT_TRUE(RTSPClient::parseRTPInfo(",,;;").empty());
}

TEST(RTSPClient, MasksPasswordsAndCredentialsInItsTrace)
{
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"DESCRIBE rtsp://viewer:secret@cam:554/a RTSP/1.0", "DESCRIBE rtsp://viewer:***@cam:554/a RTSP/1.0"},
        {"url=rtsp://u:p%40ss@h/x;seq=1", "url=rtsp://u:***@h/x;seq=1"},
        {"rtsp://a:b@c@h/x", "rtsp://a:***@h/x"},
        {"rtsp://viewer@cam/a", "rtsp://viewer@cam/a"},
        {"rtsp://cam:554/a", "rtsp://cam:554/a"},
        {"Authorization: Basic dmlld2VyOnNlY3JldA==\r\nCSeq: 3\r\n", "Authorization: Basic ***\r\nCSeq: 3\r\n"},
        {"authorization: Digest username=\"viewer\", response=\"abc\"\n", "authorization: Digest ***\n"},
        {"Proxy-Authorization: Basic eHg6eXk=", "Proxy-Authorization: Basic ***"},
        // Without a scheme name before them the whole value is credentials.
        {"Authorization: dmlld2VyOnNlY3JldA==", "Authorization: ***"},
        {"authorization: rtsp://u:p@h/", "authorization: ***"},
        {"Authorization:", "Authorization:***"},
        {"WWW-Authenticate: Basic realm=\"cam\"", "WWW-Authenticate: Basic realm=\"cam\""},
        {"x://", "x://"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTSPClient::maskCredentials(c.text), c.masked) << c.text;
}

namespace {

// The times a subsession state hands on for each frame.
class TimesState : public RTSPSource2::SubsessionState {
public:
    TimesState(RTSPSource2* source, const RTSPSource2::Subsession& s) : SubsessionState(source, TYPE_MEDIA, s, true, 64)
    {
    }
    bool getFrameOut(int32_t, svg::MMSource2&, const svg::Packet**, bool&) override { return false; }
    int32_t numStreamInfo() const override { return 0; }
    std::string name(int32_t) const override { return std::string(); }
    std::shared_ptr<svg::StreamInfo> streamInfo(int32_t) const override { return nullptr; }
    void setStreamIdx(int32_t, int32_t) override {}
    void pushFrameIn(int64_t t, int64_t npt, uint32_t, int64_t) override { frames.emplace_back(t, npt); }
    std::vector<std::pair<int64_t, int64_t>> frames;
};

} // namespace

// RTP-Info places the play point: the packet at its RTP time is at the Range start, later
// ones follow at the clock rate, across the 32-bit wrap; packets numbered before it are old.
TEST(RTSPClient, RTPInfoGivesTheNormalPlayTimes)
{
    RTSPSource2 source(nullptr, std::string());
    RTSPSource2::Subsession s;
    s.medium = "video";
    s.codec = "H264";
    s.protocol = "RTP";
    s.rtpFrequency = 90000;
    TimesState state(&source, s);
    state.setRTPInfo(true, 65530, true, 0xFFFF0000u, 2'000'000'000);
    EXPECT_TRUE(state.hasRTPInfo());

    struct Frame {
        uint32_t rtp;
        int64_t nptNs;
    } frames[] = {
        {0xFFFF0000u, 2'000'000'000},           // the play point
        {0xFFFF0000u - 3600, 1'960'000'000},    // a reordered frame shortly before it
        {0xFFFF0000u + 90000, 3'000'000'000},   // one second on, past the wrap
        {0xFFFF0000u + 900000, 12'000'000'000}, // ten seconds on
    };
    for (const Frame& f : frames)
        state.afterGetting(8, f.rtp, 0, 0, 0);
    ASSERT_EQ(state.frames.size(), std::size(frames));
    for (size_t i = 0; i < std::size(frames); ++i)
        EXPECT_EQ(state.frames[i].second, frames[i].nptNs) << i;
    EXPECT_EQ(state.frames[2].first - state.frames[0].first, 1'000'000'000); // the RTP times too

    // Sequence numbers before the play point's (modulo 2^16) are old; once one at or past it
    // came, numbers wrap freely.
    EXPECT_TRUE(state.beforePlayPoint(65529));
    EXPECT_TRUE(state.beforePlayPoint(40000)); // 25530 behind
    EXPECT_FALSE(state.beforePlayPoint(3));    // 9 past it, across the wrap
    EXPECT_FALSE(state.beforePlayPoint(65529));

    // Without RTP-Info the caller's time stays.
    TimesState plain(&source, s);
    plain.afterGetting(8, 1234, 0, 0, 777);
    ASSERT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(plain.frames[0].second, 777);
    EXPECT_FALSE(plain.beforePlayPoint(0));
}

// http:// is RTSP tunnelled over HTTP: the same host and path under rtsp, to the URI's port.
TEST(RTSPClient, AnHTTPURITunnelsToItsPort)
{
    struct Case {
        const char* uri;
        const char* target;
        uint16_t tunnelPort;
    } cases[] = {
        {"http://cam/live/main", "rtsp://cam/live/main", 80},
        {"http://cam:8080/live/main?x=1", "rtsp://cam/live/main?x=1", 8080},
        {"http://viewer:secret@cam:8080/a", "rtsp://viewer:secret@cam/a", 8080},
        {"rtsp://cam:8554/a", "rtsp://cam:8554/a", 0},
    };
    for (const Case& c : cases) {
        uint16_t port = 1;
        EXPECT_EQ(RTSPSource2::rtspTarget(URI::fromString(c.uri), port), c.target) << c.uri;
        EXPECT_EQ(port, c.tunnelPort) << c.uri;
    }
}
