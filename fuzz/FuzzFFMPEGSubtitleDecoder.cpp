// The subtitle decoder from arbitrary packets: the first byte picks the codec (ASS, SRT, WebVTT,
// DVB, DVD) and the selector, the next one the length of the codec data that follows (the ASS
// header, the DVD palette text), the rest are packets, each led by a 16-bit length. No crash,
// no undefined behaviour; every region of a page has its bitmap.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/media/FFMPEGSubtitleDecoder.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/ImageLimits.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    svg::init(false);
    svg::ImageLimits::setMaxDecodePixels(1 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static svg::testing::TestDevice* device = new svg::testing::TestDevice(64, 64, svg::sRGB);
    if (size < 2)
        return 0;
    static const QOVCodecType kCodecs[5] = {QOV_CODEC_SUB_SSA, QOV_CODEC_SUB_SRT, QOV_CODEC_SUB_WEBVTT,
                                            QOV_CODEC_SUB_RLEDVB, QOV_CODEC_SUB_DVD};
    auto info = std::make_shared<svg::SubtitleStreamInfo>(kCodecs[data[0] % 5], "eng", false);
    const int32_t selector = (data[0] >> 4) - 1;
    size_t at = 2;
    const size_t extra = data[1] < size - at ? data[1] : size - at;
    info->extraData.assign(data + at, data + at + extra);
    at += extra;
    svg::FFMPEGSubtitleDecoder decoder(info);
    if (!decoder.open(nullptr, selector, 320, 240, (data[0] & 8) ? "FontName=Noto Mono,Fontsize=20" : ""))
        return 0;
    svg::ticks pts(0);
    while (at + 2 <= size) {
        const size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        const size_t len = n < size - at ? n : size - at;
        svg::ConstPacket packet(len ? data + at : nullptr, static_cast<uint32_t>(len));
        at += len;
        packet.pts = pts;
        packet.duration = svg::ticks(1000000000);
        pts += svg::ticks(500000000);
        std::unique_ptr<svg::SubtitlePage> page = decoder.decode(packet, device);
        if (!page)
            continue;
        for (const svg::SubtitleRegion& r : page->regions)
            if (!r.surface)
                std::abort();
    }
    return 0;
}
