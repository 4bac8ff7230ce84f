/*
 * Translates the GStreamer caps of one stream into the stream description the decoders are set up
 * with. infoFromCaps accepts caps with exactly one structure, copies its codec data and picks a
 * filler by media type, which sets the codec and whatever that type fixes. Unless the filler
 * declared the description complete, fillAudioCaps or fillVideoCaps then adds the general fields.
 * GStreamer is reached through a table of functions loaded at run time, and anything unusable ends
 * in a std::runtime_error instead of a partial result.
 */
#include "device/svglib/media/GStreamerCaps.h"

#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/ExtraData.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/GstModule.h"
#include "utils/StringUtils.h"

#include <gst/audio/audio.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace svg {

namespace {

// Never returns, so callers use it as the end of a branch with no return after it.
[[noreturn]] void refuse(const std::string& text)
{
    throw std::runtime_error(text);
}

// Throws when the library is absent, so any helper that reads a field can throw too.
const GstModule& table()
{
    const GstModule* m = gstModule();
    if (!m)
        refuse("GStreamer is not available");
    return *m;
}

bool getInt(const GstStructure* s, const char* field, int& value)
{
    return table().gst_structure_get_int(s, field, &value) != 0;
}

// Leaves `value` untouched when the field is absent or not a boolean, so the caller's initial
// value acts as the default.
bool getBool(const GstStructure* s, const char* field, bool& value)
{
    gboolean b = FALSE;
    if (!table().gst_structure_get_boolean(s, field, &b))
        return false;
    value = b != 0;
    return true;
}

// Null when the field is absent or not a string.
const char* getString(const GstStructure* s, const char* field)
{
    return table().gst_structure_get_string(s, field);
}

// An absent field counts as false.
bool isTrue(const GstStructure* s, const char* field)
{
    bool b = false;
    return getBool(s, field, b) && b;
}

// The vector must already reach past `at` + 1, as nothing grows here. 44100 is 0xAC44 and is
// stored as 44 AC.
void putLE16(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
    d[at] = uint8_t(v);
    d[at + 1] = uint8_t(v >> 8);
}

// 48000 is stored as 80 BB 00 00.
void putLE32(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
    putLE16(d, at, v & 0xFFFF);
    putLE16(d, at + 2, v >> 16);
}

// The bits do not follow GStreamer's own numbering, so a GStreamer mask cannot be used directly:
// its bit 9 is the second LFE channel, while 0x200 here is side left. A position without a bit
// gives 0, which maskFromPositions notices as a missing channel.
uint64_t positionBit(int position)
{
    switch (position) {
    case GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT:
        return 0x1;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT:
        return 0x2;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER:
        return 0x4;
    case GST_AUDIO_CHANNEL_POSITION_LFE1:
        return 0x8;
    case GST_AUDIO_CHANNEL_POSITION_REAR_LEFT:
        return 0x10;
    case GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT:
        return 0x20;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        return 0x40;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        return 0x80;
    case GST_AUDIO_CHANNEL_POSITION_REAR_CENTER:
        return 0x100;
    case GST_AUDIO_CHANNEL_POSITION_LFE2:
        return 0x800000000ULL;
    case GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT:
        return 0x200;
    case GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT:
        return 0x400;
    case GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_LEFT:
        return 0x1000;
    case GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_RIGHT:
        return 0x4000;
    case GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_CENTER:
        return 0x2000;
    case GST_AUDIO_CHANNEL_POSITION_TOP_CENTER:
        return 0x800;
    case GST_AUDIO_CHANNEL_POSITION_TOP_REAR_LEFT:
        return 0x8000;
    case GST_AUDIO_CHANNEL_POSITION_TOP_REAR_RIGHT:
        return 0x20000;
    case GST_AUDIO_CHANNEL_POSITION_TOP_REAR_CENTER:
        return 0x10000;
    case GST_AUDIO_CHANNEL_POSITION_WIDE_LEFT:
        return 0x80000000ULL;
    case GST_AUDIO_CHANNEL_POSITION_WIDE_RIGHT:
        return 0x100000000ULL;
    case GST_AUDIO_CHANNEL_POSITION_SURROUND_LEFT:
        return 0x200000000ULL;
    case GST_AUDIO_CHANNEL_POSITION_SURROUND_RIGHT:
        return 0x400000000ULL;
    default:
        return 0; // top sides, bottom positions, NONE, MONO, INVALID
    }
}

// `inBand` names the stream format whose parameter sets travel in the stream itself. For that one
// the codec data is dropped and the NAL length size is fixed at 4; any other format, or none,
// leaves both to the fix function of the codec. extraData must therefore be filled before the
// call.
void fillH26x(VideoStreamInfo& info, const GstStructure* s, QOVCodecType codec, const char* inBand, bool& framed,
              int& nalLengthSize)
{
    info.codec = codec;
    const char* format = getString(s, "stream-format");
    if (format && std::strcmp(format, inBand) == 0) {
        nalLengthSize = 4;
        info.extraData.clear();
    } else if (codec == QOV_CODEC_H264) {
        fixH264ExtraData(info.extraData, nalLengthSize);
    } else {
        fixHEVCExtraData(info.extraData, nalLengthSize);
    }
    // "au" alignment means that each buffer holds whole access units. `framed` is only ever raised
    // here, never lowered.
    const char* alignment = getString(s, "alignment");
    if (alignment && std::strcmp(alignment, "au") == 0)
        framed = true;
}

} // namespace

// Compares whole strings, so "application/x-subtitle" does not catch the longer types that begin
// with it and the table's order is free. QOV_CODEC_UNKNOWN tells infoFromCaps that the type is no
// subtitle.
QOVCodecType GStreamerCaps::subtitleCodec(const std::string& t)
{
    static const struct {
        const char* type;
        QOVCodecType codec;
    } kTable[] = {
        {"subpicture/x-dvd", QOV_CODEC_SUB_DVD},
        {"subpicture/x-pgs", QOV_CODEC_SUB_BLURAY},
        {"subpicture/x-xsub", QOV_CODEC_SUB_DIVX},
        {"application/x-subtitle-qttext", QOV_CODEC_SUB_MOVTEXT},
        {"application/x-subtitle-vtt", QOV_CODEC_SUB_WEBVTT},
        {"text/x-raw", QOV_CODEC_SUB_UTF8},
        {"subpicture/x-dvb", QOV_CODEC_SUB_RLEDVB},
        {"application/x-teletext", QOV_CODEC_SUB_TELETEXT},
        {"closedcaption/x-cea-608", QOV_CODEC_SUB_EIA608},
        {"application/x-subtitle", QOV_CODEC_SUB_SRT},
        {"application/x-subrip", QOV_CODEC_SUB_SRT},
        {"application/x-ssa", QOV_CODEC_SUB_SSA},
        {"application/x-ass", QOV_CODEC_SUB_SSA},
    };
    for (const auto& e : kTable)
        if (t == e.type)
            return e.codec;
    return QOV_CODEC_UNKNOWN;
}

// Positions that repeat or have no bit leave fewer channels in the mask than `count`; the layout
// is then given up for the default one. Front left and front right give 0x3, which is kept for a
// count of 2, while a single MONO position gives 0 and falls back.
uint64_t GStreamerCaps::maskFromPositions(const int* positions, uint32_t count)
{
    uint64_t mask = 0;
    for (uint32_t i = 0; i < count; ++i)
        mask |= positionBit(positions[i]);
    return AudioFormat::getNumChannels(mask) == count ? mask : AudioFormat::getDefaultChannelsMask(count);
}

std::string GStreamerCaps::capsText(const GstCaps* caps)
{
    if (!caps)
        return std::string();
    // The text belongs to the caller of gst_caps_to_string, so it is copied and then released with
    // GLib's own g_free, which accepts null.
    gchar* text = table().gst_caps_to_string(caps);
    std::string out = text ? text : "";
    table().g_free(text);
    return out;
}

// The three output flags are reset before anything can throw. `caps` is only borrowed: the
// structure and the field values read from it live no longer than it does, so what is kept is
// copied.
std::shared_ptr<StreamInfo> GStreamerCaps::infoFromCaps(const GstCaps* caps, const std::string& language,
                                                        bool subtitleFlag, bool& complete, bool& framed,
                                                        int& nalLengthSize)
{
    complete = false;
    framed = false;
    nalLengthSize = 0;
    const GstModule& g = table();
    if (!caps || g.gst_caps_is_any(caps) || g.gst_caps_get_size(caps) == 0)
        refuse("ANY caps not supported for new stream to decode");
    if (g.gst_caps_get_size(caps) > 1)
        refuse("Only simple caps is supported for new stream to decode");
    const GstStructure* s = g.gst_caps_get_structure(caps, 0);
    const std::string type = g.gst_structure_get_name(s);

    std::vector<uint8_t> codecData;
    // The type is checked before the value is unboxed as a buffer. Data that is missing, of
    // another type or not mappable leaves the vector empty, and the fillers then see it as absent.
    if (const GValue* v = g.gst_structure_get_value(s, "codec_data"); v && G_VALUE_TYPE(v) == g.gst_buffer_get_type()) {
        auto* buffer = static_cast<GstBuffer*>(g.g_value_get_boxed(v));
        GstMapInfo map;
        if (buffer && g.gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            codecData.assign(map.data, map.data + map.size);
            g.gst_buffer_unmap(buffer, &map);
        }
    }

    std::shared_ptr<StreamInfo> info;
    // rfind with position 0 is a prefix test. A type with no branch below keeps QOV_CODEC_UNKNOWN
    // and is refused after the chain.
    if (type.rfind("audio/", 0) == 0) {
        auto a = std::make_shared<AudioStreamInfo>(QOV_CODEC_UNKNOWN);
        a->extraData = codecData;
        if (type == "audio/mpeg") {
            fillMPEGAudioCaps(*a, s, framed, complete);
        } else if (type == "audio/x-raw") {
            // Marked complete so that fillAudioCaps does not go over the values taken from
            // GstAudioInfo.
            fillRawAudioCaps(*a, caps);
            complete = true;
        } else if (type == "audio/x-mulaw" || type == "audio/x-alaw") {
            fillLawAudioCaps(*a, type);
            complete = true;
        } else if (type == "audio/x-adpcm") {
            fillADPCMAudioCaps(*a, s, complete);
        } else if (type == "audio/x-wma") {
            fillWMAAudioCaps(*a, s);
        } else if (type == "audio/x-ac3" || type == "audio/x-eac3") {
            fillAC3AudioCaps(*a, s, type, framed);
        } else if (type == "audio/x-dts") {
            fillDTSAudioCaps(*a, s, framed);
        }
        info = a;
    } else if (type.rfind("video/", 0) == 0) {
        // No video branch sets `complete`, so the general video fields are read for each accepted
        // video type.
        auto v = std::make_shared<VideoStreamInfo>(QOV_CODEC_UNKNOWN);
        v->extraData = codecData;
        if (type == "video/mpeg")
            fillMPEGVideoCaps(*v, s);
        else if (type == "video/x-msmpeg")
            fillMSMPEGVideoCaps(*v, s);
        else if (type == "video/x-divx")
            fillDVIXVideoCaps(*v, s);
        else if (type == "video/x-h264")
            fillH264VideoCaps(*v, s, framed, nalLengthSize);
        else if (type == "video/x-h265")
            fillH265VideoCaps(*v, s, framed, nalLengthSize);
        else if (type == "video/x-wmv")
            fillWindowsMediaVideoCaps(*v, s);
        info = v;
    } else if (QOVCodecType codec = subtitleCodec(type); codec != QOV_CODEC_UNKNOWN) {
        // Subtitles need nothing more from the caps, and each buffer is taken as a whole unit.
        info = std::make_shared<SubtitleStreamInfo>(codec, language, subtitleFlag);
        complete = true;
        framed = true;
    }
    if (!info || info->codec == QOV_CODEC_UNKNOWN)
        refuse(strfmt("undecodable media stream: %s", type.c_str()));
    // `complete` stays false for the caller even after these calls, as neither of them sets it.
    if (!complete) {
        if (info->type == STREAM_TYPE_AUDIO)
            fillAudioCaps(static_cast<AudioStreamInfo&>(*info), s, complete);
        else if (info->type == STREAM_TYPE_VIDEO)
            fillVideoCaps(static_cast<VideoStreamInfo&>(*info), s);
    }
    return info;
}

// Splits on mpegversion: 1 is MPEG audio, which reports its framing in "parsed", while 2 and 4 are
// AAC, which reports it in "framed".
void GStreamerCaps::fillMPEGAudioCaps(AudioStreamInfo& info, const GstStructure* s, bool& framed, bool&)
{
    int version = 0;
    if (!getInt(s, "mpegversion", version))
        refuse("missing audio mpegversion");
    if (version == 1) {
        info.codec = QOV_CODEC_MP3;
        if (isTrue(s, "parsed"))
            framed = true;
        return;
    }
    if (version != 2 && version != 4)
        refuse(strfmt("unknown audio mpegversion: %d", version));
    if (isTrue(s, "framed"))
        framed = true;
    const char* format = getString(s, "stream-format");
    // A missing stream-format is treated as raw. Raw AAC has no sync words and no headers, so
    // frame boundaries must come from the buffers and the configuration from the codec data.
    if (!format || std::strcmp(format, "raw") == 0) {
        info.codec = QOV_CODEC_AAC;
        if (!framed)
            refuse("raw AAC must be framed");
        if (info.extraData.empty())
            refuse("raw AAC needs codec data");
    } else if (std::strcmp(format, "adts") == 0) {
        info.codec = QOV_CODEC_AAC;
        // ADTS repeats the configuration in each frame header, so separate codec data is dropped.
        info.extraData.clear();
    } else if (std::strcmp(format, "loas") == 0) {
        info.codec = QOV_CODEC_AAC_LATM;
    } else {
        refuse(strfmt("unknown AAC format: '%s'", format));
    }
}

// Besides the plain fields it builds a 20-byte format header as extraData, replacing any codec
// data from the caps.
void GStreamerCaps::fillRawAudioCaps(AudioStreamInfo& info, const GstCaps* caps)
{
    const GstModule& g = table();
    info.codec = QOV_CODEC_PCM;
    GstAudioInfo ai;
    g.gst_audio_info_init(&ai);
    if (!g.gst_audio_info_from_caps(&ai, caps))
        refuse("missing info for raw audio in caps");
    // Sample size and storage size are kept apart because they can differ: S24_32LE has 24
    // significant bits in 4 bytes. In the wave format tags, 1 is integer PCM and 3 is floating
    // point.
    uint32_t bits = 0, bytes = 0, tag = 1;
    // Without format details the value is UNKNOWN, which ends in the refusal of the default case.
    const int format = ai.finfo ? int(ai.finfo->format) : int(GST_AUDIO_FORMAT_UNKNOWN);
    switch (format) {
    case GST_AUDIO_FORMAT_U8:
        bits = 8, bytes = 1;
        break;
    case GST_AUDIO_FORMAT_S16LE:
        bits = 16, bytes = 2;
        break;
    case GST_AUDIO_FORMAT_S24_32LE:
        bits = 24, bytes = 4;
        break;
    case GST_AUDIO_FORMAT_S32LE:
        bits = 32, bytes = 4;
        break;
    case GST_AUDIO_FORMAT_F32LE:
        bits = 32, bytes = 4, tag = 3;
        break;
    default:
        refuse(strfmt("unsuported raw audio format %d", format));
    }
    if (ai.layout != GST_AUDIO_LAYOUT_INTERLEAVED)
        refuse(strfmt("unsuported raw audio layout %d", int(ai.layout)));
    // Checked while still signed, before the casts below would turn a negative value into a huge
    // one.
    if (ai.rate <= 0)
        refuse("raw audio needs sample rate");
    if (ai.channels <= 0)
        refuse("raw audio needs number of channels");
    info.sampleRate = uint32_t(ai.rate);
    info.channels = uint32_t(ai.channels);
    info.channelMask = AudioFormat::getDefaultChannelsMask(info.channels);
    // Bytes of one sample across all channels. Stereo S16LE at 48000 Hz gives 4, and so 192000
    // bytes per second in the header.
    const uint32_t align = info.channels * bytes;
    std::vector<uint8_t> header(20, 0);
    putLE16(header, 0, tag);
    putLE16(header, 2, info.channels);
    putLE32(header, 4, info.sampleRate);
    putLE32(header, 8, align * info.sampleRate);
    putLE16(header, 12, align);
    putLE16(header, 14, bits);
    putLE16(header, 16, 20);
    info.extraData = std::move(header);
    // Replaces the default mask only when the caps state positions. GstAudioInfo has room for 64
    // of them, which limits both the copy and the count.
    if (!(ai.flags & GST_AUDIO_FLAG_UNPOSITIONED)) {
        std::vector<int> positions(info.channels);
        for (uint32_t i = 0; i < info.channels && i < 64; ++i)
            positions[i] = ai.position[i];
        info.channelMask = maskFromPositions(positions.data(), std::min<uint32_t>(info.channels, 64));
    }
}

// The values are constants and the caller marks them as complete, so rate and channel fields in
// the caps are not consulted. 8000 samples of 8 bits make the 64000 bits per second.
void GStreamerCaps::fillLawAudioCaps(AudioStreamInfo& info, const std::string& mediaType)
{
    info.codec = mediaType == "audio/x-mulaw" ? QOV_CODEC_G711U : QOV_CODEC_G711A;
    info.channels = 1;
    info.sampleRate = 8000;
    info.channelMask = AudioFormat::getDefaultChannelsMask(1);
    info.bitRate = 64000;
}

void GStreamerCaps::fillADPCMAudioCaps(AudioStreamInfo& info, const GstStructure* s, bool& complete)
{
    const char* layout = getString(s, "layout");
    if (!layout)
        refuse("missing adpcm layout");
    if (std::strcmp(layout, "g726") == 0) {
        info.codec = QOV_CODEC_G726;
    } else if (std::strcmp(layout, "g721") == 0) {
        // G.721 is the 32 kbit/s case of G.726: 8000 samples of 4 bits. As the layout name settles
        // every parameter, nothing more is read from the caps.
        info.codec = QOV_CODEC_G726;
        info.sampleRate = 8000;
        info.channels = 1;
        info.channelMask = AudioFormat::getDefaultChannelsMask(1);
        info.bitRate = 32000;
        complete = true;
    } else {
        refuse(strfmt("unknown adpcm layout: %s", layout));
    }
}

// Only versions 2 and 3 have a codec here. The codec data copied earlier stays in extraData.
void GStreamerCaps::fillWMAAudioCaps(AudioStreamInfo& info, const GstStructure* s)
{
    int version = 0;
    if (!getInt(s, "wmaversion", version))
        refuse("missing wmaversion");
    if (version == 2)
        info.codec = QOV_CODEC_WMAV2;
    else if (version == 3)
        info.codec = QOV_CODEC_WMAPRO;
    else
        refuse(strfmt("unknown wmaversion: %d", version));
}

// The media type alone tells the two codecs apart; `framed` keeps its value unless the caps
// confirm it.
void GStreamerCaps::fillAC3AudioCaps(AudioStreamInfo& info, const GstStructure* s, const std::string& mediaType,
                                     bool& framed)
{
    info.codec = mediaType == "audio/x-eac3" ? QOV_CODEC_EAC3 : QOV_CODEC_AC3;
    if (isTrue(s, "framed"))
        framed = true;
}

void GStreamerCaps::fillDTSAudioCaps(AudioStreamInfo& info, const GstStructure* s, bool& framed)
{
    info.codec = QOV_CODEC_DTS;
    if (isTrue(s, "framed"))
        framed = true;
}

// A missing systemstream field is refused like a true one, so the caps must say outright that this
// is an elementary stream.
void GStreamerCaps::fillMPEGVideoCaps(VideoStreamInfo& info, const GstStructure* s)
{
    bool system = true;
    if (!getBool(s, "systemstream", system) || system)
        refuse("cannot decode system streams");
    int version = 0;
    if (!getInt(s, "mpegversion", version))
        refuse("missing video mpegversion");
    // MPEG-1 video shares the codec value of MPEG-2.
    if (version == 1 || version == 2)
        info.codec = QOV_CODEC_MPEG2;
    else if (version == 4)
        info.codec = QOV_CODEC_MPEG4;
    else
        refuse(strfmt("unknown video mpegversion: %d", version));
}

// Versions 41 to 43 all map to one codec value, and the version itself is not kept in the
// description.
void GStreamerCaps::fillMSMPEGVideoCaps(VideoStreamInfo& info, const GstStructure* s)
{
    int version = 0;
    if (!getInt(s, "msmpegversion", version))
        refuse("missing msmpegversion");
    if (version < 41 || version > 43)
        refuse(strfmt("unknown msmpegversion: %d", version));
    info.codec = QOV_CODEC_MPEG4;
}

// Versions 3 to 5 are accepted and, as with the MS-MPEG types, end up as QOV_CODEC_MPEG4 without
// the version.
void GStreamerCaps::fillDVIXVideoCaps(VideoStreamInfo& info, const GstStructure* s)
{
    int version = 0;
    if (!getInt(s, "divxversion", version))
        refuse("missing divxversion");
    if (version < 3 || version > 5)
        refuse(strfmt("unknown divxversion: %d", version));
    info.codec = QOV_CODEC_MPEG4;
}

void GStreamerCaps::fillWindowsMediaVideoCaps(VideoStreamInfo& info, const GstStructure* s)
{
    int version = 0;
    if (!getInt(s, "wmvversion", version))
        refuse("missing wmvversion");
    // The codec stays QOV_CODEC_UNKNOWN, so infoFromCaps refuses the stream with its general
    // message instead of one about the version.
    if (version != 3)
        return; // left undecodable
    const char* format = getString(s, "format");
    if (format && (std::strcmp(format, "WVC1") == 0 || std::strcmp(format, "WMVA") == 0)) {
        info.codec = QOV_CODEC_VC1;
        // A leading 0 is replaced by the size of the whole data: 36 bytes starting with 0 then
        // start with 36. Data over 255 bytes is left alone because its size does not fit in the
        // byte, and a first byte other than 0 is kept.
        if (!info.extraData.empty() && info.extraData[0] == 0 && info.extraData.size() <= 255)
            info.extraData[0] = uint8_t(info.extraData.size());
    } else {
        info.codec = QOV_CODEC_WMV3;
    }
}

void GStreamerCaps::fillH264VideoCaps(VideoStreamInfo& info, const GstStructure* s, bool& framed, int& nalLengthSize)
{
    fillH26x(info, s, QOV_CODEC_H264, "avc3", framed, nalLengthSize);
}

void GStreamerCaps::fillH265VideoCaps(VideoStreamInfo& info, const GstStructure* s, bool& framed, int& nalLengthSize)
{
    fillH26x(info, s, QOV_CODEC_HEVC, "hev1", framed, nalLengthSize);
}

// Adds what the caps state and leaves a field as it was when the caps lack it or give an unusable
// value.
void GStreamerCaps::fillAudioCaps(AudioStreamInfo& info, const GstStructure* s, bool&)
{
    const GstModule& g = table();
    int value = 0;
    if (getInt(s, "bitrate", value) && value >= 0)
        info.bitRate = uint32_t(value);
    if (info.codec == QOV_CODEC_G726)
        refuse("ADPCM needs bitrate");
    if (getInt(s, "rate", value) && value > 0)
        info.sampleRate = uint32_t(value);
    if (getInt(s, "channels", value) && value > 0) {
        info.channels = uint32_t(value);
        // A default layout for the count; it stands whenever the checks below return early.
        info.channelMask = AudioFormat::getDefaultChannelsMask(info.channels);
    }
    // The arrays below have 64 entries, so a larger count must not reach them.
    if (info.channels == 0 || info.channels > 64)
        return;
    const GValue* v = g.gst_structure_get_value(s, "channel-mask");
    if (!v || G_VALUE_TYPE(v) != g.gst_bitmask_get_type())
        return;
    const guint64 mask = g.gst_value_get_bitmask(v);
    // A mask of 0 names no positions, so there is nothing to translate.
    if (mask == 0)
        return;
    GstAudioChannelPosition positions[64];
    // Fails when the mask does not fit the channel count, and the default layout stays.
    if (!g.gst_audio_channel_positions_from_mask(int(info.channels), mask, positions))
        return;
    int p[64];
    for (uint32_t i = 0; i < info.channels; ++i)
        p[i] = positions[i];
    // Goes from GStreamer's mask through positions to the bits used here: 5.1 with side channels
    // is 0xC0F there and becomes 0x60F.
    info.channelMask = maskFromPositions(p, info.channels);
}

// Width and height are read first because the coded size is derived from them at the end.
void GStreamerCaps::fillVideoCaps(VideoStreamInfo& info, const GstStructure* s)
{
    const GstModule& g = table();
    int value = 0;
    if (getInt(s, "width", value) && value > 0)
        info.width = uint32_t(value);
    if (getInt(s, "height", value) && value > 0)
        info.height = uint32_t(value);
    int num = 0, den = 0;
    // A rate of 0/1, GStreamer's way to say variable, fails the test and leaves the rate fields
    // alone. 25/1 gives a frame duration of 40000000 ticks.
    if (g.gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0) {
        info.rateNum = uint32_t(num);
        info.rateDen = uint32_t(den);
        info.frameDuration = ticks(int64_t(den) * 1000000000LL / num);
    }
    if (g.gst_structure_get_fraction(s, "pixel-aspect-ratio", &num, &den) && num > 0 && den > 0) {
        info.sarNum = num;
        info.sarDen = den;
    }
    // Rounds up to whole 16-pixel macroblocks unless a coded size is already known: a width of
    // 1920 stays, and a height of 1080 becomes 1088 by the same step.
    if (info.width != 0 && info.codedWidth == 0)
        info.codedWidth = (info.width + 15) & ~15u;
    if (info.height != 0 && info.codedHeight == 0)
        info.codedHeight = (info.height + 15) & ~15u;
}

} // namespace svg
