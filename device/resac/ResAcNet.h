// ResAcNet: the accessor of http and https URIs over one reusable blocking HTTP request. Keeps a
// validator and caching time per fetch, revalidates with conditional requests, tests for changes
// with conditional HEAD (a conditional GET, its body unread, where the server refuses HEAD with 405
// or 501) on a thread of the factory's (CheckThreads), fetches byte ranges, and
// backs off with jitter after failures. Every body read is held to the factory's floor rate. get
// and hasChanged are serialised by the accessor's lock; reads come from one thread.
#pragma once

#include "device/resac/http/HttpRequestHeaders.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResAcConfig.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class HttpRequestSimple;

class ResAcNet : public ResAc {
public:
    enum PartialGetResult {
        PARTIAL_OK = 0,
        PARTIAL_FULL = 1,
        PARTIAL_MISMATCH = 2,
        PARTIAL_UNSUPPORTED = 3,
        PARTIAL_CHANGED = 4,
        PARTIAL_NOT_MODIFIED = 5
    };

    // factory must not be null.
    ResAcNet(ResourceFactory* factory, const URI& uri, const URI& initiatorURI, int32_t line,
             const ResAcConfig& config);
    ~ResAcNet() override;

    // Throws QOVError NET_TIMEOUT once the body came slower than the factory's floorRate over a
    // floorRateTime of waiting for it (a trickle is cut, whoever reads it), or nothing came for a
    // floorRateTime (a server gone silent is cut then, not at the transfer's own low-speed limit),
    // as any other failed read: the request is closed and the accessor is in error, and the cut
    // goes on the error schedule as a failed request does (hasChanged reports it once that wait is
    // up; the wait doubles from cut to cut until a body is read whole).
    size_t read(void* buffer, size_t count, bool partial) override;
    void close() override;
    // A step forward of at most kSeekSkipBytes reads through; elsewhere a range request of the
    // version read (a changed version throws). Throws QOVError when the server serves no range.
    int64_t seek(int64_t offset, Seek origin) override;
    int64_t maxCachingTime() const override { return m_oConfig.maxDuration; }
    // Never waits on the network: a check that falls due (the freshness, or the error schedule's
    // wait, is up) is sent from a thread of the factory's, one at a time, and its answer is told
    // by a later call (false until then, and while a get holds the accessor). A get drops the
    // check under way; a closing factory starts none.
    bool hasChanged(GetType type, size_t size) override;
    // A check was started whose answer no hasChanged has taken in yet.
    bool checking() const;
    bool get(GetType type) override;
    size_t skip(size_t count) override;
    bool eof() const override;
    // Never waits: the bytes of the body that have come, taking in what the link brought. The
    // time between a look that found too few and the next look counts for the floor rate as a
    // read's wait does; a cut it finds is thrown by the next read (and the look says `want`).
    size_t bytesHere(size_t want) override;
    // Whether `size` bytes from the position (or every byte left) have come: bytesHere's answer,
    // never a wait. Before a get, and at the end, true.
    bool checkAvailable(size_t size) override;
    void addCustomHeader(const ci_string& name, const std::string& value) override;
    ResAcPtr networkCopy() const override;
    void abandon() override;
    // A copy (networkCopy) fetched and read on another thread becomes this accessor: its request,
    // at its position, and what its answer and reads left (validators, freshness, length, type,
    // a cut and its wait), so that the fetch the copy made is this accessor's get and is not
    // asked again. Player side; `failure` is in the copy's state already. False (nothing taken)
    // unless this accessor's last get left its fetch to a copy (leaveFetchToCopy), or for a copy
    // of another kind.
    bool adoptNetworkCopy(const ResAcPtr& copy, std::exception_ptr failure) override;
    bool leaveFetchToCopy() override;
    // The body read whole (on the copy, before its adoption): reads, seeks, skips and gets that
    // ask nothing serve it from memory; the next get that fetches, or one left to a copy, lets it
    // go. Its memory is the encoded body's, at most what its reader bounded it to.
    bool holdBody(std::shared_ptr<const std::vector<uint8_t>> body) override;
    // With a body held: every byte is here.
    bool wholeHere() override;

    // Range fetch; last <= 0 means to the end. On PARTIAL_OK and PARTIAL_FULL the body reads from 0.
    PartialGetResult getPartial(bool conditional, int64_t first, int64_t last);

    static uint32_t computeHash(const void* data, size_t length, uint32_t seed);

    int lastStatus() const { return m_nLastStatus; }
    const ResAcConfig& config() const { return m_oConfig; }
    bool headSupported() const { return m_bHeadSupported; }
    HttpRequestSimple& request() { return *m_pRequest; }

    static const qovlog::LoggerPtr ms_pNetLogger;
    // Forward seeks up to this are read through rather than asked for again (README, Limits).
    static constexpr int64_t kSeekSkipBytes = 64 * 1024;

private:
    struct Check;

    void sendRequest(const char* method, bool conditional, int64_t first, int64_t last);
    // The method and headers of a request of this accessor (sendRequest's).
    void setRequestHeaders(HttpRequestSimple& request, const char* method, bool conditional, int64_t first,
                           int64_t last, bool oldError);
    // After a send: a redirect taken, and a status that is no answer thrown (sendRequest's).
    // `bodyFailure`: the answer was read to its end already, and that threw this.
    void acceptAnswer(bool conditional, const std::exception_ptr& bodyFailure = nullptr);
    // The freshness check: sent on a check thread (false: none free), taken in by a later look.
    bool startCheck(svg::UTCClockValue now);
    bool takeCheck();
    // The finished check's answer as sendRequest gives one; m_pRequest is the check's request.
    void answerOf(Check& check);
    // Drops the check under way (its transfer abandoned); call with m_lock held.
    void dropCheck();
    void updateDateInfo(svg::UTCClockValue now);
    int64_t updateLengthInfo(bool partial, int64_t* first, int64_t* last);
    void updateTypeInfo(const std::string& type);
    bool updateCacheInfo(const std::string& tag);
    void computeCacheTime(svg::UTCClockValue now);
    void backOff();
    svg::UTCClockValue presentTime() const;
    bool realETag() const;
    // Counts n body bytes that came in waitedNs of the reader's waiting; throws when a whole
    // floor window of waiting brought less than the floor rate, or floorRateTime brought none.
    void holdToFloorRate(size_t n, int64_t waitedNs);
    // How long the next wait for body bytes may last before the floor must look (ns; 0 no bound).
    int64_t floorWaitLeft() const;
    // A new answer (or none): its floor window, and what looks counted, start again.
    void resetFloorWindow();

    int m_nLastStatus = 0;
    HttpHeaderMap m_mCustomHeaders;
    std::unique_ptr<HttpRequestSimple> m_pRequest;
    std::mutex m_lock; // serialises get and hasChanged
    mutable std::mutex m_checkLock;  // guards m_pCheck (written with m_lock held too) and m_bAbandoned
    std::shared_ptr<Check> m_pCheck; // the check under way or not yet taken in
    bool m_bAbandoned = false;
    ResAcConfig m_oConfig;
    uint32_t m_nRunningHash = 0;
    uint32_t m_nStoredHash = 0;
    bool m_bTextual = false;
    bool m_bHeadSupported = true;
    bool m_bNotFetched = true;
    bool m_bRangeConditioned = false;
    bool m_bLeaveFetch = false;  // leaveFetchToCopy: the next get asks nothing
    bool m_bAwaitsCopy = false;  // the last get left its fetch to a copy not adopted yet
    // The freshness the headers of the last full answer gave (µs; INT64_MIN none): a "304" that
    // leaves them out keeps them, as it keeps the stored headers.
    int64_t m_iHeaderFreshness = INT64_MIN;
    // The floor rate (bytes/s, 0 none) and its window (ns), the factory's at construction; the
    // window measures the time the reader waited inside reads only, so that a reader that takes
    // its time (a clip read as it plays) is never cut for its own pace.
    int64_t m_iFloorRate = 0;
    int64_t m_iFloorRateNs = 0;
    int64_t m_iFloorWaitedNs = 0; // this answer's window so far
    int64_t m_iFloorBytes = 0;    // body bytes that came in it
    int64_t m_iFloorSilentNs = 0; // waiting since the last body byte came
    int64_t m_iCutWait = 0; // µs: the error schedule's step of the last cut body (0 once one is whole)
    bool m_bCut = false;    // the body read since the last get was cut
    int64_t m_iHereCounted = 0;   // bytes a look counted that no read has returned yet
    int64_t m_iLookedNs = 0;      // steady clock of the last look that found too few; 0 none
    std::exception_ptr m_floorCut; // the cut a look found, thrown by the next read
    std::shared_ptr<const std::vector<uint8_t>> m_pHeld; // holdBody: the body, read whole
};
