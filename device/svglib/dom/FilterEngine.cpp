/*
 * Supplies the pass-through filter and the choice between it and an engine from the hook.
 */
#include "device/svglib/dom/FilterEngine.h"

#include "device/svglib/dom/Locatable.h"

namespace svg {

FilterEngine* (*FilterEngine::ms_pfnMake)(Locatable*) = nullptr;
const FilterSpec* (*FilterEngine::ms_pfnFilterSpec)(Element*, const ClockValue&) = nullptr;

FilterEngine* FilterEngine::make(Locatable* element)
{
    // The hook may decline an element by returning null, which also leads to the pass-through
    // engine.
    if (ms_pfnMake)
        if (FilterEngine* e = ms_pfnMake(element))
            return e;
    return new FilterEngine(element);
}

void FilterEngine::prerun(Document* document, const ClockValue& time)
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool exact = false;
    // Without an element or a box the stored box is reset, so that the box of an earlier frame
    // does not linger. The `exact` result is not used.
    if (m_pElement && m_pElement->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, document, time, nullptr, nullptr))
        m_oDeviceBox = Region{x0, y0, x1, y1};
    else
        m_oDeviceBox = Region{};
}

bool FilterEngine::animateImages(Document*, const ClockValue&, bool)
{
    return false;
}

void FilterEngine::backPropagateClipToViewport(const Region&, Region&) {}

void FilterEngine::getPixelBoundingBox(bool, const Region& in, Region& out) const
{
    out = in;
}

} // namespace svg
