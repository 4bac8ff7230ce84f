// svg::ChromiumWebView: one page of the browser engine, shown off-screen. It owns a browser
// target with a browser context of its own (made on the first load, closed with the view),
// whose screencast frames its client decodes into the page surface. Player thread for every
// operation; the engine thread changes the state, the frame and the keyboard request through
// the view's client (SVGClientAndHandler). Lock order: the client's mutex, the view mutex, the
// paint mutex, each surface's own.
//
// The first load makes the browser side (context, target, session, setup, screencast) on a
// thread of the view's own; the player waits for it at most WebKitChromium::ms_nViewBoundMs.
// A browser slower than that (a loaded machine spawns the page's process slowly) still gets
// the page: the thread loads the latest content asked for once the target is ready. Closing
// the view stops that thread at once.
//
// A page's popup widget (an open <select> list) is a window of its own in the headless browser:
// neither the screencast, nor a screenshot, nor a target shows it. The page script kPopupScript
// draws the open list of the main frame (its rows, the chosen one marked, in the select's font
// and colours) and hands it over through the __qovPopup binding: the view's popup surface, shown
// at its place over the page and faded with it as one picture. The browser's own list takes the
// keys; the view tells the script the ones that move through it (arrows, Home, End, pages), so
// that the mark follows; a press on the painted list chooses its row. Type-ahead letters move the
// browser's mark alone. No virtual-keyboard request of its own (a page script reports the focused
// field's inputmode through the __qovKeyboard binding instead), no scroll, auto-resize or
// full-screen notice; a popup window without a user gesture is blocked by the browser itself, and
// a middle click on a link does nothing.
//
// A document the browser commits before the page's own process has taken the setup runs without
// the scripts given to new documents, and its Page events do not come (its console messages do). A
// view's first load therefore waits for a renderer command's reply after the setup, and each main
// world gets the page scripts again as it is created. Dialogs never wait for a person: the page
// script answers alert, confirm and prompt inside the page (accepted, true, empty) and reports
// them through the __qovDialog binding; a dialog the browser still opens (from a world the script
// has not reached yet) is answered through the page events. A file chooser of a document without
// page events stays unanswered.
#pragma once

#include "device/svglib/web/WebSiteRecipes.h"
#include "device/svglib/web/WebView.h"
#include "utils/JSON.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace svg {

class Container;
class HTMLSurface;
class WebKitChromium;
class SVGClientAndHandler;
struct ChromiumWebSession;

class ChromiumWebView : public WebView {
public:
    enum State : int32_t { None = 0, Creating = 1, Open = 2, Shown = 3, Closing = 4 };

    ChromiumWebView(WebKitChromium* engine, Container* container, const URI& recipes, bool sharedTexture);
    ~ChromiumWebView() override;

    void setViewport(int32_t renderWidth, int32_t renderHeight, int32_t windowWidth, int32_t windowHeight, float zoom,
                     int32_t scrollX, int32_t scrollY, int32_t deviceWidth, int32_t deviceHeight) override;
    void setAlpha(bool transparent) override;
    void setOpenOptions(Scrollbar scrollbar, const std::string& userAgent, const std::string& customHeaders,
                        bool apiAccess, bool secureContext, const URI::Origin& apiOrigin) override;
    bool setHTML(const std::string& markup, const URI& base, const ClockValue& time) override;
    bool setURI(const URI& uri, const ClockValue& time) override;
    int32_t pollStatus(TextInputMode& mode) override;
    void resetTextInputMode() override;
    bool drawsFast(int32_t width, int32_t height) override;
    void render(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& clips,
                float audioLevel) override;
    void clearAllCache(PaintCtx* ctx) override;
    std::shared_ptr<WebView> still() override;
    void mouseClick(int32_t x, int32_t y, EventTrigger::Button button, int32_t modifiers) override;
    void mouseDown(int32_t x, int32_t y, EventTrigger::Button button, int32_t modifiers) override;
    void mouseUp(int32_t x, int32_t y, EventTrigger::Button button, int32_t modifiers) override;
    void mouseMove(int32_t x, int32_t y, int32_t modifiers) override;
    void mouseWheel(int32_t x, int32_t y, int32_t deltaY, int32_t deltaX, int32_t modifiers) override;
    void mouseOut() override;
    void keyDown(int32_t keyIdentifier, int32_t keyCode, int32_t modifiers) override;
    void keyUp(int32_t keyIdentifier, int32_t keyCode, int32_t modifiers) override;
    void keyPress(const std::string& text, int32_t modifiers) override;
    void focusIn() override;
    void focusOut() override;
    void touchFrame(const std::vector<TouchSlot>& slots, int32_t modifiers) override;
    void updateSharedVariable(const std::string& name, const std::string& value, int64_t time) override;
    void onReadCOM(int32_t port, const std::string& bytes) override;

    // The URI the browser is to load for `uri`, or the empty URI (logged) when it may not be
    // shown; the player's own schemes move to the fake origin and the session gets the real base.
    URI getRealFakeURI(const URI& uri, const ClockValue& time, ChromiumWebSession& session);
    // The open options into the session.
    void applyCustomOptions(ChromiumWebSession& session);
    // Closes the target and its context, each step bounded; None afterwards.
    void close();

    State state();
    // The DevTools session of the view's target (empty without one).
    std::string sessionId();
    // The last frame the browser sent (premultiplied B, G, R, A); false before the first.
    bool copyFrame(int& width, int& height, std::vector<unsigned char>& pixels);
    // Waits at most `ms` for the view to reach Shown, polling as an element would.
    bool waitShown(int ms);
    // The fake origins of the player's own content.
    static const URI::Origin ms_uriFake;
    static const URI::Origin ms_uriFakeSecure;
    // The cloud-authorisation endpoint pages of the player's own content may ask.
    static const URI::Origin ms_uriOauthServer;

    // The origin the page API is granted to now: the element's own content, as loaded; empty
    // without the API option or once the main frame went to another origin.
    URI::Origin apiGrantOrigin();

    // --- Engine thread, through the client ---
    // The page asked for an on-screen keyboard of that kind (0: none).
    void keyboardRequested(int32_t mode);
    static const char* const kKeyboardBinding;
    // The page script behind it, given to each new document and again when a document is ready.
    static const char* const kKeyboardScript;
    // The binding and page script that paint the page's open select list (main frame only).
    static const char* const kPopupBinding;
    static const char* const kPopupScript;
    // The popup widget, as the browser's paint callbacks would give it: shown or hidden; its
    // place and size in page pixels (taken to surface pixels with the zoom); its pixels
    // (premultiplied B, G, R, A rows of width * 4 bytes, of the size last given).
    void popupShow(bool show);
    void popupSize(int32_t x, int32_t y, int32_t width, int32_t height);
    void takePopupFrame(int width, int height, std::vector<unsigned char>&& pixels);
    // Whether a popup of that size in page pixels may be shown: at most the larger of the page's
    // and the screen's sides (the browser's own lists stay on the screen), so that a page cannot
    // make the engine thread decode pictures larger than its own frames.
    bool popupFits(double width, double height);
    // The binding and page script that answer dialogs in the page and report them.
    static const char* const kDialogBinding;
    static const char* const kDialogScript;
    // The page side of the bridge (`__qovBridge`: send, receive, listeners) and its binding.
    static const char* const kBridgeBinding;
    static const char* const kBridgeScript;
    // The context the player's answers go to: the granted page's main world (-1: none, or
    // gone: `bridgeContextGone(-1)` forgets any).
    void bridgeContextReady(int64_t contextId);
    void bridgeContextGone(int64_t contextId);
    // The main frame committed `uri`: the API grant goes when it left the granted origin.
    void mainFrameNavigated(const URI& uri);
    // The main frame's new document began at `monotonicSeconds` (the browser's steady clock, that
    // of its frames' time stamps): frames made before it show the document it replaced.
    void mainDocumentStarted(double monotonicSeconds);
    // A decoded frame (premultiplied B, G, R, A rows of width * 4 bytes).
    // `ageMs`: how long ago the browser made it (its time stamp), or a negative value.
    // `madeAt`: when the browser made it on its steady clock (seconds), or a negative value.
    void takeFrame(int width, int height, std::vector<unsigned char>&& pixels, double ageMs = -1, double madeAt = -1);
    // The age of the last frame when it arrived, in milliseconds (negative before the first).
    double lastFrameAgeMs();
    // The browser target is gone (crash without reload, dead browser): no more frames.
    void lostBrowser();

    // The popup surface's side until the popup's size is known.
    static constexpr int32_t kPopupFirstSide = 64;

private:
    friend class SVGClientAndHandler;

    // What the browser side of a new view is made with, taken on the player thread.
    struct CreateParams {
        bool alpha = false;
        Scrollbar scrollbar = ScrollbarShown;
        std::string userAgent;
        int32_t windowWidth = 0, windowHeight = 0;
    };
    struct CreateWait;

    bool load(const URI& mapped, const std::shared_ptr<ChromiumWebSession>& session, const ClockValue& time);
    // The creator thread: the browser side, then the pending page when the player stopped waiting.
    void creatorMain(const CreateParams& params);
    // False when the browser refused or missed a step, died, or the view is closing.
    bool createBrowser(const CreateParams& params);
    // Loads `mapped` into the view's target (Open until its first frame); nothing once closing.
    void openPage(const URI& mapped);
    void navigate(const URI& uri);
    void grantMedia(const URI& mapped);
    void grantApi(const URI& given, const URI& mapped);
    void applyMetrics();
    // Page.startScreencast's parameters for the current frame format and render size.
    JSON::Ptr screencastParams();
    void ensureSurfaces(PaintCtx* ctx);
    // Sends an input command when the view has a target (nothing otherwise).
    void sendInput(const std::string& method, JSON::Ptr params);
    // A key that moves through an open popup list: the page script's mark moves with it.
    void mirrorPopupKey(int32_t windowsKey);
    // "update" or "com" to the granted page's side of the bridge.
    void sendToBridge(const char* name, JSON::Ptr args);
    void sendMouse(const char* type, int32_t x, int32_t y, const char* button, int32_t modifiers, int32_t clicks,
                   double deltaX = 0, double deltaY = 0);

    WebKitChromium* m_pEngine;
    Container* m_pContainer;
    bool m_bAlpha = false;
    int32_t m_nRenderWidth = 0, m_nRenderHeight = 0, m_nWindowWidth = 0, m_nWindowHeight = 0;
    float m_fZoom = 0;
    int32_t m_nScrollX = 0, m_nScrollY = 0, m_nDeviceWidth = 0, m_nDeviceHeight = 0;
    Scrollbar m_eScrollbar = ScrollbarShown;
    std::string m_strUserAgent, m_strCustomHeaders;
    bool m_bSharedTexture = false;
    std::atomic<bool> m_bScreencast{false}; // the target's screencast runs
    bool m_bApiAccess = false, m_bSecureContext = false;
    URI::Origin m_oApiOrigin;
    int32_t m_nLastNativeKey = 0, m_nLastWindowsKey = 0;
    std::map<int32_t, TouchSlot> m_mapTouches; // touch points down, by id

    std::mutex m_metricsLock; // orders the metrics commands; taken before the view mutex
    std::mutex m_paintMutex; // guards m_pSurface, m_frame*, m_bAwaitingPage, m_dDocumentStart and m_bNewFrame's meaning
    std::unique_ptr<HTMLSurface> m_pSurface;
    int m_nFrameWidth = 0, m_nFrameHeight = 0;
    std::vector<unsigned char> m_vFrame; // the last frame, for a surface made after it came
    std::atomic<bool> m_bNewFrame{false};
    bool m_bAwaitingPage = false; // a load was asked for and its page has not committed yet
    double m_dDocumentStart = -1;  // the browser's steady time of the main document's start
    double m_dFrameAgeMs = -1;
    // The popup widget, under the paint mutex. Its size is kept without a surface too: the
    // surfaces are made by the first paint, which may come after the popup opened.
    std::unique_ptr<HTMLSurface> m_pPopupSurface;
    bool m_bPopupVisible = false, m_bPopupPainted = false;
    int32_t m_nPopupX = 0, m_nPopupY = 0, m_nPopupWidth = kPopupFirstSide, m_nPopupHeight = kPopupFirstSide;
    std::vector<unsigned char> m_vPopupFrame; // the popup's last frame, for a surface made after it came

    std::mutex m_mutex; // the view mutex: guards everything below
    std::condition_variable m_cond;
    State m_eState = None;
    std::string m_strContextId, m_strTargetId, m_strSessionId;
    URI m_uriCurrent;
    int64_t m_tLastReload = 0;
    TextInputMode m_eTextInputMode = TextInputNone;
    Scrollbar m_eAppliedScrollbar = ScrollbarShown;
    URI::Origin m_oGrantedOrigin;
    int64_t m_nBridgeContext = -1;
    std::thread m_thCreator;    // started by a load in None, joined by the next such load or close
    bool m_bCreatorDone = false; // the creator made the browser side or gave up
    bool m_bCreatorLate = false; // the player stopped waiting: the creator opens the page itself
    bool m_bCancelCreate = false; // the view closes: the creator stops at its current step
    std::shared_ptr<CreateWait> m_pCreateWait; // the creator's current step
    URI m_uriPending;            // the content the target gets once it is made

    WebSiteRecipes m_oRecipes; // the element's, read once at construction

    std::shared_ptr<SVGClientAndHandler> m_pClient;
};

} // namespace svg
