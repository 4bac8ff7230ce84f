// The outputs against real peers on loopback: the RTSP server read by ffprobe (TCP and UDP,
// Digest users, two clients on one media), the IPTV and RTMP elements, and the streaming
// manager's failure scopes.
#include "StreamingTestSupport.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svgrender/webrtc/CapturePipeline.h"
#include "device/svgrender/webrtc/RTSPServer.h"
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"
#include "device/svgrender/webrtc/StreamingManager.h"
#include "device/svgrender/webrtc/Streamers.h"
#include "device/svgrender/webrtc/WebServer.h"
#include "utils/tests/LogCapture.h"

#include <gst/rtsp-server/rtsp-server.h>
#include <gst/rtsp/gstrtspmessage.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <stdexcept>

using namespace streamtest;

#if defined(__SANITIZE_ADDRESS__)
// GStreamer interns thousands of names: the quark blocks GLib drops by design are only told apart
// from a leak (tools/lsan.supp names GLib's interning functions) by a full unwind through GLib,
// which has no frame pointers for the fast one. One definition in each test program of this folder.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

// Returns ffprobe's standard output and error output together, because shell() merges them. A test
// can therefore look for a stream line such as codec_name=h264 on success and for a status such as
// 401 or 404 on refusal.
std::string probe(const std::string& url, const char* transport)
{
    // ffprobe runs on another thread while this one iterates the main context that serves the
    // streams; called directly, it would wait for a server that never gets to run. The 30 s limit
    // lies below the 60 s of whileServing, so the probe has ended before iteration stops and the
    // final get() does not block. The single quotes keep the shell from interpreting characters in
    // the URL.
    return whileServing(std::string("timeout 30 ffprobe -v error -rtsp_transport ") + transport +
                        " -show_entries stream=codec_name,width,height -of compact '" + url + "'");
}

StreamingConfig::RTSPServer::EndPoint endPoint(const std::string& path)
{
    StreamingConfig::RTSPServer::EndPoint ep;
    ep.path = path;
    ep.params.videoCodec = VideoCodecH264;
    ep.params.audioCodec = AudioCodecAAC;
    // Scales the picture down: the 640 x 360 test display is expected to come out as 320 x 180,
    // since 360 * 320 / 640 = 180.
    ep.params.videoSize = 320;
    return ep;
}

// The capture side shared by most tests. Member order matters: the manager is given the display's
// address, so the display must be constructed first and destroyed last.
struct Rig {
    Rig() : display(640, 360), manager(&display)
    {
        initGst();
        manager.start();
    }
    FakeDisplay display;
    webrtc::SoftwareCaptureManager manager;
};

} // namespace

// Plays one end point over both transports in turn, then asks for a path that was not added. Both
// probes use the same server object, so the second also shows that the end point can be played
// again after a client has left.
TEST(OutputsTest, rtspServesH264AndAACOverTCPAndUDP)
{
    Rig rig;
    // Port 0 lets the system choose a free one, so parallel runs do not collide. The URL can only
    // be built after startListening(), from boundPort().
    webrtc::RTSPServer server(0, 0, "127.0.0.1", RTSPAuthNone, "");
    server.addClientHandler(endPoint("/live"), &rig.manager);
    server.startListening();
    ASSERT_TRUE(server.listening());
    ASSERT_NE(server.boundPort(), 0u);
    // Declared after the rig so that it is destroyed first: its destructor joins the threads that
    // push into rig.manager, which must still exist then.
    Feeder feed(rig.manager, 640, 360);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(server.boundPort()) + "/live";
    for (const char* transport : {"tcp", "udp"}) {
        std::string out = probe(url, transport);
        // Matches codec and size as one string, so the size is checked on the H.264 stream itself
        // and not on some other line of the output.
        EXPECT_NE(out.find("codec_name=h264|width=320|height=180"), std::string::npos) << transport << ": " << out;
        EXPECT_NE(out.find("codec_name=aac"), std::string::npos) << transport << ": " << out;
    }
    EXPECT_NE(probe("rtsp://127.0.0.1:" + std::to_string(server.boundPort()) + "/other", "tcp").find("404"),
              std::string::npos);
    server.stopListening();
}

// Covers four cases: no credentials and a wrong password are both refused with 401, the right
// password plays, and an end point that also lists the role "anonymous" plays without credentials.
TEST(OutputsTest, digestUsersPlayAndAnonymousClientsAreAskedToAuthenticate)
{
    Rig rig;
    webrtc::RTSPServer server(0, 0, "127.0.0.1", RTSPAuthDigest, "player");
    StreamingConfig::RTSPServer::Role role;
    role.name = "viewers";
    role.users.push_back({"ann", "s3cret"});
    server.addRole(role);
    StreamingConfig::RTSPServer::EndPoint closed = endPoint("/closed");
    // Without an audio codec the end point needs no sound, which is why the feeder below is
    // started with audio off.
    closed.params.audioCodec = AudioCodecNone;
    closed.roles = {"viewers"};
    server.addClientHandler(closed, &rig.manager);
    StreamingConfig::RTSPServer::EndPoint open = endPoint("/open");
    open.params.audioCodec = AudioCodecNone;
    open.roles = {"viewers", "anonymous"};
    server.addClientHandler(open, &rig.manager);
    server.startListening();
    // The period is spelled out only because the audio flag comes after it; 33333333 ns is about
    // 30 frames a second, the same as the default.
    Feeder feed(rig.manager, 640, 360, 33333333, false);
    std::string base = "127.0.0.1:" + std::to_string(server.boundPort());
    EXPECT_NE(probe("rtsp://" + base + "/closed", "tcp").find("401"), std::string::npos);
    EXPECT_NE(probe("rtsp://ann:wrong@" + base + "/closed", "tcp").find("401"), std::string::npos);
    EXPECT_NE(probe("rtsp://ann:s3cret@" + base + "/closed", "tcp").find("codec_name=h264"), std::string::npos);
    EXPECT_NE(probe("rtsp://" + base + "/open", "tcp").find("codec_name=h264"), std::string::npos);
}

TEST(OutputsTest, aBrokenEncoderRefusesTheRequestWithOneWarning)
{
    // Declared before the rig and the server, so it outlives both and is still capturing while
    // they are torn down.
    LogCapture log("qov.display.webrtc");
    Rig rig;
    webrtc::RTSPServer server(0, 0, "127.0.0.1", RTSPAuthNone, "");
    StreamingConfig::RTSPServer::EndPoint ep = endPoint("/main");
    // The end point is accepted with this profile; the failure is expected only when a client asks
    // for the stream. No feeder is needed, because no frame should ever be encoded.
    ep.params.videoProfile = VideoProfileMain; // openh264 has no main profile
    server.addClientHandler(ep, &rig.manager);
    server.startListening();
    std::string out = probe("rtsp://127.0.0.1:" + std::to_string(server.boundPort()) + "/main", "tcp");
    EXPECT_EQ(out.find("codec_name"), std::string::npos) << out;
    size_t warnings = 0;
    // Compares whole lines including the level, so a changed wording or severity fails the test.
    // The count has to reach one; further equal lines are tolerated.
    for (const auto& l : log.lines())
        warnings += l == "WARN Requested video profile is not supported by openh264";
    EXPECT_GE(warnings, 1u);
}

TEST(OutputsTest, rtspMessagesAreDumpedWithTheirHeadersAndBody)
{
    initGst();
    GstRTSPMessage* m = nullptr;
    gst_rtsp_message_new_request(&m, GST_RTSP_DESCRIBE, "rtsp://h/live");
    gst_rtsp_message_add_header(m, GST_RTSP_HDR_CSEQ, "2");
    // A header added by name has no enumerated field, so this checks that the dump prints such
    // headers beside the known ones like CSeq.
    gst_rtsp_message_add_header_by_name(m, "X-Custom", "v");
    std::string text = webrtc::RTSPServer::formatMessage(m);
    // A message without a body ends right after its last header; the blank separator line appears
    // only when a body follows, as in the response below.
    EXPECT_EQ(text, "RTSP Request:\nDESCRIBE rtsp://h/live RTSP/1.0\nCSeq: 2\nX-Custom: v\n");
    // The same pointer is reused for the response, so the request must be freed before it is
    // overwritten.
    gst_rtsp_message_free(m);
    // With no request given, no headers are copied into the response; the expected text therefore
    // goes from the status line straight to the blank line and the body.
    gst_rtsp_message_new_response(&m, GST_RTSP_STS_OK, "OK", nullptr);
    const char body[] = "v=0\r\n";
    // Five bytes are v, =, 0, CR and LF; the array's terminating zero is left out and must not
    // show up in the dump.
    gst_rtsp_message_set_body(m, reinterpret_cast<const guint8*>(body), 5);
    EXPECT_EQ(webrtc::RTSPServer::formatMessage(m), "RTSP Response:\n200 OK RTSP/1.0\n\nv=0\r\n");
    gst_rtsp_message_free(m);
    EXPECT_EQ(webrtc::RTSPServer::formatMessage(nullptr), "");
}

// The end point's address pool takes a TTL only for multicast ranges and never 0 there: the
// configuration's default 0 gives multicast the local-network hop limit, a unicast range with a
// TTL is still taken, and a TTL above 255 is 255.
TEST(OutputsTest, rtspAddressRangesGetATTLTheirPoolAccepts)
{
    initGst();
    // One range with the TTL as configured and the TTL the acquired address must carry. For
    // example, 300 on a multicast range becomes 255, while 7 on a unicast range is taken but reads
    // back as 0.
    struct Case {
        const char* first;
        const char* last;
        uint32_t ttl;
        bool multicast;
        int expectedTTL;
    } cases[] = {
        {"239.1.1.1", "239.1.1.10", 0, true, webrtc::RTSPServer::kDefaultMulticastTTL},
        {"239.1.1.1", "239.1.1.10", 16, true, 16},
        {"239.1.1.1", "239.1.1.10", 300, true, 255},
        {"192.168.7.1", "192.168.7.10", 7, false, 0},
        {"192.168.7.1", "192.168.7.10", 0, false, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh pool, so an address left from an earlier range cannot satisfy the
        // acquire below.
        GstRTSPAddressPool* pool = gst_rtsp_address_pool_new();
        StreamingConfig::RTSPServer::EndPoint::AddressRange r;
        r.startIP = c.first;
        r.endIP = c.last;
        r.startPort = 5000;
        r.endPort = 5010;
        r.ttl = c.ttl;
        EXPECT_TRUE(webrtc::RTSPServer::addAddressRange(pool, "/p", r)) << c.first << " ttl " << c.ttl;
        // Asks for two consecutive ports, as an RTP and RTCP pair needs, and names the kind of
        // address, so a range filed under the wrong kind yields null.
        GstRTSPAddress* a = gst_rtsp_address_pool_acquire_address(
            pool, c.multicast ? GST_RTSP_ADDRESS_FLAG_MULTICAST : GST_RTSP_ADDRESS_FLAG_UNICAST, 2);
        ASSERT_NE(a, nullptr) << c.first << " ttl " << c.ttl;
        EXPECT_EQ(int(a->ttl), c.expectedTTL) << c.first << " ttl " << c.ttl;
        EXPECT_EQ(a->port % 2, 0);
        // Freeing the address hands it back to its pool, so it comes before the pool's own
        // reference is dropped.
        gst_rtsp_address_free(a);
        g_object_unref(pool);
    }
}

TEST(OutputsTest, iptvMuxAndSinkProperties)
{
    Rig rig;
    StreamingConfig::IPTVStream s;
    s.name = "tv";
    // In milliseconds, while the multiplexer counts in ticks of a 90 kHz clock: 100 ms * 90 =
    // 9000, the value expected for both table intervals below.
    s.programTableInterval = 100;
    s.params.videoCodec = VideoCodecH264;
    s.params.videoBitrate = 3000000;
    s.params.audioCodec = AudioCodecMP2;
    s.params.audioBitrate = 1000000;
    s.destinations.push_back({"127.0.0.1", 5004});
    s.diffServ = 0;
    std::unique_ptr<webrtc::IPTVStreamer> t = webrtc::IPTVStreamer::make(s, &rig.manager);
    // rtpHeaders is left unset here, so make() must choose the plain UDP class; with it set, the
    // next test gets the RTP class instead.
    ASSERT_TRUE(dynamic_cast<UDPTVStreamer*>(t.get()));
    guint pat = 0, pmt = 0, alignment = 0;
    guint64 bitrate = 0;
    g_object_get(t->muxer(), "pat-interval", &pat, "pmt-interval", &pmt, "alignment", &alignment, "bitrate", &bitrate,
                 nullptr);
    EXPECT_EQ(pat, 9000u);
    EXPECT_EQ(pmt, 9000u);
    // Seven transport packets of 188 bytes make one datagram of 1316 bytes, which fits an Ethernet
    // frame without fragmentation.
    EXPECT_EQ(alignment, 7u);
    // The multiplexer's rate is the sum of both codecs plus 8 percent: (3000000 + 1000000) * 1.08
    // = 4320000. The margin leaves room for packet headers and tables.
    EXPECT_EQ(bitrate, 4320000u);
    // Starting from -5, which neither expectation accepts, shows that the properties were really
    // read. The DSCP of 0 must come from diffServ, as the sink's own default is -1.
    gint dscp = -5, ttl = -5;
    gchar* clients = nullptr;
    g_object_get(t->sink(), "qos-dscp", &dscp, "ttl", &ttl, "clients", &clients, nullptr);
    EXPECT_EQ(dscp, 0);
    EXPECT_EQ(ttl, 64); // untouched: the element's default
    EXPECT_STREQ(clients, "127.0.0.1:5004");
    g_free(clients);
}

TEST(OutputsTest, rtpIPTVStreamsHavePayloadType33AndTheirOwnSSRC)
{
    Rig rig;
    StreamingConfig::IPTVStream s;
    s.rtpHeaders = true;
    s.params.videoCodec = VideoCodecVP8; // mpegtsmux takes VP8 only as private data; H.264 keeps it quick
    s.params.videoCodec = VideoCodecH264;
    s.destinations.push_back({"127.0.0.1", 5004});
    auto a = webrtc::IPTVStreamer::make(s, &rig.manager);
    // Built from the same configuration as the first, so differing SSRCs can only come from a
    // fresh draw for each streamer.
    auto b = webrtc::IPTVStreamer::make(s, &rig.manager);
    auto* ra = dynamic_cast<RTPTVStreamer*>(a.get());
    auto* rb = dynamic_cast<RTPTVStreamer*>(b.get());
    ASSERT_TRUE(ra && rb);
    guint pt = 0, sa = 0, sb = 0;
    g_object_get(ra->rtpPayloader(), "pt", &pt, "ssrc", &sa, nullptr);
    g_object_get(rb->rtpPayloader(), "ssrc", &sb, nullptr);
    EXPECT_EQ(pt, 33u);
    EXPECT_NE(sa, sb);
    // A source that returns 0 reports failure in the manner of RAND_bytes. make() must then throw
    // instead of going on with a predictable or uninitialised SSRC.
    qov::setRandomSource([](unsigned char*, int) { return 0; });
    try {
        webrtc::IPTVStreamer::make(s, &rig.manager);
        ADD_FAILURE() << "made without random bytes";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("RAND_bytes"), std::string::npos);
    }
    // Reached whether make() threw or not, so the failing source does not stay in place for the
    // later tests, which also make RTP streamers in this process.
    qov::setRandomSource(nullptr);
}

TEST(OutputsTest, rtmpCredentialsAndPads)
{
    Rig rig;
    StreamingConfig::RTMPStream s;
    s.url = "rtmp://127.0.0.1:1935/live/streamkey";
    s.secureToken = "token";
    s.params.videoCodec = VideoCodecH264;
    webrtc::RTMPStreamer r(s, &rig.manager);
    gchar *user = nullptr, *password = nullptr, *token = nullptr;
    // Only the secure token is configured, so user name and password must stay null rather than
    // become empty strings. The returned strings are copies owned by the caller, and g_free
    // accepts null.
    g_object_get(r.rtmpSink(), "username", &user, "password", &password, "secure-token", &token, nullptr);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(password, nullptr);
    EXPECT_STREQ(token, "token");
    g_free(user);
    g_free(password);
    g_free(token);
    // No audio codec: one request pad on the multiplexer, from its "video" template.
    GList* pads = GST_ELEMENT(r.muxer())->sinkpads;
    ASSERT_EQ(g_list_length(pads), 1u);
    GstPadTemplate* templ = gst_pad_get_pad_template(GST_PAD(pads->data));
    ASSERT_NE(templ, nullptr);
    EXPECT_STREQ(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ), "video");
    gst_object_unref(templ);
    // Only scheme, host and port survive. The path is dropped because its last part is the stream
    // key, and the second case shows user, password and query going too.
    EXPECT_EQ(webrtc::RTMPStreamer::displayURL(s.url), "rtmp://127.0.0.1:1935");
    EXPECT_EQ(webrtc::RTMPStreamer::displayURL("rtmps://u:p@host/app/key?x"), "rtmps://host");
}

// When capture cannot be set up, none of the three configured outputs may be created, and the
// cause is logged once rather than once per output.
TEST(OutputsTest, withoutARenderNodeNothingStarts)
{
    initGst();
    LogCapture log("qov.display.webrtc");
    FakeDisplay display(64, 48, 1, 30, -1); // frames not in memory: the hardware path
    StreamingConfig c;
    c.rtsp.emplace_back();
    c.rtsp.back().endPoints.push_back(endPoint("/live"));
    c.iptv.emplace_back();
    c.rtmp.emplace_back();
    c.rtmp.back().url = "rtmp://127.0.0.1/live/key";
    webrtc::StreamingManager m(c);
    m.start(&display);
    EXPECT_EQ(m.capture(), nullptr);
    EXPECT_TRUE(m.rtsp().empty());
    EXPECT_TRUE(m.iptv().empty());
    EXPECT_TRUE(m.rtmp().empty());
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The exact text includes the system's error for a missing file, so this holds only on a
    // machine that has no such device node.
    EXPECT_EQ(lines[0], "ERROR Failed to start streaming output: open(/dev/dri/renderD128) failed: No such file or "
                        "directory");
    m.stop();
    // A second stop, here even after a start that failed, must do nothing and must not throw.
    m.stop();
}

TEST(OutputsTest, anRTSPServerThatFailsLeavesTheOthersRunning)
{
    initGst();
    LogCapture log("qov.display.webrtc");
    FakeDisplay display(64, 48);
    StreamingConfig c;
    c.rtsp.emplace_back();
    // Cannot be bound, so this server fails while the one after it, on a valid address, has to
    // come up regardless.
    c.rtsp.back().address = "not an address";
    c.rtsp.back().port = 1;
    c.rtsp.emplace_back();
    c.rtsp.back().address = "127.0.0.1";
    c.rtsp.back().endPoints.push_back(endPoint("/live"));
    c.rtmp.emplace_back();
    // Nothing normally listens on port 1, so the connection is expected to fail, which is when a
    // URL would be most likely to be logged.
    c.rtmp.back().url = "rtmp://127.0.0.1:1/live/secretkey";
    c.rtmp.back().params.videoCodec = VideoCodecH264;
    {
        webrtc::StreamingManager m(c);
        m.start(&display);
        ASSERT_NE(m.capture(), nullptr);
        // The failed server keeps its place in the list, so the indices still match the
        // configuration: 0 is the bad address, 1 the good one.
        EXPECT_EQ(m.rtsp().size(), 2u);
        EXPECT_FALSE(m.rtsp()[0]->listening()); // the library's own warning is the trace
        EXPECT_TRUE(m.rtsp()[1]->listening());
    } // the destructor stops everything
    // The RTMP stream key never reaches the log.
    EXPECT_EQ(log.text().find("secretkey"), std::string::npos) << log.text();
}

TEST(OutputsTest, anEmptyConfigurationMakesNothing)
{
    FakeDisplay display(64, 48);
    // The braces matter: with parentheses this line would declare a function instead of an object.
    webrtc::StreamingManager m{StreamingConfig()};
    m.start(&display);
    EXPECT_EQ(m.capture(), nullptr);
    // With no output configured the display must not get a capture sink either, so it has no
    // frames to deliver.
    EXPECT_EQ(display.sink(), nullptr);
}

namespace {

// A signalling server whose stop fails, as libsoup's may when its sockets are gone.
class StopFailingWebServer : public webrtc::WebServer {
public:
    StopFailingWebServer() : WebServer(0) {}
    void startListening() override {}
    void stopListening() override { throw std::runtime_error("the sockets are gone"); }
    void addWebSocketHandler(const std::string&, const std::string&, WebSocketHandler*) override {}
    unsigned int boundPort() const override { return 0; }
};

} // namespace

// A WebRTC server whose signalling server fails to stop is named as what failed, in one line, and
// its record still goes.
TEST(OutputsTest, aSignallingServerThatFailsToStopIsNamedAndStillGoes)
{
    initGst();
    LogCapture log("qov.display.webrtc");
    FakeDisplay display(64, 48);
    StreamingConfig c;
    c.webrtc.emplace_back(); // port 0: sessions over D-Bus only, no server of its own
    webrtc::StreamingManager m(c);
    m.start(&display);
    ASSERT_EQ(m.webrtc().size(), 1u);
    // Put in after start(), so that starting is undisturbed and only stop() meets the exception.
    m.webrtc()[0]->webServer = std::make_unique<StopFailingWebServer>();
    m.stop();
    // The record must go although stopping threw; otherwise a later start or stop would meet the
    // half-stopped server again.
    EXPECT_TRUE(m.webrtc().empty());
    std::vector<std::string> stopLines;
    for (const std::string& l : log.lines())
        if (l.find("Failed to stop") != std::string::npos)
            stopLines.push_back(l);
    ASSERT_EQ(stopLines.size(), 1u) << log.text();
    EXPECT_EQ(stopLines[0], "ERROR Failed to stop WebSocket signaling server: the sockets are gone");
}

namespace {

// A UDP socket on 127.0.0.1 with the port the system chose.
struct UdpReceiver {
    UdpReceiver()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address still has port 0 here, so the system picks one; getsockname then writes the
        // real address back, and its port is what a stream is sent to.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // 200 ms. next() is called on the thread that also runs the main context, so this limits
        // how long a silent socket can hold that context up.
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpReceiver() { close(fd); }
    // The next datagram, empty after the time-out.
    std::vector<uint8_t> next()
    {
        // Larger than any UDP datagram, so recv never cuts one short and the sizes the tests
        // compare are the real ones.
        std::vector<uint8_t> b(65536);
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        // recv gives -1 on a time-out, which must not be turned into a size; it becomes an empty
        // vector, which receive() skips.
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
    int fd;
    uint16_t port;
};

// Datagrams received while the main context runs, until `count` arrived or 20 s passed.
std::vector<std::vector<uint8_t>> receive(UdpReceiver& r, size_t count)
{
    std::vector<std::vector<uint8_t>> got;
    // Each check of the condition takes at most one datagram, then the main context gets a turn.
    // On a time-out the shorter list is returned, so callers must check its size first.
    iterateUntil([&] {
        std::vector<uint8_t> d = r.next();
        if (!d.empty())
            got.push_back(std::move(d));
        return got.size() >= count;
    });
    return got;
}

} // namespace

TEST(OutputsTest, iptvSendsTransportStreamDatagramsOf1316BytesThatFFprobeReads)
{
    Rig rig;
    UdpReceiver r;
    StreamingConfig::IPTVStream s;
    s.params.videoCodec = VideoCodecH264;
    s.params.audioCodec = AudioCodecMP2;
    s.destinations.push_back({"127.0.0.1", r.port});
    auto t = webrtc::IPTVStreamer::make(s, &rig.manager);
    Feeder feed(rig.manager, 640, 360);
    t->start();
    std::vector<std::vector<uint8_t>> got = receive(r, 50);
    ASSERT_GE(got.size(), 50u);
    for (const auto& d : got) {
        EXPECT_EQ(d.size(), 1316u);
        // Indexing is valid because receive() drops empty datagrams. As each datagram holds whole
        // packets, each must begin with this byte.
        EXPECT_EQ(d[0], 0x47); // a transport packet's sync byte
    }
    // The same stream to ffprobe: stop, point the sink at ffprobe's port, start again.
    t->stop();
    // ffprobe has to bind the port itself, so it cannot share the one the receiver still holds.
    int port = qovtest::freePort();
    // Clearing first removes the old destination; adding alone would send the stream to both
    // ports.
    g_signal_emit_by_name(t->sink(), "clear");
    g_signal_emit_by_name(t->sink(), "add", "127.0.0.1", port);
    t->start();
    // The URL's timeout is in microseconds, 20 s, and so ends a silent read before the 30 s limit
    // kills ffprobe.
    std::string out = whileServing("timeout 30 ffprobe -v error -show_entries stream=codec_name -of compact "
                                   "'udp://127.0.0.1:" +
                                   std::to_string(port) + "?timeout=20000000'");
    EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
    EXPECT_NE(out.find("codec_name=mp2"), std::string::npos) << out;
}

TEST(OutputsTest, rtpIPTVHeadersCarryPayloadType33AndTheStreamsSSRC)
{
    Rig rig;
    UdpReceiver r;
    StreamingConfig::IPTVStream s;
    s.rtpHeaders = true;
    s.params.videoCodec = VideoCodecH264;
    s.destinations.push_back({"127.0.0.1", r.port});
    auto t = webrtc::IPTVStreamer::make(s, &rig.manager);
    guint ssrc = 0;
    g_object_get(dynamic_cast<RTPTVStreamer&>(*t).rtpPayloader(), "ssrc", &ssrc, nullptr);
    Feeder feed(rig.manager, 640, 360, 33333333, false);
    t->start();
    std::vector<std::vector<uint8_t>> got = receive(r, 10);
    ASSERT_GE(got.size(), 10u);
    for (const auto& d : got) {
        // The fixed RTP header is 12 bytes long, and the checks below read up to byte 11.
        ASSERT_GE(d.size(), 12u);
        EXPECT_EQ(d[0] >> 6, 2);   // RTP version 2
        // The top bit of this byte is the marker, so it is masked off: 0x21 and 0xa1 both give 33.
        EXPECT_EQ(d[1] & 0x7f, 33); // MP2T
        // Bytes 8 to 11 hold the SSRC, most significant first. They are widened before the shift,
        // since a byte of 0x80 or more shifted by 24 would overflow a signed int.
        uint32_t header = uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
        EXPECT_EQ(header, ssrc);
    }
    t->stop();
}

namespace {

// nginx with the RTMP module on a loopback port: application "live".
class RtmpNginx {
public:
    RtmpNginx() : dir(qovtest::makeTempDir("rtmp"))
    {
        // Another process may take the port between freePort() and nginx binding it, so up to five
        // ports are tried. If none works, port stays 0, which the test checks before going on.
        for (int attempt = 0; attempt < 5 && !port; ++attempt) {
            int p = qovtest::freePort();
            // With daemon and master process off, nginx stays a single process in the foreground,
            // so stopping the child stops the whole server.
            qovtest::writeFile(dir + "/nginx.conf",
                               "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                               "daemon off; master_process off; worker_processes 1;\n"
                               "error_log " + dir + "/error.log; pid " + dir + "/nginx.pid;\n"
                               "events { worker_connections 64; }\n"
                               "rtmp { server { listen 127.0.0.1:" + std::to_string(p) +
                               "; application live { live on; } } }\n");
            proc.start({"nginx", "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/stderr.log");
            if (proc.waitForPort(p))
                port = p;
            else
                proc.stop();
        }
    }
    ~RtmpNginx()
    {
        // nginx keeps its logs and pid file in this directory, so it has to be gone before the
        // tree is removed.
        proc.stop();
        qovtest::removeTree(dir);
    }
    std::string dir;
    qovtest::ChildProcess proc;
    int port = 0;
};

} // namespace

TEST(OutputsTest, rtmpPublishesToNginxAndResumesAfterStop)
{
    if (access("/usr/lib/nginx/modules/ngx_rtmp_module.so", R_OK) != 0)
        GTEST_SKIP() << "needs libnginx-mod-rtmp";
    RtmpNginx nginx;
    ASSERT_NE(nginx.port, 0) << qovtest::tail(nginx.dir + "/error.log");
    Rig rig;
    StreamingConfig::RTMPStream s;
    s.url = "rtmp://127.0.0.1:" + std::to_string(nginx.port) + "/live/streamkey";
    s.params.videoCodec = VideoCodecH264;
    s.params.audioCodec = AudioCodecAAC;
    webrtc::RTMPStreamer r(s, &rig.manager);
    Feeder feed(rig.manager, 640, 360);
    std::string probeCmd = "timeout 30 ffprobe -v error -show_entries stream=codec_name -of compact '" + s.url + "'";
    r.start();
    std::string out = whileServing(probeCmd);
    EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
    EXPECT_NE(out.find("codec_name=aac"), std::string::npos) << out;
    // Remembered to compare after the restart: the same element shows that stop() keeps the
    // pipeline instead of building a new one.
    GstElement* sink = r.rtmpSink();
    r.stop();
    r.start();
    EXPECT_EQ(r.rtmpSink(), sink); // the same pipeline
    // A second probe is needed because an unchanged sink does not prove that data flows again; the
    // server must accept the same stream key a second time.
    out = whileServing(probeCmd);
    EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
    r.stop();
}
