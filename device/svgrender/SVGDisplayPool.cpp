/*
 * Ties a display output's settings to a buffer pool presented by its own thread. Starting begins
 * the pool's waits and launches the thread; stopping joins the thread before its buffers go.
 * configure shares sizeMutex with getSize, so a reader never gets one setting's width with
 * another's height.
 */
#include "device/svgrender/SVGDisplayPool.h"

#include "device/svglib/style/DisplayInfo.h"

#include <exception>

SVGDisplayPool::SVGDisplayPool(uint32_t adapterIndex, uint32_t buffers)
    : SVGDisplay(adapterIndex), SwapChainPool(buffers)
{
}

SVGDisplayPool::~SVGDisplayPool() = default;

bool SVGDisplayPool::configure(unsigned w, unsigned h, bool hwVideo, uint64_t layout, double vol,
                               svg::RenderingMode mode, const svg::DisplayInfo& info, bool& changed)
{
    std::lock_guard<std::mutex> lock(sizeMutex);
    changed = !(static_cast<int64_t>(w) == region.width() && static_cast<int64_t>(h) == region.height() &&
                layout == audioLayout && vol == volume && mode == renderingMode && displayInfo && *displayInfo == info);
    return SVGDisplay::configure(w, h, hwVideo, layout, vol, mode, info, changed);
}

bool SVGDisplayPool::startDisplay()
{
    try {
        // Has to precede the thread's start, since an earlier stopDisplay left the waits ended.
        beginWaits();
        QOVThread::start();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool SVGDisplayPool::stopDisplay()
{
    QOVThread::stop();
    endWaits();
    std::deque<std::unique_ptr<FrameBuffer2>> queued;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out under the lock and destroyed after it, so buffer destructors do not run with
        // m_mutex held.
        queued.swap(queue);
    }
    queued.clear();
    clearFreeList();
    return true;
}

void SVGDisplayPool::getSize(unsigned& w, unsigned& h) const
{
    std::lock_guard<std::mutex> lock(sizeMutex);
    w = static_cast<unsigned>(region.width());
    h = static_cast<unsigned>(region.height());
}
