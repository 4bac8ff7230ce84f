// The HDMI-CEC control thread: life cycle, the loop, the transmit queue, message actions,
// outputs and DPM.
#include "device/comportfsm/HdmiCec.h"

#include "device/comportfsm/internal/CecLog.h"

#include "device/svglib/paint/PaintDevice.h"
#include "utils/JSON.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <chrono>
#include <unistd.h>

namespace comport {

namespace {

const qovlog::LoggerPtr& log()
{
    return internal::cecLogger();
}

constexpr uint32_t kDefaultTimeoutMS = 1500;
constexpr int64_t kVSyncTakeNS = 30000000000LL;
constexpr int64_t kInfoRetryMS = 1000;

} // namespace

HdmiCec::MsgAction::MsgAction(Callback callback, LogicalAddress from, CecOpcode reply, CecOpcode abort,
                              uint32_t timeoutMS)
    : m_fnCallback(std::move(callback)), m_eFrom(from), m_eReplyOpcode(reply), m_eAbortOpcode(abort),
      m_uTimeoutMS(timeoutMS ? timeoutMS : kDefaultTimeoutMS)
{
}

HdmiCec::MsgAction::MsgAction(Callback callback, uint32_t timeoutMS)
    : m_fnCallback(std::move(callback)), m_uTimeoutMS(timeoutMS ? timeoutMS : kDefaultTimeoutMS)
{
}

namespace {

// An action without a reply opcode (-1) is answered only by a Feature Abort of its opcode; a
// delay (both -1) by nothing, since an aborted opcode is always 0 to 255.
bool answers(const HdmiCec::MsgAction& a, const HdmiCec::CecMsg& msg)
{
    if (msg.m_eSrc != a.m_eFrom)
        return false;
    if (a.m_eReplyOpcode != HdmiCec::PollingOpcode && msg.m_eOpcode == a.m_eReplyOpcode)
        return true;
    return msg.m_eOpcode == HdmiCec::OpFeatureAbort && HdmiCec::featureOpcode(msg) == a.m_eAbortOpcode;
}

} // namespace

bool HdmiCec::MsgAction::doIfMatch(const CecMsg& msg) const
{
    if (!answers(*this, msg))
        return false;
    if (m_fnCallback)
        m_fnCallback(Result{Reply, &msg});
    return true;
}

HdmiCec::Output::Output(std::string name) : m_strName(std::move(name)) {}

HdmiCec::Output::~Output() = default;

void HdmiCec::Output::connected(bool hdmi, bool dpmSupported)
{
    QOVLOG_INFO(log(), "%s connected to %s sink, DPM %s", m_strName.c_str(), hdmi ? "HDMI" : "non-HDMI",
                dpmSupported ? "supported" : "not-supported");
    m_eDPMState = PowerNone;
    m_bConnected = true;
    m_bHDMI = hdmi;
    m_bDPMSupported = dpmSupported;
}

void HdmiCec::Output::disconnected()
{
    QOVLOG_INFO(log(), "%s disconnected", m_strName.c_str());
    resetState();
}

void HdmiCec::Output::resetState()
{
    m_bDPMSupported = false;
    m_bConnected = false;
    m_bHDMI = false;
    m_eDPMState = PowerNone;
}

void HdmiCec::DeviceStatus::reset(State state)
{
    m_eState = state;
    m_bReady = false;
    m_eCecVersion = -1;
    m_uVersionRetries = 0;
    m_uPowerRetries = 0;
    m_ePowerRequest = RequestNone;
    m_bPowerQuery = false;
    m_bAlternate = false;
    m_ePowerStatus = PowerUnknown;
    m_bNoPowerStatus = false;
    m_oPollTimer.stop();
    m_bNoImageViewOn = m_bNoTextViewOn = m_bNoStandby = m_bNoUserControl = false;
}

HdmiCec::HdmiCec() : QOVThread("HdmiCec"), m_fnClock(internal::steadyMS)
{
    resetCecState();
}

HdmiCec::~HdmiCec()
{
    try {
        shutdown();
    } catch (...) {
    }
    m_lstActions.clear();
    m_dqTx.clear();
    m_dqRx.clear();
    m_vOutputs.clear();
}

void HdmiCec::setDisplayInfoPath(const std::string& path)
{
    m_strDisplayInfoPath = path;
}

void HdmiCec::setClock(internal::CecClock clock)
{
    m_fnClock = std::move(clock);
}

bool HdmiCec::start()
{
    try {
        QOVThread::start();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void HdmiCec::shutdown()
{
    bool running;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        running = m_eState != Idle;
    }
    if (running)
        QOVThread::stop();
    if (!m_strDisplayInfoPath.empty() && ::unlink(m_strDisplayInfoPath.c_str()) != 0 && errno != ENOENT)
        QOVLOG_DEBUG(log(), "failed removing %s: %s", m_strDisplayInfoPath.c_str(), stringerror(errno).c_str());
}

void HdmiCec::setDisplayPowerState(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (on) {
        if (m_eRequestedPower != PowerOn)
            m_bActiveSourceSent = false;
        m_eRequestedPower = PowerOn;
    } else {
        m_eRequestedPower = PowerOff;
    }
}

bool HdmiCec::validateOutputDevices(const std::vector<svg::OutputDevice*>& devices)
{
    if (devices.empty()) {
        QOVLOG_ERROR(log(), "need to have at least one output device");
        return false;
    }
    if (devices.size() > 1)
        QOVLOG_WARN(log(), "more than one output device being used, only the first one is considered");
    return true;
}

bool HdmiCec::connected(size_t index, bool hdmi, bool dpmSupported)
{
    if (index >= m_vOutputs.size()) {
        QOVLOG_ERROR(log(), "failed to connect output: invalid index %zu (%zu outputs)", index, m_vOutputs.size());
        return false;
    }
    m_vOutputs[index]->connected(hdmi, dpmSupported);
    m_bInfoChanged = true;
    return true;
}

bool HdmiCec::disconnected(size_t index)
{
    if (index >= m_vOutputs.size()) {
        QOVLOG_ERROR(log(), "failed to disconnect output: invalid index %zu (%zu outputs)", index, m_vOutputs.size());
        return false;
    }
    m_vOutputs[index]->disconnected();
    m_bInfoChanged = true;
    return true;
}

bool HdmiCec::isAnyConnected() const
{
    for (const auto& o : m_vOutputs)
        if (o->m_bConnected)
            return true;
    return false;
}

void HdmiCec::adapterAvailable(size_t index)
{
    QOVLOG_DEBUG(log(), "CEC adapter available");
    m_iAdapterOutput = static_cast<int>(index);
    resetCecState();
}

void HdmiCec::adapterUnavailable()
{
    QOVLOG_DEBUG(log(), "CEC adapter unavailable");
    m_iAdapterOutput = -1;
    resetCecState();
}

void HdmiCec::activated()
{
    resetCecState();
    m_bActivated = true;
    m_bInfoChanged = true;
    QOVLOG_DEBUG(log(), "HDMI-CEC activated");
}

void HdmiCec::unavailable()
{
    if (m_bActivated)
        QOVLOG_DEBUG(log(), "HDMI-CEC no longer available");
    resetCecState();
}

void HdmiCec::resetCecState()
{
    m_eAppliedPower = PowerNone;
    m_dqRx.clear();
    m_dqTx.clear();
    m_lstActions.clear();
    m_bTxPending = false;
    m_bActivated = false;
    m_oTV.reset();
    m_bActiveSourceSent = false;
    m_oActiveSource = PhysicalAddress{};
    m_oRequestActiveSourceTimer.stop();
    m_oActiveSourceTimer.stop();
    m_bRegistered = false;
    m_eLogicalAddress = Unregistered;
    m_oPhysicalAddress = PhysicalAddress{};
    m_bInfoChanged = true;
}

void HdmiCec::queueTxMsg(const CecMsg& msg)
{
    queueTxMsg(msg, MsgAction());
}

void HdmiCec::queueTxMsg(const CecMsg& msg, const MsgAction& action)
{
    // Until an address is claimed the player is Unregistered: it may broadcast but must not
    // address anyone (a header from "no address" would claim to come from somebody else).
    if (!m_bRegistered && msg.m_eDst != Broadcast) {
        QOVLOG_DEBUG(log(), "not queuing %s while no logical address is claimed", msg.toTXString().c_str());
        return;
    }
    m_dqTx.push_back(TxCecMsg{msg, action});
    if (msg.m_eOpcode == OpActiveSource)
        m_bActiveSourceSent = true;
}

bool HdmiCec::isTxMsgQueued(const CecMsg& msg) const
{
    for (const auto& e : m_dqTx)
        if (e.m_oMsg == msg)
            return true;
    return false;
}

void HdmiCec::queueTxMsgNoDup(const CecMsg& msg, const MsgAction& action)
{
    if (isTxMsgQueued(msg)) {
        QOVLOG_TRACE(log(), "not queuing duplicate TX msg %s", msg.toTXString().c_str());
        return;
    }
    queueTxMsg(msg, action);
}

void HdmiCec::addMsgAction(const MsgAction& action)
{
    if (!action.m_fnCallback)
        return;
    m_lstActions.push_back(action);
    m_lstActions.back().m_oTimer.start(m_lstActions.back().m_uTimeoutMS, nowMS());
}

void HdmiCec::receivedTxStatus(CecMsg::Status status)
{
    if (!m_bActivated)
        return;
    if (status == CecMsg::Interrupted) {
        QOVLOG_TRACE(log(), "TX msg interrupted, will retry later");
    } else if (!m_dqTx.empty()) {
        // A copy: callbacks queue further messages behind it.
        const TxCecMsg head = m_dqTx.front();
        processTxMsgStatus(head, status);
        if (!m_dqTx.empty())
            m_dqTx.pop_front();
    }
    m_bTxPending = false;
}

void HdmiCec::processTxMsgStatus(const TxCecMsg& entry, CecMsg::Status status)
{
    const CecMsg& msg = entry.m_oMsg;
    if (status == CecMsg::Ok) {
        addMsgAction(entry.m_oAction);
        if (msg.m_eDst == TV && m_oTV.m_eState != DeviceStatus::Present)
            tvAcknowledged();
        if (msg.m_eOpcode == OpRequestActiveSource)
            m_oActiveSourceTimer.start(1500, nowMS());
        if (msg.m_eOpcode == OpActiveSource) {
            m_oActiveSource = msg.addressAt(0);
            m_bInfoChanged = true;
        }
        return;
    }
    if (entry.m_oAction.m_fnCallback)
        entry.m_oAction.m_fnCallback(
            MsgAction::Result{status == CecMsg::Nack ? MsgAction::Nack : MsgAction::Error, &msg});
    if (msg.m_eDst == TV && status == CecMsg::Nack && m_oTV.m_eState != DeviceStatus::Absent)
        tvNotAcknowledged();
}

void HdmiCec::run()
{
    m_tLastVSyncTaken =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_eState != Running)
                break;
        }
        if (!runPass())
            waitForEvent();
    }
}

bool HdmiCec::runPass()
{
    // 1. The adapter.
    if (!m_bActivated) {
        if (m_iAdapterOutput >= 0 && static_cast<size_t>(m_iAdapterOutput) < m_vOutputs.size() &&
            m_vOutputs[m_iAdapterOutput]->m_bHDMI) {
            registerDevice();
            if (m_bActivated)
                readMessages();
        }
    } else if (!m_bRegistered) {
        registerDevice();
        if (m_bActivated)
            readMessages();
    } else {
        readMessages();
    }

    // 2. Received messages, power, DPM.
    if (m_bActivated || isAnyConnected())
        processEvents();

    // 3. Expired actions, each looked at once (callbacks may append new ones).
    const int64_t now = nowMS();
    size_t n = m_lstActions.size();
    for (auto it = m_lstActions.begin(); n > 0 && it != m_lstActions.end(); --n) {
        if (it->m_oTimer.isExpired(now)) {
            const MsgAction::Callback cb = it->m_fnCallback;
            it = m_lstActions.erase(it);
            cb(MsgAction::Result{MsgAction::Timeout, nullptr});
        } else {
            ++it;
        }
    }

    // 4. Transmission.
    bool sent = false;
    if (m_bActivated && !m_bTxPending && !m_dqTx.empty()) {
        const CecMsg head = m_dqTx.front().m_oMsg;
        QOVLOG_TRACE(log(), "TX msg %s", head.toTXString().c_str());
        const CecMsg::Status status = sendMessage(head);
        if (status == CecMsg::Pending) {
            QOVLOG_TRACE(log(), "TX msg status pending");
            m_bTxPending = true;
        } else {
            receivedTxStatus(status);
        }
        sent = true;
    }

    // 5. Display information; a failed write is tried again, at most once a second.
    takeVSync();
    if (m_bInfoChanged && nowMS() >= m_tInfoRetryAfter) {
        if (writeDisplayInfoFile()) {
            m_bInfoChanged = false;
            m_tInfoRetryAfter = 0;
        } else {
            m_tInfoRetryAfter = nowMS() + kInfoRetryMS;
        }
    }
    return sent;
}

void HdmiCec::takeVSync()
{
    if (!m_pOutputDevice)
        return;
    bool valid = false;
    std::chrono::nanoseconds diff(0);
    double ppm = 0.0;
    m_pOutputDevice->getVSyncInfo(valid, diff, ppm);
    if (valid == m_bVSyncValid && diff.count() == m_tVSyncDiff && ppm == m_fVSyncPPM)
        return;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const bool take =
        valid != m_bVSyncValid || (now > 0 && m_tLastVSyncTaken > 0 && now - m_tLastVSyncTaken >= kVSyncTakeNS);
    if (!take)
        return;
    m_bVSyncValid = valid;
    m_tVSyncDiff = diff.count();
    m_fVSyncPPM = ppm;
    m_bInfoChanged = true;
    m_tLastVSyncTaken = now;
}

void HdmiCec::waitForEvent()
{
    if (hasDueWork())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_eState != Running; });
}

bool HdmiCec::hasDueWork()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_vOutputs.size(); ++i) {
        const Output& o = *m_vOutputs[i];
        if (!o.m_bConnected)
            continue;
        // Work is due only when it can be started: while a query or a power operation runs the
        // request waits for it, and returning at once would spin.
        if (static_cast<int>(i) == m_iAdapterOutput && m_oTV.m_bReady && m_oTV.idle() &&
            m_eRequestedPower != m_eAppliedPower)
            return true;
        if (o.m_bDPMSupported && m_eRequestedPower != o.m_eDPMState)
            return true;
    }
    return false;
}

void HdmiCec::processEvents()
{
    while (!m_dqRx.empty()) {
        const CecMsg msg = m_dqRx.front();
        m_dqRx.pop_front();
        processRxMsg(msg);
    }
    DisplayPower requested;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        requested = m_eRequestedPower;
    }
    const int64_t now = nowMS();
    if (m_bActivated) {
        if (m_oTV.m_bReady && m_oTV.idle() && requested != m_eAppliedPower) {
            if (requested == PowerOff) {
                QOVLOG_INFO(log(), "sending CEC command for PowerOff");
                queueTurnOffTV({});
                m_bInfoChanged = true;
            } else if (requested == PowerOn) {
                QOVLOG_INFO(log(), "sending CEC commands for PowerOn");
                queueTurnOnTV({});
                m_bInfoChanged = true;
            }
            m_eAppliedPower = requested;
        } else if (m_oTV.m_eState == DeviceStatus::Absent && !m_bActiveSourceSent && requested == PowerOn) {
            queueTxMsg(ActiveSource());
        }
        if (!m_oActiveSource.valid()) {
            if (m_oRequestActiveSourceTimer.isExpired(now))
                queueTxMsg(RequestActiveSource());
            else if ((requested == PowerOn || (requested == PowerNone && m_oTV.m_ePowerStatus == 0)) &&
                     m_oActiveSourceTimer.isExpired(now))
                queueTxMsgNoDup(ActiveSource(), MsgAction());
        }
        if (m_oTV.m_bReady && m_oTV.idle() && !m_oTV.m_bNoPowerStatus && m_oTV.m_oPollTimer.isExpired(now))
            queueGivePowerStatusTV({});
    }
    bool changed = false;
    for (auto& o : m_vOutputs) {
        if (!o->m_bConnected || !o->m_bDPMSupported || o->m_eDPMState == requested)
            continue;
        QOVLOG_INFO(log(), "setting %s DPM to %s power state", o->m_strName.c_str(),
                    requested == PowerOff ? "off" : "on");
        o->m_eDPMState = requested;
        m_bInfoChanged = true;
        changed = true;
    }
    if (changed)
        setDPMState(requested == PowerOff);
}

} // namespace comport
