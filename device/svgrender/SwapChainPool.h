// SwapChainPool: a SwapChainSoft over a fixed pool of buffers that the deriving output makes
// (addBuffer) and supplies flip for. Buffers come back to the free list through discardBuffer,
// from the render thread (frames not shown) and the presenting thread (late frames, frames that
// left the screen). The free list has its own lock; no code holds it together with the thread's.
#pragma once

#include "device/svgrender/SwapChainSoft.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class SwapChainPool : public SwapChainSoft {
public:
    // Latency 0, an empty free list.
    explicit SwapChainPool(uint32_t nbBuffers);
    // Destroys the free buffers, then the SwapChainSoft part (which stops the thread).
    ~SwapChainPool() override;

    // The oldest free buffer; waits while none is free. Once the presenting thread has run and
    // ended (a stop, or a flip that failed), a waiter is woken and gets none, and so does a
    // getBuffer that finds no buffer afterwards.
    std::unique_ptr<FrameBuffer2> getBuffer() override;
    // Back to the free list; wakes the waiters.
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override;
    unsigned freeCount() const override;

    // Fills the pool before the presenting thread starts: takes the buffer over without
    // locking and without waking anybody.
    void addBuffer(FrameBuffer2* buffer);

protected:
    // The presenting loop of SwapChainSoft, bracketed by the ended flag.
    void run() override;
    // Destroys every free buffer (the thread must not run).
    void clearFreeList();
    // Wakes the waiters of getBuffer for good: the presenting has ended (or never begins, for a
    // stop that came before the thread ran). beginWaits undoes it before a start.
    void endWaits();
    void beginWaits();

    mutable std::mutex poolMutex;                        // guards freeList and m_bEnded
    std::condition_variable poolCond;                    // a buffer returned, or the thread ended
    std::deque<std::unique_ptr<FrameBuffer2>> freeList; // oldest first

private:
    bool m_bEnded = false; // the presenting thread ran and returned
};
