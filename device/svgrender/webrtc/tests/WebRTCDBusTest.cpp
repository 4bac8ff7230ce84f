// The WebRTC1 D-Bus object on a private bus with a copy of the shipped policy: the method table,
// the client's own object called back, lost clients, and callers outside the policy.
#include "StreamingTestSupport.h"

#include "device/sharedvar/tests/PlayerBus.h"
#include "device/svgrender/webrtc/SessionManager.h"
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"
#include "device/svgrender/webrtc/WebRTCDBusAPI.h"
#include "device/svgrender/webrtc/WebRTCGlue.h"
#include "utils/DBusCaller.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

using namespace streamtest;

namespace {

constexpr const char* kPath = "/com/morvanel/QovPlayer/WebRTC";
constexpr const char* kServer = "com.morvanel.QovPlayer.WebRTC1.Server";

// A program on the bus that serves the client object at /client and calls the player.
struct Caller {
    explicit Caller(const std::string& address)
    {
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        skeleton = web_rtc_client_skeleton_new();
        g_signal_connect(skeleton, "handle-signaling-message", G_CALLBACK(&Caller::onMessage), this);
        g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton), connection, "/client", nullptr);
    }
    ~Caller()
    {
        close();
        g_object_unref(skeleton);
    }
    void close()
    {
        if (!connection)
            return;
        g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(skeleton));
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        connection = nullptr;
    }
    static gboolean onMessage(WebRTCClient* s, GDBusMethodInvocation* inv, guint64 id, const gchar* text, gpointer d)
    {
        auto* self = static_cast<Caller*>(d);
        self->got.emplace_back(id, text);
        if (self->refuse)
            g_dbus_method_invocation_return_dbus_error(inv, "org.example.Error.Refused", "not now");
        else
            web_rtc_client_complete_signaling_message(s, inv);
        return TRUE;
    }
    // Calls a method of the player's object while `bus` serves it: the reply or the error text.
    std::string call(playerbus::PlayerBus& bus, const char* method, GVariant* args, GVariant** reply = nullptr)
    {
        struct Result {
            bool done = false;
            GVariant* value = nullptr;
            std::string error;
        } r;
        g_dbus_connection_call(
            connection, "com.morvanel.telvora", kPath, kServer, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000,
            nullptr,
            [](GObject* c, GAsyncResult* res, gpointer d) {
                auto* r = static_cast<Result*>(d);
                GError* e = nullptr;
                r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(c), res, &e);
                if (e) {
                    gchar* remote = g_dbus_error_get_remote_error(e);
                    g_dbus_error_strip_remote_error(e);
                    r->error = std::string(remote ? remote : "") + ": " + e->message;
                    g_free(remote);
                    g_error_free(e);
                }
                r->done = true;
            },
            &r);
        bus.serveUntil([&] { return r.done; });
        if (reply)
            *reply = r.value;
        else if (r.value)
            g_variant_unref(r.value);
        return r.error;
    }
    uint64_t start(playerbus::PlayerBus& bus, const char* endpoint, std::string* error = nullptr)
    {
        GVariant* reply = nullptr;
        std::string e = call(bus, "StartCall", g_variant_new("(os)", "/client", endpoint), &reply);
        if (error)
            *error = e;
        guint64 id = 0;
        if (reply) {
            g_variant_get(reply, "(t)", &id);
            g_variant_unref(reply);
        }
        return id;
    }
    size_t count(const std::string& type) const
    {
        size_t n = 0;
        for (const auto& [id, text] : got) {
            JSON::Ptr m = JSON::parse(text);
            n += m && m->get("type") && m->get("type")->toString() == type;
        }
        return n;
    }

    GDBusConnection* connection = nullptr;
    WebRTCClient* skeleton = nullptr;
    std::vector<std::pair<uint64_t, std::string>> got;
    bool refuse = false;
};

const std::string kFailed = "com.morvanel.QovPlayer.WebRTC1.Server.Error.Failed: ";

struct DBusRig {
    DBusRig() : display(640, 360), capture(&display), api(webrtc::DBusAPI::make()), bus(true, {api.get()})
    {
        initGst();
        capture.start();
        feeder = std::make_unique<Feeder>(capture, 640, 360);
        sessions = std::make_unique<webrtc::SessionManager>(&capture);
        sessions->stunHost = "127.0.0.1";
        StreamingConfig::WebRTCServer::EndPoint ep;
        ep.path = "/live";
        ep.params.videoCodec = VideoCodecVP8;
        ep.params.audioCodec = AudioCodecOpus;
        ep.params.videoSize = 320;
        sessions->addEndPoint(ep);
    }
    ~DBusRig()
    {
        api->setSessionManager(nullptr);
        sessions.reset();
        feeder.reset();
        capture.stop();
    }
    FakeDisplay display;
    webrtc::SoftwareCaptureManager capture;
    std::unique_ptr<Feeder> feeder;
    std::unique_ptr<webrtc::SessionManager> sessions;
    std::unique_ptr<webrtc::DBusAPI> api;
    playerbus::PlayerBus bus;
};

bool logged(LogCapture& log, const std::string& text)
{
    for (const std::string& l : log.lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(WebRTCDBusTest, callsAreStartedSignalledAndEndedByTheirOwnerOnly)
{
    if (!playerbus::usable())
        GTEST_SKIP() << "needs root, dbus-daemon, gdbus and setpriv";
    DBusRig rig;
    ASSERT_TRUE(rig.bus.ok());
    LogCapture log("qov.display.webrtc");
    Caller caller(rig.bus.address());
    std::string error;
    EXPECT_EQ(caller.start(rig.bus, "/live", &error), 0u);
    EXPECT_EQ(error, kFailed + "No server") << "unbound";

    rig.api->setSessionManager(rig.sessions.get());
    EXPECT_EQ(caller.start(rig.bus, "/unknown", &error), 0u);
    EXPECT_EQ(error, kFailed + "No server");
    EXPECT_TRUE(logged(log, "Cannot create a session for unknwon endpoint '/unknown'"));
    uint64_t id = caller.start(rig.bus, "/live", &error);
    EXPECT_EQ(id, 2u) << error << ": the refused call still took an id";
    ASSERT_TRUE(rig.bus.serveUntil([&] { return caller.count("offer") == 1; }));
    EXPECT_EQ(caller.got.front().first, id);
    EXPECT_EQ(caller.got.front().second.find('\n'), std::string::npos) << "one line";
    ASSERT_TRUE(rig.bus.serveUntil([&] { return caller.count("ice-candidate") > 0; }))
        << "candidates follow the queued offer, in order";
    EXPECT_EQ(JSON::parse(caller.got.front().second)->get("type")->toString(), "offer");

    struct Case {
        const char* text;
        std::string error;
    } cases[] = {
        {"{}", kFailed + "Signaling message has no type"},
        {R"({"type":1})", kFailed + "Signaling message has no type"},
        {"[1,2]", kFailed + "Expecting a JSON object"},
        {"not json", kFailed + "Expecting a JSON object"},
        {R"({"type":"answer","sdp":"nonsense"})", ""},
        {R"({"type":"dance"})", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(caller.call(rig.bus, "SignalingMessage", g_variant_new("(ts)", (guint64)id, c.text)), c.error)
            << c.text;
    EXPECT_EQ(caller.call(rig.bus, "SignalingMessage", g_variant_new("(ts)", (guint64)99, "{}")),
              kFailed + "Invalid call id");

    // Another bus name may not touch the call.
    telvoratest::Outcome other = rig.bus.call(kPath, std::string(kServer) + ".EndCall", std::to_string(id));
    EXPECT_NE(other.out.find("Call is not owned by caller"), std::string::npos) << other.out;
    EXPECT_EQ(rig.api->callCount(), 1u);
    EXPECT_TRUE(rig.sessions->session(id)->webrtcbin) << "the call stays";

    EXPECT_EQ(caller.call(rig.bus, "EndCall", g_variant_new("(t)", (guint64)id)), "");
    EXPECT_EQ(rig.sessions->session(id), nullptr);
    EXPECT_EQ(caller.call(rig.bus, "EndCall", g_variant_new("(t)", (guint64)id)), kFailed + "Invalid call id");
    rig.api->setSessionManager(nullptr);
    EXPECT_EQ(caller.start(rig.bus, "/live", &error), 0u);
    EXPECT_EQ(error, kFailed + "No server") << "unbound again";
}

TEST(WebRTCDBusTest, aClientThatFailsAnUpdateKeepsItsCallAndALostOneLosesIt)
{
    if (!playerbus::usable())
        GTEST_SKIP() << "needs root, dbus-daemon, gdbus and setpriv";
    DBusRig rig;
    ASSERT_TRUE(rig.bus.ok());
    rig.api->setSessionManager(rig.sessions.get());
    LogCapture log("qov.display.webrtc");
    {
        Caller refusing(rig.bus.address());
        refusing.refuse = true;
        uint64_t id = refusing.start(rig.bus, "/live");
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(rig.bus.serveUntil([&] { return logged(log, "Update to dbus client '/client' failed: "); }));
        EXPECT_EQ(rig.api->callCount(), 1u);
        EXPECT_EQ(refusing.call(rig.bus, "EndCall", g_variant_new("(t)", (guint64)id)), "");
    }
    Caller leaving(rig.bus.address());
    uint64_t id = leaving.start(rig.bus, "/live");
    ASSERT_NE(id, 0u);
    leaving.close(); // gone before the offer is out
    ASSERT_TRUE(rig.bus.serveUntil([&] { return rig.api->callCount() == 0; }));
    EXPECT_TRUE(logged(log, "dbus client '/client' lost: ") || logged(log, "Connection to dbus client '/client' failed: "));
    EXPECT_EQ(rig.sessions->session(id), nullptr) << "its session closed";
}

TEST(WebRTCDBusTest, onlyThePlayersGroupReachesTheServerInterface)
{
    if (!playerbus::usable())
        GTEST_SKIP() << "needs root, dbus-daemon, gdbus and setpriv";
    DBusRig rig;
    ASSERT_TRUE(rig.bus.ok());
    rig.api->setAllowedGroup(100);
    const std::string method = std::string(kServer) + ".EndCall";
    telvoratest::Outcome nobody = rig.bus.call(kPath, method, "'uint64 1'", playerbus::kNobody);
    EXPECT_NE(nobody.out.find("AccessDenied"), std::string::npos) << nobody.out;
    telvoratest::Outcome member = rig.bus.call(kPath, method, "'uint64 1'", playerbus::kMember);
    EXPECT_NE(member.out.find("Invalid call id"), std::string::npos) << member.out;
    telvoratest::Outcome player =
        rig.bus.call("/com/morvanel/QovPlayer", "com.morvanel.QovPlayer.Telvora1.Player.Stop", "", playerbus::kMember);
    EXPECT_NE(player.out.find("AccessDenied"), std::string::npos) << player.out;
    // Past the bus policy, the handler's own check refuses a caller outside the group.
    rig.api->setAllowedGroup(DBusCaller::kNoGroup);
    member = rig.bus.call(kPath, method, "'uint64 1'", playerbus::kMember);
    EXPECT_NE(member.out.find("AccessDenied"), std::string::npos) << member.out;
}
