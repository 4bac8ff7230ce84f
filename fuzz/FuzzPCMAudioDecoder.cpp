// The PCM audio decoder from arbitrary bytes: the first byte gives the length of the WAVE format
// header (taken as is, so short and odd headers too), the next four the stream's rate and channel
// mask, the rest are packets, each led by a length byte; a length byte of 0 changes the mix
// layout. No crash, no undefined behaviour; every block has the mix layout and its sample count.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/PCMAudioDecoder.h"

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
    if (size < 5)
        return 0;
    const size_t headerSize = data[0] % 40;
    static const uint32_t kRates[4] = {8000, 44100, 48000, 0};
    svg::AudioStreamInfo info(QOV_CODEC_PCM);
    info.sampleRate = kRates[data[1] & 3];
    info.channelMask = uint64_t(data[2]) | uint64_t(data[3] & 0x07) << 8;
    info.channels = svg::AudioFormat::getNumChannels(info.channelMask);
    const uint64_t mixes[4] = {3, 4, 0x3F, 0x60F};
    uint64_t mix = mixes[data[4] & 3];
    size_t at = 5;
    const size_t h = headerSize < size - at ? headerSize : size - at;
    info.extraData.assign(data + at, data + at + h);
    at += h;
    svg::PCMAudioDecoder decoder(mix);
    if (!decoder.init(info, nullptr))
        return 0;
    svg::ticks pts(0);
    while (at < size) {
        const size_t n = data[at++];
        if (n == 0) {
            mix = mixes[(mix + at) & 3];
            decoder.setMixChannels(mix);
            continue;
        }
        const size_t len = n < size - at ? n : size - at;
        std::vector<uint8_t> packet(data + at, data + at + len); // exact size, so reads past it show
        at += len;
        std::vector<svg::RawAudioBufferPtr> out;
        decoder.decode(packet.data(), uint32_t(packet.size()), (len & 1) != 0, pts, int32_t(len) - 100, out);
        pts += svg::ticks(int64_t(len) * 1000000);
        for (auto& b : out) {
            if (b->format.channelsMask != mix || b->nbSamples != len / decoder.blockAlign())
                std::abort();
            for (uint32_t j = 0; j < b->format.channels; ++j)
                for (uint32_t k = 0; k < b->nbSamples; ++k)
                    if (!(b->planes[j][k] == b->planes[j][k]) && decoder.inputSampleFormat() != 3 /* float */)
                        std::abort();
        }
    }
    return 0;
}
