// H.264 pictures into libva's buffers: picture parameters with the reference frames, the scaling
// matrices, and per slice its parameters with the reference lists the standard's initial order
// and modification give, the explicit weights, and its data.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/gpu/VAFactory.h"
#include "device/svglib/gpu/VAPicture.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "device/svglib/media/Packet.h"

#include <algorithm>
#include <climits>

namespace svg {

namespace {

using Slot = H264ReferenceDPB::Slot;
using H264Frame = HWAcceleratedVideoSurfaceH264::HWH264Frame;

// Raster index (row * 4 + column) of the k-th value in zig-zag order. For k = 2 the table gives 4,
// so the third value of a list belongs in row 1, column 0.
const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The cast gives null both for a slot without a frame and for a frame of another type, so callers
// test the result before they read its counts.
const H264Frame* h264Frame(const Slot& slot)
{
    return dynamic_cast<const H264Frame*>(slot.frame);
}

// The count a B slice orders a reference by: the field's own for a single field, else the
// smaller one; non-existing frames (no count) come last.
int32_t pocOf(const Slot& slot)
{
    const H264Frame* f = h264Frame(slot);
    // No count is greater than INT32_MAX, so the partition in initRefLists puts such a slot in the
    // group after the current picture, and the ascending sort leaves it at the end of that group.
    if (!f)
        return INT32_MAX;
    if (f->picStruct == PIC_STRUCT_TOP_FIELD)
        return f->topPoc;
    if (f->picStruct == PIC_STRUCT_BOTTOM_FIELD)
        return f->bottomPoc;
    return std::min(f->topPoc, f->bottomPoc);
}

// A reference whose frame_num is above the current one was coded before frame_num wrapped to 0, so
// it is moved below zero to sort as older. With maxFrameNum 16 and a current frame_num of 2, a
// slot with 15 becomes -1 and a slot with 1 stays 1. The casts come before the subtraction because
// the unsigned difference could not go negative.
int32_t frameNumWrap(const Slot& slot, const h264_slice_header& header, uint32_t maxFrameNum)
{
    return slot.frameNum > header.frame_num ? int32_t(slot.frameNum) - int32_t(maxFrameNum) : int32_t(slot.frameNum);
}

// Without a sequence parameter set the answer is 16, the smallest value H.264 allows
// (log2_max_frame_num_minus4 of 0 gives 2^4).
uint32_t maxFrameNumOf(const h264_slice_header& header)
{
    return header.sps ? header.sps->maxFrameNum() : 16;
}

// Types 5 to 9 repeat 0 to 4, hence the modulo: 0 is P and 3 is SP, which is weighted like P. Type
// 8, for example, gives 3 and counts as P here.
bool isP(uint32_t sliceType)
{
    return sliceType % 5 == 0 || sliceType % 5 == 3;
}

// The two overloads let appendSet walk short-term sets (Ref, which carries its wrapped number) and
// long-term sets (plain slot pointers) with the same code.
const Slot* slotOf(const VADecoder::Ref& r)
{
    return r.slot;
}

const Slot* slotOf(const Slot* s)
{
    return s;
}

// Appends `set` (ordered) with value v per element: as frames, or as fields alternating from
// the current parity (2v + 1) to the opposite one (2v).
template <class T, class V>
void appendSet(std::vector<VADecoder::RefPic>& list, const std::vector<T>& set, const h264_slice_header& header,
               V value)
{
    // In a frame a picture's number is the value itself, and each slot gives one entry.
    if (!header.field_pic_flag) {
        for (const T& e : set)
            list.push_back({slotOf(e), value(e)});
        return;
    }
    const bool bottom = header.bottom_field_flag != 0;
    // Parity is relative to the field being decoded: for a bottom field "same" looks at bottomRef,
    // for a top field at topRef. A slot with both fields marked is therefore listed twice, told
    // apart by the lowest bit of picNum.
    auto same = [&](const Slot* s) { return bottom ? s->bottomRef : s->topRef; };
    auto opposite = [&](const Slot* s) { return bottom ? s->topRef : s->bottomRef; };
    // Two cursors run over the same ordered set, i for fields of the current parity and j for the
    // opposite one. Example for a top field: A (value 5) has both fields marked, B (4) and C (3)
    // just the top one. The result is A 11, A 10, B 9, C 7.
    size_t i = 0, j = 0;
    bool current = true;
    for (;;) {
        // Slots whose field of the wanted parity is not marked are passed over, so a missing field
        // takes no place in the list and the next available field of that parity moves up.
        while (i < set.size() && !same(slotOf(set[i])))
            ++i;
        while (j < set.size() && !opposite(slotOf(set[j])))
            ++j;
        if (i >= set.size() && j >= set.size())
            return;
        if (current && i < set.size()) {
            list.push_back({slotOf(set[i]), 2 * value(set[i]) + 1});
            ++i;
        } else if (!current && j < set.size()) {
            list.push_back({slotOf(set[j]), 2 * value(set[j])});
            ++j;
        } else if (i < set.size()) {
            // The opposite parity has run out, so the remaining fields of the current parity
            // follow in set order without alternation. The last branch does the same the other way
            // round.
            list.push_back({slotOf(set[i]), 2 * value(set[i]) + 1});
            ++i;
        } else {
            list.push_back({slotOf(set[j]), 2 * value(set[j])});
            ++j;
        }
        current = !current;
    }
}

} // namespace

// Builds the lists a slice starts from, before modifyRefList reorders them. P lists go by falling
// wrapped frame number, B lists by distance in picture order count on either side of poc, and
// long-term references come last in both. list1 stays empty for a slice that is not B. The entries
// point into `references`, which must outlive the lists.
void VADecoder::initRefLists(std::vector<RefPic>& list0, std::vector<RefPic>& list1, int32_t poc,
                             const h264_slice_header& header, const H264ReferenceDPB& references)
{
    list0.clear();
    list1.clear();
    const bool b = header.isB();
    const uint32_t maxFrameNum = maxFrameNumOf(header);
    std::vector<Ref> shortTerm;
    std::vector<const Slot*> longTerm;
    const unsigned size = std::min<unsigned>(references.m_size, bitstream_limits::kMaxDpbFrames);
    for (unsigned i = 0; i < size; ++i) {
        const Slot& s = references.m_slots[i];
        if (!s.used())
            continue;
        // A frame can refer just to slots with both fields still marked. A field may use a single
        // one, and appendSet then sorts out which parity is present.
        if (!header.field_pic_flag && !(s.topRef && s.bottomRef))
            continue;
        if (s.longTerm) {
            longTerm.push_back(&s);
            continue;
        }
        // With count type 0 a non-existing frame has no count to order it by, so B slices leave it
        // out. P slices keep it, because they order by frame number and its place affects the
        // indices of the others.
        if (b && header.pic_order_cnt_type == 0 && s.nonExisting)
            continue;
        shortTerm.push_back({&s, frameNumWrap(s, header, maxFrameNum)});
    }
    // Long-term references are ordered by rising index in P and B slices alike, so one sort serves
    // both branches.
    std::sort(longTerm.begin(), longTerm.end(),
              [](const Slot* a, const Slot* c) { return a->longTermFrameIdx < c->longTermFrameIdx; });
    auto ltValue = [](const Slot* s) { return int32_t(s->longTermFrameIdx); };
    auto stValue = [](const Ref& r) { return r.frameNumWrap; };
    if (!b) {
        // The highest wrapped number is the most recently coded. With maxFrameNum 16 and a current
        // frame_num of 2, slots 0, 1 and 15 wrap to 0, 1 and -1 and are listed as 1, 0, 15.
        std::sort(shortTerm.begin(), shortTerm.end(),
                  [](const Ref& a, const Ref& c) { return a.frameNumWrap > c.frameNumWrap; });
        appendSet(list0, shortTerm, header, stValue);
        appendSet(list0, longTerm, header, ltValue);
    } else {
        // Splits the references into those earlier in output order and the rest. For poc 8 and
        // references 0, 4, 12 and 16, `before` sorts to 4, 0 and `after` to 12, 16, nearest first
        // in both. list0 becomes 4, 0, 12, 16 and list1 becomes 12, 16, 4, 0.
        auto split = std::partition(shortTerm.begin(), shortTerm.end(),
                                    [poc](const Ref& r) { return pocOf(*r.slot) < poc; });
        std::vector<Ref> before(shortTerm.begin(), split), after(split, shortTerm.end());
        std::sort(before.begin(), before.end(),
                  [](const Ref& a, const Ref& c) { return pocOf(*a.slot) > pocOf(*c.slot); });
        std::sort(after.begin(), after.end(),
                  [](const Ref& a, const Ref& c) { return pocOf(*a.slot) < pocOf(*c.slot); });
        appendSet(list0, before, header, stValue);
        appendSet(list0, after, header, stValue);
        appendSet(list0, longTerm, header, ltValue);
        appendSet(list1, after, header, stValue);
        appendSet(list1, before, header, stValue);
        appendSet(list1, longTerm, header, ltValue);
        // When all references lie on one side both lists come out the same, and the swap gives
        // list1 a different first picture: 4, 0 in both becomes 0, 4 in list1. The test has to
        // come before the resize, since it concerns the complete initial lists, not the shortened
        // ones.
        if (list1.size() > 1 && list1.size() == list0.size() &&
            std::equal(list0.begin(), list0.end(), list1.begin(),
                       [](const RefPic& a, const RefPic& c) { return a.slot == c.slot && a.picNum == c.picNum; }))
            std::swap(list1[0], list1[1]);
        list1.resize(size_t(std::min<uint32_t>(header.num_ref_idx_l1_active_minus1, 31)) + 1);
    }
    // Cuts the list to the active count or pads it with entries that have no slot, which the later
    // steps skip. The clamp to 31 keeps the length between 1 and 32, so modifyRefList never meets
    // an empty list from here.
    list0.resize(size_t(std::min<uint32_t>(header.num_ref_idx_l0_active_minus1, 31)) + 1);
}

// Finds a short-term reference by the number modifyRefList derived, using the same numbering as
// appendSet. Non-existing frames never match. Returns null when nothing matches, and otherwise a
// pointer into `references`.
const H264ReferenceDPB::Slot* VADecoder::findShortTerm(const h264_slice_header& header,
                                                       const H264ReferenceDPB& references, int32_t picNum)
{
    const uint32_t maxFrameNum = maxFrameNumOf(header);
    const unsigned size = std::min<unsigned>(references.m_size, bitstream_limits::kMaxDpbFrames);
    for (unsigned i = 0; i < size; ++i) {
        const Slot& s = references.m_slots[i];
        if (!s.frame || s.longTerm || s.nonExisting)
            continue;
        const int32_t wrap = frameNumWrap(s, header, maxFrameNum);
        if (!header.field_pic_flag) {
            if (wrap == picNum)
                return &s;
            continue;
        }
        const bool bottom = header.bottom_field_flag != 0;
        // The field of the current parity is 2 * wrap + 1 and the other 2 * wrap. While a bottom
        // field is decoded, a slot with wrap 5 answers to 11 through its bottom field and to 10
        // through its top field.
        if (s.topRef && picNum == (bottom ? 2 * wrap : 2 * wrap + 1))
            return &s;
        if (s.bottomRef && picNum == (bottom ? 2 * wrap + 1 : 2 * wrap))
            return &s;
    }
    return nullptr;
}

// The long-term counterpart of findShortTerm. The index does not wrap, so it is compared directly
// for frames, and doubled with the parity bit for fields.
const H264ReferenceDPB::Slot* VADecoder::findLongTerm(const h264_slice_header& header,
                                                      const H264ReferenceDPB& references, int32_t longTermPicNum)
{
    const unsigned size = std::min<unsigned>(references.m_size, bitstream_limits::kMaxDpbFrames);
    for (unsigned i = 0; i < size; ++i) {
        const Slot& s = references.m_slots[i];
        if (!s.used() || !s.longTerm)
            continue;
        const int32_t idx = int32_t(s.longTermFrameIdx);
        if (!header.field_pic_flag) {
            if (idx == longTermPicNum)
                return &s;
            continue;
        }
        const bool bottom = header.bottom_field_flag != 0;
        if (s.topRef && longTermPicNum == (bottom ? 2 * idx : 2 * idx + 1))
            return &s;
        if (s.bottomRef && longTermPicNum == (bottom ? 2 * idx + 1 : 2 * idx))
            return &s;
    }
    return nullptr;
}

// Applies the slice's modification commands in order; each one that finds a picture puts it at the
// next index and moves the others back. It needs the list initRefLists made, already cut to its
// active length, because that length bounds the shifting.
void VADecoder::modifyRefList(std::vector<RefPic>& list, const h264_slice_header& header, bool list1,
                              const H264ReferenceDPB& references)
{
    const auto& ops = list1 ? header.ref_pic_list_modification_l1 : header.ref_pic_list_modification_l0;
    const size_t n = list.size();
    // Limiting the commands to n keeps refIdx inside the list, and the other two bounds keep the
    // reads inside the header's entries.
    const size_t count =
        std::min<size_t>({n, size_t(ops.num_modifications), size_t(bitstream_limits::kMaxH264ListModifications)});
    const uint32_t maxFrameNum = maxFrameNumOf(header);
    const int64_t maxPicNum = header.field_pic_flag ? 2 * int64_t(maxFrameNum) : int64_t(maxFrameNum);
    // Fields number at twice the rate of frames, and the current field has the odd number of its
    // own parity: frame_num 3 gives 7.
    const int64_t currPicNum = header.field_pic_flag ? 2 * int64_t(header.frame_num) + 1 : int64_t(header.frame_num);
    // The prediction starts at the current picture and then follows the last short-term command.
    // Long-term commands leave it alone.
    int64_t picNumPred = currPicNum;
    for (size_t refIdx = 0; refIdx < count; ++refIdx) {
        const auto& op = ops.entries[refIdx];
        RefPic found;
        if (op.modification_of_pic_nums_idc == 0 || op.modification_of_pic_nums_idc == 1) {
            const int64_t diff = int64_t(op.abs_diff_pic_num_minus1) + 1;
            int64_t noWrap = op.modification_of_pic_nums_idc == 0 ? picNumPred - diff : picNumPred + diff;
            // Brings the number into 0 to maxPicNum - 1; the inner addition is needed because %
            // keeps the sign of a negative value. With maxPicNum 16, current number 2 and a
            // difference of 5, 2 - 5 = -3 becomes 13.
            noWrap = ((noWrap % maxPicNum) + maxPicNum) % maxPicNum;
            // The next difference counts from the value before the step below is applied, so that
            // step must not be stored here.
            picNumPred = noWrap;
            // A number above the current one belongs to the time before the wrap and is made
            // negative, to agree with frameNumWrap: 13 becomes -3, which is what a slot with
            // frameNum 13 has.
            const int64_t picNum = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
            found = {findShortTerm(header, references, int32_t(picNum)), int32_t(picNum)};
        } else if (op.modification_of_pic_nums_idc == 2) {
            found = {findLongTerm(header, references, int32_t(op.long_term_pic_num)), int32_t(op.long_term_pic_num)};
        }
        // A command that matches no slot leaves the list as it is, yet refIdx still moves on and
        // picNumPred keeps its new value.
        if (!found.slot)
            continue;
        size_t j = refIdx;
        // Looks for the picture's old place from refIdx onwards. longTerm is compared as well as
        // picNum, since a short-term and a long-term reference may have the same number.
        while (j < n && !(list[j].slot && list[j].slot->longTerm == found.slot->longTerm &&
                          list[j].picNum == found.picNum))
            ++j;
        // A picture that was not in the rest of the list pushes the last entry out, so the length
        // stays n.
        if (j == n)
            j = n - 1;
        // Moves the entries between refIdx and the old place one back, overwriting the old copy.
        // Inserting C at 0 in A, B, C finds j = 2 and gives C, A, B.
        for (size_t k = j; k > refIdx; --k)
            list[k] = list[k - 1];
        list[refIdx] = found;
    }
}

// `entry` must point to a VAPictureH264, as the cast is unchecked. `flags` carries just the field
// bits, and the short-term or long-term bit is added from the slot. That choice also decides
// whether frame_idx holds the frame number or the long-term index.
void VADecoder::fillH264Picture(void* entry, const H264ReferenceDPB::Slot& slot, uint32_t flags) const
{
    auto* e = static_cast<VAPictureH264*>(entry);
    const H264Frame* f = h264Frame(slot);
    const HWFrame* hw = dynamic_cast<const HWFrame*>(slot.frame);
    e->picture_id = hw ? surfaceOf(hw->surfaceIndex) : VA_INVALID_SURFACE;
    e->frame_idx = slot.longTerm ? slot.longTermFrameIdx : slot.frameNum;
    e->flags = flags | (slot.longTerm ? VA_PICTURE_H264_LONG_TERM_REFERENCE : VA_PICTURE_H264_SHORT_TERM_REFERENCE);
    e->TopFieldOrderCnt = f ? f->topPoc : 0;
    e->BottomFieldOrderCnt = f ? f->bottomPoc : 0;
}

namespace {

// Unused entries are marked explicitly, so that the driver does not take leftover values for a
// picture.
void invalidEntry(VAPictureH264& e)
{
    e.picture_id = VA_INVALID_ID;
    e.frame_idx = 0;
    e.flags = VA_PICTURE_H264_INVALID;
    e.TopFieldOrderCnt = 0;
    e.BottomFieldOrderCnt = 0;
}

} // namespace

// Writes all 32 entries of a list whatever its length, so an empty `list` marks the whole array
// invalid. fillH264Slices relies on this for intra slices and for list 1 of P slices.
void VADecoder::fillH264RefList(void* entries, const h264_slice_header& header, const std::vector<RefPic>& list) const
{
    auto* out = static_cast<VAPictureH264*>(entries);
    size_t k = 0;
    for (const RefPic& r : list) {
        if (k >= 32)
            break;
        if (!r.slot || r.slot->nonExisting || !r.slot->frame)
            continue;
        uint32_t flags = 0;
        if (header.field_pic_flag) {
            const bool currentParity = (r.picNum & 1) != 0;
            const bool bottom = header.bottom_field_flag != 0;
            // An odd picNum means the parity of the current field. When a bottom field is decoded,
            // 11 selects the bottom field and 10 the top field of the referenced surface.
            flags = (currentParity == bottom) ? VA_PICTURE_H264_BOTTOM_FIELD : VA_PICTURE_H264_TOP_FIELD;
        }
        fillH264Picture(&out[k++], *r.slot, flags);
    }
    for (; k < 32; ++k)
        invalidEntry(out[k]);
}

// Describes the picture from the parser's current slice header and its parameter sets. Returns
// false, which ends the picture, when a set is absent or no buffer is given.
bool VADecoder::fillH264PictureParams(VAPicture& picture, const H264BitstreamParser& parser, uint32_t target,
                                      const H264ReferenceDPB& references)
{
    const h264_slice_header& h = parser.m_sliceHeader;
    if (!h.sps || !h.pps)
        return false;
    const h264_sequence_parameter_set& sps = *h.sps;
    const h264_picture_parameter_set& pps = *h.pps;
    auto* p = picture.getBuffer<VAPictureParameterBufferH264>(VAPictureParameterBufferType);
    if (!p)
        return false;
    p->CurrPic.picture_id = surfaceOf(target);
    p->CurrPic.frame_idx = h.frame_num;
    uint32_t flags = 0;
    // A picture with nal_ref_idc 0 is not kept for reference and gets neither reference flag.
    if (h.nal_ref_idc)
        flags |= h.long_term_reference_flag ? VA_PICTURE_H264_LONG_TERM_REFERENCE : VA_PICTURE_H264_SHORT_TERM_REFERENCE;
    if (h.field_pic_flag)
        flags |= h.bottom_field_flag ? VA_PICTURE_H264_BOTTOM_FIELD : VA_PICTURE_H264_TOP_FIELD;
    p->CurrPic.flags = flags;
    p->CurrPic.TopFieldOrderCnt = parser.m_topFieldOrderCnt;
    p->CurrPic.BottomFieldOrderCnt = parser.m_bottomFieldOrderCnt;
    // The reference frames: every slot with a frame, in slot order, at most 16.
    size_t k = 0;
    const unsigned size = std::min<unsigned>(references.m_size, bitstream_limits::kMaxDpbFrames);
    for (unsigned i = 0; i < size && k < 16; ++i) {
        const Slot& s = references.m_slots[i];
        if (s.frame && !s.nonExisting)
            fillH264Picture(&p->ReferenceFrames[k++], s, 0);
    }
    for (; k < 16; ++k)
        invalidEntry(p->ReferenceFrames[k]);
    p->picture_width_in_mbs_minus1 = uint16_t(sps.pic_width_in_mbs_minus1);
    // Map units are macroblock pairs when the stream may contain fields, so the height doubles.
    // For 1088 coded lines with frame_mbs_only_flag 0, pic_height_in_map_units_minus1 is 33 and
    // (33 + 1) * 2 - 1 = 67, which is 68 macroblock rows.
    p->picture_height_in_mbs_minus1 =
        uint16_t((sps.pic_height_in_map_units_minus1 + 1) * (sps.frame_mbs_only_flag ? 1 : 2) - 1);
    p->bit_depth_luma_minus8 = uint8_t(sps.bit_depth_luma_minus8);
    p->bit_depth_chroma_minus8 = uint8_t(sps.bit_depth_chroma_minus8);
    p->num_ref_frames = uint8_t(sps.max_num_ref_frames);
    p->seq_fields.bits.chroma_format_idc = 1;
    p->seq_fields.bits.residual_colour_transform_flag = 0;
    p->seq_fields.bits.gaps_in_frame_num_value_allowed_flag = sps.gaps_in_frame_num_value_allowed_flag;
    p->seq_fields.bits.frame_mbs_only_flag = sps.frame_mbs_only_flag;
    p->seq_fields.bits.mb_adaptive_frame_field_flag = sps.mb_adaptive_frame_field_flag;
    p->seq_fields.bits.direct_8x8_inference_flag = sps.direct_8x8_inference_flag;
    const uint32_t profile = sps.profile_idc;
    // Set from level 3.1 (level_idc 31) upwards, and just for the listed profiles.
    p->seq_fields.bits.MinLumaBiPredSize8x8 =
        (profile == 77 || profile == 100 || profile == 110 || profile == 122 || profile == 244) && sps.level_idc > 30;
    p->seq_fields.bits.log2_max_frame_num_minus4 = sps.log2_max_frame_num_minus4;
    p->seq_fields.bits.pic_order_cnt_type = sps.pic_order_cnt_type;
    p->seq_fields.bits.log2_max_pic_order_cnt_lsb_minus4 = sps.log2_max_pic_order_cnt_lsb_minus4;
    p->seq_fields.bits.delta_pic_order_always_zero_flag = sps.delta_pic_order_always_zero_flag;
    p->pic_init_qp_minus26 = int8_t(pps.pic_init_qp_minus26);
    p->pic_init_qs_minus26 = int8_t(pps.pic_init_qs_minus26);
    p->chroma_qp_index_offset = int8_t(pps.chroma_qp_index_offset);
    p->second_chroma_qp_index_offset = int8_t(pps.second_chroma_qp_index_offset);
    p->pic_fields.bits.entropy_coding_mode_flag = pps.entropy_coding_mode_flag;
    p->pic_fields.bits.weighted_pred_flag = pps.weighted_pred_flag;
    p->pic_fields.bits.weighted_bipred_idc = pps.weighted_bipred_idc;
    p->pic_fields.bits.transform_8x8_mode_flag = pps.transform_8x8_mode_flag;
    p->pic_fields.bits.field_pic_flag = h.field_pic_flag;
    p->pic_fields.bits.constrained_intra_pred_flag = pps.constrained_intra_pred_flag;
    p->pic_fields.bits.pic_order_present_flag = pps.bottom_field_pic_order_in_frame_present_flag;
    p->pic_fields.bits.deblocking_filter_control_present_flag = pps.deblocking_filter_control_present_flag;
    p->pic_fields.bits.redundant_pic_cnt_present_flag = pps.redundant_pic_cnt_present_flag;
    p->pic_fields.bits.reference_pic_flag = h.nal_ref_idc != 0;
    p->frame_num = uint16_t(h.frame_num);
    return true;
}

// The lists arrive in zig-zag order and are stored by raster position, hence the table on the left
// side of the assignment. Six 4x4 lists and two 8x8 lists are passed on.
bool VADecoder::fillH264Matrices(VAPicture& picture, const H264BitstreamParser& parser)
{
    const h264_slice_header& h = parser.m_sliceHeader;
    if (!h.sps || !h.pps)
        return false;
    auto* m = picture.getBuffer<VAIQMatrixBufferH264>(VAIQMatrixBufferType);
    if (!m)
        return false;
    for (unsigned i = 0; i < 6; ++i) {
        const uint8_t* list = h.pps->getScalingList4x4(i, *h.sps);
        for (unsigned k = 0; k < 16; ++k)
            m->ScalingList4x4[i][kZigzag4x4[k]] = list[k];
    }
    for (unsigned i = 0; i < 2; ++i) {
        const uint8_t* list = h.pps->getScalingList8x8(i, *h.sps);
        for (unsigned k = 0; k < 64; ++k)
            m->ScalingList8x8[i][kZigzag8x8[k]] = list[k];
    }
    return true;
}

// For each slice makes a parameter buffer and then adds the slice's bytes, so both follow the same
// order. A false return part way leaves earlier slices already added to the picture, and the
// caller has to give the picture up.
bool VADecoder::fillH264Slices(VAPicture& picture, const Packet& packet, const H264BitstreamParser& parser,
                               const H264ReferenceDPB& references)
{
    // Checked before the loop because the count indexes m_slices.
    if (parser.m_sliceCount > bitstream_limits::kMaxH264Slices)
        return false;
    std::vector<RefPic> list0, list1;
    for (unsigned i = 0; i < parser.m_sliceCount; ++i) {
        const h264_slice& slice = parser.m_slices[i];
        const h264_slice_header& h = slice.header;
        // Every range must lie in the packet, every count index the VA arrays.
        if (slice.offset < 0 || slice.size < 0 || !packet.data ||
            uint64_t(slice.offset) + uint64_t(slice.size) > packet.size)
            return false;
        // 31 is the last index of the 32-entry reference and weight arrays. The weight loops below
        // run up to and including these counts, so this test is what keeps them in range.
        if (h.num_ref_idx_l0_active_minus1 > 31 || h.num_ref_idx_l1_active_minus1 > 31 || !h.pps)
            return false;
        auto* s = picture.getBuffer<VASliceParameterBufferH264>(VASliceParameterBufferType);
        if (!s)
            return false;
        s->slice_data_size = uint32_t(slice.size);
        // The offset is 0 because each slice's data is added on its own, starting at its first
        // byte.
        s->slice_data_offset = 0;
        s->slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
        s->slice_data_bit_offset = uint16_t(slice.slice_data_bit_offset);
        s->first_mb_in_slice = uint16_t(h.first_mb_in_slice);
        s->slice_type = uint8_t(h.slice_type % 5);
        s->direct_spatial_mv_pred_flag = uint8_t(h.direct_spatial_mv_pred_flag);
        s->num_ref_idx_l0_active_minus1 = uint8_t(h.num_ref_idx_l0_active_minus1);
        s->num_ref_idx_l1_active_minus1 = uint8_t(h.num_ref_idx_l1_active_minus1);
        s->cabac_init_idc = uint8_t(h.cabac_init_idc);
        s->slice_qp_delta = int8_t(h.slice_qp_delta);
        s->disable_deblocking_filter_idc = uint8_t(h.disable_deblocking_filter_idc);
        s->slice_alpha_c0_offset_div2 = int8_t(h.slice_alpha_c0_offset_div2);
        s->slice_beta_offset_div2 = int8_t(h.slice_beta_offset_div2);
        if (h.isIntra()) {
            fillH264RefList(s->RefPicList0, h, {});
            fillH264RefList(s->RefPicList1, h, {});
        } else {
            // Starts afresh for each slice, as slices of one picture may differ in type, active
            // counts and commands. The vectors are just reused storage, and initRefLists clears
            // them.
            initRefLists(list0, list1, parser.poc(), h, references);
            if (h.ref_pic_list_modification_l0.modification_flag)
                modifyRefList(list0, h, false, references);
            if (h.isB() && h.ref_pic_list_modification_l1.modification_flag)
                modifyRefList(list1, h, true, references);
            fillH264RefList(s->RefPicList0, h, list0);
            fillH264RefList(s->RefPicList1, h, h.isB() ? list1 : std::vector<RefPic>{});
        }
        s->luma_log2_weight_denom = uint8_t(h.luma_log2_weight_denom);
        s->chroma_log2_weight_denom = uint8_t(h.chroma_log2_weight_denom);
        const bool explicitP = h.pps->weighted_pred_flag && isP(h.slice_type);
        // Value 1 means explicit weights in the slice header. Value 2 means implicit ones, derived
        // from picture distances, so there is nothing to copy for it.
        const bool explicitB = h.pps->weighted_bipred_idc == 1 && h.isB();
        if (explicitP || explicitB) {
            s->luma_weight_l0_flag = 1;
            s->chroma_weight_l0_flag = 1;
            for (unsigned r = 0; r <= h.num_ref_idx_l0_active_minus1; ++r) {
                s->luma_weight_l0[r] = int16_t(h.luma_weight_l0[r]);
                s->luma_offset_l0[r] = int16_t(h.luma_offset_l0[r]);
                for (int c = 0; c < 2; ++c) {
                    s->chroma_weight_l0[r][c] = int16_t(h.chroma_weight_l0[r][c]);
                    s->chroma_offset_l0[r][c] = int16_t(h.chroma_offset_l0[r][c]);
                }
            }
            if (explicitB) {
                s->luma_weight_l1_flag = 1;
                s->chroma_weight_l1_flag = 1;
                for (unsigned r = 0; r <= h.num_ref_idx_l1_active_minus1; ++r) {
                    s->luma_weight_l1[r] = int16_t(h.luma_weight_l1[r]);
                    s->luma_offset_l1[r] = int16_t(h.luma_offset_l1[r]);
                    for (int c = 0; c < 2; ++c) {
                        s->chroma_weight_l1[r][c] = int16_t(h.chroma_weight_l1[r][c]);
                        s->chroma_offset_l1[r][c] = int16_t(h.chroma_offset_l1[r][c]);
                    }
                }
            }
        }
        if (!picture.addSliceData(packet.data + slice.offset, size_t(slice.size)))
            return false;
    }
    return true;
}

bool VADecoder::videoDecodeH264(const Packet& packet, const H264BitstreamParser& parser, uint32_t target,
                                const H264ReferenceDPB& references)
{
    // The steps run in order and stop at the first failure. The lambda holds references to the
    // arguments, so it must not be kept beyond this call.
    return decodePicture(surfaceOf(target), "The H.264 bitstream cannot be decoded correctly", [&](VAPicture& p) {
        return fillH264PictureParams(p, parser, target, references) && fillH264Matrices(p, parser) &&
               fillH264Slices(p, packet, parser, references);
    });
}

} // namespace svg
