// svg::RenderLock: the hand-over lock between the model side (open, close, edits from outside a
// frame) and the render side (one frame) of one renderer, over one recursive mutex, with the skip
// flag that makes model-side requests give up while a frame is suspended. Any thread; each
// release must come from the thread that took the hold.
#pragma once

#include "utils/QOVMutex.h"

#include <cstdint>

namespace svg {

class TopLevel;

class RenderLock : public QOVMutex {
public:
    RenderLock() = default;
    virtual ~RenderLock();

    // Model side: blocks for the mutex; false (nothing held) when a frame is suspended, true
    // (held until munlock) otherwise. Throws std::system_error when the lock call fails.
    bool mlock();
    void munlock();
    // Render side: blocks for the mutex and clears the skip flag; never refuses.
    void rlock();
    // Stores `skip` (under the mutex), then releases one render-side hold.
    void runlock(bool skip);

    // Whether the calling thread holds the lock (either side).
    bool heldByCaller();

    // Holds taken through this object, all sides and nestings; diagnostics only.
    int32_t holders() const { return m_iHolders; }
    bool skip() const { return m_bSkip; }

    // The runtime root this lock guards; set by the owner right after making it. Not owned.
    TopLevel* m_pTopLevel = nullptr;

private:
    int32_t m_iHolders = 0; // changed only while the mutex is held
    bool m_bSkip = false;   // written by rlock/runlock, read by mlock, always under the mutex
};

} // namespace svg
