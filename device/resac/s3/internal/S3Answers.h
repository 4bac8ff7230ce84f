// Small readers shared by the S3 upload code: result-document elements, status and ETag checks of
// answers, and the warning of a failed abort. Header only; no state.
#pragma once

#include "device/resac/DigestCalculator.h"
#include "device/resac/http/HttpRequest.h"
#include "utils/QOVError.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"

#include <cctype>
#include <exception>
#include <string>

namespace s3answers {

// libxml2 text reader node types.
constexpr int kElementStart = 1;
constexpr int kElementEnd = 15;

inline bool isSuccess(int status) { return status >= 200 && status <= 299; }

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
