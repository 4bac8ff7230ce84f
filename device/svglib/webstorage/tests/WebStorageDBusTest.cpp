#include "device/svglib/webstorage/SVGDBusAPI.h"

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/tests/PlayerBus.h"
#include "device/svglib/webstorage/StlWebStore.h"

#include <gtest/gtest.h>

using us = std::chrono::microseconds;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kLocal = "/com/morvanel/QovPlayer/LocalStorage";
constexpr const char* kSession = "/com/morvanel/QovPlayer/SessionStorage";
constexpr const char* kIface = "com.morvanel.QovPlayer.WebStorage1.WebStorage.";
const URI::Origin kOrigin("https", "example.org", 443);

struct Announcements : SharedVar::Client {
    using Client::Client;
    ~Announcements() override { unsubscribeAll(); }
    bool push(SharedVar::UpdateType type, int64_t ts, const SharedVar::URI& uri, const std::string& value) override
    {
        got.push_back(uri.name + "=" + value + "@" + std::to_string(ts));
        return Client::push(type, ts, uri, value);
    }
    Strings got;
};

class WebStorageDBusTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!playerbus::usable())
            GTEST_SKIP() << "needs root, dbus-daemon, gdbus and setpriv";
        api->setLocalStore(&local);
        api->setSessionStore(&session);
        api->setSharedVarServer(&vars);
        for (const char* k : {"k", "n", "c"})
            subscriber.subscribe(SharedVar::URI::local(k));
        bus = std::make_unique<playerbus::PlayerBus>(true, std::vector<DBusAPI*>{api.get()});
        ASSERT_TRUE(bus->ok());
    }
    std::string call(const std::string& path, const std::string& method, const std::string& args,
                     const std::string& as = std::string())
    {
        telvoratest::Outcome r = bus->call(path, kIface + method, args, as);
        return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    }

    std::unique_ptr<svg::DBusAPI> api = svg::DBusAPI::make();
    svg::StlWebStore local{kOrigin, svg::WEBSTORAGE_LOCAL, 64};
    svg::StlWebStore session{kOrigin, svg::WEBSTORAGE_SESSION, 64};
    SharedVar::Server vars;
    Announcements subscriber{&vars};
    std::unique_ptr<playerbus::PlayerBus> bus;
};

} // namespace

TEST_P(WebStorageDBusTest, theEightMethodsAnswerWithTheStoresItemsAndAnnounceChanges)
{
    const std::string path = GetParam();
    svg::StlWebStore& store = path == kLocal ? local : session;
    struct Row {
        const char* method;
        const char* args;
        const char* reply;
    };
    const Row rows[] = {
        {"Get", "k", "(false, '', int64 0)"},
        {"List", "", "(@as [],)"},
        {"Dump", "", "(@a{s(sx)} {},)"},
        {"Set", "k v 'int64 100'", "(true, '', int64 0)"},
        {"Set", "k w 'int64 200'", "(false, 'v', int64 100)"},
        {"Get", "k", "(true, 'w', int64 200)"},
        {"Create", "k x 'int64 300'", "(false, 'w', int64 200)"},
        {"Create", "c x 'int64 300'", "(true, '', int64 0)"},
        {"SetIf", "k W y 'int64 400'", "(true, false, 'w', int64 200)"},
        {"SetIf", "k w y 'int64 400'", "(true, true, 'w', int64 200)"},
        {"SetIf", "absent '' y 'int64 400'", "(false, false, '', int64 0)"},
        {"Remove", "absent 'int64 500'", "(false, '', int64 0)"},
        {"Remove", "c 'int64 500'", "(true, 'x', int64 300)"},
        {"List", "", "(['k'],)"},
        {"Dump", "", "({'k': ('y', int64 400)},)"},
        // Over the area's 64 bytes: refused, nothing announced.
        {"Set", "n zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz 'int64 1'",
         "Error: GDBus.Error:com.morvanel.QovPlayer.WebStorage1.WebStorage.Error.Failed: Variable store failed"},
        {"Create", "n zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz 'int64 1'",
         "Error: GDBus.Error:com.morvanel.QovPlayer.WebStorage1.WebStorage.Error.Failed: Variable creation failed"},
        {"Clear", "", "()"},
        {"List", "", "(@as [],)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(call(path, r.method, r.args), r.reply) << r.method << " " << r.args;
    EXPECT_EQ(store.length(), 0);
    // Clear announces every removed key empty, so subscribers do not keep (or write back) them.
    ASSERT_GE(subscriber.got.size(), 6u);
    EXPECT_EQ(Strings(subscriber.got.begin(), subscriber.got.begin() + 5),
              (Strings{"k=v@100", "k=w@200", "c=x@300", "k=y@400", "c=@500"}));
    EXPECT_EQ(subscriber.got.back().substr(0, 3), "k=@");
}

TEST_P(WebStorageDBusTest, withoutAStoreEveryCallAnswersAsNothingIsThere)
{
    api->setLocalStore(nullptr);
    api->setSessionStore(nullptr);
    const std::string path = GetParam();
    const std::string failed = "Error: GDBus.Error:com.morvanel.QovPlayer.WebStorage1.WebStorage.Error.Failed: ";
    EXPECT_EQ(call(path, "Set", "k v 'int64 1'"), failed + "Variable store failed");
    EXPECT_EQ(call(path, "Create", "k v 'int64 1'"), failed + "Variable creation failed");
    EXPECT_EQ(call(path, "Get", "k"), "(false, '', int64 0)");
    EXPECT_EQ(call(path, "SetIf", "k '' v 'int64 1'"), "(false, false, '', int64 0)");
    EXPECT_EQ(call(path, "Remove", "k 'int64 1'"), "(false, '', int64 0)");
    EXPECT_EQ(call(path, "List", ""), "(@as [],)");
    EXPECT_EQ(call(path, "Dump", ""), "(@a{s(sx)} {},)");
    EXPECT_EQ(call(path, "Clear", ""), "()");
    EXPECT_TRUE(subscriber.got.empty());
}

TEST_P(WebStorageDBusTest, timestampZeroIsNowForWritesAndStaysZeroForRemove)
{
    const std::string path = GetParam();
    const int64_t before = std::chrono::duration_cast<us>(std::chrono::system_clock::now().time_since_epoch()).count();
    call(path, "Set", "k v 'int64 0'");
    std::string v;
    us ts{0};
    ASSERT_TRUE((path == kLocal ? local : session).get("k", v, ts));
    EXPECT_GE(ts.count(), before);
    subscriber.got.clear();
    EXPECT_EQ(call(path, "Remove", "k 'int64 0'"), "(true, 'v', int64 " + std::to_string(ts.count()) + ")");
    EXPECT_EQ(subscriber.got, Strings{"k=@0"});
}

INSTANTIATE_TEST_SUITE_P(Objects, WebStorageDBusTest, ::testing::Values(kLocal, kSession),
                         [](const auto& info) { return std::string(info.param == kLocal ? "local" : "session"); });

TEST(WebStorageDBusAccessTest, otherUsersAreDeniedAndThePlayersGroupGetsWebStorageButNotThePlayer)
{
    if (!playerbus::usable())
        GTEST_SKIP() << "needs root, dbus-daemon, gdbus and setpriv";
    std::unique_ptr<svg::DBusAPI> api = svg::DBusAPI::make();
    svg::StlWebStore local{kOrigin, svg::WEBSTORAGE_LOCAL, 0};
    api->setLocalStore(&local);
    api->setAllowedGroup(100);
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "shipped policy" : "open bus: the handlers' own check");
        playerbus::PlayerBus bus(strict, {api.get()});
        ASSERT_TRUE(bus.ok());
        telvoratest::Outcome r = bus.call(kLocal, std::string(kIface) + "Get", "k", playerbus::kNobody);
        EXPECT_NE(r.out.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << r.out;
        r = bus.call(kLocal, std::string(kIface) + "Set", "k v 'int64 1'", playerbus::kMember);
        EXPECT_EQ(r.out, "(true, '', int64 0)\n");
        if (strict) {
            r = bus.call("/com/morvanel/QovPlayer/Telvora", "com.morvanel.QovPlayer.Telvora1.Player.RotateLogs", "",
                         playerbus::kMember);
            EXPECT_NE(r.out.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << r.out;
        }
        local.clear();
    }
    api->setAllowedGroup(static_cast<gid_t>(-1));
    playerbus::PlayerBus open(false, {api.get()});
    ASSERT_TRUE(open.ok());
    telvoratest::Outcome r = open.call(kLocal, std::string(kIface) + "Get", "k", playerbus::kMember);
    EXPECT_NE(r.out.find("AccessDenied"), std::string::npos) << "no group allowed: members are others too";
}
