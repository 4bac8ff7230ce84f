/*
 * Checks the arithmetic that turns a document time into a position among an animation's values.
 * Text is first parsed into key times and splines, then initKeyTimesAndSplines fits those lists to
 * the number of values or generates new ones, and computeProgress uses the result to give an
 * iteration, a key index and a local progress. The progress tests set the timing fields by hand
 * through a fixture, so no scheduler or document takes part. Parsing must come before fitting, and
 * fitting before progress is asked for by key interval.
 */
#include "device/svglib/smil/AnimateCommon.h"

#include "device/svglib/smil/SMILTiming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using svg::AnimateCommon;
using svg::ClockValue;
using svg::SMILTiming;

namespace {

// One millisecond is a million ticks.
ClockValue ms(int64_t v)
{
    return ClockValue(svg::ticks(v * 1000000));
}

// An interval [begin, begin + active) of an animation with simple duration `dur`, all in ms.
struct ActiveInterval {
    // anim is built with the address of timing and reads it on every query, so timing is declared
    // first and later edits to its fields take effect at once.
    SMILTiming timing{nullptr, SMILTiming::SemanticsNone};
    AnimateCommon anim{&timing};

    ActiveInterval(int64_t begin, int64_t dur, int64_t active)
    {
        // All three begins coincide, so the first iteration starts with the interval and nothing
        // is clipped from its front.
        timing.run().m_clippedBegin = timing.run().m_intervalBegin = timing.run().m_iterationBegin = ms(begin);
        timing.run().m_activeEnd = ms(begin + active);
        timing.run().m_activeDur = ms(active);
        // The duration sits both in the declared field and in the resolved one; the indefinite
        // test changes just the first.
        timing.m_dur = timing.run().m_simpleDur = ms(dur);
        // In these fixtures state 3 stands for a running interval, 2 for one still waiting and 5
        // for one that has ended.
        timing.run().m_state = 3;
        timing.run().m_removed = false;
    }
    // After the end with fill freeze: the frozen active time is the whole active duration.
    void freeze()
    {
        timing.run().m_state = 5;
        timing.m_fill = 1;
        // Stored as a bare tick count: an active duration of 2000 ms becomes 2,000,000,000.
        timing.run().m_frozenActiveTime = timing.run().m_activeDur.ticks.count();
    }
};

// The lists are compared exactly, so key times have to keep double precision; 0.3 held as a float
// would widen to a different double and fail.
std::vector<double> times(const AnimateCommon& a)
{
    return std::vector<double>(a.m_keyTimes.begin(), a.m_keyTimes.end());
}

} // namespace

struct KeyTimesCase {
    const char* text;
    AnimateCommon::CalcMode mode;
    std::vector<double> expected; // after parsing; empty when dropped
};

class KeyTimesParsing : public testing::TestWithParam<KeyTimesCase> {};

TEST_P(KeyTimesParsing, KeepsWellFormedListsAndDropsTheRest)
{
    AnimateCommon a;
    // The mode must be set before parsing, since it decides whether a list may end below 1.
    a.m_calcMode = GetParam().mode;
    a.m_keyTimesText = GetParam().text;
    a.parseKeyTimesAndSplines();
    EXPECT_EQ(times(a), GetParam().expected) << GetParam().text;
}

// A list must start at 0 and must not decrease, though equal neighbours are allowed. Its last
// entry must be 1 unless the mode is Discrete, which is why 0;0.3;0.7 survives in that mode alone.
// One bad item, such as an empty one, a trailing semicolon or "0.5x", drops the whole list, and
// Paced ignores key times altogether.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyTimesParsing,
    testing::Values(KeyTimesCase{"0;0.5;1", AnimateCommon::Linear, {0, 0.5, 1}},
                    KeyTimesCase{" 0 ; 0.25 ;1 ", AnimateCommon::Linear, {0, 0.25, 1}},
                    KeyTimesCase{"0;0.5;0.5;1", AnimateCommon::Linear, {0, 0.5, 0.5, 1}},
                    KeyTimesCase{"0;0.5;1;", AnimateCommon::Linear, {}},
                    KeyTimesCase{"0;;1", AnimateCommon::Linear, {}}, KeyTimesCase{"", AnimateCommon::Linear, {}},
                    KeyTimesCase{"0;0.6;0.4;1", AnimateCommon::Linear, {}},
                    KeyTimesCase{"0;0.5x;1", AnimateCommon::Linear, {}},
                    KeyTimesCase{"0;0.3;0.7", AnimateCommon::Linear, {}},
                    KeyTimesCase{"0;0.3;0.7", AnimateCommon::Spline, {}},
                    KeyTimesCase{"0;0.3;0.7", AnimateCommon::Discrete, {0, 0.3, 0.7}},
                    KeyTimesCase{"0.1;0.5;1", AnimateCommon::Discrete, {}},
                    KeyTimesCase{"0;0.5;1", AnimateCommon::Paced, {}}));

// Out-of-range numbers are clamped rather than rejected: -1 becomes 0 and 2 becomes 1.
TEST(KeySplines, GroupsParseWithOrWithoutCommasAndClampToTheUnitSquare)
{
    auto s = AnimateCommon::parseKeySplines("0.5,0,1,1; -1 2 0.25 , 0.75");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].x1, 0.5f);
    EXPECT_EQ(s[1].x1, 0.f);
    EXPECT_EQ(s[1].y1, 1.f);
    EXPECT_EQ(s[1].x2, 0.25f);
    EXPECT_EQ(s[1].y2, 0.75f);
    // The first group is not a straight line, yet its flag is still 0, because parsing just stores
    // the four numbers and init() works out the curve later.
    EXPECT_EQ(s[0].curved, 0);
}

// One malformed group discards the good ones before it, so a caller gets a full list or none.
TEST(KeySplines, ACommaAfterTheFourthNumberOrAMissingNumberEmptiesTheList)
{
    EXPECT_TRUE(AnimateCommon::parseKeySplines("0 0 1 1,").empty());
    EXPECT_TRUE(AnimateCommon::parseKeySplines("0 0 1 1;0 0 1").empty());
    EXPECT_TRUE(AnimateCommon::parseKeySplines("0 0 1 1;").empty());
    EXPECT_TRUE(AnimateCommon::parseKeySplines("0,,0 1 1").empty());
    EXPECT_TRUE(AnimateCommon::parseKeySplines("").empty());
}

// With control points on the diagonal, x and y are equal at each point of the curve. The
// comparison is exact, so progress has to pass through without rounding.
TEST(KeySplines, TheStraightSplineLeavesProgressUnchanged)
{
    AnimateCommon::SplineControl c;
    c.x1 = 0, c.y1 = 0, c.x2 = 1, c.y2 = 1;
    c.init();
    EXPECT_EQ(c.curved, 0);
    for (float p : {0.f, 0.3f, 0.77f, 1.f})
        EXPECT_EQ(c.apply(p), p);
}

TEST(KeySplines, AnEaseCurveFollowsTheCubicWithinTheFlatteningTolerance)
{
    AnimateCommon::SplineControl c;
    c.x1 = 0.42f, c.y1 = 0, c.x2 = 0.58f, c.y2 = 1; // ease-in-out
    c.init();
    ASSERT_EQ(c.curved, 1);
    EXPECT_EQ(c.apply(0), 0.f);
    EXPECT_NEAR(c.apply(1), 1.f, 1e-6);
    // This curve is symmetric about its centre, so half the time gives half the progress.
    EXPECT_NEAR(c.apply(0.5f), 0.5f, 0.02);
    // Reference values: solve x(t) = p by bisection on the cubic, report y(t).
    auto bez = [](double a, double b, double t) { return 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t; };
    for (double p : {0.1, 0.25, 0.4, 0.6, 0.8, 0.95}) {
        // Sixty halvings narrow t to the limits of a double, which leaves the flattening in
        // apply() as the error being measured.
        double lo = 0, hi = 1;
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (bez(0.42, 0.58, mid) < p ? lo : hi) = mid;
        }
        EXPECT_NEAR(c.apply(float(p)), bez(0, 1, lo), 0.03) << p;
    }
    // Progress must not run backwards; the small slack allows for float rounding between
    // neighbouring segments.
    float last = 0;
    for (int i = 0; i <= 100; ++i) {
        const float y = c.apply(i / 100.f);
        EXPECT_GE(y, last - 1e-4f);
        last = y;
    }
}

// Four discrete values each hold for a quarter, so the times are i/4 and 1 is not among them. Five
// linear values need one at each end, hence i/(5-1).
TEST(KeyTimeGeneration, DiscreteValuesStepAtEqualFractionsAndLinearValuesSpanTheWholeDuration)
{
    AnimateCommon a;
    a.m_calcMode = AnimateCommon::Discrete;
    a.initKeyTimesAndSplines(4, nullptr, false);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.25, 0.5, 0.75}));
    a.m_calcMode = AnimateCommon::Linear;
    // Emptied so that the next call generates times instead of judging those left by the previous
    // mode.
    a.m_keyTimes.clear();
    a.initKeyTimesAndSplines(5, nullptr, false);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    a.m_keyTimes.clear();
    // A single value still gets a whole interval, from 0 to 1.
    a.initKeyTimesAndSplines(1, nullptr, false);
    EXPECT_EQ(times(a), (std::vector<double>{0, 1}));
}

// Three values have two intervals and so need three times and two splines. Each list is judged by
// itself: first three splines are dropped while the times stay, then two times are replaced by
// even ones while the splines stay.
TEST(KeyTimeGeneration, KeyTimesOrSplinesOfTheWrongCountAreDropped)
{
    AnimateCommon a;
    a.m_calcMode = AnimateCommon::Spline;
    a.m_keyTimesText = "0;0.1;1";
    a.m_keySplinesText = "0 0 1 1;0.5 0 0.5 1;0 0 1 1";
    a.parseKeyTimesAndSplines();
    a.initKeyTimesAndSplines(3, nullptr, false);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.1, 1}));
    EXPECT_TRUE(a.m_keySplines.empty());
    a.m_keyTimesText = "0;1";
    a.m_keySplinesText = "0.5 0 0.5 1;0 0 1 1";
    a.parseKeyTimesAndSplines();
    a.initKeyTimesAndSplines(3, nullptr, false);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.5, 1}));
    ASSERT_EQ(a.m_keySplines.size(), 2u);
    // Fitting also initialises the splines it keeps, so the curved flag is now set.
    EXPECT_EQ(a.m_keySplines[0].curved, 1);
}

// Distances 1 and 3 add up to 4, which puts the middle value at 1/4. A total of zero cannot be
// divided by and yields the plain pair 0 and 1.
TEST(KeyTimeGeneration, PacedKeyTimesFollowTheRunningSumOfDistances)
{
    AnimateCommon a;
    a.m_calcMode = AnimateCommon::Paced;
    svg::vector<float> d;
    d.append(1);
    d.append(3);
    a.initKeyTimesAndSplines(3, &d, false);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.25, 1}));
    svg::vector<float> zero;
    zero.append(0);
    zero.append(0);
    a.initKeyTimesAndSplines(3, &zero, false);
    EXPECT_EQ(times(a), (std::vector<double>{0, 1}));
    a.initKeyTimesAndSplines(3, nullptr, true); // discrete spacing wins over paced
    EXPECT_EQ(times(a), (std::vector<double>{0, 1. / 3, 2. / 3}));
}

// At 2000 ms a quarter of the 4 s has passed, which is halfway through the first interval, 0 to
// 0.5. At 4000 ms it is three quarters, halfway through the second.
TEST(Progress, ThreeLinearValuesFindTheirKeyIntervalAndLocalProgress)
{
    ActiveInterval f(1000, 4000, 4000);
    f.anim.initKeyTimesAndSplines(3, nullptr, false);
    float it = -1, p = -1;
    int k = -1;
    EXPECT_FALSE(f.anim.computeProgress(ms(2000), it, k, p));
    EXPECT_EQ(it, 0.f);
    EXPECT_EQ(k, 0);
    EXPECT_FLOAT_EQ(p, 0.5f);
    f.anim.computeProgress(ms(4000), it, k, p);
    EXPECT_EQ(k, 1);
    EXPECT_FLOAT_EQ(p, 0.5f);
}

// The frozen time of 2000 ms divides evenly by 1000, which would read as the start of a third
// iteration. The end must show iteration 1 at its last value instead, and the call returns true
// for it.
TEST(Progress, TheEndOfTwoRepeatsShowsTheLastValueOfTheSecondIteration)
{
    ActiveInterval f(0, 1000, 2000);
    f.anim.initKeyTimesAndSplines(3, nullptr, false);
    f.freeze();
    float it = -1, p = -1;
    int k = -1;
    ClockValue returned;
    EXPECT_TRUE(f.anim.computeProgress(ms(5000), it, k, p, &returned));
    EXPECT_EQ(it, 1.f);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(p, 1.f);
}

TEST(Progress, RepeatIterationsCountWholeSimpleDurations)
{
    ActiveInterval f(0, 1000, 3000);
    float it = 0, p = 0;
    int k = 0;
    f.anim.computeProgress(ms(2250), it, k, p);
    EXPECT_EQ(it, 2.f);
    EXPECT_FLOAT_EQ(p, 0.25f);
}

TEST(Progress, AnIndefiniteDurationKeepsTheFirstValue)
{
    ActiveInterval f(0, 1000, 3000);
    // The resolved duration is still 1000 ms, which would give iteration 1 at progress 0.5, so the
    // zeros show that the indefinite duration wins. The outputs start at 1 to make the reset
    // visible.
    f.timing.m_dur = ClockValue(ClockValue::Indefinite, svg::ticks(0));
    float it = 1, p = 1;
    int k = 1;
    EXPECT_FALSE(f.anim.computeProgress(ms(1500), it, k, p));
    EXPECT_EQ(it, 0.f);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(p, 0.f);
}

// Time 1100 is 0.6 of the way through, in the step that begins at 0.5, so the returned time is 500
// + 500 = 1000. Local progress stays 0, as a step does not blend.
TEST(Progress, FourDiscreteValuesStepAtQuartersAndReturnTheStepStart)
{
    ActiveInterval f(500, 1000, 1000);
    f.anim.m_calcMode = AnimateCommon::Discrete;
    f.anim.initKeyTimesAndSplines(4, nullptr, false);
    const struct {
        int64_t t;
        int index;
        int64_t stepStart;
    } cases[] = {{500, 0, 500}, {749, 0, 500}, {750, 1, 750}, {1100, 2, 1000}, {1499, 3, 1250}};
    for (const auto& c : cases) {
        float it, p;
        int k;
        ClockValue r;
        f.anim.computeProgress(ms(c.t), it, k, p, &r);
        EXPECT_EQ(k, c.index) << c.t;
        EXPECT_EQ(p, 0.f) << c.t;
        EXPECT_EQ(r.ticks, ms(c.stepStart).ticks) << c.t;
    }
}

// Removal overrides the freeze. The outputs are cleared from 5 to 0, but the returned time keeps
// the kind the caller passed in.
TEST(Progress, ARemovedAnimationOutsideItsIntervalYieldsNothing)
{
    ActiveInterval f(0, 1000, 1000);
    f.freeze();
    f.timing.run().m_removed = true;
    float it = 5, p = 5;
    int k = 5;
    ClockValue r(ClockValue::Media, svg::ticks(0));
    EXPECT_FALSE(f.anim.computeProgress(ms(2000), it, k, p, &r));
    EXPECT_EQ(it, 0.f);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(p, 0.f);
    EXPECT_EQ(r.kind, ClockValue::Media);
}

// The interval is half open: it holds at 1000 and no longer at 2000. Membership follows the times
// even though the state still says waiting.
TEST(Progress, BeforeTheBeginAWaitingAnimationIsNotSelected)
{
    ActiveInterval f(1000, 1000, 1000);
    f.timing.run().m_state = 2;
    float it, p;
    int k;
    EXPECT_FALSE(f.anim.isActiveAt(ms(999)));
    EXPECT_TRUE(f.anim.isActiveAt(ms(1000)));
    EXPECT_FALSE(f.anim.isActiveAt(ms(2000)));
    EXPECT_FALSE(f.anim.computeProgress(ms(500), it, k, p));
}

TEST(Progress, SplineModeEasesTheLocalProgress)
{
    ActiveInterval f(0, 1000, 1000);
    f.anim.m_calcMode = AnimateCommon::Spline;
    // One spline suits the two values, whose times are generated as 0 and 1, so local progress
    // equals overall progress before easing.
    f.anim.m_keySplinesText = "0.42 0 1 1";
    f.anim.parseKeyTimesAndSplines();
    f.anim.initKeyTimesAndSplines(2, nullptr, false);
    float it, p;
    int k;
    f.anim.computeProgress(ms(500), it, k, p);
    EXPECT_LT(p, 0.4f); // ease-in lags behind linear progress
    EXPECT_GT(p, 0.2f);
}
