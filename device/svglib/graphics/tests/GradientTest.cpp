/*
 * Checks gradients and solid colours from markup to the paint server that is used for painting. A
 * test parses a document, then either asks an element for its stops and values or resolves a paint
 * text such as "url(#a) red" against the document. Later tests change values through traits,
 * animation targets and attributes, and resolve the paint again to see that the change arrives
 * there. The document lives in the fixture, so elements found in it are valid only until the next
 * parse.
 */
#include "device/svglib/graphics/Gradient.h"

#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/GraphicsLimits.h"
#include "device/svglib/style/PaintSpec.h"
#include "utils/XMLInput.h"
#include "utils/XMLNamespaces.h"

#include <cmath>

#include <gtest/gtest.h>

#include <memory>

namespace {

using svg::PaintServer;

// The one time at which paint() resolves and most values are read. Tests that must get past the
// stop cache use another time.
const svg::ClockValue kTime(svg::ticks(1000));

class GradientTest : public ::testing::Test {
protected:
    // Wraps the markup in a root that declares the xlink prefix, so tests can use both href and
    // xlink:href. A failed assertion here ends only this helper, not the calling test.
    void parse(const std::string& inner)
    {
        int line = -1, column = -1;
        unsigned elements = 0;
        const std::string text =
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>" + inner + "</svg>";
        m_pDoc = std::make_unique<svg::XMLDocument>();
        ASSERT_TRUE(m_pDoc->parse(std::make_unique<XMLStringInput>(text), line, column, elements, true));
    }
    // Gives null both for an unknown id and for an element that is not a gradient. Most callers
    // use the result directly, so their ids must name gradients.
    svg::Gradient* gradient(const char* id)
    {
        return dynamic_cast<svg::Gradient*>(m_pDoc->getElementById(id));
    }
    // Takes the same path as a fill or stroke value: the text is parsed into a spec, which is then
    // resolved against the document. The opacity is an optional output that only the solid colour
    // test asks for.
    PaintServer paint(const char* text, float* opacity = nullptr)
    {
        svg::PaintSpec spec;
        EXPECT_TRUE(spec.parse(text)) << text;
        PaintServer p;
        p.set(spec, m_pDoc.get(), kTime, nullptr, opacity);
        return p;
    }

    // Owns every element the tests reach through plain pointers.
    std::unique_ptr<svg::XMLDocument> m_pDoc;
};

TEST_F(GradientTest, stopsAreCollectedInOrderWithClampedOffsets)
{
    // The offsets become 0.8, 0.2, 0 and 1: the percentage is divided by 100, and -1 and 7 are
    // clamped to the ends. The second stop keeps its 0.2 although it follows 0.8, so stops are
    // neither sorted nor raised to the one before.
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

TEST_F(GradientTest, stopsPastTheLimitAreDroppedAndTheFirstOnesKept)
{
    // 90,000 stops used to cost seconds on every paint; the gradient keeps the first ones.
    std::string stops;
    // Each offset is the index divided by 90000, so the offset of a kept stop tells which one it
    // was.
    for (int i = 0; i < 90000; ++i)
        stops += "<stop offset='" + std::to_string(i / 90000.0) + "' stop-color='red'/>";
    parse("<linearGradient id='a'>" + stops + "</linearGradient>");
    const auto& kept = gradient("a")->stops(kTime);
    ASSERT_EQ(kept.count(), svg::kMaxGradientStops);
    EXPECT_FLOAT_EQ(kept[0].offset, 0.0f);
    // Neighbouring stops are about 1.1e-5 apart, so a tolerance of 1e-5 allows for the six
    // decimals of the text but not for the wrong stop.
    EXPECT_NEAR(kept[svg::kMaxGradientStops - 1].offset, (svg::kMaxGradientStops - 1) / 90000.0, 1e-5);
    EXPECT_EQ(paint("url(#a)").stops.count(), svg::kMaxGradientStops);
}

TEST_F(GradientTest, anHrefWinsOverOwnStopsAndAnHrefNamingNothingGivesNoStops)
{
    // The first gradient has red and blue stops, and the ones that refer to it carry lime or none,
    // so the colour found shows whose stops were used. The last four have references that lead to
    // no gradient: a missing id, with and without own stops, another file and a rectangle.
    parse("<linearGradient id='a'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>"
          "</linearGradient>"
          "<linearGradient id='b' xlink:href='#a'/>"
          "<linearGradient id='c' xlink:href='#b'/>"
          "<linearGradient id='own' xlink:href='#a'><stop offset='0.5' stop-color='lime'/></linearGradient>"
          "<radialGradient id='throughOwn' href='#own'><stop offset='0.2' stop-color='lime'/></radialGradient>"
          "<linearGradient id='nowhere' xlink:href='#missing'/>"
          "<linearGradient id='nowhereOwn' xlink:href='#missing'><stop offset='0' stop-color='lime'/>"
          "</linearGradient>"
          "<linearGradient id='notAnId' xlink:href='other.svg#a'><stop offset='0' stop-color='lime'/>"
          "</linearGradient>"
          "<linearGradient id='notAGradient' xlink:href='#r'><stop offset='0' stop-color='lime'/>"
          "</linearGradient><rect id='r' width='1' height='1'/>");
    // Covers a direct reference, a chain of two, a reference beside own stops, and a radial
    // gradient that reaches the first one through a gradient with own stops.
    for (const char* id : {"b", "c", "own", "throughOwn"}) {
        const auto& stops = gradient(id)->stops(kTime);
        ASSERT_EQ(stops.count(), 2u) << id;
        EXPECT_FLOAT_EQ(stops[0].color[0], 1.0f) << id; // red, not lime
        EXPECT_FLOAT_EQ(stops[0].color[1], 0.0f) << id;
        EXPECT_FLOAT_EQ(stops[1].offset, 1.0f) << id;
    }
    // An href that cannot be followed does not fall back to the element's own stops.
    for (const char* id : {"nowhere", "nowhereOwn", "notAnId", "notAGradient"})
        EXPECT_TRUE(gradient(id)->stops(kTime).empty()) << id;
    EXPECT_TRUE(paint("url(#nowhereOwn)").stops.empty());
}

TEST_F(GradientTest, anHrefCycleEndsWithNoStops)
{
    // One loop of two elements and one element that names itself. Following the references must
    // come to an end instead of recursing forever.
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
    // The same address means the second read at the same time was answered from the cache.
    EXPECT_EQ(&g->stops(kTime), first);
    // Only the count is checked for the other time, because the new list may well be stored at the
    // same address.
    EXPECT_EQ(g->stops(svg::ClockValue(svg::ticks(2000))).count(), 1u);
}

TEST_F(GradientTest, referencesBecomeGradientServersWithTheirOwnGeometry)
{
    // The radial gradient has an unknown unit and an unclosed transform on purpose; both must end
    // up as the defaults.
    parse("<linearGradient id='a' x1='0.1' y2='50%' gradientUnits='userSpaceOnUse' gradientTransform='scale(2)'>"
          "<stop offset='0' stop-color='red'/></linearGradient>"
          "<linearGradient id='b' xlink:href='#a'/>"
          "<radialGradient id='r' cx='10' fx='4' gradientUnits='nonsense' gradientTransform='rotate('>"
          "<stop offset='1' stop-color='blue'/></radialGradient>");
    // A percentage is a plain fraction even with userSpaceOnUse, so y2 is 0.5, and x2, which is
    // not given, is 1. Units read as 1 for userSpaceOnUse and 0 for objectBoundingBox.
    const PaintServer a = paint("url(#a)");
    EXPECT_EQ(a.type, PaintServer::LINEAR);
    EXPECT_FLOAT_EQ(a.x1, 0.1f);
    EXPECT_FLOAT_EQ(a.y2, 0.5f);
    EXPECT_FLOAT_EQ(a.x2, 1.0f);
    EXPECT_EQ(a.units, 1);
    EXPECT_EQ(a.gradientTransform, svg::Matrix(2, 0, 0, 2, 0, 0));
    // Only the stops come through the href. The fallback colour is recorded too, although the
    // reference is found.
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
    // Starts at 0 so that the expected 0.5 must come from solid-opacity.
    float opacity = 0;
    const PaintServer s = paint("url(#s)", &opacity);
    EXPECT_EQ(s.type, PaintServer::SOLID);
    EXPECT_FLOAT_EQ(s.color[2], 1);
    EXPECT_FLOAT_EQ(opacity, 0.5f);
    const PaintServer n = paint("url(#n)");
    EXPECT_EQ(n.type, PaintServer::SOLID);
    EXPECT_FLOAT_EQ(n.color[0] + n.color[1] + n.color[2], 0); // black
    // The fallback counts only when the id names nothing: red gives a solid paint, while no
    // fallback or "none" gives no paint. The last line differs because the rectangle exists but is
    // no paint server, so its red is not used.
    EXPECT_EQ(paint("url(#missing) red").type, PaintServer::SOLID);
    EXPECT_EQ(paint("url(#missing)").type, PaintServer::NONE);
    EXPECT_EQ(paint("url(#missing) none").type, PaintServer::NONE);
    EXPECT_EQ(paint("url(#rect) red").type, PaintServer::NONE);
}

} // namespace

namespace {

// Trait access as the script bindings go: look the name up, then call through the proxy.
struct NumberTraitCase {
    const char* markup; // one element with id "e"
    const char* attribute;
    float value;
    // 0 when the value is taken, 15 when it is out of range or not a number; a refused value
    // leaves the old one in place.
    int32_t expected; // result code
    float after;      // the specified value read back
};

// Combines the document helpers of the gradient fixture with a parameter; the interface form
// avoids a second Test base.
class GradientNumberTraitTest : public GradientTest, public ::testing::WithParamInterface<NumberTraitCase> {};

// The lookup yields a proxy, an object and an id, and each access passes the object and id back to
// the proxy. The value is set first and then read back, so a refused case must show what the
// markup gave.
TEST_P(GradientNumberTraitTest, setsOrRefusesAndReadsBack)
{
    const NumberTraitCase& c = GetParam();
    parse(c.markup);
    auto* e = dynamic_cast<svg::Element*>(m_pDoc->getElementById("e"));
    ASSERT_TRUE(e);
    svg::TraitAccess::TraitInfo info;
    ASSERT_TRUE(e->lookupTrait(XMLName(Quark(c.attribute), XMLNamespaces::SVG), info)) << c.attribute;
    EXPECT_TRUE(info.flags & svg::TraitAccess::NUMBER);
    EXPECT_TRUE(info.flags & svg::TraitAccess::ANIMATABLE);
    EXPECT_EQ(info.proxy->setNumberTrait(info.object, info.id, c.value, m_pDoc.get()), c.expected);
    // No case expects -99, so a getter that writes nothing cannot pass.
    float out = -99;
    EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, false, kTime, out), 0);
    EXPECT_FLOAT_EQ(out, c.after);
    // None of the elements has a number trait with the id 7, so reading and writing it both give
    // 9, not the 15 of a bad value.
    EXPECT_EQ(info.proxy->getNumberTrait(info.object, 7, false, kTime, out), 9);
    EXPECT_EQ(info.proxy->setNumberTrait(info.object, 7, 0, m_pDoc.get()), 9);
}

// The offset accepts its limits 0 and 1 but refuses 1.01, -0.01 and NaN, whereas the attribute
// parser clamps such numbers. A radius may be 0 but not negative, and the coordinates take
// negative values.
INSTANTIATE_TEST_SUITE_P(
    Cases, GradientNumberTraitTest,
    ::testing::Values(NumberTraitCase{"<linearGradient><stop id='e' offset='0.5'/></linearGradient>", "offset", 1, 0, 1},
                      NumberTraitCase{"<linearGradient><stop id='e' offset='0.5'/></linearGradient>", "offset", 0, 0, 0},
                      NumberTraitCase{"<linearGradient><stop id='e' offset='0.5'/></linearGradient>", "offset", 1.01f,
                                      15, 0.5f},
                      NumberTraitCase{"<linearGradient><stop id='e' offset='0.5'/></linearGradient>", "offset", -0.01f,
                                      15, 0.5f},
                      NumberTraitCase{"<linearGradient><stop id='e' offset='0.5'/></linearGradient>", "offset", NAN,
                                      15, 0.5f},
                      NumberTraitCase{"<linearGradient id='e' x1='3'/>", "x1", -5, 0, -5},
                      NumberTraitCase{"<linearGradient id='e'/>", "x2", 7, 0, 7},
                      NumberTraitCase{"<radialGradient id='e' r='2'/>", "r", -1, 15, 2},
                      NumberTraitCase{"<radialGradient id='e' r='2'/>", "r", 0, 0, 0},
                      NumberTraitCase{"<radialGradient id='e' cx='0.25'/>", "fx", 0.75f, 0, 0.75f},
                      NumberTraitCase{"<radialGradient id='e'/>", "cy", -3, 0, -3}));

// Without fx and fy the focal point follows the centre, so the traits read 0.25 and 0.75.
TEST_F(GradientTest, numberTraitsOfTheFocalPointReadTheCentreUntilGiven)
{
    parse("<radialGradient id='e' cx='0.25' cy='0.75'/>");
    auto* r = dynamic_cast<svg::RadialGradient*>(gradient("e"));
    ASSERT_TRUE(r);
    float fx = 0, fy = 0;
    EXPECT_EQ(r->getNumberTrait(svg::RadialGradient::FX, true, kTime, fx), 0);
    EXPECT_EQ(r->getNumberTrait(svg::RadialGradient::FY, false, kTime, fy), 0);
    EXPECT_FLOAT_EQ(fx, 0.25f);
    EXPECT_FLOAT_EQ(fy, 0.75f);
    // Giving one coordinate leaves the other tied to the centre: afterwards fy is 0.1 while fx
    // still reads 0.25.
    EXPECT_EQ(r->setNumberTrait(svg::RadialGradient::FY, 0.1f, nullptr), 0);
    EXPECT_FLOAT_EQ(paint("url(#e)").fy, 0.1f);
    EXPECT_FLOAT_EQ(paint("url(#e)").fx, 0.25f);
}

// Each trait is reached by name and accepts only access of its own kind. Changes are confirmed
// through the gradient or a newly resolved paint, not only by the result code.
TEST_F(GradientTest, stringAndMatrixTraitsOfTheGradientBase)
{
    parse("<linearGradient id='e' gradientUnits='userSpaceOnUse' gradientTransform='translate(3 4)' "
          "xlink:href='#other'/>");
    svg::Gradient* g = gradient("e");
    ASSERT_TRUE(g);
    // Looks a trait up by name, in the SVG namespace unless told otherwise; href needs the XLink
    // one. A failed lookup is reported but does not stop the test.
    auto info = [&](const char* name, const Quark& ns = XMLNamespaces::SVG) {
        svg::TraitAccess::TraitInfo i;
        EXPECT_TRUE(g->lookupTrait(XMLName(Quark(name), ns), i)) << name;
        return i;
    };
    const svg::TraitAccess::TraitInfo units = info("gradientUnits"), transform = info("gradientTransform"),
                                      href = info("href", XMLNamespaces::XLINK);
    std::string text;
    EXPECT_EQ(units.proxy->getStringTrait(units.object, units.id, true, kTime, text), 0);
    EXPECT_EQ(text, "userSpaceOnUse");
    // Stricter than the attribute, where an unknown unit silently becomes the default: here it is
    // refused with 15.
    EXPECT_EQ(units.proxy->setStringTrait(units.object, units.id, "nonsense", m_pDoc.get()), 15);
    EXPECT_EQ(g->units(kTime), 1); // a refused text changes nothing
    EXPECT_EQ(units.proxy->setStringTrait(units.object, units.id, "objectBoundingBox", m_pDoc.get()), 0);
    EXPECT_EQ(paint("url(#e)").units, 0);

    // The transform exists but is a matrix, so asking for it as a string gives 9.
    EXPECT_EQ(transform.proxy->getStringTrait(transform.object, transform.id, false, kTime, text), 9);
    svg::Matrix m;
    EXPECT_EQ(transform.proxy->getMatrixTrait(transform.object, transform.id, false, kTime, m), 0);
    EXPECT_EQ(m, svg::Matrix(1, 0, 0, 1, 3, 4));
    EXPECT_EQ(transform.proxy->setMatrixTrait(transform.object, transform.id, svg::Matrix(2, 0, 0, 2, 0, 0),
                                              m_pDoc.get()),
              0);
    EXPECT_EQ(paint("url(#e)").gradientTransform, svg::Matrix(2, 0, 0, 2, 0, 0));

    EXPECT_EQ(href.proxy->getStringTrait(href.object, href.id, false, kTime, text), 0);
    EXPECT_EQ(text, "#other");
    // Neither the old nor the new target exists in the document; the trait holds the text and does
    // not check where it leads.
    EXPECT_EQ(href.proxy->setStringTrait(href.object, href.id, "#else", m_pDoc.get()), 0);
    EXPECT_EQ(g->href(kTime), "#else");
    // Called on the gradient directly: id 0 is no matrix trait there.
    EXPECT_EQ(g->getMatrixTrait(0, false, kTime, m), 9);
}

// The offset is a number trait only, so reading and writing it as text both give 9, even for text
// such as "0.2" that would parse as an attribute.
TEST_F(GradientTest, aStopRefusesStringAccessToItsOffset)
{
    parse("<linearGradient><stop id='s' offset='0.5' stop-color='red'/></linearGradient>");
    auto* stop = dynamic_cast<svg::Element*>(m_pDoc->getElementById("s"));
    svg::TraitAccess::TraitInfo info;
    ASSERT_TRUE(stop->lookupTrait(XMLName(Quark("offset"), XMLNamespaces::SVG), info));
    std::string text;
    EXPECT_EQ(info.proxy->getStringTrait(info.object, info.id, false, kTime, text), 9);
    EXPECT_EQ(info.proxy->setStringTrait(info.object, info.id, "0.2", m_pDoc.get()), 9);
    // The presentation properties stay reachable through the property set.
    svg::TraitAccess::TraitInfo colour;
    EXPECT_TRUE(stop->lookupTrait(XMLName(Quark("stop-color"), XMLNamespaces::SVG), colour));
    // The colour is served by a different object than the offset, so callers must use the object
    // from the lookup and not assume it is the element.
    EXPECT_NE(colour.object, info.object);
}

// A target must be the very storage that painting reads. Each part writes through the target and
// resolves the paint again; a target that was a copy would leave the old value there.
TEST_F(GradientTest, animationTargetsAreTheValuesThePaintServerReads)
{
    parse("<linearGradient id='l'><stop id='s' offset='0.2' stop-color='red'/></linearGradient>"
          "<radialGradient id='r' cx='0.4' fx='0.2'><stop offset='0' stop-color='blue'/></radialGradient>");
    svg::Gradient* l = gradient("l");
    // The last name is a presentation property rather than a gradient attribute, and it is found
    // as well. A linear gradient has no cx.
    for (const char* name : {"x1", "y1", "x2", "y2", "gradientUnits", "gradientTransform", "href", "stop-color"})
        EXPECT_TRUE(l->findTarget(name)) << name;
    EXPECT_FALSE(l->findTarget("cx"));
    // findTarget returns a more general type, so the cast is needed to reach setSpecifiedValue.
    auto* x1 = dynamic_cast<svg::PropertyBase*>(l->findTarget("x1"));
    ASSERT_TRUE(x1);
    EXPECT_TRUE(x1->setSpecifiedValue("0.3"));
    EXPECT_FLOAT_EQ(paint("url(#l)").x1, 0.3f);
    auto* units = dynamic_cast<svg::PropertyBase*>(l->findTarget("gradientUnits"));
    EXPECT_TRUE(units->setSpecifiedValue("userSpaceOnUse"));
    EXPECT_EQ(paint("url(#l)").units, 1);
    auto* offset = dynamic_cast<svg::PropertyBase*>(
        dynamic_cast<svg::Element*>(m_pDoc->getElementById("s"))->findTarget("offset"));
    ASSERT_TRUE(offset);
    EXPECT_TRUE(offset->setSpecifiedValue("0.6"));
    // The time differs from kTime, so a stop list cached by the paint calls above cannot answer
    // with the old offset.
    EXPECT_FLOAT_EQ(l->stops(svg::ClockValue(svg::ticks(5)))[0].offset, 0.6f);

    // An animation of fx starts from the centre's specified value.
    svg::Gradient* r = gradient("r");
    EXPECT_FLOAT_EQ(paint("url(#r)").fx, 0.2f);
    // Asking for the target has an effect of its own: fx goes from its given 0.2 to the 0.4 of cx
    // before any animation value is set.
    ASSERT_TRUE(r->findTarget("fx"));
    EXPECT_FLOAT_EQ(paint("url(#r)").fx, 0.4f);
    ASSERT_TRUE(r->findTarget("fy"));
    // The markup gives neither fy nor cy, so this is the centre's default of 0.5.
    EXPECT_FLOAT_EQ(paint("url(#r)").fy, 0.5f);
}

TEST_F(GradientTest, attributeRulesOfTheGeometryNumbers)
{
    // A percentage is a fraction, and a unit after a number is ignored, so "25 px" reads as 25.
    // Text without a number, and "inherit" with no parent value, give the default of the attribute
    // concerned: 1 for x2 and 0 for y2.
    parse("<linearGradient id='l' x1='25%' y1='25 px' x2='abc' y2='inherit'/>"
          "<radialGradient id='f' cx='0.7' fx='0.2'/>"
          "<linearGradient><stop id='s1' offset='inherit'/><stop id='s2' offset='50 %'/>"
          "<stop id='s3' offset='1.5'/><stop id='s4' offset='-0.5'/></linearGradient>");
    // The gradient has no stops, yet its geometry is still filled in.
    const PaintServer l = paint("url(#l)");
    EXPECT_FLOAT_EQ(l.x1, 0.25f);
    EXPECT_FLOAT_EQ(l.y1, 25);
    EXPECT_FLOAT_EQ(l.x2, 1); // no number: the default
    EXPECT_FLOAT_EQ(l.y2, 0); // nothing to inherit from: the default
    // The space in "50 %" does no harm, and 1.5 and -0.5 are clamped to 1 and 0.
    const std::pair<const char*, float> offsets[] = {{"s1", 0}, {"s2", 0.5f}, {"s3", 1}, {"s4", 0}};
    for (const auto& [id, expected] : offsets) {
        auto* s = dynamic_cast<svg::Stop*>(m_pDoc->getElementById(id));
        ASSERT_TRUE(s) << id;
        EXPECT_FLOAT_EQ(s->offset(kTime), expected) << id;
    }
    // A clone keeps a given focal point and starts from the specified values.
    svg::Gradient* f = gradient("f");
    EXPECT_FLOAT_EQ(paint("url(#f)").fx, 0.2f);
    // The duplicate has no parent that would own it, so the test holds it in a unique_ptr.
    std::unique_ptr<svg::XMLElement> copy(f->duplicate(nullptr, nullptr));
    auto* rc = dynamic_cast<svg::RadialGradient*>(copy.get());
    ASSERT_TRUE(rc);
    // The clone takes over whether a focal coordinate was given, not just its number. If it lost
    // that, its fx would follow the centre at 0.7 instead of staying at 0.2.
    EXPECT_TRUE(rc->hasFx());
    EXPECT_FLOAT_EQ(rc->at(svg::RadialGradient::FX, kTime), 0.2f);
    EXPECT_FALSE(rc->hasFy());
    // A focal text that does not read puts the point back at the centre.
    EXPECT_TRUE(f->parseAttribute(XMLName(Quark("fx"), XMLNamespaces::SVG), "x"));
    EXPECT_FLOAT_EQ(paint("url(#f)").fx, 0.7f);
}

} // namespace
