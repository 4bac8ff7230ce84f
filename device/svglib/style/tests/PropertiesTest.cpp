/*
 * Exercises svg::Properties, a set of 41 property slots, from attribute text through inheritance
 * to the values read at a given time. A slot is empty and reads as the initial value, carries an
 * inherit marker that leads to the parent, or holds an object owned by the set. Two tables drive
 * the parameterized tests: one has a row per property, the other has texts that are accepted or
 * refused. The remaining tests cover relative font sizes and weights, copying, paint resolution
 * and slot storage. Many reads are repeated at kIndefinite as well as at an ordinary time, because
 * both must give the expected result.
 */
#include "device/svglib/style/Properties.h"

#include "device/svglib/style/tests/PropertyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <numeric>
#include <random>

using namespace proptest;
using svg::Properties;
using svg::PropertyName;

namespace {

// The value of any property as text (numbers with "%g"), read through the trait getters.
std::string read(svg::Properties* set, PropertyName name, const svg::ClockValue& t, bool presentation = true)
{
    // Number properties need their own getter: the string getter answers 9 for one such as
    // opacity. A non-zero code is recorded as a test failure, but the function still returns text,
    // so the caller's comparison runs too.
    if (Properties::isNumberProperty(name)) {
        float v = 0;
        EXPECT_EQ(set->getNumberTrait(name, presentation, t, v), 0);
        char buf[32];
        // "%g" drops trailing zeros, so 12 reads as "12" and 0.5 as "0.5", which is how the tables
        // spell numbers.
        snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    std::string s;
    EXPECT_EQ(set->getStringTrait(name, presentation, t, s), 0);
    return s;
}

struct PropertyCase {
    PropertyName name;
    const char* initial;  // read from a set without parent or attributes
    const char* attr;     // a value other than the initial one
    const char* readback; // what the attribute reads as
};

// Rows must stay in the order of the property numbers, because the random slot test uses the
// number as an index into this table. The readback column differs from the attribute where reading
// normalizes the text: "bold" becomes 700, "Serif" becomes lower case, and "5 3" becomes a comma
// list with four decimals. An attribute equal to the initial value would make the inheritance test
// pass without proving anything.
const PropertyCase kProperties[] = {
    {svg::PROP_COLOR, "#000000", "#ff0000", "#ff0000"},
    {svg::PROP_COLOR_RENDERING, "auto", "optimizeSpeed", "optimizeSpeed"},
    {svg::PROP_DIRECTION, "ltr", "rtl", "rtl"},
    {svg::PROP_DISPLAY_ALIGN, "auto", "center", "center"},
    {svg::PROP_FILL, "#000000", "#00ff00", "#00ff00"},
    {svg::PROP_FILL_OPACITY, "1", "0.5", "0.5"},
    {svg::PROP_FILL_RULE, "nonzero", "evenodd", "evenodd"},
    {svg::PROP_FONT_FAMILY, "arial,sans-serif,serif", "Serif", "serif"},
    {svg::PROP_FONT_SIZE, "12", "20", "20"},
    {svg::PROP_FONT_STYLE, "normal", "italic", "italic"},
    {svg::PROP_FONT_VARIANT, "normal", "small-caps", "small-caps"},
    {svg::PROP_FONT_WEIGHT, "400", "bold", "700"},
    {svg::PROP_IMAGE_RENDERING, "auto", "optimizeQuality", "optimizeQuality"},
    {svg::PROP_LINE_INCREMENT, "-1", "3", "3"},
    {svg::PROP_POINTER_EVENTS, "visiblePainted", "none", "none"},
    {svg::PROP_SHAPE_RENDERING, "auto", "geometricPrecision", "geometricPrecision"},
    {svg::PROP_STROKE, "none", "#0000ff", "#0000ff"},
    {svg::PROP_STROKE_DASHARRAY, "none", "5 3", "5.0000,3.0000"},
    {svg::PROP_STROKE_DASHOFFSET, "0", "2", "2"},
    {svg::PROP_STROKE_LINECAP, "butt", "round", "round"},
    {svg::PROP_STROKE_LINEJOIN, "miter", "bevel", "bevel"},
    {svg::PROP_STROKE_MITERLIMIT, "4", "8", "8"},
    {svg::PROP_STROKE_OPACITY, "1", "0.25", "0.25"},
    {svg::PROP_STROKE_WIDTH, "1", "3", "3"},
    {svg::PROP_TEXT_ALIGN, "start", "center", "center"},
    {svg::PROP_TEXT_ANCHOR, "start", "middle", "middle"},
    {svg::PROP_TEXT_RENDERING, "auto", "optimizeLegibility", "optimizeLegibility"},
    {svg::PROP_VISIBILITY, "visible", "hidden", "hidden"},
    {svg::PROP_AUDIO_LEVEL, "1", "0.5", "0.5"},
    {svg::PROP_CLIP_PATH, "", "url(#c)", "url(#c)"},
    {svg::PROP_DISPLAY, "inline", "none", "none"},
    {svg::PROP_FILTER, "", "url(#f)", "url(#f)"},
    {svg::PROP_OPACITY, "1", "0.5", "0.5"},
    {svg::PROP_SOLID_COLOR, "#000000", "#ff0000", "#ff0000"},
    {svg::PROP_SOLID_OPACITY, "1", "0.5", "0.5"},
    {svg::PROP_STOP_COLOR, "#000000", "#ff0000", "#ff0000"},
    {svg::PROP_STOP_OPACITY, "1", "0.5", "0.5"},
    {svg::PROP_UNICODE_BIDI, "normal", "embed", "embed"},
    {svg::PROP_VECTOR_EFFECT, "none", "non-scaling-stroke", "non-scaling-stroke"},
    {svg::PROP_VIEWPORT_FILL, "none", "#ff0000", "#ff0000"},
    {svg::PROP_VIEWPORT_FILL_OPACITY, "1", "0.5", "0.5"},
};

class PropertyTableTest : public ::testing::TestWithParam<PropertyCase> {};

// Builds the test name suffix for a row. GoogleTest accepts only letters, digits and underscores
// there and needs the names to be unique, so the dashes of the property name are replaced.
std::string nameOf(const ::testing::TestParamInfo<PropertyCase>& info)
{
    std::string n = Properties::ms_aStringToProperty[0].quark.str();
    // The name table is sorted by name and not by property number, so the entry has to be found by
    // its value. PROP_AUDIO_LEVEL, for instance, comes early by name but is numbered after the
    // inherited properties.
    for (const auto& e : Properties::ms_aStringToProperty)
        if (e.value == info.param.name)
            n = e.quark.str();
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
}

} // namespace

TEST(PropertiesTest, hasFortyOneNamesInAlphabeticalOrder)
{
    ASSERT_EQ(std::size(kProperties), 41u);
    // The comparison is strict, so a duplicate name fails as well, and checking neighbours is
    // enough to prove the whole order.
    for (int i = 1; i < svg::PROPERTY_COUNT; ++i)
        EXPECT_LT(Properties::ms_aStringToProperty[i - 1].quark.str(), Properties::ms_aStringToProperty[i].quark.str());
}

TEST_P(PropertyTableTest, readsItsInitialValueWithoutAttributes)
{
    Properties set(nullptr);
    EXPECT_EQ(read(&set, GetParam().name, at(0)), GetParam().initial);
    // Passing false asks for the base value instead of the animated one. With no parent and no
    // attributes both have to end at the initial value, also for the inherited properties, whose
    // marker has no parent to lead to.
    EXPECT_EQ(read(&set, GetParam().name, kIndefinite, false), GetParam().initial);
}

TEST_P(PropertyTableTest, readsBackTheAttributeValue)
{
    Properties set(nullptr);
    const auto& c = GetParam();
    for (const auto& e : Properties::ms_aStringToProperty)
        if (e.value == c.name)
            attr(&set, e.quark.c_str(), c.attr);
    EXPECT_EQ(read(&set, c.name, at(0)), c.readback);
}

TEST_P(PropertyTableTest, isInheritedExactlyForTheFirstTwentyEight)
{
    // The second set added to a Chain has the first as its parent. Only the parent gets the
    // attribute, so what the child reads shows whether the value came down: for fill it is the
    // parent's #00ff00, for opacity it is the initial 1 although the parent has 0.5.
    Chain chain;
    Properties* parent = chain.add();
    Properties* child = chain.add();
    const auto& c = GetParam();
    for (const auto& e : Properties::ms_aStringToProperty)
        if (e.value == c.name)
            attr(parent, e.quark.c_str(), c.attr);
    // Inheritance is decided by the property number alone: the numbers below the limit inherit, so
    // a new property must be placed on the right side of it.
    const bool inherited = c.name < svg::kFirstNonInheritedProperty;
    EXPECT_EQ(child->slotInherits(c.name), inherited);
    EXPECT_EQ(read(child, c.name, at(0)), inherited ? c.readback : c.initial);
    EXPECT_EQ(read(child, c.name, kIndefinite), inherited ? c.readback : c.initial);
}

INSTANTIATE_TEST_SUITE_P(Properties, PropertyTableTest, ::testing::ValuesIn(kProperties), nameOf);

namespace {

struct CreateCase {
    const char* label;
    PropertyName name;
    const char* text;
    // Whether createProperty accepts the text. A refused text still yields an object, which then
    // carries the initial value.
    bool ok;
    const char* value; // the object's value as the trait reads it
};

// Range handling differs between properties: a stroke width of -3 is kept, an opacity of 2 is
// accepted but reads as 1, and a line increment of -3 is refused and reads as the initial -1.
// "inherit" is accepted for fill but refused for stop-color.
const CreateCase kCreate[] = {
    {"negativeStrokeWidth", svg::PROP_STROKE_WIDTH, "-3", true, "-3"},
    {"negativeLineIncrement", svg::PROP_LINE_INCREMENT, "-3", false, "-1"},
    {"autoLineIncrement", svg::PROP_LINE_INCREMENT, "auto", true, "-1"},
    {"zeroLineIncrement", svg::PROP_LINE_INCREMENT, "0", true, "0"},
    {"stopColorReference", svg::PROP_STOP_COLOR, "url(#g)", false, "#000000"},
    {"stopColorInherit", svg::PROP_STOP_COLOR, "inherit", false, "#000000"},
    {"solidColorCurrentColor", svg::PROP_SOLID_COLOR, "currentColor", true, "#000000"},
    {"viewportFillNone", svg::PROP_VIEWPORT_FILL, "none", true, "none"},
    {"viewportFillReference", svg::PROP_VIEWPORT_FILL, "url(#g)", false, "none"},
    {"fillInherit", svg::PROP_FILL, "inherit", true, "#000000"},
    {"fillGarbage", svg::PROP_FILL, "nonsense", false, "#000000"},
    {"strokeGarbage", svg::PROP_STROKE, "nonsense", false, "none"},
    {"colorWithTrailingText", svg::PROP_COLOR, "red blue", false, "#000000"},
    {"colorKeyword", svg::PROP_COLOR, "red", true, "#ff0000"},
    {"opacityOutOfRange", svg::PROP_OPACITY, "2", true, "1"},
    {"opacityGarbage", svg::PROP_OPACITY, "x", false, "1"},
    {"miterLimitGarbage", svg::PROP_STROKE_MITERLIMIT, "x", false, "4"},
    {"dashOffsetGarbage", svg::PROP_STROKE_DASHOFFSET, "x", false, "0"},
    {"fontSizeZero", svg::PROP_FONT_SIZE, "0", false, "12"},
    {"fontSizeKeyword", svg::PROP_FONT_SIZE, "small", true, "10"},
    {"fontWeightUnknown", svg::PROP_FONT_WEIGHT, "heavy", false, "400"},
    {"pointerEventsUnknown", svg::PROP_POINTER_EVENTS, "Fill", false, "visiblePainted"},
    {"shapeRenderingCrispEdges", svg::PROP_SHAPE_RENDERING, "crispEdges", true, "optimizeCrispEdged"},
    {"shapeRenderingHistoricSpelling", svg::PROP_SHAPE_RENDERING, "optimizeCrispEdged", true, "optimizeCrispEdged"},
    {"visibilityCollapse", svg::PROP_VISIBILITY, "collapse", true, "hidden"},
    {"dashArrayNegative", svg::PROP_STROKE_DASHARRAY, "5 -1", false, "none"},
    {"fontFamilyEmptyItem", svg::PROP_FONT_FAMILY, "a,,b", false, "arial,sans-serif,serif"},
    {"clipPathAnything", svg::PROP_CLIP_PATH, "whatever", true, "whatever"},
    {"emptyText", svg::PROP_FILL_RULE, "", false, "nonzero"},
};

class CreatePropertyTest : public ::testing::TestWithParam<CreateCase> {};

} // namespace

TEST_P(CreatePropertyTest, acceptsOrFallsBackToTheInitialValue)
{
    const CreateCase& c = GetParam();
    Properties set(nullptr);
    // Starts as the opposite of the expected answer, so a call that left the flag unwritten would
    // fail the check.
    bool ok = !c.ok;
    // The caller owns the new object: it names the set as its owner but is not placed in a slot,
    // hence the unique_ptr.
    std::unique_ptr<svg::PropertyBase> p(set.createProperty(c.name, c.text, ok));
    ASSERT_TRUE(p);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(p->m_eName, c.name);
    EXPECT_EQ(p->m_pOwner, &set);
    // Read the value through a set whose slot holds this object.
    Properties holder(nullptr);
    // The result is not checked because rows with refused text pass through here too; what counts
    // is that the slot then reads as the initial value.
    holder.setStringTraitI(c.name, c.text, true);
    EXPECT_EQ(read(&holder, c.name, at(0)), c.value);
}

INSTANTIATE_TEST_SUITE_P(Properties, CreatePropertyTest, ::testing::ValuesIn(kCreate),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PropertiesTest, createPropertyRefusesNamesPastTheTable)
{
    Properties set(nullptr);
    bool ok = true;
    // PROPERTY_COUNT is the first number past the last property. Here the answer is a null
    // pointer, unlike refused text for a valid property, which still gives an object.
    EXPECT_EQ(set.createProperty(svg::PROPERTY_COUNT, "1", ok), nullptr);
    EXPECT_FALSE(ok);
}

TEST(PropertiesTest, addPropertyMakesInitialOrInheritingObjects)
{
    Properties set(nullptr);
    // The set owns what addProperty returns, so the test must not delete it.
    svg::PropertyBase* opacity = set.addProperty(svg::PROP_OPACITY);
    ASSERT_TRUE(opacity);
    EXPECT_FALSE(opacity->m_bSpecifiedInherit);
    EXPECT_FALSE(opacity->m_bAnimatedInherit);
    EXPECT_EQ(static_cast<svg::OpacityValue*>(opacity)->m_oAnimated, 1.0f);
    // Fill starts out with the inherit marker, and the object made in its place has to go on
    // inheriting, so both flags are set. Opacity starts out empty and gets a plain object with the
    // initial value.
    svg::PropertyBase* fill = set.addProperty(svg::PROP_FILL);
    EXPECT_TRUE(fill->m_bSpecifiedInherit);
    EXPECT_TRUE(fill->m_bAnimatedInherit);
    // A second call hands back the existing object. Replacing it would invalidate pointers already
    // given out.
    EXPECT_EQ(set.addProperty(svg::PROP_FILL), fill);
}

TEST(PropertiesTest, fontSizeLargerResolvesAgainstTheParent)
{
    Chain chain;
    attr(chain.add(), "font-size", "20");
    attr(chain.add(), "font-size", "larger");
    // "larger" multiplies the parent's size by 1.2, so 20 gives 24.
    EXPECT_EQ(Properties::getNumber(chain[1], svg::PROP_FONT_SIZE, at(1)), 24.0f);
}

TEST(PropertiesTest, fontSizeSmallerUnderTwelveIsTen)
{
    Chain chain;
    attr(chain.add(), "font-size", "12");
    attr(chain.add(), "font-size", "smaller");
    EXPECT_EQ(Properties::getNumber(chain[1], svg::PROP_FONT_SIZE, at(1)), 10.0f);
}

TEST(PropertiesTest, fontSizeLargerWithoutParentIsTwelveTimesOnePointTwo)
{
    Properties set(nullptr);
    attr(&set, "font-size", "larger");
    const float v = Properties::getNumber(&set, svg::PROP_FONT_SIZE, at(1));
    // The bits are compared because the rounding matters: 12 times the float 1.2 is 0x41666667,
    // one step above 0x41666666, the float nearest to 14.4. Computing in double and rounding at
    // the end would give the lower one.
    EXPECT_EQ(std::bit_cast<uint32_t>(v), 0x41666667u);
    EXPECT_EQ(std::bit_cast<uint32_t>(Properties::getNumber(&set, svg::PROP_FONT_SIZE, kIndefinite)), 0x41666667u);
}

TEST(PropertiesTest, fontSizeAtIndefiniteTimeMultipliesTheUnresolvedSteps)
{
    Chain chain;
    attr(chain.add(), "font-size", "smaller");
    attr(chain.add(), "font-size", "larger");
    // The two relative steps cancel out, which leaves the initial 12. The comparison allows a few
    // units of rounding because the factors are multiplied as floats.
    EXPECT_FLOAT_EQ(Properties::getNumber(chain[1], svg::PROP_FONT_SIZE, kIndefinite), 12.0f);
}

TEST(PropertiesTest, fontWeightBolderAndLighterClampToTheRange)
{
    // The expected numbers follow steps of 300 held within 100 to 900: 300 and "bolder" give 600,
    // 700 and "bolder" would be 1000 and stops at 900, 100 and "lighter" stays at 100.
    struct {
        const char* parent;
        const char* child;
        int expected;
    } cases[] = {{"800", "bolder", 900}, {"700", "bolder", 900}, {"400", "lighter", 100},
                 {"100", "lighter", 100}, {"300", "bolder", 600}};
    for (const auto& c : cases) {
        Chain chain;
        attr(chain.add(), "font-weight", c.parent);
        attr(chain.add(), "font-weight", c.child);
        EXPECT_EQ(Properties::getChoice(chain[1], svg::PROP_FONT_WEIGHT, at(1)), c.expected) << c.parent << c.child;
        EXPECT_EQ(Properties::getChoice(chain[1], svg::PROP_FONT_WEIGHT, kIndefinite), c.expected);
    }
    // Without a parent the step starts from the initial 400, giving 700 for "bolder" and 100 for
    // "lighter". The second attribute replaces the first and does not add to it.
    Properties alone(nullptr);
    attr(&alone, "font-weight", "bolder");
    EXPECT_EQ(Properties::getChoice(&alone, svg::PROP_FONT_WEIGHT, at(1)), 700);
    attr(&alone, "font-weight", "lighter");
    EXPECT_EQ(Properties::getChoice(&alone, svg::PROP_FONT_WEIGHT, at(1)), 100);
}

TEST(PropertiesTest, inheritsFillButNotOpacity)
{
    Chain chain;
    attr(chain.add(), "fill", "red");
    attr(chain[0], "opacity", "0.5");
    Properties* child = chain.add();
    EXPECT_EQ(Properties::getPaint(child, svg::PROP_FILL, at(0)).unparse(), "#ff0000");
    EXPECT_EQ(Properties::getNumber(child, svg::PROP_OPACITY, at(0)), 1.0f);
}

TEST(PropertiesTest, copyKeepsMarkersAndSpecifiedValuesUnderTheNewParent)
{
    Chain chain;
    Properties* parent = chain.add();
    attr(parent, "stroke", "blue");
    Properties source(parent);
    attr(&source, "fill", "red");
    attr(&source, "stroke-width", "3");
    attr(&source, "stroke-width", "inherit"); // an object that inherits
    Properties other(nullptr);
    attr(&other, "stroke", "lime");
    // The copy gets another parent than its source. Its stroke marker must therefore lead to lime
    // in the new parent and not to blue in the old one.
    Properties copy(source, &other);
    EXPECT_TRUE(copy.slotInherits(svg::PROP_STROKE));
    ASSERT_TRUE(copy.slot(svg::PROP_FILL));
    EXPECT_NE(copy.slot(svg::PROP_FILL), source.slot(svg::PROP_FILL));
    EXPECT_EQ(copy.slot(svg::PROP_FILL)->m_pOwner, &copy);
    // The copied object is marked stale, so its animated value has to be worked out again under
    // the new owner before it is used. The specified value comes along, which is why fill still
    // reads red below.
    EXPECT_TRUE(copy.slot(svg::PROP_FILL)->isStale());
    // Stroke-width held an object before "inherit" was written, so the source has an object with
    // the flag set and not a bare marker. The copy keeps that form.
    EXPECT_TRUE(copy.slot(svg::PROP_STROKE_WIDTH)->m_bSpecifiedInherit);
    EXPECT_EQ(Properties::getPaint(&copy, svg::PROP_FILL, at(0)).unparse(), "#ff0000");
    EXPECT_EQ(Properties::getPaint(&copy, svg::PROP_STROKE, at(0)).unparse(), "#00ff00");
}

TEST(PropertiesTest, currentColorFillTakesTheOwnColorBeforeTheParents)
{
    Chain chain;
    attr(chain.add(), "color", "blue");
    Properties* child = chain.add();
    attr(child, "color", "red");
    attr(child, "fill", "currentColor");
    // currentColor resolves against the color of the same set, so the child's red wins over the
    // parent's blue.
    EXPECT_EQ(Properties::getPaint(child, svg::PROP_FILL, at(0)).unparse(), "#ff0000");
    EXPECT_EQ(Properties::getPaint(child, svg::PROP_FILL, kIndefinite).unparse(), "#ff0000");
}

TEST(PropertiesTest, systemPaintsBecomeTheirColoursExceptTheChessBoard)
{
    Properties set(nullptr);
    attr(&set, "fill", "ButtonFace");
    attr(&set, "stroke", "ChessBoard");
    const svg::PaintSpec fill = Properties::getPaint(&set, svg::PROP_FILL, at(0));
    // PaintSpec::parse keeps a system paint as KindSystem; getPaint is where it turns into a plain
    // colour. The chess board has no single colour to turn into and so keeps its kind and number.
    EXPECT_EQ(fill.kind, svg::PaintSpec::KindColor);
    EXPECT_EQ(fill.unparse(), "#ece9d8");
    const svg::PaintSpec stroke = Properties::getPaint(&set, svg::PROP_STROKE, at(0));
    EXPECT_EQ(stroke.kind, svg::PaintSpec::KindSystem);
    EXPECT_EQ(stroke.systemPaint, svg::PaintSpec::kChessBoard);
}

TEST(PropertiesTest, continuousAnimationLooksAtEveryOwnedObject)
{
    Properties set(nullptr);
    EXPECT_FALSE(set.countinuousAnimation());
    // One object with the flag is enough to make the whole set count as continuously animated.
    set.addProperty(svg::PROP_OPACITY)->m_bContinuous = true;
    EXPECT_TRUE(set.countinuousAnimation());
}

TEST(PropertiesTest, engineStartUpFillsTheInitialTables)
{
    // The initial tables are indexed by property number. The paint table holds pointers, and
    // properties that are not paints, such as color, have a null entry there, so it must be
    // checked before use.
    EXPECT_EQ(Properties::ms_aInitialNumberProperties[svg::PROP_FONT_SIZE], 12.0f);
    EXPECT_EQ(Properties::ms_aInitialNumberProperties[svg::PROP_LINE_INCREMENT], -1.0f);
    EXPECT_EQ(Properties::ms_aInitialNumberProperties[svg::PROP_STROKE_DASHOFFSET], 0.0f);
    EXPECT_EQ(Properties::ms_aInitialChoiceProperties[svg::PROP_POINTER_EVENTS], 2);
    EXPECT_EQ(Properties::ms_aInitialPaintProperties[svg::PROP_FILL], &Properties::ms_oInitialFill);
    EXPECT_EQ(Properties::ms_aInitialPaintProperties[svg::PROP_COLOR], nullptr);
}

// The slots are kept compactly (objects in property order, markers as bits): whatever order
// properties are set in, and however many, each slot reads as its own object, the marker or
// empty, a copy reads the same with objects of its own, and changes to one side leave the other.
TEST(PropertiesTest, slotsHoldTheirOwnObjectsInAnyOrderAndCount)
{
    for (int i = 0; i < svg::PROPERTY_COUNT; ++i)
        ASSERT_EQ(kProperties[i].name, i);
    // The seed is fixed, so a failing round comes up again on the next run with the same library.
    std::mt19937 rng(41);
    for (int round = 0; round < 200; ++round) {
        Properties parent(nullptr);
        Properties set(&parent);
        // 0 empty (as made), 1 "inherit", 2 a value; in a random order of a random subset.
        int model[svg::PROPERTY_COUNT];
        for (int i = 0; i < svg::PROPERTY_COUNT; ++i)
            model[i] = i < svg::kFirstNonInheritedProperty ? 1 : 0;
        std::vector<int> order(svg::PROPERTY_COUNT);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        // The count runs from 0 to 41 inclusive, hence the + 1: an untouched set and a completely
        // filled one are both possible.
        order.resize(rng() % (svg::PROPERTY_COUNT + 1));
        for (int i : order) {
            const bool inherit = rng() % 4 == 0;
            const auto name = static_cast<PropertyName>(i);
            ASSERT_EQ(set.setStringTraitI(name, inherit ? "inherit" : kProperties[i].attr, true), 0);
            // "inherit" creates no object in a slot that has none. It leaves or puts a marker
            // there, even for a property that does not inherit by default, while a value makes an
            // object.
            if (!inherit || model[i] == 2)
                model[i] = 2; // an object stays an object; "inherit" then sets its flag
            else
                model[i] = 1;
        }
        Properties other(nullptr);
        // The copy lives on the heap so that it can be destroyed before its source further down.
        auto copy = std::make_unique<Properties>(set, &other);
        for (int i = 0; i < svg::PROPERTY_COUNT; ++i) {
            const auto name = static_cast<PropertyName>(i);
            for (Properties* s : {&set, copy.get()}) {
                SCOPED_TRACE(::testing::Message() << "round " << round << " property " << i);
                EXPECT_EQ(s->slot(name) != nullptr, model[i] == 2);
                EXPECT_EQ(s->slotInherits(name), model[i] == 1);
                if (s->slot(name)) {
                    EXPECT_EQ(s->slot(name)->m_eName, name);
                    EXPECT_EQ(s->slot(name)->m_pOwner, s);
                }
            }
            if (model[i] == 2) {
                EXPECT_NE(copy->slot(name), set.slot(name));
            }
        }
        // Every property read the same on both sides; then each side changed alone.
        for (int i = 0; i < svg::PROPERTY_COUNT; ++i) {
            const auto name = static_cast<PropertyName>(i);
            // The two sets have different parents, but both parents are empty, so marked slots
            // come to the initial value on either side and the readings can be compared.
            EXPECT_EQ(read(copy.get(), name, at(0), false), read(&set, name, at(0), false)) << i;
        }
        if (order.empty())
            continue;
        // The first name in the order was set in this round. Writing it on the copy must not show
        // in the source, and writing it on the source must still work once the copy and its
        // objects are gone; a shared object would break one or the other.
        const auto changed = static_cast<PropertyName>(order[0]);
        const std::string before = read(&set, changed, at(0), false);
        ASSERT_EQ(copy->setStringTraitI(changed, kProperties[changed].initial, true), 0);
        EXPECT_EQ(read(&set, changed, at(0), false), before) << changed;
        ASSERT_EQ(set.setStringTraitI(changed, kProperties[changed].attr, true), 0);
        copy.reset(); // the source outlives its copy
        EXPECT_EQ(read(&set, changed, at(0), false), kProperties[changed].readback) << changed;
    }
}

// addProperty fills empty and marked slots in any order; the objects made first stay where
// they are (animations hold them).
TEST(PropertiesTest, addedObjectsKeepTheirAddressesAsTheSetGrows)
{
    Properties set(nullptr);
    std::vector<svg::PropertyBase*> made(svg::PROPERTY_COUNT);
    for (int k = 0; k < svg::PROPERTY_COUNT; ++k) {
        // The step of 17 scatters the insertions as 0, 17, 34, 10, 27 and so on, so new objects
        // land before, between and after the existing ones.
        const int i = (k * 17) % svg::PROPERTY_COUNT; // 17 and 41 are coprime: every slot once
        made[i] = set.addProperty(static_cast<PropertyName>(i));
        ASSERT_TRUE(made[i]);
        // The earlier objects are checked again after each insertion, because growing the storage
        // must not move an object or shift it to another slot.
        for (int j = 0; j < svg::PROPERTY_COUNT; ++j)
            if (made[j]) {
                ASSERT_EQ(set.slot(static_cast<PropertyName>(j)), made[j]) << k << ' ' << j;
            }
    }
    // A slot is either marked or filled: once the object exists the marker is gone, and the
    // inheriting is recorded in the object's own flag.
    EXPECT_FALSE(set.slotInherits(svg::PROP_FILL));
    EXPECT_TRUE(set.slot(svg::PROP_FILL)->m_bSpecifiedInherit); // made from the marker
    EXPECT_FALSE(set.slot(svg::PROP_OPACITY)->m_bSpecifiedInherit);
}
