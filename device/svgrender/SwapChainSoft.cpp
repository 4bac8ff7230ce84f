/*
 * Presents queued frames on its own thread, oldest first: queueBuffer appends and signals, and run
 * takes the front frame, records its latency, then either discards it as late or waits for its
 * time and calls flip. The queue, the thread state and the latency samples share m_mutex, which
 * run releases before it sleeps, discards or flips. A stop or a false from flip ends the loop.
 */
#include "device/svgrender/SwapChainSoft.h"

#include "device/svgrender/DisplayClock.h"

#include <algorithm>
#include <iterator>

SwapChainSoft::SwapChainSoft(uint32_t buffers, std::chrono::microseconds lat)
    : SwapChain(buffers, buffers), QOVThread("SwapChainSoft"), latency(lat), m_pClock(DisplayClock::system())
{
    setPriority(RealTime);
}

SwapChainSoft::~SwapChainSoft()
{
    try {
        stop();
    } catch (...) {
    }
    queue.clear();
}

bool SwapChainSoft::queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queue.push_back(std::move(buffer));
    }
    m_cond.notify_all();
    return true;
}

void SwapChainSoft::discardBuffer(std::unique_ptr<FrameBuffer2>&&) {}

int64_t SwapChainSoft::bufferQueue() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (queue.empty())
        return 0;
    int64_t total = latency.count();
    const FrameBuffer2& first = *queue.front();
    const FrameBuffer2& last = *queue.back();
    // Frame times are nanoseconds, the result microseconds: with latency 0, a first frame at
    // 1,000,000,000 and a last at 1,033,000,000 lasting 16,000,000 give 49,000.
    const int64_t end = last.presentTime + last.duration;
    if (first.presentTime > 0 && last.presentTime > 0 && end > 0)
        total += (end - first.presentTime) / 1000;
    return total < 0 ? 0 : total;
}

bool SwapChainSoft::isAlive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eState == Starting || m_eState == Running;
}

int64_t SwapChainSoft::presentationLatency() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The maximum, not the mean: one slow frame keeps the answer high until kLatencySamples newer
    // samples have overwritten it.
    return *std::max_element(std::begin(m_latencies), std::end(m_latencies));
}

void SwapChainSoft::noteTaken(const FrameBuffer2& frame, int64_t taken)
{
    if (frame.startTime <= 0 || taken <= 0)
        return;
    // Taken now, the frame is flipped at once at the soonest and is on screen `latency` later.
    const int64_t sample = std::max<int64_t>(taken - frame.startTime, 0) +
                           std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_latencies[m_uNextLatency] = sample;
    m_uNextLatency = (m_uNextLatency + 1) % kLatencySamples;
}

void SwapChainSoft::run()
{
    const int64_t lead = std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_eState != Running)
                return;
        }
        // One reading serves the whole pass, although the wait below may take a while.
        const int64_t now = m_pClock->now();
        std::unique_ptr<FrameBuffer2> buffer;
        bool more = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (m_eState == Running && queue.empty())
                m_cond.wait(lock);
            if (m_eState == Running) {
                buffer = std::move(queue.front());
                queue.pop_front();
                more = !queue.empty();
            }
        }
        // No buffer means the state left Running; frames still queued stay there for the
        // destructor to clear.
        if (!buffer)
            return;
        noteTaken(*buffer, m_pClock->now());
        const int64_t end = buffer->presentTime + buffer->duration;
        // A frame due at 100 ms for 16 ms counts as late from 116 ms on. One with presentTime 0
        // has no deadline and is never dropped.
        if (buffer->presentTime > 0 && end > 0 && now >= end && more) {
            // Late, and a newer frame waits: drop this one. The last frame is always shown.
            discardBuffer(std::move(buffer));
            continue;
        }
        // With a latency of 20 ms, a frame due at 500 ms is flipped at 480 ms; one already inside
        // that lead goes out at once.
        if (buffer->presentTime > now + lead && now + lead > 0)
            m_pClock->sleepUntil(buffer->presentTime - lead);
        if (!flip(std::move(buffer)))
            return;
    }
}
