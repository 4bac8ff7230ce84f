/*
 * Checks how a container runs its timelines and when it starts over. Items are scheduled at
 * document or wall clock times, a frame expires those that are due, and each item writes its
 * expiry and its release to a shared log, so one list shows both order and ownership. Restarts are
 * provoked by time going back, a passed deadline, a daylight-saving change or a direct call, and
 * are counted by the test container. Nesting depth and the removal of an element's entries are
 * covered too.
 */
#include "device/svglib/dom/Container.h"

#include "RuntimeTestSupport.h"
#include "device/svglib/dom/TopLevel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

using rttest::FrameDriver;
using rttest::Runtime;
using svg::ClockValue;
using svg::Timed;

// Times are in nanoseconds: one millisecond here, one second below.
constexpr int64_t kMs = 1000000;
constexpr int64_t kS = 1000000000;

// An item that notes its name when it expires and may act then.
class Item : public Timed {
public:
    Item(std::vector<std::string>& log, std::string name, int32_t priority, int key = 0)
        : Timed(priority), m_log(log), m_name(std::move(name)), m_key(key)
    {
    }
    // The timeline owns what is scheduled on it; the "~name" entry shows when it lets an item go.
    ~Item() override { m_log.push_back("~" + m_name); }
    // The result is the next time the item wants to expire, or NONE to be released. Without an
    // action it expires once.
    int64_t expire(const ClockValue& time, svg::Container* c, svg::PaintCtx*) override
    {
        m_log.push_back(m_name + "@" + std::to_string(time.ticks.count() / kMs));
        return act ? act(c) : NONE;
    }
    // Orders by due time and priority first, then by key. Two items of which neither comes before
    // the other count as equal, and the timeline keeps only one of them. The cast needs an `Item`
    // on the other side of such a tie.
    bool isBefore(const Timed& other) const override
    {
        if (int c = compareDue(*this, other))
            return c < 0;
        return m_key < static_cast<const Item&>(other).m_key;
    }
    std::function<int64_t(svg::Container*)> act;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
    int m_key;
};

class ContainerTimelineTest : public ::testing::Test {
protected:
    // Runs no frame, so that tests can schedule before the document starts. Those that need a
    // started document call `frame(0)` themselves.
    void SetUp() override { ASSERT_TRUE(rt.open("<svg xmlns='http://www.w3.org/2000/svg'><g id='g'/></svg>")); }
    Item* item(const std::string& name, int32_t priority, int key = 0) { return new Item(log, name, priority, key); }
    svg::Container& doc() { return *rt.doc(); }

    std::vector<std::string> log; // outlives the runtime, whose close releases items
    Runtime rt;
};

// Three items share 10 ms: priority 0 goes before 1, and within priority 0 key 1 before key 2,
// whatever the order of scheduling. Each is released before the next expires.
TEST_F(ContainerTimelineTest, itemsExpireByTimeThenPriorityThenTheirOwnKey)
{
    doc().scheduleAtDocumentTime(20 * kMs, item("late", 0));
    doc().scheduleAtDocumentTime(10 * kMs, item("p1", 1));
    doc().scheduleAtDocumentTime(10 * kMs, item("p0b", 0, 2));
    doc().scheduleAtDocumentTime(10 * kMs, item("p0a", 0, 1));
    doc().scheduleAtDocumentTime(30 * kMs, item("future", 0));
    rt.driver.frame(25 * kMs);
    EXPECT_EQ(log, (std::vector<std::string>{"p0a@10", "~p0a", "p0b@10", "~p0b", "p1@10", "~p1", "late@20", "~late"}));
    // Asks whether something is due up to and including the given time, so 30 ms finds "future"
    // and 29 ms does not.
    EXPECT_TRUE(doc().hasTimed(ClockValue(svg::ticks{30 * kMs})));
    EXPECT_FALSE(doc().hasTimed(ClockValue(svg::ticks{29 * kMs})));
    EXPECT_EQ(doc().processedTime().ticks.count(), 25 * kMs);
}

TEST_F(ContainerTimelineTest, anEqualItemReplacesAndReleasesTheOneScheduledBefore)
{
    // Same time, priority and key, so the two are equal and "first" is released without expiring.
    doc().scheduleAtDocumentTime(10 * kMs, item("first", 1, 7));
    doc().scheduleAtDocumentTime(10 * kMs, item("second", 1, 7));
    EXPECT_EQ(log, (std::vector<std::string>{"~first"}));
    rt.driver.frame(10 * kMs);
    EXPECT_EQ(log, (std::vector<std::string>{"~first", "second@10", "~second"}));
}

TEST_F(ContainerTimelineTest, atEqualTimesTheDocumentTimelineGoesBeforeTheWallClock)
{
    // The first frame ties the wall clock to document time 0, which the comparison of the two
    // timelines needs.
    rt.driver.frame(0);
    // Document time 10 ms is wall clock start + 10 ms in this driver.
    doc().scheduleAtWallClock(svg::UTCClockValue(FrameDriver::kStartUTC + 10 * kMs), item("wall", 4));
    // Its priority of 9 would put it after the wall clock item's 4. It still goes first, so the
    // timeline decides before the priority.
    doc().scheduleAtDocumentTime(10 * kMs, item("doc", 9));
    rt.driver.frame(10 * kMs);
    EXPECT_EQ(log, (std::vector<std::string>{"doc@10", "~doc", "wall@10", "~wall"}));
}

TEST_F(ContainerTimelineTest, aWallClockItemDueBeforeTheDocumentStartExpiresInTheFirstStep)
{
    doc().scheduleAtWallClock(svg::UTCClockValue(FrameDriver::kStartUTC - 5 * kS), item("early", 4));
    doc().scheduleAtDocumentTime(50 * kMs, item("later", 0));
    rt.driver.frame(0);
    // Five seconds before the start is a document time of -5000 ms: the item is not dropped but
    // expires late, with its own time.
    EXPECT_EQ(log, (std::vector<std::string>{"early@-5000", "~early"}));
    EXPECT_FALSE(doc().hasTimed(ClockValue(svg::ticks{0})));
}

// The returned time puts the item back on the timeline. It runs at 0, 5 and 10 ms inside the one
// frame at 12 ms, and NONE from the third run releases it. Until then `again` may be used inside
// its own action.
TEST_F(ContainerTimelineTest, anItemThatAsksForAPassedTimeExpiresAgainInTheSameStep)
{
    Item* again = item("again", 2);
    int runs = 0;
    again->act = [&](svg::Container*) { return ++runs < 3 ? again->due() + 5 * kMs : Timed::NONE; };
    doc().scheduleAtDocumentTime(0, again);
    rt.driver.frame(12 * kMs);
    EXPECT_EQ(log, (std::vector<std::string>{"again@0", "again@5", "again@10", "~again"}));
}

// The shift at 100 ms moves the current time to 10.1 s. "sameTime" still expires with its 100 ms,
// and "shiftedInto", due at 5 s, is now in the past and follows in the same step. "beyond" at 20 s
// stays scheduled.
TEST_F(ContainerTimelineTest, aTimeShiftEndsThePassAndItemsDueUnderTheNewTimeExpireInTheSameStep)
{
    rt.driver.frame(0);
    Item* shifter = item("shift", 3);
    shifter->act = [](svg::Container* c) {
        c->shiftCurrentTime(10 * kS);
        return Timed::NONE;
    };
    doc().scheduleAtDocumentTime(100 * kMs, shifter);
    doc().scheduleAtDocumentTime(100 * kMs, item("sameTime", 4));
    doc().scheduleAtDocumentTime(5 * kS, item("shiftedInto", 0));
    doc().scheduleAtDocumentTime(20 * kS, item("beyond", 0));
    rt.driver.frame(100 * kMs);
    EXPECT_EQ(log, (std::vector<std::string>{"shift@100", "~shift", "sameTime@100", "~sameTime", "shiftedInto@5000",
                                             "~shiftedInto"}));
    EXPECT_EQ(doc().timeOffset(), 10 * kS);
    EXPECT_EQ(doc().currentTime().ticks.count(), 10 * kS + 100 * kMs);
}

// Going from 5 s to 1 s restarts the document at time 0. The pending item is released without
// expiring, and the count of opens stays at 1, so nothing was read again.
TEST_F(ContainerTimelineTest, timeGoingBackwardsRestartsTheDocumentInPlace)
{
    rt.driver.frame(0);
    rt.driver.frame(5 * kS);
    doc().scheduleAtDocumentTime(9 * kS, item("pending", 0));
    EXPECT_TRUE(rt.doc()->restarts.empty());
    rt.driver.frame(1 * kS);
    EXPECT_EQ(rt.doc()->restarts, (std::vector<int64_t>{0}));
    EXPECT_EQ(log, (std::vector<std::string>{"~pending"}));
    EXPECT_EQ(rt.doc()->opens, 1);
}

// Before a frame has run there is nothing to go back from: the call succeeds, and even the
// scheduled item stays.
TEST_F(ContainerTimelineTest, restartBeforeTheFirstFrameChangesNothing)
{
    doc().scheduleAtDocumentTime(9 * kS, item("pending", 0));
    EXPECT_TRUE(doc().restart(ClockValue(svg::ticks{0}), false));
    EXPECT_TRUE(rt.doc()->restarts.empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(ContainerTimelineTest, aDocumentTouchedByScriptsIsReloadedFromItsResourceUnlessPlaybackOrderIsAll)
{
    rt.driver.frame(0);
    doc().setTouchedByScripts();
    rt.doc()->orderAll = true;
    EXPECT_TRUE(doc().restart(ClockValue(svg::ticks{0}), false));
    EXPECT_EQ(rt.doc()->opens, 1);
    EXPECT_EQ(rt.doc()->restarts.size(), 1u);
    // The restart in place has left the mark of the scripts standing, so the same document is now
    // reloaded. Only the reload clears the mark.
    rt.doc()->orderAll = false;
    EXPECT_TRUE(doc().restart(ClockValue(svg::ticks{0}), false));
    EXPECT_EQ(rt.doc()->opens, 2);
    EXPECT_FALSE(doc().touchedByScripts());
    EXPECT_NE(rt.doc()->byId("g"), nullptr);
}

TEST_F(ContainerTimelineTest, aReloadWhoseFetchFailsLeavesTheContainerClosed)
{
    class FailingFetch : public domtest::StringResAc {
    public:
        using StringResAc::StringResAc;
        // Opening works from the text it was given; only the fetch that a reload makes gets here
        // and throws.
        bool get(GetType) override { throw std::runtime_error("gone"); }
    };
    rttest::TestContainer c(&rt.root);
    auto res = std::make_shared<FailingFetch>("<svg xmlns='http://www.w3.org/2000/svg'/>");
    ASSERT_TRUE(c.open(res, ContentType()));
    // This container is not the one the driver runs, so its first frame is made by hand. Without
    // it the restart would return early and fetch nothing.
    c.animateAt(ClockValue(svg::ticks{0}), nullptr, svg::Matrix::identity, svg::Matrix::identity, nullptr, 1,
                static_cast<svg::SoundAlign>(3));
    // With true the document is fetched again although no script has touched it. The old content
    // is gone by the time the fetch fails, so the container ends up closed.
    EXPECT_FALSE(c.restart(ClockValue(svg::ticks{0}), true));
    EXPECT_EQ(c.resource(), nullptr);
    EXPECT_FALSE(c.hasRootElement());
}

TEST_F(ContainerTimelineTest, passingTheReevaluationDeadlineRestartsTheDocument)
{
    rt.driver.frame(0);
    // The deadline is a wall clock time, 2 s after the start: the frame at 1 s is before it, the
    // one at 3 s past it.
    doc().setReevaluationDeadline(FrameDriver::kStartUTC + 2 * kS);
    rt.driver.frame(1 * kS);
    EXPECT_TRUE(rt.doc()->restarts.empty());
    rt.driver.frame(3 * kS);
    EXPECT_EQ(rt.doc()->restarts.size(), 1u);
}

TEST(ContainerNestingTest, documentsNestUpToDepthSixteenAndTheSeventeenthLevelIsRefused)
{
    Runtime rt;
    rt.root.setLogEnabled(true);
    std::vector<std::unique_ptr<rttest::TestContainer>> chain;
    chain.push_back(std::make_unique<rttest::TestContainer>(&rt.root));
    // Entry 0 hangs on the top level and each further one on the entry before it, so the index
    // equals the depth. The containers between need not be open for the depth to count.
    for (int depth = 1; depth <= 17; ++depth)
        chain.push_back(std::make_unique<rttest::TestContainer>(nullptr, chain.back().get()));
    const char* text = "<svg xmlns='http://www.w3.org/2000/svg'/>";
    auto ok = std::make_shared<domtest::StringResAc>(text);
    EXPECT_TRUE(chain[16]->doOpen(ok));
    EXPECT_EQ(chain[16]->depth(), 16);
    EXPECT_EQ(chain[16]->topLevel(), &rt.root);
    auto refused = std::make_shared<domtest::StringResAc>(text, ResAc::TYPE_FILE, "file:///data/deep.svg");
    EXPECT_FALSE(chain[17]->doOpen(refused));
    // A refused resource is closed by the container, so the caller need not do it.
    EXPECT_EQ(refused->closes, 1);
    auto entries = rt.root.takeRenderLog();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, 8);
    EXPECT_EQ(entries[0].uri.toString(), URI::fromString("file:///data/deep.svg").toString());
    EXPECT_EQ(entries[0].text,
              "Number of recursively embedded documents inside documents exceeds depth limit (16). Try to flatten "
              "the project structure and verify a document is not being embedded inside itself.");
    // A second resource for a container that holds one is closed and refused too.
    auto second = std::make_shared<domtest::StringResAc>(text);
    EXPECT_FALSE(chain[16]->doOpen(second));
    EXPECT_EQ(second->closes, 1);
    // Each container points to its parent, so the deepest must go first. Clearing the vector would
    // leave that order open.
    while (!chain.empty())
        chain.pop_back();
}

// The daylight-saving watch, in the document's zone and in the system zone: Europe/Zurich left
// summer time on 29 October 2023 at 01:00 UTC.
class DaylightWatchTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DaylightWatchTest, aChangeOfDaylightSavingRestartsOnceAndNotAtTheFirstLook)
{
    const char* zone = GetParam();
    const char* oldTZ = getenv("TZ");
    // Copied, because the pointer from `getenv` may no longer hold once the variable is set.
    std::string saved = oldTZ ? oldTZ : "";
    // An empty name stands for the system zone, which is set to the same city, so both rows see
    // the same change.
    if (!*zone) {
        setenv("TZ", "Europe/Zurich", 1);
        tzset();
    }
    {
        // In a scope of its own, so that the runtime is gone before the process's zone is put
        // back.
        Runtime rt;
        ASSERT_TRUE(rt.open("<svg xmlns='http://www.w3.org/2000/svg'/>"));
        rt.doc()->setWallClockWatch(true);
        rt.doc()->setTimeZoneName(zone);
        const int64_t change = 1698541200LL * kS; // 2023-10-29T01:00:00Z
        const int64_t quarter = 900 * kS;
        // The first look, at 00:30 UTC, only records the state, and 00:45 still has summer time.
        // 01:01 finds the change and restarts, and 01:16 finds nothing new. The document time
        // moves on by just a second per frame, so the restart comes from the wall clock.
        rt.driver.frame(0, change - 2 * quarter);
        rt.driver.frame(kS, change - quarter);
        EXPECT_TRUE(rt.doc()->restarts.empty());
        rt.driver.frame(2 * kS, change + 60 * kS);
        EXPECT_EQ(rt.doc()->restarts.size(), 1u);
        rt.driver.frame(3 * kS, change + quarter + 60 * kS);
        EXPECT_EQ(rt.doc()->restarts.size(), 1u);
    }
    if (!*zone) {
        // An unset TZ and an empty one mean different things, so a variable that was not there is
        // removed, not set to "".
        if (oldTZ)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, DaylightWatchTest, ::testing::Values("Europe/Zurich", ""));

TEST_F(ContainerTimelineTest, removeAtAndRemoveTimeTriggersForTakeOnlyTheElementsEntries)
{
    svg::Element* g = rt.doc()->byId("g");
    class ElementItem : public Timed {
    public:
        ElementItem(int32_t p, svg::Element* e, int& released) : Timed(p, e), m_released(released) {}
        ~ElementItem() override { ++m_released; }
        int64_t expire(const ClockValue&, svg::Container*, svg::PaintCtx*) override { return NONE; }
        bool isBefore(const Timed& o) const override
        {
            if (int c = compareDue(*this, o))
                return c < 0;
            // The address breaks the tie, so two items with the same time and priority are never
            // equal and neither replaces the other.
            return this < &o;
        }
        int& m_released;
    };
    static int released; // items left over are released when the fixture closes the document
    released = 0;
    doc().scheduleAtDocumentTime(5 * kMs, new ElementItem(0, g, released));
    doc().scheduleAtDocumentTime(5 * kMs, new ElementItem(0, nullptr, released));
    doc().scheduleAtDocumentTime(6 * kMs, new ElementItem(1, g, released));
    doc().scheduleAtDocumentTime(7 * kMs, new ElementItem(1, g, released));
    doc().scheduleAtDocumentTime(7 * kMs, new ElementItem(1, nullptr, released));
    // The entry of `g` at 6 ms has priority 1 and stays. At 5 ms its entry of priority 0 goes, and
    // the one there without an element stays.
    doc().removeAt(6 * kMs, g);
    EXPECT_EQ(released, 0);
    doc().removeAt(5 * kMs, g);
    EXPECT_EQ(released, 1);
    // Takes what is left of `g` at any time and priority, the entries at 6 and 7 ms. The two
    // without an element remain.
    doc().removeTimeTriggersFor(g);
    EXPECT_EQ(released, 3);
    EXPECT_EQ(doc().documentTimeline().size(), 2u);
}

} // namespace
