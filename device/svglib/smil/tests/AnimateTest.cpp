/*
 * Loads small SVG snippets into a TestDocument, gives an animation its interval by hand and
 * compares the animated value of its target with a worked result. The order matters: load builds
 * the elements and their interpolators, play sets begin, simple duration and active duration in
 * milliseconds, finish is called for times past the end, and then the value is read. Reading goes
 * through valueAt, which brings the target up to date for the requested time before its
 * m_oAnimated is used. The colour mode is state shared by all documents, so the one test that
 * changes it sets it back to sRGB at its end.
 */
#include "device/svglib/smil/Animate.h"

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/paint/ModeColour.h"
#include "device/svglib/smil/AnimateColor.h"
#include "device/svglib/smil/ColorInterpolator.h"
#include "device/svglib/smil/PathInterpolator.h"
#include "device/svglib/smil/Set.h"
#include "device/svglib/smil/tests/AnimationTestDocument.h"
#include "device/svglib/style/PaintSpec.h"
#include "device/svglib/style/PropertyValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>

namespace {

using animtest::finish;
using animtest::ms;
using animtest::play;
using animtest::TestDocument;

// The animated value of a target at a time, as a painter would read it.
template <class V> V* valueAt(svg::Element* e, const char* name, int64_t t)
{
    // The cast gives null both when the element has no target of that name and when the target is
    // of another class, so asking for the wrong V looks like a missing target.
    auto* v = dynamic_cast<V*>(e->findTarget(name));
    // m_oAnimated is a stored result: without this call it would be read as it was left before
    // time t was asked for.
    if (v)
        v->bringUpToDate(ms(t));
    return v;
}

// Returns -999 when x is missing or is no svg::Number. No case expects that value, so a lookup
// that fails shows up as a wrong number and not as a crash.
float numberAt(svg::Element* e, const char* name, int64_t t)
{
    auto* n = valueAt<svg::Number>(e, name, t);
    return n ? n->m_oAnimated : -999;
}

// Returns a copy, so a result taken at one time stays as it was when the same paint is read again
// at another. Without a Paint target the result is a default PaintSpec, which is why several tests
// check the kind before the components.
svg::PaintSpec fillAt(svg::Element* e, int64_t t)
{
    auto* p = valueAt<svg::Paint>(e, "fill", t);
    return p ? p->m_oAnimated : svg::PaintSpec();
}

// One row of the table below. The animation text is pasted into the animate element after
// attributeName and dur, so a row must not repeat those two attributes.
struct NumberCase {
    const char* name;
    const char* animation; // attributes of an animate on the rect's x (base value 5)
    int64_t at;            // ms; the interval is [0, 1000) with dur 1000
    float expected;
};

class AnimateNumberTest : public ::testing::TestWithParam<NumberCase> {};

// Each row gets its own document, so no interval or frozen value passes from one row to the next.
TEST_P(AnimateNumberTest, writesTheValueAtTheTime)
{
    const NumberCase& c = GetParam();
    TestDocument doc;
    ASSERT_TRUE(doc.load(std::string("<rect id='r' x='5' width='10' height='10'>"
                                     "<animate id='a' attributeName='x' dur='1s' ") +
                         c.animation + "/></rect>"));
    auto* a = doc.as<svg::Animate>("a");
    ASSERT_NE(a, nullptr);
    // Begin 0, one pass of 1000 ms and an active duration of 1000 ms, which means no repeats: a
    // time t in the interval is at the fraction t / 1000.
    play(*a, 0, 1000, 1000);
    // The interval is half open, so 1000 itself already counts as past the end. The end has to be
    // put through before the read, because it decides between the base value and the frozen one.
    if (c.at >= 1000)
        finish(*a);
    EXPECT_FLOAT_EQ(numberAt(doc.byId("r"), "x", c.at), c.expected) << c.name;
}

// The expected values follow from the base x of 5. The list 0;10;30 has two segments of 500 ms, so
// 750 is halfway through the second: 10 + 0.5 * 20 = 20. A lone to of 25 runs from the base: 5 +
// 0.5 * 20 = 15. A lone by of 4 gives 5 + 2 = 7, and the additive sum gives 5 + 5 = 10. Two
// discrete values change over at 500, so 600 shows the second. The spline 0 0 1 1 is a straight
// line, so it gives the same 5 as linear timing.
INSTANTIATE_TEST_SUITE_P(
    Values, AnimateNumberTest,
    ::testing::Values(NumberCase{"from-to halfway", "from='0' to='10'", 500, 5},
                      NumberCase{"values", "values='0;10;30'", 750, 20},
                      NumberCase{"to-animation blends from the base", "to='25'", 500, 15},
                      NumberCase{"by alone adds to the base", "by='4'", 500, 7},
                      NumberCase{"additive sum", "from='0' to='10' additive='sum'", 500, 10},
                      NumberCase{"removed after the end", "from='0' to='10'", 1500, 5},
                      NumberCase{"frozen after the end", "from='0' to='10' fill='freeze'", 1500, 10},
                      NumberCase{"discrete values", "values='1;2' calcMode='discrete'", 600, 2},
                      NumberCase{"keySplines ease", "values='0;10' calcMode='spline' keyTimes='0;1' "
                                                    "keySplines='0 0 1 1'",
                                 500, 5}));

// Nothing is played here: the interpolator is expected to be there as soon as the document is
// loaded, chosen from the target and calcMode. The two transform animations differ in calcMode
// alone, which separates "none" from "discrete".
TEST(AnimateTest, choosesTheInterpolatorByTheTargetsClass)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='r' x='0' width='10' height='10'>"
                         "<animate id='x' attributeName='x' from='0' to='1'/>"
                         "<animate id='fill' attributeName='fill' from='red' to='blue'/>"
                         "<animate id='vis' attributeName='visibility' values='visible;hidden'/>"
                         "<animate id='tf' attributeName='transform' values='scale(1);scale(2)'/>"
                         "<animate id='tfd' attributeName='transform' calcMode='discrete' values='scale(1);scale(2)'/>"
                         "</rect><path id='p' d='M 0 0 L 1 1'><animate id='d' attributeName='d' "
                         "values='M 0 0 L 1 1;M 2 2 L 3 3'/></path>"));
    // Turns the interpolator's class into a short word so that a failed comparison prints
    // something readable. It compares exact classes, so an instance of a class derived from one of
    // these would not match.
    auto kind = [&](const char* id) -> std::string {
        auto* a = doc.as<svg::Animate>(id);
        if (!a || !a->m_pInterpolator)
            return "none";
        // Applied to a reference to a polymorphic object, typeid gives the class of the object
        // itself and not the declared Interpolator.
        const svg::Interpolator& i = *a->m_pInterpolator;
        if (typeid(i) == typeid(svg::NumericalInterpolator<float>))
            return "number";
        if (typeid(i) == typeid(svg::ColorInterpolator))
            return "colour";
        if (typeid(i) == typeid(svg::DiscreteInterpolator))
            return "discrete";
        if (typeid(i) == typeid(svg::PathInterpolator))
            return "path";
        // A class not listed above comes back under the implementation's own type name, which then
        // appears in the failure message.
        return typeid(i).name();
    };
    EXPECT_EQ(kind("x"), "number") << "a shape's geometry number is a Number";
    EXPECT_EQ(kind("fill"), "colour");
    EXPECT_EQ(kind("vis"), "discrete") << "a keyword property is always discrete";
    EXPECT_EQ(kind("tf"), "none") << "a linear transform animation writes nothing";
    EXPECT_EQ(kind("tfd"), "discrete");
    EXPECT_EQ(kind("d"), "path");
}

// The paint servers' own numbers (a gradient's geometry, a stop's offset) are numbers too, not
// shape Numbers: an animate moves them smoothly as it moves a shape's x.
TEST(AnimateTest, gradientAndStopNumbersInterpolate)
{
    // The three targets sit on a linear gradient, a stop and a radial gradient, and each animate
    // is a child of the element it changes.
    TestDocument doc;
    ASSERT_TRUE(doc.load("<linearGradient id='g' x2='1'>"
                         "<animate id='ax2' attributeName='x2' from='1' to='0' dur='1s'/>"
                         "<stop id='s' offset='0' stop-color='red'>"
                         "<animate id='aoff' attributeName='offset' values='0;0.2;1' dur='1s'/></stop>"
                         "</linearGradient>"
                         "<radialGradient id='rg'><animate id='afx' attributeName='fx' from='0.5' to='0.1' "
                         "dur='1s'/></radialGradient>"));
    // A quarter of the way through 1000 ms: x2 goes from 1 to 0 and stands at 0.75, and fx goes
    // from 0.5 to 0.1 and stands at 0.5 - 0.25 * 0.4 = 0.4. The offset list has two segments of
    // 500 ms, so 250 is halfway through the first one, between 0 and 0.2, which gives 0.1.
    struct {
        const char* animation;
        const char* element;
        const char* attribute;
        float at250;
    } cases[] = {{"ax2", "g", "x2", 0.75f}, {"aoff", "s", "offset", 0.1f}, {"afx", "rg", "fx", 0.4f}};
    for (const auto& c : cases) {
        auto* a = doc.as<svg::Animate>(c.animation);
        ASSERT_NE(a, nullptr) << c.animation;
        // Checked first because the next line dereferences the pointer for typeid.
        ASSERT_NE(a->m_pInterpolator, nullptr) << c.animation;
        EXPECT_EQ(typeid(*a->m_pInterpolator), typeid(svg::NumericalInterpolator<float>)) << c.animation;
        play(*a, 0, 1000, 1000);
        // Read as a NumberProperty and not through numberAt, which casts to svg::Number and would
        // report -999 for a target that is not one.
        auto* n = valueAt<svg::NumberProperty>(doc.byId(c.element), c.attribute, 250);
        ASSERT_NE(n, nullptr) << c.attribute;
        EXPECT_FLOAT_EQ(n->m_oAnimated, c.at250) << c.attribute;
    }
}

// The base fill is green, a colour in neither end value, so a blend that let the base in would
// miss the expected mean.
TEST(AnimateTest, aFillFromRedToBlueIsTheMeanHalfway)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='r' width='10' height='10' fill='green'>"
                         "<animate id='a' attributeName='fill' from='red' to='blue' dur='1s'/></rect>"));
    auto* a = doc.as<svg::Animate>("a");
    play(*a, 0, 1000, 1000);
    const svg::PaintSpec p = fillAt(doc.byId("r"), 500);
    // The end colours are parsed here and not written as numbers, so the expectation uses the
    // components that the current colour mode gives these keywords.
    svg::ColorSpec red, blue;
    ASSERT_TRUE(red.parse("red", nullptr));
    ASSERT_TRUE(blue.parse("blue", nullptr));
    // The components mean something only for a plain colour, so the kind is part of the result.
    EXPECT_EQ(p.kind, svg::PaintSpec::KindColor);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p.color[i], (red[i] + blue[i]) / 2, 1e-6) << i;
}

// Colours blend on the components a static colour of the same text holds in the colour mode
// (linear light of the mode's primaries in the half-float modes): half-way is their mean, and the
// end values are the static colours exactly; a colour outside the sRGB gamut keeps its value.
TEST(AnimateTest, coloursBlendOnTheComponentsOfTheStaticColoursInEveryColourMode)
{
    // Each row pairs a mode with two colour texts, which are used both as static fills and as the
    // from and to of the animation.
    struct Case {
        svg::RenderingMode mode;
        const char* from;
        const char* to;
    } cases[] = {
        {svg::sRGB, "red", "blue"},
        {svg::sRGB, "#ff8000", "#0080ff"},
        {svg::DisplayP3, "red", "blue"},
        {svg::Rec2020, "#ff8000", "#0080ff"},
        {svg::scRGB, "#ff8000", "#0080ff"},
        {svg::Rec2020, "color(rec2020 1 0 0)", "color(rec2020 0 0 1)"},
    };
    for (const Case& c : cases) {
        // Names the mode and both colours in any failure inside the loop body, since the checks
        // themselves print just a component index.
        SCOPED_TRACE(std::string("mode ") + std::to_string(c.mode) + ", " + c.from + " to " + c.to);
        // Must come before the document is loaded: the components of a colour depend on the mode,
        // so colours parsed under the previous row's mode could not be compared with this row's.
        svg::ColorSpec::setRenderingMode(c.mode, svg::Gamma, 400);
        TestDocument doc;
        // Rectangles f and t hold the two colours as plain fills and serve as the reference, while
        // r has a green base and carries the animation. Its freeze keeps the last value readable
        // after the end.
        ASSERT_TRUE(doc.load(std::string("<rect id='f' width='10' height='10' fill='") + c.from +
                             "'/><rect id='t' width='10' height='10' fill='" + c.to +
                             "'/><rect id='r' width='10' height='10' fill='green'><animate id='a' "
                             "attributeName='fill' from='" +
                             c.from + "' to='" + c.to + "' dur='1s' fill='freeze'/></rect>"));
        // These two have no animation, so the time passed in makes no difference to their colour.
        const svg::PaintSpec from = fillAt(doc.byId("f"), 0), to = fillAt(doc.byId("t"), 0);
        ASSERT_EQ(from.kind, svg::PaintSpec::KindColor);
        ASSERT_EQ(to.kind, svg::PaintSpec::KindColor);
        auto* a = doc.as<svg::Animate>("a");
        play(*a, 0, 1000, 1000);
        const svg::PaintSpec first = fillAt(doc.byId("r"), 0);
        const svg::PaintSpec half = fillAt(doc.byId("r"), 500);
        ASSERT_EQ(half.kind, svg::PaintSpec::KindColor);
        // The first value must equal the static colour exactly, so no rounding through another
        // colour space is tolerated. Just the halfway mean, which needs arithmetic, gets a small
        // tolerance.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(first.color[i], from.color[i]) << i;
            EXPECT_NEAR(half.color[i], (from.color[i] + to.color[i]) / 2, 1e-6) << i;
        }
        // At 1500 the interval is over, and the freeze must hold the exact to colour and not one
        // computed close to it.
        finish(*a);
        const svg::PaintSpec last = fillAt(doc.byId("r"), 1500);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(last.color[i], to.color[i]) << i;
        // The first letter picks out the row written as color(rec2020 ...); the other Rec2020 row
        // starts with a hash sign. Its red must come out above 1 in unclipped sRGB, which shows
        // that the end value was not cut down to the sRGB range along the way.
        if (c.mode == svg::Rec2020 && c.from[0] == 'c') {
            EXPECT_GT(svg::toSRGBEncodedUnclipped(c.mode, from.color)[0], 1.0f) << "outside the sRGB gamut";
        }
    }
    // The mode is static and outlives the document, so it is set back here for the tests that run
    // later in the same process.
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
}

// With two discrete values the change comes at 500 ms, so 700 shows translate(3,4) unblended. A
// translation sits in the e and f entries of the matrix, hence 3 and 4; a linear blend at 700
// would have given 2.4 and 3.4.
TEST(AnimateTest, aDiscreteTransformWritesTheValueTexts)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='r' width='10' height='10'>"
                         "<animate id='a' attributeName='transform' calcMode='discrete' dur='1s' "
                         "values='translate(1,2);translate(3,4)'/></rect>"));
    play(*doc.as<svg::Animate>("a"), 0, 1000, 1000);
    auto* t = valueAt<svg::Transform>(doc.byId("r"), "transform", 700);
    // A checked pointer is needed here, because the matrix is read directly and there is no
    // fallback value as in numberAt.
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->m_oAnimated.e, 3);
    EXPECT_FLOAT_EQ(t->m_oAnimated.f, 4);
}

// --- set ---

struct SetCase {
    // Printed with a failed comparison to tell the rows apart.
    const char* name;
    // Added to a set element that already has attributeName x and a dur of one second.
    const char* attributes;
    int64_t at;
    float expected;
};

class SetTest : public ::testing::TestWithParam<SetCase> {};

// Takes the same steps as the number test, with Set as the animation class and the same base x of
// 5.
TEST_P(SetTest, writesItsToTextWhileItApplies)
{
    const SetCase& c = GetParam();
    TestDocument doc;
    ASSERT_TRUE(doc.load(std::string("<rect id='r' x='5' width='10' height='10'><set id='s' attributeName='x' "
                                     "dur='1s' ") +
                         c.attributes + "/></rect>"));
    auto* s = doc.as<svg::Set>("s");
    ASSERT_NE(s, nullptr);
    play(*s, 0, 1000, 1000);
    // Times from 1000 on lie past the interval, so the end is put through before the value is
    // read.
    if (c.at >= 1000)
        finish(*s);
    EXPECT_FLOAT_EQ(numberAt(doc.byId("r"), "x", c.at), c.expected) << c.name;
}

// A set holds its value for the whole interval, so 300 gives the full 10 with no blending. Past
// the end the base 5 returns unless the fill freezes. With additive sum the value goes on top of
// the base, 5 + 10 = 15. The last row adds values and from, and the result must still be the 10 of
// to.
INSTANTIATE_TEST_SUITE_P(Cases, SetTest,
                         ::testing::Values(SetCase{"during", "to='10'", 300, 10},
                                           SetCase{"removed", "to='10'", 1200, 5},
                                           SetCase{"frozen", "to='10' fill='freeze'", 1200, 10},
                                           SetCase{"additive", "to='10' additive='sum'", 300, 15},
                                           SetCase{"values play no part", "to='10' values='1;2' from='3'", 300, 10}));

// --- animateColor ---

TEST(AnimateColorTest, currentColorFollowsTheElementsColorEveryFrame)
{
    // Three animations are loaded but play is called for them one at a time, so each stage of the
    // test sees just the ones started so far.
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='r' width='10' height='10' color='green' fill='red'>"
                         "<animateColor id='c' attributeName='fill' values='currentColor;blue' dur='1s'/>"
                         "<animate id='m' attributeName='color' from='red' to='red' begin='0s' dur='1s'/></rect>"
                         "<rect id='plain' width='10' height='10' color='green'>"
                         "<animate id='p' attributeName='fill' values='currentColor;blue' dur='1s'/></rect>"));
    auto* c = doc.as<svg::AnimateColor>("c");
    // The animation of color is not started yet, so currentColor has to come from the static
    // green. The base fill of red would show if the fill animation wrote nothing.
    play(*c, 0, 1000, 1000);
    svg::ColorSpec green, red;
    ASSERT_TRUE(green.parse("green", nullptr));
    ASSERT_TRUE(red.parse("red", nullptr));
    svg::PaintSpec p = fillAt(doc.byId("r"), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p.color[i], green[i], 1e-6) << "the static colour";
    // Once `color` itself is animated, the first value follows it.
    play(*doc.as<svg::Animate>("m"), 0, 1000, 1000);
    // Animation m runs from red to red, so color is a constant red while it applies. At 10 of 1000
    // ms the fill is 1 percent of the way from that red to blue, hence the weights 0.99 and 0.01.
    // The fill animation was not restarted, so its first value must be looked up again for each
    // frame.
    p = fillAt(doc.byId("r"), 10);
    svg::ColorSpec blue;
    ASSERT_TRUE(blue.parse("blue", nullptr));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p.color[i], red[i] * 0.99f + blue[i] * 0.01f, 1e-5) << "the animated colour";
    // animate does not resolve the keyword: it starts from black.
    play(*doc.as<svg::Animate>("p"), 0, 1000, 1000);
    // The rectangle has a static color of green, so a resolved keyword would give green here and
    // not zeros.
    p = fillAt(doc.byId("plain"), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p.color[i], 0, 1e-6);
}

// currentColor parses as black until a frame resolves it: a list of it and black is no constant.
TEST(AnimateColorTest, currentColorBesideBlackIsNoConstant)
{
    // The three documents put currentColor in the to, in the by and in a values list. In each of
    // them color is blue and the base fill is red, so a wrongly resolved keyword and a leaking
    // base can be told apart.
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='a' width='1' height='1' color='blue' fill='red'>"
                         "<animateColor id='ca' attributeName='fill' from='black' to='currentColor' dur='1s'/></rect>"
                         "<rect id='b' width='1' height='1' color='blue' fill='red'>"
                         "<animateColor id='cb' attributeName='fill' by='currentColor' dur='1s'/></rect>"
                         "<rect id='c' width='1' height='1' color='blue' fill='red'>"
                         "<animateColor id='cc' attributeName='fill' values='currentColor;black' dur='1s'/></rect>"));
    svg::ColorSpec red, blue;
    ASSERT_TRUE(red.parse("red", nullptr));
    ASSERT_TRUE(blue.parse("blue", nullptr));
    // The weights say how much of red and blue the result holds. From black to blue at 500 is half
    // blue. A lone by adds to the base, so red stays whole and half of blue comes on top. The list
    // from blue to black at 250 still has three quarters of the blue.
    const struct {
        const char *rect, *animation;
        int64_t at;
        float redWeight, blueWeight;
    } cases[] = {{"a", "ca", 500, 0, 0.5f}, {"b", "cb", 500, 1, 0.5f}, {"c", "cc", 250, 0, 0.75f}};
    for (const auto& c : cases) {
        play(*doc.as<svg::AnimateColor>(c.animation), 0, 1000, 1000);
        const svg::PaintSpec p = fillAt(doc.byId(c.rect), c.at);
        ASSERT_EQ(p.kind, svg::PaintSpec::KindColor) << c.rect;
        // Black adds nothing to any component, so two weights are enough to describe all three
        // results.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p.color[i], red[i] * c.redWeight + blue[i] * c.blueWeight, 1e-5) << c.rect << " " << i;
    }
}

// One row for the colour blends and for the cases where no blend is possible. The fill is the base
// value that the animation meets, and the animation text goes into an animateColor that already
// has attributeName and dur.
struct ColorCase {
    const char* name;
    const char* fill;
    const char* animation;
    int64_t at;
    // Holds one of the PaintSpec kinds. For a kind other than colour, the two fields below are
    // filled in but not looked at.
    int32_t kind;
    const char* colour; // expected colour keyword when kind is colour
    float blueWeight;   // the expected colour is (1 - w) * black + w * `colour` when w < 1
};

class AnimateColorCaseTest : public ::testing::TestWithParam<ColorCase> {};

// The document also holds a gradient named g, so a fill of url(#g) has an element to refer to.
TEST_P(AnimateColorCaseTest, blendsOrFallsBack)
{
    const ColorCase& c = GetParam();
    TestDocument doc;
    ASSERT_TRUE(doc.load(std::string("<linearGradient id='g'/><rect id='r' width='10' height='10' fill='") + c.fill +
                         "'><animateColor id='c' attributeName='fill' dur='1s' " + c.animation + "/></rect>"));
    auto* a = doc.as<svg::AnimateColor>("c");
    ASSERT_NE(a, nullptr);
    play(*a, 0, 1000, 1000);
    const svg::PaintSpec p = fillAt(doc.byId("r"), c.at);
    EXPECT_EQ(p.kind, c.kind) << c.name;
    // A reference has no colour to compare, so for it the unchanged kind is the whole check.
    if (c.kind == svg::PaintSpec::KindColor) {
        svg::ColorSpec want;
        ASSERT_TRUE(want.parse(c.colour, nullptr));
        // The other end of the blend is black with zero components, so scaling the wanted colour
        // by its weight gives the expected mix: blue at 0.25 for the from-to row at 250 ms.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p.color[i], want[i] * c.blueWeight, 1e-5) << c.name;
    }
}

// The weights tell blend and fallback apart. At 100 ms a smooth run would show a tenth of the way,
// so a weight of 1 at that time means the value was shown whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnimateColorCaseTest,
    ::testing::Values(
        // to-animation onto no paint: the discrete fallback shows the `to` for the whole interval
        ColorCase{"to onto none", "none", "to='blue'", 100, svg::PaintSpec::KindColor, "blue", 1},
        // by with additive sum onto a paint-server reference: nothing is written
        ColorCase{"by onto a reference", "url(#g)", "by='blue' additive='sum'", 500, svg::PaintSpec::KindReference,
                  "blue", 1},
        // to onto a reference: the fill becomes a colour running from black
        ColorCase{"to onto a reference", "url(#g)", "to='blue'", 500, svg::PaintSpec::KindColor, "blue", 0.5f},
        ColorCase{"from-to", "red", "from='black' to='blue'", 250, svg::PaintSpec::KindColor, "blue", 0.25f},
        // an unusable value turns the whole list discrete
        ColorCase{"unusable value", "red", "values='blue;nonsense'", 100, svg::PaintSpec::KindColor, "blue", 1}));

// Both values are inherit, so the result does not depend on the time and just the parent link can
// change it.
TEST(AnimateColorTest, inheritTakesTheParentsFillAndBlackWithoutAParent)
{
    TestDocument doc;
    ASSERT_TRUE(doc.load("<rect id='p' width='1' height='1' fill='blue'/>"
                         "<rect id='r' width='10' height='10' fill='red'>"
                         "<animateColor id='c' attributeName='fill' values='inherit;inherit' dur='1s'/></rect>"));
    play(*doc.as<svg::AnimateColor>("c"), 0, 1000, 1000);
    // The root element holds no property set here: the rectangle has no parent set yet.
    svg::PaintSpec p = fillAt(doc.byId("r"), 500);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p.color[i], 0, 1e-6);
    // Under a parent set whose fill is blue, inherit is blue.
    auto* rect = dynamic_cast<svg::Properties*>(doc.byId("r"));
    // The cast goes from the element to its property set, which is a different base of the object,
    // and gives null for an element that has no such set.
    ASSERT_NE(rect, nullptr);
    // Links the two rectangles by hand, although they are siblings in the document, to give
    // inherit a blue fill to find. The animation is left running, so the parent must be looked up
    // when the value is computed and not once at the start.
    rect->setParent(dynamic_cast<svg::Properties*>(doc.byId("p")));
    p = fillAt(doc.byId("r"), 600);
    svg::ColorSpec blue;
    ASSERT_TRUE(blue.parse("blue", nullptr));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p.color[i], blue[i], 1e-6);
    // Takes the hand-made link off again before the document and both rectangles in it are
    // destroyed.
    rect->setParent(nullptr);
}

} // namespace
