// ResAcCached2: the accessor of a resource read through the disk cache. Reads come from the
// entry's chunk files; checks and downloads go through the cache manager. One thread uses an
// accessor at a time; get, read and seek may block until the download job has the bytes.
#pragma once

#include "device/resac/BackgroundFetch.h"
#include "device/resac/ResAc.h"
#include "device/resac/cache/CacheMetaData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CacheManager2;
class CacheMetaData;

class ResAcCached2 : public ResAc {
public:
    // `entry` and `manager` must outlive the accessor (the manager keeps an entry while it has
    // users); `provider` is the accessor the cache downloads through and becomes the inner one.
    ResAcCached2(ResourceFactory* factory, CacheMetaData* entry, CacheManager2* manager, const ResAcPtr& provider);
    ~ResAcCached2() override;

    size_t read(void* buffer, size_t count, bool flag) override;
    void close() override;
    int64_t seek(int64_t offset, Seek origin) override;
    bool hasChanged(GetType type, size_t size) override;
    // Type 0 waits for the check and the first bytes, 1 does not wait, 2 wants the whole
    // resource without waiting. True when data is ready and the resource is not empty. Types 1
    // and 2 are served the complete stored copy while the revalidation they queued runs.
    // Throws QOVError 30 (not found, missing file), 34 (no data) or the stored download error.
    bool get(GetType type) override;
    bool checkAvailable(size_t size) override;
    size_t bytesHere(size_t want) override;
    // The byte at `offset` of the open version is on disk (or past its end); else it is asked for.
    bool availableAt(int64_t offset) override;
    bool wholeHere() override;
    // While it streams from the network (streamFromNetwork), a copy of that stream's accessor.
    ResAcPtr networkCopy() const override;
    // While it streams: the copy replaces its stream, and a failure the copy met steps the
    // entry's error schedule, as the stream's own would (its later cuts too, through read).
    bool adoptNetworkCopy(const ResAcPtr& copy, std::exception_ptr failure) override;
    size_t skip(size_t count) override;
    bool eof() const override
    {
        if (m_bFromStream)
            return m_pStream->eof();
        return m_pMemory ? m_iPos >= static_cast<int64_t>(m_pMemory->body.size()) : m_iFd < 0;
    }
    void addCustomHeader(const ci_string& name, const std::string& value) override;
    // The stored copy is still served, and asked for again as a failure is (CacheMetaData).
    void contentUnusable() override;
    bool cutUnderReader() const override { return m_bTruncated; }

    // The entry's data test after asking for missing data (see CacheMetaData::checkData).
    int checkData(bool wait, unsigned version, int64_t offset, bool quiet);

    CacheMetaData* entry() const { return m_pEntry; }

    // The cache cannot take the resource now (CacheManager2::keptOutLocked): each get reads it
    // from the network, through an accessor of its own, until the entry is whole, held in memory
    // or can be stored again. A failed or cut answer steps the entry's error schedule, and the
    // next get asks the server once that time is up: one rule for every download.
    void streamFromNetwork() { m_bStream = true; }
    // While it streams (streamFromNetwork): the next get that reads the network leaves the
    // stream's fetch to a copy (ResAc::leaveFetchToCopy); a standing failure still throws there.
    bool leaveFetchToCopy() override;

private:
    void checkCacheFile(int64_t offset);
    void closeFile();
    [[noreturn]] void fail(int code, const std::string& text, bool notFound, bool warn);
    ResAcPtr provider() const;
    // Network-log entry for a cache hit (error null) or a failure, when the log is on.
    void logTransfer(const std::exception* error);
    // The server's newer version, which the storage could not keep, is whole in memory
    // (CacheMetaData::m_pUnstored): this get, and the reads after it, are served from there.
    bool getMemory(std::shared_ptr<const CacheMetaData::Unstored> held);
    // The version open here ended short on disk (the floor or the storage kept it out), and the
    // entry holds its body in memory, read back from the very file open here: reads go on there
    // from the same position. False (nothing changed) otherwise.
    bool readOnFromMemory();
    // The version this get opened was not kept, or its file went: when the entry holds the
    // server's content in memory, the version is let go and the get is served from there
    // (true; `some` is the get's result).
    bool serveHeldInstead(bool& some);
    // `leave`: the stream's fetch is left to a copy (leaveFetchToCopy).
    bool getStream(GetType type, bool leave);
    // The stream's accessor, of the network accessor inside; false (and no streaming) for another.
    bool makeStream();
    // A failure that stands (its retry not due) is thrown again; nothing is asked.
    void throwStandingFailure();
    // A get that wants the whole version (GET_WHOLE) while it streams: the stream's fetch is left
    // to a copy read whole into memory on one of the factory's check threads, never on the
    // asker's. False until it ended (hasChanged tells); then the stream serves that body from
    // memory and its check schedule is the stream's own. A failure steps the error schedule once.
    // It holds as much as the cache holds of a body it cannot store (CacheReader::kMaxUnstoredBytes):
    // a body past it, or one a fetch never took, is fetched again as any other get.
    bool getWhole(GetType type);
    bool lookForChange(GetType type, size_t size);
    // Entry lock held; the entry holds a version in memory or whole on disk. Whether it is the
    // body this accessor's whole get last served from its stream (m_pWholeBody): the same bytes
    // in memory (a check of the cache's own that brought them again), or the same validator on
    // disk. Its reader then has that content, and nothing changed for it.
    bool servesEntrysVersionLocked();
    int64_t seekStream(int64_t offset, Seek origin);
    // The stream failed or was cut: the entry's error schedule steps.
    void streamFailed(std::exception_ptr error);

    CacheMetaData* const m_pEntry;
    CacheManager2* const m_pManager;
    unsigned m_uOpenVersion = 0;
    unsigned m_uSeenVersion = 0;
    unsigned m_uVersionBeforeCheck = 0;
    bool m_bCheckQueued = false;
    bool m_bServedBeforeCheck = false;  // the last get served the copy a still running check may replace
    std::shared_ptr<const CacheMetaData::Unstored> m_pMemory; // while the stored copy is not the server's
    bool m_bStream = false;     // streamFromNetwork
    bool m_bFromStream = false; // the last get is served by m_pStream
    bool m_bStreamEnded = false; // m_pStream's body was read to its end since its last request
    bool m_bLeaveFetch = false; // leaveFetchToCopy: for the next get
    ResAcPtr m_pStream;
    std::unique_ptr<resac::BackgroundFetch> m_pWhole; // getWhole's fetch, until its get adopts it
    bool m_bToldChanged = true; // a look said changed since the stream's last whole body came
    // The body getWhole's fetch brought, which the stream holds and serves; null once the stream
    // serves another (fetched again, or a copy read by another reader adopted).
    std::shared_ptr<const std::vector<uint8_t>> m_pWholeBody;
    std::weak_ptr<const CacheMetaData::Unstored> m_pSameHeld; // the held version found to be m_pWholeBody's
    GetType m_eStreamType = GET_DEFAULT; // of the get m_pStream answered
    std::vector<std::pair<ci_string, std::string>> m_vHeaders; // for m_pStream
    int m_iOpenChunk = -1;
    bool m_bWaiting = false;
    bool m_bTruncated = false;
    bool m_bRetry = false;
    bool m_bNotFound = false;
    std::string m_strPath;  // open chunk file; empty when none
    int m_iFd = -1;
};
