/*
 * Shares the state of several timestamp loops between players through one JSON value, and settles
 * which player owns that value. checkMasterSlave() drives it: it binds the client, drains the
 * updates through readValue(), which picks the mode from owner and lease, and then claims or
 * renews through masterUpdate(). Claiming does not make a player master; that happens when a value
 * carrying its own screen identifier is read back. The last text read or written is kept as the
 * expected value of the next write, so both paths must maintain it.
 */
#include "device/svglib/streaming/SharedPLLVariable.h"

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/streaming/SharedPLL.h"
#include "utils/JSON.h"
#include "utils/qovlog.h"

#include <cmath>

namespace svg {

namespace {

const qovlog::LoggerPtr& mediaLog()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MEDIA));
    return s_log;
}

// No owner and no expiry: readValue() finds no valid lease in it and goes standalone.
std::string releasedValue()
{
    JSON::Ptr o = JSON::Object();
    o->set("expires", JSON::Null());
    o->set("owner", JSON::Null());
    std::string text;
    o->stringify(text, -1);
    return text;
}

// A member that is present and neither null, false, zero nor empty.
bool truthy(const JSON* v)
{
    return v != nullptr && static_cast<bool>(*v);
}

} // namespace

SharedPLLVariable::SharedPLLVariable(TopLevel* root, const std::string& name) : m_pTopLevel(root), m_strVarName(name)
{
}

SharedPLLVariable::~SharedPLLVariable()
{
    // Only a master gives the variable up, and it names the last known text as the expected one.
    // The client must still exist here, so it is reset afterwards.
    if (m_mode == MODE_MASTER && m_pClient && !m_strLastValue.empty())
        m_pClient->compareUpdate(m_varName, m_strLastValue, releasedValue(), stampUs());
    m_pClient.reset();
}

const char* SharedPLLVariable::modeName(Mode mode)
{
    switch (mode) {
    case MODE_MASTER:
        return "master";
    case MODE_SLAVE:
        return "slave";
    case MODE_STANDALONE:
        break;
    }
    return "standalone";
}

void SharedPLLVariable::add(SharedPLL* pll)
{
    m_plls.insert(pll);
}

void SharedPLLVariable::remove(SharedPLL* pll)
{
    m_plls.erase(pll);
}

int64_t SharedPLLVariable::nowNs() const
{
    return m_pTopLevel ? m_pTopLevel->networkClock().count() : 0;
}

int64_t SharedPLLVariable::nowMs() const
{
    return nowNs() / 1000000;
}

int64_t SharedPLLVariable::stampUs() const
{
    // 0 asks the client to stamp the service's own clock.
    const int64_t ns = nowNs();
    return ns > 0 ? ns / 1000 : 0;
}

void SharedPLLVariable::setMode(Mode mode, const std::string& owner, double expires)
{
    const bool changed = mode != m_mode;
    const bool renewed = mode == MODE_MASTER && m_mode == MODE_MASTER && expires != m_dExpires;
    m_mode = mode;
    if (mode == MODE_MASTER)
        m_dExpires = expires;
    if (!changed && !renewed)
        return;
    const double left = (expires - static_cast<double>(nowMs())) * 0.001;
    if (mode == MODE_STANDALONE || !(left > 0))
        QOVLOG_INFO(mediaLog(), "shared PLL '%s': %s, owner %s, expired", m_strVarName.c_str(), modeName(mode),
                    owner.empty() ? "null" : owner.c_str());
    else
        QOVLOG_INFO(mediaLog(), "shared PLL '%s': %s, owner %s, valid %lld s", m_strVarName.c_str(), modeName(mode),
                    owner.c_str(), static_cast<long long>(std::floor(left)));
}

void SharedPLLVariable::readValue(const std::string& value)
{
    // Stored before parsing, so that even text that is no valid JSON becomes the expected value of
    // the next write.
    m_strLastValue = value;
    QOVLOG_DEBUG(mediaLog(), "shared PLL '%s' value %s", m_strVarName.c_str(), value.c_str());
    JSON::Ptr parsed = JSON::parse(value);
    if (!parsed || parsed->type != JSON::TypeObject) {
        parsed = JSON::Object();
        parsed->set("expires", JSON::Null());
        parsed->set("owner", JSON::Null());
    }
    const JSON* expires = parsed->get("expires");
    const double nowMsD = static_cast<double>(nowMs());
    const double expiresMs = truthy(expires) ? static_cast<double>(*expires) : 0.0;
    const bool valid = truthy(expires) && expiresMs > nowMsD;
    const JSON* owner = parsed->get("owner");
    const std::string ownerText = truthy(owner) && owner->type != JSON::TypeNull ? owner->toString() : std::string();

    // Ownership needs both an owner and a lease that ends in the future. Another player's
    // identifier makes this one a slave, its own makes it master, and anything else is standalone.
    if (valid && !ownerText.empty()) {
        if (ownerText != m_pTopLevel->screenId()) {
            m_dMasterLease = expiresMs;
            setMode(MODE_SLAVE, ownerText, expiresMs);
        } else {
            setMode(MODE_MASTER, ownerText, expiresMs);
        }
    } else {
        setMode(MODE_STANDALONE, ownerText, expiresMs);
    }

    // Rebuilt from each value read, so a loop the master no longer lists is forgotten.
    m_masterLoops.clear();
    if (m_mode == MODE_SLAVE) {
        // As masterUpdate() writes them, the owner and expires members are not objects, so they
        // are skipped here.
        for (const auto& [loopName, loop] : parsed->each()) {
            if (!loop || loop->type != JSON::TypeObject)
                continue;
            const JSON* off = loop->get("offset");
            const JSON* ppm = loop->get("ppm");
            if (!off || !ppm || off->type != JSON::TypeNumber || ppm->type != JSON::TypeNumber)
                continue;
            const double offD = *off;
            const double ppmD = *ppm;
            // The bounds lie just below 2^63 (about 9.22e18) and 2^31 (about 2.15e9), since
            // converting a double outside the integer's range is undefined.
            if (!std::isfinite(offD) || !std::isfinite(ppmD) || std::fabs(offD) >= 9.2e18 || std::fabs(ppmD) >= 2e9)
                continue; // no loop state a master can have
            const JSON* ts = loop->get("ts");
            double tsD = ts && ts->type == JSON::TypeNumber ? static_cast<double>(*ts) : 0.0;
            if (!std::isfinite(tsD) || std::fabs(tsD) >= 9.2e18)
                tsD = 0;
            const LoopState state{static_cast<int64_t>(offD), static_cast<int32_t>(ppmD), static_cast<int64_t>(tsD)};
            m_masterLoops[loopName] = state;
            // A loop without a timestamp of its own is passed over; the state kept in the map
            // reaches it later through followMaster().
            for (SharedPLL* pll : m_plls)
                if (pll->name == loopName && pll->fed())
                    pll->slaveUpdate(state.offset, state.ppm, state.ts);
        }
    } else if (m_mode == MODE_STANDALONE && !m_pTopLevel->screenId().empty()) {
        // Claims the free variable. The mode stays standalone until the claim is read back.
        masterUpdate();
    }
}

bool SharedPLLVariable::checkMasterSlave()
{
    if (!m_pClient) {
        SharedVar::Server* server = m_pTopLevel ? m_pTopLevel->sharedVarServer() : nullptr;
        if (m_strVarName.empty() || !server)
            return m_mode != MODE_SLAVE;
        m_pClient.reset(server->newClient());
        m_varName = server->splitName(m_strVarName);
        m_pClient->subscribe(m_varName);
        m_pClient->compareUpdate(m_varName, std::string(), releasedValue(), stampUs());
    }

    SharedVar::UpdateType type;
    int64_t ts;
    SharedVar::URI uri;
    std::string expected, value;
    while (m_pClient->read(type, ts, uri, expected, value)) {
        if (type != SharedVar::Value || !(uri == m_varName))
            continue;
        readValue(value);
    }

    // A master that died without releasing leaves a lease nobody renews: once it has run out,
    // the value counts as released and this player claims it.
    if (m_mode == MODE_SLAVE && m_dMasterLease <= static_cast<double>(nowMs())) {
        // The mode has to change first, because masterUpdate() returns at once for a slave.
        setMode(MODE_STANDALONE, std::string(), m_dMasterLease);
        if (!m_pTopLevel->screenId().empty())
            masterUpdate();
    }

    if (m_mode == MODE_MASTER) {
        const int64_t now = nowMs();
        // Renewal starts 60000 ms before the end: a lease of 600000 ms taken at time 0 is renewed
        // from 540000 on. m_dExpires moves only when the new value is read back. With no clock the
        // threshold is 0, which a valid expiry exceeds.
        const double renewAt = now > 0 ? static_cast<double>(now + kRenewBeforeMs) : 0.0;
        if (m_dExpires <= renewAt)
            masterUpdate();
    }
    return m_mode != MODE_SLAVE;
}

void SharedPLLVariable::followMaster(SharedPLL* pll)
{
    if (m_mode != MODE_SLAVE)
        return;
    auto it = m_masterLoops.find(pll->name);
    if (it != m_masterLoops.end())
        pll->slaveUpdate(it->second.offset, it->second.ppm, it->second.ts);
}

void SharedPLLVariable::masterUpdate()
{
    if (!m_pClient)
        return;
    const std::string& id = m_pTopLevel->screenId();
    if (id.empty() || m_mode == MODE_SLAVE)
        return;
    JSON::Ptr o = JSON::Object();
    o->set("owner", JSON::String(id));
    const int64_t ns = nowNs();
    // Adds the lease in 128 bits so that the sum cannot overflow, then converts to milliseconds:
    // 5000000000 ns gives 605000. Without a clock the expiry is 0, which readValue() takes as no
    // lease.
    const int64_t expires = ns > 0 ? static_cast<int64_t>((static_cast<__int128>(ns) + kLeaseMs * 1000000) / 1000000)
                                   : 0;
    o->set("expires", JSON::Number(static_cast<double>(expires)));
    // One loop that has not been fed holds back the state of all of them; the ownership is
    // published regardless.
    bool allFed = true;
    for (const SharedPLL* pll : m_plls)
        allFed = allFed && pll->fed();
    if (allFed) {
        for (const SharedPLL* pll : m_plls) {
            JSON::Ptr loop = JSON::Object();
            loop->set("ppm", JSON::Number(pll->ppmInt));
            loop->set("offset", JSON::Number(static_cast<double>(pll->offset)));
            loop->set("ts", JSON::Number(static_cast<double>(pll->lastSource)));
            o->set(pll->name, std::move(loop));
        }
    }
    std::string text;
    o->stringify(text, -1);
    m_pClient->compareUpdate(m_varName, m_strLastValue, text, stampUs());
    m_strLastValue = std::move(text);
}

} // namespace svg
