#include "device/comportfsm/HdmiCecLinuxMedia.h"

namespace comport {

HdmiCecLinuxMedia::HdmiCecLinuxMedia() = default;

HdmiCecLinuxMedia::~HdmiCecLinuxMedia() = default;

bool HdmiCecLinuxMedia::init(std::vector<svg::OutputDevice*>& outputs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pOutputs = &outputs;
    m_vCalls.push_back("init(" + std::to_string(outputs.size()) + ")");
    return m_bInitResult;
}

bool HdmiCecLinuxMedia::start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_vCalls.push_back("start");
    return m_bStartResult;
}

void HdmiCecLinuxMedia::shutdown()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_vCalls.push_back("shutdown");
}

void HdmiCecLinuxMedia::setDisplayPowerState(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_vCalls.push_back(on ? "setDisplayPowerState(on)" : "setDisplayPowerState(off)");
}

std::vector<std::string> HdmiCecLinuxMedia::calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vCalls;
}

void HdmiCecLinuxMedia::setResults(bool initResult, bool startResult)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bInitResult = initResult;
    m_bStartResult = startResult;
}

} // namespace comport
