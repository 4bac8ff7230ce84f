/*
 * Parses HTTP dates into nanoseconds since the epoch and writes such values back as RFC 822 and
 * ISO 8601 text, mostly around one instant that each accepted form must reach.
 */
#include "device/svglib/smil/UTCClockValue.h"

#include <gtest/gtest.h>

using svg::UTCClockValue;

namespace {

constexpr int64_t kSunday1994 = 784111777LL * 1000000000; // Sun, 06 Nov 1994 08:49:37 GMT

} // namespace

TEST(UTCClockValueTest, parsesTheThreeHttpDateForms)
{
    EXPECT_EQ(UTCClockValue::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT").count(), kSunday1994);
    EXPECT_EQ(UTCClockValue::parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT").count(), kSunday1994);
    EXPECT_EQ(UTCClockValue::parse_http_date("Sun Nov  6 08:49:37 1994").count(), kSunday1994);
    // Text that does not parse gives 0 and raises no error.
    EXPECT_EQ(UTCClockValue::parse_http_date("yesterday").count(), 0);
    EXPECT_EQ(UTCClockValue::parse_http_date("").count(), 0);
    EXPECT_FALSE(UTCClockValue::parse_http_date("Sun, 32 Nov 1994 08:49:37 GMT").isSet());
}

TEST(UTCClockValueTest, writesRfc822AndIso8601)
{
    // The added fraction shows truncation: 250999999 ns is written as .250, not .251, and is
    // dropped where the format has whole seconds.
    UTCClockValue t(kSunday1994 + 250999999);
    EXPECT_EQ(t.get_as_rfc822_date(), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(t.get_as_iso8601_date(), "1994-11-06T08:49:37Z");
    EXPECT_EQ(t.get_as_iso8601_date_with_ms(), "1994-11-06T08:49:37.250Z");
    EXPECT_EQ(UTCClockValue(int64_t(1709294405) * 1000000000).get_as_iso8601_date(), "2024-03-01T12:00:05Z");
    EXPECT_EQ(UTCClockValue::parse_http_date(t.get_as_rfc822_date()).count(), kSunday1994);
}

TEST(UTCClockValueTest, nowIsAfter2020AndOrdered)
{
    UTCClockValue a = UTCClockValue::now();
    EXPECT_GT(a.count(), 1577836800LL * 1000000000);
    // Two readings may be equal, so the order is checked with less-or-equal.
    EXPECT_LE(a, UTCClockValue::now());
}
