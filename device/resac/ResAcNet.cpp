#include "device/resac/ResAcNet.h"

#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/internal/CheckThreads.h"
#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

const qovlog::LoggerPtr ResAcNet::ms_pNetLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_NET));

static const char* const LASTMOD = "LASTMOD:";
static const char* const LASTGET = "LASTGET:";

// One freshness check: made and taken in by the accessor's looks, sent by a check thread.
struct ResAcNet::Check {
    std::unique_ptr<HttpRequestSimple> request; // the thread's until done
    svg::UTCClockValue asked;                   // the look that started it: "now" for its answer
    int status = 0;
    std::exception_ptr sendFailure; // what the send threw
    std::exception_ptr bodyFailure; // what reading the answer to its end threw
    bool get = false; // a conditional GET, the server having refused HEAD: its body is never read
    std::atomic<bool> done{false};
};

ResAcNet::ResAcNet(ResourceFactory* factory, const URI& uri, const URI& initiatorURI, int32_t line,
                   const ResAcConfig& config)
    : ResAc(factory, TYPE_NET, uri, initiatorURI, line), m_oConfig(config)
{
    m_pRequest = factory->newHttpRequest(uri, initiatorURI, line);
    if (const auto c = factory->config()) {
        m_iFloorRate = c->floorRate;
        m_iFloorRateNs = c->floorRateTime * 1000;
    }
    if (qovlog::isEnabled(ms_pNetLogger, qovlog::Level::Debug))
        m_pRequest->setVerbose(ms_pNetLogger);
}

ResAcNet::~ResAcNet()
{
    try {
        close();
    } catch (...) {
    }
    {
        // Its thread ends at the transfer's next wait step, without the accessor.
        std::lock_guard<std::mutex> g(m_checkLock);
        if (m_pCheck)
            m_pCheck->request->abandon();
        m_pCheck.reset();
    }
    m_pRequest.reset();
    m_mCustomHeaders.clear();
}

bool ResAcNet::realETag() const
{
    return !m_strETag.empty() && m_strETag.compare(0, 8, LASTMOD) != 0 && m_strETag.compare(0, 8, LASTGET) != 0;
}

svg::UTCClockValue ResAcNet::presentTime() const
{
    return m_pFactory->getTime();
}

void ResAcNet::addCustomHeader(const ci_string& name, const std::string& value)
{
    m_mCustomHeaders[name] = value;
}

ResAcPtr ResAcNet::networkCopy() const
{
    auto copy = std::make_shared<ResAcNet>(m_pFactory, m_oURI, m_oInitiatorURI, m_iInitiatorLine, m_oConfig);
    copy->setBaseURI(m_oBaseURI, true);
    copy->m_mCustomHeaders = m_mCustomHeaders;
    copy->m_oContentType = m_oContentType;
    copy->setDocumentURI(m_oDocumentURI);
    copy->setLogErrors(m_bLogErrors);
    // The error schedule goes on in the copy: its failure steps it as this accessor's own would.
    copy->m_iCachingTime = m_iCachingTime;
    copy->m_tLastGetTime = m_tLastGetTime;
    copy->m_iCutWait = m_iCutWait;
    copy->m_bError = m_bError;
    return copy;
}

void ResAcNet::abandon()
{
    // The lock keeps the check's request from standing in for the accessor's meanwhile.
    std::lock_guard<std::mutex> g(m_checkLock);
    m_bAbandoned = true;
    if (m_pCheck)
        m_pCheck->request->abandon();
    m_pRequest->abandon();
}

bool ResAcNet::adoptNetworkCopy(const ResAcPtr& copy, std::exception_ptr)
{
    auto* from = dynamic_cast<ResAcNet*>(copy.get());
    std::lock_guard<std::mutex> g(m_lock);
    // An accessor that made a fetch of its own keeps it: the copy is read on its own.
    if (!from || from == this || !m_bAwaitsCopy)
        return false;
    m_bAwaitsCopy = false;
    try {
        m_pRequest->close();
    } catch (...) {
    }
    // The copy keeps this accessor's closed request, and goes with it.
    std::swap(m_pRequest, from->m_pRequest);
    m_oURI = from->m_oURI;
    m_oBaseURI = from->m_oBaseURI;
    m_oContentType = from->m_oContentType;
    m_iPos = from->m_iPos;
    m_iLength = from->m_iLength;
    m_bLengthKnown = from->m_bLengthKnown;
    m_strETag = from->m_strETag;
    m_tModTime = from->m_tModTime;
    if (from->m_tLastGetTime.isSet()) {
        m_tLastGetTime = from->m_tLastGetTime;
        m_iCachingTime = from->m_iCachingTime;
    }
    // else the copy got no answer: as after a get of this accessor's own that failed, its
    // freshness stays that of its last answer, so that its next look asks again (a copy's
    // unset time would keep it fresh for good).
    m_bError = from->m_bError;
    m_nLastStatus = from->m_nLastStatus;
    m_nRunningHash = from->m_nRunningHash;
    m_nStoredHash = from->m_nStoredHash;
    m_bTextual = from->m_bTextual;
    m_bHeadSupported = from->m_bHeadSupported;
    m_bNotFetched = from->m_bNotFetched;
    m_bRangeConditioned = from->m_bRangeConditioned;
    m_iHeaderFreshness = from->m_iHeaderFreshness;
    m_iFloorWaitedNs = from->m_iFloorWaitedNs;
    m_iFloorBytes = from->m_iFloorBytes;
    m_iFloorSilentNs = from->m_iFloorSilentNs;
    m_iCutWait = from->m_iCutWait;
    m_bCut = from->m_bCut;
    m_iHereCounted = from->m_iHereCounted;
    m_iLookedNs = from->m_iLookedNs;
    m_floorCut = std::exchange(from->m_floorCut, nullptr);
    m_pHeld = std::move(from->m_pHeld);
    return true;
}

bool ResAcNet::holdBody(std::shared_ptr<const std::vector<uint8_t>> body)
{
    if (!body)
        return false;
    try {
        m_pRequest->close();
    } catch (...) {
    }
    m_pHeld = std::move(body);
    m_iPos = 0;
    m_iLength = static_cast<int64_t>(m_pHeld->size());
    m_bLengthKnown = true;
    m_bError = false;
    m_floorCut = nullptr;
    m_iHereCounted = 0;
    m_iLookedNs = 0;
    return true;
}

bool ResAcNet::wholeHere()
{
    return m_pHeld != nullptr;
}

int64_t ResAcNet::seek(int64_t offset, Seek origin)
{
    int64_t target = offset;
    if (origin == FROM_END && m_iLength < 0)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Size is unknown");
    // The offset comes from a demuxer reading the file's own numbers: a sum past int64 is refused.
    if ((origin == FROM_CURRENT && __builtin_add_overflow(offset, m_iPos, &target)) ||
        (origin == FROM_END && __builtin_add_overflow(offset, m_iLength, &target)))
        throw QOVError(QOVError::INPUT_NOT_VALID, "Seek past the largest offset");
    if (target < 0)
        throw QOVError(QOVError::INPUT_NOT_VALID, "Seek before the start");
    if (m_pHeld)
        return m_iPos = std::min<int64_t>(target, static_cast<int64_t>(m_pHeld->size()));
    const bool flowing = m_pRequest && m_pRequest->state() != HttpRequest::STATE_IDLE;
    if (target == m_iPos && flowing)
        return m_iPos;
    if (m_iLength >= 0 && target >= m_iLength) {
        // At or past the end: nothing to ask; the next read ends.
        close();
        m_iPos = target;
        return m_iPos;
    }
    if (flowing && target > m_iPos && target - m_iPos <= kSeekSkipBytes) {
        // A short step forwards reads through the body: cheaper than a new request.
        skip(static_cast<size_t>(target - m_iPos));
        if (m_iPos == target)
            return m_iPos;
    }
    // Elsewhere, a range of the same version (If-Match): a demuxer seeks back to the start
    // after reading an index at the end, and the accessor that the cache could not hold is
    // the only copy of the clip.
    const std::string tag = m_strETag;
    const int64_t length = m_iLength;
    switch (getPartial(false, target, 0)) {
    case PARTIAL_OK:
        m_iPos = target;
        return m_iPos;
    case PARTIAL_FULL:
        // The server ignored the range (and its If-Match): its whole body, read through to the
        // target, when its validator and length are those of the version read.
        if ((!tag.empty() && tag.compare(0, 8, LASTGET) != 0 && tag != m_strETag) ||
            (length >= 0 && m_iLength >= 0 && length != m_iLength)) {
            close();
            throw QOVError(QOVError::FILE_NOT_FOUND, "Resource changed during reading");
        }
        if (skip(static_cast<size_t>(target)) != static_cast<size_t>(target))
            throw QOVError(QOVError::FILE_NOT_FOUND, "Seek past the end of the body");
        return m_iPos;
    case PARTIAL_MISMATCH:
        if (m_iLength >= 0 && target >= m_iLength) {
            m_bError = false;
            m_iPos = target;
            return m_iPos;
        }
        throw QOVError(QOVError::FILE_NOT_FOUND, "Range not served");
    case PARTIAL_CHANGED:
        // Bytes of another version would mix with those read: the reader opens it again.
        throw QOVError(QOVError::FILE_NOT_FOUND, "Resource changed during reading");
    default:
        throw QOVError(QOVError::SYS_NOT_SUPPORTED);
    }
}

bool ResAcNet::eof() const
{
    if (m_pHeld)
        return m_iPos >= static_cast<int64_t>(m_pHeld->size());
    // A request that is idle has ended (or was never sent): its body has nothing more, and
    // reading it again would be an error of the request's state, not an answer of the server.
    return !m_pRequest || m_pRequest->state() == HttpRequest::STATE_IDLE || (m_iLength >= 0 && m_iPos >= m_iLength);
}

void ResAcNet::close()
{
    m_bError = false;
    try {
        if (m_pRequest)
            m_pRequest->close();
    } catch (...) {
    }
    m_nLastStatus = 0;
    m_iPos = 0;
    resetFloorWindow();
}

// A transfer the player's stop or its asker ended (the request's QOVError CANCELED: the factory
// closing, an abandoned copy, a sink that wanted no more) says nothing about its resource.
static bool endedByAsker(const std::exception& e)
{
    const auto* error = dynamic_cast<const QOVError*>(&e);
    return error && error->code() == QOVError::CANCELED;
}

void ResAcNet::sendRequest(const char* method, bool conditional, int64_t first, int64_t last)
{
    bool oldError = m_bError;
    m_bRangeConditioned = false;
    m_nLastStatus = 0;
    m_bError = false;
    m_bCut = false;
    m_pRequest->close();
    resetFloorWindow();
    setRequestHeaders(*m_pRequest, method, conditional, first, last, oldError);
    try {
        m_nLastStatus = m_pRequest->send();
    } catch (const std::exception& e) {
        m_bError = true;
        // Ended by the player's stop or by its asker dropping it (QOVError CANCELED from the
        // request): no fault of the resource, so no alert in the content log.
        if (endedByAsker(e))
            QOVLOG_DEBUG(ms_pNetLogger, "%s %s ended: %s", method, getURIUserStr().c_str(), e.what());
        else if (strcmp(method, "HEAD") != 0)
            log(svg::RenderLogEntry::Type(10), e);
        else
            QOVLOG_INFO(ms_pReadLogger, "HEAD error: %s", e.what());
        try {
            m_pRequest->close();
        } catch (...) {
        }
        throw;
    }
    try {
        acceptAnswer(conditional);
    } catch (...) {
        // An error answer ("503") leaves the request idle, as a failed send does: a request left
        // open holds every later check (hasChanged asks nothing while one is under way), so the
        // accessor kept for its retry would never ask its server again.
        try {
            m_pRequest->close();
        } catch (...) {
        }
        throw;
    }
}

void ResAcNet::setRequestHeaders(HttpRequestSimple& request, const char* method, bool conditional, int64_t first,
                                 int64_t last, bool oldError)
{
    request.setMethod(method);
    std::string range;
    if (last > 0)
        range = strfmt("bytes=%ld-%ld", static_cast<long>(first), static_cast<long>(last));
    else if (first > 0)
        range = strfmt("bytes=%ld-", static_cast<long>(first));
    for (const auto& [name, value] : m_mCustomHeaders)
        request.setCustomHeader(name, value);
    if (!range.empty()) {
        request.setCustomHeader("Range", range);
        request.setCustomHeader("Accept-Ranges", "bytes");
    }
    if (conditional) {
        if (realETag()) {
            request.setCustomHeader("If-None-Match", m_strETag);
            if (m_tModTime.count() > 0)
                request.setCustomHeader("If-Modified-Since", m_tModTime.get_as_rfc822_date());
        } else if (m_tModTime.count() > 0) {
            request.setCustomHeader("If-Modified-Since", m_tModTime.get_as_rfc822_date());
        } else if (m_tLastGetTime.count() > 0 && !oldError) {
            request.setCustomHeader("If-Modified-Since", m_tLastGetTime.get_as_rfc822_date());
        }
        request.setCustomHeader("Cache-Control",
                                strfmt("max-age=%u", static_cast<unsigned>(m_oConfig.maxDuration / 1000000)));
    } else if (!range.empty()) {
        if (realETag()) {
            request.setCustomHeader("If-Match", m_strETag);
            m_bRangeConditioned = true;
        }
        if (m_tModTime.count() > 0) {
            request.setCustomHeader("If-Unmodified-Since", m_tModTime.get_as_rfc822_date());
            m_bRangeConditioned = true;
        }
    }
}

void ResAcNet::acceptAnswer(bool conditional, const std::exception_ptr& bodyFailure)
{
    const URI& final = m_pRequest->effectiveURI();
    // The request drops the account (user information) it was authorised with: that alone is no
    // redirect, and the accessor keeps the account and the version it names for its next request.
    URI withoutAccount = m_oURI;
    if (!m_oURI.getUserInfo().empty() && final.getUserInfo().empty())
        withoutAccount.setUserInfo(std::string());
    if (withoutAccount.compare(final) != 0) {
        setBaseURI(final, true);
        m_oURI = final;
    }
    int s = m_nLastStatus;
    if ((s >= 200 && s <= 299) || (s == 304 && conditional))
        return;
    // A check's thread read it to its end already: what that threw is what this read throws.
    if (bodyFailure)
        std::rethrow_exception(bodyFailure);
    m_pRequest->discardResponseBody();
    m_bError = true;
    m_pRequest->throwHTTPError("");
}

void ResAcNet::updateDateInfo(svg::UTCClockValue now)
{
    if (now.count() <= 0)
        now = presentTime();
    m_tLastGetTime = now;
    if (m_pRequest->state() >= HttpRequest::STATE_ERROR_HEADERS) {
        svg::UTCClockValue d = m_pRequest->date(now);
        m_tLastGetTime = d.count() > 0 ? d : now;
        if (!isCacheValid(now))
            m_tLastGetTime = now;
    }
}

int64_t ResAcNet::updateLengthInfo(bool partial, int64_t* first, int64_t* last)
{
    if (first)
        *first = -1;
    if (last)
        *last = -1;
    m_iLength = -1;
    m_bLengthKnown = false;
    int64_t cl = m_pRequest->contentLength();
    if (partial) {
        int64_t f, l, t;
        if (m_pRequest->contentRange(f, l, t)) {
            if (t >= 0) {
                m_iLength = t;
                m_bLengthKnown = true;
            }
            if (f >= 0 && l >= 0) {
                if (first)
                    *first = f;
                if (last)
                    *last = l;
                return cl >= 0 ? cl : l - f + 1;
            }
            return cl;
        }
        if (m_nLastStatus == 206)
            return cl;
    }
    m_iLength = cl;
    m_bLengthKnown = cl >= 0;
    return cl;
}

void ResAcNet::updateTypeInfo(const std::string& type)
{
    if (!type.empty()) {
        m_oContentType.updateFromContentType(type);
    } else {
        ContentType t = m_pRequest->contentType();
        if (!t.fullText().empty())
            m_oContentType = t;
        else if (!(m_bRangeConditioned && !m_oContentType.empty()))
            m_oContentType.updateFromUri(m_oBaseURI, "");
    }
    const std::string& mime = m_oContentType.mimeType();
    m_bTextual = mime.compare(0, 5, "text/") == 0 || mime.find("xml") != std::string::npos ||
                 mime == "application/sdp" || mime == "video/x-ms-asx";
}

void ResAcNet::computeCacheTime(svg::UTCClockValue now)
{
    if (m_tModTime.count() <= 0) {
        m_iCachingTime = m_oConfig.maxDuration;
        return;
    }
    float age = now.count() > 0 ? static_cast<float>(now.count() - m_tModTime.count()) : 0.0f;
    m_iCachingTime = static_cast<int64_t>(m_oConfig.LMFactor * 0.001f * age);
    if (m_iCachingTime < m_oConfig.minDuration)
        m_iCachingTime = m_oConfig.minDuration;
    else if (m_iCachingTime > m_oConfig.maxDuration)
        m_iCachingTime = m_oConfig.maxDuration;
}

bool ResAcNet::updateCacheInfo(const std::string& tag)
{
    svg::UTCClockValue now = presentTime();
    bool unchanged = false;
    // A "304" updates the headers it sends and keeps the stored ones it leaves out (a server may
    // send only the ETag): the stored modification time and freshness stay the entry's basis.
    const bool notModified = m_nLastStatus == 304;
    svg::UTCClockValue lm = m_pRequest->lastModified();
    if (lm.count() > 0) {
        unchanged = lm == m_tModTime;
        m_tModTime = lm;
    } else if (!m_bRangeConditioned && !notModified) {
        m_tModTime = svg::UTCClockValue();
    }
    const std::string& etag = m_pRequest->responseHeader("ETag");
    if (!tag.empty()) {
        unchanged = tag == m_strETag;
        m_strETag = tag;
    } else if (!etag.empty()) {
        unchanged = etag == m_strETag;
        m_strETag = etag;
    } else if (m_tModTime.count() > 0) {
        m_strETag = LASTMOD + m_tModTime.get_as_rfc822_date();
    } else {
        m_strETag = LASTGET + m_tLastGetTime.get_as_rfc822_date();
    }
    if (!m_bRangeConditioned)
        m_iCachingTime = 0;
    int64_t fresh = m_pRequest->cachingTime();
    if (notModified && fresh == INT64_MIN)
        fresh = m_iHeaderFreshness;
    else
        m_iHeaderFreshness = fresh;
    bool skipHeuristic = false;
    if (fresh >= 0) {
        m_iCachingTime = std::max(fresh, m_oConfig.minDuration);
        QOVLOG_TRACE(ms_pNetLogger, "Got cache time for (%s): %ld", getURIUserStr().c_str(),
                     static_cast<long>(m_iCachingTime / 1000000));
    } else if (m_bRangeConditioned && m_iCachingTime != 0) {
        skipHeuristic = true;
    }
    if (!skipHeuristic) {
        if (m_iCachingTime < m_oConfig.minDuration) {
            if (!tag.empty())
                m_iCachingTime = m_oConfig.minDuration;
            else
                computeCacheTime(now);
        }
        if (m_iCachingTime > m_oConfig.maxDuration)
            m_iCachingTime = m_oConfig.maxDuration;
    }
    if (m_nRunningHash != 0) {
        QOVLOG_TRACE(ms_pReadLogger, "updateCache(%s): hash %X new hash %X", getURIUserStr().c_str(), m_nRunningHash,
                     m_nStoredHash);
        m_nStoredHash = m_nRunningHash;
        m_nRunningHash = 0;
    }
    return unchanged;
}

void ResAcNet::backOff()
{
    if (m_iCachingTime != 0) {
        int64_t doubled = m_iCachingTime * 2;
        m_iCachingTime = std::min(doubled, m_oConfig.errorDuration);
    } else {
        // A random start keeps many players from retrying a failing server in step.
        uint32_t r = static_cast<uint32_t>(m_pFactory->rand());
        m_iCachingTime = m_oConfig.minDuration + static_cast<int64_t>(r) * m_oConfig.minDuration / 2147483647LL;
    }
}

bool ResAcNet::get(GetType type)
{
    std::lock_guard<std::mutex> g(m_lock);
    dropCheck(); // this get's answer is the newer
    m_bAwaitsCopy = std::exchange(m_bLeaveFetch, false);
    if (m_bAwaitsCopy) {
        // The copy's fetch is this get's (adoptNetworkCopy); the last body is let go.
        m_pHeld.reset();
        close();
        return true;
    }
    if (m_pHeld && type != GET_REVALIDATE) {
        // The last fetch's body, whole in memory: read again from its start. Whether it changed
        // is the checks' to tell (hasChanged); a changed one is fetched by a copy.
        m_iPos = 0;
        return true;
    }
    m_pHeld.reset();
    m_bNotFetched = false;
    if (m_iPos > 0)
        close();
    bool oldError = m_bError;
    std::string tag, typeText;
    if (m_pRequest->state() == HttpRequest::STATE_IDLE) {
        // A cloud address may carry the version of its resource and its type after the account:
        // the same version as the one held is the same content, and nothing is asked.
        m_pFactory->checkMetadata(m_oURI, tag, typeText);
        if (type == GET_REVALIDATE && !tag.empty() && realETag() && m_strETag == tag) {
            m_iCachingTime = m_oConfig.minDuration;
            QOVLOG_DEBUG(ms_pNetLogger, "Get http: %s type: '%s' size %ld cache %lds Meta Not Modified",
                         QOVError::truncateName(getURIUserStr(), 100).c_str(), m_oContentType.mimeType().c_str(),
                         static_cast<long>(m_iLength), static_cast<long>(m_iCachingTime / 1000000));
            return false;
        }
        std::exception_ptr held;
        try {
            sendRequest("GET", type == GET_REVALIDATE, 0, 0);
        } catch (const std::exception&) {
            if (type != GET_REVALIDATE)
                throw;
            held = std::current_exception();
        }
        updateDateInfo(svg::UTCClockValue());
        if (type == GET_REVALIDATE) {
            if (held) {
                backOff();
                if (!oldError)
                    std::rethrow_exception(held);
                close();
                m_bError = true;
                return false;
            }
            if (m_nLastStatus == 304) {
                updateCacheInfo(tag);
                QOVLOG_DEBUG(ms_pNetLogger, "Get http: %s type: '%s' size %ld cache %lds 304 Not Modified",
                             QOVError::truncateName(getURIUserStr(), 100).c_str(), m_oContentType.mimeType().c_str(),
                             static_cast<long>(m_iLength), static_cast<long>(m_iCachingTime / 1000000));
                close();
                return false;
            }
        }
    } else {
        updateDateInfo(svg::UTCClockValue());
    }
    updateLengthInfo(false, nullptr, nullptr);
    updateTypeInfo(typeText);
    bool unchanged = updateCacheInfo(tag);
    QOVLOG_DEBUG(ms_pNetLogger, "Get http: %s type: '%s' size %ld cache %lds %s",
                 QOVError::truncateName(getURIUserStr(), 100).c_str(), m_oContentType.mimeType().c_str(),
                 static_cast<long>(m_iLength), static_cast<long>(m_iCachingTime / 1000000),
                 unchanged ? "" : "[Modified]");
    return true;
}

ResAcNet::PartialGetResult ResAcNet::getPartial(bool conditional, int64_t first, int64_t last)
{
    m_bNotFetched = false;
    m_bAwaitsCopy = false;
    m_pHeld.reset();
    close();
    std::string tag, typeText;
    m_pFactory->checkMetadata(m_oURI, tag, typeText);
    if (conditional && !tag.empty() && realETag() && m_strETag == tag) {
        m_iCachingTime = m_oConfig.minDuration;
        QOVLOG_DEBUG(ms_pNetLogger, "Get partial http: %s type: '%s' size %ld cache %lds Meta Not Modified",
                     QOVError::truncateName(getURIUserStr(), 100).c_str(), m_oContentType.mimeType().c_str(),
                     static_cast<long>(m_iLength), static_cast<long>(m_iCachingTime / 1000000));
        return PARTIAL_NOT_MODIFIED;
    }
    std::exception_ptr held;
    try {
        sendRequest("GET", conditional, first, last);
    } catch (const QOVError& e) {
        if (m_nLastStatus == 416)
            return PARTIAL_MISMATCH;
        if (m_nLastStatus == 412)
            return PARTIAL_CHANGED;
        QOVError::Errors c = e.code();
        if (c == QOVError::NET_UNKNOWN || c == QOVError::SYS_NOT_SUPPORTED || c == QOVError::FILE_NOT_SUPPORTED ||
            c == QOVError::FILE_BAD_REQUEST)
            return PARTIAL_UNSUPPORTED;
        if (!conditional)
            throw;
        held = std::current_exception();
    }
    updateDateInfo(svg::UTCClockValue());
    if (conditional) {
        if (held) {
            backOff();
            std::rethrow_exception(held);
        }
        if (m_nLastStatus == 304) {
            updateCacheInfo(tag);
            QOVLOG_DEBUG(ms_pNetLogger, "Get partial http: %s type: '%s' size %ld cache %lds 304 Not Modified",
                         QOVError::truncateName(getURIUserStr(), 100).c_str(), m_oContentType.mimeType().c_str(),
                         static_cast<long>(m_iLength), static_cast<long>(m_iCachingTime / 1000000));
            close();
            return PARTIAL_NOT_MODIFIED;
        }
    }
    int64_t rf = -1, rl = -1;
    updateLengthInfo(true, &rf, &rl);
    updateCacheInfo(tag);
    updateTypeInfo(typeText);
    m_iPos = 0;
    if (m_nLastStatus == 206 || (m_nLastStatus == 200 && rf >= 0 && rl >= 0)) {
        if (rf == first && (last <= 0 || rl == last))
            return PARTIAL_OK;
        close();
        return PARTIAL_MISMATCH;
    }
    return PARTIAL_FULL;
}

bool ResAcNet::hasChanged(GetType type, size_t)
{
    // A get under way holds the lock: its answer is the newer one, and the look does not wait.
    std::unique_lock<std::mutex> g(m_lock, std::try_to_lock);
    if (!g.owns_lock())
        return false;
    if (!m_bHeadSupported && m_bNotFetched) {
        QOVLOG_TRACE(ms_pNetLogger, "hasChanged(%s): HEAD request not supported", getURIUserStr().c_str());
        return true;
    }
    if (m_pRequest->state() != HttpRequest::STATE_IDLE) {
        QOVLOG_TRACE(ms_pNetLogger, "hasChanged(%s): no request for the query", getURIUserStr().c_str());
        return false;
    }
    if (m_pCheck) {
        if (m_pCheck->done.load(std::memory_order_acquire))
            return takeCheck();
        QOVLOG_TRACE(ms_pNetLogger, "hasChanged(%s): checking", getURIUserStr().c_str());
        return false;
    }
    svg::UTCClockValue now = presentTime();
    bool valid = isCacheValid(now);
    QOVLOG_TRACE(ms_pNetLogger, "hasChanged(%s): check cache still valid (=%c) times %ld-%ld < %ld",
                 getURIUserStr().c_str(), valid ? 'Y' : 'N', static_cast<long>(now.count() / 1000000000),
                 static_cast<long>(m_tLastGetTime.count() / 1000000000), static_cast<long>(m_iCachingTime / 1000000));
    if (type != GET_FORCE_CHECK && valid)
        return false;
    if (m_bCut)
        return true; // the cut body's wait is up: the reader gets it again
    // A silent server would hold the asker (the frame loop) until the transfer's time-out.
    startCheck(now);
    return false;
}

bool ResAcNet::checking() const
{
    std::lock_guard<std::mutex> g(m_checkLock);
    return m_pCheck != nullptr;
}

bool ResAcNet::startCheck(svg::UTCClockValue now)
{
    if (m_pFactory->closing())
        return false;
    auto check = std::make_shared<Check>();
    check->asked = now;
    // A server that refused HEAD is asked with the GET a revalidation sends; its 304 or its
    // validators answer as a HEAD's would.
    check->get = !m_bHeadSupported;
    check->request = m_pFactory->newHttpRequest(m_pRequest->requestURI(), m_oInitiatorURI, m_iInitiatorLine);
    if (qovlog::isEnabled(ms_pNetLogger, qovlog::Level::Debug))
        check->request->setVerbose(ms_pNetLogger);
    setRequestHeaders(*check->request, check->get ? "GET" : "HEAD", true, 0, 0, m_bError);
    {
        std::lock_guard<std::mutex> c(m_checkLock);
        if (m_bAbandoned)
            return false;
        m_pCheck = check;
    }
    const bool started = m_pFactory->checkThreads().start(
        [check] {
            try {
                check->status = check->request->send();
            } catch (...) {
                check->sendFailure = std::current_exception();
            }
            // A GET's new body is not read here: taking the check in drops it unread (its transfer
            // cut), and the get that follows fetches it as any get does.
            const bool newBody = check->get && check->status >= 200 && check->status <= 299;
            if (!check->sendFailure && !newBody) {
                // To its end here (a HEAD has none, an error's is dropped): taking it in waits for nothing.
                try {
                    check->request->discardResponseBody();
                } catch (...) {
                    check->bodyFailure = std::current_exception();
                }
            }
            check->done.store(true, std::memory_order_release);
        },
        server());
    if (!started) {
        // Every check thread, or its server's share of them, is taken: the next look asks again.
        std::lock_guard<std::mutex> c(m_checkLock);
        m_pCheck.reset();
    }
    return started;
}

void ResAcNet::dropCheck()
{
    std::lock_guard<std::mutex> c(m_checkLock);
    if (m_pCheck)
        m_pCheck->request->abandon();
    m_pCheck.reset();
}

void ResAcNet::answerOf(Check& check)
{
    // sendRequest("HEAD" or "GET", true, 0, 0) with its send made by the check's thread.
    m_bRangeConditioned = false;
    m_nLastStatus = 0;
    m_bError = false;
    m_bCut = false;
    resetFloorWindow();
    if (check.sendFailure) {
        m_bError = true;
        try {
            std::rethrow_exception(check.sendFailure);
        } catch (const std::exception& e) {
            QOVLOG_INFO(ms_pReadLogger, "%s error: %s", check.get ? "Check GET" : "HEAD", e.what());
        }
        try {
            m_pRequest->close();
        } catch (...) {
        }
        std::rethrow_exception(check.sendFailure);
    }
    m_nLastStatus = check.status;
    acceptAnswer(true, check.bodyFailure);
}

bool ResAcNet::takeCheck()
{
    // Under the check lock throughout: abandon must not meet the check's request in m_pRequest.
    std::lock_guard<std::mutex> c(m_checkLock);
    const std::shared_ptr<Check> check = std::move(m_pCheck);
    const svg::UTCClockValue now = check->asked;
    // The answer is read where every answer is: the check's request stands in for the accessor's
    // own (idle, as the look found it) until it is read.
    struct Swapped {
        std::unique_ptr<HttpRequestSimple>& a;
        std::unique_ptr<HttpRequestSimple>& b;
        Swapped(std::unique_ptr<HttpRequestSimple>& x, std::unique_ptr<HttpRequestSimple>& y) : a(x), b(y)
        {
            std::swap(a, b);
        }
        ~Swapped() { std::swap(a, b); }
    } swapped(m_pRequest, check->request);
    bool oldError = m_bError;
    try {
        answerOf(*check);
    } catch (const std::exception&) {
        // Only 405 and 501 say that HEAD itself is refused; any other failure (a 400 or 403 from
        // an overloaded or misconfigured server) is retried with back-off like a failed fetch.
        if (!check->get && !oldError && (m_nLastStatus == 405 || m_nLastStatus == 501)) {
            m_bError = false;
            QOVLOG_INFO(ms_pReadLogger, "HEAD request not supported for %s", getURIUserStr().c_str());
            m_bHeadSupported = false;
            close();
            return m_bNotFetched;
        }
        backOff();
        updateDateInfo(now);
        QOVLOG_TRACE(ms_pNetLogger, "hasChanged(%s)=%c: finished checking", getURIUserStr().c_str(),
                     oldError ? 'N' : 'Y');
        try {
            m_pRequest->close();
        } catch (...) {
        }
        m_nLastStatus = 0;
        m_bError = true;
        return !oldError;
    }
    std::string newTag = m_pRequest->responseHeader("ETag");
    if (newTag.empty()) {
        svg::UTCClockValue lm = m_pRequest->lastModified();
        if (lm.count() > 0)
            newTag = LASTMOD + lm.get_as_rfc822_date();
    }
    bool changed = true;
    if (m_nLastStatus == 304 || (!newTag.empty() && newTag == m_strETag)) {
        updateCacheInfo("");
        // Checked now: fresh again for its caching time. Left at the last get, every later call
        // would ask the server once more (a document's accessor is asked every frame).
        updateDateInfo(now);
        changed = false;
    }
    m_bError = false;
    if ((m_strETag.empty() || m_strETag.compare(0, 8, LASTGET) == 0) && m_bTextual && m_nRunningHash != 0) {
        m_tModTime = now;
        computeCacheTime(now);
    }
    close();
    QOVLOG_TRACE(ms_pNetLogger, "hasChanged(%s)=%i: finished checking", getURIUserStr().c_str(), changed ? 1 : 0);
    return changed;
}

size_t ResAcNet::read(void* buffer, size_t count, bool partial)
{
    if (eof()) {
        close();
        return 0;
    }
    if (m_pHeld) {
        const size_t n = std::min(count, m_pHeld->size() - static_cast<size_t>(m_iPos));
        std::memcpy(buffer, m_pHeld->data() + m_iPos, n);
        m_iPos += static_cast<int64_t>(n);
        if (n < count)
            static_cast<char*>(buffer)[n] = '\0';
        return n;
    }
    size_t total = 0;
    char* out = static_cast<char*>(buffer);
    bool ended = false;
    try {
        if (m_floorCut)
            std::rethrow_exception(std::exchange(m_floorCut, nullptr));
        m_iLookedNs = 0; // the reader reads: its waits are timed here
        while (total < count) {
            const auto from = std::chrono::steady_clock::now();
            // The wait itself ends when the floor must look: a silent server never answers the
            // read, and the floor would otherwise never be asked.
            bool waitedOut = false;
            size_t n = m_pRequest->read(out + total, count - total, floorWaitLeft(), waitedOut);
            if (n == 0 && !waitedOut) {
                ended = true;
                break;
            }
            // The first bytes a read returns are the ones a look already counted.
            const int64_t counted = std::min<int64_t>(static_cast<int64_t>(n), m_iHereCounted);
            m_iHereCounted -= counted;
            holdToFloorRate(n - static_cast<size_t>(counted),
                            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - from).count());
            if (n == 0)
                continue; // waited out a window that held the floor: wait on
            total += n;
            if (partial)
                break;
        }
    } catch (const std::exception& e) {
        if (endedByAsker(e))
            QOVLOG_DEBUG(ms_pNetLogger, "Read of %s ended: %s", getURIUserStr().c_str(), e.what());
        else
            QOVLOG_WARN(ms_pReadLogger, "%s", e.what());
        m_bError = true;
        try {
            m_pRequest->close();
        } catch (...) {
        }
        // Its caching time was that of an answer whose body never came whole: the wait is the
        // error schedule's, counted from the cut, so that a reader that asks hasChanged neither
        // asks at once again and again nor keeps the cut body for the answer's freshness.
        m_bCut = true;
        m_iCachingTime = m_iCutWait;
        backOff();
        m_iCutWait = m_iCachingTime;
        updateDateInfo(svg::UTCClockValue());
        throw;
    }
    m_iPos += static_cast<int64_t>(total);
    if (ended) {
        m_iCutWait = 0;
        if (m_iLength < 0)
            m_iLength = m_iPos;
        if (total == 0)
            close();
    }
    if (total < count)
        out[total] = '\0';
    if (m_bTextual && (m_strETag.empty() || m_strETag.compare(0, 8, LASTGET) == 0) && total > 0) {
        m_nRunningHash = computeHash(out, total, m_nRunningHash);
        QOVLOG_TRACE(ms_pNetLogger, "read(%s): computing hash %X", getURIUserStr().c_str(), m_nRunningHash);
    }
    return total;
}

size_t ResAcNet::bytesHere(size_t want)
{
    if (m_pHeld || eof() || m_floorCut)
        return want;
    int64_t asked = static_cast<int64_t>(std::min<size_t>(want, INT64_MAX));
    if (m_iLength >= 0)
        asked = std::min(asked, std::max<int64_t>(m_iLength - m_iPos, 0));
    bool ended = false;
    int64_t here = 0;
    try {
        here = static_cast<int64_t>(m_pRequest->bodyHere(static_cast<size_t>(asked), ended));
    } catch (const std::exception&) {
        return want; // the read reports the transfer's failure
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    const int64_t came = std::max<int64_t>(here - m_iHereCounted, 0);
    m_iHereCounted = std::max(here, m_iHereCounted);
    try {
        holdToFloorRate(static_cast<size_t>(came), m_iLookedNs != 0 ? now - m_iLookedNs : 0);
    } catch (const std::exception&) {
        m_floorCut = std::current_exception();
        return want;
    }
    // All that was asked, or every byte left, is here: a read of `want` returns without waiting.
    if (ended || here >= asked) {
        m_iLookedNs = 0;
        return want;
    }
    m_iLookedNs = now;
    return static_cast<size_t>(here);
}

bool ResAcNet::leaveFetchToCopy()
{
    m_bLeaveFetch = true;
    return true;
}

bool ResAcNet::checkAvailable(size_t size)
{
    return bytesHere(size) >= size;
}

void ResAcNet::resetFloorWindow()
{
    m_iFloorWaitedNs = 0;
    m_iFloorBytes = 0;
    m_iFloorSilentNs = 0;
    m_iHereCounted = 0;
    m_iLookedNs = 0;
    m_floorCut = nullptr;
}

void ResAcNet::holdToFloorRate(size_t n, int64_t waitedNs)
{
    if (m_iFloorRate <= 0 || m_iFloorRateNs <= 0)
        return;
    m_iFloorWaitedNs += waitedNs;
    m_iFloorBytes += static_cast<int64_t>(n);
    m_iFloorSilentNs = n > 0 ? 0 : m_iFloorSilentNs + waitedNs;
    if (m_iFloorSilentNs >= m_iFloorRateNs)
        throw QOVError(QOVError::NET_TIMEOUT,
                       strfmt("Transfer slower than %lld bytes/s (nothing in %.1f s), cut: %s",
                              static_cast<long long>(m_iFloorRate), static_cast<double>(m_iFloorSilentNs) / 1e9,
                              getURIUserStr().c_str()));
    if (m_iFloorWaitedNs < m_iFloorRateNs)
        return;
    // Windows of floorRateTime one after the other: each must bring its share.
    const double spent = static_cast<double>(m_iFloorWaitedNs) / 1e9;
    if (static_cast<double>(m_iFloorBytes) < static_cast<double>(m_iFloorRate) * spent)
        throw QOVError(QOVError::NET_TIMEOUT,
                       strfmt("Transfer slower than %lld bytes/s (%lld bytes in %.1f s), cut: %s",
                              static_cast<long long>(m_iFloorRate), static_cast<long long>(m_iFloorBytes), spent,
                              getURIUserStr().c_str()));
    m_iFloorWaitedNs = 0;
    m_iFloorBytes = 0;
}

int64_t ResAcNet::floorWaitLeft() const
{
    if (m_iFloorRate <= 0 || m_iFloorRateNs <= 0)
        return 0;
    // Whichever comes first: the end of the window, or a floor time without a byte.
    return std::max<int64_t>(m_iFloorRateNs - std::max(m_iFloorWaitedNs, m_iFloorSilentNs), 1000000);
}

size_t ResAcNet::skip(size_t count)
{
    if (eof()) {
        close();
        return 0;
    }
    char buf[4096];
    size_t total = 0;
    while (total < count) {
        size_t n = read(buf, std::min(sizeof buf - 1, count - total), false);
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

uint32_t ResAcNet::computeHash(const void* input, size_t length, uint32_t seed)
{
    uint32_t hash = seed != 0 ? seed : static_cast<uint32_t>(length);
    if (!input || length == 0)
        return hash;
    const uint8_t* data = static_cast<const uint8_t*>(input);
    auto get16 = [](const uint8_t* d) { return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8); };
    size_t rem = length & 3;
    for (size_t n = length >> 2; n > 0; --n, data += 4) {
        hash += get16(data);
        uint32_t tmp = (get16(data + 2) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        hash += hash >> 11;
    }
    switch (rem) {
    case 3:
        hash += get16(data);
        hash ^= hash << 16;
        hash ^= static_cast<uint32_t>(data[2]) << 18;
        hash += hash >> 11;
        break;
    case 2:
        hash += get16(data);
        hash ^= hash << 11;
        hash += hash >> 17;
        break;
    case 1:
        hash += data[0];
        hash ^= hash << 10;
        hash += hash >> 1;
        break;
    }
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}
