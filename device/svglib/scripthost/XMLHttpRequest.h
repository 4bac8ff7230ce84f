// svg::XMLHttpRequest: the native side of a script XMLHttpRequest (asynchronous only, one
// transfer at a time) and its upload event target. The transfer is an svg::XHRSendJob on the
// download pool (inline without one); once a frame the document's container runs `check` on
// every request in flight, which turns the job's progress into ready-state changes and events.
// Player thread only; the job is read under its own lock.
#pragma once

#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/EventTarget.h"
#include "device/svglib/smil/ClockValue.h"

#include <cstdint>
#include <string>

struct JSContext;
class QOVThreadPool;
class ResourceFactory;

namespace svg {

class Container;
class XHRSendJob;

class XMLHttpRequestUpload : public EventTarget {
public:
    XMLHttpRequestUpload() : EventTarget(TARGET_HTTP_UPLOAD) {}
    Container* eventContainer() const override { return container; }
    ScriptRef* jsObject = nullptr;
    Container* container = nullptr; // the document that opened the request
};

class XMLHttpRequest : public EventTarget {
public:
    enum ReadyState : int32_t { UNSENT = 0, OPENED = 1, HEADERS_RECEIVED = 2, LOADING = 3, DONE = 4 };

    XMLHttpRequest() : EventTarget(TARGET_HTTP_REQUEST) {}
    ~XMLHttpRequest() override;
    Container* eventContainer() const override { return upload.container; }

    // The per-frame step; `fired` is set when a handler or listener ran.
    void check(Container* container, const ClockValue& now, bool& fired);
    bool changeReadyState(JSContext* cx, ReadyState state, Container* container, const ClockValue& time);
    bool fireProgressEvent(JSContext* cx, Event::Type type, Container* container, const ClockValue& time);
    bool fireUploadProgressEvent(JSContext* cx, Event::Type type, Container* container, const ClockValue& time);
    // Bumps the generation and forgets the job; no event.
    void terminate(JSContext* cx);
    // Aborts and forgets the job (the job frees itself when its worker is done).
    void dropJob();

    ScriptRef* jsObject = nullptr;
    XHRSendJob* job = nullptr;
    XMLHttpRequestUpload upload;
    bool anonymous = false;
    int32_t readyState = UNSENT;
    bool sendFlag = false;
    bool errorFlag = false;
    bool uploadComplete = false;
    uint32_t generation = 0;
    uint64_t timeout = 0;
    bool withCredentials = false;
    std::string overrideType;
    std::string overrideCharset;
    std::string responseType;
    // The job was handed to a worker (or run inline): destruction follows XHRSendJob::abort.
    bool jobStarted = false;

    // The pool script requests of a factory run on: its cache manager's download pool; null
    // without a cache manager (the work then runs inline).
    static QOVThreadPool* poolOf(ResourceFactory* factory, bool& hasManager);

private:
    void failureSteps(JSContext* cx, Container* container, const ClockValue& now, Event::Type event, bool& fired,
                      uint32_t gen);
    bool timedOut(Container* container) const;
};

// The text of a response body as the request decodes it (byte-order mark, charset, XML
// declaration), in UTF-16 code units; `alert` receives a decoding complaint. Engine-free.
std::u16string decodeResponseText(const char* bytes, size_t length, const std::string& charset,
                                  const std::string& mimeType, bool typeEmpty, std::string& alert);

} // namespace svg
