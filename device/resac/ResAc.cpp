/*
 * Implements what the accessors share: opening children through the factory, and keeping freshness
 * and content type in step along a chain of wrapping accessors. Each accessor owns its inner one
 * and is known to it by a plain back pointer, which setInner and the destructor maintain. The
 * setters for content type, caching time, check time and resource time walk inwards, so that
 * wrapped accessors follow the wrapper.
 */
#include "device/resac/ResAc.h"

#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"

#include <chrono>

const qovlog::LoggerPtr ResAc::ms_pReadLogger = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_READ));

ResAc::ResAc(ResourceFactory* factory, ResAcType type, const URI& uri, const URI& initiatorURI, int32_t initiatorLine)
    : Resource(initiatorURI, initiatorLine), m_eType(type), m_oURI(uri), m_oBaseURI(uri), m_pFactory(factory)
{
}

ResAc::~ResAc()
{
    // The inner accessor may live on through another shared pointer, so its back pointer must not
    // be left pointing at this destroyed object.
    if (m_pInner)
        m_pInner->m_pOuter = nullptr;
}

void ResAc::close()
{
    m_iPos = 0;
    m_bError = false;
}

void ResAc::setDocSize(int, int, const std::string&) {}

void ResAc::setBaseURI(const URI& uri, bool replace)
{
    if (replace) {
        m_oBaseURI = uri;
    } else {
        URI resolved = uri;
        resolved.resolve(m_oBaseURI);
        m_oBaseURI = std::move(resolved);
    }
}

bool ResAc::checkURI(const URI&)
{
    return true;
}

ResAcPtr ResAc::openChild(const URI& uri, const URI& initiatorURI, int32_t line, const ResourceOptions& options,
                          bool relative)
{
    if (uri.isEmpty() || m_pFactory == nullptr)
        throw QOVError(QOVError::INPUT_NOT_VALID);
    ResourceOptions copy = options;
    if (relative)
        copy.baseURI = m_oBaseURI;
    // Set for newChildNonRel too: there only the base URI is left to the caller, while document
    // and error logging follow this accessor.
    copy.documentURI = m_oBaseURI;
    copy.logErrors = m_bLogErrors;
    return m_pFactory->newResAc(uri, initiatorURI, line, copy);
}

ResAcPtr ResAc::newChild(const URI& uri, const URI& initiatorURI, int32_t line, const ResourceOptions& options)
{
    return openChild(uri, initiatorURI, line, options, true);
}

ResAcPtr ResAc::newChildNonRel(const URI& uri, const URI& initiatorURI, int32_t line, const ResourceOptions& options)
{
    return openChild(uri, initiatorURI, line, options, false);
}

int64_t ResAc::maxCachingTime() const
{
    return kThreeDaysMicros;
}

bool ResAc::checkAvailable(size_t)
{
    return true;
}

size_t ResAc::bytesHere(size_t want)
{
    return checkAvailable(want) ? want : 0;
}

bool ResAc::availableAt(int64_t)
{
    return true;
}

bool ResAc::wholeHere()
{
    return m_eType == TYPE_FILE || m_eType == TYPE_DATA;
}

ResAcPtr ResAc::networkCopy() const
{
    return nullptr;
}

void ResAc::abandon()
{
}

bool ResAc::adoptNetworkCopy(const ResAcPtr&, std::exception_ptr)
{
    return false;
}

bool ResAc::leaveFetchToCopy()
{
    return false;
}

bool ResAc::holdBody(std::shared_ptr<const std::vector<uint8_t>>)
{
    return false;
}

void ResAc::forceCheckFile()
{
    m_tLastGetTime = svg::UTCClockValue();
}

void ResAc::contentUnusable()
{
    if (m_pInner)
        m_pInner->contentUnusable();
}

void ResAc::doNotCheckCase() {}

void ResAc::addCustomHeader(const ci_string&, const std::string&) {}

std::string ResAc::getURIUserStr() const
{
    return m_oBaseURI.toUserString(false);
}

ContentType& ResAc::getContentType()
{
    // A type set earlier wins over the extension; while the text stays empty, the next call tries
    // again.
    if (m_oContentType.fullText().empty() && !m_oBaseURI.isEmpty())
        m_oContentType.updateFromUri(m_oBaseURI, std::string());
    return m_oContentType;
}

void ResAc::setContentType(const ContentType& type)
{
    if (type.fullText().empty())
        return;
    for (ResAc* r = this; r != nullptr; r = r->m_pInner.get())
        if (r->m_oContentType.fullText().empty())
            r->m_oContentType = type;
}

const int64_t& ResAc::cachingTime() const
{
    const ResAc* r = this;
    // Ends at the innermost accessor even if its time is 0. With times 0, 0 and 30000000 from the
    // outside in, the third is returned. The reference points into the accessor found and must not
    // outlive it.
    while (r->m_iCachingTime == 0 && r->m_pInner)
        r = r->m_pInner.get();
    return r->m_iCachingTime;
}

void ResAc::setCachingTime(int64_t micros)
{
    for (ResAc* r = this; r != nullptr; r = r->m_pInner.get())
        r->m_iCachingTime = micros;
}

svg::UTCClockValue ResAc::setLastGetTime(svg::UTCClockValue time)
{
    if (m_tLastGetTime.isSet() && time > m_tLastGetTime)
        m_tLastGetTime = time;
    // Compares neighbours, so a later inner time is kept and carried further in: check times 50,
    // 20 and 70 with a new time of 60 become 60, 60 and 70. An inner accessor without a check time
    // does not gain one here.
    for (ResAc* r = this; r->m_pInner; r = r->m_pInner.get()) {
        ResAc* in = r->m_pInner.get();
        if (in->m_tLastGetTime.isSet() && in->m_tLastGetTime < r->m_tLastGetTime)
            in->m_tLastGetTime = r->m_tLastGetTime;
    }
    return m_tLastGetTime;
}

bool ResAc::isCacheValid(svg::UTCClockValue now) const
{
    int64_t elapsed = 0;
    if (!now.isSet())
        now = svg::UTCClockValue::now();
    if (now.isSet()) {
        // A check time ahead of the clock, as after the clock was set back, counts as stale;
        // otherwise the content would stay fresh until the clock caught up.
        if (m_tLastGetTime > now)
            return false;
        elapsed = m_tLastGetTime.isSet() ? now.count() - m_tLastGetTime.count() : 0;
    }
    // Saturate: a caching time near the 64-bit limit must not wrap negative.
    int64_t limit;
    if (__builtin_mul_overflow(m_iCachingTime, int64_t(1000), &limit))
        limit = m_iCachingTime > 0 ? INT64_MAX : INT64_MIN;
    // Strict, so a caching time of 0 is never fresh. 10000000 microseconds give a limit of
    // 10000000000 nanoseconds: content checked 9 s ago is fresh, at exactly 10 s it is not.
    return elapsed < limit;
}

void ResAc::setResourceTime(svg::UTCClockValue time)
{
    for (ResAc* r = this; r != nullptr; r = r->m_pInner.get())
        r->m_tResourceTime = time;
}

void ResAc::setResourceEndTime(svg::UTCClockValue) {}

namespace {

std::string trimmed(const std::string& s)
{
    size_t b = 0;
    size_t e = s.size();
    // Strips control characters as well as blanks. Without the cast, bytes from 128 up would be
    // negative where char is signed and would be trimmed too.
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

} // namespace

void ResAc::addCustomHeaders(const std::string& lines)
{
    size_t i = 0;
    while (i < lines.size()) {
        // Either character ends a line, so CR LF leaves an empty line in between, which is skipped
        // below.
        size_t end = lines.find_first_of("\r\n", i);
        if (end == std::string::npos)
            end = lines.size();
        std::string line = lines.substr(i, end - i);
        i = end + 1;
        if (line.empty())
            continue;
        // Only the first colon separates: "Range: a:b" gives the value "a:b". A line without a
        // colon becomes a header with an empty value.
        size_t colon = line.find(':');
        std::string name = trimmed(colon == std::string::npos ? line : line.substr(0, colon));
        std::string value = colon == std::string::npos ? std::string() : trimmed(line.substr(colon + 1));
        if (name.empty())
            continue;
        addCustomHeader(ci_string(name.data(), name.size()), value);
    }
}

ResAcNetPtr ResAc::newHTTPChild(const URI& uri, const URI& initiatorURI, int32_t line)
{
    // A URI without a scheme is relative and passes only when this accessor is itself a network
    // one.
    const std::string& scheme = uri.getScheme();
    bool ok;
    if (!scheme.empty())
        ok = scheme == "http" || scheme == "https";
    else
        ok = !uri.isEmpty() && m_eType == TYPE_NET;
    if (!ok || m_pFactory == nullptr)
        throw QOVError(QOVError::INPUT_NOT_VALID);
    ResAcPtr child = newChild(uri, initiatorURI, line, ResourceOptions());
    if (child && child->type() == TYPE_NET) {
        ResAcNetPtr net = ResourceFactory::asNetResAc(child);
        if (net) {
            child->m_bLogErrors = m_bLogErrors;
            return net;
        }
    }
    QOVLOG_WARN(ms_pReadLogger, "Expecting a network resource");
    throw QOVError(QOVError::INPUT_NOT_VALID);
}

void ResAc::log(svg::RenderLogEntry::Type type, const std::exception& error)
{
    if (!m_bLogErrors)
        return;
    try {
        if (m_pFactory != nullptr)
            m_pFactory->addLog(svg::RenderLogEntry(type, svg::ClockValue(svg::ticks(0)), m_oDocumentURI, error.what()));
        else
            QOVLOG_WARN(ms_pReadLogger, "%s", error.what());
    } catch (...) {
        // Reporting a failure must never become a failure of its own.
    }
}

void ResAc::setInner(const ResAcPtr& inner)
{
    // The old inner accessor may live on elsewhere, so it is unlinked before being replaced.
    // Passing the current one again restores its link below; null just unlinks.
    if (m_pInner)
        m_pInner->m_pOuter = nullptr;
    m_pInner = inner;
    if (m_pInner)
        m_pInner->m_pOuter = this;
}
