// Small readers shared by the S3 store's files: result-document elements, status and ETag checks
// of answers, keys that name no object, error texts. Header only; no state.
#pragma once

#include "device/resac/DigestCalculator.h"
#include "device/resac/http/HttpRequest.h"
#include "device/resac/s3/S3BucketManager.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"

#include <cctype>
#include <exception>
#include <string>
#include <string_view>

namespace s3answers {

// libxml2 text reader node types.
constexpr int kElementStart = 1;
constexpr int kElementEnd = 15;

inline bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

inline bool isS3(const XMLName& n, const char* local)
{
    return n.ns == XMLNamespaces::S3 && n.name.c_str() && std::string(n.name.c_str()) == local;
}

inline bool inNoNamespace(const XMLName& n, const char* local)
{
    return (n.ns.isNull() || n.ns.str().empty()) && n.name.c_str() && std::string(n.name.c_str()) == local;
}

// The trimmed text of the element the reader stands on, leaving the reader on its end tag even
// when the text is interrupted by a child element.
inline std::string elementText(XMLReader& r)
{
    const int depth = r.nodeDepth();
    std::string text = r.skipSignificantText();
    while (!r.isFailed() && !(r.nodeType() == kElementEnd && r.nodeDepth() == depth))
        if (r.readNode() == 0)
            break;
    return text;
}

// QOVError 13 for a body that is not XML, naming where it came from.
[[noreturn]] inline void throwNotXML(const HttpRequest* request)
{
    if (!request)
        throw QOVError(QOVError::NET_NO_RESOURCE);
    const URI& uri = request->currentURI().isEmpty() ? request->requestURI() : request->currentURI();
    throw QOVError(QOVError::NET_NO_RESOURCE, uri.toUserString());
}

// Under KMS or customer-key encryption S3 answers an ETag that is no MD5 of the body, and an
// ETag of the multipart form "<hex>-<parts>" is none either: such answers cannot be compared.
inline bool encryptedAnswer(const HttpRequest& r)
{
    return r.responseHeader("x-amz-server-side-encryption").rfind("aws:kms", 0) == 0 ||
           !r.responseHeader("x-amz-server-side-encryption-customer-algorithm").empty();
}

inline bool multipartForm(const std::string& etag)
{
    if (etag.size() < 5 || etag.front() != '"' || etag.back() != '"')
        return false;
    size_t dash = etag.rfind('-');
    if (dash == std::string::npos || dash == 1 || dash + 2 >= etag.size())
        return false;
    for (size_t i = dash + 1; i + 1 < etag.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(etag[i])))
            return false;
    return true;
}

// A quoted ETag holding exactly the lower-case hexadecimal digest.
inline bool holdsDigest(const std::string& etag, const MD5Digest::Result& digest)
{
    return etag.size() > 2 && etag.front() == '"' && etag.back() == '"' &&
           etag.compare(1, etag.size() - 2, toBase16(digest)) == 0;
}

// A key that names no object below the folder: a "." or ".." segment would make the key's path
// point elsewhere than the key, and NUL cannot be in a name at all.
inline bool unusableKey(const std::string& key)
{
    if (key.find('\0') != std::string::npos)
        return true;
    size_t start = 0;
    for (;;) {
        size_t slash = key.find('/', start);
        std::string_view segment(key.data() + start, (slash == std::string::npos ? key.size() : slash) - start);
        if (segment == "." || segment == "..")
            return true;
        if (slash == std::string::npos)
            return false;
        start = slash + 1;
    }
}

// The reading every S3 result document shares: the document element `element` in the S3
// namespace (an Error document goes to parseError, anything else is code 34), then its elements
// level by level. `child` (reader, name, level) takes each non-empty element start below the
// document element: 0 when it read the element through its end tag, 1 when the element opens
// the next level, -1 to skip it. `end` (level) sees the end of every element it opened, and
// the document element's as level 1. A body that is not XML is code 13.
template <typename Child, typename End>
inline void readResultDocument(HttpRequest* request, const std::string& body, const char* element, Child child, End end)
{
    XMLReader r;
    if (!r.initForString(body))
        throwNotXML(request);
    int level = 0;
    for (;;) {
        int type = r.readNode();
        if (type == 0)
            break;
        if (type == kElementEnd) {
            if (level > 0)
                end(level--);
            continue;
        }
        if (type != kElementStart)
            continue;
        XMLName name;
        bool empty = false;
        r.readElementName(name, empty);
        if (empty)
            continue;
        if (level == 0) {
            if (isS3(name, element)) {
                level = 1;
                continue;
            }
            if (inNoNamespace(name, "Error"))
                S3BucketManager::parseError(request, r);
            throw QOVError(QOVError::FILE_BAD_CONTENT, strfmt("%s is not toplevel element of %s", element, element));
        }
        int opened = child(r, name, level);
        if (opened > 0)
            level += opened;
        else if (opened < 0)
            r.skipElement();
    }
    if (r.isFailed())
        throwNotXML(request);
}

// Listings that would never end: a next page asked with the markers of the page just read, or a
// part number marker that does not grow (part numbers stop at 10,000), is refused.
inline void checkUploadMarkersAdvance(const URI::QueryMap& asked, const std::string& keyMarker,
                                      const std::string& uploadIdMarker)
{
    auto key = asked.find("key-marker");
    auto id = asked.find("upload-id-marker");
    if (key != asked.end() && id != asked.end() && key->second == keyMarker && id->second == uploadIdMarker)
        throw QOVError(QOVError::FILE_BAD_CONTENT, "ListMultipartUploadsResult repeats its page markers");
}

inline void checkPartMarkerAdvances(const URI& listed, const std::string& nextMarker)
{
    auto number = [](const std::string& text) -> int64_t {
        int64_t value = -1;
        return HttpRequest::readDecimal(text, value) ? value : -1;
    };
    URI::QueryMap asked = listed.queryString();
    auto current = asked.find("part-number-marker");
    int64_t next = number(nextMarker);
    if (next < 0 || next <= (current == asked.end() ? 0 : number(current->second)))
        throw QOVError(QOVError::FILE_BAD_CONTENT, "ListPartsResult does not advance its part number marker");
}

inline void warnAbortFailed(const std::string& text)
{
    QOVLOG_WARN(gs_pManagerLogger, "Failed to abort multipart upload: %s", text.c_str());
}

inline std::string errorText(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
    return std::string();
}

} // namespace s3answers
