// svg::Container services: script timers, back links, hyperlink requests, auxiliary commands and
// the logging helpers.
#include "device/svglib/dom/Container.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/ScriptTimers.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/internal/ContainerLog.h"

#include <cctype>
#include <cstring>

namespace svg {

void (*Container::ms_pfnCallFunction)(JSContext*, Container*, ScriptRef*, ScriptRef*, const ClockValue&) = nullptr;
ScriptRef* (*Container::ms_pfnNewGlobal)(JSContext*, Container*) = nullptr;
void (*Container::ms_pfnFramePaintContext)(PaintCtx*) = nullptr;
void (*Container::ms_pfnGlobalClosed)(Container*, ScriptRef*) = nullptr;

namespace {

// The helper text of one authoring tool's element-deduplication script.
constexpr char kDedupHead[] = "\n    dedup_suffix = 1;\n\n    function dedup( root ) {";
static_assert(sizeof kDedupHead - 1 == 52);

} // namespace

JSContext* Container::getJSContext()
{
    if (!m_pTopLevel)
        return nullptr;
    JSContext* cx = m_pTopLevel->fullJSContext();
    if (!cx)
        return nullptr;
    if (!m_pGlobalObject) {
        ScriptRef* global = ms_pfnNewGlobal ? ms_pfnNewGlobal(cx, this) : nullptr;
        if (!global)
            return nullptr;
        resetScriptRef(m_pGlobalObject, global);
        if (EventTarget::ms_pfnRoot)
            EventTarget::ms_pfnRoot(cx, m_pGlobalObject, "SVGGlobal");
    }
    return cx;
}

ScriptRef* Container::setGlobalObject(ScriptRef* global)
{
    ScriptRef* old = m_pGlobalObject;
    holdScriptRef(old); // the caller's now
    resetScriptRef(m_pGlobalObject, global);
    releaseScriptRef(old); // still valid: the caller roots it or hands it back
    return old;
}

std::shared_ptr<CompiledScript> Container::compile(JSContext* cx, const std::string& source, const std::string& file,
                                                   int32_t line, bool uncached)
{
    noteCompiledSource(source);
    return m_pTopLevel ? m_pTopLevel->compile(cx, this, source, file, line, uncached) : nullptr;
}

bool Container::isTrusted() const
{
    if (m_pParent && !m_pParent->isTrusted())
        return false;
    if (!m_pResource)
        return false;
    const URI& uri = m_pResource->effectiveURI();
    std::string scheme = uri.getScheme();
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The device's storage and the player's own documents; a data: document is the player's
    // own at the top (the power-off document) and its parent's below.
    if (scheme == "file" || scheme == "qov" || scheme == "project" || scheme == "data")
        return true;
    return TopLevel::isTrustedOrigin(uri.getOrigin());
}

ScriptRef* Container::getWebStorageObject(int32_t area)
{
    ScriptRef*& slot = area == WEBSTORAGE_LOCAL ? m_pLocalStorage : m_pSessionStorage;
    if (slot)
        return slot;
    WebStore* store = getWebStore(area);
    if (!store || !ms_pfnNewStorageObject)
        return nullptr;
    resetScriptRef(slot, ms_pfnNewStorageObject(this, area, store));
    return slot;
}

void Container::clearWebStorageObject(int32_t area)
{
    resetScriptRef(area == WEBSTORAGE_LOCAL ? m_pLocalStorage : m_pSessionStorage, nullptr);
}

void Container::callScriptFunction(JSContext* cx, ScriptRef* function, const ClockValue& time)
{
    if (ms_pfnCallFunction)
        ms_pfnCallFunction(cx, this, function, m_pGlobalObject, time);
}

void Container::noteCompiledSource(const std::string& source)
{
    if (source.compare(0, sizeof kDedupHead - 1, kDedupHead) == 0)
        m_uDocumentFlags |= FLAG_DEDUP_SCRIPT;
}

int64_t Container::remainingUntil(int64_t due, const ClockValue& now) const
{
    if (!now.isResolved())
        return 0;
    int64_t wallClock = m_pTopLevel ? m_pTopLevel->wallClock().count() : 0;
    int64_t current = m_oCurrentTime.isResolved() ? m_oCurrentTime.ticks.count() : 0;
    // A timer's due time moves with a wall-clock step the timeline has not followed yet.
    const int64_t unfollowed = m_pTopLevel ? m_pTopLevel->wallClockSteps() - m_iWallClockSteps : 0;
    return due + unfollowed + current - wallClock - now.ticks.count();
}

namespace {

int64_t wallClockDue(int64_t delay, const ClockValue& now, const ClockValue& current, int64_t wallClock)
{
    int64_t due = wallClock;
    if (wallClock > 0 && now.ticks.count() + wallClock > 0) {
        int64_t cur = current.isResolved() ? current.ticks.count() : 0;
        int64_t t = delay + now.ticks.count() - cur + wallClock;
        if (t > 0)
            due = t;
    }
    return due;
}

} // namespace

int32_t Container::setTimeout(JSContext*, const ClockValue& now, int64_t delay, bool repeat, ScriptRef* callback)
{
    if (!now.isResolved() || delay < 0)
        return -1;
    int32_t id = 1;
    for (const auto& [used, timer] : m_mapTimeoutIds) {
        if (used != id)
            break;
        ++id;
    }
    auto* timer = new WindowTimer(delay, repeat, id, callback, this);
    int64_t wallClock = m_pTopLevel ? m_pTopLevel->wallClock().count() : 0;
    m_mapTimeoutIds[id] = timer;
    scheduleAt(m_setWallClockTimeline, wallClockDue(delay, now, m_oCurrentTime, wallClock), timer);
    return id;
}

void Container::clearTimeout(JSContext*, int32_t id)
{
    auto it = m_mapTimeoutIds.find(id);
    if (it == m_mapTimeoutIds.end())
        return;
    WindowTimer* timer = it->second;
    if (timer->running())
        timer->setRepeat(false);
    else
        cancel(m_setWallClockTimeline, timer);
}

void Container::forgetTimeout(int32_t id, WindowTimer* timer)
{
    auto it = m_mapTimeoutIds.find(id);
    if (it != m_mapTimeoutIds.end() && it->second == timer)
        m_mapTimeoutIds.erase(it);
}

void Container::startTimer(JSContext* cx, Timer* timer, const ClockValue& now, ScriptRef* object)
{
    if (!now.isResolved() || timer->m_iDelay < 0 || timer->m_bRunning)
        return;
    timer->m_bRunning = true;
    if (timer->m_bInCallback)
        return;
    int64_t wallClock = m_pTopLevel ? m_pTopLevel->wallClock().count() : 0;
    scheduleAt(m_setWallClockTimeline, wallClockDue(timer->m_iDelay, now, m_oCurrentTime, wallClock), timer);
    resetScriptRef(timer->m_pScriptObject, object);
    if (object && cx && EventTarget::ms_pfnRoot)
        EventTarget::ms_pfnRoot(cx, object, "Timer");
}

void Container::stopTimer(JSContext*, Timer* timer, const ClockValue& now)
{
    if (!timer->m_bRunning)
        return;
    timer->m_iDelay = now.isResolved() ? remainingUntil(timer->due(), now) : 0;
    if (timer->m_bInCallback)
        timer->m_bRunning = false;
    else
        cancel(m_setWallClockTimeline, timer);
}

// --- back links ---------------------------------------------------------------------------

void Container::addBackLink(const std::string& id, BackLink::Type type, Element* element)
{
    m_mapBackLinks[id].insert(BackLink{type, element});
}

void Container::removeBackLink(const std::string& id, BackLink::Type type, Element* element)
{
    auto it = m_mapBackLinks.find(id);
    if (it == m_mapBackLinks.end())
        return;
    it->second.erase(BackLink{type, element});
    if (it->second.empty())
        m_mapBackLinks.erase(it);
}

const std::set<Container::BackLink>* Container::backLinks(const std::string& id) const
{
    auto it = m_mapBackLinks.find(id);
    return it == m_mapBackLinks.end() ? nullptr : &it->second;
}

// --- hyperlinks and auxiliary commands ----------------------------------------------------

void Container::requestHyperlinkTo(const std::string& target, int64_t time)
{
    if (target.empty())
        return;
    if (!m_strHyperlinkTarget.empty() && m_iHyperlinkTime <= time)
        return;
    m_strHyperlinkTarget = target;
    m_iHyperlinkTime = time;
}

bool Container::getHyperlinkRequest(std::string& target, int64_t& time)
{
    if (m_strHyperlinkTarget.empty())
        return false;
    target = m_strHyperlinkTarget;
    time = m_iHyperlinkTime;
    m_strHyperlinkTarget.clear();
    m_iHyperlinkTime = 0;
    return true;
}

void Container::addAuxCommand(const ClockValue& time, const std::string& target, const std::string& command,
                              const std::vector<std::string>& arguments)
{
    if (!m_pTopLevel)
        return;
    m_pTopLevel->addAuxCommand(TopLevel::AuxCommandRecord{time, target, command, arguments});
    if (!m_pTopLevel->logEnabled() || !m_pResource)
        return;
    std::string text = target.empty() ? command : target + ":" + command;
    text += "(";
    for (size_t i = 0; i < arguments.size(); ++i)
        text += (i == 0 ? " " : ", ") + arguments[i];
    if (!arguments.empty())
        text += " ";
    text += ")";
    log(1, time, text);
}

// --- logging ------------------------------------------------------------------------------

void Container::log(RenderLogEntry::Type type, const ClockValue& time, const std::string& text)
{
    if (!m_pResource || !m_pTopLevel)
        return;
    m_pTopLevel->log(type, time, m_pResource->baseURI(), text);
}

void Container::jscriptAlert(const std::string& text)
{
    QOVLOG_WARN(containerlog::script(), "%s", text.c_str());
    log(2, m_oCurrentTime, text);
}

void Container::jscriptLog(int32_t level, const std::string& text)
{
    const qovlog::LoggerPtr& logger = containerlog::script();
    switch (level) {
    case 1:
        QOVLOG_DEBUG(logger, "%s", text.c_str());
        log(3, m_oCurrentTime, text);
        break;
    case 2:
        QOVLOG_INFO(logger, "%s", text.c_str());
        log(3, m_oCurrentTime, text);
        break;
    case 3:
        QOVLOG_WARN(logger, "%s", text.c_str());
        log(4, m_oCurrentTime, text);
        break;
    case 4:
    case 5:
        log(5, m_oCurrentTime, text);
        break;
    default:
        QOVLOG_TRACE(logger, "%s", text.c_str());
        log(3, m_oCurrentTime, text);
        break;
    }
}

WebStore* Container::getWebStore(int32_t area)
{
    if (!m_pResource || !m_pTopLevel)
        return nullptr;
    return m_pTopLevel->getWebStore(m_pResource->baseURI().getOrigin(), static_cast<WebStorageArea>(area));
}

namespace {
thread_local MediaAlertCapture* t_pAlertCapture = nullptr;
} // namespace

MediaAlertCapture::MediaAlertCapture(Container* container) : m_pContainer(container), m_pOuter(t_pAlertCapture)
{
    t_pAlertCapture = this;
}

MediaAlertCapture::~MediaAlertCapture()
{
    t_pAlertCapture = m_pOuter;
    for (const std::string& text : m_kept)
        mediaAlert(m_pContainer, text);
}

std::string MediaAlertCapture::take()
{
    std::string all;
    for (const auto& kept : m_kept)
        all += (all.empty() ? "" : "; ") + kept;
    m_kept.clear();
    return all;
}

bool MediaAlertCapture::keep(Container* container, const std::string& text)
{
    MediaAlertCapture* c = t_pAlertCapture;
    if (!c || container != c->m_pContainer || c->m_kept.size() >= kMaxKept)
        return false;
    c->m_kept.push_back(text);
    return true;
}

void mediaAlert(Container* container, const std::string& text)
{
    if (MediaAlertCapture::keep(container, text))
        return;
    if (container)
        container->log(8, container->currentTime(), text);
    else
        QOVLOG_WARN(containerlog::media(), "%s", text.c_str());
}

void networkAlert(Container* container, const std::string& text)
{
    if (container)
        container->log(10, container->currentTime(), text);
    else
        QOVLOG_WARN(ResAc::ms_pReadLogger, "%s", text.c_str());
}

void webkitAlert(Container* container, const std::string& text)
{
    if (container)
        container->log(11, container->currentTime(), text);
    else
        QOVLOG_WARN(containerlog::webkit(), "%s", text.c_str());
}

} // namespace svg
