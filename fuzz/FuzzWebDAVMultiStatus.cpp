// WebDAV multistatus bodies as a server sends them, read into a property map against a store base
// (the first byte: against the requested store URI, or against no request at all). Every path read
// must stay a safe relative path under the store.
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
    if (size == 0)
        return 0;
    static const URI base = URI::fromString("http://127.0.0.1:8080/dav/store/");
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    ResourceManager::MapSrcProperties map;
    WebDAVManager::parseMultiStatus(body, map, base, (data[0] & 1) ? URI() : base);
    for (const auto& entry : map) {
        const URI::Path& p = entry.first;
        if (p.isAbsolute() || p.contains("..") || !p.isSafeFileName())
            std::abort();
    }
    return 0;
}
