// The software video decoder from arbitrary packets: the first byte chooses the codec (MPEG-2,
// MPEG-4 Part 2, H.264, HEVC, AV1, MJPEG), the second the picture (interlaced, alpha-only, odd
// sizes) and the rest are packets, each led by a 16-bit length and a flags byte (skip levels,
// discontinuity; a length of 0xFFFF is a flush packet). No crash, no undefined behaviour, no
// write outside the picture.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/media/FFMPEGVideoDecoder.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoParams.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/style/RenderingMode.h"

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
    if (size < 2)
        return 0;
    static const QOVCodecType kCodecs[6] = {QOV_CODEC_MPEG2, QOV_CODEC_MPEG4, QOV_CODEC_H264,
                                            QOV_CODEC_HEVC,  QOV_CODEC_AV1,   QOV_CODEC_MJPEG};
    const QOVCodecType codec = kCodecs[data[0] % 6];
    const uint8_t shape = data[1];
    svg::VideoParams params;
    params.width = (shape & 4) ? 66 : 64;
    params.height = (shape & 8) ? 50 : 48;
    params.interlaced = (shape & 1) ? 1 : 0;
    params.fieldRate = (shape & 16) ? 1 : 0;
    params.reorderDepth = int8_t((shape >> 5) & 3);
    const bool alpha = (shape & 2) != 0;
    svg::CairoRasterDevice device(svg::sRGB, 64, 64, nullptr);
    svg::FFMPEGVideoDecoder decoder(codec, "fuzz surface");
    if (!decoder.init(&device, params, 25, 1, nullptr, 0, 1, alpha))
        return 0;
    const int stride = int(params.width) * (alpha ? 1 : 4);
    // A guard after the picture catches writes past its last row.
    const size_t pictureBytes = size_t(stride) * params.height;
    std::vector<uint8_t> pixels(pictureBytes + 64, 0xA5);
    size_t at = 2;
    svg::ticks pts(0);
    while (at + 3 <= size) {
        const size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        const uint8_t flagsByte = data[at + 2];
        at += 3;
        static const int32_t kSkips[4] = {0, svg::MMSource2::kSkipBidirectional, svg::MMSource2::kSkipNonKey,
                                          svg::MMSource2::kSkipAll};
        const int32_t flags = kSkips[flagsByte & 3] | ((flagsByte & 4) ? svg::MMSource2::kSendDiscontinuity : 0);
        if (n == 0xFFFF) {
            svg::FlushPacket flush(0);
            decoder.decode(&flush, flags, pixels.data(), stride);
        } else {
            const size_t len = n < size - at ? n : size - at;
            std::vector<uint8_t> bytes(data + at, data + at + len);
            at += len;
            svg::ConstPacket packet(len ? bytes.data() : nullptr, uint32_t(len));
            packet.pts = pts;
            packet.duration = svg::ticks(40000000);
            packet.key = (flagsByte & 8) != 0;
            decoder.decode(&packet, flags, pixels.data(), stride);
        }
        pts += svg::ticks(40000000);
        for (size_t i = pictureBytes; i < pixels.size(); ++i)
            if (pixels[i] != 0xA5)
                std::abort();
    }
    return 0;
}
