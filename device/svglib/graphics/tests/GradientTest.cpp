#include "device/svglib/graphics/Gradient.h"

#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/style/PaintSpec.h"
#include "utils/XMLInput.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using svg::PaintServer;

const svg::ClockValue kTime(svg::ticks(1000));

class GradientTest : public ::testing::Test {
protected:
    void parse(const std::string& inner)
    {
        int line = -1, column = -1;
        unsigned elements = 0;
        const std::string text =
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>" + inner + "</svg>";
        m_pDoc = std::make_unique<svg::XMLDocument>();
        ASSERT_TRUE(m_pDoc->parse(std::make_unique<XMLStringInput>(text), line, column, elements, true));
    }
    svg::Gradient* gradient(const char* id)
    {
        return dynamic_cast<svg::Gradient*>(m_pDoc->getElementById(id));
    }
    PaintServer paint(const char* text, float* opacity = nullptr)
    {
        svg::PaintSpec spec;
        EXPECT_TRUE(spec.parse(text)) << text;
        PaintServer p;
        p.set(spec, m_pDoc.get(), kTime, nullptr, opacity);
        return p;
    }

    std::unique_ptr<svg::XMLDocument> m_pDoc;
};

TEST_F(GradientTest, stopsAreCollectedInOrderWithClampedOffsets)
{
    parse("<linearGradient id='a'><stop offset='0.8' stop-color='red'/><stop offset='20%' stop-color='blue' "
          "stop-opacity='0.5'/><stop offset='-1' stop-color='none'/><stop offset='7' stop-color='lime'/>"
          "</linearGradient>");
    const auto& stops = gradient("a")->stops(kTime);
    // The property set refuses "none" as a stop colour, so that stop takes the initial black.
    ASSERT_EQ(stops.count(), 4u);
    EXPECT_FLOAT_EQ(stops[0].offset, 0.8f);
    EXPECT_FLOAT_EQ(stops[1].offset, 0.2f);
    EXPECT_FLOAT_EQ(stops[1].opacity, 0.5f);
    EXPECT_FLOAT_EQ(stops[2].offset, 0.0f);
    EXPECT_FLOAT_EQ(stops[2].color[0] + stops[2].color[1] + stops[2].color[2], 0.0f);
    EXPECT_FLOAT_EQ(stops[3].offset, 1.0f);
    EXPECT_FLOAT_EQ(stops[0].color[0], 1.0f);
}

TEST_F(GradientTest, hrefChainsGiveTheFirstStopsFoundAndOwnStopsWin)
{
    parse("<linearGradient id='a'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>"
          "</linearGradient>"
          "<linearGradient id='b' xlink:href='#a'/>"
          "<linearGradient id='c' xlink:href='#b'/>"
          "<linearGradient id='own' xlink:href='#a'><stop offset='0.5' stop-color='lime'/></linearGradient>"
          "<linearGradient id='nowhere' xlink:href='#missing'/>");
    EXPECT_EQ(gradient("b")->stops(kTime).count(), 2u);
    EXPECT_EQ(gradient("c")->stops(kTime).count(), 2u);
    ASSERT_EQ(gradient("own")->stops(kTime).count(), 1u);
    EXPECT_FLOAT_EQ(gradient("own")->stops(kTime)[0].offset, 0.5f);
    EXPECT_TRUE(gradient("nowhere")->stops(kTime).empty());
}

TEST_F(GradientTest, anHrefCycleEndsWithNoStops)
{
    parse("<linearGradient id='a' xlink:href='#b'/><linearGradient id='b' xlink:href='#a'/>"
          "<radialGradient id='self' href='#self'/>");
    EXPECT_TRUE(gradient("a")->stops(kTime).empty());
    EXPECT_TRUE(gradient("self")->stops(kTime).empty());
}

TEST_F(GradientTest, theStopCacheIsComputedAgainForAnotherTime)
{
    parse("<linearGradient id='a'><stop offset='0' stop-color='red'/></linearGradient>");
    svg::Gradient* g = gradient("a");
    const auto* first = &g->stops(kTime);
    EXPECT_EQ(&g->stops(kTime), first);
    EXPECT_EQ(g->stops(svg::ClockValue(svg::ticks(2000))).count(), 1u);
}

TEST_F(GradientTest, referencesBecomeGradientServersWithTheirOwnGeometry)
{
    parse("<linearGradient id='a' x1='0.1' y2='50%' gradientUnits='userSpaceOnUse' gradientTransform='scale(2)'>"
          "<stop offset='0' stop-color='red'/></linearGradient>"
          "<linearGradient id='b' xlink:href='#a'/>"
          "<radialGradient id='r' cx='10' fx='4' gradientUnits='nonsense' gradientTransform='rotate('>"
          "<stop offset='1' stop-color='blue'/></radialGradient>");
    const PaintServer a = paint("url(#a)");
    EXPECT_EQ(a.type, PaintServer::LINEAR);
    EXPECT_FLOAT_EQ(a.x1, 0.1f);
    EXPECT_FLOAT_EQ(a.y2, 0.5f);
    EXPECT_FLOAT_EQ(a.x2, 1.0f);
    EXPECT_EQ(a.units, 1);
    EXPECT_EQ(a.gradientTransform, svg::Matrix(2, 0, 0, 2, 0, 0));
    const PaintServer b = paint("url(#b) red");
    EXPECT_EQ(b.units, 0); // never taken through href
    EXPECT_EQ(b.gradientTransform, svg::Matrix::identity);
    EXPECT_EQ(b.stops.count(), 1u);
    EXPECT_TRUE(b.hasFallbackColor);
    const PaintServer r = paint("url(#r)");
    EXPECT_EQ(r.type, PaintServer::RADIAL);
    EXPECT_FLOAT_EQ(r.fx, 4);
    EXPECT_FLOAT_EQ(r.fy, r.cy); // no fy: the centre's
    EXPECT_EQ(r.units, 0);
    EXPECT_EQ(r.gradientTransform, svg::Matrix::identity);
}

TEST_F(GradientTest, solidColoursMissingTargetsAndOtherElements)
{
    parse("<solidColor id='s' solid-color='blue' solid-opacity='0.5'/><solidColor id='n' solid-color='none'/>"
          "<rect id='rect'/>");
    float opacity = 0;
    const PaintServer s = paint("url(#s)", &opacity);
    EXPECT_EQ(s.type, PaintServer::SOLID);
    EXPECT_FLOAT_EQ(s.color[2], 1);
    EXPECT_FLOAT_EQ(opacity, 0.5f);
    const PaintServer n = paint("url(#n)");
    EXPECT_EQ(n.type, PaintServer::SOLID);
    EXPECT_FLOAT_EQ(n.color[0] + n.color[1] + n.color[2], 0); // black
    EXPECT_EQ(paint("url(#missing) red").type, PaintServer::SOLID);
    EXPECT_EQ(paint("url(#missing)").type, PaintServer::NONE);
    EXPECT_EQ(paint("url(#missing) none").type, PaintServer::NONE);
    EXPECT_EQ(paint("url(#rect) red").type, PaintServer::NONE);
}

} // namespace
