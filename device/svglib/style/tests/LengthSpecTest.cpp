/*
 * Checks the parsing and adding of LengthSpec, a value with a unit, and AutoNumberSpec, a number
 * or auto. Both have a parse method for a whole string and a parseFloat form that reads at a
 * cursor inside a longer text. The two forms treat failure differently: a failed parse resets the
 * object, while a failed cursor read leaves it alone.
 */
#include "device/svglib/style/LengthSpec.h"

#include <gtest/gtest.h>

#include "device/svglib/dom/tests/CommaLocale.h"
#include "device/svglib/style/AutoNumberSpec.h"

using namespace svg;

namespace {

class LengthSpecTest : public CommaLocaleTest {};

// Absolute units become millimetres: 2in is 2 * 25.4 = 50.8, and 1pc is 12 points, about 4.2333.
// Pixels count as user units, and percentages keep their number.
TEST_F(LengthSpecTest, unitsConvertToMillimetresAndTrailingBlanksAfterAUnitFail)
{
    struct Case {
        const char* text;
        bool ok;
        float value;
        int32_t unit;
    } cases[] = {
        {"2in", true, 50.8f, LengthSpec::UnitMillimetres},
        {"1cm", true, 10.f, LengthSpec::UnitMillimetres},
        {"3pt", true, 3 * 0.35277778f, LengthSpec::UnitMillimetres},
        {"1pc", true, 4.233333f, LengthSpec::UnitMillimetres},
        {"50%", true, 50.f, LengthSpec::UnitPercent},
        {"10", true, 10.f, LengthSpec::UnitUser},
        {"10 ", true, 10.f, LengthSpec::UnitUser},
        {"10 mm", true, 10.f, LengthSpec::UnitMillimetres},
        {"7px", true, 7.f, LengthSpec::UnitUser},
        {"1.5mm", true, 1.5f, LengthSpec::UnitMillimetres},
        {"auto", true, 0.f, LengthSpec::UnitAuto},
        {"10mm ", false, 0.f, LengthSpec::UnitAuto},
        {"10em", false, 0.f, LengthSpec::UnitAuto},
        {"1,5mm", false, 0.f, LengthSpec::UnitAuto},
        {"", false, 0.f, LengthSpec::UnitAuto},
    };
    for (const Case& c : cases) {
        // Starts from a value that no case expects, so the failing rows prove that parse
        // overwrites the object with 0 and auto.
        LengthSpec l{99, LengthSpec::UnitUser};
        EXPECT_EQ(l.parse(c.text), c.ok) << c.text;
        EXPECT_FLOAT_EQ(l.value, c.value) << c.text;
        EXPECT_EQ(l.unit, c.unit) << c.text;
    }
}

TEST_F(LengthSpecTest, additionTakesTheOtherWhenUnitsDifferOrThisIsAuto)
{
    LengthSpec a{10, LengthSpec::UnitMillimetres};
    // Nothing is converted between units: 10mm plus 5% is simply 5%. Only equal units are summed,
    // as in 1 + 2 = 3 below.
    a += LengthSpec{5, LengthSpec::UnitPercent};
    EXPECT_EQ(a, (LengthSpec{5, LengthSpec::UnitPercent}));
    LengthSpec b = LengthSpec::Auto;
    b += LengthSpec{3, LengthSpec::UnitUser};
    EXPECT_EQ(b, (LengthSpec{3, LengthSpec::UnitUser}));
    LengthSpec c{1, LengthSpec::UnitUser};
    c += LengthSpec{2, LengthSpec::UnitUser};
    EXPECT_EQ(c.value, 3.f);
}

TEST_F(LengthSpecTest, cursorFormReadsLengthsInsideAList)
{
    const char* p = "5mm;auto;x";
    LengthSpec l;
    ASSERT_TRUE(parseFloat(p, l));
    EXPECT_EQ(l, (LengthSpec{5, LengthSpec::UnitMillimetres}));
    EXPECT_EQ(*p, ';');
    // The cursor stops on the separator, and stepping over it is left to the caller.
    ++p;
    ASSERT_TRUE(parseFloat(p, l));
    EXPECT_EQ(l, LengthSpec::Auto);
    ++p;
    // Auto was read last, so a fresh value is needed to see that the failed read of "x" changes
    // nothing.
    l = LengthSpec{1, LengthSpec::UnitUser};
    EXPECT_FALSE(parseFloat(p, l));
    EXPECT_EQ(l, (LengthSpec{1, LengthSpec::UnitUser}));
}

TEST_F(LengthSpecTest, autoNumbersAcceptEmptyAutoOrAWholeNumber)
{
    struct Case {
        const char* text;
        bool ok;
        bool isNumber;
        float value;
    } cases[] = {{"", true, false, 0},        {"auto", true, false, 0}, {"autox", false, false, 0},
                 {" 2.5 ", true, true, 2.5f}, {"2,5", false, false, 0}, {"x", false, false, 0}};
    for (const Case& c : cases) {
        // Starts as the number 7, so the rows expecting 0 and no number show that both fields are
        // reset on auto, on empty text and on failure.
        AutoNumberSpec a{7, true};
        EXPECT_EQ(a.parse(c.text), c.ok) << c.text;
        EXPECT_EQ(a.isNumber, c.isNumber) << c.text;
        EXPECT_EQ(a.value, c.value) << c.text;
    }
    AutoNumberSpec x{1, true};
    x += AutoNumberSpec{2, true};
    EXPECT_EQ(x.value, 3.f);
    // A default AutoNumberSpec is auto, and adding it turns the sum back into auto, discarding the
    // 3.
    x += AutoNumberSpec{};
    EXPECT_FALSE(x.isNumber);

    const char* p = " auto";
    AutoNumberSpec y{4, true};
    EXPECT_FALSE(parseFloat(p, y)); // no blank is skipped before "auto"
    EXPECT_TRUE(y.isNumber);
}

} // namespace
