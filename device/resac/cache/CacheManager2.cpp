#include "device/resac/cache/CacheManager2.h"

#include "device/resac/logs/CacheLogEntry.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/CacheReader.h"
#include "device/resac/cache/ResAcCached2.h"
#include "device/resac/ResAcNet.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/cache/internal/SQLite3Cache.h"
#include "utils/APRPool.h"
#include "utils/QOVThreadPool.h"
#include "utils/StringUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <set>

const qovlog::LoggerPtr CacheManager2::ms_pCacheLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_CACHE));

namespace {
constexpr int64_t kIdleReleaseNs = 30000000000LL;
constexpr int64_t kDefaultStoredChunk = 524288;
constexpr int kSizeCheckPasses = 50;
}  // namespace

struct CacheManager2::Impl {
    explicit Impl(const CacheManagerConfig& c) : config(c), downloads("Cache Manager") {}

    std::mutex lock;             // the cache lock: guards the maps and sets below (see each)
    std::condition_variable wake; // used with `lock`
    APRPool passPool{"CacheManagerRun"};
    CacheManagerConfig config;
    QOVThreadPool downloads;
    std::unique_ptr<SQLite3Cache> index;
    int passes = 0;
    std::map<int64_t, std::unique_ptr<CacheMetaData>> active; // changed only by the manager thread
    std::map<int64_t, std::unique_ptr<CacheMetaData>> fresh;  // made by loadData since the last pass
    std::set<int64_t> checkRequests;
    std::list<int64_t> forced;                                // manager thread only
    std::list<std::unique_ptr<CacheVersion>> retired;
    std::set<int64_t> busy;
    std::set<int64_t> idle;
    std::shared_ptr<const CacheSettings> settings; // this cache's own, handed to each entry
    std::atomic<bool> stopping{false};
    std::atomic<unsigned> passesEnded{0}; // passes of the loop that have ended
    bool stopped = false; // stop ran; owner's thread only
    // A download stopped at the floor since the last size check: what is not whole on disk comes
    // from the network until the check has run (a resource that fits above the floor when it is
    // asked for can still cross it, and one stopped there is not shown).
    std::atomic<bool> atFloor{false};
    std::atomic<int> slotsTaken{0}; // download slots held (CacheReader::precondition)
    // The cache's storage failed (read-only, I/O errors, full): resources not whole on disk come
    // from the network, no download or check is queued, and the pass looks every
    // kStorageProbeNs whether it works again. storageProbe: steady ns of the last look.
    std::atomic<bool> storageFault{false};
    std::atomic<int64_t> storageProbe{0};
    // Entries made while the storage failed, which have no index row yet: key -> temporary id.
    // One entry a key, so that every accessor of a resource shares it; each is given its row
    // (and its real id) once the storage works again (indexUnindexed). Guarded by `lock`.
    std::map<std::string, int64_t> unindexed;

    CacheMetaData* find(int64_t id)
    {
        auto it = active.find(id);
        return it == active.end() ? nullptr : it->second.get();
    }
};

CacheManager2::CacheManager2(const CacheManagerConfig& config, ResourceFactory* factory)
    : QOVThread("CacheManager"), m_pImpl(std::make_unique<Impl>(config)), m_pFactory(factory)
{
    Impl& d = *m_pImpl;
    std::string root = d.config.root;
    if (!root.empty() && root.back() != '/')
        root += '/';
    d.config.root = root;
    auto settings = std::make_shared<CacheSettings>();
    settings->basePath = root;
    settings->chunkSize = d.config.maxFileSize > 0 ? d.config.maxFileSize : CacheVersion::kDefaultChunkSize;
    settings->minCachingTime = d.config.minDuration;
    settings->errorCachingTime = d.config.errorDuration;
    settings->maxEntrySize = d.config.maxEntrySize;
    settings->closing = [factory] { return factory && factory->closing(); };
    d.settings = std::move(settings);

    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec))
        std::filesystem::create_directories(root, ec);
    d.index = std::make_unique<SQLite3Cache>(root);
    if (const int fault = d.index->openFault()) {
        // An index that cannot be opened for writing says nothing about the files: every one
        // stays, what is whole on disk is served from the read-only index (when it could be
        // read), and the pass opens it for writing once the storage takes writes.
        d.index->clearLastError();
        storageFailed(strfmt("cache index: cannot be %s: %s", d.index->isOpen() ? "written" : "opened",
                             SQLite3DB::codeName(fault)));
    } else if (d.index->isOpen()) {
        scanFolder();
    }
    // The slots bound the downloads that make progress; the extra workers carry the slow ones.
    d.downloads.init(static_cast<unsigned>(d.config.maxThreads > 0 ? d.config.maxThreads : 1) + kSlowDownloads);
    start();
}

void CacheManager2::scanFolder()
{
    Impl& d = *m_pImpl;
    int64_t stored = 0;
    if (!d.index->getProperty("chunkSize", stored) || stored == 0)
        stored = kDefaultStoredChunk;
    int64_t now = svg::UTCClockValue::now().count();
    const std::string& root = d.config.root;
    if (DIR* top = ::opendir(root.c_str())) {
        while (dirent* f = ::readdir(top)) {
            struct stat st {};
            if (f->d_name[0] == '.' || ::fstatat(::dirfd(top), f->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(st.st_mode))
                continue;
            std::string folder = root + f->d_name + "/";
            DIR* sub = ::opendir(folder.c_str());
            if (sub == nullptr) {
                ::rmdir(folder.c_str());
                continue;
            }
            int retained = 0;
            while (dirent* e = ::readdir(sub)) {
                struct stat fs {};
                if (::fstatat(::dirfd(sub), e->d_name, &fs, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(fs.st_mode))
                    continue;
                std::string name = e->d_name;
                std::string file = folder + name;
                // Names are "<row id>_<version>_...": anything else is not ours and stays.
                const char* p = name.c_str();
                char* end = nullptr;
                if (*p == '-' && std::isdigit(static_cast<unsigned char>(p[1]))) {
                    // Files of temporary entries never outlive their run; a crash leaves them.
                    std::strtoll(p, &end, 10);
                    if (*end == '_') {
                        ::unlink(file.c_str());
                        continue;
                    }
                }
                if (!std::isdigit(static_cast<unsigned char>(*p))) {
                    ++retained;
                    continue;
                }
                long long id = std::strtoll(p, &end, 10);
                if (*end != '_' || !std::isdigit(static_cast<unsigned char>(end[1]))) {
                    ++retained;
                    continue;
                }
                long version = std::strtol(end + 1, &end, 10);
                int rowVersion = 0, partial = 0;
                int64_t check = 0;
                std::string stored_name;
                d.index->clearLastError();
                if (d.index->getVersion(id, rowVersion, check, stored_name, partial)) {
                    QOVLOG_DEBUG(ms_pCacheLogger, "Checking file %s -> %s", name.c_str(), stored_name.c_str());
                } else if (d.index->lastError() != 0) {
                    // The index could not answer: that is no reason to delete what may be whole.
                    checkIndex("start-up scan");
                    ++retained;
                    continue;
                } else {
                    rowVersion = 0, check = 0, partial = 0;
                }
                if (static_cast<int32_t>(stored) != static_cast<int32_t>(d.settings->chunkSize) && partial) {
                    ::unlink(file.c_str());
                    d.index->deleteCache(id);
                    checkIndex("entry removed");
                    QOVLOG_INFO(ms_pCacheLogger, "Removing cache file %s, because chunk size is different", name.c_str());
                } else if (version != rowVersion && rowVersion > 0) {
                    // The row names another version, whole: this one was replaced by it, or is a
                    // replacement a kill cut before it was whole (the row names its predecessor
                    // until then).
                    ::unlink(file.c_str());
                    QOVLOG_INFO(ms_pCacheLogger, "Removing cache file %s, its entry names version %d", name.c_str(),
                                rowVersion);
                } else if (version != rowVersion) {
                    ::unlink(file.c_str());
                    QOVLOG_INFO(ms_pCacheLogger, "Removing cache file %s, because it is not in the database", name.c_str());
                } else if (check > 0 && check + d.config.maxFileAge * 1000 > 0 &&
                           check + d.config.maxFileAge * 1000 < now) {
                    ::unlink(file.c_str());
                    d.index->deleteCache(id);
                    checkIndex("entry removed");
                    QOVLOG_INFO(ms_pCacheLogger, "Removing cache file %s, because it is too old", name.c_str());
                } else {
                    ++retained;
                }
            }
            ::closedir(sub);
            if (retained == 0)
                ::rmdir(folder.c_str());
        }
        ::closedir(top);
    }
    if (static_cast<int32_t>(stored) != static_cast<int32_t>(d.settings->chunkSize))
        d.index->setProperty("chunkSize", d.settings->chunkSize);
}

CacheManager2::~CacheManager2()
{
    Impl& d = *m_pImpl;
    stop();
    try {
        for (auto& m : {&d.fresh, &d.active})
            for (auto& [id, entry] : *m)
                saveData(entry.get(), true);
    } catch (const std::exception& e) {
        QOVLOG_WARN(ms_pCacheLogger, "%s", e.what());
    }
    d.retired.clear();
    d.fresh.clear();
    d.active.clear();
    d.index.reset();
}

void CacheManager2::stop()
{
    Impl& d = *m_pImpl;
    if (d.stopped)
        return;
    d.stopped = true;
    d.stopping = true;
    try {
        stopNoWait();
        wake();
        join();
    } catch (...) {
    }
    d.downloads.terminate();
}

bool CacheManager2::stopping() const
{
    return m_pImpl->stopping;
}

bool CacheManager2::isStorageFault(int error)
{
    return error == EROFS || error == EPERM || error == EACCES || error == EIO || error == ENOSPC || error == EDQUOT;
}

bool CacheManager2::storageFailed() const
{
    return m_pImpl->storageFault.load();
}

void CacheManager2::storageFailed(const std::string& why)
{
    Impl& d = *m_pImpl;
    if (d.stopping || d.storageFault.exchange(true))
        return;
    // One error for the whole fault: every statement and every download would report it again.
    d.index->setQuiet(true);
    QOVLOG_ERROR(ms_pCacheLogger, "Cache storage failed (%s): resources come from the network until it works again",
                 why.c_str());
    d.storageProbe = 0;
}

void CacheManager2::checkIndex(const char* what)
{
    Impl& d = *m_pImpl;
    const int code = d.index->lastError();
    if (code == 0)
        return;
    d.index->clearLastError();
    if (SQLite3DB::isStorageFault(code))
        storageFailed(strfmt("%s: %s", what, SQLite3DB::codeName(code)));
}

void CacheManager2::probeStorage()
{
    Impl& d = *m_pImpl;
    if (!d.storageFault.load())
        return;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (d.storageProbe != 0 && now - d.storageProbe < kStorageProbeNs)
        return;
    d.storageProbe = now;
    // A file written, synced and removed in the root, and a write of the index.
    const std::string probe = d.config.root + ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool works = fd >= 0 && ::write(fd, "probe", 5) == 5 && ::fdatasync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0)
        works = false;
    if (fd >= 0 && ::unlink(probe.c_str()) != 0)
        works = false;
    // A file system that took the probe but is below its floor fails again with the next
    // download: the fault stands until the floor holds (by the rule every write goes by), and
    // there is room for a download's step (kSpaceLookBytes; a floor of a few pages on a small
    // file system is no room), so that it is one line, not a flapping pair.
    int64_t need = 0, freeBytes = 0;
    works = works && roomToGrow(1, need, freeBytes) && (need == 0 || freeBytes >= CacheReader::kSpaceLookBytes);
    if (!works)
        return;
    if (!d.index->isOpen() || d.index->readOnly()) {
        // An index that could not be opened for writing at the start is opened again; until it
        // takes writes, nothing works again (the read-only one serves meanwhile). Under the
        // cache lock, which every reader of the index's statements holds. The start-up scan
        // is not run now: entries are in use, and what it would remove waits for the next start.
        std::lock_guard<std::mutex> g(d.lock);
        if (!d.index->reopen()) {
            d.index->clearLastError();
            return;
        }
    }
    {
        // Under the index's lock: downloads write entries back on their own threads meanwhile.
        std::lock_guard<std::mutex> g(d.index->m_lock);
        d.index->clearLastError();
        works = d.index->setProperty("cleanstate", 0);
        d.index->clearLastError();
    }
    // Rows first, while the fault still keeps every download out: no job writes a file under a
    // temporary id meanwhile.
    if (!works || !indexUnindexed())
        return;
    d.index->setQuiet(false);
    // A download that met the full file system during the fault left the floor reached; the probe
    // has just found room above it, which is what the size check's next try would find. Left set,
    // every new download would play from the network until that check, 50 passes on.
    d.atFloor = false;
    d.storageFault = false;
    QOVLOG_INFO(ms_pCacheLogger, "Cache storage works again");
    // What a check found newer while the storage failed, held whole in memory, is stored from
    // there now: the server is asked again on the entry's own schedule, not at once (it answered
    // a moment ago). A job already queued asks the server anyway and stores its answer. Only an
    // entry whose stored version the new one cannot stand beside (no validator) is checked at once.
    // A check running now is passed over: what it ends holding is stored at a later pass (run).
    std::lock_guard<std::mutex> g(d.lock);
    const svg::UTCClockValue checkNow = factoryTime();
    for (auto* m : {&d.active, &d.fresh})
        for (auto& [id, entry] : *m) {
            bool stores;
            {
                std::lock_guard<std::mutex> eg(entry->m_lock);
                if (!entry->m_bServerNewer || entry->m_pReader)
                    continue;
                stores = entry->m_pUnstored && CacheReader::canStoreHeldLocked(*entry);
                if (!stores) {
                    entry->m_bServerNewer = false;
                    entry->m_bDirty = true;
                    entry->m_tCheck = 0;
                    entry->m_tCheckSteady = 0;
                }
            }
            if (stores)
                storeHeld(entry.get());
            else
                forceCheckFile(entry.get(), checkNow, nullptr);
        }
}

bool CacheManager2::storeHeld(CacheMetaData* entry)
{
    CacheReader* job;
    {
        std::lock_guard<std::mutex> eg(entry->m_lock);
        if (!entry->m_bServerNewer || entry->m_pReader || !entry->m_pUnstored ||
            !CacheReader::canStoreHeldLocked(*entry))
            return false;
        job = entry->storeHeldReader(this);
    }
    if (m_pImpl->downloads.queue(job, QOVThread::Normal, 1))
        return true;
    std::lock_guard<std::mutex> eg(entry->m_lock);
    if (entry->m_pReader.get() == job)
        entry->deleteReaderLocked();
    return false;
}

CacheMetaData* CacheManager2::findUnindexed(const std::string& key)
{
    Impl& d = *m_pImpl;
    auto u = d.unindexed.find(key);
    if (u == d.unindexed.end())
        return nullptr;
    if (CacheMetaData* e = d.find(u->second))
        return e;
    auto f = d.fresh.find(u->second);
    return f == d.fresh.end() ? nullptr : f->second.get();
}

bool CacheManager2::indexUnindexed()
{
    Impl& d = *m_pImpl;
    std::lock_guard<std::mutex> g(d.lock);
    for (auto it = d.unindexed.begin(); it != d.unindexed.end();) {
        const int64_t temporary = it->second;
        std::map<int64_t, std::unique_ptr<CacheMetaData>>* home = &d.fresh;
        auto e = d.fresh.find(temporary);
        if (e == d.fresh.end()) {
            home = &d.active;
            e = d.active.find(temporary);
        }
        if (e == home->end()) {
            it = d.unindexed.erase(it);
            continue;
        }
        const int64_t id = d.index->newCache(it->first);
        if (id < 0) {
            // Failed again: what is left keeps its temporary id until the next look.
            d.index->clearLastError();
            return false;
        }
        std::unique_ptr<CacheMetaData> entry = std::move(e->second);
        home->erase(e);
        {
            std::lock_guard<std::mutex> eg(entry->m_lock);
            entry->m_iId = id;
            for (auto& [n, v] : entry->m_mVersions)
                entry->setPattern(n);
            entry->m_bDirty = true;
        }
        for (auto* ids : {&d.idle, &d.checkRequests})
            if (ids->erase(temporary) != 0)
                ids->insert(id);
        (*home)[id] = std::move(entry);
        it = d.unindexed.erase(it);
    }
    return true;
}

bool CacheManager2::takeSlot()
{
    Impl& d = *m_pImpl;
    const int slots = d.config.maxThreads > 0 ? d.config.maxThreads : 1;
    int taken = d.slotsTaken.load();
    while (taken < slots)
        if (d.slotsTaken.compare_exchange_weak(taken, taken + 1))
            return true;
    return false;
}

void CacheManager2::giveSlot()
{
    m_pImpl->slotsTaken.fetch_sub(1);
}

void CacheManager2::shareSlots()
{
    Impl& d = *m_pImpl;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    bool released = false;
    for (auto& [id, entry] : d.active) {
        std::lock_guard<std::mutex> g(entry->m_lock);
        CacheReader* r = entry->m_pReader.get();
        if (!r || !r->holdsSlot()) {
            if (r)
                r->m_iSeenAt = 0;
            continue;
        }
        const int64_t bytes = r->bytesRead();
        if (r->m_iSeenAt == 0 || bytes - r->m_iSeenRead >= kLeastProgressBytes) {
            r->m_iSeenAt = now;
            r->m_iSeenRead = bytes;
            continue;
        }
        if (now - r->m_iSeenAt < kProgressWindowMs * 1000000)
            continue;
        QOVLOG_DEBUG(ms_pCacheLogger, "Slow download (%lld bytes in %lld ms) gives its slot up: %s",
                     static_cast<long long>(bytes - r->m_iSeenRead),
                     static_cast<long long>((now - r->m_iSeenAt) / 1000000), entry->m_oURI.toUserString(false).c_str());
        r->releaseSlot();
        released = true;
    }
    if (released)
        d.downloads.checkPreconditionsAgain();
}

bool CacheManager2::roomToGrow(int64_t more, int64_t& need, int64_t& freeBytes) const
{
    // Whatever the cache's size, below its minimum size too: a file system it shares with the
    // system is never filled by it (the minimum size only bounds what the size check removes).
    if (!aboveFloor(need, freeBytes))
        return false;
    return need == 0 || freeBytes - more >= need; // need 0: no floor, or none could be measured
}

bool CacheManager2::roomToGrow(int64_t more) const
{
    int64_t need = 0, freeBytes = 0;
    return roomToGrow(more, need, freeBytes);
}

void CacheManager2::floorReached()
{
    m_pImpl->atFloor = true;
}

bool CacheManager2::aboveFloor(int64_t& need, int64_t& freeBytes) const
{
    const Impl& d = *m_pImpl;
    need = freeBytes = 0;
    struct statvfs fs {};
    if (::statvfs(d.config.root.c_str(), &fs) != 0)
        return true; // as in the size check: an unreadable file system skips the rule
    freeBytes = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    need = static_cast<int64_t>(static_cast<double>(fs.f_blocks) * static_cast<double>(fs.f_frsize) *
                                d.config.minFreeSpace);
    return freeBytes >= need;
}

unsigned CacheManager2::passes() const
{
    return m_pImpl->passesEnded.load();
}

void CacheManager2::wake()
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    m_pImpl->wake.notify_all();
}

svg::UTCClockValue CacheManager2::factoryTime() const
{
    return m_pFactory ? m_pFactory->getTime() : svg::UTCClockValue::now();
}

void CacheManager2::run()
{
    Impl& d = *m_pImpl;
    QOVLOG_INFO(ms_pCacheLogger, "CacheManager started (Min free space %d%%, Max files %d, Max age %lds, Chunk size %ldKB)",
                static_cast<int>(100 * d.config.minFreeSpace), d.config.maxFile,
                static_cast<long>(d.config.maxFileAge / 1000000), static_cast<long>(d.settings->chunkSize / 1024));
    auto running = [this] {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_eState == Running;
    };
    while (running()) {
        std::vector<std::shared_ptr<ResAc>> unheld; // retry providers of entries released idle
        try {
            probeStorage();
            svg::UTCClockValue now = svg::UTCClockValue::now();
            {
                std::lock_guard<std::mutex> g(d.lock);
                for (auto& [id, entry] : d.fresh)
                    d.active[id] = std::move(entry);
                d.fresh.clear();
                for (int64_t id : d.checkRequests) {
                    d.forced.push_back(id);
                    d.busy.insert(id);
                }
                d.checkRequests.clear();
                for (auto& [id, entry] : d.active) {
                    if (!running())
                        break;
                    if (std::unique_ptr<CacheVersion> v = entry->deleteOldVersion(false)) {
                        d.retired.push_back(std::move(v));
                        d.busy.insert(id);
                    }
                    if (entry->checkQueued())
                        d.busy.insert(id);
                }
                for (auto it = d.idle.begin(); it != d.idle.end() && running();) {
                    CacheMetaData* e = d.find(*it);
                    if (e == nullptr) {
                        it = d.idle.erase(it);
                        continue;
                    }
                    int64_t access;
                    bool inUse;
                    {
                        std::lock_guard<std::mutex> eg(e->m_lock);
                        access = e->m_tAccess;
                        inUse = e->m_iProviderCount > 0 || e->checkQueuedLocked();
                    }
                    if (inUse) {
                        ++it; // a job still writes to it
                        continue;
                    }
                    if (d.busy.count(*it) == 0 && access > 0 && access + kIdleReleaseNs < now.count()) {
                        {
                            // Destroyed once the cache lock is released, as a user's provider is.
                            std::lock_guard<std::mutex> eg(e->m_lock);
                            if (e->m_pRetryProvider)
                                unheld.push_back(std::move(e->m_pRetryProvider));
                        }
                        if (e->m_iId < 0)
                            d.unindexed.erase(CacheMetaData::computeHash(e->m_oURI));
                        saveData(e, true);
                        d.active.erase(*it);
                        it = d.idle.erase(it);
                    } else {
                        ++it;
                    }
                }
                d.busy.clear();
            }
            std::list<std::unique_ptr<CacheVersion>> retired;
            {
                std::lock_guard<std::mutex> g(d.lock);
                retired.swap(d.retired);
            }
            for (auto& v : retired)
                v->deleteAllFiles();
            retired.clear();
            for (int64_t id : d.forced) {
                if (!running())
                    break;
                if (CacheMetaData* e = d.find(id))
                    checkFile(e, now, true);
            }
            d.forced.clear();
            for (auto& [id, entry] : d.active) {
                if (!running())
                    break;
                // A version held only in memory by a check that ended while the storage works
                // (one running through the recovery) is stored now, before a stop can lose it.
                if (!d.storageFault.load() && !d.atFloor.load() && storeHeld(entry.get()))
                    continue;
                checkFile(entry.get(), now, false);
            }
            checkCacheSize();
            shareSlots();
        } catch (const std::exception& e) {
            QOVLOG_WARN(ms_pCacheLogger, "%s", e.what());
        }
        ++d.passesEnded;
        std::unique_lock<std::mutex> g(d.lock);
        if (!running())
            break;
        if (d.config.checkPeriod > 0)
            d.wake.wait_for(g, std::chrono::microseconds(d.config.checkPeriod));
        else
            d.wake.wait(g);
    }
}

unsigned CacheManager2::checkFile(CacheMetaData* entry, svg::UTCClockValue now, bool forced)
{
    Impl& d = *m_pImpl;
    ResAcPtr provider;
    bool ifChanged;
    int rank;
    {
        std::lock_guard<std::mutex> g(entry->m_lock);
        if (entry->m_pReader)
            return entry->m_uChecked;
        // While the storage fails too: a new version the check finds is not kept but served from
        // the network (CacheReader::updateFile, makeResource), so that content follows its server.
        bool skipDue = forced && entry->m_tCheck > 0 && now.count() > 0 &&
                       entry->sinceCheckLocked(now) > d.config.minDuration * 1000;
        if (!skipDue) {
            svg::UTCClockValue due = entry->checkTimeLocked(now, factoryTime());
            if (due.count() <= 0 || due.count() >= now.count()) {
                entry->setCheckedVersionToCurrent();
                entry->notifyAll();
                return entry->m_uChecked;
            }
        }
        provider = entry->retryProviderLocked();
        if (!provider)
            return entry->m_uChecked;
        entry->m_bDirty = true;
        entry->markCheckedLocked(now.count());
        // Only a whole stored copy is revalidated: after a failure that left nothing, or a part
        // (a download cut in its body), a conditional request would let the server answer "304"
        // for bytes the cache does not hold, and the part would stand for the whole.
        ifChanged = entry->m_tDownload > 0 && entry->getCurrent().m_iDownloaded > 0 && entry->completeLocked(false);
        rank = forced ? 1 : 0;
    }
    queue(entry, provider, rank, ifChanged);
    std::lock_guard<std::mutex> g(entry->m_lock);
    return entry->m_uChecked;
}

bool CacheManager2::forceCheckFile(CacheMetaData* entry, svg::UTCClockValue now, unsigned* version)
{
    Impl& d = *m_pImpl;
    CacheReader* job;
    {
        std::lock_guard<std::mutex> g(entry->m_lock);
        if (entry->m_pReader) {
            if (entry->m_uChecked == 0)
                entry->setCheckedVersionToCurrent();
            return false;
        }
        int64_t minNs = d.config.minDuration * 1000;
        if (entry->checkedWithinLocked(now, minNs)) {
            // Checked less than the minimum caching time ago (by this process or, for an entry
            // just loaded from the index, by the last run): what is stored counts as checked.
            // Left at 0, readers would get nothing until the manager's next pass.
            if (entry->m_uChecked == 0)
                entry->setCheckedVersionToCurrent();
            return false;
        }
        bool due = entry->m_tCheck <= 0;
        if (!due) {
            svg::UTCClockValue t = entry->checkTimeLocked(now);
            due = t.count() > 0 && t.count() < now.count();
        }
        if (!due) {
            entry->setCheckedVersionToCurrent();
            return false;
        }
        if (!entry->m_pProvider)
            return false;
        if (version != nullptr)
            *version = entry->m_tCheck > 0 ? entry->m_uCurrent : 0;
        entry->m_uChecked = 0;
        entry->m_bDirty = true;
        entry->markCheckedLocked(now.count());
        const bool ifChanged =
            entry->m_tDownload > 0 && entry->getCurrent().m_iDownloaded > 0 && entry->completeLocked(false); // as checkFile
        // The job is the entry's before the lock goes: a pass in between would find no job and
        // an entry just checked, and give the waiting get the stored copy as checked.
        job = entry->newCacheReader(entry->m_pProvider, this, ifChanged);
    }
    return submit(entry, job, 1);
}

QOVThreadPool* CacheManager2::downloadPool()
{
    return &m_pImpl->downloads;
}

bool CacheManager2::queue(CacheMetaData* entry, const ResAcPtr& provider, int rank, bool ifChanged)
{
    CacheReader* job;
    {
        std::lock_guard<std::mutex> g(entry->m_lock);
        if (entry->m_pReader)
            return false;
        job = entry->newCacheReader(provider, this, ifChanged);
    }
    return submit(entry, job, rank);
}

bool CacheManager2::submit(CacheMetaData* entry, CacheReader* job, int rank)
{
    if (m_pImpl->downloads.queue(job, QOVThread::Normal, rank))
        return true;
    {
        std::lock_guard<std::mutex> g(entry->m_lock);
        if (entry->m_pReader.get() == job)
            entry->deleteReaderLocked();
    }
    QOVLOG_WARN(ms_pCacheLogger, "Cache not queued for %s", entry->m_oURI.toUserString(false).c_str());
    entry->notifyAll();
    return false;
}

void CacheManager2::queueBytes(CacheMetaData* entry, const ResAcPtr& provider, int64_t offset)
{
    CacheReader* job;
    {
        std::lock_guard<std::mutex> g(entry->m_lock);
        if (entry->checkQueuedLocked(offset))
            return;
        if (offset > 0 && entry->m_bPartial && !entry->completeLocked(false))
            entry->getCurrent().nextQueuedChunk();
        job = entry->newCacheReader(provider, this, false);
    }
    if (m_pImpl->downloads.queue(job, QOVThread::Normal, 0))
        return;
    {
        std::lock_guard<std::mutex> g(entry->m_lock);
        if (entry->m_pReader.get() == job)
            entry->deleteReaderLocked();
    }
    QOVLOG_WARN(ms_pCacheLogger, "Cache not queued for %s", entry->m_oURI.toUserString(false).c_str());
    entry->notifyAll();
}

bool CacheManager2::keptOutLocked(CacheMetaData* entry, bool created) const
{
    // A storage that fails cannot take a download, nor one at its free-space floor (downloads
    // stop there) until the size check has made room again, nor an entry whose known rest does
    // not fit above the floor, whatever the floor did since: it would be cut there again. A whole
    // entry being checked is served: the check keeps it whole or holds the new version in memory
    // (CacheReader::holdNotKept); one held whole in memory is served from there.
    const Impl& d = *m_pImpl;
    if ((!created && entry->completeLocked(false)) || entry->m_pUnstored)
        return false;
    // A replacement on its way: the whole copy it replaces is served meanwhile.
    const auto previous = entry->m_mVersions.find(entry->m_uPrevious);
    if (entry->m_uPrevious != 0 && entry->m_uPrevious != entry->m_uCurrent && previous != entry->m_mVersions.end() &&
        entry->completeVersion(*previous->second))
        return false;
    const CacheVersion& current = entry->getCurrent();
    const int64_t rest = current.m_iLength > current.m_iDownloaded ? current.m_iLength - current.m_iDownloaded : 0;
    return d.storageFault.load() || d.atFloor.load() || !roomToGrow(rest);
}

ResAcPtr CacheManager2::makeResource(const ResAcPtr& provider, DownloadType type, svg::UTCClockValue& checkTime,
                                     bool reuse, bool hint)
{
    Impl& d = *m_pImpl;
    CacheMetaData* entry;
    bool stream = false;
    {
        std::lock_guard<std::mutex> g(d.lock);
        bool created = false;
        entry = loadData(provider->baseURI(), created, reuse, hint);
        if (entry == nullptr)
            return nullptr;
        std::lock_guard<std::mutex> eg(entry->m_lock);
        // What the cache cannot take now is played from the network by the same accessor, whose
        // failures step the entry's error schedule (ResAcCached2::getStream).
        stream = keptOutLocked(entry, created);
        if (created) {
            bool net = ResourceFactory::asNetResAc(provider) != nullptr;
            if (type == 0 || !net)
                entry->setUsePartialLocked(false, false);
            else if (type == 1)
                entry->setUsePartialLocked(true, true);
            if (!stream)
                d.checkRequests.insert(entry->m_iId);
            checkTime = svg::UTCClockValue();
        } else {
            if (entry->m_iCachingTime > provider->maxCachingTime()) {
                entry->m_pError = nullptr;
                entry->m_bNotFound = false;
                entry->m_iCachingTime = provider->maxCachingTime();
            }
            provider->setETag(entry->getCurrent().m_strETag);
            provider->setLastGetTimeRaw(svg::UTCClockValue(entry->m_tDownload));
            provider->setCachingTime(entry->m_iCachingTime);
            if (entry->m_tModified > 0)
                provider->setModificationTime(svg::UTCClockValue(entry->m_tModified));
            checkTime = entry->m_iCachingTime > 0 ? entry->checkTimeLocked(factoryTime()) : svg::UTCClockValue();
        }
        // The new user counts before the cache lock is released: the idle release, which runs
        // under the same lock, never frees an entry an accessor is being made for.
        d.idle.erase(entry->m_iId);
        entry->addProviderLocked(provider);
    }
    auto cached = std::make_shared<ResAcCached2>(m_pFactory, entry, this, provider);
    {
        std::lock_guard<std::mutex> eg(entry->m_lock);
        cached->setCachingTime(entry->m_iCachingTime);
    }
    if (stream)
        cached->streamFromNetwork();
    logData(entry, false);
    return cached;
}

CacheMetaData* CacheManager2::loadData(const URI& uri, bool& created, bool persistent, bool convert)
{
    Impl& d = *m_pImpl;
    std::string key = CacheMetaData::computeHash(uri);
    int64_t id = -1;
    if (!persistent) {
        id = d.index->nextTemporaryId();
        created = true;
    } else if (CacheMetaData* waiting = findUnindexed(key)) {
        created = false;
        d.idle.erase(waiting->m_iId);
        return waiting;
    } else {
        int version = 0, partial = 0;
        int64_t length = 0, check = 0, caching = 0, mod = 0;
        std::string etag, mime;
        if (d.index->getCache(key, id, version, etag, partial, length, check, caching, mod, mime)) {
            created = false;
            d.idle.erase(id);
            auto f = d.fresh.find(id);
            if (f != d.fresh.end()) {
                QOVLOG_DEBUG(ms_pCacheLogger, "Cache (%010llu) newly active for %s", static_cast<unsigned long long>(id),
                             f->second->m_oURI.toUserString(false).c_str());
                return f->second.get();
            }
            auto a = d.active.find(id);
            if (a != d.active.end()) {
                QOVLOG_DEBUG(ms_pCacheLogger, "Cache (%010llu) active for %s", static_cast<unsigned long long>(id),
                             a->second->m_oURI.toUserString(false).c_str());
                return a->second.get();
            }
            auto entry = std::make_unique<CacheMetaData>(uri, static_cast<unsigned>(version), d.settings);
            entry->m_iId = id;
            entry->m_bConvert = convert;
            if (!etag.empty()) {
                std::lock_guard<std::mutex> g(entry->m_lock);
                entry->m_uIndexed = entry->m_uCurrent;
                entry->setUsePartialLocked(partial != 0, partial != 0);
                entry->updateEtagLocked(etag);
                CacheVersion& v = entry->getCurrent();
                v.setLength(length, partial != 0);
                v.started();
                entry->m_iCachingTime = caching;
                entry->m_tAccess = entry->m_tDownload = entry->m_tCheck = check;
                entry->m_tModified = mod;
                entry->m_oContentType = ContentType(mime);
                entry->setPattern(entry->m_uCurrent);
                v.updateChunk(partial != 0);
                v.m_bConverted = true;
                if (v.m_iDownloaded > 0) {
                    QOVLOG_DEBUG(ms_pCacheLogger, "Cache (%010llu) from database for %s",
                                 static_cast<unsigned long long>(id), uri.toUserString(false).c_str());
                } else {
                    QOVLOG_DEBUG(ms_pCacheLogger, "Cache (%010llu) without data for %s",
                                 static_cast<unsigned long long>(id), uri.toUserString(false).c_str());
                    entry->newVersionLocked(0, "");
                }
            } else {
                created = true;
                QOVLOG_DEBUG(ms_pCacheLogger, "Cache (%010llu) without etag for %s", static_cast<unsigned long long>(id),
                             uri.toUserString(false).c_str());
            }
            CacheMetaData* raw = entry.get();
            d.fresh[id] = std::move(entry);
            return raw;
        }
        if (!d.storageFault.load()) {
            id = d.index->newCache(key);
            if (id < 0) {
                checkIndex("new entry");
                if (!d.storageFault.load()) {
                    QOVLOG_WARN(ms_pCacheLogger, "Cannot create cache data for %s", uri.toUserString(false).c_str());
                    return nullptr;
                }
            }
        }
        if (d.storageFault.load()) {
            // No row can be written now: the entry lives in memory under a temporary id, its
            // accessors play it from the network (keptOutLocked), and it is given its row once
            // the storage works, so that its next check stores it.
            id = d.index->nextTemporaryId();
            d.unindexed[key] = id;
            created = true;
            auto entry = std::make_unique<CacheMetaData>(uri, 0, d.settings);
            entry->m_bConvert = convert;
            entry->m_iId = id;
            QOVLOG_DEBUG(ms_pCacheLogger, "New cache (%010lld) not in the database yet for %s", static_cast<long long>(id),
                         uri.toUserString(false).c_str());
            CacheMetaData* raw = entry.get();
            d.fresh[id] = std::move(entry);
            return raw;
        }
        created = true;
    }
    auto entry = std::make_unique<CacheMetaData>(uri, 0, d.settings);
    entry->m_bConvert = convert;
    entry->m_iId = id;
    QOVLOG_DEBUG(ms_pCacheLogger, "New cache (%010llu) to database for %s", static_cast<unsigned long long>(id),
                 uri.toUserString(false).c_str());
    CacheMetaData* raw = entry.get();
    d.fresh[id] = std::move(entry);
    return raw;
}

void CacheManager2::saveData(CacheMetaData* entry, bool final)
{
    Impl& d = *m_pImpl;
    int64_t length, id, check, caching, mod;
    int version, partial;
    std::string etag, mime;
    bool dirty, notFound;
    {
        std::lock_guard<std::mutex> g(entry->m_lock);
        const unsigned named = entry->indexedVersionLocked();
        if (!final && !entry->m_bDirty && named == entry->m_uIndexed)
            return;
        // The row names the whole copy a replacement still downloads for: killed at any moment,
        // the next start finds the row naming files that are whole (the new version's are
        // removed then as an unfinished download), never a row naming half a body.
        const CacheVersion& v = entry->getVersion(named);
        length = v.m_iLength;
        id = entry->m_iId;
        version = static_cast<int>(named);
        etag = v.m_strETag;
        partial = entry->m_bChunked ? 1 : 0;
        check = entry->m_tCheck;
        caching = entry->m_iCachingTime;
        const bool current = named == entry->m_uCurrent;
        mod = current ? entry->m_tModified : entry->m_tPreviousModified;
        mime = (current ? entry->m_oContentType : entry->m_oPreviousType).fullText();
        dirty = entry->m_bDirty || named != entry->m_uIndexed;
        notFound = entry->m_bNotFound;
    }
    if (length >= 0) {
        if (final && id < 0) {
            entry->deleteAllVersion();
            return;
        }
        if (final && notFound) {
            entry->deleteAllVersion();
            d.index->deleteCache(id);
            checkIndex("entry removed");
            logData(entry, true);
            QOVLOG_DEBUG(ms_pCacheLogger, "Cache not found, clearing: %s", entry->m_oURI.toUserString(false).c_str());
            return;
        }
        if (!final && notFound)
            return;
        if (dirty) {
            const bool saved =
                id >= 0 && d.index->updateCache(id, version, etag, partial, length, check, caching, mod, mime);
            if (id >= 0 && !saved)
                checkIndex("entry saved");
            std::lock_guard<std::mutex> g(entry->m_lock);
            entry->m_bDirty = false;
            if (saved)
                entry->m_uIndexed = static_cast<unsigned>(version);
        }
        return;
    }
    if (final) {
        QOVLOG_DEBUG(ms_pCacheLogger, "Cache empty, not saving to database: %s", entry->m_oURI.toUserString(false).c_str());
        // Without a row nothing names its files any more: a cut download's bytes go with it.
        entry->deleteAllVersion();
        d.index->deleteCache(id);
        checkIndex("entry removed");
        logData(entry, true);
    }
}

void CacheManager2::checkCacheSize()
{
    Impl& d = *m_pImpl;
    std::lock_guard<std::mutex> g(d.lock);
    // A read-only index can remove no row: a file removed for the size would leave its row
    // naming what is gone. The size waits until the index takes writes.
    if (d.index->readOnly() || d.passes++ <= kSizeCheckPasses)
        return;
    // Downloads may try the floor again once this check has made what room it could.
    struct FloorTriedAgain {
        std::atomic<bool>& atFloor;
        ~FloorTriedAgain() { atFloor = false; }
    } floorTriedAgain{d.atFloor};
    int64_t pending = 0;
    int64_t growing = 0; // on disk for entries whose length nobody knows yet: not in the index
    int largePartial = 0;
    for (auto& [id, entry] : d.active) {
        saveData(entry.get(), false);
        std::lock_guard<std::mutex> eg(entry->m_lock);
        const CacheVersion& v = entry->getCurrent();
        if (v.m_iLength > 0)
            pending += v.m_iLength - v.m_iDownloaded;
        else if (v.m_iLength < 0)
            growing += v.m_iDownloaded;
        if (v.m_iDownloaded > 3 * d.settings->chunkSize && entry->m_bChunked)
            ++largePartial;
    }
    int64_t files = std::max<int64_t>(d.index->count(), 0);
    int64_t size = std::max<int64_t>(d.index->totalSize(), 0) - pending + growing;
    if (size < 0)
        size = 0;
    QOVLOG_DEBUG(ms_pCacheLogger, "Cache has %d files for a size of %ldMB", static_cast<int>(files),
                 static_cast<long>(size / 1048576));
    int64_t excess = files - d.config.maxFile;
    int64_t minSize = d.config.minFreeSpaceBytes;
    struct statvfs fs {};
    if (size > minSize && ::statvfs(d.config.root.c_str(), &fs) == 0) {
        int64_t freeBytes = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
        int64_t need = static_cast<int64_t>(static_cast<double>(fs.f_blocks) * static_cast<double>(fs.f_frsize) *
                                            d.config.minFreeSpace);
        if (freeBytes < need) {
            QOVLOG_DEBUG(ms_pCacheLogger, "Not enough space free: need %ldMB, has %ldMB",
                         static_cast<long>(need / 1048576), static_cast<long>(freeBytes / 1048576));
            int64_t c = d.settings->chunkSize;
            int64_t chunks = size + freeBytes - need < minSize ? (size - minSize + c - 1) / c : (need - freeBytes + c - 1) / c;
            excess = std::max(excess, chunks);
        }
    }
    if (excess <= 0) {
        d.passes = 0;
        return;
    }
    int64_t t = factoryTime().count();
    int limit = static_cast<int>(std::min<int64_t>(excess, 1 << 30));
    bool removed = cleanFiles(svg::UTCClockValue(t > 0 ? t - d.config.maxFileAge * 1000 : 0), limit);
    if (!removed)
        removed = cleanFiles(svg::UTCClockValue(t > 0 ? t - d.config.minDuration * 1000 : 0), limit);
    if (!removed)
        removed = cleanFiles(svg::UTCClockValue(t > 0 ? t : 0), limit);
    if (!removed) {
        int64_t each = largePartial > 0 ? excess / largePartial : excess;
        for (auto& [id, entry] : d.active)
            entry->deleteSomeFiles(static_cast<int>(std::min<int64_t>(each, 1 << 30)));
    }
}

bool CacheManager2::cleanFiles(svg::UTCClockValue before, int count)
{
    Impl& d = *m_pImpl;
    struct Row {
        int64_t id;
        int version, partial;
        int64_t length;
        std::string etag;
    };
    std::vector<Row> rows;
    if (!d.index->getOldFilesStart(before.count(), count))
        return false;
    Row r;
    std::string name;
    while (d.index->getOldFilesNext(r.id, name, r.version, r.etag, r.partial, r.length))
        rows.push_back(r);
    bool any = false;
    for (const Row& row : rows) {
        if (d.active.count(row.id) || d.fresh.count(row.id))
            continue;
        QOVLOG_DEBUG(ms_pCacheLogger, "Remove from cache (%010llu)", static_cast<unsigned long long>(row.id));
        any = cleanFile(row.id, row.version, row.partial, row.length, row.etag) || any;
    }
    return any;
}

bool CacheManager2::cleanFile(int64_t id, int version, int partial, int64_t length, const std::string& etag)
{
    if (m_pImpl->index->readOnly())
        return false; // as checkCacheSize: no file goes while its row cannot
    CacheMetaData temp(URI(), static_cast<unsigned>(version), m_pImpl->settings);
    temp.m_iId = id;
    {
        std::lock_guard<std::mutex> g(temp.m_lock);
        temp.setUsePartialLocked(partial != 0, partial != 0);
        temp.updateEtagLocked(etag);
        if (!etag.empty())
            temp.getCurrent().setLength(length, partial != 0);
        if (version > 0) {
            temp.setPattern(temp.m_uCurrent);
            temp.getCurrent().updateChunk(partial != 0);
        }
    }
    temp.deleteAllVersion();
    if (id >= 0) {
        m_pImpl->index->deleteCache(id);
        checkIndex("entry removed");
    }
    logData(&temp, true);
    return true;
}

void CacheManager2::invalidate(const URI& uri)
{
    if (uri.isEmpty())
        return;
    Impl& d = *m_pImpl;
    std::string key = CacheMetaData::computeHash(uri);
    std::unique_lock<std::mutex> g(d.lock);
    CacheMetaData* found = nullptr;
    for (auto* m : {&d.active, &d.fresh})
        for (auto& [id, entry] : *m)
            if (found == nullptr && entry->m_strKey == key)
                found = entry.get();
    if (found != nullptr) {
        {
            std::lock_guard<std::mutex> eg(found->m_lock);
            found->m_bDirty = true;
            found->m_tCheck = 0;
            found->m_tCheckSteady = 0;
        }
        forceCheckFile(found, factoryTime(), nullptr);
        return;
    }
    int64_t id;
    int version, partial;
    int64_t length, check, caching, mod;
    std::string etag, mime;
    if (d.index->getCache(key, id, version, etag, partial, length, check, caching, mod, mime))
        cleanFile(id, version, partial, length, etag);
}

std::vector<std::shared_ptr<CacheLogEntry>> CacheManager2::visitAll()
{
    Impl& d = *m_pImpl;
    std::vector<std::shared_ptr<CacheLogEntry>> out;
    if (!d.index)
        return out;
    int64_t now = svg::UTCClockValue::now().count();
    int64_t age = d.config.maxFileAge * 1000;
    d.index->visitRows([&](const SQLite3Cache::Row& r) {
        auto e = std::make_shared<CacheLogEntry>();
        e->id = r.id;
        e->updated = r.checkNanos;
        e->url = URI::fromString(r.name);
        e->version = r.version;
        e->withByteRange = r.partial != 0;
        e->etag = r.etag;
        e->contentType = r.mime;
        e->contentLength = r.length;
        e->lastChecked = r.checkNanos;
        e->lastModified = r.modNanos;
        e->cachingTime = r.cachingMicros;
        e->downloaded = -1;
        if (!e->url.isEmpty() && (r.checkNanos <= 0 || r.checkNanos + age <= 0 || r.checkNanos + age >= now))
            out.push_back(std::move(e));
    });
    std::lock_guard<std::mutex> g(d.lock);
    for (auto& e : out) {
        if (CacheMetaData* m = d.find(e->id)) {
            std::lock_guard<std::mutex> eg(m->m_lock);
            e->downloaded = m->getCurrent().m_iDownloaded;
        }
    }
    return out;
}

void CacheManager2::logData(CacheMetaData* entry, bool deleted)
{
    if (m_pFactory == nullptr || !m_pFactory->isCacheLogEnabled())
        return;
    auto e = std::make_shared<CacheLogEntry>();
    {
        std::lock_guard<std::mutex> g(entry->m_lock);
        if (entry->m_iId < 0)
            return;
        e->id = entry->m_iId;
        e->updated = svg::UTCClockValue::now().count();
        e->url = entry->m_oURI;
        e->version = deleted ? -1 : static_cast<int>(entry->m_uCurrent);
        e->contentType = entry->m_oContentType.fullText();
        e->contentLength = -1;
        e->downloaded = -1;
        auto v = entry->m_mVersions.find(entry->m_uCurrent);
        if (e->version > 0 && v != entry->m_mVersions.end()) {
            e->withByteRange = entry->m_bChunked;
            e->etag = v->second->m_strETag;
            e->contentLength = v->second->m_iLength;
            e->downloaded = v->second->m_iDownloaded;
        }
        e->lastChecked = entry->m_tCheck;
        e->lastModified = entry->m_tModified;
        e->cachingTime = entry->m_iCachingTime;
    }
    m_pFactory->addCacheLogEntry(std::move(e));
}

void CacheManager2::deleteVersion(std::unique_ptr<CacheVersion> version)
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    m_pImpl->retired.push_back(std::move(version));
}

void CacheManager2::clearResource(CacheMetaData* entry)
{
    std::shared_ptr<ResAc> released; // destroyed after both locks are released
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    // One critical section drops the user and files the entry idle, so no makeResource can
    // take the entry between the two.
    std::lock_guard<std::mutex> eg(entry->m_lock);
    if (entry->clearProviderLocked(released))
        m_pImpl->idle.insert(entry->m_iId);
}
