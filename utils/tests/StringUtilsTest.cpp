#include "utils/StringUtils.h"

#include "utils/tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <map>

namespace {

std::string viaStrvfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string viaStrvfmt(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = strvfmt(format, args);
    va_end(args);
    return s;
}

} // namespace

TEST(StringUtilsTest, formatsTextsAroundTheFirstBufferSize)
{
    for (size_t len : {0u, 1u, 511u, 512u, 513u, 10000u}) {
        std::string body(len, 'x');
        EXPECT_EQ(strfmt("%s", body.c_str()), body) << len;
        EXPECT_EQ(viaStrvfmt("<%s|%d>", body.c_str(), 7), "<" + body + "|7>") << len;
    }
    EXPECT_EQ(strfmt("a%cb", 0), "a"); // a NUL ends the text
    EXPECT_EQ(strfmt("%05.1f/%u/%s", 2.25, 42u, "z"), "002.2/42/z");
}

TEST(StringUtilsTest, trimsWhiteSpaceBytes)
{
    struct Case {
        std::string in, trim, trimNL, strip;
    } cases[] = {
        {"  a b  ", "a b", "  a b", "a b"},
        {"\t", "", "", ""},
        {"", "", "", ""},
        {std::string("x\xC3\xA9"), "x\xC3\xA9", "x\xC3\xA9", "x\xC3\xA9"},
        {std::string("\0\x01 a\x7F", 5), "a\x7F", std::string("\0\x01 a\x7F", 5), "a\x7F"},
        {"\n  abc \r\n", "abc", "  abc", "abc"},
        {"\r\n\n \tx\n y\n", "x\n y", " \tx\n y", "x y"},
        {" a \t\n b ", "a \t\n b", " a \t\n b", "a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim(c.in), c.trim) << c.in;
        EXPECT_EQ(trimNL(c.in), c.trimNL) << c.in;
        EXPECT_EQ(trimAndStrip(c.in), c.strip) << c.in;
    }
    EXPECT_TRUE(isWhiteSpace(""));
    EXPECT_TRUE(isWhiteSpace(std::string(" \t\r\n\0", 5)));
    EXPECT_FALSE(isWhiteSpace(" \x7F"));
    EXPECT_FALSE(isWhiteSpace("\xC2\xA0")); // no-break space is not white space here
}

TEST(StringUtilsTest, splitKeepsEveryPieceInEachContainer)
{
    std::vector<std::string> v{"stale"};
    split("", v, ',');
    EXPECT_TRUE(v.empty());
    split(",", v, ',');
    EXPECT_EQ(v, (std::vector<std::string>{"", ""}));
    split("a,,b,", v, ',');
    EXPECT_EQ(v, (std::vector<std::string>{"a", "", "b", ""}));
    split(" a , b", v, ',', true);
    EXPECT_EQ(v, (std::vector<std::string>{"a", "b"}));
    split(" a , b", v, ',');
    EXPECT_EQ(v, (std::vector<std::string>{" a ", " b"}));

    std::list<std::string> l;
    split("1;2", l, ';');
    EXPECT_EQ(l, (std::list<std::string>{"1", "2"}));

    std::forward_list<std::string> f;
    split("1,2,3", f, ',');
    EXPECT_EQ(f, (std::forward_list<std::string>{"3", "2", "1"}));

    std::set<std::string> s;
    split("x,x,y", s, ',');
    EXPECT_EQ(s, (std::set<std::string>{"x", "y"}));
}

TEST(StringUtilsTest, joinPutsTheSeparatorBetweenElements)
{
    EXPECT_EQ(join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join(std::list<std::string>{"only"}, ", "), "only");
    EXPECT_EQ(join(std::forward_list<std::string>{}, ","), "");
    EXPECT_EQ(join(std::vector<std::string>{"", ""}, ""), "");
    EXPECT_EQ(join(std::vector<std::string>{"", ""}, "-"), "-");
    // split and join are inverse for any text and separator
    std::vector<std::string> parts;
    split("a,,b,", parts, ',');
    EXPECT_EQ(join(parts, ","), "a,,b,");
}

TEST(StringUtilsTest, hexDecodingIsAllOrNothing)
{
    EXPECT_EQ(fromBase16("0aFF"), (std::vector<unsigned char>{0x0A, 0xFF}));
    EXPECT_EQ(fromBase16(""), std::vector<unsigned char>{});
    EXPECT_TRUE(fromBase16("0g").empty());
    EXPECT_TRUE(fromBase16("abc").empty());
    EXPECT_TRUE(fromBase16("00 1").empty());
    EXPECT_TRUE(fromBase16("0011zz").empty());

    const unsigned char digest[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(toBase16(digest), "000fa0ff");
    std::array<unsigned char, 2> a{0xDE, 0xAD};
    EXPECT_EQ(toBase16(a), "dead");
    EXPECT_EQ(fromBase16(toBase16(digest)), std::vector<unsigned char>(digest, digest + 4));
}

TEST(StringUtilsTest, hexValueReadsOneDigitOfEitherCase)
{
    const std::string digits = "0123456789abcdef";
    for (size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(hexValue(digits[i]), static_cast<int>(i));
        EXPECT_EQ(hexValue(static_cast<char>(std::toupper(digits[i]))), static_cast<int>(i));
    }
    for (int c = -128; c < 128; ++c) {
        if (digits.find(static_cast<char>(std::tolower(static_cast<unsigned char>(c)))) == std::string::npos) {
            EXPECT_EQ(hexValue(static_cast<char>(c)), -1) << c;
        }
    }
}

TEST(StringUtilsTest, numberParsingNeedsTheWholeString)
{
    struct Case {
        std::string in;
        bool okDouble;
        double d;
        bool okFloat;
    } cases[] = {
        {"1.5", true, 1.5, true},
        {" 1.5", true, 1.5, true},
        {"1.5 ", false, 0, false},
        {"", false, 0, false},
        {"x", false, 0, false},
        {"2.5", true, 2.5, true},
        {"0", true, 0, false},
        {"-1", true, -1, false},
        {"1e-40", true, 1e-40, false},
        {"1.1754943508222875e-38", true, 1.1754943508222875e-38, true},
        {"3.4028234663852886e38", true, 3.4028234663852886e38, true},
        {"3.5e38", true, 3.5e38, false},
        {"inf", true, HUGE_VAL, false},
        {std::string("1\0", 2), false, 0, false},
    };
    for (const Case& c : cases) {
        double d = 99;
        EXPECT_EQ(from_string(c.in, d), c.okDouble) << c.in;
        EXPECT_EQ(d, c.d) << c.in;
        float f = 99;
        EXPECT_EQ(from_string(c.in, f), c.okFloat) << c.in;
        EXPECT_EQ(f, c.okFloat ? static_cast<float>(c.d) : 0.0f) << c.in;
    }
    double d = 99;
    EXPECT_TRUE(from_string("nan", d));
    EXPECT_TRUE(std::isnan(d));
    float f = 99;
    EXPECT_FALSE(from_string("nan", f));
    EXPECT_EQ(f, 0.0f);
}

TEST(StringUtilsTest, caseMappingAndCaseInsensitiveOrder)
{
    const std::locale& c = std::locale::classic();
    EXPECT_EQ(toupper("abc\xC3\xA9z", c), "ABC\xC3\xA9Z");
    EXPECT_EQ(tolower("ABC\xC3\x89", c), "abc\xC3\x89");
    EXPECT_TRUE(equalsUpCase("Key", "kEY", c));
    EXPECT_FALSE(equalsUpCase("Key", "Keys", c));
    EXPECT_TRUE(equalsLowCase("MiXeD", "mixed", c));
    EXPECT_FALSE(equalsLowCase("a", "b", c));

    StringCompareNoCase less(c);
    EXPECT_TRUE(less("abc", "ABD"));
    EXPECT_FALSE(less("ABD", "abc"));
    EXPECT_FALSE(less("Key", "KEY"));
    EXPECT_FALSE(less("KEY", "Key"));
    EXPECT_TRUE(less("ab", "ABC"));     // a prefix sorts first
    EXPECT_TRUE(less("\xC3\xA9", "A")); // bytes from 128 up sort before ASCII
    std::map<std::string, int, StringCompareNoCase> m(less);
    m["Content-Type"] = 1;
    m["content-type"] = 2;
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m["CONTENT-TYPE"], 2);
}

TEST(StringUtilsTest, errorTextsComeFromTheCLibrary)
{
    EXPECT_EQ(stringerror(EACCES), "Permission denied");
    EXPECT_EQ(stringerror(ENOENT), "No such file or directory");
    EXPECT_FALSE(stringerror(123456).empty());
}

TEST(StringUtilsTest, anEncodingErrorEndsFormattingAtOnce)
{
    // In the C locale "é" has no multibyte form: the formatter fails the same way at every size.
    const char* old = setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    setlocale(LC_ALL, "C");
    std::string s = strfmt("%ls", L"caf\u00e9");
    std::string t = strfmt("ab%lsyz", L"\u00e9");
    setlocale(LC_ALL, saved.c_str());
    EXPECT_LE(s.size(), 3u);
    EXPECT_EQ(std::string("caf").compare(0, s.size(), s), 0) << s;
    EXPECT_LE(t.size(), 2u);
    EXPECT_EQ(strfmt("%s", "still fine"), "still fine");
}

TEST(StringUtilsTest, numbersReadTheSameUnderADecimalCommaLocale)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    } const cases[] = {
        {"1.5", true, 1.5}, {" 2.25", true, 2.25}, {"1,5", false, 0}, {"-0.125e2", true, -12.5}, {"3.", true, 3},
    };
    CommaLocale comma;
    QOV_REQUIRE_COMMA_LOCALE(comma);
    for (const Case& c : cases) {
        double d = -1;
        EXPECT_EQ(from_string(c.text, d), c.ok) << c.text;
        EXPECT_EQ(d, c.value) << c.text;
    }
    float f = 0;
    EXPECT_TRUE(from_string("2.5", f));
    EXPECT_EQ(f, 2.5f);
    char* end = nullptr;
    const char* text = "0.75x";
    EXPECT_EQ(strtodC(text, &end), 0.75);
    EXPECT_EQ(end, text + 4);
}
