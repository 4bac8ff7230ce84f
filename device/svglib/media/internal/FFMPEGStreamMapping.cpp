/*
 * Translates what libavformat found out about one container stream into the engine's StreamInfo.
 * fillStreamInfo runs first: it copies the codec data, derives duration and rate, then hands the
 * object to the video, audio or subtitle part according to info.type. finishStreamInfo runs after
 * it, because it looks at the codec and rate set there, applies a frame rate given by the caller
 * and reduces the fractions. A codec the engine has no name for is no error here: the stream just
 * ends up with QOV_CODEC_UNKNOWN. Some steps call FFmpeg through ffmpeg(), so the caller must
 * already have obtained the module's table.
 */
#include "device/svglib/media/internal/FFMPEGStreamMapping.h"

#include "device/svglib/bitstream/CodecNames.h"
#include "device/svglib/bitstream/ProfileNames.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/ExtraData.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

namespace svg {

namespace {

// Nanoseconds in a second. One tick is one nanosecond, as the shortcut in inTicks shows.
constexpr int64_t kNs = 1000000000LL;
// The last pixel format of libavutil 57's first 138 that the colour table knows.
constexpr int kLastTabledFormat = AV_PIX_FMT_GBRP14LE;

// The encoding is a VCE_ value. The bits are the depth of one component, with
// VideoStreamInfo::kFullRange or-ed in for the full-range formats, so they are not a plain number
// until that flag is masked off.
struct PixelCoding {
    uint8_t encoding;
    uint8_t bits;
};

// Byte order and the arrangement of planes make no difference here: NV12 and YUV420P both give
// 4:2:0 at 8 bits, and the BE and LE variants of a format share a result. The YUVJ formats differ
// from their YUV twins only by the full-range flag.
PixelCoding pixelCoding(int format)
{
    constexpr uint8_t F = VideoStreamInfo::kFullRange;
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21: return {VCE_420, 8};
    case AV_PIX_FMT_YUVJ420P: return {VCE_420, 8 | F};
    case AV_PIX_FMT_YUV420P9BE:
    case AV_PIX_FMT_YUV420P9LE: return {VCE_420, 9};
    case AV_PIX_FMT_YUV420P10BE:
    case AV_PIX_FMT_YUV420P10LE: return {VCE_420, 10};
    case AV_PIX_FMT_YUV420P12BE:
    case AV_PIX_FMT_YUV420P12LE: return {VCE_420, 12};
    case AV_PIX_FMT_YUV420P14BE:
    case AV_PIX_FMT_YUV420P14LE: return {VCE_420, 14};
    case AV_PIX_FMT_YUV420P16LE:
    case AV_PIX_FMT_YUV420P16BE: return {VCE_420, 16};

    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
    case AV_PIX_FMT_YVYU422:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_NV16: return {VCE_422, 8};
    case AV_PIX_FMT_YUVJ422P: return {VCE_422, 8 | F};
    case AV_PIX_FMT_YUV422P9BE:
    case AV_PIX_FMT_YUV422P9LE: return {VCE_422, 9};
    case AV_PIX_FMT_YUV422P10BE:
    case AV_PIX_FMT_YUV422P10LE:
    case AV_PIX_FMT_NV20LE:
    case AV_PIX_FMT_NV20BE: return {VCE_422, 10};
    case AV_PIX_FMT_YUV422P12BE:
    case AV_PIX_FMT_YUV422P12LE: return {VCE_422, 12};
    case AV_PIX_FMT_YUV422P14BE:
    case AV_PIX_FMT_YUV422P14LE: return {VCE_422, 14};
    case AV_PIX_FMT_YUV422P16LE:
    case AV_PIX_FMT_YUV422P16BE: return {VCE_422, 16};

    case AV_PIX_FMT_YUV444P: return {VCE_444, 8};
    case AV_PIX_FMT_YUVJ444P: return {VCE_444, 8 | F};
    case AV_PIX_FMT_YUV444P9BE:
    case AV_PIX_FMT_YUV444P9LE: return {VCE_444, 9};
    case AV_PIX_FMT_YUV444P10BE:
    case AV_PIX_FMT_YUV444P10LE: return {VCE_444, 10};
    case AV_PIX_FMT_YUV444P12BE:
    case AV_PIX_FMT_YUV444P12LE: return {VCE_444, 12};
    case AV_PIX_FMT_YUV444P14BE:
    case AV_PIX_FMT_YUV444P14LE: return {VCE_444, 14};
    case AV_PIX_FMT_YUV444P16LE:
    case AV_PIX_FMT_YUV444P16BE: return {VCE_444, 16};

    case AV_PIX_FMT_PAL8:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGB555LE:
    case AV_PIX_FMT_BGR555LE:
    case AV_PIX_FMT_GBRAP: return {VCE_RGBA, 8};
    case AV_PIX_FMT_RGBA64BE:
    case AV_PIX_FMT_RGBA64LE:
    case AV_PIX_FMT_BGRA64BE:
    case AV_PIX_FMT_BGRA64LE:
    case AV_PIX_FMT_GBRAP16BE:
    case AV_PIX_FMT_GBRAP16LE: return {VCE_RGBA, 16};

    case AV_PIX_FMT_GRAY8: return {VCE_MONO, 8};
    case AV_PIX_FMT_MONOWHITE:
    case AV_PIX_FMT_MONOBLACK: return {VCE_MONO, 1};
    case AV_PIX_FMT_GRAY16BE:
    case AV_PIX_FMT_GRAY16LE: return {VCE_MONO, 16};

    case AV_PIX_FMT_YA8: return {VCE_MONOA, 8};
    case AV_PIX_FMT_YA16BE:
    case AV_PIX_FMT_YA16LE: return {VCE_MONOA, 16};

    case AV_PIX_FMT_RGB48BE:
    case AV_PIX_FMT_RGB48LE:
    case AV_PIX_FMT_BGR48BE:
    case AV_PIX_FMT_BGR48LE:
    case AV_PIX_FMT_GBRP16BE:
    case AV_PIX_FMT_GBRP16LE: return {VCE_RGB, 16};
    case AV_PIX_FMT_GBRP9BE:
    case AV_PIX_FMT_GBRP9LE: return {VCE_RGB, 9};
    case AV_PIX_FMT_GBRP10BE:
    case AV_PIX_FMT_GBRP10LE: return {VCE_RGB, 10};
    case AV_PIX_FMT_GBRP12BE:
    case AV_PIX_FMT_GBRP12LE: return {VCE_RGB, 12};
    case AV_PIX_FMT_GBRP14BE:
    case AV_PIX_FMT_GBRP14LE: return {VCE_RGB, 14};
    // The YUVA formats keep their real depth (the planes are as deep as they say).
    case AV_PIX_FMT_YUVA420P9BE:
    case AV_PIX_FMT_YUVA420P9LE:
    case AV_PIX_FMT_YUVA422P9BE:
    case AV_PIX_FMT_YUVA422P9LE:
    case AV_PIX_FMT_YUVA444P9BE:
    case AV_PIX_FMT_YUVA444P9LE: return {VCE_RGB, 9};
    case AV_PIX_FMT_YUVA420P10BE:
    case AV_PIX_FMT_YUVA420P10LE:
    case AV_PIX_FMT_YUVA422P10BE:
    case AV_PIX_FMT_YUVA422P10LE:
    case AV_PIX_FMT_YUVA444P10BE:
    case AV_PIX_FMT_YUVA444P10LE: return {VCE_RGB, 10};
    case AV_PIX_FMT_YUVA420P16BE:
    case AV_PIX_FMT_YUVA420P16LE:
    case AV_PIX_FMT_YUVA422P16BE:
    case AV_PIX_FMT_YUVA422P16LE:
    case AV_PIX_FMT_YUVA444P16BE:
    case AV_PIX_FMT_YUVA444P16LE: return {VCE_RGB, 16};
    // A format without a case of its own, such as RGB24, counts as 8-bit RGB.
    default: return {VCE_RGB, 8};
    }
}

// Converts a count of time-base units to ticks. With a base of 1/90000, a value of 180000 becomes
// 180000 * 1000000000 / 90000 = 2000000000 ticks, two seconds.
ticks inTicks(int64_t value, AVRational base)
{
    // The base is already the tick, so the value passes through unscaled.
    if (base.num == 1 && base.den == 1000000000)
        return ticks(value);
    // av_rescale keeps the intermediate product wider than 64 bits and rounds to nearest. A plain
    // 64-bit product would overflow after about 28 hours of a 90 kHz clock.
    return ticks(ffmpeg().av_rescale(value, static_cast<int64_t>(base.num) * kNs, base.den));
}

// Takes a rate of num/den frames per second and keeps the frame duration in step with it. The
// division truncates: 30000/1001 gives 33366666 ticks. A zero numerator gives a duration of 0
// instead of a division by zero.
void setRate(StreamInfo& info, int num, int den)
{
    info.rateNum = static_cast<uint32_t>(num);
    info.rateDen = static_cast<uint32_t>(den);
    info.frameDuration = num != 0 ? ticks(static_cast<int64_t>(den) * kNs / num) : ticks(0);
}

// Stores the low 16 bits of x, least significant byte first whatever the host's byte order. The
// vector must already reach past at + 1, as nothing here grows it.
void putLE16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// The low half goes first, which makes all four bytes little-endian.
void putLE32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    putLE16(v, at, x & 0xFFFF);
    putLE16(v, at + 2, x >> 16);
}

// The 18-byte WAVE format header, followed by `tail` (the container's codec data for WMA).
std::vector<uint8_t> waveHeader(const AVCodecParameters* p, uint32_t bytesPerSecond, uint32_t bits,
                                const uint8_t* tail, size_t tailSize)
{
    // Sized up front, because the put helpers write by index into existing bytes.
    std::vector<uint8_t> h(18 + tailSize);
    // The field offsets are fixed: tag at 0, channels at 2, sample rate at 4, bytes per second at
    // 8, block alignment at 12, bits per sample at 14. Of the 32-bit codec tag only the low 16
    // bits fit.
    putLE16(h, 0, p->codec_tag);
    putLE16(h, 2, static_cast<uint32_t>(p->ch_layout.nb_channels));
    putLE32(h, 4, static_cast<uint32_t>(p->sample_rate));
    putLE32(h, 8, bytesPerSecond);
    putLE16(h, 12, static_cast<uint32_t>(p->block_align));
    putLE16(h, 14, bits);
    putLE16(h, 16, static_cast<uint32_t>(18 + tailSize));
    // PCM passes a null tail of size 0, and memcpy must not be given a null pointer even for no
    // bytes.
    if (tailSize)
        std::memcpy(h.data() + 18, tail, tailSize);
    return h;
}

// Falls back to "und", the ISO 639 code for an undetermined language, when the stream has no
// metadata or no such entry, so the result is never empty for lack of a tag.
std::string languageOf(const AVStream* stream)
{
    const AVDictionaryEntry* e =
        stream->metadata ? ffmpeg().av_dict_get(stream->metadata, "language", nullptr, 0) : nullptr;
    return e && e->value ? std::string(e->value) : std::string("und");
}

// FFmpeg keeps a stream's colour codes as the file gave them (a Matroska Colour element's
// primaries of 153): a value past its enumeration is no value of that type, so the field is read
// as the integer it holds.
template <typename E> int codeOf(const E& field)
{
    std::underlying_type_t<E> code;
    static_assert(sizeof code == sizeof field);
    // Copying the bytes avoids loading the field as an E, which is undefined for a value outside
    // the enumeration's range.
    std::memcpy(&code, &field, sizeof code);
    return static_cast<int>(code);
}

// The codec id decides first; the container's format tag is consulted only for ids without a case.
// MPEG-1 video is reported as MPEG-2.
QOVCodecType videoCodec(AVCodecID id, unsigned tag, const std::string& deviceType)
{
    switch (id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: return QOV_CODEC_MPEG2;
    case AV_CODEC_ID_MPEG4: return QOV_CODEC_MPEG4;
    case AV_CODEC_ID_MJPEG: return QOV_CODEC_MJPEG;
    case AV_CODEC_ID_H264: return QOV_CODEC_H264;
    case AV_CODEC_ID_WMV3: return QOV_CODEC_WMV3;
    case AV_CODEC_ID_VC1:
        // On these three device types VC-1 counts as unsupported, while WMV3 above is accepted on
        // every device type.
        return deviceType == "Quendal" || deviceType == "QuendalT" || deviceType == "Ostrel" ? QOV_CODEC_UNKNOWN
                                                                                            : QOV_CODEC_VC1;
    case AV_CODEC_ID_HEVC: return QOV_CODEC_HEVC;
    case AV_CODEC_ID_AV1: return QOV_CODEC_AV1;
    default: {
        // Packets of RAW video are buffer descriptors on the GPU path: never from a file.
        QOVCodecType c = getCodecTypeFromFormatTag(STREAM_TYPE_VIDEO, tag);
        return c == QOV_CODEC_RAW ? QOV_CODEC_UNKNOWN : c;
    }
    }
}

// Expects v.extraData to hold the container's codec data already, since the codec step below
// reworks it in place. nalLengthSize is passed on only for H.264 and HEVC and otherwise keeps the
// caller's 0.
void fillVideo(VideoStreamInfo& v, const AVStream* stream, const std::string& deviceType, Container* container,
               int& nalLengthSize)
{
    const AVCodecParameters* p = stream->codecpar;
    v.width = p->width > 0 ? static_cast<uint32_t>(p->width) : 0;
    v.height = p->height > 0 ? static_cast<uint32_t>(p->height) : 0;
    // Rounds up to whole 16-pixel blocks: 1080 becomes (1080 + 15) & ~15 = 1088, while 1920 stays
    // as it is.
    v.codedWidth = (v.width + 15) & ~15u;
    v.codedHeight = (v.height + 15) & ~15u;
    // FFmpeg writes an unknown aspect ratio with a zero numerator. Such a ratio becomes 1:1, so
    // later code never meets a zero or negative term.
    if (p->sample_aspect_ratio.num > 0 && p->sample_aspect_ratio.den > 0) {
        v.sarNum = p->sample_aspect_ratio.num;
        v.sarDen = p->sample_aspect_ratio.den;
    } else {
        v.sarNum = v.sarDen = 1;
    }
    const uint8_t encoding = colorsCoding(p->format);
    uint8_t bits = numBitsPerComp(p->format);
    // The range the stream declares overrides the one implied by the pixel format: YUVJ420P marked
    // as MPEG range loses its full-range flag. With no declared range, RGB, RGBA and mono are
    // taken as full range, and the other encodings keep what the format table said.
    const int range = codeOf(p->color_range);
    if (range == AVCOL_RANGE_MPEG)
        bits &= ~VideoStreamInfo::kFullRange;
    else if (range == AVCOL_RANGE_JPEG)
        bits |= VideoStreamInfo::kFullRange;
    else if (range == AVCOL_RANGE_UNSPECIFIED && (encoding == VCE_RGB || encoding == VCE_RGBA || encoding == VCE_MONO))
        bits |= VideoStreamInfo::kFullRange;
    v.setColorSpace(encoding, bits, static_cast<uint8_t>(codeOf(p->color_primaries)),
                    static_cast<uint8_t>(codeOf(p->color_trc)), static_cast<uint8_t>(codeOf(p->color_space)), false);

    // Set by the mere presence of a "rotate" tag, even one with value 0 or unreadable text, so
    // that the display matrix further down cannot override the tag.
    bool rotationTagged = false;
    if (stream->metadata) {
        if (const AVDictionaryEntry* e = ffmpeg().av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
            int angle = 0;
            rotationTagged = true;
            // Only quarter turns are accepted; a tag of 45 leaves v.rotation as it was.
            if (e->value && std::sscanf(e->value, "%d", &angle) == 1 && (angle == 90 || angle == 180 || angle == 270))
                v.rotation = angle;
        }
        // The flag needs an exact match: the key is compared case-sensitively, and the value must
        // be the whole word.
        if (const AVDictionaryEntry* e =
                ffmpeg().av_dict_get(stream->metadata, "handler_name", nullptr, AV_DICT_MATCH_CASE))
            if (e->value && std::strcmp(e->value, "progressive") == 0)
                v.flags |= VideoStreamInfo::kProgressive;
    }

    v.codec = videoCodec(p->codec_id, p->codec_tag, deviceType);
    // The fix functions may change v.extraData, and for H.264 and HEVC they also receive
    // nalLengthSize, the length prefix size the packet rewriting depends on. The MPEG-2 check only
    // raises an alert for a known profile other than 4 (main) or 5 (simple); the codec stays
    // QOV_CODEC_MPEG2.
    switch (v.codec) {
    case QOV_CODEC_H264: fixH264ExtraData(v.extraData, nalLengthSize); break;
    case QOV_CODEC_HEVC: fixHEVCExtraData(v.extraData, nalLengthSize); break;
    case QOV_CODEC_AV1: fixAV1ExtraData(v.extraData); break;
    case QOV_CODEC_MPEG2:
        // libavcodec numbers the 4:2:2 profile 0 (unknown is negative).
        if (p->profile >= 0 && p->level > 0 && p->profile != 4 && p->profile != 5)
            mediaAlert(container, strfmt("MPEG video file has unsupported profile %s.",
                                         getMPEG2ProfileLevelName(p->profile, p->level).c_str()));
        break;
    default: break;
    }
    // What the decoders and their timing models need while no bitstream parser of the codec
    // describes the pictures: fields when the container found them, and the reorder depth (the
    // pictures libavcodec found held back for H.264 and HEVC; one anchor for the MPEG-style
    // codecs, as their timing model holds).
    if (p->field_order == AV_FIELD_TT || p->field_order == AV_FIELD_BB || p->field_order == AV_FIELD_TB ||
        p->field_order == AV_FIELD_BT)
        v.interlaced = 1;
    // A depth that is already known, 0 included, is kept. Codecs without a case here stay
    // negative, meaning unknown.
    if (v.reorderDepth < 0) {
        switch (v.codec) {
        case QOV_CODEC_H264:
        case QOV_CODEC_HEVC:
            // Clamped before the narrowing, because a delay of 200 would turn into -56 as an
            // int8_t and read as unknown.
            v.reorderDepth = static_cast<int8_t>(std::clamp(p->video_delay, 0, 16));
            break;
        case QOV_CODEC_MPEG2:
        case QOV_CODEC_MPEG4:
        case QOV_CODEC_WMV3:
        case QOV_CODEC_VC1: v.reorderDepth = 1; break;
        default: break;
        }
    }

    for (int i = 0; i < stream->nb_side_data; ++i) {
        const AVPacketSideData& sd = stream->side_data[i];
        // The size is compared before the cast, so that a block of another layout is skipped
        // rather than read as this structure.
        if (sd.type == AV_PKT_DATA_MASTERING_DISPLAY_METADATA && sd.size == sizeof(AVMasteringDisplayMetadata)) {
            const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd.data);
            auto info = std::make_unique<MasteringDisplayInfo>();
            // Primaries and luminance are flagged separately, and either may be absent; the absent
            // half keeps the defaults of MasteringDisplayInfo. FFmpeg orders the primaries red,
            // green, blue, each as an x, y pair of fractions.
            if (m->has_primaries) {
                info->redX = static_cast<float>(av_q2d(m->display_primaries[0][0]));
                info->redY = static_cast<float>(av_q2d(m->display_primaries[0][1]));
                info->greenX = static_cast<float>(av_q2d(m->display_primaries[1][0]));
                info->greenY = static_cast<float>(av_q2d(m->display_primaries[1][1]));
                info->blueX = static_cast<float>(av_q2d(m->display_primaries[2][0]));
                info->blueY = static_cast<float>(av_q2d(m->display_primaries[2][1]));
                info->whiteX = static_cast<float>(av_q2d(m->white_point[0]));
                info->whiteY = static_cast<float>(av_q2d(m->white_point[1]));
            }
            if (m->has_luminance) {
                info->maxLuminance = static_cast<float>(av_q2d(m->max_luminance));
                info->minLuminance = static_cast<float>(av_q2d(m->min_luminance));
            }
            v.mastering = std::move(info);
        } else if (sd.type == AV_PKT_DATA_CONTENT_LIGHT_LEVEL && sd.size == sizeof(AVContentLightMetadata)) {
            const auto* l = reinterpret_cast<const AVContentLightMetadata*>(sd.data);
            v.maxCLL = static_cast<float>(l->MaxCLL);
            v.maxFALL = static_cast<float>(l->MaxFALL);
        } else if (sd.type == AV_PKT_DATA_DISPLAYMATRIX && !rotationTagged && sd.size >= 9 * sizeof(int32_t)) {
            // This libavformat carries the container's rotation here instead of a "rotate" tag;
            // the display matrix turns counter-clockwise.
            const double angle = ffmpeg().av_display_rotation_get(reinterpret_cast<const int32_t*>(sd.data));
            // A matrix that cannot be inverted gives NaN, which is the only value unequal to
            // itself. It becomes 0 here, since lround has no defined result for it.
            const long cw = angle == angle ? std::lround(-angle) : 0;
            // The remainder keeps the sign of a negative angle, hence the added turn: a matrix
            // angle of 90 gives cw = -90, then -90 + 360 = 270 clockwise.
            const long norm = ((cw % 360) + 360) % 360;
            if (norm == 90 || norm == 180 || norm == 270)
                v.rotation = static_cast<int32_t>(norm);
        }
    }
}

// The PCM variants collapse into one codec, so fillAudio goes back to the codec id for the sample
// size. MP2 shares the MP3 codec. PCM layouts not listed, big-endian ones among them, are unknown.
QOVCodecType audioCodec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32LE: return QOV_CODEC_PCM;
    case AV_CODEC_ID_PCM_MULAW: return QOV_CODEC_G711U;
    case AV_CODEC_ID_PCM_ALAW: return QOV_CODEC_G711A;
    case AV_CODEC_ID_ADPCM_G726: return QOV_CODEC_G726;
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3: return QOV_CODEC_MP3;
    case AV_CODEC_ID_AAC: return QOV_CODEC_AAC;
    case AV_CODEC_ID_AAC_LATM: return QOV_CODEC_AAC_LATM;
    case AV_CODEC_ID_AC3: return QOV_CODEC_AC3;
    case AV_CODEC_ID_DTS: return QOV_CODEC_DTS;
    case AV_CODEC_ID_EAC3: return QOV_CODEC_EAC3;
    case AV_CODEC_ID_OPUS: return QOV_CODEC_OPUS;
    case AV_CODEC_ID_WMAV2: return QOV_CODEC_WMAV2;
    case AV_CODEC_ID_WMAPRO: return QOV_CODEC_WMAPRO;
    default: return QOV_CODEC_UNKNOWN;
    }
}

// For PCM and WMA this replaces the codec data copied by fillStreamInfo with a WAVE header; other
// codecs keep the container's bytes.
void fillAudio(AudioStreamInfo& a, const AVStream* stream)
{
    const AVCodecParameters* p = stream->codecpar;
    a.sampleRate = p->sample_rate > 0 ? static_cast<uint32_t>(p->sample_rate) : 0;
    a.channels = p->ch_layout.nb_channels > 0 ? static_cast<uint32_t>(p->ch_layout.nb_channels) : 0;
    // The mask is one member of a union and is valid only for the native channel order. For any
    // other order the mask is guessed from the channel count.
    a.channelMask = p->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? p->ch_layout.u.mask
                                                                  : AudioFormat::getDefaultChannelsMask(a.channels);
    a.bitRate = static_cast<uint32_t>(p->bit_rate);
    a.codec = audioCodec(p->codec_id);
    if (a.codec == QOV_CODEC_PCM) {
        // 16 stands for PCM_S16LE, the one PCM id not tested below.
        uint32_t bits = 16;
        if (p->codec_id == AV_CODEC_ID_PCM_U8)
            bits = 8;
        else if (p->codec_id == AV_CODEC_ID_PCM_S24LE)
            bits = 24;
        else if (p->codec_id == AV_CODEC_ID_PCM_S32LE || p->codec_id == AV_CODEC_ID_PCM_F32LE)
            bits = 32;
        // Bytes per second are block size times rate: 16-bit stereo at 48000 Hz has blocks of 4
        // bytes, giving 192000.
        a.extraData = waveHeader(p, static_cast<uint32_t>(p->block_align) * static_cast<uint32_t>(p->sample_rate),
                                 bits, nullptr, 0);
    } else if (a.codec == QOV_CODEC_WMAV2 || a.codec == QOV_CODEC_WMAPRO) {
        // The tail is read from FFmpeg's own copy and not from a.extraData, which the next
        // statement overwrites. A null pointer or a size of 0 or less counts as no tail.
        const size_t n = p->extradata && p->extradata_size > 0 ? static_cast<size_t>(p->extradata_size) : 0;
        a.extraData = waveHeader(p, static_cast<uint32_t>(p->bit_rate / 8), 16, p->extradata, n);
    }
    // A stream of unknown codec gets no language.
    if (a.codec != QOV_CODEC_UNKNOWN)
        a.setLanguage(languageOf(stream), (stream->disposition & AV_DISPOSITION_VISUAL_IMPAIRED) != 0);
}

// Covers both bitmap and text subtitles. For an id not listed, fillStreamInfo leaves the language
// and the hearing-impaired mark unset.
QOVCodecType subtitleCodec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_DVD_SUBTITLE: return QOV_CODEC_SUB_DVD;
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE: return QOV_CODEC_SUB_BLURAY;
    case AV_CODEC_ID_XSUB: return QOV_CODEC_SUB_DIVX;
    case AV_CODEC_ID_MOV_TEXT: return QOV_CODEC_SUB_MOVTEXT;
    case AV_CODEC_ID_WEBVTT: return QOV_CODEC_SUB_WEBVTT;
    case AV_CODEC_ID_TEXT: return QOV_CODEC_SUB_UTF8;
    case AV_CODEC_ID_DVB_SUBTITLE: return QOV_CODEC_SUB_RLEDVB;
    case AV_CODEC_ID_DVB_TELETEXT: return QOV_CODEC_SUB_TELETEXT;
    case AV_CODEC_ID_EIA_608: return QOV_CODEC_SUB_EIA608;
    case AV_CODEC_ID_SUBRIP: return QOV_CODEC_SUB_SRT;
    case AV_CODEC_ID_ASS: return QOV_CODEC_SUB_SSA;
    default: return QOV_CODEC_UNKNOWN;
    }
}

} // namespace

// The range check keeps the lookup to the formats the table covers. AV_PIX_FMT_NONE, which is -1,
// and formats past the last tabled one give RGB, the same answer as the table's default.
uint8_t colorsCoding(int pixelFormat)
{
    return pixelFormat >= 0 && pixelFormat <= kLastTabledFormat ? static_cast<uint8_t>(pixelCoding(pixelFormat).encoding) : static_cast<uint8_t>(VCE_RGB);
}

// The result may carry VideoStreamInfo::kFullRange on top of the depth, as for YUVJ420P; mask the
// flag off before using it as a number. Formats outside the table give a plain 8.
uint8_t numBitsPerComp(int pixelFormat)
{
    return pixelFormat >= 0 && pixelFormat <= kLastTabledFormat ? pixelCoding(pixelFormat).bits : 8;
}

// info.type must be set and must match the object's real class, because the switch below casts on
// the strength of it.
void fillStreamInfo(StreamInfo& info, const AVStream* stream, const AVFormatContext* format,
                    const std::string& demuxer, const std::string& deviceType, Container* container,
                    int& nalLengthSize)
{
    // Cleared first, so that streams without length-prefixed NAL units report 0.
    nalLengthSize = 0;
    const AVCodecParameters* p = stream->codecpar;
    if (p->extradata && p->extradata_size > 0)
        info.extraData.assign(p->extradata, p->extradata + p->extradata_size);

    // libavformat has no context flag that withholds the duration: it is always filled.
    if (stream->duration != AV_NOPTS_VALUE) {
        // Once the stream states a duration, the container's is not consulted: a stated value of 0
        // or less leaves info.duration untouched.
        const ticks d = inTicks(stream->duration, stream->time_base);
        if (d.count() > 0)
            info.duration = ClockValue(d);
    } else if (format->duration < 1) {
        // Neither the stream nor the container knows its length; AV_NOPTS_VALUE is negative and so
        // ends up here too.
        info.duration = ClockValue(ClockValue::Indefinite, ticks(0));
    } else {
        // The container counts in microseconds (AV_TIME_BASE): 5000000 is five seconds.
        info.duration = ClockValue(num_ticks(format->duration, 1000000));
    }

    const AVRational r = stream->r_frame_rate;
    const AVRational tb = stream->time_base;
    if (r.num != 0 && r.den != 0 && demuxer != "avi") {
        setRate(info, r.num, r.den);
        // True when the guessed rate is faster than one frame per time-base unit, which the time
        // stamps could not express. At 50/1 with a base of 1/25, 50 * 1 > 1 * 25 holds and the
        // rate becomes 25/1. Cross-multiplying in 64 bits avoids both rounding and overflow.
        if (static_cast<int64_t>(r.num) * tb.num > static_cast<int64_t>(r.den) * tb.den)
            setRate(info, tb.den, tb.num);
    } else {
        // A time base is seconds per unit, so it is turned over to give a rate: 1/25 becomes 25/1.
        // Streams without a frame rate, as audio usually is, and everything from AVI come this
        // way.
        setRate(info, tb.den, tb.num);
    }

    switch (info.type) {
    case STREAM_TYPE_VIDEO: fillVideo(static_cast<VideoStreamInfo&>(info), stream, deviceType, container, nalLengthSize); break;
    case STREAM_TYPE_AUDIO: fillAudio(static_cast<AudioStreamInfo&>(info), stream); break;
    case STREAM_TYPE_SUBTITLE: {
        auto& s = static_cast<SubtitleStreamInfo&>(info);
        s.codec = subtitleCodec(p->codec_id);
        if (s.codec != QOV_CODEC_UNKNOWN)
            s.setInfo(languageOf(stream), (stream->disposition & AV_DISPOSITION_HEARING_IMPAIRED) != 0);
        break;
    }
    default: break; // data streams stay unused
    }
}

// To be called after fillStreamInfo. A stream of unknown codec is left exactly as it was, its
// fractions unreduced.
void finishStreamInfo(StreamInfo& info, uint32_t fpsNum, uint32_t fpsDen)
{
    if (info.codec == QOV_CODEC_UNKNOWN)
        return;
    if (info.type == STREAM_TYPE_VIDEO) {
        auto& v = static_cast<VideoStreamInfo&>(info);
        // The caller's rate counts only when both parts are non-zero, and it replaces the
        // container's. The frame duration must follow it: 25/1 gives 40000000 ticks.
        if (fpsNum != 0 && fpsDen != 0) {
            v.rateNum = fpsNum;
            v.rateDen = fpsDen;
            v.frameDuration = ticks(static_cast<int64_t>(fpsDen) * kNs / fpsNum);
        }
        // Reduces the pixel aspect, so 80:60 becomes 4:3. Testing for more than 1 also keeps a
        // zero divisor out.
        if (int g = gcd<int>(v.sarNum, v.sarDen); g > 1) {
            v.sarNum /= g;
            v.sarDen /= g;
        }
    }
    // Applies to audio and subtitle streams as well. The ratio does not change, 50000/2000
    // becoming 25/1, so the frame duration remains valid.
    if (unsigned g = gcd<unsigned>(info.rateNum, info.rateDen); g > 1) {
        info.rateNum /= g;
        info.rateDen /= g;
    }
}

} // namespace svg
