/*
 * Turns escaped H.264 NAL units into slice header records and gathers SEI messages for later
 * decoding. The picture walk finds start codes, resets a slice slot and hands each slice NAL to
 * the header parser, whose byte count tells the walk where to resume. The header parser follows
 * the bitstream order, since the width or presence of many fields depends on the parameter sets
 * and on flags read earlier. SEI works in two stages: parse_h264_sei strips the escaping into one
 * growing array and notes where messages lie, then the getters decode those ranges on demand.
 */
#include "device/svglib/bitstream/H264SliceHeader.h"

#include "device/svglib/bitstream/BitBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace svg {

namespace L = bitstream_limits;

h264_slice_header::h264_slice_header()
{
    // The cast to void* tells the compiler that overwriting a class with a constructor is
    // deliberate. It holds while the members are plain integers, pointers and arrays of them; a
    // member with its own constructor would be wiped.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

// The parser writes optional fields just when they are coded, so a reused record would otherwise
// carry values over from the previous slice. For instance, field_pic_flag is not touched when the
// SPS allows frames only.
void h264_slice_header::reset()
{
    nal_ref_idc = nal_unit_type = first_mb_in_slice = slice_type = pic_parameter_set_id = 0;
    pps = nullptr;
    sps = nullptr;
    pic_order_cnt_type = frame_num = field_pic_flag = bottom_field_flag = idr_pic_id = 0;
    pic_order_cnt_lsb = 0;
    delta_pic_order_cnt_bottom = 0;
    delta_pic_order_cnt[0] = delta_pic_order_cnt[1] = 0;
    redundant_pic_cnt = direct_spatial_mv_pred_flag = 0;
    num_ref_idx_l0_active_minus1 = num_ref_idx_l1_active_minus1 = 0;
    ref_pic_list_modification_l0.modification_flag = ref_pic_list_modification_l0.num_modifications = 0;
    ref_pic_list_modification_l1.modification_flag = ref_pic_list_modification_l1.num_modifications = 0;
    luma_log2_weight_denom = chroma_log2_weight_denom = 0;
    no_output_of_prior_pics_flag = long_term_reference_flag = adaptive_ref_pic_marking_mode_flag = 0;
    // The parser appends at mmco_count without clearing it first, so skipping this would add the
    // next slice's operations behind the old ones.
    mmco_count = 0;
    cabac_init_idc = 0;
    slice_qp_delta = 0;
    sp_for_switch_flag = 0;
    slice_qs_delta = 0;
    disable_deblocking_filter_idc = 0;
    slice_alpha_c0_offset_div2 = slice_beta_offset_div2 = 0;
}

bool h264_slice_header::hasMMCO5() const
{
    // Marking operations are parsed just for reference pictures that are not IDR, so other
    // pictures are answered before the list is looked at.
    if (nal_ref_idc == 0 || nal_unit_type == 5 || !adaptive_ref_pic_marking_mode_flag)
        return false;
    for (unsigned i = 0; i < mmco_count && i < L::kMaxH264Mmco; ++i)
        if (mmco[i].memory_management_control_operation == 5)
            return true;
    return false;
}

namespace {

// Slice types 5 to 9 repeat 0 to 4, so P is 0 or 5 and SP, which is predicted the same way, is 3
// or 8.
bool isP(unsigned t)
{
    return t == 0 || t == 3 || t == 5 || t == 8;
}

bool listModification(H264BitBuffer& bb, h264_slice_header::ref_pic_list_modification& m)
{
    m.modification_flag = bb.readBits(1);
    m.num_modifications = 0;
    if (!m.modification_flag)
        return true;
    // The code is read before the capacity test, so a list that exactly fills the array still has
    // its terminating 3 consumed and the next field starts at the right bit.
    for (;;) {
        const uint32_t idc = bb.readUE();
        if (idc == 3 || m.num_modifications == L::kMaxH264ListModifications)
            return true;
        // Stops a truncated header from filling the remaining entries; the caller turns this false
        // into a result of 0.
        if (bb.overrun())
            return false;
        auto& e = m.entries[m.num_modifications++];
        e.modification_of_pic_nums_idc = idc;
        // Both operands are cleared because reset() leaves old entries in place and at most one of
        // the two is read below.
        e.abs_diff_pic_num_minus1 = 0;
        e.long_term_pic_num = 0;
        if (idc == 0 || idc == 1)
            e.abs_diff_pic_num_minus1 = bb.readUE();
        else if (idc == 2)
            e.long_term_pic_num = bb.readUE();
    }
}

bool inWeightRange(int32_t v)
{
    return v >= -128 && v <= 127;
}

// One list of pred_weight_table; false for a value out of range.
bool weights(H264BitBuffer& bb, unsigned count, unsigned lumaDenom, unsigned chromaDenom, uint32_t* lumaFlag,
             int32_t* luma, int32_t* lumaOffset, uint32_t* chromaFlag, int32_t (*chroma)[2],
             int32_t (*chromaOffset)[2])
{
    for (unsigned i = 0; i < count; ++i) {
        lumaFlag[i] = bb.readBits(1);
        if (lumaFlag[i]) {
            luma[i] = bb.readSE();
            lumaOffset[i] = bb.readSE();
            if (!inWeightRange(luma[i]) || !inWeightRange(lumaOffset[i]))
                return false;
        } else {
            // An uncoded weight becomes the unit weight for the denominator: with lumaDenom 5 it
            // is 1 << 5 = 32, which scales by 32/32. Readers can thus use the arrays without
            // testing the flags.
            luma[i] = 1 << lumaDenom;
            lumaOffset[i] = 0;
        }
        chromaFlag[i] = bb.readBits(1);
        // One flag covers both chroma components, so Cb and Cr are either both coded or both
        // defaulted.
        for (unsigned c = 0; c < 2; ++c) {
            if (chromaFlag[i]) {
                chroma[i][c] = bb.readSE();
                chromaOffset[i][c] = bb.readSE();
                if (!inWeightRange(chroma[i][c]) || !inWeightRange(chromaOffset[i][c]))
                    return false;
            } else {
                chroma[i][c] = 1 << chromaDenom;
                chromaOffset[i][c] = 0;
            }
        }
    }
    return true;
}

} // namespace

// On failure h may be partly filled, while sliceDataBitOffset is written on success alone. The
// slice type and PPS id come first in the stream because the remaining fields cannot be sized
// until the PPS, and through it the SPS, has been found.
unsigned parse_h264_slice_header(const uint8_t* data, unsigned size, const H264SpsMap& spsMap,
                                 const H264PpsMap& ppsMap, h264_slice_header& h, unsigned& sliceDataBitOffset)
{
    if (!data || size == 0)
        return 0;
    unsigned prefix = 0;
    // Without a start code the first byte is taken as the NAL header, so prefix stays 0.
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        prefix = 3;
    if (size <= prefix)
        return 0;
    const uint8_t nal = data[prefix];
    // For example, a NAL byte of 0x65 gives nal_ref_idc 3 and nal_unit_type 5, an IDR slice.
    h.nal_ref_idc = (nal >> 5) & 3;
    h.nal_unit_type = nal & 0x1F;
    H264BitBuffer bb(data + prefix + 1, size - prefix - 1);
    h.first_mb_in_slice = bb.readUE();
    h.slice_type = bb.readUE();
    if (h.slice_type > 9)
        return 0;
    h.pic_parameter_set_id = bb.readUE();
    const auto ppsIt = ppsMap.find(h.pic_parameter_set_id);
    if (ppsIt == ppsMap.end())
        return 0;
    const auto spsIt = spsMap.find(ppsIt->second.seq_parameter_set_id);
    if (spsIt == spsMap.end())
        return 0;
    const h264_picture_parameter_set& pps = ppsIt->second;
    const h264_sequence_parameter_set& sps = spsIt->second;
    // These point into the caller's maps rather than to copies. Inserting other ids leaves
    // std::map nodes where they are, but erasing an entry leaves the pointers dangling, and
    // assigning over one changes what this header sees.
    h.pps = &pps;
    h.sps = &sps;
    h.pic_order_cnt_type = sps.pic_order_cnt_type;
    // The field width comes from the SPS: log2_max_frame_num_minus4 of 0 means 4 bits. The wrong
    // SPS would shift every later field.
    h.frame_num = bb.readBits(sps.log2_max_frame_num_minus4 + 4);
    if (!sps.frame_mbs_only_flag) {
        h.field_pic_flag = bb.readBits(1);
        if (h.field_pic_flag)
            h.bottom_field_flag = bb.readBits(1);
    }
    if (h.nal_unit_type == 5)
        h.idr_pic_id = bb.readUE();
    // Type 0 codes the low bits of the count, type 1 codes deltas unless the SPS says they are
    // zero, and type 2 codes nothing here. The second delta applies to the bottom field of a
    // frame, so it is absent when field_pic_flag is set.
    if (sps.pic_order_cnt_type == 0) {
        h.pic_order_cnt_lsb = bb.readBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag)
            h.delta_pic_order_cnt_bottom = bb.readSE();
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        h.delta_pic_order_cnt[0] = bb.readSE();
        if (pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag)
            h.delta_pic_order_cnt[1] = bb.readSE();
    }
    if (pps.redundant_pic_cnt_present_flag)
        h.redundant_pic_cnt = bb.readUE();
    const unsigned t = h.slice_type;
    const bool b = h.isB();
    if (b)
        h.direct_spatial_mv_pred_flag = bb.readBits(1);
    if (isP(t) || b) {
        if (bb.readBits(1)) { // num_ref_idx_active_override_flag
            h.num_ref_idx_l0_active_minus1 = bb.readUE();
            if (b)
                h.num_ref_idx_l1_active_minus1 = bb.readUE();
        } else {
            h.num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
            if (b)
                h.num_ref_idx_l1_active_minus1 = pps.num_ref_idx_l1_default_active_minus1;
        }
        // Checked after both branches so that the PPS defaults are bounded as well as the coded
        // values. These counts plus one become the loop bounds in weights(), which writes fixed
        // arrays. For a P slice the l1 count is still 0 from reset().
        if (h.num_ref_idx_l0_active_minus1 > L::kMaxH264RefIdx || h.num_ref_idx_l1_active_minus1 > L::kMaxH264RefIdx)
            return 0;
    }
    if (!h.isIntra()) {
        if (!listModification(bb, h.ref_pic_list_modification_l0))
            return 0;
        if (b && !listModification(bb, h.ref_pic_list_modification_l1))
            return 0;
    }
    // A weighted_bipred_idc of 1 means explicit weights for B slices; with 2 the weights are
    // derived implicitly and no table is in the stream.
    if ((pps.weighted_pred_flag && isP(t)) || (pps.weighted_bipred_idc == 1 && b)) {
        h.luma_log2_weight_denom = bb.readUE();
        // Bounds the shift in weights() as well as the field itself, so it has to come before the
        // table is read.
        if (h.luma_log2_weight_denom > L::kMaxH264WeightDenom)
            return 0;
        h.chroma_log2_weight_denom = bb.readUE();
        if (h.chroma_log2_weight_denom > L::kMaxH264WeightDenom)
            return 0;
        if (!weights(bb, h.num_ref_idx_l0_active_minus1 + 1, h.luma_log2_weight_denom, h.chroma_log2_weight_denom,
                     h.luma_weight_l0_flag, h.luma_weight_l0, h.luma_offset_l0, h.chroma_weight_l0_flag,
                     h.chroma_weight_l0, h.chroma_offset_l0))
            return 0;
        if (b && !weights(bb, h.num_ref_idx_l1_active_minus1 + 1, h.luma_log2_weight_denom,
                          h.chroma_log2_weight_denom, h.luma_weight_l1_flag, h.luma_weight_l1, h.luma_offset_l1,
                          h.chroma_weight_l1_flag, h.chroma_weight_l1, h.chroma_offset_l1))
            return 0;
    }
    if (h.nal_ref_idc != 0) {
        // An IDR picture carries two plain flags in place of a list of marking operations.
        if (h.nal_unit_type == 5) {
            h.no_output_of_prior_pics_flag = bb.readBits(1);
            h.long_term_reference_flag = bb.readBits(1);
        } else {
            h.adaptive_ref_pic_marking_mode_flag = bb.readBits(1);
            if (h.adaptive_ref_pic_marking_mode_flag) {
                for (;;) {
                    const uint32_t op = bb.readUE();
                    // Operation 0 ends the list. Running out of data ends it too, and the overrun
                    // test further down then rejects the header.
                    if (op == 0 || bb.overrun())
                        break;
                    // The struct keyword is needed because the member array mmco hides the type of
                    // the same name.
                    struct h264_slice_header::mmco m = {op, 0, 0, 0, 0};
                    // Operands follow in this fixed order, and operation 3 takes two: the picture
                    // number difference, then the long-term frame index.
                    if (op == 1 || op == 3)
                        m.difference_of_pic_nums_minus1 = bb.readUE();
                    if (op == 2)
                        m.long_term_pic_num = bb.readUE();
                    if (op == 3 || op == 6)
                        m.long_term_frame_idx = bb.readUE();
                    if (op == 4)
                        m.max_long_term_frame_idx_plus1 = bb.readUE();
                    // Operations beyond the array's capacity are dropped after their operands have
                    // been read, which keeps the bit position right for the fields that follow.
                    if (h.mmco_count < L::kMaxH264Mmco)
                        h.mmco[h.mmco_count++] = m;
                }
            }
        }
    }
    if (pps.entropy_coding_mode_flag && !h.isIntra())
        h.cabac_init_idc = bb.readUE();
    h.slice_qp_delta = bb.readSE();
    // SP (3, 8) and SI (4, 9) slices both carry slice_qs_delta, while the switch flag belongs to
    // SP alone.
    if (t == 3 || t == 8 || t == 4 || t == 9) {
        if (t == 3 || t == 8)
            h.sp_for_switch_flag = bb.readBits(1);
        h.slice_qs_delta = bb.readSE();
    }
    if (pps.deblocking_filter_control_present_flag) {
        h.disable_deblocking_filter_idc = bb.readUE();
        // A value of 1 turns the deblocking filter off, and the stream then omits both offsets.
        if (h.disable_deblocking_filter_idc != 1) {
            h.slice_alpha_c0_offset_div2 = bb.readSE();
            h.slice_beta_offset_div2 = bb.readSE();
        }
    }
    // Reads above are mostly not tested one by one; a header that ran past its data is rejected
    // here, before its position is used for the results.
    if (bb.overrun())
        return 0;
    const int64_t p = bb.pos;
    // The position starts after the NAL header byte and counts escaped bits, so the prefix and
    // header bits are added and 8 bits are taken off for each emulation prevention byte. With
    // prefix 3, p = 20 and epb = 1 this gives 20 + 8 * 2 + 8 = 44.
    sliceDataBitOffset = static_cast<unsigned>(p + 8 * (int64_t(prefix) - bb.epb) + 8);
    // Bytes consumed stay in escaped terms, rounded up to a whole byte, so they can index the
    // caller's data. With prefix 3 and p = 20 the result is 3 + 3 + 1 = 7.
    return prefix + static_cast<unsigned>((p + 7) / 8) + 1;
}

unsigned parse_h264_slice_header(const uint8_t* data, unsigned size, const H264SpsMap& spsMap,
                                 const H264PpsMap& ppsMap, h264_slice_header& header)
{
    unsigned offset = 0;
    return parse_h264_slice_header(data, size, spsMap, ppsMap, header, offset);
}

// A slice's size is known once the next slice or the end of the picture is found, so it is filled
// in one step late. After a failure the last slice counted may therefore lack its size. When no
// slice is found the return value is still the stopping point, so count has to be checked as well.
unsigned parse_h264_picture_data(const uint8_t* data, unsigned size, unsigned baseOffset, const H264SpsMap& spsMap,
                                 const H264PpsMap& ppsMap, unsigned& count, h264_slice* slices, unsigned maxSlices)
{
    if (!data)
        return 0;
    unsigned p = 0;
    unsigned end = size;
    while (size - p >= 4) {
        const int64_t i = find_start_code(data + p, size - p);
        if (i < 0)
            break;
        // The search result is relative to p, so it is moved back to an index into data.
        const unsigned at = p + static_cast<unsigned>(i);
        const unsigned type = data[at + 3] & 0x1F;
        if (type == 1 || type == 2 || type == 5) {
            if (count >= maxSlices)
                return 0;
            h264_slice& s = slices[count];
            // Offsets are kept relative to the caller's packet: with baseOffset 1000, a slice
            // found at 40 is stored as 1040. The size computations subtract baseOffset again to
            // index data.
            s.offset = static_cast<int32_t>(at + baseOffset);
            if (count > 0) {
                const unsigned begin = static_cast<unsigned>(slices[count - 1].offset) - baseOffset;
                slices[count - 1].size = static_cast<int32_t>(nal_unit_end(data, begin, at) - begin);
            }
            // The slot may hold an earlier picture's header, and the parser relies on cleared
            // fields.
            s.header.reset();
            const unsigned used =
                parse_h264_slice_header(data + at, size - at, spsMap, ppsMap, s.header, s.slice_data_bit_offset);
            if (used == 0)
                return 0;
            // Counted after its header has parsed, so count never includes a rejected slice.
            ++count;
            p = at + used;
            // size - p is unsigned; a p beyond size would wrap to a huge value and keep the loop
            // running.
            if (p > size)
                p = size;
        } else if (type == 3 || type == 4) {
            // Data partitions B and C have no slice header of this form. They get no record of
            // their own and fall within the size of the slice before them.
            p = at + 4;
        } else {
            // Another NAL type ends the picture, and its start code becomes the returned length so
            // the caller can continue from there.
            end = at;
            break;
        }
    }
    if (count > 0) {
        const unsigned begin = static_cast<unsigned>(slices[count - 1].offset) - baseOffset;
        slices[count - 1].size = static_cast<int32_t>(nal_unit_end(data, begin, end) - begin);
    }
    return end;
}

// ---- SEI ---------------------------------------------------------------------------------------

h264_sei::h264_sei(const h264_sei& other)
{
    *this = other;
}

// Deep copy. The new block is allocated before the old one is freed, so a failed malloc throws
// with this object unchanged. The copy constructor also comes through here; its rbsp is null from
// the default initialiser, which free accepts.
h264_sei& h264_sei::operator=(const h264_sei& other)
{
    if (this == &other)
        return *this;
    uint8_t* copy = nullptr;
    if (other.rbsp && other.rbsp_capacity) {
        // The full capacity is reserved but just the used bytes are copied, so rbsp_capacity stays
        // true for later appends.
        copy = static_cast<uint8_t*>(std::malloc(other.rbsp_capacity));
        if (!copy)
            throw std::bad_alloc();
        std::memcpy(copy, other.rbsp, other.rbsp_size);
    }
    std::free(rbsp);
    rbsp = copy;
    rbsp_size = other.rbsp_size;
    rbsp_capacity = copy ? other.rbsp_capacity : 0;
    buffering_period_offset = other.buffering_period_offset;
    buffering_period_size = other.buffering_period_size;
    pic_timing_offset = other.pic_timing_offset;
    pic_timing_size = other.pic_timing_size;
    recovery_point_offset = other.recovery_point_offset;
    recovery_point_size = other.recovery_point_size;
    cc_data_offset = other.cc_data_offset;
    cc_data_size = other.cc_data_size;
    return *this;
}

h264_sei::~h264_sei()
{
    std::free(rbsp);
}

// Zero sizes are what make the getters report a message as absent. The capacity is kept so that
// the next access unit can fill the same block without allocating.
void h264_sei::reset()
{
    rbsp_size = 0;
    buffering_period_offset = buffering_period_size = 0;
    pic_timing_offset = pic_timing_size = 0;
    recovery_point_offset = recovery_point_size = 0;
    cc_data_offset = cc_data_size = 0;
}

namespace {

// False when the array cannot grow (the gathering bound).
bool append(h264_sei& sei, uint8_t byte)
{
    // Capacity goes from 0 to 16 and then doubles. The bound is tested before growing, so the
    // final capacity can pass kMaxSeiBytes if that is not a size the doubling reaches.
    if (sei.rbsp_size == sei.rbsp_capacity) {
        if (sei.rbsp_capacity >= L::kMaxSeiBytes)
            return false;
        const uint32_t cap = sei.rbsp_capacity ? sei.rbsp_capacity * 2 : 16;
        // The result goes into a local first: on failure realloc leaves the old block alive, and
        // sei.rbsp must still own it.
        auto* grown = static_cast<uint8_t*>(std::realloc(sei.rbsp, cap));
        if (!grown)
            throw std::bad_alloc();
        sei.rbsp = grown;
        sei.rbsp_capacity = cap;
    }
    sei.rbsp[sei.rbsp_size++] = byte;
    return true;
}

} // namespace

// Successive calls add units to the same array, so offsets count from the start of rbsp, and a
// later message of the same kind replaces the earlier record. A failure does not take back bytes
// already appended.
unsigned parse_h264_sei(const uint8_t* data, unsigned size, h264_sei& sei)
{
    if (!data || size == 0)
        return 0;
    unsigned p = 0;
    if (size > 4 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        if ((data[3] & 0x1F) != 6)
            return 0;
        p = 4;
    }
    // The message walk starts at this unit's first byte and does not revisit units gathered
    // earlier.
    const uint32_t first = sei.rbsp_size;
    while (p < size) {
        if (p + 2 < size && data[p] == 0 && data[p + 1] == 0) {
            if (data[p + 2] == 1)
                break;
            // 00 00 03 is an escape: the two zeros are kept and the 3 is dropped. Skipping all
            // three bytes restarts the zero count, so 00 00 03 01 yields 00 00 01.
            if (data[p + 2] == 3) {
                if (!append(sei, 0) || !append(sei, 0))
                    return 0;
                p += 3;
                continue;
            }
        }
        if (!append(sei, data[p]))
            return 0;
        ++p;
    }
    // Walk the messages of this unit.
    uint64_t m = first;
    const uint64_t end = sei.rbsp_size;
    while (m < end) {
        // 0x80 at a message boundary is the stop bit with its alignment zeros, which ends the
        // payload.
        if (sei.rbsp[m] == 0x80)
            break;
        uint64_t type = 0, len = 0;
        // Type and length share one coding: each FF adds 255 and the first other byte ends the
        // number, so FF 05 is 260. The 64-bit sums keep m + len from wrapping.
        while (m < end && sei.rbsp[m] == 0xFF)
            type += sei.rbsp[m++];
        if (m >= end)
            return 0;
        type += sei.rbsp[m++];
        while (m < end && sei.rbsp[m] == 0xFF)
            len += sei.rbsp[m++];
        if (m >= end)
            return 0;
        len += sei.rbsp[m++];
        if (m + len > end)
            return 0;
        // Offsets are recorded instead of pointers because a later append may move the array.
        const auto off = static_cast<uint32_t>(m);
        const auto sz = static_cast<uint32_t>(len);
        const uint8_t* q = sei.rbsp + m;
        switch (type) {
        case 0: sei.buffering_period_offset = off; sei.buffering_period_size = sz; break;
        case 1: sei.pic_timing_offset = off; sei.pic_timing_size = sz; break;
        case 6: sei.recovery_point_offset = off; sei.recovery_point_size = sz; break;
        case 4:
            // Matches the A/53 caption header inside registered user data: country code B5,
            // provider 0031, the identifier GA94 and type code 3.
            if (len >= 10 && q[0] == 0xB5 && q[1] == 0x00 && q[2] == 0x31 && q[3] == 'G' && q[4] == 'A' &&
                q[5] == '9' && q[6] == '4' && q[7] == 3) {
                sei.cc_data_offset = off + 8;
                // Removes the 8 header bytes and the closing marker byte. A message with 20
                // triplets has len 8 + 2 + 60 + 1 = 71 and leaves 62.
                sei.cc_data_size = sz - 9;
            }
            break;
        default: break;
        }
        m += len;
    }
    return p;
}

unsigned get_num_clock_ts(unsigned pic_struct)
{
    // Indexed by pic_struct; the largest entry, 3, matches the length of the clock array that
    // get_picture_timing_sei fills.
    static constexpr unsigned kCount[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
    return pic_struct < 9 ? kCount[pic_struct] : 0;
}

// The payload names its own SPS, whose HRD parameters give the number and width of the delays, so
// that SPS must already be in the map. Delays of an absent HRD are left as the caller passed them.
bool h264_sei::get_buffering_period_sei(const H264SpsMap& spsMap, h264_buffering_period_sei& out) const
{
    if (!buffering_period_size || !rbsp)
        return false;
    MPEGBitBuffer bb(rbsp + buffering_period_offset, buffering_period_size);
    out.seq_parameter_set_id = bb.readUE();
    const auto it = spsMap.find(out.seq_parameter_set_id);
    if (it == spsMap.end())
        return false;
    const h264_vui_parameters& vui = it->second.vui;
    if (it->second.vui_parameters_present_flag) {
        if (vui.nal_hrd_parameters_present_flag)
            for (unsigned i = 0; i <= vui.nal_hrd.cpb_cnt_minus1 && i < 32; ++i) {
                const unsigned n = vui.nal_hrd.initial_cpb_removal_delay_length_minus1 + 1;
                out.nal_initial_cpb_removal_delay[i] = bb.readBits(n);
                out.nal_initial_cpb_removal_delay_offset[i] = bb.readBits(n);
            }
        if (vui.vcl_hrd_parameters_present_flag)
            for (unsigned i = 0; i <= vui.vcl_hrd.cpb_cnt_minus1 && i < 32; ++i) {
                const unsigned n = vui.vcl_hrd.initial_cpb_removal_delay_length_minus1 + 1;
                out.vcl_initial_cpb_removal_delay[i] = bb.readBits(n);
                out.vcl_initial_cpb_removal_delay_offset[i] = bb.readBits(n);
            }
    }
    // Reads are not tested individually; a position beyond the payload means some values came from
    // missing data.
    return bb.pos <= bb.bitsTotal();
}

bool h264_sei::get_picture_timing_sei(const h264_vui_parameters& vui, h264_picture_timing_sei& out) const
{
    if (!pic_timing_size || !rbsp)
        return false;
    MPEGBitBuffer bb(rbsp + pic_timing_offset, pic_timing_size);
    const bool nal = vui.nal_hrd_parameters_present_flag != 0;
    const bool vcl = vui.vcl_hrd_parameters_present_flag != 0;
    // The NAL HRD is preferred when both are present. With neither, the delays are not in the
    // message and time_offset takes its default width of 24 bits.
    const h264_hrd_parameters* hrd = nal ? &vui.nal_hrd : (vcl ? &vui.vcl_hrd : nullptr);
    if (hrd) {
        out.cpb_removal_delay = bb.readBits(hrd->cpb_removal_delay_length_minus1 + 1);
        out.dpb_output_delay = bb.readBits(hrd->dpb_output_delay_length_minus1 + 1);
    }
    if (vui.pic_struct_present_flag) {
        out.pic_struct = bb.readBits(4);
        // Values above 8 have no clock count, so parsing ends with the delays and pic_struct kept.
        if (out.pic_struct > 8)
            return bb.pos <= bb.bitsTotal();
        const unsigned n = get_num_clock_ts(out.pic_struct);
        const unsigned offsetBits = hrd ? hrd->time_offset_length : 24;
        for (unsigned i = 0; i < n; ++i) {
            auto& c = out.clock[i];
            // Clears what a reused record held, since the fields below are read conditionally.
            // Entries from n upward are not cleared.
            c = {};
            c.clock_timestamp_flag = bb.readBits(1);
            if (!c.clock_timestamp_flag)
                continue;
            c.ct_type = bb.readBits(2);
            c.nuit_field_based_flag = bb.readBits(1);
            c.counting_type = bb.readBits(5);
            const unsigned full = bb.readBits(1);
            c.discontinuity_flag = bb.readBits(1);
            c.cnt_dropped_flag = bb.readBits(1);
            c.n_frames = bb.readBits(8);
            // A full timestamp carries seconds, minutes and hours without flags, so the flags are
            // set by hand. Otherwise each unit has a flag and is present only if the smaller unit
            // before it was.
            if (full) {
                c.seconds_flag = c.minutes_flag = c.hours_flag = 1;
                c.seconds_value = bb.readBits(6);
                c.minutes_value = bb.readBits(6);
                c.hours_value = bb.readBits(5);
            } else {
                c.seconds_flag = bb.readBits(1);
                if (c.seconds_flag) {
                    c.seconds_value = bb.readBits(6);
                    c.minutes_flag = bb.readBits(1);
                    if (c.minutes_flag) {
                        c.minutes_value = bb.readBits(6);
                        c.hours_flag = bb.readBits(1);
                        if (c.hours_flag)
                            c.hours_value = bb.readBits(5);
                    }
                }
            }
            // A width of 0 means no offset is coded; it would also make the shift below 32, which
            // is undefined for a 32-bit value.
            if (offsetBits > 0) {
                const uint32_t raw = bb.readBits(offsetBits);
                const unsigned shift = 32 - offsetBits;
                // Sign extension: the field's top bit is moved to bit 31 and the signed shift
                // copies it down. With 24 bits, FFFFFF becomes FFFFFF00 and then -1.
                c.time_offset = static_cast<int32_t>(raw << shift) >> shift;
            }
        }
    }
    return bb.pos <= bb.bitsTotal();
}

bool h264_sei::get_recovery_point_sei(h264_recovery_point_sei& out) const
{
    if (!recovery_point_size || !rbsp)
        return false;
    MPEGBitBuffer bb(rbsp + recovery_point_offset, recovery_point_size);
    out.recovery_frame_cnt = static_cast<int32_t>(bb.readUE());
    out.exact_match_flag = bb.readBits(1);
    out.broken_link_flag = bb.readBits(1);
    out.changing_slice_group_idc = bb.readBits(2);
    return bb.pos <= bb.bitsTotal();
}

// Valid triplets are packed together at the start of out, so count can be smaller than the number
// coded in the message.
bool h264_sei::get_cc_data(unsigned& count, uint8_t* out) const
{
    count = 0;
    if (!cc_data_size || !rbsp)
        return false;
    const uint8_t* d = rbsp + cc_data_offset;
    // Bit 0x40 says whether the caption data is to be processed; the low five bits hold the
    // triplet count, at most 31, hence the 93 bytes out must hold.
    if (!(d[0] & 0x40))
        return false;
    const unsigned cc = d[0] & 0x1F;
    // Two bytes come before the triplets, so cc = 20 needs 62 bytes.
    if (cc == 0 || cc_data_size < 3 * cc + 2)
        return false;
    for (unsigned i = 0; i < cc; ++i) {
        const uint8_t* t = d + 2 + 3 * i;
        // Bit 0x04 of the first byte marks a triplet as valid; others are padding.
        if (t[0] & 0x04) {
            std::memcpy(out + 3 * count, t, 3);
            ++count;
        }
    }
    return count > 0;
}

} // namespace svg
