// The asynchronous URL requests of document scripts (getURL, postURL): the request jobs, the
// per-document queue that runs them on the download pool (inline without one), the resource
// jobs polled each frame, and the conversion of every text result to UTF-8. The natives and
// the deliveries run on the player thread; `run` on a pool worker.
#pragma once

#include "device/resac/BackgroundFetch.h"
#include "device/resac/ContentType.h"
#include "device/resac/ResourceManager.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/QOVJob.h"
#include "utils/QOVMutex.h"
#include "utils/URI.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

class JSObject;
struct JSContext;
class ResAc;
class QOVThreadPool;

namespace svg {

class Container;
class ScriptRef;

// What a result text becomes in UTF-8: the charset parameter, else for XML types the
// declaration's encoding, else a byte-order mark, else UTF-8. `error` receives the converter's
// complaint and `produced` how far it got; false when the conversion failed (`out` unchanged).
bool decodeToUTF8(const std::string& bytes, const ContentType& type, std::string& out, std::string& charset,
                  std::string& error, size_t& produced);

class URLJob {
public:
    explicit URLJob(Container* document, ScriptRef* callback);
    virtual ~URLJob();
    URLJob(const URLJob&) = delete;
    URLJob& operator=(const URLJob&) = delete;

    virtual std::string getURIString() const = 0;
    virtual const char* getName() const = 0;
    // Adds the result's "content" (the default: the content text, or null).
    virtual bool defineResult(JSContext* cx, JSObject* result);

    // Content setting: the type, and the bytes converted to UTF-8.
    void setContent(const std::string& bytes, const ContentType& type);
    // Unroots the callback when its document still can, and forgets it.
    void dropCallback();

    Container* document;
    ScriptRef* callback;
    ContentType contentType;
    std::string content;
    bool success = false;
};

class URLRequest : public URLJob {
public:
    URLRequest(Container* document, ScriptRef* callback, URI uri, URI initiator, int32_t line);
    std::string getURIString() const override { return uri.toUserString(false); }
    virtual void run() = 0;

    URI uri;
    URI initiator;
    int32_t initiatorLine;
    std::shared_ptr<ResAc> resource;
    // Decided on the player thread: the document may read the device's own resources.
    bool trusted = true;
    // A failure the document's log hears of when the result is delivered (written by `run`).
    std::string alertText;
};

class GetURLRequest : public URLRequest {
public:
    using URLRequest::URLRequest;
    const char* getName() const override { return "getURL"; }
    void run() override;
};

class PostURLRequest : public URLRequest {
public:
    PostURLRequest(Container* document, ScriptRef* callback, URI uri, URI initiator, int32_t line, std::string body,
                   std::string type);
    const char* getName() const override { return "postURL"; }
    void run() override;

    std::string body;
    std::string requestType;
    size_t uploadPosition = 0;
};

class PropFindURLRequest : public URLRequest {
public:
    // depth: 0, 1, or 2 for infinity.
    PropFindURLRequest(Container* document, ScriptRef* callback, URI uri, URI initiator, int32_t line,
                       int32_t depth);
    const char* getName() const override { return "propFindURL"; }
    void run() override;
    bool defineResult(JSContext* cx, JSObject* result) override;

    int32_t depth;
    URI base; // what the answers' hrefs are made from
    ResourceManager::MapSrcProperties result;
};

class ResAcJob : public URLJob {
public:
    // At most this many jobs of one document wait for their first answer from one server
    // (README, Limits); one more is answered at once with success false, as the request queue's
    // 22nd is. Another server's jobs are not refused for it.
    static constexpr size_t kMaxWaiting = 21;
    // At most this many jobs of one document wait for their first answer, over all its servers
    // (README, Limits): what their accessors hold in memory stays bounded, four servers' worth.
    static constexpr size_t kMaxWaitingAll = 4 * kMaxWaiting;
    // At most this many of one document's fetches from one server run on the factory's background
    // threads at once (README, Limits); the others wait for one of them to end.
    static constexpr size_t kMaxFetching = 4;

    // What one frame's polls of a document's jobs have under way, over all of them.
    struct Load {
        struct OfServer {
            size_t waiting = 0;  // jobs waiting for their first answer
            size_t fetching = 0; // background fetches under way
        };
        std::map<URI::Origin, OfServer> servers;
        size_t waiting = 0;   // over all servers
        bool refused = false; // a job was answered at once this frame, past kMaxWaiting or kMaxWaitingAll
    };

    ResAcJob(Container* document, ScriptRef* callback, std::shared_ptr<ResAc> resource, bool track);
    ~ResAcJob() override;
    std::string getURIString() const override;
    const char* getName() const override { return "getURL"; }
    // One frame's poll; true when the job is finished. `delivered` tells whether a callback ran.
    // Never waits for the network: a get that would fetch from it (ResAc::leaveFetchToCopy) is
    // fetched and read on one of the factory's background threads, and adopted once whole.
    // `load` is kept up to date as the job starts and stops waiting and fetching.
    bool dispatch(const ClockValue& now, bool& delivered, Load& load);
    bool waitingFirst() const { return waiting; }
    bool fetching() const { return fetch != nullptr; }
    const URI::Origin& server() const { return m_server; }

    std::shared_ptr<ResAc> resource; // none: the preview RSS sample
    bool track;
    bool deliveredOnce = false;
    bool firstPoll = true;

private:
    // The job goes on waiting for its server: false (kept), or true once it was answered at once
    // with a failure, past kMaxWaiting or kMaxWaitingAll.
    bool wait(const ClockValue& now, bool& delivered, Load& load);
    void stopWaiting(Load& load);
    // Waiting from now on would pass kMaxWaiting or kMaxWaitingAll.
    bool full(Load& load) const
    {
        return !waiting && !deliveredOnce &&
               (load.servers[m_server].waiting >= kMaxWaiting || load.waiting >= kMaxWaitingAll);
    }

    URI::Origin m_server;                          // what the per-server bounds count it under
    bool waiting = false;                          // counted in Load::waiting
    bool due = false;                              // a get is due, held back until a fetch may start
    struct Read;                                   // what the background fetch read
    std::unique_ptr<resac::BackgroundFetch> fetch; // the network fetch under way, or none
    std::shared_ptr<Read> fetched;
};

class DOMAsyncJob : public QOVJob, public QOVMutex {
public:
    // At most this many requests wait; the next one is answered at once with success false.
    static constexpr size_t kMaxPending = 21;

    explicit DOMAsyncJob(QOVThreadPool* pool) : pool(pool) {}
    ~DOMAsyncJob() override;

    // Takes the request (the player thread).
    void queueRequest(URLRequest* request);
    void run() override;
    bool done() override;

    QOVThreadPool* pool;
    bool queued = false;
    bool deleted = false;
    std::deque<URLRequest*> pending;
    std::deque<URLRequest*> completed;
    URLRequest* current = nullptr;
};

// Delivers a job to its callback: a result object with "success", "content" and
// "contentType"; false when nothing could be called.
bool deliverURLJob(URLJob* job, const ClockValue& time, bool dropOnFailure);

// The 385-byte RSS sample the preview answers rss requests with.
extern const char* const kPreviewRSSSample;

} // namespace svg
