/*
 * Holds the state of one cached resource: its numbered versions, the schedule that says when the
 * server is asked again, the provider, and the download job. A job fills the current version
 * through startWriting, addSize and endWriting, while readers poll or wait in checkData and
 * checkedVersion. A changed etag opens a new version beside the old one, so a whole copy stays
 * usable until its successor is whole, and dropFailedData can go back to it. All of this is
 * guarded by m_lock, a plain std::mutex: methods ending in Locked, and helpers such as getCurrent
 * and setPattern, expect the caller to hold it, and calling a locking method under it would
 * deadlock.
 */
#include "device/resac/cache/CacheMetaData.h"

#include "device/resac/cache/CacheReader.h"
#include "device/resac/cache/FileFormatConverter.h"
#include "device/resac/ResAc.h"
#include "device/resac/Resource.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <chrono>

const qovlog::LoggerPtr CacheMetaData::ms_pCacheLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_CACHE));

// Version 0 is turned into 1 because 0 means "the current version" in filename, readChunk,
// lockVersion and others. m_uNewest is initialised from m_uCurrent, so m_uCurrent has to stay
// declared before it in the class.
CacheMetaData::CacheMetaData(const URI& uri, unsigned version, std::shared_ptr<const CacheSettings> settings)
    : m_uCurrent(version == 0 ? 1 : version), m_uNewest(m_uCurrent), m_oURI(uri), m_strKey(computeHash(uri)),
      m_pSettings(settings ? std::move(settings) : std::make_shared<const CacheSettings>())
{
    // The current version must be in the map from the start, since getCurrent throws when it is
    // not found.
    m_mVersions[m_uCurrent] = std::make_unique<CacheVersion>(m_uCurrent, 0, m_pSettings->chunkSize);
}

CacheMetaData::~CacheMetaData() = default;

// Added to every steadyNanos reading, for all entries at once; 0 leaves the steady clock as it is.
std::atomic<int64_t> CacheMetaData::ms_iSteadyShiftNs{0};

int64_t CacheMetaData::steadyNanos()
{
    // Never 0, which stands for "not checked by this run".
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           ms_iSteadyShiftNs.load() + 1;
}

// The key is the URI text itself, without fragment and user info, so two addresses that differ
// only in "#part" or in the login share one entry and its files.
std::string CacheMetaData::computeHash(const URI& uri)
{
    if (uri.getFragment().empty() && uri.getUserInfo().empty())
        return uri.toString(false);
    URI copy = uri;
    copy.setFragment("");
    copy.setUserInfo("");
    return copy.toString(false);
}

std::string CacheMetaData::path() const
{
    // The lowest six bits of the id choose one of 64 folders: id 130 gives 130 & 63 = 2, so "02/".
    // No separator is put between basePath and the folder, so basePath has to end with one.
    return m_pSettings->basePath + strfmt("%02d/", static_cast<int>(m_iId & 63));
}

// An entry that is not chunked keeps everything in file 0, whatever the offset. Offset -1 stands
// for the chunk the version is at now; other offsets are mapped by the version.
unsigned CacheMetaData::pickChunk(const CacheVersion& v, int64_t offset) const
{
    if (!m_bChunked)
        return 0;
    if (offset == -1)
        return v.m_uCurrentChunk;
    return v.chunkIndex(offset);
}

std::string CacheMetaData::filename(unsigned version, int64_t offset)
{
    std::lock_guard<std::mutex> g(m_lock);
    unsigned n = version == 0 ? m_uCurrent : version;
    const CacheVersion& v = getVersion(n);
    // Name only, without the folder: id 7, version 2, chunk 0 gives
    // "0000000007_0000000002_0000000000". setPattern and convert build the same layout on their
    // own, so the three must change together.
    return strfmt("%010ld_%010d_%010u", static_cast<long>(m_iId), static_cast<int>(n), pickChunk(v, offset));
}

// Gives the version the folder and the name prefix of its files; called right before files are
// deleted. It is worked out at each use because an entry made while the storage fails gets its id
// only later. Throws when the version is not in the map.
void CacheMetaData::setPattern(unsigned version)
{
    CacheVersion& v = getVersion(version);
    v.m_strFolder = path();
    v.m_strPrefix = strfmt("%010ld_%010d_", static_cast<long>(m_iId), static_cast<int>(version));
}

unsigned CacheMetaData::chunkIndex()
{
    std::lock_guard<std::mutex> g(m_lock);
    return getCurrent().m_uCurrentChunk;
}

unsigned CacheMetaData::chunkIndex(unsigned version, int64_t offset)
{
    std::lock_guard<std::mutex> g(m_lock);
    return getVersion(version == 0 ? m_uCurrent : version).chunkIndex(offset);
}

bool CacheMetaData::hasChunkAlready()
{
    std::lock_guard<std::mutex> g(m_lock);
    return getCurrent().hasChunkAlready();
}

int64_t CacheMetaData::chunkStart(unsigned version, int64_t offset)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_bChunked)
        return 0;
    const CacheVersion& v = getVersion(version == 0 ? m_uCurrent : version);
    if (offset == -1)
        return v.chunkStart();
    return v.chunkStart(offset);
}

// Returns the chunk that holds `offset`, to be passed back as `previous` on the next read. The
// version is told of a use only when the reader enters another chunk, so many small reads within
// one chunk count once. A negative offset gives -1 and marks nothing.
int CacheMetaData::readChunk(unsigned version, int64_t offset, int previous)
{
    if (offset < 0)
        return -1;
    std::lock_guard<std::mutex> g(m_lock);
    CacheVersion& v = getVersion(version == 0 ? m_uCurrent : version);
    int i = static_cast<int>(v.chunkIndex(offset));
    if (i != previous)
        v.useChunk(static_cast<unsigned>(i));
    return i;
}

bool CacheMetaData::usePartialGet()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bPartial;
}

bool CacheMetaData::useChunk()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bChunked;
}

void CacheMetaData::setUsePartial(bool partialGet, bool chunked)
{
    std::lock_guard<std::mutex> g(m_lock);
    setUsePartialLocked(partialGet, chunked);
}

void CacheMetaData::setUsePartialLocked(bool partialGet, bool chunked)
{
    m_bPartial = partialGet;
    // Whether the entry is chunked is decided once, by the first call while m_bPending is set.
    // File names and offsets follow from m_bChunked, so a later change would make lookups miss the
    // files already written; a differing request is only logged. m_bPartial may change on each
    // call.
    if (m_bPending) {
        m_bPending = false;
        m_bChunked = chunked;
    } else if (chunked != m_bChunked) {
        QOVLOG_DEBUG(ms_pCacheLogger, "Cannot change the chunk descision(%d => %d) anymore for %s", m_bChunked ? 1 : 0,
                     chunked ? 1 : 0, m_oURI.toUserString(false).c_str());
    }
}

void CacheMetaData::startWriting()
{
    std::lock_guard<std::mutex> g(m_lock);
    getCurrent().startWriting();
}

void CacheMetaData::addSize(int64_t n)
{
    std::lock_guard<std::mutex> g(m_lock);
    getCurrent().addDataSize(n);
}

void CacheMetaData::endWriting()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (getCurrent().endWriting(m_bChunked))
        m_bDirty = true;
}

// With `set` false the length is left alone and the version is only marked as started. The entry
// becomes dirty, that is, in need of saving, only when the length really differs.
void CacheMetaData::updateLength(int64_t n, bool set)
{
    std::lock_guard<std::mutex> g(m_lock);
    CacheVersion& v = getCurrent();
    if (set) {
        if (n != v.m_iLength)
            m_bDirty = true;
        v.setLength(n, m_bChunked);
    }
    v.started();
}

int64_t CacheMetaData::length()
{
    std::lock_guard<std::mutex> g(m_lock);
    return getCurrent().m_iLength;
}

int64_t CacheMetaData::donwloadedSize()
{
    std::lock_guard<std::mutex> g(m_lock);
    return getCurrent().m_iDownloaded;
}

std::string CacheMetaData::etag()
{
    std::lock_guard<std::mutex> g(m_lock);
    return getCurrent().m_strETag;
}

unsigned CacheMetaData::version()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_uCurrent;
}

// Whole means a known length (not negative) that equals the bytes stored, so an empty body with 0
// of 0 counts. If the entry wants conversion, a single-chunk version must also have been through
// convert(): 5000 of 5000 bytes is not yet whole until m_bConverted is set. Versions of several
// chunks are not converted and do not wait for it.
bool CacheMetaData::completeVersion(const CacheVersion& v) const
{
    if (v.m_iLength < 0 || v.m_iLength != v.m_iDownloaded)
        return false;
    return !m_bConvert || v.m_vChunkSizes.size() > 1 || v.m_bConverted;
}

bool CacheMetaData::complete(bool whole)
{
    std::lock_guard<std::mutex> g(m_lock);
    return completeLocked(whole);
}

// Looks at the current version only. With `whole`, a version of at most one chunk also needs
// m_bConverted, whether or not m_bConvert is set, which makes this stricter than completeVersion
// for entries without conversion.
bool CacheMetaData::completeLocked(bool whole)
{
    const CacheVersion& v = getCurrent();
    if (v.m_iLength < 0 || v.m_iLength != v.m_iDownloaded)
        return false;
    if (whole && v.m_uChunkCount <= 1)
        return v.m_bConverted;
    return true;
}

// The moments are kept in nanoseconds but the caching time in microseconds, which is why
// checkTimeLocked multiplies the latter by 1000.
void CacheMetaData::updateCacheInfo(const svg::UTCClockValue& t, int64_t micros)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_iCachingTime = micros;
    m_tAccess = m_tDownload = t.count();
    markCheckedLocked(t.count());
}

void CacheMetaData::updateCheckTime(const svg::UTCClockValue& t)
{
    std::lock_guard<std::mutex> g(m_lock);
    markCheckedLocked(t.count());
    m_bDirty = true;
}

void CacheMetaData::updateAccessTime(const svg::UTCClockValue& t)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_tAccess = t.count();
}

void CacheMetaData::updateModifiedTime(const svg::UTCClockValue& t)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_tModified = t.count();
}

svg::UTCClockValue CacheMetaData::lastCheckTime()
{
    std::lock_guard<std::mutex> g(m_lock);
    return svg::UTCClockValue(m_tCheck);
}

svg::UTCClockValue CacheMetaData::lastDownloadTime()
{
    std::lock_guard<std::mutex> g(m_lock);
    return svg::UTCClockValue(m_tDownload);
}

svg::UTCClockValue CacheMetaData::lastModifiedTime()
{
    std::lock_guard<std::mutex> g(m_lock);
    return svg::UTCClockValue(m_tModified);
}

// A good answer ends a run of failures: the stored error and the doubling step go, so the next
// failure starts again from minCachingTime.
void CacheMetaData::updateCacheTime(int64_t micros)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pError = nullptr;
    m_bNotFound = false;
    m_iCachingTime = micros;
    m_iLastErrorTime = 0;
    m_uSaidFailure = 0;
    m_bUnusableStepped = false;
}

// Ends the doubling as well, but leaves m_pError and the caching time to updateCacheTime. The
// entry also lets go of the bytes it held only in memory.
void CacheMetaData::downloadSucceeded()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_iLastErrorTime = 0;
    m_uSaidFailure = 0;
    m_bServerNewer = false;
    m_pUnstored.reset();
}

void CacheMetaData::contentUnusable()
{
    std::lock_guard<std::mutex> g(m_lock);
    // Several readers may report the same bad content; only the first report lengthens the wait.
    // updateCacheTime or a new failure allows the next step.
    if (m_bUnusableStepped)
        return;
    m_bUnusableStepped = true;
    m_iCachingTime = m_iLastErrorTime > 0 ? std::min(m_iLastErrorTime * 2, m_pSettings->errorCachingTime)
                                          : m_pSettings->minCachingTime;
    m_iLastErrorTime = m_iCachingTime;
}

void CacheMetaData::updateErrorCacheTime(std::exception_ptr e, bool notFound)
{
    std::lock_guard<std::mutex> g(m_lock);
    updateErrorCacheTimeLocked(std::move(e), notFound);
}

void CacheMetaData::updateErrorCacheTimeLocked(std::exception_ptr e, bool notFound)
{
    // With minCachingTime 10 s and errorCachingTime 60 s, failures in a row wait 10, 20, 40, 60
    // and 60 s. m_iLastErrorTime carries the row on when no exception is stored, as after
    // contentUnusable.
    if (m_pError || m_iLastErrorTime > 0) {
        // Failure after failure: each waits twice as long as the one before, up to the longest.
        m_iCachingTime = std::min((m_pError ? m_iCachingTime : m_iLastErrorTime) * 2, m_pSettings->errorCachingTime);
        QOVLOG_DEBUG(ms_pCacheLogger, "Error caching time updated to %lds for %s",
                     static_cast<long>(m_iCachingTime / 1000000), m_oURI.toUserString(false).c_str());
    } else {
        m_iCachingTime = m_pSettings->minCachingTime;
        QOVLOG_DEBUG(ms_pCacheLogger, "Error caching time set to %lds for %s",
                     static_cast<long>(m_iCachingTime / 1000000), m_oURI.toUserString(false).c_str());
    }
    m_iLastErrorTime = m_iCachingTime;
    m_bUnusableStepped = false;
    m_pError = std::move(e);
    m_bNotFound = notFound;
}

svg::UTCClockValue CacheMetaData::checkTime(svg::UTCClockValue now)
{
    std::lock_guard<std::mutex> g(m_lock);
    return checkTimeLocked(now);
}

// Gives the moment of the next check in nanoseconds, or a default value when neither a check time
// nor `now` is known. An entry never checked is placed in the future of `now`, so it is not due
// merely because it is new.
svg::UTCClockValue CacheMetaData::checkTimeLocked(svg::UTCClockValue now, svg::UTCClockValue latest)
{
    if (m_iCachingTime == 0 && m_tCheck <= 0) {
        // A new entry before its first answer (the manager's pass may look at it before its
        // download is queued): no caching time yet, and none made up for it.
        return now.count() > 0 ? svg::UTCClockValue(now.count() + m_pSettings->minCachingTime * 1000)
                               : svg::UTCClockValue();
    }
    if (m_iCachingTime == 0) {
        QOVLOG_WARN(ms_pCacheLogger, "Caching time not initialized, this may increase network trafic for %s",
                    m_oURI.toUserString(false).c_str());
        // 10,000,000 microseconds, so 10 seconds. It is stored, so the warning comes once and
        // later calls go by this value.
        m_iCachingTime = 10000000;
    }
    if (m_tCheck <= 0)
        return now.count() > 0 ? svg::UTCClockValue(now.count() + m_iCachingTime * 1000) : svg::UTCClockValue();
    if (now.count() <= 0)
        return svg::UTCClockValue(m_tCheck + m_iCachingTime * 1000);
    // Checked during this run, so the elapsed time is subtracted from `now` instead of adding to
    // m_tCheck, which a clock change may have made meaningless. Checked 40 s ago with a caching
    // time of 60 s gives now + 20 s, even if the wall clock was set back since.
    if (m_tCheckSteady > 0)
        return svg::UTCClockValue(now.count() - sinceCheckLocked(now) + m_iCachingTime * 1000);
    // Checked by an earlier run: only the wall clock measures it. A check time beyond now + the
    // entry's own caching time was taken by a clock that was ahead (a bad clock at boot, later
    // set right): going by it, the entry would stay fresh for as long as the clock was wrong. It
    // is due now, just before `now` (due means earlier).
    const int64_t clock = std::max(now.count(), latest.count());
    // With a caching time of 60 s, a check time one day ahead is due at once, while one 30 s ahead
    // is within bounds and falls through to be due 90 s from now. `latest` can only raise the
    // reference clock, so it makes this case rarer.
    if (m_tCheck - clock > m_iCachingTime * 1000)
        return svg::UTCClockValue(now.count() - 1);
    return svg::UTCClockValue(m_tCheck + m_iCachingTime * 1000);
}

bool CacheMetaData::checkedWithinLocked(svg::UTCClockValue now, int64_t ns) const
{
    if (now.count() <= 0 || m_tCheck <= 0)
        return false;
    const int64_t since = sinceCheckLocked(now);
    // The lower bound matters for a check made by an earlier run under a clock that was ahead: for
    // ns of 5 s, a check 3 s in the future still counts as recent, one 10 s in the future does
    // not.
    return since < ns && since >= -ns;
}

// Both clocks are set together: a steady moment left over from an older check would make
// sinceCheckLocked report too long a time.
void CacheMetaData::markCheckedLocked(int64_t wallNs)
{
    m_tCheck = wallNs;
    // The answer's moment rather than the request's: the wall clock's measure, the longer one
    // unless the clock stepped back, counts from the request.
    m_tCheckSteady = steadyNanos();
}

int64_t CacheMetaData::sinceCheckLocked(svg::UTCClockValue now) const
{
    const int64_t wall = now.count() - m_tCheck;
    if (m_tCheckSteady <= 0)
        return wall;
    // The larger of the two measures wins: a wall clock set back cannot make the check look newer
    // than it is, and time the steady clock did not count is still seen by the wall clock. An
    // error on either side leads to an earlier check, not to a stale entry.
    return std::max(wall, steadyNanos() - m_tCheckSteady);
}

// The comparison is strict, which is why checkTimeLocked returns now - 1 for an entry due at once.
// Without a known `now` nothing is due.
bool CacheMetaData::retryDueLocked(svg::UTCClockValue now)
{
    const int64_t due = checkTimeLocked(now).count();
    return due > 0 && due < now.count();
}

// 30 seconds after the last access or, for an entry not accessed yet, after `now`; a default value
// when neither is known.
svg::UTCClockValue CacheMetaData::saveTime(svg::UTCClockValue now)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_tAccess > 0)
        return svg::UTCClockValue(m_tAccess + 30000000000LL);
    if (now.count() > 0)
        return svg::UTCClockValue(now.count() + 30000000000LL);
    return svg::UTCClockValue();
}

void CacheMetaData::updateEtag(const std::string& etag)
{
    std::lock_guard<std::mutex> g(m_lock);
    updateEtagLocked(etag);
}

// The first etag is adopted by the version already there; a different one opens a new version that
// starts at the chunk being worked on. An answer without an etag also differs from a stored one.
void CacheMetaData::updateEtagLocked(const std::string& etag)
{
    CacheVersion& v = getCurrent();
    if (v.m_strETag.empty())
        v.m_strETag = etag;
    else if (v.m_strETag != etag)
        newVersionLocked(v.m_uCurrentChunk, etag);
}

void CacheMetaData::newVersion(unsigned chunk, const std::string& etag)
{
    std::lock_guard<std::mutex> g(m_lock);
    newVersionLocked(chunk, etag);
}

void CacheMetaData::newVersionLocked(unsigned chunk, const std::string& etag)
{
    m_bDirty = true;
    CacheVersion& cur = getCurrent();
    // A current version without an etag is not replaced: it takes the new etag, if there is one,
    // and keeps its number and its data.
    if (cur.m_strETag.empty()) {
        if (!etag.empty())
            cur.m_strETag = etag;
        return;
    }
    // After the last number handed out, not the current one: a replacement whose download failed
    // gives the current number back to the copy before it, and its reader still holds its own
    // (its chunk files are named by it). A number still held or kept is never taken again, even
    // after the wrap.
    unsigned n = m_uNewest;
    // Past kMaxVersion the count goes on at 1, not at 0, which is reserved for "current". If 1 is
    // still in the map or locked by a reader, 2 is tried, and so on; the comparison with m_uNewest
    // ends the search after one full round.
    do
        n = n + 1 > CacheVersion::kMaxVersion ? 1 : n + 1;
    while ((m_mVersions.count(n) != 0 || m_mVersionLocks.count(n) != 0) && n != m_uNewest);
    m_uNewest = n;
    auto v = std::make_unique<CacheVersion>(n, chunk, m_pSettings->chunkSize);
    if (!etag.empty())
        v->m_strETag = etag;
    m_mVersions[n] = std::move(v);
    // Saved before the new answer overwrites type and modification time, so that dropFailedData
    // can restore them. Only one step back is remembered: if a second replacement comes before the
    // first is whole, m_uPrevious names the unfinished one, and the checks with completeVersion
    // then refuse it.
    m_uPrevious = m_uCurrent;
    m_oPreviousType = m_oContentType;
    m_tPreviousModified = m_tModified;
    m_uCurrent = n;
}

CacheVersion& CacheMetaData::getCurrent()
{
    return const_cast<CacheVersion&>(static_cast<const CacheMetaData*>(this)->getCurrent());
}

const CacheVersion& CacheMetaData::getCurrent() const
{
    auto it = m_mVersions.find(m_uCurrent);
    if (it == m_mVersions.end())
        throw QOVError(QOVError::INPUT_BAD_STATE, "current version does not exist");
    return *it->second;
}

CacheVersion& CacheMetaData::getVersion(unsigned n)
{
    return const_cast<CacheVersion&>(static_cast<const CacheMetaData*>(this)->getVersion(n));
}

// The reference stays valid while other versions are added, as the map holds pointers, but not
// once deleteOldVersion has taken this one out. Use it only under m_lock, and look it up again
// after each wait.
const CacheVersion& CacheMetaData::getVersion(unsigned n) const
{
    auto it = m_mVersions.find(n);
    if (it == m_mVersions.end())
        throw QOVError(QOVError::INPUT_BAD_STATE,
                       strfmt("version %u does not exist for %s", n, m_oURI.toUserString(false).c_str()));
    return *it->second;
}

// Keeps a version from being removed by deleteOldVersion(false) while a reader uses it. The number
// returned, not 0, has to go to releaseVersion, because another version may be current by then.
unsigned CacheMetaData::lockVersion(unsigned n)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (n == 0)
        n = m_uCurrent;
    ++m_mVersionLocks[n];
    return n;
}

void CacheMetaData::releaseVersion(unsigned n)
{
    if (n == 0)
        return;
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_mVersionLocks.find(n);
    // The record is erased at zero rather than left there, since deleteOldVersion and
    // newVersionLocked ask only whether a number is present in the map. Releasing 0 does nothing,
    // so the result of lockWholePreviousVersion can be passed on unchecked.
    if (it != m_mVersionLocks.end() && --it->second == 0)
        m_mVersionLocks.erase(it);
}

// Finding and locking happen under one hold of m_lock, so the version cannot be deleted in
// between. 0 means there is no whole earlier copy and nothing was locked.
unsigned CacheMetaData::lockWholePreviousVersion()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_uPrevious == 0 || m_uPrevious == m_uCurrent)
        return 0;
    auto it = m_mVersions.find(m_uPrevious);
    if (it == m_mVersions.end() || !completeVersion(*it->second))
        return 0;
    ++m_mVersionLocks[m_uPrevious];
    return m_uPrevious;
}

// Chooses the version the index row should describe. While version 3 is still loading and version
// 2 is whole, that is 2, so a restart finds a usable copy; once 3 is whole, or if 2 is not whole
// either, it is 3.
unsigned CacheMetaData::indexedVersionLocked() const
{
    if (m_uPrevious == 0 || m_uPrevious == m_uCurrent || completeVersion(getCurrent()))
        return m_uCurrent;
    auto it = m_mVersions.find(m_uPrevious);
    return it != m_mVersions.end() && completeVersion(*it->second) ? m_uPrevious : m_uCurrent;
}

bool CacheMetaData::closing() const
{
    return m_pSettings->closing && m_pSettings->closing();
}

// The caller holds `g`, which is released during each wait, so anything read before the call may
// have changed after it. `waited` is not tested on entry; the callers test their condition first
// and loop.
CacheMetaData::Wake CacheMetaData::waitSlice(std::unique_lock<std::mutex>& g, const std::function<bool()>& waited)
{
    // Woken by every change of the entry; between changes it looks at the factory's closing flag
    // every kClosingLookMs, and a full kWaitSliceMs without a change is one slice.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitSliceMs);
    while (!closing()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return Wake::Slice;
        const auto step = std::min<std::chrono::steady_clock::duration>(end - now,
                                                                       std::chrono::milliseconds(kClosingLookMs));
        // The condition is tested after a timeout too, so a change nobody signalled is noticed
        // within kClosingLookMs. A spurious wake-up also returns Changed, one more reason for the
        // callers to test again.
        if (m_changed.wait_for(g, step) == std::cv_status::no_timeout || waited())
            return closing() ? Wake::Closing : Wake::Changed;
    }
    return Wake::Closing;
}

unsigned CacheMetaData::checkedVersion(bool wait)
{
    std::unique_lock<std::mutex> g(m_lock);
    if (!wait)
        return m_uChecked;
    // There is no overall limit: an elapsed slice is only logged and the wait goes on. If the
    // factory closes first, the result is still 0.
    while (m_uChecked == 0) {
        const Wake w = waitSlice(g, [this] { return m_uChecked != 0; });
        if (w == Wake::Closing)
            break;
        if (w == Wake::Slice)
            QOVLOG_DEBUG(ms_pCacheLogger, "Timeout reached while waiting for version for %s",
                         m_oURI.toUserString(false).c_str());
    }
    return m_uChecked;
}

// Takes at most one version out of the map and hands it to the caller, who deletes its files after
// m_lock is free; null means none is left to remove. With `all`, locked and current versions go
// too.
std::unique_ptr<CacheVersion> CacheMetaData::deleteOldVersion(bool all)
{
    std::lock_guard<std::mutex> g(m_lock);
    // The copy a new version replaces stays while the new one downloads: it is what a picture
    // that begins meanwhile shows (lockWholePreviousVersion).
    auto current = m_mVersions.find(m_uCurrent);
    // 0 when no replacement is running, and no version has that number, so nothing is then held
    // back on this account.
    const unsigned replaced =
        m_pReader && current != m_mVersions.end() && !completeVersion(*current->second) ? m_uPrevious : 0;
    auto pick = m_mVersions.end();
    for (auto it = m_mVersions.begin(); it != m_mVersions.end(); ++it) {
        // The version the index names stays until the index names its successor: its files
        // are what a start after a kill finds the row pointing at.
        if (all || (it->first != m_uCurrent && it->first != replaced && it->first != m_uIndexed &&
                    m_mVersionLocks.find(it->first) == m_mVersionLocks.end())) {
            pick = it;
            break;
        }
    }
    if (pick == m_mVersions.end())
        return nullptr;
    // Must come before the erase: setPattern looks the version up by number and would throw
    // afterwards.
    setPattern(pick->first);
    std::unique_ptr<CacheVersion> v = std::move(pick->second);
    m_mVersions.erase(pick);
    return v;
}

// Leaves the map empty, so getCurrent throws from then on; only for an entry whose data nobody
// will ask for again.
void CacheMetaData::deleteAllVersion()
{
    while (std::unique_ptr<CacheVersion> v = deleteOldVersion(true))
        v->deleteAllFiles();
}

// Returns how far the failed version's byte count fell. With 400 of 1000 bytes stored, a chunked
// entry without a whole earlier copy keeps them and returns 0; an unchunked one has its files
// deleted. `pastFloor` skips this choice and drops the data even if it is whole.
int64_t CacheMetaData::dropFailedData(bool pastFloor)
{
    std::lock_guard<std::mutex> g(m_lock);
    CacheVersion& v = getCurrent();
    auto previous = m_mVersions.find(m_uPrevious);
    const bool wholePrevious = m_uPrevious != 0 && m_uPrevious != m_uCurrent && previous != m_mVersions.end() &&
                               completeVersion(*previous->second);
    // Chunks of a body of known length are whole pieces a later download goes on from; they are
    // counted in the index (its length less what is missing). Not those of a replacement: the
    // whole copy it was to replace is the entry's again, and the next check fetches anew.
    if (!pastFloor && (completeVersion(v) || (m_bChunked && v.m_iLength >= 0 && !wholePrevious)))
        return 0;
    const int64_t had = v.m_iDownloaded;
    if (had > 0) {
        setPattern(m_uCurrent);
        v.deleteAllFiles();
    }
    // The whole copy this download was to replace is the entry's again: it is served, it is what
    // the index describes (so the next start keeps its files), and the next check asks with its
    // validators. A failure never leaves less than was whole before it.
    if (wholePrevious) {
        QOVLOG_DEBUG(ms_pCacheLogger, "Download of version %u failed, version %u is kept for %s", m_uCurrent,
                     m_uPrevious, m_oURI.toUserString(false).c_str());
        m_uCurrent = m_uPrevious;
        m_uPrevious = 0;
        // A non-zero value here also releases readers waiting in checkedVersion, who are then
        // given the restored version.
        m_uChecked = m_uCurrent;
        m_oContentType = m_oPreviousType;
        m_tModified = m_tPreviousModified;
        m_bDirty = true;
    }
    // `v` still refers to the failed version though m_uCurrent may have moved back. That version
    // stays in the map until deleteOldVersion takes it.
    return had - v.m_iDownloaded;
}

// Older versions give up files before the current one does. A call stops at the first version that
// lost any, so the caller repeats it while it returns true.
bool CacheMetaData::deleteSomeFiles(int n)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [num, v] : m_mVersions) {
        if (num == m_uCurrent)
            continue;
        setPattern(num);
        int count = v->deleteSomeFiles(n);
        QOVLOG_DEBUG(ms_pCacheLogger, "Deleted %d files from old version of %s", count,
                     m_oURI.toUserString(false).c_str());
        if (count > 0)
            return true;
    }
    setPattern(m_uCurrent);
    int count = getCurrent().deleteSomeFiles(n);
    QOVLOG_DEBUG(ms_pCacheLogger, "Deleted %d files from %s", count, m_oURI.toUserString(false).c_str());
    return count > 0;
}

// Only the first accessor's provider is kept; later ones are merely counted, and each needs its
// own clearProviderLocked.
void CacheMetaData::addProviderLocked(const std::shared_ptr<ResAc>& p)
{
    if (m_iProviderCount == 0)
        m_pProvider = p;
    ++m_iProviderCount;
}

bool CacheMetaData::clearProviderLocked(std::shared_ptr<ResAc>& released)
{
    if (m_iProviderCount > 0 && --m_iProviderCount == 0) {
        // A failure that left nothing whole is asked again on its error schedule by the
        // manager's pass though nobody holds the entry (a clip whose item ended on it): the
        // provider stays for that, until a whole copy is stored or the entry is released idle.
        if ((m_pError || m_pReader) && !m_bNotFound && !completeLocked(false))
            m_pRetryProvider = m_pProvider;
        // Handed out instead of destroyed here, so the caller can let the provider's destructor
        // run after giving up the entry lock.
        released = std::move(m_pProvider);
    }
    return m_iProviderCount == 0;
}

std::shared_ptr<ResAc> CacheMetaData::retryProviderLocked()
{
    if (m_pProvider)
        return m_pProvider;
    // Whole, or gone from the server: nothing to retry (the provider goes with the entry).
    if (m_bNotFound || completeLocked(false))
        return nullptr;
    return m_pRetryProvider;
}

// The entry owns the job; the returned pointer is valid until deleteReader or the next job
// replaces it. A non-null m_pReader is what checkQueued and checkData take for a running download.
// No lock is taken here.
CacheReader* CacheMetaData::newCacheReader(const std::shared_ptr<ResAc>& p, CacheManager2* manager, bool ifChanged)
{
    m_pReader = std::make_unique<CacheReader>(this, p, manager, ifChanged);
    return m_pReader.get();
}

CacheReader* CacheMetaData::storeHeldReader(CacheManager2* manager)
{
    m_pReader = std::make_unique<CacheReader>(this, m_pUnstored, manager);
    return m_pReader.get();
}

void CacheMetaData::deleteReader()
{
    std::lock_guard<std::mutex> g(m_lock);
    deleteReaderLocked();
}

void CacheMetaData::deleteReaderLocked()
{
    // Readers waiting in checkData stop waiting once m_pReader is null, whether or not their bytes
    // have arrived.
    m_pReader.reset();
}

bool CacheMetaData::checkQueued()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pReader != nullptr;
}

bool CacheMetaData::checkQueued(int64_t offset)
{
    std::lock_guard<std::mutex> g(m_lock);
    return checkQueuedLocked(offset);
}

// Notes the wanted chunk in the version first, then says whether a job exists that could pick it
// up. On false the caller has to start one.
bool CacheMetaData::checkQueuedLocked(int64_t offset)
{
    CacheVersion& v = getCurrent();
    if (m_bChunked)
        v.queueChunk(v.chunkOf(offset), true);
    else
        v.queueChunk(0, true);
    return m_pReader != nullptr;
}

bool CacheMetaData::reQueue()
{
    if (!m_bChunked || completeLocked(false))
        return false;
    return getCurrent().nextQueuedChunk();
}

// A positive result is the version that has the data. 0: not there yet, but a download runs; -1:
// incomplete and no download; -2: past the end; -3: a replaced version that lacks the data; -4:
// closing or provider error. A negative offset asks for the whole file. A waiting reader should
// hold its version with lockVersion, as getVersion throws once it is gone.
int CacheMetaData::checkData(bool wait, unsigned version, int64_t offset, bool quiet)
{
    std::unique_lock<std::mutex> g(m_lock);
    CacheVersion* v = &getVersion(version);
    bool closed = false;
    // What ends the waits below: the data, the end of the download, or another current version.
    auto waited = [&] {
        CacheVersion& now = getVersion(version);
        return (offset >= 0 ? now.isDataAvailable(offset, m_bConvert) : completeVersion(now)) || !m_pReader ||
               version != m_uCurrent;
    };
    auto slice = [&](const char* what) {
        const Wake w = waitSlice(g, waited);
        closed = w == Wake::Closing;
        if (w == Wake::Slice)
            QOVLOG_DEBUG(ms_pCacheLogger, "Timeout reached while waiting for %s for %s", what,
                         m_oURI.toUserString(false).c_str());
        v = &getVersion(version); // the version may have been replaced meanwhile
    };
    if (offset >= 0) {
        if (wait) {
            while (!closed && !v->isDataAvailable(offset, m_bConvert) && m_pReader && version == m_uCurrent)
                slice("bytes");
        }
        if (v->isDataAvailable(offset, m_bConvert))
            return static_cast<int>(version);
    } else {
        if (wait) {
            while (!closed && !completeVersion(*v) && m_pReader && version == m_uCurrent)
                slice("full file");
        }
        if (completeVersion(*v))
            return static_cast<int>(version);
    }
    std::string uri = m_oURI.toUserString(false);
    if (closed) {
        QOVLOG_DEBUG(ms_pCacheLogger, "Wait given up, the cache is closing: %s", uri.c_str());
        return -4;
    }
    // Tested before the error and the length, so while a download runs even an offset past the end
    // gets 0 instead of a final answer.
    if (m_pReader && version == m_uCurrent)
        return 0;
    if (m_pError) {
        QOVLOG_DEBUG(ms_pCacheLogger, "Provider error for %s", uri.c_str());
        return -4;
    }
    if (v->m_iLength >= 0 && offset >= 0 && offset > v->m_iLength) {
        if (!quiet && offset != m_iLastPastEnd)
            QOVLOG_DEBUG(ms_pCacheLogger, "Request past the end of the file ( %u>%u ) %s", static_cast<unsigned>(offset),
                         static_cast<unsigned>(v->m_iLength), uri.c_str());
        m_iLastPastEnd = offset;
        return -2;
    }
    // Catches what the strict comparison above lets through: in a whole file of 1000 bytes, offset
    // 1500 ends there and offset 1000 ends here, both with -2.
    if (v->m_iLength >= 0 && v->m_iLength == v->m_iDownloaded &&
        (!m_bConvert || v->m_vChunkSizes.size() > 1 || v->m_bConverted)) {
        if (!quiet)
            QOVLOG_DEBUG(ms_pCacheLogger, "Request past the end of complete file ( %u>%u ) %s",
                         static_cast<unsigned>(offset), static_cast<unsigned>(v->m_iLength), uri.c_str());
        return -2;
    }
    if (version == m_uCurrent) {
        QOVLOG_DEBUG(ms_pCacheLogger, "Incomplete file for %s, when requesting chunk %i", uri.c_str(),
                     static_cast<int>(offset / chunkSize()));
        return -1;
    }
    QOVLOG_DEBUG(ms_pCacheLogger, "File truncated for file %s", uri.c_str());
    return -3;
}

// Works in three steps: note version and file under the lock, convert without it so readers are
// not blocked, then store the result under it again. True means the file was changed; `before` and
// `after` are set only once a conversion is attempted. The version has to stay in the map
// meanwhile, or the second lookup throws.
bool CacheMetaData::convert(FileFormatConverter* converter, int64_t& before, int64_t& after, const APRPool& pool)
{
    unsigned n;
    ContentType type;
    std::string file;
    {
        std::lock_guard<std::mutex> g(m_lock);
        n = m_uCurrent;
        CacheVersion& v = getVersion(n);
        if (v.m_iLength < 0 || v.m_iLength != v.m_iDownloaded)
            return false;
        if (m_bChunked || converter == nullptr) {
            // Nothing will be converted, but the mark is still needed: completeVersion and
            // complete(true) would otherwise never report a single-chunk version as whole.
            v.m_bConverted = true;
            return false;
        }
        before = after = v.m_iLength;
        type = m_oContentType;
        // Built by hand because filename() takes m_lock, which is already held here.
        file = path() + strfmt("%010ld_%010d_%010u", static_cast<long>(m_iId), static_cast<int>(n), 0u);
    }
    bool done = false;
    try {
        done = converter->convert(type, after, file, m_oURI, pool);
    } catch (const std::exception& e) {
        // A failing converter leaves the file as it was; readers must not wait for it.
        QOVLOG_WARN(ms_pCacheLogger, "Conversion of %s failed: %s", m_oURI.toUserString(false).c_str(), e.what());
        done = false;
    }
    std::lock_guard<std::mutex> g(m_lock);
    CacheVersion& v = getVersion(n);
    v.m_bConverted = true;
    if (done) {
        m_bDirty = true;
        // Both values change together, or the version would no longer count as whole: a file of
        // 5000 bytes that becomes 4200 gets 4200 for length, stored bytes and its only chunk.
        v.m_iLength = v.m_iDownloaded = after;
        if (!v.m_vChunkSizes.empty())
            v.m_vChunkSizes[0] = after;
        // If another version became current during the conversion, its content type must not be
        // overwritten by that of the old one.
        if (n == m_uCurrent)
            m_oContentType = type;
    } else {
        // The converter works on `after` directly and may have changed it before giving up, so the
        // old size is restored.
        after = before;
    }
    return done;
}
