// CacheReader: the download job of one cache entry on the manager's pool: fetches the resource
// whole, as a chunked GET or by byte ranges, and writes it into the entry's chunk files while
// cached accessors wait (or writes there a body held in memory). Owned by its entry; one worker
// runs it at a time.
#pragma once

#include "device/resac/cache/CacheMetaData.h"
#include "utils/APRPool.h"
#include "utils/QOVJob.h"
#include "utils/qovlog.h"

#include <atomic>
#include <exception>
#include <string>
#include <memory>

class CacheManager2;
class CacheMetaData;
class ResAc;

class CacheReader : public QOVJob {
public:
    // Stored files above this size without chunks get a warning.
    static constexpr int64_t kLargeWholeFile = 209715200;
    static constexpr size_t kBlockSize = 4096;
    // The most bytes a body of each kind may have before its download stops (0: the entry limit
    // alone, CacheSettings::maxEntrySize): past them it cannot be played, so a server that never
    // ends a body is cut there and not at the entry limit. See the README's Limits table.
    static constexpr int64_t kMaxDocumentBytes = int64_t(64) << 20;
    static constexpr int64_t kMaxPictureBytes = int64_t(1) << 30;
    static int64_t kindLimit(const ContentType& type);
    // Bytes a download writes between two looks at the free space of the cache's file system.
    static constexpr int64_t kSpaceLookBytes = int64_t(1) << 20;
    // The most of a body a revalidation answered "200" holds in memory to compare it with the
    // stored copy: a server that ignores the validators must not restart content that did not
    // change. Longer bodies count as changed. See the README's Limits table.
    static constexpr int64_t kMaxCompareBytes = int64_t(16) << 20;
    // The most of a revalidation's new version held in memory while the storage fails (and at
    // most CacheSettings::maxEntrySize and its kind's limit): the stored copy is served until it
    // is whole there, and stays served past it. See the README's Limits table.
    static constexpr int64_t kMaxUnstoredBytes = int64_t(16) << 20;
    // What all entries together hold so: four entries at their most, so that a storage fault
    // with many changes on the server cannot take the player's memory.
    static constexpr int64_t kMaxUnstoredTotalBytes = 4 * kMaxUnstoredBytes;

    CacheReader(CacheMetaData* entry, std::shared_ptr<ResAc> provider, CacheManager2* manager, bool ifChanged);
    // A job that asks nobody: it stores `held` (the entry's body held in memory while the storage
    // failed) as the entry's new version, as a download stores its body (files whole and synced
    // before the index row names them), and leaves the entry's check times as that answer set them.
    CacheReader(CacheMetaData* entry, std::shared_ptr<const CacheMetaData::Unstored> held, CacheManager2* manager);
    // Caller holds the entry's lock. Whether its held body can become a version of its own beside
    // the stored one: not while the stored one has no validator (a new version would reuse it).
    static bool canStoreHeldLocked(const CacheMetaData& entry);
    ~CacheReader() override;

    // Under the pool lock: the job starts only with one of the manager's download slots.
    bool precondition() override;
    void run() override;
    // Under the pool lock; false queues the job again. True: the job was removed from its entry
    // and destroyed. Either way it gives its slot back.
    bool done() override;

    // A download slot held while the job runs; a job making too little progress gives it up
    // (CacheManager2's pass) and goes on outside the slots. Any thread; idempotent.
    bool holdsSlot() const { return m_bHoldsSlot.load(); }
    void releaseSlot();
    // Bytes read from the provider so far (the pass's measure of progress).
    int64_t bytesRead() const { return m_iRead.load(); }
    // Manager thread only: what its pass last saw of the job (bytes, steady ns; 0 not yet).
    int64_t m_iSeenRead = 0;
    int64_t m_iSeenAt = 0;

    void updateFile(bool ifChanged);
    void handleGetError(std::exception_ptr error);
    // 0 never ranged, 1 ranged when possible, -1 undecided.
    static int checkMimeForPartial(const ContentType& type);

    static const qovlog::LoggerPtr ms_pCacheLogger;

private:
    enum class Next { Done, Store, Range };
    Next getStep(bool ifChanged, bool& changedVersion);
    void rangeStep(bool ifChanged, bool cameForPartial);
    void fallBack(bool ifChanged, bool close);
    void store();
    // The job of the held body's constructor.
    void storeHeld();
    // What store() keeps of the answer: the provider's, or the held body's.
    struct Answer {
        int64_t length = -1; // bytes; -1 not known
        std::string eTag;
        int64_t modified = 0; // ns
        int64_t got = 0;      // ns
        int64_t caching = 0;  // µs
        ContentType type;
    };
    Answer answer() const;
    void newCheckedVersion();
    // A "200" to a revalidation of a whole stored entry: true when it brings what is stored (the
    // same ETag, or a body of the same digest). A body read to compare is kept for store().
    bool sameAsStored();
    // While the storage fails: reads a revalidation's new version whole into the entry's memory
    // (CacheMetaData::m_pUnstored), if it fits in the limits; else leaves the stored copy served.
    void holdUnstored(const std::string& uri);
    // A body store() read to its end into the version's one file, put back as held bytes
    // (m_strHeld) for holdUnstored; false when it is not whole there.
    bool heldFromFile();
    // What the storage or the floor kept out (a first download too): held whole in memory by
    // holdUnstored, asked again with a plain GET when this answer's body is no whole version
    // any more (a range's, or read in part into a file).
    void holdNotKept(const std::string& uri);
    // The provider's body, after the bytes sameAsStored kept.
    size_t readBody(char* buffer, size_t size);
    // One read of the provider's body, counted for the pass's measure of progress. A body under
    // the floor rate throws (ResAcNet::read), and its download fails as any cut one, asked again
    // on the error schedule.
    size_t readProvider(char* buffer, size_t size);

    CacheMetaData* const m_pEntry;
    std::shared_ptr<ResAc> m_pProvider; // null for a held body's job
    std::shared_ptr<const CacheMetaData::Unstored> m_pStoreHeld; // the held body this job stores
    bool m_bAgain = false;
    bool m_bIfChanged;
    bool m_bNoRequeue = false;
    CacheManager2* const m_pManager;
    std::atomic<bool> m_bHoldsSlot{false};
    std::atomic<int64_t> m_iRead{0};
    APRPool m_oPool{"CacheReader run"};
    std::string m_strHeld; // body bytes read by sameAsStored, not stored yet
    size_t m_uHeldAt = 0;
    bool m_bHeldAll = false; // sameAsStored read the body to its end: nothing follows the held bytes
    bool m_bPastFloor = false; // store() stopped at the free-space floor
    bool m_bNotStored = false; // store() kept nothing: the storage fails
    bool m_bBodyRead = false;  // readBody gave bytes of this answer's body
    int64_t m_iBodyEndedBytes = -1; // store() wrote this answer's whole body into one file: its bytes
    bool m_bHoldTried = false; // holdUnstored ran for this download
    uint64_t m_uHeldDevice = 0, m_uHeldInode = 0; // the file heldFromFile read back, for holdUnstored
};
