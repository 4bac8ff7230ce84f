// ResourceFactory: authorisation of requests to outside web APIs with OAuth tokens from the
// token service, and the account metadata in URIs.
#include "device/resac/http/AWSSigV4.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/calendar/ICalTime.h"
#include "device/resac/ResourceFactory.h"
#include "utils/JSON.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <cmath>
#include <regex>

namespace {

constexpr int64_t NS_PER_S = 1000000000LL;

const std::regex& cloudAccountPattern()
{
    static const std::regex re("oauth(1|2(?:\\+([A-Za-z0-9_&%-]+))?)\\.([A-Za-z0-9-]+)\\.([A-Za-z0-9-]+)\\."
                               "([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})",
                               std::regex::ECMAScript);
    return re;
}

struct Account {
    bool cloud = false;
    int version = 2;
    std::string service;
    std::string tokenParameter;
    std::string group4;
    std::string group5;
};

// Reads the account key (the text before the first comma of the account text).
bool parseAccount(const std::string& key, const std::map<std::string, ResourceFactory::AuthorizedServer>& servers,
                  const std::string& host, Account& out)
{
    std::smatch m;
    if (std::regex_match(key, m, cloudAccountPattern())) {
        out.cloud = true;
        out.version = m[1].str() == "1" ? 1 : 2;
        out.tokenParameter = m[2].matched ? m[2].str() : std::string();
        out.service = m[3].str();
        out.group4 = m[4].str();
        out.group5 = m[5].str();
        // A cloud account's token belongs to its service: it goes to that service's own hosts
        // only, never to whatever host the content names.
        auto it = servers.find(host);
        return it != servers.end() && it->second.service == out.service;
    }
    auto it = servers.find(host);
    if (it == servers.end())
        return false;
    out.cloud = false;
    out.version = it->second.version;
    out.service = it->second.service;
    out.tokenParameter = it->second.tokenParameter;
    return true;
}

// Form-encoded text into members of a JSON object; a later name replaces an earlier one.
void addFormPairs(JSON& object, const std::string& text)
{
    if (text.empty())
        return;
    size_t p = 0;
    for (;;) {
        size_t e = text.find('&', p);
        std::string piece = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
        if (!(e == std::string::npos && piece.empty())) {
            size_t eq = piece.find('=');
            std::string name = URI::unescapeURI(piece.substr(0, eq));
            std::string value = eq == std::string::npos ? std::string() : URI::unescapeURI(piece.substr(eq + 1));
            object.set(name, JSON::String(std::move(value)));
        }
        if (e == std::string::npos)
            break;
        p = e + 1;
    }
}

bool isFormPost(const std::string& method, const std::string& contentType)
{
    return method == "POST" && contentType == "application/x-www-form-urlencoded";
}

} // namespace

std::map<std::string, ResourceFactory::AuthorizedServer> ResourceFactory::defaultAuthorizedServers()
{
    return {
        {"api.twitter.com", {1, "twitter", ""}},      {"api.flickr.com", {1, "flickr", ""}},
        {"sheets.googleapis.com", {2, "google", ""}}, {"www.googleapis.com", {2, "google", ""}},
        {"graph.microsoft.com", {2, "azure", ""}},    {"graph.instagram.com", {2, "instagram", "access_token"}},
        {"graph.facebook.com", {2, "facebook", ""}},  {"www.yammer.com", {2, "yammer", ""}},
    };
}

bool ResourceFactory::hasAutoCredentials(const URI& uri) const
{
    const std::string& info = uri.getUserInfo();
    if (uri.getScheme() != "https" || uri.getHostName().empty() || info.empty() || info.find(':') != std::string::npos)
        return false;
    Account account;
    return parseAccount(info.substr(0, info.find(',')), m_mAuthorizedServers, uri.getHostName(), account);
}

bool ResourceFactory::checkMetadata(const URI& uri, std::string& versionTag, std::string& typeText) const
{
    if (!hasAutoCredentials(uri))
        return false;
    const std::string& info = uri.getUserInfo();
    size_t first = info.find(',');
    if (first == std::string::npos) {
        versionTag.clear();
        typeText.clear();
        return true;
    }
    size_t second = info.find(',', first + 1);
    if (second == std::string::npos) {
        versionTag = URI::unescapeURI(info.substr(first + 1));
        typeText.clear();
    } else {
        versionTag = URI::unescapeURI(info.substr(first + 1, second - first - 1));
        typeText = URI::unescapeURI(info.substr(second + 1));
    }
    return true;
}

struct ResourceFactory::TokenRequest {
    Account account;
    std::string accountKey;
    std::string tokenKey;
    std::string method;
    URI uri;
    std::string contentType;
    std::string body;
};

ResourceFactory::OAuthToken& ResourceFactory::tokenEntry(const std::string& service, const std::string& key,
                                                         int64_t now)
{
    std::map<std::string, OAuthToken>& tokens = m_mTokens[service];
    auto it = tokens.find(key);
    if (it == tokens.end()) {
        if (tokens.size() >= kTokenCacheLimit) {
            for (auto i = tokens.begin(); i != tokens.end();) {
                bool expired = i->second.expiry > 0 && now > 0 && i->second.expiry <= now;
                if (!i->second.pending && (expired || i->second.token.empty()))
                    i = tokens.erase(i);
                else
                    ++i;
            }
        }
        while (tokens.size() >= kTokenCacheLimit) {
            auto oldest = tokens.end();
            for (auto i = tokens.begin(); i != tokens.end(); ++i)
                if (!i->second.pending && (oldest == tokens.end() || i->second.lastUsed < oldest->second.lastUsed))
                    oldest = i;
            if (oldest == tokens.end())
                break; // every entry is being fetched: let the cache grow for now
            tokens.erase(oldest);
        }
        it = tokens.emplace(key, OAuthToken()).first;
    }
    it->second.lastUsed = now;
    return it->second;
}

bool ResourceFactory::authorizeRequest(svg::UTCClockValue nowValue, const std::string& method, URI& uri,
                                       std::string& account, std::string& authorization, bool renew,
                                       const std::string& contentType, const std::string& body)
{
    authorization.clear();
    if (uri.getScheme() != "https" || uri.getHostName().empty())
        return false;
    if (account.empty()) {
        const std::string& info = uri.getUserInfo();
        if (info.empty() || info.find(':') != std::string::npos)
            return false;
        account = info;
        uri.setUserInfo(std::string());
    }
    TokenRequest rq;
    rq.accountKey = account.substr(0, account.find(','));
    if (!parseAccount(rq.accountKey, m_mAuthorizedServers, uri.getHostName(), rq.account))
        return false;
    const Account& a = rq.account;
    rq.method = method;
    rq.uri = uri;
    rq.contentType = contentType;
    rq.body = body;

    if (a.version == 2) {
        rq.tokenKey = rq.accountKey;
    } else {
        rq.tokenKey = rq.accountKey + ":" + method + ":" + uri.getHostName() + ":" + std::to_string(uri.getPort()) +
                      ":" + uri.getPath().toEscapedURIPath();
        if (!uri.getQuery().empty())
            rq.tokenKey += "?" + uri.getQuery();
        if (isFormPost(method, contentType))
            rq.tokenKey += (uri.getQuery().empty() ? "?" : "&") + body;
    }

    auto apply = [&](const std::string& token) {
        if (a.version == 1) {
            authorization = token;
        } else if (!a.tokenParameter.empty()) {
            // A renewal sees the URI it authorised before: the stale token must not stay in front.
            std::string q;
            const std::string& old = uri.getQuery();
            for (size_t p = 0; p <= old.size() && !old.empty();) {
                size_t e = old.find('&', p);
                if (e == std::string::npos)
                    e = old.size();
                std::string piece = old.substr(p, e - p);
                if (piece.substr(0, piece.find('=')) != a.tokenParameter) {
                    if (!q.empty())
                        q += "&";
                    q += piece;
                }
                p = e + 1;
            }
            if (!q.empty())
                q += "&";
            q += a.tokenParameter + "=" + URI::escapeURIComponent(token, "");
            uri.setQuery(q);
        } else {
            authorization = "Bearer " + token;
        }
    };

    const int64_t now = nowValue.count();
    const int64_t margin = (a.version == 1 ? 5 : 60) * NS_PER_S;
    int attempts = 3;
    bool first = true;
    uint64_t seenGeneration = 0;
    for (;;) {
        std::unique_lock<std::mutex> lock(m_tokenLock);
        OAuthToken* entry = &tokenEntry(a.service, rq.tokenKey, now);
        if (first) {
            first = false;
            seenGeneration = entry->generation;
        }
        bool renewing;
        if (renew && entry->generation != seenGeneration && !entry->token.empty()) {
            // Another caller renewed while this one waited: its new token serves this renewal.
            apply(entry->token);
            return true;
        }
        if (renew || entry->token.empty()) {
            if (entry->pending) {
                m_tokenWait.wait(lock);
                continue;
            }
            renewing = renew;
        } else if (entry->expiry > 0 && now > 0 && entry->expiry < now + margin) {
            renewing = true;
        } else {
            apply(entry->token);
            return true;
        }
        entry->token.clear();
        entry->expiry = 0;
        entry->pending = true;
        lock.unlock();

        std::string token;
        int64_t expiry = 0;
        try {
            fetchToken(rq, renewing, token, expiry);
        } catch (...) {
            lock.lock();
            tokenEntry(a.service, rq.tokenKey, now).pending = false;
            m_tokenWait.notify_all();
            throw;
        }

        lock.lock();
        entry = &tokenEntry(a.service, rq.tokenKey, now); // pending entries are never evicted
        if (!token.empty()) {
            entry->token = token;
            entry->expiry = expiry;
            ++entry->generation;
        }
        entry->pending = false;
        m_tokenWait.notify_all();
        lock.unlock();
        // The token just fetched serves this request too, also after the last allowed fetch.
        if (!token.empty()) {
            apply(token);
            return true;
        }
        if (--attempts == 0)
            break;
        renew = false;
    }
    QOVError::throwHTTPError(401, method.empty() ? "GET" : method.c_str(), uri, "", "Failed to get an OAuth token");
}

void ResourceFactory::fetchToken(const TokenRequest& rq, bool renewing, std::string& token, int64_t& expiry)
{
    const Account& a = rq.account;
    const char* op = a.version == 1 ? "sign" : renewing ? "renew" : "fetch";
    const char* service = a.service.c_str();
    const char* key = rq.tokenKey.c_str();
    const std::string host = rq.uri.getHostName();
    token.clear();
    expiry = 0;
    QOVLOG_DEBUG(ms_pNetLogger, "%sing authorization for %s:%s (used by %s)", op, service, key, host.c_str());

    URI endpoint;
    Credentials::Ptr credentials;
    m_oCloud.getCloudService(endpoint, credentials);
    try {
        URI target = endpoint;
        URI::Path path = target.getPath();
        std::vector<std::string> segments;
        if (a.cloud)
            segments = {"iotplayer", m_strSerial, a.group4, a.group5, a.version == 1 ? "sign" : "token"};
        else {
            segments = {"proxy", a.service, rq.accountKey};
            if (a.version == 1)
                segments.push_back("sign");
        }
        for (size_t i = 0; i < segments.size(); ++i)
            path.append(segments[i], false);
        target.setPath(path);

        std::unique_ptr<HttpRequestSimple> request = newHttpRequest(target, URI::fromString("qov://oauth/"), -1);
        request->setVerbose(ms_pNetLogger);
        if (a.cloud) {
            if (!credentials) {
                QOVLOG_WARN(ms_pNetLogger,
                            "Failed to %s authorization for %s:%s (used by %s): no cloud credentials available", op,
                            service, key, host.c_str());
                return;
            }
            request->setCredentials(credentials);
        }

        bool post = true;
        std::string body;
        if (a.version == 1) {
            JSON::Ptr o = JSON::Object();
            o->set("method", JSON::String(rq.method));
            o->set("url", JSON::String(rq.uri.getScheme() + "://" + rq.uri.getOrigin().escapedHostPort() +
                                       rq.uri.getPath().toEscapedURIPath()));
            JSON::Ptr qs = JSON::Object();
            addFormPairs(*qs, rq.uri.getQuery());
            if (isFormPost(rq.method, rq.contentType))
                addFormPairs(*qs, rq.body);
            o->set("qs", std::move(qs));
            o->stringify(body, 0);
        } else if (a.cloud) {
            JSON::Ptr o = JSON::Object();
            if (renewing)
                o->set("refresh", JSON::Boolean(true));
            o->stringify(body, 0);
        } else if (renewing) {
            body = "{}";
        } else {
            post = false;
        }

        std::string response;
        int status;
        if (post) {
            request->setMethod("POST");
            if (a.cloud) {
                SHA256Digest d = sha256Digest(body.data(), body.size());
                request->setCustomHeader("X-Amz-Content-SHA256", toBase16(d.data(), d.size()));
            }
            status = request->perform(response, body, "application/json", nullptr, 1.0);
        } else {
            request->setMethod("GET");
            status = request->perform(response, nullptr, 1.0);
        }

        // The reply carries the tokens: only its size goes to the log.
        if (status != 200) {
            QOVLOG_WARN(ms_pNetLogger, "Failed to %s authorization for %s:%s (used by %s): %d", op, service, key,
                        host.c_str(), status);
            QOVLOG_DEBUG(ms_pNetLogger, "OAuth service response was: %zu bytes", response.size());
            return;
        }
        ContentType type = request->contentType();
        if (type.mimeType() != "application/json") {
            QOVLOG_WARN(ms_pNetLogger, "Failed to %s authorization for %s:%s (used by %s): content type is %s", op,
                        service, key, host.c_str(), type.mimeType().c_str());
            return;
        }
        JSON::Ptr reply = JSON::parse(response);
        if (reply && reply->type == JSON::TypeObject) {
            const char* tokenName = a.cloud ? (a.version == 1 ? "oauthString" : "accessToken")
                                            : (a.version == 1 ? "oauth_string" : "access_token");
            std::string expiryName = std::string(tokenName) + (a.cloud ? "ExpiresAt" : "_expires_at");
            const JSON* t = reply->get(tokenName);
            if (t && t->type == JSON::TypeString)
                token = static_cast<const JSONString&>(*t);
            const JSON* x = reply->get(expiryName);
            if (x && a.cloud && x->type == JSON::TypeNumber) {
                double seconds = std::floor(static_cast<double>(*x));
                if (seconds > 0 && seconds < 9.2e9)
                    expiry = static_cast<int64_t>(seconds) * NS_PER_S;
            } else if (x && !a.cloud && x->type == JSON::TypeString) {
                int64_t seconds = 0;
                if (ical::parseISO8601(static_cast<const JSONString&>(*x), seconds))
                    expiry = seconds * NS_PER_S;
            }
        }
        if (token.empty()) {
            expiry = 0;
            QOVLOG_WARN(ms_pNetLogger, "Failed to %s authorization for %s:%s (used by %s): no token in response", op,
                        service, key, host.c_str());
            QOVLOG_DEBUG(ms_pNetLogger, "OAuth service response was: %zu bytes", response.size());
        }
    } catch (const std::exception& e) {
        token.clear();
        expiry = 0;
        QOVLOG_WARN(ms_pNetLogger, "Failed to %s authorization for %s:%s (used by %s): %s", op, service, key,
                    host.c_str(), e.what());
    }
}
