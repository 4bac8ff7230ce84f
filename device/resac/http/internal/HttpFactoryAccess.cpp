/*
 * Forwards each question of the HTTP client to the resource factory, its configuration, its cookie
 * jar or its cloud settings, and supplies the answer itself when the factory is null. Requests can
 * thus run without a factory, with fixed time limits and no stored state. The functions keep
 * nothing between calls. Those that return bool and fill references leave the outputs untouched
 * for a null factory, except that authorizeRequest first clears the authorization.
 */
#include "device/resac/http/internal/HttpFactoryAccess.h"

#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/ResourceFactory.h"

namespace httpfactory {

Identity identity(ResourceFactory* factory)
{
    if (!factory)
        return {};
    return {factory->serialNumber(), factory->version(), factory->firmwareVersion()};
}

const std::string& defaultUserAgent()
{
    return ResourceFactory::ms_strUserAgent;
}

int lowSpeedTime(ResourceFactory* factory)
{
    return factory ? factory->config()->lowSpeedTime : 30;
}

int connectTimeout(ResourceFactory* factory)
{
    return factory ? factory->config()->connectTimeout : 30;
}

int transferTimeout(ResourceFactory* factory)
{
    // The fallback comes from a default-constructed configuration, so it follows any change of the
    // default there.
    return factory ? factory->config()->transferTimeout : ResourceFactoryConfig().transferTimeout;
}

bool closing(ResourceFactory* factory)
{
    return factory && factory->closing();
}

bool verifyCertificates(ResourceFactory*)
{
    // The factory is not consulted: the answer is the same for every one, and no configuration
    // value turns the check off.
    return true;
}

bool distrustDefaultCAs(ResourceFactory* factory)
{
    return factory && factory->config()->noDefaultCA;
}

int64_t now(ResourceFactory* factory)
{
    return factory ? factory->getTime().count() : 0;
}

bool getCachedRedirect(ResourceFactory* factory, const URI& uri, URI& target, bool& toGet)
{
    // target and toGet mean something only after a true result.
    return factory && factory->getCachedRedirect(uri, target, toGet);
}

void setCachedRedirect(ResourceFactory* factory, const URI& source, const URI& target, bool permanent, bool toGet,
                       int64_t durationUs)
{
    if (factory)
        factory->setCachedRedirect(source, target, permanent, toGet, durationUs);
}

bool getProxyForURI(ResourceFactory* factory, const URI::Origin& destination, URI::Origin& proxy, std::string& user,
                    std::string& password)
{
    if (!factory)
        return false;
    // The factory's call also fills this argument; the HTTP client has no use for it, so it is
    // dropped here.
    std::string local;
    return factory->getProxyForURI(destination, proxy, local, &user, &password);
}

Credentials::Ptr getCredentials(ResourceFactory* factory, Credentials::Type type, const URI& uri)
{
    return factory ? factory->getCredentials(type, uri) : nullptr;
}

bool authorizeRequest(ResourceFactory* factory, const std::string& method, URI& uri, std::string& userInfo,
                      std::string& authorization, bool renew, const std::string& contentType, const std::string& body)
{
    // Cleared before the null check, so that a string reused from an earlier attempt cannot carry
    // its old value into this one.
    authorization.clear();
    if (!factory)
        return false;
    return factory->authorizeRequest(factory->getTime(), method, uri, userInfo, authorization, renew, contentType,
                                     body);
}

std::string apiKeyFor(ResourceFactory* factory, const URI& uri)
{
    return factory ? factory->cloudConfig().apiKeyFor(uri) : std::string();
}

// The jar counts in whole seconds of the factory clock.
std::string getCookies(ResourceFactory* factory, const URI& uri)
{
    if (!factory)
        return std::string();
    // The clock counts nanoseconds and the division drops the fraction: 1440938160500000000
    // becomes 1440938160. setCookies must use the same unit, or stored expiry times would not
    // compare with this one.
    return factory->cookieJar().getCookies(uri, factory->getTime().count() / 1000000000LL);
}

void setCookies(ResourceFactory* factory, const std::string& setCookie, const URI& uri)
{
    if (factory)
        factory->cookieJar().setCookies(uri, factory->getTime().count() / 1000000000LL, setCookie);
}

bool isNetworkLogEnabled(ResourceFactory* factory)
{
    return factory && factory->isNetworkLogEnabled();
}

void addNetworkLogEntry(ResourceFactory* factory, std::shared_ptr<HttpLogEntry>&& entry)
{
    // With a factory the entry is moved away and the caller's pointer is given up. Without one
    // nothing is moved: the caller still holds the entry, which must not be null because it is
    // called here.
    if (factory)
        factory->addNetworkLogEntry(std::move(entry));
    else
        entry->obfuscateCredentials();
}

} // namespace httpfactory
