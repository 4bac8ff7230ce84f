// CEC messages: the value type, names and texts, builders and operand parsers.
#include "device/comportfsm/HdmiCec.h"

#include "device/comportfsm/internal/CecLog.h"

#include "utils/StringUtils.h"

#include <chrono>
#include <stdexcept>

namespace comport {

using internal::cecLogger;

const qovlog::LoggerPtr& internal::cecLogger()
{
    static const qovlog::LoggerPtr logger = qovlog::getLogger(HdmiCec::loggerName());
    return logger;
}

const std::string& HdmiCec::loggerName()
{
    static const std::string name = qovlog::append(qovlog::TOP_LOGGER_NAME, "display.comportfsm.hdmicec");
    return name;
}

// Made before main runs, as the other module loggers are.
static const qovlog::LoggerPtr& s_early = cecLogger();

int64_t internal::steadyMS()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

HdmiCec::CecMsg& HdmiCec::CecMsg::pushParam(uint8_t value)
{
    if (m_eOpcode == PollingOpcode)
        throw std::length_error("CEC polling msg cannot have parameters");
    if (m_uNumParams >= MaxParams)
        throw std::length_error("max CEC msg length exceeded");
    m_aParams[m_uNumParams++] = value;
    return *this;
}

void HdmiCec::CecMsg::setNrRetransmits(uint8_t n)
{
    if (n > 5)
        throw std::out_of_range("max CEC number of retransmits exceeded");
    m_uRetransmits = n;
}

bool HdmiCec::CecMsg::operator==(const CecMsg& o) const
{
    if (m_eSrc != o.m_eSrc || m_eDst != o.m_eDst || m_eOpcode != o.m_eOpcode || m_uNumParams != o.m_uNumParams)
        return false;
    for (size_t i = 0; i < m_uNumParams; ++i)
        if (m_aParams[i] != o.m_aParams[i])
            return false;
    return true;
}

const char* HdmiCec::CecMsg::opCodeString(CecOpcode opcode)
{
    switch (opcode) {
    case PollingOpcode: return "<Polling Message>";
    case OpFeatureAbort: return "<Feature Abort>";
    case OpImageViewOn: return "<Image View On>";
    case OpTextViewOn: return "<Text View On>";
    case OpStandby: return "<Standby>";
    case OpUserControlPressed: return "<User Control Pressed>";
    case OpUserControlReleased: return "<User Control Released>";
    case OpRoutingChange: return "<Routing Change>";
    case OpRoutingInformation: return "<Routing Information>";
    case OpActiveSource: return "<Active Source>";
    case OpGivePhysicalAddress: return "<Give Physical Address>";
    case OpReportPhysicalAddress: return "<Report Physical Address>";
    case OpRequestActiveSource: return "<Request Active Source>";
    case OpSetStreamPath: return "<Set Stream Path>";
    case OpGiveDevicePowerStatus: return "<Give Device Power Status>";
    case OpReportPowerStatus: return "<Report Power Status>";
    case OpInactiveSource: return "<Inactive Source>";
    case OpCecVersion: return "<Cec Version>";
    case OpGetCecVersion: return "<Get Cec Version>";
    case OpAbort: return "<Abort>";
    }
    return "Unknown";
}

const char* HdmiCec::CecMsg::addressString(LogicalAddress address)
{
    static constexpr const char* kNames[16] = {
        "TV",        "Recording Device 1", "Recording Device 2", "Tuner 1",           "Playback Device 1",
        "Audio System", "Tuner 2",         "Tuner 3",            "Playback Device 2", "Recording Device 3",
        "Tuner 4",   "Playback Device 3",  "Reserved 1",         "Reserved 2",        "Specific Use",
        "Unregistered"};
    return static_cast<uint32_t>(address) < 16 ? kNames[address] : "Unknown";
}

std::string HdmiCec::CecMsg::toRXString() const
{
    if (m_eOpcode == PollingOpcode)
        return strfmt("src %i dst %i %s", static_cast<int>(m_eSrc), static_cast<int>(m_eDst),
                      opCodeString(PollingOpcode));
    std::string s = strfmt("src %i dst %i %s (0x%02x) #params %zu", static_cast<int>(m_eSrc), static_cast<int>(m_eDst),
                           opCodeString(m_eOpcode), static_cast<unsigned>(m_eOpcode), m_uNumParams);
    if (m_uNumParams > 0) {
        s += " (0x";
        for (size_t i = 0; i < m_uNumParams; ++i)
            s += strfmt(" %02X", m_aParams[i]);
        s += ")";
    }
    return s;
}

std::string HdmiCec::CecMsg::toTXString() const
{
    return toRXString() + strfmt(" retrans %u", static_cast<unsigned>(m_uRetransmits));
}

HdmiCec::PhysicalAddress HdmiCec::CecMsg::addressAt(size_t i) const
{
    if (i + 2 > m_uNumParams)
        return PhysicalAddress{};
    return PhysicalAddress{static_cast<uint16_t>(m_aParams[i] << 8 | m_aParams[i + 1])};
}

std::string HdmiCec::PhysicalAddress::toString() const
{
    return strfmt("%hhx.%hhx.%hhx.%hhx", static_cast<unsigned char>(m_uAddr >> 12 & 0xf),
                  static_cast<unsigned char>(m_uAddr >> 8 & 0xf), static_cast<unsigned char>(m_uAddr >> 4 & 0xf),
                  static_cast<unsigned char>(m_uAddr & 0xf));
}

bool HdmiCec::PhysicalAddress::isAtOrBelow(const PhysicalAddress& b) const
{
    if (!valid() || !b.valid())
        return false;
    uint16_t mask;
    if (b.m_uAddr & 0x000f)
        mask = 0xffff;
    else if (b.m_uAddr & 0x00ff)
        mask = 0xfff0;
    else if (b.m_uAddr & 0x0fff)
        mask = 0xff00;
    else if (b.m_uAddr)
        mask = 0xf000;
    else
        mask = 0x0000;
    return (m_uAddr & mask) == b.m_uAddr;
}

const char* HdmiCec::toString(CecVersion version)
{
    switch (version) {
    case -1: return "unknown";
    case 0: return "1.1";
    case 1: return "1.2";
    case 2: return "1.2a";
    case 3: return "1.3";
    case 4: return "1.3a";
    case 5: return "1.4";
    case 6: return "2.0";
    default: break;
    }
    return version >= 7 && version <= 63 ? "compatible" : "reserved";
}

const char* HdmiCec::powerStatusString(PowerStatus status)
{
    switch (status) {
    case 0: return "on";
    case 1: return "standby";
    case 2: return "in transition standby to on";
    case 3: return "in transition on to standby";
    default: break;
    }
    return "unknown";
}

HdmiCec::PowerStatus HdmiCec::powerStatus(const CecMsg& msg)
{
    if (msg.m_eOpcode != OpReportPowerStatus || msg.m_uNumParams < 1)
        return PowerUnknown;
    const uint8_t s = msg.m_aParams[0];
    if (s <= 3)
        return s;
    QOVLOG_WARN(cecLogger(), "unknown power status received from %s (%i): %u", CecMsg::addressString(msg.m_eSrc),
                static_cast<int>(msg.m_eSrc), static_cast<unsigned>(s));
    return PowerUnknown;
}

HdmiCec::CecVersion HdmiCec::cecVersion(const CecMsg& msg)
{
    if (msg.m_eOpcode != OpCecVersion || msg.m_uNumParams < 1)
        return -1;
    return msg.m_aParams[0];
}

HdmiCec::CecOpcode HdmiCec::featureOpcode(const CecMsg& msg)
{
    if (msg.m_eOpcode != OpFeatureAbort || msg.m_uNumParams < 1)
        return OpAbort;
    return static_cast<CecOpcode>(msg.m_aParams[0]);
}

HdmiCec::AbortReason HdmiCec::abortReason(const CecMsg& msg)
{
    if (msg.m_eOpcode != OpFeatureAbort || msg.m_uNumParams < 2)
        return 0;
    return msg.m_aParams[1];
}

HdmiCec::CecMsg HdmiCec::PollingMessage(LogicalAddress address) const
{
    return CecMsg(m_eLogicalAddress, address, PollingOpcode);
}

HdmiCec::CecMsg HdmiCec::Abort(LogicalAddress address) const
{
    return CecMsg(m_eLogicalAddress, address, OpAbort);
}

HdmiCec::CecMsg HdmiCec::FeatureAbort(LogicalAddress address, CecOpcode opcode, AbortReason reason) const
{
    CecMsg m(m_eLogicalAddress, address, OpFeatureAbort);
    m.pushParam(static_cast<uint8_t>(opcode & 0xff)).pushParam(static_cast<uint8_t>(reason));
    return m;
}

HdmiCec::CecMsg HdmiCec::Standby(LogicalAddress address) const
{
    return CecMsg(m_eLogicalAddress, address, OpStandby);
}

HdmiCec::CecMsg HdmiCec::ImageViewOn(LogicalAddress address) const
{
    return CecMsg(m_eLogicalAddress, address, OpImageViewOn);
}

HdmiCec::CecMsg HdmiCec::TextViewOn(LogicalAddress address) const
{
    return CecMsg(m_eLogicalAddress, address, OpTextViewOn);
}

HdmiCec::CecMsg HdmiCec::ActiveSource() const
{
    CecMsg m(m_eLogicalAddress, Broadcast, OpActiveSource);
    m.pushParam(static_cast<uint8_t>(m_oPhysicalAddress.m_uAddr >> 8))
        .pushParam(static_cast<uint8_t>(m_oPhysicalAddress.m_uAddr & 0xff));
    return m;
}

HdmiCec::CecMsg HdmiCec::RequestActiveSource() const
{
    return CecMsg(m_eLogicalAddress, Broadcast, OpRequestActiveSource);
}

HdmiCec::CecMsg HdmiCec::ReportPowerStatus(LogicalAddress address, PowerStatus status) const
{
    CecMsg m(m_eLogicalAddress, address, OpReportPowerStatus);
    m.pushParam(static_cast<uint8_t>(status));
    return m;
}

HdmiCec::CecMsg HdmiCec::ReportPhysicalAddress() const
{
    CecMsg m(m_eLogicalAddress, Broadcast, OpReportPhysicalAddress);
    m.pushParam(static_cast<uint8_t>(m_oPhysicalAddress.m_uAddr >> 8))
        .pushParam(static_cast<uint8_t>(m_oPhysicalAddress.m_uAddr & 0xff))
        .pushParam(4); // playback device
    return m;
}

HdmiCec::CecMsg HdmiCec::CecVersionMsg(LogicalAddress address) const
{
    CecMsg m(m_eLogicalAddress, address, OpCecVersion);
    m.pushParam(5); // 1.4
    return m;
}

HdmiCec::CecMsg HdmiCec::GetCecVersion(LogicalAddress address) const
{
    return CecMsg(m_eLogicalAddress, address, OpGetCecVersion);
}

HdmiCec::CecMsg HdmiCec::UserControlPressed(LogicalAddress address, UICommand command) const
{
    CecMsg m(m_eLogicalAddress, address, OpUserControlPressed);
    m.pushParam(command);
    return m;
}

HdmiCec::CecMsg HdmiCec::UserControlReleased(LogicalAddress address) const
{
    return CecMsg(m_eLogicalAddress, address, OpUserControlReleased);
}

HdmiCec::CecMsg HdmiCec::GiveDevicePowerStatus(LogicalAddress address) const
{
    return CecMsg(m_eLogicalAddress, address, OpGiveDevicePowerStatus);
}

} // namespace comport
