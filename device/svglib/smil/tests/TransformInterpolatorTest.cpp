/*
 * Feeds attribute texts into an animation and compares the matrix that the interpolator writes to
 * its bound target. The order of steps matters: texts and type are set first, init() turns them
 * into parameter lists, and computeValue() combines the interpolated parameters with the matrix
 * already in the target. The tests cover parameter counts, replace and sum, by and to animations,
 * accumulation and paced key times.
 */
#include "device/svglib/smil/TransformInterpolator.h"

#include "device/svglib/smil/AnimateCommon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using svg::AnimateCommon;
using svg::Matrix;
using svg::TransformInterpolator;

namespace {

// expected must hold six numbers in the order a b c d e f. The comparison has a tolerance because
// the rotation and skew entries come from float trigonometry.
void expectMatrix(const Matrix& m, std::vector<float> expected, const char* what)
{
    const float got[] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-4) << what << " component " << i;
}

// An animation, its interpolator and the target matrix, wired together. interp points at this
// object's own matrix, so a Bound must not be copied: the copy would still write to the first
// one's matrix.
struct Bound {
    AnimateCommon anim;
    TransformInterpolator interp;
    svg::ReffedMatrix matrix;

    Bound(int32_t type, const char* values, const char* from = "", const char* to = "", const char* by = "")
    {
        anim.m_valuesText = values;
        anim.m_fromText = from;
        anim.m_toText = to;
        anim.m_byText = by;
        // Set before init(), which needs the type to decide how many parameters each value may
        // have.
        interp.m_specifiedType = type;
        interp.init(&anim);
        interp.m_pBoundMatrix = &matrix;
    }
};

} // namespace

struct TypeCase {
    int32_t type;
    const char* value;
    std::vector<float> matrix; // a b c d e f of the single value
};

class TransformMatrix : public testing::TestWithParam<TypeCase> {};

TEST_P(TransformMatrix, EachTypeFillsItsParametersAndBuildsItsMatrix)
{
    Bound b(GetParam().type, GetParam().value);
    // A rejected value leaves the list empty, and computeValue() would then not touch the matrix.
    ASSERT_FALSE(b.interp.m_values.empty()) << GetParam().value;
    b.interp.computeValue(nullptr, &b.anim, 0, 0, 0);
    expectMatrix(b.matrix, GetParam().matrix, GetParam().value);
}

// Sine, cosine and tangent of 30 degrees, for the rotate and skew rows.
const float kS30 = 0.5f, kC30 = std::sqrt(3.f) / 2, kT30 = std::tan(float(M_PI) / 6);

// A missing y is 0 for translate but repeats x for scale. "90 10 0" turns about (10, 0): the
// origin moves to (-10, 0), rotates to (0, -10) and moves back to (10, -10).
INSTANTIATE_TEST_SUITE_P(
    Cases, TransformMatrix,
    testing::Values(TypeCase{TransformInterpolator::Translate, "5", {1, 0, 0, 1, 5, 0}},
                    TypeCase{TransformInterpolator::Translate, "5,7", {1, 0, 0, 1, 5, 7}},
                    TypeCase{TransformInterpolator::Scale, "3", {3, 0, 0, 3, 0, 0}},
                    TypeCase{TransformInterpolator::Scale, "3 2", {3, 0, 0, 2, 0, 0}},
                    TypeCase{TransformInterpolator::Rotate, "90", {0, 1, -1, 0, 0, 0}},
                    TypeCase{TransformInterpolator::Rotate, "90 10 0", {0, 1, -1, 0, 10, -10}},
                    TypeCase{TransformInterpolator::Rotate, "30", {kC30, kS30, -kS30, kC30, 0, 0}},
                    TypeCase{TransformInterpolator::SkewX, "30", {1, 0, kT30, 1, 0, 0}},
                    TypeCase{TransformInterpolator::SkewY, "30", {1, kT30, 0, 1, 0, 0}}));

struct CountCase {
    int32_t type;
    const char* value;
};

class TransformCounts : public testing::TestWithParam<CountCase> {};

// One bad value empties the whole list: in "1;2 3" the first entry alone would be a valid skewY.
TEST_P(TransformCounts, AWrongParameterCountRejectsTheValue)
{
    Bound b(GetParam().type, GetParam().value);
    EXPECT_TRUE(b.interp.m_values.empty()) << GetParam().value;
    // A matrix other than the identity, so that any write to it would show.
    b.matrix = svg::ReffedMatrix(Matrix(2, 0, 0, 2, 1, 1));
    b.interp.computeValue(nullptr, &b.anim, 0, 0, 0.5f);
    expectMatrix(b.matrix, {2, 0, 0, 2, 1, 1}, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Cases, TransformCounts,
                         testing::Values(CountCase{TransformInterpolator::Translate, "1 2 3"},
                                         CountCase{TransformInterpolator::Translate, ""},
                                         CountCase{TransformInterpolator::Scale, "1 2 3"},
                                         CountCase{TransformInterpolator::Rotate, "45 10"},
                                         CountCase{TransformInterpolator::Rotate, "45 1 2 3"},
                                         CountCase{TransformInterpolator::SkewX, "10 20"},
                                         CountCase{TransformInterpolator::SkewY, "1;2 3"}));

// The text is neither trimmed nor folded to lower case before the lookup; what does not match
// gives None.
TEST(TransformInterpolator, KeywordsAreExactAndCaseSensitive)
{
    EXPECT_EQ(TransformInterpolator::parseType("rotate"), TransformInterpolator::Rotate);
    EXPECT_EQ(TransformInterpolator::parseType("skewY"), TransformInterpolator::SkewY);
    EXPECT_EQ(TransformInterpolator::parseType("Rotate"), TransformInterpolator::None);
    EXPECT_EQ(TransformInterpolator::parseType(" scale"), TransformInterpolator::None);
    EXPECT_STREQ(TransformInterpolator::typeKeyword(TransformInterpolator::SkewX), "skewX");
    // A type without a keyword gives an empty string, not a null pointer.
    EXPECT_STREQ(TransformInterpolator::typeKeyword(0), "");
}

TEST(TransformInterpolator, TypeNoneHasNoEffect)
{
    Bound b(TransformInterpolator::None, "1 2 3 4");
    b.matrix = svg::ReffedMatrix(Matrix(2, 0, 0, 2, 1, 1));
    b.interp.computeValue(nullptr, &b.anim, 0, 0, 0.5f);
    expectMatrix(b.matrix, {2, 0, 0, 2, 1, 1}, "none");
}

TEST(TransformInterpolator, ReplaceDiscardsTheUnderlyingTransformAndClearsTheRefMark)
{
    Bound b(TransformInterpolator::Translate, "0 0;10 20");
    // The second argument sets the ref mark, so the last check can see it being cleared.
    b.matrix = svg::ReffedMatrix(Matrix(2, 0, 0, 2, 1, 1), 1);
    b.interp.computeValue(nullptr, &b.anim, 0, 0, 0.5f);
    // Half way from (0, 0) to (10, 20); nothing of the scale by 2 remains.
    expectMatrix(b.matrix, {1, 0, 0, 1, 5, 10}, "replace");
    EXPECT_EQ(b.matrix.ref, 0);
}

TEST(TransformInterpolator, SumAppliesTheAnimationFirstInTheTargetsOwnSpace)
{
    Bound b(TransformInterpolator::Translate, "10 0");
    b.anim.m_additiveSum = true;
    b.matrix = svg::ReffedMatrix(Matrix(2, 0, 0, 2, 1, 1));
    b.interp.computeValue(nullptr, &b.anim, 0, 0, 0);
    // The animation is multiplied on the right, so its 10 is scaled by 2 and then moved by 1: 21.
    // The other order would give 11.
    expectMatrix(b.matrix, {2, 0, 0, 2, 21, 1}, "sum");
}

// The additive flag stays at its default here. The translation 5, 5 survives because the scale is
// multiplied on the right of it.
TEST(TransformInterpolator, ByAnimationMultipliesEvenWithAdditiveReplace)
{
    Bound b(TransformInterpolator::Scale, "", "", "", "3");
    b.matrix = svg::ReffedMatrix(Matrix(1, 0, 0, 1, 5, 5));
    b.interp.computeValue(nullptr, &b.anim, 0, 0, 0.5f);
    // by-only counts from zeros, not from the identity 1 1: half way is 1.5, multiplied on.
    expectMatrix(b.matrix, {1.5, 0, 0, 1.5, 5, 5}, "by");
}

TEST(TransformInterpolator, AScaleByAnimationRunsFromZeroToItsByValue)
{
    // by="2" on a target already scaled by 2: scale(0), scale(2) and scale(4) in all.
    for (auto [progress, scale] : {std::pair{0.f, 0.f}, {0.5f, 2.f}, {1.f, 4.f}}) {
        // A new Bound for each step, because computeValue() overwrites the matrix it reads as the
        // underlying value; a second call would multiply onto the first result.
        Bound b(TransformInterpolator::Scale, "", "", "", "2");
        b.matrix = svg::ReffedMatrix(Matrix(2, 0, 0, 2, 0, 0));
        b.interp.computeValue(nullptr, &b.anim, 0, 0, progress);
        expectMatrix(b.matrix, {scale, 0, 0, scale, 0, 0}, "by 2");
    }
    // from-by with a from that does not parse counts from zeros as well.
    Bound b(TransformInterpolator::Scale, "", "x", "", "2");
    b.interp.computeValue(nullptr, &b.anim, 0, 0, 0.5f);
    // Half of 2 is 1. Counting from the identity scale of 1 would give 1.5.
    expectMatrix(b.matrix, {1, 0, 0, 1, 0, 0}, "from-by");
}

TEST(TransformInterpolator, ToAnimationStartsFromTheIdentityParameters)
{
    Bound b(TransformInterpolator::Rotate, "", "", "90 10 10");
    b.interp.computeValue(nullptr, &b.anim, 0, 0, 0.5f);
    // The centre is interpolated together with the angle: half way from 0 0 0 to 90 10 10 is 45
    // degrees about (5, 5).
    const Matrix expected = Matrix(1, 0, 0, 1, 5, 5) * Matrix::rotation(45) * Matrix(1, 0, 0, 1, -5, -5);
    expectMatrix(b.matrix, {expected.a, expected.b, expected.c, expected.d, expected.e, expected.f}, "to");
}

TEST(TransformInterpolator, AccumulateAddsTheLastValuePerIteration)
{
    Bound b(TransformInterpolator::Rotate, "0;90");
    b.anim.m_accumulateSum = true;
    // The third argument is the number of finished iterations, so the angle is 1 * 90 + 45 = 135
    // degrees, or 0.75 pi.
    b.interp.computeValue(nullptr, &b.anim, 1, 0, 0.5f);
    expectMatrix(b.matrix, {std::cos(float(M_PI) * 0.75f), std::sin(float(M_PI) * 0.75f),
                            -std::sin(float(M_PI) * 0.75f), std::cos(float(M_PI) * 0.75f), 0, 0},
                 "135 degrees");
}

// init() writes the paced key times into the animation, so no target is needed. The steps are 5
// and 10 long, which puts the middle value at 5/15.
TEST(TransformInterpolator, PacedTranslationsAreSpacedByEuclideanDistance)
{
    AnimateCommon a;
    a.m_calcMode = AnimateCommon::Paced;
    a.m_valuesText = "0 0;3 4;3 14";
    TransformInterpolator t;
    t.init(&a);
    ASSERT_EQ(a.m_keyTimes.size(), 3u);
    EXPECT_NEAR(a.m_keyTimes[1], 1. / 3, 1e-6);
}

TEST(TransformInterpolator, AnUnboundAnimationChangesNothing)
{
    AnimateCommon a;
    a.m_valuesText = "10";
    TransformInterpolator t;
    t.init(&a);
    t.computeValue(nullptr, &a, 0, 0, 0); // no bound matrix: no crash, no effect
    EXPECT_EQ(t.m_pBoundMatrix, nullptr);
}
