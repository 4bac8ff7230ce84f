// The per-thread engine (context, handle table, collector callbacks, watchdog thread, interrupt
// check) and the runtime roots' shares of it.
#include "device/svglib/script/internal/Runtime.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XMLNode.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/DebuggerHooks.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Debugger.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ScriptLog.h"

#include <js/MemoryMetrics.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's own count (its header is not installed with the compiler here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace svg {

bool (*GlobalBuilders::ms_pfnBuildShared)(JSContext*, ScriptRuntime*, JS::HandleObject) = nullptr;
JSObject* (*GlobalBuilders::ms_pfnNewDocumentGlobal)(JSContext*, ScriptRuntime*, Container*) = nullptr;

namespace {

// The engine's heap share of one runtime root (GC arenas only; kScriptMemoryLimit bounds the
// rest).
constexpr uint32_t kHeapPerRoot = 32u << 20;
// How often the watchdog thread asks a running script to check in.
constexpr auto kWatchdogTick = std::chrono::microseconds(250);
// Ticks without a call before the watchdog parks until the next call wakes it: calls close
// together (a frame makes several) then cost no wake-up each.
constexpr int kWatchdogLingerTicks = 40;
// Entries of the compile cache.
constexpr size_t kCompileCacheSize = 32;

thread_local ThreadEngine* gs_pEngine = nullptr;
std::atomic<int> gs_iLiveEngines{0};

const JSClass kSharedGlobalClass = {"ECMAScript", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                                    nullptr};

void traceRoots(JSTracer* tracer, void* data)
{
    auto* engine = static_cast<ThreadEngine*>(data);
    for (ScriptRef* ref : engine->rooted)
        if (ref->object)
            JS::TraceEdge(tracer, &ref->object, "rooted script object");
    for (ScriptRuntime* runtime : engine->runtimes)
        runtime->trace(tracer);
}

void sweepRefs(JSTracer* tracer, void* data)
{
    auto* engine = static_cast<ThreadEngine*>(data);
    for (auto it = engine->refs.begin(); it != engine->refs.end();) {
        ScriptRef* ref = it->second;
        if (JS_UpdateWeakPointerAfterGC(tracer, &ref->object)) {
            ++it;
            continue;
        }
        it = engine->refs.erase(it);
        ref->interned = false;
        if (ref->holds == 0 && ref->roots == 0)
            engine->doomed.push_back(ref);
    }
}

// Full collections in a row that leave the heap nearly full while a script runs before its
// heap is called exhausted. Near its maximum the engine collects on almost every allocation (a
// loop that keeps every object it makes ran 700 full collections in 9 s before the engine
// gave up): the root whose zone holds the most is out of memory at once instead.
constexpr int kFullHeapCollections = 4;

void noteHeapAfterCollection(ThreadEngine* engine)
{
    if (engine->callDepth.load() == 0)
        return;
    const uint64_t bytes = JS_GetGCParameter(engine->cx, JSGC_BYTES);
    const uint64_t max = JS_GetGCParameter(engine->cx, JSGC_MAX_BYTES);
    if (bytes <= max / 8 * 7) {
        engine->fullHeapCollections = 0;
        return;
    }
    if (++engine->fullHeapCollections < kFullHeapCollections)
        return;
    ScriptRuntime* largest = nullptr;
    uint64_t most = 0;
    for (ScriptRuntime* runtime : engine->runtimes) {
        uint64_t held = runtime->gcHeapBytes();
        if (!largest || held > most) {
            largest = runtime;
            most = held;
        }
    }
    if (largest) {
        largest->noteHeapExhausted();
        engine->requestInterrupt();
    }
    engine->fullHeapCollections = 0;
}

void gcCallback(JSContext*, JSGCStatus status, JS::GCReason, void* data)
{
    auto* engine = static_cast<ThreadEngine*>(data);
    if (status == JSGC_BEGIN) {
        engine->inGC = true;
        // Wrappers finalised in this collection free their nodes only after it.
        XMLNode::beginCollectionHold();
        return;
    }
    engine->inGC = false;
    engine->freeDoomed();
    XMLNode::endCollectionHold(false);
    noteHeapAfterCollection(engine);
}

// The line that turns a document's scripts off past the memory limit.
std::string memoryOffText(Container* container, uint64_t limit)
{
    std::string document = "(unnamed)";
    if (container && container->resource())
        document = container->resource()->baseURI().toUserString();
    return "Scripts of " + document + " turned off: they hold more than their memory limit (" +
           std::to_string(limit >> 20) + " MiB)";
}

bool interruptCallback(JSContext* cx)
{
    // A request made during an earlier outermost call (just before it ended) is not this call's.
    ThreadEngine* engine = gs_pEngine;
    if (engine && engine->requestedSerial.load() != engine->callSerial.load())
        return true;
    ScriptRuntime* runtime = currentRuntime();
    if (!runtime)
        return true;
    // The player stops: it must not wait for the watchdog's budget.
    if (runtime->disabled() || runtime->root->scriptsStopping())
        return false;
    if (runtime->hooks && !debuggerHandleOp(cx, runtime))
        return false;
    if (runtime->overMemoryLimit()) {
        if (runtime->heapExhausted())
            runtime->root->jscriptOutOfMemoryHandler();
        else if (!runtime->root->feedParseRunning())
            runtime->root->turnScriptsOff(memoryOffText(ms_cx.container, runtime->root->scriptMemoryLimit()));
        return false;
    }
    return jscript_branch_callback(cx);
}

void watchdogLoop(ThreadEngine* engine)
{
    std::unique_lock<std::mutex> lock(engine->watchdogMutex);
    int idleTicks = 0;
    while (!engine->watchdogStop) {
        if (engine->callDepth.load() == 0 && ++idleTicks > kWatchdogLingerTicks) {
            // Parked is published before depth is looked at again, and a call raises depth
            // before it looks at parked: one of the two sees the other (no lost wake-up).
            engine->watchdogParked.store(true);
            if (engine->callDepth.load() == 0 && !engine->watchdogStop)
                engine->watchdogWake.wait(lock);
            engine->watchdogParked.store(false);
            idleTicks = 0;
            continue;
        }
        engine->watchdogWake.wait_for(lock, kWatchdogTick);
        if (!engine->watchdogStop && engine->callDepth.load() > 0) {
            idleTicks = 0;
            engine->requestInterrupt();
        }
    }
}

size_t heapBlockSize(const void* p)
{
    return malloc_usable_size(const_cast<void*>(p));
}

// What the process holds in memory, as the trigger of an exact measure: its resident size
// (one read of /proc/self/statm, a few microseconds). The allocator's own count (mallinfo2)
// walks every free chunk of every arena and took three quarters of a DOM-heavy script's time.
uint64_t processMemory()
{
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    static const uint64_t s_uPage = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return resident * s_uPage;
}

// The allocator's bytes in use (a walk over its free lists: about a millisecond in a
// fragmented heap, so looked at only every kInUseCheckNs). It grows also when a script reuses
// memory the process freed before, which the resident size does not show.
uint64_t allocatorInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator answers mallinfo2 with zeros; it keeps its own count.
    return static_cast<uint64_t>(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 info = ::mallinfo2();
    return static_cast<uint64_t>(info.uordblks) + info.hblkhd;
#endif
}

int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The interrupt looks at the process's memory at most this often, and at the allocator's count
// at most every kInUseCheckNs (or a hundred times as long as that count took, when longer).
constexpr int64_t kMemoryCheckNs = 1000000;
constexpr int64_t kInUseCheckNs = 100000000;

} // namespace

// --- the thread's engine ------------------------------------------------------------------

ThreadEngine* ThreadEngine::current()
{
    return gs_pEngine;
}

int ThreadEngine::liveEngines()
{
    return gs_iLiveEngines.load();
}

ThreadEngine* ThreadEngine::acquire()
{
    if (!gs_pEngine) {
        if (!jscript_init())
            return nullptr;
        JSContext* cx = JS_NewContext(kHeapPerRoot);
        if (!cx)
            return nullptr;
        // The job queue first: the self-hosted code and the Debugger rely on it.
        if (!js::UseInternalJobQueues(cx) || !JS::InitSelfHostedCode(cx)) {
            JS_DestroyContext(cx);
            return nullptr;
        }
        auto* engine = new ThreadEngine;
        engine->cx = cx;
        ++gs_iLiveEngines;
        // Whole collections only: the handle table's weak entries are swept in one step.
        JS_SetGCParameter(cx, JSGC_INCREMENTAL_GC_ENABLED, 0);
        JS::SetWarningReporter(cx, &jscript_warning_reporter);
        JS::SetOutOfMemoryCallback(cx, &jscript_out_of_memory, engine);
        JS_AddInterruptCallback(cx, &interruptCallback);
        JS_AddExtraGCRootsTracer(cx, &traceRoots, engine);
        JS_AddWeakPointerZonesCallback(cx, &sweepRefs, engine);
        JS_SetGCCallback(cx, &gcCallback, engine);
        installJobPreparer(cx);
        engine->watchdog = std::thread(&watchdogLoop, engine);
        gs_pEngine = engine;
    }
    return gs_pEngine;
}

void ThreadEngine::release(ScriptRuntime* runtime)
{
    ThreadEngine* engine = gs_pEngine;
    if (!engine)
        return;
    auto it = std::find(engine->runtimes.begin(), engine->runtimes.end(), runtime);
    if (it != engine->runtimes.end())
        engine->runtimes.erase(it);
    if (!engine->runtimes.empty()) {
        engine->setHeapLimit();
        return;
    }
    gs_pEngine = nullptr;
    delete engine;
}

ThreadEngine::~ThreadEngine()
{
    {
        std::lock_guard<std::mutex> hold(watchdogMutex);
        watchdogStop = true;
    }
    watchdogWake.notify_all();
    if (watchdog.joinable())
        watchdog.join();
    // Handles still held by native objects outlive the context: they stand for nothing now.
    for (auto& entry : refs) {
        entry.second->interned = false;
        entry.second->object = nullptr;
        if (entry.second->holds == 0 && entry.second->roots == 0)
            doomed.push_back(entry.second);
    }
    refs.clear();
    for (ScriptRef* ref : rooted)
        ref->object = nullptr;
    rooted.clear();
    JS_RemoveExtraGCRootsTracer(cx, &traceRoots, this);
    JS_RemoveWeakPointerZonesCallback(cx, &sweepRefs);
    JS_SetGCCallback(cx, nullptr, nullptr);
    JS_DestroyContext(cx);
    for (ScriptRef* ref : doomed)
        delete ref;
    doomed.clear();
    --gs_iLiveEngines;
}

void ThreadEngine::enterCall()
{
    if (callDepth.fetch_add(1) == 0) {
        callSerial.fetch_add(1);
        if (watchdogParked.load()) {
            std::lock_guard<std::mutex> hold(watchdogMutex);
            watchdogWake.notify_all();
        }
    }
}

void ThreadEngine::requestInterrupt()
{
    requestedSerial.store(callSerial.load());
    JS_RequestInterruptCallback(cx);
}

void ThreadEngine::leaveCall()
{
    if (callDepth.fetch_sub(1) == 1)
        fullHeapCollections = 0;
}

ScriptRuntime* ThreadEngine::runtimeOf(const JSObject* object) const
{
    if (!object)
        return nullptr;
    JS::Compartment* compartment = JS::GetCompartment(const_cast<JSObject*>(object));
    for (ScriptRuntime* runtime : runtimes)
        if (runtime->compartment == compartment)
            return runtime;
    return nullptr;
}

void ThreadEngine::setHeapLimit()
{
    uint32_t roots = static_cast<uint32_t>(std::max<size_t>(1, runtimes.size()));
    JS_SetGCParameter(cx, JSGC_MAX_BYTES, kHeapPerRoot * std::min<uint32_t>(roots, 64));
}

void ThreadEngine::freeDoomed()
{
    std::vector<ScriptRef*> list;
    list.swap(doomed);
    for (ScriptRef* ref : list)
        if (!ref->interned && ref->holds == 0 && ref->roots == 0)
            delete ref;
}

void ThreadEngine::forgetRef(ScriptRef* ref)
{
    if (!ref->interned)
        return;
    auto range = refs.equal_range(ref->hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == ref) {
            refs.erase(it);
            break;
        }
    ref->interned = false;
}

void ThreadEngine::dropRefs(JS::Compartment* compartment)
{
    for (auto it = refs.begin(); it != refs.end();) {
        ScriptRef* ref = it->second;
        JSObject* object = ref->object.unbarrieredGet();
        if (!object || JS::GetCompartment(object) != compartment) {
            ++it;
            continue;
        }
        it = refs.erase(it);
        // Natives behind the objects may go before the objects are finalised.
        if (jsa::hasPrivateSlot(object))
            jsa::setPrivate(object, nullptr);
        ref->interned = false;
        ref->object = nullptr;
        if (ref->holds == 0 && ref->roots == 0)
            doomed.push_back(ref);
    }
    for (auto it = rooted.begin(); it != rooted.end();) {
        JSObject* object = (*it)->object.unbarrieredGet();
        if (object && JS::GetCompartment(object) == compartment)
            (*it)->object = nullptr;
        ++it;
    }
    if (!inGC)
        freeDoomed();
}

namespace {

struct OwningClass {
    const JSClassOps* ops;
    OwnedNativeOrder order;
    void (*release)(const std::vector<JSObject*>&);
};

std::mutex gs_owningMutex; // guards gs_vecOwning (engines on other threads register too)
std::vector<OwningClass> gs_vecOwning;

} // namespace

void registerOwningClass(const JSClassOps* ops, OwnedNativeOrder order,
                         void (*release)(const std::vector<JSObject*>& objects))
{
    std::lock_guard<std::mutex> hold(gs_owningMutex);
    for (const OwningClass& c : gs_vecOwning)
        if (c.ops == ops)
            return;
    gs_vecOwning.push_back({ops, order, release});
}

void ThreadEngine::releaseOwnedNatives(JS::Compartment* compartment, bool unrootedOnly)
{
    std::vector<OwningClass> owning;
    {
        std::lock_guard<std::mutex> hold(gs_owningMutex);
        owning = gs_vecOwning;
    }
    // Only objects with a handle can be reached by a native, so only they lose their native
    // in dropRefs; the others are finalised with it intact.
    std::vector<std::pair<const OwningClass*, JSObject*>> found;
    for (const auto& entry : refs) {
        JSObject* object = entry.second->object.unbarrieredGet();
        if (!object || JS::GetCompartment(object) != compartment || !jsa::privateOf<void>(object) ||
            (unrootedOnly && entry.second->roots > 0))
            continue;
        const JSClassOps* ops = JS::GetClass(object)->cOps;
        for (const OwningClass& c : owning)
            if (c.ops == ops && (c.release || ops->finalize)) {
                found.emplace_back(&c, object);
                break;
            }
    }
    if (found.empty())
        return;
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first->order < b.first->order; });
    // Nothing here collects (no object moves); the hold frees node trees together at its end.
    XMLNode::CollectionHold hold;
    for (size_t i = 0; i < found.size();) {
        const OwnedNativeOrder order = found[i].first->order;
        size_t end = i;
        while (end < found.size() && found[end].first->order == order)
            ++end;
        std::vector<std::pair<void (*)(const std::vector<JSObject*>&), std::vector<JSObject*>>> batches;
        for (size_t k = i; k < end; ++k) {
            JSObject* object = found[k].second;
            if (auto release = found[k].first->release) {
                auto it = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.first == release; });
                if (it == batches.end())
                    it = batches.insert(batches.end(), {release, {}});
                it->second.push_back(object);
                continue;
            }
            if (!jsa::privateOf<void>(object)) // an earlier finaliser let it go (an upload object)
                continue;
            JS::GetClass(object)->cOps->finalize(nullptr, object);
            jsa::setPrivate(object, nullptr);
        }
        for (const auto& [release, objects] : batches) {
            release(objects);
            for (JSObject* object : objects)
                jsa::setPrivate(object, nullptr);
        }
        i = end;
    }
}

// --- handles ------------------------------------------------------------------------------

namespace jsa {

JSContext* threadContext()
{
    return gs_pEngine ? gs_pEngine->cx : nullptr;
}

namespace {

ScriptRef* internRef(ThreadEngine* engine, JSObject* object, uint32_t hash)
{
    auto* ref = new ScriptRef;
    ref->object = object;
    ref->hash = hash;
    ref->interned = true;
    engine->refs.emplace(hash, ref);
    return ref;
}

} // namespace

ScriptRef* refFor(JSContext*, JSObject* object)
{
    ThreadEngine* engine = gs_pEngine;
    if (!object || !engine)
        return nullptr;
    if (!js::MovableCellHasher<JSObject*>::ensureHash(object))
        return nullptr;
    uint32_t hash = js::MovableCellHasher<JSObject*>::hash(object);
    auto range = engine->refs.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->object.unbarrieredGet() == object)
            return it->second;
    return internRef(engine, object, hash);
}

ScriptRef* refForNew(JSContext*, JSObject* object)
{
    ThreadEngine* engine = gs_pEngine;
    if (!object || !engine || !js::MovableCellHasher<JSObject*>::ensureHash(object))
        return nullptr;
    return internRef(engine, object, js::MovableCellHasher<JSObject*>::hash(object));
}

void rootRef(ScriptRef* ref)
{
    if (!ref || !gs_pEngine)
        return;
    if (ref->roots++ == 0)
        gs_pEngine->rooted.insert(ref);
}

void unrootRef(ScriptRef* ref)
{
    if (!ref || ref->roots == 0)
        return;
    if (--ref->roots != 0)
        return;
    ThreadEngine* engine = gs_pEngine;
    if (!engine) {
        if (ref->holds == 0)
            delete ref;
        return;
    }
    engine->rooted.erase(ref);
    if (ref->holds == 0 && !ref->interned) {
        if (engine->inGC)
            engine->doomed.push_back(ref);
        else
            delete ref;
    }
}

void traceRef(JSTracer* tracer, ScriptRef* ref, const char* name)
{
    if (ref && ref->object)
        JS::TraceEdge(tracer, &ref->object, name);
}

void holdRef(ScriptRef* ref)
{
    ++ref->holds;
}

void releaseRef(ScriptRef* ref)
{
    if (ref->holds == 0 || --ref->holds != 0 || ref->roots != 0 || ref->interned)
        return;
    // The object died (or the engine went) while the handle was held: nothing else knows it.
    ThreadEngine* engine = gs_pEngine;
    if (engine && engine->inGC)
        engine->doomed.push_back(ref);
    else
        delete ref;
}

} // namespace jsa

// --- runtime roots ------------------------------------------------------------------------

ScriptRuntime::ScriptRuntime(TopLevel* owner, ThreadEngine* threadEngine) : root(owner), engine(threadEngine)
{
    memoryAccount->root = owner;
    engine->runtimes.push_back(this);
    engine->setHeapLimit();
}

ScriptRuntime* ScriptRuntime::create(TopLevel* root)
{
    ThreadEngine* engine = ThreadEngine::acquire();
    if (!engine)
        return nullptr;
    auto* runtime = new ScriptRuntime(root, engine);
    if (!runtime->start()) {
        delete runtime;
        return nullptr;
    }
    // A debugger attached before the first script hears of everything from the start.
    if (DebuggerHooks* hooks = root ? root->debugger() : nullptr)
        debuggerChanged(engine->cx, runtime, hooks);
    return runtime;
}

ScriptRuntime::~ScriptRuntime()
{
    memoryAccount->root = nullptr;
    JSContext* cx = engine->cx;
    m_mapCompileCache.clear();
    debuggerDetach(cx, this);
    engine->releaseOwnedNatives(compartment);
    engine->dropRefs(compartment);
    sharedGlobal = nullptr;
    for (auto& s : slots)
        s = nullptr;
    libraryObject = nullptr;
    libraryConstructor = nullptr;
    debuggerGlobal = nullptr;
    debuggerObject = nullptr;
    scriptsOfDocument.clear();
    ThreadEngine::release(this);
    // A runtime root that goes leaves its zone to the next collection of the others.
}

bool ScriptRuntime::start()
{
    JSContext* cx = engine->cx;
    JS::RealmOptions options;
    options.creationOptions().setNewCompartmentAndZone();
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kSharedGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global)
        return false;
    sharedGlobal = global;
    compartment = JS::GetCompartment(global);
    zone = JS::GetObjectZone(global);
    {
        JSAutoRealm realm(cx, global);
        if (!JS::InitRealmStandardClasses(cx) || !installRealmHooks(cx, global) ||
            (GlobalBuilders::ms_pfnBuildShared && !GlobalBuilders::ms_pfnBuildShared(cx, this, global))) {
            JS_ClearPendingException(cx);
            return false;
        }
    }
    m_uZoneBaseline = measureZoneBytes();
    m_uLastMeasure = 0;
    m_oAtMeasure = sampleMemory(steadyNs(), true);
    return true;
}

void ScriptRuntime::trace(JSTracer* tracer)
{
    JS::TraceEdge(tracer, &sharedGlobal, "ECMAScript global");
    for (auto& s : slots)
        JS::TraceEdge(tracer, &s, "runtime slot");
    JS::TraceEdge(tracer, &libraryObject, "content library");
    JS::TraceEdge(tracer, &libraryConstructor, "content library constructor");
    JS::TraceEdge(tracer, &debuggerGlobal, "debugger global");
    JS::TraceEdge(tracer, &debuggerObject, "debugger");
    for (auto& [container, scripts] : scriptsOfDocument)
        for (auto& script : scripts)
            JS::TraceEdge(tracer, script.get(), "debugger script");
}

std::shared_ptr<CompiledScript> ScriptRuntime::compile(JSContext* cx, Container* container, const std::string& source,
                                                       const std::string& file, int32_t line, bool uncached)
{
    if (m_bDisabled)
        return nullptr;
    // A debugger sees every script with its own file and line: no sharing while one listens.
    bool cache = !uncached && !hooks;
    if (cache) {
        auto it = m_mapCompileCache.find(source);
        if (it != m_mapCompileCache.end()) {
            it->second.second = ++m_uCompileStamp;
            return it->second.first;
        }
    }
    auto script = std::make_shared<CompiledScript>();
    if (!script->compileIn(cx, container, source, file, line))
        return nullptr;
    if (!cache)
        return script;
    if (m_mapCompileCache.size() >= kCompileCacheSize) {
        auto oldest = std::min_element(m_mapCompileCache.begin(), m_mapCompileCache.end(),
                                       [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
        m_mapCompileCache.erase(oldest);
    }
    m_mapCompileCache.emplace(source, std::make_pair(script, ++m_uCompileStamp));
    return script;
}

void ScriptRuntime::applyDisable()
{
    if (!m_bDisabled || m_bDisableApplied)
        return;
    m_bDisableApplied = true;
    m_mapCompileCache.clear();
    libraryObject = nullptr;
    libraryConstructor = nullptr;
    // The documents keep their native trees; their script objects go at the next collection.
    // What objects own themselves (finished requests, script-made documents) would be lost
    // with their slots: it goes first. The documents still hold what is under way.
    engine->releaseOwnedNatives(compartment, true);
    engine->dropRefs(compartment);
}

uint64_t ScriptRuntime::measureZoneBytes()
{
    JSContext* cx = engine->cx;
    JS::RootedObject global(cx, sharedGlobal);
    if (!global)
        return 0;
    JS::TabSizes sizes;
    if (!JS::AddSizeOfTab(cx, global, &heapBlockSize, nullptr, &sizes))
        return 0;
    return uint64_t(sizes.objects_) + sizes.strings_ + sizes.private_ + sizes.other_;
}

uint64_t ScriptRuntime::gcHeapBytes() const
{
    JSObject* global = sharedGlobal.unbarrieredGet();
    return global ? js::GetGCHeapUsageForObjectZone(global) : 0;
}

ScriptRuntime::MemorySample ScriptRuntime::sampleMemory(int64_t now, bool exact)
{
    MemorySample sample;
    sample.resident = processMemory();
    sample.gcHeap = gcHeapBytes();
    if (exact || now - m_iInUseCheckedAt >= m_iInUseEveryNs) {
        sample.inUse = allocatorInUse();
        // The walk costs more the more free blocks the process has: keep it under 1 % of the time.
        const int64_t after = steadyNs();
        m_iInUseCheckedAt = after;
        m_iInUseEveryNs = std::max<int64_t>(kInUseCheckNs, (after - now) * 100);
    } else {
        sample.inUse = m_oAtMeasure.inUse;
    }
    return sample;
}

bool ScriptRuntime::overMemoryLimit()
{
    if (m_bHeapExhausted)
        return true;
    uint64_t limit = root->scriptMemoryLimit();
    uint64_t charged = root->scriptMemoryCharged();
    int64_t now = steadyNs();
    const bool over = m_uLastMeasure + charged > limit;
    if (!over && now - m_iMemoryCheckedAt < kMemoryCheckNs)
        return false;
    m_iMemoryCheckedAt = now;
    // What this root's scripts add since the last measure shows in the process's resident size,
    // in the zone's GC heap or in the allocator's bytes in use (memory reused from earlier
    // frees): below the remaining allowance on all three there is nothing to measure. An exact
    // measure walks every cell of the zone (a third of a second for a million objects); near
    // the limit each would follow the last ever sooner, so a root may pass its limit by a
    // sixteenth before it is measured again.
    MemorySample sample = sampleMemory(now, false);
    if (!over) {
        const uint64_t allowance = std::max(limit - m_uLastMeasure - charged, limit / 16);
        auto grown = [allowance](uint64_t nowBytes, uint64_t then) {
            return nowBytes > then && nowBytes - then > allowance;
        };
        if (!grown(sample.resident, m_oAtMeasure.resident) && !grown(sample.gcHeap, m_oAtMeasure.gcHeap) &&
            !grown(sample.inUse, m_oAtMeasure.inUse))
            return false;
    }
    uint64_t zoneBytes = measureZoneBytes();
    m_uLastMeasure = zoneBytes > m_uZoneBaseline ? zoneBytes - m_uZoneBaseline : 0;
    m_oAtMeasure = sampleMemory(now, true);
    return m_uLastMeasure + charged > limit;
}

bool ScriptRuntime::fitsMemory(uint64_t bytes)
{
    uint64_t limit = root->scriptMemoryLimit();
    uint64_t charged = root->scriptMemoryCharged();
    if (bytes > limit)
        return false;
    const int64_t now = steadyNs();
    MemorySample sample = sampleMemory(now, false);
    auto growth = [](uint64_t nowBytes, uint64_t then) { return nowBytes > then ? nowBytes - then : 0; };
    uint64_t grown = std::max({growth(sample.resident, m_oAtMeasure.resident),
                               growth(sample.gcHeap, m_oAtMeasure.gcHeap), growth(sample.inUse, m_oAtMeasure.inUse)});
    if (m_uLastMeasure + charged + grown + bytes <= limit)
        return true;
    uint64_t zoneBytes = measureZoneBytes();
    m_uLastMeasure = zoneBytes > m_uZoneBaseline ? zoneBytes - m_uZoneBaseline : 0;
    m_oAtMeasure = sampleMemory(now, true);
    return m_uLastMeasure + charged + bytes <= limit;
}

ScriptRuntime* runtimeOf(TopLevel* root)
{
    return root ? root->scriptRuntime() : nullptr;
}

ScriptRuntime* currentRuntime()
{
    return runtimeOf(ms_cx.topLevel);
}

// --- documents' realms --------------------------------------------------------------------

JSObject* newDocumentRealm(JSContext* cx, ScriptRuntime* runtime, const JSClass* clasp)
{
    JS::RealmOptions options;
    options.creationOptions().setExistingCompartment(runtime->sharedGlobal);
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, clasp, nullptr, JS::DontFireOnNewGlobalHook, options));
    if (!global)
        return nullptr;
    {
        JSAutoRealm realm(cx, global);
        if (!JS::InitRealmStandardClasses(cx) || !installRealmHooks(cx, global)) {
            JS_ClearPendingException(cx);
            return nullptr;
        }
    }
    JS_FireOnNewGlobalObject(cx, global);
    return global;
}

// --- the engine's callbacks ---------------------------------------------------------------

// Checks a script gets after its catchable timeout before it is stopped (a few watchdog ticks).
constexpr uint32_t kChecksAfterTimeout = 8;

namespace {

// The line that turns a document's scripts off after repeated watchdog stops: the document and
// the place of the code that was running (secrets of either address masked).
std::string watchdogOffText(JSContext* cx, Container* container)
{
    auto shown = [](const char* text) {
        std::string user = URI::fromString(text).toUserString();
        return user.empty() ? std::string("(unnamed)") : user;
    };
    std::string document = "(unnamed)";
    if (container && container->resource())
        document = container->resource()->baseURI().toUserString();
    std::string place = "(unknown place)";
    JS::AutoFilename file;
    unsigned line = 0;
    if (JS::DescribeScriptedCaller(cx, &file, &line) && file.get() && *file.get())
        place = shown(file.get()) + ":" + std::to_string(line);
    return "Scripts of " + document + " turned off: the watchdog stopped them in " +
           std::to_string(kWatchdogFramesBeforeOff) + " frames, the last time in " + place;
}

} // namespace

bool jscript_branch_callback(JSContext* cx)
{
    // The watchdog thread rations these calls (one per tick at most), so each looks at the clock:
    // a script slowed by the collector (an interrupt served every few milliseconds) still stops
    // when its budget is spent.
    TopLevel* root = ms_cx.topLevel;
    if (!ms_cx.container || !root)
        return true;
    if (root->noteBudgetCheck() <= 9)
        return true;
    int64_t now = TopLevel::ms_pfnWatchdogClock();
    int64_t start = root->scriptBudgetStart();
    if (!(start > 0 && start < now && now - start >= kScriptFrameBudget))
        return true;
    ScriptRuntime* runtime = currentRuntime();
    if (!root->scriptTimedOut()) {
        root->setScriptTimedOut();
        root->noteWatchdogStop();
        if (runtime)
            runtime->checksAfterTimeout = 0;
        QOVLOG_ERROR(
            scriptlog::logger(),
            "Rendering of the current frame is taking longer than 15s because of JavaScript, exception thrown");
        if (root->noteWatchdogFrame() >= kWatchdogFramesBeforeOff) {
            // The document keeps running into the budget: its scripts go off, the frames go on.
            root->turnScriptsOff(watchdogOffText(cx, ms_cx.container));
            return false;
        }
        JS::RootedObject exception(cx, newDOMException(cx, 23));
        if (exception) {
            JS::RootedValue value(cx, JS::ObjectValue(*exception));
            JS_SetPendingException(cx, value);
        }
        return false;
    }
    // The engine may serve a check between taking the exception and running the first statement
    // of the script's handler: the handler gets a few checks' time before the stop.
    if (runtime && ++runtime->checksAfterTimeout <= kChecksAfterTimeout)
        return true;
    root->noteWatchdogStop();
    QOVLOG_ERROR(scriptlog::logger(),
                 "Rendering of the current frame is taking longer than 15s because of JavaScript, script stopped");
    return false;
}

void jscript_out_of_memory(JSContext*, void*)
{
    // Nothing may run script here; the root's scripts stop at the next check.
    if (ScriptRuntime* runtime = currentRuntime())
        runtime->root->jscriptOutOfMemoryHandler();
}

} // namespace svg
