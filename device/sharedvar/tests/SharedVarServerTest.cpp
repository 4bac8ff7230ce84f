// The rules of the server: timestamps, events, loopback, first values, compare-and-set, the Store
// merge and remote variables with links off. The server is not started: every rule runs on the
// caller's thread.
#include "device/sharedvar/tests/SharedVarTestSupport.h"

using SharedVar::Event;
using SharedVar::Value;
using svtest::MapStore;
using svtest::RecordingClient;
using VarURI = SharedVar::URI;

namespace {

const VarURI kX = VarURI::local("x");
const VarURI kEvents = VarURI::local(SharedVar::kEventsName);

// One server, with or without a Store, and two recording clients.
class ServerRules : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            server.setStore(&store);
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        server.setStore(nullptr);
    }
    bool withStore() const { return GetParam(); }

    SharedVar::Server server;
    MapStore store;
    std::unique_ptr<RecordingClient> a = std::make_unique<RecordingClient>(&server);
    std::unique_ptr<RecordingClient> b = std::make_unique<RecordingClient>(&server);
};

std::vector<std::string> values(RecordingClient& c)
{
    return c.values();
}

} // namespace

TEST_P(ServerRules, anEqualTimestampIsAcceptedAndAnOlderOneDropped)
{
    a->subscribe(kX);
    struct {
        int64_t ts;
        const char* value;
        bool fromStore;
        bool delivered;
    } steps[] = {
        {100, "a", false, true},
        {100, "b", false, true},  // same stamp: accepted
        {50, "old", false, false}, // older: dropped
        {50, "store", true, true}, // older but from the Store: accepted
        {60, "after", false, true},
    };
    std::vector<std::string> want;
    for (const auto& s : steps) {
        int writes = store.writes;
        server.update(nullptr, nullptr, Value, s.ts, kX, s.value, s.fromStore);
        if (s.delivered)
            want.push_back(s.value);
        EXPECT_EQ(values(*a), want) << s.value;
        bool written = withStore() && s.delivered && !s.fromStore;
        EXPECT_EQ(store.writes, writes + (written ? 1 : 0)) << s.value;
    }
    std::string v;
    int64_t ts = 0;
    ASSERT_TRUE(server.getCurrent("x", v, ts));
    EXPECT_EQ(v, "after");
    EXPECT_EQ(ts, 60);
}

TEST_P(ServerRules, anEventReachesTheEventSubscribersUnderItsNameAndIsWrittenToTheStoreUnderIt)
{
    if (withStore())
        store.items["click"] = {"kept", 7};
    a->subscribe(kEvents);
    b->subscribe(VarURI::local("click"));
    int writes = store.writes;
    server.update(nullptr, nullptr, Event, 10, VarURI::local("click"), "detail", false);
    std::vector<svtest::Pushed> got = a->pushed();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, Event);
    EXPECT_EQ(got[0].uri, VarURI::local("click"));
    EXPECT_EQ(got[0].value, "detail");
    // Not a value of "click": neither its subscribers nor its record see it.
    std::vector<std::string> bValues;
    for (const auto& p : b->pushed())
        bValues.push_back(p.value);
    EXPECT_EQ(bValues, withStore() ? std::vector<std::string>{"kept"} : std::vector<std::string>{});
    std::string v;
    int64_t ts = 0;
    EXPECT_EQ(server.getCurrent("click", v, ts), withStore());
    if (withStore()) {
        EXPECT_EQ(v, "kept") << "the record keeps the value it was seeded with";
        EXPECT_EQ(ts, 7);
    }
    // The Store holds the last event text under the event's name, with the event's time.
    EXPECT_EQ(store.writes, writes + (withStore() ? 1 : 0));
    if (withStore()) {
        EXPECT_EQ(store.items["click"].first, "detail");
        EXPECT_EQ(store.items["click"].second, 10);
    }
    // An older event is not dropped: events carry no state to protect, and it is written as well.
    server.update(nullptr, nullptr, Event, 5, VarURI::local("click"), "earlier", false);
    EXPECT_EQ(a->pushed().size(), 2u);
    if (withStore()) {
        EXPECT_EQ(store.items["click"].first, "earlier");
        EXPECT_EQ(store.writes, writes + 2);
    }
    // An event the Store itself reported is not written back.
    server.update(nullptr, nullptr, Event, 20, VarURI::local("click"), "stored", true);
    EXPECT_EQ(store.writes, writes + (withStore() ? 2 : 0));
}

// An event on a local name that nobody subscribes to still reaches the Store.
TEST_P(ServerRules, anEventNobodyWatchesIsStillWrittenToTheStore)
{
    server.update(nullptr, nullptr, Event, 30, VarURI::local("touch"), "x=1", false);
    EXPECT_EQ(store.writes, withStore() ? 1 : 0);
    if (withStore()) {
        EXPECT_EQ(store.items["touch"].first, "x=1");
    }
}

TEST_P(ServerRules, theOriginatorGetsItsOwnChangeOnlyWithLoopback)
{
    a->subscribe(kX);
    b->subscribe(kX);
    a->update(kX, "mine", 100);
    EXPECT_TRUE(values(*a).empty());
    EXPECT_EQ(values(*b), std::vector<std::string>{"mine"});
    a->setLoopback(true);
    a->update(kX, "again", 101);
    EXPECT_EQ(values(*a), std::vector<std::string>{"again"});
}

TEST_P(ServerRules, aNewSubscriberGetsTheKnownValueAtOnce)
{
    a->subscribe(kX);
    server.update(nullptr, nullptr, Value, 123, kX, "known", false);
    b->subscribe(kX);
    std::vector<svtest::Pushed> got = b->pushed();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, Value);
    EXPECT_EQ(got[0].ts, 123);
    EXPECT_EQ(got[0].value, "known");
    // And updateMe sends it again on request.
    b->updateMe(kX);
    EXPECT_EQ(b->pushed().size(), 2u);
}

TEST_P(ServerRules, theLastUnsubscribeForgetsTheValue)
{
    a->subscribe(kX);
    server.update(nullptr, nullptr, Value, 100, kX, "v", false);
    a->unsubscribe(kX);
    b->subscribe(kX);
    // With a Store the value is read back from it; without one it is gone.
    EXPECT_EQ(values(*b), withStore() ? std::vector<std::string>{"v"} : std::vector<std::string>{});
    std::string v;
    int64_t ts = 0;
    EXPECT_EQ(server.getCurrent("x", v, ts), withStore());
}

TEST_P(ServerRules, compareAndSetDeliversTheWinnerToEveryoneAndTheCurrentValueToTheLoser)
{
    a->subscribe(kX);
    b->subscribe(kX);
    // Nothing stored yet: an empty expected value wins.
    a->compareUpdate(kX, "", "first", 100);
    EXPECT_EQ(values(*a), std::vector<std::string>{"first"}); // the requester too
    EXPECT_EQ(values(*b), std::vector<std::string>{"first"});
    // A wrong expectation: the requester alone gets the current value.
    a->clear();
    b->clear();
    b->compareUpdate(kX, "wrong", "second", 200);
    EXPECT_TRUE(values(*a).empty());
    ASSERT_EQ(b->pushed().size(), 1u);
    EXPECT_EQ(b->pushed()[0].value, "first");
    EXPECT_EQ(b->pushed()[0].ts, 100);
    // The right one wins.
    b->clear();
    b->compareUpdate(kX, "first", "second", 300);
    EXPECT_EQ(values(*a), std::vector<std::string>{"second"});
    EXPECT_EQ(values(*b), std::vector<std::string>{"second"});
    if (withStore()) {
        EXPECT_EQ(store.items["x"].first, "second");
    }
}

TEST_P(ServerRules, compareAndSetOfAnUnknownVariableWithAnExpectationDoesNothingOrAnswersTheEmptyRecord)
{
    a->subscribe(kX);
    a->compareUpdate(kX, "something", "v", 100);
    if (withStore()) {
        // The Store has no value: nothing is sent.
        EXPECT_TRUE(a->pushed().empty());
    } else {
        // The record exists without a value: the requester learns that (no stamp, empty text).
        ASSERT_EQ(a->pushed().size(), 1u);
        EXPECT_EQ(a->pushed()[0].ts, -1);
        EXPECT_EQ(a->pushed()[0].value, "");
    }
}

INSTANTIATE_TEST_SUITE_P(StoreOrNot, ServerRules, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "withStore" : "withoutStore"; });

TEST(SharedVarServerTest, setStoreTakesTheNewerSideOfEachRecord)
{
    SharedVar::Server server;
    MapStore store;
    store.items["newer"] = {"from store", 200};
    store.items["older"] = {"stale", 50};
    RecordingClient c(&server);
    c.subscribe(VarURI::local("newer"));
    c.subscribe(VarURI::local("older"));
    c.subscribe(VarURI::local("unknown"));
    server.update(nullptr, nullptr, Value, 100, VarURI::local("newer"), "record", false);
    server.update(nullptr, nullptr, Value, 100, VarURI::local("older"), "record", false);
    c.clear();
    server.setStore(&store);
    std::vector<svtest::Pushed> got = c.pushed();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].uri, VarURI::local("newer"));
    EXPECT_EQ(got[0].value, "from store");
    EXPECT_EQ(got[0].ts, 200);
    EXPECT_EQ(store.items["older"], std::make_pair(std::string("record"), int64_t(100)));
    EXPECT_EQ(store.items.count("unknown"), 0u);
    server.setStore(nullptr);
}

TEST(SharedVarServerTest, getCurrentReadsTheStoreWhenNoRecordHoldsAValue)
{
    SharedVar::Server server;
    MapStore store;
    store.items["s"] = {"stored", 9};
    store.items[SharedVar::kEventsName] = {"never", 9};
    std::string v;
    int64_t ts = 0;
    EXPECT_FALSE(server.getCurrent("s", v, ts));
    server.setStore(&store);
    ASSERT_TRUE(server.getCurrent("s", v, ts));
    EXPECT_EQ(v, "stored");
    EXPECT_EQ(ts, 9);
    EXPECT_FALSE(server.getCurrent(SharedVar::kEventsName, v, ts));
    server.setStore(nullptr);
}

TEST(SharedVarServerTest, withRemoteLinksOffRemoteVariablesDoNothingAndBareNamesAreLocal)
{
    SharedVar::Server server;
    SharedVar::Server::Config cfg;
    cfg.remoteLinksEnabled = false;
    cfg.coapDtlsEnabled = cfg.coapTlsEnabled = false;
    cfg.defaultServer = "player2";
    server.start(cfg); // nothing on: no thread
    EXPECT_FALSE(server.loopStarted());
    EXPECT_EQ(server.getDefaultServer(), "");
    EXPECT_EQ(server.splitName("x").protocol, SharedVar::Local);
    VarURI remote(SharedVar::TCP, "127.0.0.1:1", "x");
    RecordingClient a(&server), b(&server);
    a.subscribe(remote);
    b.subscribe(remote);
    a.update(remote, "v", 100);
    a.compareUpdate(remote, "", "w", 101);
    EXPECT_TRUE(a.pushed().empty());
    EXPECT_TRUE(b.pushed().empty());
    EXPECT_EQ(server.getBridge(SharedVar::TCP, "127.0.0.1:1", false), nullptr);
    server.stop();
}
