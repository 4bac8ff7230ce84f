// The client's queue: one pending value per variable, every event kept (up to the bound), time
// order with pushes of equal stamps in push order, and local changes that lose to newer unread
// ones.
#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/tests/SharedVarTestSupport.h"

#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/OrderedReport.h"

using SharedVar::Event;
using SharedVar::Value;
using VarURI = SharedVar::URI;

namespace {

// One update as it came out of the client, with the URI reduced to its name. Equality covers type,
// stamp, name and value, so comparing two vectors also checks the order of reading.
struct Read {
    SharedVar::UpdateType type;
    int64_t ts;
    std::string name;
    std::string value;
    bool operator==(const Read& o) const
    {
        return type == o.type && ts == o.ts && name == o.name && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const Read& r)
{
    return os << (r.type == Value ? "Value " : "Event ") << r.ts << " " << r.name << "=" << r.value;
}

// Reads until the client has nothing more to give, so the queue is empty afterwards. The expected
// text and the rest of the URI are left out of the result.
std::vector<Read> drain(SharedVar::Client& c)
{
    std::vector<Read> out;
    SharedVar::UpdateType type;
    int64_t ts;
    VarURI uri;
    std::string expected, value;
    while (c.read(type, ts, uri, expected, value))
        out.push_back({type, ts, uri.name, value});
    return out;
}

class Counter : public SharedVar::UpdateNotify {
public:
    void notify() override { ++count; }
    int count = 0;
};

} // namespace

TEST(SharedVarClientTest, theQueueKeepsOneValuePerVariableEveryEventAndPushOrderForEqualStamps)
{
    SharedVar::Server server;
    SharedVar::Client c(&server);
    Counter counter;
    c.setNotify(&counter);
    c.subscribe(VarURI::local("x"));
    c.subscribe(VarURI::local("y"));
    c.push(Value, 10, VarURI::local("x"), "x1");
    c.push(Event, 20, VarURI::local("e"), "e1");
    c.push(Value, 20, VarURI::local("y"), "y1");
    c.push(Event, 20, VarURI::local("e"), "e2");
    c.push(Value, 30, VarURI::local("x"), "x2"); // replaces x1
    c.push(Value, 5, VarURI::local("unsubscribed"), "dropped");
    // Six pushes give five notifications: the value that replaces x1 still notifies, the one for a
    // variable without a subscription does not. The events count although "e" was never
    // subscribed.
    EXPECT_EQ(counter.count, 5);
    // x1 would have come first with stamp 10; its replacement sorts by its own stamp, 30, behind
    // the three entries stamped 20.
    std::vector<Read> want = {
        {Event, 20, "e", "e1"},
        {Value, 20, "y", "y1"},
        {Event, 20, "e", "e2"},
        {Value, 30, "x", "x2"},
    };
    EXPECT_EQ(drain(c), want);
    EXPECT_FALSE(c.hasQueued());
    // The counter is declared after the client and so is destroyed first; without this line the
    // client would be left with a pointer to a dead object.
    c.setNotify(nullptr);
}

TEST(SharedVarClientTest, aLocalChangeLosesToANewerUnreadValue)
{
    SharedVar::Server server;
    SharedVar::Client c(&server);
    VarURI x = VarURI::local("x");
    c.subscribe(x);
    c.push(Value, 100, x, "incoming");
    // Stamp 50 loses to the unread 100 in both forms, even when the comparison names the very text
    // that is waiting. The refused calls leave that value queued, as the drain shows.
    EXPECT_FALSE(c.update(x, "older local", 50));
    EXPECT_FALSE(c.compareUpdate(x, "incoming", "older local", 50));
    ASSERT_EQ(drain(c).size(), 1u);
    // Once read, or when newer, the local change goes through and clears the pending one.
    c.push(Value, 100, x, "incoming");
    EXPECT_TRUE(c.update(x, "newer local", 200));
    EXPECT_FALSE(c.hasQueued());
    std::string v;
    int64_t ts = 0;
    ASSERT_TRUE(server.getCurrent("x", v, ts));
    EXPECT_EQ(v, "newer local");
}

TEST(SharedVarClientTest, unreadEventsStopAtTheBoundOldestFirst)
{
    SharedVar::Server server;
    SharedVar::Client c(&server);
    const int total = static_cast<int>(SharedVar::Limits::kMaxQueuedEvents) + 100;
    // The value repeats the stamp. With 100 more events than the bound, 1 to 100 are dropped and
    // the queue runs from 101 to the total.
    for (int i = 1; i <= total; ++i)
        c.push(Event, i, VarURI::local("e"), std::to_string(i));
    EXPECT_EQ(c.droppedEvents(), 100u);
    std::vector<Read> got = drain(c);
    ASSERT_EQ(got.size(), SharedVar::Limits::kMaxQueuedEvents);
    EXPECT_EQ(got.front().value, "101");
    EXPECT_EQ(got.back().value, std::to_string(total));
}

TEST(SharedVarClientTest, fireSendsTheEventTextToTheEventSubscribers)
{
    SharedVar::Server server;
    svtest::RecordingClient watcher(&server);
    // One subscription to this reserved name brings in events of different names: "bell" and
    // "keydown" below both arrive through it.
    watcher.subscribe(VarURI::local(SharedVar::kEventsName));
    SharedVar::Client c(&server);
    // A stamp of 0 is not passed on as it is: the watcher must see a positive one.
    c.fire(VarURI::local("bell"), "ring", 0);
    // The clock value 5'000'000'000 arrives as the stamp 5'000'000, a thousandth of it, because
    // shared variable stamps count microseconds.
    auto trigger = svg::EventTrigger::keyDown(svg::UTCClockValue(int64_t(5'000'000'000)), svg::KEY_ENTER, 0, 0);
    c.fire(SharedVar::Local, *trigger, "");
    std::vector<svtest::Pushed> got = watcher.pushed();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].uri.name, "bell");
    EXPECT_EQ(got[0].value, "ring");
    EXPECT_GT(got[0].ts, 0);
    EXPECT_EQ(got[1].uri.name, "keydown");
    EXPECT_EQ(got[1].value, "Enter");
    EXPECT_EQ(got[1].ts, 5'000'000); // the trigger's own time
}

TEST(SharedVarClientTest, deletingAClientUnsubscribesIt)
{
    SharedVar::Server server;
    svtest::RecordingClient stays(&server);
    VarURI x = VarURI::local("x");
    stays.subscribe(x);
    {
        SharedVar::Client goes(&server);
        goes.subscribe(x);
        // Both clients get this value, and the second is destroyed with it still unread.
        server.update(nullptr, nullptr, Value, 10, x, "v", false);
    }
    // The record still exists (one subscriber left) and nothing points at the deleted client.
    server.update(nullptr, nullptr, Value, 20, x, "w", false);
    EXPECT_EQ(stays.values(), (std::vector<std::string>{"v", "w"}));
}
