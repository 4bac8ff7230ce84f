// RepositoryMirror: the one repository an update works on: its cache folders, the signed index
// and the package lists (downloaded or reloaded from the cache, every file checked against the
// index), package downloads with one cache-bypassing retry, and the package cache clean-up.
#pragma once

#include "updater/Package.h"
#include "updater/UpdaterConfig.h"
#include "updater/downloader/URLFetcher.h"

#include <ctime>
#include <string>

namespace updater {

class Downloader;

// Progress of a batch of downloads, logged at most once a minute.
class ItemNotify : public URLFetcher::Notifier {
public:
    explicit ItemNotify(int total);
    void notify(int status, const void* info) override;
    void itemDone()
    {
        ++m_iDone;
        notify(0, nullptr);
    }
    int done() const { return m_iDone; }
    int total() const { return m_iTotal; }
    bool finished() const { return m_bFinished; }
    // For tests: pretend the last progress line is older.
    void ageBy(time_t seconds) { m_lastLine -= seconds; }

private:
    int m_iDone = 0;
    int m_iTotal;
    bool m_bFinished = false;
    bool m_bShown = false;
    time_t m_lastLine;
};

class RepositoryMirror {
public:
    RepositoryMirror(const UpdaterConfig& config, const Repository& repo);
    ~RepositoryMirror();
    RepositoryMirror(const RepositoryMirror&) = delete;
    RepositoryMirror& operator=(const RepositoryMirror&) = delete;

    void setUri(const std::string& uri);
    const std::string& uri() const { return m_strUri; }
    bool isLocal() const { return m_strUri.rfind("file:", 0) == 0; }
    const std::string& cacheDir() const { return m_strCacheDir; }
    const std::string& packageDir() const { return m_strPackageDir; }

    bool updateMetadata(const std::string& uriOverride = {});
    bool loadMetadata();
    bool parseRepomd();
    bool fetchResource(Downloader& downloader, const MetadataEntry& entry);
    bool fetchMetadataFile(Downloader& downloader, const char* type, bool required);
    bool loadPackageList(bool verify, int type, bool required);
    bool loadPackageLists(bool verify);
    bool hasPackages(const std::vector<std::string>& names, std::string& missing) const;
    bool hasPackages(const NameSet& names, std::string& missing) const;
    bool hasPackage(const std::string& name, int type) const;
    bool fetchPackages(const PackageMap& packages);
    bool cleanPackageCache();

    const MetadataMap& metadata() const { return m_metadata; }
    const PackageMap& packages() const { return m_packages; }

private:
    bool downloadVerified(Downloader& downloader, const std::string& location, const std::string& localFile,
                          const Checksum& checksum, const Checksum& openChecksum, const std::string& shownName,
                          const char* getError);

    Repository m_repo;
    bool m_bSkipMetadataSignatures;
    std::string m_strCacheDir;
    std::string m_strPackageDir;
    std::string m_strUri;
    MetadataMap m_metadata;
    PackageMap m_packages;
};

} // namespace updater
