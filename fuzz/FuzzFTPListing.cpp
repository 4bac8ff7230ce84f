// What an FTP server sends the FTP store to read: MLSD listings and FEAT reply lines; any bytes.
#include "device/resac/ResourceManager.h"
#include "device/resac/ftp/FTPManager.h"
#include "utils/XMLNamespaces.h"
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
    std::string text(reinterpret_cast<const char*>(data), size);
    URI::Path listed("d", true);
    listed.setAbsolute(false);
    ResourceManager::MapSrcProperties result;
    LstXMLName names;
    if (size > 0 && (data[0] & 1))
        names.push_back(XMLName(ResourceManager::GetContentLength, XMLNamespaces::WEBDAV));
    FTPManager::parseMLSD(text, listed, names, result);
    if (!result.count(listed))
        std::abort(); // the listed folder is always reported
    for (const auto& entry : result) {
        if (!entry.first.beginsWith(listed) || entry.first.numSegments() > listed.numSegments() + 1)
            std::abort(); // nothing lands outside the folder or deeper than one level
        for (const std::string& s : entry.first.getSegments())
            if (s == ".." || s == "." || s.find('/') != std::string::npos || s.find('\0') != std::string::npos)
                std::abort();
    }
    FTPManager::Features features;
    FTPManager::parseFeatureLine(text, features);
    return 0;
}
