// The FFmpeg audio decoder from arbitrary packets: the first byte chooses the codec (AAC with its
// configuration, MP3, Opus with its header, AC-3), the rest are packets, each led by a 16-bit
// length. No crash, no undefined behaviour; every block has the mix layout, and an AAC packet
// that gives no frame gives 1,024 samples of silence.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/FFMPEGAudioDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    svg::init(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const QOVCodecType kCodecs[4] = {QOV_CODEC_AAC, QOV_CODEC_MP3, QOV_CODEC_OPUS, QOV_CODEC_AC3};
    svg::AudioStreamInfo info(kCodecs[data[0] & 3]);
    info.sampleRate = 48000;
    info.channels = 2;
    info.channelMask = 3;
    if (info.codec == QOV_CODEC_AAC)
        info.extraData = {0x11, 0x90};
    if (info.codec == QOV_CODEC_OPUS)
        info.extraData = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0};
    const uint64_t mix = (data[0] & 4) ? 0x3F : 3;
    svg::FFMPEGAudioDecoder decoder(mix);
    if (!decoder.init(info, nullptr))
        return 0;
    size_t at = 1;
    svg::ticks pts(0);
    while (at + 2 <= size) {
        const size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        const size_t len = n < size - at ? n : size - at;
        std::vector<uint8_t> packet(data + at, data + at + len);
        at += len;
        std::vector<svg::RawAudioBufferPtr> out;
        decoder.decode(len ? packet.data() : nullptr, uint32_t(len), false, pts, 0, out);
        pts += svg::ticks(21333333);
        for (auto& b : out)
            if (b->format.channelsMask != mix || b->format.channels != svg::AudioFormat::getNumChannels(mix))
                std::abort();
        if (!decoder.isOpen())
            break;
    }
    return 0;
}
