// svg::AudioContext: one audio output of a display, as the renderer and the capture side see it:
// play-out once per displayed frame and the largest mixing delay. Abstract; the software mixer
// and the device outputs derive from it. playOut runs on the renderer's thread; the delay may
// be set and read from any thread.
#pragma once

#include "device/svglib/smil/Ticks.h"

#include <mutex>

namespace svg {

class AudioContext {
public:
    AudioContext() = default;
    virtual ~AudioContext() = default;
    AudioContext(const AudioContext&) = delete;
    AudioContext& operator=(const AudioContext&) = delete;

    // Produces the output up to frameTime + frameDuration (frameTime: nanoseconds of the system
    // clock at which the frame is shown).
    virtual void playOut(ticks frameTime, ticks frameDuration) = 0;
    // The largest delay that mixing may assume; subclasses that extend it call this one.
    virtual void setMaxMixingDelay(ticks delay)
    {
        std::lock_guard<std::mutex> lock(m_delayLock);
        m_maxMixingDelay = delay;
    }
    ticks maxMixingDelay() const
    {
        std::lock_guard<std::mutex> lock(m_delayLock);
        return m_maxMixingDelay;
    }

private:
    mutable std::mutex m_delayLock; // guards m_maxMixingDelay
    ticks m_maxMixingDelay{0};
};

} // namespace svg
