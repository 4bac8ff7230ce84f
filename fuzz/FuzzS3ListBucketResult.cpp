// What an S3 endpoint sends the S3 store as one ListObjectsV2 page; any bytes.
#include "device/resac/ResourceManager.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/S3BucketManager.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLUtils.h"

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static S3BucketManager* store = [] {
        XMLUtils::init();
        ResourceManager::init();
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
        URI base = URI::fromString("s3://media/shows/");
        return new S3BucketManager(nullptr, base, base, URI(), -1);
    }();
    static HttpRequestSimple request(URI::fromString("https://media.s3.example/"), URI(), -1, nullptr, nullptr);
    std::string body(reinterpret_cast<const char*>(data), size);
    LstXMLName names;
    if (size > 0 && (data[0] & 1))
        names.push_back(XMLName(ResourceManager::GetContentLength, XMLNamespaces::WEBDAV));
    ResourceManager::MapSrcProperties result;
    std::string token = "stale";
    try {
        store->parseListBucketResult(&request, body, result, token, names, S3BucketManager::getPropSet(names));
    } catch (const std::exception&) {
        // refusals are fine; what was added before them is checked below
    }
    for (const auto& entry : result) {
        if (entry.first.isAbsolute())
            std::abort(); // results are relative to the folder
        for (const std::string& s : entry.first.getSegments())
            if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos ||
                s.find('\0') != std::string::npos)
                std::abort(); // no path that climbs or cannot name its key again
        for (const auto& [name, prop] : entry.second)
            if (prop.status != 200 && prop.status != 404)
                std::abort();
    }
    return 0;
}
