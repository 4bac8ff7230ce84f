// QOVCodecType: the player's one numbering of codecs, and StreamType, the kinds of elementary
// stream. The values are stored in stream descriptions and compared everywhere, so they never
// change; their display names are in device/svglib/bitstream/CodecNames.h. Constants; any thread.
#pragma once

#include <cstdint>

enum QOVCodecType : uint32_t {
    QOV_CODEC_UNKNOWN = 0,
    QOV_CODEC_MPEG2 = 2,
    QOV_CODEC_MPEG4 = 4,
    QOV_CODEC_GIF = 5,
    QOV_CODEC_JPEG = 8,
    QOV_CODEC_WMV3 = 9,
    QOV_CODEC_H264 = 10,
    QOV_CODEC_VC1 = 11,
    QOV_CODEC_HEVC = 12,
    QOV_CODEC_RAW = 13,
    QOV_CODEC_AV1 = 14,
    QOV_CODEC_AAC = 51,
    QOV_CODEC_AC3 = 52,
    QOV_CODEC_DTS = 53,
    QOV_CODEC_EAC3 = 54,
    QOV_CODEC_OPUS = 55,
    QOV_CODEC_PNG = 64,
    QOV_CODEC_WEBP = 65,
    QOV_CODEC_DNG = 66,
    QOV_CODEC_HEIF = 67,
    QOV_CODEC_PDF = 68,
    QOV_CODEC_AVIF = 69,
    QOV_CODEC_JPEGXL = 70,
    QOV_CODEC_MJPEG = 88,
    QOV_CODEC_PCM = 100,
    QOV_CODEC_MP3 = 123,
    QOV_CODEC_WMAV2 = 161,
    QOV_CODEC_WMAPRO = 162,
    QOV_CODEC_G726 = 726,
    QOV_CODEC_SUB_DVD = 1001,
    QOV_CODEC_SUB_BLURAY = 1002,
    QOV_CODEC_SUB_DIVX = 1003,
    QOV_CODEC_SUB_MOVTEXT = 1004,
    QOV_CODEC_SUB_WEBVTT = 1005,
    QOV_CODEC_SUB_UTF8 = 1006,
    QOV_CODEC_SUB_RLEDVB = 1007,
    QOV_CODEC_SUB_TELETEXT = 1008,
    QOV_CODEC_SUB_EIA608 = 1009,
    QOV_CODEC_SUB_SRT = 1010,
    QOV_CODEC_SUB_SSA = 1011,
    QOV_CODEC_G726LE = 1726,
    QOV_CODEC_AAC_LATM = 5151,
    QOV_CODEC_G711A = 7116,
    QOV_CODEC_G711U = 7117,
};

enum StreamType : int32_t {
    STREAM_TYPE_UNKNOWN = -1,
    STREAM_TYPE_VIDEO = 0,
    STREAM_TYPE_AUDIO = 1,
    STREAM_TYPE_DATA = 2,
    STREAM_TYPE_SUBTITLE = 3,
};

// A video codec whose pictures are predicted from others, so that a key picture may be seconds
// away.
constexpr bool isInterPredicted(QOVCodecType codec)
{
    switch (codec) {
    case QOV_CODEC_MPEG2:
    case QOV_CODEC_MPEG4:
    case QOV_CODEC_WMV3:
    case QOV_CODEC_H264:
    case QOV_CODEC_VC1:
    case QOV_CODEC_HEVC:
    case QOV_CODEC_AV1:
        return true;
    default:
        return false;
    }
}
