// The timeline items that bring outside reports into a document: svg::UITrigger (input),
// svg::HIDTrigger, svg::COMTrigger and svg::VirtualKeyboardRequestTrigger. Each holds a shared
// reference to its report; made and expired on the player thread.
#pragma once

#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/Timed.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace svg {

class UITrigger : public Timed {
public:
    explicit UITrigger(std::shared_ptr<const EventTrigger> report)
        : Timed(PRIORITY_INPUT), m_pReport(std::move(report))
    {
    }
    int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) override;
    bool isBefore(const Timed& other) const override;
    const EventTrigger& report() const { return *m_pReport; }

private:
    std::shared_ptr<const EventTrigger> m_pReport;
};

class HIDTrigger : public Timed {
public:
    explicit HIDTrigger(std::shared_ptr<const HIDReport> report) : Timed(PRIORITY_HID), m_pReport(std::move(report))
    {
    }
    int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) override;
    bool isBefore(const Timed& other) const override;

private:
    std::shared_ptr<const HIDReport> m_pReport;
};

class COMTrigger : public Timed {
public:
    explicit COMTrigger(std::shared_ptr<const COMReport> report)
        : Timed(PRIORITY_SERIAL_PORT), m_pReport(std::move(report))
    {
    }
    int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) override;
    bool isBefore(const Timed& other) const override;

private:
    std::shared_ptr<const COMReport> m_pReport;
};

class VirtualKeyboardRequestTrigger : public Timed {
public:
    // The id path runs from the requesting element up to the element of the top document that
    // embeds it; it stays empty when an element on the way has no id.
    VirtualKeyboardRequestTrigger(int32_t mode, Element* requester);
    int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) override;
    bool isBefore(const Timed& other) const override;
    const std::vector<std::string>& idPath() const { return m_vIdPath; }
    uint64_t serial() const { return m_qwSerial; }

    static std::atomic<uint64_t> ms_qwVirtualKeyboardRequestSerial;

private:
    int32_t m_iMode;
    uint64_t m_qwSerial;
    std::vector<std::string> m_vIdPath; // top document's element first
};

} // namespace svg
