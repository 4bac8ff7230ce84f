/*
 * Walks VC-1 access units, keeps the current sequence and picture records, and describes the last
 * picture and the stream from them. The constructor fills the sequence record from the
 * configuration bytes. Each ingest() clears the per-call flags and the slice count, then parses
 * picture headers into a scratch record that is adopted only when the parse succeeds. Headers
 * found in band change the sequence record that later picture parses depend on, so units are
 * handled strictly in stream order. The getters report the state left by the last ingest(), so
 * they must be called before the next one.
 */
#include "device/svglib/bitstream/VC1BitstreamParser.h"

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <cstdio>

namespace svg {

namespace {

using P = vc1_picture_layer;

} // namespace

VC1BitstreamParser::VC1BitstreamParser(const VideoParams& params, unsigned num, unsigned den, const uint8_t* priv,
                                       unsigned privSize, bool tracking)
    : m_oParams(params), m_uFrameRateNum(num), m_uFrameRateDen(den), m_bSliceTracking(tracking)
{
    if (!priv || privSize == 0)
        return;
    // Bytes ahead of a sequence start code are stepped over. Without such a code the offset stays
    // 0 and parse_vc1_sequence_layer() tells the format from the first byte.
    unsigned from = 0;
    const int64_t found = find_start_code(priv, privSize);
    if (found >= 0 && uint64_t(found) + 9 < privSize && priv[found + 3] == 0x0F)
        from = static_cast<unsigned>(found);
    // Parsing into a separate record keeps m_oSequence unchanged when the header is rejected.
    vc1_sequence_layer fresh;
    if (parse_vc1_sequence_layer(priv + from, privSize - from, fresh, m_oParams, num, den) == 0)
        return;
    m_oSequence = fresh;
    m_bHasStreamInfo = true;
    allocateSlices();
}

void VC1BitstreamParser::allocateSlices()
{
    if (!m_bSliceTracking)
        return;
    // One entry per macroblock row, so a maximum height of 1080 gives 1095 / 16 = 68. The maximum
    // height is used because an entry point may change the coded height without this table being
    // rebuilt.
    const uint32_t rows = (m_oSequence.max_coded_height + 15) / 16;
    if (m_pSlices && m_uSliceCapacity == rows)
        return;
    m_pSlices = std::make_unique<vc1_slice_layer[]>(rows);
    m_uSliceCapacity = rows;
}

void VC1BitstreamParser::adopt(bool& pictureFound)
{
    // The move swaps the bitplane storage, so the scratch record gets buffers back for the next
    // parse. It also leaves RNDCTRL in the scratch record, where the next simple or main profile P
    // picture toggles it.
    m_oPicture = std::move(m_oScratch);
    m_bFrameHeader = true;
    pictureFound = true;
}

void VC1BitstreamParser::startSlices(uint32_t offset, uint32_t row)
{
    if (!m_pSlices || m_uSliceCapacity == 0)
        return;
    // Entry 0 stands for the data that follows the picture or field header itself. Its size stays
    // 0 until the next slice or the end of the data is known.
    m_pSlices[0] = vc1_slice_layer{offset, 0, row, m_oPicture.header_bits};
    m_uSliceCount = 1;
}

unsigned VC1BitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                    bool& pictureFound)
{
    m_uSliceCount = 0;
    m_bEntryPoint = false;
    m_bSecondField = false;
    m_bFrameHeader = false;
    if (m_oSequence.PROFILE != 3) {
        m_oScratch.reset();
        // An empty packet can be a valid skipped picture, for which the parser also returns 0; the
        // picture type tells it from a failure.
        if (parse_wmv_picture_layer(data, size, m_oSequence, m_oScratch) == 0 &&
            m_oScratch.picture_type != P::kSkipped)
            return 0;
        adopt(pictureFound);
        if (m_bSliceTracking) {
            startSlices(0, 0);
            if (m_uSliceCount > 0)
                m_pSlices[0].size = size;
        }
        return size;
    }
    if (!data || size == 0)
        return 0;
    const bool tracking = m_bSliceTracking;
    unsigned scan = 0;
    bool doScan = true;
    // Fewer than 4 bytes cannot hold a start code with its code byte, so the data can only be a
    // bare picture header and no scan follows.
    if (size < 4) {
        m_oScratch.reset();
        const unsigned used = parse_vc1_picture_layer(data, size, m_oSequence, m_oScratch);
        if (used != 0) {
            adopt(pictureFound);
            if (!tracking)
                return used;
            startSlices(0, 0);
        }
        doScan = false;
    } else {
        const bool startCode = (data[0] == 0 && data[1] == 0 && data[2] == 1) ||
                               (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) ||
                               (data[0] != 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
        if (!startCode) {
            // Some containers store advanced frames without their start code.
            m_oScratch.reset();
            const unsigned used = parse_vc1_picture_layer(data, size, m_oSequence, m_oScratch);
            if (used != 0) {
                adopt(pictureFound);
                if (!tracking)
                    return used;
                startSlices(0, 0);
                // The scan goes on behind the bare header, so that slices and a second field in
                // the same data are still found.
                scan = used;
            }
        }
    }
    // A unit whose picture, field, slice or sequence header fails ends the call with that unit's
    // offset. Without slice tracking the call also ends right after the first picture or field
    // header. Units that are not parsed are left by 3 bytes, just past the 00 00 01 prefix.
    while (doScan && uint64_t(scan) + 4 <= size) {
        const int64_t found = find_start_code(data + scan, size - scan);
        if (found < 0)
            break;
        const unsigned o = scan + static_cast<unsigned>(found);
        const uint8_t* sc = data + o;
        const unsigned rest = size - o;
        const uint8_t code = sc[3];
        if (code == 0x0B) {
            if (!tracking || !m_pSlices || m_uSliceCount >= m_uSliceCapacity) {
                scan = o + 3;
                continue;
            }
            vc1_slice_layer slice;
            const unsigned used = parse_vc1_slice_layer(sc, rest, m_oSequence, slice);
            if (used == 0)
                return o;
            m_pSlices[m_uSliceCount] = vc1_slice_layer{o, 0, slice.SLICE_ADDR, slice.header_bits};
            // A slice ends where the next one starts, so the size of the previous entry is known
            // only now.
            if (m_uSliceCount > 0)
                m_pSlices[m_uSliceCount - 1].size = o - m_pSlices[m_uSliceCount - 1].offset;
            ++m_uSliceCount;
            scan = o + used;
        } else if (code == 0x0C) {
            // The second field is parsed straight into m_oPicture, because its picture type and
            // its size in macroblocks come from the first field's header.
            const unsigned used = parse_vc1_field2_layer(sc, rest, m_oSequence, m_oPicture);
            if (used == 0)
                return o;
            m_bSecondField = true;
            pictureFound = true;
            if (!tracking)
                return o + used;
            // The table starts again and from here lists the second field only. Its rows count on
            // from the first field's: a coded height of 1080 gives 1111 / 32 = 34.
            startSlices(o, (m_oSequence.coded_height + 31) / 32);
            scan = o + used;
        } else if (code == 0x0D) {
            m_oScratch.reset();
            const unsigned used = parse_vc1_picture_layer(sc, rest, m_oSequence, m_oScratch);
            if (used == 0)
                return o;
            adopt(pictureFound);
            if (!tracking)
                return o + used;
            startSlices(o, 0);
            scan = o + used;
        } else if (code == 0x0E) {
            const unsigned used = parse_vc1_entry_point(sc + 4, rest - 4, m_oSequence);
            m_bEntryPoint = true;
            scan = o + 4 + used;
        } else if (code == 0x0F) {
            vc1_sequence_layer fresh;
            // This call also consumes the entry point behind the sequence header, which is why
            // m_bEntryPoint is set below. The container's size, aspect and rate are passed again
            // as defaults for what the header omits.
            const unsigned used =
                parse_vc1_sequence_layer(sc, rest, fresh, m_oParams, m_uFrameRateNum, m_uFrameRateDen);
            if (used == 0)
                return o;
            m_oSequence = fresh;
            streamInfoChanged = true;
            m_bHasStreamInfo = true;
            m_bEntryPoint = true;
            allocateSlices();
            scan = o + used;
        } else {
            scan = o + 3;
        }
    }
    // The last slice runs to the end of the data.
    if (tracking && m_uSliceCount > 0)
        m_pSlices[m_uSliceCount - 1].size = size - m_pSlices[m_uSliceCount - 1].offset;
    return size;
}

void VC1BitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    const vc1_picture_layer& p = m_oPicture;
    // A field pair's packets are labelled field by field, as H.264's and HEVC's are: the first
    // field of I/P is I, its second field P (and P/I the other way round).
    const uint32_t t = vc1_field_type(p.picture_type, m_bSecondField);
    // BI and skipped pictures fall through to the B label.
    if (t == P::kI)
        packet.frameType = FRAME_TYPE_I;
    else if (t == P::kP)
        packet.frameType = FRAME_TYPE_P;
    else
        packet.frameType = FRAME_TYPE_B;
    packet.key = m_bEntryPoint || packet.frameType == FRAME_TYPE_I;
    packet.secondField = false;
    if (m_oSequence.PSF == 0 && p.FCM == 2) {
        packet.picStruct = p.RFF ? (p.TFF ? PIC_STRUCT_TOP_BOTTOM_TOP : PIC_STRUCT_BOTTOM_TOP_BOTTOM)
                                 : (p.TFF ? PIC_STRUCT_TOP_BOTTOM : PIC_STRUCT_BOTTOM_TOP);
    } else if (m_oSequence.PSF == 0 && p.FCM == 3) {
        packet.secondField = m_bSecondField;
        // With TFF = 1 the first field is the top one and the second the bottom one; TFF = 0 swaps
        // them.
        const bool top = m_bSecondField ? p.TFF == 0 : p.TFF == 1;
        packet.picStruct = top ? PIC_STRUCT_TOP_FIELD : PIC_STRUCT_BOTTOM_FIELD;
    } else {
        packet.picStruct = p.RPTFRM == 1 ? PIC_STRUCT_FRAME_DOUBLING
                                         : p.RPTFRM == 2 ? PIC_STRUCT_FRAME_TRIPLING : PIC_STRUCT_FRAME;
    }
}

std::shared_ptr<StreamInfo> VC1BitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    const vc1_sequence_layer& s = m_oSequence;
    auto info = std::make_shared<VideoStreamInfo>(s.PROFILE == 3 ? QOV_CODEC_VC1 : QOV_CODEC_WMV3);
    if (s.frame_rate_num != 0 && s.frame_rate_den != 0) {
        info->rateNum = s.frame_rate_num;
        info->rateDen = s.frame_rate_den;
        info->frameDuration = frame_duration(s.frame_rate_num, s.frame_rate_den);
    }
    info->width = s.display_width;
    info->height = s.display_height;
    info->codedWidth = s.coded_width;
    info->codedHeight = s.coded_height;
    info->setColorSpace(VCE_420, 8, 2, 2, 2, false);
    // interlacingPossibleRate() is given the record itself, so the rate and size must be filled in
    // before this call.
    const bool possible = s.INTERLACE && !s.PSF && interlacingPossibleRate(*info);
    info->interlaced = possible ? 1 : 0;
    info->fieldRate = possible ? 1 : 0;
    // Advanced profile headers have no MAXBFRAMES and the parser sets it to 7, so those streams
    // report a depth of 1 and two references.
    info->reorderDepth = static_cast<int8_t>(s.MAXBFRAMES >= 1 ? 1 : 0);
    info->refFrames = static_cast<int8_t>(s.MAXBFRAMES >= 1 ? 2 : 1);
    if (s.aspect_num != 0 && s.aspect_den != 0) {
        info->sarNum = static_cast<int32_t>(s.aspect_num);
        info->sarDen = static_cast<int32_t>(s.aspect_den);
    }
    return info;
}

bool VC1BitstreamParser::isRandomAccessPoint() const
{
    // Decoding starts at a frame whose (first field's) picture is I, never at a second field alone.
    return m_bEntryPoint || (m_bFrameHeader && vc1_field_type(m_oPicture.picture_type, false) == P::kI);
}

std::string VC1BitstreamParser::profile() const
{
    switch (m_oSequence.PROFILE) {
    case 0: return "Simple";
    case 1: return "Main";
    case 3: return "Advanced";
    default: return std::string();
    }
}

std::string VC1BitstreamParser::level() const
{
    if (m_oSequence.PROFILE != 3)
        return std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%u", m_oSequence.LEVEL);
    return text;
}

unsigned VC1BitstreamParser::pquant() const
{
    // Same mapping as readQuantizer(), so the two must change together. With QUANTIZER 0, index 9
    // gives 6, 28 gives 25, 29 gives 27 and 30 gives 29.
    const uint32_t i = m_oPicture.PQINDEX;
    if (m_oSequence.QUANTIZER != 0 || i <= 8)
        return i;
    return i <= 28 ? i - 3 : i == 29 ? 27 : i == 30 ? 29 : 31;
}

} // namespace svg
