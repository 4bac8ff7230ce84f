// CacheManager2: the disk cache's manager thread "CacheManager". Owns the index, the entries in
// use and the download pool; hands out cached accessors (makeResource), schedules checks and
// downloads, keeps the cache inside its size limits. Made and deleted by the ResourceFactory;
// the public operations may be called from any thread unless noted.
#pragma once

#include "device/resac/ResAc.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/QOVThread.h"
#include "utils/URI.h"
#include "utils/qovlog.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QOVThreadPool;

class CacheLogEntry;
class CacheMetaData;
class CacheReader;
class CacheVersion;
class QOVThreadPool;
class ResourceFactory;
class SQLite3Cache;


class CacheManager2 : public QOVThread {
public:
    // Opens the index under config.root, reconciles the folder, starts the pool and the thread.
    // `factory` must outlive the manager.
    CacheManager2(const CacheManagerConfig& config, ResourceFactory* factory);
    // Stops (below) if not yet stopped, saves every active entry, closes the index.
    ~CacheManager2() override;

    // Stops the manager thread and the download pool and joins both: jobs running end (their
    // transfers and waits give up once the factory closes), pending ones never run, and no
    // worker runs afterwards. The factory calls it before it releases anything its jobs read
    // (the manager itself first). Owner's thread only; later calls do nothing.
    void stop();

    // The cached accessor in front of `provider`, or null when no entry could be made.
    // checkTime: the entry's next check (ns), 0 for a new entry.
    ResAcPtr makeResource(const ResAcPtr& provider, DownloadType type, svg::UTCClockValue& checkTime, bool reuse,
                          bool hint);
    // Caller holds the entry lock. The cache cannot take the entry's download now (its storage
    // fails, the free-space floor, its rest does not fit above it) and holds nothing of it to
    // serve: its accessors play it from the network (ResAcCached2::streamFromNetwork).
    bool keptOutLocked(CacheMetaData* entry, bool created) const;

    unsigned checkFile(CacheMetaData* entry, svg::UTCClockValue now, bool forced);
    bool forceCheckFile(CacheMetaData* entry, svg::UTCClockValue now, unsigned* version);
    bool queue(CacheMetaData* entry, const ResAcPtr& provider, int rank, bool ifChanged);
    void queueBytes(CacheMetaData* entry, const ResAcPtr& provider, int64_t offset);
    void checkCacheSize();
    bool cleanFiles(svg::UTCClockValue before, int count);
    bool cleanFile(int64_t id, int version, int partial, int64_t length, const std::string& etag);
    void invalidate(const URI& uri);
    // One cache-log entry per index row still within its age.
    std::vector<std::shared_ptr<CacheLogEntry>> visitAll();
    void logData(CacheMetaData* entry, bool deleted);
    void deleteVersion(std::unique_ptr<CacheVersion> version);
    void clearResource(CacheMetaData* entry);
    void checkAllFiles() {}

    // Caller holds the cache lock. Null when a persistent entry cannot be made.
    CacheMetaData* loadData(const URI& uri, bool& created, bool persistent, bool convert);
    void saveData(CacheMetaData* entry, bool final);

    ResourceFactory* factory() const { return m_pFactory; }
    // The download pool ("Cache Manager"), on which script requests run too.
    QOVThreadPool* downloadPool();
    // Wakes the pass loop (tests, invalidation).
    void wake();
    // How many passes of the loop have ended (the first runs at the start). Any thread.
    unsigned passes() const;
    // True once the manager is being deleted: download jobs end between two writes.
    bool stopping() const;
    // The bytes of new versions that all entries hold in memory while the storage fails
    // (CacheReader::holdUnstored); shared, so a copy an accessor keeps past the manager still
    // gives its bytes back. Any thread.
    const std::shared_ptr<std::atomic<int64_t>>& unstoredBytes() const { return m_pUnstoredBytes; }
    // Whether the cache may grow by `more` bytes: false once its file system would be below its
    // free-space floor (`minFreeSpace` of its size), whatever the cache's size, below its
    // minimum size too (a file system shared with the system is never filled by the cache).
    // need and freeBytes are what was measured (0 when not). Any thread; one statvfs.
    bool roomToGrow(int64_t more, int64_t& need, int64_t& freeBytes) const;
    bool roomToGrow(int64_t more) const;
    // A download stopped at the free-space floor: until the next size check, resources not whole
    // on disk are not downloaded into the cache but come from the network. Any thread.
    void floorReached();
    // The cache's file system has its free-space floor (`minFreeSpace`) free, whatever the
    // cache's size; true when it cannot be read.
    bool aboveFloor(int64_t& need, int64_t& freeBytes) const;

    // The download slots: `maxThreads` downloads run at once with one each; a download that
    // makes less than kLeastProgressBytes in a kProgressWindowMs gives its slot up (the pass
    // looks) and runs on beside the slots, on one of kSlowDownloads more workers, so that a slow
    // server holds no slot another resource waits for. Any thread.
    // A storage fault (errno, isStorageFault) seen by a download or by the index: one error, then
    // resources not whole on disk come from the network, until the pass finds, at most every
    // kStorageProbeNs, that a file and the index can be written again. Any thread.
    static bool isStorageFault(int error);
    void storageFailed(const std::string& why);
    bool storageFailed() const;
    static constexpr int64_t kStorageProbeNs = 5000000000LL;

    static constexpr int64_t kLeastProgressBytes = 16384;
    static constexpr int64_t kProgressWindowMs = 1000;
    static constexpr unsigned kSlowDownloads = 16;
    bool takeSlot();
    void giveSlot();

    static const qovlog::LoggerPtr ms_pCacheLogger;

protected:
    void run() override;

private:
    struct Impl;
    void scanFolder();
    // The index's last failure, when it is one of the storage: storageFailed.
    void checkIndex(const char* what);
    // Pass step: while the storage fails, whether it works again.
    void probeStorage();
    // Queues the job that stores what `entry` holds only in memory (CacheMetaData::m_pUnstored),
    // unless a job of its runs; whether it did. Caller holds no entry lock.
    bool storeHeld(CacheMetaData* entry);
    // Gives each entry made while the storage failed its index row and id; false when the index
    // fails again (the rest wait for the next look). Manager thread, before the fault is lifted.
    bool indexUnindexed();
    // Caller holds the cache lock. The entry made for `key` while the storage failed, if any.
    CacheMetaData* findUnindexed(const std::string& key);
    // Pass step: slots of downloads below the least progress are given back.
    void shareSlots();
    svg::UTCClockValue factoryTime() const;
    // Hands the entry's job (newCacheReader) to the download pool; a job the pool refuses is the
    // entry's no longer, and its waiters are woken. False then.
    bool submit(CacheMetaData* entry, CacheReader* job, int rank);

    std::unique_ptr<Impl> m_pImpl;
    std::shared_ptr<std::atomic<int64_t>> m_pUnstoredBytes = std::make_shared<std::atomic<int64_t>>(0);
    ResourceFactory* const m_pFactory;
};
