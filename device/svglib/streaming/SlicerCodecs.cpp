/*
 * Cuts a pushed elementary stream into access units, codec by codec. Each scanForAccessUnit looks
 * at the pending bytes and returns either true with a unit as the range [start, end), or false
 * until more bytes arrive. Offsets kept between calls count from the first pending byte, so after
 * a unit is found they are set as if everything before its end were gone: those bytes must be
 * consumed before the next scan. Start-code codecs share scanStartCodes and frame-header codecs
 * share scanFrames, while H.264 keeps its own loop because it can judge a NAL unit only once the
 * next start code shows its end.
 */
#include "device/svglib/streaming/SlicerCodecs.h"

#include "device/svglib/bitstream/AACBitstreamParser.h"
#include "device/svglib/bitstream/AC3BitstreamParser.h"
#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/H264ParameterSets.h"
#include "device/svglib/bitstream/MPEGAudioBitstreamParser.h"

#include <algorithm>
#include <cstring>

namespace svg {

namespace {

// Where a scan that found nothing resumes: three bytes before the end, so that a start code
// split between two pushes is still found, never behind where it already was.
uint32_t resumeAt(uint32_t scan, uint32_t length, uint32_t back)
{
    // With length 100, back 3 and scan 20 the result is 97; with scan already at 100, after a code
    // at 96, it stays 100 so that code is not read twice. A length no larger than back would wrap
    // around in the subtraction, hence the 0.
    return std::max(scan, length > back ? length - back : 0u);
}

// One start-code family scan. `rule(code, picture)` says whether the start code is a boundary
// and updates the picture flag.
template <typename Scanner, typename Rule>
bool scanStartCodes(StartCodeSlicerState& s, const uint8_t* data, uint32_t length, Scanner scanner, Rule rule,
                    uint32_t& start, uint32_t& end)
{
    // State in `s` lives across calls, so bytes already searched are not searched again when more
    // arrive. The loop stops at the first complete unit and leaves the rest for the next call.
    while (data && s.scan < length) {
        const int off = scanner(data + s.scan, length - s.scan);
        if (off < 0)
            break;
        const uint32_t p = s.scan + uint32_t(off);
        // The byte behind 00 00 01 is the code value, so the scanner must report an offset only
        // when four bytes are there. The rule runs for every code found, boundary or not, because
        // it also keeps the picture flag up to date.
        const bool boundary = rule(data[p + 3], s.picture);
        if (boundary) {
            // The first boundary only opens a unit; bytes before it never become part of one. With
            // boundaries at 12 and 500, the first sets auStart to 12 and the second returns [12,
            // 500).
            if (s.firstBoundary) {
                s.firstBoundary = false;
                s.auStart = p;
            } else {
                start = s.auStart;
                end = p;
                // Once the bytes before p are consumed, the boundary code sits at offset 0. It has
                // been judged already, so the next unit starts at 0 and the search goes on behind
                // its four bytes; judging it again would end the new unit at once.
                s.auStart = 0;
                s.scan = 4;
                return true;
            }
        }
        s.scan = p + 4;
    }
    s.scan = resumeAt(s.scan, length, 3);
    return false;
}

bool startsWithStartCode(const uint8_t* data, uint32_t size)
{
    // The size is tested before the bytes are read, so short input simply answers false. 00 00 00
    // 01 needs four bytes and 00 00 01 needs three.
    return (size > 3 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) ||
           (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1);
}

} // namespace

// ---- NullSlicer, FrameSlicer ----

MMSource2::NullSlicer::NullSlicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info, uint32_t minCellSize)
    : Slicer(streamIndex, std::move(info))
{
    setMinimumCellSize(minCellSize);
}

bool MMSource2::NullSlicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    // An empty buffer must answer false, otherwise the caller would be handed a unit of no bytes.
    if (pendingLength() == 0)
        return false;
    start = 0;
    end = pendingLength();
    return true;
}

MMSource2::FrameSlicer::FrameSlicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info, uint32_t minCellSize)
    : Slicer(streamIndex, std::move(info))
{
    setMinimumCellSize(minCellSize);
}

void MMSource2::FrameSlicer::signalDiscontinuity()
{
    // The next mark counts as a first one again, so it records a start behind the bytes still
    // pending instead of closing a frame that the discontinuity has broken.
    m_bFirstMark = true;
    m_bFrameReady = false;
    m_uFrameStart = 0;
    m_uFrameEnd = 0;
}

// A mark closes the frame before it and opens the next one at the same position. After a
// discontinuity with 50 bytes pending, the first mark sets the start to 50; 200 bytes and another
// mark later the end is 250, and the unit is [50, 250).
void MMSource2::FrameSlicer::startNewFrame()
{
    if (m_bFirstMark) {
        m_uFrameStart = pendingLength();
        m_bFirstMark = false;
        m_bFrameReady = false;
    } else {
        m_bFrameReady = true;
        m_uFrameEnd = pendingLength();
    }
}

bool MMSource2::FrameSlicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    if (!m_bFrameReady)
        return false;
    start = m_uFrameStart;
    end = m_uFrameEnd;
    m_bFrameReady = false;
    // The next frame began at the mark that ended this one, which is offset 0 once the unit is
    // consumed. m_bFirstMark stays false, so the next mark closes that frame.
    m_uFrameStart = 0;
    m_uFrameEnd = 0;
    return true;
}

// ---- the start-code family ----

MMSource2::MPEG2Slicer::MPEG2Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info)
    : Slicer(streamIndex, std::move(info))
{
}

void MMSource2::MPEG2Slicer::signalDiscontinuity()
{
    Slicer::signalDiscontinuity();
    // The saved offsets and the picture flag describe the stream before the break. After the reset
    // the search starts at offset 0 and the next boundary opens a unit rather than closing one.
    m_scan.reset();
}

const char* MMSource2::MPEG2Slicer::headerName() const { return "MPEG2 sequence header"; }

bool MMSource2::MPEG2Slicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    return scanStartCodes(
        m_scan, pending(), pendingLength(), scan_for_mpeg2_pic_start,
        [](uint8_t c, bool& picture) {
            // A sequence header (B3) is a boundary wherever it appears; a picture (00) or group
            // header (B8) is one only directly after a picture. For B3 B8 00 00 the first B3 opens
            // the unit, B8 and the first 00 join it, and the second 00 ends it.
            const bool boundary = c == 0xB3 || ((c == 0x00 || c == 0xB8) && picture);
            // Updated after the test, which needs the previous code. Any reported code other than
            // 00 clears the flag, so the headers in front of a picture stay in the same unit as
            // that picture.
            picture = c == 0x00;
            return boundary;
        },
        start, end);
}

MMSource2::MPEG4Slicer::MPEG4Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info)
    : Slicer(streamIndex, std::move(info))
{
    // `info` was moved into the base class, so it is empty here and the stream info is read back
    // through streamInfo().
    applyVideoCellSizeRule(*streamInfo());
}

void MMSource2::MPEG4Slicer::signalDiscontinuity()
{
    Slicer::signalDiscontinuity();
    m_scan.reset();
}

const char* MMSource2::MPEG4Slicer::headerName() const { return "MPEG4 video object layer"; }

bool MMSource2::MPEG4Slicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    return scanStartCodes(
        m_scan, pending(), pendingLength(), scan_for_mpeg4_pic_start,
        [](uint8_t c, bool& picture) {
            // The code that follows a VOP (B6) starts the next unit, whatever that code is. For 20
            // B6 B6 the flag's initial true makes 20 open the unit, the first B6 joins it, and the
            // second B6 ends it.
            const bool boundary = picture;
            picture = c == 0xB6;
            return boundary;
        },
        start, end);
}

MMSource2::VC1Slicer::VC1Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info)
    : Slicer(streamIndex, std::move(info))
{
    applyVideoCellSizeRule(*streamInfo());
}

void MMSource2::VC1Slicer::signalDiscontinuity()
{
    Slicer::signalDiscontinuity();
    m_scan.reset();
}

const char* MMSource2::VC1Slicer::headerName() const { return "VC1 sequence layer"; }

bool MMSource2::VC1Slicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    return scanStartCodes(
        m_scan, pending(), pendingLength(), scan_for_vc1_pic_start,
        [](uint8_t c, bool& picture) {
            const bool boundary = picture;
            // Here two codes set the flag, 0D for a frame and 0C for a field. Sequence and
            // entry-point headers clear it, so they lead the unit of the picture that follows
            // them.
            picture = c == 0x0C || c == 0x0D;
            return boundary;
        },
        start, end);
}

// ---- H.264 ----

MMSource2::H264Slicer::H264Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info)
    : Slicer(streamIndex, std::move(info)), m_pPrevSlice(std::make_unique<h264_slice_header>())
{
}

MMSource2::H264Slicer::~H264Slicer()
{
    m_spsMap.clear();
    m_ppsMap.clear();
}

void MMSource2::H264Slicer::resetScan()
{
    // The first start code has no NAL unit before it to inspect, and the first boundary has no
    // access unit before it to return. The two flags are separate because these events fall on
    // different start codes.
    m_bFirstStartCode = true;
    m_bFirstBoundary = true;
    m_uAUStart = 0;
    m_uNALStart = 0;
    m_uScan = 0;
    m_bInPicture = false;
    m_pPrevSlice->reset();
    m_bPrevSliceValid = false;
    // No real nal_ref_idc is negative, so -1 stands for no previous slice.
    m_iPrevNalRefIdc = -1;
}

void MMSource2::H264Slicer::signalDiscontinuity()
{
    Slicer::signalDiscontinuity();
    resetScan(); // the parameter sets stay: they still describe the stream
}

void MMSource2::H264Slicer::init(MMSource2* source, bool& result)
{
    Slicer::init(source, result);
    // The slice header parser needs the parameter sets to read a slice. With any other parser the
    // maps are left alone here and are filled from the NAL units of type 7 and 8 met while
    // scanning.
    if (const auto* h264 = dynamic_cast<const H264BitstreamParser*>(parser())) {
        m_spsMap = h264->m_spsMap;
        m_ppsMap = h264->m_ppsMap;
    }
}

const char* MMSource2::H264Slicer::headerName() const { return "H.264 sequence parameter set"; }

// Finding a start code at p completes the NAL unit that began at m_uNALStart, and that earlier
// unit is the one inspected. For SPS, PPS, IDR slice, P slice, the SPS opens the access unit, the
// PPS and IDR slice join it, and the P slice ends it at its own start code. This needs the start
// code after the P slice, so the last NAL unit always waits in the buffer.
bool MMSource2::H264Slicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    const uint8_t* data = pending();
    const uint32_t length = pendingLength();
    while (data && m_uScan < length) {
        const int off = scan_for_h264_pic_start(data + m_uScan, length - m_uScan);
        if (off < 0)
            break;
        const uint32_t p = m_uScan + uint32_t(off);
        if (m_bFirstStartCode) {
            m_bFirstStartCode = false;
            // Pretends that a picture came before, so the first parameter set, SEI or readable
            // slice counts as a boundary and opens the first access unit.
            m_bInPicture = true;
        } else if (inspectNALStartsPic(data + m_uNALStart + 4, data + p)) {
            if (m_bFirstBoundary) {
                m_bFirstBoundary = false;
                m_uAUStart = m_uNALStart;
            } else {
                // The unit ends where the inspected NAL unit begins, not at p. With m_uNALStart
                // 1000 and p 1030, end is 1000; after the bytes before it are consumed, the code
                // at p lies at 30 and the scan resumes at 34. `end` must be set before m_uNALStart
                // is overwritten.
                start = m_uAUStart;
                end = m_uNALStart;
                m_uAUStart = 0;
                m_uNALStart = p - end;
                m_uScan = m_uNALStart + 4;
                return true;
            }
        }
        m_uNALStart = p;
        m_uScan = p + 4;
    }
    // Four back here: the scanner finds a 4-byte code only once a byte follows its 01.
    m_uScan = resumeAt(m_uScan, length, 4);
    return false;
}

// Tells whether a slice belongs to another picture than the slice before it, by the header fields
// that cannot change within one picture. It may be called only when m_pPrevSlice holds a parsed
// header.
bool MMSource2::H264Slicer::newPictureBySliceHeader(const h264_slice_header& h) const
{
    const h264_slice_header& p = *m_pPrevSlice;
    const bool idr = h.nal_unit_type == 5, prevIdr = p.nal_unit_type == 5;
    // Two IDR pictures in a row can agree in the frame number, so idr_pic_id tells them apart.
    if (idr != prevIdr || (idr && h.idr_pic_id != p.idr_pic_id))
        return true;
    if (h.frame_num != p.frame_num || h.pic_parameter_set_id != p.pic_parameter_set_id ||
        h.field_pic_flag != p.field_pic_flag || h.bottom_field_flag != p.bottom_field_flag)
        return true;
    // Only a change between zero and nonzero counts: 2 to 0 is a new picture, 3 to 2 is not.
    if (int32_t(h.nal_ref_idc) != m_iPrevNalRefIdc && (h.nal_ref_idc == 0 || m_iPrevNalRefIdc == 0))
        return true;
    if (h.pic_order_cnt_type == 0 && p.pic_order_cnt_type == 0)
        return h.pic_order_cnt_lsb != p.pic_order_cnt_lsb ||
               h.delta_pic_order_cnt_bottom != p.delta_pic_order_cnt_bottom;
    if (h.pic_order_cnt_type == 1 && p.pic_order_cnt_type == 1)
        return h.delta_pic_order_cnt[0] != p.delta_pic_order_cnt[0] ||
               h.delta_pic_order_cnt[1] != p.delta_pic_order_cnt[1];
    return false;
}

// Answers whether the NAL unit in [begin, end) starts a new access unit, and records what the next
// call needs. `begin` points at the NAL header byte. m_bInPicture is true once a slice of the
// current unit was seen; non-slice types that open a unit clear it, so only the first of several
// in a row is a boundary.
bool MMSource2::H264Slicer::inspectNALStartsPic(const uint8_t* begin, const uint8_t* end)
{
    if (begin >= end)
        return false;
    const unsigned type = begin[0] & 0x1F;
    const uint8_t* searchFrom = begin;
    bool answer = false;
    switch (type) {
    case 1:
    case 2:
    case 5: {
        auto header = std::make_unique<h264_slice_header>();
        // Fails, for example, when the parameter set it refers to is not known. The slice then
        // stays with the current unit, and the last good header is kept for the next comparison.
        if (!parse_h264_slice_header(begin, unsigned(end - begin), m_spsMap, m_ppsMap, *header)) {
            m_bInPicture = true;
            return false;
        }
        // With m_bInPicture false, a parameter set, SEI or delimiter has already opened the unit
        // and this slice belongs to it. The comparison must come before the lines that replace the
        // previous header and nal_ref_idc.
        answer = m_bInPicture && (!m_bPrevSliceValid || newPictureBySliceHeader(*header));
        m_iPrevNalRefIdc = int32_t(header->nal_ref_idc);
        m_pPrevSlice = std::move(header);
        m_bPrevSliceValid = true;
        m_bInPicture = true;
        return answer;
    }
    case 7: {
        h264_sequence_parameter_set sps{};
        unsigned id = 0;
        // `begin + 1` skips the NAL header byte. A result of 0 means the set could not be read:
        // the map keeps its old entry and the search below starts from `begin`.
        if (unsigned used = parse_h264_sequence_parameter_set(begin + 1, unsigned(end - begin - 1), id, sps)) {
            m_spsMap[id] = sps;
            // Moves the slice search behind the set, so its payload is not searched; the minimum
            // keeps the pointer from passing `end`.
            searchFrom = begin + 1 + std::min<unsigned>(used, unsigned(end - begin - 1));
        }
        answer = m_bInPicture;
        m_bInPicture = false;
        break;
    }
    case 8: {
        h264_picture_parameter_set pps{};
        unsigned id = 0;
        if (unsigned used = parse_h264_picture_parameter_set(begin + 1, unsigned(end - begin - 1), id, pps)) {
            m_ppsMap[id] = pps;
            searchFrom = begin + 1 + std::min<unsigned>(used, unsigned(end - begin - 1));
        }
        answer = m_bInPicture;
        m_bInPicture = false;
        break;
    }
    case 6:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
        answer = m_bInPicture;
        m_bInPicture = false;
        break;
    case 9:
        // An access unit delimiter is a boundary even when no slice came since the last one.
        answer = true;
        m_bInPicture = false;
        break;
    default:
        return false;
    }
    // A slice behind a 3-byte start code in the same span belongs to the unit just begun.
    if (end - searchFrom > 4) {
        // Five bytes are the 3-byte start code, the NAL header and at least one byte of slice
        // data, so q[3] is always within the span.
        for (const uint8_t* q = searchFrom; q + 5 <= end; ++q) {
            if (q[0] != 0 || q[1] != 0 || q[2] != 1)
                continue;
            const unsigned t = q[3] & 0x1F;
            if (t != 1 && t != 2 && t != 5)
                continue;
            auto header = std::make_unique<h264_slice_header>();
            if (parse_h264_slice_header(q, unsigned(end - q), m_spsMap, m_ppsMap, *header)) {
                m_iPrevNalRefIdc = int32_t(header->nal_ref_idc);
                m_pPrevSlice = std::move(header);
                m_bPrevSliceValid = true;
            }
            // Set even if the header did not parse: the NAL type alone shows that the picture has
            // begun, and the next parameter set must then open a new unit.
            m_bInPicture = true;
            break;
        }
    }
    return answer;
}

const uint8_t MMSource2::H264NALSlicer::ms_bStartCode[4] = {0, 0, 0, 1};
const uint8_t MMSource2::H264NALNullSlicer::ms_bStartCode[4] = {0, 0, 0, 1};

MMSource2::H264NALSlicer::H264NALSlicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info)
    : H264Slicer(streamIndex, std::move(info))
{
}

void MMSource2::H264NALSlicer::push(const uint8_t* data, uint32_t size)
{
    // A NAL unit that brings its own start code goes in unchanged, since a second one in front
    // would put an empty NAL unit into the stream.
    if (data && startsWithStartCode(data, size)) {
        pushBytes(data, size);
        return;
    }
    pushBytes(ms_bStartCode, 4);
    pushBytes(data, size);
}

MMSource2::H264NALNullSlicer::H264NALNullSlicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info)
    : NullSlicer(streamIndex, std::move(info), 65536)
{
}

void MMSource2::H264NALNullSlicer::push(const uint8_t* data, uint32_t size)
{
    if (data && startsWithStartCode(data, size)) {
        pushBytes(data, size);
        return;
    }
    pushBytes(ms_bStartCode, 4);
    pushBytes(data, size);
}

// ---- the frame-header family ----

namespace {

// One frame-header scan: `accept(pos, frameEnd)` returns 1 when a whole unit [pos, frameEnd)
// is pending, 0 when the header at pos is good but the rest has not arrived, -1 to skip pos.
// `minLeft` is the number of bytes a header needs; `back` where a fruitless scan resumes.
template <typename Accept>
bool scanFrames(uint32_t& scan, uint32_t length, uint32_t minLeft, uint32_t back, Accept accept, uint32_t& start,
                uint32_t& end)
{
    // Testing `length >= minLeft` first keeps the unsigned subtraction from wrapping when little
    // is pending.
    for (uint32_t pos = scan; length >= minLeft && pos <= length - minLeft; ++pos) {
        uint32_t frameEnd = 0;
        const int r = accept(pos, frameEnd);
        if (r > 0) {
            start = pos;
            end = frameEnd;
            // The next frame starts at offset 0 once this unit is consumed.
            scan = 0;
            return true;
        }
        if (r == 0) {
            // Stays on the same header, so the next call judges it again with more bytes instead
            // of searching from the beginning.
            scan = pos;
            return false;
        }
    }
    // `back` is at least minLeft - 1, which leaves no position out. For 100 pending bytes, minLeft
    // 10 and back 9, the last position judged is 90 and the scan resumes at 91.
    scan = resumeAt(scan, length, back);
    return false;
}

// The AC-3 and DTS header readers refuse a header they cannot read whole (a DTS 14-bit core
// needs 14 bytes): a position is judged only once this many bytes follow it, or a header split
// between two pushes would be skipped with its frame. Every syncframe is longer.
constexpr uint32_t kSyncframeHeaderBytes = 16;

} // namespace

void MMSource2::MPEGAudioSlicer::signalDiscontinuity()
{
    Slicer::signalDiscontinuity();
    m_uScan = 0;
}

const char* MMSource2::MPEGAudioSlicer::headerName() const { return "MPEG audio frame"; }

bool MMSource2::MPEGAudioSlicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    const uint8_t* d = pending();
    const uint32_t length = pendingLength();
    return scanFrames(
        m_uScan, length, 4, 3,
        [&](uint32_t pos, uint32_t& frameEnd) {
            mpeg_audio_frame_header h;
            // A free-format frame (length 0) cannot be cut: skipped rather than cut empty.
            if (!parse_mpeg_audio_frame_header(d + pos, length - pos, h) || h.frame_length == 0)
                return -1;
            // Added in 64 bits so that a large position plus length cannot wrap and pass as a
            // frame that has arrived.
            if (uint64_t(pos) + h.frame_length > length)
                return 0;
            frameEnd = pos + h.frame_length;
            return 1;
        },
        start, end);
}

void MMSource2::ADTSSlicer::signalDiscontinuity()
{
    Slicer::signalDiscontinuity();
    m_uScan = 0;
}

const char* MMSource2::ADTSSlicer::headerName() const { return "ADTS frame"; }

bool MMSource2::ADTSSlicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    const uint8_t* d = pending();
    const uint32_t length = pendingLength();
    return scanFrames(
        m_uScan, length, 10, 9,
        [&](uint32_t pos, uint32_t& frameEnd) {
            adts_frame_header h;
            // A length shorter than the header itself cannot belong to a real frame, so the
            // position is skipped.
            if (!parse_adts_frame_header(d + pos, length - pos, h) || h.frame_length < h.headerSize ||
                h.frame_length == 0)
                return -1;
            const uint64_t next = uint64_t(pos) + h.frame_length;
            // The sync pattern can turn up inside audio data, so a frame counts only if another
            // header follows it. A 300-byte frame at 0 therefore waits for 309 bytes, and the last
            // frame stays pending until its successor arrives.
            if (next + 9 > length)
                return 0;
            adts_frame_header n;
            if (!parse_adts_frame_header(d + next, uint32_t(length - next), n))
                return -1;
            frameEnd = uint32_t(next);
            return 1;
        },
        start, end);
}

void MMSource2::LATMSlicer::signalDiscontinuity()
{
    Slicer::signalDiscontinuity();
    m_uScan = 0;
}

const char* MMSource2::LATMSlicer::headerName() const { return "LATM frame"; }

bool MMSource2::LATMSlicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    const uint8_t* d = pending();
    const uint32_t length = pendingLength();
    // The sync word is 11 bits: all of 56 and the top three bits of the next byte. The low five
    // bits of that byte belong to the length.
    auto sync = [d](uint32_t pos) { return d[pos] == 0x56 && (d[pos + 1] & 0xE0) == 0xE0; };
    return scanFrames(
        m_uScan, length, 3, 3,
        [&](uint32_t pos, uint32_t& frameEnd) {
            if (!sync(pos))
                return -1;
            // The 13-bit length does not count the three header bytes. For 56 E1 2C it is 256 +
            // 44, so the frame takes 303 bytes, and the next sync word is expected at pos + 303.
            const uint32_t frameLength = (uint32_t(d[pos + 1] & 0x1F) << 8) + d[pos + 2] + 3;
            const uint64_t next = uint64_t(pos) + frameLength;
            if (next + 2 > length)
                return 0;
            if (!sync(uint32_t(next)))
                return -1;
            frameEnd = uint32_t(next);
            return 1;
        },
        start, end);
}

void MMSource2::AC3Slicer::signalDiscontinuity()
{
    Slicer::signalDiscontinuity();
    m_uScan = 0;
}

const char* MMSource2::AC3Slicer::headerName() const { return "AC3 frame"; }

bool MMSource2::AC3Slicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    const uint8_t* d = pending();
    const uint32_t length = pendingLength();
    return scanFrames(
        m_uScan, length, kSyncframeHeaderBytes, kSyncframeHeaderBytes - 1,
        [&](uint32_t pos, uint32_t& frameEnd) {
            ac3_frame_header h;
            if (!parse_ac3_frame_header(d + pos, length - pos, h) || h.frameSize == 0)
                return -1;
            if (uint64_t(pos) + h.frameSize > length)
                return 0;
            // The header's own size ends the unit; unlike ADTS and LATM, no following header is
            // required, so a frame goes out as soon as it is whole.
            frameEnd = pos + h.frameSize;
            return 1;
        },
        start, end);
}

void MMSource2::DTSSlicer::signalDiscontinuity()
{
    Slicer::signalDiscontinuity();
    m_uScan = 0;
}

const char* MMSource2::DTSSlicer::headerName() const { return "DTS frame"; }

bool MMSource2::DTSSlicer::scanForAccessUnit(uint32_t& start, uint32_t& end)
{
    const uint8_t* d = pending();
    const uint32_t length = pendingLength();
    return scanFrames(
        m_uScan, length, kSyncframeHeaderBytes, kSyncframeHeaderBytes - 1,
        [&](uint32_t pos, uint32_t& frameEnd) {
            dts_frame_header h;
            if (!parse_dts_frame_header(d + pos, length - pos, h) || h.frameSize == 0)
                return -1;
            uint64_t unitEnd = uint64_t(pos) + h.frameSize;
            if (unitEnd > length)
                return 0;
            // Extension substreams behind the core, each on a 4-byte boundary of the frame.
            uint64_t next = pos + ((uint64_t(h.frameSize) + 3) & ~uint64_t(3));
            while (next + 4 <= length) {
                dts_extension_substream_header x;
                // A zero size has to stop the loop, because `next` would never advance.
                if (!parse_dts_extension_substream_header(d + next, uint32_t(length - next), x) ||
                    x.frameSize == 0 || next + x.frameSize > length)
                    break;
                // The unit ends with the last substream, without its padding, while `next` is
                // rounded up. A 1006-byte core puts the first substream at pos + 1008; if that
                // takes 500 bytes, the unit ends at pos + 1508.
                unitEnd = next + x.frameSize;
                next = pos + ((unitEnd - pos + 3) & ~uint64_t(3));
            }
            frameEnd = uint32_t(unitEnd);
            return 1;
        },
        start, end);
}

} // namespace svg
