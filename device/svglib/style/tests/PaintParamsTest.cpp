#include "device/svglib/style/Properties.h"

#include "device/svglib/style/tests/PropertyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace proptest;
using svg::PaintServer;
using PaintParams = svg::Properties::PaintParams;

namespace {

// Paint-server elements by id, standing in for the gradient and solid-colour elements.
struct Servers {
    PaintServer server;
    float opacity = 1;
};
std::map<std::string, Servers> g_mapServers;

// Returning false means the reference is unknown, which sends the caller to the fallback colour or
// to no paint. The opacity pointer may be null.
bool resolveFromMap(PaintServer& out, const svg::PaintSpec& paint, svg::XMLDocument*, const svg::ClockValue&,
                    svg::Properties*, float* opacity)
{
    auto it = g_mapServers.find(paint.fragment);
    if (it == g_mapServers.end())
        return false;
    out = it->second.server;
    if (opacity)
        *opacity = it->second.opacity;
    return true;
}

// Decides whether frameTransform has a matrix to offer. Tests start with false, because TearDown
// resets it.
bool g_bHaveFrame = false;
bool frameTransform(svg::XMLDocument*, svg::Matrix& out)
{
    if (!g_bHaveFrame)
        return false;
    // Scales by 2 and moves by (10, 20); the tests recognise this matrix by its e of 10.
    out = svg::Matrix(2, 0, 0, 2, 10, 20);
    return true;
}

class PaintParamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PaintServer::ms_pfnResolveReference = resolveFromMap;
        // The installed hook has to be saved before the next line replaces it, since TearDown puts
        // it back for tests outside this fixture.
        m_pfnInstalledFrameTransform = PaintParams::ms_pfnFrameTransform;
        PaintParams::ms_pfnFrameTransform = frameTransform;
        Servers solid;
        solid.server.type = PaintServer::SOLID;
        solid.server.color = svg::ColorSpec(0, 0, 1);
        solid.opacity = 0.5f;
        g_mapServers["half"] = solid;
        Servers linear;
        linear.server.type = PaintServer::LINEAR;
        linear.server.x2 = 1;
        g_mapServers["grad"] = linear;
    }
    void TearDown() override
    {
        PaintServer::ms_pfnResolveReference = nullptr;
        PaintParams::ms_pfnFrameTransform = m_pfnInstalledFrameTransform;
        g_mapServers.clear();
        g_bHaveFrame = false;
    }

    // Builds parameters from attribute pairs with no parent and no document. The Properties object
    // dies on return, so the tests work on values that PaintParams holds itself.
    PaintParams paramsOf(std::initializer_list<std::pair<const char*, const char*>> attrs)
    {
        svg::Properties set(nullptr);
        for (const auto& [n, v] : attrs)
            attr(&set, n, v);
        return PaintParams(&set, nullptr, at(0));
    }

    bool (*m_pfnInstalledFrameTransform)(svg::XMLDocument*, svg::Matrix&) = nullptr;
};

} // namespace

TEST_F(PaintParamsTest, defaultsAreThoseOfAnElement)
{
    // Three ways of construction give three sets of defaults: no paint with a miter limit of 4
    // here, one colour for fill and stroke with a limit of 10 from a ColorSpec, and the initial
    // property values, black fill without stroke, from null Properties.
    const PaintParams p;
    EXPECT_EQ(p.fill.type, PaintServer::NONE);
    EXPECT_EQ(p.stroke.type, PaintServer::NONE);
    EXPECT_EQ(p.miterLimit, 4.0f);
    EXPECT_EQ(p.strokeWidth, 1.0f);
    const PaintParams canvas(svg::ColorSpec(1, 0, 0));
    EXPECT_EQ(canvas.miterLimit, 10.0f);
    EXPECT_EQ(canvas.fill.type, PaintServer::SOLID);
    EXPECT_EQ(canvas.stroke.type, PaintServer::SOLID);
    const PaintParams initial(nullptr, nullptr, at(0));
    EXPECT_EQ(initial.fill.type, PaintServer::SOLID); // black
    EXPECT_EQ(initial.stroke.type, PaintServer::NONE);
}

TEST_F(PaintParamsTest, clampsTheMiterLimitAndTheStrokeWidth)
{
    // A miter limit below 1 is raised to 1 and a negative width to 0, so 0.5 and -2 do not reach
    // the stroker.
    const PaintParams p = paramsOf({{"stroke-miterlimit", "0.5"}, {"stroke-width", "-2"}});
    EXPECT_EQ(p.miterLimit, 1.0f);
    EXPECT_EQ(p.strokeWidth, 0.0f);
}

TEST_F(PaintParamsTest, multipliesTheSolidColourOpacity)
{
    // The server's own opacity is multiplied in: 0.5 * 0.5 = 0.25. The result is an ordinary solid
    // paint.
    const PaintParams p = paramsOf({{"fill", "url(#half)"}, {"fill-opacity", "0.5"}});
    EXPECT_EQ(p.fill.type, PaintServer::SOLID);
    EXPECT_EQ(p.fillOpacity, 0.25f);
    // An unresolved reference falls back to the colour written after it; without one, as below,
    // the paint is none.
    const PaintParams missing = paramsOf({{"fill", "url(#nothing) #ff0000"}});
    EXPECT_EQ(missing.fill.type, PaintServer::SOLID);
    EXPECT_FLOAT_EQ(missing.fill.color[0], 1.0f);
    const PaintParams none = paramsOf({{"fill", "url(#nothing)"}});
    EXPECT_EQ(none.fill.type, PaintServer::NONE);
}

TEST_F(PaintParamsTest, nonScalingStrokeCopiesTheFrameTransformAndKeepsItAfterwards)
{
    g_bHaveFrame = true;
    svg::Properties set(nullptr);
    attr(&set, "vector-effect", "non-scaling-stroke");
    PaintParams p(&set, nullptr, at(0));
    EXPECT_TRUE(p.nonScalingStroke);
    EXPECT_EQ(p.hostTransform.e, 10.0f);
    attr(&set, "vector-effect", "none");
    // Setting the same object again turns the flag off but leaves the old matrix in place, so
    // hostTransform means something only while nonScalingStroke is true.
    p.set(&set, nullptr, at(1));
    EXPECT_FALSE(p.nonScalingStroke);
    EXPECT_EQ(p.hostTransform.e, 10.0f);
}

TEST_F(PaintParamsTest, strokeWidthMattersOnlyWhenThereIsAStroke)
{
    // With no stroke paint the width cannot be seen, so 1 against 3 is no change. The fill rule is
    // ignored in the same way below when the fill is none.
    PaintParams a = paramsOf({{"stroke-width", "1"}});
    PaintParams b = paramsOf({{"stroke-width", "3"}});
    EXPECT_FALSE(a.checkChanges(b));
    a = paramsOf({{"stroke", "red"}, {"stroke-width", "1"}});
    b = paramsOf({{"stroke", "red"}, {"stroke-width", "3"}});
    EXPECT_TRUE(a.checkChanges(b));
    EXPECT_TRUE(paramsOf({{"fill", "red"}}).checkChanges(paramsOf({{"fill", "blue"}})));
    EXPECT_FALSE(paramsOf({{"fill", "none"}, {"fill-rule", "evenodd"}}).checkChanges(paramsOf({{"fill", "none"}})));
    EXPECT_TRUE(paramsOf({{"fill", "url(#grad)"}}).checkChanges(paramsOf({{"fill", "url(#half)"}})));
    // Two separately resolved gradients compare equal, so the comparison goes by content and not
    // by identity.
    EXPECT_FALSE(paramsOf({{"fill", "url(#grad)"}}).checkChanges(paramsOf({{"fill", "url(#grad)"}})));
}

TEST_F(PaintParamsTest, aNanColourAlwaysCountsAsChanged)
{
    PaintParams a = paramsOf({{"fill", "red"}});
    // NaN is unequal to itself, so even a comparison with the same object reports a change, which
    // errs on the side of redrawing.
    a.fill.color[1] = std::nanf("");
    EXPECT_TRUE(a.checkChanges(a));
}

namespace {

// One row for the single colour test; the label becomes part of the test's name and has to be
// unique.
struct SingleCase {
    const char* label;
    const char* fill;
    const char* stroke;
    const char* strokeOpacity;
    bool single;
};

// Fill and stroke reduce to one colour when both are solid with equal colour and opacity, or when
// just one of them is painted and solid. A gradient rules it out, and so does having nothing to
// paint.
const SingleCase kSingles[] = {
    {"redFillNoStroke", "red", "none", "1", true},
    {"redFillRedStroke", "red", "red", "1", true},
    {"redFillBlueStroke", "red", "blue", "1", false},
    {"redFillRedStrokeOtherOpacity", "red", "red", "0.5", false},
    {"noFillRedStroke", "none", "red", "0.5", true},
    {"gradientFill", "url(#grad)", "none", "1", false},
    {"nothing", "none", "none", "1", false},
};

// Derives from PaintParamsTest so that the hooks and the "grad" server are in place for the rows
// that use them.
class SingleColorTest : public PaintParamsTest, public ::testing::WithParamInterface<SingleCase> {};

} // namespace

TEST_P(SingleColorTest, reducesToOneColourWhenFillAndStrokeAgree)
{
    const SingleCase& c = GetParam();
    const PaintParams p = paramsOf({{"fill", c.fill}, {"stroke", c.stroke}, {"stroke-opacity", c.strokeOpacity}});
    // 9 is no valid component or opacity, so it shows whether the outputs were written. On refusal
    // the opacity must still be 9.
    svg::ColorSpec color(9, 9, 9);
    float opacity = 9;
    EXPECT_EQ(p.checkSingleColor(&color, &opacity), c.single);
    // Each row that reduces to one colour uses red, whose components add up to 1.
    if (c.single)
        EXPECT_FLOAT_EQ(color[0] + color[1] + color[2], 1.0f);
    else
        EXPECT_EQ(opacity, 9.0f);
}

INSTANTIATE_TEST_SUITE_P(PaintParams, SingleColorTest, ::testing::ValuesIn(kSingles),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PaintParamsTest, singleColourChangesSeparateShapeFromColour)
{
    bool shape = false, colour = false;
    paramsOf({{"fill", "red"}}).checkChangesSingleColor(paramsOf({{"fill", "blue"}}), &shape, &colour);
    EXPECT_FALSE(shape);
    EXPECT_TRUE(colour);
    shape = colour = false;
    // The width of 2 is compared with the default of 1: the outline changes but the colour does
    // not.
    paramsOf({{"stroke", "red"}, {"fill", "none"}, {"stroke-width", "2"}})
        .checkChangesSingleColor(paramsOf({{"stroke", "red"}, {"fill", "none"}}), &shape, &colour);
    EXPECT_TRUE(shape);
    EXPECT_FALSE(colour);
    shape = colour = false;
    paramsOf({{"fill", "red"}, {"fill-rule", "evenodd"}}).checkChangesSingleColor(paramsOf({{"fill", "red"}}), &shape,
                                                                                  &colour);
    EXPECT_TRUE(shape);
    // The flags are only ever set to true, so one pair can collect changes over several calls, and
    // the caller has to clear it first.
    shape = colour = true; // never cleared
    paramsOf({{"fill", "red"}}).checkChangesSingleColor(paramsOf({{"fill", "red"}}), &shape, &colour);
    EXPECT_TRUE(shape && colour);
}

TEST_F(PaintParamsTest, aMoveTakesOverTheDashArray)
{
    PaintParams a = paramsOf({{"stroke-dasharray", "1 2"}});
    PaintParams b;
    // After the move the source holds no dashes, which shows that the array was handed over and
    // not copied.
    b = std::move(a);
    EXPECT_EQ(b.dashArray.count(), 2u);
    EXPECT_EQ(a.dashArray.count(), 0u);
}
