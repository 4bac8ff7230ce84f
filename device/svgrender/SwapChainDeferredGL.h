// SwapChainDeferredGL: the deferred chain in front of a GL output. Its render thread holds the GL
// device's context for its whole life: current at the start of the loop, the GL objects other
// threads gave up freed and the context released at its end. The owner releases the context
// before start and takes it back only after terminate.
#pragma once

#include "device/svgrender/SwapChainDeferred.h"

namespace svg {
class GLDevice;
}

class SwapChainDeferredGL : public SwapChainDeferred {
public:
    SwapChainDeferredGL(uint32_t maxRecorded, SwapChain* target, svg::GLDevice* device, const FrameDuration& duration,
                        const svg::Region& region);
    ~SwapChainDeferredGL() override;

protected:
    void run() override;

private:
    svg::GLDevice* m_pGL; // not owned
};
