/*
 * Makes frame bracketing idempotent: beginFrame and endFrame forward to gpuBeginFrame and
 * gpuEndFrame only on a change of state, and the flag moves only when that call succeeds, so a
 * failed one can be repeated.
 */
#include "device/svglib/paint/PaintDeviceGPU.h"

namespace svg {

PaintDeviceGPU::PaintDeviceGPU(Backend backend, int width, int height, RenderingMode mode,
                               const std::shared_ptr<DisplayInfo>& displayInfo, VideoSurfaceFactory* videoFactory)
    : PaintDevice(backend, width, height, mode, displayInfo, videoFactory)
{
}

bool PaintDeviceGPU::beginFrame()
{
    if (m_bFrameBegun)
        return true;
    const bool ok = gpuBeginFrame();
    if (ok)
        m_bFrameBegun = true;
    return ok;
}

bool PaintDeviceGPU::endFrame()
{
    if (!m_bFrameBegun)
        return true;
    const bool ok = gpuEndFrame();
    if (ok)
        m_bFrameBegun = false;
    return ok;
}

} // namespace svg
