// The one-status summary of a WebDAV multistatus body, as COPY, MOVE, DELETE, MKCOL, PROPPATCH and
// PUT answers are judged: any bytes, any status lines.
#include "device/resac/ResourceManager.h"
#include "device/resac/webdav/WebDAVManager.h"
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
    int summary = WebDAVManager::parseMultiStatus(std::string(reinterpret_cast<const char*>(data), size));
    if (summary < 0 || summary > 999)
        std::abort();
    return 0;
}
