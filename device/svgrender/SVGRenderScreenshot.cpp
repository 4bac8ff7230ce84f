// Screenshots: requests queued by the player thread, served by the next frame that is handed to
// the display (or forwarded to the deferred chain), read back and compressed in the background.
#include "device/svgrender/SVGRender.h"

#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/ScreenshotEncoder.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/SwapChain.h"
#include "device/svgrender/SwapChainDeferred.h"

namespace {

const char* const kNoSwapChain = "No active swap chain for screenshot";
const char* const kDropped = "Screenshot request dropped: the renderer stopped";

// A task whose completion runs on the player's main context, as the snapshot requests' do.
GTask* newScreenshotTask()
{
    GMainContext* main = g_refMainContext.get();
    if (main)
        g_main_context_push_thread_default(main);
    GTask* task = g_task_new(nullptr, nullptr, compress_screenshot_cb, nullptr);
    if (main)
        g_main_context_pop_thread_default(main);
    return task;
}

} // namespace

void SVGRender::requestScreenshot(const ScreenshotCallback& callback, GLibPtr<GTask> task, int codec, int quality)
{
    if (!m_pSwapChain) {
        QOVLOG_WARN(SVGDisplay::ms_pLoggerRender, "%s", kNoSwapChain);
        if (callback)
            callback(nullptr, 0, 0, 0, 0, kNoSwapChain);
        return;
    }
    if (!task)
        task = GLibPtr<GTask>(newScreenshotTask());
    if (m_pSwapChain->deferred) {
        if (auto* deferred = dynamic_cast<SwapChainDeferred*>(m_pSwapChain)) {
            deferred->requestScreenshot(callback, task.get(), codec, quality);
            return;
        }
    }
    std::lock_guard<std::mutex> g(m_screenshotMutex);
    m_screenshotRequests.push_back(ScreenshotRequest{callback, std::move(task), codec, quality});
}

size_t SVGRender::pendingScreenshots()
{
    std::lock_guard<std::mutex> g(m_screenshotMutex);
    return m_screenshotRequests.size();
}

bool SVGRender::serveScreenshot(FrameBuffer2* buffer)
{
    ScreenshotRequest request;
    {
        std::lock_guard<std::mutex> g(m_screenshotMutex);
        if (m_screenshotRequests.empty())
            return false;
        request = std::move(m_screenshotRequests.front());
        m_screenshotRequests.pop_front();
    }
    svg::PaintCtx* ctx = buffer ? buffer->paintCtx.get() : nullptr;
    const bool png = request.codec == svg::ScreenshotFormat::CodecPNG;
    int bpc = 8, stride = 0;
    std::unique_ptr<void, svg::AlignedFree> pixels;
    int mode = 0, hdr = 0, width = 0, height = 0;
    if (ctx) {
        pixels = ctx->readPixels(!png, bpc, stride);
        width = ctx->getWidth();
        height = ctx->getHeight();
        if (svg::PaintDevice* device = ctx->getDevice()) {
            mode = device->getRenderingMode();
            if (const std::shared_ptr<svg::DisplayInfo>& info = device->getDisplayInfo())
                hdr = info->hdrMode;
        }
    }
    int transfer = 13, primaries = 1;
    SwapChainDeferred::screenshotTags(request.codec, mode, hdr, transfer, primaries);
    m_screenshotEncoder(request.task.release(), request.codec, request.quality, svg::SurfaceRGB, width, height, bpc,
                        transfer, primaries, std::move(pixels), static_cast<uint64_t>(stride), request.callback);
    return true;
}

void SVGRender::answerDroppedScreenshots()
{
    std::list<ScreenshotRequest> dropped;
    {
        std::lock_guard<std::mutex> g(m_screenshotMutex);
        dropped.swap(m_screenshotRequests);
    }
    for (ScreenshotRequest& r : dropped) {
        QOVLOG_WARN(SVGDisplay::ms_pLoggerRender, "%s", kDropped);
        if (r.callback) {
            try {
                r.callback(nullptr, 0, 0, 0, 0, kDropped);
            } catch (...) {
            }
        }
    }
}
