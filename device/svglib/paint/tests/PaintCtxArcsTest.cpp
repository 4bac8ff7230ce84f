#include "device/svglib/paint/PaintCtx.h"

#include <gtest/gtest.h>

#include <cmath>

using svg::PaintCtx;

namespace {

struct EllipticalCase {
    const char* name;
    double x1, y1, rx, ry, angle;
    float largeArc, sweep;
    double x2, y2;
    bool ok;
    double wantRx, wantRy, cx, cy, start, sweepAngle;
};

class EllipticalArcDecodeTest : public ::testing::TestWithParam<EllipticalCase> {};

TEST_P(EllipticalArcDecodeTest, givesTheCentreFormOrRefuses)
{
    const EllipticalCase& c = GetParam();
    double rx = c.rx, ry = c.ry, cx = -1, cy = -1, start = -1, sweep = -1;
    float cosA = -2, sinA = -2;
    ASSERT_EQ(PaintCtx::ellipticalArcDecode(c.x1, c.y1, rx, ry, c.angle, c.largeArc, c.sweep, c.x2, c.y2, cx, cy, start,
                                            sweep, &cosA, &sinA),
              c.ok);
    if (!c.ok)
        return;
    EXPECT_NEAR(rx, c.wantRx, 1e-9);
    EXPECT_NEAR(ry, c.wantRy, 1e-9);
    EXPECT_NEAR(cx, c.cx, 1e-9);
    EXPECT_NEAR(cy, c.cy, 1e-9);
    EXPECT_NEAR(start, c.start, 1e-9);
    EXPECT_NEAR(sweep, c.sweepAngle, 1e-9);
    EXPECT_FLOAT_EQ(cosA, static_cast<float>(std::cos(c.angle * 0.0174532925199433)));
}

INSTANTIATE_TEST_SUITE_P(
    Arcs, EllipticalArcDecodeTest,
    ::testing::Values(
        EllipticalCase{"radiiTooSmallAreScaledUp", 0, 0, 1, 1, 0, 0, 1, 10, 0, true, 5, 5, 5, 0, 180, 180},
        EllipticalCase{"negativeRadiiBecomePositive", 0, 0, -50, -50, 0, 0, 1, 100, 0, true, 50, 50, 50, 0, 180, 180},
        EllipticalCase{"sweepZeroRunsBackwards", 0, 0, 50, 50, 0, 0, 0, 100, 0, true, 50, 50, 50, 0, 180, -180},
        EllipticalCase{"smallArcOfABigCircle", 0, 0, 100, 100, 0, 0, 1, 100, 0, true, 100, 100, 50, 86.60254037844386,
                       -120, 60},
        EllipticalCase{"largeArcOfABigCircle", 0, 0, 100, 100, 0, 1, 1, 100, 0, true, 100, 100, 50, -86.60254037844386,
                       120, 300},
        EllipticalCase{"zeroRadiusRefused", 0, 0, 0, 5, 0, 0, 1, 10, 0, false, 0, 0, 0, 0, 0, 0},
        EllipticalCase{"coincidingEndsRefused", 3, 4, 5, 5, 0, 0, 1, 3, 4, false, 0, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EllipticalArcDecodeTest, refusalWritesNothing)
{
    double rx = 0, ry = 5, cx = 7, cy = 7, start = 7, sweep = 7;
    float cosA = 7, sinA = 7;
    EXPECT_FALSE(PaintCtx::ellipticalArcDecode(0, 0, rx, ry, 30, 0, 1, 10, 0, cx, cy, start, sweep, &cosA, &sinA));
    EXPECT_EQ(cx, 7);
    EXPECT_EQ(cosA, 7.0f);
}

struct TangentCase {
    const char* name;
    float x0, y0, x1, y1, x2, y2, r;
    bool ok;
    float tx, ty, cx, cy, start, end;
    bool anticlockwise;
};

class ArcTangentDecodeTest : public ::testing::TestWithParam<TangentCase> {};

TEST_P(ArcTangentDecodeTest, givesTheTangentCircleOrALineTarget)
{
    const TangentCase& c = GetParam();
    float cx = NAN, cy = NAN, a = NAN, b = NAN, tx = NAN, ty = NAN;
    bool anti = !c.anticlockwise;
    ASSERT_EQ(PaintCtx::arcTangentDecode(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, c.r, cx, cy, a, b, anti, tx, ty), c.ok);
    EXPECT_NEAR(tx, c.tx, 1e-4f);
    EXPECT_NEAR(ty, c.ty, 1e-4f);
    if (!c.ok)
        return;
    EXPECT_NEAR(cx, c.cx, 1e-4f);
    EXPECT_NEAR(cy, c.cy, 1e-4f);
    EXPECT_NEAR(a, c.start, 1e-5f);
    EXPECT_NEAR(b, c.end, 1e-5f);
    EXPECT_EQ(anti, c.anticlockwise);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, ArcTangentDecodeTest,
    ::testing::Values(TangentCase{"rightTurn", 0, 0, 10, 0, 10, 10, 5, true, 5, 0, 5, 5, 4.712389f, 0, false},
                      TangentCase{"leftTurn", 0, 0, 10, 0, 10, -10, 5, true, 5, 0, 5, -5, 1.5707964f, 0, true},
                      TangentCase{"collinearGoesToTheCorner", 0, 0, 10, 0, 20, 0, 5, false, 10, 0, 0, 0, 0, 0, false},
                      TangentCase{"reversalGoesFarAway", 0, 0, 10, 0, 5, 0, 5, false, 10, 0, 0, 0, 0, 0, false},
                      TangentCase{"zeroRadius", 0, 0, 10, 0, 10, 10, 0, false, 10, 0, 0, 0, 0, 0, false},
                      TangentCase{"cornerOnTheCurrentPoint", 10, 0, 10, 0, 10, 10, 5, false, 10, 0, 0, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
