// svg::TopLevel: the render log, auxiliary commands, report routing, subscriptions, the
// shared-variable store operations and the web stores.
#include "device/svglib/dom/TopLevel.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/internal/ContainerLog.h"
#include "device/svglib/webstorage/SQLite3WebStore.h"
#include "device/svglib/webstorage/StlWebStore.h"

namespace svg {

// Gathers what the documents produce (log entries, auxiliary commands, outgoing reports) in queues
// that other code empties, and routes incoming reports and storage changes to the containers that
// subscribed. It also answers shared-variable reads and writes from whichever web store is
// current, and creates the per-origin web stores on demand. The render log, the commands, the
// outgoing reports, the COM subscribers and the current store each have their own mutex. The HID
// and storage subscriber sets and the store maps have none, so their callers must already be
// serialized by the render lock.
void TopLevel::log(RenderLogEntry::Type type, const ClockValue& clock, const URI& uri, const std::string& text)
{
    // Alerts, script messages and aux commands are logged by their producers.
    if (type < 1 || type > 4) {
        const qovlog::LoggerPtr& logger = containerlog::content();
        // Types 12 to 16 go out at Debug and the rest that get here at Warn: 13 is Debug, 5 is
        // Warn. Types 1 to 4 skip this logger but still reach the render log below.
        qovlog::Level level = type >= 12 && type <= 16 ? qovlog::Level::Debug : qovlog::Level::Warn;
        if (qovlog::isEnabled(logger, level))
            qovlog::safeForcedLog(logger, level,
                                  std::to_string(type) + "\t" + uri.toUserString(false) + "\t" + text, __FILE__, __func__,
                                  __LINE__);
    }
    // Taken only after the text logger has finished, so slow log output does not block threads
    // that take or toggle the render log.
    std::lock_guard<std::mutex> hold(m_oRenderLogMutex);
    if (m_bRenderLogEnabled)
        m_vRenderLog.emplace_back(type, clock, uri, text);
}

void TopLevel::setLogEnabled(bool on)
{
    std::lock_guard<std::mutex> hold(m_oRenderLogMutex);
    // Turning the log off stops new entries only; those already gathered stay until takeRenderLog.
    m_bRenderLogEnabled = on;
}

bool TopLevel::logEnabled()
{
    std::lock_guard<std::mutex> hold(m_oRenderLogMutex);
    return m_bRenderLogEnabled;
}

std::vector<RenderLogEntry> TopLevel::takeRenderLog()
{
    std::lock_guard<std::mutex> hold(m_oRenderLogMutex);
    std::vector<RenderLogEntry> out;
    // Swapping with an empty vector keeps the lock time short and leaves the log empty, so each
    // entry is handed out once.
    out.swap(m_vRenderLog);
    return out;
}

void TopLevel::addAuxCommand(AuxCommandRecord record)
{
    std::lock_guard<std::mutex> hold(m_oAuxMutex);
    m_vAuxCommands.append(std::move(record));
}

void TopLevel::pushOutgoingReport(std::shared_ptr<OrderedReport> report)
{
    std::lock_guard<std::mutex> hold(m_oOutgoingMutex);
    m_dqOutgoing.push_back(std::move(report));
}

void TopLevel::postReport(const UTCClockValue& time, const std::shared_ptr<OrderedReport>& report)
{
    if (!report)
        return;
    // The casts below are unchecked: kind() must match the report's real class. Kinds not listed
    // are dropped.
    switch (report->kind()) {
    case OrderedReport::INPUT_EVENT:
        if (m_pTopContainer)
            m_pTopContainer->postUITrigger(time, std::static_pointer_cast<const EventTrigger>(report));
        break;
    case OrderedReport::HID_PLUGGED:
    case OrderedReport::HID_REMOVED:
    case OrderedReport::HID_INPUT:
    case OrderedReport::HID_FEATURE: {
        auto hid = std::static_pointer_cast<const HIDReport>(report);
        // A subscriber may unsubscribe while it takes the report.
        std::set<Container*> subscribers = m_setHIDSubscribers;
        // Walks the copy, since an erase during onHID could invalidate an iterator of the live
        // set. The live set is asked again before each call: if A's handler unsubscribes B, B is
        // skipped. A container added meanwhile waits for the next report.
        for (Container* c : subscribers)
            if (m_setHIDSubscribers.count(c))
                c->onHID(time, hid);
        break;
    }
    case OrderedReport::COM_RECEIVED: {
        auto com = std::static_pointer_cast<const COMReport>(report);
        // Held through every onCOM call, so an unsubscribe from another thread returns only once
        // the delivery is over. The mutex is not recursive: onCOM must not subscribe, unsubscribe
        // or call comSubscribed on this thread.
        std::lock_guard<std::mutex> hold(m_oCOMMutex);
        for (Container* c : m_setCOMSubscribers)
            c->onCOM(time, com);
        break;
    }
    default:
        break;
    }
}

void TopLevel::subscribeToCOMEvents(Container* container)
{
    std::lock_guard<std::mutex> hold(m_oCOMMutex);
    m_setCOMSubscribers.insert(container);
}

void TopLevel::unsubscribeToCOMEvents(Container* container)
{
    std::lock_guard<std::mutex> hold(m_oCOMMutex);
    m_setCOMSubscribers.erase(container);
}

bool TopLevel::comSubscribed(Container* c)
{
    std::lock_guard<std::mutex> hold(m_oCOMMutex);
    return m_setCOMSubscribers.count(c) != 0;
}

void TopLevel::subscribeToStorageEvents(const URI::Origin& origin, Container* container)
{
    m_mapStorageSubscribers[origin].insert(container);
}

void TopLevel::unsubscribeToStorageEvents(const URI::Origin& origin, Container* container)
{
    // Uses find, because operator[] would add an empty set for an origin nobody subscribed to.
    auto it = m_mapStorageSubscribers.find(origin);
    if (it != m_mapStorageSubscribers.end())
        it->second.erase(container);
}

bool TopLevel::storageSubscribed(const URI::Origin& origin, Container* c) const
{
    auto it = m_mapStorageSubscribers.find(origin);
    return it != m_mapStorageSubscribers.end() && it->second.count(c) != 0;
}

void TopLevel::dispatchStorageTrigger(const UTCClockValue& time, const URI::Origin& origin,
                                      const std::shared_ptr<StorageTriggerInfo>& info, Container* source)
{
    auto it = m_mapStorageSubscribers.find(origin);
    if (it == m_mapStorageSubscribers.end())
        return;
    // A copy, so handlers may change the subscriptions during the loop. The container given as
    // source is not told of its own change.
    std::set<Container*> subscribers = it->second;
    for (Container* c : subscribers)
        if (c != source)
            c->onStorage(time, info);
}

// --- store operations ---------------------------------------------------------------------

void TopLevel::notifyWebStorageHook(bool existed, const std::string& key, const std::string& oldValue,
                                    const std::string& newValue)
{
    if (m_pDebugger && ms_pfnWebStorageHook)
        ms_pfnWebStorageHook(m_pDebugger, existed, 1, key, oldValue, newValue, "Shared Variables Server");
}

bool TopLevel::getItem(const std::string& key, std::string& value, std::chrono::microseconds& duration)
{
    std::lock_guard<std::mutex> hold(m_oStoreMutex);
    if (!m_pCurrentStore)
        return false;
    return m_pCurrentStore->get(key, value, duration);
}

bool TopLevel::setItem(const std::string& key, const std::string& value, std::chrono::microseconds duration)
{
    std::lock_guard<std::mutex> hold(m_oStoreMutex);
    if (!m_pCurrentStore)
        return false;
    // Without a debugger nobody needs the old value, so the extra read is skipped.
    if (!m_pDebugger)
        return m_pCurrentStore->set(key, value, duration);
    std::string old;
    std::chrono::microseconds oldDuration{0};
    bool existed, ok;
    {
        // The store's own lock spans the read and the write, so the old value reported is the one
        // replaced. Lock order: m_oStoreMutex first, then the store.
        std::lock_guard<QOVMutex> store(*m_pCurrentStore);
        existed = m_pCurrentStore->get(key, old, oldDuration);
        ok = m_pCurrentStore->set(key, value, duration);
    }
    // The store's lock is released by now but m_oStoreMutex is still held, so the hook must not
    // call back into getItem, setItem or compareAndSetItem.
    notifyWebStorageHook(existed, key, old, value);
    return ok;
}

bool TopLevel::compareAndSetItem(const std::string& key, const std::string& expected, const std::string& value,
                                 std::chrono::microseconds duration, std::string& current,
                                 std::chrono::microseconds& currentDuration)
{
    current.clear();
    // A duration of -1 with an empty current means no value is reported, which tells a missing key
    // from one holding an empty string.
    currentDuration = std::chrono::microseconds(-1);
    std::lock_guard<std::mutex> hold(m_oStoreMutex);
    if (!m_pCurrentStore)
        return false;
    std::string old;
    std::chrono::microseconds oldDuration{0};
    bool existed, ok;
    {
        std::lock_guard<QOVMutex> store(*m_pCurrentStore);
        existed = m_pCurrentStore->get(key, old, oldDuration);
        // With "5" stored and "4" expected, nothing is written and the caller gets "5" with its
        // duration, ready for another try.
        if (existed && old != expected) {
            current = old;
            currentDuration = oldDuration;
            return false;
        }
        // An empty expected value also matches a missing key, so it can create one; expecting "4"
        // of a missing key fails with current left empty.
        if (!existed && !expected.empty())
            return false;
        ok = m_pCurrentStore->set(key, value, duration);
    }
    // The comparison held but the store refused the write, so the value still in place is
    // reported.
    if (!ok && existed) {
        current = old;
        currentDuration = oldDuration;
    }
    if (ok)
        notifyWebStorageHook(existed, key, old, value);
    return ok;
}

WebStore* TopLevel::getWebStore(const URI::Origin& origin, WebStorageArea area)
{
    auto& stores = area == WEBSTORAGE_LOCAL ? m_mapLocalStores : m_mapSessionStores;
    // A reference to the map's slot, null for a new origin, so the assignment below registers the
    // store. The map keeps ownership; the returned pointer is valid until resetWebStorage.
    WebStore*& store = stores[origin];
    if (!store) {
        if (area == WEBSTORAGE_LOCAL)
            store = new SQLite3WebStore(origin, WEBSTORAGE_LOCAL, WebStore::kQuota);
        else
            store = new StlWebStore(origin, WEBSTORAGE_SESSION, WebStore::kQuota);
    }
    return store;
}

void TopLevel::resetWebStorage()
{
    for (auto* stores : {&m_mapLocalStores, &m_mapSessionStores}) {
        for (auto& [origin, store] : *stores)
            delete store;
        stores->clear();
    }
}

} // namespace svg
