// svg::SVGClientAndHandler: the browser side of one page view. The engine routes the events of
// the view's target session to it, on the engine thread: frames, requests paused for the
// navigation policy and the identity headers, dialogs answered at once, console lines into the
// render log, popups refused, downloads and file choosers refused, crash reloads throttled.
// Held by the view and by the engine's session map; outlives the view (m_pView then null).
//
// Servers and proxies that ask for credentials get the player's own: a proxy the engine's proxy
// credentials, a server the resource factory's http credentials for its origin (an https server on
// another port than 443 also those stored for http at that port; credentials stored for https
// never answer a plain-http server); credentials refused once are not offered again to that
// request; none found is a render-log entry (type 10) "Could not find credentials for %s:%u
// requested from origin '%s'". A certificate the browser refuses stays refused, whatever
// "useDefaultCA" says, and the render log names it (type 10, "Certificate error: …"); the browser
// trusts the system's authorities either way.
//
// Frames of another site run in their own renderer: this engine does not attach to them, so their
// requests pass neither the navigation policy nor the player's answers (the fake names do not
// resolve), their console is not logged, and they cannot reach the bridge.
#pragma once

#include "device/svglib/web/chromium/internal/NetworkLog.h"
#include "device/svglib/web/chromium/internal/PageBridge.h"
#include "utils/JSON.h"
#include "utils/URI.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace devtools {
struct Message;
}

namespace svg {
namespace chromium {
struct LocalAnswer;
}

class ChromiumWebView;
class WebKitChromium;
struct ChromiumWebSession;

class SVGClientAndHandler : public std::enable_shared_from_this<SVGClientAndHandler> {
public:
    SVGClientAndHandler(ChromiumWebView* view, WebKitChromium* engine);

    // Engine thread.
    void onEvent(const devtools::Message& m);
    void onTargetCrashed();
    // A target another page of this view opened: closed at once.
    void onOpenedTarget(const std::string& targetId, const std::string& url);
    void onDownload(const std::string& url);
    // The browser went away with the view's target.
    void lostView();
    // A render-log entry on the view's document (nothing once the view is gone).
    void log(int32_t type, const URI& uri, const std::string& text);
    // The delayed crash reload.
    void reloadPage();
    // The wait before the next load of a page whose server was away: the first one at random
    // between `firstUs` and twice that, each later one doubled up to `ceilingUs` (µs).
    static int64_t nextRetryWait(int64_t lastUs, int64_t firstUs, int64_t ceilingUs, int32_t random);

    // Player thread: the session of the load in progress.
    void setSession(std::shared_ptr<ChromiumWebSession> session);
    // Player thread, from the view's destructor.
    void detachView();

    // Render-log entry types of what a page reports.
    // Missing credentials and certificate errors.
    static constexpr int32_t kLogCredentials = 10;
    static constexpr int32_t kLogDebug = 12, kLogAlert = 13, kLogInfo = 14, kLogWarning = 15, kLogError = 16;
    // A console message level ("log", "warning", ...) as a render-log type.
    static int32_t consoleType(const std::string& level);

    std::string m_strSessionId, m_strTargetId; // set before the first event, then fixed

private:
    void onFrame(const JSON* params);
    void onRequestPaused(const JSON* params);
    // A paused answer (its status or its failure): a page's resource the server sent whole is
    // kept by the player's cache; one whose server is away or failing is answered by the cache's
    // copy when it holds one (ResourceHandlers.h), and the page is still loaded again on the
    // error schedule until its server answers.
    void onResponsePaused(const JSON* params);
    void onDialog(const JSON* params);
    // A dialog's render-log entry (alert text; "confirm: '…'", "prompt: '…'").
    void logDialog(const std::string& type, const std::string& message, const std::string& url);
    void onConsole(const std::string& level, const std::string& text, const std::string& url);
    void onWindowOpen(const JSON* params);
    // A paused request answered by the player itself.
    void fulfill(JSON::Ptr answer, const chromium::LocalAnswer& a);
    void onContextCreated(const JSON* context);
    void onBridgeCall(const JSON* params);
    // The page's open select list (the __qovPopup binding): the view's popup widget.
    void onPopupCall(const JSON* params);
    // Network events into the network log, while the resource factory's log is on.
    void onNetwork(const std::string& method, const JSON* params);
    // A server or proxy asks for credentials: the player's own, or none (logged).
    void onAuthRequired(const JSON* params);
    // A response set cookies: the stored ones into the cookie log, while it is on.
    void onCookiesSet(const JSON* params);
    // A frame finished loading: the scrollbar setting, then the site recipes' scripts.
    void onLoadEnd(const std::string& frameId);
    void send(const std::string& method, JSON::Ptr params);
    // The page's own document failed without an answer, or with a 5xx one: the view's page is
    // loaded again after the next wait of the error schedule, unless it loaded or changed meanwhile.
    void scheduleRetry();

    // A script context of the page, as the browser announced it.
    struct Context {
        URI::Origin origin;
        std::string frameId;
        bool isDefault = false;
    };

    WebKitChromium* m_pEngine;
    std::mutex m_clientMutex; // guards everything below
    ChromiumWebView* m_pView;
    std::shared_ptr<ChromiumWebSession> m_pSession;
    std::map<int64_t, Context> m_mapContexts;
    std::map<std::string, URI::Origin> m_mapFrameOrigins; // by frame id, as last committed
    std::map<std::string, std::string> m_mapFrameURLs;    // the same frames' addresses
    std::map<std::string, std::string> m_mapRequestURLs;  // requests in flight, for error texts
    std::set<std::string> m_setPageRequests;              // those that load the page's own document
    std::string m_strPageFailed;                          // the page and reason last said, until it loads
    int64_t m_iRetryWaitUs = 0;      // the last wait of the page's error schedule (µs), 0 once it loads
    uint64_t m_iRetryGeneration = 0; // the retry scheduled last; a load or a new failure moves it on
    URI m_uriRetryPage;              // the page that schedule is for
    int m_iStatusSaid = 0;           // the 5xx status of the page's document last said, until another answer
    std::set<std::string> m_setCopyShown; // the page's documents answered by the cache's copy, by network id
    std::set<std::string> m_setAuthAsked;                 // requests answered with credentials
    chromium::BridgeState m_oBridge;
    chromium::NetworkRecorder m_oNetwork;
};

// A URL as the logs show it: its user form, or the raw text when it does not parse.
std::string displayURL(const std::string& url);

} // namespace svg
