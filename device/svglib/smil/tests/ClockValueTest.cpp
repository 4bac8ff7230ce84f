#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/internal/SmilLimits.h"

#include <gtest/gtest.h>

using svg::ClockValue;

namespace {

// Where clock values saturate: the bound on document times, in microseconds.
constexpr int64_t kMaxMicros = svg::smil_limits::kMaxTimeNanos / 1000;

struct ParseCase {
    const char* text;
    bool zeroAllowed;
    bool negativeAllowed;
    bool ok;
    int64_t micros; // stored value, checked whether or not the parse succeeds
};

const ParseCase kParseCases[] = {
    {"2.5s", false, false, true, 2500000},
    {"2.5", false, false, true, 2500000},
    {"2.", false, false, true, 2000000},
    {"2.s", false, false, true, 2000000},
    {"1:30", false, false, true, 90000000},
    {"01:02:03.5", false, false, true, 3723500000},
    {":30", false, false, true, 30000000},
    {"1:75:99", false, false, true, (3600 + 75 * 60 + 99) * 1000000LL},
    {"500ms", false, false, true, 500000},
    {"1.5min", false, false, true, 90000000},
    {"0.5h", false, false, true, 1800000000},
    {"1.23456789s", false, false, true, 1234567},
    {"0.1234567ms", false, false, true, 123},
    {"0.999999999999999999999999h", false, false, true, 3599999999},
    {"  -2s  ", false, true, true, -2000000},
    {"  -2s  ", false, false, false, -2000000},
    {"- 2s", false, true, true, -2000000},
    {"+3", false, false, true, 3000000},
    {"0", false, false, false, 0},
    {"0", true, false, true, 0},
    {"abc", true, true, false, 0},
    {"5 s", true, true, false, 5000000},    // the unit must follow the number directly
    {"5mi", true, true, false, 5000000},    // neither "ms" nor "min": the 'm' is left over
    {"1:30s", true, true, false, 90000000}, // a clock form takes no unit
    {"12 \t\r\n", false, false, true, 12000000},
    {"\v12", false, false, false, 0}, // only space, tab, LF and CR are white space
    // Numbers too long for 64 bits saturate at the latest document time instead of wrapping.
    {"666666666666666666661", false, false, true, kMaxMicros},
    {"666666666666666666661ms", false, false, true, kMaxMicros},
    {"-666666666666666666661s", false, true, true, -kMaxMicros},
    {"99999999999:00:00", false, false, true, kMaxMicros},
    {"9223372036854775807h", false, false, true, kMaxMicros},
    {"18446744073709551617s", false, false, true, kMaxMicros}, // 2^64 + 1
};

class ClockValueParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ClockValueParse, readsTextAndKeepsLeadingValidPart)
{
    const ParseCase& c = GetParam();
    ClockValue v;
    EXPECT_EQ(v.parse(c.text, c.zeroAllowed, c.negativeAllowed), c.ok) << c.text;
    EXPECT_EQ(v.kind, ClockValue::Resolved);
    EXPECT_EQ(v.ticks.count(), c.micros * 1000) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockValueParse, testing::ValuesIn(kParseCases));

} // namespace

TEST(ClockValueTest, keywordsSetOnlyTheKind)
{
    ClockValue v(svg::ticks(42));
    EXPECT_TRUE(v.parse("media", false, false));
    EXPECT_EQ(v.kind, ClockValue::Media);
    EXPECT_EQ(v.ticks.count(), 42);
    EXPECT_TRUE(v.parse("indefinite", false, false));
    EXPECT_EQ(v.kind, ClockValue::Indefinite);
    EXPECT_EQ(v.ticks.count(), 42);
    EXPECT_FALSE(v.parse(" media", true, true));
    EXPECT_EQ(v.kind, ClockValue::Resolved);
    EXPECT_FALSE(v.parse("unresolved", true, true));
}

TEST(ClockValueTest, embeddedNulIsLeftOver)
{
    ClockValue v;
    EXPECT_FALSE(v.parse(std::string("2s\0x", 4), true, true));
    EXPECT_EQ(v.ticks.count(), 2000000000);
}

TEST(ClockValueTest, parseQwordReportsScaleAndStopsAtNonDigit)
{
    const char* text = "0042x";
    const char* p = text;
    uint64_t scale = 0;
    EXPECT_EQ(svg::parseQword(p, &scale), 42);
    EXPECT_EQ(scale, 10000u);
    EXPECT_EQ(p, text + 4);
    EXPECT_EQ(svg::parseQword(p, &scale), 0);
    EXPECT_EQ(scale, 1u);
    EXPECT_EQ(p, text + 4);
}

TEST(ClockValueTest, parseClockValueStopsAfterTrailingWhiteSpace)
{
    const char* text = " 3s  ;";
    const char* p = text;
    EXPECT_EQ(svg::parseClockValue(p), 3000000);
    EXPECT_EQ(*p, ';');
}

namespace {

struct UnparseCase {
    ClockValue value;
    const char* format;
    const char* text;
};

constexpr svg::ticks us(int64_t n)
{
    return svg::ticks(n * 1000);
}

const UnparseCase kUnparseCases[] = {
    {ClockValue(us(1500000)), "s", "1.5s"},
    {ClockValue(us(1500000)), "", "1.5s"},
    {ClockValue(us(1500000)), "ms", "1500ms"},
    {ClockValue(us(1500000)), "hms", "0:00:01"},
    {ClockValue(us(1500000)), "hms.", "0:00:01.500"},
    {ClockValue(us(1500000)), "hms...", "0:00:01.500"},
    {ClockValue(us(3000000)), "hms...", "0:00:03"},
    {ClockValue(us(1999600)), "hms.", "0:00:02.000"},
    {ClockValue(us(1999600)), "hms...", "0:00:02"},
    {ClockValue(us(-250000)), "s", "-0.25s"},
    {ClockValue(us(1000)), "s", "0.001s"},
    {ClockValue(us(50000)), "s", "0.05s"},
    {ClockValue(us(1500)), "ms", "1.5ms"},
    {ClockValue(us(100000LL * 1000000)), "hms", "27:46:40"},
    {ClockValue(us(-3723000000)), "hms", "-1:02:03"},
    {ClockValue(svg::ticks(1999999)), "s", "0.001999s"}, // truncated to whole microseconds
    {ClockValue(us(1)), "bogus", "<invalid format>"},
    {ClockValue(ClockValue::Unresolved, svg::ticks(0)), "s", "unresolved"},
    {ClockValue(ClockValue::Media, svg::ticks(0)), "s", "media"},
    {ClockValue(ClockValue::Indefinite, svg::ticks(0)), "hms", "indefinite"},
    {ClockValue(static_cast<ClockValue::Kind>(7), svg::ticks(0)), "s", "<invalid value type>"},
};

class ClockValueUnparse : public testing::TestWithParam<UnparseCase> {};

TEST_P(ClockValueUnparse, writesFormat)
{
    EXPECT_EQ(GetParam().value.unparse(GetParam().format), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockValueUnparse, testing::ValuesIn(kUnparseCases));

} // namespace

TEST(ClockValueTest, unparseOfParseRoundTrips)
{
    for (const char* text : {"1.5s", "0.05s", "-12.000001s", "3600s", "0s"}) {
        ClockValue v;
        ASSERT_TRUE(v.parse(text, true, true)) << text;
        EXPECT_EQ(v.unparse("s"), text);
    }
}
