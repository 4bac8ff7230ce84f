// TV power over CEC: registration, TV presence, the CEC-version and power-status queries, the
// power commands with their fallbacks and verification.
#include "device/comportfsm/HdmiCec.h"

#include "device/comportfsm/internal/CecLog.h"

namespace comport {

namespace {

const qovlog::LoggerPtr& log()
{
    return internal::cecLogger();
}

constexpr uint32_t kAnswerMS = 1500;
constexpr uint32_t kRetryDelayMS = 200;
constexpr uint32_t kVerifyDelayMS = 3000;
constexpr uint32_t kPollMS = 10000;
constexpr uint32_t kRequestActiveSourceMS = 5000;
constexpr HdmiCec::UICommand kPowerOnFunction = 0x6D;
constexpr HdmiCec::UICommand kPowerOffFunction = 0x6C;

const char* abortedName(const HdmiCec::CecMsg& msg)
{
    return HdmiCec::CecMsg::opCodeString(HdmiCec::featureOpcode(msg));
}

} // namespace

HdmiCec::MsgAction::Callback HdmiCec::bind(void (HdmiCec::*fn)(MsgAction::Result))
{
    return [this, fn](MsgAction::Result r) { (this->*fn)(r); };
}

HdmiCec::MsgAction HdmiCec::delay(void (HdmiCec::*fn)(MsgAction::Result), uint32_t ms)
{
    return MsgAction(bind(fn), ms);
}

void HdmiCec::registered(LogicalAddress address, PhysicalAddress physical)
{
    if (static_cast<uint32_t>(address) > 15) {
        // The adapter reported no claimed address: stay Unregistered and address nobody until
        // a state change brings a real claim.
        QOVLOG_INFO(log(), "registered in CEC network with logical address %i and physical address %s",
                    static_cast<int>(Unregistered), physical.toString().c_str());
        m_eLogicalAddress = Unregistered;
        m_oPhysicalAddress = physical;
        m_bRegistered = false;
        m_bInfoChanged = true;
        QOVLOG_DEBUG(log(), "no logical address claimed yet, waiting for a claim");
        return;
    }
    QOVLOG_INFO(log(), "registered in CEC network with logical address %i and physical address %s",
                static_cast<int>(address), physical.toString().c_str());
    m_eLogicalAddress = address;
    m_oPhysicalAddress = physical;
    m_bRegistered = true;
    m_bInfoChanged = true;
    if (physical.valid())
        queueTxMsg(ReportPhysicalAddress());
    QOVLOG_DEBUG(log(), "probing for TV");
    queueTxMsg(PollingMessage(TV));
    if (m_oTV.m_eState != DeviceStatus::Present)
        m_oTV.m_eState = DeviceStatus::Probing;
    m_oRequestActiveSourceTimer.start(kRequestActiveSourceMS, nowMS());
}

void HdmiCec::tvAcknowledged()
{
    m_oTV.m_eState = DeviceStatus::Present;
    m_bInfoChanged = true;
    QOVLOG_INFO(log(), "detected HDMI sink with CEC TV functionality");
    queueGetCecVersionTV({});
}

void HdmiCec::tvNotAcknowledged()
{
    m_oTV.reset(DeviceStatus::Absent);
    m_bInfoChanged = true;
    QOVLOG_WARN(log(), "HDMI sink does not support CEC TV functionality");
}

void HdmiCec::makeTVReady()
{
    QOVLOG_TRACE(log(), "TV considered ready for CEC requests");
    m_oTV.m_bReady = true;
    m_oTV.m_oPollTimer.start(0, nowMS());
    m_oTV.m_uVersionRetries = 0;
}

void HdmiCec::queueGetCecVersionTV(MsgAction::Result)
{
    queueTxMsgNoDup(GetCecVersion(TV),
                    MsgAction(bind(&HdmiCec::gotTVCecVersion), TV, OpCecVersion, OpGetCecVersion, kAnswerMS));
}

void HdmiCec::gotTVCecVersion(MsgAction::Result result)
{
    switch (result.code) {
    case MsgAction::Nack:
        return;
    case MsgAction::Timeout:
        if (m_oTV.m_uVersionRetries++ <= 2) {
            QOVLOG_DEBUG(log(), "timeout waiting for CEC version from TV, retrying");
            queueGetCecVersionTV({});
        } else {
            QOVLOG_WARN(log(), "timeout waiting for CEC version from TV, giving up");
            makeTVReady();
        }
        return;
    case MsgAction::Error:
        if (m_oTV.m_uVersionRetries++ <= 2) {
            QOVLOG_WARN(log(), "error sending %s, retrying", CecMsg::opCodeString(result.msg->m_eOpcode));
            addMsgAction(delay(&HdmiCec::queueGetCecVersionTV, kRetryDelayMS));
        } else {
            QOVLOG_WARN(log(), "error sending %s, giving up", CecMsg::opCodeString(result.msg->m_eOpcode));
            makeTVReady();
        }
        return;
    case MsgAction::Reply:
        break;
    }
    const CecMsg& msg = *result.msg;
    if (msg.m_eOpcode == OpFeatureAbort) {
        const AbortReason reason = abortReason(msg);
        if (msg.m_uNumParams >= 2 && reason != 0) {
            if (m_oTV.m_uVersionRetries++ <= 2) {
                QOVLOG_DEBUG(log(), "TV aborted %s with reason %i, retrying", abortedName(msg), static_cast<int>(reason));
                addMsgAction(delay(&HdmiCec::queueGetCecVersionTV, kRetryDelayMS));
                return;
            }
            QOVLOG_WARN(log(), "TV aborted %s with reason %i, giving up", abortedName(msg), static_cast<int>(reason));
        } else {
            QOVLOG_WARN(log(), "TV does not implement %s", abortedName(msg));
        }
        makeTVReady();
        return;
    }
    if (msg.m_uNumParams == 0) {
        QOVLOG_WARN(log(), "short %s from TV, ignoring", CecMsg::opCodeString(msg.m_eOpcode));
        makeTVReady();
        return;
    }
    const CecVersion version = cecVersion(msg);
    if (version != m_oTV.m_eCecVersion) {
        m_oTV.m_eCecVersion = version;
        m_bInfoChanged = true;
    }
    makeTVReady();
}

void HdmiCec::queueGivePowerStatusTV(MsgAction::Result)
{
    if (!m_oTV.m_bPowerQuery)
        m_oTV.m_uPowerRetries = 0;
    m_oTV.m_bPowerQuery = true;
    queueTxMsg(GiveDevicePowerStatus(TV), MsgAction(bind(&HdmiCec::givePowerStatusTVCallback), TV,
                                                    OpReportPowerStatus, OpGiveDevicePowerStatus, kAnswerMS));
}

void HdmiCec::endPowerStep()
{
    if (!m_oTV.m_bNoPowerStatus)
        m_oTV.m_oPollTimer.start(kPollMS, nowMS());
    m_oTV.m_bPowerQuery = false;
    m_oTV.m_uPowerRetries = 0;
    if (m_oTV.m_ePowerRequest != DeviceStatus::RequestNone) {
        m_oTV.m_ePowerRequest = DeviceStatus::RequestNone;
        m_oTV.m_bAlternate = false;
    }
}

void HdmiCec::givePowerStatusTVCallback(MsgAction::Result result)
{
    bool requery = false;
    DeviceStatus& tv = m_oTV;
    auto requeryStep = [&] {
        if (requery && tv.m_eCecVersion == -1) {
            QOVLOG_DEBUG(log(), "TV power status change, re-queueing %s", CecMsg::opCodeString(OpGetCecVersion));
            queueGetCecVersionTV({});
        }
    };
    switch (result.code) {
    case MsgAction::Nack:
        return;
    case MsgAction::Timeout:
        if (tv.m_uPowerRetries++ == 0) {
            QOVLOG_DEBUG(log(), "timeout waiting for power status from TV, retrying");
            queueGivePowerStatusTV({});
            return;
        }
        QOVLOG_WARN(log(), "timeout waiting for power status from TV, giving up");
        endPowerStep();
        requeryStep();
        return;
    case MsgAction::Error:
        if (tv.m_uPowerRetries++ == 0) {
            QOVLOG_WARN(log(), "error sending %s, retrying", CecMsg::opCodeString(result.msg->m_eOpcode));
            addMsgAction(delay(&HdmiCec::queueGivePowerStatusTV, kRetryDelayMS));
            return;
        }
        QOVLOG_WARN(log(), "error sending %s, giving up", CecMsg::opCodeString(result.msg->m_eOpcode));
        endPowerStep();
        requeryStep();
        return;
    case MsgAction::Reply:
        break;
    }
    const CecMsg& msg = *result.msg;
    if (msg.m_eOpcode == OpFeatureAbort) {
        const AbortReason reason = abortReason(msg);
        if (msg.m_uNumParams >= 2 && reason != 0) {
            if (tv.m_uPowerRetries++ == 0) {
                QOVLOG_DEBUG(log(), "TV aborted %s with reason %i, retrying", abortedName(msg), static_cast<int>(reason));
                addMsgAction(delay(&HdmiCec::queueGivePowerStatusTV, kRetryDelayMS));
                return;
            }
            QOVLOG_WARN(log(), "TV aborted %s with reason %i, giving up", abortedName(msg), static_cast<int>(reason));
            endPowerStep();
            requeryStep();
            return;
        }
        QOVLOG_WARN(log(), "TV does not implement %s", abortedName(msg));
        tv.m_bNoPowerStatus = true;
        tv.m_uPowerRetries = 0;
        tv.m_bPowerQuery = false;
        tv.m_ePowerRequest = DeviceStatus::RequestNone;
        tv.m_bAlternate = false;
        return;
    }
    if (msg.m_uNumParams == 0) {
        QOVLOG_WARN(log(), "short %s from TV, ignoring", CecMsg::opCodeString(msg.m_eOpcode));
        endPowerStep();
        requeryStep();
        return;
    }
    const PowerStatus status = powerStatus(msg);
    if (status != tv.m_ePowerStatus) {
        if (tv.m_ePowerStatus != PowerUnknown)
            requery = true;
        tv.m_ePowerStatus = status;
        m_bInfoChanged = true;
    }
    if (tv.m_ePowerRequest == DeviceStatus::RequestNone) {
        endPowerStep();
        requeryStep();
        return;
    }
    const bool failed = tv.m_ePowerRequest == DeviceStatus::RequestOff ? status == 0 : status == 1;
    if (!failed) {
        QOVLOG_DEBUG(log(), "TV power transition verified");
        requery = true;
        endPowerStep();
        requeryStep();
        return;
    }
    if (!tv.m_bAlternate) {
        QOVLOG_WARN(log(), "TV power transition failed, trying alternate mechanism");
        tv.m_bAlternate = true;
        if (tv.m_ePowerRequest == DeviceStatus::RequestOff)
            queueTurnOffTV({});
        else
            queueTurnOnTV({});
        if (!tv.m_bNoPowerStatus)
            tv.m_oPollTimer.start(kPollMS, nowMS());
        tv.m_bPowerQuery = false;
        tv.m_uPowerRetries = 0;
        requeryStep();
        return;
    }
    QOVLOG_ERROR(log(), "TV power transition failed");
    endPowerStep();
    requeryStep();
}

void HdmiCec::queueTurnOnTV(MsgAction::Result)
{
    DeviceStatus& tv = m_oTV;
    if (tv.idle())
        tv.m_uPowerRetries = 0;
    tv.m_ePowerRequest = DeviceStatus::RequestOn;
    const MsgAction::Callback cb = bind(&HdmiCec::turnOnTVCallback);
    if (!tv.m_bNoImageViewOn && !tv.m_bAlternate) {
        queueTxMsg(ImageViewOn(TV), MsgAction(cb, TV, PollingOpcode, OpImageViewOn, kAnswerMS));
    } else if (!tv.m_bNoTextViewOn && !tv.m_bAlternate) {
        queueTxMsg(TextViewOn(TV), MsgAction(cb, TV, PollingOpcode, OpTextViewOn, kAnswerMS));
    } else if (tv.m_bNoUserControl) {
        QOVLOG_ERROR(log(), "TV does not support commands to turn on");
        tv.m_bAlternate = false;
        tv.m_ePowerRequest = DeviceStatus::RequestNone;
    } else {
        queueTxMsg(UserControlPressed(TV, kPowerOnFunction),
                   MsgAction(cb, TV, PollingOpcode, OpUserControlPressed, kAnswerMS));
        queueTxMsg(UserControlReleased(TV));
    }
    queueTxMsg(ActiveSource());
}

void HdmiCec::queueTurnOffTV(MsgAction::Result)
{
    DeviceStatus& tv = m_oTV;
    if (tv.idle())
        tv.m_uPowerRetries = 0;
    tv.m_ePowerRequest = DeviceStatus::RequestOff;
    const MsgAction::Callback cb = bind(&HdmiCec::turnOffTVCallback);
    if (!tv.m_bNoStandby && !tv.m_bAlternate) {
        queueTxMsg(Standby(TV), MsgAction(cb, TV, PollingOpcode, OpStandby, kAnswerMS));
    } else if (tv.m_bNoUserControl) {
        QOVLOG_ERROR(log(), "TV does not support commands to put to standby");
        tv.m_ePowerRequest = DeviceStatus::RequestNone;
        tv.m_bAlternate = false;
    } else {
        queueTxMsg(UserControlPressed(TV, kPowerOffFunction),
                   MsgAction(cb, TV, PollingOpcode, OpUserControlPressed, kAnswerMS));
        queueTxMsg(UserControlReleased(TV));
    }
}

void HdmiCec::turnOnTVCallback(MsgAction::Result result)
{
    turnOnOffTVCallback(result, true);
}

void HdmiCec::turnOffTVCallback(MsgAction::Result result)
{
    turnOnOffTVCallback(result, false);
}

void HdmiCec::turnOnOffTVCallback(MsgAction::Result result, bool on)
{
    DeviceStatus& tv = m_oTV;
    if (result.code == MsgAction::Nack)
        return;
    if (result.code == MsgAction::Error)
        QOVLOG_WARN(log(), "error sending %s", CecMsg::opCodeString(result.msg->m_eOpcode));
    if (result.code != MsgAction::Reply || result.msg->m_eOpcode != OpFeatureAbort) {
        QOVLOG_DEBUG(log(), "queuing TV power status query to verify power transition");
        addMsgAction(delay(&HdmiCec::queueGivePowerStatusTV, kVerifyDelayMS));
        return;
    }
    const CecMsg& msg = *result.msg;
    const AbortReason reason = abortReason(msg);
    if (msg.m_uNumParams >= 2 && reason != 0) {
        if (tv.m_uPowerRetries++ < 2) {
            QOVLOG_DEBUG(log(), "TV aborted %s with reason %i, retrying", abortedName(msg), static_cast<int>(reason));
            addMsgAction(delay(on ? &HdmiCec::queueTurnOnTV : &HdmiCec::queueTurnOffTV, kRetryDelayMS));
            return;
        }
        QOVLOG_WARN(log(), "TV aborted %s with reason %i, trying fallback", abortedName(msg), static_cast<int>(reason));
    } else {
        QOVLOG_WARN(log(), "TV does not implement %s, trying fallback", abortedName(msg));
    }
    tv.m_uPowerRetries = 0;
    switch (featureOpcode(msg)) {
    case OpImageViewOn: tv.m_bNoImageViewOn = true; break;
    case OpTextViewOn: tv.m_bNoTextViewOn = true; break;
    case OpStandby: tv.m_bNoStandby = true; break;
    case OpUserControlPressed: tv.m_bNoUserControl = true; break;
    default: break;
    }
    if (on)
        queueTurnOnTV({});
    else
        queueTurnOffTV({});
}

} // namespace comport
