/*
 * Passes a single buffer back and forth: getBuffer moves it out, and queueBuffer or discardBuffer
 * moves it back in.
 */
#include "device/svgrender/SwapChainExternal.h"

SwapChainExternal::SwapChainExternal(uint32_t buffers, std::unique_ptr<FrameBuffer2>&& initial)
    : SwapChain(buffers, buffers), buffer(std::move(initial))
{
}

SwapChainExternal::~SwapChainExternal() = default;

std::unique_ptr<FrameBuffer2> SwapChainExternal::getBuffer()
{
    return std::move(buffer);
}

bool SwapChainExternal::queueBuffer(std::unique_ptr<FrameBuffer2>&& frame)
{
    const bool ok = frame && swapBuffer(frame.get());
    // The buffer returns even when swapBuffer fails, so the next getBuffer still has one to give.
    discardBuffer(std::move(frame));
    return ok;
}

void SwapChainExternal::discardBuffer(std::unique_ptr<FrameBuffer2>&& frame)
{
    if (frame)
        buffer = std::move(frame);
}

void SwapChainExternal::setBuffer(FrameBuffer2* frame)
{
    buffer.reset(frame);
}
