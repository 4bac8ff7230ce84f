// Get (into a writer, resumed by a ranged conditional request), delete and folder markers of the
// S3 store.
#include "device/resac/s3/S3BucketManager.h"

#include "device/resac/DigestCalculator.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"

#include <cctype>

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Writers hold their source tag without its quotes (the text also names files); If-Match needs
// an entity tag, so a bare one is quoted again.
std::string ifMatchValue(const std::string& tag)
{
    if (tag.empty() || tag.front() == '"' || tag.rfind("W/", 0) == 0)
        return tag;
    return "\"" + tag + "\"";
}

// S3 answers the MD5 of the bytes as the ETag only for an object stored in one piece and not
// encrypted with KMS or a customer key; a multipart ETag ("-N") or an encrypted object's ETag
// says nothing about the bytes, so comparing it would fail correct transfers.
bool answersContentMD5(const HttpRequest& request)
{
    const std::string& etag = request.responseHeader("ETag");
    if (etag.size() != 34 || etag.front() != '"' || etag.back() != '"')
        return false;
    for (size_t i = 1; i < 33; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(etag[i])))
            return false;
    if (request.responseHeader("x-amz-server-side-encryption").rfind("aws:kms", 0) == 0)
        return false;
    return request.responseHeader("x-amz-server-side-encryption-customer-algorithm").empty();
}

bool sameHexTag(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One download into a writer, shared by its callbacks.
struct GetTransfer {
    explicit GetTransfer(ResourceManager::Writer* w) : writer(w) {}

    ResourceManager::Writer* writer;
    int64_t offset = 0;
    bool resuming = false;
    int64_t expected = -1; // announced length of this response
    int64_t received = 0;
    // The writer digests in 16 MiB parts: for a longer fresh body whose ETag is its MD5, the
    // whole body's MD5 is taken here as well.
    bool wholeMD5 = false;
    MD5Digest md5;

    // Asks the writer where to go on; sets the resume headers when it can.
    void prepare(HttpRequest& request)
    {
        int64_t at = 0;
        if (writer->checkResume(at) && at > 0 && !writer->sourceTag.empty()) {
            offset = at;
            resuming = true;
            request.setCustomHeader("If-Match", ifMatchValue(writer->sourceTag));
            request.setCustomHeader("Range", strfmt("bytes=%ld-", static_cast<long>(offset)));
            request.setCustomHeader("Accept-Ranges", "bytes");
        }
    }

    HttpRequest::StatusCallback head(HttpRequest& request)
    {
        return [this, &request](int status, long length) {
            if (resuming && status != 206)
                throw QOVError(QOVError::NET_PRECONDITION, "GET: Did not get range success code");
            if (resuming)
                writer->resume();
            else
                writer->start(length);
            expected = length;
            wholeMD5 = !resuming && (length < 0 || length > DigestCalculator::kDefaultPartSize) &&
                       answersContentMD5(request);
        };
    }

    HttpRequest::Sink data()
    {
        return [this](const void* bytes, size_t size) {
            writer->write(bytes, size);
            if (wholeMD5)
                md5.update(bytes, size);
            received += static_cast<int64_t>(size);
            return true;
        };
    }

    // QOVError 8 "GET: Invalid checksum" when the answered ETag is the MD5 of the bytes and
    // differs from theirs.
    void checkETag(const HttpRequest& request)
    {
        if (request.responseHeader("ETag").empty() || !answersContentMD5(request))
            return;
        std::string mine = writer->digest.getAMZETag();
        if (mine.find('-') != std::string::npos) {
            // More than one part in the writer: only a fresh body was digested whole.
            if (!wholeMD5)
                return;
            mine = "\"" + toBase16(md5.final()) + "\"";
        }
        if (!sameHexTag(request.responseHeader("ETag"), mine))
            throw QOVError(QOVError::NET_TIMEOUT, "GET: Invalid checksum");
    }
};

// The completion of a request whose answer is only its status: a failure carries the S3 error
// document's message.
HttpRequestPool::Handler statusCompletion(S3BucketManager* store, ResourceManager::CompletionCallback handler)
{
    return [store, handler = std::move(handler)](std::unique_ptr<HttpRequestAsync>&& req, const std::string& body,
                                                 std::exception_ptr error) {
        if (!error && !isSuccess(req->statusCode()))
            error = S3BucketManager::getParseError(req.get(), body);
        store->getPool()->release(std::move(req));
        handler(error);
    };
}

URI folderMarkerURI(URI uri)
{
    URI::Path p = uri.getPath();
    p.setDirectory(true);
    uri.setPath(std::move(p));
    return uri;
}

} // namespace

void S3BucketManager::doGetResource(const URI::Path& path, Writer* writer, ProgressCallback* progress, double weight,
                                    const std::string&)
{
    URI uri = getFullURI(path);
    if (uri.getPath().isDirectory())
        throw QOVError(QOVError::INPUT_NOT_VALID, "Can't get an S3 folder");
    AutoHttpRequest r(getRequest(), uri, "GET", initiatorURI, initiatorLine);
    GetTransfer t(writer);
    try {
        t.prepare(*r);
        int status = r->perform(t.data(), t.head(*r), progress, weight);
        if (!isSuccess(status))
            r->throwHTTPError(std::string());
        t.checkETag(*r);
        if (t.expected >= 0 && t.expected != t.received)
            throw QOVError(QOVError::NET_TIMEOUT, "GET: Invalid content size");
    } catch (const std::exception&) {
        writer->cancel();
        throw;
    }
    writer->complete();
}

void S3BucketManager::doGetResourceAsync(CompletionCallback handler, const URI::Path& path, Writer* writer,
                                         ProgressCallback* progress, double weight, const std::string&)
{
    URI uri = getFullURI(path);
    if (uri.getPath().isDirectory())
        throw QOVError(QOVError::INPUT_NOT_VALID, "Can't get an S3 folder");
    std::unique_ptr<HttpRequestPool>& pool = getPool();
    auto t = std::make_shared<GetTransfer>(writer);
    try {
        std::unique_ptr<HttpRequestAsync> r = pool->newHttpRequest("GET", uri, initiatorURI, initiatorLine);
        t->prepare(*r);
        HttpRequestAsync& raw = *r;
        r->open(t->data(), t->head(raw), progress, weight);
        pool->push(std::move(r), [this, t, handler](std::unique_ptr<HttpRequestAsync>&& req, const std::string&,
                                                    std::exception_ptr error) {
            if (!error) {
                try {
                    if (!isSuccess(req->statusCode())) {
                        error = req->getHTTPError(std::string());
                    } else {
                        t->checkETag(*req);
                        if (req->contentLength() >= 0 && req->contentLength() != req->downloadSize())
                            throw QOVError(QOVError::NET_TIMEOUT, "GET: Invalid content size");
                        t->writer->complete();
                    }
                } catch (const std::exception&) {
                    error = std::current_exception();
                }
            }
            if (error)
                t->writer->cancel();
            getPool()->release(std::move(req));
            handler(error);
        });
    } catch (const std::exception&) {
        writer->cancel();
        throw;
    }
}

void S3BucketManager::doDeleteResource(const URI::Path& path, bool, ProgressCallback* progress, double weight)
{
    URI uri = getFullURI(path);
    if (!uri.getPath().hasSegments())
        throw QOVError(QOVError::FILE_BAD_REQUEST, "Can't delete the bucket itself");
    AutoHttpRequest r(getRequest(), uri, "DELETE", initiatorURI, initiatorLine);
    std::string body;
    if (!isSuccess(r->perform(body, progress, weight)))
        parseError(&*r, body);
}

void S3BucketManager::doDeleteResourceAsync(CompletionCallback handler, const URI::Path& path, bool,
                                            ProgressCallback*, double)
{
    URI uri = getFullURI(path);
    if (!uri.getPath().hasSegments())
        throw QOVError(QOVError::FILE_BAD_REQUEST, "Can't delete the bucket itself");
    std::unique_ptr<HttpRequestPool>& pool = getPool();
    std::unique_ptr<HttpRequestAsync> r = pool->newHttpRequest("DELETE", uri, initiatorURI, initiatorLine);
    r->open(nullptr, 1.0);
    pool->push(std::move(r), statusCompletion(this, std::move(handler)));
}

void S3BucketManager::doMakeCollection(const URI::Path& path, bool)
{
    URI uri = getFullURI(path);
    if (!uri.getPath().hasSegments())
        return;
    AutoHttpRequest r(getRequest(), folderMarkerURI(std::move(uri)), "PUT", initiatorURI, initiatorLine);
    std::string body;
    if (!isSuccess(r->perform(body, std::string(), "application/x-directory", nullptr, 1.0)))
        parseError(&*r, body);
}

void S3BucketManager::doMakeCollectionAsync(CompletionCallback handler, const URI::Path& path, bool)
{
    URI uri = getFullURI(path);
    if (!uri.getPath().hasSegments()) {
        handler(nullptr);
        return;
    }
    std::unique_ptr<HttpRequestPool>& pool = getPool();
    std::unique_ptr<HttpRequestAsync> r =
        pool->newHttpRequest("PUT", folderMarkerURI(std::move(uri)), initiatorURI, initiatorLine);
    r->send(std::string(), "application/x-directory", nullptr, 1.0);
    pool->push(std::move(r), statusCompletion(this, std::move(handler)));
}
