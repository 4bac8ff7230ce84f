// Instance times from conditions: wall clocks in document time, refused begin lists, parent
// restarts and repeats, media durations that become known, and the document's own restart.
#include "device/svglib/smil/SMILTiming.h"

#include "device/svglib/smil/internal/SmilLimits.h"
#include "device/svglib/smil/testing/TimelineHarness.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using svg::ClockValue;
using svg::SMILTiming;

constexpr int64_t kS = 1000000000;

// The body plays its children as a sequence, so a test that wants elements to run in parallel has
// to wrap them in a par of its own.
std::string smil(const std::string& body)
{
    return "<smil xmlns='http://www.w3.org/ns/SMIL'><head/><body>" + body + "</body></smil>";
}

// Seconds to nanosecond ticks; the cast drops what is left below a nanosecond, and at(4.5) gives
// 4,500,000,000.
ClockValue at(double seconds)
{
    return ClockValue(svg::ticks(static_cast<int64_t>(seconds * kS)));
}

// A media element stand-in: a leaf timing whose implicit duration the test reports, as a media
// player does once it knows its medium.
class MediaStandIn : public svg::Element, public SMILTiming {
public:
    // parseAttributes runs in this constructor's body because only here does the virtual
    // parseAttribute reach the override below, and by then the SMILTiming base exists to receive
    // the values.
    MediaStandIn(svg::XMLElement* parent, const XMLAttributeMap& attributes, svg::XMLDocument* document)
        : Element(parent, XMLName(Quark("video"), XMLNamespaces::SMIL), attributes, svg::SVG_VIDEO, nullptr,
                  document),
          SMILTiming(this, SemanticsNone)
    {
        m_pTiming = this;
        parseAttributes();
    }
    bool parseAttribute(const XMLName& name, const char* value) override
    {
        // The timing half sees an attribute first, and Element gets only what the timing did not
        // accept.
        return SMILTiming::parseAttribute(name, value, document()) || Element::parseAttribute(name, value);
    }
    XMLElement* duplicate(XMLElement*, svg::XMLDocument*) const override { return nullptr; }
    void enterRenderingTree(svg::Container* c, const ClockValue& t) override
    {
        Element::enterRenderingTree(c, t);
        SMILTiming::enterRenderingTree(c, t);
    }
    void leaveRenderingTree(svg::Container* c, const ClockValue& t) override
    {
        Element::leaveRenderingTree(c, t);
        SMILTiming::leaveRenderingTree(c, t);
    }
    // The length and its known flag are both stored before the engine is told, because
    // handleSimpleDurationChanged takes no length and can only work from what the timing already
    // holds.
    void learnDuration(double seconds, const ClockValue& now, svg::Container* c)
    {
        run().m_implicitDur = at(seconds);
        m_implicitDurKnown = true;
        handleSimpleDurationChanged(now, c);
    }
};

// Zero is 22:13:20 UTC, so 22:00:00Z lies 13 min 20 s earlier, at -800, and 23:00:00Z lies 46 min
// 40 s later, at 2800. 01:00 at +02:00 is the same instant as 23:00Z. 21:00 at -05:00 is 02:00Z of
// the next day, 13600 s ahead, and its X moves it back by one day of 86400 s.
TEST(SMILTimingArcsTest, wallClocksBecomeDocumentTimes)
{
    // The frames' wall clock starts at 2023-11-14 22:13:20 UTC at document time 0.
    struct Case {
        const char* point;
        double seconds;
    } cases[] = {
        {"wallclock(22:00:00Z)", -800},
        {"wallclock(23:00:00Z)", 2800},
        {"wallclock(23:00:00ZX)", 2800 - 86400}, // the most recent occurrence: yesterday's
        {"wallclock(22:00:00ZX)", -800},
        {"wallclock(01:00:00+02:00)", 2800},
        {"wallclock(21:00:00-05:00X)", 13600 - 86400}, // a negative offset keeps its marker
        {"wallclock(2023-11-14T22:13:30Z)", 10},
    };
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par id='p' dur='1s'/>")));
    tl.frame(0);
    SMILTiming* t = tl.doc()->timingOf("p");
    for (const Case& c : cases) {
        SMILTiming::TimePoint p;
        // The parser gets its own pointer variable, so c.point still shows the whole text in the
        // failure messages whatever happens to the cursor.
        const char* cursor = c.point;
        ASSERT_TRUE(svg::parseTimePoint(cursor, p, tl.doc())) << c.point;
        const ClockValue v = t->wallClockToDocTime(p.offset, p.detail, tl.doc());
        ASSERT_TRUE(v.isResolved()) << c.point;
        EXPECT_EQ(v.ticks.count(), static_cast<int64_t>(c.seconds * kS)) << c.point;
    }
}

TEST(SMILTimingArcsTest, aWallClockBeginStartsTheElementAtItsDocumentTime)
{
    smiltest::Timeline tl;
    // 22:13:25 is 5 s after the 22:13:20 that document time 0 stands for, and the outer par of 60
    // s is still active then.
    ASSERT_TRUE(tl.open(smil("<par dur='60s'><par id='w' begin='wallclock(2023-11-14T22:13:25Z)' dur='1s'/></par>")));
    tl.runUntil(8 * kS);
    EXPECT_NE(tl.transcript(8 * kS).find("5.000s w begin"), std::string::npos) << tl.transcript(8 * kS);
}

// Three begins that look alike but differ. The text foo leaves one Indefinite time point and no
// instance time, so a never starts. An empty text leaves no time point, which means the par
// default of 0 s, so b starts at once. The keyword indefinite also waits for a begin that does not
// come here.
TEST(SMILTimingArcsTest, anUnparsableBeginNeverBegins)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par dur='5s'><par id='a' begin='foo' dur='1s'/><par id='b' begin='' dur='1s'/>"
                             "<par id='c' begin='indefinite' dur='1s'/></par>")));
    tl.runUntil(3 * kS);
    auto* doc = tl.doc();
    ASSERT_EQ(doc->timingOf("a")->run().m_beginList.size(), 1u);
    EXPECT_EQ(doc->timingOf("a")->run().m_beginList.front().kind, SMILTiming::Indefinite);
    EXPECT_TRUE(doc->timingOf("a")->run().m_beginInstances.empty());
    EXPECT_TRUE(doc->timingOf("b")->run().m_beginList.empty()) << "an empty begin is the par default";
    EXPECT_EQ(tl.transcript(3 * kS).find(" a begin"), std::string::npos);
    EXPECT_NE(tl.transcript(3 * kS).find("0.000s b begin"), std::string::npos);
    EXPECT_EQ(tl.transcript(3 * kS).find(" c begin"), std::string::npos);
}

// The children are timed again from the start of each 3 s iteration: c begins at 1 s and then at 3
// + 1 = 4 s, and s follows the end of c both times, at 2 s and 5 s. An instance time left over
// from the first iteration would show up as an extra or misplaced line, hence the comparison of
// the whole transcript.
TEST(SMILTimingArcsTest, aRepeatingParentReplaysItsChildrenFromEachIteration)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par id='p' dur='3s' repeatCount='2'><par id='c' begin='1s' dur='1s'/>"
                             "<par id='s' begin='c.end' dur='0.5s'/></par>")));
    tl.runUntil(8 * kS);
    EXPECT_EQ(tl.transcript(8 * kS), "0.000s - begin\n"
                                     "0.000s p begin\n"
                                     "1.000s c begin\n"
                                     "2.000s c end\n"
                                     "2.000s s begin\n"
                                     "2.500s s end\n"
                                     "3.000s p repeat 1\n"
                                     "4.000s c begin\n"
                                     "5.000s c end\n"
                                     "5.000s s begin\n"
                                     "5.500s s end\n"
                                     "6.000s p end\n");
}

// Every new interval of a syncbase adds an instance time to the elements that begin on it, and
// nothing took them away until the parent reset: a base that begins 500 times kept 500.
TEST(SMILTimingArcsTest, syncbaseInstanceTimesAreBoundedAndTheLatestStillBegins)
{
    std::string begins = "0s";
    // Builds 500 begins 20 ms apart, from 0 s to 499 * 20 = 9980 ms. Each interval of a lasts 10
    // ms, so one is over before the next begins, and each gives b another begin through a.begin.
    for (int i = 1; i < 500; ++i)
        begins += ";" + std::to_string(i * 20) + "ms";
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par dur='indefinite'><par id='a' begin='" + begins +
                             "' dur='10ms'/><par id='b' begin='a.begin' dur='5ms'/></par>")));
    tl.setRecording(false);
    // Stops 10 ms before the last begin of a, when nearly the whole list has been played and the
    // bound on b's instance times is under the most load. The frames after it then have to show
    // that the begin at 9.98 s was not lost to that bound.
    tl.runUntil(9970000000LL, 10000000);
    SMILTiming* b = tl.doc()->timingOf("b");
    ASSERT_TRUE(b);
    EXPECT_LE(b->run().m_beginInstances.size(), size_t(svg::smil_limits::kMaxSyncbaseInstances));
    tl.setRecording(true);
    tl.runUntil(10 * kS, 10000000);
    EXPECT_NE(tl.transcript(10 * kS).find("9.980s b begin"), std::string::npos) << tl.transcript(10 * kS);
}

// The medium is 3 s long in each case. Two repeats end at 6 s, 1.5 repeats at 4.5 s, repeatDur
// cuts the 6 s of two repeats to 5 s, and an explicit dur of 1 s wins over the medium's length.
TEST(SMILTimingArcsTest, aMediaDurationThatBecomesKnownEndsTheElementAndItsParent)
{
    struct Case {
        const char* attributes;
        double end;
    } cases[] = {
        {"", 3},
        {"repeatCount='2'", 6},
        {"repeatCount='1.5'", 4.5},
        {"repeatCount='2' repeatDur='5s'", 5},
        {"dur='1s'", 1},
    };
    for (const Case& c : cases) {
        smiltest::Timeline tl;
        ASSERT_TRUE(tl.open(smil("<par id='p'/>")));
        auto* doc = tl.doc();
        XMLAttributeMap attributes;
        // Attributes of the case, parsed by hand: name='value' pairs.
        for (const char* p = c.attributes; *p;) {
            const char* eq = strchr(p, '=');
            if (!eq)
                break;
            // The value starts two characters after the equals sign, past the quote. The table
            // texts must therefore use single quotes and no space around the equals sign; a
            // missing closing quote would give a null pointer here.
            std::string name(p, eq);
            const char* v = eq + 2;
            const char* close = strchr(v, '\'');
            attributes.set(XMLName(Quark(name.c_str()), XMLNamespaces::SMIL), std::string(v, close).c_str());
            p = close + 1;
            while (*p == ' ')
                ++p;
        }
        svg::Element* p = doc->byId("p");
        // The medium enters under the par before the par begins, as the parser would have made it.
        p->leaveRenderingTree(doc, at(0));
        auto* media = new MediaStandIn(p, attributes, doc);
        media->setId("m", doc);
        // The par enters before the medium does, so the child finds its parent already in the
        // tree. Both enter at 0, before the first frame is played.
        p->enterRenderingTree(doc, at(0));
        media->enterRenderingTree(doc, at(0));
        tl.runUntil(1 * kS);
        // With neither dur nor repeatDur nothing bounds the element yet, so its end has to stay
        // Indefinite until the length is learned at 1 s.
        if (!media->m_dur.isResolved() && !strstr(c.attributes, "repeatDur")) {
            EXPECT_EQ(media->run().m_activeEnd.kind, ClockValue::Indefinite) << c.attributes;
        }
        media->learnDuration(3, at(1), doc);
        tl.runUntil(3 * kS);
        // Reports the end of the first play only while the element is still active, which state 3
        // stands for. Without a repeat the element is already due to end at 3 s, and with dur='1s'
        // it ended long before, so a report would make no sense there.
        if (media->run().m_iteration >= 0 && media->run().m_state == 3 && media->simpleDurIsImplicit()) {
            // The medium played through once: it says so, as a media player does at its end.
            media->handleImplicitDurationEnded(at(3), doc);
        }
        tl.runUntil(10 * kS);
        const std::string transcript = tl.transcript(10 * kS);
        char expected[64];
        snprintf(expected, sizeof expected, "%.3fs m end", c.end);
        EXPECT_NE(transcript.find(expected), std::string::npos) << c.attributes << "\n" << transcript;
        // The par has no dur of its own and ends with its only child, so both ends must carry the
        // same time.
        snprintf(expected, sizeof expected, "%.3fs p end", c.end);
        EXPECT_NE(transcript.find(expected), std::string::npos) << c.attributes << "\n" << transcript;
    }
}

TEST(SMILTimingArcsTest, theDocumentRestartsItsTimelineFromTheBody)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(smil("<par id='a' dur='1s'/><par id='b' dur='1s'/>")));
    tl.runUntil(3 * kS);
    // Drops the events of the first run; otherwise their 0.000s a begin would satisfy the check
    // below even if the restart did nothing.
    tl.clearEvents();
    ASSERT_TRUE(tl.doc()->restart(at(3), false));
    tl.frame(3 * kS); // the first frame after the restart is document time 0 again
    // Player time 4.5 s is document time 1.5 s after the restart, enough for a to end and for b,
    // next in the body's sequence, to begin at 1 s.
    tl.frame(3 * kS + 1500000000LL);
    const std::string transcript = tl.transcript(30 * kS);
    EXPECT_NE(transcript.find("0.000s a begin"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("1.000s b begin"), std::string::npos) << transcript;
}

} // namespace

namespace {

// A signed 64-bit count of nanoseconds from 1970 reaches about 292 years either way, from
// September 1677 to April 2262. January 1677 and January 2263 are therefore just outside, while
// 1700 and 2200 fit.
TEST(SMILTimingArcsTest, datesOutsideTheNanosecondRangeAreRefused)
{
    struct Case {
        const char* point;
        bool ok;
    } cases[] = {
        {"wallclock(0001-01-01T00:00:00Z)", false},
        {"wallclock(1677-01-01T00:00:00Z)", false},
        {"wallclock(1700-01-01T00:00:00Z)", true},
        {"wallclock(2200-12-31T23:59:59Z)", true},
        {"wallclock(2263-01-01T00:00:00Z)", false},
        {"wallclock(9999-12-31T23:59:59Z)", false},
    };
    for (const Case& c : cases) {
        SMILTiming::TimePoint p;
        const char* cursor = c.point;
        // No document is given, so the refusal has to come from the parsing itself and not from a
        // later conversion to document time.
        EXPECT_EQ(svg::parseTimePoint(cursor, p, nullptr), c.ok) << c.point;
    }
}

} // namespace
