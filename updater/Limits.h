// Bounds on what the updater accepts from outside: configuration, proxy and credentials files,
// identifier lines, downloads. One place, so tests and fuzz targets see the same numbers.
#pragma once

#include <cstddef>

namespace updater {

// Configuration, defaults, proxy and credentials files are read whole into memory.
constexpr size_t kMaxSettingsFileBytes = 1 << 20;
// Redirects followed within one download.
constexpr int kMaxRedirects = 5;
// Attempts of one fetch: the first and two retries.
constexpr int kMaxFetchRetries = 2;
// Longest wait a Retry-After header can ask for, and the wait when it gives none usable.
constexpr long kMaxRetryWaitSeconds = 300;
constexpr long kDefaultRetryWaitSeconds = 10;
constexpr long kRetryJitterSeconds = 5;
// One sleep step of a retry wait; each step that leaves time is logged.
constexpr long kRetrySleepStepSeconds = 60;
// neon read and connect timeouts.
constexpr int kReadTimeoutSeconds = 120;
constexpr int kConnectTimeoutSeconds = 180;

} // namespace updater
