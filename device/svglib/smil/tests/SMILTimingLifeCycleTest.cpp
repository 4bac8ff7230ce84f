// The timing engine on whole documents: dependency arcs and instance times, the life cycle and
// its scheduler entries, time containers, pause and the script timing calls.
#include "device/svglib/smil/SMILTiming.h"

#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/smil/PriorityClass.h"
#include "device/svglib/smil/TimeContainer.h"
#include "device/svglib/smil/TimedSMIL.h"
#include "device/svglib/smil/internal/SmilLimits.h"
#include "device/svglib/smil/testing/TimelineHarness.h"

#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <string>
#include <vector>

namespace {

using svg::ClockValue;
using svg::SMILTiming;

constexpr int64_t kS = 1000000000;
constexpr int64_t kMs = 1000000;

ClockValue at(double seconds)
{
    return ClockValue(svg::ticks(static_cast<int64_t>(seconds * kS)));
}

// The body is a sequence: elements at the top of the text run one after another, and tests that
// need them together add a par.
std::string smil(const std::string& body)
{
    return "<smil xmlns='http://www.w3.org/ns/SMIL'><head/><body>" + body + "</body></smil>";
}

// Begin and end of the current (or, after it ended, last) interval of an element, in seconds.
struct Interval {
    double begin, end;
};

// A time that is not resolved comes out as -1, so -1 in the tables below means no begin or no end.
// The last interval is used only when there is no current one; an element that is waiting for its
// next interval therefore reports that next one, not the one it finished.
Interval intervalOf(SMILTiming* t)
{
    if (t->run().m_intervalBegin.isResolved())
        return {t->run().m_intervalBegin.ticks.count() / 1e9,
                t->run().m_activeEnd.isResolved() ? t->run().m_activeEnd.ticks.count() / 1e9 : -1};
    return {t->run().m_lastBegin.isResolved() ? t->run().m_lastBegin.ticks.count() / 1e9 : -1,
            t->run().m_lastEnd.isResolved() ? t->run().m_lastEnd.ticks.count() / 1e9 : -1};
}

// The time parent is the enclosing time container, so the chain x, s, p, body follows the nesting
// here. The body is the top of it and has no parent, which is what marks it as the document's own
// container.
TEST(SMILTimingLifeCycleTest, timeContainerElementsGetTheirSemanticsAndParents)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par id='p'><seq id='s'><excl id='x'/></seq></par>")));
    auto* doc = tl.doc();
    ASSERT_NE(doc->timingOf("p"), nullptr);
    EXPECT_EQ(doc->timingOf("p")->m_semantics, SMILTiming::SemanticsPar);
    EXPECT_EQ(doc->timingOf("s")->m_semantics, SMILTiming::SemanticsSeq);
    EXPECT_EQ(doc->timingOf("x")->m_semantics, SMILTiming::SemanticsExcl);
    EXPECT_EQ(doc->timingOf("x")->m_parent, doc->timingOf("s"));
    EXPECT_EQ(doc->timingOf("s")->m_parent, doc->timingOf("p"));
    SMILTiming* body = doc->topTimeContainer();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->m_semantics, SMILTiming::SemanticsSeq) << "the body is a sequence";
    EXPECT_EQ(doc->timingOf("p")->m_parent, body);
    EXPECT_EQ(body->m_parent, nullptr);
}

// Each begin counts from the end of the child before it. a runs from 0 to 2 s, b waits one more
// second and runs from 3 to 5, c would start 5 s early but is held to 5, and the click condition
// of d is ignored, so it starts at 7 without an event.
TEST(SMILTimingLifeCycleTest, aSeqRunsItsChildrenOneAfterTheOther)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<seq id='s'><par id='a' dur='2s'/><par id='b' begin='1s' dur='2s'/>"
                             "<par id='c' begin='-5s' dur='2s'/><par id='d' begin='x.click' dur='1s'/></seq>")));
    tl.runUntil(10 * kS);
    auto* doc = tl.doc();
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("a")).begin, 0);
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("b")).begin, 3) << "an offset delays a seq child";
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("c")).begin, 5) << "a negative offset counts as 0";
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("d")).begin, 7) << "any other begin is ignored in a seq";
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("d")).end, 8);
}

TEST(SMILTimingLifeCycleTest, syncbaseBeginsFollowTheirBaseAndItsChanges)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par><par id='b' begin='1s' dur='4s' end='x.click'/>"
                             "<par id='f' begin='b.end' dur='1s'/><par id='g' begin='b.begin+0.5s' dur='1s'/></par>")));
    auto* doc = tl.doc();
    tl.runUntil(2 * kS);
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("f")).begin, 5);
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("g")).begin, 1.5);
    // b ends early by a script call: f moves with it.
    doc->timingOf("b")->endElementAt(at(3), at(0), doc);
    tl.runUntil(10 * kS);
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("b")).end, 3);
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("f")).begin, 3);
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("f")).end, 4);
}

// Times near the end of a 64-bit nanosecond count: a base that begins some 292 years late ends
// later still, never early, and a huge duration repeated stays long; none wraps to an early or
// negative time (the sums and products saturate at the bound on document times).
TEST(SMILTimingLifeCycleTest, timesPastTheBoundSaturateInsteadOfWrapping)
{
    // 9223372036854 s is less than a second below the largest 64-bit nanosecond count, so adding
    // the 1.464 s of a would wrap to a negative time. r does the same by multiplication, and the
    // count of 1e30 is far beyond what an integer can hold.
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par><par id='a' begin='9223372036854s' dur='1.464s'/>"
                             "<par id='f' begin='a.end' dur='1s'/><par id='g' begin='a.begin-9223372036854s' dur='1s'/>"
                             "<par id='r' begin='1s' dur='9223372036854s' repeatCount='3'/>"
                             "<par id='n' begin='1s' dur='1s' repeatCount='1e30'/></par>")));
    tl.runUntil(3 * kS);
    auto* doc = tl.doc();
    const double bound = svg::smil_limits::kMaxTimeNanos / 1e9; // seconds
    // A tolerance of 1 ms is used because a double cannot hold seconds of this size down to the
    // nanosecond.
    EXPECT_NEAR(intervalOf(doc->timingOf("a")).begin, bound, 1e-3);
    EXPECT_NEAR(intervalOf(doc->timingOf("f")).begin, bound, 1e-3);
    EXPECT_NEAR(intervalOf(doc->timingOf("g")).begin, 0, 1e-3) << "the bound less the same bound";
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("r")).begin, 1);
    EXPECT_NEAR(intervalOf(doc->timingOf("r")).end, bound, 1e-3);
    EXPECT_NEAR(intervalOf(doc->timingOf("n")).end, bound, 1e-3) << "1e30 repeats of a second";
}

// An excl whose children keep stopping and deferring one another at one instant never settles:
// each frame expires a bounded number of timed items and gives the thread back (the rest stays
// due for the next frame), and the presentation goes on. Played as the timeline fuzz target
// plays documents: 10 s of frames, then time going back to the start.
TEST(SMILTimingLifeCycleTest, childrenThatKeepPreemptingEachOtherGiveEachFrameBack)
{
    smiltest::Timeline tl;
    tl.setRecording(false);
    ASSERT_TRUE(tl.open(smil("<excl id='x' dur='6s'><priorityClass id='alerts' peers='stop' lower='defer'>"
                             "<par id='alert1' begin='4s' dur='2s'/><par id='alert2' begin='3s' dur='1s'/>"
                             "<par id='show1' begin='0s' dur='6s'/><par id='show2' begin='5s' dur='2s'/>"
                             "</priorityClass><priorityClass id='fillers' peers='never'>"
                             "<par id='filler' begin='2s' dur='4s'/></priorityClass></excl>")));
    for (int64_t t = 0; t <= 10 * kS; t += kS / 4)
        tl.frame(t);
    // Time jumps back from 10 s to 0 here, after the excl has passed its 6 s. The engine must take
    // the earlier times again, so that at 2.5 s the excl is inside its duration once more and in
    // state 3, active.
    for (int64_t t = 0; t <= 2 * kS; t += kS / 2)
        tl.frame(t);
    tl.frame(2500 * kMs);
    EXPECT_EQ(tl.doc()->timingOf("x")->run().m_state, 3) << "the excl plays on";
}

// a and b each wait for the other and neither has a begin of its own, so no time ever enters the
// cycle. Following the dependents must still come to an end. c shows that an element which listens
// to a member of the cycle can begin by its own 0.
TEST(SMILTimingLifeCycleTest, mutualSyncbasesEndThanksToTheVisitedSet)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par><par id='a' begin='b.begin' dur='1s'/><par id='b' begin='a.begin' dur='1s'/>"
                             "<par id='c' begin='0; a.begin+1s' dur='1s'/></par>")));
    tl.runUntil(3 * kS);
    auto* doc = tl.doc();
    EXPECT_FALSE(doc->timingOf("a")->run().m_intervalBegin.isResolved()) << "nothing starts the cycle";
    EXPECT_FALSE(doc->timingOf("b")->run().m_lastBegin.isResolved());
    EXPECT_DOUBLE_EQ(intervalOf(doc->timingOf("c")).begin, 0);
    EXPECT_TRUE(doc->timingOf("a")->dependsOn(doc->timingOf("b")));
    EXPECT_TRUE(doc->timingOf("b")->dependsOn(doc->timingOf("a")));
    // dependsOn counts only arcs without an offset: c begins at a.begin+1s, a second later, and so
    // does not tie with a at the same instant.
    EXPECT_FALSE(doc->timingOf("c")->dependsOn(doc->timingOf("a"))) << "an offset is no plain dependency";
}

// The clicks come at 1 to 100 ms and each asks for a begin 50 s later, at 50.001 to 50.100 s. Only
// the latest 32 are kept, numbers 69 to 100, so the earliest begin left is 50.069 s.
TEST(SMILTimingLifeCycleTest, anEventStormKeepsAtMost32DynamicInstances)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par dur='200s'><par id='t' begin='btn.click+50s' dur='100s'/>"
                             "<par id='btn'/></par>")));
    auto* doc = tl.doc();
    tl.frame(0);
    SMILTiming* t = doc->timingOf("t");
    svg::Element* btn = doc->byId("btn");
    for (int i = 1; i <= 100; ++i) {
        svg::MouseEvent click(svg::Event::CLICK, at(i * 0.001), btn, 1, 0, 0, 0.0f, 0.0f, 0, 0);
        t->trig(doc, btn, &click);
    }
    int dynamic = 0;
    // Origin 3 marks the instances that came from events; the size check below then shows that no
    // other kind is among them.
    for (const auto& [time, in] : t->run().m_beginInstances)
        dynamic += in.origin == 3;
    EXPECT_EQ(dynamic, 32);
    EXPECT_EQ(t->run().m_beginInstances.size(), 32u);
    EXPECT_EQ(t->run().m_beginInstances.begin()->first.ticks.count(), 50 * kS + 69 * kMs)
        << "the earliest ones were dropped";
}

// The click at 1 s matches both lists. While the element is active under whenNotActive the begin
// condition is not served, and the end condition gives 1 + 1 = 2 s. Under always the same click
// starts a new interval at 1 s.
TEST(SMILTimingLifeCycleTest, aClickWhileActiveReachesOnlyTheEndConditionsUnlessRestartIsAlways)
{
    struct Case {
        const char* restart;
        double end;
    } cases[] = {{"whenNotActive", 2}, {"always", 2}};
    for (const Case& c : cases) {
        smiltest::Timeline tl;
        ASSERT_TRUE(tl.open(smil(std::string("<par><par id='t' begin='0; btn.click' end='btn.click+1s' dur='10s' "
                                             "restart='") +
                                 c.restart + "'/><par id='btn'/></par>")));
        auto* doc = tl.doc();
        tl.runUntil(1 * kS);
        // The click carries its own time, 1 s, from which the end offset counts, and it is handed
        // straight to the timing instead of travelling through the document.
        svg::MouseEvent click(svg::Event::CLICK, at(1), doc->byId("btn"), 1, 0, 0, 0.0f, 0.0f, 0, 0);
        doc->timingOf("t")->trig(doc, doc->byId("btn"), &click);
        tl.runUntil(5 * kS);
        const Interval i = intervalOf(doc->timingOf("t"));
        if (std::string(c.restart) == "always")
            EXPECT_DOUBLE_EQ(i.begin, 1) << "the click restarts the element";
        else
            EXPECT_DOUBLE_EQ(i.end, c.end) << c.restart;
    }
}

TEST(SMILTimingLifeCycleTest, beginAndEndEventsAreScheduledInOrder)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par><par id='a' dur='1s' repeatCount='3'/><par id='b' begin='0.5s' dur='1s'/></par>")));
    tl.runUntil(5 * kS);
    // A dash stands for an element without an id: first the body, then the par. At 3 s the par's
    // end comes before that of its child a, and there is only one such line because the body
    // itself does not end.
    const std::string expected = "0.000s - begin\n"
                                 "0.000s - begin\n"
                                 "0.000s a begin\n"
                                 "0.500s b begin\n"
                                 "1.000s a repeat 1\n"
                                 "1.500s b end\n"
                                 "2.000s a repeat 2\n"
                                 "3.000s - end\n"
                                 "3.000s a end\n";
    std::string got = tl.transcript(5 * kS);
    EXPECT_EQ(got, expected);
}

// The life cycle is called directly at 5 s, with no frame in between, for an interval from 1 s to
// 2 s. One call has to go from state 2, waiting, to state 5, ended, and leave nothing to schedule.
// The end event carries its due time of 2 s, not 5 s, and no begin event is asked for.
TEST(SMILTimingLifeCycleTest, anIntervalFirstSeenAfterItsEndBeginsLateAndEndsInTheSameStep)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par dur='10s'><par id='a' begin='1s' dur='1s'/></par>")));
    tl.frame(0);
    SMILTiming* a = tl.doc()->timingOf("a");
    ASSERT_EQ(a->run().m_state, 2);
    // Removes what the first frame recorded, so that the events checked below can only come from
    // the direct call.
    tl.clearEvents();
    SMILTiming::Visited visited;
    EXPECT_EQ(a->elementLifeCycle(at(5), tl.doc(), visited, true), svg::Timed::NONE);
    const std::string got = tl.transcript(10 * kS);
    EXPECT_EQ(got.find("a begin"), std::string::npos) << got;
    EXPECT_NE(got.find("2.000s a end"), std::string::npos) << got;
    EXPECT_EQ(tl.doc()->timingOf("a")->run().m_state, 5);
}

// Two kinds of links have to be undone on both sides. f is held in a's set of end dependents and
// keeps a base pointer back to a; k's click condition is an arc on the element a and also keeps a
// base. One side left behind would point at an element that is out of the tree.
TEST(SMILTimingLifeCycleTest, leavingTheTreeUnschedulesAndUnlinks)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par id='p'><par id='a' begin='1s' dur='2s'/><par id='f' begin='a.end' dur='1s'/>"
                             "<par id='k' begin='a.click' dur='1s'/></par>")));
    auto* doc = tl.doc();
    tl.frame(0);
    svg::Element* a = doc->byId("a");
    SMILTiming* ta = doc->timingOf("a");
    SMILTiming* tf = doc->timingOf("f");
    ASSERT_NE(ta->run().m_pScheduledEntry, nullptr);
    ASSERT_EQ(ta->run().m_endDependents.count(tf), 1u);
    const size_t arcs = a->arcs().size();
    EXPECT_GE(arcs, 1u);
    // Leaving also takes a out of the schedule and out of its parent's set of children, so neither
    // can reach it afterwards.
    a->leaveRenderingTree(doc, at(0.5));
    EXPECT_EQ(ta->run().m_pScheduledEntry, nullptr);
    EXPECT_EQ(ta->m_parent, nullptr);
    EXPECT_TRUE(ta->run().m_endDependents.empty());
    EXPECT_LT(a->arcs().size(), arcs) << "the click arc of k is not on a any more";
    for (const SMILTiming::TimePoint& p : doc->timingOf("k")->run().m_beginList)
        EXPECT_EQ(p.base, nullptr) << "k's condition is unlinked";
    for (const SMILTiming::TimePoint& p : tf->run().m_beginList)
        EXPECT_EQ(p.base, nullptr) << "f forgets its syncbase";
    EXPECT_EQ(doc->timingOf("p")->m_children.count(ta), 0u);
    // Entering again links both again.
    a->enterRenderingTree(doc, at(0.5));
    EXPECT_EQ(a->arcs().size(), arcs);
    EXPECT_EQ(ta->run().m_endDependents.count(tf), 1u);
    EXPECT_EQ(doc->timingOf("p")->m_children.count(ta), 1u);
    tl.runUntil(5 * kS);
    // The end of a is still 1 + 2 = 3 s after the second entry, and f follows it through the
    // renewed link.
    EXPECT_DOUBLE_EQ(intervalOf(tf).begin, 3);
}

// The children end at 1, 2 and 3 s, and e never begins because nothing clicks x. first and last
// look only at children that play, so e does not hold last back, but all waits for e and the par
// stays open. An id names the child that decides. With media, or with an id that no child has, no
// child ends the par.
TEST(SMILTimingLifeCycleTest, parEndsByEndsync)
{
    struct Case {
        const char* endsync;
        double end; // -1: does not end through its children
    } cases[] = {
        {"first", 1}, {"last", 3}, {"all", -1}, {"b", 2}, {"media", -1}, {"nosuch", -1},
    };
    for (const Case& c : cases) {
        smiltest::Timeline tl;
        ASSERT_TRUE(tl.open(smil(std::string("<par id='p' endsync='") + c.endsync +
                                 "'><par id='a' dur='1s'/><par id='b' dur='2s'/><par id='c' dur='3s'/>"
                                 "<par id='e' begin='x.click' dur='1s'/></par>")));
        tl.runUntil(6 * kS);
        SMILTiming* p = tl.doc()->timingOf("p");
        const Interval i = intervalOf(p);
        EXPECT_DOUBLE_EQ(i.end, c.end) << c.endsync;
    }
}

// Nothing plays between 1 s, when a ends, and 2 s, when b begins. The par must not take that gap
// for the end, and closes at 2 + 2 = 4 s.
TEST(SMILTimingLifeCycleTest, endsyncAllWaitsForAChildThatHasAnInterval)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par id='p' endsync='all'><par id='a' dur='1s'/><par id='b' begin='2s' dur='2s'/>"
                             "</par>")));
    tl.runUntil(6 * kS);
    EXPECT_DOUBLE_EQ(intervalOf(tl.doc()->timingOf("p")).end, 4);
}

// With pause, a has played 1 of its 4 s when b takes over until 3 s, so its other 3 s end at 6.
// With defer, b waits until a ends at 4 s and runs to 6. With never, b is dropped and both its
// times are -1. Between two classes the earlier one in the document is the higher.
TEST(SMILTimingLifeCycleTest, exclStopsPausesDefersOrRefusesByPriorityClass)
{
    // a plays from 0 for 4 s; b asks to begin at 1 s for 2 s.
    struct Case {
        const char* name;
        const char* body;
        Interval a, b;
    } cases[] = {
        {"no classes: stop", "<par id='a' dur='4s'/><par id='b' begin='1s' dur='2s'/>", {0, 1}, {1, 3}},
        {"peers pause",
         "<priorityClass peers='pause'><par id='a' dur='4s'/><par id='b' begin='1s' dur='2s'/></priorityClass>",
         {0, 6},
         {1, 3}},
        {"peers defer",
         "<priorityClass peers='defer'><par id='a' dur='4s'/><par id='b' begin='1s' dur='2s'/></priorityClass>",
         {0, 4},
         {4, 6}},
        {"peers defer, the deferred child first in document order",
         "<priorityClass peers='defer'><par id='b' begin='1s' dur='2s'/><par id='a' dur='4s'/></priorityClass>",
         {0, 4},
         {4, 6}},
        {"peers never",
         "<priorityClass peers='never'><par id='a' dur='4s'/><par id='b' begin='1s' dur='2s'/></priorityClass>",
         {0, 4},
         {-1, -1}},
        {"higher class stops a lower one",
         "<priorityClass><par id='b' begin='1s' dur='2s'/></priorityClass>"
         "<priorityClass higher='stop'><par id='a' dur='4s'/></priorityClass>",
         {0, 1},
         {1, 3}},
        {"higher class pauses a lower one by default",
         "<priorityClass><par id='b' begin='1s' dur='2s'/></priorityClass>"
         "<priorityClass><par id='a' dur='4s'/></priorityClass>",
         {0, 6},
         {1, 3}},
        {"a child with a class over one without: peers",
         "<par id='a' dur='4s'/><priorityClass peers='never'><par id='b' begin='1s' dur='2s'/></priorityClass>",
         {0, 1},
         {1, 3}},
        {"a lower class is deferred",
         "<priorityClass><par id='a' dur='4s'/></priorityClass>"
         "<priorityClass><par id='b' begin='1s' dur='2s'/></priorityClass>",
         {0, 4},
         {4, 6}},
        {"a lower class is refused with never",
         "<priorityClass lower='never'><par id='a' dur='4s'/></priorityClass>"
         "<priorityClass><par id='b' begin='1s' dur='2s'/></priorityClass>",
         {0, 4},
         {-1, -1}},
    };
    for (const Case& c : cases) {
        smiltest::Timeline tl;
        ASSERT_TRUE(tl.open(smil(std::string("<excl id='x' dur='20s'>") + c.body + "</excl>"))) << c.name;
        // The children of an excl begin only by their own begin: a begins at 0 explicitly.
        tl.doc()->timingOf("a")->beginElementAt(at(0), at(0), tl.doc());
        tl.runUntil(10 * kS);
        // Looking at the last interval is enough because no case gives a child a second one; a
        // pause stretches the interval instead of splitting it.
        const Interval a = intervalOf(tl.doc()->timingOf("a"));
        const Interval b = intervalOf(tl.doc()->timingOf("b"));
        EXPECT_DOUBLE_EQ(a.begin, c.a.begin) << c.name;
        EXPECT_DOUBLE_EQ(a.end, c.a.end) << c.name;
        EXPECT_DOUBLE_EQ(b.begin, c.b.begin) << c.name;
        EXPECT_DOUBLE_EQ(b.end, c.b.end) << c.name;
        const std::string transcript = tl.transcript(10 * kS);
        // A deferred or interrupting b must also have sent its begin event, which the interval
        // alone would not show.
        if (c.b.begin >= 0) {
            EXPECT_NE(transcript.find(" b begin"), std::string::npos) << c.name << "\n" << transcript;
        }
    }
}

// In a par a missing begin means 0 s, but in an excl it means that the child waits for an explicit
// begin. Both the last and the current interval are checked, so the test also fails if a has begun
// and already ended by 3 s.
TEST(SMILTimingLifeCycleTest, aChildOfAnExclWithoutBeginNeverBeginsByItself)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<excl dur='5s'><par id='a' dur='1s'/></excl><par id='z' dur='1s'/>")));
    tl.runUntil(3 * kS);
    EXPECT_FALSE(tl.doc()->timingOf("a")->run().m_lastBegin.isResolved());
    EXPECT_FALSE(tl.doc()->timingOf("a")->run().m_intervalBegin.isResolved());
}

TEST(SMILTimingLifeCycleTest, pauseAndResumeMoveTheEndOfASubtree)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par id='p' dur='10s'><par id='c' dur='4s'/><par id='w' begin='6s' dur='1s'/></par>")));
    auto* doc = tl.doc();
    tl.runUntil(1 * kS);
    SMILTiming* p = doc->timingOf("p");
    // Pausing the par has to reach its active child too, which is checked on c. Time then runs on
    // to 4 s in frames while the subtree stands still, so an end that was not held back would show
    // in the transcript.
    p->pauseElementAt(at(1), doc);
    EXPECT_TRUE(p->isPausedAt(at(2)));
    EXPECT_TRUE(doc->timingOf("c")->isPausedAt(at(2)));
    tl.runUntil(4 * kS);
    p->resumeElementAt(at(4), doc);
    EXPECT_FALSE(p->isPausedAt(at(5)));
    tl.runUntil(20 * kS);
    // The pause adds its 3 s to the par, to its active child and to the child still to come.
    EXPECT_EQ(tl.transcript(20 * kS), "0.000s - begin\n"
                                      "0.000s p begin\n"
                                      "0.000s c begin\n"
                                      "7.000s c end\n"
                                      "9.000s w begin\n"
                                      "10.000s w end\n"
                                      "13.000s p end\n");
}

// The offset is added to the current time, so 0.5 s asked for at 1 s begins the element at 1.5 s.
// An unresolved offset must not leave an instance behind; begin='indefinite' makes none of its
// own, so an empty list proves it.
TEST(SMILTimingLifeCycleTest, beginElementAtNeedsAResolvedTime)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par dur='5s'><par id='a' begin='indefinite' dur='1s'/></par>")));
    auto* doc = tl.doc();
    tl.frame(0);
    SMILTiming* a = doc->timingOf("a");
    a->beginElementAt(ClockValue(ClockValue::Unresolved, svg::ticks(0)), at(0), doc);
    EXPECT_TRUE(a->run().m_beginInstances.empty());
    a->beginElementAt(at(0.5), at(1), doc);
    tl.runUntil(3 * kS);
    EXPECT_DOUBLE_EQ(intervalOf(a).begin, 1.5);
    EXPECT_DOUBLE_EQ(intervalOf(a).end, 2.5);
}

// The two children take 2 + 3 = 5 s in the body's sequence, and that sum is published as the
// document's duration. The body itself stays in state 3, active, with an indefinite end, so the
// end of the document is told by a flag and not by the body's state.
TEST(SMILTimingLifeCycleTest, theTopTimeContainerNeverEndsAndPublishesTheDocumentDuration)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par id='a' dur='2s'/><par id='b' dur='3s'/>")));
    tl.runUntil(8 * kS);
    auto* doc = tl.doc();
    EXPECT_TRUE(doc->topTimeContainerEnded());
    ASSERT_TRUE(doc->documentDurationKnown());
    EXPECT_EQ(doc->documentDuration().ticks.count(), 5 * kS);
    EXPECT_EQ(doc->topTimeContainer()->run().m_activeEnd.kind, ClockValue::Indefinite);
    EXPECT_EQ(doc->topTimeContainer()->run().m_state, 3);
}

// No times are set on these entries, so the order comes from the rules for ties: life-cycle steps
// first, by document order, then the events as begin, repeat by count, and end. Asking both ways
// for ea and eb shows that the order is strict, as a sorted timeline needs.
TEST(SMILTimingLifeCycleTest, timedSMILEntriesOrderByTimeThenDocumentOrder)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par id='a'/><par id='b'/>")));
    auto* doc = tl.doc();
    svg::TimedSMIL ea(doc->byId("a"), doc->timingOf("a"));
    svg::TimedSMIL eb(doc->byId("b"), doc->timingOf("b"));
    svg::TimeTrigger begin(doc->byId("a"), svg::Event::BEGIN_EVENT, 0);
    svg::TimeTrigger repeat(doc->byId("a"), svg::Event::REPEAT_EVENT, 1);
    svg::TimeTrigger repeat2(doc->byId("a"), svg::Event::REPEAT_EVENT, 2);
    svg::TimeTrigger end(doc->byId("a"), svg::Event::END_EVENT, 0);
    EXPECT_TRUE(ea.isBefore(eb));
    EXPECT_FALSE(eb.isBefore(ea));
    EXPECT_TRUE(eb.isBefore(begin)) << "life-cycle steps run before timing events";
    EXPECT_TRUE(begin.isBefore(repeat));
    EXPECT_TRUE(repeat.isBefore(repeat2));
    EXPECT_TRUE(repeat2.isBefore(end));
}

// Keywords match by exact case and without extra spaces, so Pause and 'hide ' fall back to the
// defaults. Each attribute also has its own set: never is not accepted for higher, nor stop for
// lower, although both words are valid elsewhere. An attribute from another namespace does not
// count at all.
TEST(SMILTimingLifeCycleTest, priorityClassValuesComeFromExactKeywordsAndApplyOnEntry)
{
    struct Case {
        const char* attributes;
        svg::PriorityClass::Interrupt peers, higher, lower;
        svg::PriorityClass::PauseDisplay display;
    } cases[] = {
        {"", svg::PriorityClass::Stop, svg::PriorityClass::Pause, svg::PriorityClass::Defer, svg::PriorityClass::Show},
        {"peers='Pause' higher='never' lower='stop' pauseDisplay='hide '", svg::PriorityClass::Stop,
         svg::PriorityClass::Pause, svg::PriorityClass::Defer, svg::PriorityClass::Show},
        {"peers='never' higher='stop' lower='never' pauseDisplay='disable'", svg::PriorityClass::Never,
         svg::PriorityClass::Stop, svg::PriorityClass::Never, svg::PriorityClass::Disable},
        {"xmlns:o='urn:other' o:peers='pause'", svg::PriorityClass::Stop, svg::PriorityClass::Pause,
         svg::PriorityClass::Defer, svg::PriorityClass::Show},
    };
    for (const Case& c : cases) {
        smiltest::Timeline tl;
        ASSERT_TRUE(tl.open(smil(std::string("<excl><priorityClass id='pc' ") + c.attributes + "/></excl>")));
        // The cast checks nothing; it holds because the id pc is given to the priorityClass
        // element in each case.
        auto* pc = static_cast<svg::PriorityClass*>(tl.doc()->byId("pc"));
        ASSERT_NE(pc, nullptr);
        EXPECT_EQ(pc->peers(), c.peers) << c.attributes;
        EXPECT_EQ(pc->higher(), c.higher) << c.attributes;
        EXPECT_EQ(pc->lower(), c.lower) << c.attributes;
        EXPECT_EQ(pc->pauseDisplay(), c.display) << c.attributes;
        // A clone keeps the specified values and shows the defaults until it enters.
        std::unique_ptr<svg::XMLElement> copy(pc->duplicate(nullptr, tl.doc()));
        auto* clone = static_cast<svg::PriorityClass*>(copy.get());
        // The specified values come over with the copy, while peers() and lower() still give the
        // defaults, because the copy has not entered a tree. Code that reads the effective values
        // too early therefore sees Stop and Defer.
        EXPECT_EQ(clone->specifiedPeers(), c.peers);
        EXPECT_EQ(clone->peers(), svg::PriorityClass::Stop);
        EXPECT_EQ(clone->lower(), svg::PriorityClass::Defer);
    }
}

} // namespace

namespace {

// b is asked to begin at 1 s while a would play until 2 s. A sequence plays one child at a time,
// so a is cut at 1 s, b runs from 1 to 3 s, and c moves from 4 s to 3 s because it follows the
// real end of b.
TEST(SMILTimingLifeCycleTest, aChildBegunEarlyInASeqCutsThePlayingOneAndMovesTheNext)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<seq id='s'><par id='a' dur='2s'/><par id='b' dur='2s'/><par id='c' dur='2s'/></seq>")));
    auto* doc = tl.doc();
    tl.runUntil(500 * kMs);
    doc->timingOf("b")->beginElementAt(at(1), at(0), doc);
    tl.runUntil(8 * kS);
    EXPECT_EQ(tl.transcript(8 * kS), "0.000s - begin\n"
                                     "0.000s s begin\n"
                                     "0.000s a begin\n"
                                     "1.000s a end\n"
                                     "1.000s b begin\n"
                                     "3.000s b end\n"
                                     "3.000s c begin\n"
                                     "5.000s s end\n"
                                     "5.000s c end\n");
}

// With dur 5s the begin at 3 s falls inside the first interval. Under always it cuts that interval
// and starts one from 3 to 8 s, and the new begin is reported before the old end. Under
// whenNotActive and never it is passed over. A begin at 6 s, after the end at 5 s, does count for
// whenNotActive.
TEST(SMILTimingLifeCycleTest, restartAlwaysCutsAtTheNextBeginAndNeverKeepsTheFirstInterval)
{
    struct Case {
        const char* attributes;
        const char* transcript;
    } cases[] = {
        {"begin='0s; 3s' dur='2s'", "0.000s a begin\n2.000s a end\n3.000s a begin\n5.000s a end\n"},
        {"begin='0s; 3s' dur='5s'", "0.000s a begin\n3.000s a begin\n3.000s a end\n8.000s a end\n"},
        {"begin='0s; 3s' dur='5s' restart='never'", "0.000s a begin\n5.000s a end\n"},
        {"begin='0s; 3s' dur='5s' restart='whenNotActive'", "0.000s a begin\n5.000s a end\n"},
        {"begin='0s; 6s' dur='5s' restart='whenNotActive'", "0.000s a begin\n5.000s a end\n6.000s a begin\n11.000s a end\n"},
    };
    for (const Case& c : cases) {
        smiltest::Timeline tl;
        ASSERT_TRUE(tl.open(smil(std::string("<par dur='20s'><par id='a' ") + c.attributes + "/></par>")));
        tl.runUntil(12 * kS);
        std::string got;
        std::istringstream lines(tl.transcript(12 * kS));
        // Keeps only the lines of a; the body and the outer par have no id and would add the same
        // lines to each case. The outer 20 s are long enough not to cut the latest interval, which
        // ends at 11 s.
        for (std::string line; std::getline(lines, line);)
            if (line.find(" a ") != std::string::npos)
                got += line + "\n";
        EXPECT_EQ(got, c.transcript) << c.attributes;
    }
}

TEST(SMILTimingLifeCycleTest, thePauseQueueResumesPausedBeforeDeferredAndTheLastPausedFirst)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<excl id='x'><priorityClass id='one'/><priorityClass id='two'/>"
                             "<par id='a'/><par id='b'/><par id='c'/></excl>")));
    auto* doc = tl.doc();
    svg::Element* one = doc->byId("one");
    svg::Element* two = doc->byId("two");
    SMILTiming* a = doc->timingOf("a");
    SMILTiming* b = doc->timingOf("b");
    SMILTiming* c = doc->timingOf("c");
    using E = SMILTiming::PauseQueueEntry;
    // The first field is 1 for a paused entry and 0 for a deferred one, the last is the order of
    // arrival. The class comes first in the comparison: all of one, then two, then no class.
    // Within one the paused entries lead, the latest first, so 3 and 2 come before the deferred 1,
    // although that arrived earliest.
    std::set<E> queue{E{0, a, one, 1}, E{1, b, one, 2}, E{1, c, one, 3}, E{1, a, two, 4}, E{1, b, nullptr, 5}};
    std::vector<std::pair<SMILTiming*, int64_t>> order;
    // A std::set is walked in the order of its comparison, so the loop reads out exactly the order
    // in which the queue would be served.
    for (const E& e : queue)
        order.emplace_back(e.timing, e.sequence);
    const std::vector<std::pair<SMILTiming*, int64_t>> expected{{c, 3}, {b, 2}, {a, 1}, {a, 4}, {b, 5}};
    EXPECT_EQ(order, expected);
}

TEST(SMILTimingLifeCycleTest, aDiscardBeginIsRefusedAndTheDiscardIsAppliedOnce)
{
    // Static because the hook is a plain function pointer and its lambda cannot capture a local;
    // cleared so that a repeated run of the test in one process starts empty.
    static std::vector<std::pair<svg::Element*, int64_t>> s_applied;
    s_applied.clear();
    auto previous = svg::TimedSMIL::ms_pfnApplyDiscard;
    svg::TimedSMIL::ms_pfnApplyDiscard = [](svg::Container*, svg::Element* e, const ClockValue& t) {
        s_applied.emplace_back(e, t.ticks.count());
    };
    {
        smiltest::Timeline tl;
        ASSERT_TRUE(tl.open("<svg xmlns='http://www.w3.org/2000/svg'/>"));
        auto* doc = tl.doc();
        // A discard stand-in: a leaf timing on an element of the discard kind.
        class Discard : public svg::Element, public SMILTiming {
        public:
            Discard(svg::XMLElement* parent, svg::XMLDocument* document)
                : Element(parent, XMLName(Quark("discard"), XMLNamespaces::SVG), XMLAttributeMap(), svg::SVG_DISCARD,
                          nullptr, document),
                  SMILTiming(this, SemanticsNone)
            {
                m_pTiming = this;
                // Set before the timing enters the tree, because entering is what turns the text
                // into an instance time, here 1 s.
                m_beginText = "1s";
            }
            XMLElement* duplicate(XMLElement*, svg::XMLDocument*) const override { return nullptr; }
        };
        auto* d = new Discard(doc->getRootElement(), doc);
        // The qualified name is needed, since Element and SMILTiming both have an
        // enterRenderingTree and the class does not override it. Only the timing half enters here,
        // and the leave call further down undoes the same half while the document still exists.
        d->SMILTiming::enterRenderingTree(doc, at(0));
        tl.runUntil(3 * kS);
        // State 6 is where a discard stays after it was carried out. Frames go on until 3 s, so a
        // second application would show as a second entry in the list.
        EXPECT_EQ(d->run().m_state, 6);
        ASSERT_EQ(s_applied.size(), 1u);
        EXPECT_EQ(s_applied[0].first, d);
        EXPECT_EQ(s_applied[0].second, 1 * kS);
        d->SMILTiming::leaveRenderingTree(doc, at(3));
    }
    // Put back only after the block has destroyed the timeline, so nothing that happens while the
    // document goes away reaches the previous hook.
    svg::TimedSMIL::ms_pfnApplyDiscard = previous;
}

} // namespace

namespace {

// Asking for an event and scheduling it are separate steps. The transcript shows that the repeats
// were asked for, yet the pending count stays 0 because no handler listens. At 6 s the child has
// ended at 4 * 1 = 4 s, which leaves the body and the outer par as the ones that can still have
// entries.
TEST(SMILTimingLifeCycleTest, withoutHandlersNoTimingEventIsPending)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par dur='10s'><par id='a' dur='1s' repeatCount='4'/></par>")));
    tl.runUntil(6 * kS);
    EXPECT_NE(tl.transcript(6 * kS).find("a repeat 3"), std::string::npos) << "the engine asked for them";
    EXPECT_EQ(tl.doc()->timingOf("a")->run().m_pendingEvents, 0) << "none was scheduled without a handler";
    EXPECT_TRUE(tl.doc()->documentTimeline().size() <= 2u) << "only life-cycle entries stay";
}

// Leaving cuts the interval of a at 2 s instead of 5 s and still reports that end, then puts the
// element back to state 1, without an interval. f does not begin on that end: its link to a goes
// away with a, unlike when a script ends the base while it stays in the tree.
TEST(SMILTimingLifeCycleTest, leavingWhileActiveEndsTheElementAtThatTime)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par dur='10s'><par id='a' dur='5s'/><par id='f' begin='a.end' dur='1s'/></par>")));
    auto* doc = tl.doc();
    tl.runUntil(2 * kS);
    svg::Element* a = doc->byId("a");
    a->leaveRenderingTree(doc, at(2));
    EXPECT_EQ(doc->timingOf("a")->run().m_state, 1);
    tl.runUntil(9 * kS);
    const std::string transcript = tl.transcript(9 * kS);
    EXPECT_NE(transcript.find("2.000s a end"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find(" f begin"), std::string::npos) << "f lost its syncbase\n" << transcript;
}

} // namespace
