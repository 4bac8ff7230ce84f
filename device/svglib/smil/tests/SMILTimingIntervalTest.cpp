/*
 * Checks the interval arithmetic of SMILTiming by calling its steps directly, without a document
 * or a scheduler. timed() builds an element from attributes and fills in the instance times and
 * effective values that getFirstInterval works from; the repeat, frozen and implicit end calls
 * then build on the interval it found. Results are read back from run(), and a test that needs a
 * later state writes it there by hand. The repeat fixture passes a ClockValue off as the container
 * and swaps the functions of ContainerSeam, so the current time is a variable of the test and the
 * repeat events land in a global list.
 */
#include "device/svglib/smil/SMILTiming.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/internal/SmilLimits.h"
#include "device/svglib/smil/tests/SeamGuard.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include "device/svglib/dom/Event.h"

#include <initializer_list>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

using svg::ClockValue;
using svg::SMILTiming;

constexpr int64_t kS = 1000000000;

class Timed : public svg::Element {
public:
    // The timing is a member here, not a base, so it is built after Element. Parsing has to wait
    // for the constructor body, because the override of parseAttribute hands the values to that
    // member.
    explicit Timed(const XMLAttributeMap& attributes)
        : Element(nullptr, XMLName(Quark("animate"), XMLNamespaces::SVG), attributes, svg::SVG_ANIMATE, nullptr,
                  nullptr),
          timing(this, SMILTiming::SemanticsNone)
    {
        parseAttributes();
    }
    bool parseAttribute(const XMLName& name, const char* value) override
    {
        // The null document means that attribute texts have to parse without one in these tests.
        return timing.parseAttribute(name, value, nullptr) || Element::parseAttribute(name, value);
    }
    XMLElement* duplicate(XMLElement*, svg::XMLDocument*) const override { return nullptr; }
    SMILTiming timing;
};

// A timed element whose begin and end offsets are already instance times (as entering the tree
// under a parent that began at 0 makes them); event conditions leave the end open.
std::unique_ptr<Timed> timed(std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    XMLAttributeMap map;
    for (const auto& [name, value] : attributes)
        map.set(XMLName(Quark(name), XMLNamespaces::SVG), value);
    auto e = std::make_unique<Timed>(map);
    SMILTiming& t = e->timing;
    // The time point lists are parsed here because no element enters a tree in these tests. Both
    // must be complete before the loop below, as the instances it makes keep the address of their
    // time point.
    EXPECT_TRUE(svg::parseTimePointList(t.m_beginText.c_str(), t.run().m_beginList, nullptr));
    EXPECT_TRUE(svg::parseTimePointList(t.m_endText.c_str(), t.run().m_endList, nullptr));
    for (auto* list : {&t.run().m_beginList, &t.run().m_endList})
        for (SMILTiming::TimePoint& p : *list) {
            // A SyncBegin with an empty id is a plain offset, so its time is known at once: begin
            // "0; 3s" gives instances at 0 s and 3 s. Anything else has no time yet.
            if (p.kind == SMILTiming::SyncBegin && p.id.empty()) {
                auto& map = list == &t.run().m_beginList ? t.run().m_beginInstances : t.run().m_endInstances;
                p.instance = map.emplace(p.offset, SMILTiming::InstanceTime{1, p.offset, nullptr, &p});
            } else if (list == &t.run().m_endList) {
                // Marks that an end may still come from an event. Without the flag, end "2s;
                // click" on an element that begins at 5 s would look like a list with no usable
                // end, and the element would get no interval.
                t.run().m_endHasEventConditions = true;
            }
        }
    // Without a begin attribute the element begins at 0 s, and that instance has to be put in by
    // hand because there is no parsed time point to make it from.
    if (t.m_beginText.empty())
        t.run().m_beginInstances.emplace(ClockValue(svg::ticks(0)), SMILTiming::InstanceTime{});
    // Has to follow the parsing and precede getFirstInterval, so that the interval is computed
    // from the settled dur, repeat, min and max values.
    t.computeEffectiveValues();
    return e;
}

ClockValue at(double seconds)
{
    return ClockValue(svg::ticks(static_cast<int64_t>(seconds * kS)));
}

// The initializer_list only refers to its pairs and does not own them. That works for the table
// below, whose arrays live as long as the table does; a copy of a case kept beyond its source
// would dangle.
struct DurationCase {
    std::initializer_list<std::pair<const char*, const char*>> attributes;
    ClockValue::Kind kind;
    // A time on the document's clock, not a length: begin 1 s with three iterations of 2 s is
    // listed as 7.
    double seconds; // active end when resolved
};

class SMILTimingDurationTest : public ::testing::TestWithParam<int> {};

// The length is the smaller of dur * repeatCount and repeatDur, so 2 * 2.5 = 5 is cut to 4 by
// repeatDur 4s. An end attribute can shorten it, and min and max come last: end 5s still leaves 2
// s, which min 6s stretches to 6. A min above max cancels both, so min 3s with max 1s leaves the
// plain 2 s.
const DurationCase kDurations[] = {
    {{{"dur", "2s"}, {"repeatCount", "2.5"}}, ClockValue::Resolved, 5},
    {{{"dur", "2s"}, {"repeatCount", "2.5"}, {"repeatDur", "4s"}}, ClockValue::Resolved, 4},
    {{{"dur", "2s"}, {"max", "1s"}}, ClockValue::Resolved, 1},
    {{{"dur", "2s"}, {"min", "3s"}, {"max", "1s"}}, ClockValue::Resolved, 2},
    {{{"dur", "2s"}, {"end", "1s"}}, ClockValue::Resolved, 1},
    {{{"dur", "2s"}, {"end", "5s"}, {"min", "6s"}}, ClockValue::Resolved, 6},
    {{{"dur", "2s"}, {"min", "3s"}}, ClockValue::Resolved, 3},
    {{{"end", "click"}}, ClockValue::Indefinite, 0},
    {{{"end", "4s"}}, ClockValue::Resolved, 4},
    {{{"dur", "indefinite"}, {"repeatCount", "3"}}, ClockValue::Indefinite, 0},
    {{{"dur", "indefinite"}, {"repeatDur", "10s"}}, ClockValue::Resolved, 10},
    {{{"dur", "2s"}, {"repeatCount", "indefinite"}}, ClockValue::Indefinite, 0},
    {{{"dur", "2s"}, {"repeatCount", "indefinite"}, {"repeatDur", "7s"}}, ClockValue::Resolved, 7},
    {{{"dur", "2s"}, {"repeatCount", "1"}, {"repeatDur", "1.5s"}}, ClockValue::Resolved, 1.5},
    {{{"dur", "2s"}, {"repeatDur", "indefinite"}}, ClockValue::Indefinite, 0},
    {{{"begin", "1s"}, {"dur", "2s"}, {"repeatCount", "3"}}, ClockValue::Resolved, 7},
    {{{"begin", "1s"}, {"dur", "2s"}, {"end", "2s"}}, ClockValue::Resolved, 2},
    {{}, ClockValue::Indefinite, 0},
};

TEST_P(SMILTimingDurationTest, theFirstIntervalEndsWhereTheAttributesSay)
{
    const DurationCase& c = kDurations[GetParam()];
    auto e = timed(c.attributes);
    ASSERT_TRUE(e->timing.getFirstInterval(nullptr));
    // State 2 is an element that has its interval but has not begun it; computing an interval
    // alone never makes the element active.
    EXPECT_EQ(e->timing.run().m_state, 2);
    EXPECT_EQ(e->timing.run().m_activeEnd.kind, c.kind) << GetParam();
    if (c.kind == ClockValue::Resolved) {
        EXPECT_EQ(e->timing.run().m_activeEnd.ticks, at(c.seconds).ticks) << GetParam();
    }
}

// The range is taken from the size of the table, so a new row is run without a change here. The
// test prints the row's index when it fails.
INSTANTIATE_TEST_SUITE_P(Attributes, SMILTimingDurationTest,
                         ::testing::Range(0, static_cast<int>(sizeof kDurations / sizeof kDurations[0])));

// With dur 2s the intervals are 0 to 2 and 3 to 5. With dur 5s the first one would run to 5, but
// the begin at 3 s cuts it there, because restart is always by default. With restart never it
// keeps its 5 s and the second begin is not used.
TEST(SMILTimingIntervalTest, restartAlwaysCutsAtTheNextBeginAndChainsIntervals)
{
    auto e = timed({{"begin", "0; 3s"}, {"dur", "2s"}});
    SMILTiming& t = e->timing;
    ASSERT_TRUE(t.getFirstInterval(nullptr));
    EXPECT_EQ(t.run().m_intervalBegin.ticks, at(0).ticks);
    EXPECT_EQ(t.run().m_activeEnd.ticks, at(2).ticks);
    ASSERT_TRUE(t.getNextInterval(nullptr));
    EXPECT_EQ(t.run().m_intervalBegin.ticks, at(3).ticks);
    EXPECT_EQ(t.run().m_activeEnd.ticks, at(5).ticks);
    EXPECT_FALSE(t.getNextInterval(nullptr)) << "no begin after 5 s";
    // A search that finds nothing also clears the current interval, so a caller cannot go on using
    // the old begin.
    EXPECT_EQ(t.run().m_intervalBegin.kind, ClockValue::Unresolved);

    auto cut = timed({{"begin", "0; 3s"}, {"dur", "5s"}});
    ASSERT_TRUE(cut->timing.getFirstInterval(nullptr));
    EXPECT_EQ(cut->timing.run().m_activeEnd.ticks, at(3).ticks);

    auto never = timed({{"begin", "0; 3s"}, {"dur", "5s"}, {"restart", "never"}});
    ASSERT_TRUE(never->timing.getFirstInterval(nullptr));
    EXPECT_EQ(never->timing.run().m_activeEnd.ticks, at(5).ticks);
    EXPECT_FALSE(never->timing.getNextInterval(nullptr));
}

// The parent's simple duration ends at 4 s, so a begin at 5 s gives the child no interval and
// leaves it in state 1, while a begin at 3 s is accepted.
TEST(SMILTimingIntervalTest, noIntervalBeginsAtOrAfterTheParentsSimpleEnd)
{
    auto parent = timed({{"dur", "4s"}});
    ASSERT_TRUE(parent->timing.getFirstInterval(nullptr));
    auto child = timed({{"begin", "5s"}, {"dur", "1s"}});
    // The parent is linked by hand after timed() has returned and must be set before
    // getFirstInterval, which takes its limit from it.
    child->timing.m_parent = &parent->timing;
    EXPECT_FALSE(child->timing.getFirstInterval(nullptr));
    EXPECT_EQ(child->timing.run().m_state, 1);
    auto inside = timed({{"begin", "3s"}, {"dur", "1s"}});
    inside->timing.m_parent = &parent->timing;
    EXPECT_TRUE(inside->timing.getFirstInterval(nullptr));
}

// An end list that holds only times before the begin rules the interval out. One event condition
// in the list is enough to allow it, with an open end.
TEST(SMILTimingIntervalTest, anEndListWithoutAnyLaterEndGivesNoInterval)
{
    auto e = timed({{"begin", "5s"}, {"end", "2s"}});
    EXPECT_FALSE(e->timing.getFirstInterval(nullptr));
    auto open = timed({{"begin", "5s"}, {"end", "2s; click"}});
    ASSERT_TRUE(open->timing.getFirstInterval(nullptr));
    EXPECT_EQ(open->timing.run().m_activeEnd.kind, ClockValue::Indefinite) << "an event may still end it";
}

// The simple end is the earlier of the iteration's end and the active end: 1 + 2 = 3 s with three
// iterations, but 1 s where the end attribute cuts a duration of 2 s.
TEST(SMILTimingIntervalTest, theSimpleEndIsTheIterationEndWithinTheActiveEnd)
{
    auto e = timed({{"begin", "1s"}, {"dur", "2s"}, {"repeatCount", "3"}});
    ASSERT_TRUE(e->timing.getFirstInterval(nullptr));
    EXPECT_EQ(e->timing.run().m_simpleEnd.ticks, at(3).ticks);
    auto shorter = timed({{"dur", "2s"}, {"end", "1s"}});
    ASSERT_TRUE(shorter->timing.getFirstInterval(nullptr));
    EXPECT_EQ(shorter->timing.run().m_simpleEnd.ticks, at(1).ticks);
}

TEST(SMILTimingIntervalTest, aSmilPlayerClipsTheBeginToTheParent)
{
    SeamGuard guard;
    svg::ContainerSeam::ms_pfnIsSMILPlayer = [](svg::Container*) { return true; };
    int dummy = 0;
    // The pointer leads to an int, not to a container. The seam function above ignores its
    // argument, and nothing on this path may read through the pointer.
    auto* c = reinterpret_cast<svg::Container*>(&dummy);
    auto parent = timed({{"begin", "2s"}, {"dur", "10s"}});
    ASSERT_TRUE(parent->timing.getFirstInterval(c));
    // The child would run from -1 s to 4 s under a parent that begins at 2 s. The interval keeps
    // its computed begin of -1, from which durations count, and only the clipped begin moves to 2
    // s.
    auto child = timed({{"begin", "-1s"}, {"dur", "5s"}});
    child->timing.m_parent = &parent->timing;
    ASSERT_TRUE(child->timing.getFirstInterval(c));
    EXPECT_EQ(child->timing.run().m_intervalBegin.ticks, at(-1).ticks);
    EXPECT_EQ(child->timing.run().m_clippedBegin.ticks, at(2).ticks);
    // A candidate that ends before the parent's begin is passed over for the next one.
    auto early = timed({{"begin", "0; 4s"}, {"dur", "1s"}});
    early->timing.m_parent = &parent->timing;
    ASSERT_TRUE(early->timing.getFirstInterval(c));
    EXPECT_EQ(early->timing.run().m_intervalBegin.ticks, at(4).ticks);
    // Without a parent a negative begin is clipped to 0.
    auto top = timed({{"begin", "-3s"}, {"dur", "5s"}});
    ASSERT_TRUE(top->timing.getFirstInterval(c));
    EXPECT_EQ(top->timing.run().m_clippedBegin.ticks, at(0).ticks);
    // From here on no seam function says that this is a SMIL player, and the same begin of -3 s is
    // left unclipped.
    svg::ContainerSeam::ms_pfnIsSMILPlayer = nullptr;
    auto svgTop = timed({{"begin", "-3s"}, {"dur", "5s"}});
    ASSERT_TRUE(svgTop->timing.getFirstInterval(nullptr));
    EXPECT_EQ(svgTop->timing.run().m_clippedBegin.ticks, at(-3).ticks) << "SVG documents keep the begin";
}

// The interval runs from 1 s to 1 + 2 * 2.5 = 6 s. Active time counts from the interval's begin
// and simple time from the iteration's begin, so both are 1.5 s at 2.5 s and they part once the
// second iteration starts at 3 s.
TEST(SMILTimingIntervalTest, activeAndSimpleTimesFollowTheIterations)
{
    auto e = timed({{"begin", "1s"}, {"dur", "2s"}, {"repeatCount", "2.5"}});
    SMILTiming& t = e->timing;
    ASSERT_TRUE(t.getFirstInterval(nullptr));
    // Starts as true so that the check below proves that the call clears it.
    bool frozen = true;
    EXPECT_EQ(t.getActiveTime(at(0.5), frozen), 0) << "before the interval";
    EXPECT_EQ(t.getActiveTime(at(2.5), frozen), at(1.5).ticks.count());
    EXPECT_FALSE(frozen);
    EXPECT_EQ(t.getSimpleTime(at(2.5), frozen), at(1.5).ticks.count());
    t.run().m_iterationBegin = at(3); // the second iteration
    EXPECT_EQ(t.getSimpleTime(at(3.5), frozen), at(0.5).ticks.count());
    EXPECT_EQ(t.getActiveTime(at(7), frozen), 0) << "after the active end";
}

// Two iterations of 2 s give a frozen active time of 4 s, and 4 modulo 2 is 0; showing 0 would
// jump back to the first value, so the full 2 s is expected. With 1.5 iterations the active time
// is 3 s and the remainder of 1 s is already right.
TEST(SMILTimingIntervalTest, aFrozenEndOnAnIterationBoundaryShowsTheFullSimpleDuration)
{
    auto e = timed({{"dur", "2s"}, {"repeatCount", "2"}, {"fill", "freeze"}});
    SMILTiming& t = e->timing;
    ASSERT_TRUE(t.getFirstInterval(nullptr));
    // The frozen times are taken from the interval found just before. State 5, ended, and the
    // cleared removed flag are then set by hand because no life cycle runs here; with them the
    // result no longer depends on the time asked for.
    t.takeFrozenTimes();
    t.run().m_state = 5;
    t.run().m_removed = false;
    bool frozen = false;
    EXPECT_EQ(t.getSimpleTime(at(10), frozen), at(2).ticks.count());
    EXPECT_TRUE(frozen);
    EXPECT_EQ(t.getActiveTime(at(10), frozen), at(4).ticks.count());

    auto partial = timed({{"dur", "2s"}, {"repeatCount", "1.5"}, {"fill", "freeze"}});
    ASSERT_TRUE(partial->timing.getFirstInterval(nullptr));
    partial->timing.takeFrozenTimes();
    partial->timing.run().m_state = 5;
    partial->timing.run().m_removed = false;
    EXPECT_EQ(partial->timing.getSimpleTime(at(10), frozen), at(1).ticks.count());
}

// Resolved times sort before Indefinite and Indefinite before Unresolved, while a Media value has
// no order against a resolved time either way. In sums Unresolved wins over Indefinite, but Media
// with Unresolved gives Indefinite.
TEST(SMILTimingIntervalTest, clockRulesOrderAndAdd)
{
    const ClockValue media(ClockValue::Media, svg::ticks(0));
    const ClockValue ind(ClockValue::Indefinite, svg::ticks(0));
    const ClockValue unr(ClockValue::Unresolved, svg::ticks(0));
    EXPECT_TRUE(SMILTiming::less(at(1), at(2)));
    EXPECT_TRUE(SMILTiming::less(at(9), ind));
    EXPECT_TRUE(SMILTiming::less(ind, unr));
    EXPECT_FALSE(SMILTiming::less(unr, ind));
    EXPECT_FALSE(SMILTiming::less(media, at(1)));
    EXPECT_FALSE(SMILTiming::less(at(1), media));
    EXPECT_EQ(SMILTiming::sum(at(1), at(2)).ticks, at(3).ticks);
    EXPECT_EQ(SMILTiming::sum(media, unr).kind, ClockValue::Indefinite);
    EXPECT_EQ(SMILTiming::sum(ind, unr).kind, ClockValue::Unresolved);
    EXPECT_EQ(SMILTiming::sum(ind, at(1)).kind, ClockValue::Indefinite);
    // Sums saturate at the bound on document times, even of counts near the ends of 64 bits.
    const int64_t bound = svg::smil_limits::kMaxTimeNanos;
    // Adding two such counts directly would overflow a signed 64-bit integer, which is undefined
    // in C++, so the limit has to be applied without forming that sum first. Opposite huge values
    // must still cancel to exactly 0.
    const ClockValue huge(svg::ticks(INT64_MAX - 1000));
    const ClockValue hugeNegative(svg::ticks(-(INT64_MAX - 1000)));
    EXPECT_EQ(SMILTiming::sum(huge, huge).ticks.count(), bound);
    EXPECT_EQ(SMILTiming::sum(hugeNegative, hugeNegative).ticks.count(), -bound);
    EXPECT_EQ(SMILTiming::sum(huge, hugeNegative).ticks.count(), 0);
    EXPECT_EQ(SMILTiming::sum(at(1), ClockValue(svg::ticks(bound))).ticks.count(), bound);
}

// Repeat events the container would deliver: (detail, due) pairs.
std::vector<std::pair<int32_t, int64_t>> g_repeats;

class SMILTimingRepeatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list is global and would otherwise carry events from one test into the next.
        g_repeats.clear();
        // Reads the container pointer as the ClockValue that container() hides behind it. A real
        // container must therefore never be passed while this function is in place.
        svg::ContainerSeam::ms_pfnCurrentTime = [](svg::Container* c) { return *reinterpret_cast<ClockValue*>(c); };
        // The seam takes a plain function pointer, so the lambda cannot capture the fixture and
        // writes to the global list instead. Returning true says that the event was scheduled,
        // which is what makes the engine count it as pending.
        svg::ContainerSeam::ms_pfnScheduleTimeEvent = [](svg::Container*, svg::Element*, int32_t type,
                                                         int32_t detail, int64_t at) {
            EXPECT_EQ(type, svg::Event::REPEAT_EVENT);
            g_repeats.emplace_back(detail, at);
            return true;
        };
    }
    void TearDown() override
    {
        // The seams are static and outlast the fixture; left in place, they would read a later
        // test's container as a ClockValue.
        svg::ContainerSeam::ms_pfnCurrentTime = nullptr;
        svg::ContainerSeam::ms_pfnScheduleTimeEvent = nullptr;
    }
    svg::Container* container() { return reinterpret_cast<svg::Container*>(&now); }
    SeamGuard guard;
    ClockValue now{svg::ticks(0)};
    std::set<SMILTiming*> visited;
};

// Iterations begin at 0, 2, 4 s and so on, and next is the end of the current one. At 8.5 s the
// iteration is 8.5 / 2 rounded down, 4, which began at 8 s. Events for 2, 3 and 4 join the first
// one, four in all. The active end at 6 s does not stop this step, so its caller has to check it.
TEST_F(SMILTimingRepeatTest, iterationsAdvanceOneSimpleDurationAtATime)
{
    auto e = timed({{"dur", "2s"}, {"repeatCount", "3"}});
    SMILTiming& t = e->timing;
    ASSERT_TRUE(t.getFirstInterval(container()));
    ClockValue next;
    ASSERT_TRUE(t.repeatInterval(at(0), container(), next, false, visited));
    EXPECT_EQ(t.run().m_iteration, 0);
    EXPECT_EQ(next.ticks, at(2).ticks);
    ASSERT_TRUE(t.repeatInterval(at(1), container(), next, false, visited));
    EXPECT_EQ(next.ticks, at(2).ticks) << "still inside the first iteration";
    ASSERT_TRUE(t.repeatInterval(at(2), container(), next, false, visited));
    EXPECT_EQ(t.run().m_iteration, 1);
    EXPECT_EQ(t.run().m_iterationBegin.ticks, at(2).ticks);
    EXPECT_EQ(next.ticks, at(4).ticks);
    ASSERT_EQ(g_repeats.size(), 1u);
    EXPECT_EQ(g_repeats[0], std::make_pair(1, at(2).ticks.count()));
    EXPECT_EQ(t.run().m_pendingEvents, 1);
    // A late evaluation jumps whole iterations and reports each one.
    ASSERT_TRUE(t.repeatInterval(at(8.5), container(), next, false, visited));
    EXPECT_EQ(t.run().m_iteration, 4);
    EXPECT_EQ(t.run().m_iterationBegin.ticks, at(8).ticks);
    EXPECT_EQ(g_repeats.size(), 4u);
}

TEST_F(SMILTimingRepeatTest, aCatchUpStartSkipsPassedIterationsWithoutEvents)
{
    auto e = timed({{"dur", "2s"}, {"repeatCount", "5"}});
    SMILTiming& t = e->timing;
    ASSERT_TRUE(t.getFirstInterval(container()));
    // The interval is started for time 0 while the container is already at 7 s. The step must go
    // straight to iteration 3, which runs from 6 s to 8 s, and report none of those it skipped,
    // unlike a late evaluation of an interval already under way.
    now = at(7);
    ClockValue next;
    ASSERT_TRUE(t.repeatInterval(at(0), container(), next, false, visited));
    EXPECT_EQ(t.run().m_iteration, 3) << "the fourth iteration shows";
    EXPECT_EQ(t.run().m_iterationBegin.ticks, at(6).ticks);
    EXPECT_EQ(next.ticks, at(8).ticks);
    EXPECT_TRUE(g_repeats.empty());
}

// A repeatCount alone gives no iteration length, so there is no next boundary to compute. The
// false tells the caller that next holds nothing to schedule.
TEST_F(SMILTimingRepeatTest, aZeroOrUnknownLengthDoesNotRepeat)
{
    auto open = timed({{"repeatCount", "3"}});
    ASSERT_TRUE(open->timing.getFirstInterval(container()));
    ClockValue next;
    EXPECT_FALSE(open->timing.repeatInterval(at(0), container(), next, false, visited)) << "first, unknown length";
    EXPECT_FALSE(open->timing.repeatInterval(at(1), container(), next, false, visited));
}

// The known length is 3 s but the media stops at 2.5 s. The new iteration begins at that moment,
// so the next boundary is 2.5 + 3 = 5.5 s. A second report for the same instant is refused;
// otherwise an iteration of zero length would be counted.
TEST_F(SMILTimingRepeatTest, anImplicitEndStartsTheNextIterationAtOnce)
{
    auto e = timed({{"repeatCount", "3"}});
    SMILTiming& t = e->timing;
    t.m_implicitDurKnown = true;
    t.run().m_implicitDur = at(3);
    ASSERT_TRUE(t.getFirstInterval(container()));
    ClockValue next;
    ASSERT_TRUE(t.repeatInterval(at(0), container(), next, true, visited));
    EXPECT_EQ(t.run().m_iteration, 0);
    ASSERT_TRUE(t.repeatInterval(at(2.5), container(), next, true, visited));
    EXPECT_EQ(t.run().m_iteration, 1);
    EXPECT_EQ(t.run().m_iterationBegin.ticks, at(2.5).ticks);
    EXPECT_EQ(next.ticks, at(5.5).ticks);
    EXPECT_FALSE(t.repeatInterval(at(2.5), container(), next, true, visited)) << "the same end twice";
}

} // namespace

namespace {

class SMILTimingImplicitEndTest : public SMILTimingRepeatTest {};

// The media ends at 3 s, but min 5s keeps the element active until 5 s. Without min the reported
// time itself becomes the active end.
TEST_F(SMILTimingImplicitEndTest, withoutRepeatsTheMediaEndIsTheActiveEndButNotBeforeMin)
{
    auto e = timed({{"min", "5s"}});
    SMILTiming& t = e->timing;
    t.m_implicitDurKnown = true;
    ASSERT_TRUE(t.getFirstInterval(container()));
    ClockValue end;
    ASSERT_TRUE(t.handleImplicitDurationEnded(at(3), container(), visited, end));
    EXPECT_EQ(end.ticks, at(5).ticks);
    EXPECT_EQ(t.run().m_activeEnd.ticks, at(5).ticks);
    auto plain = timed({});
    ASSERT_TRUE(plain->timing.getFirstInterval(container()));
    ASSERT_TRUE(plain->timing.handleImplicitDurationEnded(at(3), container(), visited, end));
    EXPECT_EQ(plain->timing.run().m_activeEnd.ticks, at(3).ticks);
}

// The iteration length comes from the reports themselves: 10 s to 14 s makes it 4 s. The report at
// 14 s only starts another full iteration and returns false. The one at 18 s starts the last half,
// so the end is 18 + 0.5 * 4 = 20 s and the call returns true.
TEST_F(SMILTimingImplicitEndTest, aFractionalCountEndsThePartialLastIteration)
{
    auto e = timed({{"begin", "10s"}, {"repeatCount", "2.5"}});
    SMILTiming& t = e->timing;
    t.m_implicitDurKnown = true;
    ASSERT_TRUE(t.getFirstInterval(container()));
    ClockValue next, end;
    t.repeatInterval(at(10), container(), next, true, visited); // the first iteration, length unknown yet
    EXPECT_EQ(t.run().m_iteration, 0);
    EXPECT_FALSE(t.handleImplicitDurationEnded(at(14), container(), visited, end)) << "second iteration";
    EXPECT_EQ(t.run().m_iteration, 1);
    ASSERT_TRUE(t.handleImplicitDurationEnded(at(18), container(), visited, end));
    EXPECT_EQ(t.run().m_iteration, 2);
    EXPECT_EQ(end.ticks, at(20).ticks) << "half of a 4 s iteration";
}

TEST_F(SMILTimingImplicitEndTest, repeatDurBoundsThePartialIterationFromTheIntervalBegin)
{
    // Begin 10 s, repeatDur 9 s: the bound is 19 s, before the partial end at 20 s, so the
    // partial end is not taken and the repeatDur end stands.
    auto e = timed({{"begin", "10s"}, {"repeatCount", "2.5"}, {"repeatDur", "9s"}});
    SMILTiming& t = e->timing;
    t.m_implicitDurKnown = true;
    ASSERT_TRUE(t.getFirstInterval(container()));
    ClockValue next, end;
    t.repeatInterval(at(10), container(), next, true, visited);
    t.handleImplicitDurationEnded(at(14), container(), visited, end);
    EXPECT_FALSE(t.handleImplicitDurationEnded(at(18), container(), visited, end));
    // getFirstInterval already set this end as 10 + 9 = 19 s; the refused report must leave it
    // alone.
    EXPECT_EQ(t.run().m_activeEnd.ticks, at(19).ticks);
    // repeatDur 15 s leaves room up to 25 s, so the partial end at 20 s stands (compared with
    // 15 s itself it would not).
    auto roomy = timed({{"begin", "10s"}, {"repeatCount", "2.5"}, {"repeatDur", "15s"}});
    roomy->timing.m_implicitDurKnown = true;
    ASSERT_TRUE(roomy->timing.getFirstInterval(container()));
    roomy->timing.repeatInterval(at(10), container(), next, true, visited);
    roomy->timing.handleImplicitDurationEnded(at(14), container(), visited, end);
    ASSERT_TRUE(roomy->timing.handleImplicitDurationEnded(at(18), container(), visited, end));
    EXPECT_EQ(end.ticks, at(20).ticks);
}

} // namespace
