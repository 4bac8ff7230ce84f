/*
 * Checks how FontParams turns a chain of Properties into concrete font values at a given time.
 * Relative keywords are resolved against the parent, absent attributes are inherited or take their
 * initial value, and unusable sizes are replaced. Further tests cover checkChanges, which compares
 * two results, and how font sets are added.
 */
#include "device/svglib/style/Properties.h"

#include "device/svglib/style/tests/PropertyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace proptest;
using FontParams = svg::Properties::FontParams;

TEST(FontParamsTest, resolvesFamilyStyleWeightVariantAndSize)
{
    Chain chain;
    svg::Properties* parent = chain.add();
    attr(parent, "font-weight", "800");
    attr(parent, "font-size", "20");
    attr(parent, "font-style", "italic");
    svg::Properties* child = chain.add();
    attr(child, "font-weight", "bolder");
    attr(child, "font-size", "larger");
    attr(child, "font-variant", "small-caps");
    // The child's relative values build on the parent: bolder than 800 gives 900, and larger gives
    // 20 * 1.2 = 24. The style is inherited, and the family, set nowhere, is the initial list.
    const FontParams f(child, at(0));
    EXPECT_EQ(f.family.unparse(), "arial,sans-serif,serif");
    EXPECT_EQ(f.style, svg::Properties::FontStyleItalic);
    EXPECT_EQ(f.weight, 900);
    EXPECT_EQ(f.variant, 1);
    EXPECT_EQ(f.size, 24.0f);
}

TEST(FontParamsTest, weightsWithoutParentStartAtFourHundred)
{
    svg::Properties set(nullptr);
    attr(&set, "font-weight", "bolder");
    // The base is 400, from which bolder goes to 700 and lighter to 100.
    EXPECT_EQ(FontParams(&set, at(0)).weight, 700);
    attr(&set, "font-weight", "lighter");
    EXPECT_EQ(FontParams(&set, at(0)).weight, 100);
    const FontParams initial(nullptr, at(0));
    EXPECT_EQ(initial.weight, 400);
    EXPECT_EQ(initial.size, 12.0f);
}

// A script or an animation can write any number into font-size (the number trait checks no
// range): what is not a positive finite size is the property's invalid value, 12, and never
// reaches the text layout; a valid size under such a parent stays its own.
TEST(FontParamsTest, aSizeThatIsNoPositiveFiniteNumberIsTheInvalidValue)
{
    for (float bad : {std::nanf(""), -30.0f, 0.0f, INFINITY, -INFINITY}) {
        SCOPED_TRACE(bad);
        Chain chain;
        svg::Properties* parent = chain.add();
        // A valid parent size of 20 makes the two outcomes distinct: 12 shows that the bad value
        // was replaced, whereas 20 would mean it had been skipped in favour of inheritance.
        attr(parent, "font-size", "20");
        svg::Properties* child = chain.add();
        // The trait accepts the number and returns 0, so the check has to happen when FontParams
        // reads it.
        ASSERT_EQ(child->setNumberTrait(svg::PROP_FONT_SIZE, bad, nullptr), 0);
        EXPECT_EQ(FontParams(child, at(0)).size, 12.0f);
        EXPECT_EQ(FontParams(child, at(1)).size, 12.0f);
        svg::Properties* grandchild = chain.add();
        attr(grandchild, "font-size", "30");
        EXPECT_EQ(FontParams(grandchild, at(0)).size, 30.0f);
    }
}

TEST(FontParamsTest, changesAreFamilyOrderStyleWeightVariantAndSize)
{
    FontParams a(12, "serif", svg::Properties::FontStyleNormal, 400);
    FontParams b = a;
    EXPECT_FALSE(a.checkChanges(b));
    // Both sets name the same families; the order alone counts as a change, because it decides
    // which family is preferred.
    a.family.parse("arial,serif");
    b.family.parse("serif,arial");
    EXPECT_TRUE(a.checkChanges(b));
    b = a;
    b.variant = 1;
    EXPECT_TRUE(a.checkChanges(b));
    b = a;
    b.size = std::nanf("");
    EXPECT_TRUE(a.checkChanges(b));
    // A NaN size differs from itself, so such parameters count as changed on every comparison.
    EXPECT_TRUE(b.checkChanges(b));
}

TEST(FontParamsTest, addingAFontSetReplacesItAndAddingItselfKeepsIt)
{
    svg::FontSet a, b;
    a.parse("a,b");
    b.parse("c");
    a += b;
    EXPECT_EQ(a.unparse(), "c");
    // Adding a set to itself must not clear it before it is copied, or "c" would be lost.
    b += b;
    EXPECT_EQ(b.unparse(), "c");
}

TEST(FontParamsTest, defaultsAreEmptyAndRegular)
{
    // Unlike FontParams built from null Properties, which gives size 12, the default constructor
    // leaves size 0 and no family.
    const FontParams f;
    EXPECT_TRUE(f.family.isEmpty());
    EXPECT_EQ(f.weight, 400);
    EXPECT_EQ(f.size, 0.0f);
}
