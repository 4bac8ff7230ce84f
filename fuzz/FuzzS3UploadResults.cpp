// The S3 upload result documents as a service answers them (the first byte picks the reader):
// ListMultipartUploads pages, InitiateMultipartUpload, CompleteMultipartUpload and ListParts
// results, Error documents among them. Every upload read must sit at a safe path below the
// bucket folder with an id, and every listed part must have a number and a size.
#include "device/resac/ResourceManager.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/S3BucketManager.h"
#include "utils/XMLUtils.h"

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <list>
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
    static const URI base = URI::fromString("s3://media/shows/");
    static S3BucketManager store(nullptr, base, base, URI(), -1);
    static HttpRequestSimple request(URI::fromString("https://media.s3.dualstack.eu-west-1.localhost/shows/a?uploads"),
                                     URI(), -1, nullptr, nullptr);
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 4) {
        case 0: {
            S3BucketManager::UploadsByPath uploads;
            std::string keyMarker, uploadIdMarker;
            store.parseListMultipartUploadsResult(&request, body, uploads, keyMarker, uploadIdMarker);
            if (keyMarker.empty() != uploadIdMarker.empty())
                std::abort();
            for (const auto& [path, list] : uploads) {
                if (path.isAbsolute() || path.contains("..") || path.contains(".") || list.empty() ||
                    !path.isSafeFileName())
                    std::abort();
                for (const auto& u : list)
                    if (u.uploadId.empty())
                        std::abort();
            }
            break;
        }
        case 1: {
            std::string id;
            S3BucketManager::parseInitiateMultipartUploadResult(&request, body, id);
            if (id.empty())
                std::abort();
            break;
        }
        case 2: {
            std::string etag;
            S3BucketManager::parseCompleteMultipartUploadResult(&request, body, etag);
            if (etag.empty())
                std::abort();
            break;
        }
        default: {
            std::list<S3BucketManager::PartInfo> parts;
            std::string marker;
            S3BucketManager::parseListPartsResult(&request, body, parts, marker);
            for (const auto& p : parts)
                if (p.partNumber == 0 || p.size <= 0)
                    std::abort();
            break;
        }
        }
    } catch (const std::exception&) {
        // Refused documents are answers too.
    }
    return 0;
}
