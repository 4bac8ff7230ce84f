/*
 * Turns the DevTools events of one page into calls on the view, log lines and commands sent back
 * on the same session. onEvent receives an event and routes it by method name to a handler, which
 * reads the JSON body and, for a paused request, a challenge, a dialog or a frame, sends the
 * answer the browser waits for. The view can go away through detachView, so handlers test m_pView
 * under m_clientMutex and test it again after each gap in the lock. The view's own m_mutex is
 * taken only inside m_clientMutex, and log and scheduleRetry take m_clientMutex themselves, so
 * they are called without it. Pages that crash or fail to load are loaded again with
 * Page.navigate, at once or through the engine's post.
 */
#include "device/svglib/web/chromium/internal/SVGClientAndHandler.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/credentials/Credentials.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/web/chromium/ChromiumWebSession.h"
#include "device/svglib/web/chromium/ChromiumWebView.h"
#include "device/svglib/web/chromium/WebKitChromium.h"
#include "device/svglib/web/WebKit.h"
#include "device/svglib/web/chromium/internal/FrameDecoder.h"
#include "device/svglib/web/chromium/internal/PageAutomation.h"
#include "device/svglib/web/chromium/internal/ResourceHandlers.h"
#include "device/svglib/web/devtools/DevToolsClient.h"
#include "utils/Base64.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <strings.h>

namespace svg {

namespace {

// Crash reloads: at most one at once per this window, the others delayed to its end.
constexpr int64_t kReloadWindowNs = 60'000'000'000LL;

// The world the site recipes' scripts run in: the page's document, not its scripts.
constexpr const char* kRecipeWorld = "qovRecipes";

JSON::Ptr object()
{
    return JSON::Object();
}

JSON::Ptr num(double v)
{
    return JSON::Number(v);
}

} // namespace

// Gives the form of an address that log lines show. Text that parses to an empty URI is returned
// unchanged, so the line still shows what arrived.
std::string displayURL(const std::string& url)
{
    URI u = URI::fromString(url);
    return u.isEmpty() ? url : u.toUserString();
}

// Both pointers are stored raw. The view's is cleared by detachView, so it is read under
// m_clientMutex everywhere after construction.
SVGClientAndHandler::SVGClientAndHandler(ChromiumWebView* view, WebKitChromium* engine)
    : m_pEngine(engine), m_pView(view)
{
}

// Handlers of paused requests copy this shared pointer under the same lock, so a request being
// answered keeps the session it began with even when a new one is set meanwhile.
void SVGClientAndHandler::setSession(std::shared_ptr<ChromiumWebSession> session)
{
    std::lock_guard<std::mutex> hold(m_clientMutex);
    m_pSession = std::move(session);
}

// Taking the lock waits for a handler that is using the view at that moment. Later events still
// arrive and are still answered: onRequestPaused, for one, then fails each new request with
// "Aborted" instead of leaving it paused.
void SVGClientAndHandler::detachView()
{
    std::lock_guard<std::mutex> hold(m_clientMutex);
    m_pView = nullptr;
}

// Sends a command to this page's session without a reply callback, so its result is not looked at.
// Handlers that need the reply call the client directly. With no engine or no client the command
// is dropped.
void SVGClientAndHandler::send(const std::string& method, JSON::Ptr params)
{
    if (!m_pEngine)
        return;
    // The local shared pointer keeps the client alive for the length of the call, even if the
    // engine lets go of it meanwhile.
    if (std::shared_ptr<devtools::Client> c = m_pEngine->client())
        c->send(method, std::move(params), m_strSessionId);
}

// Takes m_clientMutex, which is not recursive: a caller that already holds it would lock up. The
// line is dropped when the view, its container or the top level is gone, and it carries a clock
// value of zero ticks.
void SVGClientAndHandler::log(int32_t type, const URI& uri, const std::string& text)
{
    std::lock_guard<std::mutex> hold(m_clientMutex);
    if (m_pView && m_pView->m_pContainer && m_pView->m_pContainer->topLevel())
        m_pView->m_pContainer->topLevel()->log(type, ClockValue(ticks{0}), uri, text);
}

// Takes the words of both sources, the console API's types and the Log domain's levels. For
// example "assert" becomes an error and "log" an info line, while a word not listed here, such as
// "trace" or "table", ends as debug.
int32_t SVGClientAndHandler::consoleType(const std::string& level)
{
    if (level == "warning" || level == "warn")
        return kLogWarning;
    if (level == "error" || level == "assert")
        return kLogError;
    if (level == "info" || level == "log")
        return kLogInfo;
    return kLogDebug;
}

// The body is only borrowed for the length of this call, so work that finishes in a later reply
// captures copied strings, not p. An event that matches no branch is ignored.
void SVGClientAndHandler::onEvent(const devtools::Message& m)
{
    const JSON* p = m.body.get();
    const std::string& e = m.method;
    if (e == "Page.screencastFrame") {
        onFrame(p);
    } else if (e == "Fetch.requestPaused") {
        onRequestPaused(p);
    } else if (e == "Fetch.authRequired") {
        onAuthRequired(p);
    } else if (e == "Page.javascriptDialogOpening") {
        onDialog(p);
    } else if (e == "Runtime.consoleAPICalled") {
        // Joins the arguments into one line: strings as they are, other plain values as JSON, and
        // objects, which come without a value, by their description. console.log("a", 1, window)
        // gives "a 1 Window".
        std::string text;
        if (const JSON* args = p->get("args"))
            for (const JSON::Ptr& a : args->values()) {
                if (!a)
                    continue;
                // Tests the text gathered so far, not the argument's position, so an empty first
                // argument leaves no leading space: ("", "x") gives "x".
                if (!text.empty())
                    text += ' ';
                const JSON* v = a->get("value");
                if (v && v->type == JSON::TypeString)
                    text += v->toString();
                else if (v)
                    v->stringify(text, -1);
                else
                    text += devtools::stringOf(a.get(), "description", devtools::stringOf(a.get(), "unserializableValue"));
            }
        std::string url;
        // The first call frame is the innermost one, where the console was called. Without a stack
        // trace the address stays empty.
        if (const JSON* frames = p->getPath("stackTrace.callFrames"))
            if (frames->size() > 0)
                url = devtools::stringOf(frames->at(0), "url");
        onConsole(devtools::stringOf(p, "type"), text, url);
    } else if (e == "Log.entryAdded") {
        const JSON* entry = p->get("entry");
        const std::string level = devtools::stringOf(entry, "level");
        onConsole(level == "verbose" ? "debug" : level, devtools::stringOf(entry, "text"), devtools::stringOf(entry, "url"));
    } else if (e == "Runtime.exceptionThrown") {
        const JSON* d = p->get("exceptionDetails");
        // A thrown Error describes itself, message and stack included. A thrown plain value, such
        // as a string, has no description, and then the text of the exception details is logged.
        std::string text = devtools::stringOf(d ? d->get("exception") : nullptr, "description", devtools::stringOf(d, "text"));
        onConsole("error", text, devtools::stringOf(d, "url"));
    } else if (e == "Page.windowOpen") {
        onWindowOpen(p);
    } else if (e == "Page.fileChooserOpened") {
        // Never answered: no file is ever chosen.
        QOVLOG_DEBUG(gs_pWebKitLogger, "File Dialog: %s", devtools::stringOf(p, "mode").c_str());
    } else if (e == "Runtime.bindingCalled") {
        // The binding's name chooses the channel. The payload is free text from the page, so each
        // channel checks its form before acting on it.
        const std::string name = devtools::stringOf(p, "name");
        if (name == ChromiumWebView::kBridgeBinding) {
            onBridgeCall(p);
        } else if (name == ChromiumWebView::kDialogBinding) {
            // Only reports a dialog that a script in the page announced. No browser dialog is open
            // here, so nothing is answered, unlike in onDialog. Types other than the three are
            // ignored.
            JSON::Ptr d = JSON::parse(devtools::stringOf(p, "payload"));
            if (d && d->type == JSON::TypeObject) {
                const std::string type = devtools::stringOf(d.get(), "type");
                if (type == "alert" || type == "confirm" || type == "prompt")
                    logDialog(type, devtools::stringOf(d.get(), "message"), devtools::stringOf(d.get(), "url"));
            }
        } else if (name == ChromiumWebView::kPopupBinding) {
            onPopupCall(p);
        } else if (name == ChromiumWebView::kKeyboardBinding) {
            const std::string payload = devtools::stringOf(p, "payload");
            // Only a single digit from '0' to '8' is a mode. Anything else, such as an empty
            // payload, "9" or "12", counts as mode 0.
            const int32_t mode = payload.size() == 1 && payload[0] >= '0' && payload[0] <= '8' ? payload[0] - '0' : 0;
            std::lock_guard<std::mutex> hold(m_clientMutex);
            if (m_pView)
                m_pView->keyboardRequested(mode);
        }
    } else if (e == "Inspector.targetCrashed") {
        onTargetCrashed();
    } else if (e == "Page.lifecycleEvent") {
        // "init": a new document of the frame, stamped on the browser's steady clock.
        if (devtools::stringOf(p, "name") == "init") {
            // Only the main frame counts; its frame id equals the page's target id, a comparison
            // used throughout. The stamp is on the same clock as madeAt in onFrame, so the two can
            // be compared. A missing stamp is passed as -1.
            std::lock_guard<std::mutex> hold(m_clientMutex);
            if (m_pView && devtools::stringOf(p, "frameId") == m_strTargetId)
                m_pView->mainDocumentStarted(devtools::numberOf(p, "timestamp", -1));
        }
    } else if (e == "Page.frameStartedLoading") {
        QOVLOG_DEBUG(gs_pWebKitLogger, "Loading started");
    } else if (e == "Runtime.executionContextCreated") {
        // The scripts given to new documents are not run in a document that missed the page
        // setup (its page events do not come either): each document's main world gets them here
        // too (each runs once).
        const JSON* context = p->get("context");
        // Recorded before the scripts are sent: a bridge or popup call is accepted only from a
        // context already in m_mapContexts.
        onContextCreated(context);
        if (devtools::boolOf(context ? context->get("auxData") : nullptr, "isDefault"))
            for (const char* script :
                 {ChromiumWebView::kDialogScript, ChromiumWebView::kKeyboardScript, ChromiumWebView::kBridgeScript,
                  ChromiumWebView::kPopupScript}) {
                JSON::Ptr run = object();
                run->setString("expression", script);
                // Ties the script to this very document. Without a context id the browser
                // evaluates in the main frame, so the scripts meant for a subframe would run in
                // the wrong document.
                run->set("contextId", num(devtools::numberOf(context, "id")));
                send("Runtime.evaluate", std::move(run));
            }
    } else if (e == "Runtime.executionContextDestroyed") {
        const int64_t id = static_cast<int64_t>(devtools::numberOf(p, "executionContextId", -1));
        std::lock_guard<std::mutex> hold(m_clientMutex);
        // The entry is looked at before it is erased, because only it tells whose world ended. The
        // end of a subframe's world or of an isolated one leaves the popup open.
        auto gone = m_mapContexts.find(id);
        // The main frame's document went, and its open list with it.
        if (m_pView && gone != m_mapContexts.end() && gone->second.isDefault && gone->second.frameId == m_strTargetId)
            m_pView->popupShow(false);
        if (gone != m_mapContexts.end())
            m_mapContexts.erase(gone);
        // Told for each context that ends, also one that has no entry here.
        if (m_pView)
            m_pView->bridgeContextGone(id);
    } else if (e == "Runtime.executionContextsCleared") {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        m_mapContexts.clear();
        if (m_pView) {
            // This event ends every context at once and names none, so -1 is passed where an id
            // would go.
            m_pView->bridgeContextGone(-1);
            m_pView->popupShow(false);
        }
    } else if (e.rfind("Network.", 0) == 0) {
        // Comes after the exact names, as it catches the whole domain. onNetwork gets the method
        // name along and tells the events apart itself.
        onNetwork(e, p);
    } else if (e == "Page.loadEventFired") {
        QOVLOG_DEBUG(gs_pWebKitLogger, "Loading done");
    } else if (e == "Page.frameStoppedLoading") {
        onLoadEnd(devtools::stringOf(p, "frameId"));
    } else if (e == "Page.frameDetached") {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        // Both maps are filled together in Page.frameNavigated and emptied together here, so a
        // frame is either in both or in neither.
        m_mapFrameOrigins.erase(devtools::stringOf(p, "frameId"));
        m_mapFrameURLs.erase(devtools::stringOf(p, "frameId"));
    } else if (e == "Page.frameNavigated") {
        const JSON* frame = p->get("frame");
        const bool main = !frame || !frame->get("parentId");
        {
            std::lock_guard<std::mutex> hold(m_clientMutex);
            // At 1024 frames a new one is no longer recorded, which bounds what a page that keeps
            // adding frames can take up. A known frame is still updated, so its origin and address
            // do not go stale. In a frame without an entry onLoadEnd does nothing.
            if (m_mapFrameOrigins.size() < 1024 || m_mapFrameOrigins.count(devtools::stringOf(frame, "id"))) {
                m_mapFrameOrigins[devtools::stringOf(frame, "id")] =
                    URI::fromString(devtools::stringOf(frame, "url")).getOrigin();
                m_mapFrameURLs[devtools::stringOf(frame, "id")] = devtools::stringOf(frame, "url");
            }
        }
        if (main) {
            std::lock_guard<std::mutex> hold(m_clientMutex);
            if (m_pView)
                m_pView->mainFrameNavigated(URI::fromString(devtools::stringOf(frame, "url")));
        }
        QOVLOG_DEBUG(gs_pWebKitLogger, "Address change in frame '%s': %s",
                     main ? "main" : devtools::stringOf(frame, "name").c_str(),
                     displayURL(devtools::stringOf(frame, "url")).c_str());
    }
}

// Applies the scrollbar setting and the site recipes once a frame, main or inner, has stopped
// loading. It works on the address that Page.frameNavigated recorded, so a frame without one is
// skipped. What belongs to the view is read in one locked block, and the scripts are sent after
// it.
void SVGClientAndHandler::onLoadEnd(const std::string& frameId)
{
    bool main = false, hideScrollbar = false;
    URI uri;
    std::vector<JSON::Ptr> recipes;
    {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        auto it = m_mapFrameURLs.find(frameId);
        if (!m_pView || it == m_mapFrameURLs.end())
            return;
        main = frameId == m_strTargetId;
        uri = URI::fromString(it->second);
        if (main) {
            // Nested inside m_clientMutex, the same order as in onTargetCrashed, reloadPage and
            // scheduleRetry. Taking the two the other way round anywhere could deadlock.
            std::lock_guard<std::mutex> view(m_pView->m_mutex);
            hideScrollbar = m_pView->m_eAppliedScrollbar == WebView::ScrollbarDisabled;
        }
        // Both sources are given the same list, the built-in recipes first and the view's own
        // after them.
        WebKit::ms_oBuiltinRecipes.getRecipes(uri, recipes);
        m_pView->m_oRecipes.getRecipes(uri, recipes);
    }
    QOVLOG_DEBUG(gs_pWebKitLogger, "Load end in frame '%s'", main ? "main" : frameId.c_str());
    // Set only for the main frame, which is why the command needs no context id: it runs in the
    // main document by default.
    if (hideScrollbar) {
        JSON::Ptr run = object();
        run->setString("expression", "document.body.style.overflow = 'hidden'");
        send("Runtime.evaluate", std::move(run));
    }
    if (recipes.empty())
        return;
    // The player's credentials go only where a recipe asks, into the https main frame of their
    // own origin (credentials are stored by origin), and only into the recipes' own world.
    chromium::PageLogin login;
    ResourceFactory* factory = m_pEngine ? m_pEngine->factory() : nullptr;
    // For an inner frame, a plain http page or a missing factory, login stays as constructed. The
    // recipes are still turned into scripts below, without stored credentials.
    if (main && uri.getScheme() == "https" && factory)
        if (Credentials::Ptr c = factory->getCredentials(Credentials::HTTP, uri)) {
            Credentials::Type type;
            login.present = c->getUsernamePassword(type, login.user, login.password);
        }
    std::vector<std::string> scripts;
    // The order of the two is kept to the end: the reply below runs the scripts in the order of
    // this list. An empty string means that there is nothing to run.
    for (std::string s : {chromium::actionManagerCall(recipes, login), chromium::passwordManagerCall(recipes, login)})
        if (!s.empty())
            scripts.push_back(std::move(s));
    if (scripts.empty() || !m_pEngine)
        return;
    std::shared_ptr<devtools::Client> c = m_pEngine->client();
    if (!c)
        return;
    JSON::Ptr world = object();
    world->setString("frameId", frameId);
    world->setString("worldName", kRecipeWorld);
    // The reply may come after this handler is gone. A weak pointer lets it go, and the reply then
    // does nothing.
    std::weak_ptr<SVGClientAndHandler> self = weak_from_this();
    c->send("Page.createIsolatedWorld", std::move(world), m_strSessionId,
            [self, scripts](devtools::Client::Reply&& r) {
                std::shared_ptr<SVGClientAndHandler> me = self.lock();
                if (!me || !r.ok)
                    return;
                // The id of the world just made. Each script is pinned to it, since without it the
                // scripts, and the credentials in them, would run in the page's own world.
                const double id = devtools::numberOf(r.result.get(), "executionContextId", -1);
                for (const std::string& script : scripts) {
                    JSON::Ptr run = object();
                    run->setString("expression", script);
                    run->set("contextId", num(id));
                    me->send("Runtime.evaluate", std::move(run));
                }
            });
}

// Keeps each context's origin, frame and kind of world by its id. A binding call names its caller
// only by that id, so these entries are what onBridgeCall and onPopupCall judge it by.
void SVGClientAndHandler::onContextCreated(const JSON* context)
{
    if (!context)
        return;
    const JSON* aux = context->get("auxData");
    Context c;
    c.origin = chromium::parseContextOrigin(devtools::stringOf(context, "origin"));
    c.frameId = devtools::stringOf(aux, "frameId");
    c.isDefault = devtools::boolOf(aux, "isDefault");
    const int64_t id = static_cast<int64_t>(devtools::numberOf(context, "id", -1));
    std::lock_guard<std::mutex> hold(m_clientMutex);
    // Overwrites an entry under the same id, so a new context never takes over what was recorded
    // for an older one.
    m_mapContexts[id] = c;
    // The main world of the main frame at the granted origin is where the player's answers go.
    if (m_pView && chromium::bridgeCallAllowed(c.origin, c.isDefault, c.frameId, m_strTargetId,
                                               m_pView->apiGrantOrigin()))
        m_pView->bridgeContextReady(id);
}

// The caller is known by the context id the browser reports, not by anything in the payload. The
// test is the one that onContextCreated uses for bridgeContextReady, so the contexts that get
// answers and those that may call are chosen by the same rule.
void SVGClientAndHandler::onBridgeCall(const JSON* p)
{
    const int64_t id = static_cast<int64_t>(devtools::numberOf(p, "executionContextId", -1));
    std::lock_guard<std::mutex> hold(m_clientMutex);
    if (!m_pView)
        return;
    auto it = m_mapContexts.find(id);
    // Only the page that holds the API, in its main frame's own world, may call.
    if (it == m_mapContexts.end() || !chromium::bridgeCallAllowed(it->second.origin, it->second.isDefault,
                                                                  it->second.frameId, m_strTargetId,
                                                                  m_pView->apiGrantOrigin())) {
        QOVLOG_DEBUG(gs_pWebKitLogger, "Bridge call refused from context %lld", static_cast<long long>(id));
        return;
    }
    // Runs with m_clientMutex held, so the view cannot be detached halfway. Code reached from here
    // must therefore not come back to a method that locks it, such as log.
    if (!chromium::handleBridgeMessage(m_pView->m_pContainer, m_pView, m_oBridge, devtools::stringOf(p, "payload")))
        QOVLOG_DEBUG(gs_pWebKitLogger, "Unknown bridge message");
}

// Handles a message that hides the page's popup or shows it with a place, a size and a PNG image.
// Parsing and decoding are done without the lock, so that detachView and other threads need not
// wait for them. That is why the view is tested anew in each locked block.
void SVGClientAndHandler::onPopupCall(const JSON* p)
{
    const int64_t id = static_cast<int64_t>(devtools::numberOf(p, "executionContextId", -1));
    {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        if (!m_pView)
            return;
        auto it = m_mapContexts.find(id);
        // Only the main frame's own world: a frame inside the page, or another world, does not
        // paint over the rest of the page.
        if (it == m_mapContexts.end() || !it->second.isDefault || it->second.frameId != m_strTargetId) {
            QOVLOG_DEBUG(gs_pWebKitLogger, "Popup refused from context %lld", static_cast<long long>(id));
            return;
        }
    }
    JSON::Ptr d = JSON::parse(devtools::stringOf(p, "payload"));
    if (!d || d->type != JSON::TypeObject)
        return;
    // Hiding needs no other field, so it is settled before place, size and image are read.
    if (!devtools::boolOf(d.get(), "show")) {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        if (m_pView)
            m_pView->popupShow(false);
        return;
    }
    // Page pixels: a place within a frame's reach of the page, a size the page or its screen has.
    const auto inRange = [](double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; };
    // NAN as the default makes a missing field fail isfinite in inRange, so a message without a
    // width, for example, is refused like one with a bad width.
    const double x = devtools::numberOf(d.get(), "x", NAN), y = devtools::numberOf(d.get(), "y", NAN);
    const double w = devtools::numberOf(d.get(), "width", NAN), h = devtools::numberOf(d.get(), "height", NAN);
    const double side = chromium::kMaxFrameSide;
    // The place may be negative, as a list can begin left of or above the page's edge, but the
    // size must be at least 1. The test comes before the casts to int32_t further down, because
    // converting a double that the integer cannot hold is undefined.
    bool fits = inRange(x, -side, side) && inRange(y, -side, side) && inRange(w, 1, side) && inRange(h, 1, side);
    {
        // Asked before the image is decoded, so a popup of a size the view does not accept costs
        // no decoding.
        std::lock_guard<std::mutex> hold(m_clientMutex);
        if (!m_pView)
            return;
        fits = fits && m_pView->popupFits(w, h);
    }
    if (!fits) {
        QOVLOG_WARN(gs_pWebKitLogger, "Paint %s invalid: %s", "popup", "place or size out of range");
        return;
    }
    chromium::DecodedFrame frame;
    std::string error;
    if (!chromium::decodeFrame(devtools::stringOf(d.get(), "png"), frame, error)) {
        QOVLOG_WARN(gs_pWebKitLogger, "Paint %s invalid: %s", "popup", error.c_str());
        return;
    }
    // The view may have been detached while the image was decoded, hence the second test.
    std::lock_guard<std::mutex> hold(m_clientMutex);
    if (!m_pView)
        return;
    // In the order the browser's paint callbacks come: shown, placed, painted.
    m_pView->popupShow(true);
    // The casts cut towards zero: a place of -12.7 becomes -12 and a width of 80.9 becomes 80.
    m_pView->popupSize(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                       static_cast<int32_t>(h));
    // This size comes from the decoded image itself, not from the width and height in the message.
    // The pixels are moved, so frame must not be read afterwards.
    m_pView->takePopupFrame(frame.width, frame.height, std::move(frame.pixels));
}

// Answers a challenge from a server or a proxy. The request stays paused until the answer is sent,
// so every path reaches the end of the method, with credentials or with CancelAuth.
void SVGClientAndHandler::onAuthRequired(const JSON* p)
{
    const std::string requestId = devtools::stringOf(p, "requestId");
    const JSON* challenge = p->get("authChallenge");
    const std::string origin = devtools::stringOf(challenge, "origin");
    const bool proxy = devtools::stringOf(challenge, "source") == "Proxy";
    const URI o = URI::fromString(origin + "/");
    const std::string host = o.getHostName();
    uint32_t port = o.getPort();
    if (port == 0)
        port = o.getScheme() == "https" ? 443 : 80;
    QOVLOG_DEBUG(gs_pWebKitLogger, "Need credentials from origin '%s' for %s:%u", origin.c_str(), host.c_str(), port);
    std::string user, password;
    bool found = false;
    bool again, haveView;
    {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        haveView = m_pView != nullptr;
        // Credentials that were refused once are not offered again for the same request.
        again = !m_setAuthAsked.insert(requestId).second;
        // Keeps the set from growing for as long as the page runs. Request ids are not removed one
        // by one.
        if (m_setAuthAsked.size() > 256)
            m_setAuthAsked.clear();
    }
    ResourceFactory* factory = m_pEngine ? m_pEngine->factory() : nullptr;
    if (!again && haveView) {
        // Either a user or a password in the engine's proxy settings is enough. With neither, a
        // proxy's challenge goes on to the stored credentials, like a server's.
        if (proxy && (!m_pEngine->proxyUser().empty() || !m_pEngine->proxyPassword().empty())) {
            user = m_pEngine->proxyUser();
            password = m_pEngine->proxyPassword();
            found = true;
        }
        // Credentials stored for https never answer a server reached over plain http.
        std::vector<std::string> schemes;
        // For an https server on another port, say 8443, the entry stored under http for that host
        // and port is tried first, then the one under https. A plain http server is looked up
        // under http only.
        if (o.getScheme() == "https")
            schemes = {port == 443 ? "https" : "http", "https"};
        else
            schemes = {"http"};
        // Stops at the first hit, and does not start when the proxy settings have already
        // answered, the request was asked before, or no factory is there.
        for (size_t i = 0; !found && factory && i < schemes.size(); ++i) {
            Credentials::Ptr c =
                factory->getCredentials(Credentials::HTTP, URI(URI::Origin(schemes[i], host, port)));
            Credentials::Type type;
            found = c && c->getUsernamePassword(type, user, password);
        }
    }
    JSON::Ptr answer = object();
    answer->setString("requestId", requestId);
    JSON::Ptr response = object();
    if (found) {
        response->setString("response", "ProvideCredentials");
        response->setString("username", user);
        response->setString("password", password);
    } else {
        response->setString("response", "CancelAuth");
        // Logged on the first challenge only. On a repeated one, either credentials were found and
        // refused, or this line has been written already.
        if (!again) {
            char text[512];
            // snprintf cuts the text to 511 characters and a terminator, so a very long origin is
            // shortened.
            snprintf(text, sizeof text, "Could not find credentials for %s:%u requested from origin '%s'", host.c_str(),
                     port, origin.c_str());
            log(kLogCredentials, URI::fromString(origin), text);
        }
    }
    answer->set("authChallengeResponse", std::move(response));
    send("Fetch.continueWithAuth", std::move(answer));
}

// Logs the cookies a response has set, in three steps: take the names from its Set-Cookie headers,
// drop those the browser blocked, then ask the browser for its cookies at that address and log the
// ones with these names. Values and attributes thus come from the browser's store.
void SVGClientAndHandler::onCookiesSet(const JSON* p)
{
    ResourceFactory* factory = m_pEngine ? m_pEngine->factory() : nullptr;
    if (!factory || !factory->isCookieLogEnabled())
        return;
    // The names a response set, as the browser stored them (it parses the header itself).
    std::set<std::string> names;
    if (const JSON* headers = p->get("headers"))
        for (const auto& [name, value] : headers->each()) {
            if (strcasecmp(name.c_str(), "set-cookie") != 0 || !value || value->type != JSON::TypeString)
                continue;
            const std::string text = value->toString();
            // Several Set-Cookie headers arrive as one value with a line for each. For "a=1\nb=2",
            // 7 characters long, the first pass ends at 3 and goes on at 4, the second ends at 7
            // and sets start to 8, which ends the loop.
            for (size_t start = 0; start < text.size();) {
                size_t end = text.find('\n', start);
                if (end == std::string::npos)
                    end = text.size();
                const std::string line = text.substr(start, end - start);
                const size_t eq = line.find('=');
                // Only the first '=' divides, so a value may hold more of them. A line without one
                // names no cookie, and the count of names is capped at 64.
                if (eq != std::string::npos && names.size() < 64)
                    names.insert(chromium::trimmedCookieName(line.substr(0, eq)));
                start = end + 1;
            }
        }
    // A blocked cookie was not stored. If its name stayed, an older cookie of that name would be
    // logged as if this response had set it.
    if (const JSON* blocked = p->get("blockedCookies"))
        for (const JSON::Ptr& b : blocked->values())
            names.erase(devtools::stringOf(b ? b->get("cookie") : nullptr, "name"));
    std::string url;
    {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        // The address was noted by Network.requestWillBeSent under the same request id. Without it
        // there is nothing to ask the browser for, and the response is left out of the log.
        auto it = m_mapRequestURLs.find(devtools::stringOf(p, "requestId"));
        if (it != m_mapRequestURLs.end())
            url = it->second;
    }
    // m_pEngine needs no test here: factory can be non-null only when there is an engine.
    std::shared_ptr<devtools::Client> c = m_pEngine->client();
    if (names.empty() || url.empty() || !c)
        return;
    JSON::Ptr q = object();
    JSON::Ptr urls = JSON::Array();
    urls->push(JSON::String(url));
    q->set("urls", std::move(urls));
    // The reply needs nothing from this handler, so it captures no pointer to it. The factory is
    // captured raw and has to outlive the reply.
    c->send("Network.getCookies", std::move(q), m_strSessionId, [names, factory](devtools::Client::Reply&& r) {
        if (!r.ok || !r.result)
            return;
        if (const JSON* cookies = r.result->get("cookies"))
            for (const JSON::Ptr& cookie : cookies->values())
                if (names.count(devtools::stringOf(cookie.get(), "name")))
                    factory->addCookieLogEntry(chromium::cookieLogEntry(cookie.get(), chromium::nowNs()));
    });
}

// Serves page failures, retries, the cookie log and the network log from one stream of events. The
// order matters: the failure and certificate parts look the request up in m_mapRequestURLs and
// m_setPageRequests, so the part that erases finished requests comes after them. The network log
// comes last and only when it is enabled.
void SVGClientAndHandler::onNetwork(const std::string& method, const JSON* p)
{
    if (method == "Network.loadingFailed") {
        // The page's own document could not be fetched at all (the server is gone, the name is
        // unknown): the view shows the browser's own error page, and the integrator reads which
        // page and why, once. The view does not rely on the error page to try again: the page is
        // loaded again on the resource layer's error schedule, as every other resource is
        // (scheduleRetry). A load the player or a new page cancelled is no failure; a certificate
        // refused stays refused.
        std::string page;
        bool retry = false;
        const std::string why = devtools::stringOf(p, "errorText");
        {
            std::lock_guard<std::mutex> hold(m_clientMutex);
            const std::string id = devtools::stringOf(p, "requestId");
            auto it = m_mapRequestURLs.find(id);
            // erase returns 1 only for a request noted as the page's own document, so images,
            // scripts and inner frames stop here. It stands first so that the id is removed
            // whatever the other tests say.
            if (m_setPageRequests.erase(id) && it != m_mapRequestURLs.end() && !devtools::boolOf(p, "canceled") &&
                why != "net::ERR_ABORTED" && why != "net::ERR_BLOCKED_BY_CLIENT") {
                // net::ERR_NAME_NOT_RESOLVED is tried again, net::ERR_CERT_DATE_INVALID is not.
                retry = why.rfind("net::ERR_CERT_", 0) != 0;
                // Address and reason together are what was last reported. A retry that fails the
                // same way stays silent, while another reason or another page is logged again.
                if (m_strPageFailed != it->second + '\n' + why) {
                    page = it->second;
                    m_strPageFailed = page + '\n' + why;
                }
            }
        }
        if (!page.empty())
            QOVLOG_WARN(gs_pWebKitLogger, "Web page '%s' could not be loaded: %s", displayURL(page).c_str(),
                        why.c_str());
        // Stands outside the block above because scheduleRetry locks m_clientMutex itself.
        if (retry)
            scheduleRetry();
        // A certificate the browser refused is named in the render log; the load stays refused.
        const std::string text = chromium::certificateErrorText(
            chromium::errorCodeOfName(devtools::stringOf(p, "errorText")));
        // Holds for any request, not just the page's document. An error that has a text is logged
        // with it; one that is known only by the net::ERR_CERT_ prefix is logged as an unknown
        // validation error.
        if (!text.empty() || devtools::stringOf(p, "errorText").rfind("net::ERR_CERT_", 0) == 0) {
            std::string url;
            {
                std::lock_guard<std::mutex> hold(m_clientMutex);
                auto it = m_mapRequestURLs.find(devtools::stringOf(p, "requestId"));
                if (it != m_mapRequestURLs.end())
                    url = it->second;
            }
            log(kLogCredentials, URI::fromString(url),
                "Certificate error: " + (text.empty() ? std::string("Unknown validation error") : text));
        }
    }
    // Inner frames load documents too; the frame id keeps their answers from touching the page's
    // retry state.
    if (method == "Network.responseReceived" && devtools::stringOf(p, "type") == "Document" &&
        devtools::stringOf(p, "frameId") == m_strTargetId) {
        // The page's own document answered an error: the view shows what the server sent, and the
        // integrator reads why the page is not the content.
        const JSON* response = p->get("response");
        const int status = static_cast<int>(devtools::numberOf(response, "status", 0));
        const std::string reason = devtools::stringOf(response, "statusText"); // none over HTTP/2
        // A 5xx answer is a server (or its gateway) that cannot serve the page for now: the page is
        // loaded again on the error schedule, and the same status is said once.
        bool unavailable = status >= 500;
        // A 404 is logged but not retried, and goes the way of an answering server below. A 503 is
        // logged and retried. A 200 is neither.
        bool say = status >= 400;
        {
            // The server answers again: a later failure is news, and starts the schedule over.
            // Not so the cache's copy shown in its place: the page is asked again on the schedule.
            std::lock_guard<std::mutex> hold(m_clientMutex);
            // onResponsePaused put the id there when it served the cached copy. That copy looks
            // like a normal answer here, and without this test it would stop the retries although
            // the server is still failing. Its log line was handled there too.
            if (m_setCopyShown.erase(devtools::stringOf(p, "requestId"))) {
                unavailable = true;
                say = false;
            } else if (unavailable) {
                // The server was reached, so a connection that fails later is reported even if the
                // same failure was reported before.
                m_strPageFailed.clear();
                // Only a change is logged: of the answers 503, 503, 502 the first and the third
                // are.
                say = m_iStatusSaid != status;
                m_iStatusSaid = status;
            } else {
                m_strPageFailed.clear();
                m_iStatusSaid = 0;
                // Zero makes nextRetryWait begin a new schedule at the next failure.
                m_iRetryWaitUs = 0;
                // A retry already posted compares its number with this one when it runs, so
                // counting up cancels it.
                ++m_iRetryGeneration;
            }
        }
        if (say)
            QOVLOG_WARN(gs_pWebKitLogger, "Web page '%s' answered HTTP %d%s%s",
                        displayURL(devtools::stringOf(response, "url")).c_str(), status, reason.empty() ? "" : " ",
                        reason.c_str());
        if (unavailable)
            scheduleRetry();
    }
    if (method == "Network.responseReceivedExtraInfo")
        onCookiesSet(p);
    if (method == "Network.requestWillBeSent") {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        // The two are emptied together, since an id in m_setPageRequests is of use only with its
        // address in the map.
        if (m_mapRequestURLs.size() > 512) {
            m_mapRequestURLs.clear();
            m_setPageRequests.clear();
        }
        const std::string id = devtools::stringOf(p, "requestId");
        // A redirect comes as another event with the same id, so the entry then holds the address
        // redirected to.
        m_mapRequestURLs[id] = devtools::stringOf(p->get("request"), "url");
        if (devtools::stringOf(p, "type") == "Document" && devtools::stringOf(p, "frameId") == m_strTargetId)
            m_setPageRequests.insert(id);
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
        // Runs after the failure handling above has read the entries. From here on the id is
        // unknown, and the maps hold only requests still under way.
        std::lock_guard<std::mutex> hold(m_clientMutex);
        m_mapRequestURLs.erase(devtools::stringOf(p, "requestId"));
        m_setPageRequests.erase(devtools::stringOf(p, "requestId"));
    }
    ResourceFactory* factory = m_pEngine ? m_pEngine->factory() : nullptr;
    if (!factory || !factory->isNetworkLogEnabled())
        return;
    std::string finished;
    {
        // m_oNetwork is shared with the body's reply below, so both use it under this lock.
        // Entries that are already complete go to the factory at once; an id returned in finished
        // still waits for its body.
        std::lock_guard<std::mutex> hold(m_clientMutex);
        finished = m_oNetwork.onEvent(method, p);
        while (std::shared_ptr<HttpLogEntry> entry = m_oNetwork.takeCompleted())
            factory->addNetworkLogEntry(std::move(entry));
    }
    std::shared_ptr<devtools::Client> c = finished.empty() ? nullptr : m_pEngine->client();
    if (!c)
        return;
    // The body, as far as the browser kept it; an entry without one when it did not.
    JSON::Ptr q = object();
    q->setString("requestId", finished);
    std::weak_ptr<SVGClientAndHandler> self = weak_from_this();
    c->send("Network.getResponseBody", std::move(q), m_strSessionId,
            [self, finished, factory](devtools::Client::Reply&& r) {
                std::shared_ptr<SVGClientAndHandler> h = self.lock();
                if (!h)
                    return;
                // finish is called for a failed reply too, then with an empty body, so the entry
                // is still completed and logged.
                const JSON* body = r.ok ? r.result.get() : nullptr;
                std::lock_guard<std::mutex> hold(h->m_clientMutex);
                std::shared_ptr<HttpLogEntry> entry =
                    h->m_oNetwork.finish(finished, devtools::stringOf(body, "body"), devtools::boolOf(body, "base64Encoded"));
                if (entry)
                    factory->addNetworkLogEntry(std::move(entry));
            });
}

// Takes one screencast frame to the view. A frame that cannot be decoded is dropped, but it has
// been acknowledged by then, so the next ones still come.
void SVGClientAndHandler::onFrame(const JSON* p)
{
    // Acknowledged first: the browser sends the next frame only after the ack.
    JSON::Ptr ack = object();
    // This sessionId is the number the screencast gives its frames, not the DevTools session in
    // m_strSessionId, which send adds by itself.
    ack->set("sessionId", num(devtools::numberOf(p, "sessionId")));
    send("Page.screencastFrameAck", std::move(ack));
    chromium::DecodedFrame frame;
    std::string error;
    if (!chromium::decodeFrame(devtools::stringOf(p, "data"), frame, error)) {
        QOVLOG_WARN(gs_pWebKitLogger, "Paint main invalid: %s", error.c_str());
        return;
    }
    // The browser stamps frames in seconds since the epoch.
    const double stamp = devtools::numberOf(p->get("metadata"), "timestamp", -1);
    const double nowMs =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    // From seconds to milliseconds: a stamp of 100.5 s is 100500 ms, so at a clock time of 100540
    // ms the frame is 40 ms old. Without a stamp the age is -1.
    const double age = stamp > 0 ? nowMs - stamp * 1e3 : -1;
    // And on its steady clock, comparable with the documents' start times.
    const double madeAt = devtools::numberOf(p->get("metadata"), "monotonicTimestamp", -1);
    // Locked only now, after the decoding, so that the lock is not held for the length of it.
    std::lock_guard<std::mutex> hold(m_clientMutex);
    if (m_pView)
        m_pView->takeFrame(frame.width, frame.height, std::move(frame.pixels), age, madeAt);
}

// Decides on a response before the page sees it: replace a server failure with the copy kept in
// the cache, keep a copy of a good answer, or just let it pass. A request that may not be copied
// passes at once. Each path ends in exactly one answer, as the request stays paused until then.
void SVGClientAndHandler::onResponsePaused(const JSON* p)
{
    const std::string requestId = devtools::stringOf(p, "requestId");
    const JSON* request = p->get("request");
    const std::string url = devtools::stringOf(request, "url");
    const URI uri = URI::fromString(url);
    const int status = static_cast<int>(devtools::numberOf(p, "responseStatusCode", 0));
    const std::string failure = devtools::stringOf(p, "responseErrorReason");
    const std::string type = devtools::stringOf(p, "resourceType");
    std::shared_ptr<ChromiumWebSession> session;
    {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        session = m_pSession;
    }
    JSON::Ptr answer = object();
    answer->setString("requestId", requestId);
    ResourceFactory* factory = m_pEngine ? m_pEngine->factory() : nullptr;
    // Only what the page's own server gave for this very address, by GET: never another origin's,
    // a part (Range), the player's own content, or the address inline markup answers.
    bool copyable = factory && session && chromium::pageCopyKind(type) &&
                    devtools::stringOf(request, "method") == "GET" &&
                    (uri.getScheme() == "http" || uri.getScheme() == "https") &&
                    uri.getOrigin() == session->m_oPageOrigin && !(uri.getOrigin() == ChromiumWebView::ms_uriFake) &&
                    !(uri.getOrigin() == ChromiumWebView::ms_uriFakeSecure);
    // A single Range header, in upper or lower case, is enough: its answer would be only a part
    // and must not stand for the whole.
    if (copyable && request)
        if (const JSON* headers = request->get("headers"))
            for (const auto& [name, value] : headers->keys())
                copyable = copyable && strcasecmp(name.c_str(), "range") != 0;
    // Compared without fragments, as the part after '#' does not choose another document. The
    // address stays excluded after the markup was served, so a server's answer there is neither
    // kept nor replaced.
    if (copyable && !session->m_strPendingHTML.empty()) {
        URI a = uri, b = session->m_uriPending;
        a.setFragment(std::string());
        b.setFragment(std::string());
        copyable = !(a == b);
    }
    if (!copyable) {
        send("Fetch.continueRequest", std::move(answer));
        return;
    }
    // Two cases call for the copy: a failure for which serverAway gives a text, or a real answer
    // from 500 to 599. Other failures, and answers such as 404, reach the page as they are.
    const std::string away = chromium::serverAway(failure);
    if (!away.empty() || (failure.empty() && status >= 500 && status <= 599)) {
        chromium::LocalAnswer copy;
        // Without a copy nothing is noted, and the failure itself goes on to the browser at the
        // end.
        if (chromium::readPageCopy(factory, uri, copy)) {
            const bool page = type == "Document" && devtools::stringOf(p, "frameId") == m_strTargetId;
            std::string say;
            if (page) {
                const std::string why = failure.empty() ? "HTTP " + std::to_string(status) : away;
                std::lock_guard<std::mutex> hold(m_clientMutex);
                // Keeps the set small should the matching Network.responseReceived events not
                // come.
                if (m_setCopyShown.size() > 64)
                    m_setCopyShown.clear();
                // The networkId is the id the Network events use. It has to be noted before the
                // copy is served, because serving it brings the responseReceived event that looks
                // for it in onNetwork.
                m_setCopyShown.insert(devtools::stringOf(p, "networkId"));
                // The same form as in onNetwork, address, newline and reason, so retries that meet
                // the same outage again do not repeat the line.
                if (m_strPageFailed != url + '\n' + why) {
                    m_strPageFailed = url + '\n' + why;
                    say = why;
                }
            }
            if (!say.empty())
                QOVLOG_WARN(gs_pWebKitLogger, "Web page '%s' could not be loaded: %s; shown from the cache",
                            displayURL(url).c_str(), say.c_str());
            fulfill(std::move(answer), copy);
            return;
        }
    } else if (failure.empty() && status == 200 && chromium::worthKeeping(type, p->get("responseHeaders"))) {
        // Only a full 200 gets here, and it still goes on to the page below. The copy is kept
        // under the address together with the session's headers and the ETag.
        chromium::keepPageCopy(factory, uri, session->m_mapHeaders, chromium::answerETag(p->get("responseHeaders")));
    }
    send("Fetch.continueRequest", std::move(answer));
}

// Answers each paused request once, by the first rule that fits: the view is gone, a secure
// upgrade, a document that is not HTTP, the setHTML markup, the player's own content, the
// authorisation endpoint, and last the plain way to the network. The markup has to be tested
// before the player's content: it may have an address on the fake origin, which would otherwise be
// read from the real base.
void SVGClientAndHandler::onRequestPaused(const JSON* p)
{
    const std::string requestId = devtools::stringOf(p, "requestId");
    // The same event reports both stages. A status code or an error reason is there only once a
    // response, or the failure to get one, has come.
    if (p->get("responseStatusCode") || p->get("responseErrorReason")) {
        onResponsePaused(p);
        return;
    }
    const JSON* request = p->get("request");
    const std::string url = devtools::stringOf(request, "url");
    const URI uri = URI::fromString(url);
    std::shared_ptr<ChromiumWebSession> session;
    bool viewGone;
    {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        session = m_pSession;
        viewGone = !m_pView;
    }
    JSON::Ptr answer = object();
    answer->setString("requestId", requestId);
    if (viewGone) {
        QOVLOG_INFO(gs_pWebKitLogger, "Blocking resource load after browser closed");
        answer->setString("errorReason", "Aborted");
        send("Fetch.failRequest", std::move(answer));
        return;
    }
    // A page on the plain fake origin never loads from the secure one: the browser's upgrade of
    // such a request would reach content the page was not given.
    if (session && !session->m_bSecureContext && uri.getOrigin() == ChromiumWebView::ms_uriFakeSecure) {
        QOVLOG_DEBUG(gs_pWebKitLogger, "Blocking silent https auto-upgrade to '%s'", displayURL(url).c_str());
        answer->setString("errorReason", "BlockedByClient");
        send("Fetch.failRequest", std::move(answer));
        return;
    }
    if (devtools::stringOf(p, "resourceType") == "Document") {
        const std::string& scheme = uri.getScheme();
        if (scheme != "http" && scheme != "https") {
            QOVLOG_INFO(gs_pWebKitLogger, "Denied navigation to non-HTTP scheme: %s", displayURL(url).c_str());
            answer->setString("errorReason", "BlockedByClient");
            send("Fetch.failRequest", std::move(answer));
            return;
        }
        if (p->get("redirectedRequestId") && devtools::stringOf(p, "frameId") == m_strTargetId)
            QOVLOG_INFO(gs_pWebKitLogger, "Top-level page redirect to '%s'", displayURL(url).c_str());
    }
    const bool fake = uri.getOrigin() == ChromiumWebView::ms_uriFake || uri.getOrigin() == ChromiumWebView::ms_uriFakeSecure;
    // The flag limits this to one use; a later request for the same address goes on to the rules
    // below. Fragments are taken off, so "page#a" still matches "page".
    if (session && !session->m_strPendingHTML.empty() && !session->m_bHTMLServed) {
        URI a = uri, b = session->m_uriPending;
        a.setFragment(std::string());
        b.setFragment(std::string());
        if (a == b) {
            // The markup of setHTML answers the first request for its own URI, once.
            session->m_bHTMLServed = true;
            const std::string& html = session->m_strPendingHTML;
            answer->set("responseCode", num(200));
            JSON::Ptr headers = JSON::Array();
            JSON::Ptr type = object();
            type->setString("name", "Content-Type");
            type->setString("value", "text/html; charset=utf-8");
            headers->push(std::move(type));
            answer->set("responseHeaders", std::move(headers));
            // Fetch.fulfillRequest takes the body as base64, so bytes that JSON cannot carry get
            // through.
            answer->setString("body", qov::base64Encode(reinterpret_cast<const unsigned char*>(html.data()), html.size()));
            send("Fetch.fulfillRequest", std::move(answer));
            return;
        }
    }
    const std::string method = devtools::stringOf(request, "method");
    const std::string frameId = devtools::stringOf(p, "frameId");
    if (fake) {
        // A frame of a foreign origin gets no player content.
        URI::Origin frameOrigin;
        {
            std::lock_guard<std::mutex> hold(m_clientMutex);
            auto it = m_mapFrameOrigins.find(frameId);
            if (it != m_mapFrameOrigins.end())
                frameOrigin = it->second;
        }
        const bool foreign = !frameOrigin.getScheme().empty() && !(frameOrigin == ChromiumWebView::ms_uriFake) &&
                             !(frameOrigin == ChromiumWebView::ms_uriFakeSecure);
        // Without a session, or without a real base, there is nothing to map the fake origin to,
        // and the request is refused.
        const URI real = session ? session->m_uriRealBase : URI();
        if (foreign || real.getScheme().empty()) {
            answer->setString("errorReason", "BlockedByClient");
            send("Fetch.failRequest", std::move(answer));
            return;
        }
        // Only a GET onto an http or https base is left to the browser, with its address rewritten
        // below. Other methods, and bases with another scheme, are answered here.
        if (method != "GET" || (real.getScheme() != "http" && real.getScheme() != "https")) {
            // The player's own content, read through the resource factory.
            fulfill(std::move(answer), chromium::serveFakeOrigin(m_pEngine ? m_pEngine->factory() : nullptr, real,
                                                                 method, uri,
                                                                 URI::fromString(devtools::stringOf(
                                                                     request ? request->get("headers") : nullptr,
                                                                     "Referer"))));
            return;
        }
        std::string base = real.toString();
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        std::string rest = uri.toString().substr(uri.getOrigin().toString().size());
        answer->setString("url", base + rest);
    } else if (uri.getOrigin() == ChromiumWebView::ms_uriOauthServer) {
        // Only the main frame of a page that holds the API, on the player's own content.
        URI::Origin grant;
        {
            std::lock_guard<std::mutex> hold(m_clientMutex);
            if (m_pView)
                grant = m_pView->apiGrantOrigin();
        }
        // An empty grant, as when the view is gone, matches neither origin, so the request is then
        // refused.
        const bool own = grant == ChromiumWebView::ms_uriFake || grant == ChromiumWebView::ms_uriFakeSecure;
        if (frameId != m_strTargetId || !own) {
            QOVLOG_DEBUG(gs_pWebKitLogger, "Authorisation endpoint refused to '%s'", displayURL(url).c_str());
            answer->setString("errorReason", "BlockedByClient");
            send("Fetch.failRequest", std::move(answer));
            return;
        }
        fulfill(std::move(answer), chromium::serveOAuth(m_pEngine ? m_pEngine->factory() : nullptr, method, uri, grant));
        return;
    }
    // The identity headers go only to the page's own origin.
    if (session && !session->m_mapHeaders.empty() && uri.getOrigin() == session->m_oPageOrigin) {
        // A headers field replaces all the request's headers, so those the browser meant to send
        // are copied over first.
        JSON::Ptr headers = JSON::Array();
        if (const JSON* sent = request->get("headers"))
            for (const auto& [name, value] : sent->keys()) {
                // Left out here because the session's value for it is added below; otherwise the
                // header would be sent twice.
                if (session->m_mapHeaders.count(name))
                    continue;
                JSON::Ptr h = object();
                h->setString("name", name);
                h->setString("value", value ? value->toString() : std::string());
                headers->push(std::move(h));
            }
        for (const auto& [name, value] : session->m_mapHeaders) {
            JSON::Ptr h = object();
            h->setString("name", name);
            h->setString("value", value);
            headers->push(std::move(h));
        }
        answer->set("headers", std::move(headers));
    }
    send("Fetch.continueRequest", std::move(answer));
}

// Turns a locally made answer into the DevTools command. The caller has already put the requestId
// into the object. A failed answer becomes a network error, so the page sees a load that failed
// and not an empty document.
void SVGClientAndHandler::fulfill(JSON::Ptr answer, const chromium::LocalAnswer& a)
{
    if (a.failed) {
        answer->setString("errorReason", "Failed");
        send("Fetch.failRequest", std::move(answer));
        return;
    }
    answer->set("responseCode", num(a.status));
    answer->setString("responsePhrase", a.statusText);
    JSON::Ptr headers = JSON::Array();
    for (const auto& [name, value] : a.headers) {
        JSON::Ptr h = object();
        h->setString("name", name);
        h->setString("value", value);
        headers->push(std::move(h));
    }
    answer->set("responseHeaders", std::move(headers));
    answer->setString("body", qov::base64Encode(reinterpret_cast<const unsigned char*>(a.body.data()), a.body.size()));
    send("Fetch.fulfillRequest", std::move(answer));
}

// The page's script stands still until a dialog is handled, and no person is there to do it, so
// each one is accepted at once: alert returns, confirm gives true, prompt gives an empty string.
void SVGClientAndHandler::onDialog(const JSON* p)
{
    const std::string type = devtools::stringOf(p, "type");
    const std::string message = devtools::stringOf(p, "message");
    const std::string url = devtools::stringOf(p, "url");
    JSON::Ptr answer = object();
    answer->set("accept", JSON::Boolean(true));
    answer->setString("promptText", "");
    if (type == "beforeunload") {
        // Only the player unloads pages (a new load, a crash reload, a close): let them go.
        QOVLOG_DEBUG(gs_pWebKitLogger, "Unload dialog before %s for: %s", "close", displayURL(url).c_str());
    } else {
        logDialog(type, message, url);
    }
    send("Page.handleJavaScriptDialog", std::move(answer));
}

// Shared by onDialog and the dialog binding, so both read alike in the log: an alert is its bare
// message, a confirm becomes "confirm: 'Continue?'".
void SVGClientAndHandler::logDialog(const std::string& type, const std::string& message, const std::string& url)
{
    std::string text = message;
    if (type == "confirm" || type == "prompt")
        text = type + ": '" + message + "'";
    log(kLogAlert, URI::fromString(url), text);
}

void SVGClientAndHandler::onConsole(const std::string& level, const std::string& text, const std::string& url)
{
    log(consoleType(level), URI::fromString(url), text);
}

// Without a user gesture the attempt is only logged and the page stays as it is.
void SVGClientAndHandler::onWindowOpen(const JSON* p)
{
    const std::string url = devtools::stringOf(p, "url");
    if (devtools::boolOf(p, "userGesture")) {
        // A link a person opens in a new tab or window replaces the page.
        JSON::Ptr nav = object();
        nav->setString("url", url);
        send("Page.navigate", std::move(nav));
        return;
    }
    QOVLOG_WARN(gs_pWebKitLogger, "Denied popup browser attempt to: %s", displayURL(url).c_str());
}

// Sent without a session id, because closing a target is a command to the browser, not to this
// page.
void SVGClientAndHandler::onOpenedTarget(const std::string& targetId, const std::string& url)
{
    QOVLOG_DEBUG(gs_pWebKitLogger, "Closing popup browser of %s", displayURL(url).c_str());
    JSON::Ptr close = object();
    close->setString("targetId", targetId);
    if (std::shared_ptr<devtools::Client> c = m_pEngine ? m_pEngine->client() : nullptr)
        c->send("Target.closeTarget", std::move(close));
}

// The view is told under the lock, so it cannot be detached during the call; lostBrowser must not
// come back for m_clientMutex.
void SVGClientAndHandler::lostView()
{
    std::lock_guard<std::mutex> hold(m_clientMutex);
    if (m_pView)
        m_pView->lostBrowser();
}

// Only logged; nothing is sent to the browser from here.
void SVGClientAndHandler::onDownload(const std::string& url)
{
    QOVLOG_DEBUG(gs_pWebKitLogger, "Download attempt: '%s'", displayURL(url).c_str());
}

// Loads the page again after its renderer died, at once or delayed, so that a page that crashes on
// loading does not reload in a tight loop. m_tLastReload takes the time of this crash in both
// cases, so a delay counts from the crash before.
void SVGClientAndHandler::onTargetCrashed()
{
    std::unique_lock<std::mutex> hold(m_clientMutex);
    if (!m_pView)
        return;
    ChromiumWebView* view = m_pView;
    std::unique_lock<std::mutex> viewHold(view->m_mutex);
    const std::string page = view->m_uriCurrent.toUserString();
    QOVLOG_WARN(gs_pWebKitLogger, "Render process terminated on page '%s': %s (%d)", page.c_str(), "crashed", 0);
    const int64_t now = WebKitChromium::ms_pfnNow();
    const int64_t last = view->m_tLastReload;
    view->m_tLastReload = now;
    // Zero or less means that there was no reload yet. Otherwise the last one must lie more than
    // the window of 60 s back.
    if (last <= 0 || last < now - kReloadWindowNs) {
        const URI current = view->m_uriCurrent;
        // The address is a copy, so both locks can go before the command is sent. From here on
        // view must not be used, as it may be detached.
        viewHold.unlock();
        hold.unlock();
        if (!current.isEmpty()) {
            JSON::Ptr nav = object();
            nav->setString("url", current.toString());
            send("Page.navigate", std::move(nav));
        }
        return;
    }
    // What is left of the window, from nanoseconds to milliseconds: a crash 20 s after the last
    // one waits 40 s, that is 40000 ms.
    const int64_t delayMs = (last + kReloadWindowNs - now) / 1'000'000;
    QOVLOG_DEBUG(gs_pWebKitLogger, "Page reload delayed by %ldms.", static_cast<long>(delayMs));
    // The posted task owns a reference, so the handler lives until it runs. The view may be gone
    // by then, which reloadPage tests.
    std::shared_ptr<SVGClientAndHandler> self = shared_from_this();
    m_pEngine->post(std::chrono::milliseconds(delayMs), [self] { self->reloadPage(); });
}

// The delayed part of onTargetCrashed. It gives up when the view is gone, or when its target id or
// reload time has been cleared during the wait.
void SVGClientAndHandler::reloadPage()
{
    URI current;
    {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        if (!m_pView)
            return;
        std::lock_guard<std::mutex> viewHold(m_pView->m_mutex);
        if (m_pView->m_tLastReload <= 0 || m_pView->m_strTargetId.empty())
            return;
        // Read now and not at the time of the crash, so content set during the wait is what gets
        // loaded.
        current = m_pView->m_uriCurrent;
    }
    if (current.isEmpty())
        return;
    JSON::Ptr nav = object();
    nav->setString("url", current.toString());
    send("Page.navigate", std::move(nav));
}

// Posts one more load of the current page after a wait that grows with each failure. It must be
// called without m_clientMutex. The schedule's state, the last wait, its page and a running
// number, stays in this handler from one failure to the next.
void SVGClientAndHandler::scheduleRetry()
{
    ResourceFactory* factory = m_pEngine ? m_pEngine->factory() : nullptr;
    std::shared_ptr<const ResourceFactoryConfig> config = factory ? factory->config() : nullptr;
    // Gives the two durations when there is no factory or no configuration, so a wait can be
    // worked out in any case.
    const ResAcConfig defaults;
    const int64_t firstUs = config ? config->minDuration : defaults.minDuration;
    const int64_t ceilingUs = config ? config->errorDuration : defaults.errorDuration;
    int64_t waitUs = 0;
    uint64_t generation = 0;
    URI page;
    {
        std::lock_guard<std::mutex> hold(m_clientMutex);
        if (!m_pView)
            return;
        {
            std::lock_guard<std::mutex> viewHold(m_pView->m_mutex);
            page = m_pView->m_uriCurrent;
        }
        // Other content than the one that failed before starts the schedule over.
        if (!(page == m_uriRetryPage))
            m_iRetryWaitUs = 0;
        m_uriRetryPage = page;
        m_iRetryWaitUs = nextRetryWait(m_iRetryWaitUs, firstUs, ceilingUs, factory ? factory->rand() : 0);
        waitUs = m_iRetryWaitUs;
        // Each call takes a new number, so when several failures follow each other only the task
        // posted last still matches and loads the page.
        generation = ++m_iRetryGeneration;
    }
    if (page.isEmpty())
        return;
    QOVLOG_DEBUG(gs_pWebKitLogger, "Web page '%s' is loaded again in %lld ms", page.toUserString().c_str(),
                 static_cast<long long>(waitUs / 1000));
    // Keeps the handler alive until the task has run, while the number and the page are copied
    // into the task to be compared then.
    std::shared_ptr<SVGClientAndHandler> self = shared_from_this();
    m_pEngine->post(std::chrono::milliseconds(waitUs / 1000), [self, generation, page] {
        {
            std::lock_guard<std::mutex> hold(self->m_clientMutex);
            // Loaded since, another failure scheduled, another page, or the view gone.
            if (!self->m_pView || generation != self->m_iRetryGeneration)
                return;
            std::lock_guard<std::mutex> viewHold(self->m_pView->m_mutex);
            if (self->m_pView->m_strTargetId.empty() || !(self->m_pView->m_uriCurrent == page))
                return;
        }
        JSON::Ptr nav = object();
        nav->setString("url", page.toString());
        self->send("Page.navigate", std::move(nav));
    });
}

// Works out the wait from the last one. With a first wait of 1 s and a ceiling of 10 s, a random
// value of 0 starts at 1 s and the largest at 2 s; from 1.5 s it goes on to 3, 6 and then 10 s, as
// 12 is over the ceiling. The mask clears the sign bit, so a negative random value is no problem.
// The product fits int64_t for first waits up to about 71 minutes.
int64_t SVGClientAndHandler::nextRetryWait(int64_t lastUs, int64_t firstUs, int64_t ceilingUs, int32_t random)
{
    // The resource layer's error schedule: a random start between one and two first waits keeps
    // many players from asking a returning server in step, then each failure doubles the wait.
    if (lastUs <= 0)
        return firstUs + static_cast<int64_t>(static_cast<uint32_t>(random) & 0x7fffffffu) * firstUs / 2147483647LL;
    // The outer max wins when the ceiling is set lower than the first wait: the result is then the
    // first wait, not the ceiling.
    return std::max(std::min(lastUs * 2, ceilingUs), firstUs);
}

} // namespace svg
