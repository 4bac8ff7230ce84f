// CredentialsStore: the resource factory's credentials by origin and path, filled from the
// credentials file, which is re-read when it changes. Every public operation takes the store's
// lock (also across a file reload); the *Locked ones expect the caller to hold it.
#pragma once

#include "device/resac/credentials/Credentials.h"
#include "utils/URI.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ResourceFactory;
class ResAc;

class CredentialsStore {
public:
    using PathMap = std::map<URI::Path, std::list<Credentials::Ptr>>;

    // The factory opens the credentials file; it may be null (no file is read then).
    explicit CredentialsStore(ResourceFactory* factory = nullptr) : m_pFactory(factory) {}
    void setFactory(ResourceFactory* factory) { m_pFactory = factory; }

    // The credentials file to use; a relative path is taken beside the configuration document
    // (configDir, a "file" directory URI) and not read at all without one.
    void setFile(const std::string& path, const URI& configDir);

    void setCredentials(const Credentials::Ptr& credentials, const URI& uri);
    void addCredentials(const Credentials::Ptr& credentials, const URI& uri);
    void addCredentialsLocked(const Credentials::Ptr& credentials, const URI& uri);
    void removeCredentials(Credentials::Type type, const URI& uri);
    bool hasCredentials(Credentials::Type type, const URI& uri);
    // The credentials of the longest stored path at or above the URI's path that match the type;
    // null when none. Reloads the file first when it changed. Never throws for missing entries.
    Credentials::Ptr getCredentials(Credentials::Type type, const URI& uri);
    Credentials::Ptr getCredentialsLocked(Credentials::Type type, const URI& uri);
    static Credentials::Ptr checkPathLocked(Credentials::Type type, const PathMap& paths, const URI::Path& path);
    void clearAllCredentials();
    void clearAllCredentialsLocked() { m_mStore.clear(); }
    // Drops the file accessor (factory teardown).
    void releaseFile();

    // Parses credentials-file XML into the store (entries appended); false when the XML is malformed
    // (entries read before the fault stay). Caller holds the lock.
    bool parseLocked(const std::string& xml, std::string& error);

private:
    void refreshLocked();
    void reloadLocked();
    // The warning for a file that cannot be read, once for as long as it fails the same way.
    void cannotRead(const std::string& why);

    ResourceFactory* m_pFactory;
    std::mutex m_lock; // guards m_mStore and the file state below
    std::map<URI::Origin, PathMap> m_mStore;
    std::string m_strConfigured; // configured path (absolute or relative as given)
    URI m_oConfigDir;
    std::string m_strInUse;
    std::shared_ptr<ResAc> m_pFile;
    std::string m_strToldError; // the last reading failure warned about; empty after a good read
};
