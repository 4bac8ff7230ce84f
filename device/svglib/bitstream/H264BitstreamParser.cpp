/*
 * Walks the start-code units of an H.264 access unit and describes the picture and the stream they
 * carry. ingest stores parameter sets in maps that outlive the call, gathers SEI, and at the first
 * slice classifies the picture, pairs fields and derives the order count. The const queries answer
 * from the members that ingest left behind. Order counts build on earlier pictures, so access
 * units have to arrive in decoding order. The level table serves the alerts and the reorder-depth
 * estimate of getStreamInfo.
 */
#include "device/svglib/bitstream/H264BitstreamParser.h"

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/ProfileNames.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <algorithm>
#include <cstdio>

namespace svg {

namespace {

// One above INT_MIN, which poc() returns for pictures that restart the count, so the two can be
// told apart.
constexpr int kSkip = INT_MIN + 1; // the skip mark

// The picture's own count: bottom for a bottom field, top for a top field, the smaller for a
// frame.
int pictureCount(const h264_slice_header& h, int top, int bottom)
{
    // A field fills only its own count and leaves the other at 0, so the minimum would report 0
    // for a field whose count is 7.
    if (h.field_pic_flag)
        return h.bottom_field_flag ? bottom : top;
    return std::min(top, bottom);
}

// The type one slice gives its picture: 1 I (I, SI), 2 P (P, SP), 3 B.
int slicePictureKind(uint32_t sliceType)
{
    switch (sliceType % 5) {
    case 1:
        return 3;
    case 0:
    case 3:
        return 2;
    default:
        return 1;
    }
}

// `kind` raised by the further slices of the same picture in [data + from, data + size): every
// slice unit up to the first other unit or a slice that starts a picture (first_mb_in_slice 0).
// Only the first two fields of each header are read, so no parameter set is needed.
int laterSlicesKind(const uint8_t* data, unsigned size, unsigned from, int kind)
{
    uint64_t p = from;
    while (kind < 3 && p < size) {
        // A prefix is reported only if a byte follows it, which keeps the read of data[s + 3]
        // inside the buffer.
        const int64_t i = find_start_code(data + p, size - p);
        if (i < 0)
            break;
        const uint64_t s = p + static_cast<uint64_t>(i);
        p = s + 4;
        const unsigned type = data[s + 3] & 0x1F;
        if (type == 3 || type == 4 || type == 12) // partitions B and C, filler data
            continue;
        if (type != 1 && type != 2 && type != 5)
            break;
        H264BitBuffer r(data + s + 4, size - s - 4);
        const uint32_t firstMb = r.readUE();
        const uint32_t sliceType = r.readUE();
        // A unit with no bytes after its header ends the walk too: the reader returns 0 there,
        // which looks like first_mb_in_slice 0.
        if (r.overrun() || firstMb == 0 || sliceType > 9)
            break;
        kind = std::max(kind, slicePictureKind(sliceType));
    }
    return kind;
}

// Order counts wrap as the decoder's 32-bit counters do: computed unsigned, read back signed.
int wrap(uint64_t v)
{
    // For example, 0xFFFFFFF0 + 14 is 0xFFFFFFFE and comes back as -2.
    return static_cast<int>(static_cast<uint32_t>(v));
}

} // namespace

H264BitstreamParser::H264BitstreamParser(bool parseAllSlices) : m_bParseAllSlices(parseAllSlices) {}

H264BitstreamParser::~H264BitstreamParser() = default;

// Moves p from unit to unit and returns at the first slice. A unit that its parser refuses, or a
// type without a case, ends the call with p, the offset of that unit, as the result.
unsigned H264BitstreamParser::ingest(const uint8_t* data, unsigned size, bool discontinuity,
                                     bool& streamInfoChanged, bool& pictureFound)
{
    // These results belong to one access unit: a recovery point left from the call before would
    // make getPictureInfo mark the wrong packet as key. Parameter sets and order-count state are
    // kept, since later pictures refer to them.
    m_recoveryPoint.valid = false;
    m_bufferingPeriod.valid = false;
    m_pictureTiming.valid = false;
    m_primaryPicType = -1;
    m_sliceKind = 0;
    m_sei.reset();
    if (!data || size <= 4)
        return 0;
    // Local to the call, so a PPS announces stream information only if an SPS came before it in
    // the same data.
    bool spsSeen = false;
    unsigned p = 0;
    // Asks for the prefix, the unit header and one payload byte, which also covers the read of
    // data[p + 4] below.
    while (p + 4 < size) {
        if (data[p] != 0 || data[p + 1] != 0 || data[p + 2] != 1) {
            // The next prefix with the start-code search instead of byte by byte.
            const int64_t i = find_start_code(data + p + 1, size - p - 1);
            // The last four bytes are not counted as parsed, because a prefix among them may still
            // lack the byte after it.
            if (i < 0)
                return size - 4 > p ? size - 4 : p;
            p += 1 + static_cast<unsigned>(i);
            continue;
        }
        const unsigned type = data[p + 3] & 0x1F;
        switch (type) {
        case 7: {
            // Parsed into a local, so a refused set leaves the stored one with that id untouched.
            h264_sequence_parameter_set sps;
            unsigned id = 0;
            const unsigned used = parse_h264_sequence_parameter_set(data + p, size - p, id, sps);
            if (used == 0)
                return p;
            m_spsMap[id] = sps; // in place: pointers into the map stay valid
            spsSeen = true;
            p += used;
            break;
        }
        case 8: {
            h264_picture_parameter_set pps;
            unsigned id = 0;
            const unsigned used = parse_h264_picture_parameter_set(data + p, size - p, id, pps);
            if (used == 0)
                return p;
            m_ppsMap[id] = pps;
            if (spsSeen) {
                streamInfoChanged = true;
                m_bHasStreamInfo = true;
            }
            p += used;
            break;
        }
        case 6: {
            const unsigned used = parse_h264_sei(data + p, size - p, m_sei);
            if (used == 0)
                return p;
            p += used;
            break;
        }
        case 9:
            m_primaryPicType = data[p + 4] >> 5;
            p += 5;
            break;
        case 10:
        case 11:
            // INT_MAX means waiting for a start: the next random access point that is not an IDR
            // picture takes its own count as the new threshold.
            m_pocThreshold = INT_MAX;
            return p;
        case 1:
        case 2:
        case 5: {
            m_sliceCount = 0;
            unsigned used = 0;
            if (m_bParseAllSlices) {
                unsigned count = 0;
                used = parse_h264_picture_data(data + p, size - p, p, m_spsMap, m_ppsMap, count, m_slices,
                                               bitstream_limits::kMaxH264Slices);
                m_sliceCount = count;
                if (used == 0)
                    return p;
                m_sliceHeader = m_slices[0].header;
            } else {
                h264_slice_header header;
                used = parse_h264_slice_header(data + p, size - p, m_spsMap, m_ppsMap, header);
                if (used == 0)
                    return p;
                m_sliceHeader = header;
            }
            pictureFound = true;
            if (type == 5)
                m_primaryPicType = 0;
            // The delimiter only bounds which slice types may be present (2: I, P or B), so
            // the picture's type comes from its slices; a type of 5 to 9 holds for all of them.
            m_sliceKind = slicePictureKind(m_sliceHeader.slice_type);
            if (m_bParseAllSlices) {
                for (unsigned i = 1; i < m_sliceCount; ++i)
                    m_sliceKind = std::max(m_sliceKind, slicePictureKind(m_slices[i].header.slice_type));
            } else if (m_sliceHeader.slice_type < 5) {
                m_sliceKind = laterSlicesKind(data, size, p + used, m_sliceKind);
            }
            // The messages are interpreted only now, because picture timing depends on the VUI of
            // the SPS that this slice refers to.
            m_recoveryPoint.valid = m_sei.get_recovery_point_sei(m_recoveryPoint);
            m_bufferingPeriod.valid = m_sei.get_buffering_period_sei(m_spsMap, m_bufferingPeriod);
            if (m_sliceHeader.sps && m_sliceHeader.sps->vui_parameters_present_flag)
                m_pictureTiming.valid = m_sei.get_picture_timing_sei(m_sliceHeader.sps->vui, m_pictureTiming);
            // Pairing comes first, as decode_pic_order_cnt reads m_bSecondField.
            decode_field_pairing();
            decode_pic_order_cnt(discontinuity);
            return p + used;
        }
        default:
            return p;
        }
    }
    return p;
}

// Matches a field with the one before it. A top field with frame_num 5 becomes pending; a bottom
// field with frame_num 5 right after it is the second field and clears the pending state, so the
// next field opens a new pair.
void H264BitstreamParser::decode_field_pairing()
{
    const h264_slice_header& h = m_sliceHeader;
    if (h.nal_unit_type == 5 || !m_bFirstFieldPending) {
        m_bFirstFieldPending = h.field_pic_flag != 0;
        m_pendingFrameNum = h.field_pic_flag ? h.frame_num : 0;
        m_pendingBottomField = h.field_pic_flag ? h.bottom_field_flag : 0;
        m_bSecondField = false;
    } else if (h.field_pic_flag) {
        if (h.frame_num == m_pendingFrameNum && h.bottom_field_flag != m_pendingBottomField) {
            m_bFirstFieldPending = false;
            m_pendingFrameNum = 0;
            m_pendingBottomField = 0;
            m_bSecondField = true;
        } else {
            // The field that was pending stays without a partner, and this one becomes the first
            // field of a new pair.
            m_pendingFrameNum = h.frame_num;
            m_pendingBottomField = h.bottom_field_flag;
            m_bSecondField = false;
        }
    } else {
        m_bFirstFieldPending = false;
        m_pendingFrameNum = 0;
        m_pendingBottomField = 0;
        m_bSecondField = false;
    }
}

// Derives the counts by the rule the SPS selects, then compares them with a threshold to mark
// pictures that are output before the point where decoding started. Sums are unsigned so that an
// overflow wraps instead of being undefined.
void H264BitstreamParser::decode_pic_order_cnt(bool discontinuity)
{
    const h264_slice_header& h = m_sliceHeader;
    const h264_sequence_parameter_set* sps = h.sps;
    if (!sps)
        return;
    const bool idr = h.nal_unit_type == 5;
    const bool field = h.field_pic_flag != 0;
    const bool bottom = h.bottom_field_flag != 0;
    const uint32_t maxFrameNum = sps->maxFrameNum();
    int top = 0, bot = 0;
    if (sps->pic_order_cnt_type == 0) {
        const uint32_t maxLsb = sps->maxPocLsb();
        // maxLsb is a power of two, so the mask splits a count into the transmitted low part and
        // the high part that must be inferred.
        const uint32_t mask = maxLsb - 1;
        uint32_t prevMsb = 0, prevLsb = 0;
        if (!idr) {
            if (m_bPrevRefHasMMCO5) {
                if (!(m_bPrevRefIsField && m_bPrevRefIsBottomField))
                    prevLsb = static_cast<uint32_t>(m_prevRefTopFieldOrderCnt) & mask;
            } else {
                int prev = m_prevRefTopFieldOrderCnt;
                // After a field only the count of its own parity is meaningful, as the other was
                // stored as 0.
                if (m_bPrevRefIsField)
                    prev = m_bPrevRefIsBottomField ? m_prevRefBottomFieldOrderCnt : m_prevRefTopFieldOrderCnt;
                else
                    prev = std::min(m_prevRefTopFieldOrderCnt, m_prevRefBottomFieldOrderCnt);
                prevMsb = static_cast<uint32_t>(prev) & ~mask;
                prevLsb = static_cast<uint32_t>(prev) & mask;
            }
        }
        const uint32_t lsb = h.pic_order_cnt_lsb;
        uint32_t msb = prevMsb;
        // A jump of half the range or more is taken as a wrap. With maxLsb 16 and a previous count
        // of 14, an lsb of 2 gives msb 16 and count 18; with a previous count of 18, an lsb of 14
        // brings msb back to 0 and count 14.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb = prevMsb + maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
            msb = prevMsb - maxLsb;
        const int poc = wrap(uint64_t(msb) + lsb);
        if (!field) {
            top = poc;
            bot = wrap(uint64_t(static_cast<uint32_t>(poc)) + static_cast<uint32_t>(h.delta_pic_order_cnt_bottom));
        } else if (!bottom) {
            top = poc;
        } else {
            bot = poc;
        }
        // Only reference pictures become the base for the next count; a non-reference picture must
        // not move it.
        if (h.nal_ref_idc != 0) {
            m_prevRefTopFieldOrderCnt = top;
            m_prevRefBottomFieldOrderCnt = bot;
            m_bPrevRefIsField = field;
            m_bPrevRefIsBottomField = bottom;
        }
    } else {
        uint32_t frameNumOffset = 0;
        if (!idr) {
            frameNumOffset = m_bPrevRefHasMMCO5 ? 0 : static_cast<uint32_t>(m_prevFrameNumOffset);
            // frame_num has wrapped: with maxFrameNum 16, going from 15 to 0 adds 16, so the
            // numbering continues upwards.
            if (m_prevFrameNum > h.frame_num)
                frameNumOffset += maxFrameNum;
        }
        if (sps->pic_order_cnt_type == 1) {
            const uint32_t cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
            // An empty cycle forces 0, which also keeps the divisions by cycle below from being
            // reached.
            uint32_t absFrameNum = cycle != 0 ? frameNumOffset + h.frame_num : 0;
            if (h.nal_ref_idc == 0 && absFrameNum > 0)
                --absFrameNum;
            uint32_t expected = 0;
            if (absFrameNum > 0) {
                uint32_t deltaPerCycle = 0;
                for (uint32_t i = 0; i < cycle; ++i)
                    deltaPerCycle += static_cast<uint32_t>(sps->offset_for_ref_frame[i]);
                // With offsets 2 and 4 and absFrameNum 3, one full cycle adds 6 and the first
                // offset adds 2, so expected is 8.
                const uint32_t cycleCnt = (absFrameNum - 1) / cycle;
                const uint32_t inCycle = (absFrameNum - 1) % cycle;
                expected = cycleCnt * deltaPerCycle;
                for (uint32_t i = 0; i <= inCycle; ++i)
                    expected += static_cast<uint32_t>(sps->offset_for_ref_frame[i]);
            }
            if (h.nal_ref_idc == 0)
                expected += static_cast<uint32_t>(sps->offset_for_non_ref_pic);
            const uint32_t d0 = static_cast<uint32_t>(h.delta_pic_order_cnt[0]);
            const uint32_t t2b = static_cast<uint32_t>(sps->offset_for_top_to_bottom_field);
            if (!field) {
                top = wrap(uint64_t(expected) + d0);
                bot = wrap(uint64_t(static_cast<uint32_t>(top)) + t2b + static_cast<uint32_t>(h.delta_pic_order_cnt[1]));
            } else if (!bottom) {
                top = wrap(uint64_t(expected) + d0);
            } else {
                bot = wrap(uint64_t(expected) + t2b + d0);
            }
        } else {
            uint32_t temp = 0;
            if (!idr) {
                // Output follows decoding order: a reference picture with frame_num 3 gets 6, a
                // non-reference one with frame_num 4 gets 7, and a reference one with frame_num 4
                // gets 8.
                temp = 2 * (frameNumOffset + h.frame_num);
                if (h.nal_ref_idc == 0)
                    temp -= 1;
            }
            if (!field)
                top = bot = wrap(temp);
            else if (!bottom)
                top = wrap(temp);
            else
                bot = wrap(temp);
        }
        m_prevFrameNumOffset = static_cast<int>(frameNumOffset);
    }
    m_topFieldOrderCnt = top;
    m_bottomFieldOrderCnt = bot;

    // Skip marking and the previous-picture bookkeeping.
    if (idr) {
        // With threshold 0, later pictures with a negative count are marked; INT_MIN marks none.
        // The SPS comparison is by address, so a set rewritten in place under the same id counts
        // as the same.
        if (discontinuity || h.no_output_of_prior_pics_flag)
            m_pocThreshold = 0;
        else
            m_pocThreshold = sps == m_lastSps ? INT_MIN : 0;
        m_lastSps = sps;
        m_prevFrameNum = h.frame_num;
        m_bPrevRefHasMMCO5 = false;
        return;
    }
    // A second field is excluded, since decoding has to begin at the first field of a pair.
    const bool rap = !m_bSecondField && (m_primaryPicType == 0 || h.slice_type == 2 || h.slice_type == 7);
    if (rap && discontinuity)
        m_pocThreshold = INT_MAX;
    // A change of SPS without an IDR picture waits for a random access point again; until one
    // comes, counts lie below INT_MAX and the pictures are marked.
    if (sps != m_lastSps) {
        m_lastSps = sps;
        m_pocThreshold = INT_MAX;
    }
    const int c = pictureCount(h, top, bot);
    if (rap && m_pocThreshold == INT_MAX) {
        m_pocThreshold = c;
    } else if (c < m_pocThreshold) {
        // Only the reported counts are replaced; the base for the next picture was saved above
        // with the real values.
        m_topFieldOrderCnt = m_bottomFieldOrderCnt = kSkip;
    } else if (c != m_pocThreshold && !m_bSecondField) {
        m_pocThreshold = INT_MIN;
    }
    m_prevFrameNum = h.frame_num;
    // A non-reference picture leaves the flag alone, so it goes on describing the last reference
    // picture.
    if (h.nal_ref_idc != 0)
        m_bPrevRefHasMMCO5 = h.hasMMCO5();
}

int H264BitstreamParser::poc() const
{
    const h264_slice_header& h = m_sliceHeader;
    if (h.nal_unit_type == 5 || (h.nal_ref_idc != 0 && h.hasMMCO5()))
        return INT_MIN;
    return pictureCount(h, m_topFieldOrderCnt, m_bottomFieldOrderCnt);
}

unsigned H264BitstreamParser::pictStruct() const
{
    const h264_slice_header& h = m_sliceHeader;
    // A valid picture timing message takes precedence over what the slice header and the counts
    // suggest.
    if (h.sps && h.sps->vui_parameters_present_flag && h.sps->vui.pic_struct_present_flag && m_pictureTiming.valid &&
        m_pictureTiming.pic_struct <= 8)
        return m_pictureTiming.pic_struct;
    if (h.field_pic_flag)
        return h.bottom_field_flag ? 2 : 1;
    if (h.pic_order_cnt_type == 2)
        return 0;
    // The numbers follow pic_struct: 3 is top field first, 4 is bottom field first. Counts 18 and
    // 19 give 3.
    if (m_topFieldOrderCnt < m_bottomFieldOrderCnt)
        return 3;
    if (m_topFieldOrderCnt > m_bottomFieldOrderCnt)
        return 4;
    return 0;
}

void H264BitstreamParser::getPictureInfo(Packet& packet, bool& sequenceRestart) const
{
    const bool recovery = m_recoveryPoint.valid;
    // 1 I only, 2 P, 3 B; an access unit delimiter announcing I slices only decides alone.
    const int kind = m_primaryPicType == 0 ? 1 : m_sliceKind;
    if (kind == 1) {
        packet.frameType = FRAME_TYPE_I;
        packet.key = true;
    } else if (kind == 2 || kind == 3) {
        packet.frameType = kind == 2 ? FRAME_TYPE_P : FRAME_TYPE_B;
        if (recovery)
            packet.key = true;
    } else if (recovery || packet.frameType == FRAME_TYPE_I) {
        // Reached when the last ingest found no slice and no deciding delimiter; the frame type
        // already in the packet is then kept and used.
        packet.key = true;
    }
    packet.picStruct = static_cast<int32_t>(pictStruct());
    if (m_sliceHeader.nal_unit_type == 5 && m_sliceHeader.no_output_of_prior_pics_flag)
        sequenceRestart = true;
    packet.poc = poc();
    packet.secondField = m_bSecondField;
    // Sized for the largest count that 5 bits can hold, 31 triplets or 93 bytes.
    uint8_t triplets[3 * bitstream_limits::kMaxCaptionTriplets];
    unsigned count = 0;
    if (m_sei.get_cc_data(count, triplets)) {
        auto cc = std::make_shared<DTVCC>();
        cc->streamIndex = -1;
        cc->data.assign(triplets, triplets + 3 * count);
        packet.captions = std::move(cc);
    }
}

bool H264BitstreamParser::isRandomAccessPoint() const
{
    if (m_primaryPicType == 0)
        return true;
    return m_recoveryPoint.valid;
}

std::string H264BitstreamParser::profile() const
{
    if (m_spsMap.empty())
        return std::string();
    // The first set in the map speaks for the stream, as in level() and getStreamInfo, whichever
    // set the last slice used.
    const h264_sequence_parameter_set& s = m_spsMap.begin()->second;
    return getH264ProfileName(static_cast<int>(s.profile_idc), static_cast<int>(s.constraint_flags));
}

std::string H264BitstreamParser::level() const
{
    if (m_spsMap.empty())
        return std::string();
    return getH264LevelName(static_cast<int>(m_spsMap.begin()->second.level_idc));
}

// ---- levels and description --------------------------------------------------------------------

namespace {

// Each row starts with level_idc, ten times the level number (31 is level 3.1, and 9 stands for
// 1b), followed by MaxMBPS, MaxFS and MaxDpbMbs. Lookups need an exact match, so a level without a
// row yields limits of 0.
constexpr H264LevelLimit kLevels[] = {
    {9, 1485, 99, 396, 128, 350},
    {10, 1485, 99, 396, 64, 175},
    {11, 3000, 396, 900, 192, 500},
    {12, 6000, 396, 2376, 384, 1000},
    {13, 11880, 396, 2376, 768, 2000},
    {20, 11880, 396, 2376, 2000, 2000},
    {21, 19800, 792, 4752, 4000, 4000},
    {22, 20250, 1620, 8100, 4000, 4000},
    {30, 40500, 1620, 8100, 10000, 10000},
    {31, 108000, 3600, 18000, 14000, 14000},
    {32, 216000, 5120, 20480, 20000, 20000},
    {40, 245760, 8192, 32768, 20000, 25000},
    {41, 245760, 8192, 32768, 50000, 62500},
    {42, 522240, 8704, 34816, 50000, 62500},
    {50, 589824, 22080, 110400, 135000, 135000},
    {51, 983040, 36864, 184320, 240000, 240000},
    {52, 2073600, 36864, 184320, 240000, 240000},
    {60, 4177920, 139264, 696320, 240000, 240000},
    {61, 8355840, 139264, 696320, 480000, 480000},
    {62, 16711680, 139264, 696320, 800000, 800000},
};

bool isTessaro(const std::string& platform)
{
    // A prefix test, so longer names match too; a shorter or empty name compares unequal.
    return platform.compare(0, 7, "tessaro") == 0;
}

std::string formatted(const char* format, unsigned value)
{
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(value));
    return text;
}

} // namespace

const H264LevelLimit* getH264LevelLimit(unsigned level_idc)
{
    for (const H264LevelLimit& l : kLevels)
        if (l.level_idc == level_idc)
            return &l;
    return nullptr;
}

unsigned get_h264_max_mpbps(unsigned level_idc)
{
    const H264LevelLimit* l = getH264LevelLimit(level_idc);
    return l ? l->MaxMBPS : 0;
}

unsigned get_h264_max_fs(unsigned level_idc)
{
    const H264LevelLimit* l = getH264LevelLimit(level_idc);
    return l ? l->MaxFS : 0;
}

unsigned get_h264_max_dbp(unsigned level_idc, unsigned width, unsigned height, const std::string& platform)
{
    const H264LevelLimit* l = getH264LevelLimit(level_idc);
    uint64_t m = l ? l->MaxDpbMbs : 0;
    if (platform == "Ostrel" || isTessaro(platform))
        m = std::min<uint64_t>(m, 110400);
    // An unknown size gives 0, which callers can tell from a real depth, and keeps the division
    // below from having a zero divisor.
    if (width == 0 || height == 0)
        return 0;
    // 1920x1080 rounds up to 120 x 68 = 8160 macroblocks; level 4.0 allows 32768, so 4 frames fit.
    const uint64_t f = ((uint64_t(width) + 15) / 16) * ((uint64_t(height) + 15) / 16);
    // At least one frame is granted, even for an unknown level, where m is 0.
    if (m < f)
        return 1;
    return static_cast<unsigned>(std::min<uint64_t>(m / f, 16));
}

std::shared_ptr<StreamInfo> H264BitstreamParser::getStreamInfo(const std::string& platform, Container* container,
                                                               bool quiet) const
{
    auto info = std::make_shared<VideoStreamInfo>(QOV_CODEC_H264);
    // Without an SPS the result names just the codec and is not null, so a caller cannot use null
    // to detect that nothing was parsed.
    if (m_spsMap.empty())
        return info;
    const h264_sequence_parameter_set& s = m_spsMap.begin()->second;
    const h264_vui_parameters& vui = s.vui;
    const bool hasVui = s.vui_parameters_present_flag != 0;
    info->width = s.width;
    info->height = s.height;
    // The coded size adds the cropped edges back: 1080 visible lines with crop_bottom 8 are 1088
    // coded lines.
    info->codedWidth = s.width + s.crop_left + s.crop_right;
    info->codedHeight = s.height + s.crop_top + s.crop_bottom;
    info->sarNum = 1;
    info->sarDen = 1;
    if (hasVui) {
        if (vui.time_scale != 0 && vui.frame_ticks != 0) {
            info->rateNum = vui.time_scale;
            info->rateDen = vui.frame_ticks;
            info->frameDuration = frame_duration(vui.time_scale, vui.frame_ticks);
        }
        if (vui.sar_width != 0 && vui.sar_height != 0) {
            info->sarNum = static_cast<int32_t>(vui.sar_width);
            info->sarDen = static_cast<int32_t>(vui.sar_height);
        }
    }
    const unsigned profileIdc = s.profile_idc;
    const unsigned levelIdc = s.level_idc;
    const bool set0 = (s.constraint_flags & 0x80) != 0;
    const bool set1 = (s.constraint_flags & 0x40) != 0;
    // This block only raises alerts; it changes nothing in the description.
    if (!quiet) {
        if (platform == "Quendal" || platform == "QuendalT" || platform == "Ostrel") {
            const bool ostrel = platform == "Ostrel";
            const bool accepted = profileIdc == 66 || profileIdc == 77 || (ostrel && profileIdc == 100);
            if (!accepted && !set0 && !set1)
                mediaAlert(container, formatted("H.264 / MPEG-4 AVC file has unsupported profile %d.", profileIdc));
            if (levelIdc > (ostrel ? 50u : 30u))
                mediaAlert(container, formatted("H.264 / MPEG-4 AVC file has too high level %d.", levelIdc));
        }
        // Profile 66 with flags 0xC0 passes because constraint_set1 is present; with flags 0x80 it
        // raises the alert.
        if ((profileIdc == 66 && !set1) || (profileIdc != 66 && set0 && !set1))
            mediaAlert(container,
                       "H.264 / MPEG-4 AVC file is advertised as Baseline profile instead of Constrained Baseline.");
        if (isTessaro(platform)) {
            // When frame_mbs_only_flag is 0, a map unit spans two macroblock rows: 120 x 34 units
            // are 8160 macroblocks, the same as 120 x 68 with the flag set.
            const uint64_t f = (uint64_t(s.pic_width_in_mbs_minus1) + 1) *
                               (uint64_t(s.pic_height_in_map_units_minus1) + 1) * (2 - s.frame_mbs_only_flag);
            if (get_h264_max_fs(levelIdc) < f)
                mediaAlert(container, formatted("H.264 / AVC level %d is too low for the video frame size.", levelIdc));
        }
    }
    const unsigned mbW = 16 * (s.pic_width_in_mbs_minus1 + 1);
    const unsigned mbH = 16 * (s.pic_height_in_map_units_minus1 + 1) * (2 - s.frame_mbs_only_flag);
    const unsigned d = get_h264_max_dbp(levelIdc, mbW, mbH, platform);
    if (d != 0 && d < s.max_num_ref_frames && !quiet)
        mediaAlert(container, "H.264 / MPEG-4 AVC file has a maximum number of reference frames too high for level");
    info->refFrames = static_cast<int8_t>(static_cast<uint8_t>(s.max_num_ref_frames));
    // The stream's own value wins. Otherwise Baseline gets 0, since it has no B pictures, and
    // other profiles get an estimate from the level.
    if (hasVui && vui.bitstream_restriction_flag) {
        info->reorderDepth = static_cast<int8_t>(static_cast<uint8_t>(vui.max_num_reorder_frames));
    } else if (profileIdc == 66) {
        info->reorderDepth = 0;
    } else {
        // The empty platform name leaves out the platform cap. At 1920x1088, level 3.2 allows
        // 20480 / 8160 = 2 frames and gives depth 2, while level 4.0 allows 4 and gives 3.
        const unsigned d2 = get_h264_max_dbp(levelIdc, mbW, mbH, std::string());
        info->reorderDepth = static_cast<int8_t>(d2 == 1 || d2 == 2 ? d2 : 3);
    }
    // The depth the stream codes: High 10 pictures are 10-bit.
    const auto depth = static_cast<uint8_t>(std::min(8u + s.bit_depth_luma_minus8, 16u));
    // Colour codes count only when both flags say they were sent; the value 2 used otherwise is
    // the standard's "unspecified".
    if (hasVui && vui.video_signal_type_present_flag && vui.colour_description_present_flag)
        info->setColorSpace(VCE_420, depth, static_cast<uint8_t>(vui.colour_primaries),
                            static_cast<uint8_t>(vui.transfer_characteristics),
                            static_cast<uint8_t>(vui.matrix_coefficients), true);
    else
        info->setColorSpace(VCE_420, depth, 2, 2, 2, false);
    if (hasVui && vui.video_signal_type_present_flag && vui.video_full_range_flag)
        info->bitDepth |= VideoStreamInfo::kFullRange;
    if (s.pic_order_cnt_type == 2 && s.frame_mbs_only_flag) {
        info->interlaced = 0;
        info->fieldRate = 0;
    } else {
        // Needs the size and rate filled in above. The height tested is the cropped one, so 1080
        // matches where 1088 would not.
        const bool r = interlacingPossibleRate(*info);
        info->interlaced = r;
        // Set only if the SPS also permits field coding; a frame-only stream can be flagged as
        // interlaced but not as field rate.
        info->fieldRate = r && !s.frame_mbs_only_flag;
        if (r && platform == "Ostrel")
            info->reorderDepth = static_cast<int8_t>(info->reorderDepth + 2);
    }
    return info;
}

} // namespace svg
