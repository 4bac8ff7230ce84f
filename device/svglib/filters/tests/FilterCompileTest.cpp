// The `filter` element's compilation and the primitives' attributes, on documents parsed from
// text.
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/filters/Filter.h"
#include "device/svglib/filters/FilterPrimitives.h"
#include "device/svglib/filters/testing/FilterRecords.h"
#include "utils/XMLInput.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using svg::FilterSpec;
using svg::testing::FilterRecord;

// Two distinct resolved times. A filter compiles its program for a time and returns it unchanged
// when asked again at that time, so a test that alters an attribute asks at kLater to see the
// change.
const svg::ClockValue kTime(svg::ticks(1000));
const svg::ClockValue kLater(svg::ticks(2000));

// Copies the bytes through memcpy, which is defined behaviour where a pointer cast is not. Tests
// use it to pin an exact float, since EXPECT_FLOAT_EQ accepts values a few steps apart.
uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

class FilterCompileTest : public ::testing::Test {
protected:
    // Replaces m_pDoc, so pointers got from element() and a program kept from an earlier compile()
    // must not be used afterwards. A failed ASSERT here returns from this helper only; the calling
    // test goes on.
    void parse(const std::string& inner)
    {
        int line = -1, column = -1;
        unsigned elements = 0;
        const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>" +
                                 inner + "</svg>";
        m_pDoc = std::make_unique<svg::XMLDocument>();
        ASSERT_TRUE(m_pDoc->parse(std::make_unique<XMLStringInput>(text), line, column, elements, true));
    }
    // Null when the element has another class than T, so a non-null result also proves which class
    // the factory made. The document keeps ownership.
    template <class T = svg::Filter> T* element(const char* id)
    {
        return dynamic_cast<T*>(m_pDoc->getElementById(id));
    }
    // Compiles filter `f` at kTime and splits it into records.
    std::vector<FilterRecord> compile(const std::string& inner, const svg::ClockValue& time = kTime)
    {
        parse(inner);
        svg::Filter* f = element("f");
        EXPECT_NE(f, nullptr);
        // EXPECT_NE does not stop the run, so the null case returns no records; the size checks in
        // the tests then fail before anything is indexed.
        if (!f)
            return {};
        m_pSpec = f->filter(time);
        std::vector<FilterRecord> records;
        uint64_t end = 0;
        // Three checks guard every compiled program: its atoms follow the record layout, the walk
        // ends exactly at the last atom, and the program's own count equals the records found.
        EXPECT_TRUE(svg::testing::filterRecords(*m_pSpec, records, end));
        EXPECT_EQ(end, m_pSpec->m_aAtoms.count());
        EXPECT_EQ(records.size(), static_cast<size_t>(m_pSpec->m_nCount));
        return records;
    }
    // Reads every atom as an integer, so the result has meaning only where the op stores integers.
    // For records that mix in floats, the tests use just the first element or the size.
    static std::vector<int32_t> ints(const FilterRecord& r)
    {
        std::vector<int32_t> v;
        for (auto a : r.payload)
            v.push_back(a.asInt());
        return v;
    }
    // `from` skips the leading integer atoms: 0 for a flood, 2 for a colour matrix (type, input),
    // 3 for a composite (operator, two inputs). At or past the end it gives an empty list.
    static std::vector<float> floats(const FilterRecord& r, size_t from)
    {
        std::vector<float> v;
        for (size_t i = from; i < r.payload.size(); ++i)
            v.push_back(r.payload[i].asFloat());
        return v;
    }

    // Owns the whole tree, including the filter whose program m_pSpec points to.
    std::unique_ptr<svg::XMLDocument> m_pDoc;
    // Borrowed from filter `f` and set by compile() alone; a test that only calls parse() has to
    // ask the filter itself.
    const FilterSpec* m_pSpec = nullptr;
};

TEST_F(FilterCompileTest, theFactoryMakesTheTenClasses)
{
    parse("<filter id='f'><feBlend id='a'/><feColorMatrix id='b'/><feComposite id='c'/><feFlood id='d'/>"
          "<feGaussianBlur id='e'/><feImage id='g'/><feMerge id='h'><feMergeNode id='i'/></feMerge>"
          "<feOffset id='j'/></filter>");
    EXPECT_NE(element<svg::Filter>("f"), nullptr);
    EXPECT_NE(element<svg::FeBlend>("a"), nullptr);
    EXPECT_NE(element<svg::FeColorMatrix>("b"), nullptr);
    EXPECT_NE(element<svg::FeComposite>("c"), nullptr);
    EXPECT_NE(element<svg::FeFlood>("d"), nullptr);
    EXPECT_NE(element<svg::FeGaussianBlur>("e"), nullptr);
    EXPECT_NE(element<svg::FeImage>("g"), nullptr);
    EXPECT_NE(element<svg::FeMerge>("h"), nullptr);
    EXPECT_NE(element<svg::FeMergeNode>("i"), nullptr);
    EXPECT_NE(element<svg::FeOffset>("j"), nullptr);
}

TEST_F(FilterCompileTest, aFreshFilterAtAnIndefiniteTimeIsEmptyAndCompilesAtAResolvedOne)
{
    // The width and the flood make the compiled program differ from a default one, so equality
    // with FilterSpec() shows that the indefinite request compiled nothing. The later checks
    // through `p` work because the same object is refilled in place.
    parse("<filter id='f' filterUnits='userSpaceOnUse' width='7'><feFlood/></filter>");
    svg::Filter* f = element("f");
    const FilterSpec* p = f->filter(svg::ClockValue(svg::ClockValue::Indefinite, svg::ticks(0)));
    EXPECT_TRUE(*p == FilterSpec());
    EXPECT_EQ(f->filter(kTime), p); // one program for the element's lifetime
    EXPECT_EQ(p->m_nCount, 1);
    EXPECT_EQ(p->m_iFilterUnits, 1);
    EXPECT_FLOAT_EQ(p->m_fWidth, 7.0f);
}

TEST_F(FilterCompileTest, regionDefaultsAreTheSinglePrecisionProducts)
{
    compile("<filter id='f'/>");
    // The two units have different defaults: 0 is objectBoundingBox for the region, 1 is
    // userSpaceOnUse for the primitives.
    EXPECT_EQ(m_pSpec->m_iFilterUnits, 0);
    EXPECT_EQ(m_pSpec->m_iPrimitiveUnits, 1);
    // The floats nearest to -0.1 and 1.2 are 0xBDCCCCCD and 0x3F99999A. The expected values lie
    // one step closer to zero, a difference only a comparison of bits can see.
    EXPECT_EQ(bitsOf(m_pSpec->m_fX), 0xBDCCCCCCu);
    EXPECT_EQ(bitsOf(m_pSpec->m_fY), 0xBDCCCCCCu);
    EXPECT_EQ(bitsOf(m_pSpec->m_fWidth), 0x3F999999u);
    EXPECT_EQ(bitsOf(m_pSpec->m_fHeight), 0x3F999999u);
    EXPECT_EQ(m_pSpec->m_nCount, 0);
    EXPECT_EQ(m_pSpec->m_aAtoms.count(), 0u);
}

TEST_F(FilterCompileTest, regionValuesByUnits)
{
    // In user space a percentage or auto gives 0 and 10mm gives 10 / 25.4 * 96 = 37.7953. In
    // bounding box units plain numbers and percentages are fractions, while a length with a unit
    // such as 3cm falls back to the default. An unknown or inherited filterUnits acts as
    // objectBoundingBox, so x='1in' gives the default too.
    struct Case {
        const char* attributes;
        float x, width;
    } cases[] = {
        {"filterUnits='userSpaceOnUse' x='4' width='50%'", 4.0f, 0.0f},
        {"filterUnits='userSpaceOnUse' x='auto' width='10mm'", 0.0f, 37.7953f},
        {"x='3cm' width='0.5'", -0.099999994f, 0.5f},
        {"x='25%' width='bogus'", 0.25f, 1.1999999f}, // unparsable: auto, the default fraction
        {"filterUnits='lighter' x='1in'", -0.099999994f, 1.1999999f},
        {"filterUnits='inherit' width='inherit'", -0.099999994f, 1.1999999f},
    };
    for (const Case& c : cases) {
        compile(std::string("<filter id='f' ") + c.attributes + "/>");
        EXPECT_FLOAT_EQ(m_pSpec->m_fX, c.x) << c.attributes;
        EXPECT_FLOAT_EQ(m_pSpec->m_fWidth, c.width) << c.attributes;
    }
}

// The filter element has no traits of its own: its region is written as attributes (a script's
// setFloatTrait("width") is refused as not supported), and a written region is compiled at the
// next time.
TEST_F(FilterCompileTest, theRegionIsNoTraitAndAWrittenRegionCompilesAtTheNextTime)
{
    parse("<filter id='f' x='0' y='0' width='1' height='1'><feFlood/></filter>");
    svg::Filter* f = element("f");
    ASSERT_NE(f, nullptr);
    // The element's lookup, as the script bindings make it.
    svg::Element* e = f;
    svg::TraitAccess::TraitInfo info{};
    for (const char* name : {"x", "y", "width", "height", "filterUnits", "primitiveUnits"})
        EXPECT_FALSE(e->lookupTrait(XMLName(Quark(name), XMLNamespaces::SVG), info)) << name;
    // The counter-check: this lookup does find `id`, so the refusals above come from the names and
    // not from a lookup that finds nothing.
    EXPECT_TRUE(e->lookupTrait(XMLName(Quark("id"), XMLNamespaces::SVG), info));
    EXPECT_FLOAT_EQ(f->filter(kTime)->m_fWidth, 1.0f);
    f->setAttributeNS(XMLName(Quark("width"), XMLNamespaces::SVG), "2", kTime);
    EXPECT_FLOAT_EQ(f->filter(kLater)->m_fWidth, 2.0f);
}

TEST_F(FilterCompileTest, aDroppedOffsetBetweenTwoPrimitives)
{
    // A dropped primitive takes no index and registers no result. Inputs therefore count emitted
    // records, not child elements: the blur is the third child but record 1, and its empty input
    // means record 0.
    auto r = compile("<filter id='f'><feFlood result='a'/><feOffset in='nowhere' dx='3' result='b'/>"
                     "<feGaussianBlur stdDeviation='2'/><feOffset in='b'/></filter>");
    ASSERT_EQ(r.size(), 2u); // the offset naming "b" goes too: b was never written
    EXPECT_EQ(r[0].op, FilterSpec::Flood);
    EXPECT_EQ(r[1].op, FilterSpec::GaussianBlur);
    EXPECT_EQ(r[1].payload[0].asInt(), 0); // empty in: the record before, the flood
}

TEST_F(FilterCompileTest, resultNamesTheLastEarlierRecordAndNeverItself)
{
    // The offset reading its own name is dropped, leaving five records. A result is registered
    // only after the input is resolved, so record 3 reads the "x" of record 1 and then takes over
    // the name, which record 4 sees.
    auto r = compile("<filter id='f'><feFlood result='x'/><feOffset result='x' dx='1'/>"
                     "<feOffset in='x'/><feOffset in='self' result='self'/>"
                     "<feOffset in='x' result='x'/><feOffset in='x'/></filter>");
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[2].payload[0].asInt(), 1); // the second "x"
    EXPECT_EQ(r[3].payload[0].asInt(), 1); // in='x' result='x': the earlier one
    EXPECT_EQ(r[4].payload[0].asInt(), 3); // now the record before names x
}

TEST_F(FilterCompileTest, mergesLeaveOutUnresolvedNodes)
{
    // Unlike an offset, a merge with no resolvable node stays as a record with count 0. In the
    // second merge the atoms are the count 3, then "a" as record 1, the empty input as the record
    // before (also 1), and SourceAlpha as -2; "c" and the desc element add nothing.
    auto r = compile("<filter id='f'><feMerge><feMergeNode in='a'/><feMergeNode in='b'/></feMerge>"
                     "<feFlood result='a'/><feMerge><feMergeNode in='a'/><desc/><feMergeNode/>"
                     "<feMergeNode in='SourceAlpha'/><feMergeNode in='c'/></feMerge></filter>");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(ints(r[0]), (std::vector<int32_t>{0}));
    EXPECT_EQ(ints(r[2]), (std::vector<int32_t>{3, 1, 1, -2}));
}

TEST_F(FilterCompileTest, builtInInputsStayInTheProgram)
{
    // Built-in inputs are negative numbers, so they cannot clash with record indices. The
    // composite has no `in` and takes record 1, the blend before it.
    auto r = compile("<filter id='f'><feOffset in='BackgroundImage'/><feBlend in='FillPaint' in2='StrokePaint' "
                     "mode='screen'/><feComposite in2='BackgroundAlpha' operator='lighter'/></filter>");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].payload[0].asInt(), -3);
    EXPECT_EQ(ints(r[1]), (std::vector<int32_t>{2, -5, -6}));
    EXPECT_EQ(ints(r[2]), (std::vector<int32_t>{0, 1, -4})); // "lighter": over, no k values
    // Both start as true so that the checks prove needSource clears them; none of the inputs here
    // is the source graphic or its alpha.
    bool graphic = true, alpha = true;
    m_pSpec->needSource(graphic, alpha);
    EXPECT_FALSE(graphic);
    EXPECT_FALSE(alpha);
}

TEST_F(FilterCompileTest, floodCurrentColorComesFromTheFilterNotTheFlood)
{
    // Each payload is red, green, blue, opacity. The flood's own color='red' has no effect on
    // currentColor, which comes from the filter, here inheriting blue from the g. Opacity 150%
    // clamps to 1 and -2 to 0, the unparsable 'x' gives 1, and both 'none' and a url paint give
    // black.
    auto r = compile("<g color='blue'><filter id='f'><feFlood flood-color='currentColor' color='red' "
                     "flood-opacity='150%'/><feFlood flood-color='none' flood-opacity='-2'/>"
                     "<feFlood flood-color='url(#p)' flood-opacity='x'/><feFlood flood-color='bogus'/>"
                     "<feFlood flood-color='lime'/></filter></g>");
    ASSERT_EQ(r.size(), 5u);
    const std::vector<float> blue = floats(r[0], 0); // inherited blue, opacity clamped
    ASSERT_EQ(blue.size(), 4u);
    EXPECT_NEAR(blue[0], 0.0f, 1e-5);
    EXPECT_NEAR(blue[1], 0.0f, 1e-5);
    EXPECT_NEAR(blue[2], 1.0f, 1e-5);
    EXPECT_EQ(blue[3], 1.0f);
    EXPECT_EQ(floats(r[1], 0), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(floats(r[2], 0), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(floats(r[3], 0), (std::vector<float>{0, 0, 0, 1})); // unparsable: black
    std::vector<float> lime = floats(r[4], 0);
    EXPECT_GT(lime[1], 0.9f);

    // The remaining sources of currentColor in turn: the filter's own color, 'inherit' reaching
    // the g, and with no color set the property's initial value, read from Properties so the test
    // does not repeat it.
    r = compile("<filter id='f' color='red'><feFlood flood-color='currentColor'/></filter>");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GT(floats(r[0], 0)[0], 0.9f);
    r = compile("<g color='lime'><filter id='f' color='inherit'><feFlood flood-color='currentColor'/></filter></g>");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GT(floats(r[0], 0)[1], 0.9f);
    r = compile("<filter id='f'><feFlood flood-color='currentColor'/></filter>");
    ASSERT_EQ(r.size(), 1u);
    const svg::ColorSpec& initial = svg::Properties::ms_oInitialColor;
    EXPECT_EQ(floats(r[0], 0), (std::vector<float>{initial[0], initial[1], initial[2], 1}));
}

TEST_F(FilterCompileTest, stdDeviationLists)
{
    // One number serves both axes and numbers past the second are ignored. A negative deviation is
    // carried into the program unchanged; empty, unparsable and inherited texts give 0 0.
    struct Case {
        const char* value;
        float x, y;
    } cases[] = {
        {"2 3 4", 2, 3}, {"", 0, 0}, {"5", 5, 5}, {"-3", -3, -3}, {"nan-ish words", 0, 0}, {"inherit", 0, 0},
    };
    for (const Case& c : cases) {
        auto r = compile(std::string("<filter id='f'><feGaussianBlur stdDeviation='") + c.value + "'/></filter>");
        ASSERT_EQ(r.size(), 1u);
        // Nothing precedes the blur, so its empty input becomes -1, the source graphic, instead of
        // a record index.
        EXPECT_EQ(r[0].payload[0].asInt(), -1) << c.value;
        EXPECT_EQ(r[0].payload[1].asFloat(), c.x) << c.value;
        EXPECT_EQ(r[0].payload[2].asFloat(), c.y) << c.value;
        EXPECT_EQ(r[0].payload[3].asInt(), 0) << c.value;
    }
}

TEST_F(FilterCompileTest, colorMatrixValuesByType)
{
    // Without values the type picks the default: 1 for saturate, 0 for hueRotate, the identity for
    // a matrix. Saturate uses only the first number given, and luminanceToAlpha stores none.
    // Attribute order matters, because unparsable values take the default of the type known when
    // they are parsed.
    auto r = compile("<filter id='f'><feColorMatrix type='saturate'/><feColorMatrix type='hueRotate'/>"
                     "<feColorMatrix type='luminanceToAlpha' values='1 2'/><feColorMatrix values='1 2 3 4 5'/>"
                     "<feColorMatrix type='hueRotate' values='x'/><feColorMatrix values='x' type='hueRotate'/>"
                     "<feColorMatrix type='saturate' values='0.25 9'/><feColorMatrix/></filter>");
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(ints(r[0])[0], 1);
    EXPECT_EQ(floats(r[0], 2), (std::vector<float>{1}));
    EXPECT_EQ(floats(r[1], 2), (std::vector<float>{0}));
    EXPECT_EQ(r[2].payload.size(), 2u); // type and input only
    // A short matrix list is padded with zeros to the 20 values a matrix record holds.
    std::vector<float> five(20, 0.0f);
    for (int i = 0; i < 5; ++i)
        five[i] = i + 1.0f;
    EXPECT_EQ(floats(r[3], 2), five);
    EXPECT_EQ(floats(r[4], 2), (std::vector<float>{0})); // values after type: the hueRotate list
    // values before type: the matrix list then, its first value read as the angle.
    EXPECT_EQ(floats(r[5], 2), (std::vector<float>{1}));
    EXPECT_EQ(floats(r[6], 2), (std::vector<float>{0.25f}));
    std::vector<float> identity(20, 0.0f);
    // Four rows of five values: the diagonal steps by 6, and the fifth column of each row is the
    // constant term.
    identity[0] = identity[6] = identity[12] = identity[18] = 1;
    EXPECT_EQ(floats(r[7], 2), identity);
}

TEST_F(FilterCompileTest, compositeNumbersAndOffsets)
{
    // 50% and 0.5px both read as 0.5, while the unparsable 'q' and 'inherit' give 0. Only
    // arithmetic stores its k values, making 3 + 4 = 7 atoms; xor keeps 3 although k1 is given.
    auto r = compile("<filter id='f'><feComposite operator='arithmetic' k1='50%' k2='0.5px' k3='q' k4='inherit'/>"
                     "<feComposite operator='xor' k1='3'/><feOffset dx='2.5' dy='-1e999'/></filter>");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(ints(r[0]).size(), 7u);
    EXPECT_EQ(floats(r[0], 3), (std::vector<float>{0.5f, 0.5f, 0, 0}));
    EXPECT_EQ(r[1].payload.size(), 3u);
    EXPECT_FLOAT_EQ(r[2].payload[1].asFloat(), 2.5f);
    EXPECT_TRUE(std::isinf(r[2].payload[2].asFloat())); // carried; the engine clamps
}

TEST_F(FilterCompileTest, subregionsByPrimitiveUnits)
{
    // A set flag bit marks an absent value: 1 for x, 2 for y, 4 for width, 8 for height. Bounding
    // box units keep 25% and 0.5 but drop 2mm; user space drops 25% and keeps 2mm as 7.55906.
    auto r = compile("<filter id='f' primitiveUnits='objectBoundingBox'><feFlood x='25%' y='2mm' width='0.5'/>"
                     "</filter><filter id='g'><feFlood x='25%' y='2mm' height='3'/></filter>");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].flags & 15, 2 | 8);
    EXPECT_EQ(r[0].subregion, (std::vector<float>{0.25f, 0.5f}));
    // compile() handles only `f`, so `g` is read atom by atom: op, flags, then the values present,
    // here y and height.
    const FilterSpec* g = element("g")->filter(kTime);
    ASSERT_GE(g->m_aAtoms.count(), 4u);
    EXPECT_EQ(g->m_aAtoms[1].asInt() & 15, 1 | 4);
    EXPECT_FLOAT_EQ(g->m_aAtoms[2].asFloat(), 7.55906f);
    EXPECT_FLOAT_EQ(g->m_aAtoms[3].asFloat(), 3.0f);
}

// color-interpolation-filters: the primitive's own value, else the filter element's, else
// linearRGB; "auto" is linearRGB, "inherit" and unknown words defer to the filter element.
TEST_F(FilterCompileTest, eachPrimitiveCarriesItsColourSpace)
{
    struct Case {
        const char* filter;
        const char* primitive;
        bool linear;
    } cases[] = {
        {"", "", true},
        {"color-interpolation-filters='sRGB'", "", false},
        {"color-interpolation-filters='sRGB'", "color-interpolation-filters='linearRGB'", true},
        {"color-interpolation-filters='linearRGB'", "color-interpolation-filters='sRGB'", false},
        {"color-interpolation-filters='sRGB'", "color-interpolation-filters='auto'", true},
        {"color-interpolation-filters='sRGB'", "color-interpolation-filters='inherit'", false},
        {"color-interpolation-filters='bogus'", "", true},
    };
    for (const Case& c : cases) {
        auto r = compile(std::string("<filter id='f' ") + c.filter + "><feFlood " + c.primitive + "/></filter>");
        ASSERT_EQ(r.size(), 1u) << c.filter << " " << c.primitive;
        // The colour space shares the flags word with the absent-value bits, all four set for this
        // flood, so it has to be masked out before comparing.
        EXPECT_EQ((r[0].flags & FilterSpec::LinearRGB) != 0, c.linear) << c.filter << " " << c.primitive;
    }
}

TEST_F(FilterCompileTest, theColourSpaceIsInheritedFromTheFiltersAncestors)
{
    // The nearest valid value wins. An unknown word on the filter counts as absent and defers to
    // the g, and on the g it leaves linearRGB. The defs in between carries no value, so
    // inheritance has to pass through it.
    struct Case {
        const char* outer;  // attributes of a g round the defs
        const char* filter; // attributes of the filter
        bool linear;
    } cases[] = {
        {"color-interpolation-filters='sRGB'", "", false},
        {"color-interpolation-filters='sRGB'", "color-interpolation-filters='linearRGB'", true},
        {"color-interpolation-filters='sRGB'", "color-interpolation-filters='bogus'", false},
        {"color-interpolation-filters='linearRGB'", "", true},
        {"color-interpolation-filters='bogus'", "", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        auto r = compile(std::string("<g ") + c.outer + "><defs><filter id='f' " + c.filter +
                         "><feFlood/></filter></defs></g>");
        ASSERT_EQ(r.size(), 1u) << c.outer << " " << c.filter;
        EXPECT_EQ((r[0].flags & FilterSpec::LinearRGB) != 0, c.linear) << c.outer << " " << c.filter;
    }
}

TEST_F(FilterCompileTest, imageReferencesAreText)
{
    // References are not resolved at compile time: no element "b" exists, yet the record stays,
    // whereas an unresolved `in` drops an offset. A missing preserveAspectRatio is stored as an
    // empty string.
    auto r = compile("<filter id='f'><feImage xlink:href='a.png' href='#b' preserveAspectRatio='none'/>"
                     "<feImage href='one' xlink:href='two'/></filter>");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].strings, (std::vector<std::string>{"#b", "none"})); // the later one parsed wins
    EXPECT_EQ(r[1].strings, (std::vector<std::string>{"two", ""}));
}

TEST_F(FilterCompileTest, primitivesRefuseWhatTheyDoNotHave)
{
    // An `in` on a flood or merge is ignored while parsing: the flood has an m_oIn member, but it
    // stays empty. For the image, three spellings of href must lead to the same value object,
    // since they set one reference.
    parse("<filter id='f'><feFlood id='a' in='SourceAlpha'/><feMerge id='m' in='x'/><feImage id='i'/></filter>");
    EXPECT_EQ(element<svg::FeFlood>("a")->findTarget("in"), nullptr);
    EXPECT_EQ(element<svg::FeMerge>("m")->findTarget("in"), nullptr);
    EXPECT_EQ(element<svg::FeFlood>("a")->m_oIn.m_oSpecified, "");
    auto* image = element<svg::FeImage>("i");
    EXPECT_EQ(image->findTarget("href"), &image->m_oHref);
    EXPECT_EQ(image->findTarget("xlink:href"), &image->m_oHref);
    EXPECT_EQ(image->findTarget("http://www.w3.org/1999/xlink|href"), &image->m_oHref);
    EXPECT_EQ(image->findTarget("result"), &image->m_oResult);
    EXPECT_EQ(image->findTarget("bogus"), nullptr);
    EXPECT_NE(element("f")->findTarget("color"), nullptr); // presentation properties of the filter
}

TEST_F(FilterCompileTest, twoRequestsAtOneTimeCompileOnceAndAnotherTimeGivesAnEqualProgram)
{
    parse("<filter id='f'><feGaussianBlur id='b' stdDeviation='2'/></filter>");
    svg::Filter* f = element("f");
    // Copied by value, because the filter refills the one program it owns; a kept pointer would
    // end up comparing the program with itself.
    const FilterSpec first = *f->filter(kTime);
    // Changed under the element's feet: a request at the same time does not see it.
    element<svg::FeGaussianBlur>("b")->m_oStdDeviation.setSpecifiedValue("4");
    EXPECT_TRUE(*f->filter(kTime) == first);
    EXPECT_FALSE(*f->filter(kLater) == first);
    element<svg::FeGaussianBlur>("b")->m_oStdDeviation.setSpecifiedValue("2");
    EXPECT_TRUE(*f->filter(kTime) == first);
}

TEST_F(FilterCompileTest, aCloneCarriesSpecifiedValues)
{
    parse("<filter id='f' x='3' filterUnits='userSpaceOnUse'><feOffset id='o' dx='4' result='r'/></filter>");
    auto* o = element<svg::FeOffset>("o");
    // Alters the current value only. The clone must show 4, the specified dx, and not 40, and must
    // be marked stale so that its first update resolves it afresh.
    o->m_oDx.m_oAnimated = 40; // as an animation leaves it
    std::unique_ptr<svg::XMLElement> copy(o->duplicate(nullptr, m_pDoc.get()));
    auto* c = dynamic_cast<svg::FeOffset*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_oDx.m_oAnimated, 4.0f);
    EXPECT_EQ(c->m_oResult.m_oSpecified, "r");
    EXPECT_TRUE(c->m_oDx.isStale());

    std::unique_ptr<svg::XMLElement> fcopy(element("f")->duplicate(nullptr, m_pDoc.get()));
    auto* fc = dynamic_cast<svg::Filter*>(fcopy.get());
    ASSERT_NE(fc, nullptr);
    const FilterSpec* p = fc->filter(kTime);
    EXPECT_EQ(p->m_iFilterUnits, 1);
    EXPECT_FLOAT_EQ(p->m_fX, 3.0f);
    EXPECT_EQ(p->m_nCount, 0); // no children were copied
}

} // namespace

namespace {

TEST_F(FilterCompileTest, enteringOrLeavingTheTreeForgetsTheCompiledTime)
{
    parse("<filter id='f'><feOffset id='o' dx='1'/></filter>");
    svg::Filter* f = element("f");
    auto* o = element<svg::FeOffset>("o");
    // Atom 3 is dx: op, flags and input come first, and no subregion values lie between because
    // the offset gives none.
    EXPECT_FLOAT_EQ(f->filter(kTime)->m_aAtoms[3].asFloat(), 1.0f);
    o->m_oDx.parse("2");
    EXPECT_FLOAT_EQ(f->filter(kTime)->m_aAtoms[3].asFloat(), 1.0f);
    // Entering forgets the compiled time but compiles nothing itself, so the indefinite request
    // still shows 1. The next request at kTime, the very time compiled before, then picks up the
    // 2.
    f->enterRenderingTree(nullptr, kTime);
    // An indefinite request right after entering gives the program as it stands.
    EXPECT_FLOAT_EQ(f->filter(svg::ClockValue(svg::ClockValue::Indefinite, svg::ticks(0)))->m_aAtoms[3].asFloat(),
                    1.0f);
    EXPECT_FLOAT_EQ(f->filter(kTime)->m_aAtoms[3].asFloat(), 2.0f);
    o->m_oDx.parse("3");
    // Leaving resets the time in the same way; without that, the request at kTime would still
    // return the program with 2.
    f->leaveRenderingTree(nullptr, kTime);
    EXPECT_FLOAT_EQ(f->filter(kTime)->m_aAtoms[3].asFloat(), 3.0f);
}

} // namespace
