// The XMLHttpRequest and XMLHttpRequestUpload classes: open, headers, send with its body kinds,
// abort, timeout, the per-frame step and the container's set of requests in flight; the status,
// header and response getters.
#include "device/svglib/scripthost/XMLHttpRequest.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/cache/CacheManager2.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Buffers.h"
#include "device/svglib/script/internal/EventTargets.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/Initiator.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/Blob.h"
#include "device/svglib/scripthost/ByteBuffer.h"
#include "device/svglib/scripthost/internal/FormData.h"
#include "device/svglib/scripthost/XHRSendJob.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "utils/QOVThreadPool.h"
#include "utils/StringUtils.h"
#include "utils/XMLInput.h"
#include "utils/Unicode.h"

#include <glib.h>
#include <js/ArrayBuffer.h>
#include <js/JSON.h>
#include <js/experimental/TypedData.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace svg {

namespace {

// The private slot and these two fill the three slots that kXHRClass reserves, so a further cached
// value needs a larger count there. The text slot also holds arraybuffer, blob and json results;
// responseGet picks the slot by response type.
constexpr uint32_t kTextSlot = jsa::kPrivateSlot + 1;     // decoded text or non-document response
constexpr uint32_t kDocumentSlot = jsa::kPrivateSlot + 2; // document response

// Legacy DOMException codes, handed to throwDOMException by the script entry points below.
constexpr int32_t INVALID_STATE_ERR = 11;
constexpr int32_t SYNTAX_ERR = 12;
constexpr int32_t INVALID_ACCESS_ERR = 15;
constexpr int32_t SECURITY_ERR = 18;

// Handler properties that exist on both the request and its upload object. xhrConstruct defines
// them as null and adds onreadystatechange to the request alone, since the upload side has no
// ready state.
const char* const kHandlers[] = {"onloadstart", "onprogress", "onabort", "onerror",
                                 "onload",      "ontimeout",  "onloadend"};

// Folds ASCII letters only and ignores the locale, so header names, methods and charset names
// compare the same on any system. Bytes above 127 pass through unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string s)
{
    for (char& c : s)
        c = lower(c);
    return s;
}

bool equalsNoCase(const std::string& a, const char* b)
{
    return lowered(a) == lowered(b);
}

// The length test comes first, so a text shorter than the prefix is simply no match: "Sec" does
// not start with "Sec-", while "sec-x" does.
bool startsNoCase(const std::string& a, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return a.size() >= n && equalsNoCase(a.substr(0, n), prefix);
}

// --- classes ---------------------------------------------------------------------------------

void xhr_finalize(JS::GCContext*, JSObject* object);
void xhr_trace(JSTracer* tracer, JSObject* object);
void upload_trace(JSTracer* tracer, JSObject* object);

const JSClassOps kXHROps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, xhr_finalize, nullptr, nullptr,
                            xhr_trace};
// Foreground finalization keeps xhr_finalize on the script's own thread. It has to run there
// because it touches the upload object and deletes a native request that may still have a transfer
// going.
const JSClass kXHRClass = {"XMLHttpRequest", JSCLASS_HAS_RESERVED_SLOTS(3) | JSCLASS_FOREGROUND_FINALIZE, &kXHROps,
                           nullptr, nullptr, nullptr};
const JSClassOps kUploadOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, upload_trace};
// The single slot holds the private pointer, which is the same XMLHttpRequest the main object
// points to. The upload object does not own it, so this class has no finalizer.
const JSClass kUploadClass = {"XMLHttpRequestUpload", JSCLASS_HAS_RESERVED_SLOTS(1), &kUploadOps,
                              nullptr,                nullptr,                      nullptr};

// Null when `this` is no object, and also once deleteXMLHttpJobs has cleared the private pointer
// of a request whose document closed. Every script entry point has to cope with null, since the
// script can keep the object longer than the native request.
XMLHttpRequest* requestOf(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? jsa::privateOf<XMLHttpRequest>(&args.thisv().toObject(), &kXHRClass) : nullptr;
}

EventTarget* requestTarget(JSObject* object)
{
    return jsa::privateOf<XMLHttpRequest>(object, &kXHRClass);
}

// The upload object's private is the whole request, so the event target is that request's `upload`
// member. The null test must come before the member's address is taken, or a detached object would
// yield a bogus non-null target.
EventTarget* uploadTarget(JSObject* object)
{
    auto* request = jsa::privateOf<XMLHttpRequest>(object, &kUploadClass);
    return request ? &request->upload : nullptr;
}

// The request object owns the native request. The upload object may outlive it, so its pointer to
// the request is cleared before the delete; otherwise a later trace or listener call through the
// upload object would reach freed memory. Deleting the request also drops its job.
void xhr_finalize(JS::GCContext*, JSObject* object)
{
    auto* request = jsa::privateOf<XMLHttpRequest>(object);
    if (!request)
        return;
    if (JSObject* upload = jsa::refObject(request->upload.jsObject))
        jsa::setPrivate(upload, nullptr);
    delete request;
}

// Traces the listeners of both targets, because the upload target is a member of the request.
// upload_trace covers the case where the script holds only the upload object.
void xhr_trace(JSTracer* tracer, JSObject* object)
{
    if (auto* request = jsa::privateOf<XMLHttpRequest>(object)) {
        request->EventTarget::trace(tracer);
        request->upload.trace(tracer);
    }
}

void upload_trace(JSTracer* tracer, JSObject* object)
{
    if (auto* request = jsa::privateOf<XMLHttpRequest>(object))
        request->upload.trace(tracer);
}

// Forgets both cached responses, for open and abort, where the old answer as a whole is void.
// While bytes are still arriving clearTextSlot is enough, since the document slot is filled only
// at DONE.
void clearSlots(XMLHttpRequest* request)
{
    if (JSObject* object = jsa::refObject(request->jsObject)) {
        JS::SetReservedSlot(object, kTextSlot, JS::UndefinedValue());
        JS::SetReservedSlot(object, kDocumentSlot, JS::UndefinedValue());
    }
}

void clearTextSlot(XMLHttpRequest* request)
{
    if (JSObject* object = jsa::refObject(request->jsObject))
        JS::SetReservedSlot(object, kTextSlot, JS::UndefinedValue());
}

// Handler property first, then the listeners.
bool dispatch(JSContext* cx, Container* container, Event* event, EventTarget* target, ScriptRef* targetObject)
{
    // The result tells whether any script ran for the event, which the per-frame step passes up to
    // the container. The handler property needs a live context and object; the listeners are
    // offered the event either way.
    bool ran = false;
    JSObject* object = jsa::refObject(targetObject);
    if (cx && object && container) {
        JS::RootedObject self(cx, object);
        JSAutoRealm realm(cx, self);
        JS::RootedValue handler(cx);
        // The property name is built as "on" plus the event's name, so it has to match the names
        // xhrConstruct defines. It is looked up at each dispatch, which lets a script replace its
        // handler between two events.
        const std::string name = std::string("on") + Event::getEventName(event->type());
        if (JS_GetProperty(cx, self, name.c_str(), &handler) && handler.isObject() &&
            JS::IsCallable(&handler.toObject())) {
            JS::RootedValue eventValue(cx, JS::ObjectOrNullValue(getEventObject(cx, container, event)));
            JS_ClearPendingException(cx);
            if (!eventValue.isNull()) {
                JS::RootedValueArray<1> args(cx);
                args[0].set(eventValue);
                JS::RootedValue selfValue(cx, JS::ObjectValue(*self));
                JS::RootedValue rval(cx);
                jsa::callInDocument(cx, container, event->time(), handler, selfValue, args, &rval);
                ran = true;
            }
        }
        // Looking the property up can run a script getter that throws. The exception ends here, so
        // it cannot leak into the listeners or into the script call that led to this dispatch.
        JS_ClearPendingException(cx);
    }
    ran |= Container::trigAll(target, event);
    return ran;
}

} // namespace

// --- the native request ----------------------------------------------------------------------

XMLHttpRequest::~XMLHttpRequest()
{
    // A destructor that lets an exception out ends the process, and dropping the job takes locks
    // that may throw, so whatever comes up is swallowed.
    try {
        dropJob();
    } catch (...) {
    }
    upload.clear();
    EventTarget::clear();
}

// The member is cleared before the job is given up, so nothing can reach the job through this
// request afterwards. A started job goes through abort, which settles with the worker who destroys
// it; after that call the pointer may already dangle.
void XMLHttpRequest::dropJob()
{
    XHRSendJob* j = job;
    job = nullptr;
    if (!j)
        return;
    if (jobStarted) {
        j->abort();
    } else {
        // Never handed to a worker: nobody else will ever touch it.
        delete j;
    }
    jobStarted = false;
}

// Ends the current transfer without any event. The raised generation is how code further up the
// stack learns of it: each caller that fires an event compares the number it saved with the
// current one and stops if they differ.
void XMLHttpRequest::terminate(JSContext*)
{
    ++generation;
    dropJob();
    clearSlots(this);
}

// Separates two cases that both give a null pool. Without a cache manager, xhrSend runs the job on
// the spot; with a manager that has no pool, it returns without starting the job.
QOVThreadPool* XMLHttpRequest::poolOf(ResourceFactory* factory, bool& hasManager)
{
    CacheManager2* manager = factory ? factory->cacheManager() : nullptr;
    hasManager = manager != nullptr;
    return manager ? manager->downloadPool() : nullptr;
}

// The state is set before the event goes out, so a handler reading readyState sees the new value.
// The handler may call open or abort, so callers must compare the generation before they touch the
// job again.
bool XMLHttpRequest::changeReadyState(JSContext* cx, ReadyState state, Container* container, const ClockValue& time)
{
    readyState = state;
    Event event(Event::READYSTATECHANGE, time, this);
    return dispatch(cx, container, &event, this, jsObject);
}

bool XMLHttpRequest::fireProgressEvent(JSContext* cx, Event::Type type, Container* container, const ClockValue& time)
{
    if (!cx)
        return false;
    bool computable = false;
    int64_t loaded = 0, total = 0;
    if (job) {
        // The counts are copied and the lock is released before any handler runs. A handler may
        // call abort, which can destroy the job, and the lock must not be held on a job that is
        // going away.
        std::lock_guard<QOVMutex> hold(*job);
        loaded = job->responseLength;
        // 0xFFFFFFFF is the job's initial expected length and stands for "unknown". The event then
        // reports lengthComputable false and a total of 0, while the loaded count is still right.
        if (job->expectedLength != 0xFFFFFFFF) {
            computable = true;
            total = job->expectedLength;
        }
    }
    ProgressEvent event(type, time, this, computable, loaded, total);
    return dispatch(cx, container, &event, this, jsObject);
}

bool XMLHttpRequest::fireUploadProgressEvent(JSContext* cx, Event::Type type, Container* container,
                                             const ClockValue& time)
{
    if (!cx)
        return false;
    bool computable = false;
    int64_t loaded = 0, total = 0;
    if (job) {
        std::lock_guard<QOVMutex> hold(*job);
        // The size of the request body is known before sending, so upload progress is computable
        // whenever a job exists. Once the job is dropped, as in abort, the event carries zeros.
        computable = true;
        loaded = job->uploadedBytes;
        total = job->requestBodyLength;
    }
    ProgressEvent event(type, time, &upload, computable, loaded, total);
    return dispatch(cx, container, &event, &upload, upload.jsObject);
}

// The limit runs from the start time xhrSend stored, not from open. A timeout of 0 means none, and
// a start or current time of 0, as when there is no root, never times out.
bool XMLHttpRequest::timedOut(Container* container) const
{
    if (timeout == 0 || !job)
        return false;
    TopLevel* root = container ? container->topLevel() : nullptr;
    const int64_t now = root ? root->wallClock().count() : 0;
    int64_t start;
    {
        std::lock_guard<QOVMutex> hold(*job);
        start = job->startTime;
    }
    // The timeout is in milliseconds and the clock in nanoseconds. With a timeout of 1500 and a
    // start at 2000000000, the limit is 3500000000 and only a later time counts as expired.
    // Widening to 64 bits first matters, as 1500 times 1000000 already fills a third of the 32-bit
    // range.
    const int64_t limit = start + static_cast<int64_t>(timeout) * 1000000;
    return now > 0 && start > 0 && limit > 0 && now > limit;
}

// The shared end for errors and timeouts: `event` is ERROR or TIMEOUT and is fired between
// PROGRESS and LOADEND, first for the upload if that was still open, then for the request. `gen`
// is the caller's generation; as soon as it no longer matches, a handler has taken the request
// over and the rest is skipped.
void XMLHttpRequest::failureSteps(JSContext* cx, Container* container, const ClockValue& now, Event::Type event,
                                  bool& fired, uint32_t gen)
{
    if (job && job->isHTTP() && event == Event::ERROR) {
        std::string message;
        {
            std::lock_guard<QOVMutex> hold(*job);
            message = job->errorMessage;
        }
        networkAlert(container, uploadComplete ? strfmt("XHR error while doing a %s on URI \"%s\": %s",
                                                        job->method.c_str(), job->uri.toUserString(false).c_str(),
                                                        message.c_str())
                                               : strfmt("XHR error during upload for method %s on URI \"%s\": %s",
                                                        job->method.c_str(), job->uri.toUserString(false).c_str(),
                                                        message.c_str()));
    }
    // Remembered so that the job is dropped at the end only if it is still the same one. It has to
    // live through the events, because they read their byte counts from it.
    XHRSendJob* failed = job;
    // Set before the first event, so that handlers already read status 0, no headers and an empty
    // or null response although the job still exists.
    errorFlag = true;
    clearTextSlot(this);
    fired |= changeReadyState(cx, DONE, container, now);
    if (generation != gen)
        return;
    if (!uploadComplete) {
        // Marked complete before the events, so that an abort called from one of these handlers
        // does not announce the end of the upload a second time.
        uploadComplete = true;
        for (Event::Type t : {Event::PROGRESS, event, Event::LOADEND}) {
            fired |= fireUploadProgressEvent(cx, t, container, now);
            if (generation != gen)
                return;
        }
    }
    for (Event::Type t : {Event::PROGRESS, event, Event::LOADEND}) {
        fired |= fireProgressEvent(cx, t, container, now);
        if (generation != gen)
            return;
    }
    if (job == failed)
        dropJob();
}

// Moves the request forward from what the worker has reached, once per frame on the player thread.
// Each pass takes a fresh snapshot of the job and fires at most one state change, then loops. A
// small answer that is already Done thus walks from OPENED through HEADERS_RECEIVED and LOADING to
// DONE in one call, and scripts still see every state.
void XMLHttpRequest::check(Container* container, const ClockValue& now, bool& fired)
{
    if (!job)
        return;
    JSContext* cx = container ? container->scriptContextOf() : nullptr;
    const uint32_t gen = generation;
    for (;;) {
        // Tested on each pass because the handlers of the previous one may have aborted, reopened
        // or closed the document. With a changed generation the job pointer may belong to a
        // different transfer, or to none.
        if (!job || generation != gen)
            return;
        XHRSendJob::State state;
        bool uploaded, newData;
        uint32_t received;
        {
            std::lock_guard<QOVMutex> hold(*job);
            state = job->state;
            uploaded = job->uploadProgressed;
            newData = job->newData;
            received = job->responseLength;
        }
        switch (readyState) {
        case OPENED:
            if (!uploadComplete && uploaded) {
                fired |= fireUploadProgressEvent(cx, Event::PROGRESS, container, now);
                if (generation != gen)
                    return;
            }
            if (state == XHRSendJob::HeadersReceived || state == XHRSendJob::Done) {
                // Response headers mean that the body has been sent, so the upload's closing
                // events come before the request leaves OPENED. A request without a body has the
                // flag set from xhrSend and skips them.
                if (!uploadComplete) {
                    uploadComplete = true;
                    for (Event::Type t : {Event::PROGRESS, Event::LOAD, Event::LOADEND}) {
                        fired |= fireUploadProgressEvent(cx, t, container, now);
                        if (generation != gen)
                            return;
                    }
                }
                fired |= changeReadyState(cx, HEADERS_RECEIVED, container, now);
                continue;
            }
            if (state == XHRSendJob::Failed)
                return failureSteps(cx, container, now, Event::ERROR, fired, gen);
            break;
        case HEADERS_RECEIVED:
            // LOADING starts with the first body byte or, for an empty body, with the end of the
            // transfer. Without the Done test an empty answer would wait here until it timed out.
            if (state == XHRSendJob::Done || received > 0) {
                fired |= changeReadyState(cx, LOADING, container, now);
                continue;
            }
            if (state == XHRSendJob::Failed)
                return failureSteps(cx, container, now, Event::ERROR, fired, gen);
            break;
        case LOADING:
            if (state == XHRSendJob::Done) {
                if (job->useCredentials && job->isHTTP() && (job->status < 200 || job->status > 299))
                    networkAlert(container, strfmt("XHR error status reported for %s on URI \"%s\": %d %s",
                                                   job->method.c_str(), job->uri.toUserString(false).c_str(),
                                                   job->status, job->statusText.c_str()));
                // Drops text decoded while the body was still partial, so that the handlers of the
                // DONE change decode the complete answer.
                clearTextSlot(this);
                fired |= changeReadyState(cx, DONE, container, now);
                for (Event::Type t : {Event::PROGRESS, Event::LOAD, Event::LOADEND}) {
                    // Tested at the top of the loop, so it covers both the state change above and
                    // each event before the next. Nothing follows the last event, so that one
                    // needs no test.
                    if (generation != gen)
                        return;
                    fired |= fireProgressEvent(cx, t, container, now);
                }
                return;
            }
            if (state == XHRSendJob::HeadersReceived && newData) {
                {
                    std::lock_guard<QOVMutex> hold(*job);
                    // Reset before the event is fired. Bytes that arrive while the handlers run
                    // set the flag again and are reported in the next frame; a reset afterwards
                    // would lose them.
                    job->newData = false;
                }
                clearTextSlot(this);
                fired |= fireProgressEvent(cx, Event::PROGRESS, container, now);
                if (generation != gen)
                    return;
            } else if (state == XHRSendJob::Failed) {
                return failureSteps(cx, container, now, Event::ERROR, fired, gen);
            }
            break;
        default:
            return;
        }
        // The timeout test.
        if (!timedOut(container))
            return;
        if (job->isHTTP())
            networkAlert(container, uploadComplete
                                        ? strfmt("XHR timeout after %ums while doing a %s on URI \"%s\"",
                                                 static_cast<unsigned>(timeout), job->method.c_str(),
                                                 job->uri.toUserString(false).c_str())
                                        : strfmt("XHR timeout after %ums during upload for method %s on URI \"%s\"",
                                                 static_cast<unsigned>(timeout), job->method.c_str(),
                                                 job->uri.toUserString(false).c_str()));
        return failureSteps(cx, container, now, Event::TIMEOUT, fired, gen);
    }
}

// --- container side --------------------------------------------------------------------------

namespace {

// Requests a handler's close of their document gave up while their per-frame step still runs:
// freed when the container's dispatch ends, never under the step.
struct Dispatching {
    Container* container;
    std::vector<XMLHttpRequest*> given;
};
thread_local std::vector<Dispatching> t_dispatching;

// The pointer leads into the vector and is good only until an entry is added or removed, so
// callers use it at once and do not keep it.
Dispatching* dispatchingOf(Container* container)
{
    for (Dispatching& d : t_dispatching)
        if (d.container == container)
            return &d;
    return nullptr;
}

} // namespace

// Steps every request in flight and retires those that are finished. Handlers run inside the loop
// and may add requests, or close the document and empty the set, so the iterator cannot be trusted
// after check until the request is found in the set again.
bool Container::dispatchXMLHttpJobs(const ClockValue& now)
{
    bool any = false;
    JSContext* cx = scriptContextOf();
    t_dispatching.push_back(Dispatching{this, {}});
    for (auto it = m_setXMLHttpRequests.begin(); it != m_setXMLHttpRequests.end();) {
        XMLHttpRequest* request = *it;
        bool fired = false;
        request->check(this, now, fired);
        any |= fired;
        // A handler may have closed the document meanwhile.
        if (m_setXMLHttpRequests.find(request) == m_setXMLHttpRequests.end()) {
            // The element behind the iterator is gone, so the walk resumes at the next greater
            // pointer in whatever the set now holds. Only the pointer's value is compared, and
            // after a close the set is usually empty, which ends the loop.
            it = m_setXMLHttpRequests.upper_bound(request);
            continue;
        }
        // DONE is the normal end; OPENED without the send flag means that a handler reopened the
        // request and has not sent it again. Leaving the set gives back the root taken in xhrSend,
        // so the object becomes collectable once the script lets go of it.
        if (request->readyState == XMLHttpRequest::DONE ||
            (request->readyState == XMLHttpRequest::OPENED && !request->sendFlag)) {
            it = m_setXMLHttpRequests.erase(it);
            if (cx)
                jsa::unrootRef(request->jsObject);
            continue;
        }
        ++it;
    }
    std::vector<XMLHttpRequest*> given;
    // The entry is searched for by container rather than popped from the end, since a handler may
    // have led to the dispatch of another container. The parked requests are moved out and the
    // entry removed before anything is deleted.
    for (auto d = t_dispatching.begin(); d != t_dispatching.end(); ++d)
        if (d->container == this) {
            given.swap(d->given);
            t_dispatching.erase(d);
            break;
        }
    for (XMLHttpRequest* request : given)
        delete request;
    return any;
}

// Frees all requests of a closing document while their script objects may live on. Those objects
// lose their private pointer first, so the finalizer does not delete a request twice and later
// script calls find null.
void Container::deleteXMLHttpJobs(JSContext* cx)
{
    std::set<XMLHttpRequest*> requests;
    // The member set is emptied before any request is touched. A dispatch loop further up the
    // stack then no longer finds its request and knows that the document was closed.
    requests.swap(m_setXMLHttpRequests);
    for (XMLHttpRequest* request : requests) {
        JSObject* object = jsa::refObject(request->jsObject);
        JSObject* upload = jsa::refObject(request->upload.jsObject);
        if (object)
            jsa::setPrivate(object, nullptr);
        if (upload)
            jsa::setPrivate(upload, nullptr);
        request->upload.container = nullptr;
        ++request->generation; // a step under way stops at its next dispatch
        if (cx)
            jsa::unrootRef(request->jsObject);
        // Without a context the objects stay; the request is still freed (its job aborted).
        if (Dispatching* d = dispatchingOf(this))
            d->given.push_back(request);
        else
            delete request;
    }
}

// --- script face -----------------------------------------------------------------------------

namespace {

// Builds the native request with its two script objects. If the prototype or the object is
// missing, the script gets null and no exception.
bool xhrConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    ScriptRuntime* runtime = currentRuntime();
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_XHR_PROTO) : nullptr);
    JS::RootedObject uploadProto(cx, runtime ? runtime->slot(SLOT_XHRUPLOAD_PROTO) : nullptr);
    JS::RootedObject object(cx, proto ? jsa::newObject(cx, &kXHRClass, proto) : nullptr);
    if (!object) {
        JS_ClearPendingException(cx);
        args.rval().setNull();
        return true;
    }
    JS::SetReservedSlot(object, kTextSlot, JS::UndefinedValue());
    JS::SetReservedSlot(object, kDocumentSlot, JS::UndefinedValue());
    auto* request = new XMLHttpRequest();
    request->jsObject = jsa::refForNew(cx, object);
    // From here on the script object owns the request and its finalizer deletes it. The slots were
    // set to undefined above because the getters take undefined to mean "not made yet".
    jsa::setPrivate(object, request);
    if (args.length() > 0 && args[0].isObject()) {
        JS::RootedObject options(cx, &args[0].toObject());
        JS::RootedValue anon(cx);
        // Reads the constructor option {anon: true}. Such a request hands the flag to its job in
        // xhrOpen and refuses a later change of withCredentials.
        if (JS_GetProperty(cx, options, "anon", &anon))
            request->anonymous = JS::ToBoolean(anon);
        JS_ClearPendingException(cx);
    }
    JS::RootedObject upload(cx, uploadProto ? jsa::newObject(cx, &kUploadClass, uploadProto) : nullptr);
    if (upload) {
        jsa::setPrivate(upload, request);
        request->upload.jsObject = jsa::refForNew(cx, upload);
        for (const char* name : kHandlers)
            JS_DefineProperty(cx, upload, name, JS::NullHandleValue, JSPROP_PERMANENT);
        JS_DefineProperty(cx, object, "upload", upload, JSPROP_READONLY | JSPROP_PERMANENT);
    }
    // These are plain data properties, so the native side keeps no copy of a handler; dispatch
    // looks them up by name. They are permanent but writable: a script can assign to them, not
    // delete them.
    for (const char* name : kHandlers)
        JS_DefineProperty(cx, object, name, JS::NullHandleValue, JSPROP_PERMANENT);
    JS_DefineProperty(cx, object, "onreadystatechange", JS::NullHandleValue, JSPROP_PERMANENT);
    JS_ClearPendingException(cx);
    args.rval().setObject(*object);
    return true;
}

// False both for a missing argument and for a failed conversion. The conversion's exception is
// cleared so that the caller can throw its own DOM error or go on without the value.
bool toUTF8Arg(JSContext* cx, const JS::CallArgs& args, unsigned i, std::string& out)
{
    if (args.length() <= i)
        return false;
    if (!jsa::toUTF8(cx, args[i], out)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return true;
}

std::string percentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs both hex digits within the text; anything else stays as written. "a%40b"
        // becomes "a@b", while "100%" and "%4" come out unchanged. The checks also keep std::stoi
        // from throwing on bad digits.
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An origin as the Origin header and Access-Control-Allow-Origin write it: no trailing slash.
std::string originText(const URI& uri)
{
    std::string text = uri.getOrigin().toString();
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// Checks method and URL, settles credentials and policy, then replaces any earlier transfer with a
// new job that has not started. Nothing is sent here. Headers set afterwards go straight into the
// job, which is why it must exist before send.
bool xhrOpen(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    std::string method, url;
    if (!toUTF8Arg(cx, args, 0, method) || !toUTF8Arg(cx, args, 1, url))
        return throwDOMException(cx, SYNTAX_ERR);
    XMLHttpRequest* request = requestOf(args);
    if (!validateToken(method.c_str()))
        return throwDOMException(cx, SYNTAX_ERR);
    if (equalsNoCase(method, "CONNECT") || equalsNoCase(method, "TRACE") || equalsNoCase(method, "TRACK"))
        return throwDOMException(cx, SECURITY_ERR);
    // The common methods are brought to upper case, so "get" becomes "GET"; others keep the
    // script's spelling. xhrSend relies on this when it compares with "GET" and "HEAD" to decide
    // whether a body may go along.
    for (const char* known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"})
        if (equalsNoCase(method, known))
            method = known;
    // An explicit false asks for a synchronous request, which is refused because the answer is
    // delivered by the per-frame step. A missing argument means asynchronous.
    if (args.length() > 2 && !JS::ToBoolean(args[2]))
        return throwDOMException(cx, INVALID_ACCESS_ERR);
    Container* container = ms_cx.container;
    if (!request || !container)
        return throwDOMException(cx, SYNTAX_ERR);
    const std::shared_ptr<ResAc>& document = container->resource();
    URI uri = URI::fromString(url);
    if (uri.getScheme().empty() && document &&
        (uri.getPath().hasSegments() || uri.getPath().isDirectory()))
        uri.resolve(document->baseURI());
    uri.setFragment(std::string());
    const std::string scheme = uri.getScheme();
    // Only http and https need a host name; data, qov and project addresses pass without one. A
    // relative address that could not be resolved still has an empty scheme and ends here too.
    if ((scheme != "data" && scheme != "http" && scheme != "https" && scheme != "qov" && scheme != "project") ||
        (scheme != "data" && uri.getHostName().empty() && scheme != "project" && scheme != "qov"))
        return throwDOMException(cx, SYNTAX_ERR);
    if ((scheme == "http" || scheme == "https") && uri.getHostName().empty())
        return throwDOMException(cx, SYNTAX_ERR);
    RequestPolicy policy;
    policy.trusted = container->isTrusted();
    if (!policy.trusted && (scheme == "qov" || scheme == "project")) {
        // The device's own resources are for its own documents.
        networkAlert(container, "XHR to \"" + uri.toUserString(false) + "\" refused: the document " +
                                    container->resourceUserString() + " may not read the device's resources");
        return throwDOMException(cx, SECURITY_ERR);
    }
    std::string user, password;
    if (!uri.getUserInfo().empty()) {
        if (scheme != "http" && scheme != "https")
            return throwDOMException(cx, SYNTAX_ERR);
        ResourceFactory* factory = document ? document->factory() : nullptr;
        // If the factory has credentials of its own for this address, the user info stays in the
        // URI. Otherwise it is split at the first colon, decoded and taken out of the URI:
        // "user:p%40ss" gives the user "user" and the password "p@ss". Without a colon the whole
        // text is the user name.
        if (!factory || !factory->hasAutoCredentials(uri)) {
            const std::string info = uri.getUserInfo();
            const size_t colon = info.find(':');
            user = percentDecode(info.substr(0, colon));
            if (colon != std::string::npos)
                password = percentDecode(info.substr(colon + 1));
            uri.setUserInfo(std::string());
        }
    }
    std::string text;
    // Explicit user and password arguments win over those in the URL. Null or undefined leaves the
    // URL's values, and each of the two is decided separately.
    if (args.length() > 3 && !args[3].isNullOrUndefined() && toUTF8Arg(cx, args, 3, text))
        user = text;
    if (args.length() > 4 && !args[4].isNullOrUndefined() && toUTF8Arg(cx, args, 4, text))
        password = text;
    // The earlier transfer ends only now that method and URL have passed. An open that throws
    // further up leaves a running request as it was.
    request->terminate(cx);
    URI initiator;
    int32_t line = -1;
    getInitiator(cx, container, initiator, line);
    // Only untrusted documents get an origin and the cross-origin test; for a trusted one the
    // policy keeps its defaults and no such limits apply. A document whose own scheme is not http
    // or https speaks as the origin "null".
    if (!policy.trusted && document) {
        const URI& base = document->baseURI();
        const std::string& docScheme = base.getScheme();
        policy.origin = (docScheme == "http" || docScheme == "https") ? originText(base) : "null";
        policy.crossOrigin = !(base.getOrigin() == uri.getOrigin());
        policy.withCredentials = request->withCredentials;
    }
    ResourceFactory* factory = document ? document->factory() : nullptr;
    XHRSendJob* job = XHRSendJob::create(factory, document, method, uri, user, password, request->anonymous,
                                         initiator, line, policy);
    if (!job)
        return throwDOMException(cx, SYNTAX_ERR);
    request->job = job;
    // Until send hands the job over, this request is its sole owner and dropJob deletes it
    // directly. The flag decides between that and abort, so it must follow the job exactly.
    request->jobStarted = false;
    request->upload.container = container;
    request->sendFlag = false;
    request->changeReadyState(cx, XMLHttpRequest::OPENED, container, ms_cx.time);
    return true;
}

// Header names that the transport sets itself or that scripts may not forge, plus three reserved
// prefixes. The comparison ignores case, so "host" and "SEC-Any" are caught as well.
bool isHeaderForbidden(const std::string& name)
{
    static const char* const kNames[] = {"Accept-Charset",
                                         "Accept-Encoding",
                                         "Access-Control-Request-Headers",
                                         "Access-Control-Request-Method",
                                         "Connection",
                                         "Content-Length",
                                         "Cookie",
                                         "Cookie2",
                                         "Date",
                                         "DNT",
                                         "Expect",
                                         "Host",
                                         "Keep-Alive",
                                         "Origin",
                                         "Referer",
                                         "TE",
                                         "Trailer",
                                         "Transfer-Encoding",
                                         "Upgrade",
                                         "User-Agent",
                                         "Via"};
    for (const char* n : kNames)
        if (equalsNoCase(name, n))
            return true;
    return startsNoCase(name, "Proxy-") || startsNoCase(name, "Sec-") || startsNoCase(name, "X-morvanel-");
}

bool xhrSetRequestHeader(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    XMLHttpRequest* request = requestOf(args);
    if (!request || request->readyState != XMLHttpRequest::OPENED || request->sendFlag || !request->job)
        return throwDOMException(cx, INVALID_STATE_ERR);
    std::string name, value;
    if (!toUTF8Arg(cx, args, 0, name) || !toUTF8Arg(cx, args, 1, value))
        return throwDOMException(cx, SYNTAX_ERR);
    if (!validateToken(name.c_str()) || !validateFieldValue(value.c_str()))
        return throwDOMException(cx, SYNTAX_ERR);
    // Forbidden names are ignored without an exception. One of them is a switch rather than a
    // header: it is consumed here and never added to the request, and only the exact value
    // "disable" turns useCredentials off.
    if (isHeaderForbidden(name)) {
        if (equalsNoCase(name, "X-morvanel-use-credentials"))
            request->job->useCredentials = value != "disable";
        return true;
    }
    HttpHeaderMap& headers = request->job->requestHeaders;
    // Setting a name again, in any case, extends the value instead of replacing it: "Accept" with
    // "a" and then "accept" with "b" gives "a, b".
    auto it = headers.find(to_ci(name));
    if (it == headers.end())
        headers.emplace(to_ci(name), value);
    else
        it->second += ", " + value;
    return true;
}

// False means that the object is no XML document, and xhrSend then tries the next kind of body. A
// document without a root element still counts and yields the declaration alone.
bool documentBody(JSContext* cx, JS::HandleObject object, ByteBuffer& body)
{
    XMLDocument* document = getXMLDocument(cx, object, nullptr);
    JS_ClearPendingException(cx);
    if (!document)
        return false;
    const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    body.append(declaration, std::strlen(declaration));
    if (XMLElement* root = document->documentElement())
        body.appendElement(root, true);
    return true;
}

// Replaces the value of every ";charset=" parameter with UTF-8.
std::string forceUTF8Charset(const std::string& value)
{
    std::string out;
    size_t i = 0;
    while (i < value.size()) {
        // The nine characters of ";charset=" are copied as the script wrote them, then the old
        // value is skipped up to the next semicolon. "text/plain;charset=latin1;x=1" becomes
        // "text/plain;charset=UTF-8;x=1".
        if (value[i] == ';' && startsNoCase(value.substr(i + 1), "charset=")) {
            out += value.substr(i, 9) + "UTF-8";
            i += 9;
            while (i < value.size() && value[i] != ';')
                ++i;
            continue;
        }
        out += value[i++];
    }
    return out;
}

// Turns the argument into bytes, fixes the content type, announces the start and hands the job to
// a worker. Results do not come from here: the container's per-frame dispatch picks them up, even
// when the job has already finished.
bool xhrSend(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    XMLHttpRequest* request = requestOf(args);
    Container* container = ms_cx.container;
    if (!request || request->readyState != XMLHttpRequest::OPENED || request->sendFlag || !request->job ||
        !container)
        return throwDOMException(cx, INVALID_STATE_ERR);
    request->errorFlag = false;
    request->uploadComplete = false;
    XHRSendJob* job = request->job;
    char* body = nullptr;
    uint32_t length = 0;
    std::string contentType;
    bool textual = false;
    // GET and HEAD drop the argument silently. For the others the order of the tests matters:
    // document, Blob, FormData and array view are recognised first, and whatever is left over is
    // converted to a string.
    if (job->method != "GET" && job->method != "HEAD" && args.length() > 0 && !args[0].isNullOrUndefined()) {
        JS::RootedValue value(cx, args[0]);
        ByteBuffer buffer;
        bool done = false;
        if (value.isObject()) {
            JS::RootedObject object(cx, &value.toObject());
            if (documentBody(cx, object, buffer)) {
                contentType = "application/xml;charset=UTF-8";
                textual = true;
                done = true;
            } else if (Blob* blob = blobOfObject(object)) {
                if (blob->size() > 0)
                    buffer.append(reinterpret_cast<const char*>(blob->data()), static_cast<size_t>(blob->size()));
                contentType = blob->type();
                done = true;
            } else if (FormData* form = formDataOfObject(object)) {
                const std::string boundary = form->chooseBoundary(cx);
                uint32_t n = 0;
                if (char* bytes = form->encodeMultipart(cx, boundary.c_str(), n)) {
                    buffer.append(bytes, n);
                    std::free(bytes);
                }
                contentType = "multipart/form-data; boundary=" + boundary;
                done = true;
            } else {
                JSObject* unwrapped = js::CheckedUnwrapStatic(object);
                if (unwrapped && JS_IsArrayBufferViewObject(unwrapped)) {
                    bool shared = false;
                    // The data pointer leads into memory the collector may move, so the bytes are
                    // copied into the buffer inside this scope, with nothing in between that could
                    // trigger a collection.
                    JS::AutoCheckCannotGC nogc;
                    const size_t n = JS_GetArrayBufferViewByteLength(unwrapped);
                    const char* data = static_cast<const char*>(JS_GetArrayBufferViewData(unwrapped, &shared, nogc));
                    if (data && n > 0 && n <= 0xFFFFFFFFu)
                        buffer.append(data, n);
                    done = true;
                }
            }
        }
        if (!done) {
            JS::RootedString s(cx, JS::ToString(cx, value));
            std::string text;
            // An empty string counts as no body, so no Content-Type is added for it. A conversion
            // that throws ends the same way, with the exception cleared below.
            if (s && jsa::toUTF8(cx, s, text) && !text.empty()) {
                buffer.append(text.data(), text.size());
                contentType = "text/plain;charset=UTF-8";
                textual = true;
            }
            JS_ClearPendingException(cx);
        }
        if (!buffer.failed() && buffer.length > 0)
            body = buffer.detach(length);
    }
    if (!body) {
        // With nothing to upload the phase is complete from the start, and this is what suppresses
        // upload events in check, abort and the failure steps.
        request->uploadComplete = true;
    } else {
        // A Content-Type set by the script is kept. The exception is a text body declared with
        // another charset: the bytes produced here are UTF-8, so the parameter is rewritten or the
        // server would decode them wrongly. Blobs, forms and array views are left as declared.
        auto it = job->requestHeaders.find("Content-Type");
        if (it == job->requestHeaders.end()) {
            if (!contentType.empty())
                job->requestHeaders.emplace("Content-Type", contentType);
        } else if (textual) {
            std::string mime, charset;
            if (validateContentType(it->second.c_str(), mime, charset) && !charset.empty() &&
                !equalsNoCase(charset, "UTF-8"))
                it->second = forceUTF8Charset(it->second);
        }
        // The detached bytes now belong to the job. This must come before the job is queued,
        // because the worker reads the body without asking this side again.
        job->setRequestBody(body, length);
    }
    // Set before LOADSTART, so that a handler calling send or setRequestHeader again gets
    // INVALID_STATE_ERR instead of changing a request that is about to leave.
    request->sendFlag = true;
    const uint32_t gen = request->generation;
    request->fireProgressEvent(cx, Event::LOADSTART, container, ms_cx.time);
    // The LOADSTART handler may have aborted or reopened the request. The job this call prepared
    // is then gone, and starting whatever the request holds now would send something the script
    // has not sent.
    if (request->generation != gen)
        return true;
    if (!request->uploadComplete) {
        request->fireUploadProgressEvent(cx, Event::LOADSTART, container, ms_cx.time);
        if (request->generation != gen)
            return true;
    }
    job = request->job;
    TopLevel* root = container->topLevel();
    bool hasManager = false;
    QOVThreadPool* pool = XMLHttpRequest::poolOf(job->factory, hasManager);
    if (hasManager && !pool)
        return true;
    XHRSendJob::State state;
    {
        std::lock_guard<QOVMutex> hold(*job);
        state = job->state;
    }
    // Idle means that nobody has run the job yet. Other states come from jobs that were settled
    // when they were created; those skip the queue and are only registered for the per-frame step.
    if (state == XHRSendJob::Idle) {
        {
            std::lock_guard<QOVMutex> hold(*job);
            job->startTime = root ? root->wallClock().count() : 0;
        }
        // Set before queueing, because from that moment a worker may hold the job and it must be
        // ended through abort, not by a plain delete.
        request->jobStarted = true;
        if (pool) {
            if (!pool->queue(job, QOVThread::High, 3)) {
                // Not queued: nothing will run it, so it fails here.
                std::lock_guard<QOVMutex> hold(*job);
                job->errorMessage = "The download pool refused the request";
                job->state = XHRSendJob::Failed;
            }
        } else {
            // Without a cache manager there is no pool, so the transfer runs to its end on the
            // calling thread. Its events still wait for the next per-frame step.
            do
                job->run();
            while (!job->done());
        }
    } else {
        // Finished in its constructor (data, refused file jobs): the request owns it alone.
        request->jobStarted = true;
    }
    // The root keeps the object alive while its transfer runs, even if the script has dropped
    // every reference to it. A request reopened and sent again from a handler is still in the set,
    // and the test keeps it from being rooted twice.
    if (!container->hasXMLHttpRequest(request)) {
        jsa::rootRef(request->jsObject);
        container->addXMLHttpRequest(request);
    }
    container->setTouchedByScripts();
    return true;
}

// Ends the transfer first and tells the script afterwards, so the progress events carry zeros: the
// job they would count from is gone. The generation is raised here and saved, and any handler that
// opens the request again changes it and stops the remaining events.
bool xhrAbort(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    XMLHttpRequest* request = requestOf(args);
    if (!request)
        return true;
    Container* container = ms_cx.container;
    ++request->generation;
    const uint32_t gen = request->generation;
    request->errorFlag = true;
    request->dropJob();
    clearSlots(request);
    const int32_t state = request->readyState;
    // Nothing was in flight, so the request falls back to UNSENT without an event. In the other
    // states the script first sees DONE with the closing events, and the return to UNSENT at the
    // end is silent.
    if (state == XMLHttpRequest::UNSENT || state == XMLHttpRequest::DONE ||
        (state == XMLHttpRequest::OPENED && !request->sendFlag)) {
        request->readyState = XMLHttpRequest::UNSENT;
        return true;
    }
    request->sendFlag = false;
    request->changeReadyState(cx, XMLHttpRequest::DONE, container, ms_cx.time);
    for (Event::Type t : {Event::PROGRESS, Event::ABORT, Event::LOADEND}) {
        if (request->generation != gen)
            return true;
        request->fireProgressEvent(cx, t, container, ms_cx.time);
    }
    if (request->generation != gen)
        return true;
    if (!request->uploadComplete) {
        // Marked before the events go out, so that a nested abort from one of these handlers does
        // not fire the upload's ending again.
        request->uploadComplete = true;
        for (Event::Type t : {Event::PROGRESS, Event::ABORT, Event::LOADEND}) {
            if (request->generation != gen)
                return true;
            request->fireUploadProgressEvent(cx, t, container, ms_cx.time);
        }
    }
    if (request->generation == gen)
        request->readyState = XMLHttpRequest::UNSENT;
    return true;
}

// --- properties ------------------------------------------------------------------------------

bool readyStateGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLHttpRequest* request = requestOf(args);
    args.rval().setInt32(request ? request->readyState : 0);
    return true;
}

bool timeoutGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLHttpRequest* request = requestOf(args);
    args.rval().setNumber(static_cast<double>(request ? request->timeout : 0));
    return true;
}

bool timeoutSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    XMLHttpRequest* request = requestOf(args);
    uint32_t value = 0;
    // A value that fails to convert leaves the old timeout in place. The conversion wraps to 32
    // bits, so -1 becomes 4294967295 milliseconds. Since timedOut reads the member on each step, a
    // change during a transfer takes effect at the next frame.
    if (request && args.length() > 0 && JS::ToUint32(cx, args[0], &value))
        request->timeout = value;
    JS_ClearPendingException(cx);
    return true;
}

bool withCredentialsGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLHttpRequest* request = requestOf(args);
    args.rval().setBoolean(request && request->withCredentials);
    return true;
}

bool withCredentialsSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    XMLHttpRequest* request = requestOf(args);
    if (!request)
        return true;
    const bool value = args.length() > 0 && JS::ToBoolean(args[0]);
    // Allowed only until send. After that the worker may be reading the policy, which the
    // assignment below changes without a lock.
    if ((request->readyState != XMLHttpRequest::UNSENT && request->readyState != XMLHttpRequest::OPENED) ||
        request->sendFlag)
        return throwDOMException(cx, INVALID_STATE_ERR);
    if (request->anonymous)
        return throwDOMException(cx, INVALID_ACCESS_ERR);
    request->withCredentials = value;
    // The job received its own copy of the policy at open, so a later change has to be written
    // there too or it would not reach the transfer.
    if (request->job)
        request->job->policy.withCredentials = value;
    return true;
}

// The common gate for status, status text and response headers. The job has to be tested along
// with the state, because after a failure the state stays DONE while the job has been dropped.
bool responseReadable(const XMLHttpRequest* request)
{
    return request && request->readyState >= XMLHttpRequest::HEADERS_RECEIVED && !request->errorFlag && request->job;
}

bool statusGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLHttpRequest* request = requestOf(args);
    int32_t status = 0;
    if (responseReadable(request)) {
        std::lock_guard<QOVMutex> hold(*request->job);
        status = request->job->status;
    }
    args.rval().setInt32(status);
    return true;
}

bool statusTextGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLHttpRequest* request = requestOf(args);
    std::string text;
    if (responseReadable(request)) {
        std::lock_guard<QOVMutex> hold(*request->job);
        text = request->job->statusText;
    }
    return jsa::utf8Value(cx, text, args.rval());
}

bool responseTypeGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLHttpRequest* request = requestOf(args);
    return jsa::utf8Value(cx, request ? request->responseType : std::string(), args.rval());
}

bool responseTypeSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    XMLHttpRequest* request = requestOf(args);
    if (!request)
        return true;
    // Values are cached from LOADING on, and most types share one slot. Refusing a change from
    // then on keeps a value made for one type from being returned for another.
    if (request->readyState == XMLHttpRequest::LOADING || request->readyState == XMLHttpRequest::DONE)
        return throwDOMException(cx, INVALID_STATE_ERR);
    std::string text;
    // Any string is stored as it is. With a type that responseValue does not know, the response is
    // simply null.
    if (toUTF8Arg(cx, args, 0, text))
        request->responseType = text;
    return true;
}

// --- response values -------------------------------------------------------------------------

bool newTextValue(JSContext* cx, const std::u16string& units, JS::MutableHandleValue out)
{
    JSString* s = JS_NewUCStringCopyN(cx, units.data(), units.size());
    if (!s)
        return false;
    out.setString(s);
    return true;
}

bool getResponseText(JSContext* cx, XMLHttpRequest* request, Container* container, JS::MutableHandleValue out)
{
    XHRSendJob* job = request->job;
    std::u16string units;
    std::string alert;
    {
        // Held through the whole decoding, because the worker may move the buffer to a larger
        // block while bytes still arrive. An overridden type or charset takes precedence, each on
        // its own: overriding with just "text/plain" keeps the charset the server named.
        std::lock_guard<QOVMutex> hold(*job);
        std::string charset = !request->overrideCharset.empty() ? request->overrideCharset : job->responseCharset;
        const std::string& mime = !request->overrideType.empty() ? request->overrideType : job->responseMimeType;
        units = decodeResponseText(job->responseData, job->responseLength, charset, mime,
                                   request->responseType.empty(), alert);
        if (!alert.empty() && alert.find("%s") != std::string::npos)
            alert = strfmt(alert.c_str(), job->uri.toUserString(false).c_str());
    }
    if (!alert.empty())
        mediaAlert(container, alert);
    return newTextValue(cx, units, out);
}

// Called only for a DONE response, when the worker no longer appends, so the body can be taken
// away. That works once: afterwards the job has no bytes left, and responseValue has to keep the
// result.
bool getResponseArrayBuffer(JSContext* cx, XMLHttpRequest* request, JS::MutableHandleValue out)
{
    XHRSendJob* job = request->job;
    ScriptRuntime* runtime = currentRuntime();
    // The finished body itself becomes the buffer (the response slot keeps it): no copy, and
    // its bytes move from the requests' budget to the root's script memory. Over that limit
    // even after a collection the response is null, as for any other buffer a script cannot
    // have.
    if (char* bytes = job->takeResponseData()) {
        JSObject* adopted = adoptArrayBuffer(cx, runtime, reinterpret_cast<uint8_t*>(bytes), job->responseLength);
        // When adoption fails the bytes are still owned here, so they are freed. On success the
        // buffer owns them and they must not be freed.
        if (!adopted)
            std::free(bytes);
        out.setObjectOrNull(adopted);
        return adopted != nullptr;
    }
    // Reached when there was no body to hand over; the script then gets an empty buffer rather
    // than null.
    std::vector<uint8_t> copy;
    {
        std::lock_guard<QOVMutex> hold(*job);
        if (job->responseLength)
            copy.assign(job->responseData, job->responseData + job->responseLength);
    }
    JSObject* buffer = copyArrayBuffer(cx, runtime, copy.data(), copy.size());
    out.setObjectOrNull(buffer);
    return buffer != nullptr;
}

bool getResponseBlob(JSContext* cx, XMLHttpRequest* request, JS::MutableHandleValue out)
{
    XHRSendJob* job = request->job;
    std::lock_guard<QOVMutex> hold(*job);
    JSObject* blob = newBlobObject(cx, reinterpret_cast<const uint8_t*>(job->responseData),
                                   static_cast<int32_t>(job->responseLength));
    out.setObjectOrNull(blob);
    return blob != nullptr;
}

// A missing type counts as XML. "image/svg+xml" matches by its ending, while a bare "+xml" does
// not, because something has to stand before it.
bool xmlMime(const std::string& mime)
{
    return mime.empty() || mime == "text/xml" || mime == "application/xml" ||
           (mime.size() > 4 && mime.compare(mime.size() - 4, 4, "+xml") == 0);
}

bool getResponseXML(JSContext* cx, XMLHttpRequest* request, Container* container, JS::MutableHandleValue out)
{
    out.setNull();
    XHRSendJob* job = request->job;
    std::string bytes;
    std::string mime;
    {
        // The body is copied so that parsing, which can take long, runs without the job's lock.
        std::lock_guard<QOVMutex> hold(*job);
        mime = !request->overrideType.empty() ? request->overrideType : job->responseMimeType;
        if (job->responseLength)
            bytes.assign(job->responseData, job->responseLength);
    }
    // An empty body, a type that is not XML and a parse error all give null without an exception;
    // only the number of parsed elements is reported to the root as activity.
    if (bytes.empty() || !xmlMime(mime))
        return true;
    auto document = std::make_unique<XMLDocument>();
    int line = 0, column = 0;
    unsigned elements = 0;
    if (!document->parse(std::make_unique<XMLConstCharInput>(bytes.data(), bytes.size()), line, column, elements,
                         true))
        return true;
    if (TopLevel* root = container ? container->topLevel() : nullptr)
        root->addActivity(elements);
    JSObject* object = getXMLDocumentObject(cx, document.get());
    // Until the script object exists, the unique_ptr frees the document on every way out.
    // Releasing it only on success prevents both a leak and a double free.
    if (object)
        document.release(); // its Document object owns it now
    out.setObjectOrNull(object);
    return true;
}

bool getResponseJSON(JSContext* cx, XMLHttpRequest* request, Container* container, JS::MutableHandleValue out)
{
    out.setNull();
    XHRSendJob* job = request->job;
    std::string bytes;
    std::string uri;
    {
        std::lock_guard<QOVMutex> hold(*job);
        if (job->responseLength)
            bytes.assign(job->responseData, job->responseLength);
        uri = job->uri.toUserString(false);
    }
    // JSON text must not begin with a byte order mark, so the three bytes of a UTF-8 one are
    // removed. A body holding nothing else then counts as empty and gives null.
    if (bytes.size() > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    if (bytes.empty())
        return true;
    JS::RootedValue text(cx);
    if (!JS_NewStringValue(cx, bytes.data(), bytes.size(), &text) || !text.isString())
        return true;
    JS::RootedString s(cx, text.toString());
    // A syntax error does not reach the script as an exception: it reads null and the log names
    // the address. Because responseValue keeps that null, the message appears once and not at each
    // read.
    if (!JS_ParseJSON(cx, s, out)) {
        JS_ClearPendingException(cx);
        out.setNull();
        mediaAlert(container, "JSON parsing failed for URI \"" + uri + "\"");
    }
    return true;
}

// The response as text (LOADING or DONE, no error), made once and kept in its slot; "" otherwise.
bool responseTextValue(JSContext* cx, const JS::CallArgs& args, XMLHttpRequest* request)
{
    if ((request->readyState != XMLHttpRequest::LOADING && request->readyState != XMLHttpRequest::DONE) ||
        request->errorFlag || !request->job)
        return jsa::utf8Value(cx, std::string(), args.rval());
    JS::RootedObject self(cx, &args.thisv().toObject());
    JS::RootedValue cached(cx, JS::GetReservedSlot(self, kTextSlot));
    // While LOADING the cached text stands until check clears the slot for new bytes, so repeated
    // reads within one step do not decode the body again.
    if (!cached.isUndefined()) {
        args.rval().set(cached);
        return true;
    }
    if (!getResponseText(cx, request, ms_cx.container, args.rval())) {
        JS_ClearPendingException(cx);
        return jsa::utf8Value(cx, std::string(), args.rval());
    }
    JS::SetReservedSlot(self, kTextSlot, args.rval());
    return true;
}

// A DONE response of `type` (other than text), made once and kept in `slot`; null otherwise.
bool responseValue(JSContext* cx, const JS::CallArgs& args, XMLHttpRequest* request, const std::string& type,
                   uint32_t slot)
{
    // The callers have already set the return value to null, and that is what remains here and for
    // an unknown type.
    if (request->readyState != XMLHttpRequest::DONE || request->errorFlag || !request->job)
        return true;
    JS::RootedObject self(cx, &args.thisv().toObject());
    JS::RootedValue cached(cx, JS::GetReservedSlot(self, slot));
    if (!cached.isUndefined()) {
        args.rval().set(cached);
        return true;
    }
    if (type == "arraybuffer")
        getResponseArrayBuffer(cx, request, args.rval());
    else if (type == "blob")
        getResponseBlob(cx, request, args.rval());
    else if (type == "document")
        getResponseXML(cx, request, ms_cx.container, args.rval());
    else if (type == "json")
        getResponseJSON(cx, request, ms_cx.container, args.rval());
    JS_ClearPendingException(cx);
    // Null results are kept as well. Without this, a second read of an arraybuffer would find the
    // body already taken, and a failed parse would be repeated at each access.
    JS::SetReservedSlot(self, slot, args.rval());
    return true;
}

bool responseTextGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLHttpRequest* request = requestOf(args);
    if (!request)
        return jsa::utf8Value(cx, std::string(), args.rval());
    if (!request->responseType.empty() && request->responseType != "text")
        return throwDOMException(cx, INVALID_STATE_ERR);
    return responseTextValue(cx, args, request);
}

bool responseXMLGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    XMLHttpRequest* request = requestOf(args);
    if (!request)
        return true;
    if (!request->responseType.empty() && request->responseType != "document")
        return throwDOMException(cx, INVALID_STATE_ERR);
    return responseValue(cx, args, request, "document", kDocumentSlot);
}

bool responseGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    XMLHttpRequest* request = requestOf(args);
    if (!request)
        return true;
    const std::string& type = request->responseType;
    if (type.empty() || type == "text")
        return responseTextValue(cx, args, request);
    // A document goes to the slot that responseXML uses, so `response` and `responseXML` return
    // the same object. The other types share the text slot, which is free because text is not made
    // for them.
    return responseValue(cx, args, request, type, type == "document" ? kDocumentSlot : kTextSlot);
}

// --- headers ---------------------------------------------------------------------------------

bool isSetCookie(const std::string& name)
{
    return equalsNoCase(name, "Set-Cookie") || equalsNoCase(name, "Set-Cookie2");
}

bool xhrGetResponseHeader(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    XMLHttpRequest* request = requestOf(args);
    std::string name;
    // Cookie headers are answered with null exactly like absent ones, so a script cannot even tell
    // that they were sent.
    if (!responseReadable(request) || !toUTF8Arg(cx, args, 0, name) || isSetCookie(name))
        return true;
    std::string value;
    {
        std::lock_guard<QOVMutex> hold(*request->job);
        auto it = request->job->responseHeaders.find(to_ci(name));
        if (it == request->job->responseHeaders.end())
            return true;
        value = it->second;
    }
    // Repeated headers are stored in one value joined by CR LF, and scripts get them as a list:
    // "a\r\nb" becomes "a, b".
    for (size_t at; (at = value.find("\r\n")) != std::string::npos;)
        value.replace(at, 2, ", ");
    return jsa::utf8Value(cx, value, args.rval());
}

bool xhrGetAllResponseHeaders(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLHttpRequest* request = requestOf(args);
    std::string text;
    if (responseReadable(request)) {
        std::lock_guard<QOVMutex> hold(*request->job);
        for (const auto& [name, value] : request->job->responseHeaders) {
            const std::string n = from_ci(name);
            if (isSetCookie(n))
                continue;
            // Here each repeated header gets a line of its own: the name X with the value "a\r\nb"
            // yields "X: a" and "X: b". The separator is written before every line but the first,
            // so the text has no trailing line break.
            size_t start = 0;
            for (;;) {
                const size_t end = value.find("\r\n", start);
                if (!text.empty())
                    text += "\r\n";
                text += n + ": " + value.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (end == std::string::npos)
                    break;
                start = end + 2;
            }
        }
    }
    return jsa::utf8Value(cx, text, args.rval());
}

bool xhrOverrideMimeType(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    XMLHttpRequest* request = requestOf(args);
    // Refused from LOADING on, because text may already have been decoded and cached under the
    // earlier type.
    if (!request || request->readyState == XMLHttpRequest::LOADING || request->readyState == XMLHttpRequest::DONE)
        return throwDOMException(cx, INVALID_STATE_ERR);
    std::string text, mime, charset;
    if (!toUTF8Arg(cx, args, 0, text) || !validateContentType(text.c_str(), mime, charset))
        return throwDOMException(cx, SYNTAX_ERR);
    // Both overrides are replaced together, so a call without a charset also clears the one from
    // an earlier call, and the server's charset applies again.
    request->overrideType = mime;
    request->overrideCharset = charset;
    return true;
}

// Both constants have the same value; what makes a property read-only is that JS_PSG gives it no
// setter. The second name only marks the intent in the table.
constexpr unsigned kReadOnly = JSPROP_PERMANENT; // getters only
constexpr unsigned kWritable = JSPROP_PERMANENT;

const JSPropertySpec kXHRProperties[] = {JS_PSG("readyState", readyStateGet, kReadOnly),
                                         JS_PSGS("timeout", timeoutGet, timeoutSet, kWritable),
                                         JS_PSGS("withCredentials", withCredentialsGet, withCredentialsSet, kWritable),
                                         JS_PSG("status", statusGet, kReadOnly),
                                         JS_PSG("statusText", statusTextGet, kReadOnly),
                                         JS_PSGS("responseType", responseTypeGet, responseTypeSet, kWritable),
                                         JS_PSG("response", responseGet, kReadOnly),
                                         JS_PSG("responseText", responseTextGet, kReadOnly),
                                         JS_PSG("responseXML", responseXMLGet, kReadOnly),
                                         JS_PS_END};

const JSFunctionSpec kXHRFunctions[] = {JS_FN("open", xhrOpen, 2, 0),
                                        JS_FN("setRequestHeader", xhrSetRequestHeader, 2, 0),
                                        JS_FN("send", xhrSend, 0, 0),
                                        JS_FN("abort", xhrAbort, 0, 0),
                                        JS_FN("getResponseHeader", xhrGetResponseHeader, 1, 0),
                                        JS_FN("getAllResponseHeaders", xhrGetAllResponseHeaders, 0, 0),
                                        JS_FN("overrideMimeType", xhrOverrideMimeType, 1, 0),
                                        JS_FN("addEventListener", eventtarget_addEventListener, 2, 0),
                                        JS_FN("removeEventListener", eventtarget_removeEventListener, 2, 0),
                                        JS_FS_END};

const JSFunctionSpec kUploadFunctions[] = {JS_FN("addEventListener", eventtarget_addEventListener, 2, 0),
                                           JS_FN("removeEventListener", eventtarget_removeEventListener, 2, 0),
                                           JS_FS_END};

// readyStateGet passes the native state to the script as a number, so these values must stay equal
// to those of the native enumeration.
const JSConstIntSpec kStates[] = {{"UNSENT", 0}, {"OPENED", 1}, {"HEADERS_RECEIVED", 2}, {"LOADING", 3},
                                  {"DONE", 4},   {nullptr, 0}};

} // namespace

JSObject* getXMLHttpRequestProto(JSContext* cx, JS::HandleObject global)
{
    // The static initialiser registers the class once per process, however many globals ask for
    // the prototype; the prototype itself is made anew for each global.
    static const bool s_bRegistered = (registerEventTargetClass(&kXHRClass, &requestTarget),
                                       registerOwningClass(&kXHROps, OWNED_REQUEST), true);
    (void)s_bRegistered;
    JS::RootedObject proto(
        cx, jsa::initClass(cx, global, nullptr, &kXHRClass, &xhrConstruct, 0, kXHRProperties, kXHRFunctions));
    if (!proto)
        return nullptr;
    // The constants go on the prototype and, below, on the constructor, so scripts can write both
    // request.DONE and XMLHttpRequest.DONE.
    JS_DefineConstInts(cx, proto, kStates);
    JS::RootedValue constructor(cx);
    if (JS_GetProperty(cx, global, "XMLHttpRequest", &constructor) && constructor.isObject()) {
        JS::RootedObject c(cx, &constructor.toObject());
        JS_DefineConstInts(cx, c, kStates);
    }
    JS_ClearPendingException(cx);
    return proto;
}

JSObject* getXMLHttpRequestUploadProto(JSContext* cx, JS::HandleObject global)
{
    static const bool s_bRegistered = (registerEventTargetClass(&kUploadClass, &uploadTarget), true);
    (void)s_bRegistered;
    // Scripts cannot construct an upload object themselves; xhrConstruct makes the one that
    // belongs to each request.
    return jsa::initClass(cx, global, nullptr, &kUploadClass, &no_constructor, 0, nullptr, kUploadFunctions);
}

// --- text decoding ---------------------------------------------------------------------------

namespace {

std::u16string fromUTF8(const char* bytes, size_t n)
{
    std::u16string out;
    gchar* converted = nullptr;
    gsize written = 0;
    // The target names the byte order because plain "UTF-16" may put a byte order mark in front.
    // The converted bytes are copied straight into the string, which relies on a little-endian
    // machine; `written` counts bytes, hence the halving.
    converted = g_convert(bytes, static_cast<gssize>(n), "UTF-16LE", "UTF-8", nullptr, &written, nullptr);
    if (converted) {
        out.resize(written / 2);
        std::memcpy(out.data(), converted, out.size() * 2);
        g_free(converted);
        return out;
    }
    // Malformed UTF-8: what the engine's own decoding makes of it (question marks).
    gchar* fixed = g_utf8_make_valid(bytes, static_cast<gssize>(n));
    if (fixed) {
        // The repaired copy ends with a zero byte and may differ in length from the input, so -1
        // lets the converter find the end. If this fails too, the result is an empty string.
        converted = g_convert(fixed, -1, "UTF-16LE", "UTF-8", nullptr, &written, nullptr);
        g_free(fixed);
        if (converted) {
            out.resize(written / 2);
            std::memcpy(out.data(), converted, out.size() * 2);
            g_free(converted);
        }
    }
    return out;
}

// Joins byte pairs into code units: 20 AC gives U+20AC as big-endian and U+AC20 as little-endian.
// An odd last byte is dropped, so five bytes give two units, as can happen while a body is still
// arriving.
std::u16string units(const char* bytes, size_t n, bool bigEndian)
{
    std::u16string out(n / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    return out;
}

} // namespace

// Chooses the encoding in a fixed order: a byte order mark, then the given charset, then the XML
// declaration, then UTF-8. Problems are described in `alert`, which stays empty otherwise; the
// text returned may still be usable when it is set.
std::u16string decodeResponseText(const char* bytes, size_t length, const std::string& charsetIn,
                                  const std::string& mimeType, bool typeEmpty, std::string& alert)
{
    if (!bytes || length == 0)
        return {};
    const auto* u = reinterpret_cast<const unsigned char*>(bytes);
    // A mark outranks any declared charset and is cut off, so it does not show up as the first
    // character of the text.
    if (length >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        return fromUTF8(bytes + 3, length - 3);
    if (length >= 2 && u[0] == 0xFF && u[1] == 0xFE)
        return units(bytes + 2, length - 2, false);
    if (length >= 2 && u[0] == 0xFE && u[1] == 0xFF)
        return units(bytes + 2, length - 2, true);
    std::string charset = charsetIn;
    // The bytes themselves are searched for an encoding only when the script left responseType
    // empty and the type is XML. With "text", or with a charset already named, the declaration is
    // not consulted.
    if (charset.empty() && typeEmpty && xmlMime(mimeType))
        ContentType::getCharsetFromXML(bytes, length, charset);
    const std::string c = lowered(charset);
    if (c.empty() || c == "utf-8" || c == "us-ascii") {
        // The warning does not stop the decoding: fromUTF8 repairs the malformed places and the
        // script gets the rest of the text.
        if (!isValidUTF8N(bytes, static_cast<int>(std::min<size_t>(length, 0x7FFFFFFF))))
            alert = "utf-8 text contains character encoding errors. The most likely cause is that another encoding "
                    "was used instead of utf-8.";
        return fromUTF8(bytes, length);
    }
    if (c == "utf-16le")
        return units(bytes, length, false);
    // Without a mark, plain "utf-16" is read as big-endian, which is the order the Unicode
    // standard gives for unmarked text.
    if (c == "utf-16" || c == "utf-16be")
        return units(bytes, length, true);
    GError* error = nullptr;
    gsize read = 0, written = 0;
    // Other charsets are left to the converter under the name as given, not the lower-cased one.
    // An unknown name or an invalid sequence yields no text at all, only the alert with the byte
    // position reached.
    gchar* converted =
        g_convert(bytes, static_cast<gssize>(length), "UTF-16LE", charset.c_str(), &read, &written, &error);
    std::u16string out;
    if (converted) {
        out.resize(written / 2);
        std::memcpy(out.data(), converted, out.size() * 2);
        g_free(converted);
    } else if (error) {
        // The URI goes in where the caller knows it.
        alert = strfmt("Character set conversion error for URI \"%%s\", from encoding %s to utf-8, error=\"%s\" at "
                       "position %lu.",
                       charset.c_str(), error->message, static_cast<unsigned long>(read));
    }
    if (error)
        g_error_free(error);
    return out;
}

} // namespace svg
