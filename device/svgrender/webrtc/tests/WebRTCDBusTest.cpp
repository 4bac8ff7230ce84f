// The WebRTC1 D-Bus object on a private bus with a copy of the shipped policy: the method table,
// the client's own object called back, lost clients, a player's connection that is cut or
// garbled, and callers outside the policy.
#include "StreamingTestSupport.h"

#include "device/sharedvar/tests/PlayerBus.h"
#include "device/svgrender/webrtc/SessionManager.h"
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"
#include "device/svgrender/webrtc/WebRTCDBusAPI.h"
#include "device/svgrender/webrtc/WebRTCGlue.h"
#include "utils/DBusCaller.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace streamtest;

namespace {

constexpr const char* kPath = "/com/morvanel/QovPlayer/WebRTC";
constexpr const char* kServer = "com.morvanel.QovPlayer.WebRTC1.Server";

// A program on the bus that serves the client object at /client and calls the player.
struct Caller {
    // Each Caller opens a connection of its own, so the bus gives it its own unique name.
    // MESSAGE_BUS_CONNECTION makes GLib send the Hello that assigns that name, and two Callers
    // therefore count as two different clients.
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
    // close() may already have run in the test and then returns at once. The skeleton is released
    // after it, because close() still needs the skeleton to unexport it.
    ~Caller()
    {
        close();
        g_object_unref(skeleton);
    }
    // Ends the client as a program that exits would: the object disappears first, then the
    // connection, and the bus drops the unique name. The null pointer left behind makes a second
    // call do nothing.
    void close()
    {
        if (!connection)
            return;
        g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(skeleton));
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        connection = nullptr;
    }
    // The text is recorded before the answer is chosen, so a refused update still shows up in got.
    // Both branches finish the invocation, and TRUE tells GDBus that it has been handled.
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
                    // The remote name is read before stripping, because stripping removes the name
                    // from the message. The result is "name: text", the form kFailed is written
                    // for; an error raised locally has no remote name and starts with ": ".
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
        // A caller that asks for the reply owns it and must unref it. After an error the finish
        // call has returned null, so *reply is null too.
        if (reply)
            *reply = r.value;
        else if (r.value)
            g_variant_unref(r.value);
        return r.error;
    }
    // Passes "/client", the path the constructor exports the skeleton at, so the player can call
    // back on this connection. Returns 0 when no reply came, which the tests read as a refused
    // call.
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
    // Text that does not parse or has no type adds 0 instead of failing, so the tests can poll
    // this while messages are still arriving.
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
    // Call id and raw JSON text in order of arrival. The tests rely on that order to show that the
    // offer comes before the candidates.
    std::vector<std::pair<uint64_t, std::string>> got;
    bool refuse = false;
};

// Error name plus the separator that call() puts in, so an expected error is this constant
// followed by the bare message.
const std::string kFailed = "com.morvanel.QovPlayer.WebRTC1.Server.Error.Failed: ";

// One connection to the bus passed through a socket of the test's own, so that the test can do
// to it what no bus does: cut it, or send bytes that are no message. Once the connection has
// authenticated, bytes from the bus are passed on in whole messages only, so that the garbage
// lands between two messages.
class BusRelay {
public:
    // Takes the path out of the bus address: "unix:path=/tmp/b,guid=7" gives "/tmp/b", and without
    // a comma the oversized count lets substr run to the end. The socket already listens when the
    // constructor returns, so a client can connect before run() reaches accept.
    BusRelay(const std::string& busAddress, const std::string& socketPath) : m_path(socketPath)
    {
        const std::string prefix = "unix:path=";
        size_t at = busAddress.find(prefix);
        if (at != std::string::npos)
            m_busPath = busAddress.substr(at + prefix.size(), busAddress.find(',', at) - at - prefix.size());
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = unixAddress(m_path);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 1) != 0)
            ADD_FAILURE() << "relay socket " << m_path << ": " << std::strerror(errno);
        if (pipe(m_wake) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        m_thread = std::thread([this] { run(); });
    }
    // The flag is set before the wake byte so that the loop sees it on its next turn. The
    // descriptors are closed after the join, since run() uses them until it returns; those never
    // opened, or closed by a cut, are -1 and skipped.
    ~BusRelay()
    {
        m_stop = true;
        wake();
        shutdown(m_listen, SHUT_RDWR); // a connection that never came: accept returns
        m_thread.join();
        for (int fd : {m_listen, m_player, m_bus, m_wake[0], m_wake[1]})
            if (fd >= 0)
                close(fd);
    }
    std::string address() const { return "unix:path=" + m_path; }
    // The player's side is closed, as when the bus goes away.
    void cut()
    {
        m_cut = true;
        wake();
    }
    // The player is sent a message header with no valid byte order.
    void garble()
    {
        m_garble = true;
        wake();
    }

private:
    // The structure starts zeroed and the copy stops one byte short of the array, so the path
    // stays terminated. A longer path would be cut off.
    static sockaddr_un unixAddress(const std::string& path)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        return a;
    }
    // poll() in run() has no timeout, so without this byte a new flag would go unnoticed until
    // traffic happened to arrive.
    void wake()
    {
        char c = 0;
        (void)!write(m_wake[1], &c, 1);
    }
    // Bytes a whole message of `b` (at least 16) takes.
    static size_t messageSize(const std::string& b)
    {
        auto u32 = [&](size_t at) {
            uint32_t v;
            std::memcpy(&v, b.data() + at, 4);
            return b[0] == 'B' ? __builtin_bswap32(v) : v;
        };
        return 16 + ((u32(12) + 7) & ~size_t(7)) + u32(4);
    }
    void run()
    {
        // A single connection is accepted, so the relay serves one bus client. If none comes, the
        // shutdown in the destructor ends this wait and run() returns.
        m_player = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        m_bus = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = unixAddress(m_busPath);
        if (m_player < 0 || connect(m_bus, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        // The authentication is lines of text without message lengths, so until BEGIN the bytes
        // pass through unchanged. The player's bytes are collected in fromPlayer because BEGIN may
        // be split over two reads.
        bool authenticated = false; // the player has sent BEGIN: messages from here on
        std::string fromPlayer, fromBus;
        while (!m_stop && m_player >= 0) {
            // Both flags are looked at before poll(). A wake byte ends the poll, is drained, and
            // the loop then comes round to here. A cut leaves m_bus open until the destructor, so
            // just the player's side sees the connection end.
            if (m_cut) {
                shutdown(m_player, SHUT_RDWR);
                close(m_player);
                m_player = -1;
                break;
            }
            // exchange() clears the flag, so one garble() sends the junk once.
            if (m_garble.exchange(false)) {
                // 'X' is neither 'l' nor 'B', the two byte orders D-Bus knows. The array is 16
                // bytes, the length of the fixed header part, so the reader has enough to judge it
                // and does not wait for more.
                const char junk[16] = {'X', 1, 0, 1};
                (void)!write(m_player, junk, sizeof junk);
            }
            pollfd fds[3] = {{m_player, POLLIN, 0}, {m_bus, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 3, -1) < 0)
                break;
            char buffer[65536];
            // Left in the pipe, the wake byte would make every later poll() return at once.
            if (fds[2].revents & POLLIN)
                (void)!read(m_wake[0], buffer, sizeof buffer);
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                ssize_t n = read(m_player, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                if (!authenticated) {
                    fromPlayer.append(buffer, size_t(n));
                    authenticated = fromPlayer.find("BEGIN\r\n") != std::string::npos;
                }
                (void)!write(m_bus, buffer, size_t(n));
            }
            // POLLHUP is included so that a closed peer leads to a read of 0 bytes, which ends the
            // loop.
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                ssize_t n = read(m_bus, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                if (!authenticated) {
                    (void)!write(m_player, buffer, size_t(n));
                    continue;
                }
                fromBus.append(buffer, size_t(n));
                size_t whole = 0;
                // The length test comes first because messageSize() reads up to byte 15. If
                // fromBus holds a message of 90 bytes and 30 bytes of the next, whole becomes 90;
                // the 30 stay behind until the rest arrives.
                while (fromBus.size() - whole >= 16 &&
                       fromBus.size() - whole >= messageSize(fromBus.substr(whole, 16)))
                    whole += messageSize(fromBus.substr(whole, 16));
                (void)!write(m_player, fromBus.data(), whole);
                fromBus.erase(0, whole);
            }
        }
    }

    std::string m_path;
    std::string m_busPath;
    int m_listen = -1;
    int m_player = -1;
    int m_bus = -1;
    int m_wake[2] = {-1, -1};
    // The three flags are set on the test's thread and read on the relay's, hence atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_garble{false};
    std::thread m_thread;
};

// Everything the D-Bus object needs to start a call, but with api not yet bound to sessions: a
// test does that itself, so it can also check the unbound answers. The bus is declared last and so
// destroyed first, before the api object it was given.
struct DBusRig {
    explicit DBusRig(const std::function<std::string(const std::string&)>& route = {})
        : display(640, 360), capture(&display), api(webrtc::DBusAPI::make()), bus(true, {api.get()}, route)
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
    // The api is unbound first because it was given a plain pointer to the session manager. The
    // feeder pushes into capture, so it must be gone before capture stops.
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

// Matches part of a line, so a test can give just the fixed start of a warning whose end varies.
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
    // The unbound attempt took no id and this one takes 1, which is why the next call gets 2.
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

    // An empty error means that the method call succeeded. Messages of the wrong shape are
    // reported to the caller, while an unusable answer or an unknown type is accepted without an
    // error and the call goes on.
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
    // The body would be refused as well, for its missing type; getting the id error shows that the
    // id is checked first.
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
        // This client ends its own call before the scope closes, so the callCount of 0 awaited
        // below can refer to the second client alone.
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
    // Which warning appears depends on how far the player had got with reaching the client when it
    // left, so either one counts.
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
    // No call exists in this test, so "Invalid call id" is the proof that the request passed the
    // policy and the group check and reached the handler.
    telvoratest::Outcome member = rig.bus.call(kPath, method, "'uint64 1'", playerbus::kMember);
    EXPECT_NE(member.out.find("Invalid call id"), std::string::npos) << member.out;
    // The same member is refused on another interface of the player: being in the group opens the
    // WebRTC server interface, not the rest.
    telvoratest::Outcome player =
        rig.bus.call("/com/morvanel/QovPlayer", "com.morvanel.QovPlayer.Telvora1.Player.Stop", "", playerbus::kMember);
    EXPECT_NE(player.out.find("AccessDenied"), std::string::npos) << player.out;
    // Past the bus policy, the handler's own check refuses a caller outside the group.
    rig.api->setAllowedGroup(DBusCaller::kNoGroup);
    member = rig.bus.call(kPath, method, "'uint64 1'", playerbus::kMember);
    EXPECT_NE(member.out.find("AccessDenied"), std::string::npos) << member.out;
}

// The player's own bus connection closes under a live call: the call is removed and its session
// closed, with the warning that says how the connection ended.
TEST(WebRTCDBusTest, aCallEndsWhenThePlayersBusConnectionVanishesOrTurnsInvalid)
{
    if (!playerbus::usable())
        GTEST_SKIP() << "needs root, dbus-daemon, gdbus and setpriv";
    struct Case {
        const char* how;
        void (BusRelay::*breakIt)();
        const char* warning;
    } cases[] = {
        {"cut", &BusRelay::cut, "dbus client '/client' vanished: "},
        {"garbled", &BusRelay::garble, "dbus client '/client' invalid: "},
    };
    for (const Case& c : cases) {
        // The order of these three matters at the end of each round: the rig goes first, then the
        // relay its connection runs through, then the directory that holds the relay's socket.
        telvoratest::Scratch dir;
        std::unique_ptr<BusRelay> relay;
        // The relay can be made no earlier than in this callback, because the address of the bus
        // is not known before the bus runs.
        DBusRig rig([&](const std::string& address) {
            relay = std::make_unique<BusRelay>(address, dir.file("relay"));
            return relay->address();
        });
        ASSERT_TRUE(rig.bus.ok()) << c.how;
        rig.api->setSessionManager(rig.sessions.get());
        // A new capture for each case, so the warning of the first round cannot satisfy the
        // second.
        LogCapture log("qov.display.webrtc");
        Caller caller(rig.bus.address());
        uint64_t id = caller.start(rig.bus, "/live");
        ASSERT_NE(id, 0u) << c.how;
        // The offer is out: the client's proxy, and so its watch of the connection, exist.
        ASSERT_TRUE(rig.bus.serveUntil([&] { return caller.count("offer") == 1; })) << c.how;
        ASSERT_NE(rig.sessions->session(id), nullptr);
        (relay.get()->*c.breakIt)();
        ASSERT_TRUE(rig.bus.serveUntil([&] { return rig.api->callCount() == 0; })) << c.how;
        EXPECT_TRUE(logged(log, c.warning)) << c.how << ":\n" << log.text();
        EXPECT_EQ(rig.sessions->session(id), nullptr) << c.how << ": its session closed";
    }
}
