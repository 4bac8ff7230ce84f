#include "device/svglib/web/chromium/ChromiumWebView.h"

#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/paint/HTMLSurface.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/web/StillWebView.h"
#include "device/svglib/web/chromium/ChromiumWebSession.h"
#include "device/svglib/web/chromium/WebKitChromium.h"
#include "device/svglib/web/chromium/internal/PageAudio.h"
#include "device/svglib/web/chromium/internal/CustomOptions.h"
#include "device/svglib/web/chromium/internal/FrameDecoder.h"
#include "device/svglib/web/chromium/internal/InputMapping.h"
#include "device/svglib/web/chromium/internal/SVGClientAndHandler.h"
#include "device/svglib/web/devtools/DevToolsClient.h"
#include "utils/Unicode.h"
#include "utils/qovlog.h"

#include <cmath>
#include <exception>
#include <thread>

namespace svg {

const char* const ChromiumWebView::kKeyboardBinding = "__qovKeyboard";
const char* const ChromiumWebView::kDialogBinding = "__qovDialog";
const char* const ChromiumWebView::kBridgeBinding = "__qovBridgeSend";
const char* const ChromiumWebView::kPopupBinding = "__qovPopup";

// Names under the reserved top-level domain: they can never reach a real server, and the engine
// answers every request to them itself.
const URI::Origin ChromiumWebView::ms_uriFake("http", "content.qov.invalid", 0);
const URI::Origin ChromiumWebView::ms_uriFakeSecure("https", "content.qov.invalid", 0);
const URI::Origin ChromiumWebView::ms_uriOauthServer("https", "oauth.qov.invalid", 0);

namespace {

constexpr int32_t kMediaAlertType = 8; // the render-log type of refused content
constexpr int32_t kMinWindowSide = 256;

} // namespace

// Reports the on-screen keyboard a focused field asks for: its inputmode (1 for none given), 0
// when no editable field has the focus. Runs once a document however often it is given.
const char* const ChromiumWebView::kKeyboardScript = R"JS((() => {
  if (globalThis.__qovKeyboardOn) return;
  Object.defineProperty(globalThis, '__qovKeyboardOn', {value: true});
  const modes = {none: 0, text: 2, tel: 3, url: 4, email: 5, numeric: 6, decimal: 7, search: 8};
  const editable = e => e && (e.isContentEditable || e.tagName === 'TEXTAREA' ||
    (e.tagName === 'INPUT' && !/^(button|checkbox|color|file|hidden|image|radio|range|reset|submit)$/i.test(e.type)));
  const report = () => {
    const e = document.activeElement;
    const b = globalThis.__qovKeyboard;
    if (!b) return;
    if (!editable(e)) { b('0'); return; }
    const m = (e.getAttribute('inputmode') || '').toLowerCase();
    b(String(m in modes ? modes[m] : 1));
  };
  addEventListener('focusin', report, true);
  addEventListener('focusout', () => setTimeout(report, 0), true);
  report();
})())JS";

// Page dialogs answered inside the page, as the client answers the browser's (alert accepted,
// confirm true, prompt empty), and reported for the render log: a document whose page events do
// not come would otherwise wait for a person for ever. Runs once a document.
const char* const ChromiumWebView::kDialogScript = R"JS((() => {
  if (globalThis.__qovDialogsOn) return;
  Object.defineProperty(globalThis, '__qovDialogsOn', {value: true});
  const binding = globalThis.__qovDialog;
  const say = (type, m) => {
    try {
      (binding || globalThis.__qovDialog)(JSON.stringify({type, message: m === undefined ? '' : String(m), url: location.href}));
    } catch (e) {}
  };
  const answer = (name, type, value) => Object.defineProperty(globalThis, name, {
    value: {[name](m) { say(type, m); return value; }}[name], writable: true, configurable: true});
  answer('alert', 'alert', undefined);
  answer('confirm', 'confirm', true);
  answer('prompt', 'prompt', '');
})())JS";

// The main frame's open select list, drawn as the browser's own list looks (its rows under the
// select, or above it when there is no room below, at most kRows of them around the chosen one,
// marked in the system's selection colours) at the page's scale, and handed over as PNG with its
// place in page pixels; {"show": false} once no list is open. The browser tells the page nothing
// when its list opens or closes: any input, a change or a showPicker call looks again soon, and
// an open list is looked at every 100 ms until it closes. The keys that move through the browser's
// list reach the browser alone: the view tells the script (__qovPopupKey) to move its mark with
// them. Runs once a document.
const char* const ChromiumWebView::kPopupScript = R"JS((() => {
  if (globalThis.__qovPopupOn || window !== window.top) return;
  Object.defineProperty(globalThis, '__qovPopupOn', {value: true});
  const binding = globalThis.__qovPopup;
  const say = o => { try { (binding || globalThis.__qovPopup)(JSON.stringify(o)); } catch (e) {} };
  const kRows = 20;
  let shown = null, timer = 0, lastKey = '';
  const openSelect = () => { try { return document.querySelector('select:open'); } catch (e) { return null; } };
  const rowsOf = s => {
    const rows = [];
    for (const el of s.querySelectorAll('option, optgroup')) {
      if (el.hidden || getComputedStyle(el).display === 'none') continue;
      const group = el.parentElement && el.parentElement.tagName === 'OPTGROUP' ? el.parentElement : null;
      if (el.tagName === 'OPTGROUP') rows.push({label: el.label, group: true, disabled: true});
      else rows.push({label: el.label || el.text, option: el, selected: el.selected,
                      disabled: el.disabled || !!(group && group.disabled), indent: !!group});
    }
    return rows;
  };
  // The rows of `s` with row `mark` marked (the chosen option's when negative).
  const draw = (s, mark) => {
    const st = getComputedStyle(s);
    const r = s.getBoundingClientRect();
    const all = rowsOf(s);
    if (!all.length) return null;
    if (mark < 0 || mark >= all.length) mark = all.findIndex(x => x.selected);
    const size = parseFloat(st.fontSize) || 13;
    const rowH = Math.ceil(size * 1.25) + 2, pad = 4;
    let first = 0;
    if (all.length > kRows && mark >= kRows) first = Math.min(mark - kRows + 1, all.length - kRows);
    const rows = all.slice(first, first + kRows);
    const c = document.createElement('canvas');
    const g = c.getContext('2d');
    const font = st.fontStyle + ' ' + st.fontWeight + ' ' + st.fontSize + ' ' + st.fontFamily;
    let textW = 0;
    for (const x of rows) {
      g.font = (x.group ? 'bold ' : '') + font;
      textW = Math.max(textW, g.measureText(x.label).width + (x.indent ? 2 * pad : 0));
    }
    const w = Math.max(Math.round(r.width), Math.ceil(textW) + 2 * pad + 2), h = rows.length * rowH + 2;
    let x = Math.round(r.left), y = Math.round(r.bottom);
    if (y + h > innerHeight && r.top - h >= 0) y = Math.round(r.top) - h;
    if (x + w > innerWidth) x = Math.max(0, innerWidth - w);
    const dpr = devicePixelRatio || 1;
    c.width = Math.ceil(w * dpr);
    c.height = Math.ceil(h * dpr);
    g.scale(dpr, dpr);
    g.fillStyle = st.backgroundColor === 'rgba(0, 0, 0, 0)' ? '#ffffff' : st.backgroundColor;
    g.fillRect(0, 0, w, h);
    g.strokeStyle = '#767676';
    g.lineWidth = 1;
    g.strokeRect(0.5, 0.5, w - 1, h - 1);
    g.textBaseline = 'middle';
    rows.forEach((row, i) => {
      const top = 1 + i * rowH, marked = first + i === mark;
      if (marked) { g.fillStyle = 'SelectedItem'; g.fillRect(1, top, w - 2, rowH); }
      g.font = (row.group ? 'bold ' : '') + font;
      g.fillStyle = marked ? 'SelectedItemText' : row.disabled && !row.group ? 'GrayText' : st.color;
      g.fillText(row.label, 1 + pad + (row.indent ? 2 * pad : 0), top + rowH / 2);
    });
    return {x, y, w, h, first, mark, rowH, rows, png: c.toDataURL('image/png').slice(22)};
  };
  const show = (s, mark) => {
    const d = draw(s, mark);
    if (!d) return;
    shown = {select: s, x: d.x, y: d.y, w: d.w, h: d.h, first: d.first, mark: d.mark, rowH: d.rowH, rows: d.rows};
    say({show: true, x: d.x, y: d.y, width: d.w, height: d.h, png: d.png});
  };
  const hide = () => { shown = null; lastKey = ''; say({show: false}); };
  const scan = () => {
    const s = openSelect();
    if (!s) {
      if (shown) hide();
      if (timer) { clearInterval(timer); timer = 0; }
      return;
    }
    const r = s.getBoundingClientRect();
    const key = [r.left, r.top, r.width, r.height, innerWidth, innerHeight, devicePixelRatio, s.selectedIndex,
                 s.innerHTML.length, getComputedStyle(s).font].join(' ');
    if (!timer) timer = setInterval(scan, 100);
    if (key === lastKey && shown) return;
    lastKey = key;
    show(s, shown && shown.select === s ? shown.mark : -1);
  };
  // Events come in bursts (a scroll, a drag): one look after each burst, and one at the next frame.
  let pending = false;
  const soon = () => {
    if (pending) return;
    pending = true;
    setTimeout(() => { pending = false; scan(); }, 0);
    requestAnimationFrame(scan);
  };
  for (const t of ['pointerdown', 'mousedown', 'mouseup', 'click', 'keydown', 'keyup', 'touchend', 'focusin',
                   'change', 'input', 'scroll', 'resize'])
    addEventListener(t, soon, true);
  // A press on the painted list chooses its row: the browser has closed its own list by then.
  addEventListener('mousedown', e => {
    const p = shown;
    if (!p || e.clientX < p.x || e.clientX >= p.x + p.w || e.clientY < p.y + 1 || e.clientY >= p.y + p.h - 1) return;
    const row = p.rows[Math.floor((e.clientY - p.y - 1) / p.rowH)];
    e.preventDefault();
    e.stopImmediatePropagation();
    if (row && row.option && !row.disabled && !row.option.selected) {
      row.option.selected = true;
      p.select.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
      p.select.dispatchEvent(new Event('change', {bubbles: true}));
    }
    hide();
  }, true);
  // The keys that move through the browser's open list, which the page does not hear: the player
  // tells them, and the mark moves as the browser's does (over enabled options, no wrapping).
  Object.defineProperty(globalThis, '__qovPopupKey', {value: name => {
    const p = shown;
    if (!p) return;
    const all = rowsOf(p.select);
    const usable = all.map((r, i) => r.option && !r.disabled ? i : -1).filter(i => i >= 0);
    if (!usable.length) return;
    let at = p.mark;
    const page = kRows - 1;
    if (name === 'ArrowDown') at = usable.find(i => i > at) ?? at;
    else if (name === 'ArrowUp') at = [...usable].reverse().find(i => i < at) ?? at;
    else if (name === 'Home') at = usable[0];
    else if (name === 'End') at = usable[usable.length - 1];
    else if (name === 'PageDown') at = [...usable].reverse().find(i => i <= at + page) ?? at;
    else if (name === 'PageUp') at = usable.find(i => i >= at - page) ?? at;
    if (at !== p.mark) show(p.select, at);
  }});
  const picker = HTMLSelectElement.prototype.showPicker;
  if (picker)
    HTMLSelectElement.prototype.showPicker = function() { const r = picker.call(this); soon(); return r; };
})())JS";

// The page's side of the bridge: `__qovBridge.send(name, ...args)` to the player, and listeners
// (`addListener(f)`, called as f(name, ...args)) for "update" and "com". The player decides
// which pages are heard; every page has the object.
const char* const ChromiumWebView::kBridgeScript = R"JS((() => {
  if (globalThis.__qovBridge) return;
  const binding = globalThis.__qovBridgeSend;
  const listeners = [];
  const bridge = {
    send(name, ...args) {
      try { (binding || globalThis.__qovBridgeSend)(JSON.stringify({name, args})); } catch (e) {}
    },
    receive(name, args) {
      for (const f of listeners.slice()) { try { f(name, ...args); } catch (e) { console.error(String(e)); } }
    },
    addListener(f) { if (typeof f === 'function') listeners.push(f); },
    removeListener(f) { const i = listeners.indexOf(f); if (i >= 0) listeners.splice(i, 1); },
  };
  Object.defineProperty(globalThis, '__qovBridge', {value: Object.freeze(bridge)});
})())JS";

namespace {

JSON::Ptr object()
{
    return JSON::Object();
}

JSON::Ptr num(double v)
{
    return JSON::Number(v);
}

std::chrono::milliseconds viewBound()
{
    return std::chrono::milliseconds(WebKitChromium::ms_nViewBoundMs);
}

} // namespace

ChromiumWebView::ChromiumWebView(WebKitChromium* engine, Container* container, const URI& recipes,
                                 bool sharedTexture)
    : m_pEngine(engine), m_pContainer(container), m_bSharedTexture(sharedTexture)
{
    if (!recipes.isEmpty())
        m_oRecipes.initFromFile(container, engine ? engine->factory() : nullptr, recipes);
    m_pClient = std::make_shared<SVGClientAndHandler>(this, engine);
}

ChromiumWebView::~ChromiumWebView()
{
    try {
        close();
    } catch (...) {
    }
    if (m_pEngine)
        m_pEngine->forgetAudio(this);
    // No serial data or variable update reaches a view that is gone (a delivery under way
    // skips it while its watches go).
    if (m_pContainer)
        m_pContainer->beginWebViewTeardown(this);
    m_pClient->detachView();
    if (m_pContainer) {
        m_pContainer->removeSerialWebView(this);
        m_pContainer->removeWebWatches(this);
        m_pContainer->endWebViewTeardown(this);
    }
}

ChromiumWebView::State ChromiumWebView::state()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_eState;
}

void ChromiumWebView::setOpenOptions(Scrollbar scrollbar, const std::string& userAgent,
                                     const std::string& customHeaders, bool apiAccess, bool secureContext,
                                     const URI::Origin& apiOrigin)
{
    m_eScrollbar = scrollbar;
    m_strUserAgent = userAgent;
    m_strCustomHeaders = customHeaders;
    m_bApiAccess = apiAccess;
    m_bSecureContext = secureContext;
    m_oApiOrigin = apiOrigin;
}

void ChromiumWebView::setAlpha(bool transparent)
{
    m_bAlpha = transparent;
}

URI ChromiumWebView::getRealFakeURI(const URI& uri, const ClockValue& time, ChromiumWebSession& session)
{
    ResourceFactory* factory = m_pEngine ? m_pEngine->factory() : nullptr;
    URI result;
    const std::string& scheme = uri.getScheme();
    if (scheme == "qov" || scheme == "project") {
        result = uri;
        result.setOrigin(m_bSecureContext ? ms_uriFakeSecure : ms_uriFake);
        URI originOnly(uri.getOrigin());
        session.m_uriRealBase = factory ? factory->getRealURI(originOnly) : originOnly;
    } else {
        result = factory ? factory->getRealURI(uri) : uri;
    }
    const std::string& s = result.getScheme();
    const char* refusal = nullptr;
    if (s == "file" || (s.empty() && (result.getPath().hasSegments() || result.getPath().isAbsolute())))
        refusal = "HTML resource with file scheme forbidden: '%s'";
    else if ((s != "http" && s != "https" && s != "data") || (s.empty() && result.getPath().isEmpty()))
        refusal = "HTML resource must be http or inline: '%s'";
    if (refusal) {
        char text[2048];
        snprintf(text, sizeof text, refusal, result.toUserString().c_str());
        if (m_pContainer)
            m_pContainer->log(kMediaAlertType, time, text);
        QOVLOG_INFO(gs_pWebKitLogger, "%s", text);
        return URI();
    }
    return result;
}

void ChromiumWebView::applyCustomOptions(ChromiumWebSession& session)
{
    session.m_bSecureContext = m_bSecureContext;
    session.m_mapHeaders = chromium::parseCustomHeaders(m_strCustomHeaders);
    session.m_strUserAgent = m_strUserAgent;
    std::lock_guard<std::mutex> hold(m_mutex);
    m_eAppliedScrollbar = m_eScrollbar;
}

bool ChromiumWebView::setURI(const URI& uri, const ClockValue& time)
{
    if (state() == Closing)
        return false;
    auto session = std::make_shared<ChromiumWebSession>();
    session->m_pEngine = m_pEngine;
    URI mapped = getRealFakeURI(uri, time, *session);
    if (mapped.isEmpty())
        return false;
    QOVLOG_INFO(gs_pWebKitLogger, "Opening new URI '%s'", mapped.toUserString().c_str());
    grantApi(uri, mapped);
    return load(mapped, session, time);
}

void ChromiumWebView::grantApi(const URI& given, const URI& mapped)
{
    // The page API goes only to the element's own content, at the origin it runs under here.
    std::lock_guard<std::mutex> hold(m_mutex);
    const bool own = !m_oApiOrigin.getScheme().empty() &&
                     (given.getOrigin() == m_oApiOrigin || mapped.getOrigin() == m_oApiOrigin);
    m_oGrantedOrigin = m_bApiAccess && own ? mapped.getOrigin() : URI::Origin();
}

URI::Origin ChromiumWebView::apiGrantOrigin()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_oGrantedOrigin;
}

void ChromiumWebView::keyboardRequested(int32_t mode)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_eTextInputMode = mode >= 0 && mode <= 8 ? static_cast<TextInputMode>(mode) : TextInputNone;
}

void ChromiumWebView::mainFrameNavigated(const URI& uri)
{
    if (uri.getScheme() != "about") {
        // From now on the frames are the new page's.
        std::lock_guard<std::mutex> paint(m_paintMutex);
        m_bAwaitingPage = false;
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_oGrantedOrigin.getScheme().empty() && !(uri.getOrigin() == m_oGrantedOrigin)) {
        QOVLOG_INFO(gs_pWebKitLogger, "Page API withdrawn: the page moved to '%s'", uri.toUserString().c_str());
        m_oGrantedOrigin = URI::Origin();
        m_nBridgeContext = -1;
    }
}

void ChromiumWebView::mainDocumentStarted(double monotonicSeconds)
{
    std::lock_guard<std::mutex> paint(m_paintMutex);
    m_dDocumentStart = monotonicSeconds;
}

void ChromiumWebView::bridgeContextReady(int64_t contextId)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_nBridgeContext = contextId;
}

void ChromiumWebView::bridgeContextGone(int64_t contextId)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (contextId < 0 || contextId == m_nBridgeContext)
        m_nBridgeContext = -1;
}

bool ChromiumWebView::setHTML(const std::string& markup, const URI& base, const ClockValue& time)
{
    if (state() != None)
        return false;
    auto session = std::make_shared<ChromiumWebSession>();
    session->m_pEngine = m_pEngine;
    URI mapped = getRealFakeURI(base, time, *session);
    if (mapped.isEmpty())
        return false;
    if (mapped.getScheme() != "http" && mapped.getScheme() != "https") {
        // Inline markup needs an address the engine can answer; one without a web origin gets
        // the fake one, as the player's own content does.
        URI fake(m_bSecureContext ? ms_uriFakeSecure : ms_uriFake);
        fake.setPath(URI::Path::fromString("/"));
        mapped = fake;
    }
    session->m_uriPending = mapped;
    session->m_strPendingHTML = markup;
    grantApi(base, mapped);
    return load(mapped, session, time);
}

bool ChromiumWebView::load(const URI& mapped, const std::shared_ptr<ChromiumWebSession>& session, const ClockValue&)
{
    applyCustomOptions(*session);
    session->m_oPageOrigin = mapped.getOrigin();
    m_pClient->setSession(session);
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_eState == Creating) {
        // The target is still being made: it opens the latest content.
        m_uriPending = mapped;
        return true;
    }
    if (m_eState == None) {
        if (m_thCreator.joinable()) {
            // An earlier creator that gave up has ended or is ending.
            hold.unlock();
            m_thCreator.join();
            hold.lock();
        }
        m_eState = Creating;
        m_bCreatorDone = false;
        m_bCreatorLate = false;
        m_bCancelCreate = false;
        m_uriPending = mapped;
        CreateParams params;
        params.alpha = m_bAlpha;
        params.scrollbar = m_eScrollbar;
        params.userAgent = m_strUserAgent;
        params.windowWidth = m_nWindowWidth;
        params.windowHeight = m_nWindowHeight;
        m_thCreator = std::thread([this, params] { creatorMain(params); });
        if (!WebKit::ms_bPlayerWaits) {
            // Real-time play: the creator opens the page itself; the zone shows its background
            // until the page's first frame.
            m_bCreatorLate = true;
            return true;
        }
        const auto since = std::chrono::steady_clock::now();
        const bool made = m_cond.wait_for(hold, viewBound(), [&] { return m_bCreatorDone; });
        const long waited = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
        if (made && waited >= WebKitChromium::kToldStartWaitMs)
            QOVLOG_INFO(gs_pWebKitLogger, "The player waited %ldms for the browser to make the page", waited);
        if (!made) {
            m_bCreatorLate = true;
            QOVLOG_INFO(gs_pWebKitLogger, "The browser did not make the page within %d ms: it shows when ready",
                        WebKitChromium::ms_nViewBoundMs);
            return true;
        }
        if (m_eState != Creating)
            return false;
    }
    hold.unlock();
    openPage(mapped);
    return true;
}

void ChromiumWebView::creatorMain(const CreateParams& params)
{
    bool made = false;
    try {
        // A browser still starting is waited for here, never on the player's thread.
        if (m_pEngine && !m_pEngine->contextReady())
            m_pEngine->awaitContext([this] {
                std::lock_guard<std::mutex> hold(m_mutex);
                return m_bCancelCreate;
            });
        made = createBrowser(params);
    } catch (const std::exception& e) {
        QOVLOG_ERROR(gs_pWebKitLogger, "Cannot create browser: %s", e.what());
    }
    URI pending;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bCreatorDone = true;
        m_pCreateWait.reset();
        if (!made && m_eState == Creating)
            m_eState = None;
        m_cond.notify_all();
        if (!made || !m_bCreatorLate || m_bCancelCreate)
            return;
        pending = m_uriPending;
    }
    openPage(pending);
}

void ChromiumWebView::openPage(const URI& mapped)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_eState == None || m_eState == Closing)
            return;
        m_uriCurrent = mapped;
        m_tLastReload = 0;
        m_eState = Open;
        m_cond.notify_all();
    }
    {
        // Frames of the page before (the blank one of a new target) are not this page's.
        std::lock_guard<std::mutex> hold(m_paintMutex);
        m_bNewFrame = false;
        m_bAwaitingPage = true;
    }
    grantMedia(mapped);
    navigate(mapped);
}

void ChromiumWebView::grantMedia(const URI& mapped)
{
    // Camera and microphone for the element's own content only, never for other frames' origins.
    const std::string& scheme = mapped.getScheme();
    std::string contextId;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        contextId = m_strContextId;
    }
    std::shared_ptr<devtools::Client> c = m_pEngine ? m_pEngine->client() : nullptr;
    if (!c || contextId.empty() || (scheme != "http" && scheme != "https"))
        return;
    JSON::Ptr p = object();
    JSON::Ptr kinds = JSON::Array();
    kinds->push(JSON::String("audioCapture"));
    kinds->push(JSON::String("videoCapture"));
    p->set("permissions", std::move(kinds));
    p->setString("origin", WebKitChromium::proxyText(mapped.getOrigin().toString()));
    p->setString("browserContextId", contextId);
    c->send("Browser.resetPermissions", [&] {
        JSON::Ptr r = object();
        r->setString("browserContextId", contextId);
        return r;
    }());
    c->send("Browser.grantPermissions", std::move(p), "", [](devtools::Client::Reply&& reply) {
        if (!reply.ok)
            QOVLOG_DEBUG(gs_pWebKitLogger, "Media permissions not granted: %s", reply.error.c_str());
    });
}

// One command of the creator, with the reply's wake-up: the view's close cancels the wait.
struct ChromiumWebView::CreateWait {
    std::mutex lock; // guards the fields below
    std::condition_variable cond;
    bool done = false, cancelled = false;
    devtools::Client::Reply reply;
};

bool ChromiumWebView::createBrowser(const CreateParams& params)
{
    std::shared_ptr<devtools::Client> c = m_pEngine ? m_pEngine->client() : nullptr;
    if (!c)
        return false;
    // Each step waits for the browser's answer however slow it is: nobody is held by it (the
    // player waits its own bound), a dead browser fails every pending command, and the view's
    // close cancels the wait.
    bool cancelled = false;
    auto call = [&](const std::string& method, JSON::Ptr p, const std::string& session) {
        auto wait = std::make_shared<CreateWait>();
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_bCancelCreate) {
                cancelled = true;
                wait->reply.error = "the view closed";
                return std::move(wait->reply);
            }
            m_pCreateWait = wait;
        }
        const int64_t id = c->send(method, std::move(p), session, [wait](devtools::Client::Reply&& r) {
            std::lock_guard<std::mutex> hold(wait->lock);
            wait->reply = std::move(r);
            wait->done = true;
            wait->cond.notify_all();
        });
        std::unique_lock<std::mutex> hold(wait->lock);
        if (id == 0) {
            wait->reply.ok = false;
            wait->reply.error = "pipe closed";
        } else {
            wait->cond.wait(hold, [&] { return wait->done || wait->cancelled; });
        }
        if (wait->cancelled && !wait->done) {
            cancelled = true;
            wait->reply.ok = false;
            wait->reply.error = "the view closed";
        }
        return std::move(wait->reply);
    };
    auto fail = [&](const char* step, const std::string& why) {
        if (cancelled)
            QOVLOG_DEBUG(gs_pWebKitLogger, "Browser creation stopped (%s): the view closed", step);
        else
            QOVLOG_ERROR(gs_pWebKitLogger, "Cannot create browser (%s): %s", step, why.c_str());
        return false;
    };
    const auto t0 = std::chrono::steady_clock::now();
    JSON::Ptr p = object();
    p->set("disposeOnDetach", JSON::Boolean(true));
    if (!m_pEngine->proxy().empty())
        p->setString("proxyServer", m_pEngine->proxy());
    devtools::Client::Reply r = call("Target.createBrowserContext", std::move(p), "");
    if (!r.ok)
        return fail("context", r.error);
    const std::string contextId = devtools::stringOf(r.result.get(), "browserContextId");
    p = object();
    p->setString("url", "about:blank");
    p->setString("browserContextId", contextId);
    // The window is never smaller than the browser's own minimum (below it no frames come);
    // the page's size is the metrics override.
    p->set("width", num(std::max(kMinWindowSide, params.windowWidth)));
    p->set("height", num(std::max(kMinWindowSide, params.windowHeight)));
    r = call("Target.createTarget", std::move(p), "");
    auto disposeContext = [&] {
        JSON::Ptr d = object();
        d->setString("browserContextId", contextId);
        c->send("Target.disposeBrowserContext", std::move(d));
    };
    if (!r.ok) {
        disposeContext();
        return fail("target", r.error);
    }
    const std::string targetId = devtools::stringOf(r.result.get(), "targetId");
    p = object();
    p->setString("targetId", targetId);
    p->set("flatten", JSON::Boolean(true));
    r = call("Target.attachToTarget", std::move(p), "");
    if (!r.ok) {
        disposeContext();
        return fail("attach", r.error);
    }
    const std::string sessionId = devtools::stringOf(r.result.get(), "sessionId");
    m_pClient->m_strSessionId = sessionId;
    m_pClient->m_strTargetId = targetId;
    m_pEngine->attach(sessionId, targetId, contextId, m_pClient);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_strContextId = contextId;
        m_strTargetId = targetId;
        m_strSessionId = sessionId;
    }
    // The page never waits for a person: downloads denied, file choosers intercepted (and never
    // answered), dialogs answered by the client. Every request passes the client (navigation
    // policy, identity headers, inline markup).
    std::vector<std::pair<std::string, JSON::Ptr>> setup;
    setup.emplace_back("Page.enable", nullptr);
    // The main document's start time: frames older than it are not the page's.
    p = object();
    p->set("enabled", JSON::Boolean(true));
    setup.emplace_back("Page.setLifecycleEventsEnabled", std::move(p));
    setup.emplace_back("Runtime.enable", nullptr);
    setup.emplace_back("Log.enable", nullptr);
    setup.emplace_back("Inspector.enable", nullptr);
    p = object();
    {
        JSON::Ptr patterns = JSON::Array();
        JSON::Ptr all = object();
        all->setString("urlPattern", "*");
        all->setString("requestStage", "Request");
        patterns->push(std::move(all));
        // With a disk cache, the answers of the kinds it keeps copies of pass the client too:
        // whole ones are kept, and a failed one is answered by its copy (internal/ResourceHandlers.h).
        if (m_pEngine->factory() && m_pEngine->factory()->cacheManager())
            for (const char* type : {"Document", "Stylesheet", "Script", "Image", "Font"}) {
                JSON::Ptr answers = object();
                answers->setString("urlPattern", "*");
                answers->setString("resourceType", type);
                answers->setString("requestStage", "Response");
                patterns->push(std::move(answers));
            }
        p->set("patterns", std::move(patterns));
        // Servers and proxies that ask for credentials get the player's own.
        p->set("handleAuthRequests", JSON::Boolean(true));
    }
    setup.emplace_back("Fetch.enable", std::move(p));
    // Failed requests tell their certificate errors; the network log sees the page's traffic
    // (bodies kept only while the log is on, fetched once a request is done).
    {
        const bool logged = m_pEngine->factory() && m_pEngine->factory()->isNetworkLogEnabled();
        p = object();
        p->set("maxTotalBufferSize", num(logged ? 64 << 20 : 0));
        p->set("maxResourceBufferSize", num(logged ? 8 << 20 : 0));
        p->set("maxPostDataSize", num(logged ? 1 << 20 : 0));
        setup.emplace_back("Network.enable", std::move(p));
    }
    p = object();
    p->set("enabled", JSON::Boolean(true));
    setup.emplace_back("Page.setInterceptFileChooserDialog", std::move(p));
    p = object();
    {
        JSON::Ptr families = object();
        families->setString("standard", "Noto Sans");
        families->setString("fixed", "Noto Mono");
        families->setString("serif", "Noto Serif");
        families->setString("sansSerif", "Noto Sans");
        p->set("fontFamilies", std::move(families));
    }
    setup.emplace_back("Page.setFontFamilies", std::move(p));
    // Keyboard requests: a focused editable field reports its input mode through a binding.
    p = object();
    p->setString("name", kKeyboardBinding);
    setup.emplace_back("Runtime.addBinding", std::move(p));
    p = object();
    p->setString("source", kKeyboardScript);
    setup.emplace_back("Page.addScriptToEvaluateOnNewDocument", std::move(p));
    // The page bridge: every context may call the binding; the client hears only the granted page.
    p = object();
    p->setString("name", kBridgeBinding);
    setup.emplace_back("Runtime.addBinding", std::move(p));
    p = object();
    p->setString("source", kBridgeScript);
    setup.emplace_back("Page.addScriptToEvaluateOnNewDocument", std::move(p));
    // The open select list: drawn by the page, handed over through a binding.
    p = object();
    p->setString("name", kPopupBinding);
    setup.emplace_back("Runtime.addBinding", std::move(p));
    p = object();
    p->setString("source", kPopupScript);
    setup.emplace_back("Page.addScriptToEvaluateOnNewDocument", std::move(p));
    // Dialogs: answered in the page itself, reported through a binding.
    p = object();
    p->setString("name", kDialogBinding);
    setup.emplace_back("Runtime.addBinding", std::move(p));
    p = object();
    p->setString("source", kDialogScript);
    setup.emplace_back("Page.addScriptToEvaluateOnNewDocument", std::move(p));
    // Pages see a touch screen, so that touch frames reach their handlers.
    p = object();
    p->set("enabled", JSON::Boolean(true));
    p->set("maxTouchPoints", num(10));
    setup.emplace_back("Emulation.setTouchEmulationEnabled", std::move(p));
    if (params.scrollbar != ScrollbarShown) {
        p = object();
        p->set("hidden", JSON::Boolean(true));
        setup.emplace_back("Emulation.setScrollbarsHidden", std::move(p));
    }
    if (!params.userAgent.empty()) {
        p = object();
        p->setString("userAgent", params.userAgent);
        setup.emplace_back("Emulation.setUserAgentOverride", std::move(p));
    }
    if (params.alpha) {
        p = object();
        JSON::Ptr color = object();
        for (const char* k : {"r", "g", "b", "a"})
            color->set(k, num(0));
        p->set("color", std::move(color));
        setup.emplace_back("Emulation.setDefaultBackgroundColorOverride", std::move(p));
    }
    // The browser runs a session's commands in order: only the last one is waited for.
    for (auto& [method, params] : setup) {
        std::string name = method;
        c->send(method, std::move(params), sessionId, [name](devtools::Client::Reply&& reply) {
            if (!reply.ok)
                QOVLOG_DEBUG(gs_pWebKitLogger, "%s refused: %s", name.c_str(), reply.error.c_str());
        });
    }
    p = object();
    p->setString("behavior", "deny");
    p->setString("browserContextId", contextId);
    p->set("eventsEnabled", JSON::Boolean(true));
    c->send("Browser.setDownloadBehavior", std::move(p), "", [](devtools::Client::Reply&& reply) {
        if (!reply.ok)
            QOVLOG_WARN(gs_pWebKitLogger, "Downloads not refused: %s", reply.error.c_str());
    });
    applyMetrics();
    // The page's own process has taken the setup before the first load: a renderer command's
    // reply comes after every earlier one of the session was applied there. A load that starts
    // sooner can commit a document without the page events and the new-document scripts.
    p = object();
    p->setString("expression", "0");
    // The target goes with a creation that stops after it was attached.
    auto discard = [&] {
        m_pEngine->detach(sessionId);
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_strContextId.clear();
            m_strTargetId.clear();
            m_strSessionId.clear();
        }
        JSON::Ptr t = object();
        t->setString("targetId", targetId);
        c->send("Target.closeTarget", std::move(t));
        disposeContext();
    };
    r = call("Runtime.evaluate", std::move(p), sessionId);
    if (!r.ok) {
        discard();
        return fail("setup", r.error);
    }
    r = call("Page.startScreencast", screencastParams(), sessionId);
    if (!r.ok) {
        discard();
        return fail("screencast", r.error);
    }
    m_bScreencast = true;
    // A viewport the player set while the screencast was starting.
    applyMetrics();
    QOVLOG_DEBUG(gs_pWebKitLogger, "Browser made in %lld ms",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - t0)
                                            .count()));
    return true;
}

JSON::Ptr ChromiumWebView::screencastParams()
{
    int32_t renderWidth, renderHeight;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        renderWidth = m_nRenderWidth;
        renderHeight = m_nRenderHeight;
    }
    JSON::Ptr p = object();
    // Frames carry alpha only in PNG; JPEG is smaller and faster for opaque pages.
    const bool png = m_bAlpha || WebKitChromium::ms_bLosslessFrames;
    p->setString("format", png ? "png" : "jpeg");
    if (!png)
        p->set("quality", num(90));
    p->set("everyNthFrame", num(1));
    // The browser sends frames of the page's size in page pixels whatever the scale factor: the
    // bounds make it scale them to the surface, whose size the frames must have.
    if (renderWidth > 0 && renderHeight > 0) {
        p->set("maxWidth", num(renderWidth));
        p->set("maxHeight", num(renderHeight));
    }
    return p;
}

void ChromiumWebView::applyMetrics()
{
    // The player's and the creator's overrides go in the order of the sizes they read.
    std::lock_guard<std::mutex> order(m_metricsLock);
    std::string session;
    int32_t windowWidth, windowHeight, deviceWidth, deviceHeight;
    float zoom;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        session = m_strSessionId;
        windowWidth = m_nWindowWidth;
        windowHeight = m_nWindowHeight;
        deviceWidth = m_nDeviceWidth;
        deviceHeight = m_nDeviceHeight;
        zoom = m_fZoom;
    }
    std::shared_ptr<devtools::Client> c = m_pEngine ? m_pEngine->client() : nullptr;
    if (!c || session.empty() || windowWidth <= 0 || windowHeight <= 0)
        return;
    JSON::Ptr p = object();
    p->set("width", num(windowWidth));
    p->set("height", num(windowHeight));
    p->set("deviceScaleFactor", num(zoom > 0 ? zoom : 1));
    p->set("mobile", JSON::Boolean(false));
    p->set("screenWidth", num(deviceWidth > 0 ? deviceWidth : windowWidth));
    p->set("screenHeight", num(deviceHeight > 0 ? deviceHeight : windowHeight));
    c->send("Emulation.setDeviceMetricsOverride", std::move(p), session);
    // A running screencast takes the new frame size (the first one starts once the view is set up).
    if (m_bScreencast)
        c->send("Page.startScreencast", screencastParams(), session);
}

void ChromiumWebView::navigate(const URI& uri)
{
    std::string session;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        session = m_strSessionId;
    }
    std::shared_ptr<devtools::Client> c = m_pEngine ? m_pEngine->client() : nullptr;
    if (!c || session.empty())
        return;
    JSON::Ptr p = object();
    p->setString("url", uri.toString());
    std::weak_ptr<SVGClientAndHandler> client = m_pClient;
    c->send("Page.navigate", std::move(p), session, [client, uri](devtools::Client::Reply&& r) {
        std::shared_ptr<SVGClientAndHandler> h = client.lock();
        if (!h)
            return;
        const std::string error = r.ok ? devtools::stringOf(r.result.get(), "errorText") : r.error;
        if (!error.empty())
            h->log(SVGClientAndHandler::kLogError, uri, "Load error in frame 'main': " + error);
    });
}

void ChromiumWebView::close()
{
    std::shared_ptr<CreateWait> creating;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bCancelCreate = true;
        creating = m_pCreateWait;
    }
    if (creating) {
        std::lock_guard<std::mutex> hold(creating->lock);
        creating->cancelled = true;
        creating->cond.notify_all();
    }
    if (m_thCreator.joinable())
        m_thCreator.join();
    std::string contextId, targetId, sessionId;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_eState == None || m_eState == Closing)
            return;
        m_eState = Closing;
        m_bScreencast = false;
        contextId = m_strContextId;
        targetId = m_strTargetId;
        sessionId = m_strSessionId;
    }
    if (!sessionId.empty() && m_pEngine)
        m_pEngine->detach(sessionId);
    // The page's sound no longer plays through this view.
    const bool othersPlay = m_pEngine && m_pEngine->otherAudioViews(this);
    if (m_pEngine)
        m_pEngine->forgetAudio(this);
    std::shared_ptr<devtools::Client> c = m_pEngine ? m_pEngine->client() : nullptr;
    if (c && !targetId.empty() && !WebKit::ms_bPlayerWaits) {
        // Real-time play: the page goes without the player's thread waiting for the browser;
        // its context goes once the target has.
        JSON::Ptr p = object();
        p->setString("targetId", targetId);
        std::weak_ptr<devtools::Client> weak = c;
        c->send("Target.closeTarget", std::move(p), "", [weak, contextId](devtools::Client::Reply&& r) {
            if (!r.ok)
                QOVLOG_WARN(gs_pWebKitLogger, "Closing the page: %s", r.error.c_str());
            std::shared_ptr<devtools::Client> client = weak.lock();
            if (!client || contextId.empty())
                return;
            JSON::Ptr d = object();
            d->setString("browserContextId", contextId);
            client->send("Target.disposeBrowserContext", std::move(d));
        });
    } else if (c && !targetId.empty()) {
        const auto deadline = std::chrono::steady_clock::now() + viewBound();
        JSON::Ptr p = object();
        p->setString("targetId", targetId);
        devtools::Client::Reply r = c->call("Target.closeTarget", std::move(p), "", viewBound());
        if (!r.ok)
            QOVLOG_WARN(gs_pWebKitLogger, "Closing the page: %s", r.error.c_str());
        if (!contextId.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            p = object();
            p->setString("browserContextId", contextId);
            if (left.count() > 0)
                c->call("Target.disposeBrowserContext", std::move(p), "", left);
        }
        // The browser's sound ends after its page: the last playing view waits for it.
        if (!othersPlay && m_pEngine->pageAudio()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() > 0 && !m_pEngine->pageAudio()->waitNoStreams(left))
                QOVLOG_DEBUG(gs_pWebKitLogger, "Page audio still playing after the page closed");
        }
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    m_strContextId.clear();
    m_strTargetId.clear();
    m_strSessionId.clear();
    m_eState = None;
    m_cond.notify_all();
}

void ChromiumWebView::lostBrowser()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_strContextId.clear();
    m_strTargetId.clear();
    m_strSessionId.clear();
    m_eState = None;
    m_cond.notify_all();
}

void ChromiumWebView::setViewport(int32_t renderWidth, int32_t renderHeight, int32_t windowWidth,
                                  int32_t windowHeight, float zoom, int32_t scrollX, int32_t scrollY,
                                  int32_t deviceWidth, int32_t deviceHeight)
{
    if (renderWidth == m_nRenderWidth && renderHeight == m_nRenderHeight && windowWidth == m_nWindowWidth &&
        windowHeight == m_nWindowHeight && zoom == m_fZoom && scrollX == m_nScrollX && scrollY == m_nScrollY &&
        deviceWidth == m_nDeviceWidth && deviceHeight == m_nDeviceHeight)
        return;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_nRenderWidth = renderWidth;
        m_nRenderHeight = renderHeight;
        m_nWindowWidth = windowWidth;
        m_nWindowHeight = windowHeight;
        m_fZoom = zoom;
        m_nScrollX = scrollX;
        m_nScrollY = scrollY;
        m_nDeviceWidth = deviceWidth;
        m_nDeviceHeight = deviceHeight;
    }
    applyMetrics();
    // Only resizes a surface there is: the first one is made by the first paint, with its context's
    // device (a context remembered from an earlier call may be gone).
    ensureSurfaces(nullptr);
}

void ChromiumWebView::ensureSurfaces(PaintCtx* ctx)
{
    std::lock_guard<std::mutex> hold(m_paintMutex);
    if (m_nRenderWidth <= 0 || m_nRenderHeight <= 0)
        return;
    if (m_pSurface) {
        if (m_pSurface->getWidth() != m_nRenderWidth || m_pSurface->getHeight() != m_nRenderHeight)
            m_pSurface->resize(m_nRenderWidth, m_nRenderHeight);
    } else if (ctx && ctx->getDevice()) {
        // Frames are always software here (screencast pixels): the GPU-buffer surfaces are not used.
        m_pSurface = std::make_unique<HTMLSurface>(ctx->getDevice(), SurfaceARGB, m_nRenderWidth, m_nRenderHeight);
    } else {
        return;
    }
    if (!m_vFrame.empty() && m_nFrameWidth == m_nRenderWidth && m_nFrameHeight == m_nRenderHeight)
        m_pSurface->updateRect(m_vFrame.data(), m_nFrameWidth * 4);
    if (!m_pPopupSurface && ctx && ctx->getDevice()) {
        m_pPopupSurface = std::make_unique<HTMLSurface>(ctx->getDevice(), SurfaceARGB, m_nPopupWidth,
                                                        m_nPopupHeight);
        if (m_bPopupPainted && m_vPopupFrame.size() == static_cast<size_t>(m_nPopupWidth) * m_nPopupHeight * 4)
            m_pPopupSurface->updateRect(m_vPopupFrame.data(), m_nPopupWidth * 4);
    }
}

void ChromiumWebView::popupShow(bool show)
{
    QOVLOG_DEBUG(gs_pWebKitLogger, "Popup show: %s", show ? "true" : "false");
    std::lock_guard<std::mutex> hold(m_paintMutex);
    if (show == m_bPopupVisible)
        return;
    m_bPopupVisible = show;
    if (!show) {
        // The next popup starts empty.
        m_bNewFrame = true;
        m_bPopupPainted = false;
        m_vPopupFrame.clear();
    } else if (m_bPopupPainted) {
        m_bNewFrame = true;
    }
}

void ChromiumWebView::popupSize(int32_t x, int32_t y, int32_t width, int32_t height)
{
    QOVLOG_DEBUG(gs_pWebKitLogger, "Popup move/resize: x=%d, y=%d, w=%d, h=%d", x, y, width, height);
    float zoom;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        zoom = m_fZoom > 0 ? m_fZoom : 1;
    }
    const auto device = [zoom](int32_t v) { return static_cast<int32_t>(std::ceil(static_cast<float>(v) * zoom)); };
    const int32_t dx = device(x), dy = device(y), dw = device(width), dh = device(height);
    if (dw <= 0 || dh <= 0 || dw > chromium::kMaxFrameSide || dh > chromium::kMaxFrameSide ||
        static_cast<int64_t>(dw) * dh > chromium::kMaxFramePixels) {
        QOVLOG_WARN(gs_pWebKitLogger, "Popup size refused: %dx%d", dw, dh);
        return;
    }
    std::lock_guard<std::mutex> hold(m_paintMutex);
    const bool shownFrame = m_bPopupVisible && m_bPopupPainted;
    if (dw != m_nPopupWidth || dh != m_nPopupHeight) {
        m_nPopupWidth = dw;
        m_nPopupHeight = dh;
        if (m_pPopupSurface)
            m_pPopupSurface->resize(dw, dh);
        // The pixels of the old size are not this popup's any more.
        m_vPopupFrame.clear();
        if (shownFrame)
            m_bNewFrame = true;
    }
    if (dx != m_nPopupX || dy != m_nPopupY) {
        m_nPopupX = dx;
        m_nPopupY = dy;
        if (shownFrame)
            m_bNewFrame = true;
    }
}

bool ChromiumWebView::popupFits(double width, double height)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return width <= std::max(m_nWindowWidth, m_nDeviceWidth) && height <= std::max(m_nWindowHeight, m_nDeviceHeight);
}

void ChromiumWebView::takePopupFrame(int width, int height, std::vector<unsigned char>&& pixels)
{
    std::lock_guard<std::mutex> hold(m_paintMutex);
    if (width != m_nPopupWidth || height != m_nPopupHeight ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        QOVLOG_WARN(gs_pWebKitLogger, "Paint %s invalid: frame %dx%d, surface %dx%d", "popup", width, height,
                    m_nPopupWidth, m_nPopupHeight);
        return;
    }
    QOVLOG_TRACE(gs_pWebKitLogger, "Paint %s", "popup");
    m_vPopupFrame = std::move(pixels);
    if (m_pPopupSurface)
        m_pPopupSurface->updateRect(m_vPopupFrame.data(), width * 4);
    m_bPopupPainted = true;
    m_bNewFrame = true;
}

double ChromiumWebView::lastFrameAgeMs()
{
    std::lock_guard<std::mutex> hold(m_paintMutex);
    return m_dFrameAgeMs;
}

void ChromiumWebView::takeFrame(int width, int height, std::vector<unsigned char>&& pixels, double ageMs, double madeAt)
{
    int renderWidth, renderHeight, windowWidth, windowHeight;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        renderWidth = m_nRenderWidth;
        renderHeight = m_nRenderHeight;
        windowWidth = m_nWindowWidth;
        windowHeight = m_nWindowHeight;
    }
    // The browser never sends more pixels than the page has: a page shown larger than its own
    // size (scale factor above 1) comes at its own size and is scaled up here. A page shown
    // smaller comes scaled to the screencast's bounds with one scale for both sides, which can
    // miss a side of the surface by a pixel or two.
    const bool pageSize = std::abs(width - windowWidth) <= 1 && std::abs(height - windowHeight) <= 1;
    const bool nearSurface = std::abs(width - renderWidth) <= 2 && std::abs(height - renderHeight) <= 2;
    if ((width != renderWidth || height != renderHeight) && (pageSize || nearSurface)) {
        chromium::DecodedFrame frame{width, height, std::move(pixels)};
        chromium::scaleFrame(frame, renderWidth, renderHeight);
        width = frame.width;
        height = frame.height;
        pixels = std::move(frame.pixels);
    }
    std::lock_guard<std::mutex> hold(m_paintMutex);
    // A frame the browser made before the page's document began, and delivered after its commit
    // (a loaded machine), shows the blank page it replaced: a flash before the page.
    if (m_bAwaitingPage || (madeAt > 0 && madeAt < m_dDocumentStart))
        return;
    // A frame of the size before a resize: the next one will fit. Checked before the first paint
    // made the surface too, so that such a frame is never the page's first.
    const int surfaceWidth = m_pSurface ? m_pSurface->getWidth() : renderWidth;
    const int surfaceHeight = m_pSurface ? m_pSurface->getHeight() : renderHeight;
    if ((m_pSurface || (renderWidth > 0 && renderHeight > 0)) && (width != surfaceWidth || height != surfaceHeight)) {
        QOVLOG_WARN(gs_pWebKitLogger, "Paint %s invalid: frame %dx%d, surface %dx%d", "main", width, height,
                    surfaceWidth, surfaceHeight);
        return;
    }
    m_dFrameAgeMs = ageMs;
    m_nFrameWidth = width;
    m_nFrameHeight = height;
    m_vFrame = std::move(pixels);
    if (m_pSurface) {
        QOVLOG_TRACE(gs_pWebKitLogger, "Paint %s", "main");
        m_pSurface->updateRect(m_vFrame.data(), width * 4);
    }
    m_bNewFrame = true;
}

int32_t ChromiumWebView::pollStatus(TextInputMode& mode)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    mode = m_eTextInputMode;
    std::lock_guard<std::mutex> paint(m_paintMutex);
    if (m_bNewFrame.exchange(false)) {
        if (m_eState == Open) {
            m_eState = Shown;
            return StatusFirstFrame;
        }
        return StatusNewFrame;
    }
    return m_eState == Shown ? StatusUnchanged : StatusNothing;
}

std::string ChromiumWebView::sessionId()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_strSessionId;
}

bool ChromiumWebView::copyFrame(int& width, int& height, std::vector<unsigned char>& pixels)
{
    std::lock_guard<std::mutex> hold(m_paintMutex);
    if (m_vFrame.empty())
        return false;
    width = m_nFrameWidth;
    height = m_nFrameHeight;
    pixels = m_vFrame;
    return true;
}

std::shared_ptr<WebView> ChromiumWebView::still()
{
    std::lock_guard<std::mutex> hold(m_paintMutex);
    // Only a frame of the size the view paints at: the page as it was last on screen.
    if (m_vFrame.empty() || m_nFrameWidth != m_nRenderWidth || m_nFrameHeight != m_nRenderHeight)
        return nullptr;
    return std::make_shared<StillWebView>(m_nFrameWidth, m_nFrameHeight, m_vFrame, m_bAlpha);
}

bool ChromiumWebView::waitShown(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        TextInputMode mode;
        const int32_t status = pollStatus(mode);
        if (status == StatusFirstFrame || status == StatusUnchanged || status == StatusNewFrame)
            return true;
        if (state() == None)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void ChromiumWebView::resetTextInputMode()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_eTextInputMode = TextInputNone;
}

bool ChromiumWebView::drawsFast(int32_t width, int32_t height)
{
    return std::abs(width - m_nRenderWidth) <= 1 && std::abs(height - m_nRenderHeight) <= 1;
}

void ChromiumWebView::render(PaintCtx* ctx, const Matrix& transform, float opacity, const vector<Region>& clips,
                             float audioLevel)
{
    if (!ctx)
        return;
    if (m_pEngine)
        m_pEngine->noteAudio(this, ctx->getAudioContext(), audioLevel);
    ensureSurfaces(ctx);
    Surface::Ptr surface, popup;
    Region popupArea;
    {
        std::lock_guard<std::mutex> hold(m_paintMutex);
        if (m_pSurface)
            surface = m_pSurface->getSurface(ctx->getBackend());
        if (m_bPopupVisible && m_bPopupPainted && m_pPopupSurface) {
            popup = m_pPopupSurface->getSurface(ctx->getBackend());
            popupArea = Region{m_nPopupX, m_nPopupY, m_nPopupX + m_pPopupSurface->getWidth(),
                               m_nPopupY + m_pPopupSurface->getHeight()};
        }
    }
    if (!surface || m_nRenderWidth <= 0 || m_nRenderHeight <= 0)
        return;
    float x0, y0, x1, y1;
    transform.boundingBoxOfRect(0, 0, static_cast<float>(m_nRenderWidth), static_cast<float>(m_nRenderHeight), &x0, &y0,
                                &x1, &y1);
    const Region source{0, 0, m_nRenderWidth, m_nRenderHeight};
    const Region box{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), static_cast<int>(std::ceil(x1)),
                     static_cast<int>(std::ceil(y1))};
    const bool axisAligned = (transform.a == 0 && transform.d == 0) || (transform.b == 0 && transform.c == 0);
    // The page at full opacity (the opaque copy when it can be), then the popup over it.
    const auto paintOpaque = [&](PaintCtx* into, const vector<Region>& within) {
        if (!m_bAlpha && axisAligned)
            into->fillOpaqueSurfaceVirtual(static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)),
                                           static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1)),
                                           surface, source, transform, within, "HTML5");
        else
            into->fillSurfaceVirtual(box.x0, box.y0, box.x1, box.y1, surface, source, transform, ColorSpec(), 1,
                                     within, "HTML5", nullptr);
        if (!popup)
            return;
        float px0, py0, px1, py1;
        transform.boundingBoxOfRect(static_cast<float>(popupArea.x0), static_cast<float>(popupArea.y0),
                                    static_cast<float>(popupArea.x1), static_cast<float>(popupArea.y1), &px0, &py0,
                                    &px1, &py1);
        into->fillSurfaceVirtual(static_cast<int>(std::floor(px0)), static_cast<int>(std::floor(py0)),
                                 static_cast<int>(std::ceil(px1)), static_cast<int>(std::ceil(py1)), popup, popupArea,
                                 transform, ColorSpec(), 1, within, "HTML5 Popup", nullptr);
    };
    if (opacity >= 1) {
        paintOpaque(ctx, clips);
        return;
    }
    if (popup) {
        // The page and its popup fade as one picture: where they overlap the page does not show
        // through. Only the part the clip lets through is made.
        const Region area = box.intersect(ctx->getClipRect(clips));
        if (area.isEmpty())
            return;
        std::unique_ptr<PaintCtx> layer(
            ctx->createSimilar(PaintCtx::UsageScene, area.width(), area.height(), SurfaceARGB, area.x0, area.y0));
        if (layer) {
            paintOpaque(layer.get(), vector<Region>());
            layer->flushSimple();
            ctx->paintSimilar(layer.get(), SurfaceARGB, area, nullptr, opacity, clips);
            return;
        }
    }
    ctx->fillSurfaceVirtual(box.x0, box.y0, box.x1, box.y1, surface, source, transform, ColorSpec(),
                            std::max(opacity, 0.0f), clips, "HTML5", nullptr);
}

void ChromiumWebView::clearAllCache(PaintCtx* ctx)
{
    {
        std::lock_guard<std::mutex> hold(m_paintMutex);
        if (m_pSurface)
            m_pSurface->clearAllCache(ctx);
        if (m_pPopupSurface)
            m_pPopupSurface->clearAllCache(ctx);
    }
    m_bNewFrame = true;
}

void ChromiumWebView::sendInput(const std::string& method, JSON::Ptr params)
{
    std::string session;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        session = m_strSessionId;
    }
    std::shared_ptr<devtools::Client> c = m_pEngine ? m_pEngine->client() : nullptr;
    if (c && !session.empty())
        c->send(method, std::move(params), session);
}

void ChromiumWebView::sendMouse(const char* type, int32_t x, int32_t y, const char* button, int32_t modifiers,
                                int32_t clicks, double deltaX, double deltaY)
{
    JSON::Ptr p = object();
    p->setString("type", type);
    p->set("x", num(chromium::pagePixel(x, m_fZoom)));
    p->set("y", num(chromium::pagePixel(y, m_fZoom)));
    p->set("modifiers", num(chromium::browserModifiers(modifiers)));
    p->set("buttons", num(chromium::browserButtons(modifiers)));
    p->setString("button", button);
    if (clicks)
        p->set("clickCount", num(clicks));
    if (deltaX != 0 || deltaY != 0 || std::string(type) == "mouseWheel") {
        p->set("deltaX", num(deltaX));
        p->set("deltaY", num(deltaY));
    }
    sendInput("Input.dispatchMouseEvent", std::move(p));
}

namespace {

const char* buttonName(EventTrigger::Button button)
{
    switch (static_cast<int>(button)) {
    case 1:
        return "middle";
    case 2:
        return "right";
    default:
        return "left";
    }
}

} // namespace

void ChromiumWebView::mouseClick(int32_t, int32_t, EventTrigger::Button, int32_t)
{
    // The browser makes clicks from the down and up events.
}

void ChromiumWebView::mouseDown(int32_t x, int32_t y, EventTrigger::Button button, int32_t modifiers)
{
    sendMouse("mousePressed", x, y, buttonName(button), modifiers, 1);
}

void ChromiumWebView::mouseUp(int32_t x, int32_t y, EventTrigger::Button button, int32_t modifiers)
{
    sendMouse("mouseReleased", x, y, buttonName(button), modifiers, 1);
}

void ChromiumWebView::mouseMove(int32_t x, int32_t y, int32_t modifiers)
{
    sendMouse("mouseMoved", x, y, "none", modifiers, 0);
}

void ChromiumWebView::mouseWheel(int32_t x, int32_t y, int32_t deltaY, int32_t deltaX, int32_t modifiers)
{
    // A positive step scrolls up (towards the top), as with a wheel turned away from the user;
    // the browser's positive delta scrolls down.
    sendMouse("mouseWheel", x, y, "none", modifiers, 0, -30.0 * deltaX, -30.0 * deltaY);
}

void ChromiumWebView::mouseOut()
{
    // A point outside the page ends the hover, as leaving the view does.
    JSON::Ptr p = object();
    p->setString("type", "mouseMoved");
    p->set("x", num(-1));
    p->set("y", num(-1));
    p->set("modifiers", num(0));
    sendInput("Input.dispatchMouseEvent", std::move(p));
}

namespace {

JSON::Ptr keyEvent(const char* type, int32_t windowsKey, int32_t nativeKey, int32_t modifiers, bool system)
{
    JSON::Ptr p = JSON::Object();
    p->setString("type", type);
    p->set("modifiers", JSON::Number(chromium::browserModifiers(modifiers)));
    p->set("windowsVirtualKeyCode", JSON::Number(windowsKey));
    p->set("nativeVirtualKeyCode", JSON::Number(nativeKey));
    p->set("isSystemKey", JSON::Boolean(system));
    // Without its name the browser sees a key that types nothing as "Unidentified": pages, and
    // its own open lists, miss Escape, Enter and the arrows.
    const std::string name = chromium::namedKey(windowsKey);
    if (!name.empty())
        p->setString("key", name);
    if (int32_t location = chromium::keyLocation(modifiers))
        p->set("location", JSON::Number(location));
    return p;
}

std::string utf8Of(uint32_t c)
{
    std::string one;
    if (c < 0x80)
        one.push_back(static_cast<char>(c));
    else if (c < 0x800)
        one = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
        one = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    else
        one = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    return one;
}

} // namespace

void ChromiumWebView::keyDown(int32_t keyIdentifier, int32_t keyCode, int32_t modifiers)
{
    const int32_t windowsKey = windowsKeyFromKeyIdentifier(keyIdentifier, modifiers);
    if (windowsKey == 0)
        return;
    m_nLastNativeKey = keyCode;
    m_nLastWindowsKey = windowsKey;
    sendInput("Input.dispatchKeyEvent", keyEvent("rawKeyDown", windowsKey, keyCode, modifiers, (modifiers & 0x4) != 0));
    mirrorPopupKey(windowsKey);
    if (uint32_t ch = chromium::controlCharacter(keyIdentifier, windowsKey, modifiers)) {
        JSON::Ptr p = keyEvent("char", windowsKey, keyCode, modifiers, false);
        p->setString("text", utf8Of(ch));
        p->setString("unmodifiedText", utf8Of(ch));
        sendInput("Input.dispatchKeyEvent", std::move(p));
    }
}

void ChromiumWebView::mirrorPopupKey(int32_t windowsKey)
{
    {
        std::lock_guard<std::mutex> hold(m_paintMutex);
        if (!m_bPopupVisible)
            return;
    }
    const std::string name = chromium::namedKey(windowsKey);
    if (name != "ArrowDown" && name != "ArrowUp" && name != "Home" && name != "End" && name != "PageDown" &&
        name != "PageUp")
        return;
    // The main frame's main world, after the key in the session's order.
    JSON::Ptr p = JSON::Object();
    p->setString("expression", "globalThis.__qovPopupKey && globalThis.__qovPopupKey('" + name + "')");
    sendInput("Runtime.evaluate", std::move(p));
}

void ChromiumWebView::keyUp(int32_t keyIdentifier, int32_t keyCode, int32_t modifiers)
{
    const int32_t windowsKey = windowsKeyFromKeyIdentifier(keyIdentifier, modifiers);
    if (windowsKey == 0)
        return;
    sendInput("Input.dispatchKeyEvent", keyEvent("keyUp", windowsKey, keyCode, modifiers, (modifiers & 0x4) != 0));
}

void ChromiumWebView::keyPress(const std::string& text, int32_t modifiers)
{
    // At most four characters a call; the browser's text field also carries those above U+FFFF.
    const char* in = text.c_str();
    unsigned int chars[4];
    int n = utf8ToUCS4MaxZ(in, chars, 4);
    for (int i = 0; i < n; ++i) {
        if (chars[i] > 0x10FFFE)
            continue;
        const std::string one = utf8Of(chars[i]);
        JSON::Ptr p = keyEvent("char", m_nLastWindowsKey, m_nLastNativeKey, modifiers, false);
        p->setString("key", one);
        p->setString("text", one);
        p->setString("unmodifiedText", one);
        sendInput("Input.dispatchKeyEvent", std::move(p));
    }
}

void ChromiumWebView::focusIn()
{
    JSON::Ptr p = object();
    p->set("enabled", JSON::Boolean(true));
    sendInput("Emulation.setFocusEmulationEnabled", std::move(p));
}

void ChromiumWebView::focusOut()
{
    JSON::Ptr p = object();
    p->set("enabled", JSON::Boolean(false));
    sendInput("Emulation.setFocusEmulationEnabled", std::move(p));
}

void ChromiumWebView::touchFrame(const std::vector<TouchSlot>& slots, int32_t modifiers)
{
    // The browser takes the whole set of points down with each event and works out which one
    // changed; an end or a cancel carries none.
    for (const TouchSlot& slot : slots) {
        std::string type = chromium::touchType(slot.state);
        if (type.empty())
            continue;
        if (type == "touchEnd" || type == "touchCancel") {
            m_mapTouches.erase(slot.id);
            if (!m_mapTouches.empty())
                type = "touchMove";
        } else {
            m_mapTouches[slot.id] = slot;
        }
        JSON::Ptr points = JSON::Array();
        if (type != "touchEnd" && type != "touchCancel")
            for (const auto& [id, t] : m_mapTouches) {
                JSON::Ptr point = object();
                const float zoom = m_fZoom > 0 ? m_fZoom : 1;
                point->set("x", num(t.x / zoom));
                point->set("y", num(t.y / zoom));
                point->set("id", num(id));
                points->push(std::move(point));
            }
        JSON::Ptr p = object();
        p->setString("type", type);
        p->set("touchPoints", std::move(points));
        p->set("modifiers", num(chromium::browserModifiers(modifiers)));
        sendInput("Input.dispatchTouchEvent", std::move(p));
    }
}

void ChromiumWebView::sendToBridge(const char* name, JSON::Ptr args)
{
    // Only the granted page's main world hears the player; nothing goes elsewhere.
    int64_t context;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        context = m_oGrantedOrigin.getScheme().empty() ? -1 : m_nBridgeContext;
    }
    if (context < 0)
        return;
    std::string text = "globalThis.__qovBridge && globalThis.__qovBridge.receive(\"";
    text += name;
    text += "\", ";
    args->stringify(text, -1);
    text += ")";
    JSON::Ptr p = object();
    p->setString("expression", text);
    p->set("contextId", num(static_cast<double>(context)));
    sendInput("Runtime.evaluate", std::move(p));
}

void ChromiumWebView::updateSharedVariable(const std::string& name, const std::string& value, int64_t time)
{
    JSON::Ptr args = JSON::Array();
    args->push(JSON::String(name));
    args->push(JSON::String(value));
    args->push(JSON::Number(static_cast<double>(time)));
    sendToBridge("update", std::move(args));
}

void ChromiumWebView::onReadCOM(int32_t port, const std::string& bytes)
{
    // Each byte one UTF-16 code unit of the same value.
    std::string units;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            units.push_back(static_cast<char>(b));
        } else {
            units.push_back(static_cast<char>(0xC0 | (b >> 6)));
            units.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    JSON::Ptr args = JSON::Array();
    args->push(JSON::Number(port));
    args->push(JSON::String(units));
    sendToBridge("com", std::move(args));
}

} // namespace svg
