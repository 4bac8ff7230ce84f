/*
 * Tests the ways values enter and leave svg::Properties: style declaration lists, attributes, and
 * the trait getters and setters with their numeric result codes. Parsing and trait writes treat
 * bad values differently: a refused attribute resets the property to its initial value, while a
 * refused trait write changes nothing. Animation is covered through findTarget, which returns the
 * object an animation holds on to, and through the split between base and animated values. The
 * last test reaches the same getters through the object and proxy that lookupTrait fills in.
 */
#include "device/svglib/style/Properties.h"

#include "device/svglib/style/tests/PropertyTestSupport.h"

#include <gtest/gtest.h>

using namespace proptest;
using svg::Properties;

namespace {

std::string paintText(Properties* set, svg::PropertyName name)
{
    return Properties::getPaint(set, name, at(0)).unparse();
}

struct StyleCase {
    const char* label;
    const char* style;
    const char* fill;   // fill afterwards (the parent's is red)
    const char* stroke; // stroke afterwards
    // A refused value does not make this false; an entry that cannot be read as name and value
    // does, and it ends the list there. What was applied before it stays in place.
    bool result;        // what parseDeclarationList reports
};

// In the reference row the first semicolon cuts the value to "url(#a", which is refused and leaves
// fill at black. The rest, "b) #00ff00", has no colon, so the list ends and stroke is not reached.
const StyleCase kStyles[] = {
    {"twoDeclarations", "fill : #00ff00 ; stroke:#0000ff;", "#00ff00", "#0000ff", true},
    {"emptyFillValueIsInitialBlack", "fill:;stroke:#0000ff", "#000000", "#0000ff", true},
    {"startsWithDigit", "1fill:#00ff00", "#ff0000", "none", false},
    {"startsWithSemicolon", ";fill:#00ff00", "#ff0000", "none", false},
    {"secondEntryWithoutColon", "fill:#00ff00; stroke #0000ff; stroke:#0000ff", "#00ff00", "none", false},
    {"semicolonInsideReferenceEndsTheValue", "fill:url(#a;b) #00ff00; stroke:#0000ff", "#000000", "none", false},
    {"unknownNamesAreIgnored", "foo:bar;stroke:#0000ff", "#ff0000", "#0000ff", true},
    {"nestedStyleIsIgnored", "style:fill:#00ff00;stroke:#0000ff", "#ff0000", "#0000ff", true},
    {"closingBraceEndsTheList", "stroke:#0000ff}fill:#00ff00", "#ff0000", "#0000ff", true},
    {"noQuoting", "fill:'#00ff00';stroke:#0000ff", "#000000", "#0000ff", true},
    {"trailingBlanksRemoved", "stroke:#0000ff \t\n", "#ff0000", "#0000ff", true},
    {"emptyText", "", "#ff0000", "none", true},
};

class StyleGrammarTest : public ::testing::TestWithParam<StyleCase> {};

} // namespace

TEST_P(StyleGrammarTest, appliesDeclarationsUpToTheFirstUnreadableOne)
{
    const StyleCase& c = GetParam();
    Chain chain;
    // The red parent tells the outcomes apart: red means that fill was not touched, black that its
    // value was refused or empty, and green that it was applied.
    attr(chain.add(), "fill", "red");
    Properties* set = chain.add();
    const char* cursor = c.style;
    EXPECT_EQ(set->parseDeclarationList(cursor, nullptr), c.result);
    EXPECT_EQ(paintText(set, svg::PROP_FILL), c.fill);
    EXPECT_EQ(paintText(set, svg::PROP_STROKE), c.stroke);
}

INSTANTIATE_TEST_SUITE_P(Properties, StyleGrammarTest, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PropertiesTraitsTest, styleAndPresentationAttributesCountOnlyInTheSvgNamespace)
{
    Properties set(nullptr);
    // The local name is right but the namespace is not, so the attribute must be reported as not
    // consumed and leave fill at its initial black.
    const XMLName foreign(Quark("fill"), XMLNamespaces::XLINK);
    EXPECT_FALSE(set.parseAttribute(foreign, "red", nullptr));
    EXPECT_FALSE(set.parseAttribute(XMLName(Quark("style"), XMLNamespaces::XLINK), "fill:red", nullptr));
    EXPECT_EQ(paintText(&set, svg::PROP_FILL), "#000000");
    EXPECT_TRUE(set.parseAttribute(svgName("style"), "fill:red", nullptr));
    EXPECT_EQ(paintText(&set, svg::PROP_FILL), "#ff0000");
    EXPECT_TRUE(set.parseAttribute(svgName("style"), "1", nullptr)); // consumed whatever the list says
    EXPECT_FALSE(set.parseAttribute(svgName("x"), "1", nullptr));
}

TEST(PropertiesTraitsTest, anUnacceptableAttributeGivesTheInitialValueNotTheInheritedOne)
{
    Chain chain;
    attr(chain.add(), "fill", "red");
    Properties* child = chain.add();
    // The refused text replaces the inherit marker with an object holding the initial value, so
    // the parent's red no longer shows through.
    attr(child, "fill", "bogus");
    EXPECT_EQ(paintText(child, svg::PROP_FILL), "#000000");
    attr(child, "fill", "#00ff00");
    attr(child, "fill", "bogus"); // over an existing object
    EXPECT_EQ(paintText(child, svg::PROP_FILL), "#000000");
}

TEST(PropertiesTraitsTest, aForcedParseResetsTheLinkedObjectInPlace)
{
    Chain chain;
    attr(chain.add(), "stroke-width", "7");
    Properties* set = chain.add();
    attr(set, "stroke-width", "3");
    // findTarget returns the object already in the slot, the same one that slot() gives after the
    // refused write.
    svg::PropertyBase* linked = set->findTarget("stroke-width");
    ASSERT_TRUE(linked);
    linked->linkAnimation(nullptr); // an animation element holds the object
    attr(set, "stroke-width", "bogus");
    // The animation keeps a pointer to this object, so the reset has to happen inside it. A new
    // object in the slot would leave the animation working on one that the set no longer uses.
    EXPECT_EQ(set->slot(svg::PROP_STROKE_WIDTH), linked);
    EXPECT_EQ(linked->animations().size(), 1u);
    // The value falls to the initial 1, neither the former 3 nor the parent's 7.
    EXPECT_EQ(Properties::getNumber(set, svg::PROP_STROKE_WIDTH, at(5)), 1.0f);
    EXPECT_TRUE(linked->isStale() || linked->lastAppliedTime().ticks == svg::ticks(5));
    linked->unlinkAnimation(nullptr);
}

namespace {

struct TraitCase {
    const char* label;
    // A plain integer and not a PropertyName, so that a row can pass 41, one past the last
    // property.
    int32_t id;
    const char* value; // for string writes
    int32_t stringWrite;
    int32_t numberWrite;
    int32_t colorWrite;
    int32_t numberRead;
    int32_t stringRead;
    int32_t colorRead;
};

// Result codes: 0 done, 9 no such trait type, 15 refused value, 1000 not a plain colour.
const TraitCase kTraits[] = {
    {"strokeLinecapBogus", svg::PROP_STROKE_LINECAP, "bogus", 15, 9, 9, 9, 0, 9},
    {"strokeLinecapInherit", svg::PROP_STROKE_LINECAP, "inherit", 0, 9, 9, 9, 0, 9},
    {"opacity", svg::PROP_OPACITY, "0.5", 0, 0, 9, 0, 9, 9},
    {"fillNone", svg::PROP_FILL, "none", 0, 9, 0, 9, 0, 1000},
    {"color", svg::PROP_COLOR, "red", 0, 9, 0, 9, 0, 0},
    {"viewportFillOpacity", svg::PROP_VIEWPORT_FILL_OPACITY, "1", 0, 0, 9, 0, 9, 9},
    {"outOfRange", 41, "1", 9, 9, 9, 9, 9, 9},
};

class TraitCodeTest : public ::testing::TestWithParam<TraitCase> {};

} // namespace

TEST_P(TraitCodeTest, answersTheDomCodes)
{
    const TraitCase& c = GetParam();
    float f = 0;
    std::string s;
    svg::ColorSpec col;
    {
        Properties set(nullptr);
        EXPECT_EQ(set.getNumberTrait(c.id, true, at(0), f), c.numberRead);
        EXPECT_EQ(set.getStringTrait(c.id, true, at(0), s), c.stringRead);
        // The initial fill is black, a plain colour that would read with code 0. Setting "none"
        // first brings out code 1000.
        if (c.id == svg::PROP_FILL)
            attr(&set, "fill", "none");
        EXPECT_EQ(set.getRGBColorTrait(c.id, true, at(0), col), c.colorRead);
    }
    // The writes go to a new set, so nothing prepared for the reads above can affect them.
    Properties set(nullptr);
    EXPECT_EQ(set.setStringTrait(c.id, c.value, nullptr), c.stringWrite);
    EXPECT_EQ(set.setNumberTrait(c.id, 0.5f, nullptr), c.numberWrite);
    EXPECT_EQ(set.setRGBColorTrait(c.id, svg::ColorSpec(1, 0, 0), nullptr), c.colorWrite);
}

INSTANTIATE_TEST_SUITE_P(Properties, TraitCodeTest, ::testing::ValuesIn(kTraits),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PropertiesTraitsTest, aRefusedScriptWriteLeavesTheProperty)
{
    Properties set(nullptr);
    attr(&set, "stroke-linecap", "round");
    // Code 15 comes with no change at all, so "round" survives. The same text given as an
    // attribute would have reset the property to its initial value.
    EXPECT_EQ(set.setStringTrait(svg::PROP_STROKE_LINECAP, "bogus", nullptr), 15);
    std::string s;
    set.getStringTrait(svg::PROP_STROKE_LINECAP, true, at(0), s);
    EXPECT_EQ(s, "round");
    Properties fresh(nullptr);
    EXPECT_EQ(fresh.setStringTrait(svg::PROP_OPACITY, "bogus", nullptr), 15);
    // A refused write must not leave a new object behind in a slot that was empty.
    EXPECT_EQ(fresh.slot(svg::PROP_OPACITY), nullptr);
}

TEST(PropertiesTraitsTest, colourTraitsOfPaintsAndColor)
{
    Chain chain;
    Properties* root = chain.add();
    svg::ColorSpec c;
    EXPECT_EQ(root->getRGBColorTrait(svg::PROP_COLOR, false, at(0), c), 0);
    EXPECT_EQ(c.unparse(1), "#000000");
    attr(root, "color", "#0000ff");
    attr(root, "fill", "currentColor");
    // The colour getter resolves currentColor first, so fill counts as a plain colour and gives
    // the blue of color.
    EXPECT_EQ(root->getRGBColorTrait(svg::PROP_FILL, true, at(0), c), 0);
    EXPECT_EQ(c.unparse(1), "#0000ff");
    EXPECT_EQ(root->setRGBColorTrait(svg::PROP_STROKE, svg::ColorSpec(0, 1, 0), nullptr), 0);
    EXPECT_EQ(paintText(root, svg::PROP_STROKE), "#00ff00");
    EXPECT_EQ(root->getRGBColorTrait(svg::PROP_VIEWPORT_FILL_OPACITY, true, at(0), c), 9);
}

TEST(PropertiesTraitsTest, stringTraitsWriteKeywordsWeightsAndLists)
{
    Properties set(nullptr);
    std::string s;
    EXPECT_EQ(set.getStringTrait(svg::PROP_FONT_WEIGHT, true, at(0), s), 0);
    EXPECT_EQ(s, "400");
    attr(&set, "stroke-dasharray", "5 3 2");
    set.getStringTrait(svg::PROP_STROKE_DASHARRAY, false, at(0), s);
    // A list with an odd number of dashes is written twice, so that dashes and gaps pair up: 5 3 2
    // becomes six numbers, while an even list such as 5 3 stays as it is.
    EXPECT_EQ(s, "5.0000,3.0000,2.0000,5.0000,3.0000,2.0000");
    attr(&set, "font-family", "DejaVu Sans, Serif");
    set.getStringTrait(svg::PROP_FONT_FAMILY, true, at(0), s);
    EXPECT_EQ(s, "dejavu sans,serif");
    EXPECT_EQ(set.getStringTrait(svg::PROP_OPACITY, true, at(0), s), 9);
}

TEST(PropertiesTraitsTest, baseValuesTakeTheOwnSpecifiedOrTheParentsAnimatedValue)
{
    Chain chain;
    Properties* parent = chain.add();
    attr(parent, "stroke-width", "5");
    Properties* child = chain.add();
    float v = 0;
    EXPECT_EQ(child->getNumberTrait(svg::PROP_STROKE_WIDTH, false, at(0), v), 0);
    EXPECT_EQ(v, 5.0f);
    attr(child, "stroke-width", "2");
    auto* own = static_cast<svg::Number*>(child->slot(svg::PROP_STROKE_WIDTH));
    // The object has to be current for time 3 before the animated value is written. Otherwise the
    // read at that time could bring it up to date and replace the 9 with the specified 2.
    own->bringUpToDate(at(3));
    own->m_oAnimated = 9; // as an animation would have written it
    child->getNumberTrait(svg::PROP_STROKE_WIDTH, false, at(3), v);
    EXPECT_EQ(v, 2.0f);
    child->getNumberTrait(svg::PROP_STROKE_WIDTH, true, at(3), v);
    EXPECT_EQ(v, 9.0f);
}

TEST(PropertiesTraitsTest, setNumberTraitMakesTheNumberTheAnimatedValue)
{
    Properties set(nullptr);
    EXPECT_EQ(set.setNumberTrait(svg::PROP_STROKE_WIDTH, -4, nullptr), 0); // no range check
    float v = 0;
    set.getNumberTrait(svg::PROP_STROKE_WIDTH, true, kIndefinite, v);
    EXPECT_EQ(v, -4.0f);
}

TEST(PropertiesTraitsTest, findTargetGivesTheObjectToAnimate)
{
    Properties set(nullptr);
    // A null result means there is nothing to animate under that name: unicode-bidi and direction
    // are properties but give no target, and x is not a property at all.
    EXPECT_EQ(set.findTarget("unicode-bidi"), nullptr);
    EXPECT_EQ(set.findTarget("direction"), nullptr);
    EXPECT_EQ(set.findTarget("x"), nullptr);
    // The object is created on demand with the initial value. Asking again must return the same
    // one, so that several animations of a property share it.
    auto* opacity = static_cast<svg::OpacityValue*>(set.findTarget("opacity"));
    ASSERT_TRUE(opacity);
    EXPECT_EQ(opacity->m_oAnimated, 1.0f);
    EXPECT_EQ(set.findTarget("opacity"), opacity);
    svg::PropertyBase* fill = set.findTarget("fill");
    ASSERT_TRUE(fill);
    EXPECT_TRUE(fill->m_bSpecifiedInherit);
}

TEST(PropertiesTraitsTest, lookupTraitKnowsTheSvgNamesOnly)
{
    Properties set(nullptr);
    svg::TraitAccess::TraitInfo info;
    ASSERT_TRUE(set.lookupTrait(svgName("fill"), info));
    EXPECT_EQ(info.id, svg::PROP_FILL);
    EXPECT_EQ(info.flags, 0x10086u);
    EXPECT_EQ(info.object, static_cast<void*>(&set));
    float v = 0;
    ASSERT_TRUE(set.lookupTrait(svgName("stroke-width"), info));
    // The proxy is called with the object and id from the lookup, so the caller needs no knowledge
    // of Properties itself.
    EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, true, at(0), v), 0);
    EXPECT_EQ(v, 1.0f);
    // A second, unfilled info is needed here: a failed lookup must leave it as constructed, with
    // id -1, which the one filled above could not show.
    svg::TraitAccess::TraitInfo untouched;
    EXPECT_FALSE(set.lookupTrait(XMLName(Quark("fill"), XMLNamespaces::XLINK), untouched));
    EXPECT_EQ(untouched.id, -1);
}
