/*
 * Builds and tears down the state that resource requests share: configuration snapshot, temporary
 * folder, libcurl share handle, clock and random generator. Construction starts the logs, installs
 * the configuration, then starts the cache manager and hands old temporary files to a background
 * thread; the destructor first stops whatever may still use the members, then releases them.
 * setConfig prepares a private copy and swaps one pointer, so readers keep whole snapshots.
 * libcurl is set up by the first curlShare call, and its lock callbacks lead back to the mutexes
 * held here.
 */
#include "device/resac/ResourceFactory.h"

#include "device/resac/http/internal/Curl.h"
#include "device/resac/internal/CheckThreads.h"
#include "device/resac/internal/InitialDir.h"
#include "device/resac/internal/SaidResources.h"
#include "device/resac/logs/internal/JSONLogFile.h"
#include "utils/QOVError.h"
#include "utils/QOVSerial.h"

#include <apr_file_io.h>
#include <apr_pools.h>
#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

const std::string ResourceFactory::ms_strUserAgent =
    "Mozilla/5.0 (compatible) AppleWebKit/537.36 (KHTML, like Gecko) Morvanel-resac/1.1";
std::string ResourceFactory::ms_strReleaseFile = "/etc/morvanel-release";
const qovlog::LoggerPtr ResourceFactory::ms_pResourceLogger =
    qovlog::getLogger(Resource::loggerName(Resource::LOGGER_RESOURCE));
const qovlog::LoggerPtr ResourceFactory::ms_pMediaLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_MEDIA));
const qovlog::LoggerPtr ResourceFactory::ms_pNetLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_NET));

namespace {

// UTC nanoseconds, the unit of m_iClock.
int64_t systemNanos()
{
    return svg::UTCClockValue::now().count();
}

// Being noexcept, it ends the process when curl_lock throws, instead of letting an exception pass
// through libcurl's C frames.
void curlLockCallback(CURL*, curl_lock_data kind, curl_lock_access, void* user) noexcept
{
    // A failed lock here cannot be reported to libcurl; going on would corrupt shared state.
    static_cast<ResourceFactory*>(user)->curl_lock(static_cast<int>(kind));
}

void curlUnlockCallback(CURL*, curl_lock_data kind, void* user) noexcept
{
    static_cast<ResourceFactory*>(user)->curl_unlock(static_cast<int>(kind));
}

// Seed of the check-spreading generator: kernel randomness, so that players with similar or
// short serial numbers still draw different sequences, mixed with the serial.
uint32_t randomSeed(const std::string& serial)
{
    uint32_t seed = 0;
    // GRND_NONBLOCK makes the call fail rather than wait while the kernel's pool is not ready;
    // clock and process id then serve as the seed.
    if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(seed)))
        seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               static_cast<uint32_t>(getpid());
    uint32_t h = 2166136261u;
    // The cast to unsigned char keeps bytes above 127 from being sign-extended, which would flip
    // the upper 24 bits of h.
    for (char c : serial)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return seed ^ h;
}

}  // namespace

ResourceFactory::ResourceFactory(const ResourceFactoryConfig* config, const std::string& version)
    : m_strVersion(version), m_strSerial(QOVSerial::ms_strSerialNumber),
      m_pChecks(std::make_unique<resac::CheckThreads>())
{
    // Must come before setConfig, which may log and switches the logs through applyLogConfig.
    initLogs();
    m_uRandState = randomSeed(m_strSerial);

    if (config != nullptr)
        setConfig(*config);
    readReleaseFile();
    if (config != nullptr)
        startCacheManager();
    // Needs the folder that setConfig installed, and runs before this constructor opens the cookie
    // jar.
    cleanTempDir();
    // The jar's database is opened by the first request that uses cookies, or now for the log.
    if (isCookieLogEnabled())
        std::call_once(m_oCookieJarOnce, [this] { openCookieJar(true); });
    m_mAuthorizedServers = defaultAuthorizedServers();

    std::shared_ptr<const ResourceFactoryConfig> cfg = this->config();
    // Durations are held in microseconds and logged in seconds: 90000000 prints as 90.
    QOVLOG_INFO(ms_pResourceLogger,
                "ResourceFactory initialized. Max TCP connection %i | Cache: Min %is Max %is/%is | Check for missing files "
                "%is/%is",
                cfg->maxSessions, static_cast<int>(cfg->minDuration / 1000000),
                static_cast<int>(cfg->maxDuration / 1000000), static_cast<int>(cfg->maxDurationFile / 1000000),
                static_cast<int>(cfg->errorDuration / 1000000), static_cast<int>(cfg->errorDurationFile / 1000000));
}

ResourceFactory::~ResourceFactory()
{
    // Its loop looks at the stop request between two files.
    m_oTempCleaner.request_stop();
    waitTempDirCleaned();
    // Before the cache manager's pool is joined: its workers may be inside a transfer.
    m_bClosing.store(true, std::memory_order_release);
    // A check waiting on a silent server gives up at its transfer's next wait step.
    m_pChecks->stop();
    // The pool's jobs (cache readers, script requests) read the factory's members, the cache
    // manager's pointer among them: none may run once the first of them goes.
    stopCacheManager();
    enableNetworkLog(false, nullptr);
    enableCookieLog(false, nullptr);
    // The cache log is closed only after this reference to the manager is dropped, so the log is
    // still there if that destroys the manager.
    m_pCacheManager.reset();
    enableCacheLog(false, nullptr);
    m_oCredentials.releaseFile();
    resac::forgetSaidResources(this);
    // The share handle has to go before global_cleanup, which must be the last libcurl call. Both
    // are skipped when no request ever called curlShare, so closing does not load the library.
    if (m_pCurlShare != nullptr)
        resac::curl::share_cleanup(static_cast<CURLSH*>(m_pCurlShare));
    m_pCurlShare = nullptr;
    if (m_bCurlInit)
        resac::curl::global_cleanup();
}

// The lambda returns normally even on failure, so call_once never retries: a failed set-up is
// logged once and later calls keep returning null. call_once also makes the written members
// visible to the other threads.
void* ResourceFactory::curlShare()
{
    // libcurl (and the TLS stack it brings) joins the process with the first request, not with
    // the factory: a run that reads only files never loads it.
    std::call_once(m_oCurlOnce, [this] {
        if (resac::curl::global_init(CURL_GLOBAL_ALL) != CURLE_OK)
            QOVLOG_ERROR(ms_pResourceLogger, "Cannot init sockets: no network");
        else
            m_bCurlInit = true;

        CURLSH* share = resac::curl::share_init();
        // The lock callbacks and their user pointer must be in place before any data is shared,
        // because libcurl calls them around each access to shared data.
        bool shareOk = share != nullptr && resac::curl::share_setopt(share, CURLSHOPT_LOCKFUNC, curlLockCallback) == CURLSHE_OK &&
                       resac::curl::share_setopt(share, CURLSHOPT_UNLOCKFUNC, curlUnlockCallback) == CURLSHE_OK &&
                       resac::curl::share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
        if (shareOk) {
            // Results are not checked here: a kind that the loaded libcurl refuses simply stays
            // unshared, and the handle is used for the others.
            resac::curl::share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            resac::curl::share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            resac::curl::share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            resac::curl::share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_PSL);
            m_pCurlShare = share;
        } else {
            QOVLOG_ERROR(ms_pResourceLogger, "Cannot init shared curl");
            if (share != nullptr)
                resac::curl::share_cleanup(share);
        }
    });
    return m_pCurlShare;
}

std::shared_ptr<const ResourceFactoryConfig> ResourceFactory::config() const
{
    std::lock_guard<std::mutex> lock(m_configLock);
    return m_pConfig;
}

// Host mapping, folder, snapshot and the applied settings are updated under one lock, so two
// concurrent calls cannot leave parts of different configurations in force.
void ResourceFactory::setConfig(const ResourceFactoryConfig& config)
{
    std::lock_guard<std::mutex> serial(m_setConfigLock);
    auto next = std::make_shared<ResourceFactoryConfig>(config);
    for (const auto& [host, target] : next->virtualHosts) {
        // Caught per host, so one malformed entry costs a warning and the remaining hosts are
        // still added.
        try {
            addVirtualHost(host, target);
        } catch (const std::exception& e) {
            QOVLOG_WARN(ms_pResourceLogger, "Invalid virtual host '%s': %s", host.c_str(), e.what());
        }
    }
    // A relative folder is resolved against the initial directory, and the result gets a trailing
    // slash so that file names can be appended directly.
    URI temp = URI::fromFileName(next->tempDir);
    temp.resolve(URI::fromFileName(resac::initialDirectory()));
    URI::Path p = temp.getPath();
    p.setDirectory(true);
    temp.setPath(p);
    std::string dir = temp.getFileName();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    if (!dir.empty())
        next->tempDir = dir;
    {
        std::lock_guard<std::mutex> lock(m_tempLock);
        m_strTempDir = next->tempDir;
        // Makes the next getTempPath check or create the new folder.
        m_bTempDirChecked = false;
    }
    {
        // Held only for the pointer swap. Readers that already took the old snapshot keep it alive
        // through their shared_ptr.
        std::lock_guard<std::mutex> lock(m_configLock);
        m_pConfig = std::move(next);
    }
    // These run after m_configLock is released: config() takes that mutex, which is not recursive,
    // so calling it with the lock held would deadlock.
    applyNetConfig();
    applyLogConfig();
}

void ResourceFactory::readReleaseFile()
{
    FILE* f = std::fopen(ms_strReleaseFile.c_str(), "r");
    if (f == nullptr)
        return;
    char line[256];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        // The prefix is exactly 20 characters, so only the start of the line is compared.
        if (std::strncmp(line, "Morvanel VTQ version", 20) != 0)
            continue;
        char a[64];
        char b[64];
        // Skips three words, reads the fourth, skips the fifth and reads the sixth: "Morvanel VTQ
        // version 4.2 build 17" gives "4.2-17". The widths of 63 leave room for the terminator,
        // and a later matching line replaces an earlier one.
        if (std::sscanf(line, "%*s %*s %*s %63s %*s %63s", a, b) == 2)
            m_strFirmware = std::string(a) + "-" + b;
    }
    std::fclose(f);
}

namespace {

struct Leftover {
    std::string path;
    ino_t inode;
};

// Removes the listed files unless a file of this run took the name since (another inode, or
// written since the listing began): frame and download names repeat from one run to the next.
void removeLeftovers(const std::vector<Leftover>& files, struct timespec listedAt, const std::stop_token& stop)
{
    for (const Leftover& f : files) {
        if (stop.stop_requested())
            return;
        // lstat looks at a link itself, not its target. A file that has vanished since the listing
        // is skipped.
        struct stat st {};
        if (::lstat(f.path.c_str(), &st) != 0 || st.st_ino != f.inode || S_ISDIR(st.st_mode))
            continue;
        // An equal time counts as new: with a listing at 100 s 500 ns, a file of 100 s 500 ns
        // stays and one of 100 s 499 ns is removed.
        if (st.st_mtim.tv_sec > listedAt.tv_sec ||
            (st.st_mtim.tv_sec == listedAt.tv_sec && st.st_mtim.tv_nsec >= listedAt.tv_nsec))
            continue;
        ::unlink(f.path.c_str());
    }
}

} // namespace

void ResourceFactory::cleanTempDir()
{
    std::string dir = getTempPath();
    // getTempPath's fallback folder lies below this path, so nothing is cleaned after a fallback.
    if (dir.rfind("/var/tmp", 0) == 0)
        return;
    // The file system's own coarse clock, as the files' times are; a run's files are newer.
    struct timespec listedAt {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &listedAt);
    // Opened after the time was taken, so a file written while the listing runs is not older than
    // listedAt.
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    std::vector<Leftover> files;
    while (dirent* e = ::readdir(d)) {
        // A link to a folder is removed as a link, never followed; folders stay.
        if (e->d_type == DT_DIR || std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        files.push_back({dir + e->d_name, e->d_ino});
    }
    ::closedir(d);
    if (files.empty())
        return;
    // The thread owns the moved list and a copy of the time, and touches no member of the factory.
    m_oTempCleaner = std::jthread([files = std::move(files), listedAt](std::stop_token stop) {
        removeLeftovers(files, listedAt, stop);
    });
}

void ResourceFactory::waitTempDirCleaned()
{
    if (m_oTempCleaner.joinable())
        m_oTempCleaner.join();
}

std::string ResourceFactory::getTempPath()
{
    std::lock_guard<std::mutex> lock(m_tempLock);
    // The file system is looked at once per configuration; later calls return the remembered path.
    // The lock is held meanwhile, so concurrent first callers wait for the folder to exist.
    if (!m_bTempDirChecked) {
        std::error_code ec;
        const std::string& dir = m_strTempDir;
        if (!std::filesystem::is_directory(dir, ec)) {
            std::filesystem::create_directories(dir, ec);
            if (ec || !std::filesystem::is_directory(dir, ec)) {
                // Replaces the configured folder until the next setConfig.
                m_strTempDir = "/var/tmp/resac/";
                std::filesystem::create_directories(m_strTempDir, ec);
            }
        }
        m_bTempDirChecked = true;
    }
    return m_strTempDir;
}

std::string ResourceFactory::getTempFilename(const std::string& dir, const std::string& pattern, apr_pool_t* pool)
{
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += pattern;
    // A child pool, so that the memory used here is freed on return instead of piling up in the
    // caller's pool.
    apr_pool_t* sub = nullptr;
    if (apr_pool_create(&sub, pool) != APR_SUCCESS)
        return std::string();
    std::string result;
    // apr_file_mktemp overwrites the X characters in place and needs a writable, null-terminated
    // buffer.
    std::vector<char> templ(path.begin(), path.end());
    templ.push_back('\0');
    apr_file_t* file = nullptr;
    // The flags leave out APR_FOPEN_DELONCLOSE, so the empty file survives the close and keeps its
    // name reserved.
    if (apr_file_mktemp(&file, templ.data(), APR_FOPEN_READ | APR_FOPEN_WRITE | APR_FOPEN_CREATE | APR_FOPEN_EXCL,
                        sub) == APR_SUCCESS) {
        const char* name = nullptr;
        if (apr_file_name_get(&name, file) == APR_SUCCESS && name != nullptr) {
            result = name;
            // Only the name is returned, without the folder; the caller has to put dir in front
            // again.
            size_t slash = result.rfind('/');
            if (slash != std::string::npos)
                result.erase(0, slash + 1);
        }
        apr_file_close(file);
    }
    apr_pool_destroy(sub);
    return result;
}

int32_t ResourceFactory::rand()
{
    std::lock_guard<std::mutex> lock(m_randLock);
    // Unsigned arithmetic wraps modulo 2^32 by definition. From state 1 the next state is
    // 1103527590, returned unchanged as it is below 2^31; the mask clears the top bit of larger
    // states, so the result is never negative.
    m_uRandState = m_uRandState * 1103515245u + 12345u;
    return static_cast<int32_t>(m_uRandState & 0x7FFFFFFFu);
}

int ResourceFactory::curl_lock(int kind)
{
    // A kind outside 0 to 7 uses mutex 0: the cast makes -1 huge, and 9 is too large as well.
    // curl_unlock must map the same way, or it would release a mutex that was not locked.
    m_aCurlLocks[static_cast<size_t>(kind) < 8 ? kind : 0].lock();
    return 0;
}

void ResourceFactory::curl_unlock(int kind)
{
    m_aCurlLocks[static_cast<size_t>(kind) < 8 ? kind : 0].unlock();
}

void ResourceFactory::setTime(svg::UTCClockValue time)
{
    // An unset time freezes the clock at the current system time; it does not bring back the
    // running system clock.
    int64_t t = time.isSet() ? time.count() : systemNanos();
    std::lock_guard<std::mutex> lock(m_clockLock);
    m_iClock = t;
}

svg::UTCClockValue ResourceFactory::getTime() const
{
    std::lock_guard<std::mutex> lock(m_clockLock);
    // Zero or a negative stored value reads the system clock afresh on each call.
    return svg::UTCClockValue(m_iClock > 0 ? m_iClock : systemNanos());
}
