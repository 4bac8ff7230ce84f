// svg::WebKitChromium: the HTML engine of kind 2. It runs the system's Chromium as a headless
// child over the DevTools pipe (never a TCP port), as an unprivileged user with its sandbox,
// and makes the page views (svg::ChromiumWebView), one browser target with a browser context
// of its own each. Its thread "WebKitChromium" pumps the pipe: every event handler and reply
// callback runs there. Player thread: construction, destruction, createWebView and the cookie
// operations; every wait of the player thread on the child is bounded (a view's creator thread
// waits for the browser as long as it takes, until the view closes).
//
// The settings, statics of WebKitChromium: ms_strBrowserPath, empty by default:
// /usr/lib/chromium/chromium (the binary behind Debian's wrapper), else chromium on PATH;
// ms_strBrowserUser, "nobody": the child's user when the player runs as root;
// ms_strProxyProbeHost, "www.debian.org": the host of the proxy probe; ms_vExtraSwitches, none
// (tests add host-resolver rules); ms_bLosslessFrames, false: opaque pages come as JPEG frames,
// transparent ones as PNG; ms_nStartBoundMs and ms_nViewBoundMs, 10000 and 5000; ms_pfnNow, the
// system clock of the crash-reload and restart throttles (tests replace it).
#pragma once

#include "device/svglib/web/WebKit.h"
#include "utils/JSON.h"
#include "utils/QOVThread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ResourceFactory;

namespace devtools {
class BrowserProcess;
class Client;
struct Message;
} // namespace devtools

namespace svg {

class AudioContext;
class ChromiumWebView;
class SVGAppAndBrowserProcess;
class SVGClientAndHandler;
namespace chromium {
class PageAudio;
class PageAudioCapture;
}

class WebKitChromium : public WebKit, public QOVThread {
public:
    explicit WebKitChromium(ResourceFactory* factory);
    ~WebKitChromium() override;

    std::shared_ptr<WebView> createWebView(Container* container, const URI& recipes, bool surfaceSharing) override;
    void visitCookies() override;
    bool eraseCookie(const std::string& url, const std::string& domain, const std::string& name) override;
    bool clearAllCookies() override;

    // Settings, read when the engine is made (player thread, before the first HTML element).
    static std::string ms_strBrowserPath;     // the browser executable; empty: found (above)
    static std::string ms_strBrowserUser;     // the child's user when the player runs as root
    static std::string ms_strProxyProbeHost;  // an ordinary outside web server
    static std::vector<std::string> ms_vExtraSwitches; // appended to the command line
    static bool ms_bLosslessFrames;           // PNG frames for opaque pages too (default: JPEG)
    static std::atomic<int> ms_nStartBoundMs; // start-up: 10 s (the engine's thread reads it as tests set it)
    static int ms_nViewBoundMs;               // the player's wait for a view's create, and its close: 5 s
    // A wait of the player for the child's start at least this long is logged (one INFO line).
    static constexpr long kToldStartWaitMs = 100;
    static std::string ms_strUserNamespacesFile; // where the kernel tells whether the sandbox can run
    // The clock of the crash-reload throttle (nanoseconds since the epoch; tests replace it).
    static int64_t (*ms_pfnNow)();

    // --- For the views and their clients ---
    ResourceFactory* factory() const { return m_pFactory; }
    const std::string& proxy() const { return m_strProxy; }
    // The proxy's credentials (empty when none), fixed at construction.
    const std::string& proxyUser() const { return m_strProxyUser; }
    const std::string& proxyPassword() const { return m_strProxyPassword; }
    const std::string& product() const { return m_strProduct; }
    // True once the browser answered; false again while a dead child waits for its restart.
    bool contextReady();
    // Waits (off the player's thread) until the browser answered: false when its start failed,
    // the engine ends, ms_nStartBoundMs passed or `stop` (asked every kAwaitSliceMs) says so.
    bool awaitContext(const std::function<bool()>& stop);
    static constexpr int kAwaitSliceMs = 20;
    // The pipe to the running browser, or null.
    std::shared_ptr<devtools::Client> client();
    // Events of a target's session (and browser-level events about the target) go to `client`.
    void attach(const std::string& sessionId, const std::string& targetId, const std::string& contextId,
                const std::shared_ptr<SVGClientAndHandler>& client);
    void detach(const std::string& sessionId);
    // Runs `task` on the engine thread after `delay` (dropped when the engine ends first).
    void post(std::chrono::milliseconds delay, std::function<void()> task);
    // The switches the child gets (without the executable).
    std::vector<std::string> commandLine() const;
    pid_t browserPid();
    // The browser context of each open view's target (for the cookie operations).
    std::vector<std::pair<std::string, std::string>> contexts(); // session id, context id

    // Page audio: a view's output and sound level at its latest render, forgotten when it
    // closes. All pages share one stream, played at the loudest level of the open views.
    void noteAudio(const ChromiumWebView* view, AudioContext* context, float level);
    void forgetAudio(const ChromiumWebView* view);
    // Whether views other than `view` play; the page-audio streams (null without capture).
    bool otherAudioViews(const ChromiumWebView* view);
    chromium::PageAudio* pageAudio() { return m_pPageAudio.get(); }

    // The proxy text of a reported proxy origin: one trailing "/" removed.
    static std::string proxyText(const std::string& origin);

protected:
    void run() override;

private:
    friend class SVGAppAndBrowserProcess;

    bool startBrowser();
    void stopBrowser();
    void lostBrowser();
    void onEvent(const devtools::Message& m);
    void runDueTasks();

    std::string m_strProxy, m_strProxyUser, m_strProxyPassword;
    ResourceFactory* m_pFactory;
    std::string m_strWebDir, m_strProfileDir, m_strLogFile, m_strBrowser;
    // The browser's own folder in the system's temporary folder when its user cannot reach the
    // web folder (a player run as root from a folder only root may enter); removed with the engine.
    std::string m_strOwnDir;
    bool m_bSwitchUser = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_bUsable = false; // the directories and the sandbox allow a browser

    // Under QOVThread::m_mutex, with m_cond:
    bool m_bContextReady = false;
    bool m_bStartFailed = false;   // the last start gave no browser
    bool m_bRestartWanted = false; // a view asked for a dead child to start again
    int64_t m_tLastStart = 0;      // ms_pfnNow of the last start
    bool m_bStarting = false;      // the engine thread is starting the child now
    std::string m_strProduct;
    std::shared_ptr<devtools::Client> m_pClient;
    pid_t m_pidBrowser = 0;

    std::unique_ptr<devtools::BrowserProcess> m_pProcess; // engine thread only

    struct AudioNote {
        AudioContext* context = nullptr;
        float level = 0;
    };
    std::mutex m_audioLock; // guards m_mapAudio
    std::map<const ChromiumWebView*, AudioNote> m_mapAudio;
    std::unique_ptr<chromium::PageAudio> m_pPageAudio;
    std::unique_ptr<chromium::PageAudioCapture> m_pCapture; // goes before the streams; engine thread
    std::string m_strSoundDir; // the folder of the pages' sound socket

    std::mutex m_viewsLock; // guards the two maps and m_vTasks
    std::map<std::string, std::shared_ptr<SVGClientAndHandler>> m_mapSessions;
    std::map<std::string, std::shared_ptr<SVGClientAndHandler>> m_mapTargets;
    std::map<std::string, std::string> m_mapContexts; // session id to browser context id
    struct Task {
        std::chrono::steady_clock::time_point due;
        std::function<void()> run;
    };
    std::vector<Task> m_vTasks;
};

WebKit* createWebKitChromium(ResourceFactory* factory);

} // namespace svg
