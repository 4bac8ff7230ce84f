// The Retry-After wait from arbitrary header text: always within the bounds.
#include "updater/Limits.h"
#include "updater/Logger.h"
#include "updater/downloader/RetryWait.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    updater::Logger::instance().setStderr(false);
    std::string header(reinterpret_cast<const char*>(data), size);
    long long w = updater::boundedRetryWait(updater::retryAfterSeconds(header, 1700000000));
    if (w < 1 || w > updater::kMaxRetryWaitSeconds)
        __builtin_trap();
    return 0;
}
