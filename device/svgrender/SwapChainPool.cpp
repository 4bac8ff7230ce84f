/*
 * Recycles frame buffers around the presenting loop inherited from SwapChainSoft: getBuffer takes
 * from the front of the free list, discardBuffer appends to its back. run brackets that loop with
 * beginWaits and endWaits, so a getBuffer blocked on an empty list returns null once the loop is
 * over.
 */
#include "device/svgrender/SwapChainPool.h"

SwapChainPool::SwapChainPool(uint32_t buffers) : SwapChainSoft(buffers, std::chrono::microseconds(0)) {}

SwapChainPool::~SwapChainPool()
{
    // The thread may still hand buffers back until it is joined.
    try {
        stop();
    } catch (...) {
    }
    clearFreeList();
}

std::unique_ptr<FrameBuffer2> SwapChainPool::getBuffer()
{
    std::unique_lock<std::mutex> lock(poolMutex);
    while (freeList.empty() && !m_bEnded)
        poolCond.wait(lock);
    // Buffers left in the list are still handed out after the end; null comes only when it is
    // empty.
    if (freeList.empty())
        return nullptr;
    std::unique_ptr<FrameBuffer2> buffer = std::move(freeList.front());
    freeList.pop_front();
    return buffer;
}

void SwapChainPool::discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer)
{
    if (!buffer)
        return;
    std::lock_guard<std::mutex> lock(poolMutex);
    freeList.push_back(std::move(buffer));
    poolCond.notify_all();
}

unsigned SwapChainPool::freeCount() const
{
    std::lock_guard<std::mutex> lock(poolMutex);
    return static_cast<unsigned>(freeList.size());
}

void SwapChainPool::addBuffer(FrameBuffer2* buffer)
{
    if (buffer)
        freeList.emplace_back(buffer);
}

void SwapChainPool::run()
{
    beginWaits();
    SwapChainSoft::run();
    endWaits();
}

void SwapChainPool::endWaits()
{
    std::lock_guard<std::mutex> lock(poolMutex);
    m_bEnded = true;
    poolCond.notify_all();
}

void SwapChainPool::beginWaits()
{
    std::lock_guard<std::mutex> lock(poolMutex);
    m_bEnded = false;
}

void SwapChainPool::clearFreeList()
{
    // Declared outside the locked block, so the buffers are destroyed after poolMutex is released.
    std::deque<std::unique_ptr<FrameBuffer2>> gone;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        gone.swap(freeList);
    }
}
