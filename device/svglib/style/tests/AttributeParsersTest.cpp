/*
 * Pins down what the attribute parsers accept, where they leave the cursor and what they do to the
 * output on failure. Outputs often start from a sentinel such as 7, -1 or junk, which shows
 * whether a failed call keeps, clears or defaults them. The parsers differ in this, so an
 * expectation from one test does not carry over to another parser.
 */
#include "device/svglib/style/AttributeParsers.h"

#include <cmath>

#include <gtest/gtest.h>

#include "device/svglib/dom/tests/CommaLocale.h"

using namespace svg;

namespace {

class AttributeParsersTest : public CommaLocaleTest {};

TEST_F(AttributeParsersTest, whiteSpaceIsExactlyTheFourXMLCharacters)
{
    for (char c : {' ', '\t', '\n', '\r'})
        EXPECT_TRUE(isWsp(c));
    // Because the terminator is not white space, a blank-skipping loop stops at the end of the
    // text without a length check.
    for (char c : {'\0', '\v', '\f', 'a', ','})
        EXPECT_FALSE(isWsp(c));
}

TEST_F(AttributeParsersTest, parseFloatReadsTheCGrammarAndSkipsBlanksAround)
{
    const char* text = "  12.5e1  x";
    const char* p = text;
    float v = 0;
    ASSERT_TRUE(parseFloat(p, v));
    EXPECT_FLOAT_EQ(v, 125.f);
    EXPECT_EQ(*p, 'x');

    p = "  x";
    // A failed read keeps the value, yet the cursor has already moved past the blanks to x.
    v = 7;
    EXPECT_FALSE(parseFloat(p, v));
    EXPECT_EQ(*p, 'x');
    EXPECT_EQ(v, 7.f);

    // The German decimal comma is not part of a number.
    p = "1,5";
    ASSERT_TRUE(parseFloat(p, v));
    EXPECT_EQ(v, 1.f);
    EXPECT_EQ(*p, ',');

    double d = 0;
    // Hexadecimal floats count as numbers: 1 times 2 to the power -2 is 0.25.
    p = "0x1p-2 ";
    ASSERT_TRUE(parseFloat(p, d));
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(*p, '\0');
}

TEST_F(AttributeParsersTest, wholeStringFloatNeedsEverythingConsumed)
{
    float v = 0;
    EXPECT_TRUE(parseFloat(std::string(" 3.25 "), v));
    EXPECT_EQ(v, 3.25f);
    v = 1;
    EXPECT_FALSE(parseFloat(std::string("3.25px"), v));
    EXPECT_EQ(v, 1.f);
}

TEST_F(AttributeParsersTest, parseIntSaturatesBeyondThirtyTwoBits)
{
    const char* p = " -42 ;";
    int v = 0;
    ASSERT_TRUE(parseInt(p, v));
    EXPECT_EQ(v, -42);
    EXPECT_EQ(*p, ';');
    // Too large for 32 bits, this still succeeds and yields the largest int.
    p = "99999999999";
    ASSERT_TRUE(parseInt(p, v));
    EXPECT_EQ(v, 2147483647);
}

TEST_F(AttributeParsersTest, doNotSkipSpacesAtEndStopsRightAfterTheNumber)
{
    const char* p = " 4.5  ";
    float v = 0;
    ASSERT_TRUE(parseFloatDoNotSkipSpacesAtEnd(p, v));
    EXPECT_EQ(v, 4.5f);
    EXPECT_STREQ(p, "  ");
}

TEST_F(AttributeParsersTest, commaWspSeparatesOnceAndNotOnTwoCommas)
{
    // Blanks alone are enough to separate, and at most one comma is taken, so ,,1 leaves ,1
    // unread.
    struct Case {
        const char* text;
        bool ok;
        const char* rest;
    } cases[] = {
        {",,1", true, ",1"}, {" , 1", true, "1"}, {"  1", true, "1"}, {", 1", true, "1"}, {"x", false, "x"},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        EXPECT_EQ(parseCommaWsp(p), c.ok) << c.text;
        EXPECT_STREQ(p, c.rest) << c.text;
    }
}

TEST_F(AttributeParsersTest, coordinatePairNeedsNoSeparatorAndLeavesOutputsOnFailure)
{
    float x = 0, y = 0;
    // The minus sign both ends the first number and starts the second.
    const char* p = "3-4";
    ASSERT_TRUE(parseCoordinatePair(p, &x, &y));
    EXPECT_EQ(x, 3.f);
    EXPECT_EQ(y, -4.f);
    EXPECT_EQ(*p, '\0');

    x = y = 9;
    // The first number parses, but x is stored only once y has parsed too; the cursor still
    // advances to z.
    p = "1 , z";
    EXPECT_FALSE(parseCoordinatePair(p, &x, &y));
    EXPECT_EQ(x, 9.f);
    EXPECT_EQ(y, 9.f);
    EXPECT_STREQ(p, "z");

    float c = 0;
    p = "2.5 ";
    ASSERT_TRUE(parseCoordinate(p, &c));
    EXPECT_EQ(c, 2.5f);
    EXPECT_STREQ(p, " ");
}

TEST_F(AttributeParsersTest, identifiersKeepALeadingCapitalAndStopAtALaterOne)
{
    // An escape of lower-case hex digits becomes a UTF-8 code point and swallows the blank after
    // it, so \66 ill gives fill. In \C3 the backslash only makes the C literal, and the blank
    // stays.
    struct Case {
        const char* text;
        bool ok;
        const char* ident;
        const char* rest;
    } cases[] = {
        {"Fill-rule", true, "Fill-rule", ""},
        {"fillRule", true, "fill", "Rule"},
        {"\\66 ill", true, "fill", ""},
        {"a\\.b", true, "a.b", ""},
        {"\\C3 x", true, "C3", " x"}, // upper-case hex digits are a literal escape
        {"-x", false, "", "-x"},
        {"9a", false, "", "9a"},
        {"a_b", true, "a", "_b"},
        {"\xc3\xa9t\xc3\xa9", true, "\xc3\xa9t\xc3\xa9", ""},
        {"\\e9 t", true, "\xc3\xa9t", ""},
        {"ab\\\x01", true, "ab", "\\\x01"},
        {"\xff", false, "", "\xff"},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        std::string out = "junk";
        EXPECT_EQ(parseIdent(p, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ident) << c.text;
        EXPECT_STREQ(p, c.rest) << c.text;
    }
}

TEST_F(AttributeParsersTest, idValuesEndAtDotsUnlessEscaped)
{
    // An unescaped dot or hyphen ends the id, which splits my\.id.begin into my.id and .begin. A
    // backslash with nothing after it is left unread.
    struct Case {
        const char* text;
        bool ok;
        const char* id;
        const char* rest;
    } cases[] = {
        {"my\\.id.begin", true, "my.id", ".begin"},
        {"a-b", true, "a", "-b"},
        {"_x1", true, "_x1", ""},
        {"1x", false, "", "1x"},
        {"ab\\", true, "ab", "\\"},
        {"\\", false, "", "\\"},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        std::string out = "junk";
        EXPECT_EQ(parseIdValue(p, out), c.ok) << c.text;
        EXPECT_EQ(out, c.id) << c.text;
        EXPECT_STREQ(p, c.rest) << c.text;
    }
}

TEST_F(AttributeParsersTest, funcIRIKeepsQuotesAndConsumesBlanks)
{
    std::string iri;
    EXPECT_TRUE(parseFuncXMLRI(std::string("  url( #grad )  "), iri));
    EXPECT_EQ(iri, "#grad");
    EXPECT_TRUE(parseFuncXMLRI(std::string("url('#a')"), iri));
    EXPECT_EQ(iri, "'#a'");
    const char* p = "url(#a b)";
    EXPECT_FALSE(parseFuncXMLRI(p, iri));
    EXPECT_EQ(iri, "#a"); // stored even though the ")" is missing
    // The function name is case-sensitive, and in the whole-string form only blanks may follow the
    // closing parenthesis.
    EXPECT_FALSE(parseFuncXMLRI(std::string("URL(#a)"), iri));
    EXPECT_FALSE(parseFuncXMLRI(std::string("url(#a) x"), iri));
}

TEST_F(AttributeParsersTest, parseNumberTakesPercentAfterBlanks)
{
    // Text after the percent sign is ignored, so 50%abc is 0.5.
    struct Case {
        const char* text;
        bool ok;
        float value;
    } cases[] = {{"50 %", true, 0.5f}, {"50%abc", true, 0.5f}, {"0.25", true, 0.25f}, {"x", false, -1.f}};
    for (const Case& c : cases) {
        float v = -1;
        EXPECT_EQ(ParseNumber()(c.text, v), c.ok) << c.text;
        EXPECT_FLOAT_EQ(v, c.value) << c.text;
    }
    int i = 5;
    // Unlike ParseNumber, which left v at -1 above, a failed ParseInteger overwrites the output
    // with 0.
    EXPECT_FALSE(ParseInteger()("x", i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(ParseInteger()("12.7", i));
    EXPECT_EQ(i, 12);
}

TEST_F(AttributeParsersTest, opacityIsClampedAndDefaultsToOne)
{
    // 150% is 1.5 before clamping. nan is accepted as a number and has to come out as 0, so the
    // order of comparisons in the clamp matters. Failure still stores 1.
    struct Case {
        const char* text;
        bool ok;
        float value;
    } cases[] = {{"150%", true, 1.f}, {"-2", true, 0.f}, {"0.5", true, 0.5f}, {"x", false, 1.f}, {"nan", true, 0.f}};
    for (const Case& c : cases) {
        float v = -1;
        EXPECT_EQ(ParseOpacityValue()(c.text, v), c.ok) << c.text;
        EXPECT_FLOAT_EQ(v, c.value) << c.text;
    }
}

TEST_F(AttributeParsersTest, soundLevelsArePercentOrDecibels)
{
    // Decibels convert as 10 to the power dB / 20, so -6 gives 0.501187. A bare number or a
    // lower-case db is refused, and the output then becomes 1.
    struct Case {
        const char* text;
        bool ok;
        float value;
    } cases[] = {{"-6dB", true, 0.50118721f}, {"50%", true, 0.5f}, {"0 dB", true, 1.f},
                 {"0.5", false, 1.f},         {"x", false, 1.f},   {"6 db", false, 1.f}};
    for (const Case& c : cases) {
        float v = -1;
        EXPECT_EQ(ParseSoundLevel()(c.text, v), c.ok) << c.text;
        EXPECT_NEAR(v, c.value, 1e-6) << c.text;
    }
}

} // namespace
