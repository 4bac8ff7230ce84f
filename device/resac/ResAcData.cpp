/*
 * Serves the payload held in a data URI as a resource, without any transfer. The constructor fixes
 * length and content type, get rewinds and stamps the check time, and read, skip and seek move the
 * position within the payload. While the network log is on, a get is also recorded there as a
 * successful request.
 */
#include "device/resac/ResAcData.h"

#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const URI::Data& dataOf(const URI& uri)
{
    if (!uri.getData())
        throw QOVError(QOVError::INPUT_NOT_VALID, "Not a data uri");
    return *uri.getData();
}

} // namespace

// Takes the data from the member m_oURI, which the base constructor has already set, not from the
// caller's parameter. A URI without data throws here, so no object comes to exist.
ResAcData::ResAcData(ResourceFactory* factory, const URI& uri, const URI& initiatorURI, int32_t line)
    : ResAc(factory, TYPE_DATA, uri, initiatorURI, line), m_rData(dataOf(m_oURI))
{
    m_iLength = static_cast<int64_t>(m_rData.getPayload().size());
    m_bLengthKnown = true;
    const std::string& media = m_rData.getMediaType();
    m_oContentType.updateFromContentType(media.empty() ? std::string("text/plain") : media);
}

bool ResAcData::get(GetType)
{
    close();
    QOVLOG_DEBUG(ms_pReadLogger, "Get data: %s size %ld", m_oContentType.mimeType().c_str(),
                 static_cast<long>(m_iLength));
    m_tLastGetTime = svg::UTCClockValue::now();
    logNetworkEntry();
    return true;
}

void ResAcData::logNetworkEntry() const
{
    if (m_pFactory == nullptr || !m_pFactory->isNetworkLogEnabled())
        return;
    auto e = std::make_shared<HttpLogEntry>();
    e->time = svg::UTCClockValue::now().count();
    e->method = "GET";
    e->protocol = "DATA";
    e->uri = m_oURI;
    e->initiatorURI = m_oInitiatorURI;
    e->initiatorLine = m_iInitiatorLine;
    e->status = 200;
    e->contentLength = m_iLength;
    e->responseType = m_oContentType;
    e->responseHeaders = "Content-Type: " + m_rData.getMediaType() + "\r\n" +
                         strfmt("Content-Length: %ld\r\n", static_cast<long>(m_iLength));
    // Only a textual payload is copied into the entry; otherwise it carries just type and length.
    if (ContentType::isTextual(e->responseType)) {
        const std::vector<uint8_t>& payload = m_rData.getPayload();
        e->responseBody.assign(payload.begin(), payload.end());
    }
    m_pFactory->addNetworkLogEntry(std::move(e));
}

size_t ResAcData::read(void* buffer, size_t count, bool)
{
    // At the end a read returns 0 and rewinds, so the one after it starts over: five bytes read
    // four at a time give 4, 1, 0, then 4 again.
    if (eof()) {
        close();
        return 0;
    }
    size_t k = std::min(count, static_cast<size_t>(m_iLength - m_iPos));
    std::memcpy(buffer, m_rData.getPayload().data() + m_iPos, k);
    m_iPos += static_cast<int64_t>(k);
    // A zero follows the data only when there is room: 5 bytes read with a count of 8 put it at
    // index 5, a full read has none.
    if (k < count)
        static_cast<char*>(buffer)[k] = '\0';
    return k;
}

size_t ResAcData::skip(size_t count)
{
    if (eof()) {
        close();
        return 0;
    }
    size_t k = std::min(count, static_cast<size_t>(m_iLength - m_iPos));
    m_iPos += static_cast<int64_t>(k);
    return k;
}

int64_t ResAcData::seek(int64_t offset, Seek origin)
{
    int64_t target = 0;
    switch (origin) {
    case FROM_START:
        target = offset;
        break;
    case FROM_CURRENT:
        // If the sum overflows, the sign of the offset decides which end of the payload to stop
        // at.
        target = __builtin_add_overflow(offset, m_iPos, &target) ? (offset < 0 ? 0 : m_iLength) : target;
        break;
    case FROM_END:
        target = __builtin_add_overflow(offset, m_iLength, &target) ? (offset < 0 ? 0 : m_iLength) : target;
        break;
    default:
        target = 0;
        break;
    }
    // With a length of 10, an offset of -3 from the end gives 7, and 5 from the end is held at 10.
    m_iPos = std::clamp<int64_t>(target, 0, m_iLength);
    return m_iPos;
}

bool ResAcData::eof() const
{
    return m_iPos >= m_iLength;
}

bool ResAcData::hasChanged(GetType, size_t)
{
    return false;
}

void ResAcData::close()
{
    ResAc::close();
}
