// ResourceFactory: the cookie jar and the JSON network, cookie and cache logs.
#include "device/resac/logs/CacheLogEntry.h"
#include "device/resac/logs/CookieLogEntry.h"
#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/internal/InitialDir.h"
#include "device/resac/logs/internal/JSONLogFile.h"
#include "utils/JSON.h"

void ResourceFactory::initLogs()
{
    m_pNetworkLog = std::make_unique<resac::JSONLogFile>("log", "network");
    m_pCookieLog = std::make_unique<resac::JSONLogFile>("cookies", "cookie");
    m_pCacheLog = std::make_unique<resac::JSONLogFile>("cache", "cache");
}

void ResourceFactory::openCookieJar(bool visit)
{
    std::string dir = config()->cookieDir;
    if (dir.empty())
        return;
    if (dir[0] != '/')
        dir = resac::initialDirectory() + dir;
    m_oCookieJar.open(dir);
    if (visit && isCookieLogEnabled())
        m_oCookieJar.visitCookies();
}

CookieJar& ResourceFactory::cookieJar()
{
    std::call_once(m_oCookieJarOnce, [this] { openCookieJar(false); });
    return m_oCookieJar;
}

void ResourceFactory::prepareNetwork()
{
    curlShare();
    cookieJar();
    m_bNetworkPrepared.store(true, std::memory_order_release);
}

void ResourceFactory::applyLogConfig()
{
    std::shared_ptr<const ResourceFactoryConfig> cfg = config();
    enableNetworkLog(!cfg->networkLog.empty(), cfg->networkLog.c_str());
    enableCookieLog(!cfg->cookieLog.empty(), cfg->cookieLog.c_str());
    enableCacheLog(!cfg->cacheLog.empty(), cfg->cacheLog.c_str());
}

void ResourceFactory::enableNetworkLog(bool enable, const char* path)
{
    m_pNetworkLog->enable(enable, path);
}

void ResourceFactory::enableCookieLog(bool enable, const char* path)
{
    m_pCookieLog->enable(enable, path);
}

void ResourceFactory::enableCacheLog(bool enable, const char* path)
{
    m_pCacheLog->enable(enable, path);
}

bool ResourceFactory::isNetworkLogEnabled() const
{
    return m_pNetworkLog->isEnabled();
}

bool ResourceFactory::isCookieLogEnabled() const
{
    return m_pCookieLog->isEnabled();
}

bool ResourceFactory::isCacheLogEnabled() const
{
    return m_pCacheLog->isEnabled();
}

// Transfers the system's own documents make (browser driver, overlays, token requests, the
// editor) are not the operator's content.
static bool isInternalInitiator(const URI& initiator)
{
    if (initiator.getScheme() != "qov")
        return false;
    const std::string& h = initiator.getHostName();
    return h == "webrender" || h == "overlay" || h == "oauth" || h == "draftelo";
}

void ResourceFactory::addNetworkLogEntry(std::shared_ptr<HttpLogEntry>&& entry)
{
    if (!entry)
        return;
    entry->normalizeTextBodies();
    entry->obfuscateCredentials();
    std::lock_guard<std::mutex> lock(m_pNetworkLog->lock());
    if (!m_pNetworkLog->isOpenLocked() || isInternalInitiator(entry->initiatorURI))
        return;
    m_pNetworkLog->appendLocked(*entry->serialize());
}

void ResourceFactory::addCookieLogEntry(std::shared_ptr<CookieLogEntry>&& entry)
{
    if (entry)
        m_pCookieLog->append(*entry->serialize());
}

void ResourceFactory::addCacheLogEntry(std::shared_ptr<CacheLogEntry>&& entry)
{
    if (entry)
        m_pCacheLog->append(*entry->serialize());
}
