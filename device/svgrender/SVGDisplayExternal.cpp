/*
 * Remembers whether the host's frame size has moved since it last asked: configure raises the flag
 * and getSize hands it over once, together with the region's size.
 */
#include "device/svgrender/SVGDisplayExternal.h"

#include "device/svglib/style/DisplayInfo.h"

SVGDisplayExternal::SVGDisplayExternal(uint32_t adapterIndex, uint32_t buffers)
    : SVGDisplay(adapterIndex), SwapChainExternal(buffers, nullptr)
{
}

SVGDisplayExternal::~SVGDisplayExternal() = default;

bool SVGDisplayExternal::configure(unsigned w, unsigned h, bool hwVideo, uint64_t layout, double vol,
                                   svg::RenderingMode mode, const svg::DisplayInfo& info, bool& changed)
{
    std::lock_guard<std::mutex> lock(sizeMutex);
    // Both comparisons need the old state, so they run before the base configure receives the new
    // values. A missing displayInfo counts as a change.
    changed = !(layout == audioLayout && vol == volume && mode == renderingMode && displayInfo && *displayInfo == info);
    if (static_cast<int64_t>(w) != region.width() || static_cast<int64_t>(h) != region.height())
        resized = true;
    return SVGDisplay::configure(w, h, hwVideo, layout, vol, mode, info, changed);
}

bool SVGDisplayExternal::getSize(unsigned& w, unsigned& h)
{
    std::lock_guard<std::mutex> lock(sizeMutex);
    w = static_cast<unsigned>(region.width());
    h = static_cast<unsigned>(region.height());
    const bool was = resized;
    resized = false;
    return was;
}
