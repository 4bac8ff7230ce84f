// WebRTC sessions on the headless capture: shared pipelines, offers, candidates and the websocket
// signalling server with its token check, against libsoup's own websocket client on loopback.
#include "StreamingTestSupport.h"

#include "device/svgrender/webrtc/CapturePipeline.h"
#include "device/svgrender/webrtc/SessionManager.h"
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"
#include "device/svgrender/webrtc/WebServer.h"
#include "utils/tests/LogCapture.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cmath>

using namespace streamtest;
using webrtc::SessionManager;

namespace {

// Records what the session manager sends, and on which thread.
struct RecordingChannel : webrtc::SignalingChannel {
    // offThread stays true once a single message has come from another thread, so a test can check
    // it at the end for the whole run.
    void sendMessage(uint64_t callId, JSON::Ptr&& message) override
    {
        offThread = offThread || std::this_thread::get_id() != main;
        got.emplace_back(callId, std::move(message));
    }
    // A callId of 0 counts the messages of all calls, so the tests number their calls from 1.
    size_t count(const std::string& type, uint64_t callId = 0) const
    {
        size_t n = 0;
        for (const auto& [id, m] : got)
            if ((!callId || id == callId) && m->get("type") && m->get("type")->toString() == type)
                ++n;
        return n;
    }
    // Set when the channel is constructed, so the channel must be created on the thread that runs
    // the main loop.
    std::thread::id main = std::this_thread::get_id();
    bool offThread = false;
    std::vector<std::pair<uint64_t, JSON::Ptr>> got;
};

// Without audio the codec is AudioCodecNone, which leaves out the whole audio branch of the
// pipeline.
StreamingConfig::WebRTCServer::EndPoint endPoint(const std::string& path, bool audio = true)
{
    StreamingConfig::WebRTCServer::EndPoint ep;
    ep.path = path;
    ep.params.videoCodec = VideoCodecVP8;
    ep.params.audioCodec = audio ? AudioCodecOpus : AudioCodecNone;
    ep.params.videoSize = 320;
    return ep;
}

// One session manager with the end point "/live". With feed set to false no frames reach the
// capture, which suits tests that build no pipeline and the one that waits for a first buffer in
// vain.
struct Rig {
    explicit Rig(bool feed = true) : display(640, 360), capture(&display)
    {
        initGst();
        capture.start();
        if (feed)
            feeder = std::make_unique<Feeder>(capture, 640, 360);
        sessions = std::make_unique<SessionManager>(&capture);
        sessions->stunHost = "127.0.0.1"; // nothing leaves the machine
        sessions->addEndPoint(endPoint("/live"));
    }
    // The sessions go first, while the channel they point to and the capture they draw from still
    // exist. The feeder follows, since it must not push into a stopped capture.
    ~Rig()
    {
        sessions.reset();
        feeder.reset();
        capture.stop();
    }
    // Null while no pipeline exists, before the first hello and after the last branch has left.
    // The pointer is borrowed, and an unknown path throws from at().
    GstElement* pipe(const std::string& path = "/live") const
    {
        auto& p = sessions->endPoints().at(path)->pipeline;
        return p ? p->pipeline() : nullptr;
    }
    // gst_bin_get_by_name returns a reference of its own, which is dropped here; afterwards the
    // pointer is merely compared with null.
    bool has(const std::string& name, const std::string& path = "/live") const
    {
        GstElement* e = pipe(path) ? gst_bin_get_by_name(GST_BIN(pipe(path)), name.c_str()) : nullptr;
        if (e)
            gst_object_unref(e);
        return e != nullptr;
    }
    // The session must exist, as its pointer is used unchecked. The element is borrowed and null
    // before hello and after bye.
    GstElement* bin(uint64_t id) const { return sessions->session(id)->webrtcbin.get(); }

    FakeDisplay display;
    webrtc::SoftwareCaptureManager capture;
    std::unique_ptr<Feeder> feeder;
    std::unique_ptr<SessionManager> sessions;
    RecordingChannel channel;
};

JSON::Ptr message(const std::string& text)
{
    return JSON::parse(text);
}

bool logged(LogCapture& log, const std::string& text)
{
    for (const std::string& l : log.lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(WebRTCSessionTest, endPointsAndSessionsAreRefusedByPathAndCallId)
{
    Rig rig(false);
    LogCapture log("qov.display.webrtc");
    // Differs from the first "/live" in its audio codec, so the check after the refusal can tell
    // which of the two was kept.
    StreamingConfig::WebRTCServer::EndPoint again = endPoint("/live", false);
    // The inner catch checks the text and throws again, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                rig.sessions->addEndPoint(again);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "endpoint already added");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(rig.sessions->endPoints().at("/live")->params.audioCodec, AudioCodecOpus) << "the first stays";
    EXPECT_FALSE(rig.sessions->newSession("/other", &rig.channel, 1));
    EXPECT_TRUE(logged(log, "Cannot create a session for unknwon endpoint '/other'"));
    EXPECT_TRUE(rig.sessions->newSession("/live", &rig.channel, 1));
    // A second channel with the same call id: the session must go on pointing to the first one, or
    // messages of one caller would go to another.
    RecordingChannel other;
    EXPECT_FALSE(rig.sessions->newSession("/live", &other, 1));
    EXPECT_TRUE(logged(log, "New session failed: session id reused"));
    EXPECT_EQ(rig.sessions->session(1)->channel, &rig.channel);
    // Signalling before "hello" and for unknown calls is dropped.
    rig.sessions->handleOffer(1, message(R"({"type":"offer","sdp":"v=0"})").get());
    rig.sessions->handleICECandidate(1, message(R"({"type":"ice-candidate","candidate":"c","sdpMLineIndex":0})").get());
    rig.sessions->handleBye(7, nullptr);
    rig.sessions->handleClosed(7);
    EXPECT_FALSE(rig.sessions->session(1)->webrtcbin);
    EXPECT_EQ(rig.pipe(), nullptr);
    EXPECT_TRUE(rig.channel.got.empty());
}

TEST(WebRTCSessionTest, candidateIndexesOutsideThirtyTwoBitsAreIgnored)
{
    // The limits of an unsigned 32-bit index: 4294967295 is the largest accepted and 4294967296
    // the first refused. A fraction is cut, so 1.9 gives 1, and a value that is not a number is
    // refused, not taken as 0.
    struct Case {
        const char* json;
        bool ok;
        uint32_t index;
    } cases[] = {
        {R"({"candidate":"c","sdpMLineIndex":0})", true, 0},
        {R"({"candidate":"c","sdpMLineIndex":1.9})", true, 1},
        {R"({"candidate":"c","sdpMLineIndex":4294967295})", true, 4294967295u},
        {R"({"candidate":"c","sdpMLineIndex":-1})", false, 0},
        {R"({"candidate":"c","sdpMLineIndex":4294967296})", false, 0},
        {R"({"candidate":"c","sdpMLineIndex":"x"})", false, 0},
        {R"({"candidate":"c"})", false, 0},
        {R"({"candidate":3,"sdpMLineIndex":0})", false, 0},
    };
    for (const Case& c : cases) {
        // 77 is none of the expected indexes, so an accepted row also proves that the index was
        // written.
        uint32_t index = 77;
        std::string candidate;
        JSON::Ptr m = message(c.json);
        EXPECT_EQ(SessionManager::Session::candidateIndex(m.get(), index, candidate), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(index, c.index) << c.json;
        }
    }
}

TEST(WebRTCSessionTest, mdnsHostNamesAreCutOutOfTheCandidateLine)
{
    // The three parts joined give the line back: before keeps its trailing blank and after its
    // leading one, so an address can take the place of host. A null before marks a line without
    // such a name; "b.localhost" shows that ".local" must end the word.
    struct Case {
        const char *line, *before, *host, *after;
    } cases[] = {
        {"candidate:1 1 UDP 2122 abc.local 5000 typ host", "candidate:1 1 UDP 2122 ", "abc.local", " 5000 typ host"},
        {"candidate:1 1 UDP 2122 10.0.0.1 5000 typ host", nullptr, nullptr, nullptr},
        {"x.local 5000", nullptr, nullptr, nullptr}, // no blank before the name
        {"a b.localhost 1", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string before, host, after;
        bool found = SessionManager::Session::splitMDNS(c.line, before, host, after);
        EXPECT_EQ(found, c.before != nullptr) << c.line;
        if (found && c.before) {
            EXPECT_EQ(before, c.before);
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(after, c.after);
        }
    }
}

TEST(WebRTCSessionTest, stateNamesFollowTheirEnumerations)
{
    EXPECT_STREQ(SessionManager::Session::stateName("connection-state", 5), "close");
    // The same number has different meanings by property: 6 is past the end for "connection-state"
    // but "closed" for "ice-connection-state". Numbers outside the list, negative ones included,
    // give "invalid".
    EXPECT_STREQ(SessionManager::Session::stateName("connection-state", 6), "invalid");
    EXPECT_STREQ(SessionManager::Session::stateName("ice-connection-state", 6), "closed");
    EXPECT_STREQ(SessionManager::Session::stateName("ice-gathering-state", 2), "complete");
    EXPECT_STREQ(SessionManager::Session::stateName("ice-gathering-state", -1), "invalid");
    EXPECT_STREQ(SessionManager::Session::stateName("signaling-state", 1), "closed");
}

TEST(WebRTCSessionTest, twoCallsShareOnePipelineUntilTheLastLeaves)
{
    Rig rig;
    ASSERT_TRUE(rig.sessions->newSession("/live", &rig.channel, 1));
    ASSERT_TRUE(rig.sessions->newSession("/live", &rig.channel, 2));
    // The first hello builds the pipeline and names it after its call. The second adds its own
    // queues and peer connection behind the same tees, so the name stays "WebRTC-PIPE:1".
    rig.sessions->handleHello(1, nullptr);
    ASSERT_TRUE(rig.bin(1)) << "a peer connection after hello";
    rig.sessions->handleHello(2, nullptr);
    ASSERT_TRUE(rig.bin(2));
    EXPECT_STREQ(GST_OBJECT_NAME(rig.pipe()), "WebRTC-PIPE:1");
    for (const char* name : {"atee", "vtee", "aqueue:1", "vqueue:1", "aqueue:2", "vqueue:2", "WebRTC-BIN:1", "WebRTC-BIN:2"})
        EXPECT_TRUE(rig.has(name)) << name;
    // One sink pad for audio and one for video.
    EXPECT_EQ(rig.bin(1)->numsinkpads, 2);
    ASSERT_TRUE(iterateUntil([&] { return rig.channel.count("offer", 1) && rig.channel.count("offer", 2); }));
    for (const auto& [id, m] : rig.channel.got) {
        if (m->get("type")->toString() == "offer") {
            EXPECT_EQ(m->size(), 2u);
            // rfind with position 0 tests whether the text starts with "v=0", the first line of an
            // SDP.
            EXPECT_EQ(m->get("sdp")->toString().rfind("v=0", 0), 0u);
        }
    }
    // Candidates come from webrtcbin's threads and still reach the channel on this one.
    ASSERT_TRUE(iterateUntil([&] { return rig.channel.count("ice-candidate") > 0; }));
    EXPECT_FALSE(rig.channel.offThread);
    for (const auto& [id, m] : rig.channel.got)
        if (m->get("type")->toString() == "ice-candidate") {
            EXPECT_EQ(m->size(), 3u);
            EXPECT_EQ(m->get("sdpMLineIndex")->type, JSON::TypeNumber);
        }

    // Call 1 gave the pipeline its name but does not own it: its queues and its peer connection
    // go, and call 2 keeps playing.
    rig.sessions->handleClosed(1);
    ASSERT_TRUE(rig.pipe());
    EXPECT_FALSE(rig.has("aqueue:1"));
    EXPECT_FALSE(rig.has("WebRTC-BIN:1"));
    GstState state;
    // Waits up to 5 seconds for a state change still in progress, so a pipeline that is just
    // settling again after the removal is not judged too early.
    gst_element_get_state(rig.pipe(), &state, nullptr, 5 * GST_SECOND);
    EXPECT_EQ(state, GST_STATE_PLAYING);
    rig.sessions->handleClosed(2);
    EXPECT_EQ(rig.pipe(), nullptr);
    // With the old pipeline gone, the next hello builds a new one, which the name with 3 shows.
    ASSERT_TRUE(rig.sessions->newSession("/live", &rig.channel, 3));
    rig.sessions->handleHello(3, nullptr);
    ASSERT_TRUE(rig.pipe());
    EXPECT_STREQ(GST_OBJECT_NAME(rig.pipe()), "WebRTC-PIPE:3");
}

TEST(WebRTCSessionTest, helloTwiceOffersAgainAndByeThenHelloMakesANewPeer)
{
    Rig rig;
    ASSERT_TRUE(rig.sessions->newSession("/live", &rig.channel, 5));
    rig.sessions->handleHello(5, nullptr);
    // Kept to compare the address after the second hello: a repeated hello must renegotiate on the
    // same element and not replace it.
    GstElement* first = rig.bin(5);
    ASSERT_TRUE(first);
    ASSERT_TRUE(iterateUntil([&] { return rig.channel.count("offer") == 1; }));
    rig.sessions->handleHello(5, nullptr);
    EXPECT_EQ(rig.bin(5), first) << "the same peer connection";
    ASSERT_TRUE(iterateUntil([&] { return rig.channel.count("offer") == 2; }));

    // A bye drops the peer connection and its branch but keeps the session, so a later hello works
    // without newSession. handleClosed removes the session as well.
    rig.sessions->handleBye(5, nullptr);
    EXPECT_FALSE(rig.bin(5));
    EXPECT_EQ(rig.pipe(), nullptr) << "the only branch is gone";
    ASSERT_TRUE(rig.sessions->session(5)) << "the session stays";
    rig.sessions->handleHello(5, nullptr);
    ASSERT_TRUE(rig.bin(5));
    EXPECT_STREQ(GST_OBJECT_NAME(rig.bin(5)), "WebRTC-BIN:5");
    EXPECT_TRUE(iterateUntil([&] { return rig.channel.count("offer") == 3; }));
}

// Each bye closes a peer connection whose offer promise, candidates and state notifications may
// still be on their way on webrtcbin's threads; under the thread sanitizer this is the run that
// shows a callback racing with the close.
TEST(WebRTCSessionTest, peerConnectionsClosedRightAfterHelloLeaveTheCallWorking)
{
    Rig rig;
    ASSERT_TRUE(rig.sessions->newSession("/live", &rig.channel, 6));
    for (int i = 0; i < 4; ++i) {
        rig.sessions->handleHello(6, nullptr);
        ASSERT_TRUE(rig.bin(6)) << i;
        // In odd rounds one turn of the main loop runs between hello and bye, in even rounds none,
        // so the close meets callbacks both before and after some of them were dispatched.
        if (i % 2)
            g_main_context_iteration(nullptr, FALSE);
        rig.sessions->handleBye(6, nullptr);
        ASSERT_FALSE(rig.bin(6)) << i;
        EXPECT_EQ(rig.pipe(), nullptr) << i;
    }
    // Lets callbacks left over from the closed peers run out, so that the offers counted next are
    // a stable starting point. Four rounds can have given four offers at most, fewer if a close
    // came first.
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration(nullptr, FALSE);
    size_t before = rig.channel.count("offer");
    EXPECT_LE(before, 4u);
    rig.sessions->handleHello(6, nullptr);
    ASSERT_TRUE(rig.bin(6));
    EXPECT_TRUE(iterateUntil([&] { return rig.channel.count("offer") == before + 1; }));
    EXPECT_FALSE(rig.channel.offThread);
}

TEST(WebRTCSessionTest, badSignallingIsDroppedAndTheCallStays)
{
    Rig rig;
    ASSERT_TRUE(rig.sessions->newSession("/live", &rig.channel, 9));
    rig.sessions->handleHello(9, nullptr);
    ASSERT_TRUE(rig.bin(9));
    ASSERT_TRUE(iterateUntil([&] { return rig.channel.count("offer") == 1; }));
    // From the outside in: no JSON, no object, no type, no SDP, an SDP of the wrong type, SDP text
    // that does not parse, and an unknown type. They go through dispatch(), the static function of
    // the websocket handler, without needing a socket.
    const char* bad[] = {"not json", "[1,2]", R"({"sdp":"v=0"})", R"({"type":"offer"})", R"({"type":"offer","sdp":7})",
                         R"({"type":"offer","sdp":"this is no sdp"})", R"({"type":"answer","sdp":"nonsense"})",
                         R"({"type":"dance"})"};
    for (const char* text : bad) {
        JSON::Ptr m = message(text);
        webrtc::StreamWebSocketHandler::dispatch(rig.sessions.get(), 9, m.get());
    }
    // Descriptions are handled partly on webrtcbin's threads, so the main loop gets some turns
    // before the test concludes that no answer was sent.
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(rig.channel.count("answer"), 0u);
    ASSERT_TRUE(rig.bin(9));
    // A new offer is the evidence that none of the bad messages left the peer connection stuck.
    rig.sessions->handleHello(9, nullptr);
    EXPECT_TRUE(iterateUntil([&] { return rig.channel.count("offer") == 2; })) << "the call still negotiates";
}

TEST(WebRTCSessionTest, anEndPointWithoutAudioHasOnlyTheVideoBranch)
{
    Rig rig;
    // Added next to "/live", so both end points share one capture and the missing audio branch
    // comes from this end point's codec alone.
    rig.sessions->addEndPoint(endPoint("/mute", false));
    ASSERT_TRUE(rig.sessions->newSession("/mute", &rig.channel, 4));
    rig.sessions->handleHello(4, nullptr);
    ASSERT_TRUE(rig.bin(4));
    EXPECT_FALSE(rig.has("atee", "/mute"));
    EXPECT_FALSE(rig.has("aqueue:4", "/mute"));
    EXPECT_TRUE(rig.has("vqueue:4", "/mute"));
    EXPECT_EQ(rig.bin(4)->numsinkpads, 1);
}

TEST(WebRTCSessionTest, aSourceThatNeverDeliversFailsTheHelloInTime)
{
    Rig rig(false); // no frames, no sound
    // Shortened so that the test does not sit through the normal limit. handleHello waits by
    // itself: the failure is already logged when it returns, with no turn of the main loop in
    // between.
    rig.sessions->firstBufferTimeoutMs = 300;
    LogCapture log("qov.display.webrtc");
    ASSERT_TRUE(rig.sessions->newSession("/live", &rig.channel, 1));
    rig.sessions->handleHello(1, nullptr);
    EXPECT_TRUE(logged(log, "Hello failed: no first buffer within the time limit"));
    EXPECT_FALSE(rig.bin(1));
    EXPECT_EQ(rig.pipe(), nullptr) << "the only session's pipeline is dropped again";
    EXPECT_TRUE(rig.channel.got.empty());
}

// ---- mDNS candidates through a resolver of the test's own ----

namespace {

struct StubResolver {
    GResolver parent;
};
struct StubResolverClass {
    GResolverClass parent;
};
// The macro expects the two functions stub_resolver_class_init and stub_resolver_init by exactly
// these names.
G_DEFINE_TYPE(StubResolver, stub_resolver, G_TYPE_RESOLVER)

void stubLookupAsync(GResolver* r, const gchar* host, GCancellable*, GAsyncReadyCallback cb, gpointer data)
{
    GTask* task = g_task_new(r, nullptr, cb, data);
    GList* list = nullptr;
    if (g_strcmp0(host, "two.local") == 0) {
        list = g_list_append(list, g_inet_address_new_from_string("10.99.0.7"));
        list = g_list_append(list, g_inet_address_new_from_string("fd00::7"));
    }
    // The task takes the list over: whoever propagates the result owns it, and the free function
    // runs if nobody does.
    if (list)
        g_task_return_pointer(task, list, (GDestroyNotify)g_resolver_free_addresses);
    else
        g_task_return_new_error(task, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "no such host");
    // A pending result holds its own reference to the task, so this one can be dropped at once.
    g_object_unref(task);
}

GList* stubLookupFinish(GResolver*, GAsyncResult* result, GError** error)
{
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

void stub_resolver_class_init(StubResolverClass* c)
{
    c->parent.lookup_by_name_async = stubLookupAsync;
    c->parent.lookup_by_name_finish = stubLookupFinish;
}
void stub_resolver_init(StubResolver*) {}

// Connected to webrtcbin's "add-ice-candidate", the signal through which candidates are handed to
// it, so it sees the line and index in their final form.
void recordCandidate(GstElement*, guint index, gchar* candidate, gpointer data)
{
    static_cast<std::vector<std::pair<guint, std::string>>*>(data)->emplace_back(index, candidate);
}

} // namespace

TEST(WebRTCSessionTest, mdnsCandidatesAreResolvedWithoutBlockingAndAddedPerAddress)
{
    Rig rig;
    // g_resolver_get_default returns a reference, which is kept to restore the resolver at the end
    // and then released. The stub must be in place before the first candidate, or the name would
    // go to the system's resolver.
    GResolver* before = g_resolver_get_default();
    GResolver* stub = G_RESOLVER(g_object_new(stub_resolver_get_type(), nullptr));
    g_resolver_set_default(stub);
    ASSERT_TRUE(rig.sessions->newSession("/live", &rig.channel, 1));
    rig.sessions->handleHello(1, nullptr);
    ASSERT_TRUE(rig.bin(1));
    std::vector<std::pair<guint, std::string>> added;
    g_signal_connect(rig.bin(1), "add-ice-candidate", G_CALLBACK(recordCandidate), &added);
    rig.sessions->handleICECandidate(
        1, message(R"({"type":"ice-candidate","sdpMLineIndex":1,"candidate":"candidate:1 1 UDP 9 two.local 5000 typ host"})").get());
    EXPECT_TRUE(added.empty()) << "resolved on the main loop, not inside the call";
    ASSERT_TRUE(iterateUntil([&] { return added.size() == 2; }));
    // One candidate per address, in the resolver's order, with the media line index 1 and the rest
    // of the line unchanged.
    EXPECT_EQ(added[0], std::make_pair(1u, std::string("candidate:1 1 UDP 9 10.99.0.7 5000 typ host")));
    EXPECT_EQ(added[1], std::make_pair(1u, std::string("candidate:1 1 UDP 9 fd00::7 5000 typ host")));
    added.clear();
    rig.sessions->handleICECandidate(
        1, message(R"({"type":"ice-candidate","sdpMLineIndex":0,"candidate":"candidate:2 1 UDP 9 none.local 5000 typ host"})").get());
    ASSERT_TRUE(iterateUntil([&] { return added.size() == 1; }));
    EXPECT_EQ(added[0].second, "candidate:2 1 UDP 9 none.local 5000 typ host") << "unresolved: as received";
    // A lookup still running when the call ends finds nothing to add to.
    rig.sessions->handleICECandidate(
        1, message(R"({"type":"ice-candidate","sdpMLineIndex":0,"candidate":"candidate:3 1 UDP 9 two.local 5000 typ host"})").get());
    // Must happen before handleClosed: afterwards session 1 no longer exists and rig.bin(1) has
    // nothing to look up. The loop that follows gives the late lookup result its chance to arrive.
    g_signal_handlers_disconnect_by_func(rig.bin(1), (gpointer)recordCandidate, &added);
    rig.sessions->handleClosed(1);
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration(nullptr, FALSE);
    g_resolver_set_default(before);
    g_object_unref(before);
    g_object_unref(stub);
}

// ---- the websocket server ----

TEST(WebRTCWebServerTest, theTokenRuleComparesTheDecodedValue)
{
    // required means that the client still has to show the token. "%63" decodes to "c", so the
    // third row matches; a shorter or longer value does not, nor does a parameter name in other
    // letter case.
    struct Case {
        const char* query;
        bool hasQuery;
        bool required;
    } cases[] = {
        {"authToken=s3cret", true, false},
        {"a=1&authToken=s3cret&b=2", true, false},
        {"authToken=s3%63ret", true, false},
        {"authToken=s3cre", true, true},
        {"authToken=s3cret2", true, true},
        {"authtoken=s3cret", true, true},
        {"", true, true},
        {"", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(webrtc::WebServer::tokenRequired(c.query, c.hasQuery, "s3cret"), c.required) << c.query;
}

namespace {

// A websocket client on the same main loop as the server, so it has to be driven by iterateUntil:
// a blocking connect would stop the server that should answer it.
struct Client {
    SoupSession* session = soup_session_new();
    SoupWebsocketConnection* ws = nullptr;
    guint status = 0;
    bool done = false;
    std::vector<std::string> texts;

    // A socket the test has already closed is not closed again; the reference to it is dropped in
    // either case.
    ~Client()
    {
        if (ws) {
            if (soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            g_object_unref(ws);
        }
        g_object_unref(session);
    }
    // True when the websocket opened; status holds the HTTP status otherwise.
    bool open(const std::string& url, const char* user = nullptr)
    {
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        if (user)
            soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization", user);
        soup_session_websocket_connect_async(session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr, &Client::onOpen, this);
        iterateUntil([&] { return done; });
        status = soup_message_get_status(msg);
        g_object_unref(msg);
        return ws != nullptr;
    }
    static void onOpen(GObject* s, GAsyncResult* r, gpointer data)
    {
        auto* self = static_cast<Client*>(data);
        // Returns null when the server refused the upgrade. The error is not needed, since open()
        // reports the HTTP status.
        self->ws = soup_session_websocket_connect_finish(SOUP_SESSION(s), r, nullptr);
        // Connected in the same callback that receives the socket, so no text frame can be
        // dispatched before the handler is there.
        if (self->ws)
            g_signal_connect(self->ws, "message", G_CALLBACK(&Client::onMessage), self);
        self->done = true;
    }
    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* b, gpointer data)
    {
        if (type != SOUP_WEBSOCKET_DATA_TEXT)
            return;
        gsize n = 0;
        const char* p = static_cast<const char*>(g_bytes_get_data(b, &n));
        // Built from pointer and length, as the bytes of a frame need not end in a zero.
        static_cast<Client*>(data)->texts.emplace_back(p, n);
    }
    size_t count(const std::string& type) const
    {
        size_t n = 0;
        for (const std::string& t : texts) {
            JSON::Ptr m = JSON::parse(t);
            n += m && m->get("type") && m->get("type")->toString() == type;
        }
        return n;
    }
};

// Adds the websocket server to the session rig. The base class is built first and destroyed last,
// so the session manager outlives the handler that points to it, and the server, declared after
// the handler, goes before it.
struct ServerRig : Rig {
    ServerRig() : handler(sessions.get()), server(webrtc::WebServer::make(0))
    {
        sessions->addEndPoint(endPoint("/open"));
        server->addWebSocketHandler("/live", "first", &handler);
        server->addWebSocketHandler("/live", "s3cret", &handler); // the later key holds
        server->addWebSocketHandler("/open", "", &handler);
        // The server accepts this path, but the session manager has no end point for it.
        server->addWebSocketHandler("/nowhere", "", &handler);
        server->startListening();
        // The server was made with port 0, so the system picks a free one, and its number is known
        // once listening has started.
        base = "ws://127.0.0.1:" + std::to_string(server->boundPort());
    }
    ~ServerRig() { server->stopListening(); }
    webrtc::StreamWebSocketHandler handler;
    std::unique_ptr<webrtc::WebServer> server;
    std::string base;
};

} // namespace

TEST(WebRTCWebServerTest, aProtectedPathOpensOnlyWithItsToken)
{
    ServerRig rig;
    struct Case {
        std::string query;
        // Values refused with 401: no token, the key replaced by the later one, a wrong key, an
        // unrelated parameter, and an Authorization header in place of the token.
        const char* basic;
    } refused[] = {{"", nullptr}, {"?authToken=first", nullptr}, {"?authToken=wrong", nullptr},
                   {"?other=1", nullptr}, {"", "Basic dXNlcjpzM2NyZXQ="}};
    for (const Case& c : refused) {
        Client client;
        EXPECT_FALSE(client.open(rig.base + "/live" + c.query, c.basic)) << c.query;
        EXPECT_EQ(client.status, 401u) << c.query;
    }
    EXPECT_TRUE(rig.sessions->sessions().empty());
    Client right;
    ASSERT_TRUE(right.open(rig.base + "/live?x=1&authToken=s3%63ret"));
    ASSERT_TRUE(iterateUntil([&] { return rig.sessions->sessions().size() == 1; }));
    Client open;
    ASSERT_TRUE(open.open(rig.base + "/open"));
    ASSERT_TRUE(iterateUntil([&] { return rig.sessions->sessions().size() == 2; }));
    // Relies on the sessions being listed by ascending id, so the "/live" call, opened first, is
    // the first entry. The two ids follow each other directly, so the refused attempts before them
    // left no gap between the two.
    auto it = rig.sessions->sessions().begin();
    uint64_t first = it->first, second = std::next(it)->first;
    EXPECT_EQ(second, first + 1) << "consecutive connection ids";
    EXPECT_EQ(it->second->endPoint, rig.sessions->endPoints().at("/live").get());
}

TEST(WebRTCWebServerTest, textFramesDriveTheCallAndClosingEndsIt)
{
    ServerRig rig;
    LogCapture log("qov.display.webrtc");
    Client client;
    ASSERT_TRUE(client.open(rig.base + "/open"));
    ASSERT_TRUE(iterateUntil([&] { return rig.sessions->sessions().size() == 1; }));
    uint64_t id = rig.sessions->sessions().begin()->first;
    EXPECT_TRUE(logged(log, "Got new WebSocket connection from 127.0.0.1:"));
    for (const char* junk : {"[1]", "{}", R"({"type":5})"})
        soup_websocket_connection_send_text(client.ws, junk);
    // The same hello as below, but in a binary frame of 16 bytes; since no peer connection
    // appears, only the text form starts the call.
    soup_websocket_connection_send_binary(client.ws, R"({"type":"hello"})", 16);
    for (int i = 0; i < 100; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(rig.sessions->session(id)->webrtcbin) << "no hello yet";
    soup_websocket_connection_send_text(client.ws, R"({"type":"hello"})");
    ASSERT_TRUE(iterateUntil([&] { return client.count("offer") == 1; }));
    EXPECT_TRUE(rig.has("WebRTC-BIN:" + std::to_string(id), "/open"));
    // Closing the socket is all the client does; the session, its branch and the handler's entry
    // for the socket must go without a bye.
    soup_websocket_connection_close(client.ws, SOUP_WEBSOCKET_CLOSE_NORMAL, "done");
    ASSERT_TRUE(iterateUntil([&] { return rig.sessions->sessions().empty(); }));
    EXPECT_EQ(rig.pipe("/open"), nullptr) << "its branch left the pipeline";
    EXPECT_TRUE(rig.handler.sockets().empty());
    rig.handler.sendMessage(id, JSON::Object()); // gone a moment ago: dropped
    // Waited for, because the close may be logged after the session has already been removed.
    EXPECT_TRUE(iterateUntil([&] { return logged(log, "WebSocket closed with code 1000 reason 'done'"); }));
}

TEST(WebRTCWebServerTest, aSocketOnAPathWithoutEndPointStaysOpenAndIsIgnored)
{
    ServerRig rig;
    LogCapture log("qov.display.webrtc");
    Client client;
    ASSERT_TRUE(client.open(rig.base + "/nowhere"));
    ASSERT_TRUE(iterateUntil([&] { return logged(log, "Cannot create a session for unknwon endpoint '/nowhere'"); }));
    // No session was made for this socket, so the hello finds no call and is dropped, and the
    // socket is left open.
    soup_websocket_connection_send_text(client.ws, R"({"type":"hello"})");
    for (int i = 0; i < 100; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(soup_websocket_connection_get_state(client.ws), SOUP_WEBSOCKET_STATE_OPEN);
    EXPECT_TRUE(rig.sessions->sessions().empty());
}

TEST(WebRTCWebServerTest, aTakenPortIsReportedWithThePort)
{
    ServerRig rig;
    // Takes the port the running server got from the system, so the conflict is certain without a
    // fixed number in the test.
    auto second = webrtc::WebServer::make(rig.server->boundPort());
    try {
        second->startListening();
        FAIL() << "listened twice on one port";
    } catch (const std::runtime_error& e) {
        // Compares the start of the message up to the port and colon; the reason after it comes
        // from the system and may differ.
        EXPECT_EQ(std::string(e.what()).rfind("listen failed on port " + std::to_string(rig.server->boundPort()) + ": ", 0),
                  0u)
            << e.what();
    }
}
