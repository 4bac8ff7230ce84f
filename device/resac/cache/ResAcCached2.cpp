#include "device/resac/cache/ResAcCached2.h"

#include "device/resac/cache/CacheManager2.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/CacheReader.h"
#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/ResAcNet.h"
#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <apr_errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

ResAcCached2::ResAcCached2(ResourceFactory* factory, CacheMetaData* entry, CacheManager2* manager,
                           const ResAcPtr& provider)
    : ResAc(factory, TYPE_CACHED, provider->effectiveURI(), provider->initiatorURI(), provider->initiatorLine()),
      m_pEntry(entry), m_pManager(manager)
{
    m_oBaseURI = provider->baseURI();
    setInner(provider);
}

ResAcCached2::~ResAcCached2()
{
    close();
    m_pManager->clearResource(m_pEntry);
}

ResAcPtr ResAcCached2::provider() const
{
    std::lock_guard<std::mutex> g(m_pEntry->m_lock);
    return m_pEntry->m_pProvider ? m_pEntry->m_pProvider : m_pInner;
}

void ResAcCached2::addCustomHeader(const ci_string& name, const std::string& value)
{
    if (m_pInner)
        m_pInner->addCustomHeader(name, value);
    m_vHeaders.emplace_back(name, value);
    if (m_pStream)
        m_pStream->addCustomHeader(name, value);
}

void ResAcCached2::streamFailed(std::exception_ptr error)
{
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        m_pEntry->markCheckedLocked(svg::UTCClockValue::now().count());
        m_pEntry->updateErrorCacheTimeLocked(std::move(error), false);
    }
    m_pEntry->notifyAll();
}

bool ResAcCached2::leaveFetchToCopy()
{
    m_bLeaveFetch = m_bStream;
    return m_bStream;
}

void ResAcCached2::throwStandingFailure()
{
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        if (m_pEntry->m_pError && !m_pEntry->retryDueLocked(svg::UTCClockValue::now()))
            error = m_pEntry->m_pError;
    }
    if (error) {
        m_bError = true;
        m_bRetry = false;
        std::rethrow_exception(error);
    }
}

bool ResAcCached2::getWhole(GetType type)
{
    if (m_pWhole && !m_pWhole->done())
        return false;
    if (m_pWhole) {
        std::unique_ptr<resac::BackgroundFetch> fetch = std::move(m_pWhole);
        const std::exception_ptr failure = fetch->adopt(); // into m_pStream, body and all
        if (failure) {
            streamFailed(failure);
            m_bError = true;
            m_bRetry = false;
            std::rethrow_exception(failure);
        }
        m_bToldChanged = false;
        m_pWholeBody = fetch->body();
        // With its body held, the stream's get asks nothing; past the bound it fetches again.
        return getStream(type, false);
    }
    if (!m_pStream && !makeStream())
        return get(type);
    if (!m_bToldChanged && m_pStream->wholeHere())
        return getStream(type, false); // the body that came, read again from memory
    throwStandingFailure();
    if (!m_pStream->leaveFetchToCopy())
        return getStream(type, false);
    m_bFromStream = false;
    m_pWholeBody.reset();
    m_pStream->get(type); // asks nothing: the fetch is the copy's
    // As much as the cache holds of a body it cannot store; a get that found nothing is
    // fetched again by the stream's own get, as past the bound.
    m_pWhole = resac::BackgroundFetch::whole(m_pStream, type, static_cast<size_t>(CacheReader::kMaxUnstoredBytes),
                                             resac::BackgroundFetch::IfNothing::LeftToOwner);
    if (!m_pWhole)
        return getStream(type, false);
    return false;
}

bool ResAcCached2::makeStream()
{
    ResAcNetPtr net = ResourceFactory::asNetResAc(m_pInner);
    if (!net) {
        m_bStream = false; // only a network accessor streams: the cache's path
        return false;
    }
    m_pWholeBody.reset();
    m_pStream = m_pFactory->newNetResAc(net->effectiveURI(), net->initiatorURI(), net->initiatorLine(), net->config());
    m_pStream->setBaseURI(net->baseURI(), true);
    for (const auto& [name, value] : m_vHeaders)
        m_pStream->addCustomHeader(name, value);
    return true;
}

bool ResAcCached2::getStream(GetType type, bool leave)
{
    throwStandingFailure();
    if (!m_pStream && !makeStream())
        return get(type);
    bool some = true;
    try {
        if (leave && m_pStream->leaveFetchToCopy())
            m_pStream->get(type); // asks nothing: the copy's fetch is adopted (adoptNetworkCopy)
        else
            some = m_pStream->get(type);
        m_eStreamType = type;
        if (!m_pStream->wholeHere())
            m_pWholeBody.reset(); // fetched again: what it serves is not that body
    } catch (...) {
        streamFailed(std::current_exception());
        m_bError = true;
        m_bRetry = false;
        throw;
    }
    m_bFromStream = true;
    m_bStreamEnded = false;
    {
        // Answered: the entry's next check counts from here (hasChanged once the stream is
        // closed). After a failure the retry stays due until a body comes whole, so that a get
        // meanwhile is not refused the answer that came.
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        if (!m_pEntry->m_pError) {
            m_pEntry->markCheckedLocked(svg::UTCClockValue::now().count());
            if (m_pStream->cachingTime() > 0)
                m_pEntry->m_iCachingTime = m_pStream->cachingTime();
        }
    }
    m_oContentType = m_pStream->getContentType();
    m_bLengthKnown = m_pStream->isLengthKnown();
    m_iLength = m_bLengthKnown ? m_pStream->length() : -1;
    m_strETag = m_pStream->eTag();
    m_iCachingTime = m_pStream->cachingTime();
    m_tLastGetTime = m_pStream->lastGetTime();
    m_iPos = 0;
    m_bError = m_bRetry = m_bNotFound = false;
    return some;
}

void ResAcCached2::fail(int code, const std::string& text, bool notFound, bool warn)
{
    m_bError = true;
    m_bRetry = false;
    m_bNotFound = notFound;
    QOVError e(static_cast<QOVError::Errors>(code), text);
    if (warn)
        QOVLOG_WARN(CacheMetaData::ms_pCacheLogger, "%s", e.what());
    else
        QOVLOG_INFO(CacheMetaData::ms_pCacheLogger, "%s", e.what());
    throw e;
}

void ResAcCached2::logTransfer(const std::exception* error)
{
    if (m_pFactory == nullptr || !m_pFactory->isNetworkLogEnabled())
        return;
    auto e = std::make_shared<HttpLogEntry>();
    e->time = svg::UTCClockValue::now().count();
    e->method = "GET";
    e->protocol = "CACHED";
    e->uri = m_oURI;
    e->initiatorURI = m_oInitiatorURI;
    e->initiatorLine = m_iInitiatorLine;
    if (error != nullptr) {
        e->error = error->what();
    } else {
        e->status = 200;
        e->responseType = m_oContentType;
        e->contentLength = m_iLength;
        if (!m_oContentType.fullText().empty())
            e->responseHeaders += "Content-Type: " + m_oContentType.fullText() + "\r\n";
        if (m_iLength >= 0)
            e->responseHeaders += strfmt("Content-Length: %ld\r\n", static_cast<long>(m_iLength));
        if (!m_strETag.empty())
            e->responseHeaders += "ETag: " + m_strETag + "\r\n";
        if (ContentType::isTextual(m_oContentType) && m_iLength > 0 && m_iFd >= 0) {
            // The cap of every network-log body, not a whole chunk.
            constexpr int64_t kLogBodyLimit = 0xFFFFF;
            std::string body(static_cast<size_t>(std::min<int64_t>(std::min<int64_t>(m_pEntry->chunkSize(), m_iLength), kLogBodyLimit)), '\0');
            ssize_t n = ::pread(m_iFd, body.data(), body.size(), 0);
            body.resize(n > 0 ? static_cast<size_t>(n) : 0);
            e->responseBody = std::move(body);
        }
    }
    m_pFactory->addNetworkLogEntry(std::move(e));
}

int ResAcCached2::checkData(bool wait, unsigned version, int64_t offset, bool quiet)
{
    int r = m_pEntry->checkData(false, version, offset, quiet);
    auto ask = [&] {
        if (offset < 0)
            m_pManager->queue(m_pEntry, provider(), 1, false);
        else
            m_pManager->queueBytes(m_pEntry, provider(), offset);
    };
    if (r == -1 && !wait) {
        ask();
        return 0;
    }
    if (r > 0 && offset >= 0) {
        // Read-ahead: the next chunk is asked for while this one is read.
        int64_t next = offset + m_pEntry->chunkSize();
        if (m_pEntry->checkData(false, version, next, true) == -1)
            m_pManager->queueBytes(m_pEntry, provider(), next);
        return r;
    }
    if ((r == 0 || r == -1) && wait) {
        // A job that ended just before our request could not see it: ask again, a few times.
        // Not while the failure that job ended with stands: the server would be asked twice for
        // one get, and the second failure would double the error caching time.
        auto failureStands = [&] {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            return m_pEntry->m_pError && !m_pEntry->retryDueLocked(svg::UTCClockValue::now());
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!failureStands())
                ask();
            r = m_pEntry->checkData(true, version, offset, quiet);
            if (r != -1)
                break;
        }
        return r;
    }
    return r;
}

bool ResAcCached2::getMemory(std::shared_ptr<const CacheMetaData::Unstored> held)
{
    m_pMemory = std::move(held);
    m_oContentType = m_pMemory->contentType;
    m_iLength = static_cast<int64_t>(m_pMemory->body.size());
    m_bLengthKnown = true;
    m_strETag = m_pMemory->eTag;
    m_iCachingTime = m_pMemory->cachingTime;
    m_tLastGetTime = svg::UTCClockValue(m_pMemory->got);
    m_iPos = 0;
    m_bError = m_bRetry = m_bNotFound = false;
    return m_iLength != 0;
}

bool ResAcCached2::readOnFromMemory()
{
    struct stat st {};
    if (m_iFd < 0 || ::fstat(m_iFd, &st) != 0)
        return false;
    std::shared_ptr<const CacheMetaData::Unstored> held;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        held = m_pEntry->m_pUnstored;
    }
    // The open descriptor keeps its inode from being reused: the same one is the same bytes.
    if (!held || held->fileInode == 0 || held->fileDevice != static_cast<uint64_t>(st.st_dev) ||
        held->fileInode != static_cast<uint64_t>(st.st_ino) || static_cast<int64_t>(held->body.size()) < m_iPos)
        return false;
    const int64_t at = m_iPos;
    closeFile();
    if (m_uOpenVersion != 0)
        m_pEntry->releaseVersion(m_uOpenVersion);
    m_uOpenVersion = 0;
    getMemory(std::move(held));
    m_iPos = at;
    return true;
}

bool ResAcCached2::serveHeldInstead(bool& some)
{
    std::shared_ptr<const CacheMetaData::Unstored> held;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        held = m_pEntry->m_pUnstored;
    }
    if (!held)
        return false;
    m_pEntry->releaseVersion(m_uOpenVersion);
    m_uOpenVersion = 0;
    m_bCheckQueued = false;
    some = getMemory(std::move(held));
    return true;
}

bool ResAcCached2::get(GetType type)
{
    const bool leave = std::exchange(m_bLeaveFetch, false);
    close();
    std::shared_ptr<const CacheMetaData::Unstored> held;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        held = m_pEntry->m_pUnstored;
    }
    // The server's newer version, which the storage could not keep, is whole in memory: every
    // get reads it there, whatever it waits for, and the server is not asked for it again.
    if (held) {
        // Still checked on its schedule: the check asks with the stored copy's validators, and
        // one that brings this version again reads no body (CacheReader::holdUnstored).
        const svg::UTCClockValue now = m_pFactory ? m_pFactory->getTime() : svg::UTCClockValue::now();
        m_pEntry->updateAccessTime(now);
        m_pManager->forceCheckFile(m_pEntry, now, nullptr);
        return getMemory(std::move(held));
    }
    m_pMemory.reset();
    if (m_bStream) {
        bool keptOut;
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            keptOut = m_pManager->keptOutLocked(m_pEntry, false);
        }
        if (keptOut) {
            if (type == GET_WHOLE && !leave) {
                return getWhole(type);
            }
            m_pWhole.reset();
            return getStream(type, leave);
        }
        m_bStream = false; // whole, held in memory, or the cache takes it again
        m_pWhole.reset();
        m_pStream.reset();
        m_pWholeBody.reset();
    }
    m_bServedBeforeCheck = false;
    ResourceFactory* f = m_pFactory;
    svg::UTCClockValue now = f ? f->getTime() : svg::UTCClockValue::now();
    m_pEntry->updateAccessTime(now);
    std::string uri = getURIUserStr();
    bool notFound;
    bool retryDue = false;
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        notFound = m_pEntry->m_bNotFound;
        error = m_pEntry->m_pError;
        // A failure stands for its error caching time only (counted from the failure, doubled
        // from failure to failure up to the longest): once that has passed, or while a new
        // download is on its way, the server is asked again below instead of the failure being
        // repeated. Otherwise a resource that failed once would fail for as long as its entry
        // lives, whatever its server does meanwhile. The download job stamps the failure on the
        // system clock, as the manager's pass reads it.
        if (notFound || error)
            retryDue = m_pEntry->m_pReader || m_pEntry->retryDueLocked(svg::UTCClockValue::now());
    }
    if (notFound && !retryDue) {
        m_bError = true;
        m_bNotFound = true;
        m_bRetry = false;
        m_bCheckQueued = false;
        throw QOVError(QOVError::FILE_NOT_FOUND, uri);
    }
    // A failed revalidation of content that is on disk keeps it playable: only a resource with
    // nothing stored reports the download error.
    bool stale = false;
    if (error && !notFound && m_pEntry->checkData(false, m_pEntry->version(), 0, true) > 0) {
        error = nullptr;
        stale = true;
    }
    if (error && !retryDue) {
        m_bRetry = false;
        m_bError = true;
        m_bCheckQueued = false;
        std::rethrow_exception(error);
    }
    if (error || notFound)
        m_pManager->queue(m_pEntry, provider(), 1, false); // the failure's time is up: ask again
    unsigned before = 0;
    if (m_pManager->forceCheckFile(m_pEntry, now, &before) && !m_bRetry) {
        m_bCheckQueued = true;
        m_uVersionBeforeCheck = before;
    }
    bool wait = type != GET_BACKGROUND && type != 2;
    unsigned checked = m_pEntry->checkedVersion(wait);
    if (wait) {
        // The check waited for brought a new version the storage could not keep: it is in memory.
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        held = m_pEntry->m_pUnstored;
    }
    if (held) {
        m_bCheckQueued = false;
        return getMemory(std::move(held));
    }
    // The revalidation this get queued leaves the entry without a checked version until the
    // server answers, a round trip or more. A caller that does not wait (a picture or a clip at
    // its begin) would show nothing meanwhile: it gets the complete copy on disk, and hasChanged
    // reports the new version if the answer brings one. Locked before it is tested, since the
    // manager retires an unlocked version that is no longer the current one.
    bool beforeCheck = false;
    if (checked == 0 && !wait && before != 0) {
        unsigned v = m_pEntry->lockVersion(before);
        if (m_pEntry->checkData(false, v, -1, true) > 0) {
            m_uOpenVersion = v;
            checked = v;
            beforeCheck = true;
        } else {
            m_pEntry->releaseVersion(v);
        }
    }
    // A revalidation whose answer brought a new version is checked from its headers on, while its
    // body still comes. The caller that does not wait gets the whole copy that version replaces
    // until the new one is whole (also one that wants only the first bytes: read as it came, a
    // clip halted with the download, and one cut off ended inside a picture), for the same
    // reason, and hasChanged reports the new one once it is whole.
    if (checked != 0 && !wait && !beforeCheck && m_pEntry->checkData(false, checked, -1, true) == 0) {
        if (unsigned v = m_pEntry->lockWholePreviousVersion()) {
            m_uOpenVersion = v;
            checked = v;
            beforeCheck = true;
        }
    }
    m_bServedBeforeCheck = beforeCheck;
    int r = 0;
    if (checked != 0) {
        if (!beforeCheck)
            m_uOpenVersion = m_pEntry->lockVersion(checked);
        r = checkData(wait, m_uOpenVersion, type == GET_WHOLE ? -1 : 0, false);
        if (r < 0 && wait) {
            // The version this get waited for was not kept (the storage or the floor kept it
            // out, or its download failed): the server's content from memory, else the whole
            // copy it was to replace, which is the entry's again.
            bool some;
            if (serveHeldInstead(some))
                return some;
            const unsigned current = m_pEntry->version();
            if (current != m_uOpenVersion) {
                const unsigned v = m_pEntry->lockVersion(current);
                if (m_pEntry->checkData(false, v, -1, true) > 0) {
                    m_pEntry->releaseVersion(m_uOpenVersion);
                    m_uOpenVersion = v;
                    r = static_cast<int>(v);
                    std::lock_guard<std::mutex> g(m_pEntry->m_lock);
                    stale = m_pEntry->m_pError != nullptr;
                } else {
                    m_pEntry->releaseVersion(v);
                }
            }
        }
        m_uSeenVersion = m_uOpenVersion;
        if (r < 0) {
            bool queued = m_bCheckQueued;
            m_bCheckQueued = false;
            QOVError e(QOVError::FILE_BAD_CONTENT, strfmt("Cannot fetch full resource (%d) for %s", type, uri.c_str()));
            if (!queued)
                logTransfer(&e);
            fail(QOVError::FILE_BAD_CONTENT, strfmt("Cannot fetch full resource (%d) for %s", type, uri.c_str()), false,
                 true);
        }
    }
    if (r > 0) {
        m_strPath = m_pEntry->path() + m_pEntry->filename(m_uOpenVersion, 0);
        m_iOpenChunk = m_pEntry->readChunk(m_uOpenVersion, 0, m_iOpenChunk);
        m_iFd = ::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_iFd < 0) {
            m_strPath.clear();
            // Its data was there a moment ago: the floor or the storage kept the version out
            // since, and the body it was read whole into memory first (CacheReader::holdNotKept).
            bool some;
            if (serveHeldInstead(some))
                return some;
            std::string text = strfmt("Cache error. No file (v=%i:c=0)'%s'", m_uOpenVersion, uri.c_str());
            if (!m_bCheckQueued) {
                QOVError e(QOVError::FILE_NOT_FOUND, text);
                logTransfer(&e);
            }
            fail(QOVError::FILE_NOT_FOUND, text, true, true);
        }
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            const CacheVersion& v = m_pEntry->getVersion(m_uOpenVersion);
            m_tLastGetTime = svg::UTCClockValue(m_pEntry->m_tDownload);
            m_strETag = v.m_strETag;
            m_iLength = v.m_iLength;
            m_bLengthKnown = v.m_iLength >= 0;
            m_oContentType = m_pEntry->m_oContentType;
            m_iPos = 0;
            m_iCachingTime = m_pEntry->m_iCachingTime;
        }
        // A good get clears the failed flag (or hasChanged would ask for reloads forever);
        // served despite a failed check, it stays set so that hasChanged reports the recovery.
        m_bError = stale;
        // Data is there: a length still unknown (a body without Content-Length being
        // downloaded) is no reason to report nothing; only an empty resource is false.
        bool some = m_iLength != 0;
        if (m_bCheckQueued) {
            m_bCheckQueued = false;
            if (m_uOpenVersion != m_uVersionBeforeCheck)
                return some;  // downloaded by this check: the request logged itself
        }
        logTransfer(nullptr);
        return some;
    }
    QOVLOG_DEBUG(CacheMetaData::ms_pCacheLogger, "Retry (%d) for %s", type, uri.c_str());
    m_bError = false;
    m_bRetry = true;
    m_bNotFound = false;
    std::lock_guard<std::mutex> g(m_pEntry->m_lock);
    m_oContentType = m_pEntry->m_oContentType;
    return false;
}

void ResAcCached2::checkCacheFile(int64_t offset)
{
    std::string path = m_pEntry->path() + m_pEntry->filename(m_uOpenVersion, offset);
    m_iOpenChunk = m_pEntry->readChunk(m_uOpenVersion, offset, m_iOpenChunk);
    if (path == m_strPath && m_iFd >= 0)
        return;
    closeFile();
    m_strPath = path;
    m_iFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_iFd < 0) {
        m_strPath.clear();
        m_bError = true;
        fail(QOVError::FILE_NOT_FOUND,
             strfmt("Cache error. No file (v=%u:c=%u)'%s'", m_uOpenVersion,
                    static_cast<unsigned>(offset / m_pEntry->chunkSize()), getURIUserStr().c_str()),
             true, true);
    }
}

void ResAcCached2::closeFile()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
    m_iFd = -1;
    m_strPath.clear();
}

size_t ResAcCached2::read(void* buffer, size_t count, bool flag)
{
    if (m_bFromStream) {
        size_t n = 0;
        // A body already cut reads no more, and its cut was told once: a reader that reads on
        // (a demuxer draining what it holds) does not step the error schedule again.
        if (m_bTruncated)
            return 0;
        try {
            n = m_pStream->read(buffer, count, flag);
        } catch (...) {
            // Cut under its reader: told as a change, asked again on the error schedule.
            streamFailed(std::current_exception());
            m_bTruncated = true;
            return 0;
        }
        m_iPos += static_cast<int64_t>(n);
        if (n == 0 && count > 0) {
            if (m_bLengthKnown && m_iPos < m_iLength) {
                streamFailed(std::make_exception_ptr(QOVError(
                    QOVError::NET_NO_RESOURCE, strfmt("Body ended at %lld of %lld bytes: %s", static_cast<long long>(m_iPos),
                                                      static_cast<long long>(m_iLength), getURIUserStr().c_str()))));
                m_bTruncated = true;
            } else if (!m_bStreamEnded) {
                // Played whole: a success, and the check it makes (once, however often the end
                // is read again).
                m_bStreamEnded = true;
                m_pEntry->updateCacheTime(m_iCachingTime);
                std::lock_guard<std::mutex> g(m_pEntry->m_lock);
                m_pEntry->markCheckedLocked(svg::UTCClockValue::now().count());
            }
        }
        return n;
    }
    if (m_pMemory) {
        const int64_t size = static_cast<int64_t>(m_pMemory->body.size());
        const size_t n = m_iPos >= size ? 0 : static_cast<size_t>(std::min<int64_t>(size - m_iPos, static_cast<int64_t>(count)));
        if (n > 0)
            std::memcpy(buffer, m_pMemory->body.data() + m_iPos, n);
        m_iPos += static_cast<int64_t>(n);
        return n;
    }
    if (m_uOpenVersion == 0 || count == 0)
        return 0;
    if (m_bLengthKnown && m_iPos >= m_iLength)
        return 0;
    m_bWaiting = false;
    int r = checkData(true, m_uOpenVersion, m_iPos, false);
    if (r < 0) {
        // A body that ends short (cut on disk, or its download failed under the reader) is told
        // as a change: the next get serves what is whole. One held whole in memory from the
        // file read here is read on there instead.
        if ((r == -3 || r == -4) && readOnFromMemory())
            return read(buffer, count, flag);
        if (r == -3 || r == -4)
            m_bTruncated = true;
        return 0;
    }
    checkCacheFile(m_iPos);
    int64_t start = m_pEntry->chunkStart(m_uOpenVersion, m_iPos);
    size_t total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < count) {
        ssize_t n = ::pread(m_iFd, out + total, count - total, static_cast<off_t>(m_iPos - start + total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            QOVError e = QOVError::convertAPRError(APR_FROM_OS_ERROR(errno),
                                                   strfmt("Cache Read file error '%s'", getURIUserStr().c_str()).c_str());
            m_bError = true;
            m_bRetry = false;
            m_bNotFound = false;
            QOVLOG_WARN(CacheMetaData::ms_pCacheLogger, "%s", e.what());
            throw e;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    m_iPos += static_cast<int64_t>(total);
    if (total < count)
        out[total] = '\0';
    return total;
}

int64_t ResAcCached2::seek(int64_t offset, Seek origin)
{
    if (m_bFromStream)
        return seekStream(offset, origin);
    if (m_pMemory) {
        const int64_t size = static_cast<int64_t>(m_pMemory->body.size());
        const int64_t base = origin == FROM_START ? 0 : origin == FROM_CURRENT ? m_iPos : size;
        return m_iPos = std::clamp<int64_t>(base + offset, 0, size);
    }
    if (m_uOpenVersion == 0)
        return m_iPos;
    int64_t target;
    switch (origin) {
    case FROM_START:
        target = std::max<int64_t>(offset, 0);
        break;
    case FROM_CURRENT:
        target = std::max<int64_t>(m_iPos + offset, 0);
        break;
    case FROM_END:
        if (!m_bLengthKnown || m_iLength < 0)
            throw QOVError(QOVError::INPUT_BAD_STATE, "Size is unknown");
        target = std::max<int64_t>(m_iLength + offset, 0);
        break;
    default:
        target = 0;
    }
    if (m_bLengthKnown && m_iLength >= 0 && target >= m_iLength) {
        m_iPos = m_iLength;
        return m_iPos;
    }
    int64_t current = m_pEntry->length();
    // Only a known length clips; with the length still unknown the seek waits for the data at
    // the target like a read, and fails below when it never comes.
    if (current >= 0 && target >= current) {
        m_iLength = current;
        m_bLengthKnown = true;
        m_iPos = current;
        return m_iPos;
    }
    int r = checkData(true, m_uOpenVersion, target, false);
    if ((r == -3 || r == -4) && readOnFromMemory())
        return seek(offset, origin);
    if (r < 0)
        fail(QOVError::FILE_NOT_FOUND, strfmt("Cache seek past end of file for '%s'", getURIUserStr().c_str()), true,
             false);
    checkCacheFile(target);
    m_iPos = target;
    return m_iPos;
}

int64_t ResAcCached2::seekStream(int64_t offset, Seek origin)
{
    int64_t target = origin == FROM_START ? offset : origin == FROM_CURRENT ? m_iPos + offset : -1;
    if (origin == FROM_END) {
        if (!m_bLengthKnown || m_iLength < 0)
            throw QOVError(QOVError::INPUT_BAD_STATE, "Size is unknown");
        target = m_iLength + offset;
    }
    target = std::max<int64_t>(target, 0);
    if (m_bLengthKnown && m_iLength >= 0)
        target = std::min(target, m_iLength);
    if (target < m_iPos) {
        // A network body reads forward only: read from its start again (a reader that looks at
        // the first bytes and goes back to them, as a medium's signature is read).
        try {
            m_pStream->close();
            m_pStream->get(m_eStreamType);
            m_bStreamEnded = false;
        } catch (...) {
            streamFailed(std::current_exception());
            m_bFromStream = false;
            m_bError = true;
            throw;
        }
        m_iPos = 0;
    }
    while (m_iPos < target) {
        char buffer[4096];
        const size_t n = read(buffer, static_cast<size_t>(std::min<int64_t>(sizeof buffer, target - m_iPos)), false);
        if (n == 0)
            break;
    }
    return m_iPos;
}

size_t ResAcCached2::skip(size_t count)
{
    if (m_bFromStream) {
        const size_t n = m_pStream->skip(count);
        m_iPos += static_cast<int64_t>(n);
        return n;
    }
    int64_t old = m_iPos;
    int64_t now = seek(static_cast<int64_t>(count), FROM_CURRENT);
    return now > old ? static_cast<size_t>(now - old) : 0;
}

bool ResAcCached2::checkAvailable(size_t size)
{
    if (m_bFromStream)
        return m_pStream->checkAvailable(size);
    if (m_pMemory)
        return true; // whole in memory
    m_bWaiting = false;
    if (m_uOpenVersion == 0)
        return m_iPos == m_iLength;
    int r = checkData(false, m_uOpenVersion, m_iPos, true);
    if (r == 0) {
        m_bWaiting = true;
        return false;
    }
    if ((r == -3 || r == -4) && readOnFromMemory())
        return true;
    if (r == -4) {
        m_bError = true;
        m_bRetry = false;
        m_bNotFound = false;
    } else if (r == -3) {
        m_bTruncated = true;
    }
    return true;
}

size_t ResAcCached2::bytesHere(size_t want)
{
    // Played from the network: what its body has brought, not what a look there claims.
    if (m_bFromStream)
        return m_pStream->bytesHere(want);
    return checkAvailable(want) ? want : 0;
}

bool ResAcCached2::availableAt(int64_t offset)
{
    if (m_pMemory || m_uOpenVersion == 0)
        return true; // whole in memory, or nothing to wait for
    if (m_bLengthKnown && offset >= m_iLength)
        return true;
    return checkData(false, m_uOpenVersion, offset, true) != 0;
}

bool ResAcCached2::wholeHere()
{
    if (m_pMemory)
        return true;
    if (m_bFromStream) // a body read whole at the floor is held by the stream (getWhole)
        return m_pStream && m_pStream->wholeHere();
    return m_uOpenVersion != 0 && m_pEntry->checkData(false, m_uOpenVersion, -1, true) > 0;
}

ResAcPtr ResAcCached2::networkCopy() const
{
    return m_bFromStream && m_pStream ? m_pStream->networkCopy() : nullptr;
}

bool ResAcCached2::adoptNetworkCopy(const ResAcPtr& copy, std::exception_ptr failure)
{
    if (!m_bFromStream || !m_pStream || !copy)
        return false;
    try {
        m_pStream->close();
    } catch (...) {
    }
    m_pStream = copy;
    m_bStreamEnded = false;
    m_pWholeBody.reset(); // read by another: its bytes are not this accessor's to compare
    m_bLengthKnown = copy->isLengthKnown();
    m_iLength = m_bLengthKnown ? copy->length() : -1;
    m_strETag = copy->eTag();
    m_iPos = copy->position();
    if (!failure && copy->hasError())
        failure = std::make_exception_ptr(QOVError(QOVError::NET_UNKNOWN, "The network stream failed"));
    // A copy that read its body whole (a medium's fetch off the frame loop) brought the body the
    // next whole get serves: from memory, not fetched again.
    if (!failure && copy->wholeHere())
        m_bToldChanged = false;
    if (!failure) {
        // What the copy's answer said (where the get left its fetch to it, nothing else did).
        m_oContentType = copy->getContentType();
        m_iCachingTime = copy->cachingTime();
        m_tLastGetTime = copy->lastGetTime();
    }
    if (failure) {
        // As a cut read of its own stream: told as a change, asked again on the error schedule.
        streamFailed(std::move(failure));
        m_bTruncated = true;
    }
    return true;
}

bool ResAcCached2::hasChanged(GetType type, size_t count)
{
    if (m_pWhole)
        return m_pWhole->done(); // the next get takes what came
    const bool changed = lookForChange(type, count);
    m_bToldChanged = m_bToldChanged || changed;
    return changed;
}

bool ResAcCached2::servesEntrysVersionLocked()
{
    if (!m_pWholeBody)
        return false;
    const std::shared_ptr<const CacheMetaData::Unstored>& held = m_pEntry->m_pUnstored;
    if (held) {
        if (m_pSameHeld.lock() == held)
            return true;
        const bool same = held->body.size() == m_pWholeBody->size() &&
                          std::memcmp(held->body.data(), m_pWholeBody->data(), m_pWholeBody->size()) == 0;
        // Compared once a version, not at every look; not kept alive by it.
        m_pSameHeld = same ? held : nullptr;
        return same;
    }
    // Stored since (the storage took it again): the same version by its validator, as a body read
    // from memory is told (m_pMemory).
    return !m_strETag.empty() && m_pEntry->getCurrent().m_strETag == m_strETag;
}

bool ResAcCached2::lookForChange(GetType type, size_t count)
{
    if (m_bTruncated)
        return true;
    if (m_bStream && !m_pMemory) {
        // Played from the network: changed once the entry is whole or held in memory, and after
        // a failure once its error time is up (get asks again).
        std::unique_lock<std::mutex> g(m_pEntry->m_lock);
        if (m_pEntry->m_pUnstored || m_pEntry->completeLocked(false))
            return !servesEntrysVersionLocked();
        if (m_bError)
            return !m_pEntry->m_pError || m_pEntry->retryDueLocked(svg::UTCClockValue::now());
        if (!m_bFromStream && m_pStream) {
            // Its stream was read and closed, and nothing is stored to look at: not asked again
            // before the entry's check falls due (its caching time after a whole answer), nor at
            // every look. The stamps are the system clock's, as the manager's pass reads them;
            // the factory's clock may stand elsewhere. A check of the cache's own under way
            // answers for it (what it brings is held in memory). Once the cache can take it
            // again, the next get stores it.
            if (!m_pManager->keptOutLocked(m_pEntry, false))
                return true;
            const svg::UTCClockValue now = svg::UTCClockValue::now();
            if (m_pEntry->m_pReader || m_pEntry->checkTimeLocked(now) >= now)
                return false;
            if (m_pEntry->m_pError)
                return true; // the retry is due: only a get can bring the body
            g.unlock();
            // Due after a whole answer: the stream's own freshness check asks, off the asker's
            // thread, and says changed only once the server has (a get here would wait on the
            // server in a frame).
            return m_pStream->hasChanged(type, count);
        }
    }
    if (m_bFromStream)
        return m_pStream->hasChanged(type, count);
    if (m_bWaiting && count != 0 && type == 1 && m_iPos == 0)
        return m_pEntry->checkData(false, m_pEntry->checkedVersion(false), static_cast<int64_t>(count), false) != 0;
    if (m_pMemory) {
        // Read from memory: changed once the entry holds another version there, or none and the
        // one on disk is not this one (stored once the storage worked again, or the server's
        // content went back to the stored copy).
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        if (m_pEntry->m_pUnstored)
            return m_pEntry->m_pUnstored != m_pMemory;
        return m_pMemory->eTag.empty() || !m_pEntry->completeLocked(false) ||
               m_pEntry->getCurrent().m_strETag != m_pMemory->eTag;
    }
    if (m_iFd >= 0)
        return false;
    {
        // The server's newer version is whole in memory: the next get reads it there.
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        if (m_pEntry->m_pUnstored)
            return true;
    }
    bool retry = m_bRetry;
    auto entryError = [&](bool& notFound) {
        std::lock_guard<std::mutex> g(m_pEntry->m_lock);
        notFound = m_pEntry->m_bNotFound;
        return m_pEntry->m_pError != nullptr;
    };
    bool entryNotFound = false;
    bool hasError = entryError(entryNotFound);
    if (retry) {
        m_bError = false;
        m_bRetry = false;
        m_bNotFound = false;
        if (hasError) {
            m_bError = true;
            m_bNotFound = entryNotFound;
            return true;
        }
    } else {
        if (m_bNotFound)
            return !entryNotFound;
        if (m_bError)
            return !hasError;
        if (hasError) {
            m_bError = true;
            m_bNotFound = entryNotFound;
            return true;
        }
    }
    unsigned checked = m_pEntry->checkedVersion(false);
    if (checked == 0) {
        // What get served stays until the revalidation answers: asking again meanwhile would
        // only reload the same copy.
        if (m_bServedBeforeCheck)
            return false;
        m_bError = false;
        m_bRetry = true;
        return false;
    }
    m_bServedBeforeCheck = false;
    unsigned current = m_pEntry->version();
    int r;
    if (m_uSeenVersion != current) {
        if (type == 0)
            return true;
        // The whole copy get served while the version replacing it comes stays until that one is
        // whole (get serves it until then).
        bool replaced;
        {
            std::lock_guard<std::mutex> g(m_pEntry->m_lock);
            replaced = m_uSeenVersion != 0 && m_uSeenVersion == m_pEntry->m_uPrevious;
        }
        const bool whole = type == GET_WHOLE || replaced;
        r = m_pEntry->checkData(false, current, whole ? -1 : static_cast<int64_t>(count), false);
    } else {
        if (!retry)
            return false;
        if (type == 0)
            r = m_pEntry->checkData(true, checked, -1, false);
        else if (type == GET_WHOLE)
            r = m_pEntry->checkData(false, checked, -1, false);
        else if (type == 1)
            r = m_pEntry->checkData(false, checked, static_cast<int64_t>(count), false);
        else {
            m_bError = true;
            m_bNotFound = entryNotFound;
            return true;
        }
    }
    if (r < 0) {
        m_bError = true;
        m_bNotFound = entryNotFound;
        return true;
    }
    if (r > 0)
        return true;
    m_bError = false;
    m_bRetry = true;
    return false;
}

void ResAcCached2::close()
{
    if (m_bFromStream) {
        m_bFromStream = false;
        try {
            m_pStream->close();
        } catch (...) {
        }
    }
    closeFile();
    if (m_uOpenVersion != 0)
        m_pEntry->releaseVersion(m_uOpenVersion);
    m_uOpenVersion = 0;
    if (m_iLength < 0)
        m_iLength = m_iPos;
    else
        m_iPos = m_iLength;
    m_bTruncated = false;
    m_bRetry = false;
    m_bNotFound = false;
}

void ResAcCached2::contentUnusable()
{
    m_pEntry->contentUnusable();
}
