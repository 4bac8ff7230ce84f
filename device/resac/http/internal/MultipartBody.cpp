/*
 * Builds a form upload and hands it out in pieces of whatever size the transfer asks for. The
 * constructor prepares for each part a header, an optional open resource and a trailer, and adds
 * up the total length. read then walks the parts in order, keeping its position in m_nCurrent and
 * in each part's own counters, so a call can stop at any byte and the next one resumes there.
 * rewind resets those positions for a repeated send, while boundary, headers and length stay as
 * built.
 */
#include "device/resac/http/internal/MultipartBody.h"
#include "utils/internal/CryptoModule.h"

#include "device/resac/MimeConvert.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"

#include <openssl/rand.h>

#include <cstring>

// Names go between double quotes in a header line, where a quote would end the name and a line
// break would start a new header. The cast matters: with a signed char, UTF-8 bytes from 0x80 up
// would be negative and be refused.
static bool validName(const std::string& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == '"')
            return false;
    return true;
}

// The 24 random bytes become 48 hex digits, 0xa7 giving "a7". With the 19 characters in front the
// boundary has 67, within the 70 that multipart allows.
std::string MultipartBody::randomBoundary()
{
    unsigned char bytes[24];
    if (qov::crypto().RAND_bytes(bytes, sizeof bytes) != 1)
        throw QOVError(QOVError::SYS_ERROR, "RAND_bytes");
    static const char hex[] = "0123456789abcdef";
    std::string s = "----qovFormBoundary";
    for (unsigned char b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

MultipartBody::MultipartBody(ResourceFactory* factory, const HttpRequestSimple::ListPostData& parts)
    : m_strBoundary(randomBoundary())
{
    static const std::string CRLF = "\r\n";
    m_vParts.reserve(parts.size());
    for (const auto& p : parts) {
        if (!validName(p.name))
            throw QOVError(QOVError::INPUT_NOT_VALID, "name not valid");
        FileUploadData f;
        // Kind 1 is a file; any other kind is a value part, held whole in header with no resource
        // and no trailer of its own.
        if (p.kind != 1) {
            f.header = "--" + m_strBoundary + CRLF + "Content-Disposition: form-data; name=\"" + p.name + "\"" + CRLF +
                       CRLF + p.value + CRLF;
        } else {
            if (!factory)
                throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot upload files without a resource factory");
            f.resource = factory->newResAc(p.uri, URI(), -1, ResourceOptions());
            // The type is the caller's, else the resource's, else one derived from a file name the
            // caller gave; a name taken from the URI is not used for this.
            std::string type = p.contentType;
            if (type.empty())
                type = f.resource->getContentType().fullText();
            std::string fileName = p.fileName.empty() ? p.uri.resourceName() : p.fileName;
            if (type.empty() && !p.fileName.empty())
                type = MimeConvert::ms_oConverter.getMimeType(p.fileName);
            f.resource->get(ResAc::GET_DEFAULT);
            if (!validName(fileName))
                throw QOVError(QOVError::INPUT_NOT_VALID, "Filename not valid");
            // One unknown size makes the total -1 for good. Later files then get expectedSize -1
            // too, so their sizes are not checked: for 10, unknown and 20 bytes the expected sizes
            // are 10, -1 and -1.
            if (f.resource->length() >= 0 && m_nLength >= 0)
                m_nLength += f.resource->length();
            else
                m_nLength = -1;
            f.header = "--" + m_strBoundary + CRLF + "Content-Transfer-Encoding: binary" + CRLF +
                       "Content-Type: " + type + CRLF + "Content-Disposition: form-data; name=\"" + p.name +
                       "\"; filename=\"" + fileName + "\"" + CRLF + CRLF;
            f.trailer = CRLF;
            f.expectedSize = m_nLength >= 0 ? f.resource->length() : -1;
        }
        if (m_nLength >= 0)
            m_nLength += static_cast<int64_t>(f.header.size() + f.trailer.size());
        m_vParts.push_back(std::move(f));
    }
    std::string closing = "--" + m_strBoundary + "--" + CRLF;
    // A body without parts still needs its closing line, so an empty part is made to carry it; the
    // length is then 73 bytes.
    if (m_vParts.empty())
        m_vParts.emplace_back();
    m_vParts.back().trailer += closing;
    // Counted separately because the last part's trailer was already added in the loop, before it
    // received the closing line.
    if (m_nLength >= 0)
        m_nLength += static_cast<int64_t>(closing.size());
}

// Fills the buffer completely unless the body ends, so a result below n means that no data is
// left.
size_t MultipartBody::read(char* buffer, size_t n)
{
    size_t count = 0;
    while (m_nCurrent < m_vParts.size() && count < n) {
        FileUploadData& f = m_vParts[m_nCurrent];
        // On a later call for the same part the header is already used up, k is 0 and nothing is
        // copied. A 100-byte header read with n = 64 gives 64 bytes, then 36 followed by file
        // data.
        size_t k = std::min(n - count, f.header.size() - f.headerPos);
        memcpy(buffer + count, f.header.data() + f.headerPos, k);
        f.headerPos += k;
        count += k;
        if (count == n)
            return count;
        bool fileDone = true;
        if (f.resource && !f.resource->eof()) {
            f.used = true;
            size_t got = f.resource->read(buffer + count, n - count, false);
            size_t keep = got;
            // The announced length must hold, so surplus is cut: with 100 expected, 90 delivered
            // and 16 read, 10 are kept. The rest lies beyond count and is overwritten by what
            // follows.
            if (f.expectedSize >= 0 && f.deliveredSize + static_cast<int64_t>(got) > f.expectedSize) {
                QOVLOG_WARN(HttpRequest::ms_pNetLogger, "Too much data for the resource (%ld>%ld), skiping extra bytes",
                            static_cast<long>(f.deliveredSize + static_cast<int64_t>(got)),
                            static_cast<long>(f.expectedSize));
                keep = static_cast<size_t>(f.expectedSize - f.deliveredSize);
            }
            f.deliveredSize += static_cast<int64_t>(keep);
            count += keep;
            if (count == n)
                return count;
            // Tests got, not keep: when all bytes read were surplus, keep is 0 but the resource
            // has not ended yet.
            fileDone = got == 0;
            if (!fileDone)
                continue; // read again: the resource may have more
        }
        // A short file cannot be made up for once the length is announced, so the upload fails
        // rather than sending the trailer too early.
        if (f.resource && fileDone && f.expectedSize >= 0 && f.expectedSize != f.deliveredSize) {
            QOVLOG_WARN(HttpRequest::ms_pNetLogger, "Not enough data for the resource (%ld<%ld)",
                        static_cast<long>(f.deliveredSize), static_cast<long>(f.expectedSize));
            throw QOVError(QOVError::INPUT_BAD_STATE, "Not enough data in the source resource");
        }
        k = std::min(n - count, f.trailer.size() - f.trailerPos);
        memcpy(buffer + count, f.trailer.data() + f.trailerPos, k);
        f.trailerPos += k;
        count += k;
        if (count == n)
            return count;
        ++m_nCurrent;
    }
    return count;
}

// Only a return to the start is possible; any other offset gives false and changes nothing.
// Resources already read from are closed and opened again, the others are still at their
// beginning. Errors from reopening pass to the caller.
bool MultipartBody::rewind(long offset)
{
    if (offset != 0)
        return false;
    for (FileUploadData& f : m_vParts) {
        if (f.used && f.resource) {
            f.resource->close();
            f.resource->get(ResAc::GET_DEFAULT);
        }
        f.used = false;
        f.headerPos = f.trailerPos = 0;
        f.deliveredSize = 0;
    }
    m_nCurrent = 0;
    return true;
}
