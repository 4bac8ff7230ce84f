// comport::HdmiCecLinuxMedia: the HDMI-CEC control thread as the device-control thread sees it
// (init, start, wanted display power, shutdown). A stand-in until the CEC back-end joins: it
// drives no adapter and records the calls it gets. Any thread (own mutex, taken after the
// device-control thread's lock, never before it).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace svg {
class OutputDevice;
}

namespace comport {

class HdmiCecLinuxMedia {
public:
    HdmiCecLinuxMedia();
    virtual ~HdmiCecLinuxMedia();
    HdmiCecLinuxMedia(const HdmiCecLinuxMedia&) = delete;
    HdmiCecLinuxMedia& operator=(const HdmiCecLinuxMedia&) = delete;

    // Keeps a reference to the device-control thread's output list; false when CEC cannot run.
    bool init(std::vector<svg::OutputDevice*>& outputs);
    bool start();
    void shutdown();
    // The display wanted on (true) or in power save (false).
    void setDisplayPowerState(bool on);

    // The calls so far: "init(<outputs>)", "start", "setDisplayPowerState(on|off)", "shutdown".
    std::vector<std::string> calls() const;
    // What init and start answer (tests of the start-up failures); true by default.
    void setResults(bool initResult, bool startResult);

private:
    mutable std::mutex m_lock; // guards every member below
    std::vector<std::string> m_vCalls;
    std::vector<svg::OutputDevice*>* m_pOutputs = nullptr;
    bool m_bInitResult = true;
    bool m_bStartResult = true;
};

} // namespace comport
