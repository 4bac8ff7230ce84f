// What an S3 endpoint sends with a failing status: the error document the S3 store reads for its
// message; any bytes.
#include "device/resac/ResourceManager.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/S3BucketManager.h"
#include "utils/XMLUtils.h"

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        XMLUtils::init();
        ResourceManager::init();
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)ready;
    static HttpRequestSimple request(URI::fromString("https://media.s3.example/k"), URI(), -1, nullptr, nullptr);
    std::string body(reinterpret_cast<const char*>(data), size);
    // Every body ends in an error: a failing status is never taken for success.
    if (!S3BucketManager::getParseError(&request, body))
        std::abort();
    return 0;
}
