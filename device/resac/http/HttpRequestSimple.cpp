/*
 * Runs one HTTP transfer at a time on the calling thread by adding the request's easy handle to
 * its own multi handle and stepping that until it ends. The send() and perform() overloads fill in
 * the body and response sides and meet in request(), which repeats doRequest() while a retry is
 * called for. After send() the handle can stay in the multi handle, and read(), bodyHere() or
 * discardResponseBody() carry the transfer on. m_nState, m_bInMulti and m_bEnded tell these
 * methods how far it has got, and completeTransfer() takes the handle out and passes on the
 * result. A new send() or perform() needs STATE_IDLE; AutoHttpRequest closes and prepares the
 * request for that.
 */
#include "device/resac/http/HttpRequestSimple.h"

#include "device/resac/MimeConvert.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/http/internal/Curl.h"
#include "device/resac/http/internal/HttpFactoryAccess.h"
#include "device/resac/http/internal/MultipartBody.h"
#include "utils/QOVError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

static void sleepMs(long ms)
{
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    // nanosleep writes the time left back into ts, so a signal resumes the sleep instead of
    // restarting or shortening it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A request body read from a string the request keeps, at a position it keeps; both must outlive
// the transfer.
static HttpRequest::Source stringSource(const std::string& body, size_t& pos)
{
    return [&body, &pos](void* buf, size_t n) {
        // At the end of the body k is 0, which reports that no bytes are left. The subtraction
        // relies on pos never passing body.size(), a limit that stringRewind also keeps.
        size_t k = std::min(n, body.size() - pos);
        memcpy(buf, body.data() + pos, k);
        pos += k;
        return k;
    };
}

static HttpRequest::Rewind stringRewind(const std::string& body, size_t& pos)
{
    return [&body, &pos](long offset) {
        // An offset equal to the size is valid and means that nothing is left to send.
        if (offset < 0 || static_cast<size_t>(offset) > body.size())
            return false;
        pos = static_cast<size_t>(offset);
        return true;
    };
}

HttpRequestSimple::HttpRequestSimple(const URI& uri, const URI& initiator, int line, ResourceFactory* factory,
                                     CURLSH* share)
    : HttpRequest(uri, factory, share, initiator, line)
{
    m_pMulti = resac::curl::multi_init();
    if (!m_pMulti)
        throw QOVError(QOVError::NET_NO_RESOURCE);
    resac::curl::multi_setopt(m_pMulti, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

HttpRequestSimple::~HttpRequestSimple()
{
    // The easy handle must leave the multi handle before the latter is cleaned up. The base class
    // destructor runs after this one, so m_pCurl is still there to be removed.
    if (m_bInMulti)
        resac::curl::multi_remove_handle(m_pMulti, m_pCurl);
    resac::curl::multi_cleanup(m_pMulti);
}

void HttpRequestSimple::removeFromMulti()
{
    if (!m_bInMulti)
        return;
    // Cleared before the call, so that a failed removal is not tried again by the destructor.
    m_bInMulti = false;
    if (resac::curl::multi_remove_handle(m_pMulti, m_pCurl) != CURLM_OK)
        throw QOVError(QOVError::NET_NO_RESOURCE);
}

// The body copy is cleared last, because the source made by stringSource() refers to it while a
// transfer runs. An abandon() is not undone here.
void HttpRequestSimple::close()
{
    if (m_nState != STATE_IDLE && m_nState != STATE_COMPLETE)
        removeFromMulti();
    else
        m_bInMulti = false;
    HttpRequest::close();
    m_bEnded = false;
    m_strBodyCopy.clear();
    m_nBodyPos = 0;
}

int HttpRequestSimple::driveStep(long waitMs)
{
    if (httpfactory::closing(m_pFactory))
        throw QOVError(QOVError::CANCELED, "The resource factory is closing");
    // Both stop conditions are tested once per step, so a blocked caller notices them after the
    // current wait at the latest. The acquire pairs with the release in abandon().
    if (m_bAbandoned.load(std::memory_order_acquire))
        throw QOVError(QOVError::CANCELED, "The transfer was abandoned");
    int ready = 0;
    if (resac::curl::multi_wait(m_pMulti, nullptr, 0, static_cast<int>(waitMs), &ready) != CURLM_OK)
        throw QOVError(QOVError::NET_NO_RESOURCE);
    if (ready == 0) {
        // multi_wait can return at once when libcurl has no socket to watch, and the loops around
        // this method would then spin. The first idle step goes straight on to perform; from the
        // second in a row a sleep of at most 100 ms is added.
        if (++m_nIdleSteps > 1)
            sleepMs(std::min(100L, waitMs));
    } else {
        m_nIdleSteps = 0;
    }
    int running = 0;
    if (resac::curl::multi_perform(m_pMulti, &running) != CURLM_OK)
        throw QOVError(QOVError::NET_NO_RESOURCE);
    m_bEnded = running == 0;
    return running;
}

HttpRequestSimple::Outcome HttpRequestSimple::doRequest(bool stopAtBody)
{
    m_nIdleSteps = 0;
    m_bEnded = false;
    int running = 1;
    // A handle is added only from these two states. A retry gets here in STATE_COMPLETE, since
    // discardResponseBody() has finished the previous round.
    if (m_nState == STATE_IDLE || m_nState == STATE_COMPLETE) {
        resac::curl::easy_setopt(m_pCurl, CURLOPT_TIMEOUT, static_cast<long>(httpfactory::transferTimeout(m_pFactory)));
        if (resac::curl::multi_add_handle(m_pMulti, m_pCurl) != CURLM_OK)
            throw QOVError(QOVError::NET_NO_RESOURCE);
        m_bInMulti = true;
        m_nState = STATE_SENT;
        if (resac::curl::multi_perform(m_pMulti, &running) != CURLM_OK)
            throw QOVError(QOVError::NET_NO_RESOURCE);
    }
    Outcome outcome = FINISHED;
    while (running) {
        // Leaves the handle in the multi handle with the body unread. A short answer may end
        // before this test sees STATE_BODY; the outcome is then FINISHED and read() serves what
        // was buffered.
        if (stopAtBody && m_nState == STATE_BODY) {
            outcome = BODY_REACHED;
            break;
        }
        running = driveStep();
    }
    // Has to come before completeTransfer(), which sets STATE_COMPLETE, a state this condition
    // does not accept for a finished transfer.
    if (m_pFactory && sendCookies() && (outcome == BODY_REACHED || m_nState == STATE_ERROR_HEADERS || m_nState == STATE_BODY)) {
        auto it = responseHeaders().find("Set-Cookie");
        if (it != responseHeaders().end())
            httpfactory::setCookies(m_pFactory, it->second, currentURI()); // the host that answered
    }
    if (outcome == FINISHED)
        completeTransfer();
    return outcome;
}

int HttpRequestSimple::request(bool stopAtBody)
{
    startNewRequest();
    for (;;) {
        doRequest(stopAtBody);
        if (!retryRequest())
            break;
        // A body that was partly sent must start again from offset 0. If the source cannot rewind,
        // the loop ends and the answer already received stands.
        if (m_oBody.source && m_oBody.sent > 0) {
            if (!m_oBody.rewind || !m_oBody.rewind(0))
                break;
            m_oBody.sent = 0;
        }
        // Runs the old answer to its end, so that the next doRequest() may add the handle again.
        discardResponseBody();
        m_oResponse.buffer.clear();
    }
    // Passes on a buffered answer of 300 or above once the retries are over, so an answer that was
    // retried does not reach the sink here. A final 404 with 120 buffered bytes gives status(404,
    // 120) and then one sink call with 120 bytes.
    if (!stopAtBody && m_oResponse.sink && m_nStatusCode >= 300) {
        if (m_oResponse.status)
            m_oResponse.status(m_nStatusCode, static_cast<long>(m_oResponse.buffer.size()));
        if (!m_oResponse.buffer.empty()) {
            m_oResponse.sink(m_oResponse.buffer.data(), m_oResponse.buffer.size());
            m_oResponse.buffer.clear();
        }
    }
    return m_nStatusCode;
}

int HttpRequestSimple::send()
{
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot send now");
    return request(true);
}

int HttpRequestSimple::send(Source source, Rewind rewind, const std::string& contentType, int64_t length,
                            ProgressCallback* progress, double weight)
{
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot send now");
    m_oBody.source = std::move(source);
    m_oBody.rewind = std::move(rewind);
    m_oBody.progress = progress;
    m_oBody.weight = weight;
    m_oBody.length = length;
    m_oBody.sent = 0;
    m_oBody.exception = nullptr;
    setBodyOptions(length, contentType, -1);
    return request(true);
}

int HttpRequestSimple::send(const std::string& body, const std::string& contentType, ProgressCallback* progress,
                            double weight)
{
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot send now");
    // The source keeps references, and the transfer may go on after send() has returned, so the
    // caller's string cannot be used directly. The state check comes first because a running
    // transfer may still be reading the old copy.
    m_strBodyCopy = body;
    m_nBodyPos = 0;
    setAuthorizationBody(body, contentType);
    return send(stringSource(m_strBodyCopy, m_nBodyPos), stringRewind(m_strBodyCopy, m_nBodyPos), contentType,
                static_cast<int64_t>(body.size()), progress, weight);
}

int HttpRequestSimple::perform()
{
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot send now");
    return request(false);
}

int HttpRequestSimple::perform(Sink sink, StatusCallback status, ProgressCallback* progress, double weight)
{
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot perform now");
    m_oResponse.sink = std::move(sink);
    m_oResponse.status = std::move(status);
    m_oResponse.progress = progress;
    m_oResponse.weight = weight;
    return request(false);
}

// Both callbacks hold a reference to response, which must outlive the transfer.
void HttpRequestSimple::installStringSink(std::string& response)
{
    m_oResponse.status = [this, &response](int, long length) {
        // A HEAD answer announces the length of the body a GET would get, and carries none.
        if (length > 0 && method() != "HEAD") {
            if (static_cast<size_t>(length) > MAX_BODY_SIZE)
                throw QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big");
            response.reserve(static_cast<size_t>(length));
        }
    };
    m_oResponse.sink = [&response](const void* data, size_t n) {
        // Checked for every piece as well, because the length may not be announced or may be lower
        // than what arrives.
        if (response.size() + n > MAX_BODY_SIZE)
            throw QOVError(QOVError::FILE_BAD_CONTENT, "Response body too big");
        response.append(static_cast<const char*>(data), n);
        return true;
    };
}

int HttpRequestSimple::perform(std::string& response, ProgressCallback* progress, double weight)
{
    // Emptied before the state check, so the caller's string is lost even when the call is
    // refused.
    response.clear();
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot perform now");
    installStringSink(response);
    m_oResponse.progress = progress;
    m_oResponse.weight = weight;
    return request(false);
}

int HttpRequestSimple::perform(Sink sink, StatusCallback status, Source source, Rewind rewind,
                               const std::string& contentType, int64_t length, ProgressCallback* progress,
                               double weight)
{
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot perform now");
    m_oResponse.sink = std::move(sink);
    m_oResponse.status = std::move(status);
    m_oResponse.progress = progress;
    // Upload and download share the progress: a weight of 1.0 gives 0.5 to each.
    m_oResponse.weight = weight * 0.5;
    m_oBody.source = std::move(source);
    m_oBody.rewind = std::move(rewind);
    m_oBody.progress = progress;
    m_oBody.weight = weight * 0.5;
    m_oBody.length = length;
    m_oBody.sent = 0;
    m_oBody.exception = nullptr;
    setBodyOptions(length, contentType, -1);
    return request(false);
}

int HttpRequestSimple::perform(std::string& response, Source source, Rewind rewind, const std::string& contentType,
                               int64_t length, ProgressCallback* progress, double weight)
{
    response.clear();
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot perform now");
    installStringSink(response);
    // The overload called next assigns m_oResponse.sink and status itself, so it is given copies
    // of the callbacks just installed.
    Sink sink = m_oResponse.sink;
    StatusCallback status = m_oResponse.status;
    return perform(sink, status, std::move(source), std::move(rewind), contentType, length, progress, weight);
}

int HttpRequestSimple::perform(std::string& response, const std::string& body, const std::string& contentType,
                               ProgressCallback* progress, double weight)
{
    response.clear();
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot perform now");
    m_strBodyCopy = body;
    m_nBodyPos = 0;
    setAuthorizationBody(body, contentType);
    return perform(response, stringSource(m_strBodyCopy, m_nBodyPos), stringRewind(m_strBodyCopy, m_nBodyPos),
                   contentType, static_cast<int64_t>(body.size()), progress, weight);
}

int HttpRequestSimple::perform(std::string& response, const ListPostData& parts, ProgressCallback* progress,
                               double weight)
{
    response.clear();
    if (m_nState != STATE_IDLE)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot perform now");
    // Both lambdas share ownership, so the body lives as long as either callback is kept. The
    // boundary in the content type must be the one the body writes between its parts.
    auto body = std::make_shared<MultipartBody>(m_pFactory, parts);
    m_strBoundary = body->boundary();
    return perform(
        response, [body](void* buf, size_t n) { return body->read(static_cast<char*>(buf), n); },
        [body](long offset) { return body->rewind(offset); }, "multipart/form-data; boundary=\"" + m_strBoundary + "\"",
        body->length(), progress, weight);
}

size_t HttpRequestSimple::read(void* destination, size_t n)
{
    bool waitedOut = false;
    return read(destination, n, 0, waitedOut);
}

// Serves buffered bytes first and drives the transfer only if the destination has room left. It
// may return fewer than n bytes, since it stops once something has arrived.
size_t HttpRequestSimple::read(void* destination, size_t n, int64_t waitNs, bool& waitedOut)
{
    waitedOut = false;
    if (m_nState == STATE_COMPLETE) {
        if (m_oResponse.buffer.empty())
            return 0;
        if (m_oResponse.sink)
            throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot read if callback is installed");
    } else if (m_nState == STATE_BODY) {
        if (m_oResponse.sink)
            throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot read if callback is installed");
    } else {
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot read now");
    }
    BodyBuffer& buf = m_oResponse.buffer;
    size_t copied = std::min(n, buf.size());
    // An empty buffer may have no storage at all, and memcpy from null is undefined.
    if (copied > 0) {
        memcpy(destination, buf.data(), copied);
        buf.consume(copied);
    }
    if (copied == n || m_nState == STATE_COMPLETE)
        return copied;
    // Completion is put off until the buffer is empty, so the remaining bytes can still be fetched
    // by later calls in STATE_BODY.
    if (m_bEnded) {
        // The transfer is over: the buffer was its last data, nothing to wait for.
        if (buf.empty())
            completeTransfer();
        return copied;
    }

    ResponseSide& r = m_oResponse;
    // Offers the unfilled rest of the destination to the receiving side, so that new bytes need
    // not pass through the buffer. The pointer is the caller's memory and is reset on every way
    // out, or a later step could write to it after this call.
    r.directTarget = static_cast<char*>(destination) + copied;
    r.directFilled = 0;
    r.directCapacity = n - copied;
    m_nIdleSteps = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = waitNs > 0 ? Clock::now() + std::chrono::nanoseconds(waitNs) : Clock::time_point::max();
    try {
        for (;;) {
            long stepMs = 1000;
            if (waitNs > 0) {
                // Rounded up and kept at 1 ms or more, so that the last fraction does not become a
                // busy loop: 0.3 ms left waits 1 ms, 2500 ms left waits 1000 and loops.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now()).count();
                stepMs = std::clamp<long>(static_cast<long>(left), 1, 1000);
            }
            int running = driveStep(stepMs);
            if (running && copied + r.directFilled > 0)
                break;
            if (running && Clock::now() >= giveUp) {
                waitedOut = true;
                break;
            }
            if (!running) {
                r.directTarget = nullptr;
                size_t total = copied + r.directFilled;
                // Bytes that did not fit the destination are still in the buffer; then completion
                // is left to the read that empties it.
                if (r.buffer.empty())
                    completeTransfer();
                return total;
            }
        }
    } catch (...) {
        r.directTarget = nullptr;
        throw;
    }
    size_t total = copied + r.directFilled;
    r.directTarget = nullptr;
    return total;
}

size_t HttpRequestSimple::bodyHere(size_t want, bool& ended)
{
    // This default holds when no body is being read. Otherwise it is replaced by m_bEnded below;
    // completion itself is left to read().
    ended = true;
    if (m_nState != STATE_BODY || m_oResponse.sink)
        return m_oResponse.buffer.size();
    BodyBuffer& buf = m_oResponse.buffer;
    // Each perform takes what the socket holds; it stops once a perform brings nothing, so a
    // call costs what came and never waits for more.
    while (!m_bEnded && buf.size() < want) {
        const size_t before = buf.size();
        int running = 0;
        if (resac::curl::multi_perform(m_pMulti, &running) != CURLM_OK)
            throw QOVError(QOVError::NET_NO_RESOURCE);
        m_bEnded = running == 0;
        if (buf.size() == before)
            break;
    }
    ended = m_bEnded;
    return buf.size();
}

void HttpRequestSimple::discardResponseBody()
{
    m_oResponse.buffer.clear();
    if (m_nState == STATE_COMPLETE)
        return;
    if (m_nState != STATE_ERROR_HEADERS && m_nState != STATE_BODY)
        throw QOVError(QOVError::INPUT_BAD_STATE, "Cannot read now");
    // Tells the receiving side to drop the body while it is driven to its end. It is reset on
    // failure too, or the next response would be dropped as well.
    m_oResponse.discard = true;
    m_nIdleSteps = 0;
    try {
        while (driveStep()) {
        }
    } catch (...) {
        m_oResponse.discard = false;
        throw;
    }
    m_oResponse.discard = false;
    completeTransfer();
}

void HttpRequestSimple::completeTransfer()
{
    int result = CURLE_OK;
    bool done = false;
    int left = 0;
    // The messages must be read before the handle is removed, because libcurl does not keep them
    // past that. The result is copied out for the same reason; without a message it stays
    // CURLE_OK.
    while (CURLMsg* msg = resac::curl::multi_info_read(m_pMulti, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_pCurl) {
            result = msg->data.result;
            done = true;
        }
    }
    // A second call on a completed transfer finds no message and leaves the handle and state
    // alone.
    if (done || m_nState != STATE_COMPLETE) {
        removeFromMulti();
        m_nState = STATE_COMPLETE;
    }
    HttpRequest::completeTransfer(result);
}

AutoHttpRequest::AutoHttpRequest(HttpRequestSimple& request, const URI& uri, const std::string& method,
                                 const URI& initiator, int line)
    : m_pRequest(&request)
{
    // Ends whatever the request was doing before the new values are set. The guard keeps a plain
    // pointer, so the request must outlive it.
    request.close();
    request.setURI(uri);
    if (!method.empty())
        request.setMethod(method);
    request.setInitiator(initiator, line);
}

// Dereferences the pointer at once, so it must not be null; ownership stays with the caller.
AutoHttpRequest::AutoHttpRequest(const std::unique_ptr<HttpRequestSimple>& request, const URI& uri,
                                 const std::string& method, const URI& initiator, int line)
    : AutoHttpRequest(*request, uri, method, initiator, line)
{
}

AutoHttpRequest::~AutoHttpRequest()
{
    // close() can throw when the handle cannot be removed, and an exception leaving a destructor
    // would end the program.
    try {
        m_pRequest->close();
    } catch (const std::exception&) {
    }
}
