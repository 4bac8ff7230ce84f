// SVGDisplayExternal: a display output over one buffer presented synchronously, for a host that
// brings its own presentation: the host derives from it and supplies swapBuffer and
// bufferQueue. configure and getSize exclude each other; the rest runs on the render thread.
#pragma once

#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChainExternal.h"

#include <mutex>

class SVGDisplayExternal : public SVGDisplay, public SwapChainExternal {
public:
    SVGDisplayExternal(uint32_t adapter, uint32_t nbBuffers);
    ~SVGDisplayExternal() override;

    // changed unless layout, volume, mode and colour description are the current ones; a new
    // size raises the resized flag.
    bool configure(unsigned width, unsigned height, bool hwVideo, uint64_t audioLayout, double volume,
                   svg::RenderingMode mode, const svg::DisplayInfo& info, bool& changed) override;
    SwapChain* getSwapChain() override { return this; }

    // The region's size; true once after a configure with a new size.
    bool getSize(unsigned& width, unsigned& height);

private:
    std::mutex sizeMutex; // guards the region, the size and resized
    bool resized = false;
};
