// The run-time state of timed and media elements is made only when an element starts: a parsed
// or copied tree carries none, a copy starts from its own conditions whenever it is taken, and
// calls that find nothing to do on an element that never started leave it without one.
#include "device/svglib/smil/SMILTiming.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/testing/ParseTree.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/smil/testing/TimelineHarness.h"
#include "utils/XMLInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using svg::ClockValue;
using svg::SMILTiming;

constexpr int64_t kS = 1000000000;

ClockValue at(double seconds)
{
    return ClockValue(svg::ticks(static_cast<int64_t>(seconds * kS)));
}

std::string svgDoc(const std::string& body)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>" + body + "</svg>";
}

// Timed elements of the kinds a document commonly holds, with conditions on both lists.
const char* const kTimedBody =
    "<rect id='r' width='10' height='10'>"
    "<animate id='a' attributeName='width' from='10' to='50' begin='1s; r.click' end='9s' dur='2s' fill='freeze'/>"
    "<set id='s' attributeName='fill' to='red' begin='a.begin+1s' dur='1s'/>"
    "<animateTransform attributeName='transform' type='rotate' from='0' to='90' begin='indefinite' dur='3s'/>"
    "<animateMotion path='M0 0 L10 0' dur='1s' repeatCount='2'/>"
    "</rect>"
    "<image id='i' width='4' height='4' xlink:href='img/none.png' begin='2s' dur='5s'/>"
    "<video id='v' width='4' height='4' xlink:href='clip.mp4' begin='0s'/>"
    "<audio xlink:href='sound.wav' begin='0s' endsync='first'/>"
    "<animation width='4' height='4' xlink:href='other.svg' begin='3s'/>"
    "<discard xlink:href='#i' begin='20s'/>";

// A rect with one `set` of id "a" with the given timing attributes.
std::string rectWithSet(const std::string& timing)
{
    return svgDoc("<rect id='r' width='10' height='10'><set id='a' attributeName='width' to='20' " + timing +
                  "/></rect>");
}

// A deep copy of `e` in its own document, outside the tree.
svg::Element* copyOf(const svg::Element* e)
{
    return static_cast<svg::Element*>(e->clone(nullptr, true, e->document(), nullptr));
}

using svg::testing::parseUncached;

// Every timing in the tree under `root`, in document order.
std::vector<SMILTiming*> timingsUnder(svg::XMLNode* root)
{
    std::vector<SMILTiming*> out;
    std::vector<svg::XMLNode*> stack{root};
    while (!stack.empty()) {
        svg::XMLNode* n = stack.back();
        stack.pop_back();
        if (!n->isElement())
            continue;
        auto* e = static_cast<svg::XMLElement*>(n);
        if (e->isEngineElement())
            if (SMILTiming* t = static_cast<svg::Element*>(e)->timing())
                out.push_back(t);
        std::vector<svg::XMLNode*> children;
        for (svg::XMLNode* c = e->firstChild(); c; c = c->rawNextSibling())
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
}

// What a timing reads when it never started: today's initial values, and no state made by
// reading them.
void expectNeverStarted(const SMILTiming* t, const std::string& what)
{
    EXPECT_FALSE(t->hasRun()) << what;
    const SMILTiming::RunState& r = t->run();
    EXPECT_EQ(r.m_state, 1) << what;
    EXPECT_TRUE(r.m_removed) << what;
    EXPECT_EQ(r.m_intervalBegin.kind, ClockValue::Unresolved) << what;
    EXPECT_EQ(r.m_activeEnd.kind, ClockValue::Unresolved) << what;
    EXPECT_EQ(r.m_iteration, -1) << what;
    EXPECT_TRUE(r.m_beginList.empty() && r.m_endList.empty()) << what;
    EXPECT_TRUE(r.m_beginInstances.empty() && r.m_endInstances.empty()) << what;
    EXPECT_EQ(r.m_scheduledAt, INT64_MIN) << what;
    EXPECT_EQ(r.m_pScheduledEntry, nullptr) << what;
    EXPECT_FALSE(t->isPausedAt(at(1))) << what;
    EXPECT_FALSE(t->activeAt(at(1))) << what;
    if (auto* m = dynamic_cast<const svg::MediaPlayer*>(t)) {
        EXPECT_FALSE(m->hasPlayState()) << what;
        EXPECT_EQ(m->media(), nullptr) << what;
        EXPECT_EQ(m->resource(), nullptr) << what;
        EXPECT_EQ(m->mediaTime(), -1) << what;
        EXPECT_FALSE(m->openFailed() || m->reopened()) << what;
        EXPECT_FALSE(m->inPlay(at(1))) << what;
    }
    EXPECT_FALSE(t->hasRun()) << what << ": reading made the state";
}

TEST(SMILTimingRunStateTest, aParsedTreeAndItsCopiesCarryNoRunState)
{
    std::unique_ptr<svg::XMLElement> cached(parseUncached(svgDoc(kTimedBody)));
    ASSERT_TRUE(cached);
    const std::vector<SMILTiming*> parsed = timingsUnder(cached.get());
    ASSERT_GE(parsed.size(), 10u);
    for (size_t i = 0; i < parsed.size(); ++i)
        expectNeverStarted(parsed[i], "parsed timing " + std::to_string(i));

    svg::XMLDocument copy, copyOfCopy;
    copy.setDocumentElement(static_cast<svg::XMLElement*>(cached->clone(nullptr, true, &copy, nullptr)));
    copyOfCopy.setDocumentElement(
        static_cast<svg::XMLElement*>(copy.documentElement()->clone(nullptr, true, &copyOfCopy, nullptr)));
    for (svg::XMLDocument* d : {&copy, &copyOfCopy}) {
        const std::vector<SMILTiming*> copied = timingsUnder(d->documentElement());
        ASSERT_EQ(copied.size(), parsed.size());
        for (size_t i = 0; i < copied.size(); ++i) {
            const std::string what = "copied timing " + std::to_string(i);
            expectNeverStarted(copied[i], what);
            // The conditions still come with the copy, as texts.
            EXPECT_EQ(copied[i]->m_beginText, parsed[i]->m_beginText) << what;
            EXPECT_EQ(copied[i]->m_endText, parsed[i]->m_endText) << what;
        }
    }
}

// A copy of a timed element, taken before and while its original plays, is inserted into the
// document: each starts from its own conditions, and the original's interval is untouched.
TEST(SMILTimingRunStateTest, aCopyStartsFromItsOwnConditionsWhenTakenBeforeOrAfterItsOriginalStarted)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(rectWithSet("begin='1s' dur='2s'")));
    svg::Element* rect = tl.doc()->byId("r");
    svg::Element* original = tl.doc()->byId("a");
    ASSERT_TRUE(rect && original && original->timing());
    SMILTiming* o = original->timing();
    tl.frame(0);
    svg::Element* before = copyOf(original);
    tl.runUntil(1500000000LL);
    ASSERT_EQ(o->run().m_state, 3) << "the original is active";
    svg::Element* during = copyOf(original);
    for (svg::Element* copy : {before, during}) {
        ASSERT_TRUE(copy->timing());
        EXPECT_FALSE(copy->timing()->hasRun()) << "no interval, instance or schedule is copied";
    }

    ASSERT_EQ(rect->insertBefore(before, nullptr, tl.doc(), at(1.5)), 0);
    ASSERT_EQ(rect->insertBefore(during, nullptr, tl.doc(), at(1.5)), 0);
    tl.runUntil(4 * kS);
    for (svg::Element* copy : {before, during}) {
        const SMILTiming::RunState& r = std::as_const(*copy->timing()).run();
        ASSERT_TRUE(copy->timing()->hasRun());
        EXPECT_EQ(r.m_lastBegin.ticks.count(), 1 * kS);
        EXPECT_EQ(r.m_lastEnd.ticks.count(), 3 * kS);
    }
    EXPECT_EQ(o->run().m_lastBegin.ticks.count(), 1 * kS);
    EXPECT_EQ(o->run().m_lastEnd.ticks.count(), 3 * kS);
}

// The state of an element that joins after load is made then: a copy with an indefinite begin
// waits until a script begins it.
TEST(SMILTimingRunStateTest, anElementAddedAfterLoadIsBegunByAScriptCall)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(rectWithSet("begin='indefinite' dur='1s'")));
    svg::Element* rect = tl.doc()->byId("r");
    svg::Element* original = tl.doc()->byId("a");
    tl.runUntil(1 * kS);
    svg::Element* copy = copyOf(original);
    EXPECT_FALSE(copy->timing()->hasRun());
    ASSERT_EQ(rect->insertBefore(copy, nullptr, tl.doc(), at(1)), 0);
    tl.runUntil(2 * kS);
    EXPECT_FALSE(std::as_const(*copy->timing()).run().m_lastBegin.isResolved()) << "waits for a begin";
    copy->timing()->beginElementAt(at(2), at(0.5), tl.doc());
    tl.runUntil(5 * kS);
    EXPECT_EQ(tl.transcript(5 * kS), "0.000s - begin\n"
                                     "2.500s a begin\n"
                                     "3.500s a end\n");
    EXPECT_FALSE(std::as_const(*original->timing()).run().m_lastBegin.isResolved()) << "the original still waits";
}

// Pause, resume, end and the end of a time container's children find nothing to do on an
// element that never started: they change nothing and make no state.
TEST(SMILTimingRunStateTest, pauseResumeEndAndEndsyncOnAnElementThatNeverStartedChangeNothing)
{
    std::unique_ptr<svg::XMLElement> cached(
        parseUncached("<smil xmlns='http://www.w3.org/ns/SMIL'><head/><body>"
                      "<par id='p' endsync='all'><par begin='indefinite' dur='1s'/></par>"
                      "<excl id='x' endsync='first'><par begin='2s'/></excl>"
                      "<seq id='q'><par dur='1s'/></seq></body></smil>"));
    ASSERT_TRUE(cached);
    const std::vector<SMILTiming*> timings = timingsUnder(cached.get());
    ASSERT_GE(timings.size(), 6u);
    struct Call {
        const char* name;
        void (*call)(SMILTiming*);
    };
    const Call calls[] = {
        {"pause", [](SMILTiming* t) { t->pauseElementAt(at(1), nullptr); }},
        {"resume", [](SMILTiming* t) { t->resumeElementAt(at(2), nullptr); }},
        {"parent paused", [](SMILTiming* t) { t->handleParentPaused(at(1), nullptr); }},
        {"child ended", [](SMILTiming* t) { t->handleChildEnded(at(1), nullptr); }},
        {"all scripts ended", [](SMILTiming* t) { t->handleAllScriptsEnded(at(1), nullptr); }},
        {"end without a time",
         [](SMILTiming* t) { t->endElementAt(ClockValue(ClockValue::Unresolved, svg::ticks(0)), at(0), nullptr); }},
    };
    for (const Call& c : calls)
        for (size_t i = 0; i < timings.size(); ++i) {
            c.call(timings[i]);
            expectNeverStarted(timings[i], std::string(c.name) + " on timing " + std::to_string(i));
        }
}

} // namespace
