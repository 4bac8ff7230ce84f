#include "device/svglib/media/AudioContext.h"

namespace svg {

// The "AUDIO" loop: 10 s periods, 10 ppm per ms of error, integral 500 s, derivative 50 s, at most
// 200 ppm, errors above 50 ms not integrated.
AudioContext::AudioContext()
    : m_oDPLL("AUDIO", ticks(10000000000), 10.0, ticks(500000000000), ticks(50000000000), 200.0, ticks(50000000), false)
{
}

AudioContext::~AudioContext() = default;

void AudioContext::setMaxMixingDelay(ticks delay)
{
    std::lock_guard<std::mutex> lock(m_delayLock);
    m_tMaxMixingDelay = delay;
}

ticks AudioContext::maxMixingDelay() const
{
    std::lock_guard<std::mutex> lock(m_delayLock);
    return m_tMaxMixingDelay;
}

AudioFormat AudioContext::mixFormat() const
{
    std::lock_guard<std::mutex> lock(m_formatLock);
    return m_oMixFormat;
}

void AudioContext::setMixFormat(const AudioFormat& format)
{
    std::lock_guard<std::mutex> lock(m_formatLock);
    m_oMixFormat = format;
}

void AudioContext::startCaptureAudioOut(CaptureAudioOut* hook)
{
    std::lock_guard<std::recursive_mutex> lock(m_captureLock);
    m_pCapture = hook;
}

void AudioContext::stopCaptureAudioOut()
{
    std::lock_guard<std::recursive_mutex> lock(m_captureLock);
    m_pCapture = nullptr;
}

} // namespace svg
