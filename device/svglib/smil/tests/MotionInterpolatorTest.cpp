/*
 * Checks how a motion path becomes a matrix at a given moment. The path comes from path text, a
 * values list, from/to, by or a PathSpec; init builds it and measures its length, and computeValue
 * then writes position and rotation into the bound matrix. Its numbers after the animation are the
 * iteration, the index of the key-time interval and the progress inside that interval. Path and
 * key points must therefore be set before init, while the rotate mode may change between
 * computations. The last test compares positions and directions with those of a Python script.
 */
#include "device/svglib/smil/MotionInterpolator.h"

#include "device/svglib/smil/AnimateCommon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <unistd.h>

using svg::AnimateCommon;
using svg::Matrix;
using svg::MotionInterpolator;

namespace {

// Bundles an animation, its interpolator and the matrix the result goes to. The interpolator keeps
// a pointer to bound, so a copied Motion would still write into the matrix of its source.
struct Motion {
    AnimateCommon anim;
    MotionInterpolator m;
    Matrix bound;

    explicit Motion(const char* path, AnimateCommon::CalcMode mode = AnimateCommon::Paced)
    {
        anim.m_calcMode = mode;
        m.m_pathText = path;
        m.m_pBoundMatrix = &bound;
    }
    void init() { m.init(&anim); }
};

} // namespace

// Three quarters of the length 200 is 150: 100 along the first line and 50 down the second, which
// gives (100, 50).
TEST(MotionInterpolator, PacedMotionFollowsThePathLength)
{
    Motion t("M 0 0 L 100 0 L 100 100");
    t.init();
    EXPECT_FLOAT_EQ(t.m.m_totalLength, 200);
    t.m.computeValue(&t.anim, 0, 0, 0.75f);
    EXPECT_NEAR(t.bound.e, 100, 1e-3);
    EXPECT_NEAR(t.bound.f, 50, 1e-3);
    EXPECT_FLOAT_EQ(t.bound.a, 1); // fixed angle 0: no rotation
    EXPECT_FLOAT_EQ(t.bound.b, 0);
}

// At 0.75 the path runs straight down, direction (0, 1), so the turn is 90 degrees with cosine a =
// 0 and sine b = 1. At 0.25 it runs right, and the reverse adds 180 degrees, so a = -1.
TEST(MotionInterpolator, AutoRotateTurnsWithThePathAndAutoReverseFacesBack)
{
    Motion t("M 0 0 L 100 0 L 100 100");
    t.m.parseRotate("auto");
    t.init();
    t.m.computeValue(&t.anim, 0, 0, 0.75f);
    EXPECT_NEAR(t.bound.a, 0, 1e-5);
    EXPECT_NEAR(t.bound.b, 1, 1e-5);
    t.m.parseRotate("auto-reverse");
    t.m.computeValue(&t.anim, 0, 0, 0.25f);
    EXPECT_NEAR(t.bound.a, -1, 1e-5);
    EXPECT_NEAR(t.bound.b, 0, 1e-5);
}

TEST(MotionInterpolator, AFixedAngleRotatesWhateverThePath)
{
    Motion t("M 0 0 L 0 100");
    // The leading space and the text after the number are both tolerated; text without a number
    // gives angle 0, as checked at the end.
    t.m.parseRotate(" 90 deg");
    EXPECT_EQ(t.m.m_rotateMode, MotionInterpolator::RotateAngle);
    EXPECT_FLOAT_EQ(t.m.m_rotateAngle, 90);
    t.init();
    t.m.computeValue(&t.anim, 0, 0, 0.5f);
    EXPECT_NEAR(t.bound.a, 0, 1e-5);
    EXPECT_NEAR(t.bound.b, 1, 1e-5);
    EXPECT_NEAR(t.bound.f, 50, 1e-3);
    t.m.parseRotate("abc");
    EXPECT_EQ(t.m.m_rotateAngle, 0);
}

TEST(MotionInterpolator, KeyPointsMapKeyTimesToFractionsOfTheLength)
{
    Motion t("M 0 0 L 100 0", AnimateCommon::Linear);
    t.anim.m_keyTimesText = "0;0.5;1";
    t.anim.parseKeyTimesAndSplines();
    t.anim.initKeyTimesAndSplines(3, nullptr, false);
    t.m.m_keyPointsText = "0;0.8;2";
    t.init();
    ASSERT_EQ(t.m.m_keyPoints.size(), 3u);
    // A key point is a fraction of the length, so the 2 in the text is cut to 1.
    EXPECT_FLOAT_EQ(t.m.m_keyPoints[2], 1); // clamped
    t.m.computeValue(&t.anim, 0, 0, 0.5f);
    // Halfway between key points 0 and 0.8 is 0.4 of the length 100, hence 40. In the second
    // interval, halfway between 0.8 and 1 is 0.9, hence 90.
    EXPECT_NEAR(t.bound.e, 40, 1e-3);
    t.m.computeValue(&t.anim, 0, 1, 0.5f);
    EXPECT_NEAR(t.bound.e, 90, 1e-3);
}

TEST(MotionInterpolator, UnmatchedKeyPointsGiveWayToTheCommandFractions)
{
    Motion t("M 0 0 L 30 0 L 100 0", AnimateCommon::Linear);
    // No key times were given to match this list, so init drops it and derives both lists from the
    // path: the first line ends at 30 of 100, which gives 0, 0.3 and 1.
    t.m.m_keyPointsText = "0;1;";
    t.init();
    // The fraction reached before each measured segment, then 1.
    ASSERT_EQ(t.m.m_keyPoints.size(), 3u);
    EXPECT_FLOAT_EQ(t.m.m_keyPoints[0], 0);
    EXPECT_FLOAT_EQ(t.m.m_keyPoints[1], 0.3f);
    EXPECT_FLOAT_EQ(t.m.m_keyPoints[2], 1);
    EXPECT_EQ(t.anim.m_keyTimes.size(), 3u);
    // Halfway from 0.3 to 1 is 0.65 of the length 100.
    t.m.computeValue(&t.anim, 0, 1, 0.5f);
    EXPECT_NEAR(t.bound.e, 65, 1e-3);
}

TEST(MotionInterpolator, ValuesAndFromToBuildLinePaths)
{
    Motion t("", AnimateCommon::Paced);
    t.anim.m_valuesText = "0,0; 10 0;10,10";
    t.init();
    EXPECT_FLOAT_EQ(t.m.m_totalLength, 20);
    Motion u("", AnimateCommon::Paced);
    // The lone 10 is not a coordinate pair, so the values list yields no path and from/to takes
    // over: (5, 5) to (5, 25) has length 20, with y = 15 at the middle.
    u.anim.m_valuesText = "0,0;10";
    u.anim.m_fromText = "5 5";
    u.anim.m_toText = "5 25";
    u.init();
    EXPECT_FLOAT_EQ(u.m.m_totalLength, 20);
    u.m.computeValue(&u.anim, 0, 0, 0.5f);
    EXPECT_NEAR(u.bound.f, 15, 1e-3);
}

TEST(MotionInterpolator, ByWithoutFromMultipliesOntoTheBoundMatrix)
{
    Motion t("", AnimateCommon::Paced);
    t.anim.m_byText = "10 0";
    t.init();
    EXPECT_TRUE(t.m.m_bByAnimation);
    // Set after init because computeValue reads the matrix at that moment. The move by 10 goes
    // through its scale of 2 and its offset of 1: 2 * 10 + 1 = 21.
    t.bound = Matrix(2, 0, 0, 2, 1, 1);
    t.m.computeValue(&t.anim, 0, 0, 1);
    EXPECT_NEAR(t.bound.e, 21, 1e-3);
}

TEST(MotionInterpolator, AccumulateAddsTheEndPointPerIteration)
{
    Motion t("M 0 0 L 10 5");
    t.anim.m_accumulateSum = true;
    t.init();
    // Progress 0 stands at the path's start, so the result is the accumulated part alone: two
    // finished iterations times the end point (10, 5).
    t.m.computeValue(&t.anim, 2, 0, 0);
    EXPECT_NEAR(t.bound.e, 20, 1e-3);
    EXPECT_NEAR(t.bound.f, 10, 1e-3);
}

TEST(MotionInterpolator, ANegativeSweepArcIsFollowedAlongItsCircle)
{
    // Half circle of radius 50 from (0, 0) to (100, 0) through (50, -50) (sweep flag 1 in y-down
    // space goes clockwise on screen: through negative y).
    Motion t("M 0 0 A 50 50 0 0 1 100 0");
    t.m.parseRotate("auto");
    t.init();
    // The exact length is about 157.08; the tolerance leaves room for measuring the arc as short
    // lines.
    EXPECT_NEAR(t.m.m_totalLength, 50 * M_PI, 0.5);
    t.m.computeValue(&t.anim, 0, 0, 0.5f);
    EXPECT_NEAR(t.bound.e, 50, 0.5);
    EXPECT_NEAR(std::fabs(t.bound.f), 50, 0.5);
    EXPECT_NEAR(std::fabs(t.bound.a), 1, 0.02); // tangent is horizontal at the top
    Motion r("M 100 0 A 50 50 0 0 0 0 0");
    r.init();
    r.m.computeValue(&r.anim, 0, 0, 0.5f);
    EXPECT_NEAR(r.bound.e, 50, 0.5);
    EXPECT_NEAR(r.bound.f, t.bound.f, 0.5); // the reverse arc passes the same top point
}

// The text starts out empty and init builds the path from text, so a path stored without its text
// would be lost at that call.
TEST(MotionInterpolator, SettingThePathAlsoSetsItsTextSoItSurvivesTheNextInit)
{
    Motion t("");
    svg::PathSpec p;
    p.moveTo(0, 0);
    p.lineTo(0, 40);
    t.m.setPath(p);
    t.init();
    EXPECT_FLOAT_EQ(t.m.m_totalLength, 40);
}

TEST(MotionInterpolator, AnEmptyPathChangesNothing)
{
    // Q has no coordinates, so the path has no length to move along and computeValue must leave
    // the matrix as it was.
    Motion t("M 0 0 Q");
    t.init();
    t.bound = Matrix(3, 0, 0, 3, 0, 0);
    t.m.computeValue(&t.anim, 0, 0, 0.5f);
    EXPECT_FLOAT_EQ(t.bound.a, 3);
}

// --- motion points and turns against python3-svg.path at the same lengths ---

namespace {

struct ReferenceCase {
    const char* d;
    const char* rotate;
    const char* keyPoints; // with keyTimes 0;1 and calcMode linear; empty: paced
    float progress;
    // Worked out by hand and sent to the script, while the engine gets progress. With key points
    // 1;0 and progress 0.25 it is 1 - 0.25 = 0.75; with 0.2;0.6 and progress 0.5 it is 0.4.
    float fraction; // of the path length that the progress reaches
};

// Circular arcs, so that svg.path's parametric arc points are points at a length too.
const ReferenceCase kReferenceCases[] = {
    {"M 0 0 A 50 50 0 0 0 100 0 L 100 50", "auto", "", 0.3f, 0.3f},
    {"M 0 0 A 50 50 0 0 0 100 0 L 100 50", "auto-reverse", "", 0.6f, 0.6f},
    {"M 0 0 A 50 50 0 0 1 100 0", "auto", "", 0.25f, 0.25f},
    {"M 0 0 A 40 40 0 1 0 0 80", "auto", "", 0.8f, 0.8f},
    {"M 0 0 A 40 40 0 1 1 0 80", "auto", "", 0.45f, 0.45f},
    {"M 10 10 L 110 10 L 110 60 L 10 60", "auto", "", 0.9f, 0.9f},
    {"M 0 0 A 50 50 0 0 0 100 0 L 100 50", "auto", "1;0", 0.25f, 0.75f},
    {"M 0 0 A 50 50 0 0 0 100 0 L 100 50", "30", "0.2;0.6", 0.5f, 0.4f},
};

} // namespace

TEST(MotionInterpolator, pointsAndTurnsAgreeWithPythonSvgPath)
{
    const std::string script = std::string(QOV_TEST_DATA) + "/motion_reference.py";
    std::string input;
    // One line per case, path and fraction parted by a tab because the path itself contains
    // spaces. The script must answer in the same order, as the results are matched by position.
    for (const ReferenceCase& c : kReferenceCases)
        input += std::string(c.d) + "\t" + std::to_string(c.fraction) + "\n";
    // Has to be a writable array: mkstemp puts the real name in place of the X characters.
    char tmpl[] = "/tmp/qov-anim-motion-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
    close(fd);
    // Error output joins the normal output, so a failing script's message shows up in the status
    // assertion below.
    FILE* f = popen(("/usr/bin/python3 " + script + " < " + tmpl + " 2>&1").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[4096];
    // Reads up to the end before pclose, so the script can't stall on a full pipe while the test
    // waits for it to exit.
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    const int status = pclose(f);
    unlink(tmpl);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    for (const ReferenceCase& c : kReferenceCases) {
        double x, y, dx, dy;
        ASSERT_TRUE(lines >> x >> y >> dx >> dy) << out;
        Motion t(c.d, *c.keyPoints ? AnimateCommon::Linear : AnimateCommon::Paced);
        t.m.parseRotate(c.rotate);
        t.m.m_keyPointsText = c.keyPoints;
        if (*c.keyPoints) {
            t.anim.m_keyTimesText = "0;1";
            t.anim.parseKeyTimesAndSplines();
        }
        t.init();
        Matrix m;
        ASSERT_TRUE(t.m.computeMatrix(&t.anim, 0, 0, c.progress, m)) << c.d;
        // Points within 0.5 % of the length (the engine flattens arcs), turns within a degree.
        const double tolerance = 5e-3 * t.m.m_totalLength;
        EXPECT_NEAR(m.e, x, tolerance) << c.d << " at " << c.fraction;
        EXPECT_NEAR(m.f, y, tolerance) << c.d << " at " << c.fraction;
        // The length of the direction vector does not matter to atan2, so the script need not
        // normalise it.
        double want = std::atan2(dy, dx) * 180 / M_PI;
        if (std::strcmp(c.rotate, "auto-reverse") == 0)
            want += 180;
        else if (std::strcmp(c.rotate, "auto") != 0)
            want = std::atof(c.rotate);
        const double got = std::atan2(m.b, m.a) * 180 / M_PI;
        // The remainder folds the difference into -180 to 180, so angles on either side of the
        // wrap compare as close: -179.5 against 180 differs by -359.5, which becomes 0.5.
        EXPECT_NEAR(std::remainder(got - want, 360.0), 0, 1.0) << c.d << " " << c.rotate;
    }
}
