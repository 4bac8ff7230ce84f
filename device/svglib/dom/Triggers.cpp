#include "device/svglib/dom/Triggers.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"

namespace svg {

std::atomic<uint64_t> VirtualKeyboardRequestTrigger::ms_qwVirtualKeyboardRequestSerial{0};

int64_t UITrigger::expire(const ClockValue& time, Container* container, PaintCtx* ctx)
{
    container->dispatchTrigger(time, ctx, m_pReport.get());
    return NONE;
}

bool UITrigger::isBefore(const Timed& other) const
{
    if (int c = compareDue(*this, other))
        return c < 0;
    const EventTrigger& a = *m_pReport;
    const EventTrigger& b = static_cast<const UITrigger&>(other).report();
    if (a.time() != b.time())
        return a.time() > 0 && a.time() < b.time();
    return a.sequence() < b.sequence();
}

int64_t HIDTrigger::expire(const ClockValue& time, Container* container, PaintCtx*)
{
    HIDEvent event(time, container, m_pReport);
    container->dispatchEvent(nullptr, &event);
    return NONE;
}

bool HIDTrigger::isBefore(const Timed& other) const
{
    if (int c = compareDue(*this, other))
        return c < 0;
    return m_pReport->sequence() < static_cast<const HIDTrigger&>(other).m_pReport->sequence();
}

int64_t COMTrigger::expire(const ClockValue& time, Container* container, PaintCtx*)
{
    if (container->deliverSerialData(*m_pReport)) {
        COMEvent event(time, container, m_pReport);
        container->dispatchEvent(nullptr, &event);
    }
    return NONE;
}

bool COMTrigger::isBefore(const Timed& other) const
{
    if (int c = compareDue(*this, other))
        return c < 0;
    return m_pReport->sequence() < static_cast<const COMTrigger&>(other).m_pReport->sequence();
}

VirtualKeyboardRequestTrigger::VirtualKeyboardRequestTrigger(int32_t mode, Element* requester)
    : Timed(PRIORITY_KEYBOARD_REQUEST), m_iMode(mode), m_qwSerial(ms_qwVirtualKeyboardRequestSerial.fetch_add(1))
{
    std::vector<std::string> path;
    Element* e = requester;
    while (e) {
        if (e->id().empty())
            return;
        path.push_back(e->id());
        XMLDocument* doc = e->document();
        Container* c = doc ? doc->asContainer() : nullptr;
        if (!c)
            return;
        if (!c->parentContainer()) {
            if (c->topLevel() && c->topLevel()->topContainer() != c)
                return;
            m_vIdPath.assign(path.rbegin(), path.rend());
            return;
        }
        e = c->owner();
    }
}

int64_t VirtualKeyboardRequestTrigger::expire(const ClockValue& time, Container* container, PaintCtx*)
{
    if (m_iMode != 0 && !m_vIdPath.empty())
        container->dispatchAutoFocus(time, m_vIdPath, 0);
    UIEvent event(Event::VIRTUAL_KEYBOARD_REQUEST, time, container, m_iMode);
    container->dispatchVirtualKeyboardRequest(&event);
    return NONE;
}

bool VirtualKeyboardRequestTrigger::isBefore(const Timed& other) const
{
    if (int c = compareDue(*this, other))
        return c < 0;
    return m_qwSerial < static_cast<const VirtualKeyboardRequestTrigger&>(other).m_qwSerial;
}

} // namespace svg
