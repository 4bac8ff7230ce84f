// svg::FFMPEGAudioDecoder: compressed audio (AAC, AC-3, E-AC-3, DTS, Opus, MP3, WMA, G.726, G.711)
// decoded by libavcodec and converted to the mix layout in planar float by libswresample at the
// stream's rate; AAC packets without a frame become 1,024 samples of silence so the time line
// holds. One thread, the voice's.
#pragma once

#include "device/svglib/media/AudioDecoder.h"
#include "device/svglib/media/QOVCodecType.h"

#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct SwrContext;

namespace svg {

class FFMPEGAudioDecoder : public AudioDecoder {
public:
    explicit FFMPEGAudioDecoder(uint64_t mixMask);
    ~FFMPEGAudioDecoder() override;

    bool init(const AudioStreamInfo& info, Container* container) override;
    void decode(const uint8_t* data, uint32_t size, bool discontinuity, ticks pts, int32_t ppm,
                std::vector<RawAudioBufferPtr>& out) override;
    void close();
    bool isOpen() const { return m_pCodec != nullptr; }

private:
    bool openDecoder(const AudioStreamInfo& info);
    bool checkAndSetOutputFormat();
    bool recheckAndSetOutputFormat(AVFrame* frame);
    bool chooseConverter(int rate, int format, uint64_t mask);
    const char* codecName() const;

    QOVCodecType m_eCodec = QOV_CODEC_UNKNOWN;
    AVCodecContext* m_pCodec = nullptr; // owned
    bool m_bDrained = false;
    AVFrame* m_pFrame = nullptr;  // owned, reused
    SwrContext* m_pSwr = nullptr; // owned
    uint64_t m_uConverterMask = 0;
    int m_iInputFormat = -1;
    uint64_t m_uInputMask = 0;
    int m_iInputRate = 0;
    Container* m_pContainer = nullptr; // not owned; media alerts
};

} // namespace svg
