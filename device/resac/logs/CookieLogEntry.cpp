#include "device/resac/logs/CookieLogEntry.h"

#include "utils/JSON.h"

std::unique_ptr<JSON> CookieLogEntry::serialize() const
{
    JSON::Ptr o = JSON::Object();
    o->set("updated", JSON::Number(static_cast<double>(updated / 1000000)));
    o->set("domain", JSON::String(domain));
    o->set("name", JSON::String(name));
    o->set("value", JSON::String(std::string(value.size(), '*')));
    o->set("engine", JSON::String(engine ? "HTML" : "SVG"));
    if (expires > 0)
        o->set("expires", JSON::Number(static_cast<double>(expires / 1000000)));
    if (!path.empty() && path != "/")
        o->set("path", JSON::String(path));
    if (hostOnly)
        o->set("hostOnly", JSON::Boolean(true));
    if (httpOnly)
        o->set("httpOnly", JSON::Boolean(true));
    if (secure)
        o->set("secure", JSON::Boolean(true));
    return o;
}
