// Received CEC messages: answers, routing and active-source tracking, then the pending actions.
// Frames come from any device on the bus: every handler checks its operand count first.
#include "device/comportfsm/HdmiCec.h"

#include "device/comportfsm/internal/CecLog.h"

namespace comport {

namespace {

const qovlog::LoggerPtr& log()
{
    return internal::cecLogger();
}

} // namespace

void HdmiCec::processRxMsg(const CecMsg& msg)
{
    QOVLOG_TRACE(log(), "RX msg %s", msg.toRXString().c_str());
    const char* name = CecMsg::opCodeString(msg.m_eOpcode);
    const char* sender = CecMsg::addressString(msg.m_eSrc);
    const int src = static_cast<int>(msg.m_eSrc);

    if (msg.m_eSrc == TV &&
        (m_oTV.m_eState == DeviceStatus::Unknown || m_oTV.m_eState == DeviceStatus::Absent)) {
        QOVLOG_DEBUG(log(), "probing for TV");
        queueTxMsg(PollingMessage(TV));
        m_oTV.m_eState = DeviceStatus::Probing;
    }

    auto isShort = [&](size_t need) {
        if (msg.m_uNumParams >= need)
            return false;
        QOVLOG_WARN(log(), "ignoring short %s (#params %zu)", name, msg.m_uNumParams);
        return true;
    };
    auto makeActive = [&](PhysicalAddress a) {
        m_oActiveSource = a;
        m_bInfoChanged = true;
        QOVLOG_DEBUG(log(), "saved %s as new active source", a.toString().c_str());
        if (a == m_oPhysicalAddress)
            queueTxMsg(ActiveSource());
    };

    bool offer = true;
    const bool routing = msg.m_eOpcode >= OpRoutingChange && msg.m_eOpcode <= OpSetStreamPath;
    if (msg.m_eSrc == Unregistered && msg.m_eOpcode != OpStandby && !routing) {
        QOVLOG_DEBUG(log(), "ignoring RX %s from unregistered device", name);
        return;
    }
    if (msg.m_eSrc == Unregistered && msg.m_eOpcode == OpStandby) {
        // no reaction
    } else if (msg.m_eDst == Broadcast) {
        switch (msg.m_eOpcode) {
        case OpFeatureAbort:
        case OpGivePhysicalAddress:
        case OpGiveDevicePowerStatus:
        case OpReportPowerStatus:
        case OpCecVersion:
        case OpGetCecVersion:
        case OpAbort:
            QOVLOG_DEBUG(log(), "ignoring broadcast %s", name);
            return;
        case OpRoutingChange:
            if (isShort(4))
                break;
            {
                const PhysicalAddress from = msg.addressAt(0), to = msg.addressAt(2);
                QOVLOG_DEBUG(log(), "routing change from switch %s (%i): %s to %s, active source was %s", sender, src,
                             from.toString().c_str(), to.toString().c_str(), m_oActiveSource.toString().c_str());
                if (m_oActiveSource.isAtOrBelow(from) || msg.m_eSrc == TV)
                    makeActive(to);
            }
            break;
        case OpRoutingInformation:
            if (isShort(2))
                break;
            {
                const PhysicalAddress a = msg.addressAt(0);
                QOVLOG_DEBUG(log(), "routing info from switch %s (%i): %s, active source was %s", sender, src,
                             a.toString().c_str(), m_oActiveSource.toString().c_str());
                if (a.isAtOrBelow(m_oActiveSource))
                    makeActive(a);
            }
            break;
        case OpActiveSource:
            if (isShort(2))
                break;
            m_oActiveSource = msg.addressAt(0);
            m_bInfoChanged = true;
            QOVLOG_DEBUG(log(), "physical address %s is now the active source", m_oActiveSource.toString().c_str());
            break;
        case OpReportPhysicalAddress:
            if (isShort(3))
                break;
            QOVLOG_DEBUG(log(), "physical address %s is device type %u", msg.addressAt(0).toString().c_str(),
                         static_cast<unsigned>(msg.m_aParams[2]));
            break;
        case OpRequestActiveSource:
            if (m_oActiveSource == m_oPhysicalAddress && m_oPhysicalAddress.valid())
                queueTxMsg(ActiveSource());
            break;
        case OpSetStreamPath:
            if (isShort(2))
                break;
            {
                const PhysicalAddress a = msg.addressAt(0);
                m_oActiveSource = a;
                m_bInfoChanged = true;
                if (a == m_oPhysicalAddress)
                    queueTxMsg(ActiveSource());
                QOVLOG_DEBUG(log(), "set stream path from %s (%i): %s", sender, src, a.toString().c_str());
            }
            break;
        default:
            break;
        }
    } else {
        switch (msg.m_eOpcode) {
        case OpFeatureAbort:
        case OpStandby:
            break;
        case OpRoutingChange:
        case OpRoutingInformation:
        case OpActiveSource:
        case OpReportPhysicalAddress:
        case OpRequestActiveSource:
        case OpSetStreamPath:
            QOVLOG_DEBUG(log(), "ignoring directly addressed %s", name);
            offer = false;
            break;
        case OpGivePhysicalAddress:
            queueTxMsg(ReportPhysicalAddress());
            break;
        case OpGiveDevicePowerStatus:
            queueTxMsg(ReportPowerStatus(msg.m_eSrc, 0)); // the player is always on
            break;
        case OpReportPowerStatus:
            if (!isShort(1))
                QOVLOG_DEBUG(log(), "device %s (%i) reports power status %u", sender, src,
                             static_cast<unsigned>(msg.m_aParams[0]));
            break;
        case OpCecVersion:
            if (!isShort(1))
                QOVLOG_INFO(log(), "device %s (%i) implements CEC version %s (0x%x)", sender, src,
                            toString(msg.m_aParams[0]), static_cast<unsigned>(msg.m_aParams[0]));
            break;
        case OpGetCecVersion:
            queueTxMsg(CecVersionMsg(msg.m_eSrc));
            break;
        default:
            // A polling message received has no opcode to refuse.
            if (msg.m_eSrc != Unregistered && msg.m_eOpcode != PollingOpcode)
                queueTxMsg(FeatureAbort(msg.m_eSrc, msg.m_eOpcode, 0));
            break;
        }
    }
    if (!offer)
        return;

    // The pending actions, each looked at once; callbacks may append new ones.
    size_t n = m_lstActions.size();
    for (auto it = m_lstActions.begin(); n > 0 && it != m_lstActions.end(); --n) {
        if (it->m_eFrom == msg.m_eSrc &&
            ((it->m_eReplyOpcode != PollingOpcode && msg.m_eOpcode == it->m_eReplyOpcode) ||
             (msg.m_eOpcode == OpFeatureAbort && featureOpcode(msg) == it->m_eAbortOpcode))) {
            const MsgAction action = *it;
            it = m_lstActions.erase(it);
            action.doIfMatch(msg);
        } else {
            ++it;
        }
    }
}

} // namespace comport
