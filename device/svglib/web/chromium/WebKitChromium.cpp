/*
 * Runs one browser child process for the player and makes the web views that share it. The
 * constructor checks what the browser needs and starts the engine's thread; `run` then starts the
 * browser, pumps its DevTools client and runs posted tasks, while `createWebView` and
 * `awaitContext` wait on other threads for `m_bContextReady`. Views register through `attach`, and
 * `onEvent` routes the browser's events to them by session or by opener. `m_mutex` guards the
 * browser's start state and client, `m_viewsLock` the view maps and tasks, `m_audioLock` the audio
 * notes; this code takes them one after another, never nested.
 */
#include "device/svglib/web/chromium/WebKitChromium.h"

#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/web/chromium/ChromiumWebView.h"
#include "device/svglib/web/chromium/internal/PageAudio.h"
#include "device/svglib/web/chromium/internal/PageAudioCapture.h"
#include "device/svglib/web/chromium/internal/SVGAppAndBrowserProcess.h"
#include "device/svglib/web/chromium/internal/SVGClientAndHandler.h"
#include "device/svglib/web/devtools/BrowserProcess.h"
#include "device/svglib/web/devtools/DevToolsClient.h"
#include "utils/AppPaths.h"
#include "utils/qovlog.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace svg {

std::string WebKitChromium::ms_strBrowserPath;
std::string WebKitChromium::ms_strBrowserUser = "nobody";
std::string WebKitChromium::ms_strProxyProbeHost = "www.debian.org";
std::vector<std::string> WebKitChromium::ms_vExtraSwitches;
bool WebKitChromium::ms_bLosslessFrames = false;
// Bounds three waits: the browser's first answer in `startBrowser`, the player's wait in
// `createWebView` and a view creator's wait in `awaitContext`.
std::atomic<int> WebKitChromium::ms_nStartBoundMs{10000};
// The cookie methods use this bound for each browser context in turn, so with the default, three
// contexts that do not answer hold the caller for about 15 s.
int WebKitChromium::ms_nViewBoundMs = 5000;
std::string WebKitChromium::ms_strUserNamespacesFile = "/proc/sys/user/max_user_namespaces";
// Wall-clock nanoseconds, the unit of `kRestartWindowNs`. Only the restart throttle reads it; the
// waits use the steady clock.
int64_t (*WebKitChromium::ms_pfnNow)() = [] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
};

namespace {

// A dead browser starts again at most once in this window.
constexpr int64_t kRestartWindowNs = 60'000'000'000LL;

// The canonical absolute path with links resolved, or "" when the folder is unnamed or does not
// exist, since `realpath` needs an existing path.
std::string resolved(const std::string& dir)
{
    char buffer[PATH_MAX];
    if (dir.empty() || !realpath(dir.c_str(), buffer))
        return std::string();
    std::string out = buffer;
    // The size test keeps the root folder "/" whole.
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Whether the user may pass through every folder of the absolute path (its search right, by
// owner, group or others as the mode bits give it; supplementary groups are not counted).
bool reachableBy(const std::string& path, uid_t uid, gid_t gid)
{
    if (path.empty() || path[0] != '/')
        return false;
    // Each turn cuts the path at the next slash: "/a/b" gives "/a", then "/a/b" itself once `find`
    // returns npos, which also ends the loop.
    for (size_t end = 0; end != std::string::npos;) {
        end = path.find('/', end + 1);
        const std::string folder = end == std::string::npos ? path : path.substr(0, end == 0 ? 1 : end);
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        // Exactly one class of bits counts, as in the kernel's own check: an owner without the
        // search bit is refused even when others have it. For example, a 0750 folder of another
        // user and group fails for this user, because S_IXOTH is not set.
        const mode_t bit = st.st_uid == uid ? S_IXUSR : st.st_gid == gid ? S_IXGRP : S_IXOTH;
        if ((st.st_mode & bit) == 0)
            return false;
    }
    return true;
}

// A folder of the browser's own in the system's temporary folder, owned by its user; "" when
// none can be made.
std::string ownFolder(uid_t uid, gid_t gid)
{
    std::error_code ec;
    std::string tmp = std::filesystem::temp_directory_path(ec).string();
    if (ec || !reachableBy(tmp, uid, gid))
        tmp = "/tmp";
    // `mkdtemp` writes the final name over the X's in this string and makes the folder with mode
    // 0700, so `templ` is the real path from then on.
    std::string templ = tmp + "/telvora-browser-XXXXXX";
    if (!mkdtemp(templ.data()))
        return std::string();
    // The folder changes hands before the check: at mode 0700 only its owner may enter, so
    // `reachableBy` would fail while it still belongs to the player.
    if (chown(templ.c_str(), uid, gid) != 0 || !reachableBy(templ, uid, gid)) {
        rmdir(templ.c_str());
        return std::string();
    }
    return templ;
}

} // namespace

// The caller owns the engine. It comes back even when the constructor found no usable browser; its
// `createWebView` then gives null.
WebKit* createWebKitChromium(ResourceFactory* factory)
{
    return new WebKitChromium(factory);
}

std::string WebKitChromium::proxyText(const std::string& origin)
{
    std::string out = origin;
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

// Each missing prerequisite is logged and ends the constructor before `m_bUsable` is set and the
// thread starts, so a later step may rely on all earlier ones. The order matters: the user must be
// known before the base folder can be tested for reach, and the base before the profile is placed.
WebKitChromium::WebKitChromium(ResourceFactory* factory) : QOVThread("WebKitChromium"), m_pFactory(factory)
{
    if (factory) {
        // The proxy is looked up for one sample host only. An answer without a scheme leaves
        // `m_strProxy` unset.
        URI::Origin proxy;
        std::string local;
        if (factory->getProxyForURI(URI::Origin("http", ms_strProxyProbeHost, 0), proxy, local, &m_strProxyUser,
                                    &m_strProxyPassword) &&
            !proxy.getScheme().empty())
            m_strProxy = proxyText(proxy.toString());
    }
    // The browser needs no resources of the player's own: only the web folder, where its
    // profile lives (made when the initial folder exists but the web folder not yet).
    if (!qovWebDir().empty())
        mkdir(qovWebDir().c_str(), 0755);
    m_strWebDir = resolved(qovWebDir());
    if (m_strWebDir.empty()) {
        QOVLOG_ERROR(gs_pWebKitLogger, "Cannot resolve Chromium resource path");
        return;
    }
    m_strBrowser = SVGAppAndBrowserProcess::findBrowser(ms_strBrowserPath);
    if (m_strBrowser.empty()) {
        QOVLOG_ERROR(gs_pWebKitLogger, "Chromium not found ('%s')",
                     ms_strBrowserPath.empty() ? "chromium" : ms_strBrowserPath.c_str());
        return;
    }
    if (!SVGAppAndBrowserProcess::sandboxAvailable(ms_strUserNamespacesFile)) {
        // The sandbox is never switched off: without it pages stay empty.
        QOVLOG_ERROR(gs_pWebKitLogger, "Chromium sandbox unavailable (user namespaces off)");
        return;
    }
    if (geteuid() == 0) {
        // Root cannot run the browser with its sandbox: it runs as an unprivileged user.
        if (!devtools::lookUpUser(ms_strBrowserUser, m_uid, m_gid) || m_uid == 0) {
            QOVLOG_ERROR(gs_pWebKitLogger, "Chromium user '%s' not usable", ms_strBrowserUser.c_str());
            return;
        }
        // Set only after the lookup gave a user other than root, so `m_uid` and `m_gid` are valid
        // wherever this flag is true.
        m_bSwitchUser = true;
        // Once, at the engine's start: on an appliance the player has its own user by now.
        QOVLOG_WARN(gs_pWebKitLogger, "The player runs as root: Chromium runs as '%s' with its sandbox",
                    ms_strBrowserUser.c_str());
    }
    // Both the profile and the sound folder hang below `base`, so moving it moves both into the
    // browser user's reach.
    std::string base = m_strWebDir;
    if (m_bSwitchUser && !reachableBy(base, m_uid, m_gid)) {
        // Its user cannot enter the player's folder: the profile there would stay out of its
        // reach and the browser could not start.
        m_strOwnDir = ownFolder(m_uid, m_gid);
        if (m_strOwnDir.empty()) {
            QOVLOG_ERROR(gs_pWebKitLogger, "Chromium user '%s' cannot reach '%s', and no folder of its own could be made",
                         ms_strBrowserUser.c_str(), m_strWebDir.c_str());
            return;
        }
        QOVLOG_WARN(gs_pWebKitLogger, "Chromium user '%s' cannot reach '%s': its profile is in '%s'",
                    ms_strBrowserUser.c_str(), m_strWebDir.c_str(), m_strOwnDir.c_str());
        base = m_strOwnDir;
    }
    m_strProfileDir = base + "/chromiumdata";
    m_strLogFile = m_strProfileDir + "/chromium.log";
    // The result is not looked at, because the folder usually exists from an earlier run; the
    // `lstat` below decides. It does not follow links, so a link in the profile's place is
    // refused, where the `chown` and `chmod` after it would act on the link's target.
    mkdir(m_strProfileDir.c_str(), 0700);
    struct stat st {};
    if (lstat(m_strProfileDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        QOVLOG_ERROR(gs_pWebKitLogger, "Cannot make the Chromium profile '%s'", m_strProfileDir.c_str());
        return;
    }
    if (m_bSwitchUser && chown(m_strProfileDir.c_str(), m_uid, m_gid) != 0) {
        QOVLOG_ERROR(gs_pWebKitLogger, "Cannot hand the Chromium profile to its user");
        return;
    }
    // `mkdir` gives its mode only to a folder it makes, so an existing profile is brought to 0700
    // here.
    chmod(m_strProfileDir.c_str(), 0700);
    // Gives the page sound one context and one level for all views: the first context found in the
    // map and the loudest level among the views that share it. With notes (A, 0.2), (B, 0.9), (A,
    // 0.5) in map order the result is A at 0.5. False means that no view is noted.
    m_pPageAudio = std::make_unique<chromium::PageAudio>([this](AudioContext*& context, float& level) {
        std::lock_guard<std::mutex> hold(m_audioLock);
        context = nullptr;
        level = 0;
        for (const auto& [view, note] : m_mapAudio) {
            if (!context)
                context = note.context;
            if (note.context == context && note.level > level)
                level = note.level;
        }
        return !m_mapAudio.empty();
    });
    // The sound server's sink for the pages is made on the engine's thread, before the first
    // browser start: its round trips to the sound server held the player's thread.
    m_strSoundDir = base + "/chromiumsound";
    m_bUsable = true;
    // Comes last, because the new thread reads the paths, the user and `m_pPageAudio` set above
    // without a lock.
    start();
}

// The wake comes before `stop` so that the thread need not sit out its current pump. The capture
// and the browser's own folder go only after that, since `run` ends the browser on its way out and
// the browser works in that folder until then. Nothing may be thrown out of a destructor, hence
// the catch and the error code.
WebKitChromium::~WebKitChromium()
{
    try {
        if (std::shared_ptr<devtools::Client> c = client())
            c->wake();
        stop();
    } catch (...) {
    }
    m_pCapture.reset();
    // Set only when `ownFolder` made a temporary folder; a profile in the player's web folder is
    // kept for the next run.
    if (!m_strOwnDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strOwnDir, ec);
    }
}

// Keeps one note per view, and a later call replaces it. The view must be taken out with
// `forgetAudio`, or it goes on counting in the mix and in `otherAudioViews`.
void WebKitChromium::noteAudio(const ChromiumWebView* view, AudioContext* context, float level)
{
    std::lock_guard<std::mutex> hold(m_audioLock);
    m_mapAudio[view] = AudioNote{context, level};
}

void WebKitChromium::forgetAudio(const ChromiumWebView* view)
{
    std::lock_guard<std::mutex> hold(m_audioLock);
    m_mapAudio.erase(view);
}

// Leaves the asking view out of the count: with one note in the map the answer is false if it is
// the view's own (1 > 1) and true if it is another's (1 > 0).
bool WebKitChromium::otherAudioViews(const ChromiumWebView* view)
{
    std::lock_guard<std::mutex> hold(m_audioLock);
    return m_mapAudio.size() > (m_mapAudio.count(view) ? 1u : 0u);
}

std::vector<std::string> WebKitChromium::commandLine() const
{
    std::vector<std::string> s = SVGAppAndBrowserProcess::commandLine(
        m_strProfileDir, m_strLogFile, SVG::ms_bEnableEchoCancellation, SVGAppAndBrowserProcess::renderNodeExists());
    // The extra switches follow the built ones; `startBrowser` adds the start page after both.
    s.insert(s.end(), ms_vExtraSwitches.begin(), ms_vExtraSwitches.end());
    return s;
}

bool WebKitChromium::contextReady()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_bContextReady;
}

// Null until the browser has answered and again once it is lost. The shared pointer keeps the
// client object alive for a caller that is still using it while `lostBrowser` or `stopBrowser`
// lets go of it.
std::shared_ptr<devtools::Client> WebKitChromium::client()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_bContextReady ? m_pClient : nullptr;
}

pid_t WebKitChromium::browserPid()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_pidBrowser;
}

// Files the view's client under its session, for the events of its own page, and under its target,
// for pages opened from it. The context is kept by session for the cookie methods.
void WebKitChromium::attach(const std::string& sessionId, const std::string& targetId, const std::string& contextId,
                            const std::shared_ptr<SVGClientAndHandler>& client)
{
    std::lock_guard<std::mutex> hold(m_viewsLock);
    m_mapSessions[sessionId] = client;
    m_mapTargets[targetId] = client;
    m_mapContexts[sessionId] = contextId;
}

// An unknown session is ignored, which is the case for a view that detaches after `lostBrowser`
// has emptied the maps.
void WebKitChromium::detach(const std::string& sessionId)
{
    std::lock_guard<std::mutex> hold(m_viewsLock);
    auto it = m_mapSessions.find(sessionId);
    if (it == m_mapSessions.end())
        return;
    // Targets are found by their client, not by id, so this runs while `it` still points at the
    // session's entry; erasing that first would leave nothing to compare with.
    for (auto t = m_mapTargets.begin(); t != m_mapTargets.end();)
        t = t->second == it->second ? m_mapTargets.erase(t) : std::next(t);
    m_mapSessions.erase(it);
    m_mapContexts.erase(sessionId);
}

// A copy, so that the cookie methods can wait for the browser without holding `m_viewsLock`, which
// `onEvent` needs to route events.
std::vector<std::pair<std::string, std::string>> WebKitChromium::contexts()
{
    std::lock_guard<std::mutex> hold(m_viewsLock);
    return {m_mapContexts.begin(), m_mapContexts.end()};
}

// Hands a task to the engine's thread, to run no sooner than `delay` from now. The wake spares a
// due task the rest of the current pump. Tasks still queued when the engine ends are dropped
// unrun.
void WebKitChromium::post(std::chrono::milliseconds delay, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> hold(m_viewsLock);
        m_vTasks.push_back({std::chrono::steady_clock::now() + delay, std::move(task)});
    }
    if (std::shared_ptr<devtools::Client> c = client())
        c->wake();
}

// Due tasks are moved out under the lock and run after it is released, because a task may itself
// call `post` or `detach`, which take the same non-recursive mutex. Tasks due in the same turn run
// in the order they were posted, not by due time.
void WebKitChromium::runDueTasks()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> hold(m_viewsLock);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_vTasks.begin(); it != m_vTasks.end();) {
            if (it->due <= now) {
                due.push_back(std::move(it->run));
                it = m_vTasks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : due)
        t();
}

std::shared_ptr<WebView> WebKitChromium::createWebView(Container* container, const URI& recipes, bool surfaceSharing)
{
    if (!m_bUsable)
        return nullptr;
    {
        // Asks for a restart unless the last start lies within the window. With a start at 0 s and
        // a crash at 20 s, a view at 30 s gets null and one at 61 s brings the browser back.
        // `m_tLastStart` changes only once `startBrowser` runs, so `m_bRestartWanted` lets further
        // views through in between.
        std::unique_lock<std::mutex> hold(m_mutex);
        // A child being started is waited for below; only one that failed or died is throttled.
        if (!m_bContextReady && !m_bStarting &&
            (m_bStartFailed || (m_pClient && m_pClient->closed()) || !m_pClient)) {
            // A dead or failed browser starts again at the next view, at most once a minute.
            if (m_tLastStart > 0 && ms_pfnNow() - m_tLastStart < kRestartWindowNs && !m_bRestartWanted)
                return nullptr;
            m_bRestartWanted = true;
            // Must be cleared here: the waits below and in `awaitContext` give up at once while
            // the last failure still stands.
            m_bStartFailed = false;
            m_cond.notify_all();
        }
        if (!m_bContextReady && !WebKit::ms_bPlayerWaits) {
            // Real-time play: the view's own creator waits for the start (awaitContext), the
            // player's thread goes on and the page shows once its first frame came.
            if (m_eState != Starting && m_eState != Running)
                return nullptr;
            hold.unlock();
            return std::make_shared<ChromiumWebView>(this, container, recipes, surfaceSharing);
        }
        const auto since = std::chrono::steady_clock::now();
        // Ends early on success, on a failed start or when the engine stops. `Starting` counts as
        // alive, since the thread may not have reached its running state yet.
        m_cond.wait_for(hold, std::chrono::milliseconds(ms_nStartBoundMs.load()), [&] {
            return m_bContextReady || m_bStartFailed || (m_eState != Starting && m_eState != Running);
        });
        // The player's thread stands still meanwhile (its media fall behind and catch up): said
        // once a start, so that a held-up first minute has its reason in the log.
        const long waited = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
        if (waited >= kToldStartWaitMs)
            QOVLOG_INFO(gs_pWebKitLogger, "The player waited %ldms for Chromium to start", waited);
        // Refuses this view alone; the engine's thread goes on with its start, and a later view
        // can still find the browser ready.
        if (!m_bContextReady)
            return nullptr;
    }
    return std::make_shared<ChromiumWebView>(this, container, recipes, surfaceSharing);
}

// Waits on a view's creator thread until the browser is ready. False when the start failed, the
// engine ends, the time is up or `stop` says so.
bool WebKitChromium::awaitContext(const std::function<bool()>& stop)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms_nStartBoundMs.load());
    std::unique_lock<std::mutex> hold(m_mutex);
    while (!m_bContextReady) {
        if (m_bStartFailed || (m_eState != Starting && m_eState != Running) || std::chrono::steady_clock::now() >= until)
            return false;
        // `stop` is the caller's code and may take locks of its own, so it runs without `m_mutex`.
        // A start that completes meanwhile is noticed at the latest after one slice.
        hold.unlock();
        const bool stopped = stop();
        hold.lock();
        if (stopped)
            return false;
        // `stop` is not told through this condition: it is asked again at least this often.
        m_cond.wait_for(hold, std::chrono::milliseconds(kAwaitSliceMs));
    }
    return true;
}

// Runs on the engine's thread only. It starts the process, waits for its first answer and only
// then publishes the client, so other threads never see a half-started browser.
bool WebKitChromium::startBrowser()
{
    m_pProcess = std::make_unique<devtools::BrowserProcess>();
    devtools::LaunchOptions o;
    o.program = m_strBrowser;
    o.args = commandLine();
    o.args.push_back("about:blank");
    o.env = SVGAppAndBrowserProcess::environment(m_strProfileDir);
    if (m_pCapture)
        for (const std::string& e : m_pCapture->childEnvironment())
            o.env.push_back(e);
    o.workingDir = m_strProfileDir;
    o.logFile = m_strLogFile;
    o.switchUser = m_bSwitchUser;
    o.uid = m_uid;
    o.gid = m_gid;
    std::string error;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Taken at the start, not at success, so that failed starts count for the restart window
        // too.
        m_tLastStart = ms_pfnNow();
        m_bRestartWanted = false;
        m_bStarting = true;
        m_bStartFailed = false;
    }
    // Takes `m_mutex` itself, so it must be called without it. The process is stopped before the
    // lock is taken, so that other threads are not held meanwhile; the notify then releases the
    // views waiting for this start.
    auto failed = [&](const std::string& why) {
        QOVLOG_ERROR(gs_pWebKitLogger, "Chromium did not start: %s", why.c_str());
        m_pProcess->stop(std::chrono::milliseconds(1000));
        std::lock_guard<std::mutex> hold(m_mutex);
        m_pClient.reset();
        m_pidBrowser = 0;
        m_bStartFailed = true;
        m_bStarting = false;
        m_cond.notify_all();
        return false;
    };
    if (!m_pProcess->start(o, error))
        return failed(error);
    auto c = std::make_shared<devtools::Client>(m_pProcess->takeWriteFd(), m_pProcess->takeReadFd());
    // Set before the first command goes out, so that no event arrives without a handler.
    c->setEventHandler([this](const devtools::Message& m) { onEvent(m); });
    std::string product;
    bool answered = false;
    c->send("Browser.getVersion", nullptr, "", [&](devtools::Client::Reply&& r) {
        answered = true;
        if (r.ok)
            product = devtools::stringOf(r.result.get(), "product");
        else
            error = r.error;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms_nStartBoundMs.load());
    // The client is not in `m_pClient` yet, so this loop alone pumps it. Steps of 50 ms let it
    // notice soon that the engine is to stop, long before the start bound.
    while (!answered && !c->closed() && std::chrono::steady_clock::now() < deadline) {
        c->pump(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_eState != Running)
            break;
    }
    // Matters only without an answer. If the answer came together with the stop, the start is
    // completed and `run` then closes the browser in the orderly way through `stopBrowser`.
    bool ending = false;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ending = m_eState != Running;
    }
    if (!answered && ending) {
        // The player stops while its browser starts: no fault of the browser's.
        QOVLOG_DEBUG(gs_pWebKitLogger, "Chromium start given up: the engine ends");
        m_pProcess->stop(std::chrono::milliseconds(1000));
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bStarting = false;
        // No failure of the browser's, but the flag releases whoever still waits for this start.
        m_bStartFailed = true;
        m_cond.notify_all();
        return false;
    }
    if (!answered || product.empty())
        return failed(answered ? error : "no answer within " + std::to_string(ms_nStartBoundMs.load()) + " ms");
    // Popups that pages open are seen (and closed) through the target events.
    JSON::Ptr discover = JSON::Object();
    discover->set("discover", JSON::Boolean(true));
    // Goes out before the client is published, so the request is ahead of any command from a view.
    c->send("Target.setDiscoverTargets", std::move(discover));
    QOVLOG_INFO(gs_pWebKitLogger, "WebKitChromium running with %s", product.c_str());
    // Client, process id and ready flag change under one lock, so a thread that sees
    // `m_bContextReady` also finds the client.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_pClient = c;
    m_pidBrowser = m_pProcess->pid();
    m_strProduct = product;
    m_bContextReady = true;
    m_bStartFailed = false;
    m_bStarting = false;
    m_cond.notify_all();
    return true;
}

// Called on the engine's thread once the client has closed. Afterwards `run` idles until a new
// view sets `m_bRestartWanted`; the old views are not reattached.
void WebKitChromium::lostBrowser()
{
    QOVLOG_WARN(gs_pWebKitLogger, "Chromium ended; its pages are closed");
    std::map<std::string, std::shared_ptr<SVGClientAndHandler>> sessions;
    {
        std::lock_guard<std::mutex> hold(m_viewsLock);
        // Swapped out so that the clients are told without `m_viewsLock` held: a view that
        // detaches in response can take it and simply finds no entry.
        sessions.swap(m_mapSessions);
        m_mapTargets.clear();
        m_mapContexts.clear();
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Cleared before the views are told, so that `client()` already gives null to whatever
        // they do in response.
        m_bContextReady = false;
        m_pClient.reset();
        m_pidBrowser = 0;
        m_cond.notify_all();
    }
    for (auto& [id, h] : sessions)
        h->lostView();
    if (m_pProcess)
        m_pProcess->stop(std::chrono::milliseconds(500));
}

void WebKitChromium::stopBrowser()
{
    std::shared_ptr<devtools::Client> c;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // This copy keeps the client usable for the closing command after other threads have been
        // cut off from it.
        c = m_pClient;
        m_bContextReady = false;
        m_pClient.reset();
        m_pidBrowser = 0;
        m_cond.notify_all();
    }
    if (c && !c->closed()) {
        // A browser that closes itself tidies its profile; the process stop is the backstop.
        c->send("Browser.close", nullptr);
        // Pumping goes on because the browser closes its side of the pipe when it ends, which
        // stops the loop before the second is over.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (c->pump(std::chrono::milliseconds(20)) && std::chrono::steady_clock::now() < deadline) {
        }
    }
    if (m_pProcess)
        m_pProcess->stop(std::chrono::milliseconds(1000));
    m_pProcess.reset();
}

// An event with a session belongs to a view's page and goes to that view's client, or nowhere if
// the view has detached. One without a session concerns the whole browser. In both cases the
// client is copied under the lock and called without it, so that its handler may attach, detach or
// post.
void WebKitChromium::onEvent(const devtools::Message& m)
{
    std::shared_ptr<SVGClientAndHandler> h;
    if (!m.sessionId.empty()) {
        {
            std::lock_guard<std::mutex> hold(m_viewsLock);
            auto it = m_mapSessions.find(m.sessionId);
            if (it != m_mapSessions.end())
                h = it->second;
        }
        if (h)
            h->onEvent(m);
        return;
    }
    const JSON* p = m.body.get();
    if (m.method == "Target.targetCreated") {
        const JSON* info = p->get("targetInfo");
        const std::string opener = devtools::stringOf(info, "openerId");
        // A target without an opener was not opened by a page, and workers and other kinds are no
        // popups, so neither concerns a view.
        if (opener.empty() || devtools::stringOf(info, "type") != "page")
            return;
        {
            std::lock_guard<std::mutex> hold(m_viewsLock);
            auto it = m_mapTargets.find(opener);
            if (it != m_mapTargets.end())
                h = it->second;
        }
        if (h)
            h->onOpenedTarget(devtools::stringOf(info, "targetId"), devtools::stringOf(info, "url"));
    } else if (m.method == "Browser.downloadWillBegin") {
        QOVLOG_DEBUG(gs_pWebKitLogger, "Download attempt: '%s'", displayURL(devtools::stringOf(p, "url")).c_str());
    }
}

// Each turn does one of three things: starts the browser, pumps it, or waits briefly when there is
// none. Pumping happens outside `m_mutex`, so views can fetch the client meanwhile.
void WebKitChromium::run()
{
    bool first = true;
    for (;;) {
        std::shared_ptr<devtools::Client> c;
        bool start = false;
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            if (m_eState != Running)
                break;
            c = m_pClient;
            // The first start needs no request; each later one waits for `createWebView` to ask,
            // which keeps a crashing browser from being restarted in a loop.
            start = !c && (first || m_bRestartWanted);
            // Bounded, so that posted tasks still run while there is no browser.
            if (!c && !start)
                m_cond.wait_for(hold, std::chrono::milliseconds(100));
        }
        if (start) {
            if (first) {
                m_pCapture = std::make_unique<chromium::PageAudioCapture>(*m_pPageAudio);
                if (!m_pCapture->start(m_strSoundDir, m_bSwitchUser, m_uid, m_gid))
                    m_pCapture.reset();
            }
            first = false;
            startBrowser();
            continue;
        }
        if (c) {
            c->pump(std::chrono::milliseconds(50));
            if (c->closed())
                lostBrowser();
        }
        runDueTasks();
    }
    stopBrowser();
    // Tasks that never came due are destroyed here, which releases whatever they captured.
    std::lock_guard<std::mutex> hold(m_viewsLock);
    m_vTasks.clear();
}

void WebKitChromium::visitCookies()
{
    std::shared_ptr<devtools::Client> c = client();
    if (!c)
        return;
    for (const auto& [session, context] : contexts()) {
        JSON::Ptr p = JSON::Object();
        p->setString("browserContextId", context);
        devtools::Client::Reply r = c->call("Storage.getCookies", std::move(p), "", std::chrono::milliseconds(ms_nViewBoundMs));
        // A view may have closed its context since the list was copied; the remaining contexts are
        // still visited.
        if (!r.ok)
            continue;
        // Names and places only: cookie values are secrets.
        if (const JSON* cookies = r.result->get("cookies"))
            for (const JSON::Ptr& k : cookies->values())
                QOVLOG_DEBUG(gs_pWebKitLogger, "Cookie %s for %s%s", devtools::stringOf(k.get(), "name").c_str(),
                             devtools::stringOf(k.get(), "domain").c_str(), devtools::stringOf(k.get(), "path").c_str());
    }
}

// With neither URL nor name this clears everything. Otherwise the command goes to each view's
// session, since every view has a cookie store of its own.
bool WebKitChromium::eraseCookie(const std::string& url, const std::string&, const std::string& name)
{
    if (url.empty() && name.empty())
        return clearAllCookies();
    std::shared_ptr<devtools::Client> c = client();
    if (!c)
        return false;
    bool any = false;
    for (const auto& [session, context] : contexts()) {
        JSON::Ptr p = JSON::Object();
        p->setString("name", name);
        if (!url.empty())
            p->setString("url", url);
        // `|=` does not short-circuit, so every context gets the command even after one success.
        // True means that at least one accepted it, not that such a cookie existed.
        any |= c->call("Network.deleteCookies", std::move(p), session, std::chrono::milliseconds(ms_nViewBoundMs)).ok;
    }
    return any;
}

// True only if each context confirmed, and also when no view is attached; false without a browser.
// A failure does not keep the other contexts from being cleared.
bool WebKitChromium::clearAllCookies()
{
    std::shared_ptr<devtools::Client> c = client();
    if (!c)
        return false;
    bool ok = true;
    for (const auto& [session, context] : contexts()) {
        JSON::Ptr p = JSON::Object();
        p->setString("browserContextId", context);
        ok &= c->call("Storage.clearCookies", std::move(p), "", std::chrono::milliseconds(ms_nViewBoundMs)).ok;
    }
    return ok;
}

} // namespace svg
