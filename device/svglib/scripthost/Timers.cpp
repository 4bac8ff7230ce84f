// Script timers: the window timers (setTimeout, setInterval and their clear functions) and the
// uDOM Timer class (createTimer; "SVGTimer" events to its listeners). The scheduling is the
// document's (svg::Container, svg::WindowTimer, svg::Timer); these are the natives over it.
#include "device/svglib/scripthost/internal/Host.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/ScriptTimers.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/EventTargets.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <strings.h>

namespace svg {

namespace {

constexpr int64_t kNsPerMs = 1000000;
// Milliseconds in nanoseconds, saturated: far beyond any playback, and small enough that the
// timeline's own sums (due = delay + now + wall clock) stay in range.
constexpr int64_t kMaxDelayNs = INT64_MAX / 4;

// The limit is divided before the comparison, so the product below cannot overflow. 2305843009213
// ms is the last value that is multiplied; one more returns kMaxDelayNs. The sign survives: -1 ms
// becomes -1000000 ns, so a negative delay or interval is still negative for its reader.
int64_t msToNs(int64_t ms)
{
    if (ms > kMaxDelayNs / kNsPerMs)
        return kMaxDelayNs;
    if (ms < -kMaxDelayNs / kNsPerMs)
        return -kMaxDelayNs;
    return ms * kNsPerMs;
}

void timer_finalize(JS::GCContext*, JSObject* object)
{
    // A scheduled timer's object is rooted: a collected one is never on a timeline.
    delete jsa::privateOf<Timer>(object);
}

void timer_trace(JSTracer* tracer, JSObject* object)
{
    // createTimerNative makes the object first and attaches its Timer afterwards, so the private
    // can still be null here. The qualified call runs EventTarget's own trace.
    if (auto* timer = jsa::privateOf<Timer>(object))
        timer->EventTarget::trace(tracer);
}

const JSClassOps kTimerOps = {nullptr, nullptr,        nullptr, nullptr, nullptr,
                              nullptr, timer_finalize, nullptr, nullptr, timer_trace};
// The object owns its Timer, which timer_finalize deletes. Foreground finalization keeps that
// delete on the runtime's own thread instead of a background sweep.
const JSClass kTimerClass = {
    "Timer", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kTimerOps, nullptr, nullptr, nullptr};

Timer* timerOf(const JS::CallArgs& args)
{
    if (!args.thisv().isObject())
        return nullptr;
    return jsa::privateOf<Timer>(&args.thisv().toObject(), &kTimerClass);
}

// The timer's own document, when it is the one running the script.
Container* documentOf(Timer* timer)
{
    Container* container = ms_cx.container;
    return timer && container && timer->container() == container ? container : nullptr;
}

EventTarget* timerTarget(JSObject* object)
{
    return jsa::privateOf<Timer>(object, &kTimerClass);
}

// --- window timers ---------------------------------------------------------------------------

bool windowTimer(JSContext* cx, const JS::CallArgs& args, bool repeat)
{
    // Null is the answer unless a timer is really scheduled: the early returns for a missing
    // handler, an unknown language, no document global or a refused schedule all leave it in
    // place.
    args.rval().setNull();
    if (args.length() < 1 || args[0].isNull())
        return true;
    int64_t delay = 0;
    // A missing, unconvertible or negative delay counts as 0, so a call with -5 behaves as one
    // with 0. The exception of a failed conversion has to be cleared because the native goes on
    // and reports success.
    if (args.length() >= 2 && (!JS_ValueToLongLong(cx, args[1], delay) || delay < 0)) {
        JS_ClearPendingException(cx);
        delay = 0;
    }
    if (args.length() >= 3) {
        const char* language = jsa::toPoolUTF8(cx, args[2]);
        if (!language) {
            JS_ClearPendingException(cx);
            return true;
        }
        if (strcasecmp(language, "JScript") != 0 && strcasecmp(language, "JavaScript") != 0)
            return true;
    }
    Container* container = ms_cx.container;
    JSObject* global = container ? jsa::documentGlobal(container) : nullptr;
    if (!global)
        return true;
    JS::RootedObject function(cx);
    // A callable is used as it is and a string is compiled into a function body; anything else,
    // such as a number or undefined, throws. Null has already returned above.
    if (args[0].isObject() && JS::IsCallable(&args[0].toObject())) {
        function = &args[0].toObject();
    } else if (!args[0].isString()) {
        return throwDOMException(cx, 17);
    } else {
        std::string body;
        if (!jsa::toUTF8(cx, args[0], body))
            return false;
        JS::AutoFilename file;
        unsigned line = 0;
        std::string fileName = repeat ? "setInterval" : "setTimeout";
        if (JS::DescribeScriptedCaller(cx, &file, &line) && file.get())
            fileName = file.get();
        else
            line = 0;
        JS_ClearPendingException(cx);
        JS::RootedObject documentGlobal(cx, global);
        // The function is compiled in the document's realm and with an empty scope chain, so the
        // string sees the document's globals and no local variables of the caller.
        JSAutoRealm realm(cx, documentGlobal);
        JS::CompileOptions options(cx);
        options.setFileAndLine(fileName.c_str(), line);
        JS::SourceText<mozilla::Utf8Unit> text;
        JS::RootedObjectVector scope(cx);
        JSFunction* compiled = nullptr;
        // Borrowed means the text is not copied: `body` has to live until the compile has
        // returned.
        if (text.init(cx, body.data(), body.size(), JS::SourceOwnership::Borrowed))
            compiled = JS::CompileFunction(cx, scope, options, nullptr, 0, nullptr, text);
        // A syntax error is already pending and goes to the script as it is. A failure without an
        // exception gets a DOM exception, since a native that fails silently would end the script
        // uncatchably.
        if (!compiled) {
            if (JS_IsExceptionPending(cx))
                return false;
            return throwDOMException(cx, 12);
        }
        function = JS_GetFunctionObject(compiled);
    }
    // Both kinds of timer go through this one call, told apart by `repeat`. A negative id means
    // nothing was scheduled, so null stays the result and no activity is added.
    int32_t id = container->setTimeout(cx, ms_cx.time, msToNs(delay), repeat, jsa::refFor(cx, function));
    if (id < 0)
        return true;
    if (TopLevel* root = container->topLevel())
        root->addActivity();
    args.rval().setInt32(id);
    return true;
}

bool setTimeoutNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return windowTimer(cx, JS::CallArgsFromVp(argc, vp), false);
}

bool setIntervalNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return windowTimer(cx, JS::CallArgsFromVp(argc, vp), true);
}

// clearInterval uses this native too, as timeouts and intervals get their ids from the same
// Container call. An argument that is missing or cannot be converted is ignored silently.
bool clearTimeoutNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    int32_t id = -1;
    if (args.length() < 1 || !JS_ValueToInt(cx, args[0], &id)) {
        JS_ClearPendingException(cx);
        return true;
    }
    if (id >= 0 && ms_cx.container)
        ms_cx.container->clearTimeout(cx, id);
    return true;
}

// --- Timer -----------------------------------------------------------------------------------

int64_t argumentMs(JSContext* cx, const JS::CallArgs& args, unsigned i)
{
    int64_t ms = -1;
    if (args.length() <= i || !JS_ValueToLongLong(cx, args[i], ms)) {
        JS_ClearPendingException(cx);
        return -1;
    }
    return ms;
}

bool createTimerNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    const int64_t delay = argumentMs(cx, args, 0);
    const int64_t interval = argumentMs(cx, args, 1);
    ScriptRuntime* runtime = currentRuntime();
    Container* container = ms_cx.container;
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_TIMER_PROTO) : nullptr);
    JS::RootedObject object(cx, proto && container ? jsa::newObject(cx, &kTimerClass, proto) : nullptr);
    // No runtime, no prototype, no current document and a failed allocation all end here with a
    // null object. Past this point `container` is known to be set, which the lines below rely on.
    if (!object)
        return throwGlobalException(cx, 3);
    // A negative delay is stored as -1 ns, whatever its size, while the interval is only scaled:
    // createTimer(500) stores a delay of 500000000 ns and an interval of -1000000 ns, which reads
    // back as -1. The timer is not started here.
    auto* timer = new Timer(delay >= 0 ? msToNs(delay) : -1, msToNs(interval), container);
    jsa::setPrivate(object, timer);
    if (TopLevel* root = container->topLevel())
        root->addActivity();
    args.rval().setObject(*object);
    return true;
}

bool delayGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Timer* timer = timerOf(args);
    if (!timer) {
        args.rval().setInt32(-1);
        return true;
    }
    Container* container = timer->container() ? timer->container() : ms_cx.container;
    int64_t ns = container ? timer->timeRemaining(ms_cx.time, container) : timer->delay();
    return JS_NewLongLongValue(cx, ns / kNsPerMs, args.rval());
}

bool delaySet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Timer* timer = timerOf(args);
    int64_t ms = 0;
    if (!timer || args.length() < 1 || !JS_ValueToLongLong(cx, args[0], ms)) {
        JS_ClearPendingException(cx);
        return true;
    }
    Container* container = documentOf(timer);
    // A scheduled timer is taken off the timeline before its delay changes and put back from the
    // current time. A negative value leaves it stopped: setting -1 on a running timer cancels it.
    if (timer->running() && container) {
        container->stopTimer(cx, timer, ms_cx.time);
        timer->setDelay(msToNs(ms));
        if (ms >= 0)
            container->startTimer(cx, timer, ms_cx.time, jsa::refFor(cx, &args.thisv().toObject()));
        return true;
    }
    timer->setDelay(msToNs(ms));
    return true;
}

bool repeatIntervalGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Timer* timer = timerOf(args);
    return JS_NewLongLongValue(cx, timer ? timer->repeatInterval() / kNsPerMs : -1, args.rval());
}

bool repeatIntervalSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Timer* timer = timerOf(args);
    int64_t ms = 0;
    if (!timer || args.length() < 1 || !JS_ValueToLongLong(cx, args[0], ms)) {
        JS_ClearPendingException(cx);
        return true;
    }
    // Unlike the delay setter, this does not stop and restart a running timer.
    timer->setRepeatInterval(msToNs(ms));
    return true;
}

bool runningGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Timer* timer = timerOf(args);
    args.rval().setBoolean(timer && timer->running());
    return true;
}

bool startNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Timer* timer = timerOf(args);
    // A timer of another document is left alone and the call still returns undefined. The
    // reference to the script object passed along keeps it from being collected while scheduled.
    if (Container* container = documentOf(timer))
        container->startTimer(cx, timer, ms_cx.time, jsa::refFor(cx, &args.thisv().toObject()));
    return true;
}

bool stopNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Timer* timer = timerOf(args);
    if (Container* container = documentOf(timer))
        container->stopTimer(cx, timer, ms_cx.time);
    return true;
}

constexpr unsigned kShared = JSPROP_PERMANENT;

const JSPropertySpec kTimerProperties[] = {JS_PSGS("delay", delayGet, delaySet, kShared),
                                           JS_PSGS("repeatInterval", repeatIntervalGet, repeatIntervalSet, kShared),
                                           JS_PSG("running", runningGet, kShared), JS_PS_END};

const JSFunctionSpec kTimerFunctions[] = {JS_FN("start", startNative, 0, 0),
                                          JS_FN("stop", stopNative, 0, 0),
                                          JS_FN("addEventListener", eventtarget_addEventListener, 2, 0),
                                          JS_FN("removeEventListener", eventtarget_removeEventListener, 2, 0),
                                          JS_FN("addEventListenerNS", eventtarget_addEventListenerNS, 3, 0),
                                          JS_FN("removeEventListenerNS", eventtarget_removeEventListenerNS, 3, 0),
                                          JS_FS_END};

const JSFunctionSpec kTimerGlobalFunctions[] = {
    JS_FN("setTimeout", setTimeoutNative, 2, 0),     JS_FN("setInterval", setIntervalNative, 2, 0),
    JS_FN("clearTimeout", clearTimeoutNative, 1, 0), JS_FN("clearInterval", clearTimeoutNative, 1, 0),
    JS_FN("createTimer", createTimerNative, 1, 0),   JS_FS_END};

} // namespace

JSObject* getTimerProto(JSContext* cx, JS::HandleObject global)
{
    // A function-local static runs its initializer once, so the class is registered a single time
    // however many globals ask for the prototype.
    static const bool s_bRegistered = (registerEventTargetClass(&kTimerClass, &timerTarget),
                                       registerOwningClass(&kTimerOps, OWNED_OTHER), true);
    (void)s_bRegistered;
    return jsa::initClass(cx, global, nullptr, &kTimerClass, &no_constructor, 0, kTimerProperties, kTimerFunctions);
}

bool defineTimerFunctions(JSContext* cx, JS::HandleObject global)
{
    return JS_DefineFunctions(cx, global, kTimerGlobalFunctions);
}

} // namespace svg
