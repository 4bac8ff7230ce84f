// svg::RawAudioBuffer: one block of planar float audio stamped with the wall-clock time of its first
// sample, moved by unique pointer from decoder to voice to mixer; svg::FFMPEGAudioBuffer, the
// block whose samples live in a reference-counted frame (shared by dup). A block belongs to one
// thread at a time; dup'ed blocks share their (read-only) samples.
#pragma once

#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/smil/Ticks.h"

#include <cstdint>
#include <memory>

struct AVFrame;

namespace svg {

// The "no time" value of block and output times.
constexpr ticks kNoAudioTime = ticks::min();
// Planes a block carries at most.
constexpr uint32_t kMaxAudioPlanes = 8;

class RawAudioBuffer {
public:
    RawAudioBuffer() = default;
    RawAudioBuffer(const RawAudioBuffer&) = delete;
    RawAudioBuffer& operator=(const RawAudioBuffer&) = delete;
    virtual ~RawAudioBuffer();
    // A new block on the same samples, with the same timestamp, gain and correction.
    virtual std::unique_ptr<RawAudioBuffer> dup() const = 0;

    // (10^9 - ppm * 1000) * nbSamples / rate: the block's length on its corrected time line; 0
    // for an empty block or a rate of 0.
    ticks duration() const;

    AudioFormat format;
    int32_t ppm = 0; // the block's sample period is (10^6 - ppm) * 1000 / rate nanoseconds
    uint32_t nbSamples = 0;
    float* planes[kMaxAudioPlanes] = {};
    ticks timestamp = kNoAudioTime;
    float gain = 1.0f;
};

using RawAudioBufferPtr = std::unique_ptr<RawAudioBuffer>;

class FFMPEGAudioBuffer : public RawAudioBuffer {
public:
    // Takes a new reference on `frame`'s samples (the caller keeps its own). The block stays empty
    // unless the frame is planar float with data.
    FFMPEGAudioBuffer(ticks timestamp, float gain, const AVFrame* frame, int32_t ppm);
    // `count` samples of `format` in new memory (contents undefined); empty when allocation fails
    // or the format has no channels or more than kMaxAudioPlanes.
    FFMPEGAudioBuffer(ticks timestamp, float gain, const AudioFormat& format, uint32_t count, int32_t ppm);
    ~FFMPEGAudioBuffer() override;

    // `count` zero samples of `format`, gain 1.
    static std::unique_ptr<FFMPEGAudioBuffer> silence(ticks timestamp, const AudioFormat& format, uint32_t count,
                                                      int32_t ppm);

    std::unique_ptr<RawAudioBuffer> dup() const override;

    // The frame holding the samples (null for an empty block); decoders fill it through this.
    AVFrame* avFrame() const { return m_pFrame; }

private:
    void adopt(AVFrame* frame);
    AVFrame* m_pFrame = nullptr; // owned
};

} // namespace svg
