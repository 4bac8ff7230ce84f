// The document side of the shared-variable service: the container's client, the event channel,
// the update triggers and the web watches.
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SharedVarTrigger.h"

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarEvent.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/ScriptRef.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/Triggers.h"
#include "device/svglib/web/WebView.h"

namespace svg {

// These hooks stay null until other code sets them, so each call in this file tests its pointer
// first and does nothing without it.
void (*Container::ms_pfnDeliverSharedVariable)(Container*, const SharedVar::URI&, int64_t, const std::string&,
                                               const ClockValue&) = nullptr;
void (*Container::ms_pfnCancelSharedVariables)(Container*, JSContext*) = nullptr;
void (*Container::ms_pfnSharedVarHook)(TopLevel*, bool, const std::string&) = nullptr;

namespace {

void sharedVarHook(TopLevel* root, bool subscribed, const SharedVar::URI& uri)
{
    if (root && Container::ms_pfnSharedVarHook)
        Container::ms_pfnSharedVarHook(root, subscribed, uri.getString());
}

} // namespace

// Makes the client on first use and then returns the same one. The result is null while there is
// no top level or no server, so callers test it; a later call tries again.
SharedVar::Client* Container::getSharedVarClient()
{
    if (!m_pSharedVarClient && m_pTopLevel && m_pTopLevel->sharedVarServer())
        m_pSharedVarClient = m_pTopLevel->sharedVarServer()->newClient();
    return m_pSharedVarClient;
}

void Container::autoSharedVarClient()
{
    if (SharedVar::Client* client = getSharedVarClient())
        client->subscribe(SharedVar::URI::local(SharedVar::kEventsName));
}

// Drains the client's queue and turns each usable update into an item on the wall-clock timeline;
// nothing is delivered here. The result is true once anything was read, even if every entry was
// then skipped. No client is created for the purpose.
bool Container::readSharedVariables()
{
    if (!m_pSharedVarClient)
        return false;
    bool any = false;
    SharedVar::UpdateType type;
    // Microseconds, while the timeline counts nanoseconds, hence the factor of 1000 when
    // scheduling: 1500 becomes 1500000.
    int64_t ts = 0;
    SharedVar::URI uri;
    std::string expected;
    std::string value;
    while (m_pSharedVarClient->read(type, ts, uri, expected, value)) {
        any = true;
        Timed* item = nullptr;
        if (type == SharedVar::Value || type == SharedVar::CompareUpdate) {
            item = new SharedVarTrigger(ts, uri, value);
        } else if (type == SharedVar::Event) {
            std::shared_ptr<EventTrigger> trigger = SharedVar::parseEvent(uri.name, value, ts);
            // Text that does not parse as an event is dropped, and the loop goes on with the next
            // update. It takes no sequence number, so the numbers of accepted events have no gaps
            // from it.
            if (!trigger)
                continue;
            trigger->setSequence(++m_iSharedReportCount);
            item = new UITrigger(trigger);
        } else {
            continue;
        }
        // A timestamp of 0 or less would mean "now" to the scheduler; an update always has one.
        scheduleAtWallClock(UTCClockValue(ts * 1000), item);
    }
    return any;
}

// Sends an input event out through the server as text under a local name, the reverse of the
// parseEvent step in readSharedVariables.
void Container::writeSharedEvent(const EventTrigger& trigger)
{
    SharedVar::Server* server = m_pTopLevel ? m_pTopLevel->sharedVarServer() : nullptr;
    if (!server)
        return;
    std::string name;
    std::string text;
    int64_t ts = 0;
    SharedVar::formatEvent(trigger, name, text, ts);
    // An empty name after formatEvent means there is no variable to write to, so nothing is sent.
    if (name.empty())
        return;
    server->update(m_pSharedVarClient, nullptr, SharedVar::Event, ts, SharedVar::URI::local(name), text, false);
}

void Container::cancelSharedVariables(JSContext* cx)
{
    if (ms_pfnCancelSharedVariables)
        ms_pfnCancelSharedVariables(this, cx);
    m_iSharedVarListened = 0;
}

// Drops everything tied to the client: the client itself, the document's variable objects and the
// web watches. The pointer is nulled so that getSharedVarClient can make a new client later.
void Container::deleteSharedVarClient()
{
    delete m_pSharedVarClient;
    m_pSharedVarClient = nullptr;
    DebuggerHooks* hooks = m_pTopLevel ? m_pTopLevel->debugger() : nullptr;
    for (const auto& entry : m_mapSharedVariables) {
        if (hooks)
            sharedVarHook(m_pTopLevel, false, entry.first);
        // The map holds counted script references as raw pointers; clearing it alone would not
        // give them back.
        releaseScriptRef(entry.second);
    }
    m_mapSharedVariables.clear();
    m_iSharedVarListened = 0;
    // Only the web watches are guarded by this lock, so it is taken after the variable objects are
    // done.
    std::lock_guard<std::mutex> hold(m_oWatchLock);
    if (hooks)
        for (const auto& entry : m_mapWebWatches)
            sharedVarHook(m_pTopLevel, false, entry.first);
    m_mapWebWatches.clear();
}

// Registers a view under a variable and subscribes the client, creating it if needed. Nothing
// filters duplicates: the same view and name added twice is told twice of each update, and one
// removeWebWatch call takes both away.
void Container::addWebWatch(const SharedVar::URI& uri, WebView* view, const std::string& name)
{
    std::lock_guard<std::mutex> hold(m_oWatchLock);
    m_mapWebWatches[uri].push_back(WebWatch{view, name});
    if (SharedVar::Client* client = getSharedVarClient())
        if (client->subscribe(uri) && m_pTopLevel && m_pTopLevel->debugger())
            sharedVarHook(m_pTopLevel, true, uri);
}

void Container::removeWebWatches(WebView* view)
{
    std::lock_guard<std::mutex> hold(m_oWatchLock);
    for (auto it = m_mapWebWatches.begin(); it != m_mapWebWatches.end();) {
        std::vector<WebWatch>& watches = it->second;
        std::erase_if(watches, [view](const WebWatch& w) { return w.view == view; });
        // A variable without watches leaves the map. erase returns the next position, so the
        // iterator is advanced by hand only when the entry stays.
        if (watches.empty())
            it = m_mapWebWatches.erase(it);
        else
            ++it;
    }
}

// Removes one view's watch of one name. The client's subscription ends only when no view and no
// variable object of the document uses the variable any more.
void Container::removeWebWatch(const SharedVar::URI& uri, WebView* view, const std::string& name)
{
    std::lock_guard<std::mutex> hold(m_oWatchLock);
    auto it = m_mapWebWatches.find(uri);
    if (it == m_mapWebWatches.end())
        return;
    std::erase_if(it->second, [&](const WebWatch& w) { return w.view == view && w.name == name; });
    if (!it->second.empty())
        return;
    m_mapWebWatches.erase(it);
    // The document's own variable objects share the client's subscription.
    if (m_mapSharedVariables.count(uri))
        return;
    if (m_pSharedVarClient && m_pSharedVarClient->unsubscribe(uri) && m_pTopLevel && m_pTopLevel->debugger())
        sharedVarHook(m_pTopLevel, false, uri);
}

// Marks the view so that SharedVarTrigger::expire skips it. Since expire holds the same lock while
// it updates views, this call also waits for a delivery in progress: once it returns, that loop no
// longer calls into the view.
void Container::beginWebViewTeardown(WebView* view)
{
    std::lock_guard<std::mutex> hold(m_oWatchLock);
    m_setViewsTornDown.insert(view);
}

void Container::endWebViewTeardown(WebView* view)
{
    std::lock_guard<std::mutex> hold(m_oWatchLock);
    // The set is keyed by address, so a mark left behind would also silence a later view created
    // at the same address.
    m_setViewsTornDown.erase(view);
}

// Returns a copy, so the caller can walk it without the lock. The view pointers are not kept alive
// by it, and views marked for teardown are included.
std::vector<std::pair<WebView*, std::string>> Container::webWatchesOf(const SharedVar::URI& uri)
{
    std::vector<std::pair<WebView*, std::string>> out;
    std::lock_guard<std::mutex> hold(m_oWatchLock);
    auto it = m_mapWebWatches.find(uri);
    if (it != m_mapWebWatches.end())
        for (const WebWatch& w : it->second)
            out.emplace_back(w.view, w.name);
    return out;
}

int64_t SharedVarTrigger::expire(const ClockValue& now, Container* container, PaintCtx*)
{
    // The document comes first and without the lock, so its listeners may add or remove watches.
    // The lookup below happens afterwards and sees those changes for this same update.
    if (Container::ms_pfnDeliverSharedVariable)
        Container::ms_pfnDeliverSharedVariable(container, m_oURI, m_iTimestamp, m_strValue, now);
    // Held throughout the view updates. A std::mutex is not recursive, so updateSharedVariable
    // must not call back on this thread into a method that takes the same lock.
    std::lock_guard<std::mutex> hold(container->m_oWatchLock);
    auto it = container->m_mapWebWatches.find(m_oURI);
    if (it != container->m_mapWebWatches.end())
        for (const Container::WebWatch& w : it->second)
            if (!container->m_setViewsTornDown.count(w.view))
                w.view->updateSharedVariable(w.name, m_strValue, m_iTimestamp);
    return NONE;
}

bool SharedVarTrigger::isBefore(const Timed& other) const
{
    if (int c = compareDue(*this, other))
        return c < 0;
    const auto& o = static_cast<const SharedVarTrigger&>(other);
    if (m_iTimestamp != o.m_iTimestamp)
        return m_iTimestamp < o.m_iTimestamp;
    // The value plays no part: triggers with equal due time, timestamp and variable count as
    // equivalent in the timeline set.
    return m_oURI < o.m_oURI;
}

} // namespace svg
