/*
 * Holds what outlasts a single document: the top container, the script runtime, the links to the
 * storage services and the player-wide settings. open() picks or reuses a container, opens the
 * resource in it and then connects the stores; close() undoes the links before it closes the
 * container. The runtime starts on the first request for a script context, and once scripts are
 * turned off it stays dead until the next open() or releaseScriptRuntime(). Rendering, scripting
 * and storage parts are reached through static function pointers. Two locks are in play: a mutex
 * for the stores and a file-wide one for the origin set.
 */
#include "device/svglib/dom/TopLevel.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/internal/ContainerLog.h"
#include "device/svglib/webstorage/SVGDBusAPI.h"
#include "device/svglib/webstorage/WebStorageServer.h"
#include "utils/AppPaths.h"

#include <algorithm>
#include <chrono>

namespace svg {

namespace {

void serverSetStore(SharedVar::Server* server, SharedVar::Store* store)
{
    server->setStore(store);
}

void webStorageServerSetWebStore(WebStorageServer* server, WebStore* store)
{
    server->setWebStore(store);
}

} // namespace

// Pointers that start as null mark optional parts, and the code below tests them before a call:
// without ms_pfnMakeContainer, for example, open() fails unless a container already exists. The
// store setters further down have working defaults instead.
Container* (*TopLevel::ms_pfnMakeContainer)(TopLevel*, Container::Type) = nullptr;
PixbufFactory* (*TopLevel::ms_pfnNewPixbufFactory)() = nullptr;
void (*TopLevel::ms_pfnClearPixbufFactory)(PixbufFactory*) = nullptr;
void (*TopLevel::ms_pfnDeletePixbufFactory)(PixbufFactory*) = nullptr;
void (*TopLevel::ms_pfnClearFontCache)() = nullptr;
ScriptRuntime* (*TopLevel::ms_pfnNewScriptRuntime)(TopLevel*) = nullptr;
void (*TopLevel::ms_pfnDeleteScriptRuntime)(ScriptRuntime*) = nullptr;
JSContext* (*TopLevel::ms_pfnRuntimeContext)(ScriptRuntime*) = nullptr;
std::shared_ptr<CompiledScript> (*TopLevel::ms_pfnCompile)(ScriptRuntime*, JSContext*, Container*, const std::string&,
                                                           const std::string&, int32_t, bool) = nullptr;
void (*TopLevel::ms_pfnCollectGarbage)(ScriptRuntime*, bool) = nullptr;
void (*TopLevel::ms_pfnDebuggerChanged)(ScriptRuntime*, DebuggerHooks*) = nullptr;
void (*TopLevel::ms_pfnScriptsDisabled)(ScriptRuntime*) = nullptr;
void (*TopLevel::ms_pfnServerSetStore)(SharedVar::Server*, SharedVar::Store*) = &serverSetStore;
void (*TopLevel::ms_pfnWebStorageServerSetWebStore)(WebStorageServer*, WebStore*) = &webStorageServerSetWebStore;
void (*TopLevel::ms_pfnDBusSetLocalStore)(DBusAPI*, WebStore*) = [](DBusAPI* api, WebStore* store) {
    api->setLocalStore(store);
};
void (*TopLevel::ms_pfnDBusSetSessionStore)(DBusAPI*, WebStore*) = [](DBusAPI* api, WebStore* store) {
    api->setSessionStore(store);
};
void (*TopLevel::ms_pfnWebStorageHook)(DebuggerHooks*, bool, int32_t, const std::string&, const std::string&,
                                       const std::string&, const char*) = nullptr;
void (*TopLevel::ms_pfnTopLevelChangeHook)(DebuggerHooks*) = nullptr;

namespace {

// Where documents load the content script library from; served from the local copy.
constexpr const char* kLibraryHost = "download.morvanel.com";

int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::mutex gs_trustedOriginsMutex; // guards gs_setTrustedOrigins
std::set<URI::Origin> gs_setTrustedOrigins;

} // namespace

// Called without a null test in resetJScriptTimeOut, so a replacement must be a real function; it
// returns nanoseconds.
int64_t (*TopLevel::ms_pfnWatchdogClock)() = &steadyNow;

void ScriptRuntimeDeleter::operator()(ScriptRuntime* runtime) const
{
    if (runtime && TopLevel::ms_pfnDeleteScriptRuntime)
        TopLevel::ms_pfnDeleteScriptRuntime(runtime);
}

TopLevel::TopLevel(RenderLock* lock) : m_pRenderLock(lock)
{
    if (ms_pfnNewPixbufFactory)
        m_pStockPictures = ms_pfnNewPixbufFactory();
    // A default, so that checkSystemLanguage has something to match until setSystemLanguages
    // replaces the set.
    m_setSystemLanguages.insert("en");
}

// The order matters. The services are unlinked first, because they hold pointers to this object
// and its stores. The container goes next, while the runtime its script objects belong to still
// exists; the runtime, being a member, is destroyed only after this body.
TopLevel::~TopLevel()
{
    // A destructor is noexcept by default, so an exception leaving it would end the process.
    try {
        linkServerStore(false);
        linkStores(nullptr, nullptr);
    } catch (...) {
    }
    delete m_pTopContainer;
    m_pTopContainer = nullptr;
    if (m_pStockPictures && ms_pfnDeletePixbufFactory)
        ms_pfnDeletePixbufFactory(m_pStockPictures);
    m_pStockPictures = nullptr;
    try {
        resetWebStorage();
    } catch (...) {
    }
}

void TopLevel::linkServerStore(bool on)
{
    // Not under the store mutex: the server takes its own mutex first and then reads through
    // the store operations, which take the store mutex.
    SharedVar::Server* server = sharedVarServer();
    if (server && ms_pfnServerSetStore)
        ms_pfnServerSetStore(server, on ? this : nullptr);
}

// Passes the stores on, or takes them back when given nulls. The web storage server receives only
// the local store; the D-Bus object receives both.
void TopLevel::linkStores(WebStore* local, WebStore* session)
{
    if (m_pWebStorageServer && ms_pfnWebStorageServerSetWebStore)
        ms_pfnWebStorageServerSetWebStore(m_pWebStorageServer, local);
    if (m_pDBusAPI) {
        if (ms_pfnDBusSetLocalStore)
            ms_pfnDBusSetLocalStore(m_pDBusAPI, local);
        if (ms_pfnDBusSetSessionStore)
            ms_pfnDBusSetSessionStore(m_pDBusAPI, session);
    }
}

// Opens a document in the top container. A container of the right type is reused as long as
// scripts are alive; otherwise a new one is made. The stores are linked only after a successful
// open, because they are chosen by the origin of the resource the container then holds.
bool TopLevel::open(std::shared_ptr<ResAc> resource, const ContentType& type)
{
    if (resource && resource->factory()) {
        ResourceFactory* factory = resource->factory();
        URI local = URI::fromFileName(qovShareDir() + "../" + "qovjslibs/libs/");
        // Both schemes map to the same local directory, so a document finds the library whichever
        // of them it uses.
        for (const char* scheme : {"http", "https"})
            factory->addVirtualHost(URI::fromString(std::string(scheme) + "://" + kLibraryHost + "/qovjslibs/"),
                                    local);
        m_strPlayerVersion = factory->version();
    }
    m_uWatchdogFrames = 0;
    const std::string& mime = type.mimeType();
    Container::Type wanted =
        mime == "application/smil" || mime == "application/smil+xml" ? Container::TYPE_SMIL : Container::TYPE_DOCUMENT;
    // The old container must go before the runtime is reset below, since its documents hold script
    // objects of that runtime.
    if (m_pTopContainer && (m_pTopContainer->type() != wanted || m_bScriptRuntimeDead)) {
        delete m_pTopContainer;
        m_pTopContainer = nullptr;
    }
    if (m_bScriptRuntimeDead) {
        // Scripts were switched off (out of memory) for the document before: the next one
        // starts with a fresh runtime, the old one's objects go with it.
        m_pScriptRuntime.reset();
        m_bScriptRuntimeDead = false;
        // Lets fullJSContext try again; with the flag left set it would return null for the new
        // document too.
        m_bScriptRuntimeTried = false;
        m_uScriptMemoryCharged = 0;
    }
    if (!m_pTopContainer && ms_pfnMakeContainer)
        m_pTopContainer = ms_pfnMakeContainer(this, wanted);
    if (!m_pTopContainer) {
        // No container took the resource over, so it is closed here.
        if (resource)
            resource->close();
        return false;
    }
    bool ok = m_pTopContainer->open(resource, type);
    if (ok && (m_pSharedVarServer || m_pWebStorageServer || m_pDBusAPI)) {
        // Covers the choice of both stores and the change of m_pCurrentStore as one step for other
        // threads that take this mutex.
        std::lock_guard<std::mutex> hold(m_oStoreMutex);
        const std::shared_ptr<ResAc>& r = m_pTopContainer->resource();
        WebStore* local = r ? getWebStore(r->baseURI().getOrigin(), WEBSTORAGE_LOCAL) : nullptr;
        WebStore* session = r ? getWebStore(r->baseURI().getOrigin(), WEBSTORAGE_SESSION) : nullptr;
        m_pCurrentStore = local;
        linkStores(local, session);
    }
    // The service reads through the store operations even while the document has no origin.
    if (ok)
        linkServerStore(true);
    if (ok && m_pSharedVarServer && !m_pTopContainer->sharedVarClient())
        m_pTopContainer->autoSharedVarClient();
    if (m_pDebugger && ms_pfnTopLevelChangeHook)
        ms_pfnTopLevelChangeHook(m_pDebugger);
    return ok;
}

// Closes the document but normally keeps the container and the runtime for the next open(). The
// server is unlinked before the mutex is taken, for the lock order given in linkServerStore.
void TopLevel::close()
{
    linkServerStore(false);
    {
        std::lock_guard<std::mutex> hold(m_oStoreMutex);
        linkStores(nullptr, nullptr);
        m_pCurrentStore = nullptr;
    }
    if (m_pTopContainer) {
        m_pTopContainer->close();
        // Its pages' pictures now wait only for the next presentation's first pass.
        m_oPageStills.presentationClosed();
        // With scripts dead the container cannot be reused, so it goes now; the runtime itself
        // waits for the next open() or for releaseScriptRuntime().
        if (m_bScriptRuntimeDead) {
            delete m_pTopContainer;
            m_pTopContainer = nullptr;
        }
    }
    resetWebStorage();
    if (ms_pfnClearFontCache)
        ms_pfnClearFontCache();
}

// Goes further than close(): container and runtime are both destroyed and the flags and the memory
// charge cleared, so the next fullJSContext() call starts a new runtime.
void TopLevel::releaseScriptRuntime()
{
    close();
    // The documents hold script objects of the runtime: they go first.
    delete m_pTopContainer;
    m_pTopContainer = nullptr;
    m_pScriptRuntime.reset();
    m_bScriptRuntimeDead = false;
    m_bScriptRuntimeTried = false;
    m_uScriptMemoryCharged = 0;
}

void TopLevel::clearAllCache(PaintCtx* ctx)
{
    if (m_pStockPictures && ms_pfnClearPixbufFactory)
        ms_pfnClearPixbufFactory(m_pStockPictures);
    if (m_pTopContainer)
        m_pTopContainer->clearAllCache(ctx);
}

bool TopLevel::reset()
{
    m_pMultiScreenOwner = nullptr;
    m_iScriptBudgetStart = 0;
    m_uBudgetChecks = 0;
    m_bScriptTimedOut = false;
    return true;
}

void TopLevel::setScreenId(const std::string& id)
{
    // An unchanged id returns early and spares the document a new evaluation of its conditions.
    if (id == m_strScreenId)
        return;
    m_strScreenId = id;
    QOVLOG_INFO(containerlog::multiscreen(), "Setting Screen ID to '%s'", id.c_str());
    if (m_pTopContainer)
        m_pTopContainer->notifyConditionalChange();
}

// Replaces the whole set with the entries of a list split at commas and white space. An empty text
// leaves the set empty, so no language matches.
void TopLevel::setSystemLanguages(const std::string& text)
{
    m_setSystemLanguages.clear();
    size_t start = 0;
    auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // Runs one step past the end so that the last entry is stored as well. For "en, de", i = 2
    // stores "en"; the blank at i = 3 equals start, so no empty entry arises; i = 6 stores "de".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separator(text[i])) {
            if (i > start)
                m_setSystemLanguages.insert(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (m_pTopContainer)
        m_pTopContainer->notifyConditionalChange();
}

// Tries the full tag, then the part before its first dash. With "en" in the set, "en-US" matches;
// with only "en-US" in the set, "en" does not. Case counts.
bool TopLevel::checkSystemLanguage(const std::string& tag) const
{
    if (m_setSystemLanguages.count(tag))
        return true;
    size_t dash = tag.find('-');
    if (dash != std::string::npos && dash != 0)
        return m_setSystemLanguages.count(tag.substr(0, dash)) != 0;
    return false;
}

void TopLevel::setWallClock(const UTCClockValue& wallClock, const UTCClockValue& reading)
{
    m_oWallClock = wallClock;
    // Only the reading is atomic. Relaxed order promises nothing about m_oWallClock, so another
    // thread that sees the new reading may not rely on that member.
    m_nWallClockReadingNs.store(reading.count(), std::memory_order_relaxed);
}

void TopLevel::setSharedVariables(SharedVar::Server* server, WebStorageServer* webStorage)
{
    // Release order makes the writes done before this call visible to a thread that loads the
    // pointer with acquire order. The stores are not linked here; open() does that.
    m_pSharedVarServer.store(server, std::memory_order_release);
    m_pWebStorageServer = webStorage;
    if (m_pTopContainer && !m_pTopContainer->sharedVarClient())
        m_pTopContainer->autoSharedVarClient();
}

// --- script runtime -------------------------------------------------------------------------

JSContext* TopLevel::fullJSContext()
{
    if (m_bScriptRuntimeDead)
        return nullptr;
    if (!m_pScriptRuntime) {
        // One attempt per runtime: after a failed start, later calls return null at once instead
        // of trying and logging again.
        if (m_bScriptRuntimeTried)
            return nullptr;
        m_bScriptRuntimeTried = true;
        m_pScriptRuntime.reset(ms_pfnNewScriptRuntime ? ms_pfnNewScriptRuntime(this) : nullptr);
        if (!m_pScriptRuntime) {
            QOVLOG_ERROR(containerlog::script(), "Could not start the JavaScript runtime.");
            return nullptr;
        }
    }
    return ms_pfnRuntimeContext ? ms_pfnRuntimeContext(m_pScriptRuntime.get()) : nullptr;
}

// Does not start a runtime: the result is null unless fullJSContext has already made one and
// scripts are still on.
std::shared_ptr<CompiledScript> TopLevel::compile(JSContext* cx, Container* container, const std::string& source,
                                                  const std::string& file, int32_t line, bool uncached)
{
    if (!m_pScriptRuntime || m_bScriptRuntimeDead || !ms_pfnCompile)
        return nullptr;
    return ms_pfnCompile(m_pScriptRuntime.get(), cx, container, source, file, line, uncached);
}

void TopLevel::idle()
{
    if (!m_pScriptRuntime || m_bScriptRuntimeDead || !ms_pfnCollectGarbage)
        return;
    // Up to three quarters of the threshold the collector is called with false and the count goes
    // on. With a threshold of 1000, 750 activities still take this path; 751 pass true and start
    // the count again.
    if (m_uActivityCount <= (m_uGCThreshold * 3u) >> 2) {
        ms_pfnCollectGarbage(m_pScriptRuntime.get(), false);
        return;
    }
    QOVLOG_TRACE(containerlog::script(), "Triggering garbage collectors after %u activities.", m_uActivityCount);
    ms_pfnCollectGarbage(m_pScriptRuntime.get(), true);
    m_uActivityCount = 0;
}

// Starts a new time budget for scripts from the present moment, whereas reset() sets the start to
// 0.
void TopLevel::resetJScriptTimeOut()
{
    // The steady clock: a step of the system clock at boot must neither stop a healthy script
    // nor let a runaway one run on.
    m_iScriptBudgetStart = ms_pfnWatchdogClock();
    m_uBudgetChecks = 0;
    m_bScriptTimedOut = false;
}

void TopLevel::jscriptOutOfMemoryHandler()
{
    // During a feed parse an out-of-memory report leaves scripts on.
    if (m_bFeedParseRunning)
        return;
    turnScriptsOff("Javascript VM is out of memory, abort execution.");
}

void TopLevel::turnScriptsOff(const std::string& text)
{
    if (m_bScriptRuntimeDead)
        return;
    // Set before the hook is called, so a second call, even one from within the hook, returns at
    // once. The runtime is not deleted here, since script objects may still be in use.
    m_bScriptRuntimeDead = true;
    QOVLOG_ERROR(containerlog::script(), "%s", text.c_str());
    if (m_pScriptRuntime && ms_pfnScriptsDisabled)
        ms_pfnScriptsDisabled(m_pScriptRuntime.get());
}

// Keeps the count of bytes charged to scripts. A negative amount gives bytes back and never fails;
// a positive one is refused, with the count unchanged, if it would pass the limit.
bool TopLevel::chargeScriptMemory(int64_t bytes)
{
    if (bytes < 0) {
        // Negating the smallest int64_t directly would overflow, so one is added before and after:
        // for -5, -(-4) + 1 = 5. Giving back more than was charged stops at 0.
        uint64_t back = static_cast<uint64_t>(-(bytes + 1)) + 1;
        m_uScriptMemoryCharged = back > m_uScriptMemoryCharged ? 0 : m_uScriptMemoryCharged - back;
        return true;
    }
    // Compares with the room left instead of adding, which could wrap. With a limit of 100 and 90
    // charged, 10 bytes fit and 11 do not; std::min keeps the room at 0 when the charge is already
    // above the limit.
    if (static_cast<uint64_t>(bytes) > m_uScriptMemoryLimit - std::min(m_uScriptMemoryLimit, m_uScriptMemoryCharged))
        return false;
    m_uScriptMemoryCharged += static_cast<uint64_t>(bytes);
    return true;
}

// Replaces the list for the whole process, not just one TopLevel. The mutex lets isTrustedOrigin
// run on other threads meanwhile; its lookup needs an equal origin.
void TopLevel::setTrustedOrigins(const std::vector<URI::Origin>& origins)
{
    std::lock_guard<std::mutex> hold(gs_trustedOriginsMutex);
    gs_setTrustedOrigins = std::set<URI::Origin>(origins.begin(), origins.end());
}

bool TopLevel::isTrustedOrigin(const URI::Origin& origin)
{
    std::lock_guard<std::mutex> hold(gs_trustedOriginsMutex);
    return gs_setTrustedOrigins.count(origin) != 0;
}

void TopLevel::attachDebugger(DebuggerHooks* debugger)
{
    if (debugger == m_pDebugger)
        return;
    m_pDebugger = debugger;
    // A runtime is told only if it already exists; one made later gets this object when it is
    // created.
    if (m_pScriptRuntime && ms_pfnDebuggerChanged)
        ms_pfnDebuggerChanged(m_pScriptRuntime.get(), debugger);
}

void TopLevel::detachDebugger(DebuggerHooks* debugger)
{
    // A debugger that has already been replaced by another must not remove its successor.
    if (debugger != m_pDebugger)
        return;
    m_pDebugger = nullptr;
    if (m_pScriptRuntime && ms_pfnDebuggerChanged)
        ms_pfnDebuggerChanged(m_pScriptRuntime.get(), nullptr);
}

} // namespace svg
