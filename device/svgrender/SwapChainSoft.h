// SwapChainSoft: a swap chain with a presenting thread of its own ("SwapChainSoft", real-time
// priority) that shows each queued frame at its time: late frames are dropped while a newer one
// waits, early ones are flipped `latency` before their presentTime. Subclasses supply flip,
// getBuffer and freeCount, and stop the thread in their own destructor. The queue is guarded by
// the thread's lock; render and player threads call the chain operations.
#pragma once

#include "device/svgrender/SwapChain.h"
#include "utils/QOVThread.h"

#include <chrono>
#include <deque>

class DisplayClock;

class SwapChainSoft : public SwapChain, public QOVThread {
public:
    // Both counts nbBuffers; the thread is not started (the owning output starts it).
    SwapChainSoft(uint32_t nbBuffers, std::chrono::microseconds latency);
    // Stops and joins the thread (errors swallowed), then destroys the queued buffers.
    ~SwapChainSoft() override;

    // Appends the frame, wakes the presenting thread; always true (the renderer bounds the queue
    // through freeCount).
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override;
    // Leaves the buffer to the caller.
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override;
    // 0 for an empty queue; else latency plus the span from the first frame's presentTime to
    // the end of the last one, when those times are set; never negative.
    int64_t bufferQueue() const override;
    // While the thread is starting or running.
    bool isAlive() const override;
    // The longest of the last kLatencySamples frames from their startTime to the moment the
    // presenting thread took them, plus `latency`; 0 before the first frame with a startTime.
    int64_t presentationLatency() const override;

    // The clock the presenting loop paces with (the system clock unless a test sets one; it
    // must outlive the chain). Before start only.
    void setClock(DisplayClock* clock) { m_pClock = clock; }

protected:
    // The presenting loop: one frame per pass, in queue order.
    void run() override;
    // Shows the buffer now; may move it out of the pointer (to keep it while on screen). False
    // ends the presenting thread.
    virtual bool flip(std::unique_ptr<FrameBuffer2>&& buffer) = 0;

    std::deque<std::unique_ptr<FrameBuffer2>> queue; // guarded by QOVThread::m_mutex
    std::chrono::microseconds latency;

private:
    // Presenting thread: one frame's latency, taken off the queue at `taken` (ns).
    void noteTaken(const FrameBuffer2& frame, int64_t taken);

    // Enough frames to span the jitter of a replay that falls behind, few enough that a
    // lighter load shortens the lead within a second.
    static constexpr size_t kLatencySamples = 16;
    DisplayClock* m_pClock;
    int64_t m_latencies[kLatencySamples] = {}; // guarded by QOVThread::m_mutex; ns, 0: none yet
    size_t m_uNextLatency = 0;                 // guarded by QOVThread::m_mutex
};
