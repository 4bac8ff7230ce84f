// The IoT manager on a private system bus with the shipped policy, the enrolment daemon mocked,
// a TLS broker and the credentials stand-in. Each scenario runs in a fresh process (runInner)
// with a private mount namespace in which the test CA is the system's CA file.
#include "cloudtether/src/IoTManager.h"

#include "cloudtether/src/Certificates.h"
#include "cloudtether/src/tests/IoTManagerAccess.h"
#include "cloudtether/src/tests/IoTWorld.h"

#include <gtest/gtest.h>

#include <mosquitto.h>
#include <grp.h>
#include <pwd.h>

#include <thread>

using namespace cttest;
using Access = IoTManagerTestAccess;

namespace {

// The object paths below the renderer-services object manager, sorted.
std::vector<std::string> appPaths(BusClient& client)
{
    GVariant* reply = nullptr;
    std::vector<std::string> out;
    if (!client.call(IOT1_RENDERER_SERVICES_BUS_NAME, IOT1_RENDERER_SERVICES_PATH, "org.freedesktop.DBus.ObjectManager",
                     "GetManagedObjects", nullptr, &reply)
             .empty())
        return {"error"};
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a{oa{sa{sv}}})", &iter);
    const gchar* path = nullptr;
    GVariant* ifaces = nullptr;
    while (g_variant_iter_next(iter, "{&o@a{sa{sv}}}", &path, &ifaces)) {
        out.push_back(std::string(path).substr(strlen(IOT1_RENDERER_SERVICES_PATH)));
        g_variant_unref(ifaces);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    std::sort(out.begin(), out.end());
    return out;
}

std::string vecText(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& x : v)
        s += x + " ";
    return s;
}

size_t indexOf(const BusClient& c, const std::string& prefix)
{
    for (size_t i = 0; i < c.calls.size(); ++i)
        if (c.calls[i].rfind(prefix, 0) == 0)
            return i;
    return SIZE_MAX;
}

std::string subscribe(BusClient& c, std::string* id = nullptr)
{
    GVariant* reply = nullptr;
    std::string e = c.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "subscribe",
                           g_variant_new("(o)", "/test/sub"), &reply);
    if (reply && id) {
        const gchar* s = nullptr;
        g_variant_get(reply, "(&s)", &s);
        *id = s;
    }
    if (reply)
        g_variant_unref(reply);
    return e;
}

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

// GDBus tears a closed connection's match rules down on the main context while its worker thread
// may still be matching a message against them, under GLib's futex lock, which ThreadSanitizer
// cannot see, in GIO functions it cannot name for a suppression: while one lives, this thread's
// writes (those frees among them) are kept out of its view. Nothing in other builds.
struct GDBusTeardownWindow {
#if defined(__SANITIZE_THREAD__)
    GDBusTeardownWindow() { AnnotateIgnoreWritesBegin(__FILE__, __LINE__); }
    ~GDBusTeardownWindow() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
#endif
};

void requireRoot()
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for namespaces";
}

} // namespace

TEST(IoTManagerBus, servicesAppsAndSubscribers)
{
    requireRoot();
    std::string out;
    EXPECT_EQ(runInner("IoTManagerBusInner.servicesAppsAndSubscribers", out, 240), 0) << out;
}

TEST(IoTManagerBusInner, servicesAppsAndSubscribers)
{
    if (!inner())
        GTEST_SKIP() << "runs in its own process";
    World w;
    ASSERT_TRUE(w.mounts);
    GLog log;
    IoTManager manager(w.info, w.config);
    manager.set_clock([&] { return w.now; });
    ASSERT_TRUE(manager.init(true)) << log.text();
    EXPECT_FALSE(manager.init(true)) << "a second init leaves the bus alone";
    EXPECT_TRUE(log.has("owner_id == 0")) << log.text();
    BusClient a(w.bus.address()), b(w.bus.address());

    // No service file yet: the enroller is asked to enrol, at once and by force.
    ASSERT_TRUE(runUntil([&] { return log.has("MESSAGE triggering enrollment to get new service data"); }))
        << log.text();
    EXPECT_TRUE(log.has("no configuration for service aws-iot found, cannot start"));
    ASSERT_TRUE(runUntil([&] { return w.enroller.triggers() == 1; }));

    // The notifier object serves exactly its five methods.
    const std::string xml = runWhileLooping("gdbus introspect --system --dest " + std::string(IOT1_BUS_NAME) +
                                            " --object-path " + IOT1_OBJECT_PATH);
    std::string rest = xml.substr(std::min(xml.find("interface com.morvanel.QovPlayer.IoT1.RPCNotifier"), xml.size()));
    rest = rest.substr(0, rest.find("};"));
    size_t methods = 0;
    for (const char* name : {"subscribe(", "unsubscribe(", "startCredentialsRequest(", "credentialsRequestDone(",
                             "setRpcPollFallbackTimes("})
        methods += rest.find(name) != std::string::npos;
    EXPECT_EQ(methods, 5u) << xml;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), ';'), 5) << rest;
    // gdbus prints the empty sections as headings only.
    gchar* tail = g_strdup(rest.substr(std::min(rest.find("signals:"), rest.size())).c_str());
    gchar** words = g_strsplit_set(g_strstrip(tail), " \n", -1);
    std::string nonEmpty;
    for (gchar** w = words; *w; ++w)
        nonEmpty += **w ? std::string(*w) + " " : "";
    EXPECT_EQ(nonEmpty, "signals: properties: ") << rest;
    g_strfreev(words);
    g_free(tail);

    // Seven certificate errors a day apart trigger seven times; the eighth is refused.
    for (int i = 0; i < 8; ++i) {
        w.now += IoTManager::ENROLLMENT_TRIGGER_INTERVAL;
        Access::handle_client_cert_error(manager, "aws-iot");
    }
    EXPECT_TRUE(log.has("WARNING too many certificate errors (7), not re-triggering enrollment")) << log.text();
    ASSERT_TRUE(runUntil([&] { return w.enroller.triggers() == 8; })) << w.enroller.triggers();
    // Below the limit again, a day after the last trigger: one more; within that day: none.
    Access::client_cert_errors(manager) = 0;
    Access::handle_client_cert_error(manager, "aws-iot");
    Access::handle_client_cert_error(manager, "aws-iot");
    EXPECT_TRUE(log.has("enrollment trigger skipped - last enrollment trigger occurred only 0 seconds ago"));
    ASSERT_TRUE(runUntil([&] { return w.enroller.triggers() == 9; })) << w.enroller.triggers();
    EXPECT_EQ(Access::client_cert_errors(manager), 1u);

    // Enrolled with two apps: Service0/App1 and Service0/App2.
    w.writeService("r1");
    w.enroller.enrolled("aws-iot");
    ASSERT_TRUE(runUntil([&] { return log.has("MQTT client for service aws-iot instantiated"); })) << log.text();
    EXPECT_EQ(vecText(appPaths(a)), "/Service0/App1 /Service0/App2 ");

    // GetEndpointInfo without headers returns an empty a(ss).
    GVariant* reply = nullptr;
    ASSERT_EQ(a.call(IOT1_RENDERER_SERVICES_BUS_NAME, std::string(IOT1_RENDERER_SERVICES_PATH) + "/Service0/App1",
                     "com.morvanel.QovPlayer.IoT1.App", "GetEndpointInfo", nullptr, &reply),
              "");
    gchar* printed = g_variant_print(reply, TRUE);
    EXPECT_STREQ(printed, "('https://feeds.example/', @a(ss) [], 'r1', uint32 0)");
    g_free(printed);
    g_variant_unref(reply);

    // Only the caller of Start receives AwsCredentials; a credentials success resets the error count.
    a.watchCredentials();
    b.watchCredentials();
    const std::string media = std::string(IOT1_RENDERER_SERVICES_PATH) + "/Service0/App2";
    ASSERT_EQ(a.call(IOT1_RENDERER_SERVICES_BUS_NAME, media, "com.morvanel.QovPlayer.IoT1.App", "Start", nullptr), "");
    ASSERT_TRUE(runUntil([&] { return !a.credentials.empty(); })) << log.text() << w.creds.requests();
    EXPECT_EQ(a.credentials.front(), media + " AKIATEST");
    runUntil([] { return false; }, 300);
    EXPECT_TRUE(b.credentials.empty());
    EXPECT_EQ(Access::client_cert_errors(manager), 0u);
    // Stop from a process that never started still replies.
    EXPECT_EQ(b.call(IOT1_RENDERER_SERVICES_BUS_NAME, media, "com.morvanel.QovPlayer.IoT1.App", "Stop", nullptr), "");
    EXPECT_TRUE(log.has("received Stop call on " + media + " from unknown client " + b.name()));

    // Two clients: one that leaves without Stop is dropped by its name watch; the refresh runs
    // until the last client stops.
    auto& mediaApp = *Access::service(manager, "aws-iot")->renderer->apps.at(1);
    {
        BusClient c(w.bus.address());
        ASSERT_EQ(c.call(IOT1_RENDERER_SERVICES_BUS_NAME, media, "com.morvanel.QovPlayer.IoT1.App", "Start", nullptr),
                  "");
        EXPECT_EQ(mediaApp.clients.size(), 2u);
        const std::string name = c.name();
        [[maybe_unused]] GDBusTeardownWindow window; // empty outside ThreadSanitizer builds
        c.close();
        ASSERT_TRUE(runUntil([&] { return log.has("DEBUG D-Bus app client " + name + " gone"); })) << log.text();
    }
    EXPECT_EQ(mediaApp.clients.size(), 1u);
    EXPECT_TRUE(mediaApp.creds_provider->refresh_armed());
    ASSERT_EQ(a.call(IOT1_RENDERER_SERVICES_BUS_NAME, media, "com.morvanel.QovPlayer.IoT1.App", "Stop", nullptr), "");
    EXPECT_TRUE(mediaApp.clients.empty());
    EXPECT_FALSE(mediaApp.creds_provider->refresh_armed());

    // Three polls before any subscriber exists become one.
    // The connected message follows the subscription's acknowledgement: actions reach the client.
    ASSERT_TRUE(runUntil([&] { return log.has("published to topic 'QovPlayer/SN1/status/connected'"); }))
        << w.broker.log();
    EXPECT_TRUE(Access::service(manager, "aws-iot")->connected);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(w.broker.publish("QovPlayer/SN1/action/rpcPoll", R"({"concentratorId": "c1"})"));
    auto& pending = Access::service(manager, "aws-iot")->concentrators.at("c1").pending_actions;
    ASSERT_TRUE(runUntil([&] { return log.count("DEBUG Received MQTT action 'rpcPoll'") >= 3; })) << log.text();
    EXPECT_EQ(pending.size(), 3u);

    // A subscriber hears of the service and its concentrator, then credentials, then the queue.
    BusClient s(w.bus.address());
    s.serveSubscriber("/test/sub");
    std::string id;
    ASSERT_EQ(subscribe(s, &id), "");
    EXPECT_EQ(id.rfind(s.name() + "-0x", 0), 0u) << id;
    ASSERT_TRUE(runUntil([&] { return s.count("poll") == 1; })) << s.callsText() << log.text();
    EXPECT_EQ(s.calls.at(0), "service ('aws-iot', ['c1'])");
    EXPECT_EQ(s.calls.at(1), "concentrator ('aws-iot', 'c1', 'https://rpc.example/c1', 'eu-west-1', "
                             "'aws-iot-cred-provider', {})");
    EXPECT_LT(indexOf(s, "awsCredentials ('aws-iot', 'c1', 'AKIATEST'"), indexOf(s, "notify"));
    EXPECT_LT(indexOf(s, "notify (1, 3, 'aws-iot', 'c1', 'restarted', {})"),
              indexOf(s, "notify (2, 3, 'aws-iot', 'c1', 'info', {})"))
        << s.callsText();
    EXPECT_NE(indexOf(s, "poll (3, 1, 'aws-iot', 'c1')"), SIZE_MAX) << s.callsText();
    runUntil([] { return false; }, 300);
    EXPECT_EQ(s.count("poll"), 1u) << s.callsText();

    // Unsubscribing someone else's subscription is refused.
    EXPECT_EQ(b.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "unsubscribe",
                     g_variant_new("(s)", id.c_str())),
              DBUS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(b.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "unsubscribe",
                     g_variant_new("(s)", "nobody")),
              IOT1_ERROR_UNKNOWN_SUBSCRIBER_ID);
    // Only subscribers may move the fallback times or ask for credentials.
    EXPECT_EQ(b.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "setRpcPollFallbackTimes",
                     g_variant_new("(ssuuu)", "aws-iot", "c1", 1u, 1u, 0u)),
              DBUS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(b.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "startCredentialsRequest",
                     g_variant_new("(ss)", "aws-iot", "c1")),
              IOT1_ERROR_NOT_SUBSCRIBED);
    EXPECT_EQ(s.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "setRpcPollFallbackTimes",
                     g_variant_new("(ssuuu)", "nope", "c1", 1u, 1u, 0u)),
              IOT1_ERROR_UNKNOWN_SERVICE);
    EXPECT_TRUE(log.has("WARNING received setRpcPollFallbackTimes call with unknown service nope"));
    GVariant* first = nullptr;
    GVariant* second = nullptr;
    ASSERT_EQ(s.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "startCredentialsRequest",
                     g_variant_new("(ss)", "aws-iot", "c1"), &first),
              "");
    ASSERT_EQ(s.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "startCredentialsRequest",
                     g_variant_new("(ss)", "aws-iot", "c1"), &second),
              "");
    guint64 firstId = 0, secondId = 0;
    g_variant_get(first, "(t)", &firstId);
    g_variant_get(second, "(t)", &secondId);
    g_variant_unref(first);
    g_variant_unref(second);
    EXPECT_EQ(secondId, firstId + 1);
    // Done with the older request changes nothing; with the current one it stops the refresh.
    ASSERT_EQ(s.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "credentialsRequestDone",
                     g_variant_new("(tss)", firstId, "aws-iot", "c1")),
              "");
    EXPECT_TRUE(log.has("got notified that credentials with old request id " + std::to_string(firstId) +
                        " is done, no-op"));
    ASSERT_EQ(s.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "credentialsRequestDone",
                     g_variant_new("(tss)", secondId, "aws-iot", "c1")),
              "");
    EXPECT_TRUE(log.has("stopping RPC credentials auto refresh for service aws-iot concentratorId c1 "
                        "(credentials_request_id " +
                        std::to_string(secondId) + ")"));
    EXPECT_FALSE(Access::service(manager, "aws-iot")->concentrators.at("c1").creds_provider->refresh_armed());
    EXPECT_EQ(s.call(IOT1_BUS_NAME, IOT1_OBJECT_PATH, IOT1_RPC_NOTIFIER_INTERFACE, "startCredentialsRequest",
                     g_variant_new("(ss)", "aws-iot", "c2")),
              IOT1_ERROR_UNKNOWN_CONCENTRATOR_ID);

    // A subscriber that exits without unsubscribing is dropped at the next call.
    BusClient gone(w.bus.address());
    gone.serveSubscriber("/test/sub");
    ASSERT_EQ(subscribe(gone), "");
    EXPECT_EQ(Access::subscribers(manager), 2u);
    runUntil([] { return false; }, 300);
    gone.close();
    ASSERT_TRUE(w.broker.publish("QovPlayer/SN1/action/rpcPoll", R"({"concentratorId": "c1"})"));
    ASSERT_TRUE(runUntil([&] { return log.has("is gone but did not unsubscribe, removing"); })) << log.text();
    EXPECT_EQ(Access::subscribers(manager), 1u);

    // A changed file restarts the service under new paths.
    w.writeService("r2");
    w.enroller.enrolled("aws-iot");
    ASSERT_TRUE(runUntil([&] { return log.has("configuration for service aws-iot changed, restarting"); }));
    ASSERT_TRUE(runUntil([&] { return vecText(appPaths(a)) == "/Service3/App4 /Service3/App5 "; }))
        << vecText(appPaths(a));
    // An unchanged file restarts nothing.
    w.enroller.enrolled("aws-iot");
    ASSERT_TRUE(runUntil([&] { return log.has("no change in configuration for service aws-iot"); }));
    // With _DISABLED nothing is loaded and the running service stays.
    w.writeService("r3");
    std::ofstream(w.config.services_dir + "/_DISABLED") << "";
    w.enroller.enrolled("aws-iot");
    ASSERT_TRUE(runUntil([&] { return log.has("services disabled, not attempting to load service aws-iot"); }));
    EXPECT_EQ(vecText(appPaths(a)), "/Service3/App4 /Service3/App5 ");
    w.enroller.enrolled("other");
    ASSERT_TRUE(runUntil([&] { return log.has("ignoring enrolled signal for unknown service other"); }));

    manager.shutdown(true);
    manager.shutdown(true);
}

// A client running as another local user (one that exists only in the test's mount namespace) is
// refused on subscribe and Start: by the daemon when the
// bus policy lets the user through, by the bus when the shipped policy does not name the user.
void refuseOtherUser(bool policyAllowsUser)
{
    const std::string user = "qovt" + std::to_string(getpid());
    World w(policyAllowsUser ? user : std::string("root"), false, user);
    ASSERT_GE(w.extra_uid, 0);
    const uid_t uid = static_cast<uid_t>(w.extra_uid);
    const gid_t gid = uid;
    ASSERT_TRUE(w.mounts);
    GLog log;
    w.writeService("r1");
    IoTManager manager(w.info, w.config);
    ASSERT_TRUE(manager.init(true));
    ASSERT_TRUE(runUntil([&] { return log.has("MQTT client for service aws-iot instantiated"); })) << log.text();
    const std::string media = std::string(IOT1_RENDERER_SERVICES_PATH) + "/Service0/App2";
    ScratchDir d;
    chmod(d.path().c_str(), 0777);
    const std::string result = d.file("result");
    // Built before the fork: the child of a threaded process only drops its ids and execs.
    const std::string cmd = "(gdbus call --system --dest " + std::string(IOT1_BUS_NAME) + " --object-path " +
                            IOT1_OBJECT_PATH + " --method " + IOT1_RPC_NOTIFIER_INTERFACE +
                            ".subscribe /x; gdbus call --system --dest " + IOT1_RENDERER_SERVICES_BUS_NAME +
                            " --object-path " + media + " --method com.morvanel.QovPlayer.IoT1.App.Start) >" +
                            result + " 2>&1";
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(2);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
        _exit(3);
    }
    int status = 0;
    bool reaped = false; // the wait below reaps once; asked again it would find no child
    if (!runUntil([&] { return reaped || (reaped = waitpid(pid, &status, WNOHANG) == pid); }, 60000)) {
        // Calls that never end: keep no client behind, and show what they had answered by then.
        const std::string ps = d.file("ps");
        std::system(("ps -e -o pid,ppid,stat,wchan:24,args >'" + ps + "' 2>&1").c_str());
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the client calls did not end within 60 s; they printed: " << readFile(result)
               << "\nprocesses then (client " << pid << "):\n" << readFile(ps) << "\n" << log.text();
    }
    const std::string text = readFile(result);
    size_t denied = 0;
    for (size_t at = text.find(DBUS_ERROR_ACCESS_DENIED); at != std::string::npos;
         at = text.find(DBUS_ERROR_ACCESS_DENIED, at + 1))
        ++denied;
    EXPECT_EQ(denied, 2u) << text;
    EXPECT_EQ(Access::subscribers(manager), 0u);
    // The daemon's own check names the refused user; the bus refuses before the daemon hears of it.
    EXPECT_EQ(log.count("WARNING refusing D-Bus client"), policyAllowsUser ? 2u : 0u) << log.text();
}

TEST(IoTManagerBus, otherUsersAreRefused)
{
    requireRoot();
    for (const char* variant : {"IoTManagerBusInner.otherUsersAreRefusedByTheDaemon",
                                "IoTManagerBusInner.otherUsersAreRefusedByTheBus"}) {
        std::string out;
        EXPECT_EQ(runInner(variant, out, 240), 0) << out;
    }
}

TEST(IoTManagerBusInner, otherUsersAreRefusedByTheDaemon)
{
    if (!inner())
        GTEST_SKIP() << "runs in its own process";
    ASSERT_NO_FATAL_FAILURE(refuseOtherUser(true));
}

TEST(IoTManagerBusInner, otherUsersAreRefusedByTheBus)
{
    if (!inner())
        GTEST_SKIP() << "runs in its own process";
    ASSERT_NO_FATAL_FAILURE(refuseOtherUser(false));
}
