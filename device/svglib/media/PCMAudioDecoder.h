// svg::PCMAudioDecoder: uncompressed PCM described by a WAVE format header (8-bit unsigned,
// 16-bit, 17- to 32-bit signed integers, 32-bit float) and raw planar float input (initPlanar)
// converted to the mix layout at the stream's rate. Header faults are media alerts and make init
// fail. One thread, the voice's.
#pragma once

#include "device/svglib/media/AudioDecoder.h"

#include <cstdint>

struct AVFrame;
struct SwrContext;

namespace svg {

class PCMAudioDecoder : public AudioDecoder {
public:
    explicit PCMAudioDecoder(uint64_t mixMask);
    ~PCMAudioDecoder() override;

    bool init(const AudioStreamInfo& info, Container* container) override;
    // Raw planar float input of `format`: decode then takes an array of channel pointers as data
    // and the sample count per channel as size.
    bool initPlanar(const AudioFormat& format);
    void decode(const uint8_t* data, uint32_t size, bool discontinuity, ticks pts, int32_t ppm,
                std::vector<RawAudioBufferPtr>& out) override;
    void close();

    uint32_t blockAlign() const { return m_uBlockAlign; }
    uint32_t bitsPerSample() const { return m_uBits; }
    uint32_t sampleAlign() const { return m_uSampleAlign; }
    // The libavutil sample format of the input (-1: none).
    int inputSampleFormat() const { return m_iInputFormat; }

private:
    bool makeConverter();

    uint32_t m_uBlockAlign = 0; // bytes per sample frame; 0: planar input
    uint32_t m_uBits = 0;
    uint32_t m_uSampleAlign = 0;
    SwrContext* m_pSwr = nullptr; // owned
    uint64_t m_uConverterMask = 0;
    int m_iInputFormat = -1;
    uint64_t m_uInputMask = 0;
    AVFrame* m_pFrame = nullptr; // owned, reused per packet
};

} // namespace svg
