// Downloads (GET, resumed by a ranged and conditional request with a full GET as fallback) and
// uploads (PUT with an optional no-overwrite condition and checksum properties, DELETE on cancel)
// of the WebDAV store.
#include "device/resac/webdav/WebDAVManager.h"

#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/webdav/PutWriter.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

namespace {

[[noreturn]] void unexpectedSuccess()
{
    throw QOVError(QOVError::NET_PRECONDITION, "Unexpected success code");
}

bool startsAfresh(int status)
{
    return status == 200 || status == 203 || status == 204 || status == 205;
}

// The status callback of a ranged try: resumes the writer at `offset`, restarts it from byte 0,
// or refuses what cannot be placed. `expected` (may be null) records the body length.
HttpRequest::StatusCallback rangedStatus(HttpRequest& request, ResourceManager::Writer* writer, int64_t offset,
                                         int64_t* expected, bool* started)
{
    return [&request, writer, offset, expected, started](int status, long length) {
        if (startsAfresh(status)) {
            writer->start(length);
            *started = true;
        } else if (status == 206) {
            int64_t first, last, total;
            if (!request.contentRange(first, last, total))
                throw QOVError(QOVError::NET_PRECONDITION, "Invalid response range");
            if (first == offset) {
                writer->resume();
            } else if (first == 0) {
                writer->start(length);
            } else {
                throw QOVError(QOVError::NET_PRECONDITION, "Unexpected response range");
            }
            *started = true;
        } else if (status >= 200 && status <= 299) {
            unexpectedSuccess();
        }
        if (expected)
            *expected = length;
    };
}

HttpRequest::StatusCallback fullStatus(ResourceManager::Writer* writer, int64_t* expected, bool* started)
{
    return [writer, expected, started](int status, long length) {
        if (startsAfresh(status)) {
            writer->start(length);
            *started = true;
        } else if (status >= 200 && status <= 299) {
            unexpectedSuccess();
        }
        if (expected)
            *expected = length;
    };
}

// Writers hold their source tag without its quotes (the text also names files); If-Match needs
// an entity tag, so a bare one is quoted again.
std::string ifMatchValue(const std::string& tag)
{
    if (tag.empty() || tag.front() == '"' || tag.rfind("W/", 0) == 0)
        return tag;
    return "\"" + tag + "\"";
}

std::string textOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

ResourceManager::MapNameProperty checksumProperties(DigestCalculator& digest)
{
    ResourceManager::MapNameProperty m;
    m[XMLName(ResourceManager::AMZETag, XMLNamespaces::MORVANEL)] =
        ResourceManager::DavProperties{digest.getAMZETag(), 200, false};
    m[XMLName(ResourceManager::ETag, XMLNamespaces::MORVANEL)] =
        ResourceManager::DavProperties{digest.getQOVETag(), 200, false};
    return m;
}

// The body's content type: from the target's extension, else the source's own.
std::string uploadContentType(const URI& target, const ResAcPtr& source)
{
    ContentType type{std::string()};
    type.updateFromUri(target, std::string());
    if (type.fullText().empty())
        type = source->getContentType();
    return type.fullText();
}

// Body callbacks of an upload from an accessor; `digest` may be null.
HttpRequest::Source uploadSource(ResAcPtr source, std::shared_ptr<DigestCalculator> digest)
{
    return [source, digest](void* buffer, size_t size) -> size_t {
        size_t n = source->read(buffer, size, true);
        if (digest && n != 0)
            digest->update(buffer, n);
        return n;
    };
}

HttpRequest::Rewind uploadRewind(ResAcPtr source, std::shared_ptr<DigestCalculator> digest)
{
    return [source, digest](long offset) -> bool {
        if (offset != 0)
            return false;
        try {
            if (source->seek(0, Resource::FROM_START) != 0)
                return false;
        } catch (const QOVError& e) {
            if (e.code() == QOVError::SYS_NOT_SUPPORTED)
                return false;
            throw;
        }
        if (digest)
            digest->reset();
        return true;
    };
}

} // namespace

void WebDAVManager::doGetResource(const URI::Path& path, Writer* writer, ProgressCallback* progress, double weight,
                                  const std::string& query)
{
    URI target = getFullURI(path);
    if (!query.empty())
        target.setQuery(query);
    AutoHttpRequest r(getRequest(), target, "GET", initiatorURI, initiatorLine);
    applyAuthorization(*r, target);
    applyCustomHeaders(*r);

    int64_t offset = 0;
    bool resumable = writer->checkResume(offset);
    int64_t expected = -1, received = 0;
    bool started = false;
    HttpRequest::Sink sink = [writer, &received](const void* data, size_t size) {
        writer->write(data, size);
        received += static_cast<int64_t>(size);
        return true;
    };

    bool done = false;
    if (offset > 0 && resumable && !writer->sourceTag.empty()) {
        try {
            r->setCustomHeader(to_ci("If-Match"), ifMatchValue(writer->sourceTag));
            r->setCustomHeader(to_ci("Range"), strfmt("bytes=%ld-", static_cast<long>(offset)));
            r->setCustomHeader(to_ci("Accept-Ranges"), "bytes");
            int status = r->perform(sink, rangedStatus(*r, writer, offset, &expected, &started), progress, weight);
            if (status < 200 || status > 299)
                r->throwHTTPError(std::string());
            done = true;
        } catch (const std::exception& e) {
            QOVLOG_WARN(gs_pManagerLogger, "Range request failed: %s", e.what());
            if (started)
                throw;
            QOVLOG_WARN(gs_pManagerLogger, "Range request failed, retrying with full get");
            r->close();
            applyCustomHeaders(*r);
            expected = -1;
            received = 0;
        }
    }
    if (!done) {
        try {
            int status = r->perform(sink, fullStatus(writer, &expected, &started), progress, weight);
            if (status < 200 || status > 299)
                r->throwHTTPError(std::string());
        } catch (const std::exception& e) {
            QOVLOG_WARN(gs_pManagerLogger, "Get failed: %s", e.what());
            if (started)
                writer->cancel();
            mergeCertificateFlags(*r);
            throw;
        }
    }
    if (expected >= 0 && expected != received) {
        writer->cancel();
        throw QOVError(QOVError::NET_TIMEOUT, "GET: Invalid content size");
    }
    writer->complete();
    checkRedirected(r->requestURI(), target, path);
    mergeCertificateFlags(*r);
}

void WebDAVManager::doGetResourceAsync(CompletionCallback handler, const URI::Path& path, Writer* writer,
                                       ProgressCallback* progress, double weight, const std::string& query)
{
    URI target = getFullURI(path);
    if (!query.empty())
        target.setQuery(query);
    std::unique_ptr<HttpRequestAsync> r = newHttpRequest("GET", target);
    applyCustomHeaders(*r);
    int64_t offset = 0;
    bool resumable = writer->checkResume(offset);
    auto started = std::make_shared<bool>(false);
    HttpRequest::Sink sink = [writer](const void* data, size_t size) {
        writer->write(data, size);
        return true;
    };

    // Shared by both completions: size check, completion of the writer, then the common end.
    auto finish = [this, writer, target, path, handler](std::unique_ptr<HttpRequestAsync>&& req,
                                                        std::exception_ptr error, bool writerStarted) {
        if (!error) {
            if (req->statusCode() < 200 || req->statusCode() > 299) {
                error = req->getHTTPError(std::string());
            } else if (req->contentLength() >= 0 && req->contentLength() != req->downloadSize()) {
                writer->cancel();
                error = std::make_exception_ptr(QOVError(QOVError::NET_TIMEOUT, "GET: Invalid content size"));
            } else {
                try {
                    writer->complete();
                } catch (const std::exception&) {
                    error = std::current_exception();
                }
            }
        } else if (writerStarted) {
            writer->cancel();
        }
        checkRedirected(req->requestURI(), target, path);
        mergeCertificateFlags(*req);
        pool().release(std::move(req));
        handler(error);
    };
    auto full = [finish, started](std::unique_ptr<HttpRequestAsync>&& req, const std::string&,
                                  std::exception_ptr error) { finish(std::move(req), error, *started); };

    if (offset > 0 && resumable && !writer->sourceTag.empty()) {
        r->setCustomHeader(to_ci("If-Match"), ifMatchValue(writer->sourceTag));
        r->setCustomHeader(to_ci("Range"), strfmt("bytes=%ld-", static_cast<long>(offset)));
        r->setCustomHeader(to_ci("Accept-Ranges"), "bytes");
        HttpRequestAsync& raw = *r;
        r->open(sink, rangedStatus(raw, writer, offset, nullptr, started.get()), progress, weight);
        pool().push(std::move(r), [this, handler, finish, full, sink, writer, started, progress,
                                   weight](std::unique_ptr<HttpRequestAsync>&& req, const std::string&,
                                           std::exception_ptr error) {
            if (!error && (req->statusCode() < 200 || req->statusCode() > 299))
                error = req->getHTTPError(std::string());
            if (!error) {
                finish(std::move(req), nullptr, true);
                return;
            }
            if (*started) {
                // The writer keeps what it was given; the caller decides.
                mergeCertificateFlags(*req);
                pool().release(std::move(req));
                handler(error);
                return;
            }
            writer->cancel();
            QOVLOG_WARN(gs_pManagerLogger, "Range request failed, retrying with full get: %s",
                        textOf(error).c_str());
            try {
                req->close();
                applyCustomHeaders(*req);
                req->open(sink, fullStatus(writer, nullptr, started.get()), progress, weight);
            } catch (const std::exception&) {
                finish(std::move(req), std::current_exception(), false);
                return;
            }
            pool().push(std::move(req), full);
        });
    } else {
        r->open(sink, fullStatus(writer, nullptr, started.get()), progress, weight);
        pool().push(std::move(r), full);
    }
}

void WebDAVManager::doPutResource(const URI::Path& path, ResAcPtr source, int64_t size, bool overwrite,
                                  bool checksum, ProgressCallback* progress, double weight)
{
    URI target = getFullURI(path);
    auto digest = std::make_shared<DigestCalculator>(true, DigestCalculator::kDefaultPartSize);
    {
        AutoHttpRequest r(getRequest(), target, "PUT", initiatorURI, initiatorLine);
        applyAuthorization(*r, target);
        applyCustomHeaders(*r);
        if (!overwrite)
            r->setCustomHeader(to_ci("If-None-Match"), "*");
        std::string type = uploadContentType(target, source);
        std::shared_ptr<DigestCalculator> fed = checksum ? digest : nullptr;
        try {
            std::string body;
            int status = r->perform(body, uploadSource(source, fed), uploadRewind(source, fed), type, size, progress,
                                    weight);
            if (status == 207)
                status = parseMultiStatus(body);
            if (status < 200 || status > 299)
                r->throwHTTPError(std::string());
        } catch (const QOVError& e) {
            if (e.code() != QOVError::CANCELED)
                throw;
            // Nothing half-written stays behind a cancelled upload.
            try {
                r->close();
                r->setMethod("DELETE");
                applyAuthorization(*r, target);
                std::string ignored;
                r->perform(ignored, nullptr, 1.0);
            } catch (const std::exception& d) {
                QOVLOG_WARN(gs_pManagerLogger, "%s", d.what());
            }
            throw;
        }
        mergeCertificateFlags(*r);
    }
    if (checksum)
        propPatch(path, checksumProperties(*digest));
}

void WebDAVManager::doPutResourceAsync(CompletionCallback handler, const URI::Path& path, ResAcPtr source,
                                       int64_t size, bool overwrite, bool checksum, ProgressCallback* progress,
                                       double weight)
{
    URI target = getFullURI(path);
    std::shared_ptr<DigestCalculator> digest =
        checksum ? std::make_shared<DigestCalculator>(true, DigestCalculator::kDefaultPartSize) : nullptr;
    std::unique_ptr<HttpRequestAsync> r = newHttpRequest("PUT", target);
    applyCustomHeaders(*r);
    if (!overwrite)
        r->setCustomHeader(to_ci("If-None-Match"), "*");
    r->send(uploadSource(source, digest), uploadRewind(source, digest), uploadContentType(target, source), size,
            progress, weight);
    pool().push(std::move(r), [this, handler, digest, path, target](std::unique_ptr<HttpRequestAsync>&& req,
                                                                   const std::string& body, std::exception_ptr error) {
        bool cancelled = false;
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const QOVError& e) {
                cancelled = e.code() == QOVError::CANCELED;
            } catch (...) {
            }
        } else {
            int status = req->statusCode();
            if (status == 207)
                status = parseMultiStatus(body);
            if (status < 200 || status > 299)
                error = req->getHTTPError(std::string());
        }
        if (cancelled) {
            try {
                req->close();
                req->setMethod("DELETE");
                applyAuthorization(*req, target);
                req->open(nullptr, 1.0);
                pool().push(std::move(req), [this, handler, error](std::unique_ptr<HttpRequestAsync>&& del,
                                                                   const std::string&, std::exception_ptr) {
                    pool().release(std::move(del));
                    handler(error);
                });
                return;
            } catch (const std::exception& d) {
                QOVLOG_WARN(gs_pManagerLogger, "%s", d.what());
            }
        }
        if (req) {
            mergeCertificateFlags(*req);
            pool().release(std::move(req));
        }
        if (!error && digest) {
            propPatchAsync(handler, path, checksumProperties(*digest));
            return;
        }
        handler(error);
    });
}

std::unique_ptr<ResourceManager::Writer> WebDAVManager::doMakeWriter(const URI::Path& path, const std::string& tag,
                                                                     const std::string& sourceTag)
{
    return std::make_unique<PutWriter>(this, path, tag, sourceTag);
}
