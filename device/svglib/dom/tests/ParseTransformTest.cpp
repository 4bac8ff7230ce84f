#include "device/svglib/dom/ParseTransform.h"

#include "device/svglib/dom/tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>

using svg::Matrix;
using svg::ParseTransform;
using svg::ReffedMatrix;

namespace {

struct TransformCase {
    const char* text;
    bool ok;
    Matrix want; // the target afterwards, also after a failure
    int ref;
};

const Matrix I = Matrix::identity;

class ParseTransformTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(ParseTransformTest, parsesTheWholeTextOrFails)
{
    const TransformCase& c = GetParam();
    ReffedMatrix m(Matrix(9, 9, 9, 9, 9, 9), 1); // every parse starts from the identity
    EXPECT_EQ(ParseTransform()(c.text, m), c.ok) << '"' << c.text << '"';
    EXPECT_NEAR(m.a, c.want.a, 1e-6f) << c.text;
    EXPECT_NEAR(m.b, c.want.b, 1e-6f) << c.text;
    EXPECT_NEAR(m.c, c.want.c, 1e-6f) << c.text;
    EXPECT_NEAR(m.d, c.want.d, 1e-6f) << c.text;
    EXPECT_NEAR(m.e, c.want.e, 1e-5f) << c.text;
    EXPECT_NEAR(m.f, c.want.f, 1e-5f) << c.text;
    EXPECT_EQ(m.ref, c.ref) << c.text;
}

const TransformCase kCases[] = {
    {"", true, I, 0},
    {"  \t\r\n ", true, I, 0},
    {"none", true, I, 0},
    {"  none  ", true, I, 0},
    {"none x", false, I, 0},
    {"nonex", false, I, 0},
    {"ref(svg)", true, I, 1},
    {"ref ( svg )", true, I, 1},
    {"ref(svg, 10, 20)", true, {1, 0, 0, 1, 10, 20}, 1},
    {"ref(svg 10 20) ", true, {1, 0, 0, 1, 10, 20}, 1},
    {"ref(svg,10,20)", true, {1, 0, 0, 1, 10, 20}, 1},
    {"ref(svg, 10)", false, I, 0},
    {"ref(svg, 10, 20) x", false, I, 0},
    {"ref(svgx)", false, I, 0},
    {"ref(svg", false, I, 0},
    {"scale(2) ref(svg)", false, {2, 0, 0, 2, 0, 0}, 0},
    {"translate(10)", true, {1, 0, 0, 1, 10, 0}, 0},
    {"translate(5 )", true, {1, 0, 0, 1, 5, 0}, 0},
    {"translate(5,)", true, {1, 0, 0, 1, 5, 0}, 0},
    {"translate(1 2)", true, {1, 0, 0, 1, 1, 2}, 0},
    {"translate (1 2)", true, {1, 0, 0, 1, 1, 2}, 0},
    {"translate(+1e1,-.5)", true, {1, 0, 0, 1, 10, -0.5f}, 0},
    {"translate(1 2 3)", false, I, 0},
    {"translate()", false, I, 0},
    {"scale(2)", true, {2, 0, 0, 2, 0, 0}, 0},
    {"scale(2, 3)", true, {2, 0, 0, 3, 0, 0}, 0},
    {"Scale(2)", false, I, 0},
    {"scale(2)x", false, I, 0},
    {"scale(2)rotate(3)", false, I, 0},
    {"scale(2),,rotate(90),", true, {0, 2, -2, 0, 0, 0}, 0},
    {"scale(2)", true, {2, 0, 0, 2, 0, 0}, 0},
    {"scale", false, I, 0},
    {"scale(2", false, I, 0},
    {"rotate(90)", true, {0, 1, -1, 0, 0, 0}, 0},
    {"rotate(90, 10, 10)", true, {0, 1, -1, 0, 20, 0}, 0},
    {"rotate(90 10)", false, I, 0},
    {"rotate(90, 10)", false, I, 0},
    {"skewX(45)", true, {1, 0, std::tan(45 * 0.017453292f), 1, 0, 0}, 0},
    {"skewY(45)", true, {1, std::tan(45 * 0.017453292f), 0, 1, 0, 0}, 0},
    {"skewX(45, 2)", false, I, 0},
    {"matrix(1 2 3 4 5 6)", true, {1, 2, 3, 4, 5, 6}, 0},
    {"matrix(1,2,3,4,5,6)", true, {1, 2, 3, 4, 5, 6}, 0},
    {"matrix(1 2 3 4 5)", false, I, 0},
    {"matrix(1 2 3 4 5 6 7)", false, I, 0},
    {"translate(1,2) scale(3)", true, {3, 0, 0, 3, 1, 2}, 0},
    {"translate(1,2) scale(3) skewZ(1)", false, {3, 0, 0, 3, 1, 2}, 0},
    {"translate(1,2) foo", false, {1, 0, 0, 1, 1, 2}, 0},
    {"translate(1,2) none", false, {1, 0, 0, 1, 1, 2}, 0},
    {",scale(2)", false, I, 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseTransformTest, ::testing::ValuesIn(kCases));

TEST(ParseTransformTest, listAppliesItsLastItemFirst)
{
    ReffedMatrix m;
    ASSERT_TRUE(ParseTransform()("translate(1,2) scale(3)", m));
    float x, y;
    m.apply(1, 1, &x, &y);
    EXPECT_EQ(x, 4.0f);
    EXPECT_EQ(y, 5.0f);
}

TEST(ParseTransformTest, rotationAboutACentreKeepsTheCentre)
{
    ReffedMatrix m;
    ASSERT_TRUE(ParseTransform()("rotate(90, 10, 10)", m));
    float x, y;
    m.apply(10, 10, &x, &y);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(y, 10.0f);
}

TEST(ParseTransformTest, quarterTurnsInAListStayExact)
{
    ReffedMatrix m;
    ASSERT_TRUE(ParseTransform()("rotate(-90) rotate(270) rotate(180)", m));
    EXPECT_EQ(m, ReffedMatrix(Matrix(1, 0, 0, 1, 0, 0)));
}

TEST(ParseTransformTest, nullTextFailsWithTheIdentity)
{
    ReffedMatrix m(Matrix(2, 0, 0, 2, 0, 0), 1);
    EXPECT_FALSE(ParseTransform()(nullptr, m));
    EXPECT_EQ(m, ReffedMatrix());
}

using ParseTransformLocaleTest = CommaLocaleTest;

TEST_F(ParseTransformLocaleTest, readsDecimalPointsUnderACommaLocale)
{
    ReffedMatrix m;
    ASSERT_TRUE(ParseTransform()("translate(1.5 2.25)", m));
    EXPECT_EQ(m.e, 1.5f);
    EXPECT_EQ(m.f, 2.25f);
}

} // namespace
