// SVGDisplayPool: a display output over a pool of buffers presented by its own thread, for a
// host that brings its own presentation: the host derives from it, fills the pool (addBuffer)
// before each start and supplies flip (and stops the thread in its own destructor). configure
// and getSize exclude each other; the rest runs on the player thread.
#pragma once

#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChainPool.h"

#include <mutex>

class SVGDisplayPool : public SVGDisplay, public SwapChainPool {
public:
    SVGDisplayPool(uint32_t adapter, uint32_t nbBuffers);
    ~SVGDisplayPool() override;

    // changed unless size, layout, volume, mode and colour description are the current ones.
    bool configure(unsigned width, unsigned height, bool hwVideo, uint64_t audioLayout, double volume,
                   svg::RenderingMode mode, const svg::DisplayInfo& info, bool& changed) override;
    // Starts the presenting thread; false when it runs already.
    bool startDisplay() override;
    // Stops and joins the thread, then destroys every queued and free buffer.
    bool stopDisplay() override;
    SwapChain* getSwapChain() override { return this; }

    void getSize(unsigned& width, unsigned& height) const;

private:
    mutable std::mutex sizeMutex; // guards the region and size that configure writes
};
