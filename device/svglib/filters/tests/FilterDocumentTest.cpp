// Filters in a played document: the filtered element's lookup, the change test against the
// engine's copy, animated primitive values.
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/FilterEngine.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/filters/Filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Plays one animated document in a 100 x 100 frame and, after each tick, reads what the played
// frame left on an element: its compiled filter program, its engine and its change flag. One test
// follows an element whose blur deviation moves, the other an element whose program stays equal.
const std::string kData = QOV_TEST_DATA;

class FilterDocumentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_oDriver.open(kData + "/blur-animated.svg")); }
    svg::Locatable* rect(const char* id)
    {
        // Null for an unknown id as well as for an element of another type, so callers assert on
        // it before use.
        return dynamic_cast<svg::Locatable*>(m_oDriver.document()->getElementById(id));
    }

    svg::testing::DocumentFrameDriver m_oDriver{100, 100};
};

TEST_F(FilterDocumentTest, anAnimatedDeviationIsInterpolatedFlaggedAndChangesTheRendering)
{
    const float expected[3] = {0.0f, 1.0f, 2.0f};
    for (int s = 0; s < 3; ++s) {
        m_oDriver.frame(s * 1000);
        svg::Locatable* r = rect("r");
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->frame().filterSpec, nullptr) << s;
        const svg::FilterSpec& p = *r->frame().filterSpec;
        ASSERT_EQ(p.m_nCount, 1);
        // The atoms are read by index up to 5 below, so a shorter list has to stop the test here.
        ASSERT_EQ(p.m_aAtoms.count(), 6u); // op, flags, in, dx, dy, continuous
        EXPECT_EQ(p.m_aAtoms[0].asInt(), svg::FilterSpec::GaussianBlur);
        EXPECT_EQ(p.m_aAtoms[2].asInt(), -1);
        EXPECT_FLOAT_EQ(p.m_aAtoms[3].asFloat(), expected[s]) << s;
        EXPECT_FLOAT_EQ(p.m_aAtoms[4].asFloat(), expected[s]) << s;
        // Stays 1 even at 0 ms, where both deviations are still 0.
        EXPECT_EQ(p.m_aAtoms[5].asInt(), 1) << s;
        ASSERT_NE(r->frame().filterEngine, nullptr);
        EXPECT_TRUE(r->frame().filterEngine->sameSpec(&p));
        if (s > 0) {
            EXPECT_TRUE(r->frame().filterChanged) << s;
        }
    }
}

TEST_F(FilterDocumentTest, aStillFilterCompilesAnEqualProgramOnEveryTickAndNothingChanges)
{
    m_oDriver.frame(0);
    svg::Locatable* s = rect("s");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->frame().filterSpec, nullptr);
    // Copied by value, so later ticks are compared with the program of tick 0.
    const svg::FilterSpec first = *s->frame().filterSpec;
    EXPECT_EQ(first.m_nCount, 3);
    // Both start opposite to the expected answer, so needSource must write each of them to pass.
    bool graphic = false, alpha = true;
    first.needSource(graphic, alpha);
    EXPECT_TRUE(graphic);
    EXPECT_FALSE(alpha);
    for (int ms : {40, 80, 1500}) {
        m_oDriver.frame(ms);
        EXPECT_TRUE(*s->frame().filterSpec == first) << ms;
        EXPECT_FALSE(s->frame().filterChanged) << ms;
    }
}

} // namespace
