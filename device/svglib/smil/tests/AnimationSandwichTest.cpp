/*
 * Checks which of the animations linked to one target are applied at a given time and in what
 * order. The fake animations change no value: each appends its name to a shared Log, and the
 * target appends "resolve", so the log shows the sequence of calls. No scheduler runs; each fake
 * writes its own timing record, and a test may alter it before applyAnimation. Animations are
 * linked in an order that differs from the expected one wherever order is the point.
 */
#include "device/svglib/smil/AnimateCommon.h"

#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/style/AnimationTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using svg::AnimateCommon;
using svg::ClockValue;
using svg::SMILTiming;

namespace {

// A tick is a nanosecond here, so 1000 ms becomes 1,000,000,000 ticks.
ClockValue ms(int64_t v)
{
    return ClockValue(svg::ticks(v * 1000000));
}

struct Log {
    std::vector<std::string> entries;
};

// Leaves resetting and writing empty, so that resolve is the one call on the target that leaves a
// trace.
struct LoggingTarget : svg::AnimationTarget {
    Log* log;
    explicit LoggingTarget(Log* l) : log(l) {}
    void resetToBaseValue(const ClockValue&) override {}
    void setAnimatedValue(bool, const char*) override {}
    void resolve(const ClockValue&) override { log->entries.push_back("resolve"); }
};

// An animation whose interval is [begin, end) and which logs its name when applied.
struct FakeAnimation : AnimateCommon {
    // The record is a member and the base class is given its address, so a fake must stay where it
    // was built. That is why the large test below holds its fakes through unique_ptr and not by
    // value in a vector.
    SMILTiming timingRecord{nullptr, SMILTiming::SemanticsNone};
    std::string name;
    Log* log;
    bool continuous;

    // Attribute type 2 stands for an XML attribute and 1 for a CSS property, as the first test
    // uses them.
    FakeAnimation(std::string n, Log* l, int64_t begin, int64_t end, int32_t attributeType = 2, bool cont = true)
        : name(std::move(n)), log(l), continuous(cont)
    {
        // Done in the body, when timingRecord has already been constructed.
        setTiming(&timingRecord);
        m_attributeType = attributeType;
        // All three begins get the same time, so the order under test does not depend on which of
        // them is compared.
        timingRecord.run().m_clippedBegin = timingRecord.run().m_intervalBegin = timingRecord.run().m_effectBegin =
            ms(begin);
        timingRecord.run().m_activeEnd = ms(end);
        // State 3 marks a running interval. The selection test overwrites it with 2 for an
        // animation that still waits and 5 for one that has ended.
        timingRecord.run().m_state = 3;
        timingRecord.run().m_removed = false;
    }
    // The caller may pass no place for the continuous flag. Returning the time unchanged is what
    // lets a test expect returnedTime to equal the time it applied.
    ClockValue applyAnimationToTarget(svg::AnimationTarget*, const ClockValue& time, bool* cont) override
    {
        log->entries.push_back(name);
        if (cont)
            *cont = continuous;
        return time;
    }
};

// Drops the "resolve" entries for tests where just the order of the animations matters.
std::vector<std::string> applied(const Log& log)
{
    std::vector<std::string> out;
    for (const auto& e : log.entries)
        if (e != "resolve")
            out.push_back(e);
    return out;
}

} // namespace

// The CSS animation begins at 0 and is linked first, the XML one begins at 500. By begin or by
// link order css would lead, so the expected result shows that the attribute type is compared
// before the begin.
TEST(AnimationSandwich, AnXMLAttributeAnimationGoesBeforeACSSPropertyOneWhateverItsBegin)
{
    Log log;
    LoggingTarget target(&log);
    FakeAnimation css("css", &log, 0, 10000, 1), xml("xml", &log, 500, 10000, 2);
    target.linkAnimation(&css);
    target.linkAnimation(&xml);
    target.applyAnimation(ms(1000));
    EXPECT_EQ(applied(log), (std::vector<std::string>{"xml", "css"}));
}

// The begins are 300, 100 and 200 in link order, so the expected sequence is b, c, a. The full log
// is compared here, because a resolve after each single animation is part of the rule.
TEST(AnimationSandwich, EarlierBeginsAreAppliedFirstAndEachIsFollowedByResolve)
{
    Log log;
    LoggingTarget target(&log);
    FakeAnimation a("a", &log, 300, 10000), b("b", &log, 100, 10000), c("c", &log, 200, 10000);
    target.linkAnimation(&a);
    target.linkAnimation(&b);
    target.linkAnimation(&c);
    target.applyAnimation(ms(1000));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"b", "resolve", "c", "resolve", "a", "resolve"}));
    EXPECT_TRUE(target.m_bContinuous);
    EXPECT_EQ(target.returnedTime().ticks, ms(1000).ticks);
    EXPECT_EQ(target.lastAppliedTime().ticks, ms(1000).ticks);
}

// Both begin at 100 with the same attribute type, which leaves the dependency to decide. The
// dependent one is linked first, so keeping the link order would fail.
TEST(AnimationSandwich, ADependentAnimationWithTheSameBeginComesAfterItsSyncbase)
{
    Log log;
    LoggingTarget target(&log);
    FakeAnimation base("base", &log, 100, 10000), dependent("dependent", &log, 100, 10000);
    // The hook is a plain function pointer, so its lambda cannot capture anything and reaches the
    // two records through statics.
    static const SMILTiming* s_dependent;
    static const SMILTiming* s_base;
    s_dependent = &dependent.timingRecord;
    s_base = &base.timingRecord;
    AnimateCommon::ms_pfnDependsOn = [](const SMILTiming* b, const SMILTiming* a) { return b == s_dependent && a == s_base; };
    // Whatever the pointer order, the dependency decides.
    target.linkAnimation(&dependent);
    target.linkAnimation(&base);
    target.applyAnimation(ms(1000));
    // The hook is static and compares against records that die with this test, so it is cleared
    // before the test returns.
    AnimateCommon::ms_pfnDependsOn = nullptr;
    EXPECT_EQ(applied(log), (std::vector<std::string>{"base", "dependent"}));
}

// At 1000 just two of the five may apply: waiting has not begun, removed carries the removed mark,
// and ended is past its end of 500 without a freeze. The frozen one is past its end as well but
// keeps its effect.
TEST(AnimationSandwich, OnlyActiveOrFrozenAnimationsAreSelected)
{
    Log log;
    LoggingTarget target(&log);
    FakeAnimation waiting("waiting", &log, 5000, 6000), active("active", &log, 0, 6000),
        frozen("frozen", &log, 0, 500), removed("removed", &log, 0, 500), ended("ended", &log, 0, 500);
    waiting.timingRecord.run().m_state = 2;
    frozen.timingRecord.run().m_state = 5;
    removed.timingRecord.run().m_state = 5;
    removed.timingRecord.run().m_removed = true;
    ended.timingRecord.m_fill = 0; // still state 3 but past its end without freeze
    target.linkAnimation(&waiting);
    target.linkAnimation(&active);
    target.linkAnimation(&frozen);
    target.linkAnimation(&removed);
    target.linkAnimation(&ended);
    target.applyAnimation(ms(1000));
    auto got = applied(log);
    // Both remaining animations begin at 0 and neither depends on the other, so their order is not
    // part of this test and the names are compared sorted.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"active", "frozen"}));
}

TEST(AnimationSandwich, ManyAnimationsOnOneTargetAreAllAppliedInBeginOrder)
{
    Log log;
    LoggingTarget target(&log);
    std::vector<std::unique_ptr<FakeAnimation>> anims;
    // 7919 shares no factor with 2000, so the 2000 begins are all different and cover 0 to 1999 in
    // a scrambled order: 0 gives 0, 1 gives 1919, 2 gives 1838.
    for (int i = 0; i < 2000; ++i) {
        anims.push_back(std::make_unique<FakeAnimation>(std::to_string(i), &log, (i * 7919) % 2000, 100000, 2, false));
        target.linkAnimation(anims.back().get());
    }
    target.applyAnimation(ms(5000));
    const auto got = applied(log);
    ASSERT_EQ(got.size(), 2000u);
    // Starts below the smallest begin, which is 0. Each begin must be strictly greater than the
    // one before, so together with the count of 2000 this shows that none was applied twice or
    // left out.
    int64_t last = -1;
    for (const auto& name : got) {
        const int i = std::stoi(name);
        const int64_t begin = (int64_t(i) * 7919) % 2000;
        EXPECT_GT(begin, last);
        last = begin;
    }
    // All of these fakes report a value that is not continuous, and the target must pass that on.
    EXPECT_FALSE(target.m_bContinuous);
}

// The two have equal begins and no dependency, so the comparison must find some other way to
// separate them. Which comes first is left open; swapping the arguments must flip the sign, and
// zero is kept for an animation compared with itself, as a sort needs for a stable result.
TEST(AnimationSandwich, PriorityIsAntisymmetricForDistinctAnimations)
{
    Log log;
    FakeAnimation a("a", &log, 100, 1000), b("b", &log, 100, 1000);
    const AnimateCommon* pa = &a;
    const AnimateCommon* pb = &b;
    // The function takes pointers to the animation pointers, in the form of a qsort comparison
    // over an array of pointers.
    const int ab = svg::compareAnimationPriority(&pa, &pb);
    const int ba = svg::compareAnimationPriority(&pb, &pa);
    EXPECT_NE(ab, 0);
    EXPECT_EQ(ab < 0, ba > 0);
    EXPECT_EQ(svg::compareAnimationPriority(&pa, &pa), 0);
}
