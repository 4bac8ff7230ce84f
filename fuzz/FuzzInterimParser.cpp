// Video elementary stream data through the interim parser over libavcodec's parsers: the first
// byte picks the codec (MPEG-2, MPEG-4, VC-1 as WMV3 and as VC-1, H.264, HEVC, AV1), the second
// the size of the pieces the rest is fed in; every picture found is described into a packet.
#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;
    static const QOVCodecType kCodecs[] = {QOV_CODEC_MPEG2, QOV_CODEC_MPEG4, QOV_CODEC_WMV3, QOV_CODEC_VC1,
                                           QOV_CODEC_H264,  QOV_CODEC_HEVC,  QOV_CODEC_AV1};
    svg::VideoStreamInfo info(kCodecs[data[0] % (sizeof kCodecs / sizeof kCodecs[0])]);
    const size_t piece = 1 + data[1] * 8;
    data += 2;
    size -= 2;
    if (info.codec == QOV_CODEC_WMV3) {
        const size_t n = std::min<size_t>(size, 4);
        info.extraData.assign(data, data + n);
        data += n;
        size -= n;
        if (info.extraData.empty())
            return 0;
    }
    std::unique_ptr<svg::BitstreamParser> parser = svg::BitstreamParser::create(info);
    if (!parser)
        std::abort();
    bool first = true;
    for (size_t at = 0; at < size; at += piece) {
        const unsigned n = static_cast<unsigned>(std::min(piece, size - at));
        bool changed = false, picture = false;
        const unsigned used = parser->ingest(data + at, n, first, changed, picture);
        if (used > n)
            std::abort();
        first = false;
        if (picture) {
            svg::ConstPacket p(data + at, n);
            bool restart = false;
            parser->getPictureInfo(p, restart);
            if (p.picStruct < 0 || p.picStruct > svg::PIC_STRUCT_FRAME_TRIPLING)
                std::abort();
            (void)parser->isRandomAccessPoint();
        }
    }
    return 0;
}
