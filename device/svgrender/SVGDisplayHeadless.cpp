/*
 * Plays frames without a screen at the pace a screen would take them, passing them to a capture
 * sink when one is set. startDisplay builds the raster device, the audio context and, if wanted, a
 * deferred chain that feeds this object as its presenting chain. Each frame then goes from
 * getBuffer to queueBuffer, which captures it and sleeps until its end time is near. The chain
 * holds plain pointers to the device and the audio context, so stopDisplay must come before
 * releaseDisplay.
 */
#include "device/svgrender/SVGDisplayHeadless.h"

#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/DisplayClock.h"
#include "device/svgrender/SwapChainDeferred.h"

#include <algorithm>

namespace {

// The size of the raster devices of the software outputs.
constexpr int kDeviceSize = 8192;
// Lateness tolerated before pacing sleeps at all.
constexpr int64_t kPacingSlackNs = 1000000;

// The time the buffers cover, in nanoseconds: 3 buffers at 60 frames a second give 3 * 1000000000
// / 60 = 50000000. Multiplying first, in 64 bits, keeps the precision.
int64_t leadOf(uint32_t nbBuffers, uint32_t fps)
{
    return fps == 0 ? 0 : int64_t(nbBuffers) * 1000000000 / fps;
}

} // namespace

// The base class gets the layout as given; only m_uLayout replaces 0 by 3.
NullAudioContext::NullAudioContext(uint64_t layout, qovlog::LoggerPtr logger)
    : svg::SoftwareAudioContext(layout, std::move(logger)), m_uLayout(layout == 0 ? 3 : layout)
{
}

// The base is initialised before m_pBuffer takes the frame, so reading the frame's fields here is
// valid. A frame without a present time gets an end of 0. Holding the device keeps it alive for a
// sink that outlasts releaseDisplay.
HeadlessRawMemory::HeadlessRawMemory(std::unique_ptr<FrameBufferRaw>&& frame,
                                     std::shared_ptr<svg::CairoRasterDevice> device)
    : svg::RawFrameMemory(frame->width, frame->height, frame->presentTime,
                          frame->presentTime > 0 ? frame->presentTime + frame->duration : 0, frame->pixels.get(),
                          frame->stride),
      m_pDevice(std::move(device)), m_pBuffer(std::move(frame))
{
}

HeadlessRawMemory::~HeadlessRawMemory() = default;

SVGDisplayHeadless::SVGDisplayHeadless(uint32_t w, uint32_t h, uint32_t fps, uint32_t buffers, uint32_t deferredBuffers)
    : SVGDisplay(0), SwapChain(buffers, buffers), lead(leadOf(buffers, fps)), nbDeferredBuffers(deferredBuffers),
      m_pClock(DisplayClock::system())
{
    setSingleOutput(w, h);
    frameDuration = FrameDuration(1, fps);
    if (fps == 0) {
        // A frame rate of 0 has no frame period to pace with.
        QOVLOG_ERROR(ms_pLoggerTop, "Headless display with a frame rate of 0, display not available");
        available = false;
    }
}

SVGDisplayHeadless::~SVGDisplayHeadless()
{
    // The chain is ended while the device it draws on and this object, to which it presents, still
    // exist.
    if (deferredChain)
        deferredChain->terminate();
    deferredChain.reset();
    rasterDevice.reset();
}

bool SVGDisplayHeadless::configure(unsigned w, unsigned h, bool hwVideo, uint64_t layout, double vol,
                                   svg::RenderingMode mode, const svg::DisplayInfo& info, bool& changed)
{
    // A new volume or size alone does not count as a change in this comparison.
    changed = !(layout == audioLayout && mode == renderingMode && displayInfo && *displayInfo == info);
    return SVGDisplay::configure(w, h, hwVideo, layout, vol, mode, info, changed);
}

bool SVGDisplayHeadless::startDisplay()
{
    if (!available)
        return false;
    if (deferredChain) {
        // A restart ends the old chain before its device and audio context are replaced.
        deferredChain->terminate();
        deferredChain.reset();
    }
    rasterDevice = std::make_shared<svg::CairoRasterDevice>(renderingMode, kDeviceSize, kDeviceSize,
                                                            displayInfo ? displayInfo : svg::DisplayInfo::makeSDR());
    audioContext = std::make_unique<NullAudioContext>(audioLayout, ms_pLoggerRender);
    if (nbDeferredBuffers > 0) {
        deferredChain = std::make_unique<SwapChainDeferred>(nbDeferredBuffers, static_cast<SwapChain*>(this),
                                                            rasterDevice.get(), frameDuration, region);
        deferredChain->setAudioContext(audioContext.get());
        deferredChain->start();
    }
    bufferFree = true;
    return true;
}

bool SVGDisplayHeadless::stopDisplay()
{
    if (deferredChain) {
        deferredChain->terminate();
        deferredChain.reset();
    }
    return true;
}

void SVGDisplayHeadless::releaseDisplay()
{
    bufferFree = false;
    audioContext.reset();
    rasterDevice.reset();
}

SwapChain* SVGDisplayHeadless::getSwapChain()
{
    // The answer changes with startDisplay and stopDisplay, and stopDisplay destroys the deferred
    // chain, so a pointer from here must not be kept across either.
    if (deferredChain)
        return deferredChain.get();
    return this;
}

std::unique_ptr<FrameBuffer2> SVGDisplayHeadless::getBuffer()
{
    // The slot stays taken until queueBuffer or discardBuffer. The device and audio context used
    // below exist only from startDisplay to releaseDisplay.
    bufferFree = false;
    const uint32_t w = static_cast<uint32_t>(std::max(0, region.width()));
    const uint32_t h = static_cast<uint32_t>(std::max(0, region.height()));
    return std::make_unique<FrameBufferRaw>(rasterDevice.get(), w, h, audioContext.get());
}

bool SVGDisplayHeadless::queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer)
{
    // The end time is taken first because capturing below empties `buffer`. A frame without a
    // present time sets 0, which turns pacing off for it.
    if (buffer)
        deadline = buffer->presentTime > 0 ? buffer->presentTime + buffer->duration : 0;
    {
        std::lock_guard<std::recursive_mutex> lock(displayMutex);
        if (captureSink && dynamic_cast<FrameBufferRaw*>(buffer.get())) {
            std::unique_ptr<FrameBufferRaw> raw(static_cast<FrameBufferRaw*>(buffer.release()));
            // Captured frames are 32-bit pixels in every mode.
            if (raw->bytesPerPixel != 4)
                raw = raw->sRGBCopy();
            // If the sRGB copy failed, the sink misses this frame, but the frame is still paced
            // and reported as queued.
            if (raw) {
                std::unique_ptr<svg::RawFrame> frame = std::make_unique<HeadlessRawMemory>(std::move(raw), rasterDevice);
                captureSink->push(frame);
            }
            // Whatever the sink left goes now, with its buffer.
        }
    }
    const int64_t now = m_pClock->now();
    const int64_t end = deadline.load();
    // With a lead of 50 ms, a frame ending at 200 ms and queued at 100 ms sleeps until 150 ms; one
    // ending at 150.5 ms is within the slack and does not sleep. The display lock is already
    // released, so the sleep does not block its other users.
    if (now > 0 && now + lead > 0 && end > now + lead + kPacingSlackNs)
        m_pClock->sleepUntil(end - lead);
    bufferFree = true;
    return true;
}

void SVGDisplayHeadless::discardBuffer(std::unique_ptr<FrameBuffer2>&&)
{
    // The deadline stays that of the last queued frame, as a discarded one takes no time.
    bufferFree = true;
}

int64_t SVGDisplayHeadless::bufferQueue() const
{
    const int64_t end = deadline.load();
    const int64_t now = m_pClock->now();
    if (end <= 0 || now <= 0)
        return 0;
    // Nanoseconds become microseconds: 40000000 ns left gives 40000, and a deadline already past
    // gives 0.
    return std::max<int64_t>(0, (end - now) / 1000);
}
