// The pattern the basic shapes share, through circle, ellipse and line, and the per-frame update
// they take from the graphic element base.
#include "device/svglib/graphics/Shape.h"

#include "device/svglib/graphics/Circle.h"
#include "device/svglib/graphics/Ellipse.h"
#include "device/svglib/graphics/Line.h"
#include "device/svglib/graphics/tests/ShapeFixture.h"

namespace {

using namespace svg;
using namespace svg::shapetest;

class ShapeTest : public ShapeFixture {
protected:
    void TearDown() override { PaintServer::ms_pfnResolveReference = m_pfnSaved; }
    // Every url(#…) paint becomes a linear gradient in user space.
    void gradientsResolve()
    {
        PaintServer::ms_pfnResolveReference = [](PaintServer& out, const PaintSpec&, XMLDocument*, const ClockValue&,
                                                 Properties*, float*) {
            out = PaintServer();
            out.type = PaintServer::LINEAR;
            out.units = 1;
            return true;
        };
    }
    decltype(PaintServer::ms_pfnResolveReference) m_pfnSaved = PaintServer::ms_pfnResolveReference;
};

struct PathCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> attrs;
    bool drawn;
};

class ShapePaintTest : public ShapeTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ShapePaintTest, paintsOnlyWithPositiveSizes)
{
    const PathCase& c = GetParam();
    XMLAttributeMap map;
    for (const auto& [n, v] : c.attrs)
        map.set(XMLName(Quark(n), XMLNamespaces::SVG), v);
    map.set(XMLName(Quark("fill"), XMLNamespaces::SVG), "red");
    map.set(XMLName(Quark("stroke"), XMLNamespaces::SVG), "blue");
    auto* e = dynamic_cast<Locatable*>(Element::factory(SVG_NONE, XMLName(Quark(c.name), XMLNamespaces::SVG),
                                                        nullptr, map, &m_oDoc, 1));
    ASSERT_NE(e, nullptr);
    m_oDoc.setDocumentElement(e);
    frame(e, 0);
    EXPECT_EQ(m_oCtx.calls().size(), c.drawn ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ShapePaintTest,
    ::testing::Values(PathCase{"circle", {{"cx", "50"}, {"cy", "50"}, {"r", "10"}}, true},
                      PathCase{"circle", {{"r", "-10"}}, false}, PathCase{"circle", {{"r", "0"}}, false},
                      PathCase{"ellipse", {{"rx", "10"}, {"ry", "5"}}, true},
                      PathCase{"ellipse", {{"rx", "10"}}, false}, PathCase{"ellipse", {{"rx", "10"}, {"ry", "-5"}}, false},
                      PathCase{"line", {{"x1", "-5"}, {"x2", "50"}, {"y2", "50"}}, true}));

TEST_F(ShapeTest, aLineStrokesAndNeverFills)
{
    auto* l = make("line", {{"x2", "50"}, {"y2", "50"}, {"fill", "red"}, {"stroke", "blue"}});
    frame(l, 0);
    ASSERT_EQ(m_oCtx.calls().size(), 1u);
    EXPECT_EQ(m_oCtx.calls()[0].op, "stroke");
    EXPECT_EQ(l->paintParams.fill.type, PaintServer::NONE);
    auto* filled = make("line", {{"x2", "50"}, {"fill", "red"}});
    filled->applyAnimationAfter(at(0), nullptr);
    EXPECT_FALSE(filled->visible);
}

struct VisibleCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> attrs;
    bool visible;
};

class ShapeVisibilityTest : public ShapeTest, public ::testing::WithParamInterface<VisibleCase> {};

TEST_P(ShapeVisibilityTest, followsDisplayOpacityVisibilityAndPaints)
{
    const VisibleCase& c = GetParam();
    XMLAttributeMap map;
    for (const auto& [n, v] : c.attrs)
        map.set(XMLName(Quark(n), XMLNamespaces::SVG), v);
    auto* e = dynamic_cast<Locatable*>(Element::factory(SVG_NONE, XMLName(Quark(c.name), XMLNamespaces::SVG),
                                                        nullptr, map, &m_oDoc, 1));
    m_oDoc.setDocumentElement(e);
    e->applyAnimationAfter(at(0), nullptr);
    EXPECT_EQ(e->visible, c.visible);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ShapeVisibilityTest,
    ::testing::Values(VisibleCase{"rect", {{"opacity", "0"}}, false}, VisibleCase{"rect", {{"opacity", "0.001"}}, true},
                      VisibleCase{"rect", {{"fill", "none"}, {"stroke", "none"}}, false},
                      VisibleCase{"rect", {{"fill", "none"}, {"stroke", "red"}}, true},
                      VisibleCase{"circle", {{"visibility", "hidden"}}, false},
                      VisibleCase{"circle", {{"display", "none"}}, false},
                      VisibleCase{"line", {{"stroke", "red"}}, true}));

TEST_F(ShapeTest, foldsTheOnePaintOpacityOfAGradientShape)
{
    gradientsResolve();
    auto* g = make("circle", {{"r", "10"}, {"fill", "none"}, {"stroke", "url(#g)"}, {"stroke-opacity", "0.5"},
                              {"opacity", "0.8"}});
    g->applyAnimationAfter(at(0), nullptr);
    EXPECT_FLOAT_EQ(g->opacity, 0.4f);
    EXPECT_FLOAT_EQ(g->paintParams.strokeOpacity, 1.0f);

    auto* s = make("circle", {{"r", "10"}, {"fill", "none"}, {"stroke", "red"}, {"stroke-opacity", "0.5"},
                              {"opacity", "0.8"}});
    s->applyAnimationAfter(at(0), nullptr);
    EXPECT_FLOAT_EQ(s->opacity, 0.8f);
    EXPECT_FLOAT_EQ(s->paintParams.strokeOpacity, 0.5f);
}

TEST_F(ShapeTest, setsNoChangeFlagWhenNothingChangedSinceTheLastPaint)
{
    auto* c = make<Circle>("circle", {{"r", "10"}, {"fill", "red"}});
    frame(c, 0);
    c->applyAnimationAfter(at(40), nullptr);
    EXPECT_FALSE(c->geometryChanged);
    EXPECT_FALSE(c->paintChanged);
    c->setStringTrait(0, "translate(3,0)", nullptr);
    c->applyAnimationAfter(at(80), nullptr);
    EXPECT_TRUE(c->geometryChanged);
    EXPECT_FALSE(c->paintChanged);
    c->paintWithOpacity(&m_oCtx, nullptr, at(80), 1);
    c->Properties::parseAttribute(XMLName(Quark("stroke"), XMLNamespaces::SVG), "blue", nullptr);
    c->applyAnimationAfter(at(120), nullptr);
    EXPECT_TRUE(c->paintChanged);
}

struct PointerCase {
    const char* pointerEvents;
    const char* fill;
    const char* visibility;
    float x; // y is 50; the circle spans 40 to 60 and has no stroke
    bool hit;
};

class ShapePointerTest : public ShapeTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(ShapePointerTest, hitsByPointerEventsFillAndVisibility)
{
    const PointerCase& c = GetParam();
    auto* e = make("circle", {{"cx", "50"}, {"cy", "50"}, {"r", "10"}, {"fill", c.fill}, {"stroke", "none"},
                              {"stroke-width", "2"}, {"visibility", c.visibility}, {"pointer-events", c.pointerEvents}});
    e->applyAnimationAfter(at(0), nullptr);
    EXPECT_EQ(e->isPointerEventsTarget(&m_oCtx, c.x, 50, nullptr, at(0)), c.hit);
    EXPECT_EQ(e->isTouchEventsTarget(&m_oCtx, c.x, 50, nullptr, at(0)), c.hit);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ShapePointerTest,
    ::testing::Values(PointerCase{"visiblePainted", "red", "visible", 50, true},
                      PointerCase{"visiblePainted", "red", "hidden", 50, false},
                      PointerCase{"painted", "red", "hidden", 50, true},
                      PointerCase{"none", "red", "visible", 50, false},
                      PointerCase{"visibleFill", "none", "visible", 50, false}, // not visible: no paint at all
                      PointerCase{"fill", "none", "visible", 50, true},
                      PointerCase{"painted", "none", "visible", 50, false},
                      PointerCase{"fill", "red", "visible", 61, false},
                      PointerCase{"stroke", "red", "visible", 60.5f, true},
                      PointerCase{"all", "red", "visible", 60.5f, true},
                      PointerCase{"boundingBox", "red", "visible", 41, true}));

} // namespace
