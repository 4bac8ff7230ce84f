/*
 * Tests the player's D-Bus interface from outside: child processes running gdbus or python3 call
 * it over a private bus while the test thread serves the replies. The fixture sets up the bus, a
 * main context, a player with fake render and display, the API object and a connection that
 * exports the objects and owns the name. The player, API, object server and context sit in globals
 * shared with the code under test, so tests can drop or replace them midway. Calls are answered
 * only while the test thread iterates the context, so commands run on a second thread. Every test
 * is instantiated for a strict bus with the shipped policy and for an open one.
 */
#include "device/telvora/TelvoraDBusAPI.h"

#include "PrivateBus.h"
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/tests/ConfigTestSupport.h"
#include "device/svgrender/tests/PlayerDoubles.h"
#include "device/telvora/TelvoraMain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <pwd.h>
#include <thread>

using namespace telvoratest;

namespace {

// Another account than the player's: the tests run as root, which is the player's account here.
constexpr const char* kOther = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// The shipped policy with the player's account replaced by the test's own (root).
std::string policyFor(const Scratch& dir)
{
    std::string text = readFile(QOV_DBUS_POLICY);
    std::string from = "user=\"telvora\"";
    // The quotes are part of the match, so only a whole user attribute is replaced, and only the
    // first one. A policy without it is written unchanged.
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), "user=\"root\"");
    return dir.write("player.conf", text);
}

// The parameter is true for the strict bus and false for the open one. TearDown also runs after a
// skip or a failed assertion in SetUp, so it checks for what may not have been made.
class TelvoraDBusAPITest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || !have("dbus-daemon") || !have("gdbus") || !have("setpriv"))
            GTEST_SKIP() << "needs root, dbus-daemon, gdbus and setpriv";
        strict = GetParam();
        bus = std::make_unique<PrivateBus>(strict, strict ? std::vector<std::string>{policyFor(files)}
                                                          : std::vector<std::string>{});
        ASSERT_TRUE(bus->ok());
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
        svgrendertest::initEngineNames();
        g_refMainContext.reset(g_main_context_new());
        // GLib delivers method calls and name callbacks to the context that is the thread's
        // default when they are registered. This must therefore come before the export and the
        // name request below, or iterating this context would never dispatch them.
        g_main_context_push_thread_default(g_refMainContext.get());

        ResourceFactoryConfig cfg;
        cfg.tempDir = files.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "");
        SVGPlayerConfig c(nullptr, factory.get(), true);
        std::filesystem::create_directories(files.file("shots"));
        // Snapshot names are taken relative to this file's folder: a request for 's.png' ends up
        // as shots/s.png.
        c.screenshotPath = URI::fromFileName(files.file("shots/last.jpg"));
        auto r = std::make_unique<svgrendertest::FakeRender>(factory.get());
        g_pPlayer = std::make_unique<SVGPlayer>(nullptr, &display, c, factory.get(), std::move(r), nullptr);
        ASSERT_TRUE(g_pPlayer->startPlay(PlayNormal, true));
        // The global's deleter receives a void pointer, so the cast back to DBusAPI is needed for
        // the destructor to run.
        g_pDBusTelvoraAPI.reset(makeTelvoraDBusAPI().release(), [](void* p) { delete static_cast<DBusAPI*>(p); });
        // A connection of its own: GLib's shared system-bus connection would outlive this bus.
        GError* error = nullptr;
        // MESSAGE_BUS_CONNECTION makes GLib say Hello to the daemon; without it the connection has
        // no unique name and cannot own another.
        connection = g_dbus_connection_new_for_address_sync(
            bus->address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(connection, nullptr) << (error ? error->message : "");
        // Called by hand because g_bus_own_name_on_connection has no bus-acquired callback. It
        // runs before the name is requested, so the objects are there once a caller can reach the
        // name.
        on_bus_acquired(connection, kTelvoraBusName, nullptr);
        ownerId = g_bus_own_name_on_connection(
            connection, kTelvoraBusName, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer d) { static_cast<TelvoraDBusAPITest*>(d)->named = 1; },
            [](GDBusConnection*, const gchar*, gpointer d) { static_cast<TelvoraDBusAPITest*>(d)->named = -1; },
            this, nullptr);
        // Waits for either callback: 1 means acquired, -1 lost. The iteration does not block, so
        // the loop ends after 5000 rounds of at least 1 ms, about 5 s, even when nothing arrives.
        for (int i = 0; i < 5000 && named == 0; ++i)
            g_main_context_iteration(g_refMainContext.get(), FALSE), g_usleep(1000);
        ASSERT_EQ(named, 1);
    }
    void TearDown() override
    {
        // Zero when SetUp never got this far or a test already released the name. It has to happen
        // while the connection is still open.
        if (ownerId)
            g_bus_unown_name(ownerId);
        g_pObjectManagerServer.reset();
        if (g_pPlayer)
            g_pPlayer->stopPlay();
        g_pPlayer.reset();
        g_pDBusTelvoraAPI.reset();
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (g_refMainContext) {
            // Runs what the steps above left pending in the context before it is popped and
            // released. The pop must come from the thread that pushed it.
            while (g_main_context_iteration(g_refMainContext.get(), FALSE)) {
            }
            g_main_context_pop_thread_default(g_refMainContext.get());
            g_refMainContext.reset();
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // Runs a command while the main context serves the bus, as the player's main loop does.
    Outcome serve(const std::string& command)
    {
        // The command blocks until the player replies, and the reply needs this thread; calling
        // run() here directly would leave both waiting. Joining stderr to the output lets tests
        // search gdbus's error text in `out`.
        auto done = std::async(std::launch::async, [command] { return run(command + " 2>&1"); });
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            g_main_context_iteration(g_refMainContext.get(), FALSE);
        return done.get();
    }
    // `args` is raw shell text: "\"'s.png'\"" loses its outer quotes in the shell and reaches
    // gdbus as 's.png', a string literal in its syntax. `as` is a command prefix such as kOther,
    // empty for the test's own account.
    Outcome call(const std::string& method, const std::string& args, const char* as = "")
    {
        return serve(std::string(as) + "env DBUS_SYSTEM_BUS_ADDRESS=" + quote(bus->address()) +
                     " gdbus call --system -d com.morvanel.telvora -o /com/morvanel/QovPlayer/Telvora -m "
                     "com.morvanel.QovPlayer.Telvora1.Player." +
                     method + " " + args);
    }

    // Declared before the bus and the factory and so destroyed after them; the folder holds the
    // policy file and the temporary folder they were given.
    Scratch files;
    bool strict = true;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<ResourceFactory> factory;
    svgrendertest::FakeDisplay display;
    GDBusConnection* connection = nullptr;
    guint ownerId = 0;
    int named = 0;
};

TEST_P(TelvoraDBusAPITest, aSnapshotRequestAnswersWithTheSizeAndTheFileWritten)
{
    Outcome r = call("RequestSnapshot", "\"'s.png'\"");
    // The folder is resolved first, so a link somewhere in the scratch path does not make the
    // comparison fail.
    std::string written = std::filesystem::weakly_canonical(files.file("shots")).string() + "/s.png";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "(uint32 32, uint32 16, '" + written + "')\n");
    EXPECT_EQ(run("pngcheck -q " + quote(written)).status, 0);
}

TEST_P(TelvoraDBusAPITest, namesOutsideTheSnapshotFolderFailWithoutAFile)
{
    // One name climbs out and one is absolute. From shots/, the first would land at escape.png in
    // the scratch folder, which is checked at the end.
    for (const char* name : {"'../escape.png'", "'/tmp/abs-escape.png'"}) {
        Outcome r = call("RequestSnapshot", std::string("\"") + name + "\"");
        EXPECT_NE(r.status, 0) << name;
        EXPECT_NE(r.out.find("Snapshot failed"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(files.file("escape.png")));
}

TEST_P(TelvoraDBusAPITest, reloadAndRotateAnswerWithAnEmptyReply)
{
    Outcome r = call("ReloadConfiguration", "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "()\n");
    r = call("RotateLogs", "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "()\n");
}

TEST_P(TelvoraDBusAPITest, withoutAPlayerASnapshotIsRefusedAndAReloadStillSucceeds)
{
    // Only the player goes; the name and the exported objects stay, so the call still arrives and
    // the refusal comes from the interface's own handler.
    g_pPlayer->stopPlay();
    g_pPlayer.reset();
    Outcome r = call("RequestSnapshot", "\"'s.png'\"");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("com.morvanel.QovPlayer.Telvora1.Player.Error.Failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Player is not running"), std::string::npos) << r.out;
    EXPECT_EQ(call("ReloadConfiguration", "").out, "()\n");
}

TEST_P(TelvoraDBusAPITest, anotherUserCanNeitherCallTheInterfaceNorWriteASnapshot)
{
    // With the shipped policy the bus refuses the call; on a bus without it the player does.
    for (const char* method : {"RequestSnapshot \"'other.png'\"", "ReloadConfiguration", "RotateLogs"}) {
        std::string m = method;
        // Splits at the first space: "RequestSnapshot 'x'" gives the method and its argument,
        // while a method without arguments yields npos and is taken whole.
        size_t sp = m.find(' ');
        Outcome r = call(m.substr(0, sp), sp == std::string::npos ? "" : m.substr(sp + 1), kOther);
        EXPECT_NE(r.status, 0) << method;
        EXPECT_NE(r.out.find("AccessDenied"), std::string::npos) << r.out;
        // AccessDenied appears in both refusals, so the player's own wording is what shows that
        // it, and not the bus, refused.
        if (!strict) {
            EXPECT_NE(r.out.find("Caller is not allowed"), std::string::npos) << r.out;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(files.file("shots/other.png")));
}

TEST_P(TelvoraDBusAPITest, anotherUserCannotOwnTheNameUnderTheShippedPolicy)
{
    if (!strict)
        GTEST_SKIP() << "only the shipped policy restricts the name";
    // While the player holds the name, and once it has let it go.
    for (int round = 0; round < 2; ++round) {
        // Flags 6 are replace existing (2) and do not queue (4). A name that is merely taken gives
        // a normal reply and prints "owned 3"; "refused" is printed only for an error, so the
        // policy's denial cannot be confused with a name in use.
        Outcome r = serve(std::string(kOther) + "env DBUS_SYSTEM_BUS_ADDRESS=" + quote(bus->address()) +
                          " /usr/bin/python3 -c " +
                          quote("from gi.repository import Gio, GLib\n"
                                "c = Gio.bus_get_sync(Gio.BusType.SYSTEM)\n"
                                "try:\n"
                                "  r = c.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',"
                                " 'org.freedesktop.DBus', 'RequestName', GLib.Variant('(su)',"
                                " ('com.morvanel.telvora', 6)), None, 0, 5000, None)\n"
                                "  print('owned', r.unpack()[0])\n"
                                "except GLib.Error as e:\n"
                                "  print('refused', e.message)\n"));
        EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("AccessDenied"), std::string::npos) << r.out;
        // Lets the name go after the first round, so the second asks for a free one. Clearing the
        // id keeps the second round and TearDown from releasing it again.
        if (ownerId)
            g_bus_unown_name(ownerId);
        ownerId = 0;
    }
}

TEST_P(TelvoraDBusAPITest, theNameCannotBeTakenOverByAnotherConnectionOfThePlayersAccount)
{
    // Owned without allowing replacement: a second owner asking to replace only queues.
    Outcome r = serve("env DBUS_SYSTEM_BUS_ADDRESS=" + quote(bus->address()) + " /usr/bin/python3 -c " +
                      quote("from gi.repository import Gio, GLib\n"
                            "c = Gio.bus_get_sync(Gio.BusType.SYSTEM)\n"
                            "r = c.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',"
                            " 'org.freedesktop.DBus', 'RequestName', GLib.Variant('(su)',"
                            " ('com.morvanel.telvora', 2 | 4)), None, 0, 5000, None)\n"
                            "print('reply', r.unpack()[0])\n"));
    // 3: DBUS_REQUEST_NAME_REPLY_EXISTS; 1 would mean the name was taken over.
    EXPECT_EQ(r.out, "reply 3\n");
    // Losing the name would have set this to -1 through the callback, which serve() gives the
    // chance to run.
    EXPECT_EQ(named, 1);
}

TEST_P(TelvoraDBusAPITest, aSnapshotStillQueuedWhenTheControllerGoesIsAnsweredWithFailure)
{
    // A controller whose thread never runs keeps the request queued until it is deleted.
    g_pPlayer->stopPlay();
    SVGPlayerConfig c(nullptr, factory.get(), true);
    // Built but never started with startPlay, so nothing takes actions off its queue.
    g_pPlayer = std::make_unique<SVGPlayer>(nullptr, &display, c, factory.get(),
                                            std::make_unique<svgrendertest::FakeRender>(factory.get()), nullptr);
    // serve() does not fit here: between iterations the loop below must also look into the
    // player's queue.
    auto done = std::async(std::launch::async, [this] {
        return run("env DBUS_SYSTEM_BUS_ADDRESS=" + quote(bus->address()) +
                   " gdbus call --system -d com.morvanel.telvora -o /com/morvanel/QovPlayer/Telvora -m "
                   "com.morvanel.QovPlayer.Telvora1.Player.RequestSnapshot \"'late.png'\" 2>&1");
    });
    // Serve until the request is queued (taken out and put back to see it), then let the
    // controller go.
    for (int i = 0; i < 20000 && g_pPlayer; ++i) {
        g_main_context_iteration(g_refMainContext.get(), FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // getAction removes what it returns, so the action is put back before the player is
        // destroyed; otherwise it would not be in the queue that the destruction has to answer
        // for. The reset also ends the loop.
        if (std::unique_ptr<SVGPlayer::Action> queued = g_pPlayer->getAction()) {
            g_pPlayer->postAction(std::move(queued));
            g_pPlayer.reset();
        }
    }
    ASSERT_FALSE(g_pPlayer) << "the request never arrived";
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(g_refMainContext.get(), FALSE);
    Outcome r = done.get();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Snapshot failed"), std::string::npos) << r.out;
}

TEST_P(TelvoraDBusAPITest, aSecondBusAcquisitionExportsAFreshSetAndReleasesTheOldOne)
{
    GDBusObjectManagerServer* first = static_cast<GDBusObjectManagerServer*>(g_pObjectManagerServer.get());
    // Keeps the old server alive past its release by the global. Its address then cannot be reused
    // by the new server, which would spoil the comparison, and its count can still be read.
    g_object_ref(first);
    on_bus_acquired(connection, kTelvoraBusName, nullptr);
    EXPECT_NE(g_pObjectManagerServer.get(), static_cast<void*>(first));
    // Only the reference taken here is left on the old server.
    EXPECT_EQ(G_OBJECT(first)->ref_count, 1u);
    g_object_unref(first);
    // Shows that the new set really answers, not just that the pointer changed.
    EXPECT_EQ(call("ReloadConfiguration", "").out, "()\n");
}

INSTANTIATE_TEST_SUITE_P(Buses, TelvoraDBusAPITest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "shippedPolicy" : "openBus"); });

} // namespace
