// svg::TimedSMIL and svg::TimeTrigger: the two scheduler entries of the timing model on a
// container's document timeline — the one life-cycle entry of a timed element, and the begin,
// repeat and end events due for its handlers. Player thread only; owned by the timeline.
#pragma once

#include "device/svglib/dom/Timed.h"

#include <cstdint>

namespace svg {

class SMILTiming;

class TimedSMIL : public Timed {
public:
    TimedSMIL(Element* element, SMILTiming* timing);
    // Runs the element's life cycle at its due time (a refused discard is applied instead).
    int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) override;
    // The timing forgets the entry before it is deleted.
    void release(Container* container) override;
    // Due time, priority, then document order of the elements.
    bool isBefore(const Timed& other) const override;

    SMILTiming* timing() const { return m_pTiming; }

    // Applies a discard whose begin came due (the SVG document's; null: nothing happens).
    static void (*ms_pfnApplyDiscard)(Container* container, Element* discard, const ClockValue& time);

private:
    SMILTiming* m_pTiming;
};

class TimeTrigger : public Timed {
public:
    // `type` is beginEvent, repeatEvent or endEvent; `detail` the repeat number (0 otherwise).
    TimeTrigger(Element* element, int32_t type, int32_t detail);
    // Dispatches the event at the element; released afterwards.
    int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) override;
    // Due time, priority, document order, then begin before repeat before end, then detail.
    bool isBefore(const Timed& other) const override;

    int32_t type() const { return m_iType; }
    int32_t detail() const { return m_iDetail; }

private:
    int32_t m_iType;
    int32_t m_iDetail;
};

} // namespace svg
