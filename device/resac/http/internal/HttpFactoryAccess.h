// What the HTTP client asks of the resource factory, in one place: identity, transfer limits, clock,
// redirect cache, proxy, credentials, cloud authorisation, cookies and the network log. Every
// function accepts a null factory and then answers "nothing" (no proxy, no credentials, log off).
#pragma once

#include "device/resac/credentials/Credentials.h"
#include "utils/URI.h"

#include <cstdint>
#include <memory>
#include <string>

class ResourceFactory;
class HttpLogEntry;

namespace httpfactory {

struct Identity {
    std::string serial;
    std::string version;
    std::string firmware;
};

Identity identity(ResourceFactory* factory);
const std::string& defaultUserAgent();
int lowSpeedTime(ResourceFactory* factory);   // seconds
int connectTimeout(ResourceFactory* factory); // seconds
int transferTimeout(ResourceFactory* factory); // seconds a blocking request may take in all
// The factory is closing: a blocking transfer in progress gives up.
bool closing(ResourceFactory* factory);
bool verifyCertificates(ResourceFactory* factory);
// The configuration says not to trust the default certificate authorities.
bool distrustDefaultCAs(ResourceFactory* factory);
int64_t now(ResourceFactory* factory); // factory clock, UTC ns

bool getCachedRedirect(ResourceFactory* factory, const URI& uri, URI& target, bool& toGet);
void setCachedRedirect(ResourceFactory* factory, const URI& source, const URI& target, bool permanent, bool toGet,
                       int64_t durationUs);

bool getProxyForURI(ResourceFactory* factory, const URI::Origin& destination, URI::Origin& proxy, std::string& user,
                    std::string& password);
Credentials::Ptr getCredentials(ResourceFactory* factory, Credentials::Type type, const URI& uri);

// Cloud authorisation; false when the URI needs none. May rewrite uri and userInfo.
bool authorizeRequest(ResourceFactory* factory, const std::string& method, URI& uri, std::string& userInfo,
                      std::string& authorization, bool renew, const std::string& contentType, const std::string& body);
// The configured API key of a cloud endpoint that covers uri; empty when none.
std::string apiKeyFor(ResourceFactory* factory, const URI& uri);

std::string getCookies(ResourceFactory* factory, const URI& uri);
void setCookies(ResourceFactory* factory, const std::string& setCookie, const URI& uri);

bool isNetworkLogEnabled(ResourceFactory* factory);
void addNetworkLogEntry(ResourceFactory* factory, std::shared_ptr<HttpLogEntry>&& entry);

} // namespace httpfactory
