/*
 * Drives the D-Bus face of the shared variables over a private bus, with the real server behind it
 * in the same process. Calls come from gdbus, a new connection each time, or from a python client
 * that stays connected and writes what it receives to a file. The tests make a change through
 * either side, then serve the bus until the expected line shows up in that file or in the log.
 * Nothing is answered unless the bus is being served, so waiting goes through the bus object.
 */
#include "device/sharedvar/SharedVarDBusAPI.h"

#include "PlayerBus.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using Strings = std::vector<std::string>;

namespace {

constexpr const char* kPath = "/com/morvanel/QovPlayer/SharedVar";
constexpr const char* kIface = "com.morvanel.QovPlayer.SharedVar1.Server.";
// What gdbus prints before the message of a failed call. Standard error is joined to the output,
// so the tests can compare the whole text.
const std::string kFailed = "Error: GDBus.Error:com.morvanel.QovPlayer.SharedVar1.Server.Error.Failed: ";

// Opens the file afresh on each call, because the client keeps adding to it. A file that does not
// exist yet reads as empty.
std::string text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SharedVarDBusAPITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // After a skip TearDown still runs, with no bus made; that is why it tests the pointer.
        if (!playerbus::usable() || access(qovtest::kPython3, X_OK) != 0)
            GTEST_SKIP() << "needs root, dbus-daemon, gdbus, setpriv and python3";
        api->setServer(&server);
        bus = std::make_unique<playerbus::PlayerBus>(true, std::vector<DBusAPI*>{api.get()});
        ASSERT_TRUE(bus->ok());
    }
    void TearDown() override
    {
        peer.stop();
        // The clients go while the bus's context still runs: their proxies' signal subscriptions
        // free their data on that context (the bus drains it when it goes).
        api->setServer(nullptr);
        if (bus)
            bus->serveUntil([] { return true; });
    }
    // Strips the trailing newlines. For output that is empty or only newlines the search gives
    // npos, and npos + 1 wraps to 0, so the result is empty.
    std::string call(const std::string& method, const std::string& args, const std::string& as = std::string())
    {
        telvoratest::Outcome r = bus->call(kPath, kIface + method, args, as);
        return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    }
    // Starts the python client on the names; its client id once it is ready (0 when it is not).
    uint64_t startClient(const Strings& names)
    {
        // Kept in the fixture because clientWrote and the tests read the same file later.
        out = bus->files().file("client.out");
        std::vector<std::string> argv{qovtest::kPython3, std::string(QOV_TEST_DATA) + "/sharedvar_dbus_client.py",
                                      bus->address(), out};
        argv.insert(argv.end(), names.begin(), names.end());
        peer.start(argv, bus->files().file("client.log"));
        uint64_t id = 0;
        // Also ends when the client has exited, so a failed start does not use up the full
        // time-out.
        bus->serveUntil([&] {
            std::istringstream lines(text(out));
            for (std::string l; std::getline(lines, l);)
                if (l.rfind("ready ", 0) == 0)
                    id = std::stoull(l.substr(6));
            return id != 0 || peer.exited();
        });
        return id;
    }
    // Serves the bus until the client wrote `line`.
    bool clientWrote(const std::string& line)
    {
        // The added newline anchors the end of the line: "k=later@200" cannot match
        // "k=later@2000". The whole file is searched, so a line written earlier counts too.
        return bus->serveUntil([&] { return text(out).find(line + "\n") != std::string::npos; });
    }

    // Destruction runs from the bottom up: the client process, then the bus that exports the API
    // object, then that object, and the server it points to last.
    SharedVar::Server server;
    std::unique_ptr<SharedVar::DBusAPI> api = SharedVar::DBusAPI::make();
    std::unique_ptr<playerbus::PlayerBus> bus;
    qovtest::ChildProcess peer;
    std::string out;
};

} // namespace

TEST_F(SharedVarDBusAPITest, aClientObjectReceivesUpdatesAlsoForValuesFromBeforeItsProxy)
{
    const SharedVar::URI k = SharedVar::URI::local("k");
    SharedVar::Client keeper(&server); // keeps the record, so the value is known before the client comes
    keeper.subscribe(k);
    server.update(nullptr, nullptr, SharedVar::Value, 1000, k, "early", false);
    // The second Subscribe of the same variable is refused and leaves the first one's name.
    const uint64_t id = startClient({"k", "k", "j"});
    ASSERT_EQ(id, 1u) << text(out) << telvoratest::readFile(bus->files().file("client.log"));
    EXPECT_NE(text(out).find("refused k: Cannot subscribe"), std::string::npos) << text(out);
    EXPECT_TRUE(clientWrote("update k=early@1000")) << text(out);

    // Id 0 stands for no registered client; Update and CompareUpdate accept it.
    EXPECT_EQ(call("Update", "0 k later 'int64 2000'"), "()") << "anonymous";
    EXPECT_TRUE(clientWrote("update k=later@2000")) << text(out);
    // Events never reach D-Bus clients; the next value does.
    server.update(nullptr, nullptr, SharedVar::Event, 2500, k, "an event", false);
    // The variable "j" has no value yet, and the empty expectation matches that.
    EXPECT_EQ(call("CompareUpdate", "0 j '' created 'int64 3000'"), "()");
    EXPECT_TRUE(clientWrote("update j=created@3000")) << text(out);
    // The event was sent before the change to "j", whose line has already arrived, so the event is
    // not merely late.
    EXPECT_EQ(text(out).find("an event"), std::string::npos);

    // Another caller cannot use this client.
    const std::string ids = std::to_string(id);
    // The id exists but belongs to the python client's connection; gdbus calls from another one.
    EXPECT_EQ(call("Subscribe", ids + " x"), kFailed + "Client is not owned by caller");
    EXPECT_EQ(call("Update", ids + " k stolen 'int64 4000'"), kFailed + "Client is not owned by caller");
    std::string v;
    int64_t ts = 0;
    // Stamp 4000 is newer than 2000, so the update would have won had it reached the server.
    ASSERT_TRUE(server.getCurrent("k", v, ts));
    EXPECT_EQ(v, "later");
}

TEST_F(SharedVarDBusAPITest, theCallsAnswerTheirErrors)
{
    struct Row {
        const char* method;
        const char* args;
        std::string reply;
    };
    // Id 0 is refused where a registered client is needed, yet taken by Update in the last row. No
    // client has been added, so 7 and 9 are unknown.
    const Row rows[] = {
        {"RemoveClient", "0", kFailed + "Invalid client id"},
        {"Subscribe", "0 k", kFailed + "Invalid client id"},
        {"Unsubscribe", "7 k", kFailed + "Invalid client id"},
        {"Update", "9 k v 'int64 1'", kFailed + "Invalid client id"},
        {"CompareUpdate", "9 k '' v 'int64 1'", kFailed + "Invalid client id"},
        {"Update", "0 k v 'int64 1'", "()"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(call(r.method, r.args), r.reply) << r.method;
    api->setServer(nullptr);
    EXPECT_EQ(call("AddClient", "/c"), kFailed + "No server");
    EXPECT_EQ(call("Update", "0 k v 'int64 1'"), kFailed + "Cannot update");
    api->setServer(&server);
    // The failed AddClient used up no id.
    EXPECT_EQ(call("AddClient", "/c"), "(uint64 1,)");
}

TEST_F(SharedVarDBusAPITest, aClientThatLeftTheBusIsDroppedAtTheNextChange)
{
    LogCapture log("qov.sharedvar");
    const uint64_t id = startClient({"k"});
    ASSERT_NE(id, 0u);
    peer.stop();
    server.update(nullptr, nullptr, SharedVar::Value, 5000, SharedVar::URI::local("k"), "after", false);
    bool lost = false;
    bus->serveUntil([&] {
        // Either message will do, so the test does not depend on how the departure is noticed.
        for (const std::string& l : log.lines())
            lost = lost || (l.find("dbus client '/client' lost: ") != std::string::npos ||
                            l.find("dbus client '/client' vanished") != std::string::npos);
        return lost;
    });
    EXPECT_TRUE(lost);
    EXPECT_EQ(call("RemoveClient", std::to_string(id)), kFailed + "Invalid client id");
}

TEST_F(SharedVarDBusAPITest, aNewServerClosesTheClientsOfTheOldOne)
{
    const uint64_t id = startClient({"k"});
    ASSERT_NE(id, 0u);
    // Clients that come over D-Bus are not counted as TCP clients.
    EXPECT_EQ(server.tcpClientCount(), 0u);
    SharedVar::Server other;
    api->setServer(&other);
    // The old server no longer has the client's subscription.
    server.update(nullptr, nullptr, SharedVar::Value, 6000, SharedVar::URI::local("k"), "old server", false);
    bus->serveUntil([] { return true; });
    EXPECT_EQ(text(out).find("old server"), std::string::npos);
    // The second server is local to this test and is gone before TearDown, so the API object must
    // let go of it here.
    api->setServer(&server);
}

TEST_F(SharedVarDBusAPITest, otherUsersAreDeniedAndThePlayersGroupMayRegister)
{
    // The same group that kMember carries and that the bus policy names as "users".
    api->setAllowedGroup(100);
    // Typed arguments: the group may not introspect the player.
    const std::string path = "\"objectpath '/c'\"";
    EXPECT_NE(call("AddClient", path, playerbus::kNobody).find("org.freedesktop.DBus.Error.AccessDenied"),
              std::string::npos);
    // Id 1 also shows that the denied call before it used up none.
    EXPECT_EQ(call("AddClient", path, playerbus::kMember), "(uint64 1,)");
    EXPECT_EQ(call("Update", "'uint64 0' k v 'int64 1'", playerbus::kMember), "()");
}
