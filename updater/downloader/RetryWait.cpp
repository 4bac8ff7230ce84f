#include "updater/downloader/RetryWait.h"

#include "updater/Limits.h"
#include "updater/Logger.h"

#include <ne_dates.h>

namespace updater {

long long retryAfterSeconds(const std::string& header, time_t now)
{
    if (header.empty())
        return 0;
    bool digits = true;
    for (char c : header)
        if (c < '0' || c > '9')
            digits = false;
    if (digits) {
        // A number beyond any sane wait is capped like any large value, never wrapped.
        long long v = 0;
        for (char c : header) {
            v = v * 10 + (c - '0');
            if (v > kMaxRetryWaitSeconds) {
                v = kMaxRetryWaitSeconds + 1;
                break;
            }
        }
        return v;
    }
    time_t when = ne_httpdate_parse(header.c_str());
    if (when == static_cast<time_t>(-1)) {
        logMessage(WARNING, "ignoring invalid Retry-After header '%s'", header.c_str());
        return 0;
    }
    if (now == static_cast<time_t>(-1) || when <= now) {
        logMessage(DEBUG, "the Retry-After header value '%s' is in the past", header.c_str());
        return 0;
    }
    return static_cast<long long>(when - now);
}

long long boundedRetryWait(long long seconds)
{
    if (seconds <= 0)
        return kDefaultRetryWaitSeconds;
    if (seconds > kMaxRetryWaitSeconds)
        return kMaxRetryWaitSeconds;
    return seconds;
}

} // namespace updater
