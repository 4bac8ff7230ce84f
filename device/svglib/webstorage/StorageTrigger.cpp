/*
 * Turns a stored change into a "storage" event on its container, and orders triggers that are due
 * together by serial.
 */
#include "device/svglib/webstorage/StorageTrigger.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/UIEvents.h"

namespace svg {

int64_t StorageTrigger::expire(const ClockValue& time, Container* container, PaintCtx*)
{
    StorageEvent event(time, container, m_pInfo);
    container->dispatchEvent(nullptr, &event);
    return NONE;
}

bool StorageTrigger::isBefore(const Timed& other) const
{
    if (int c = compareDue(*this, other))
        return c < 0;
    // Reached only on a tie; the cast requires that other is then a StorageTrigger too.
    return m_pInfo->serial < static_cast<const StorageTrigger&>(other).m_pInfo->serial;
}

} // namespace svg
