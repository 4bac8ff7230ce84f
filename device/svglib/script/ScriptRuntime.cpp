#include "device/svglib/script/ScriptRuntime.h"

#include "device/resac/calendar/ICalTimeZone.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XMLNode.h"
#include "device/svglib/script/internal/Debugger.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ScriptLog.h"
#include "utils/APRPool.h"
#include "utils/qovlog.h"

#include <apr_pools.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <atomic>
#include <mutex>
#include <thread>

namespace svg {

thread_local constinit ScriptCallContext ms_cx;

namespace {

// Deletes the thread's scratch pool when the thread ends.
struct CallPoolOwner {
    bool armed = false;
    ~CallPoolOwner()
    {
        delete ms_cx.pool;
        ms_cx.pool = nullptr;
    }
};
thread_local CallPoolOwner t_callPoolOwner;

// The engine's life in the process: started by the first jscript_init, stopped once by
// jscript_shutdown.
enum class EngineState { NotStarted, Running, Stopped };
std::mutex gs_engineMutex; // guards gs_eEngineState and gs_startThread
EngineState gs_eEngineState = EngineState::NotStarted;
std::thread::id gs_startThread;
std::atomic<bool> gs_bEngineStarted{false}; // running (read without the mutex)

// The engine caches the local zone: it reads the process zone again when TZ or the system's
// zone file changed (looked at by the outermost call, the file at most once a second).
void followTimeZone()
{
    static std::mutex s_mutex;
    static std::string s_tz;
    static bool s_tzSet = false;
    static time_t s_checked = 0;
    static struct timespec s_zoneFile = {};
    std::lock_guard<std::mutex> hold(s_mutex);
    bool changed = false;
    const char* tz = std::getenv("TZ");
    if ((tz != nullptr) != s_tzSet || (tz && s_tz != tz)) {
        s_tzSet = tz != nullptr;
        s_tz = tz ? tz : "";
        changed = true;
    }
    const time_t now = ::time(nullptr);
    if (now != s_checked) {
        s_checked = now;
        struct stat st = {};
        if (::stat("/etc/localtime", &st) == 0 &&
            (st.st_mtim.tv_sec != s_zoneFile.tv_sec || st.st_mtim.tv_nsec != s_zoneFile.tv_nsec)) {
            changed = changed || s_zoneFile.tv_sec != 0;
            s_zoneFile = st.st_mtim;
        }
    }
    if (changed) {
        tzset();
        if (gs_bEngineStarted.load()) // an engine started later reads the zone itself
            JS::ResetTimeZone();
    }
}

} // namespace

APRPool* scriptCallPool()
{
    if (!ms_cx.pool) {
        t_callPoolOwner.armed = true; // its first use on the thread registers its destructor
        ms_cx.pool = new APRPool("jscript");
    }
    return ms_cx.pool;
}

ScriptCallScope::ScriptCallScope(Container* container, const ClockValue& time)
{
    ms_cx.container = container;
    ms_cx.globalEpoch += 1;
    ms_cx.topLevel = container ? container->topLevel() : nullptr;
    ms_cx.time = time;
    if (ms_cx.active == 0) {
        m_bOpened = true;
        ms_cx.active = 1;
        scriptCallPool();
        followTimeZone();
        // Callers up the stack keep raw element pointers while listeners run.
        XMLNode::beginCollectionHold();
    }
    if (ThreadEngine* engine = ThreadEngine::current()) {
        engine->enterCall();
        // An attached debugger applies the breakpoints its front end changed meanwhile.
        if (m_bOpened)
            if (ScriptRuntime* runtime = currentRuntime(); runtime && runtime->hooks)
                debuggerEnterCall(engine->cx, runtime);
    }
}

ScriptCallScope::~ScriptCallScope()
{
    ThreadEngine* engine = ThreadEngine::current();
    if (engine) {
        // Promise reactions of this call run before it ends, still inside its budget.
        if (m_bOpened) {
            ScriptRuntime* runtime = currentRuntime();
            if (!runtime || !runtime->disabled())
                js::RunJobs(engine->cx);
        }
        engine->leaveCall();
    }
    if (!m_bOpened)
        return;
    if (ms_cx.pool)
        apr_pool_clear(ms_cx.pool->pool());
    ms_cx.active = 0;
    ms_cx.container = nullptr;
    ms_cx.globalEpoch += 1;
    ms_cx.topLevel = nullptr;
    if (engine) {
        if (engine->cx && JS_IsExceptionPending(engine->cx))
            jsa::reportPending(engine->cx);
        for (ScriptRuntime* runtime : engine->runtimes)
            runtime->applyDisable();
    }
    XMLNode::endCollectionHold();
}

bool jscript_init()
{
    std::lock_guard<std::mutex> hold(gs_engineMutex);
    if (gs_eEngineState == EngineState::NotStarted) {
        // Once per process: documents of any thread may start a context until the engine is
        // stopped (jscript_shutdown); it cannot start again after that.
        if (!JS_Init()) {
            gs_eEngineState = EngineState::Stopped;
            return false;
        }
        gs_startThread = std::this_thread::get_id();
        gs_eEngineState = EngineState::Running;
        gs_bEngineStarted.store(true);
    }
    return gs_eEngineState == EngineState::Running;
}

void jscript_shutdown()
{
    std::lock_guard<std::mutex> hold(gs_engineMutex);
    if (gs_eEngineState != EngineState::Running)
        return;
    if (ThreadEngine::liveEngines() != 0) {
        // A context of a runtime root that was not deleted on its own thread: the engine cannot
        // stop under it.
        QOVLOG_ERROR(scriptlog::logger(), "The script engine is still in use at shutdown (%d contexts)",
                     ThreadEngine::liveEngines());
        return;
    }
    if (std::this_thread::get_id() != gs_startThread)
        QOVLOG_WARN(scriptlog::logger(), "The script engine is stopped on another thread than the one that started it");
    gs_bEngineStarted.store(false);
    gs_eEngineState = EngineState::Stopped;
    JS_ShutDown();
}

bool jscriptStarted()
{
    return gs_bEngineStarted.load();
}

int64_t QOV_Now(JSContext*)
{
    TopLevel* root = ms_cx.topLevel;
    if (!root)
        return 0;
    int64_t documentNow = ms_cx.container ? ms_cx.container->currentTime().ticks.count() : ms_cx.time.ticks.count();
    int64_t eventTime = ms_cx.time.isResolved() ? ms_cx.time.ticks.count() : documentNow;
    return (eventTime - documentNow) / 1000 + root->wallClock().count() / 1000;
}

int64_t QOV_LocalGMTDifference()
{
    return 0;
}

int64_t QOV_DSTOffset(int64_t utcMicros)
{
    int64_t s = utcMicros / 1000000;
    ical::time local;
    ical::TimeZone::system().convertFromUTC(s, local);
    int64_t u = ical::TimeZone::utc().convertToUTC(local);
    return (u - s) * 1000000;
}

} // namespace svg
