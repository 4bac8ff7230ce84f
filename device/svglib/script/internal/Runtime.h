// The engine state behind the runtime roots: the per-thread engine (one JSContext per thread,
// made by the first runtime root on it and destroyed with the last; the handle table; the
// watchdog thread) and svg::ScriptRuntime (one per runtime root: its compartment and shared
// "ECMAScript" global, the prototype slots, the compile cache, the content-library state, the
// memory budget, the debugger bridge). Folder-private (script and scripthost); player thread,
// except the watchdog thread's own members.
//
// Model:
// - A second JSContext on one thread crashes the engine, hence one ThreadEngine per thread.
//   Each document is a realm in its runtime root's compartment with its "SVGGlobal" object,
//   which copies shared names on first read; `var` and undeclared assignments stay per document.
// - Memory: the heap limit is 32 MiB per runtime root of the thread (GC arenas);
//   svg::kScriptMemoryLimit bounds what a root's scripts hold in all, measured at the watchdog
//   interrupt (process heap growth as the trigger, the root's own zone as the measure), with
//   one-step allocations checked first (RangeError). Past it or out of memory, that root's
//   scripts are disabled with one error line and the document plays on. Growth is seen through
//   the process's resident size: memory a script takes by reusing what the process freed before
//   shows only at the next exact measure, so a root may pass its limit by a sixteenth.
// - The watchdog asks a running script to check in every 250 µs; past the frame budget (15 s,
//   TopLevel::ms_pfnWatchdogClock) it gets a catchable DOMException 23 once, then is stopped.
//   A timer whose callback it ended is not called again; stops in kWatchdogFramesBeforeOff
//   frames turn the root's scripts off. TopLevel::stopScripts (the player's stop) ends the
//   running script at its next check-in.
// - `Date` and `Date.now` follow the frame's wall clock (QOV_Now): two reads in one call agree,
//   an event handler sees the time of its event. Local time follows the process zone (TZ and
//   /etc/localtime are looked at by the outermost call).
// - Handles: native code keeps script objects only through svg::ScriptRef (one per object,
//   stable address, weak: rooted, or traced by its owner). The collector moves objects; node
//   wrappers are tenured finalizer classes whose objectMovedOp and finalizer keep the node's
//   handle right.
// - A removed subtree is freed only when no wrapper reaches into it, and never inside a script
//   call: collection waits until the outermost call ends (XMLNode::CollectionHold).
#pragma once

#include "device/svglib/script/internal/JSAdapter.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class APRPool;

namespace svg {

class CompiledScript;
class DebuggerHooks;

// The runtime root's slots: one per object the global-object builder makes. Classes that join
// later (other script issues) fill theirs; an empty slot is null.
enum ScriptSlot : int {
    SLOT_SVGGLOBAL_PROTO,
    SLOT_DOCUMENT_PROTO,
    SLOT_SVGDOCUMENT_PROTO,
    SLOT_CHARACTERDATA_PROTO,
    SLOT_ELEMENT_PROTO,
    SLOT_SVGELEMENT_PROTO,
    SLOT_EVENT_PROTO, // the ten event prototypes, Event first
    SLOT_EVENT_PROTO_LAST = SLOT_EVENT_PROTO + 9,
    SLOT_HIDEVENT_PROTO,
    SLOT_TIMER_PROTO,
    SLOT_ELEMENTINSTANCE_PROTO,
    SLOT_ICALENDAR_PROTO,
    SLOT_SHAREDVARIABLE_PROTO,
    SLOT_STORAGE_PROTO,
    SLOT_HID_PROTO,
    SLOT_HIDLIST_PROTO,
    SLOT_HIDREPORTFIELDS_PROTO,
    SLOT_HIDREPORTFIELD_PROTO,
    SLOT_HIDREPORT_PROTO,
    SLOT_HIDREPORTLIST_PROTO,
    SLOT_XHRUPLOAD_PROTO,
    SLOT_XHR_PROTO,
    SLOT_DEVICEINFO_PROTO,
    SLOT_NAVIGATOR_PROTO,
    SLOT_SCREEN_PROTO,
    SLOT_DEVICEINFO,
    SLOT_NAVIGATOR,
    SLOT_SCREEN,
    SLOT_AUDIOPLAYER_PROTO,
    SLOT_EVENTS_MODULE,
    SLOT_NET_MODULE,
    SLOT_DGRAM_MODULE,
    SLOT_EVENTEMITTER_PROTO,
    SLOT_SVGSVGELEMENT_PROTO,
    SLOT_HTMLCANVASELEMENT_PROTO,
    SLOT_CANVAS2D_PROTO,
    SLOT_CANVAS2D_PROTO_2,
    SLOT_TEXTMETRICS_PROTO,
    SLOT_IMAGEDATA_PROTO,
    SLOT_SVGMATRIX_PROTO,
    SLOT_SVGPOINT_PROTO,
    SLOT_SVGRECT_PROTO,
    SLOT_SVGPATH_PROTO,
    SLOT_SVGRGBCOLOR_PROTO,
    SLOT_DOMEXCEPTION_PROTO,
    SLOT_GLOBALEXCEPTION_PROTO,
    SLOT_SVGEXCEPTION_PROTO,
    SLOT_BUFFER_PROTO,
    SLOT_IMAGE_PROTO,
    SLOT_BLOB_PROTO,
    SLOT_FORMDATA_PROTO,
    SLOT_HTMLCOLLECTION_PROTO,
    SLOT_HID_LIST, // the cached array of HID devices
    SLOT_NETSOCKET_PROTO,
    SLOT_NETSERVER_PROTO,
    SLOT_DGRAMSOCKET_PROTO,
    SLOT_EVENTEMITTER_STAMP, // the script function that tells emit in script an emitter's listener map
    SLOT_EVENTEMITTER_THIS,  // the array whose element 0 is emit in script's last `this` of listeners
    SLOT_COUNT
};

struct ThreadEngine;

class ScriptRuntime {
public:
    ScriptRuntime(TopLevel* root, ThreadEngine* engine);
    ~ScriptRuntime();
    // The runtime of a root, on the thread's engine (made when missing); null when the engine
    // cannot start.
    static ScriptRuntime* create(TopLevel* root);
    ScriptRuntime(const ScriptRuntime&) = delete;
    ScriptRuntime& operator=(const ScriptRuntime&) = delete;

    // Builds the shared global (its own compartment and zone); false when the engine refuses.
    bool start();
    void trace(JSTracer* tracer);
    JSObject* slot(ScriptSlot s) const { return slots[s]; }
    void setSlot(ScriptSlot s, JSObject* object) { slots[s] = object; }
    // The compile cache (TopLevel::compile).
    std::shared_ptr<CompiledScript> compile(JSContext* cx, Container* container, const std::string& source,
                                            const std::string& file, int32_t line, bool uncached);
    void dropCompileCache() { m_mapCompileCache.clear(); }
    // Out of memory: scripts of this root stop at once (the interrupt check refuses them) and,
    // when the outermost call ends, what objects own themselves is freed (releaseOwnedNatives,
    // but what the documents root), every handle of the root lets its object go, the compile
    // cache and the shared global are dropped; the objects go at the next collection.
    void requestDisable() { m_bDisabled = true; }
    bool disabled() const { return m_bDisabled; }
    void applyDisable();
    // The memory check of the interrupt: true when this root's scripts hold more than the
    // root's limit above their start-up (the process heap growth decides when to measure).
    bool overMemoryLimit();
    // Whether `bytes` more fit under the limit (the one-step allocation check).
    bool fitsMemory(uint64_t bytes);
    // This root's zone as the engine counts it (GC things and what they hold in the heap).
    uint64_t measureZoneBytes();
    // Full collections keep finding the engine's heap full of this root's live objects: its
    // scripts are out of memory (the next interrupt check stops them).
    void noteHeapExhausted() { m_bHeapExhausted = true; }
    bool heapExhausted() const { return m_bHeapExhausted; }
    // The engine's own count of this root's GC heap (cheap: no walk over the cells).
    uint64_t gcHeapBytes() const;
    // Watchdog checks since the catchable timeout was thrown (jscript_branch_callback).
    uint32_t checksAfterTimeout = 0;

    TopLevel* const root;
    ThreadEngine* const engine;
    JS::Heap<JSObject*> sharedGlobal;
    JS::Heap<JSObject*> slots[SLOT_COUNT];
    JS::Compartment* compartment = nullptr;
    JS::Zone* zone = nullptr;
    // Content library: the library object, the per-document constructor, the files run.
    JS::Heap<JSObject*> libraryObject;
    JS::Heap<JSObject*> libraryConstructor;
    std::set<std::string> libraryFiles;
    // Debugger bridge: the Debugger in a compartment of its own and the hooks it forwards to.
    JS::Heap<JSObject*> debuggerGlobal;
    JS::Heap<JSObject*> debuggerObject;
    DebuggerHooks* hooks = nullptr;
    // Debugger.Script objects reported per document global, for destroy_script_hook.
    std::map<Container*, std::vector<std::unique_ptr<JS::Heap<JSObject*>>>> scriptsOfDocument;
    // Documents whose global exists (their realms share this root's compartment).
    std::set<Container*> documents;
    // What buffers charge against the root's memory limit goes back through this account, which
    // outlives the root when a buffer does (the root is null then).
    struct MemoryAccount {
        TopLevel* root = nullptr;
    };
    std::shared_ptr<MemoryAccount> memoryAccount = std::make_shared<MemoryAccount>();
    // UTF-16 units the last Buffer write of each document's scripts consumed (_charsWritten).
    std::map<Container*, int32_t> charsWritten;

private:
    std::map<std::string, std::pair<std::shared_ptr<CompiledScript>, uint64_t>> m_mapCompileCache;
    uint64_t m_uCompileStamp = 0;
    bool m_bDisabled = false;
    bool m_bDisableApplied = false;
    uint64_t m_uZoneBaseline = 0; // zone bytes right after start
    uint64_t m_uLastMeasure = 0;  // zone bytes above the baseline at the last exact measure
    // What the triggers of an exact measure read at the last one: the process's resident size,
    // the zone's GC heap, the allocator's bytes in use.
    struct MemorySample {
        uint64_t resident = 0;
        uint64_t gcHeap = 0;
        uint64_t inUse = 0;
    };
    MemorySample sampleMemory(int64_t now, bool exact);
    MemorySample m_oAtMeasure;
    int64_t m_iMemoryCheckedAt = 0; // steady clock (ns) of the interrupt's last look at it
    int64_t m_iInUseCheckedAt = 0;  // and of its last look at the allocator's count
    int64_t m_iInUseEveryNs = 0;    // the wait between two such looks
    bool m_bHeapExhausted = false;
};

// Per-thread engine. Made by the first runtime root of a thread, destroyed with the last.
struct ThreadEngine {
    static ThreadEngine* current();
    // The thread's engine, made when missing; null when the engine cannot start. A runtime
    // registers with it on construction and releases it when destroyed (the last one frees it).
    static ThreadEngine* acquire();
    // Engines alive on all threads.
    static int liveEngines();
    static void release(ScriptRuntime* runtime);

    ~ThreadEngine();

    JSContext* cx = nullptr;
    std::vector<ScriptRuntime*> runtimes;
    // Interned handles by their object's stable hash, and those rooted now.
    std::unordered_multimap<uint32_t, ScriptRef*> refs;
    std::unordered_set<ScriptRef*> rooted;
    // Handles to free once the collector has finished.
    std::vector<ScriptRef*> doomed;
    bool inGC = false;
    // The watchdog: a thread that requests an interrupt every tick while a call is in progress.
    std::thread watchdog;
    std::mutex watchdogMutex; // guards watchdogStop and the wake-up
    std::condition_variable watchdogWake;
    bool watchdogStop = false;
    // The watchdog waits for the next call (it parks a few ticks after the last one ended).
    std::atomic<bool> watchdogParked{false};
    std::atomic<int> callDepth{0};
    // Outermost calls so far, and the one the last interrupt request was made in.
    std::atomic<uint64_t> callSerial{0};
    std::atomic<uint64_t> requestedSerial{0};
    // Full collections in a row, inside one outermost call, that left the heap nearly full.
    int fullHeapCollections = 0;
    // Engine state outside any runtime (traced with the runtimes): compiled programs kept by
    // natives (their count of holders).
    void enterCall();
    void leaveCall();
    // Asks the running script to check in (the watchdog, memory and debugger checks).
    void requestInterrupt();
    ScriptRuntime* runtimeOf(const JSObject* object) const;
    void setHeapLimit();
    void freeDoomed();
    // Drops every handle whose object lives in `compartment` (its objects may then go).
    void dropRefs(JS::Compartment* compartment);
    // Finalises the objects of `compartment` that own their native (registerOwningClass). With
    // `unrootedOnly`, those a native holder roots are left to it (a document's requests and
    // sockets under way, which it gives up when it closes).
    void releaseOwnedNatives(JS::Compartment* compartment, bool unrootedOnly = false);
    void forgetRef(ScriptRef* ref);
};

// Classes whose objects own their native (their finaliser frees it), by their class operations.
// When a runtime root goes, the engine clears the native slot of every object still alive in
// it, since natives that others own (nodes of closed documents, devices) may be gone before the
// objects are finalised. Objects of these classes are finalised first instead, while every
// handle is still valid: in ascending order (what a request or socket frees may be the last
// hold on a node tree), all inside one collection hold (node trees go together at its end).
// Their finalisers must not reach a container: the root's documents are closed by then. With
// `release`, the class's objects (of every class registered with that `release`) go to it all
// at once instead of to the finaliser one by one; what it leaves keeps its native slot only
// until the handles are dropped.
// OWNED_OTHER: natives that hold no node tree (images, timers, gradients, shared variables).
enum OwnedNativeOrder : int { OWNED_REQUEST = 0, OWNED_SOCKET = 1, OWNED_NODE = 2, OWNED_OTHER = 3 };
void registerOwningClass(const JSClassOps* ops, OwnedNativeOrder order,
                         void (*release)(const std::vector<JSObject*>& objects) = nullptr);

// The runtime root's script runtime (null without one).
ScriptRuntime* runtimeOf(TopLevel* root);
// The runtime of the script call in progress (ms_cx.topLevel), null outside calls.
ScriptRuntime* currentRuntime();
// The scratch pool of the thread's calls (ms_cx.pool), made on first use; it goes with the thread.
APRPool* scriptCallPool();

// Builders that the global-object host (scripthost) installs: the shared global's contents and
// a document's global object. Without them a shared global carries the standard classes and a
// document global is a plain one.
struct GlobalBuilders {
    static bool (*ms_pfnBuildShared)(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject shared);
    static JSObject* (*ms_pfnNewDocumentGlobal)(JSContext* cx, ScriptRuntime* runtime, Container* container);
};

// A document's realm in `runtime`'s compartment, global of class `clasp` (global flags), with
// the standard classes, the player's Date and the one-step allocation checks installed; null
// when the engine refuses.
JSObject* newDocumentRealm(JSContext* cx, ScriptRuntime* runtime, const JSClass* clasp);
// Installs the player's Date (constructor and Date.now read QOV_Now) and the allocation checks
// in the current realm's global.
bool installRealmHooks(JSContext* cx, JS::HandleObject global);

// The watchdog's check (jscript_branch_callback), called by the interrupt callback:
// false stops the script (with a pending DOMException 23 the script may catch it).
bool jscript_branch_callback(JSContext* cx);
// The error reporter: formats a report for the render log and the script logger.
void jscript_error_reporter(JSContext* cx, const char* message, JSErrorReport* report, bool uncaughtValue);
// The text of a report as the render log shows it (the reporter's steps 2 to 5).
std::string formatReport(const char* message, const JSErrorReport* report, bool uncaughtValue);
void jscript_warning_reporter(JSContext* cx, JSErrorReport* report);
// Out of memory in the engine: the current runtime root's scripts stop.
void jscript_out_of_memory(JSContext* cx, void* data);
// Reports failed promise jobs (the engine asks the embedding to enter their realm).
void installJobPreparer(JSContext* cx);
// An info line on the script logger and the current document's render log.
void reportInfo(const std::string& text);

} // namespace svg
