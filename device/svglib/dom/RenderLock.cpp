#include "device/svglib/dom/RenderLock.h"

namespace svg {

RenderLock::~RenderLock() = default;

bool RenderLock::mlock()
{
    lock();
    ++m_iHolders;
    if (m_bSkip) {
        --m_iHolders;
        unlock();
        return false;
    }
    return true;
}

void RenderLock::munlock()
{
    --m_iHolders;
    unlock();
}

void RenderLock::rlock()
{
    lock();
    ++m_iHolders;
    m_bSkip = false;
}

void RenderLock::runlock(bool skip)
{
    --m_iHolders;
    // Written before the release, so the next model side that gets the mutex sees it.
    m_bSkip = skip;
    unlock();
}

bool RenderLock::heldByCaller()
{
    // A recursive mutex: the owner's probe succeeds and finds its own earlier hold.
    if (!try_lock())
        return false;
    const bool held = m_iCount > 1;
    unlock();
    return held;
}

} // namespace svg
