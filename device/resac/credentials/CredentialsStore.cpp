#include "device/resac/credentials/CredentialsStore.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/credentials/internal/XMLReaderCredentials.h"
#include "utils/qovlog.h"

static const qovlog::LoggerPtr s_log = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_RESOURCE));

void CredentialsStore::setFile(const std::string& path, const URI& configDir)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_strConfigured = path;
    m_oConfigDir = configDir;
}

void CredentialsStore::addCredentialsLocked(const Credentials::Ptr& credentials, const URI& uri)
{
    m_mStore[uri.getOrigin()][uri.getPath()].push_back(credentials);
}

void CredentialsStore::addCredentials(const Credentials::Ptr& credentials, const URI& uri)
{
    std::lock_guard<std::mutex> g(m_lock);
    addCredentialsLocked(credentials, uri);
}

void CredentialsStore::setCredentials(const Credentials::Ptr& credentials, const URI& uri)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto& list = m_mStore[uri.getOrigin()][uri.getPath()];
    for (auto& c : list) {
        if (c->userName().empty() || c->userName() == credentials->userName()) {
            c = credentials;
            return;
        }
    }
    list.push_back(credentials);
}

void CredentialsStore::removeCredentials(Credentials::Type type, const URI& uri)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto o = m_mStore.find(uri.getOrigin());
    if (o == m_mStore.end())
        return;
    auto p = o->second.find(uri.getPath());
    if (p == o->second.end())
        return;
    if (type == Credentials::NONE)
        o->second.erase(p);
    else {
        p->second.remove_if([type](const Credentials::Ptr& c) { return c->type() == type; });
        if (p->second.empty())
            o->second.erase(p);
    }
    if (o->second.empty())
        m_mStore.erase(o);
}

bool CredentialsStore::hasCredentials(Credentials::Type type, const URI& uri)
{
    return getCredentials(type, uri) != nullptr;
}

Credentials::Ptr CredentialsStore::getCredentials(Credentials::Type type, const URI& uri)
{
    std::lock_guard<std::mutex> g(m_lock);
    return getCredentialsLocked(type, uri);
}

void CredentialsStore::clearAllCredentials()
{
    std::lock_guard<std::mutex> g(m_lock);
    clearAllCredentialsLocked();
}

void CredentialsStore::releaseFile()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pFile.reset();
    m_strInUse.clear();
}

Credentials::Ptr CredentialsStore::checkPathLocked(Credentials::Type type, const PathMap& paths, const URI::Path& path)
{
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        const URI::Path& key = it->first;
        bool applies = key.isEmpty() || (key.isAbsolute() && !key.hasSegments()) ||
                       URI::Path::commonBase(path, key).compare(key) == 0;
        if (!applies)
            continue;
        for (const auto& c : it->second)
            if (Credentials::matches(type, c->type()))
                return c;
    }
    return nullptr;
}

Credentials::Ptr CredentialsStore::getCredentialsLocked(Credentials::Type type, const URI& uri)
{
    refreshLocked();
    QOVLOG_TRACE(s_log, "Check credit for: %s", uri.toUserString().c_str());
    auto o = m_mStore.find(uri.getOrigin());
    if (o == m_mStore.end())
        return nullptr;
    return checkPathLocked(type, o->second, uri.getPath());
}

void CredentialsStore::refreshLocked()
{
    if (m_strConfigured.empty() || !m_pFactory)
        return;
    // A relative name belongs beside the (local) configuration document, never wherever the
    // process happens to run; without such a document there is no file to read. A network
    // configuration is left out too: opening it here would recurse into this lookup.
    if (m_strConfigured[0] != '/' && m_oConfigDir.getScheme() != "file")
        return;
    try {
        if (!m_pFile || m_strConfigured != m_strInUse) {
            QOVLOG_DEBUG(s_log, "Using credit file: '%s'", m_strConfigured.c_str());
            m_strInUse = m_strConfigured;
            URI uri = URI::fromFileName(m_strConfigured);
            if (m_strConfigured[0] != '/')
                uri.resolve(m_oConfigDir);
            ResourceOptions options;
            options.freshness = ResourceOptions::FRESHNESS_HTTP;
            options.usage = ResourceOptions::USAGE_DATA;
            m_pFile = m_pFactory->newResAc(uri, URI::fromString("qov://config/"), -1, options);
            m_pFile->setLogErrors(false);
            reloadLocked();
        } else if (m_pFile->hasChanged(ResAc::GET_DEFAULT, 0)) {
            reloadLocked();
        }
    } catch (const std::exception& e) {
        cannotRead(e.what());
    }
}

void CredentialsStore::cannotRead(const std::string& why)
{
    // The file accessor reports a file that is still missing as changed at every check (so that
    // its coming back is seen), which would repeat the warning on every lookup of a start.
    const std::string told = m_strInUse + '\n' + why;
    if (told == m_strToldError)
        return;
    m_strToldError = told;
    QOVLOG_WARN(s_log, "Could not read credit file: '%s': %s", m_strInUse.c_str(), why.c_str());
}

void CredentialsStore::reloadLocked()
{
    try {
        m_pFile->get(ResAc::GET_DEFAULT);
    } catch (const std::exception& e) {
        cannotRead(e.what());
        try {
            m_pFile->close();
        } catch (...) {
        }
        return;
    }
    clearAllCredentialsLocked();
    XMLReaderCredentials reader(*this);
    std::string error;
    if (!reader.read(m_pFile, error))
        cannotRead(error);
    else
        m_strToldError.clear();
}

bool CredentialsStore::parseLocked(const std::string& xml, std::string& error)
{
    XMLReaderCredentials reader(*this);
    return reader.read(xml, error);
}
