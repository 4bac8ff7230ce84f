// The record readers of the local store's property databases: a "METADATA" value, property keys
// and values, and a stored text read back as XML character data; any bytes, as a damaged or
// foreign database holds them.
#include "device/resac/ResourceManager.h"
#include "device/resac/filestore/FileDAVManager.h"
#include "utils/XMLUtils.h"

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        XMLUtils::init();
        ResourceManager::init();
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)ready;
    const char* bytes = reinterpret_cast<const char*>(data);
    std::vector<std::string> namespaces;
    if (FileDAVManager::parseMetadata(bytes, size, namespaces) && namespaces.size() > 0xffff)
        std::abort();
    int index = 0;
    std::string name;
    FileDAVManager::parseKey(bytes, size, namespaces.size(), index, name);
    if (index >= static_cast<int>(namespaces.size()) || index < -1)
        std::abort();
    std::string text = FileDAVManager::parseValue(bytes, size);
    if (text.size() > size)
        std::abort();
    std::string back;
    FileDAVManager::readBackText(std::string(bytes, size), back);
    return 0;
}
