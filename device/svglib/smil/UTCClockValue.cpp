/*
 * Converts instants held in nanoseconds to and from date text. The HTTP and RFC 822 forms go
 * through APR, which counts microseconds, and the ISO 8601 forms through the C library's
 * broken-down UTC time. The formatters return an empty string when the conversion fails.
 */
#include "device/svglib/smil/UTCClockValue.h"

#include "utils/StringUtils.h"

#include <apr_date.h>
#include <apr_time.h>

#include <ctime>

std::atomic<int64_t> g_qwMonotonicToRealTimeOffsetNs{0};

namespace svg {

UTCClockValue UTCClockValue::now()
{
    return UTCClockValue(std::chrono::duration_cast<svg::ticks>(std::chrono::system_clock::now().time_since_epoch()));
}

UTCClockValue UTCClockValue::parse_http_date(const std::string& text)
{
    apr_time_t t = apr_date_parse_http(text.c_str());
    // Microseconds to nanoseconds; APR's 0 for unreadable text stays 0 and so reads as unset.
    return UTCClockValue(static_cast<int64_t>(t) * 1000);
}

std::string UTCClockValue::get_as_rfc822_date() const
{
    char buf[APR_RFC822_DATE_LEN];
    if (apr_rfc822_date(buf, static_cast<apr_time_t>(ticks.count() / 1000)) != APR_SUCCESS)
        return std::string();
    return buf;
}

namespace {

bool breakDown(int64_t nanos, std::tm& tm)
{
    // Whole seconds only; the caller takes the milliseconds from the original count.
    time_t seconds = static_cast<time_t>(nanos / 1000000000);
    return gmtime_r(&seconds, &tm) != nullptr;
}

} // namespace

std::string UTCClockValue::get_as_iso8601_date() const
{
    std::tm tm{};
    if (!breakDown(ticks.count(), tm))
        return std::string();
    // The C library counts years from 1900 and months from 0.
    return strfmt("%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
}

std::string UTCClockValue::get_as_iso8601_date_with_ms() const
{
    std::tm tm{};
    if (!breakDown(ticks.count(), tm))
        return std::string();
    // The milliseconds within the second: 1250000000 ns is 1250 ms, which leaves 250.
    return strfmt("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, static_cast<int>(ticks.count() / 1000000 % 1000));
}

} // namespace svg
