/*
 * Keeps the block timing that stream decoders share: beginBlocks moves a call's time onto the
 * expected one, advance carries it from block to block, and the mix mask alone fixes the channel
 * count.
 */
#include "device/svglib/media/AudioDecoder.h"

namespace svg {

AudioDecoder::AudioDecoder(uint64_t mixMask)
{
    setMixChannels(mixMask);
}

AudioDecoder::~AudioDecoder() = default;

void AudioDecoder::setMixChannels(uint64_t mask)
{
    m_oFormat.channelsMask = mask;
    m_oFormat.channels = AudioFormat::getNumChannels(mask);
}

void AudioDecoder::beginBlocks(bool discontinuity, ticks& pts)
{
    if (discontinuity) {
        m_tExpected = kNoAudioTime;
        return;
    }
    if (m_tExpected != kNoAudioTime && pts != kNoAudioTime && m_tExpected - kSnap < pts && pts < m_tExpected + kSnap)
        pts = m_tExpected;
}

void AudioDecoder::stampBlock(RawAudioBuffer& block, ticks pts, int32_t ppm)
{
    block.timestamp = pts;
    block.gain = 1.0f;
    block.ppm = ppm;
}

// Each length is the difference of two running totals, so rounding does not pile up: at ppm 0,
// three blocks of 1024 samples at 48000 Hz add up to 64 ms.
void AudioDecoder::advance(ticks& pts, uint32_t samples, int32_t ppm)
{
    const uint32_t rate = m_oFormat.sampleRate;
    if (rate != 0 && pts != kNoAudioTime) {
        const auto k = static_cast<int64_t>(m_uBlocks);
        pts += num_ticks_ppm((k + 1) * samples, rate, ppm) - num_ticks_ppm(k * samples, rate, ppm);
    }
    ++m_uBlocks;
}

void AudioDecoder::resetTiming()
{
    m_tExpected = kNoAudioTime;
    m_uBlocks = 0;
}

} // namespace svg
