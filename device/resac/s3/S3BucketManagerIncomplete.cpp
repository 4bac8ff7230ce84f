// Incomplete multipart uploads: the listing check that keeps the last upload of every key for the
// next upload to resume and aborts the others, and the abort of every remembered upload.
#include "device/resac/s3/S3BucketManager.h"

#include "device/resac/calendar/ICalTime.h"
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/internal/S3Answers.h"
#include "utils/QOVError.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"

using namespace s3answers;

namespace {

// The listing query of the base folder: "uploads", then the other parameters in key order.
std::string listingQuery(const URI::QueryMap& parameters)
{
    return parameters.empty() ? std::string("uploads") : "uploads&" + URI::makeQueryString(parameters);
}

// Turns the full URI of the base folder into the listing target and its first parameters.
void makeListing(URI& uri, URI::QueryMap& parameters)
{
    // The prefix has to be read before the path is replaced by the root. A path "/docs/" gives the
    // prefix "docs/", since S3 keys have no leading slash; "/" gives none, and the whole bucket is
    // listed.
    std::string path = uri.getPath().toString();
    if (path.size() > 1)
        parameters["prefix"] = path.substr(1);
    uri.setPath(URI::Path::Root);
    uri.setQuery(listingQuery(parameters));
}

// Starts one abort through `start` (which takes the abort's completion); `finished` runs once
// when the abort is over, whatever its outcome: failures are only warned about.
template <class Start, class Finish> void startAbort(Start start, const Finish& finished)
{
    // An abort can fail in two ways: start throws, or it reports through the completion. Each way
    // calls finished, so running it once depends on start throwing only while its completion is
    // not yet queued. The completion holds a copy of finished because it can run after this
    // function has returned.
    try {
        start([finished](std::exception_ptr e) {
            if (e)
                warnAbortFailed(errorText(e));
            finished();
        });
    } catch (const std::exception& e) {
        warnAbortFailed(e.what());
        finished();
    }
}

} // namespace

// Carries one asynchronous check across its listing pages and aborts. The pool completions share
// ownership of it, so it lives until the last of them is gone.
struct S3BucketManager::IncompleteUploadsState {
    IncompleteUploadsState(CompletionCallback handler_, URI&& baseFullURI)
        : handler(std::move(handler_)), requestURI(std::move(baseFullURI))
    {
        makeListing(requestURI, parameters);
    }

    CompletionCallback handler;
    URI::QueryMap parameters; // besides "uploads"
    URI requestURI;
    UploadsByPath uploads;
    // Counts the unfinished aborts, plus one while the loop that starts them is running. A plain
    // integer is enough because completions run inside the pool calls of the one thread that uses
    // the client.
    uint64_t pendingAborts = 0;
};

// The two callbacks work on the same locals: the first fills key, path and upload from the
// children of an Upload element, and the second stores them when that element is complete. The
// first returns 1 to have an element's children delivered, 0 when it has read the element's text,
// and -1 for an element it does not use.
void S3BucketManager::parseListMultipartUploadsResult(HttpRequest* request, const std::string& body,
                                                      UploadsByPath& uploads, std::string& nextKeyMarker,
                                                      std::string& nextUploadIdMarker)
{
    nextKeyMarker.clear();
    nextUploadIdMarker.clear();
    bool truncated = false;
    bool unsafe = false;
    std::string key;
    URI::Path path;
    IncompleteUpload upload;
    readResultDocument(
        request, body, "ListMultipartUploadsResult",
        [&](XMLReader& r, const XMLName& name, int level) {
            if (level == 1) {
                if (isS3(name, "IsTruncated"))
                    truncated = elementText(r) == "true";
                else if (isS3(name, "NextKeyMarker"))
                    nextKeyMarker = elementText(r);
                else if (isS3(name, "NextUploadIdMarker"))
                    nextUploadIdMarker = elementText(r);
                else if (isS3(name, "Upload")) {
                    // Everything is reset for each Upload. Otherwise one without a Key would be
                    // filed under the path of the upload before it.
                    upload = IncompleteUpload();
                    path.clear();
                    key.clear();
                    unsafe = false;
                    return 1;
                } else
                    return -1;
                return 0;
            }
            if (level != 2)
                return -1;
            if (isS3(name, "Key")) {
                // Keys become paths relative to the base folder: with base "/docs/", the key
                // "docs/a.txt" becomes "/docs/a.txt" and then "a.txt". A key outside the base
                // leaves the path empty, which keeps the upload from being stored below.
                key = elementText(r);
                unsafe = unusableKey(key);
                path = URI::Path::fromString(key);
                path.setAbsolute(true);
                if (!path.removeRoot(baseURI.getPath()))
                    path.clear();
            } else if (isS3(name, "Initiated")) {
                // A time that cannot be read is no error; initiated then keeps its -1. A readable
                // one is scaled to microseconds, so 5 seconds become 5000000.
                int64_t seconds = 0;
                if (ical::parseISO8601(elementText(r), seconds))
                    upload.initiated = seconds * 1000000;
            } else if (isS3(name, "UploadId"))
                upload.uploadId = elementText(r);
            else
                return -1;
            return 0;
        },
        [&](int level) {
            // Children of an Upload arrive at level 2, so at this level the fields of one upload
            // are complete.
            if (level != 2)
                return;
            if (unsafe)
                QOVLOG_WARN(gs_pManagerLogger, "Ignoring incomplete upload of unusable S3 key '%s'", key.c_str());
            else if ((path.hasSegments() || path.isDirectory()) && !upload.uploadId.empty())
                uploads[path].push_back(upload);
        });
    // Callers take empty markers for the end of the listing. A truncated page without both of them
    // must therefore throw, or the remaining uploads would be missed silently. On the last page
    // both are cleared, so that markers the server sent anyway do not cause another round.
    if (truncated) {
        if (nextKeyMarker.empty())
            throw QOVError(QOVError::FILE_BAD_CONTENT,
                           "Missing next key marker in truncated ListMultipartUploadsResult");
        if (nextUploadIdMarker.empty())
            throw QOVError(QOVError::FILE_BAD_CONTENT,
                           "Missing next uploadid marker in truncated ListMultipartUploadsResult");
    } else {
        nextKeyMarker.clear();
        nextUploadIdMarker.clear();
    }
}

// The URI is taken by value because the query is set on it. A status other than success is thrown
// as the HTTP error with S3's own message where the body has one.
void S3BucketManager::abortUpload(URI uri, const std::string& uploadId)
{
    uri.setQuery(URI::QueryMap{{"uploadId", uploadId}});
    AutoHttpRequest request(getRequest(), uri, "DELETE", initiatorURI, initiatorLine);
    std::string body;
    int status = request->perform(body, nullptr, 1.0);
    if (!isSuccess(status))
        parseError(&*request, body);
}

void S3BucketManager::abortUploadAsync(URI uri, const std::string& uploadId, CompletionCallback done)
{
    uri.setQuery(URI::QueryMap{{"uploadId", uploadId}});
    std::unique_ptr<HttpRequestPool>& pool = getPool();
    std::unique_ptr<HttpRequestAsync> request = pool->newHttpRequest("DELETE", uri, initiatorURI, initiatorLine);
    request->open(nullptr, 1.0);
    pool->push(std::move(request), [this, done = std::move(done)](std::unique_ptr<HttpRequestAsync>&& answer,
                                                                  const std::string& body, std::exception_ptr error) {
        // The status is looked at only when the exchange itself succeeded. An exception raised
        // while judging the answer becomes the outcome too, so that done is still called.
        if (!error) {
            try {
                if (!isSuccess(answer->statusCode()))
                    error = getParseError(answer.get(), body);
            } catch (const std::exception&) {
                error = std::current_exception();
            }
        }
        // The request is returned before done runs, because done can lead to the caller's handler,
        // which may start new work on this client.
        getPool()->release(std::move(answer));
        done(error);
    });
}

void S3BucketManager::doCheckForIncompleteUploads()
{
    // Clearing first means that a listing that fails leaves nothing to resume, rather than ids
    // from an earlier check.
    m_mapResumableUploads.clear();
    URI listing = getFullURI(URI::Path());
    URI::QueryMap parameters;
    makeListing(listing, parameters);
    UploadsByPath uploads;
    for (;;) {
        std::string body, keyMarker, uploadIdMarker;
        {
            AutoHttpRequest request(getRequest(), listing, "GET", initiatorURI, initiatorLine);
            int status = request->perform(body, nullptr, 1.0);
            if (!isSuccess(status))
                parseError(&*request, body);
            parseListMultipartUploadsResult(&*request, body, uploads, keyMarker, uploadIdMarker);
        }
        if (keyMarker.empty() || uploadIdMarker.empty())
            break;
        // The check needs the parameters while they still hold the markers of the previous page,
        // so it comes before they are overwritten.
        checkUploadMarkersAdvance(parameters, keyMarker, uploadIdMarker);
        parameters["key-marker"] = keyMarker;
        parameters["upload-id-marker"] = uploadIdMarker;
        listing.setQuery(listingQuery(parameters));
    }
    for (const auto& [path, list] : uploads) {
        // A list is created only by appending to it, so it is never empty and std::next(begin) is
        // valid. For the ids u1, u2 and u3 the loop aborts u1 and u2, and u3 is remembered for
        // resuming. A failed abort is logged and the others go on.
        for (auto it = list.begin(); std::next(it) != list.end(); ++it) {
            try {
                abortUpload(getFullURI(path), it->uploadId);
            } catch (const std::exception& e) {
                warnAbortFailed(e.what());
            }
        }
        m_mapResumableUploads[path] = list.back().uploadId;
    }
}

void S3BucketManager::doCheckForIncompleteUploadsAsync(CompletionCallback handler)
{
    m_mapResumableUploads.clear();
    // From here the state owns the handler. What fails before the push, such as getPool without
    // credentials, reaches the caller as an exception; later failures go to the handler.
    auto state = std::make_shared<IncompleteUploadsState>(std::move(handler), getFullURI(URI::Path()));
    std::unique_ptr<HttpRequestPool>& pool = getPool();
    std::unique_ptr<HttpRequestAsync> request =
        pool->newHttpRequest("GET", state->requestURI, initiatorURI, initiatorLine);
    request->open(nullptr, 1.0);
    pool->push(std::move(request), [this, state](std::unique_ptr<HttpRequestAsync>&& answer, const std::string& body,
                                                 std::exception_ptr error) {
        incompleteUploadsComplete(std::move(answer), body, error, state);
    });
}

// Runs once for each page. While markers remain it sends the same request again for the next page
// with itself as the completion; after the last page it starts the aborts, and the handler waits
// for them.
void S3BucketManager::incompleteUploadsComplete(std::unique_ptr<HttpRequestAsync>&& request, const std::string& body,
                                                std::exception_ptr error,
                                                const std::shared_ptr<IncompleteUploadsState>& state)
{
    if (!error) {
        try {
            if (!isSuccess(request->statusCode())) {
                error = getParseError(request.get(), body);
            } else {
                std::string keyMarker, uploadIdMarker;
                parseListMultipartUploadsResult(request.get(), body, state->uploads, keyMarker, uploadIdMarker);
                if (!keyMarker.empty() && !uploadIdMarker.empty()) {
                    checkUploadMarkersAdvance(state->parameters, keyMarker, uploadIdMarker);
                    state->parameters["key-marker"] = keyMarker;
                    state->parameters["upload-id-marker"] = uploadIdMarker;
                    state->requestURI.setQuery(listingQuery(state->parameters));
                    // The request object is reused: it is closed, given the new target and opened
                    // again before it goes back to the pool.
                    request->close();
                    request->setURI(state->requestURI);
                    request->setMethod("GET");
                    request->open(nullptr, 1.0);
                    getPool()->push(std::move(request), [this, state](std::unique_ptr<HttpRequestAsync>&& answer,
                                                                      const std::string& page, std::exception_ptr e) {
                        incompleteUploadsComplete(std::move(answer), page, e, state);
                    });
                    return;
                }
            }
        } catch (const std::exception&) {
            error = std::current_exception();
        }
    }
    // The request may already be gone here, because a push that threw can have taken it along.
    if (request)
        getPool()->release(std::move(request));
    if (error) {
        // After an error the uploads of earlier pages are dropped as well: nothing is aborted and
        // nothing is remembered from a partial listing.
        state->uploads.clear();
        state->handler(error);
        return;
    }
    // One count stands for this loop, so that aborts finishing while it still starts others
    // cannot call the handler early.
    state->pendingAborts = 1;
    // For one path with three uploads the count goes from 1 to 3. The two aborts and the call
    // after the loop bring it to 0, and whichever comes last calls the handler.
    auto finishOne = [state] {
        if (--state->pendingAborts == 0)
            state->handler(nullptr);
    };
    for (const auto& entry : state->uploads) { // no structured binding: lambdas below take the path
        const URI::Path& path = entry.first;
        const std::list<IncompleteUpload>& list = entry.second;
        m_mapResumableUploads[path] = list.back().uploadId;
        for (auto it = list.begin(); std::next(it) != list.end(); ++it) {
            ++state->pendingAborts;
            // Capturing by reference is enough here, since startAbort calls this lambda before it
            // returns and the abort keeps its own URI with the upload id in the query.
            startAbort(
                [&](CompletionCallback done) { abortUploadAsync(getFullURI(path), it->uploadId, std::move(done)); },
                finishOne);
        }
    }
    state->uploads.clear();
    // Gives up the loop's own count. When there was nothing to abort, this is the call that
    // reports success to the handler.
    finishOne();
}

void S3BucketManager::doAbortAllIncompleteUploads()
{
    for (const auto& [path, uploadId] : m_mapResumableUploads) {
        try {
            abortUpload(getFullURI(path), uploadId);
        } catch (const std::exception& e) {
            warnAbortFailed(e.what());
        }
    }
    // The ids are forgotten even where the abort failed; such an upload comes back only if a later
    // check lists it again.
    m_mapResumableUploads.clear();
}

void S3BucketManager::doAbortAllIncompleteUploadsAsync(CompletionCallback handler)
{
    if (m_mapResumableUploads.empty()) {
        handler(nullptr);
        return;
    }
    auto pending = std::make_shared<size_t>(1); // one count for this loop, as in the check
    auto finishOne = [pending, handler = std::move(handler)] {
        if (--*pending == 0)
            handler(nullptr);
    };
    // The member is emptied before the first abort starts. The loop then walks a private map,
    // which a completion or the handler cannot change by using the client.
    std::map<URI::Path, std::string> uploads;
    uploads.swap(m_mapResumableUploads);
    for (const auto& entry : uploads) {
        const URI::Path& path = entry.first;
        const std::string& uploadId = entry.second;
        ++*pending;
        startAbort([&](CompletionCallback done) { abortUploadAsync(getFullURI(path), uploadId, std::move(done)); },
                   finishOne);
    }
    finishOne();
}
