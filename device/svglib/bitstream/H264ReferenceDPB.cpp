#include "device/svglib/bitstream/H264ReferenceDPB.h"

#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/media/Frame.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "utils/qovlog.h"

namespace svg {

namespace {

constexpr unsigned kMax = bitstream_limits::kMaxDpbFrames;

unsigned clampSize(unsigned size)
{
    return size == 0 ? 1 : (size > kMax ? kMax : size);
}

void logInfo(const char* text, int line)
{
    if (qovlog::isEnabled(mediaLogger(), qovlog::Level::Info))
        qovlog::safeForcedLog(mediaLogger(), qovlog::Level::Info, text, "device/svglib/H264BitstreamParser",
                              __func__, line);
}

int64_t frameNumWrap(const H264ReferenceDPB::Slot& s, unsigned f, unsigned maxFrameNum)
{
    return s.frameNum > f ? int64_t(s.frameNum) - maxFrameNum : int64_t(s.frameNum);
}

// Field flags from the frame's picture structure: 1 top, 2 bottom, anything else both.
void setFields(H264ReferenceDPB::Slot& s, const Frame* frame)
{
    const int ps = frame ? frame->picStruct : 0;
    s.topRef = ps != 2;
    s.bottomRef = ps != 1;
}

} // namespace

void H264ReferenceDPB::Slot::clear()
{
    if (frame)
        frame->release();
    *this = Slot();
}

H264ReferenceDPB::H264ReferenceDPB(unsigned size) : m_size(clampSize(size)) {}

H264ReferenceDPB::~H264ReferenceDPB()
{
    reset();
}

void H264ReferenceDPB::reset(unsigned size)
{
    reset();
    m_prevRefFrameNum = 0;
    m_size = clampSize(size);
}

void H264ReferenceDPB::reset()
{
    for (unsigned i = 0; i < m_size; ++i)
        m_slots[i].clear();
}

H264ReferenceDPB::Slot* H264ReferenceDPB::getPairSlot(Frame* frame)
{
    if (!frame)
        return nullptr;
    for (unsigned i = 0; i < m_size; ++i)
        if (m_slots[i].frame == frame)
            return &m_slots[i];
    return nullptr;
}

H264ReferenceDPB::Slot* H264ReferenceDPB::getFreeSlot()
{
    for (unsigned i = 0; i < m_size; ++i)
        if (!m_slots[i].used())
            return &m_slots[i];
    return nullptr;
}

unsigned H264ReferenceDPB::checkGaps(const H264BitstreamParser& parser)
{
    const h264_slice_header& h = parser.m_sliceHeader;
    if (!h.sps)
        return h.frame_num;
    const h264_sequence_parameter_set& sps = *h.sps;
    if (sps.max_num_ref_frames != m_size)
        reset(sps.max_num_ref_frames);
    if (h.nal_unit_type == 5) {
        reset();
        m_prevRefFrameNum = 0;
        return 0;
    }
    const unsigned maxFrameNum = sps.maxFrameNum();
    if (parser.m_bPrevRefHasMMCO5)
        m_prevRefFrameNum = 0;
    const unsigned next = (m_prevRefFrameNum + 1) % maxFrameNum;
    if (sps.gaps_in_frame_num_value_allowed_flag && h.frame_num != m_prevRefFrameNum && h.frame_num != next &&
        h.frame_num < maxFrameNum) {
        // At most MaxFrameNum - 1 numbers: the loop is bounded by the SPS's 16-bit frame_num.
        for (unsigned u = next; u != h.frame_num; u = (u + 1) % maxFrameNum) {
            if (!slideWindow(u, maxFrameNum))
                break;
            Slot* free = getFreeSlot();
            if (!free)
                break;
            free->nonExisting = true;
            free->frameNum = u;
            free->topRef = free->bottomRef = true;
        }
    }
    m_prevRefFrameNum = h.frame_num;
    return h.frame_num;
}

bool H264ReferenceDPB::slideWindow(unsigned frameNum, unsigned maxFrameNum)
{
    unsigned usedCount = 0;
    for (unsigned i = 0; i < m_size; ++i)
        usedCount += m_slots[i].used();
    if (usedCount < m_size)
        return true;
    Slot* victim = nullptr;
    for (unsigned i = 0; i < m_size; ++i) {
        Slot& s = m_slots[i];
        if (s.used() && !s.longTerm &&
            (!victim || frameNumWrap(s, frameNum, maxFrameNum) < frameNumWrap(*victim, frameNum, maxFrameNum)))
            victim = &s;
    }
    if (!victim)
        return false;
    victim->clear();
    return true;
}

bool H264ReferenceDPB::addReferencePicture(const H264BitstreamParser& parser, Frame* frame)
{
    const h264_slice_header& h = parser.m_sliceHeader;
    if (h.nal_ref_idc == 0)
        return true;
    const bool field = h.field_pic_flag != 0;
    const unsigned maxFrameNum = h.sps ? h.sps->maxFrameNum() : 16;
    const int64_t currPicNum = field ? 2 * int64_t(h.frame_num) + 1 : int64_t(h.frame_num);
    const bool parityBottom = h.bottom_field_flag != 0;
    // PicNum of a slot's field (same parity as the current picture or not).
    auto picNum = [&](const Slot& s, bool sameParity) {
        const int64_t w = frameNumWrap(s, h.frame_num, maxFrameNum);
        return field ? 2 * w + (sameParity ? 1 : 0) : w;
    };
    auto longTermPicNum = [&](const Slot& s, bool sameParity) {
        const int64_t w = s.longTermFrameIdx;
        return field ? 2 * w + (sameParity ? 1 : 0) : w;
    };
    if (h.nal_unit_type == 5) {
        Slot& s = m_slots[0];
        s.clear();
        s.frame = frame ? frame->ref() : nullptr;
        setFields(s, frame);
        if (h.long_term_reference_flag) {
            s.longTerm = true;
            s.longTermFrameIdx = 0;
        } else {
            s.frameNum = h.frame_num;
        }
        return true;
    }
    if (h.adaptive_ref_pic_marking_mode_flag) {
        bool longTermCurrent = false;
        unsigned currentIdx = 0;
        for (unsigned k = 0; k < h.mmco_count && k < bitstream_limits::kMaxH264Mmco; ++k) {
            const auto& op = h.mmco[k];
            const int64_t picNumX = currPicNum - (int64_t(op.difference_of_pic_nums_minus1) + 1);
            switch (op.memory_management_control_operation) {
            case 1:
            case 2: {
                const bool lt = op.memory_management_control_operation == 2;
                unsigned matches = 0;
                for (unsigned i = 0; i < m_size; ++i) {
                    Slot& s = m_slots[i];
                    if (!s.used() || s.longTerm != lt)
                        continue;
                    auto num = [&](bool same) { return lt ? longTermPicNum(s, same) : picNum(s, same); };
                    const int64_t target = lt ? int64_t(op.long_term_pic_num) : picNumX;
                    if (!field) {
                        if (num(true) == target) {
                            s.clear();
                            ++matches;
                        }
                        continue;
                    }
                    bool& sameRef = parityBottom ? s.bottomRef : s.topRef;
                    bool& otherRef = parityBottom ? s.topRef : s.bottomRef;
                    if (sameRef && num(true) == target) {
                        sameRef = false;
                        ++matches;
                    } else if (otherRef && num(false) == target) {
                        otherRef = false;
                        ++matches;
                    }
                    if (!s.topRef && !s.bottomRef)
                        s.clear();
                }
                if (matches != 1)
                    logInfo(lt ? "H.264 MMCO operation 'unref long' failed" : "H.264 MMCO operation 'unref short' failed",
                            __LINE__);
                break;
            }
            case 3: {
                for (unsigned i = 0; i < m_size; ++i)
                    if (m_slots[i].used() && m_slots[i].longTerm && m_slots[i].longTermFrameIdx == op.long_term_frame_idx)
                        m_slots[i].clear();
                unsigned matches = 0;
                for (unsigned i = 0; i < m_size; ++i) {
                    Slot& s = m_slots[i];
                    if (!s.frame || s.nonExisting || s.longTerm)
                        continue;
                    const bool hit = field ? (picNum(s, true) == picNumX || picNum(s, false) == picNumX)
                                           : picNum(s, true) == picNumX;
                    if (hit) {
                        s.longTerm = true;
                        s.longTermFrameIdx = op.long_term_frame_idx;
                        ++matches;
                    }
                }
                if (matches != 1)
                    logInfo("H.264 MMCO operation 'short to long' failed", __LINE__);
                break;
            }
            case 4: {
                unsigned cleared = 0;
                for (unsigned i = 0; i < m_size; ++i) {
                    Slot& s = m_slots[i];
                    if (s.used() && s.longTerm && s.longTermFrameIdx >= op.max_long_term_frame_idx_plus1) {
                        s.clear();
                        ++cleared;
                    }
                }
                if (cleared == 0)
                    logInfo("H.264 MMCO operation 'unref long' failed", __LINE__);
                break;
            }
            case 5:
                for (unsigned i = 0; i < m_size; ++i)
                    m_slots[i].clear();
                break;
            case 6:
                longTermCurrent = true;
                currentIdx = op.long_term_frame_idx;
                break;
            default:
                break;
            }
        }
        if (parser.m_bSecondField) {
            if (Slot* s = getPairSlot(frame)) {
                s->topRef = s->bottomRef = true;
                if (longTermCurrent) {
                    s->longTerm = true;
                    s->longTermFrameIdx = currentIdx;
                    s->frameNum = 0;
                }
            }
            return true;
        }
        Slot* stored = storeCurrent(frame, longTermCurrent ? 0 : h.frame_num, __LINE__);
        if (!stored)
            return false;
        if (longTermCurrent) {
            stored->longTerm = true;
            stored->longTermFrameIdx = currentIdx;
        }
        return true;
    }
    // Sliding window.
    if (parser.m_bSecondField) {
        if (Slot* s = getPairSlot(frame))
            s->topRef = s->bottomRef = true;
        return true;
    }
    if (!slideWindow(h.frame_num, maxFrameNum)) {
        logInfo("H.264 unpaired field dropped because the DPB is full of long terms", __LINE__);
        return false;
    }
    return storeCurrent(frame, h.frame_num, __LINE__) != nullptr;
}

H264ReferenceDPB::Slot* H264ReferenceDPB::storeCurrent(Frame* frame, unsigned frameNum, int line)
{
    Slot* free = getFreeSlot();
    if (!free) {
        logInfo("H.264 unpaired field dropped because of lack of space in the DPB", line);
        return nullptr;
    }
    free->frame = frame ? frame->ref() : nullptr;
    setFields(*free, frame);
    free->frameNum = frameNum;
    return free;
}

} // namespace svg
