// svg::AudioDecoder: turns the packets of one audio stream into planar float blocks in the mix
// channel layout at the stream's own rate, each stamped so that it follows on from the previous
// block unless the caller's time jumps by 20 ms or more or a discontinuity is signalled. One per
// voice, used from the thread that feeds the voice.
#pragma once

#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/RawAudioBuffer.h"
#include "device/svglib/smil/Ticks.h"

#include <cstdint>
#include <vector>

namespace svg {

class AudioStreamInfo;
class Container;

class AudioDecoder {
public:
    explicit AudioDecoder(uint64_t mixMask);
    virtual ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    virtual bool init(const AudioStreamInfo& info, Container* container) = 0;
    virtual void decode(const uint8_t* data, uint32_t size, bool discontinuity, ticks pts, int32_t ppm,
                        std::vector<RawAudioBufferPtr>& out) = 0;
    virtual uint32_t getAdditionalPipeDepth() const { return 0; }

    void setMixChannels(uint64_t mask);
    const AudioFormat& outputFormat() const { return m_oFormat; }

protected:
    // Packets closer than this to the expected time are moved onto it.
    static constexpr ticks kSnap{20000000};
    // Block timing: snaps pts at the start of a call...
    void beginBlocks(bool discontinuity, ticks& pts);
    // ...stamps each block at pts and advances pts past its samples (also for a block that was
    // dropped)...
    static void stampBlock(RawAudioBuffer& block, ticks pts, int32_t ppm);
    void advance(ticks& pts, uint32_t samples, int32_t ppm);
    // ...and keeps where the next call is expected.
    void endBlocks(ticks pts) { m_tExpected = pts; }
    void resetTiming();

    AudioFormat m_oFormat;
    ticks m_tExpected = kNoAudioTime;
    uint64_t m_uBlocks = 0;
};

} // namespace svg
