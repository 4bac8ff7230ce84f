/*
 * Limits an S3 client to IAM keys for the service "s3", derives the bucket's endpoint from them
 * and turns S3 error documents into HTTP errors. Keys come from the factory at construction or
 * from setCredentials, and s3Keys filters both. getRequest and getPool build the blocking request
 * and the asynchronous pool on first use, hand them the keys and keep them for later calls. Both
 * parseError forms end by throwing; getParseError catches that exception for completions, which
 * pass errors on as values.
 */
#include "device/resac/s3/S3BucketManager.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/internal/S3Answers.h"

using s3answers::elementText;
using s3answers::inNoNamespace;
using s3answers::kElementEnd;
using s3answers::kElementStart;

namespace {

// Returns a view into the object that c owns, so the pointer must not outlive that Ptr. Null
// stands for missing keys, another credential type or another service.
const AWSCredentials* s3Keys(const Credentials::Ptr& c)
{
    if (!c || c->type() != Credentials::IAM)
        return nullptr;
    auto* aws = dynamic_cast<const AWSCredentials*>(c.get());
    return aws && aws->service() == "s3" ? aws : nullptr;
}

} // namespace

S3BucketManager::S3BucketManager(ResourceFactory* factory_, const URI& baseURI_, const URI& givenURI_,
                                 const URI& initiatorURI_, int32_t initiatorLine_)
    : ResourceManager(TypeS3, factory_, baseURI_, givenURI_, initiatorURI_, initiatorLine_)
{
    maxStreams = 10;
    if (factory) {
        Credentials::Ptr found = factory->getCredentials(Credentials::IAM, baseURI);
        // Keys for another service would sign requests S3 refuses; hold none instead.
        if (s3Keys(found))
            credentials = found;
    }
}

S3BucketManager::~S3BucketManager()
{
    // Completions bind this client: let the queued ones run while it is whole.
    if (m_pRequestPool) {
        // An exception leaving a destructor would end the program, so whatever the flush throws is
        // dropped.
        try {
            m_pRequestPool->flush();
        } catch (...) {
        }
    }
}

void S3BucketManager::setCredentials(const Credentials::Ptr& c)
{
    if (c && !s3Keys(c))
        throw QOVError(QOVError::INPUT_NOT_VALID, "Bucket needs IAM credentials");
    ResourceManager::setCredentials(c);
}

URI S3BucketManager::getFullURI(const URI::Path& path) const
{
    URI uri = ResourceManager::getFullURI(path);
    const AWSCredentials* aws = s3Keys(credentials);
    // Without usable keys there is no region to build a host from, so the base class's URI is
    // returned as it is.
    if (!aws)
        return uri;
    std::string domain =
        factory ? factory->config()->s3ServiceDomain : ResourceFactoryConfig().s3ServiceDomain;
    // Bucket "b", region "r" and domain "d" give "b.s3.dualstack.r.d".
    std::string host = baseURI.getHostName() + ".s3.dualstack." + aws->region() + "." + domain;
    uri.setOrigin(URI::Origin("https", host, 0));
    return uri;
}

std::unique_ptr<HttpRequestSimple>& S3BucketManager::getRequest()
{
    if (!m_pRequest) {
        if (!credentials || !factory)
            throw QOVError(QOVError::INPUT_NOT_VALID, "Could not find IAM credentials for this bucket");
        m_pRequest = factory->newHttpRequest(URI::Empty, URI::Empty, -1);
        m_pRequest->setVerbose(gs_pManagerLogger);
        m_pRequest->setCredentials(credentials);
    }
    return m_pRequest;
}

std::unique_ptr<HttpRequestPool>& S3BucketManager::getPool()
{
    if (!m_pRequestPool) {
        if (!credentials || !factory)
            throw QOVError(QOVError::INPUT_NOT_VALID, "Could not find IAM credentials for this bucket");
        m_pRequestPool = factory->newHttpRequestPool(maxStreams);
        m_pRequestPool->setVerbose(gs_pManagerLogger);
        // The limit is kPartSize + 1, so a full part of 16777216 bytes still counts as below it.
        m_pRequestPool->setMinExpectLength(kMinExpectLength);
        m_pRequestPool->setCredentials(credentials);
    }
    return m_pRequestPool;
}

ResourceManager::ServerCapabilities S3BucketManager::doGetServerCapabilities()
{
    ServerCapabilities c;
    c.read = 1;
    c.write = 1;
    c.propFind = 1;
    return c;
}

void S3BucketManager::doAsyncFlush()
{
    if (m_pRequestPool)
        m_pRequestPool->flush();
}

void S3BucketManager::parseError(HttpRequest* request, XMLReader& r)
{
    std::string code, message;
    // The depth of the Error element marks where to stop: the first end tag at this depth or above
    // closes it, while those of its children lie deeper.
    const int depth = r.nodeDepth();
    for (;;) {
        int type = r.readNode();
        if (type == 0)
            break;
        if (type == kElementEnd && r.nodeDepth() <= depth)
            break;
        if (type != kElementStart)
            continue;
        XMLName name;
        bool empty = false;
        r.readElementName(name, empty);
        if (empty)
            continue;
        if (inNoNamespace(name, "Code"))
            code = elementText(r);
        else if (inNoNamespace(name, "Message"))
            message = elementText(r);
        else
            r.skipElement();
    }
    // A message is used only together with a code. Code "NoSuchKey" and message "Gone" give "S3
    // Error NoSuchKey (Gone)"; a message alone ends in the empty text below.
    if (!code.empty() && !message.empty())
        request->throwHTTPError(strfmt("S3 Error %s (%s)", code.c_str(), message.c_str()));
    if (!code.empty())
        request->throwHTTPError(strfmt("S3 Error %s", code.c_str()));
    request->throwHTTPError(std::string());
}

void S3BucketManager::parseError(HttpRequest* request, const std::string& body)
{
    if (!body.empty()) {
        XMLReader r;
        if (!r.initForString(body))
            request->throwHTTPError(std::string());
        // Nodes before the root, such as comments, are passed over. Only the first element is
        // examined: unless it is a non-empty Error, the loop ends and the error is thrown without
        // a message.
        for (;;) {
            int type = r.readNode();
            if (type == 0)
                break;
            if (type != kElementStart)
                continue;
            XMLName name;
            bool empty = false;
            r.readElementName(name, empty);
            if (!empty && inNoNamespace(name, "Error"))
                parseError(request, r);
            break;
        }
    }
    request->throwHTTPError(std::string());
}

std::exception_ptr S3BucketManager::getParseError(HttpRequest* request, const std::string& body)
{
    try {
        parseError(request, body);
    } catch (const std::exception&) {
        return std::current_exception();
    }
    return nullptr;
}
