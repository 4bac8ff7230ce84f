/*
 * Checks what a change made through StorageAreaInfo causes: the stored value, the announcements
 * and the events on other containers. The fixture replaces the function that makes storage
 * triggers with one that writes each trigger down as a line of text, and a subscribed client
 * records the announcements. Tests clear both records before the step they examine, then compare
 * them with the expected text. The later tests look at a trigger's due time, its dispatch and its
 * order.
 */
#include "device/svglib/webstorage/StorageAreaInfo.h"

#include "WebStoreTestSupport.h"
#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/dom/tests/RuntimeTestSupport.h"
#include "device/svglib/webstorage/StlWebStore.h"
#include "device/svglib/webstorage/StorageTrigger.h"

#include <gtest/gtest.h>

#include <memory>

using Strings = std::vector<std::string>;

namespace {

const char* const kDoc = "<svg xmlns='http://www.w3.org/2000/svg'/>";

// Records an announcement as "key=value@time", so a removed key shows as "k=@" and its time.
struct Announcements : SharedVar::Client {
    using Client::Client;
    // Unsubscribes while got and the push override still exist; the base class destructor would be
    // too late for that.
    ~Announcements() override { unsubscribeAll(); }
    bool push(SharedVar::UpdateType type, int64_t ts, const SharedVar::URI& uri, const std::string& value) override
    {
        got.push_back(uri.name + "=" + value + "@" + std::to_string(ts));
        return Client::push(type, ts, uri, value);
    }
    Strings got;
};

// What reached the containers' timelines: "container:operation:key:old:new@due".
struct Made {
    // The hook is a plain function pointer and its lambda can capture nothing, so it finds the
    // running test's records through these static pointers.
    static Strings*& log()
    {
        static Strings* s = nullptr;
        return s;
    }
    static std::map<svg::Container*, std::string>*& names()
    {
        static std::map<svg::Container*, std::string>* s = nullptr;
        return s;
    }
};

class StorageAreaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Made::log() = &made;
        Made::names() = &names;
        // Kept for TearDown, because the pointer is static and would otherwise stay replaced for
        // later tests.
        saved = svg::Container::ms_pfnMakeStorageTrigger;
        svg::Container::ms_pfnMakeStorageTrigger = [](svg::Container* c,
                                                      const std::shared_ptr<svg::StorageTriggerInfo>& i) -> svg::Timed* {
            Made::log()->push_back((*Made::names())[c] + ":" + std::to_string(i->operation) + ":" + i->key + ":" +
                                   i->oldValue + ":" + i->newValue + ":" + i->uri.toString());
            return new svg::StorageTrigger(i);
        };
        rt.root.setSharedVariables(&server, nullptr);
        // a makes the changes, b shares its origin and listens, other listens from a different
        // origin, and quiet shares the origin but has no listener. Only b should therefore get an
        // event.
        open(a, "http://example.org/a.svg", "a");
        open(b, "http://example.org/b.svg", "b");
        open(other, "http://elsewhere.org/c.svg", "other");
        open(quiet, "http://example.org/d.svg", "quiet");
        for (svg::Container* c : {&a, &b, &other})
            script.listen(c, c, svg::Event::STORAGE);
        // Only these two keys are recorded, so the tests make their changes to them.
        for (const char* k : {"k", "j"})
            subscriber.subscribe(SharedVar::URI::local(k));
    }
    void TearDown() override { svg::Container::ms_pfnMakeStorageTrigger = saved; }
    void open(rttest::TestContainer& c, const char* uri, const char* name)
    {
        names[&c] = name;
        ASSERT_TRUE(c.open(std::make_shared<domtest::StringResAc>(kDoc, ResAc::TYPE_FILE, uri),
                           ContentType("image/svg+xml")));
    }

    // Declaration order matters: subscriber needs server, the containers need rt.root, and info
    // needs a and store. Destruction runs the other way, so each goes before what it points to.
    Strings made;
    std::map<svg::Container*, std::string> names;
    svg::Timed* (*saved)(svg::Container*, const std::shared_ptr<svg::StorageTriggerInfo>&) = nullptr;
    wstest::ScratchInitialDir dir;
    SharedVar::Server server;
    Announcements subscriber{&server};
    rttest::Runtime rt;
    rttest::ScriptStandIn script;
    rttest::TestContainer a{&rt.root}, b{&rt.root}, other{&rt.root}, quiet{&rt.root};
    svg::StlWebStore store{URI::Origin("http", "example.org", 80), svg::WEBSTORAGE_LOCAL, svg::WebStore::kQuota};
    svg::StorageAreaInfo info{&a, svg::WEBSTORAGE_LOCAL, &store};
};

} // namespace

TEST_F(StorageAreaTest, changesReachTheOriginsOtherListenersAndTheSharedVariables)
{
    const std::string uri = "http://example.org/a.svg";
    // In nanoseconds. Divided by 1000 it loses its last three digits, so the announcements show
    // 1766000000123456, and adding 1000 raises that by one.
    constexpr int64_t kT = 1766000000123456789;
    struct Step {
        std::function<bool()> change;
        bool result;
        Strings events;        // what the other documents get
        Strings announcements; // what subscribers of the keys get
    };
    // The steps build on each other: the second finds the "v" stored by the first, and the removal
    // reports the "w" stored by the third. In the last one the value alone fills the quota, so the
    // one-byte key puts it over.
    const Step steps[] = {
        {[&] { return info.setItem("k", "v", kT); }, true, {"b:0:k::v:" + uri}, {"k=v@1766000000123456"}},
        // Its value again: announced, but no event.
        {[&] { return info.setItem("k", "v", kT + 1000); }, true, {}, {"k=v@1766000000123457"}},
        {[&] { return info.setItem("k", "w", kT + 2000); }, true, {"b:1:k:v:w:" + uri}, {"k=w@1766000000123458"}},
        {[&] { return info.removeItem("absent", kT); }, false, {}, {}},
        {[&] { return info.removeItem("k", kT + 3000); }, true, {"b:2:k:w::" + uri}, {"k=@1766000000123459"}},
        {[&] { return info.setItem("j", std::string(svg::WebStore::kQuota, 'x'), kT); }, false, {}, {}},
    };
    for (const Step& s : steps) {
        // Emptied for each step, so that a step which should cause nothing is compared with empty
        // lists.
        made.clear();
        subscriber.got.clear();
        EXPECT_EQ(s.change(), s.result);
        EXPECT_EQ(made, s.events);
        EXPECT_EQ(subscriber.got, s.announcements);
    }
    std::string v;
    std::chrono::microseconds ts{0};
    EXPECT_FALSE(store.get("j", v, ts)) << "a value past the quota changes nothing";
}

TEST_F(StorageAreaTest, clearAnnouncesEveryKeyEmptyAndSendsOneRecord)
{
    info.clear(5);
    EXPECT_TRUE(made.empty()) << "an empty area sends nothing";
    ASSERT_TRUE(info.setItem("k", "1", 0));
    ASSERT_TRUE(info.setItem("j", "2", 0));
    // Drops what the two setItem calls recorded, leaving only the effects of clear.
    made.clear();
    subscriber.got.clear();
    info.clear(7000);
    // Operation 3 with empty key, old value and new value: one event stands for the whole area,
    // however many keys it had.
    EXPECT_EQ(made, (Strings{"b:3::::http://example.org/a.svg"}));
    // j comes before k although it was set later, because the store's map goes through its keys in
    // sorted order. 7000 nanoseconds are announced as 7.
    EXPECT_EQ(subscriber.got, (Strings{"j=@7", "k=@7"}));
    EXPECT_EQ(store.length(), 0);
}

TEST_F(StorageAreaTest, theEventIsDueAtTheChangeTimeAndDispatchedAsAStorageEvent)
{
    rt.root.setWallClock(svg::UTCClockValue(int64_t(1000)), svg::UTCClockValue(int64_t(1000)));
    svg::StorageTrigger* made1 = nullptr;
    // Static, so that the lambda can use it without a capture and still convert to a function
    // pointer. It is set again on each run because made1 is a local variable.
    static svg::StorageTrigger** out = nullptr;
    out = &made1;
    // Replaces the fixture's hook for this test alone; TearDown still restores the pointer saved
    // in SetUp.
    svg::Container::ms_pfnMakeStorageTrigger = [](svg::Container*,
                                                  const std::shared_ptr<svg::StorageTriggerInfo>& i) -> svg::Timed* {
        return *out = new svg::StorageTrigger(i);
    };
    ASSERT_TRUE(info.setItem("k", "v", 5000000));
    ASSERT_NE(made1, nullptr);
    EXPECT_EQ(made1->due(), 5000000);
    EXPECT_TRUE(made1->scheduled());
    // Reset, so that the check after the next change cannot pass on the first trigger.
    made1 = nullptr;
    ASSERT_TRUE(info.setItem("k", "w", 0)); // no change time: due at the root's current time
    ASSERT_NE(made1, nullptr);
    EXPECT_EQ(made1->due(), 1000);

    // Expiring one dispatches "storage" on its container.
    svg::StorageTrigger direct(made1->info());
    // Leaves only the calls that expire causes in the trace.
    script.calls.clear();
    EXPECT_EQ(direct.expire(svg::ClockValue(), &b, nullptr), svg::Timed::NONE);
    EXPECT_EQ(script.trace(), (Strings{"storage@#doc"}));
}

TEST(StorageTriggerTest, triggersDueTogetherRunInTheOrderTheirChangesWereMade)
{
    auto first = std::make_shared<svg::StorageTriggerInfo>(svg::StorageTriggerInfo::Added, svg::WEBSTORAGE_LOCAL, "a",
                                                           "", "1", URI());
    auto second = std::make_shared<svg::StorageTriggerInfo>(svg::StorageTriggerInfo::Added, svg::WEBSTORAGE_LOCAL,
                                                            "b", "", "2", URI());
    // Neither trigger is given a due time and both have the same priority, so the serial decides.
    svg::StorageTrigger t1(first), t2(second);
    EXPECT_LT(first->serial, second->serial);
    EXPECT_TRUE(t1.isBefore(t2));
    // Both directions are checked, since an ordering must not put each of two items before the
    // other.
    EXPECT_FALSE(t2.isBefore(t1));
    EXPECT_EQ(t1.priority(), 6);
}
