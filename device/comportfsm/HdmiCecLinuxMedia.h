// comport::HdmiCecLinuxMedia: the HDMI-CEC thread on the Linux CEC framework. It finds adapters
// through udev (enumeration at start, a monitor for hot plug), keeps at most one open, accepts
// one only when its name matches a display output, configures it as a playback device, sends
// and receives with the kernel's non-blocking transmit protocol, turns kernel events into calls
// on HdmiCec and forwards DPM to the output device.
//
// Threads: init before start (device-control thread); everything else on the CEC thread.
#pragma once

#include "device/comportfsm/HdmiCec.h"

#include <cstdint>
#include <memory>
#include <regex>

#include <sys/types.h>

struct cec_event_state_change;
struct cec_msg;

namespace comport {

namespace internal {
class CecIo;
class UdevSource;
struct UdevDevice;
} // namespace internal

class HdmiCecLinuxMedia : public HdmiCec {
public:
    class DrmOutput : public Output {
    public:
        DrmOutput(const std::string& name, bool connected, bool hdmi, uint16_t physicalAddress, const JSON* info);
        bool m_bInitiallyConnected;
        bool m_bInitiallyHDMI;
        uint16_t m_uPhysicalAddress;
    };

    // The system's CEC nodes and udev.
    HdmiCecLinuxMedia();
    // Another CEC layer (tests).
    HdmiCecLinuxMedia(std::shared_ptr<internal::CecIo> io, std::unique_ptr<internal::UdevSource> udev);
    ~HdmiCecLinuxMedia() override;

    bool init(const std::vector<svg::OutputDevice*>& devices) override;

    // The thread's own steps, public so tests can drive the back-end without the thread.
    bool initDiscovery();
    void shutdownDiscovery();
    void shutdownCecAdapter();
    // The adapter's and the monitor's pending work without waiting; true when there was some.
    bool serviceEvents();

    // A message as the kernel's frame (header, opcode, operands) and back; decode reads only
    // the bytes the frame holds (at most 16).
    static void encode(const CecMsg& msg, cec_msg& frame);
    static CecMsg decode(const cec_msg& frame);

    static const std::regex ms_oDrmRE;

protected:
    void run() override;
    void registerDevice() override {}
    void waitForEvent() override;
    CecMsg::Status sendMessage(const CecMsg& msg) override;
    void readMessages() override;
    void setDPMState(bool off) override;
    bool isPortOn() const override { return !m_bDPMOff; }

private:
    bool initCecAdapter(const internal::UdevDevice& device);
    bool setupCecAdapter();
    void handleUdevMonCecEvent();
    void dequeEvents();
    void stateChange(uint32_t flags, const cec_event_state_change& change);
    void receivedRxMsg(const cec_msg& msg);
    void countRxError(const char* text);
    void updateDrmState();

    std::shared_ptr<internal::CecIo> m_pIo;
    std::unique_ptr<internal::UdevSource> m_pUdev;
    int m_iMonitorFD = -1;
    int m_iAdapterFD = -1;
    uint32_t m_uPendingSeq = 0;
    unsigned m_uRxErrors = 0;
    uint16_t m_uPhysAddr = 0;
    uint16_t m_uLogAddrMask = 0;
    bool m_bDPMOff = false;
};

} // namespace comport
