#include "device/svglib/smil/Interpolator.h"

#include "device/svglib/smil/AnimateCommon.h"
#include "device/svglib/style/AnimationTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using svg::AnimateCommon;
using svg::LengthSpec;

namespace {

AnimateCommon anim(const char* values, const char* from = "", const char* to = "", const char* by = "",
                   AnimateCommon::CalcMode mode = AnimateCommon::Linear)
{
    AnimateCommon a;
    a.m_valuesText = values;
    a.m_fromText = from;
    a.m_toText = to;
    a.m_byText = by;
    a.m_calcMode = mode;
    return a;
}

std::vector<double> times(const AnimateCommon& a)
{
    return std::vector<double>(a.m_keyTimes.begin(), a.m_keyTimes.end());
}

svg::vector<float> vec(std::initializer_list<float> v)
{
    svg::vector<float> out;
    for (float x : v)
        out.append(x);
    return out;
}

std::vector<float> plain(const svg::vector<float>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

// Records what the discrete interpolator hands to the target's parser.
struct RecordingTarget : svg::AnimationTarget {
    std::vector<std::pair<bool, std::string>> writes;
    void resetToBaseValue(const svg::ClockValue&) override { writes.clear(); }
    void setAnimatedValue(bool additive, const char* text) override { writes.emplace_back(additive, text); }
};

struct FloatTarget : svg::AnimationTarget {
    float value = 0;
    void resetToBaseValue(const svg::ClockValue&) override {}
    void setAnimatedValue(bool, const char*) override {}
};

float* floatSlot(svg::AnimationTarget* t)
{
    return &static_cast<FloatTarget*>(t)->value;
}

using FloatInterp = svg::NumericalInterpolator<float>;

} // namespace

TEST(NumericalInterpolator, ATrailingSemicolonDiscardsTheValuesAndFromToTakesOver)
{
    AnimateCommon a = anim("10;20;30;", "1", "2");
    FloatInterp i(&a, floatSlot);
    ASSERT_EQ(i.m_values.size(), 2u);
    EXPECT_EQ(i.m_values[0], 1.f);
    EXPECT_EQ(i.m_values[1], 2.f);
}

TEST(NumericalInterpolator, AnUnparsableFromStartsAtZero)
{
    AnimateCommon a = anim("", "abc", "10");
    FloatInterp i(&a, floatSlot);
    FloatTarget t;
    t.value = 99;
    i.computeValue(&t, &a, 0, 0, 0.5f);
    EXPECT_FLOAT_EQ(t.value, 5);
}

TEST(NumericalInterpolator, ByAloneAddsToTheBaseValueEvenWithAdditiveReplace)
{
    AnimateCommon a = anim("", "", "", "5");
    FloatInterp i(&a, floatSlot);
    EXPECT_TRUE(i.m_bByOnly);
    FloatTarget t;
    t.value = 100;
    i.computeValue(&t, &a, 0, 0, 0.5f);
    EXPECT_FLOAT_EQ(t.value, 102.5f);
}

TEST(NumericalInterpolator, FromByEndsAtTheSumAndIgnoresDocumentKeyTimes)
{
    AnimateCommon a = anim("", "2", "", "3");
    a.m_keyTimesText = "0;0.9";
    a.parseKeyTimesAndSplines();
    FloatInterp i(&a, floatSlot);
    ASSERT_EQ(i.m_values.size(), 2u);
    EXPECT_EQ(i.m_values[1], 5.f);
    EXPECT_EQ(times(a), (std::vector<double>{0, 1}));
}

TEST(NumericalInterpolator, ToAnimationBlendsFromTheCurrentValue)
{
    AnimateCommon a = anim("", "", "10");
    FloatInterp i(&a, floatSlot);
    float v = 2;
    i.computeInto(v, &a, 0, 0, 0.25f);
    EXPECT_FLOAT_EQ(v, 4);
    v = 2;
    i.computeInto(v, &a, 3, 0, 0);
    EXPECT_FLOAT_EQ(v, 2);
    i.computeInto(v, &a, 0, 0, 1);
    EXPECT_FLOAT_EQ(v, 10);
}

// A discrete to-animation: the underlying value in the first half of the simple duration (interval
// 0), `to` from the half on (interval 1) and at the end; never a blend.
TEST(NumericalInterpolator, DiscreteToAnimationSwitchesAtTheHalf)
{
    AnimateCommon a = anim("", "", "10", "", AnimateCommon::Discrete);
    FloatInterp i(&a, floatSlot);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.5}));
    struct Step {
        int index;
        float progress, expected;
    };
    for (const Step& s : {Step{0, 0, 2}, Step{0, 0.8f, 2}, Step{1, 0, 10}, Step{1, 1, 10}}) {
        float v = 2;
        i.computeInto(v, &a, 0, s.index, s.progress);
        EXPECT_FLOAT_EQ(v, s.expected) << s.index << " " << s.progress;
    }
}

TEST(VectorInterpolator, DiscreteToAnimationSwitchesAtTheHalf)
{
    AnimateCommon a = anim("", "", "3 4", "", AnimateCommon::Discrete);
    svg::VectorInterpolator i(&a, nullptr, false, svg::VectorInterpolator::MeanPointDistance);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.5}));
    auto v = vec({1, 2});
    i.computeInto(v, &a, 0, 0, 0.5f);
    EXPECT_EQ(plain(v), (std::vector<float>{1, 2}));
    i.computeInto(v, &a, 0, 1, 0);
    EXPECT_EQ(plain(v), (std::vector<float>{3, 4}));
}

TEST(NumericalInterpolator, AccumulateAddsWholeIterationsOfTheLastValueAndAdditiveSumAddsTheBase)
{
    struct Case {
        bool accumulate, additive;
        float expected;
    } cases[] = {{false, false, 15}, {true, false, 55}, {false, true, 115}, {true, true, 155}};
    for (const Case& c : cases) {
        AnimateCommon a = anim("10;20");
        a.m_accumulateSum = c.accumulate;
        a.m_additiveSum = c.additive;
        FloatInterp i(&a, floatSlot);
        float v = 100;
        i.computeInto(v, &a, 2, 0, 0.5f);
        EXPECT_FLOAT_EQ(v, c.expected) << c.accumulate << c.additive;
    }
}

TEST(NumericalInterpolator, PacedValuesAreSpacedByTheirDistances)
{
    AnimateCommon a = anim("0;10;40", "", "", "", AnimateCommon::Paced);
    FloatInterp i(&a, floatSlot);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.25, 1}));
}

TEST(NumericalInterpolator, ALengthIntoAnotherUnitScalesTheTargetUnitOnly)
{
    AnimateCommon a = anim("", "10", "50%");
    svg::NumericalInterpolator<LengthSpec> i(&a, nullptr);
    LengthSpec v;
    i.computeInto(v, &a, 0, 0, 0.5f);
    EXPECT_EQ(v.unit, LengthSpec::UnitPercent);
    EXPECT_FLOAT_EQ(v.value, 25);
}

TEST(NumericalInterpolator, AutoNumbersBlendOnlyTowardsANumber)
{
    AnimateCommon a = anim("auto;4");
    svg::NumericalInterpolator<svg::AutoNumberSpec> i(&a, nullptr);
    ASSERT_EQ(i.m_values.size(), 2u);
    svg::AutoNumberSpec v;
    i.computeInto(v, &a, 0, 0, 0.5f);
    EXPECT_TRUE(v.isNumber);
    EXPECT_FLOAT_EQ(v.value, 2);
    AnimateCommon b = anim("4;auto");
    svg::NumericalInterpolator<svg::AutoNumberSpec> j(&b, nullptr);
    j.computeInto(v, &b, 0, 0, 0.5f);
    EXPECT_FALSE(v.isNumber);
}

TEST(NumericalInterpolator, AConstantListNeedsNoKeyTimes)
{
    AnimateCommon a = anim("3;3;3");
    FloatInterp i(&a, floatSlot);
    EXPECT_TRUE(i.m_bConstant);
    EXPECT_TRUE(a.m_keyTimes.empty());
    float v = 0;
    i.computeInto(v, &a, 0, 7, 0.3f);
    EXPECT_EQ(v, 3);
}

TEST(VectorInterpolator, ATrailingSemicolonIsAcceptedOnCoordinateLists)
{
    AnimateCommon a = anim("0 0;10 10;");
    svg::VectorInterpolator i(&a, nullptr, false, svg::VectorInterpolator::MeanPointDistance);
    EXPECT_EQ(i.m_values.size(), 2u);
}

TEST(VectorInterpolator, ListsOfUnequalLengthSwitchTheAnimationToDiscrete)
{
    AnimateCommon a = anim("0 0 10 10;0 0 10");
    svg::VectorInterpolator i(&a, nullptr, false, svg::VectorInterpolator::MeanPointDistance);
    EXPECT_EQ(a.m_calcMode, AnimateCommon::Discrete);
}

TEST(VectorInterpolator, PacedMeanPointDistancesSpaceTheKeyTimes)
{
    AnimateCommon a = anim("0 0;3 4;6 8", "", "", "", AnimateCommon::Paced);
    svg::VectorInterpolator i(&a, nullptr, false, svg::VectorInterpolator::MeanPointDistance);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.5, 1}));
    EXPECT_FLOAT_EQ(svg::VectorInterpolator::distance(vec({0, 0, 1}), vec({3, 4, 1}),
                                                      svg::VectorInterpolator::MeanPointDistance),
                    5);
}

TEST(VectorInterpolator, TheFourDistanceTypes)
{
    using V = svg::VectorInterpolator;
    const auto a = vec({1, 0, 0}), b = vec({4, 3, 4});
    EXPECT_FLOAT_EQ(V::distance(a, b, V::SumOfDifferences), 10);
    EXPECT_FLOAT_EQ(V::distance(a, b, V::Euclidean), std::sqrt(9.f + 9 + 16));
    EXPECT_FLOAT_EQ(V::distance(vec({2}), vec({5}), V::Euclidean), 3);
    EXPECT_FLOAT_EQ(V::distance(vec({2}), vec({5, 1}), V::Euclidean), 0);
    EXPECT_FLOAT_EQ(V::distance(a, b, V::RotationDistance), 3 + 0.5f * 5);
    EXPECT_FLOAT_EQ(V::distance(vec({1, 2}), vec({2, 4}), V::RotationDistance), 3);
    EXPECT_FLOAT_EQ(V::distance(vec({}), vec({2, 4}), V::RotationDistance), 0);
}

TEST(VectorInterpolator, ToAnimationBlendsOverTheLongerList)
{
    AnimateCommon a = anim("", "", "3 4 5");
    svg::VectorInterpolator i(&a, nullptr, false, svg::VectorInterpolator::MeanPointDistance);
    auto v = vec({1, 2});
    i.computeInto(v, &a, 0, 0, 0.5f);
    EXPECT_EQ(plain(v), (std::vector<float>{2, 3, 2.5f}));
}

TEST(VectorInterpolator, AdditiveSumAppendsTheLongerTail)
{
    AnimateCommon a = anim("1 1 1");
    a.m_additiveSum = true;
    svg::VectorInterpolator i(&a, nullptr, false, svg::VectorInterpolator::MeanPointDistance);
    auto v = vec({10, 10});
    i.computeInto(v, &a, 0, 0, 0);
    EXPECT_EQ(plain(v), (std::vector<float>{11, 11, 1}));
}

TEST(VectorInterpolator, FromByWithAnUnusableFromStartsAtZeros)
{
    AnimateCommon a = anim("", "1 2 3", "", "10 20");
    svg::VectorInterpolator i(&a, nullptr, false, svg::VectorInterpolator::SumOfDifferences);
    ASSERT_EQ(i.m_values.size(), 2u);
    EXPECT_EQ(plain(i.m_values[0]), (std::vector<float>{0, 0}));
    EXPECT_EQ(plain(i.m_values[1]), (std::vector<float>{10, 20}));
}

TEST(VectorInterpolator, AccumulateAddsIterationsOfTheLastList)
{
    AnimateCommon a = anim("0 0;10 20");
    a.m_accumulateSum = true;
    svg::VectorInterpolator i(&a, nullptr, false, svg::VectorInterpolator::SumOfDifferences);
    svg::vector<float> v;
    i.computeInto(v, &a, 1, 0, 0.5f);
    EXPECT_EQ(plain(v), (std::vector<float>{15, 30}));
}

TEST(ViewBoxInterpolator, NoneWithAPositiveWeightStaysNoneUntilTheEnd)
{
    AnimateCommon a = anim("", "none", "0 0 100 100");
    svg::ViewBoxInterpolator i(&a, nullptr);
    svg::ViewBoxSpec v;
    for (float p : {0.f, 0.3f, 0.99f}) {
        i.computeInto(v, &a, 0, 0, p);
        EXPECT_TRUE(v.none) << p;
    }
    i.computeInto(v, &a, 0, 0, 1);
    EXPECT_FALSE(v.none);
    EXPECT_EQ(v.width, 100);
}

TEST(ViewBoxInterpolator, PacedSpacingCoversEveryValue)
{
    AnimateCommon a = anim("0 0 100 100;0 0 200 100;0 0 200 400", "", "", "", AnimateCommon::Paced);
    svg::ViewBoxInterpolator i(&a, nullptr);
    ASSERT_EQ(a.m_keyTimes.size(), 3u);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.25, 1}));
}

TEST(ViewBoxInterpolator, LinearBlendOfTwoBoxes)
{
    AnimateCommon a = anim("0 0 100 100;10 20 200 300");
    svg::ViewBoxInterpolator i(&a, nullptr);
    svg::ViewBoxSpec v;
    i.computeInto(v, &a, 0, 0, 0.5f);
    EXPECT_FALSE(v.none);
    EXPECT_FLOAT_EQ(v.x, 5);
    EXPECT_FLOAT_EQ(v.y, 10);
    EXPECT_FLOAT_EQ(v.width, 150);
    EXPECT_FLOAT_EQ(v.height, 200);
}

TEST(DiscreteInterpolator, SplittingKeepsLeadingSpaceOnlyOnTheFirstItem)
{
    auto items = svg::DiscreteInterpolator::split(" visible ;\thidden ; ");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], " visible");
    EXPECT_EQ(items[1], "hidden");
    EXPECT_EQ(items[2], "");
}

TEST(DiscreteInterpolator, TwoKeywordsSwitchAtHalfTheSimpleDuration)
{
    AnimateCommon a = anim("visible;hidden", "", "", "", AnimateCommon::Discrete);
    svg::DiscreteInterpolator i(&a);
    EXPECT_EQ(times(a), (std::vector<double>{0, 0.5}));
    RecordingTarget t;
    i.computeValue(&t, &a, 0, 0, 0);
    i.computeValue(&t, &a, 0, 1, 0);
    ASSERT_EQ(t.writes.size(), 2u);
    EXPECT_EQ(t.writes[0].second, "visible");
    EXPECT_EQ(t.writes[1].second, "hidden");
}

TEST(DiscreteInterpolator, FromByWritesTheFromValueThenAddsTheBy)
{
    AnimateCommon a = anim("", "a", "", "b");
    a.m_additiveSum = false;
    svg::DiscreteInterpolator i(&a);
    RecordingTarget t;
    i.computeValue(&t, &a, 0, 1, 0);
    ASSERT_EQ(t.writes.size(), 2u);
    EXPECT_EQ(t.writes[0], (std::pair<bool, std::string>{false, "a"}));
    EXPECT_EQ(t.writes[1], (std::pair<bool, std::string>{true, "b"}));
}

TEST(DiscreteInterpolator, ToOnlyAlwaysReplacesAndByOnlyAlwaysAdds)
{
    AnimateCommon a = anim("", "", "red");
    a.m_additiveSum = true;
    svg::DiscreteInterpolator to(&a);
    RecordingTarget t;
    to.computeValue(&t, &a, 0, 0, 0.2f);
    AnimateCommon b = anim("", "", "", "3");
    svg::DiscreteInterpolator by(&b);
    by.computeValue(&t, &b, 0, 0, 0.2f);
    ASSERT_EQ(t.writes.size(), 2u);
    EXPECT_EQ(t.writes[0], (std::pair<bool, std::string>{false, "red"}));
    EXPECT_EQ(t.writes[1], (std::pair<bool, std::string>{true, "3"}));
}
