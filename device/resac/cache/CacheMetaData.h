// CacheMetaData: one entry of the disk cache (key, index row id, content type, freshness times,
// download mode, stored error, its download job) with its versions. Owned by the cache manager;
// every member is guarded by the entry lock (see each operation for who takes it).
#pragma once

#include "device/resac/cache/CacheVersion.h"
#include "device/resac/ContentType.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/APRPool.h"
#include "utils/URI.h"
#include "utils/qovlog.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CacheManager2;
class CacheReader;
class FileFormatConverter;
class ResAc;

// What one disk cache gives each of its entries: several caches may live in one process (a
// preview beside the player), each with its own folder, chunk size and caching times.
struct CacheSettings {
    std::string basePath;                                 // ends with "/"
    int64_t chunkSize = CacheVersion::kDefaultChunkSize;  // bytes
    int64_t minCachingTime = 10000000;                    // µs
    int64_t errorCachingTime = 300000000;                 // µs
    int64_t maxEntrySize = 0;                             // bytes of one version on disk; 0 none
    // True once the cache's factory is closing (the player stops): every wait for data or for a
    // check then gives up at its next look, whatever its download is doing. Null: never.
    std::function<bool()> closing;
};

class CacheMetaData {
public:
    // Wait slice of checkData and checkedVersion; each empty slice only logs.
    static constexpr int64_t kWaitSliceMs = 10000;
    // How often such a wait looks whether the factory closes: the player's stop waits that long
    // at most for a thread held by a slow download.
    static constexpr int64_t kClosingLookMs = 100;

    // `version` 0 means 1. `settings` are those of the cache the entry belongs to (not null).
    CacheMetaData(const URI& uri, unsigned version, std::shared_ptr<const CacheSettings> settings);
    // Destroys versions, error, reader and the provider share; deletes no file.
    ~CacheMetaData();

    CacheMetaData(const CacheMetaData&) = delete;
    CacheMetaData& operator=(const CacheMetaData&) = delete;

    // The index key: the URI text without fragment and user information.
    static std::string computeHash(const URI& uri);

    // --- Names on disk (derived from the numeric id only, never from the URI) ---
    std::string path() const;                               // folder, ends with "/"
    std::string filename(unsigned version, int64_t offset); // takes the lock
    void setPattern(unsigned version);                      // caller holds the lock or owns the entry

    int64_t chunkSize() const { return m_pSettings->chunkSize; }
    const CacheSettings& settings() const { return *m_pSettings; }
    unsigned chunkIndex();
    unsigned chunkIndex(unsigned version, int64_t offset);
    bool hasChunkAlready();
    int64_t chunkStart(unsigned version, int64_t offset);
    // Chunk index of the offset (-1 when negative), recorded as read when it differs from previous.
    int readChunk(unsigned version, int64_t offset, int previous);

    bool usePartialGet();
    bool useChunk();
    bool usePartialGetLocked() const { return m_bPartial; }
    bool useChunkLocked() const { return m_bChunked; }
    bool pendingDecisionLocked() const { return m_bPending; }
    void setUsePartial(bool partialGet, bool chunked);
    void setUsePartialLocked(bool partialGet, bool chunked);

    void startWriting();
    void addSize(int64_t n);
    void endWriting();
    void updateLength(int64_t n, bool set);
    int64_t length();
    int64_t donwloadedSize();
    std::string etag();
    unsigned version();
    bool complete(bool whole);
    bool completeLocked(bool whole);

    // --- Times (ns since the epoch; durations in µs) ---
    void updateCacheInfo(const svg::UTCClockValue& t, int64_t micros);
    void updateCheckTime(const svg::UTCClockValue& t);
    void updateAccessTime(const svg::UTCClockValue& t);
    void updateModifiedTime(const svg::UTCClockValue& t);
    svg::UTCClockValue lastCheckTime();
    svg::UTCClockValue lastDownloadTime();
    svg::UTCClockValue lastModifiedTime();
    void updateCacheTime(int64_t micros);
    void updateErrorCacheTime(std::exception_ptr e, bool notFound);
    void updateErrorCacheTimeLocked(std::exception_ptr e, bool notFound);
    // A download ended whole: the next failure waits the shortest error caching time again.
    void downloadSucceeded();
    // What is stored cannot be used by its reader (a medium that does not open): it is served
    // still, and asked for again after the error caching time, as after a failure; once until
    // the next answer (a reader failing on every pass does not push the check away), which sets
    // the caching time again.
    void contentUnusable();
    // When the entry is asked for again: the one rule every check, forced or not, and every
    // retry of a failure goes by (see the folder README, "When it is asked again").
    svg::UTCClockValue checkTime(svg::UTCClockValue now);
    // `latest`: the latest of the clocks the caller knows besides `now` (the manager's pass reads
    // the system clock, the accessors the factory's): a check time is beyond the clock only when
    // it is beyond both.
    svg::UTCClockValue checkTimeLocked(svg::UTCClockValue now, svg::UTCClockValue latest = svg::UTCClockValue());
    // Caller holds the lock. The entry was checked at most `ns` before now, and not after it by
    // more than that: a check time ahead of now is a wall clock that went back since.
    bool checkedWithinLocked(svg::UTCClockValue now, int64_t ns) const;
    // Caller holds the lock. The entry is checked at `wallNs` (the time its request was made, at
    // most a little before now) by this run: its freshness is measured from then on the steady
    // clock too, which a step of the wall clock does not move.
    void markCheckedLocked(int64_t wallNs);
    // Caller holds the lock. How long ago the entry was checked (ns), as of `now` on the wall
    // clock: for a check of this run the longer of the wall clock's and the steady clock's
    // measure (a step back does not keep it fresh, a step ahead at most asks early); for a check
    // of an earlier run the wall clock's alone, which may be negative.
    int64_t sinceCheckLocked(svg::UTCClockValue now) const;
    // ns on the steady clock, which a step of the wall clock does not move; never 0.
    static int64_t steadyNanos();
    // Added to the steady clock: the time a test lets pass without waiting for it (never less).
    static std::atomic<int64_t> ms_iSteadyShiftNs;
    // Caller holds the lock. The stored failure is older than its error caching time: the
    // resource is due to be asked for again.
    bool retryDueLocked(svg::UTCClockValue now);
    svg::UTCClockValue saveTime(svg::UTCClockValue now);

    // --- Versions ---
    void updateEtag(const std::string& etag);
    void updateEtagLocked(const std::string& etag);
    void newVersion(unsigned chunk, const std::string& etag);
    void newVersionLocked(unsigned chunk, const std::string& etag);
    // Caller holds the lock. Throw QOVError 50 when missing.
    CacheVersion& getCurrent();
    const CacheVersion& getCurrent() const;
    CacheVersion& getVersion(unsigned n);
    const CacheVersion& getVersion(unsigned n) const;
    unsigned lockVersion(unsigned n);
    void releaseVersion(unsigned n);
    // The version the current one replaced, held (release it with releaseVersion) while it is
    // still on disk whole; 0 when it is not.
    unsigned lockWholePreviousVersion();
    // Caller holds the lock. The version the index row is to name: the current one, or while it
    // is not whole the whole version it replaces.
    unsigned indexedVersionLocked() const;
    void setCheckedVersion(unsigned n) { m_uChecked = n; }
    void setCheckedVersionToCurrent() { m_uChecked = m_uCurrent; }
    unsigned checkedVersion(bool wait);
    // The oldest version (all) or the oldest neither current nor held nor named by the index
    // nor replaced by a current one still downloading; null when none. The caller deletes its
    // chunk files.
    std::unique_ptr<CacheVersion> deleteOldVersion(bool all);
    void deleteAllVersion();
    // A download of the current version failed: its bytes go when nobody can use them (a single
    // file that is not whole, chunks of a body of unknown length, or the chunks of a replacement
    // whose whole predecessor is given back), so that a body cut at a limit or by the free-space
    // floor holds no space. Returns the bytes removed.
    // pastFloor: the download stopped at the free-space floor, and even a whole file of it goes.
    int64_t dropFailedData(bool pastFloor = false);
    bool deleteSomeFiles(int n);

    // --- Provider and download job ---
    // Caller holds the cache lock and the entry lock (see CacheManager2::makeResource and
    // clearResource): users are counted together with the idle set.
    void addProviderLocked(const std::shared_ptr<ResAc>& p);
    // Drops one user; the last one's provider moves into `released` (destroy it unlocked).
    // True when no user is left.
    bool clearProviderLocked(std::shared_ptr<ResAc>& released);
    // Caller holds the lock. The provider the manager's pass asks through: its users' one, or
    // while none holds it the one kept for retrying a failure that left nothing whole; null when
    // there is nothing to ask.
    std::shared_ptr<ResAc> retryProviderLocked();
    // Caller holds the lock.
    CacheReader* newCacheReader(const std::shared_ptr<ResAc>& p, CacheManager2* manager, bool ifChanged);
    // Caller holds the lock. The job that stores the body held in memory (m_pUnstored), asking nobody.
    CacheReader* storeHeldReader(CacheManager2* manager);
    void deleteReader();
    void deleteReaderLocked();
    bool checkQueued();
    bool checkQueuedLocked() const { return m_pReader != nullptr; }
    bool checkQueued(int64_t offset);
    bool checkQueuedLocked(int64_t offset);
    bool reQueue();

    // Blocks (wait) until the byte at offset (or, for a negative offset, the whole version) is on
    // disk, no job works on the version, or it is no longer current. > 0 the version, 0 still
    // loading, -1 missing, -2 past the end, -3 truncated, -4 download error.
    int checkData(bool wait, unsigned version, int64_t offset, bool quiet);

    // Runs the converter on a complete single-file current version without the lock held.
    bool convert(FileFormatConverter* converter, int64_t& before, int64_t& after, const APRPool& pool);

    // Wakes every waiter of checkData and checkedVersion.
    void notifyAll() { m_changed.notify_all(); }

    APRPool m_oPool{"CacheMetaData"};
    unsigned m_uCurrent;
    unsigned m_uNewest; // the last version number handed out (newVersionLocked counts on from it)
    unsigned m_uPrevious = 0; // the version the current one replaced; 0 for none
    // The version the index row names (0: none yet). A whole version stays on disk while the
    // row names it, so that a kill at any moment leaves the row naming a copy that is whole
    // (CacheManager2::saveData names the whole replaced version until its successor is whole).
    unsigned m_uIndexed = 0;
    ContentType m_oPreviousType; // the content type of m_uPrevious, for dropFailedData
    int64_t m_tPreviousModified = 0; // ns: the modification time of m_uPrevious, the same
    unsigned m_uChecked = 0;
    URI m_oURI;
    std::string m_strKey;
    bool m_bConvert = false;
    ContentType m_oContentType;
    int64_t m_iId = -1;
    bool m_bDirty = false;
    int64_t m_tModified = 0;  // ns
    int64_t m_tAccess = 0;    // ns
    int64_t m_tDownload = 0;  // ns
    int64_t m_tCheck = 0;     // ns
    int64_t m_tCheckSteady = 0; // ns on the steady clock: when this run checked it; 0 when it did not
    int64_t m_iCachingTime = 0; // µs
    // µs: the wait after the last failed download, 0 once one succeeds. A new download clears the
    // stored error, so the next failure doubles this instead.
    int64_t m_iLastErrorTime = 0;
    bool m_bUnusableStepped = false; // contentUnusable stepped the schedule; cleared by the next answer
    // The kind of failure said (WARN) in this spell of failures (its error code and HTTP status),
    // 0 none; cleared by a success. A retry on the schedule that fails the same way says nothing
    // new (CacheReader::handleGetError).
    uint64_t m_uSaidFailure = 0;
    std::unique_ptr<CacheReader> m_pReader;
    bool m_bPending = true;
    bool m_bPartial = false;
    bool m_bChunked = false;
    std::shared_ptr<ResAc> m_pProvider;
    int32_t m_iProviderCount = 0;
    std::shared_ptr<ResAc> m_pRetryProvider; // see clearProviderLocked
    std::exception_ptr m_pError;
    bool m_bNotFound = false;
    // A check found a new version on the server that the storage could not keep (it fails): the
    // check read it whole into memory (m_pUnstored) in the background, and the stored copy is not
    // the server's content any more. Accessors serve the memory copy from their next get on, and
    // the manager stores it from there once the storage works again (CacheReader::storeHeld). A check that stores the
    // content or finds it unchanged clears both; one whose body is over
    // CacheReader::kMaxUnstoredBytes sets neither (the stored copy stays served).
    struct Unstored {
        Unstored() = default;
        Unstored(const Unstored&) = delete;
        Unstored& operator=(const Unstored&) = delete;
        // Gives its bytes back to the manager's count of what all entries hold (`total`).
        ~Unstored()
        {
            if (total)
                total->fetch_sub(static_cast<int64_t>(body.size()));
        }
        std::shared_ptr<std::atomic<int64_t>> total;
        std::string body;
        ContentType contentType;
        std::string eTag;
        int64_t cachingTime = 0; // µs
        int64_t got = 0;         // ns, when the answer came
        int64_t modified = 0;    // ns, its modification time (0 none)
        // The chunk file it was read back from (CacheReader::heldFromFile), 0 and 0 when it came
        // from the network: a reader with that file open reads on here once the file goes.
        uint64_t fileDevice = 0;
        uint64_t fileInode = 0;
    };
    bool m_bServerNewer = false;
    std::shared_ptr<const Unstored> m_pUnstored;
    std::map<unsigned, std::unique_ptr<CacheVersion>> m_mVersions;
    std::map<unsigned, unsigned> m_mVersionLocks;
    int64_t m_iLastPastEnd = 0;

    static const qovlog::LoggerPtr ms_pCacheLogger;

private:
    // The entry's lock and condition belong to the cache's own classes: nobody else may hold
    // the lock or wait on the condition.
    friend class CacheManager2;
    friend class CacheReader;
    friend class ResAcCached2;
    friend class CacheMetaDataTestLock;
    mutable std::mutex m_lock;         // guards every member above and all versions
    std::condition_variable m_changed; // data, checked version, length or error changed

    // One wait on m_changed (the lock held by g): a change, a whole kWaitSliceMs without one, or
    // the factory closing. `waited` (called under the lock) tells whether what the caller waits
    // for has come: looked at after every look at the closing flag too, since a notification
    // sent while the waiter was between two looks reaches nobody.
    enum class Wake { Changed, Slice, Closing };
    Wake waitSlice(std::unique_lock<std::mutex>& g, const std::function<bool()>& waited);
    bool closing() const;
    std::shared_ptr<const CacheSettings> m_pSettings;
    bool completeVersion(const CacheVersion& v) const;
    unsigned pickChunk(const CacheVersion& v, int64_t offset) const;
};
