// SwapChainExternal: one buffer that the render thread uses again and again, presented
// synchronously on that thread by swapBuffer. No lock and no thread: render thread only.
#pragma once

#include "device/svgrender/SwapChain.h"

class SwapChainExternal : public SwapChain {
public:
    // Both counts nbBuffers; the initial buffer may be empty.
    SwapChainExternal(uint32_t nbBuffers, std::unique_ptr<FrameBuffer2>&& initial);
    ~SwapChainExternal() override;

    // The buffer; empty while it is out (hand it back before asking again).
    std::unique_ptr<FrameBuffer2> getBuffer() override;
    // swapBuffer, then the buffer comes back as by discardBuffer; swapBuffer's result.
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&& frame) override;
    // Keeps the buffer for the next frame (a buffer still held is destroyed).
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& frame) override;
    unsigned freeCount() const override { return buffer ? 1 : 0; }
    bool isAlive() const override { return true; }

    // Replaces the buffer (taking it over); the previous one is destroyed.
    void setBuffer(FrameBuffer2* frame);

protected:
    // Presents the frame now on the calling thread; does not take it over.
    virtual bool swapBuffer(FrameBuffer2* frame) = 0;

    std::unique_ptr<FrameBuffer2> buffer; // while not out for rendering
};
