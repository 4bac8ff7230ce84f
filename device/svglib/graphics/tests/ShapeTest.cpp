// The pattern the basic shapes share, through circle, ellipse and line, and the per-frame update
// they take from the graphic element base.
#include "device/svglib/graphics/Shape.h"

#include "device/svglib/graphics/Circle.h"
#include "device/svglib/graphics/Ellipse.h"
#include "device/svglib/graphics/Line.h"
#include "device/svglib/dom/SVGRect.h"
#include "device/svglib/graphics/tests/ShapeFixture.h"

#include <cstdlib>

namespace {

using namespace svg;
using namespace svg::shapetest;

// Lets a test replace the process-wide hook that resolves paint references. The old hook is saved
// when the fixture is constructed, before the test body runs, and put back in `TearDown`, which
// GoogleTest also calls after a failed assertion. Without that, later tests in the same process
// would still get gradients.
class ShapeTest : public ShapeFixture {
protected:
    void TearDown() override { PaintServer::ms_pfnResolveReference = m_pfnSaved; }
    // Every url(#…) paint becomes a linear gradient in user space.
    void gradientsResolve()
    {
        // The hook is a plain function pointer, so this lambda must not capture anything.
        // Returning true reports the reference as resolved, whatever it names.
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
    // A vector rather than the fixture's `Attrs`: an initializer_list does not own its elements
    // and could not safely be kept in a parameter. For the same reason the test fills the
    // attribute map itself and calls the factory directly instead of `make()`.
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
    // Both paints are set, so a case that draws nothing does so because of its size.
    map.set(XMLName(Quark("fill"), XMLNamespaces::SVG), "red");
    map.set(XMLName(Quark("stroke"), XMLNamespaces::SVG), "blue");
    auto* e = dynamic_cast<Locatable*>(Element::factory(SVG_NONE, XMLName(Quark(c.name), XMLNamespaces::SVG),
                                                        nullptr, map, &m_oDoc, 1));
    ASSERT_NE(e, nullptr);
    // Hands the element to the document as its root, as the fixture's `make()` does for a first
    // element.
    m_oDoc.setDocumentElement(e);
    frame(e, 0);
    // Fill and stroke together make one recorded call, not two.
    EXPECT_EQ(m_oCtx.calls().size(), c.drawn ? 1u : 0u);
}

// An ellipse with one radius missing draws nothing; the other radius is not taken in its place. A
// line has no size to check, and a negative start is an ordinary coordinate.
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
    // The fill is dropped during the update and not just skipped when painting. That is why the
    // second line, which has a fill but no stroke, already counts as invisible before any paint.
    EXPECT_EQ(l->paintParams().fill.type, PaintServer::NONE);
    auto* filled = make("line", {{"x2", "50"}, {"fill", "red"}});
    filled->applyAnimationAfter(at(0), nullptr);
    EXPECT_FALSE(filled->frame().visible);
}

struct VisibleCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> attrs;
    bool visible;
};

// The flag follows the style and not the geometry: the rect and circle rows give no size at all
// and a rect can still be visible. Opacity hides an element at exactly 0, while 0.001 keeps it
// visible.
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
    EXPECT_EQ(e->frame().visible, c.visible);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ShapeVisibilityTest,
    ::testing::Values(VisibleCase{"rect", {{"opacity", "0"}}, false}, VisibleCase{"rect", {{"opacity", "0.001"}}, true},
                      VisibleCase{"rect", {{"fill", "none"}, {"stroke", "none"}}, false},
                      VisibleCase{"rect", {{"fill", "none"}, {"stroke", "red"}}, true},
                      VisibleCase{"circle", {{"visibility", "hidden"}}, false},
                      VisibleCase{"circle", {{"display", "none"}}, false},
                      VisibleCase{"line", {{"stroke", "red"}}, true}));

// With a gradient as the one paint, its opacity moves into the element's: 0.5 x 0.8 = 0.4. The
// stroke opacity then has to become 1, or the 0.5 would count twice and give 0.2. A solid colour
// keeps the two apart, 0.8 for the element and 0.5 for the stroke.
TEST_F(ShapeTest, foldsTheOnePaintOpacityOfAGradientShape)
{
    gradientsResolve();
    auto* g = make("circle", {{"r", "10"}, {"fill", "none"}, {"stroke", "url(#g)"}, {"stroke-opacity", "0.5"},
                              {"opacity", "0.8"}});
    g->applyAnimationAfter(at(0), nullptr);
    EXPECT_FLOAT_EQ(g->frame().opacity, 0.4f);
    EXPECT_FLOAT_EQ(g->paintParams().strokeOpacity, 1.0f);

    auto* s = make("circle", {{"r", "10"}, {"fill", "none"}, {"stroke", "red"}, {"stroke-opacity", "0.5"},
                              {"opacity", "0.8"}});
    s->applyAnimationAfter(at(0), nullptr);
    EXPECT_FLOAT_EQ(s->frame().opacity, 0.8f);
    EXPECT_FLOAT_EQ(s->paintParams().strokeOpacity, 0.5f);
}

TEST_F(ShapeTest, setsNoChangeFlagWhenNothingChangedSinceTheLastPaint)
{
    auto* c = make<Circle>("circle", {{"r", "10"}, {"fill", "red"}});
    frame(c, 0);
    c->applyAnimationAfter(at(40), nullptr);
    EXPECT_FALSE(c->frame().geometryChanged);
    EXPECT_FALSE(c->frame().paintChanged);
    // String trait 0 of a circle is the transform. Moving the shape counts as a change of geometry
    // and leaves the paint flag clear.
    c->setStringTrait(0, "translate(3,0)", nullptr);
    c->applyAnimationAfter(at(80), nullptr);
    EXPECT_TRUE(c->frame().geometryChanged);
    EXPECT_FALSE(c->frame().paintChanged);
    // Paints the state of the update just made, so that the next update is compared with the moved
    // circle.
    c->paintWithOpacity(&m_oCtx, nullptr, at(80), 1);
    // The qualified name calls the property set's own parser directly, changing the stroke as a
    // property of the existing element.
    c->Properties::parseAttribute(XMLName(Quark("stroke"), XMLNamespaces::SVG), "blue", nullptr);
    c->applyAnimationAfter(at(120), nullptr);
    EXPECT_TRUE(c->frame().paintChanged);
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
    // Touch and pointer targets must agree in each row.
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

namespace {

using namespace svg;
using namespace svg::shapetest;

// Traits as scripts reach them: the element's lookup, then its proxy.
struct TraitCase {
    const char* element;
    const char* attribute;
    uint32_t flags;  // the record's flag word
    const char* set; // a number as text for number traits, else the text to set
    int32_t code;    // the set's result
    // The value read back after the set. When the set is refused, this is the value from the
    // attribute list in the test, such as 4 for a width set to -1.
    const char* read;
};

class ShapeTraitTest : public ShapeFixture, public ::testing::WithParamInterface<TraitCase> {};

TEST_P(ShapeTraitTest, findsTheRecordAndGoesThroughTheProxy)
{
    const TraitCase& c = GetParam();
    // One list serves each kind of element, and a case looks only at the attribute it names. These
    // values are the starting point that a refused set has to leave unchanged.
    Locatable* e = make(c.element, {{"points", "1,2 3,4"}, {"d", "M 0 0 L 5 5"}, {"r", "3"}, {"width", "4"},
                                    {"transform", "translate(1,2)"}, {"nav-next", "url(#a)"}});
    ASSERT_TRUE(e) << c.element;
    TraitAccess::TraitInfo info;
    // The lookup fills in the proxy, the object, the id and the flags. The object and id belong to
    // that proxy and are handed back to it in each call, since the record may come from a base
    // part and not from the shape itself.
    ASSERT_TRUE(e->lookupTrait(XMLName(Quark(c.attribute), XMLNamespaces::SVG), info)) << c.attribute;
    EXPECT_EQ(info.flags, c.flags) << c.element << " " << c.attribute;
    // The flags choose the kind of value to use: number first, then path, and text for the rest. A
    // new kind of record needs its own branch here, or it will be set as text.
    if (c.flags & TraitAccess::NUMBER) {
        EXPECT_EQ(info.proxy->setNumberTrait(info.object, info.id, std::strtof(c.set, nullptr), &m_oDoc), c.code);
        // Starts at -1 and must be overwritten by the getter; no row expects to read -1.
        float out = -1;
        EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, true, at(0), out), 0);
        EXPECT_FLOAT_EQ(out, std::strtof(c.read, nullptr)) << c.element << " " << c.attribute;
    } else if (c.flags & TraitAccess::PATH) {
        PathSpec p;
        ASSERT_TRUE(p.parse(c.set));
        EXPECT_EQ(info.proxy->setPathTrait(info.object, info.id, p, &m_oDoc), c.code);
        PathSpec out;
        EXPECT_EQ(info.proxy->getPathTrait(info.object, info.id, true, at(0), out), 0);
        // Compared as text, so the path must be written back in the same form as the table gives
        // it.
        EXPECT_EQ(out.unparse(), c.read);
    } else {
        EXPECT_EQ(info.proxy->setStringTrait(info.object, info.id, c.set, &m_oDoc), c.code);
        std::string out;
        EXPECT_EQ(info.proxy->getStringTrait(info.object, info.id, true, at(0), out), 0);
        EXPECT_EQ(out, c.read) << c.element << " " << c.attribute;
    }
    // Kinds a record does not offer answer 9.
    SVGRect r;
    EXPECT_EQ(info.proxy->getRectTrait(info.object, info.id, false, at(0), r), 9);
}

// An odd number of coordinates is accepted and read back as given, though such a list draws
// nothing. An empty list is accepted too, while an empty entry between two commas answers 15. An
// accepted transform comes back as a full matrix: scale(2) reads as the six numbers 2 0 0 2 0 0.
// The refused rotation leaves the old translation, still written as one.
INSTANTIATE_TEST_SUITE_P(
    Records, ShapeTraitTest,
    ::testing::Values(TraitCase{"rect", "width", 0x10041, "-1", 15, "4"}, TraitCase{"rect", "rx", 0x10041, "2", 0, "2"},
                      TraitCase{"circle", "r", 0x10041, "-2", 15, "3"}, TraitCase{"circle", "cx", 0x10041, "-2", 0, "-2"},
                      TraitCase{"ellipse", "ry", 0x10041, "6", 0, "6"}, TraitCase{"line", "x2", 0x10041, "-8", 0, "-8"},
                      TraitCase{"path", "pathLength", 0x10041, "12", 0, "12"},
                      TraitCase{"path", "d", 0x10008, "M 1 1 L 2 2", 0, "M 1 1 L 2 2"},
                      TraitCase{"polyline", "points", 0x10002, "5,6 7,8", 0, "5.0000, 6.0000, 7.0000, 8.0000"},
                      TraitCase{"polygon", "points", 0x10002, "1 2 3", 0, "1.0000, 2.0000, 3.0000"},
                      TraitCase{"polygon", "points", 0x10002, "1,,2", 15, "1.0000, 2.0000, 3.0000, 4.0000"},
                      TraitCase{"polyline", "points", 0x10002, "", 0, ""},
                      // The graphic element base, the focus part and the property set behind each shape.
                      TraitCase{"rect", "transform", 0x10012, "scale(2)", 0, "matrix( 2.0000 0.0000 0.0000 2.0000 0.0000 0.0000 )"},
                      TraitCase{"circle", "transform", 0x10012, "rotate(", 15, "translate( 1.0000 2.0000 )"},
                      TraitCase{"line", "nav-next", 0x10002, "url(#b)", 0, "url(#b)"},
                      TraitCase{"path", "fill-opacity", 0x10001, "0.5", 0, "0.5"}));

TEST_F(ShapeFixture, unknownNamesAreNoTraits)
{
    Locatable* e = make("rect", {});
    TraitAccess::TraitInfo info;
    // The name alone is not enough: `cx` belongs to other shapes, and `width` is refused once it
    // carries the XLink namespace.
    EXPECT_FALSE(e->lookupTrait(XMLName(Quark("cx"), XMLNamespaces::SVG), info));
    EXPECT_FALSE(e->lookupTrait(XMLName(Quark("width"), XMLNamespaces::XLINK), info));
    EXPECT_TRUE(e->lookupTrait(XMLName(Quark("id"), XMLNamespaces::SVG), info)); // the element core's
}

} // namespace
