#include "device/svgrender/SwapChainDeferredGL.h"

#include "device/svglib/gpu/GLDevice.h"

SwapChainDeferredGL::SwapChainDeferredGL(uint32_t maxRecorded, SwapChain* target, svg::GLDevice* device,
                                         const FrameDuration& duration, const svg::Region& region)
    : SwapChainDeferred(maxRecorded, target, device, duration, region), m_pGL(device)
{
    // A GL that draws on the CPU makes this thread's frames CPU work: at real-time priority it
    // held a core for 80 ms and more, and what waited there (the sound server, the audio
    // output, the decoders) ran dry. It then takes its share like every other thread.
    if (device && device->drawsOnCPU())
        setPriority(Normal);
}

SwapChainDeferredGL::~SwapChainDeferredGL()
{
    // The loop is this class's: it must end before this part of the object goes.
    terminate();
}

void SwapChainDeferredGL::run()
{
    m_pGL->makeCurrent(true);
    SwapChainDeferred::run();
    m_pGL->collectGarbage();
    m_pGL->makeCurrent(false);
}
