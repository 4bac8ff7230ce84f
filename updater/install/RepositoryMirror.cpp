#include "updater/install/RepositoryMirror.h"

#include "updater/Logger.h"
#include "updater/downloader/Downloader.h"
#include "updater/downloader/FileHelpers.h"
#include "updater/install/Gpgv.h"
#include "updater/install/Metadata.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace updater {

namespace {

const char* const kRepomd = "repodata/repomd.xml";
const char* const kRepomdAsc = "repodata/repomd.xml.asc";

// The checksum when one is given, else the open checksum when one is given; false with neither.
bool verifyEither(const std::string& file, const Checksum& checksum, const Checksum& openChecksum)
{
    if (!checksum.value.empty())
        return checksum.check(file);
    if (!openChecksum.value.empty())
        return openChecksum.checkOpen(file);
    return false;
}

} // namespace

ItemNotify::ItemNotify(int total) : m_iTotal(total), m_lastLine(time(nullptr)) {}

void ItemNotify::notify(int, const void*)
{
    if (m_bFinished)
        return;
    if (m_iDone == m_iTotal && m_bShown) {
        m_bFinished = true;
        logMessage(INFO, "downloaded (%i/%i)", m_iDone, m_iTotal);
        return;
    }
    time_t now = time(nullptr);
    if (now - m_lastLine >= 60) {
        logMessage(INFO, "downloading... (%i/%i)", m_iDone, m_iTotal);
        m_lastLine = now;
        m_bShown = true;
    }
}

RepositoryMirror::RepositoryMirror(const UpdaterConfig& config, const Repository& repo)
    : m_repo(repo), m_bSkipMetadataSignatures(config.skipMetadataSignatures),
      m_strCacheDir(config.cacheDirectory + repo.id + "/"), m_strPackageDir(m_strCacheDir + "packages/")
{
    setUri(repo.location);
}

RepositoryMirror::~RepositoryMirror()
{
    logMessage(DEBUG, "destroyed repository '%s' with cache dir '%s'", m_repo.id.c_str(), m_strCacheDir.c_str());
}

void RepositoryMirror::setUri(const std::string& uri)
{
    m_strUri = !uri.empty() && uri[0] == '/' ? "file://" + uri : uri;
}

bool RepositoryMirror::updateMetadata(const std::string& uriOverride)
{
    if (!uriOverride.empty())
        setUri(uriOverride);
    if (m_strUri.empty()) {
        logMessage(ERROR, "no repository URI set, cannot update");
        return false;
    }
    m_metadata.clear();
    m_packages.clear();
    if (!createDirectory(m_strCacheDir))
        return false;
    ItemNotify notify(m_bSkipMetadataSignatures ? 3 : 4);
    Downloader downloader;
    if (!downloader.open(m_strUri)) {
        logMessage(ERROR, "failed creating repository downloder from '%s'", m_strUri.c_str());
        return false;
    }
    downloader.setNotifier(&notify);
    if (!downloader.download(kRepomd, m_strCacheDir + "repomd.xml", true)) {
        logMessage(ERROR, "failed getting repository resource '%s'", kRepomd);
        return false;
    }
    notify.itemDone();
    if (!m_bSkipMetadataSignatures) {
        if (!downloader.download(kRepomdAsc, m_strCacheDir + "repomd.xml.asc", true)) {
            logMessage(ERROR, "failed getting repository resource '%s'", kRepomdAsc);
            return false;
        }
        notify.itemDone();
    }
    if (!parseRepomd()) {
        logMessage(ERROR, "failed parsing repository metadata from '%s'", kRepomd);
        return false;
    }
    if (!fetchMetadataFile(downloader, "primary", true))
        return false;
    notify.itemDone();
    if (!fetchMetadataFile(downloader, "qovdata", false))
        return false;
    notify.itemDone();
    return loadPackageLists(false);
}

bool RepositoryMirror::loadMetadata()
{
    m_metadata.clear();
    m_packages.clear();
    if (!parseRepomd()) {
        logMessage(ERROR, "failed parsing repository metadata from '%s'", kRepomd);
        return false;
    }
    return loadPackageLists(true);
}

bool RepositoryMirror::parseRepomd()
{
    std::string repomd = m_strCacheDir + "repomd.xml";
    if (!m_bSkipMetadataSignatures) {
        std::string asc = m_strCacheDir + "repomd.xml.asc";
        if (!isReadable(asc)) {
            logMessage(ERROR, "metadata signature missing or unreadable");
            return false;
        }
        KeyList keys;
        if (!loadTrustedKeys(keys)) {
            logMessage(ERROR, "failed to load public keys from RPM DB to check metadata signature");
            return false;
        }
        if (!verifyWithGpgv(keys, repomd, asc)) {
            logMessage(ERROR, "invalid metadata signature");
            return false;
        }
    }
    return parseRepomdFile(repomd, m_metadata, m_strCacheDir);
}

bool RepositoryMirror::downloadVerified(Downloader& downloader, const std::string& location,
                                        const std::string& localFile, const Checksum& checksum,
                                        const Checksum& openChecksum, const std::string& shownName,
                                        const char* getError)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!downloader.download(location, localFile, attempt > 0)) {
            logMessage(ERROR, getError, location.c_str());
            return false;
        }
        if (verifyEither(localFile, checksum, openChecksum))
            return true;
        if (attempt == 0)
            logMessage(WARNING, "invalid checksum on '%s'; retrying with bypass of http caches", shownName.c_str());
    }
    logMessage(ERROR, "invalid checksum on '%s'", shownName.c_str());
    // What failed its check never stays where a later pass could take it for a cached copy.
    unlink(localFile.c_str());
    return false;
}

bool RepositoryMirror::fetchResource(Downloader& downloader, const MetadataEntry& entry)
{
    if (isReadable(entry.localFile) && verifyEither(entry.localFile, entry.checksum, entry.openChecksum)) {
        logMessage(DEBUG, "cached copy '%s' of '%s' is valid", entry.localFile.c_str(), entry.location.c_str());
        return true;
    }
    return downloadVerified(downloader, entry.location, entry.localFile, entry.checksum, entry.openChecksum,
                            entry.location, "failed getting repository resource '%s'");
}

bool RepositoryMirror::fetchMetadataFile(Downloader& downloader, const char* type, bool required)
{
    auto it = m_metadata.find(type);
    if (it == m_metadata.end()) {
        if (!required) {
            logMessage(DEBUG, "no '%s' in repository metadata, ignored", type);
            return true;
        }
        logMessage(ERROR, "no '%s' entry in repository metadata", type);
        return false;
    }
    if (!fetchResource(downloader, it->second)) {
        logMessage(ERROR, "failed getting repository resource '%s'", it->second.location.c_str());
        return false;
    }
    return true;
}

bool RepositoryMirror::loadPackageList(bool verify, int type, bool required)
{
    const char* name = metadataTypeName(type);
    if (!name)
        return false;
    auto it = m_metadata.find(name);
    if (it == m_metadata.end()) {
        if (required) {
            logMessage(ERROR, "no '%s' entry in repository metadata", name);
            return false;
        }
        return true;
    }
    const MetadataEntry& e = it->second;
    if (verify && !verifyEither(e.localFile, e.checksum, e.openChecksum)) {
        logMessage(ERROR, "invalid checksum on '%s'", e.location.c_str());
        return false;
    }
    if (!parsePackageFile(e.localFile, type, m_packages, m_strPackageDir)) {
        logMessage(ERROR, "failed parsing repository resource '%s'", e.location.c_str());
        return false;
    }
    return true;
}

bool RepositoryMirror::loadPackageLists(bool verify)
{
    return loadPackageList(verify, METADATA_PRIMARY, true) && loadPackageList(verify, METADATA_QOVDATA, false);
}

bool RepositoryMirror::hasPackages(const std::vector<std::string>& names, std::string& missing) const
{
    for (const auto& n : names) {
        if (m_packages.find(n) == m_packages.end()) {
            logMessage(DEBUG, "package '%s' is not present in repository", n.c_str());
            missing = n;
            return false;
        }
        logMessage(TRACE, "package '%s' is present in repository", n.c_str());
    }
    return true;
}

bool RepositoryMirror::hasPackages(const NameSet& names, std::string& missing) const
{
    return hasPackages(std::vector<std::string>(names.begin(), names.end()), missing);
}

bool RepositoryMirror::hasPackage(const std::string& name, int type) const
{
    auto it = m_packages.find(name);
    return it != m_packages.end() && (type == 0 || it->second.type == type);
}

bool RepositoryMirror::fetchPackages(const PackageMap& packages)
{
    if (m_strUri.empty()) {
        logMessage(ERROR, "no repository URI set, cannot get packages");
        return false;
    }
    if (!createDirectory(m_strPackageDir))
        return false;
    ItemNotify notify(static_cast<int>(packages.size()));
    Downloader downloader;
    if (!downloader.open(m_strUri))
        logMessage(ERROR, "failed creating repository downloder from '%s'", m_strUri.c_str());
    downloader.setNotifier(&notify);
    for (const auto& [name, p] : packages) {
        if (isReadable(p.localFile) && p.checksum.check(p.localFile))
            continue;
        if (!downloadVerified(downloader, p.location, p.localFile, p.checksum, Checksum{}, p.localFile,
                              "failed getting package '%s' from repository"))
            return false;
        notify.itemDone();
    }
    return true;
}

bool RepositoryMirror::cleanPackageCache()
{
    logMessage(DEBUG, "removing packages from repository cache '%s'", m_strCacheDir.c_str());
    DIR* dir = opendir(m_strPackageDir.c_str());
    if (!dir) {
        if (errno == ENOENT)
            return true;
        std::string err = errnoText();
        logMessage(ERROR, "could not clean packages from '%s' (%s)", m_strPackageDir.c_str(), err.c_str());
        return false;
    }
    bool unlinkFailed = false;
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent* d = readdir(dir);
        if (!d) {
            if (errno != 0) {
                std::string err = errnoText();
                logMessage(ERROR, "failed reading directory '%s' (%s)", m_strPackageDir.c_str(), err.c_str());
                ok = false;
            }
            break;
        }
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
            continue;
        std::string path = m_strPackageDir + d->d_name;
        if (unlink(path.c_str()) != 0) {
            std::string err = errnoText();
            logMessage(ERROR, "failed removing file '%s' (%s)", path.c_str(), err.c_str());
            unlinkFailed = true;
        }
    }
    closedir(dir);
    if (unlinkFailed)
        logMessage(WARNING, "encountered errors while cleaning package cache");
    return ok;
}

} // namespace updater
