/*
 * Feeds one access unit at a time to a libavcodec parser and translates the parser's state into
 * the fields a packet carries. The constructor opens the parser and its codec context, ingest runs
 * the unit through them and stores the outcome in m_oPicture, and getPictureInfo and
 * isRandomAccessPoint only read that record. Their answers therefore describe the last unit ingest
 * accepted, so ingest has to come first. WMV3 goes round libavcodec altogether: no parser is
 * opened and its pictures keep the default record.
 */
#include "device/svglib/bitstream/internal/InterimBitstreamParser.h"

#include "device/svglib/media/Packet.h"
#include "device/svglib/media/internal/FFMPEGModule.h"

#include <cstring>

namespace svg {

namespace {

AVCodecID codecId(QOVCodecType codec)
{
    switch (codec) {
    case QOV_CODEC_MPEG2: return AV_CODEC_ID_MPEG2VIDEO;
    case QOV_CODEC_MPEG4: return AV_CODEC_ID_MPEG4;
    case QOV_CODEC_VC1: return AV_CODEC_ID_VC1;
    case QOV_CODEC_H264: return AV_CODEC_ID_H264;
    case QOV_CODEC_HEVC: return AV_CODEC_ID_HEVC;
    case QOV_CODEC_AV1: return AV_CODEC_ID_AV1;
    default: return AV_CODEC_ID_NONE;
    }
}

// SI counts as I, and SP and S as P. BI lands with B, so when the parser gives no key flag,
// getPictureInfo does not mark a BI picture as key.
int frameTypeOf(int pictType)
{
    switch (pictType) {
    case AV_PICTURE_TYPE_I:
    case AV_PICTURE_TYPE_SI: return FRAME_TYPE_I;
    case AV_PICTURE_TYPE_P:
    case AV_PICTURE_TYPE_SP:
    case AV_PICTURE_TYPE_S: return FRAME_TYPE_P;
    case AV_PICTURE_TYPE_B:
    case AV_PICTURE_TYPE_BI: return FRAME_TYPE_B;
    default: return FRAME_TYPE_UNKNOWN;
    }
}

// The structure of a frame picture from libavcodec's field order and repeat count (1: one
// field repeated, 2: frame doubling, 4: tripling).
int frameStructure(AVFieldOrder order, int repeat)
{
    // libavcodec's parsers count a frame's duration in fields here: 1 is a plain frame (two
    // fields), 2 a frame with its first field repeated, 3 frame doubling, 5 tripling.
    const bool topFirst = order == AV_FIELD_TT || order == AV_FIELD_TB;
    const bool bottomFirst = order == AV_FIELD_BB || order == AV_FIELD_BT;
    // A known field order is decided before the repeat count alone: top first with repeat 2 gives
    // three fields, and any other repeat gives a plain top-bottom pair.
    if (topFirst)
        return repeat == 2 ? PIC_STRUCT_TOP_BOTTOM_TOP : PIC_STRUCT_TOP_BOTTOM;
    if (bottomFirst)
        return repeat == 2 ? PIC_STRUCT_BOTTOM_TOP_BOTTOM : PIC_STRUCT_BOTTOM_TOP;
    if (repeat == 3)
        return PIC_STRUCT_FRAME_DOUBLING;
    if (repeat >= 5)
        return PIC_STRUCT_FRAME_TRIPLING;
    return PIC_STRUCT_FRAME;
}

} // namespace

InterimBitstreamParser::InterimBitstreamParser(const StreamInfo& info) : m_eCodec(info.codec)
{
    if (m_eCodec == QOV_CODEC_WMV3) {
        m_bHasStreamInfo = !info.extraData.empty();
        return;
    }
    const AVCodecID id = codecId(m_eCodec);
    // Without FFmpeg's module the parser has no stream information (the stream is refused).
    if (id == AV_CODEC_ID_NONE || !ffmpegModule())
        return;
    m_pParser = ffmpeg().av_parser_init(id);
    m_pContext = ffmpeg().avcodec_alloc_context3(nullptr);
    // If just one of the two was allocated, the destructor still frees it.
    if (!m_pParser || !m_pContext)
        return;
    // Each buffer is declared a whole frame, so the parser does not hold bytes back waiting for
    // the next start code.
    m_pParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    m_pContext->codec_type = AVMEDIA_TYPE_VIDEO;
    m_pContext->codec_id = id;
    // The limit keeps the size within the int of extradata_size. Larger extra data is left out and
    // the parser still opens.
    if (!info.extraData.empty() && info.extraData.size() < (1u << 28)) {
        const size_t n = info.extraData.size();
        // Allocated with libavcodec's own allocator because avcodec_free_context releases it, and
        // zero-padded because its bit readers may read past the end.
        m_pContext->extradata = static_cast<uint8_t*>(ffmpeg().av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        if (m_pContext->extradata) {
            std::memcpy(m_pContext->extradata, info.extraData.data(), n);
            m_pContext->extradata_size = static_cast<int>(n);
        }
    }
    m_bHasStreamInfo = true;
}

InterimBitstreamParser::~InterimBitstreamParser()
{
    if (m_pParser)
        ffmpeg().av_parser_close(m_pParser);
    if (m_pContext)
        ffmpeg().avcodec_free_context(&m_pContext);
}

// Returns size when a picture was found and 0 otherwise, leaving m_oPicture as it was.
// pictureFound is only ever set to true here, so the caller clears it beforehand.
unsigned InterimBitstreamParser::ingest(const uint8_t* data, unsigned size, bool discontinuity, bool&,
                                        bool& pictureFound)
{
    // A first field from before a gap must not pair with a field after it. This runs before the
    // size check, so an empty call with discontinuity clears it too.
    if (discontinuity)
        m_iPendingField = 0;
    if (!data || size == 0 || size > (1u << 30))
        return 0;
    if (m_eCodec == QOV_CODEC_WMV3) {
        // Whole frames; the container's key flag stands.
        m_oPicture = Picture();
        pictureFound = true;
        return size;
    }
    if (!m_pParser || !m_pContext)
        return 0;
    m_aScratch.assign(data, data + size);
    m_aScratch.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* in = m_aScratch.data();
    int left = static_cast<int>(size);
    bool found = false;
    while (left > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        int used = ffmpeg().av_parser_parse2(m_pParser, m_pContext, &out, &outSize, in, left, AV_NOPTS_VALUE,
                                             AV_NOPTS_VALUE, 0);
        if (outSize > 0)
            found = true;
        // A call that consumes nothing would otherwise repeat forever.
        if (used <= 0)
            break;
        in += used;
        left -= used;
    }
    if (!found)
        return 0;
    Picture p;
    p.key = m_pParser->key_frame;
    p.frameType = frameTypeOf(m_pParser->pict_type);
    p.poc = m_pParser->output_picture_number;
    // libavcodec counts again from 0 at an IDR picture: that restarts the order count, which the
    // reorder buffer must see to output what it still holds first.
    if (p.key == 1 && p.poc == 0 && (m_eCodec == QOV_CODEC_H264 || m_eCodec == QOV_CODEC_HEVC))
        p.poc = kPocNone;
    switch (m_pParser->picture_structure) {
    case AV_PICTURE_STRUCTURE_TOP_FIELD:
    case AV_PICTURE_STRUCTURE_BOTTOM_FIELD: {
        const int parity = m_pParser->picture_structure == AV_PICTURE_STRUCTURE_TOP_FIELD ? PIC_STRUCT_TOP_FIELD
                                                                                         : PIC_STRUCT_BOTTOM_FIELD;
        p.picStruct = parity;
        // Opposite parity completes a pair: top (1) pending and then bottom (2) marks the second
        // field. Two top fields in a row leave the later one pending as a new first field.
        if (m_iPendingField != 0 && m_iPendingField != parity) {
            p.secondField = true;
            m_iPendingField = 0;
        } else {
            m_iPendingField = parity;
        }
        break;
    }
    default:
        p.picStruct = frameStructure(m_pParser->field_order, m_pParser->repeat_pict);
        m_iPendingField = 0;
        break;
    }
    m_oPicture = p;
    pictureFound = true;
    return size;
}

void InterimBitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    // The parser's key flag wins, then the picture type. With neither known, packet.key keeps the
    // value it came with.
    if (m_oPicture.key >= 0)
        packet.key = m_oPicture.key == 1;
    else if (m_oPicture.frameType != FRAME_TYPE_UNKNOWN)
        packet.key = m_oPicture.frameType == FRAME_TYPE_I;
    packet.frameType = m_oPicture.frameType;
    packet.picStruct = m_oPicture.picStruct;
    packet.secondField = m_oPicture.secondField;
    if (m_eCodec != QOV_CODEC_WMV3)
        packet.poc = m_oPicture.poc;
}

bool InterimBitstreamParser::isRandomAccessPoint() const
{
    if (m_oPicture.key >= 0)
        return m_oPicture.key == 1;
    // Unlike getPictureInfo, an unknown type counts as an access point here.
    return m_oPicture.frameType == FRAME_TYPE_I || m_oPicture.frameType == FRAME_TYPE_UNKNOWN;
}

} // namespace svg
