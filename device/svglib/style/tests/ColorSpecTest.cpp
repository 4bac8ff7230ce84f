/*
 * Checks how colour text is parsed into the current rendering mode's space and written back as
 * text. Parsing reads a mode held per thread, so the fixture sets one before each test and single
 * tests switch it. Most cases go through two helpers, one that captures the return value, colour
 * and alpha, and one that compares them. Passing no alpha pointer is part of the contract under
 * test: it makes the parser refuse notations that carry an alpha. The later tests cover output,
 * the per-thread state and colours that may be transparent or absent.
 */
#include "device/svglib/style/ColorSpec.h"

#include <thread>

#include <gtest/gtest.h>

#include "device/svglib/dom/tests/CommaLocale.h"

using namespace svg;

namespace {

// 8-bit channels are multiplied by a rounded 1/255, so 255 ends one float step below 1. The usual
// tolerance of 1e-6 accepts 1 as well.
constexpr float kFull = 0.99999994f; // 255 * 0.0039215684

class ColorSpecTest : public CommaLocaleTest {
protected:
    void SetUp() override
    {
        CommaLocaleTest::SetUp();
        // The mode stays set on the thread after a test, and several tests change it; setting it
        // here keeps them independent of their order.
        ColorSpec::setRenderingMode(sRGB, Gamma, 400);
    }
};

struct Parsed {
    bool ok;
    ColorSpec color;
    float alpha;
};

Parsed parse(const char* text, bool withAlpha)
{
    // Start values that none of the expected results has, so a test can tell whether parse wrote
    // the colour and alpha.
    Parsed p{false, ColorSpec(9, 9, 9), -1};
    p.ok = p.color.parse(text, withAlpha ? &p.alpha : nullptr);
    return p;
}

void expectColor(const char* text, bool withAlpha, float r, float g, float b, float a = 1, float tol = 1e-6f)
{
    const Parsed p = parse(text, withAlpha);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next colour.
    ASSERT_TRUE(p.ok) << text;
    EXPECT_NEAR(p.color[0], r, tol) << text;
    EXPECT_NEAR(p.color[1], g, tol) << text;
    EXPECT_NEAR(p.color[2], b, tol) << text;
    if (withAlpha) {
        EXPECT_NEAR(p.alpha, a, tol) << text;
    }
}

TEST_F(ColorSpecTest, hexadecimalFormsAndTheirAlphaRules)
{
    expectColor("#FFF", false, kFull, kFull, kFull);
    expectColor("#ffffff", false, kFull, kFull, kFull);
    expectColor(" #102030 ", false, 16 * 0.0039215684f, 32 * 0.0039215684f, 48 * 0.0039215684f);
    // In the short form each digit is doubled, the alpha too: 8 becomes 0x88, or 136 / 255, about
    // 0.533.
    expectColor("#fff8", true, kFull, kFull, kFull, 0x88 * 0.0039215684f);
    expectColor("#11223344", true, 0x11 * 0.0039215684f, 0x22 * 0.0039215684f, 0x33 * 0.0039215684f,
                0x44 * 0.0039215684f);
    // Four and eight digits hold an alpha, so they fail when the caller gives no place for it,
    // instead of dropping it silently.
    EXPECT_FALSE(parse("#fff8", false).ok);
    EXPECT_FALSE(parse("#11223344", false).ok);
    EXPECT_FALSE(parse("#1234567", true).ok); // seven digits read as six, one left
    EXPECT_FALSE(parse("#12", true).ok);
    EXPECT_FALSE(parse("#", false).ok);
}

TEST_F(ColorSpecTest, rgbNotationsAgreeAndKeepOutOfRangeValues)
{
    for (const char* red : {"rgb(255, 0, 0)", "rgb(255 0 0)", "rgb(100%, 0%, 0%)", "rgb(255,0%,0)", "red", "RED", "Red",
                            "rgb( 255 ,0 , 0 )"})
        expectColor(red, false, kFull, 0, 0, 1, 1e-6f);
    // Parsing does not clamp: 300 / 255 is about 1.18. Clamping to the displayable range is left
    // to unparse in sRGB mode.
    const Parsed big = parse("rgb(300, 0, 0)", false);
    ASSERT_TRUE(big.ok);
    EXPECT_GT(big.color[0], 1.f);
    expectColor("rgb(255 0 0 / 50%)", true, kFull, 0, 0, 0.5f);
    expectColor("rgba(255, 0, 0, 0.5)", true, kFull, 0, 0, 0.5f);
    expectColor("rgb(255, 0, 0, 0.25)", true, kFull, 0, 0, 0.25f);
    EXPECT_FALSE(parse("rgb(255 0 0 / 50%)", false).ok);
    EXPECT_FALSE(parse("rgba(255, 0, 0, 0.5)", false).ok);
    // The separators go together: after commas the alpha needs a comma too, while the slash
    // belongs to the form with spaces.
    EXPECT_FALSE(parse("rgba(255, 0, 0 / 0.5)", true).ok);
    EXPECT_FALSE(parse("rgb(255,,0,0)", false).ok);
    // Keywords ignore case, as RED above shows, but function names do not.
    EXPECT_FALSE(parse("RGB(255,0,0)", false).ok);
    // The C library's number readers accept inf, so the colour parser has to turn it down.
    EXPECT_FALSE(parse("rgb(inf, 0, 0)", false).ok);
    EXPECT_FALSE(parse("rgb(1,5 0 0)", false).ok); // no decimal comma, whatever the locale
    expectColor("rgb(1.5 0 0)", false, 1.5f * 0.0039215684f, 0, 0);
}

TEST_F(ColorSpecTest, hslHwbAndHueUnits)
{
    expectColor("hsl(120, 100%, 50%)", false, 0, 1, 0);
    expectColor("hsl(120deg 100% 50%)", false, 0, 1, 0);
    // Half a turn, 200 grad and pi rad are each 180 degrees, which is cyan. The last two get a
    // wider tolerance for their rounded conversion.
    expectColor("hsl(0.5turn 100% 50%)", false, 0, 1, 1);
    expectColor("hsl(200grad 100% 50%)", false, 0, 1, 1, 1, 1e-5f);
    expectColor("hsl(3.14159265rad 100% 50%)", false, 0, 1, 1, 1, 1e-5f);
    EXPECT_FALSE(parse("hsl(120, 100, 50)", false).ok);
    EXPECT_FALSE(parse("hsl(,120, 100%, 50%)", false).ok);
    // hsla accepts plain fractions, 1 and 0.5 for 100% and 50%, where hsl above refuses plain
    // numbers. It also insists on an alpha, as the next case shows.
    expectColor("hsla(120 1 0.5, 0.5)", true, 0, 1, 0, 0.5f);
    EXPECT_FALSE(parse("hsla(120, 100%, 50%)", true).ok);
    expectColor("hwb(0 0% 0%)", false, 1, 0, 0);
    // Whiteness and blackness add up to 120%, so they are scaled to fit: 0.6 / 1.2 gives a grey of
    // 0.5 and the hue drops out.
    expectColor("hwb(0 60% 60% / 0.5)", true, 0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(parse("hwb(0 60 60)", false).ok);
}

TEST_F(ColorSpecTest, labFamilyPercentagesScaleToTheirReferences)
{
    ColorSpec::setRenderingMode(scRGB, Gamma, 400);
    const Parsed a = parse("lab(50% 0 0)", false), b = parse("lab(50 0 0)", false);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.color[1], b.color[1]);
    // A chroma of 100% stands for 150 in lch, while a lightness of 50% is simply 50.
    const Parsed c = parse("lch(50 100% 0)", false), d = parse("lch(50 150 0)", false);
    ASSERT_TRUE(c.ok && d.ok);
    EXPECT_NEAR(c.color[0], d.color[0], 1e-6);
    EXPECT_TRUE(parse("lch(50 10, 90deg)", false).ok); // a hue may follow a comma
    EXPECT_FALSE(parse("lab(50, 0, 0)", false).ok);
    EXPECT_TRUE(parse("oklab(0.5 0.1 -0.1)", false).ok);
    EXPECT_TRUE(parse("oklch(50% 50% 30 / 1)", true).ok);
    EXPECT_FALSE(parse("oklch(50% 50% 30 / 1)", false).ok);
}

TEST_F(ColorSpecTest, colourFunctionSpacesAreCaseFoldedButTheFunctionIsNot)
{
    // Only the space name inside color() ignores case. P3 red lies outside sRGB, so its red
    // channel exceeds 1.
    const Parsed a = parse("color(DISPLAY-P3 1 0 0)", false), b = parse("color(display-p3 1 0 0)", false);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.color[0], b.color[0]);
    EXPECT_GT(a.color[0], 1.f);
    EXPECT_FALSE(parse("COLOR(display-p3 1 0 0)", false).ok);
    EXPECT_FALSE(parse("color(p3 1 0 0)", false).ok);
    EXPECT_FALSE(parse("color(srgb 1, 0, 0)", false).ok);
    for (const char* space : {"srgb", "srgb-linear", "display-p3", "a98-rgb", "prophoto-rgb", "rec2020", "xyz",
                              "xyz-d50", "xyz-d65", "rec2100-pq", "rec2100-hlg", "jzazbz", "ictcp"}) {
        const std::string text = std::string("color(") + space + " 0.5 0 0)";
        EXPECT_TRUE(parse(text.c_str(), false).ok) << text;
    }
    EXPECT_TRUE(parse("color(jzczhz 0.01 0.01, 90deg)", false).ok);
    expectColor("color(srgb 100% 50% 0% / 25%)", true, 1, 0.5f, 0, 0.25f);
}

TEST_F(ColorSpecTest, keywordsAndTransparent)
{
    expectColor("white", false, kFull, kFull, kFull);
    // The constant is exactly 1, whereas the parsed keyword goes through the 8-bit scale and gives
    // kFull.
    EXPECT_EQ(ColorSpec::white[0], 1.f);
    expectColor("transparent", true, 0, 0, 0, 0);
    EXPECT_FALSE(parse("transparent", false).ok);
    EXPECT_FALSE(parse("rebeccapurple", false).ok);
    EXPECT_FALSE(parse("", false).ok);
    const Parsed bad = parse("nosuchcolour", true);
    EXPECT_FALSE(bad.ok);
    // An unknown name still overwrites both outputs, with black and full opacity, so a caller who
    // wants to keep the old colour must save it before parsing.
    EXPECT_EQ(bad.color[0], 0.f);
    EXPECT_EQ(bad.alpha, 1.f);
    // Trailing text makes parse return false although red has already been stored; the return
    // value alone tells whether the whole text was valid.
    const Parsed trailing = parse("red x", false);
    EXPECT_FALSE(trailing.ok);
    EXPECT_NEAR(trailing.color[0], kFull, 1e-7); // the readable colour stays
}

TEST_F(ColorSpecTest, unparseRoundsInSinglePrecisionAndWritesCLocaleNumbers)
{
    const ColorSpec c(1, 0.5f, 0);
    // 0.5 * 255 is 127.5, which rounds up to 128, or 0x80.
    EXPECT_EQ(c.unparse(1), "#ff8000");
    EXPECT_EQ(c.unparse(0.25f), "rgba(255, 128, 0, 0.250)");
    EXPECT_EQ(c.unparse(0), "rgba(255, 128, 0, 0)");
    // Output is clamped: 2 becomes ff and -1 becomes 00. The last channel, 0.00196 * 255 = 0.4998,
    // falls just short of rounding up to 1.
    EXPECT_EQ(ColorSpec(2, -1, 0.00196f).unparse(1), "#ff0000");
    ColorSpec round;
    ASSERT_TRUE(round.parse("#7f8081", nullptr));
    EXPECT_EQ(round.unparse(1), "#7f8081");
}

TEST_F(ColorSpecTest, unparseInWideModesWritesTheModesSpaceAndParsesBack)
{
    struct Case {
        RenderingMode mode;
        HDRMode hdr;
        const char* prefix;
    } cases[] = {{DisplayP3, Gamma, "color(display-p3 "},
                 {Rec2020, Gamma, "color(rec2020 "},
                 {Rec2020, PQ, "color(rec2100-pq "},
                 {Rec2020, HLG, "color(rec2100-hlg "},
                 {scRGB, Gamma, "color(srgb-linear "}};
    for (const Case& c : cases) {
        ColorSpec::setRenderingMode(c.mode, c.hdr, 400);
        ColorSpec orange;
        ASSERT_TRUE(orange.parse("rgb(255 128 0)", nullptr));
        const std::string text = orange.unparse(0.5f);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_NE(text.find(" / 0.500)"), std::string::npos) << text;
        ColorSpec back;
        float alpha = 0;
        ASSERT_TRUE(back.parse(text.c_str(), &alpha)) << text;
        // The allowed error grows with the channel value, because the text holds a limited number
        // of decimals.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], orange[i], 0.01f * (1 + orange[i])) << text;
        // The searched text has five characters, so a match at size - 5 means that the string ends
        // with it and that a zero alpha is written without decimals.
        EXPECT_EQ(orange.unparse(0).find(" / 0)"), orange.unparse(0).size() - 5);
    }
}

TEST_F(ColorSpecTest, targetSpaceBelongsToTheThreadAndCachesOneParserPerSpace)
{
    ColorSpec::setRenderingMode(scRGB, Gamma, 400);
    ColorSpec a;
    ASSERT_TRUE(a.parse("#808080", nullptr));
    // 128 / 255 is about 0.502 as encoded sRGB and 0.2159 in linear light, which shows that
    // hexadecimal colours are converted too.
    EXPECT_NEAR(a[0], 0.2158605f, 1e-5); // linear
    ASSERT_TRUE(a.parse("hsl(0 0% 50%)", nullptr));
    ASSERT_TRUE(a.parse("hsl(10 50% 50%)", nullptr));
    // One parser for the hexadecimal sRGB colour and one for HSL; the second hsl text reuses the
    // latter.
    EXPECT_EQ(ColorSpec::targetSpace()->parsers.size(), 2u);
    std::thread t([] {
        // A new thread starts without a target space, whatever the main thread has set, so a
        // worker that needs another mode must set it itself.
        EXPECT_EQ(ColorSpec::targetSpace(), nullptr);
        ColorSpec b;
        ASSERT_TRUE(b.parse("#808080", nullptr)); // no target space: converted as sRGB
        EXPECT_NEAR(b[0], 128 * 0.0039215684f, 1e-7);
        EXPECT_EQ(b.unparse(1), "#808080");
    });
    t.join();
    // The other thread's parsing must have left this thread's mode alone.
    EXPECT_EQ(ColorSpec::targetSpace()->renderingMode, scRGB);
    EXPECT_NEAR(ColorSpec::from(0xFF0000)[0], 1.f, 1e-6);
}

TEST_F(ColorSpecTest, transparentColourStatesAndAddition)
{
    TransparentColorSpec t;
    EXPECT_TRUE(t.parse("transparent"));
    EXPECT_EQ(t.state, TransparentColorSpec::Transparent);
    // Only the lower-case word selects Transparent. With a capital it still parses successfully
    // but gives NoColor, so the state has to be checked as well as the return value.
    EXPECT_TRUE(t.parse("Transparent"));
    EXPECT_EQ(t.state, TransparentColorSpec::NoColor);
    EXPECT_TRUE(t.parse("#010203"));
    EXPECT_EQ(t.state, TransparentColorSpec::Color);

    TransparentColorSpec sum;
    TransparentColorSpec tr;
    tr.state = TransparentColorSpec::Transparent;
    // Addition ranks the states: Transparent replaces the initial state, a colour replaces
    // Transparent, and adding Transparent to a colour changes nothing. Two colours are summed by
    // channel, hence the doubled red below.
    sum += tr;
    EXPECT_EQ(sum.state, TransparentColorSpec::Transparent);
    sum += t;
    EXPECT_EQ(sum.state, TransparentColorSpec::Color);
    sum += t;
    EXPECT_FLOAT_EQ(sum.color[0], 2 * t.color[0]);
    sum += tr;
    EXPECT_EQ(sum.state, TransparentColorSpec::Color);
}

} // namespace
