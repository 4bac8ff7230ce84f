// comport::sim::RecordingHdmiCec: an HDMI-CEC thread that runs nothing and records the calls
// the device-control thread makes (init, start, setDisplayPowerState, shutdown), with settable
// answers for init and start. Header-only; any thread.
#pragma once

#include "device/comportfsm/HdmiCec.h"

#include <mutex>
#include <string>
#include <vector>

namespace comport::sim {

class RecordingHdmiCec : public HdmiCec {
public:
    // Writes and deletes no display-information file.
    RecordingHdmiCec() { setDisplayInfoPath(""); }

    bool init(const std::vector<svg::OutputDevice*>& devices) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_vCalls.push_back("init(" + std::to_string(devices.size()) + ")");
        return m_bInitResult;
    }
    bool start() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_vCalls.push_back("start");
        return m_bStartResult;
    }
    void shutdown() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_vCalls.push_back("shutdown");
    }
    void setDisplayPowerState(bool on) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_vCalls.push_back(on ? "setDisplayPowerState(on)" : "setDisplayPowerState(off)");
    }

    // "init(<outputs>)", "start", "setDisplayPowerState(on|off)", "shutdown".
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_vCalls;
    }
    void setResults(bool initResult, bool startResult)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_bInitResult = initResult;
        m_bStartResult = startResult;
    }

protected:
    void registerDevice() override {}
    CecMsg::Status sendMessage(const CecMsg&) override { return CecMsg::Error; }
    void readMessages() override {}
    void setDPMState(bool) override {}
    bool isPortOn() const override { return true; }

private:
    mutable std::mutex m_lock; // guards every member below
    std::vector<std::string> m_vCalls;
    bool m_bInitResult = true;
    bool m_bStartResult = true;
};

} // namespace comport::sim
