/*
 * Checks how svg::PaintSpec reads paint text, writes it back, compares and adds. The tests fill
 * objects through parse() and then look at the public fields, so parse() decides what the later
 * comparisons, sums and unparse() calls see. The fixture sets the colour rendering mode through a
 * static call before each test, which keeps the expected components independent of a mode set
 * earlier.
 */
#include "device/svglib/style/PaintSpec.h"

#include <gtest/gtest.h>

using namespace svg;

namespace {

class PaintSpecTest : public ::testing::Test {
protected:
    void SetUp() override { ColorSpec::setRenderingMode(sRGB, Gamma, 400); }
};

TEST_F(PaintSpecTest, grammarCases)
{
    // Matching is exact in letter case: "Window" is a system paint while "window" is refused.
    // Unknown text after a reference does not fail the parse: "url(#g) bogus" is accepted with
    // FallbackNone.
    struct Case {
        const char* text;
        bool ok;
        int32_t kind;
        const char* fragment;
        int32_t fallback;
        int32_t system;
    } cases[] = {
        {"none", true, PaintSpec::KindNone, "", 0, 0},
        {"currentColor", true, PaintSpec::KindCurrentColor, "", 0, 0},
        {" #f00 ", true, PaintSpec::KindColor, "", 0, 0},
        {"rgb(0 0 255)", true, PaintSpec::KindColor, "", 0, 0},
        {"url(#g)", true, PaintSpec::KindReference, "g", PaintSpec::FallbackNone, 0},
        {"url(#g)  red", true, PaintSpec::KindReference, "g", PaintSpec::FallbackColor, 0},
        {"url(#g) currentColor", true, PaintSpec::KindReference, "g", PaintSpec::FallbackCurrentColor, 0},
        {"url(#g) none", true, PaintSpec::KindReference, "g", PaintSpec::FallbackNone, 0},
        {"url(#g) bogus", true, PaintSpec::KindReference, "g", PaintSpec::FallbackNone, 0},
        {"Window", true, PaintSpec::KindSystem, "", 0, 25},
        {"ChessBoard", true, PaintSpec::KindSystem, "", 0, PaintSpec::kChessBoard},
        {"window", false, -1, "", 0, 0},
        {"None", false, -1, "", 0, 0},
        {"currentcolor", false, -1, "", 0, 0},
        {"#fff8", false, -1, "", 0, 0},
        {"#11223344", false, -1, "", 0, 0},
        {"transparent", false, -1, "", 0, 0},
        {"url(g)", false, -1, "", 0, 0},
        {"url(#)", false, -1, "", 0, 0},
        {"", false, -1, "", 0, 0},
    };
    for (const Case& c : cases) {
        PaintSpec p;
        // Starting from -1 shows that a refused text leaves kind alone, since the refused rows
        // expect -1 back.
        p.kind = -1;
        EXPECT_EQ(p.parse(c.text), c.ok) << c.text;
        EXPECT_EQ(p.kind, c.kind) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(p.fragment, c.fragment) << c.text;
        EXPECT_EQ(p.fallback, c.fallback) << c.text;
        EXPECT_EQ(p.systemPaint, c.system) << c.text;
    }
}

TEST_F(PaintSpecTest, referenceFallbackColourIsKeptAndOtherwiseReset)
{
    PaintSpec p;
    ASSERT_TRUE(p.parse("url(#g) #00ff00"));
    // The tolerance is wider than the gap of about 6e-8 between this value and 1, so an exact 1
    // would pass too.
    EXPECT_NEAR(p.color[1], 0.99999994f, 1e-7);
    // Red puts a non-zero first component in place, so the next parse has something to clear.
    ASSERT_TRUE(p.parse("red"));
    ASSERT_TRUE(p.parse("url(#g)"));
    EXPECT_EQ(p.color[0], 0.f);
    // A failed parse leaves the value as it was.
    EXPECT_FALSE(p.parse("url(g)"));
    EXPECT_EQ(p.kind, PaintSpec::KindReference);
    EXPECT_EQ(p.fragment, "g");
}

TEST_F(PaintSpecTest, textFormDropsTheFallback)
{
    struct Case {
        const char* text;
        const char* form;
    } cases[] = {{"none", "none"},
                 {"currentColor", "currentColor"},
                 {"#ff8000", "#ff8000"},
                 {"url(#g) red", "url(#g)"},
                 {"InfoText", "InfoText"}};
    for (const Case& c : cases) {
        PaintSpec p;
        ASSERT_TRUE(p.parse(c.text)) << c.text;
        EXPECT_EQ(p.unparse(), c.form);
    }
    PaintSpec back;
    ASSERT_TRUE(back.parse("url(#g)"));
    EXPECT_EQ(back.fallback, PaintSpec::FallbackNone);
}

TEST_F(PaintSpecTest, equalityAndAddition)
{
    PaintSpec a, b;
    ASSERT_TRUE(a.parse("url(#g) red"));
    ASSERT_TRUE(b.parse("url(#g) blue"));
    // The fallback takes no part in comparing references: red and blue fallbacks are equal here,
    // and the fragment "h" makes the difference below.
    EXPECT_EQ(a, b);
    ASSERT_TRUE(b.parse("url(#h)"));
    EXPECT_NE(a, b);
    PaintSpec red, blue;
    ASSERT_TRUE(red.parse("red"));
    ASSERT_TRUE(blue.parse("blue"));
    EXPECT_NE(red, blue);
    PaintSpec sum = red;
    sum += blue;
    EXPECT_NEAR(sum.color[0], 0.99999994f, 1e-7);
    EXPECT_NEAR(sum.color[2], 0.99999994f, 1e-7);
    // When the kinds differ, the right operand replaces the left one: reference plus colour is a
    // colour, colour plus reference is a reference with its fragment.
    PaintSpec ref = a;
    ref += red;
    EXPECT_EQ(ref.kind, PaintSpec::KindColor);
    PaintSpec col = red;
    col += a;
    EXPECT_EQ(col.kind, PaintSpec::KindReference);
    EXPECT_EQ(col.fragment, "g");
    EXPECT_EQ(PaintSpec::none, PaintSpec());
}

TEST_F(PaintSpecTest, systemColoursAreTheTablesColours)
{
    EXPECT_EQ(PaintSpec::ms_aSystemColors[1], 0 * 65536 + 84 * 256 + 227);
    EXPECT_EQ(PaintSpec::ms_aSystemColors[23], 241 * 65536 + 239 * 256 + 226);
    // Components are the byte times roughly 1/255, so 197 becomes about 0.7725.
    const ColorSpec c = ColorSpec::from(static_cast<uint32_t>(PaintSpec::ms_aSystemColors[10]));
    EXPECT_NEAR(c[2], 197 * 0.003921569f, 1e-7);
}

} // namespace
