/*
 * Pins down the arithmetic and the text form of svg::Matrix, whose six numbers map a point as x' =
 * a*x + c*y + e and y' = b*x + d*y + f. Tables of cases drive the parameterised tests, and single
 * tests cover composition, signs and rounding. Results that must come out exact are compared with
 * ==, while those that pass through trigonometry or a general inverse get a small tolerance.
 */
#include "device/svglib/dom/Matrix.h"

#include "device/svglib/dom/tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>

using svg::Matrix;

namespace {

// Compares with == and no tolerance. Since -0 equals 0 under ==, a negative zero passes here, and
// a test that cares about the sign has to ask signbit.
void expectExact(const Matrix& m, const Matrix& want)
{
    EXPECT_EQ(m.a, want.a);
    EXPECT_EQ(m.b, want.b);
    EXPECT_EQ(m.c, want.c);
    EXPECT_EQ(m.d, want.d);
    EXPECT_EQ(m.e, want.e);
    EXPECT_EQ(m.f, want.f);
}

struct QuarterTurn {
    float degrees;
    Matrix want;
};

class MatrixQuarterTurnTest : public ::testing::TestWithParam<QuarterTurn> {};

// Sine and cosine of a rounded pi/2 leave a residue near 4e-8 where 0 belongs, which the exact
// comparison would reject.
TEST_P(MatrixQuarterTurnTest, isExactWithoutTrigonometry)
{
    expectExact(Matrix::rotation(GetParam().degrees), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Angles, MatrixQuarterTurnTest,
                         ::testing::Values(QuarterTurn{0, {1, 0, 0, 1, 0, 0}}, QuarterTurn{90, {0, 1, -1, 0, 0, 0}},
                                           QuarterTurn{-90, {0, -1, 1, 0, 0, 0}}, QuarterTurn{270, {0, -1, 1, 0, 0, 0}},
                                           QuarterTurn{180, {-1, 0, 0, -1, 0, 0}},
                                           QuarterTurn{-180, {-1, 0, 0, -1, 0, 0}}));

TEST(MatrixTest, quarterTurnsKeepIntegerPointsIntegral)
{
    // The right-hand factor acts first: (3, 7) goes to (7, -3), then (-7, 3), then (-3, -7).
    Matrix m = Matrix::rotation(90) * Matrix::rotation(-180) * Matrix::rotation(270);
    float x, y;
    m.apply(3, 7, &x, &y);
    EXPECT_EQ(x, -3.0f); // 90 - 180 + 270 = a half turn
    EXPECT_EQ(y, -7.0f);
}

TEST(MatrixTest, negativeZeroAngleKeepsItsSign)
{
    // b takes the sine, which is -0 for -0, and c its negation, +0. Only signbit can tell them
    // apart.
    Matrix m = Matrix::rotation(-0.0f);
    EXPECT_TRUE(std::signbit(m.b));
    EXPECT_FALSE(std::signbit(m.c));
}

TEST(MatrixTest, fullTurnGoesThroughSineAndCosine)
{
    // 360 is not among the exact angles. The sine of a rounded 2 pi is about 1.7e-7, so b must be
    // nonzero yet under 1e-6.
    Matrix m = Matrix::rotation(360);
    EXPECT_NE(m.b, 0.0f);
    EXPECT_NEAR(m.b, 0.0f, 1e-6f);
    EXPECT_NEAR(m.a, 1.0f, 1e-6f);
}

TEST(MatrixTest, rotateTakesRadians)
{
    Matrix m;
    // Unlike rotation(), which takes degrees. Read as degrees, this angle would leave a near
    // 0.998.
    m.rotate(3.14159265f);
    EXPECT_NEAR(m.a, -1.0f, 1e-6f);
    EXPECT_NEAR(m.d, -1.0f, 1e-6f);
    EXPECT_NEAR(m.b, 0.0f, 1e-6f);
}

TEST(MatrixTest, appendedOperationsActInTheLocalSystem)
{
    Matrix m(1, 0, 0, 1, 10, 0);
    // Each call multiplies on the right, so the later translate is scaled by the earlier scale: e
    // = 10 + 2*1 = 12 and f = 0 + 3*1 = 3.
    m.scale(2, 3);
    m.translate(1, 1);
    float x, y;
    m.apply(0, 0, &x, &y);
    EXPECT_EQ(x, 12.0f);
    EXPECT_EQ(y, 3.0f);
    // The scale acts first: (1, 1) becomes (3, 3), then moves by (1, 2) to (4, 5).
    Matrix p = Matrix(1, 0, 0, 1, 1, 2) * Matrix(3, 0, 0, 3, 0, 0);
    p.apply(1, 1, &x, &y);
    EXPECT_EQ(x, 4.0f);
    EXPECT_EQ(y, 5.0f);
}

TEST(MatrixTest, skewUsesTheSinglePrecisionDegreeFactor)
{
    EXPECT_FLOAT_EQ(Matrix::skewX(45).c, std::tan(45 * 0.017453292f));
    EXPECT_FLOAT_EQ(Matrix::skewY(30).b, std::tan(30 * 0.017453292f));
}

struct InverseCase {
    Matrix m;
    bool invertible;
    Matrix want;
};

class MatrixInverseTest : public ::testing::TestWithParam<InverseCase> {};

TEST_P(MatrixInverseTest, invertsOrYieldsIdentityWhenSingular)
{
    // Starts as the opposite of the expected answer, so an inv() that never writes the flag fails.
    bool flag = !GetParam().invertible;
    expectExact(GetParam().m.inv(&flag), GetParam().want);
    EXPECT_EQ(flag, GetParam().invertible);
    expectExact(GetParam().m.inv(), GetParam().want); // the flag is optional
}

// The second matrix has determinant 2*2 - 4*1 = 0. A singular matrix yields the plain identity,
// dropping even its translation (3, 4). In the fourth case the offset is scaled as well as
// negated: -2*0.5 = -1 and -4*0.25 = -1.
INSTANTIATE_TEST_SUITE_P(Cases, MatrixInverseTest,
                         ::testing::Values(InverseCase{{1, 0, 0, 1, 5, -7}, true, {1, 0, 0, 1, -5, 7}},
                                           InverseCase{{2, 4, 1, 2, 0, 0}, false, Matrix::identity},
                                           InverseCase{{0, 0, 0, 0, 3, 4}, false, Matrix::identity},
                                           InverseCase{{2, 0, 0, 4, 2, 4}, true, {0.5f, 0, 0, 0.25f, -1, -1}},
                                           InverseCase{{0, 1, -1, 0, 0, 0}, true, {0, -1, 1, 0, 0, 0}}));

TEST(MatrixTest, inverseUndoesAGeneralMatrix)
{
    Matrix m(1.5f, 0.25f, -0.75f, 2, 10, -3);
    Matrix id = m * m.inv();
    EXPECT_NEAR(id.a, 1, 1e-6f);
    EXPECT_NEAR(id.b, 0, 1e-6f);
    EXPECT_NEAR(id.c, 0, 1e-6f);
    EXPECT_NEAR(id.d, 1, 1e-6f);
    // The offsets sum products with 10 and -3, so their rounding error is larger and the tolerance
    // wider.
    EXPECT_NEAR(id.e, 0, 1e-5f);
    EXPECT_NEAR(id.f, 0, 1e-5f);
}

struct BoxCase {
    Matrix m;
    float x0, y0, x1, y1;
    float minX, minY, maxX, maxY;
};

class MatrixBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MatrixBoxTest, boxOfRectCoversTheTransformedCorners)
{
    const BoxCase& c = GetParam();
    float r[4];
    c.m.boundingBoxOfRect(c.x0, c.y0, c.x1, c.y1, &r[0], &r[1], &r[2], &r[3]);
    EXPECT_NEAR(r[0], c.minX, 1e-5f);
    EXPECT_NEAR(r[1], c.minY, 1e-5f);
    EXPECT_NEAR(r[2], c.maxX, 1e-5f);
    EXPECT_NEAR(r[3], c.maxY, 1e-5f);
}

// The first case gives its corners in reverse order and still expects minimum before maximum. In
// the last, x' = x + y, so the corner (10, 10) reaches x = 20 while y stays within 0 to 10.
INSTANTIATE_TEST_SUITE_P(Cases, MatrixBoxTest,
                         ::testing::Values(BoxCase{Matrix::identity, 10, 10, 0, 0, 0, 0, 10, 10},
                                           BoxCase{{2, 0, 0, 3, 1, 1}, 0, 0, 10, 10, 1, 1, 21, 31},
                                           BoxCase{Matrix::rotation(90), 0, 0, 10, 5, -5, 0, 0, 10},
                                           BoxCase{Matrix::rotation(45), 0, 0, 10, 10, -7.0710678f, 0, 7.0710678f,
                                                   14.142136f},
                                           BoxCase{{1, 0, 1, 1, 0, 0}, 0, 0, 10, 10, 0, 0, 20, 10}));

TEST(MatrixTest, boxOfPointsWithNoPointsIsZero)
{
    // Nonzero start values show that the call writes zeros for an empty list, without the matrix's
    // offset of 5.
    float r[4] = {1, 2, 3, 4};
    Matrix(2, 0, 0, 2, 5, 5).boundingBoxOfPoints(nullptr, 0, &r[0], &r[1], &r[2], &r[3]);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[3], 0.0f);
    // The points map to (7, 7), (3, 13) and (11, 9), so the extremes come from different points.
    const float pts[] = {1, 1, -1, 4, 3, 2};
    Matrix(2, 0, 0, 2, 5, 5).boundingBoxOfPoints(pts, 3, &r[0], &r[1], &r[2], &r[3]);
    EXPECT_EQ(r[0], 3.0f);
    EXPECT_EQ(r[1], 7.0f);
    EXPECT_EQ(r[2], 11.0f);
    EXPECT_EQ(r[3], 13.0f);
}

struct UnparseCase {
    Matrix m;
    const char* text;
};

class MatrixUnparseTest : public ::testing::TestWithParam<UnparseCase> {};

TEST_P(MatrixUnparseTest, writesTheShortestOfTheThreeForms)
{
    EXPECT_EQ(GetParam().m.unparse(), GetParam().text);
}

// In the third case d is one float step above 1. It prints as 1.0000 but still forces the matrix
// form, so the form is chosen from the exact values, not the rounded text.
INSTANTIATE_TEST_SUITE_P(Cases, MatrixUnparseTest,
                         ::testing::Values(UnparseCase{Matrix::identity, "none"},
                                           UnparseCase{{1, 0, 0, 1, 10, 20}, "translate( 10.0000 20.0000 )"},
                                           UnparseCase{{1, 0, 0, 1.0000001f, 0, 0},
                                                       "matrix( 1.0000 0.0000 0.0000 1.0000 0.0000 0.0000 )"},
                                           UnparseCase{{0.5f, -2, 3.25f, 1, -0.125f, 7},
                                                       "matrix( 0.5000 -2.0000 3.2500 1.0000 -0.1250 7.0000 )"}));

using MatrixLocaleTest = CommaLocaleTest;

// A comma separates numbers in SVG lists, so 1,5000 would read back as two numbers.
TEST_F(MatrixLocaleTest, unparseWritesPointsUnderACommaLocale)
{
    EXPECT_EQ(Matrix(1, 0, 0, 1, 1.5f, 2).unparse(), "translate( 1.5000 2.0000 )");
}

} // namespace
