// The wait before a fetch is retried, from the Retry-After header of the last response. Pure
// computation; the sleeping is the fetcher's.
#pragma once

#include <ctime>
#include <string>

namespace updater {

// The seconds the header asks for (0 when it gives none usable, logging why), before the bounds.
long long retryAfterSeconds(const std::string& header, time_t now);
// The header's wait held within 1..kMaxRetryWaitSeconds: unusable values wait the default.
long long boundedRetryWait(long long seconds);

} // namespace updater
