#include "device/resac/logs/CacheLogEntry.h"

#include "device/resac/logs/internal/LogMasking.h"

#include "utils/JSON.h"

std::unique_ptr<JSON> CacheLogEntry::serialize() const
{
    JSON::Ptr o = JSON::Object();
    o->set("id", JSON::Number(static_cast<double>(id)));
    o->set("updated", JSON::Number(static_cast<double>(updated / 1000000)));
    o->set("url", JSON::String(logmask::forLog(url).toString()));
    o->set("version", JSON::Number(version));
    o->set("cachingTime", JSON::Number(static_cast<double>(cachingTime)));
    o->set("downloaded", JSON::Number(static_cast<double>(downloaded)));
    if (withByteRange)
        o->set("withByteRange", JSON::Boolean(true));
    if (!etag.empty())
        o->set("etag", JSON::String(etag));
    if (!contentType.empty())
        o->set("contentType", JSON::String(contentType));
    if (contentLength >= 0)
        o->set("contentLength", JSON::Number(static_cast<double>(contentLength)));
    if (lastChecked > 0)
        o->set("lastChecked", JSON::Number(static_cast<double>(lastChecked / 1000000)));
    if (lastModified > 0)
        o->set("lastMod", JSON::Number(static_cast<double>(lastModified / 1000000)));
    return o;
}
