// svg::Debugger on the engine's Debugger: the stop and its hand-over to the front end, break
// requests, breakpoints and steps kept here, the engine side in the helper script
// (internal/DebuggerHelper.cpp) that lives in the Debugger's compartment.
#include "device/svglib/script/Debugger.h"

#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Debugger.h"
#include "device/svglib/script/internal/Runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace svg {

namespace {

// The debugger whose mutex the current thread holds while it runs engine code (the stop, the
// inspection it does for the front end, the removal of step hooks): hooks that this code
// triggers on the same thread (an interrupt check, a trap or throw in a getter) neither stop nor
// take the mutex again.
thread_local Debugger* t_pStoppedIn = nullptr;

class EngineWorkHold {
public:
    explicit EngineWorkHold(Debugger* debugger) : m_pPrevious(t_pStoppedIn) { t_pStoppedIn = debugger; }
    ~EngineWorkHold() { t_pStoppedIn = m_pPrevious; }
    EngineWorkHold(const EngineWorkHold&) = delete;
    EngineWorkHold& operator=(const EngineWorkHold&) = delete;

private:
    Debugger* m_pPrevious;
};

// The class member table as a flat list: a class, its members, an end mark, the next class...
const char* const aszUDOM[] = {
    "Node", "nodeType", "namespaceURI", "localName", "parentNode", "ownerDocument", "nodeValue", "textContent",
    "firstChild", "lastChild", "nextSibling", "previousSibling", "childCount", nullptr,
    "Element", "[Node]", "firstElementChild", "lastElementChild", "nextElementSibling", "previousElementSibling",
    "childElementCount", nullptr,
    "Document", "[Node]", "implementation", "documentElement", "documentURI", nullptr,
    "Window", "parent", "location", "localStorage", "sessionStorage", nullptr,
    "Event", "target", "currentTarget", "type", "namespaceURI", "cancelable", "defaultPrevented", nullptr,
    "MouseEvent", "[UIEvent]", "screenX", "screenY", "clientX", "clientY", "button", "relatedTarget", nullptr,
    "MouseWheelEvent", "[MouseEvent]", "wheelDelta", "deltaX", "deltaY", nullptr,
    "TextEvent", "[UIEvent]", "data", nullptr,
    "KeyboardEvent", "[UIEvent]", "keyIdentifier", "ctrlKey", "shiftKey", "altKey", "metaKey", nullptr,
    "UIEvent", "[Event]", "detail", nullptr,
    "ProgressEvent", "[Event]", "lengthComputable", "loaded", "total", nullptr,
    "TimeEvent", "[Event]", "detail", nullptr,
    "Storage", "length", nullptr,
    "StorageEvent", "[Event]", "key", "oldValue", "newValue", "url", "storageArea", nullptr,
    "HIDEvent", "[Event]", "action", "device", "report", nullptr,
    "COMEvent", "[Event]", "portNumber", "data", "bytes", nullptr,
    "HumanInterfaceDevice", "deviceID", "vendorID", "productID", "revisionID", "vendorName", "productName",
    "serialNumber", "usagePage", "usage", "inputReports", "outputReports", "featureReports", nullptr,
    "HIDReportField", "index", "usagePage", "usage", "collectionUsagePage", "collectionUsage", nullptr,
    "SVGDocument", "[Document]", "global", nullptr,
    "SVGElementInstance", "correspondingElement", "correspondingUseElement", nullptr,
    "SVGSVGElement", "[SVGElement]", "currentScale", "currentRotate", "currentTranslate", "viewport", "previewMode",
    nullptr,
    "SVGElement", "[Element]", "id", "isPaused", nullptr,
    "SVGTimer", "delay", "repeatInterval", "running", nullptr,
    "SVGGlobal", "MULTI_SCREEN_ID", "DEVICE_NAME", "SERIAL_NUMBER", "HID", "deviceInfo", "document", "localStorage",
    "sessionStorage", "window", "navigator", "screen", "top", "...", nullptr,
    "XMLHttpRequest", "readyState", "timeout", "withCredentials", "status", "statusText", "responseType",
    "response", "responseText", "responseXML", "upload", nullptr,
    "XMLHttpRequestUpload", nullptr,
    nullptr};

// Listed by index like arrays. A Buffer object is a Uint8Array whose prototype is a Buffer.
const char* const aszArrayLike[] = {"Buffer",        "HIDReportFields", "HIDReport",  "HIDList",
                                    "HIDReportList", "OctetSequence",   "HTMLCollection", "Uint8Array",
                                    nullptr};

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

struct Debugger::Work {
    std::function<void(JSContext*)> fn;
    bool done = false;
};

// The engine-side work, on the player thread.
struct DebuggerEngine {
    static ScriptRuntime* runtimeHere(JSContext* cx)
    {
        ScriptRuntime* runtime = debuggerRuntime(cx);
        return runtime ? runtime : currentRuntime();
    }

    static bool stopNative(JSContext* cx, unsigned argc, JS::Value* vp)
    {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        args.rval().setUndefined();
        ScriptRuntime* runtime = debuggerRuntime(cx);
        auto* debugger = runtime ? dynamic_cast<Debugger*>(runtime->hooks) : nullptr;
        if (!debugger || args.length() < 2 || !args[0].isInt32() || !args[1].isObject())
            return true;
        JS::RootedObject frame(cx, &args[1].toObject());
        if (debugger->handleTrap(cx, frame, args[0].toInt32())) {
            JS::RootedObject forced(cx, JS_NewPlainObject(cx));
            if (!forced || !JS_DefineProperty(cx, forced, "return", JS::UndefinedHandleValue, JSPROP_ENUMERATE))
                return false;
            args.rval().setObject(*forced);
        }
        return true;
    }

    // The helper object in the Debugger's global (made on first use); null without a Debugger.
    static JSObject* helper(Debugger* self, JSContext* cx, ScriptRuntime* runtime)
    {
        if (!runtime || !runtime->debuggerGlobal || !runtime->debuggerObject)
            return nullptr;
        JS::RootedObject global(cx, runtime->debuggerGlobal);
        JSAutoRealm realm(cx, global);
        JS::RootedValue existing(cx);
        if (JS_GetProperty(cx, global, "__qovDebugger", &existing) && existing.isObject())
            return &existing.toObject();
        JS_ClearPendingException(cx);
        std::string table = "{\"members\":{";
        bool firstClass = true;
        for (const auto& [name, list] : self->m_classMembers) {
            table += (firstClass ? "" : ",") + jsonString(name) + ":[";
            firstClass = false;
            for (size_t i = 0; i < list.size(); ++i)
                table += (i ? "," : "") + jsonString(list[i]);
            table += "]";
        }
        table += "},\"arrayLike\":[";
        bool firstName = true;
        for (const std::string& name : self->m_arrayLikeClasses) {
            table += (firstName ? "" : ",") + jsonString(name);
            firstName = false;
        }
        table += "]}";
        JS::CompileOptions options(cx);
        options.setFileAndLine("debugger helper", 1);
        JS::SourceText<mozilla::Utf8Unit> text;
        JS::RootedValue setup(cx);
        if (!text.init(cx, kDebuggerHelper, std::strlen(kDebuggerHelper), JS::SourceOwnership::Borrowed) ||
            !JS::Evaluate(cx, options, text, &setup)) {
            JS_ClearPendingException(cx);
            return nullptr;
        }
        JSFunction* stop = JS_NewFunction(cx, &stopNative, 2, 0, "stop");
        if (!stop) {
            JS_ClearPendingException(cx);
            return nullptr;
        }
        // A block of script numbers per helper.
        static std::atomic<uint32_t> s_uHelpers{0};
        const uint32_t base = ((s_uHelpers.fetch_add(1) + 1) % 4096) << 20;
        JS::RootedValueArray<4> args(cx);
        args[0].setObject(*runtime->debuggerObject);
        args[1].setObject(*JS_GetFunctionObject(stop));
        args[3].setNumber(base);
        if (!jsa::utf8Value(cx, table, args[2])) {
            JS_ClearPendingException(cx);
            return nullptr;
        }
        JS::RootedValue made(cx);
        if (!JS_CallFunctionValue(cx, nullptr, setup, args, &made) || !made.isObject() ||
            !JS_DefineProperty(cx, global, "__qovDebugger", made, 0)) {
            JS_ClearPendingException(cx);
            return nullptr;
        }
        return &made.toObject();
    }

    // Calls the helper's `method` in the Debugger's realm; false when it fails (nothing pending).
    static bool call(Debugger* self, JSContext* cx, const char* method, const JS::HandleValueArray& args,
                     JS::MutableHandleValue result)
    {
        ScriptRuntime* runtime = runtimeHere(cx);
        JS::RootedObject helperObject(cx, helper(self, cx, runtime));
        if (!helperObject)
            return false;
        JS::RootedObject global(cx, runtime->debuggerGlobal);
        JSAutoRealm realm(cx, global);
        JS::RootedValueArray<4> wrapped(cx);
        for (size_t i = 0; i < args.length() && i < 4; ++i) {
            wrapped[i].set(args[i]);
            if (!JS_WrapValue(cx, wrapped[i])) {
                JS_ClearPendingException(cx);
                return false;
            }
        }
        JS::HandleValueArray passed = JS::HandleValueArray::subarray(wrapped, 0, std::min<size_t>(args.length(), 4));
        if (!JS_CallFunctionName(cx, helperObject, method, passed, result)) {
            JS_ClearPendingException(cx);
            return false;
        }
        return true;
    }
    static bool call(Debugger* self, JSContext* cx, const char* method, JS::MutableHandleValue result)
    {
        return call(self, cx, method, JS::HandleValueArray::empty(), result);
    }

    static bool element(JSContext* cx, JS::HandleValue array, uint32_t i, JS::MutableHandleValue out)
    {
        if (!array.isObject())
            return false;
        JS::RootedObject object(cx, &array.toObject());
        if (!JS_GetElement(cx, object, i, out)) {
            JS_ClearPendingException(cx);
            return false;
        }
        return true;
    }
    static uint32_t length(JSContext* cx, JS::HandleValue array)
    {
        uint32_t n = 0;
        if (!array.isObject())
            return 0;
        JS::RootedObject object(cx, &array.toObject());
        if (!JS::GetArrayLength(cx, object, &n)) {
            JS_ClearPendingException(cx);
            return 0;
        }
        return n;
    }
    static std::string text(JSContext* cx, JS::HandleValue array, uint32_t i)
    {
        JS::RootedValue v(cx);
        std::string out;
        if (element(cx, array, i, &v) && v.isString() && !jsa::toUTF8(cx, v, out))
            JS_ClearPendingException(cx);
        return out;
    }
    static double number(JSContext* cx, JS::HandleValue array, uint32_t i)
    {
        JS::RootedValue v(cx);
        return element(cx, array, i, &v) && v.isNumber() ? v.toNumber() : 0;
    }

    // A record [type, name, value, className, object, holder, number] into the property stash.
    static Debugger::PropertyInfo* property(Debugger* self, JSContext* cx, JS::HandleValue record)
    {
        if (!record.isObject())
            return nullptr;
        auto info = std::make_unique<Debugger::PropertyInfo>();
        info->type = text(cx, record, 0);
        info->name = text(cx, record, 1);
        info->value = text(cx, record, 2);
        info->className = text(cx, record, 3);
        info->object = static_cast<uint32_t>(number(cx, record, 4));
        info->holder = static_cast<uint32_t>(number(cx, record, 5));
        if (info->type == "number" && info->value.empty()) {
            char printed[40];
            const int n = std::snprintf(printed, sizeof printed, "%.9g", number(cx, record, 6));
            info->value = n > 0 && n < static_cast<int>(sizeof printed) ? printed : "???";
        }
        self->m_propertyStash.push_back(std::move(info));
        return self->m_propertyStash.back().get();
    }

    // A scope [object record, name, url, base line] into the scope stash.
    static Debugger::ScopeInfo* scope(Debugger* self, JSContext* cx, JS::HandleValue record)
    {
        if (!record.isObject())
            return nullptr;
        auto info = std::make_unique<Debugger::ScopeInfo>();
        JS::RootedValue object(cx);
        if (element(cx, record, 0, &object))
            info->object = property(self, cx, object);
        info->name = text(cx, record, 1);
        const std::string url = text(cx, record, 2);
        if (!url.empty())
            info->uri = URI::fromString(url, false);
        info->baseLine = static_cast<unsigned>(number(cx, record, 3));
        self->m_scopeStash.push_back(std::move(info));
        return self->m_scopeStash.back().get();
    }

    static void buildCallStack(Debugger* self, JSContext* cx)
    {
        if (!self->m_frameStash.empty())
            return;
        JS::RootedValue frames(cx);
        if (!call(self, cx, "stack", &frames))
            return;
        const uint32_t n = length(cx, frames);
        for (uint32_t i = 0; i < n; ++i) {
            JS::RootedValue f(cx), part(cx);
            if (!element(cx, frames, i, &f))
                continue;
            auto frame = std::make_unique<Debugger::StackFrame>();
            frame->name = text(cx, f, 0);
            const std::string url = text(cx, f, 1);
            if (!url.empty())
                frame->uri = URI::fromString(url, false);
            frame->line = static_cast<unsigned>(number(cx, f, 2));
            if (element(cx, f, 3, &part))
                frame->thisInfo = property(self, cx, part);
            if (element(cx, f, 4, &part))
                frame->scope = scope(self, cx, part);
            self->m_frameStash.push_back(std::move(frame));
        }
    }

    // The scripts of the engine's traps that the breakpoints ask for, set and cleared to match.
    static void applyTraps(Debugger* self, JSContext* cx)
    {
        if (!self->m_trapsDirty.exchange(false))
            return;
        std::vector<std::pair<Debugger::ScriptId, unsigned>> wanted;
        std::set<Debugger::ActiveTrap> active;
        {
            std::lock_guard<std::mutex> tables(self->m_tablesMutex);
            for (const auto& bp : self->m_breakpoints)
                for (const auto& [id, extent] : self->m_scripts)
                    if (extent.uri == bp.uri && extent.firstLine <= bp.line && bp.line < extent.endLine)
                        wanted.emplace_back(id, bp.line);
            active = self->m_traps;
        }
        std::set<Debugger::ActiveTrap> keep;
        for (const auto& [id, line] : wanted) {
            JS::RootedValueArray<2> args(cx);
            args[0].setNumber(id);
            args[1].setNumber(line);
            JS::RootedValue offset(cx);
            if (!call(self, cx, "offsetOf", args, &offset) || !offset.isNumber() || offset.toNumber() < 0)
                continue;
            const Debugger::ActiveTrap trap{id, static_cast<uint32_t>(offset.toNumber())};
            keep.insert(trap);
            if (active.count(trap))
                continue;
            args[1].setNumber(trap.pc);
            JS::RootedValue ok(cx);
            if (call(self, cx, "setTrap", args, &ok) && ok.isTrue()) {
                std::lock_guard<std::mutex> tables(self->m_tablesMutex);
                self->m_traps.insert(trap);
            }
        }
        for (const auto& trap : active) {
            if (keep.count(trap))
                continue;
            // Traps of another runtime root's scripts are that root's to clear.
            JS::RootedValueArray<2> args(cx);
            args[0].setNumber(trap.script);
            JS::RootedValue owned(cx);
            if (!call(self, cx, "owns", args, &owned) || !owned.isTrue())
                continue;
            args[1].setNumber(trap.pc);
            JS::RootedValue ignored(cx);
            call(self, cx, "clearTrap", args, &ignored);
            std::lock_guard<std::mutex> tables(self->m_tablesMutex);
            self->m_traps.erase(trap);
        }
    }

    static void unhook(Debugger* self, JSContext* cx)
    {
        EngineWorkHold hold(self);
        JS::RootedValue ignored(cx);
        call(self, cx, "unhook", &ignored);
    }

    // The stop (`lock` holds m_mutex; the player thread, inside an engine handler).
    static void stop(Debugger* self, std::unique_lock<std::mutex>& lock, JSContext* cx, JS::HandleObject frame,
                     bool exception)
    {
        std::optional<EngineWorkHold> hold(std::in_place, self);
        JS::RootedValueArray<2> args(cx);
        args[0].setObject(*frame);
        args[1].setBoolean(exception);
        JS::RootedValue where(cx);
        if (!call(self, cx, "begin", args, &where) || !where.isObject())
            return;
        self->m_exception = exception;
        self->m_stopped = true;
        self->m_breakRequested = false;
        self->m_stopScript = static_cast<Debugger::ScriptId>(number(cx, where, 0));
        self->m_stopPc = static_cast<uint32_t>(number(cx, where, 1));
        self->m_stopCx = cx;
        const std::string url = text(cx, where, 3);
        self->m_stopLocation = Debugger::Location{};
        if (!url.empty()) {
            self->m_stopLocation.uri = URI::fromString(url, false);
            self->m_stopLocation.line = static_cast<unsigned>(number(cx, where, 2));
        }
        self->clearStash();
        buildCallStack(self, cx);
        self->m_callStack.clear();
        for (const auto& f : self->m_frameStash)
            self->m_callStack.push_back(f.get());

        // Parked: the model side gives up instead of waiting for this frame.
        TopLevel* root = ms_cx.topLevel;
        RenderLock* renderLock = root ? root->renderLock() : nullptr;
        if (renderLock && !renderLock->heldByCaller())
            renderLock = nullptr;
        if (renderLock)
            renderLock->runlock(true);
        while (self->m_stopped) {
            if (self->m_work.empty()) {
                self->m_resume.wait(lock);
                continue;
            }
            Debugger::Work* work = self->m_work.front();
            self->m_work.erase(self->m_work.begin());
            work->fn(cx);
            work->done = true;
            self->m_workDone.notify_all();
        }
        hold.reset();
        if (renderLock) {
            lock.unlock();
            renderLock->rlock();
            lock.lock();
        }
        // The time parked is not the script's: the frame budget starts again.
        if (root)
            root->resetJScriptTimeOut();
        // The woken thread arms the step the front end chose.
        self->m_stepScript = 0;
        self->m_stepLine = 0;
        self->m_stepDepth = 0;
        JS::RootedValueArray<1> mode(cx);
        mode[0].setInt32(static_cast<int32_t>(self->m_stepMode));
        JS::RootedValue armed(cx);
        EngineWorkHold arming(self);
        if (call(self, cx, "arm", mode, &armed)) {
            self->m_stepScript = static_cast<Debugger::ScriptId>(number(cx, armed, 0));
            self->m_stepLine = static_cast<int32_t>(number(cx, armed, 1));
        }
    }
};

Debugger::Debugger()
{
    const char* const* p = aszUDOM;
    while (*p) {
        std::vector<std::string>& members = m_classMembers[*p];
        members.clear();
        for (++p; *p; ++p)
            members.emplace_back(*p);
        ++p;
    }
    for (const char* const* a = aszArrayLike; *a; ++a)
        m_arrayLikeClasses.insert(*a);
}

Debugger::~Debugger()
{
    clearStash();
}

uint32_t Debugger::overrides() const
{
    return OP_THROW | OP_NEW_SCRIPT | OP_DESTROY_SCRIPT | OP_HANDLE_OP;
}

void Debugger::engineModeChanged(EngineMode) {}

// --- engine side ---------------------------------------------------------------------------

int32_t Debugger::throw_hook(JSContext* cx, JSObject* frame, JSObject*)
{
    if (t_pStoppedIn == this || !frame)
        return 1;
    JS::RootedObject f(cx, frame);
    JS::RootedValueArray<1> args(cx);
    args[0].setObject(*f);
    JS::RootedValue fresh(cx);
    if (!DebuggerEngine::call(this, cx, "thrown", args, &fresh) || !fresh.isTrue())
        return 1;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_trappingDisabled) {
        DebuggerEngine::unhook(this, cx);
        return 1;
    }
    DebuggerEngine::stop(this, lock, cx, f, true);
    return 1;
}

void Debugger::new_script_hook(JSContext* cx, const char*, uint32_t, JSObject* script, JSObject*)
{
    if (!script)
        return;
    JS::RootedValueArray<1> args(cx);
    args[0].setObject(*script);
    JS::RootedValue list(cx);
    if (!DebuggerEngine::call(this, cx, "scripts", args, &list))
        return;
    const uint32_t n = DebuggerEngine::length(cx, list);
    std::vector<std::pair<ScriptId, ScriptExtent>> extents;
    for (uint32_t i = 0; i + 3 < n; i += 4) {
        ScriptExtent extent;
        const std::string url = DebuggerEngine::text(cx, list, i + 1);
        if (!url.empty())
            extent.uri = URI::fromString(url, false);
        extent.firstLine = static_cast<unsigned>(DebuggerEngine::number(cx, list, i + 2));
        extent.endLine = static_cast<unsigned>(DebuggerEngine::number(cx, list, i + 3));
        extents.emplace_back(static_cast<ScriptId>(DebuggerEngine::number(cx, list, i)), extent);
    }
    bool delayed = false;
    {
        std::lock_guard<std::mutex> tables(m_tablesMutex);
        for (auto& [id, extent] : extents) {
            for (const auto& bp : m_breakpoints)
                delayed = delayed || (bp.uri == extent.uri && extent.firstLine <= bp.line && bp.line < extent.endLine);
            m_scripts[id] = std::move(extent);
        }
    }
    // The breakpoints waiting for these lines.
    if (delayed) {
        m_trapsDirty = true;
        DebuggerEngine::applyTraps(this, cx);
    }
}

void Debugger::destroy_script_hook(JSContext* cx, JSObject* script)
{
    if (!script)
        return;
    JS::RootedValueArray<1> args(cx);
    args[0].setObject(*script);
    JS::RootedValue list(cx);
    if (!DebuggerEngine::call(this, cx, "forget", args, &list))
        return;
    const uint32_t n = DebuggerEngine::length(cx, list);
    std::lock_guard<std::mutex> tables(m_tablesMutex);
    for (uint32_t i = 0; i < n; ++i) {
        const auto id = static_cast<ScriptId>(DebuggerEngine::number(cx, list, i));
        m_scripts.erase(id);
        for (auto it = m_traps.begin(); it != m_traps.end();)
            it = it->script == id ? m_traps.erase(it) : std::next(it);
    }
}

void Debugger::call_hook(JSContext* cx, JSObject*, bool before, bool* ok)
{
    if (!before && ok && !JS_IsExceptionPending(cx))
        *ok = true;
}

bool Debugger::handle_op(JSContext* cx)
{
    if (t_pStoppedIn == this)
        return true;
    DebuggerEngine::applyTraps(this, cx);
    bool abandon = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_breakRequested)
            return true;
        // With trapping off a requested break ends the running frame (its caller goes on); the
        // request stays until the frame has returned, as a breakpoint's handler may remove the
        // step hook first.
        abandon = m_trappingDisabled;
    }
    JS::RootedValueArray<1> args(cx);
    args[0].setBoolean(abandon);
    JS::RootedValue ignored(cx);
    DebuggerEngine::call(this, cx, "breakNewest", args, &ignored);
    return true;
}

bool Debugger::handleTrap(JSContext* cx, JSObject* frame, int kind)
{
    if (t_pStoppedIn == this || !frame)
        return false;
    JS::RootedObject f(cx, frame);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (kind == 3 && m_trappingDisabled) {
        // The requested end of the running frame: it returns now.
        m_breakRequested = false;
        return true;
    }
    if (m_trappingDisabled) {
        DebuggerEngine::unhook(this, cx);
        return false;
    }
    DebuggerEngine::stop(this, lock, cx, f, false);
    return false;
}

void Debugger::enterCall(JSContext* cx)
{
    if (m_trapsDirty.load() && t_pStoppedIn != this)
        DebuggerEngine::applyTraps(this, cx);
}

void debuggerEnterCall(JSContext* cx, ScriptRuntime* runtime)
{
    if (auto* debugger = dynamic_cast<Debugger*>(runtime->hooks))
        debugger->enterCall(cx);
}

// --- front end -------------------------------------------------------------------------------

bool Debugger::onScriptThread(const std::function<void(JSContext*)>& fn)
{
    if (t_pStoppedIn == this) {
        fn(m_stopCx);
        return true;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_stopped)
        return false;
    Work work{fn};
    m_work.push_back(&work);
    m_resume.notify_all();
    m_workDone.wait(lock, [&] { return work.done || !m_stopped; });
    if (!work.done) {
        m_work.erase(std::remove(m_work.begin(), m_work.end(), &work), m_work.end());
        return false;
    }
    return true;
}

int Debugger::dbg_wait(bool)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stopped || m_stopReported)
        return 0;
    m_stopReported = true;
    engineModeChanged(EngineMode::Stopped);
    return m_exception ? 2 : 3;
}

void Debugger::clearStepState()
{
    m_stepScript = 0;
    m_stepLine = 0;
    m_stepDepth = 0;
}

void Debugger::resume()
{
    switch (m_stepMode) {
    case StepMode::StepInto:
        engineModeChanged(EngineMode::SteppingInto);
        break;
    case StepMode::StepOver:
        engineModeChanged(EngineMode::SteppingOver);
        break;
    case StepMode::StepOut:
        engineModeChanged(EngineMode::SteppingOut);
        break;
    default:
        engineModeChanged(EngineMode::Running);
        break;
    }
    clearStash();
    m_stopped = false;
    m_stopReported = false;
    m_resume.notify_one();
    m_workDone.notify_all();
}

void Debugger::resumeWith(StepMode mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stopped)
        return;
    clearStepState();
    m_stepMode = mode;
    resume();
}

void Debugger::dbg_continue()
{
    resumeWith(StepMode::Continue);
}

void Debugger::dbg_step_over()
{
    resumeWith(StepMode::StepOver);
}

void Debugger::dbg_step_into()
{
    resumeWith(StepMode::StepInto);
}

void Debugger::dbg_step_out()
{
    resumeWith(StepMode::StepOut);
}

void Debugger::dbg_break(JSContext* cx)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    setInterrupt(StepMode::Break, cx);
    if (m_stopped) {
        clearStepState();
        m_stepMode = StepMode::Continue;
    }
}

void Debugger::dbg_disable_trapping()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trappingDisabled = true;
    if (m_stopped) {
        clearStepState();
        m_stepMode = StepMode::Continue;
        resume();
    }
}

void Debugger::dbg_enable_trapping()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trappingDisabled = false;
}

void Debugger::untrap()
{
    if (m_stopped)
        resume();
}

bool Debugger::setInterrupt(StepMode mode, JSContext* cx)
{
    if (m_stopped) {
        clearStepState();
        switch (mode) {
        case StepMode::Continue:
        case StepMode::StepInto:
        case StepMode::StepOver:
        case StepMode::StepOut:
            m_stepMode = mode;
            return true;
        default:
            m_stepMode = StepMode::Continue;
            return false;
        }
    }
    if (mode == StepMode::Break && cx) {
        m_breakRequested = true;
        // The running script checks in at its next interrupt (the watchdog asks every tick).
        JS_RequestInterruptCallback(cx);
    }
    return false;
}

bool Debugger::dbg_set_trap(JSContext*, const URI& uri, unsigned line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::lock_guard<std::mutex> tables(m_tablesMutex);
        if (!m_breakpoints.insert(Breakpoint{uri, line}).second)
            return false;
        m_trapsDirty = true;
    }
    // Stopped: the parked thread sets it now; running: at its next call or check.
    onScriptThread([this](JSContext* cx) { DebuggerEngine::applyTraps(this, cx); });
    return true;
}

bool Debugger::dbg_clear_trap(JSContext*, const URI& uri, unsigned line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::lock_guard<std::mutex> tables(m_tablesMutex);
        if (!m_breakpoints.erase(Breakpoint{uri, line}))
            return false;
        m_trapsDirty = true;
    }
    onScriptThread([this](JSContext* cx) { DebuggerEngine::applyTraps(this, cx); });
    return true;
}

void Debugger::dbg_get_trap_list(std::vector<Location>& out)
{
    out.clear();
    std::lock_guard<std::mutex> tables(m_tablesMutex);
    for (const auto& bp : m_breakpoints)
        out.push_back(Location{bp.uri, bp.line});
}

Debugger::Location Debugger::dbg_get_pc()
{
    return m_stopLocation;
}

std::string Debugger::dbg_get_exception()
{
    std::string out;
    onScriptThread([&](JSContext* cx) {
        JS::RootedValue textValue(cx);
        if (DebuggerEngine::call(this, cx, "exceptionText", &textValue) && textValue.isString() &&
            !jsa::toUTF8(cx, textValue, out))
            JS_ClearPendingException(cx);
    });
    return out;
}

// --- inspection ------------------------------------------------------------------------------

void Debugger::clearStash()
{
    m_callStack.clear();
    m_propertyStash.clear();
    m_scopeStash.clear();
    m_frameStash.clear();
}

void Debugger::dbg_get_call_stack(std::vector<StackFrame*>& out)
{
    out.clear();
    if (m_frameStash.empty())
        onScriptThread([this](JSContext* cx) { DebuggerEngine::buildCallStack(this, cx); });
    for (const auto& f : m_frameStash)
        out.push_back(f.get());
}

Debugger::ScopeInfo* Debugger::dbg_get_parent_scope(const ScopeInfo& scope)
{
    ScopeInfo* result = nullptr;
    if (!scope.object || !scope.object->object)
        return nullptr;
    const uint32_t handle = scope.object->object;
    onScriptThread([&](JSContext* cx) {
        JS::RootedValueArray<1> args(cx);
        args[0].setNumber(handle);
        JS::RootedValue record(cx);
        if (DebuggerEngine::call(this, cx, "parentScope", args, &record))
            result = DebuggerEngine::scope(this, cx, record);
    });
    return result;
}

Debugger::PropertyInfo* Debugger::dbg_lookup_variable(const ScopeInfo& scope, const std::string& name)
{
    PropertyInfo* result = nullptr;
    if (!scope.object || !scope.object->object)
        return nullptr;
    const uint32_t handle = scope.object->object;
    onScriptThread([&](JSContext* cx) {
        JS::RootedValueArray<2> args(cx);
        args[0].setNumber(handle);
        if (!jsa::utf8Value(cx, name, args[1])) {
            JS_ClearPendingException(cx);
            return;
        }
        JS::RootedValue record(cx);
        if (DebuggerEngine::call(this, cx, "lookupVariable", args, &record))
            result = DebuggerEngine::property(this, cx, record);
    });
    return result;
}

Debugger::PropertyInfo* Debugger::dbg_lookup_property(const PropertyInfo& property, const std::string& name)
{
    PropertyInfo* result = nullptr;
    if (!property.object)
        return nullptr;
    const uint32_t handle = property.object;
    onScriptThread([&](JSContext* cx) {
        JS::RootedValueArray<2> args(cx);
        args[0].setNumber(handle);
        if (!jsa::utf8Value(cx, name, args[1])) {
            JS_ClearPendingException(cx);
            return;
        }
        JS::RootedValue record(cx);
        if (DebuggerEngine::call(this, cx, "lookupProperty", args, &record))
            result = DebuggerEngine::property(this, cx, record);
    });
    return result;
}

void Debugger::dbg_get_properties(const PropertyInfo& property, std::vector<PropertyInfo*>& out)
{
    out.clear();
    if (!property.isObject())
        return;
    const uint32_t object = property.object, holder = property.holder ? property.holder : property.object;
    const std::string className = property.className;
    onScriptThread([&](JSContext* cx) {
        JS::RootedValueArray<3> args(cx);
        args[0].setNumber(object);
        args[1].setNumber(holder);
        if (!jsa::utf8Value(cx, className, args[2])) {
            JS_ClearPendingException(cx);
            return;
        }
        JS::RootedValue list(cx);
        if (!DebuggerEngine::call(this, cx, "properties", args, &list))
            return;
        const uint32_t n = DebuggerEngine::length(cx, list);
        for (uint32_t i = 0; i < n; ++i) {
            JS::RootedValue record(cx);
            if (DebuggerEngine::element(cx, list, i, &record))
                if (PropertyInfo* info = DebuggerEngine::property(this, cx, record))
                    out.push_back(info);
        }
    });
}

} // namespace svg
