/*
 * Translates codec and stream-kind numbers into display texts, and container format tags into
 * codec numbers. The two name functions are plain switches whose unmatched values fall through to
 * a common text. The tag lookup picks one of two constant tables by stream type and searches it
 * from the start for an exact match. There is no shared mutable state and no required order of
 * calls.
 */
#include "device/svglib/bitstream/CodecNames.h"

#include <cstdint>

namespace {

// Puts the first character in the lowest byte, so "MJPG" becomes 0x47504A4D. The array reference
// of five accepts exactly four characters and the terminator; a literal of another length does not
// compile. The casts through uint8_t keep a character above 0x7F from spreading its sign over the
// higher bytes.
constexpr unsigned fourcc(const char (&s)[5])
{
    return static_cast<unsigned>(static_cast<uint8_t>(s[0])) | static_cast<unsigned>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<unsigned>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<unsigned>(static_cast<uint8_t>(s[3])) << 24;
}

struct TagCodec {
    unsigned tag;
    QOVCodecType codec;
};

// Tags 1 and 3 both give PCM, and 0x50 and 0x55 both give MP3, so a caller that must tell them
// apart has to keep the tag. No tag occurs twice, so the order of the entries has no effect.
constexpr TagCodec kAudioTags[] = {
    {0x0001, QOV_CODEC_PCM},    {0x0003, QOV_CODEC_PCM},        {0x0006, QOV_CODEC_G711A},
    {0x0007, QOV_CODEC_G711U},  {0x0050, QOV_CODEC_MP3},        {0x0055, QOV_CODEC_MP3},
    {0x0064, QOV_CODEC_G726},   {0x0092, QOV_CODEC_AC3},        {0x0161, QOV_CODEC_WMAV2},
    {0x0162, QOV_CODEC_WMAPRO}, {fourcc("mp4a"), QOV_CODEC_AAC}, {fourcc("Opus"), QOV_CODEC_OPUS},
};

// The comparison is exact, so each accepted spelling needs its own entry: "DIVX" and "divx" are
// both listed, while "Divx" is not found. Here too each tag occurs once.
constexpr TagCodec kVideoTags[] = {
    {fourcc("MPEG"), QOV_CODEC_MPEG2}, {fourcc("MMES"), QOV_CODEC_MPEG2}, {fourcc("MP2V"), QOV_CODEC_MPEG2},
    {fourcc("mp2v"), QOV_CODEC_MPEG2}, {fourcc("LMP2"), QOV_CODEC_MPEG2}, {0x10000001, QOV_CODEC_MPEG2},
    {0x10000002, QOV_CODEC_MPEG2},     {fourcc("MP4V"), QOV_CODEC_MPEG4}, {fourcc("mp4v"), QOV_CODEC_MPEG4},
    {fourcc("MP4S"), QOV_CODEC_MPEG4}, {fourcc("M4S2"), QOV_CODEC_MPEG4}, {fourcc("M4CC"), QOV_CODEC_MPEG4},
    {fourcc("FMP4"), QOV_CODEC_MPEG4}, {fourcc("SMP4"), QOV_CODEC_MPEG4}, {fourcc("DM4V"), QOV_CODEC_MPEG4},
    {fourcc("DIVX"), QOV_CODEC_MPEG4}, {fourcc("divx"), QOV_CODEC_MPEG4}, {fourcc("DIV3"), QOV_CODEC_MPEG4},
    {fourcc("div3"), QOV_CODEC_MPEG4}, {fourcc("DIV4"), QOV_CODEC_MPEG4}, {fourcc("div4"), QOV_CODEC_MPEG4},
    {fourcc("DIV5"), QOV_CODEC_MPEG4}, {fourcc("div5"), QOV_CODEC_MPEG4}, {fourcc("DX50"), QOV_CODEC_MPEG4},
    {fourcc("XVID"), QOV_CODEC_MPEG4}, {fourcc("WMV3"), QOV_CODEC_WMV3},  {fourcc("H264"), QOV_CODEC_H264},
    {fourcc("h264"), QOV_CODEC_H264},  {fourcc("X264"), QOV_CODEC_H264},  {fourcc("x264"), QOV_CODEC_H264},
    {fourcc("AVC1"), QOV_CODEC_H264},  {fourcc("DAVC"), QOV_CODEC_H264},  {fourcc("LMP4"), QOV_CODEC_H264},
    {fourcc("WVC1"), QOV_CODEC_VC1},   {fourcc("HEVC"), QOV_CODEC_HEVC},  {fourcc("H265"), QOV_CODEC_HEVC},
    {fourcc("hev1"), QOV_CODEC_HEVC},  {fourcc("av01"), QOV_CODEC_AV1},   {fourcc("MJPG"), QOV_CODEC_MJPEG},
};

} // namespace

const char* getStreamTypeStr(StreamType type)
{
    // There is no default label, so a compiler that checks enum switches can report an enumerator
    // added without a name; values outside the list leave the switch and reach the last return.
    switch (type) {
    case STREAM_TYPE_UNKNOWN: return "unknown";
    case STREAM_TYPE_VIDEO: return "video";
    case STREAM_TYPE_AUDIO: return "audio";
    case STREAM_TYPE_DATA: return "data";
    case STREAM_TYPE_SUBTITLE: return "subtitle";
    }
    return "<illegal>";
}

const char* getCodecTypeStr(QOVCodecType codec)
{
    switch (codec) {
    case QOV_CODEC_UNKNOWN: return "unknown";
    case QOV_CODEC_MPEG2: return "MPEG-2";
    case QOV_CODEC_MPEG4: return "MPEG-4";
    case QOV_CODEC_GIF: return "GIF";
    case QOV_CODEC_JPEG: return "JPEG";
    // Shares its text with QOV_CODEC_VC1, so a name cannot be mapped back to a single codec
    // number.
    case QOV_CODEC_WMV3: return "VC-1";
    case QOV_CODEC_H264: return "H.264";
    case QOV_CODEC_VC1: return "VC-1";
    case QOV_CODEC_HEVC: return "HEVC";
    case QOV_CODEC_RAW: return "RAW";
    case QOV_CODEC_AV1: return "AV1";
    case QOV_CODEC_AAC: return "AAC";
    case QOV_CODEC_AC3: return "AC3";
    case QOV_CODEC_DTS: return "DTS";
    case QOV_CODEC_EAC3: return "E-AC3";
    case QOV_CODEC_OPUS: return "OPUS";
    case QOV_CODEC_PNG: return "PNG";
    case QOV_CODEC_WEBP: return "WebP";
    case QOV_CODEC_DNG: return "DNG";
    case QOV_CODEC_HEIF: return "HEIF";
    case QOV_CODEC_PDF: return "PDF";
    case QOV_CODEC_AVIF: return "AVIF";
    case QOV_CODEC_JPEGXL: return "JPEG-XL";
    case QOV_CODEC_MJPEG: return "MJPEG";
    case QOV_CODEC_PCM: return "PCM";
    case QOV_CODEC_MP3: return "MP3";
    case QOV_CODEC_WMAV2: return "WMAV2";
    case QOV_CODEC_WMAPRO: return "WMAPRO";
    case QOV_CODEC_G726: return "G.726";
    case QOV_CODEC_SUB_DVD: return "DVD";
    case QOV_CODEC_SUB_BLURAY: return "Blu-ray";
    case QOV_CODEC_SUB_DIVX: return "DivX";
    case QOV_CODEC_SUB_MOVTEXT: return "MOV(text)";
    case QOV_CODEC_SUB_WEBVTT: return "WebVTT";
    case QOV_CODEC_SUB_UTF8: return "UTF-8";
    case QOV_CODEC_SUB_RLEDVB: return "RLE DVB";
    case QOV_CODEC_SUB_TELETEXT: return "Teletext";
    case QOV_CODEC_SUB_EIA608: return "EIA608";
    case QOV_CODEC_SUB_SRT: return "SRT";
    case QOV_CODEC_SUB_SSA: return "SSA";
    case QOV_CODEC_G726LE: return "G.726-LE";
    case QOV_CODEC_AAC_LATM: return "AAC-LATM";
    case QOV_CODEC_G711A: return "G.711-A-law";
    // The two escapes are the UTF-8 bytes of the Greek letter mu, which makes the text independent
    // of the source file's encoding. The hyphen after them ends the second escape, as it is not a
    // hex digit.
    case QOV_CODEC_G711U: return "G.711-\xCE\xBC-law";
    }
    return "<illegal>";
}

QOVCodecType getCodecTypeFromFormatTag(StreamType type, unsigned tag)
{
    // The type selects the table first, so 0x0055 is MP3 in an audio stream but unknown in a video
    // stream.
    if (type == STREAM_TYPE_AUDIO) {
        for (const TagCodec& t : kAudioTags)
            if (t.tag == tag)
                return t.codec;
    } else if (type == STREAM_TYPE_VIDEO) {
        for (const TagCodec& t : kVideoTags)
            if (t.tag == tag)
                return t.codec;
    }
    return QOV_CODEC_UNKNOWN;
}
