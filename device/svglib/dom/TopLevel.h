// svg::TopLevel: the runtime root of everything one renderer plays: the top container, the parse
// cache, the stock pictures, the web stores, the render log and auxiliary commands, report routing
// and subscriptions, the shared-variable store operations, the outgoing HID reports and the
// device settings. Player thread under one side of the render lock, except the parts guarded by
// their own mutexes (store, render log, aux commands, outgoing reports, COM subscribers).
#pragma once

#include "device/resac/ContentType.h"
#include "device/resac/logs/RenderLogEntry.h"
#include "device/sharedvar/SharedVarStore.h"
#include "device/svglib/dom/CaptureDevice.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/ParseCache.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/dom/WebStore.h"
#include "device/svglib/graphics/PageStills.h"
#include "device/svglib/graphics/PictureBudget.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/URI.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ResAc;
struct JSContext;

namespace SharedVar {
class Server;
}

namespace svg {

class AsyncAudioPlayer;
class CompiledScript;
class DBusAPI;
class DebuggerHooks;
class FontDB;
class OrderedReport;
class PixbufFactory;
class RenderLock;
class ScriptRuntime;
class StorageTriggerInfo;
class WebStorageServer;
struct HIDDevice;

// What one runtime root's scripts may hold above what they held at start-up (script objects,
// strings and the buffers that script natives count against it); TopLevel::setScriptMemoryLimit
// changes it for one root. The largest honest dashboard measured (a 5 MB feed of 20,000 records
// parsed every 3 s) held 57 MB by this measure; a loop piling up strings reaches it in 1.6 s.
inline constexpr uint64_t kScriptMemoryLimit = uint64_t(128) << 20;
// The script work one frame may take before the watchdog stops it.
inline constexpr int64_t kScriptFrameBudget = 15000000000; // nanoseconds
// Frames in which the watchdog stopped a root's scripts before they are turned off: a document
// that keeps running into it (a timer that re-arms itself before it loops, a repeating event's
// handler) would freeze the screen for 15 s each time.
inline constexpr uint32_t kWatchdogFramesBeforeOff = 3;

// Frees the script engine's state of a runtime root through the engine's own seam.
struct ScriptRuntimeDeleter {
    void operator()(ScriptRuntime* runtime) const;
};

class TopLevel : public SharedVar::Store {
public:
    struct AuxCommandRecord {
        ClockValue clock;
        std::string target;
        std::string command;
        std::vector<std::string> arguments;
    };

    explicit TopLevel(RenderLock* lock);
    ~TopLevel() override;
    TopLevel(const TopLevel&) = delete;
    TopLevel& operator=(const TopLevel&) = delete;

    // Documents: under the model side of the render lock.
    bool open(std::shared_ptr<ResAc> resource, const ContentType& type);
    void close();
    void clearAllCache(PaintCtx* ctx);
    bool reset();

    // Settings.
    void setFontDB(FontDB* db) { m_pFontDB = db; }
    FontDB* fontDB() const { return m_pFontDB; }
    void setPreviewMode(int32_t mode) { m_iPreviewMode = mode; }
    int32_t previewMode() const { return m_iPreviewMode; }
    // The display's refresh rate in frames per second (the renderer sets it when it opens a
    // document; 60 until then). Scripts read it through getDeviceRefreshRate.
    void setDeviceRefreshRate(double rate) { m_dDeviceRefreshRate = rate; }
    double deviceRefreshRate() const { return m_dDeviceRefreshRate; }
    void setScreenId(const std::string& id);
    const std::string& screenId() const { return m_strScreenId; }
    void setSystemLanguages(const std::string& text);
    bool checkSystemLanguage(const std::string& tag) const;
    const std::set<std::string>& systemLanguages() const { return m_setSystemLanguages; }
    void setIgnoreAbsBeginTime(bool on) { m_bIgnoreAbsBeginTime = on; }
    bool ignoreAbsBeginTime() const { return m_bIgnoreAbsBeginTime; }
    void setHTMLEngine(int32_t engine) { m_iHTMLEngine = engine; }
    void setHTMLSurfaceSharing(bool on) { m_bHTMLSurfaceSharing = on; }
    int32_t htmlEngine() const { return m_iHTMLEngine; }
    bool htmlSurfaceSharing() const { return m_bHTMLSurfaceSharing; }
    void setDeviceName(const std::string& name) { m_strDeviceName = name; }
    const std::string& deviceName() const { return m_strDeviceName; }
    const std::string& playerVersion() const { return m_strPlayerVersion; }
    void setWallClock(const UTCClockValue& wallClock, const UTCClockValue& reading);
    const UTCClockValue& wallClock() const { return m_oWallClock; }
    // The wall clock was stepped (NTP) by `step` ns besides running on; the documents' script
    // timers, which wait for durations, move with it (each container follows the sum).
    void noteWallClockStep(int64_t step) { m_nWallClockSteps.fetch_add(step, std::memory_order_relaxed); }
    // Every step noted so far, in ns.
    int64_t wallClockSteps() const { return m_nWallClockSteps.load(std::memory_order_relaxed); }
    // The network clock the renderer handed with the wall clock. Any thread: live sources read it
    // from their own threads while the player thread moves it every frame.
    UTCClockValue networkClock() const { return UTCClockValue(m_nWallClockReadingNs.load(std::memory_order_relaxed)); }
    void setSharedVariables(SharedVar::Server* server, WebStorageServer* webStorage);
    // The shared-variable server the documents use; null without one. Any thread: the live
    // sources' clock variables ask for it on their own threads while the player thread sets it
    // every frame.
    SharedVar::Server* sharedVarServer() const { return m_pSharedVarServer.load(std::memory_order_acquire); }
    void setDBusAPI(DBusAPI* api) { m_pDBusAPI = api; }
    void setHIDList(const std::vector<std::shared_ptr<HIDDevice>>& devices) { m_vHIDDevices = devices; }
    const std::vector<std::shared_ptr<HIDDevice>>& hidDevices() const { return m_vHIDDevices; }
    void setAudioEnabled(bool on) { m_bAudioEnabled.store(on); }
    bool audioEnabled() const { return m_bAudioEnabled.load(); }
    // The same state as a flag another thread reads (the background audio player's enable flag
    // when the configuration saves audio power).
    const std::atomic<bool>* audioEnabledFlag() const { return &m_bAudioEnabled; }
    // The background audio player of the opened source (owned by the player), null when none;
    // scripts reach it through the runtime root.
    void setAsyncAudioPlayer(AsyncAudioPlayer* player) { m_pAsyncAudioPlayer.store(player); }
    AsyncAudioPlayer* asyncAudioPlayer() const { return m_pAsyncAudioPlayer.load(); }
    // The display is on (the renderer stores it each frame; any thread reads it). Returns the
    // previous state.
    bool exchangeDisplayOn(bool on) { return m_bDisplayOn.exchange(on); }
    bool displayOn() const { return m_bDisplayOn.load(); }
    // Frames per second of the display the documents are shown on (scripts read it); set by the
    // renderer when it opens a document.
    void setDisplayFrameRate(double fps) { m_dDisplayFrameRate = fps; }
    double displayFrameRate() const { return m_dDisplayFrameRate; }
    // The renderer configuration's parameter for the documents (1.0 unless configured).
    void setParameter(float value) { m_fParameter = value; }
    float parameter() const { return m_fParameter; }
    // The camera and sound inputs the documents may open.
    void setCaptureDevices(const std::vector<VideoCaptureDevice>& video, const std::vector<AudioCaptureDevice>& audio)
    {
        m_vVideoCaptureDevices = video;
        m_vAudioCaptureDevices = audio;
    }
    const std::vector<VideoCaptureDevice>& videoCaptureDevices() const { return m_vVideoCaptureDevices; }
    const std::vector<AudioCaptureDevice>& audioCaptureDevices() const { return m_vAudioCaptureDevices; }

    // Script runtime: made on first use (a failure is logged once and the documents play
    // without scripts); the context is shared by every runtime root of the thread.
    JSContext* fullJSContext();
    ScriptRuntime* scriptRuntime() const { return m_pScriptRuntime.get(); }
    bool scriptRuntimeDead() const { return m_bScriptRuntimeDead; }
    // Deletes the top container and then the script runtime, on the thread whose context it
    // uses (a thread that played documents calls it before it ends: a runtime deleted on
    // another thread would keep that thread's context, and the engine, alive). The next
    // document makes both again.
    void releaseScriptRuntime();
    // A program from the compile cache (32 entries by source text; a fresh, uncached one with
    // `uncached` or while a debugger is attached); null when it does not compile.
    std::shared_ptr<CompiledScript> compile(JSContext* cx, Container* container, const std::string& source,
                                            const std::string& file, int32_t line, bool uncached);
    // Between frames, a frame loop (on the thread that plays the document, with the render side
    // of its lock held) calls
    //     if (root.requireGC())   // more than 2000 script-visible activities since the last full collection
    //         root.idle();
    // and now and then (say once a second) idle() anyway. Nothing else is needed between frames:
    // the watchdog budget restarts in the document's animation step (resetJScriptTimeOut), jobs
    // and promises run at the end of each outermost script call.
    bool requireGC() const { return m_uActivityCount > m_uGCThreshold; }
    void addActivity(uint32_t count = 1) { m_uActivityCount += count; }
    uint32_t activityCount() const { return m_uActivityCount; }
    // A collection step: with more than three quarters of the threshold (1500) counted, a full,
    // non-incremental collection that resets the count; below that the engine's own decision
    // (JS_MaybeGC). Either way the subtrees the collection released are freed afterwards. It does
    // nothing without a script runtime or after the root's scripts were disabled, never runs a
    // script, takes no lock of its own (a full collection costs time in proportion to what the
    // scripts keep alive), and is ignored when called from another thread than the root's (the
    // engine is per thread).
    void idle();
    // The watchdog's frame budget, on the steady clock (nanoseconds of ms_pfnWatchdogClock).
    void resetJScriptTimeOut();
    int64_t scriptBudgetStart() const { return m_iScriptBudgetStart; }
    uint32_t noteBudgetCheck() { return ++m_uBudgetChecks; }
    bool scriptTimedOut() const { return m_bScriptTimedOut; }
    void setScriptTimedOut() { m_bScriptTimedOut = true; }
    // Each time the watchdog ends or throws into a call it counts one stop: a timer whose
    // callback it stopped is not called again (the count moved during its call).
    uint32_t watchdogStops() const { return m_uWatchdogStops; }
    void noteWatchdogStop() { ++m_uWatchdogStops; }
    // Frames whose budget the watchdog found spent since the top document opened (the new count).
    uint32_t noteWatchdogFrame() { return ++m_uWatchdogFrames; }
    // This root's scripts stop (out of memory, past the memory limit, or stopped by the watchdog
    // in kWatchdogFramesBeforeOff frames) and stay off until the next document opens; the first
    // call logs `text` at error level, later ones nothing.
    void turnScriptsOff(const std::string& text);
    // Any thread (the player's stop, before it joins the player thread): the running script ends
    // at its next check-in, within a watchdog tick, and no script of this root runs again.
    void stopScripts() { m_bScriptsStopping.store(true); }
    bool scriptsStopping() const { return m_bScriptsStopping.load(); }
    // The engine ran out of memory or past the memory limit while one of this root's scripts
    // ran: its scripts stop and stay off until the next document opens; logged once. Nothing
    // while a data-feed parse runs (the parse fails on its own).
    void jscriptOutOfMemoryHandler();
    // The memory limit of this root's scripts (kScriptMemoryLimit by default).
    void setScriptMemoryLimit(uint64_t bytes) { m_uScriptMemoryLimit = bytes; }
    uint64_t scriptMemoryLimit() const { return m_uScriptMemoryLimit; }
    // Natives count what they allocate outside the script heap (buffers, queues, bodies):
    // false, and nothing counted, when it would pass the limit; a negative count gives back.
    bool chargeScriptMemory(int64_t bytes);
    uint64_t scriptMemoryCharged() const { return m_uScriptMemoryCharged; }
    void attachDebugger(DebuggerHooks* debugger);
    void detachDebugger(DebuggerHooks* debugger);
    DebuggerHooks* debugger() const { return m_pDebugger; }
    void setFeedParseRunning(bool on) { m_bFeedParseRunning = on; }
    bool feedParseRunning() const { return m_bFeedParseRunning; }
    // Origins whose documents are trusted like the device's own (process-wide; the playback
    // controller sets its configured sources' origins); any thread.
    static void setTrustedOrigins(const std::vector<URI::Origin>& origins);
    static bool isTrustedOrigin(const URI::Origin& origin);

    // The decoded pictures held below this root (svg::Pixbuf takes and gives back its part).
    const std::shared_ptr<PictureBudget>& pictureBudget() const { return m_pPictureBudget; }
    // The pictures of pages whose document closed, for the pages of the documents opened next.
    PageStills& pageStills() { return m_oPageStills; }

    // Render log, aux commands, reports and subscriptions.
    void log(RenderLogEntry::Type type, const ClockValue& clock, const URI& uri, const std::string& text);
    void setLogEnabled(bool on);
    bool logEnabled();
    // Moves the render log out (the renderer, once per frame).
    std::vector<RenderLogEntry> takeRenderLog();
    void addAuxCommand(AuxCommandRecord record);
    // Hands every aux command to `post` in order and empties the list (the renderer, after a frame).
    template <typename Post> void drainAuxCommands(Post&& post);
    void pushOutgoingReport(std::shared_ptr<OrderedReport> report);
    template <typename Post> void drainOutgoingReports(Post&& post);
    void postReport(const UTCClockValue& time, const std::shared_ptr<OrderedReport>& report);
    void subscribeToHIDEvents(Container* container) { m_setHIDSubscribers.insert(container); }
    void unsubscribeToHIDEvents(Container* container) { m_setHIDSubscribers.erase(container); }
    void subscribeToCOMEvents(Container* container);
    void unsubscribeToCOMEvents(Container* container);
    void subscribeToStorageEvents(const URI::Origin& origin, Container* container);
    void unsubscribeToStorageEvents(const URI::Origin& origin, Container* container);
    void dispatchStorageTrigger(const UTCClockValue& time, const URI::Origin& origin,
                                const std::shared_ptr<StorageTriggerInfo>& info, Container* source);
    bool hidSubscribed(Container* c) const { return m_setHIDSubscribers.count(c) != 0; }
    bool comSubscribed(Container* c);
    bool storageSubscribed(const URI::Origin& origin, Container* c) const;

    // SharedVar::Store, under the store mutex; false while no document store is current.
    bool getItem(const std::string& key, std::string& value, std::chrono::microseconds& duration) override;
    bool setItem(const std::string& key, const std::string& value, std::chrono::microseconds duration) override;
    bool compareAndSetItem(const std::string& key, const std::string& expected, const std::string& value,
                           std::chrono::microseconds duration, std::string& current,
                           std::chrono::microseconds& currentDuration) override;

    // Web stores per origin and area, made on first use, owned here.
    WebStore* getWebStore(const URI::Origin& origin, WebStorageArea area);
    void resetWebStorage();

    Container* topContainer() const { return m_pTopContainer; }
    RenderLock* renderLock() const { return m_pRenderLock; }
    ParseCache* parseCache() { return m_iPreviewMode ? nullptr : &m_oParseCache; }
    PixbufFactory* stockPictures() const { return m_pStockPictures; }
    Container* multiScreenOwner() const { return m_pMultiScreenOwner; }
    void setMultiScreenOwner(Container* c) { m_pMultiScreenOwner = c; }

    // Seams filled by later parts of the engine; every one may stay null.
    // Makes the top container of a kind (the SVG document or the SMIL player); null: none.
    static Container* (*ms_pfnMakeContainer)(TopLevel* root, Container::Type type);
    // The stock-picture cache: made by the constructor, emptied by clearAllCache, freed last.
    static PixbufFactory* (*ms_pfnNewPixbufFactory)();
    static void (*ms_pfnClearPixbufFactory)(PixbufFactory* factory);
    static void (*ms_pfnDeletePixbufFactory)(PixbufFactory* factory);
    // The raster back-end's font cache, flushed by close.
    static void (*ms_pfnClearFontCache)();
    // The script engine's runtime of a root and its operations; null (or a null runtime):
    // documents play without scripts.
    static ScriptRuntime* (*ms_pfnNewScriptRuntime)(TopLevel* root);
    static void (*ms_pfnDeleteScriptRuntime)(ScriptRuntime* runtime);
    static JSContext* (*ms_pfnRuntimeContext)(ScriptRuntime* runtime);
    static std::shared_ptr<CompiledScript> (*ms_pfnCompile)(ScriptRuntime* runtime, JSContext* cx,
                                                            Container* container, const std::string& source,
                                                            const std::string& file, int32_t line, bool uncached);
    // A collection (full or the engine's choice), the attached debugger changed, the root's
    // scripts were switched off.
    static void (*ms_pfnCollectGarbage)(ScriptRuntime* runtime, bool full);
    static void (*ms_pfnDebuggerChanged)(ScriptRuntime* runtime, DebuggerHooks* debugger);
    static void (*ms_pfnScriptsDisabled)(ScriptRuntime* runtime);
    // The watchdog's clock in nanoseconds; the steady clock unless a test sets another.
    static int64_t (*ms_pfnWatchdogClock)();
    // The store links of the shared-variable server (its setStore unless replaced), the
    // web-storage server and the D-Bus API.
    static void (*ms_pfnServerSetStore)(SharedVar::Server* server, SharedVar::Store* store);
    static void (*ms_pfnWebStorageServerSetWebStore)(WebStorageServer* server, WebStore* store);
    static void (*ms_pfnDBusSetLocalStore)(DBusAPI* api, WebStore* store);
    static void (*ms_pfnDBusSetSessionStore)(DBusAPI* api, WebStore* store);
    // The debugger's hooks.
    static void (*ms_pfnWebStorageHook)(DebuggerHooks* debugger, bool existed, int32_t kind, const std::string& key,
                                        const std::string& oldValue, const std::string& newValue,
                                        const char* source);
    static void (*ms_pfnTopLevelChangeHook)(DebuggerHooks* debugger);

private:
    void linkStores(WebStore* local, WebStore* session);
    void linkServerStore(bool on);
    void notifyWebStorageHook(bool existed, const std::string& key, const std::string& oldValue,
                              const std::string& newValue);

    std::shared_ptr<PictureBudget> m_pPictureBudget = std::make_shared<PictureBudget>();
    PageStills m_oPageStills;
    Container* m_pTopContainer = nullptr; // owned
    Container* m_pMultiScreenOwner = nullptr;
    int64_t m_iScriptBudgetStart = 0;
    uint32_t m_uBudgetChecks = 0;
    bool m_bScriptTimedOut = false;
    uint32_t m_uWatchdogStops = 0;
    uint32_t m_uWatchdogFrames = 0;
    std::atomic<bool> m_bScriptsStopping{false};
    std::set<std::string> m_setSystemLanguages;
    std::mutex m_oRenderLogMutex; // guards m_vRenderLog and m_bRenderLogEnabled
    std::vector<RenderLogEntry> m_vRenderLog;
    bool m_bRenderLogEnabled = false;
    std::mutex m_oAuxMutex; // guards m_vAuxCommands
    vector<AuxCommandRecord> m_vAuxCommands;
    PixbufFactory* m_pStockPictures = nullptr; // owned through the hooks
    FontDB* m_pFontDB = nullptr;
    std::string m_strScreenId;
    std::string m_strDeviceName;
    std::string m_strPlayerVersion;
    std::atomic<SharedVar::Server*> m_pSharedVarServer{nullptr};
    WebStorageServer* m_pWebStorageServer = nullptr;
    DBusAPI* m_pDBusAPI = nullptr;
    bool m_bIgnoreAbsBeginTime = false;
    int32_t m_iHTMLEngine = 0;
    bool m_bHTMLSurfaceSharing = true;
    std::unique_ptr<ScriptRuntime, ScriptRuntimeDeleter> m_pScriptRuntime;
    bool m_bScriptRuntimeTried = false;
    uint64_t m_uScriptMemoryLimit = kScriptMemoryLimit;
    uint64_t m_uScriptMemoryCharged = 0;
    DebuggerHooks* m_pDebugger = nullptr;
    RenderLock* m_pRenderLock;
    std::mutex m_oOutgoingMutex; // guards m_dqOutgoing
    std::deque<std::shared_ptr<OrderedReport>> m_dqOutgoing;
    uint32_t m_uActivityCount = 0;
    uint32_t m_uGCThreshold = 2000;
    std::vector<std::shared_ptr<HIDDevice>> m_vHIDDevices;
    std::atomic<bool> m_bAudioEnabled{true};
    std::atomic<bool> m_bDisplayOn{true};
    std::atomic<AsyncAudioPlayer*> m_pAsyncAudioPlayer{nullptr};
    double m_dDisplayFrameRate = 0.0;
    float m_fParameter = 1.0f;
    std::vector<VideoCaptureDevice> m_vVideoCaptureDevices;
    std::vector<AudioCaptureDevice> m_vAudioCaptureDevices;
    std::mutex m_oStoreMutex; // guards m_pCurrentStore and the hand-over of the store links
    WebStore* m_pCurrentStore = nullptr;
    bool m_bScriptRuntimeDead = false;
    bool m_bFeedParseRunning = false;
    UTCClockValue m_oWallClock;
    std::atomic<int64_t> m_nWallClockReadingNs{0}; // the network clock (ns)
    std::atomic<int64_t> m_nWallClockSteps{0};     // the sum of the wall clock's steps (ns)
    ParseCache m_oParseCache;
    std::map<URI::Origin, WebStore*> m_mapLocalStores;   // owned
    std::map<URI::Origin, WebStore*> m_mapSessionStores; // owned
    std::map<URI::Origin, std::set<Container*>> m_mapStorageSubscribers;
    std::set<Container*> m_setHIDSubscribers;
    std::mutex m_oCOMMutex; // guards m_setCOMSubscribers
    std::set<Container*> m_setCOMSubscribers;
    int32_t m_iPreviewMode = 0;
    double m_dDeviceRefreshRate = 60;
};

template <typename Post> void TopLevel::drainAuxCommands(Post&& post)
{
    std::lock_guard<std::mutex> hold(m_oAuxMutex);
    for (const AuxCommandRecord& r : m_vAuxCommands)
        post(r);
    m_vAuxCommands.release();
}

template <typename Post> void TopLevel::drainOutgoingReports(Post&& post)
{
    std::lock_guard<std::mutex> hold(m_oOutgoingMutex);
    while (!m_dqOutgoing.empty()) {
        std::shared_ptr<OrderedReport> r = std::move(m_dqOutgoing.front());
        m_dqOutgoing.pop_front();
        post(r);
    }
}

} // namespace svg
