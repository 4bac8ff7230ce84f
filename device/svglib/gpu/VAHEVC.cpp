// HEVC pictures into libva's buffers: picture parameters with the reference frames of the
// applied reference picture set (and the count-to-index map the slices use), the scaling lists
// when enabled, and per slice segment its parameters (dependent segments from their independent
// one) with RefPicList0/1 built from RefPicListTemp, the weights, and its data.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/bitstream/HEVCReferenceDPB.h"
#include "device/svglib/gpu/VAPicture.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "device/svglib/media/Packet.h"

#include <algorithm>

namespace svg {

namespace {

using HEVCFrame = HWAcceleratedVideoSurfaceHEVC::HWHEVCFrame;

// Raster index (row * 4 + column) of the k-th value in the up-right diagonal order HEVC codes its
// lists in, which differs from the H.264 zig-zag. For k = 1 it gives 4, which is row 1, column 0,
// and for k = 2 it gives 1, which is row 0, column 1.
const uint8_t kDiagonal4x4[16] = {0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15};
const uint8_t kDiagonal8x8[64] = {0,  8,  1,  16, 9,  2,  24, 17, 10, 3,  32, 25, 18, 11, 4,  40,
                                  33, 26, 19, 12, 5,  48, 41, 34, 27, 20, 13, 6,  56, 49, 42, 35,
                                  28, 21, 14, 7,  57, 50, 43, 36, 29, 22, 15, 58, 51, 44, 37, 30,
                                  23, 59, 52, 45, 38, 31, 60, 53, 46, 39, 61, 54, 47, 62, 55, 63};

// A null frame, or one that is not an HEVC hardware frame, yields 0. That is also a valid count,
// so the result alone does not tell whether a frame was there.
int32_t pocOf(const Frame* f)
{
    const auto* h = dynamic_cast<const HEVCFrame*>(f);
    return h ? h->poc : 0;
}

// Clears the whole entry first, so that no count from earlier use stays behind the invalid mark.
void invalidEntry(VAPictureHEVC& e)
{
    e = VAPictureHEVC{};
    e.picture_id = VA_INVALID_ID;
    e.flags = VA_PICTURE_HEVC_INVALID;
}

// RefPicListTemp of one list: the three current sets repeated in order up to the length.
std::vector<const Frame*> tempList(Frame* const* first, unsigned nFirst, Frame* const* second, unsigned nSecond,
                                   Frame* const* lt, unsigned nLt, unsigned length)
{
    // With A, B in the first set, C in the second, no long-term pictures and a length of 5, the
    // result is A, B, C, A, B. The caller picks the order: list 0 passes the earlier pictures
    // first, list 1 the later ones.
    std::vector<const Frame*> out;
    // The counts are cut to the size of the set arrays, since the loops below index by them.
    nFirst = std::min(nFirst, HEVCReferenceDPB::kMaxList);
    nSecond = std::min(nSecond, HEVCReferenceDPB::kMaxList);
    nLt = std::min(nLt, HEVCReferenceDPB::kMaxList);
    // Without this return the loop below would never end, because no pass would add anything. The
    // empty result leaves the slice's entries at 0xFF.
    if (!nFirst && !nSecond && !nLt)
        return out;
    while (out.size() < length) {
        // The length is tested in all three inner loops, so the list can end in the middle of a
        // set and is never longer than asked.
        for (unsigned i = 0; i < nFirst && out.size() < length; ++i)
            out.push_back(first[i]);
        for (unsigned i = 0; i < nSecond && out.size() < length; ++i)
            out.push_back(second[i]);
        for (unsigned i = 0; i < nLt && out.size() < length; ++i)
            out.push_back(lt[i]);
    }
    return out;
}

} // namespace

// Besides the picture parameters this fills m_oReferenceMap, which fillHEVCSlices reads to turn a
// picture order count into an index of ReferenceFrames. It therefore has to run before the slices
// of the same picture, and with the same `references`.
bool VADecoder::fillHEVCPictureParams(VAPicture& picture, const HEVCBitstreamParser& parser, const HWFrame& current,
                                      const HEVCReferenceDPB& references)
{
    const hevc_slice_header& h = parser.m_sliceHeader;
    if (!h.sps || !h.pps)
        return false;
    const hevc_sequence_parameter_set& sps = *h.sps;
    const hevc_picture_parameter_set& pps = *h.pps;
    auto* p = picture.getBuffer<VAPictureParameterBufferHEVC>(VAPictureParameterBufferType);
    if (!p)
        return false;
    // Writes one picture entry. `flags` comes by value, so the field bits added for one frame do
    // not carry over to the next.
    auto entry = [&](VAPictureHEVC& e, const Frame* f, uint32_t flags) {
        e = VAPictureHEVC{};
        const auto* hw = dynamic_cast<const HWFrame*>(f);
        // A frame that is not a hardware frame keeps its entry but has no surface to name.
        e.picture_id = hw ? surfaceOf(hw->surfaceIndex) : VA_INVALID_SURFACE;
        e.pic_order_cnt = pocOf(f);
        if (f && f->picStruct == PIC_STRUCT_TOP_FIELD)
            flags |= VA_PICTURE_HEVC_FIELD_PIC;
        else if (f && f->picStruct == PIC_STRUCT_BOTTOM_FIELD)
            flags |= VA_PICTURE_HEVC_FIELD_PIC | VA_PICTURE_HEVC_BOTTOM_FIELD;
        e.flags = flags;
    };
    entry(p->CurrPic, &current, 0);
    // The reference frames, and the count-to-index map of this picture's slices.
    m_oReferenceMap.clear();
    unsigned n = 0;
    // Adds one reference set behind the ones already written and records each count's index. n is
    // shared by all calls and stops at 15, the size of ReferenceFrames, so the sets appended last
    // are the ones that lose pictures.
    auto append = [&](Frame* const* frames, unsigned count, uint32_t flags) {
        for (unsigned i = 0; i < std::min(count, HEVCReferenceDPB::kMaxList) && n < 15; ++i) {
            entry(p->ReferenceFrames[n], frames[i], flags);
            // The cast gives negative counts a key too: -1 becomes 0xFFFFFFFF. The lookup in
            // fillHEVCSlices must use the same cast. If two frames share a count, the later one
            // keeps the entry.
            m_oReferenceMap[uint32_t(pocOf(frames[i]))] = n;
            ++n;
        }
    };
    // The flags tell the driver which part of the reference picture set an entry is in. With count
    // 4 before the current picture and 12 after it, the map becomes 4 to 0 and 12 to 1.
    append(references.RefPicSetStCurrBefore, references.NumPocStCurrBefore, VA_PICTURE_HEVC_RPS_ST_CURR_BEFORE);
    append(references.RefPicSetStCurrAfter, references.NumPocStCurrAfter, VA_PICTURE_HEVC_RPS_ST_CURR_AFTER);
    // The "Foll" sets are kept for later pictures and not used by this one, so they get no
    // "current" flag, although they do take places in the array.
    append(references.RefPicSetStFoll, references.NumPocStFoll, 0);
    append(references.RefPicSetLtCurr, references.NumPocLtCurr,
           VA_PICTURE_HEVC_LONG_TERM_REFERENCE | VA_PICTURE_HEVC_RPS_LT_CURR);
    append(references.RefPicSetLtFoll, references.NumPocLtFoll, VA_PICTURE_HEVC_LONG_TERM_REFERENCE);
    for (; n < 15; ++n)
        invalidEntry(p->ReferenceFrames[n]);

    p->pic_width_in_luma_samples = uint16_t(sps.pic_width_in_luma_samples);
    p->pic_height_in_luma_samples = uint16_t(sps.pic_height_in_luma_samples);
    auto& pf = p->pic_fields.bits;
    pf.chroma_format_idc = sps.chroma_format_idc;
    pf.separate_colour_plane_flag = sps.separate_colour_plane_flag;
    pf.pcm_enabled_flag = sps.pcm_enabled_flag;
    pf.scaling_list_enabled_flag = sps.scaling_list_enabled_flag;
    pf.transform_skip_enabled_flag = pps.transform_skip_enabled_flag;
    pf.amp_enabled_flag = sps.amp_enabled_flag;
    pf.strong_intra_smoothing_enabled_flag = sps.strong_intra_smoothing_enabled_flag;
    pf.sign_data_hiding_enabled_flag = pps.sign_data_hiding_enabled_flag;
    pf.constrained_intra_pred_flag = pps.constrained_intra_pred_flag;
    pf.cu_qp_delta_enabled_flag = pps.cu_qp_delta_enabled_flag;
    pf.weighted_pred_flag = pps.weighted_pred_flag;
    pf.weighted_bipred_flag = pps.weighted_bipred_flag;
    pf.transquant_bypass_enabled_flag = pps.transquant_bypass_enabled_flag;
    pf.tiles_enabled_flag = pps.tiles_enabled_flag;
    pf.entropy_coding_sync_enabled_flag = pps.entropy_coding_sync_enabled_flag;
    pf.pps_loop_filter_across_slices_enabled_flag = pps.pps_loop_filter_across_slices_enabled_flag;
    pf.loop_filter_across_tiles_enabled_flag = pps.loop_filter_across_tiles_enabled_flag;
    pf.pcm_loop_filter_disabled_flag = sps.pcm_loop_filter_disabled_flag;
    // The limits are signalled per temporal sub-layer, and those of the highest one cover the
    // whole stream. The clamp to 6 keeps the index within the seven sub-layers HEVC allows.
    const unsigned top = std::min(sps.sps_max_sub_layers_minus1, 6u);
    // Zero reorder pictures means that output order equals decoding order.
    pf.NoPicReorderingFlag = sps.sps_max_num_reorder_pics[top] == 0;
    pf.NoBiPredFlag = 0;
    p->sps_max_dec_pic_buffering_minus1 = uint8_t(sps.sps_max_dec_pic_buffering_minus1[top]);
    p->bit_depth_luma_minus8 = uint8_t(sps.bit_depth_luma_minus8);
    p->bit_depth_chroma_minus8 = uint8_t(sps.bit_depth_chroma_minus8);
    p->pcm_sample_bit_depth_luma_minus1 = uint8_t(sps.pcm_sample_bit_depth_luma_minus1);
    p->pcm_sample_bit_depth_chroma_minus1 = uint8_t(sps.pcm_sample_bit_depth_chroma_minus1);
    p->log2_min_luma_coding_block_size_minus3 = uint8_t(sps.log2_min_luma_coding_block_size_minus3);
    p->log2_diff_max_min_luma_coding_block_size = uint8_t(sps.log2_diff_max_min_luma_coding_block_size);
    p->log2_min_transform_block_size_minus2 = uint8_t(sps.log2_min_luma_transform_block_size_minus2);
    p->log2_diff_max_min_transform_block_size = uint8_t(sps.log2_diff_max_min_luma_transform_block_size);
    p->log2_min_pcm_luma_coding_block_size_minus3 = uint8_t(sps.log2_min_pcm_luma_coding_block_size_minus3);
    p->log2_diff_max_min_pcm_luma_coding_block_size = uint8_t(sps.log2_diff_max_min_pcm_luma_coding_block_size);
    p->max_transform_hierarchy_depth_intra = uint8_t(sps.max_transform_hierarchy_depth_intra);
    p->max_transform_hierarchy_depth_inter = uint8_t(sps.max_transform_hierarchy_depth_inter);
    p->init_qp_minus26 = int8_t(pps.init_qp_minus26);
    p->diff_cu_qp_delta_depth = uint8_t(pps.diff_cu_qp_delta_depth);
    p->pps_cb_qp_offset = int8_t(pps.pps_cb_qp_offset);
    p->pps_cr_qp_offset = int8_t(pps.pps_cr_qp_offset);
    p->log2_parallel_merge_level_minus2 = uint8_t(pps.log2_parallel_merge_level_minus2);
    p->num_tile_columns_minus1 = uint8_t(pps.num_tile_columns_minus1);
    p->num_tile_rows_minus1 = uint8_t(pps.num_tile_rows_minus1);
    // Sizes are copied just when tiles are in use. The loops are capped by the parameter set's
    // limits, while the counts above are passed on as signalled.
    if (pps.tiles_enabled_flag) {
        const unsigned cols = std::min(pps.num_tile_columns_minus1 + 1, hevc_picture_parameter_set::kMaxTileColumns);
        const unsigned rows = std::min(pps.num_tile_rows_minus1 + 1, hevc_picture_parameter_set::kMaxTileRows);
        for (unsigned i = 0; i < cols; ++i)
            p->column_width_minus1[i] = uint16_t(pps.column_width_minus1[i]);
        for (unsigned i = 0; i < rows; ++i)
            p->row_height_minus1[i] = uint16_t(pps.row_height_minus1[i]);
    }
    auto& sp = p->slice_parsing_fields.bits;
    sp.lists_modification_present_flag = pps.lists_modification_present_flag;
    sp.long_term_ref_pics_present_flag = sps.long_term_ref_pics_present_flag;
    sp.sps_temporal_mvp_enabled_flag = sps.sps_temporal_mvp_enabled_flag;
    sp.cabac_init_present_flag = pps.cabac_init_present_flag;
    sp.output_flag_present_flag = pps.output_flag_present_flag;
    sp.dependent_slice_segments_enabled_flag = pps.dependent_slice_segments_enabled_flag;
    sp.pps_slice_chroma_qp_offsets_present_flag = pps.pps_slice_chroma_qp_offsets_present_flag;
    sp.sample_adaptive_offset_enabled_flag = sps.sample_adaptive_offset_enabled_flag;
    sp.deblocking_filter_override_enabled_flag = pps.deblocking_filter_override_enabled_flag;
    sp.pps_disable_deblocking_filter_flag = pps.pps_deblocking_filter_disabled_flag;
    sp.slice_segment_header_extension_present_flag = pps.slice_segment_header_extension_present_flag;
    const uint32_t type = h.nal_unit_type;
    // NAL unit types 16 to 23 are the range HEVC sets aside for random access pictures, and 19 and
    // 20 in it are the two IDR types. A CRA picture, type 21, thus sets RapPicFlag but not
    // IdrPicFlag.
    sp.RapPicFlag = type >= 16 && type <= 23;
    sp.IdrPicFlag = type == 19 || type == 20;
    // Taken from the NAL unit type, not from the types of the slices.
    sp.IntraPicFlag = sp.RapPicFlag;
    p->log2_max_pic_order_cnt_lsb_minus4 = uint8_t(sps.log2_max_pic_order_cnt_lsb_minus4);
    p->num_short_term_ref_pic_sets = uint8_t(sps.num_short_term_ref_pic_sets);
    p->num_long_term_ref_pic_sps = uint8_t(sps.num_long_term_ref_pics_sps);
    p->num_ref_idx_l0_default_active_minus1 = uint8_t(pps.num_ref_idx_l0_default_active_minus1);
    p->num_ref_idx_l1_default_active_minus1 = uint8_t(pps.num_ref_idx_l1_default_active_minus1);
    p->pps_beta_offset_div2 = int8_t(pps.pps_beta_offset_div2);
    p->pps_tc_offset_div2 = int8_t(pps.pps_tc_offset_div2);
    p->num_extra_slice_header_bits = uint8_t(pps.num_extra_slice_header_bits);
    // The length in bits of the short-term set coded in the slice header, as the parser measured
    // it.
    p->st_rps_bits = h.st_rps_bits;
    return true;
}

// Turns the lists from diagonal order into raster order for the driver. The second argument of
// scaling_list selects the block size: 0 is 4x4, 1 is 8x8, 2 is 16x16 and 3 is 32x32.
bool VADecoder::fillHEVCMatrices(VAPicture& picture, const HEVCBitstreamParser& parser)
{
    const hevc_slice_header& h = parser.m_sliceHeader;
    if (!h.sps || !h.pps)
        return false;
    // Without scaling lists success is reported and no buffer is made. The picture parameters
    // carry the same flag, so the two agree.
    if (!h.sps->scaling_list_enabled_flag)
        return true;
    auto* m = picture.getBuffer<VAIQMatrixBufferHEVC>(VAIQMatrixBufferType);
    if (!m)
        return false;
    const hevc_sequence_parameter_set& sps = *h.sps;
    const hevc_picture_parameter_set& pps = *h.pps;
    for (unsigned matrix = 0; matrix < 6; ++matrix) {
        // A size for which the parameter sets return no list is passed over and does not fail the
        // picture.
        if (const uint8_t* l = pps.scaling_list(sps, 0, matrix))
            for (unsigned k = 0; k < 16; ++k)
                m->ScalingList4x4[matrix][kDiagonal4x4[k]] = l[k];
        if (const uint8_t* l = pps.scaling_list(sps, 1, matrix))
            for (unsigned k = 0; k < 64; ++k)
                m->ScalingList8x8[matrix][kDiagonal8x8[k]] = l[k];
        // 16x16 and 32x32 matrices are coded as 64 values that are scaled up, so they use the 8x8
        // table, and their first coefficient is sent separately below.
        if (const uint8_t* l = pps.scaling_list(sps, 2, matrix))
            for (unsigned k = 0; k < 64; ++k)
                m->ScalingList16x16[matrix][kDiagonal8x8[k]] = l[k];
    }
    for (unsigned i = 0; i < 2; ++i) {
        // For 32x32 just matrices 0 and 3 are used, the first intra and the first inter one, while
        // libva numbers them 0 and 1; hence i * 3.
        if (const uint8_t* l = pps.scaling_list(sps, 3, i * 3))
            for (unsigned k = 0; k < 64; ++k)
                m->ScalingList32x32[i][kDiagonal8x8[k]] = l[k];
    }
    if (const uint8_t* dc = pps.dc_coeff_list(sps, 2))
        for (unsigned i = 0; i < 6; ++i)
            m->ScalingListDC16x16[i] = dc[i];
    if (const uint8_t* dc = pps.dc_coeff_list(sps, 3)) {
        // The same mapping as for the 32x32 lists: coefficient 3 goes with the matrix stored at
        // index 1.
        m->ScalingListDC32x32[0] = dc[0];
        m->ScalingListDC32x32[1] = dc[3];
    }
    return true;
}

// Makes a parameter buffer and adds the data for each slice segment, in order. Needs the map
// fillHEVCPictureParams built for this picture. A false return can come after some segments have
// been added, so the caller has to drop the whole picture.
bool VADecoder::fillHEVCSlices(VAPicture& picture, const Packet& packet, const HEVCBitstreamParser& parser,
                               const HEVCReferenceDPB& references)
{
    const unsigned n = parser.m_sliceCount;
    if (n > bitstream_limits::kMaxHevcSlices)
        return false;
    // Points at the header of the last independent segment. A dependent segment carries few fields
    // of its own and takes the others from there, so with segments I, D, D, I, the two D use the
    // first I.
    const hevc_slice_header* independent = nullptr;
    for (unsigned i = 0; i < n; ++i) {
        const hevc_slice& seg = parser.m_slices[i];
        if (!seg.header.dependent_slice_segment_flag)
            independent = &seg.header;
        // The first segment is a dependent one, so there is no header to take the values from.
        if (!independent)
            return false;
        const hevc_slice_header& h = *independent;
        // The offset is widened before the addition, so that a sum beyond 32 bits cannot wrap
        // round and pass the test.
        if (!packet.data || uint64_t(seg.offset) + seg.size > packet.size)
            return false;
        auto* s = picture.getBuffer<VASliceParameterBufferHEVC>(VASliceParameterBufferType);
        if (!s)
            return false;
        s->slice_data_size = seg.size;
        s->slice_data_offset = 0;
        s->slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
        // Address, header length and the dependent flag are the segment's own and come from
        // seg.header; the values read through h are the shared ones. Mixing them up would place a
        // dependent segment at its parent's address.
        s->slice_data_byte_offset = seg.header.slice_header_bytes;
        s->slice_segment_address = seg.header.slice_segment_address;
        auto& f = s->LongSliceFlags.fields;
        // n - 1 cannot wrap here, as the loop body runs just for n of at least 1.
        f.LastSliceOfPic = i == n - 1;
        f.dependent_slice_segment_flag = seg.header.dependent_slice_segment_flag;
        f.slice_type = h.slice_type;
        f.color_plane_id = h.colour_plane_id;
        f.slice_sao_luma_flag = h.slice_sao_luma_flag;
        f.slice_sao_chroma_flag = h.slice_sao_chroma_flag;
        f.mvd_l1_zero_flag = h.mvd_l1_zero_flag;
        f.cabac_init_flag = h.cabac_init_flag;
        f.slice_temporal_mvp_enabled_flag = h.slice_temporal_mvp_enabled_flag;
        f.slice_deblocking_filter_disabled_flag = h.slice_deblocking_filter_disabled_flag;
        f.collocated_from_l0_flag = h.collocated_from_l0_flag;
        f.slice_loop_filter_across_slices_enabled_flag = h.slice_loop_filter_across_slices_enabled_flag;
        s->collocated_ref_idx = uint8_t(h.collocated_ref_idx);
        s->slice_qp_delta = int8_t(h.slice_qp_delta);
        s->slice_cb_qp_offset = int8_t(h.slice_cb_qp_offset);
        s->slice_cr_qp_offset = int8_t(h.slice_cr_qp_offset);
        s->slice_beta_offset_div2 = int8_t(h.slice_beta_offset_div2);
        s->slice_tc_offset_div2 = int8_t(h.slice_tc_offset_div2);
        s->five_minus_max_num_merge_cand = uint8_t(h.five_minus_max_num_merge_cand);
        // Reference lists.
        s->num_ref_idx_l0_active_minus1 = uint8_t(h.num_ref_idx_l0_active_minus1);
        s->num_ref_idx_l1_active_minus1 = uint8_t(h.num_ref_idx_l1_active_minus1);
        if (!h.isIntra()) {
            // Writes one reference list as indices into ReferenceFrames. All 15 entries are first
            // set to 0xFF, the mark for unused, and then the active ones are filled, directly from
            // temp or through the slice's list entries.
            auto fill = [&](int list, const std::vector<const Frame*>& temp, uint32_t active, uint32_t modified,
                            const uint8_t* entries) {
                const unsigned count = std::min(active + 1, 15u);
                for (unsigned r = 0; r < 15; ++r)
                    s->RefPicList[list][r] = 0xFF;
                for (unsigned r = 0; r < count; ++r) {
                    // With temp A, B and two active references, no modification gives A, B, while
                    // the entries 1, 0 give B, A. An entry beyond the end of temp leaves 0xFF in
                    // place.
                    const unsigned at = modified ? entries[r] : r;
                    if (at < temp.size())
                        // A count not in the map enters it with index 0.
                        s->RefPicList[list][r] = uint8_t(m_oReferenceMap[uint32_t(pocOf(temp[at]))]);
                }
            };
            // The temporary list has to be long enough for both uses: the active count, and all
            // current pictures, which a modified list may name even if fewer are active. With 1
            // active and 3 current pictures the length is 3. The cap of 64 bounds the work for
            // large counts.
            const unsigned length0 = std::max(h.num_ref_idx_l0_active_minus1 + 1, h.NumPicTotalCurr);
            fill(0,
                 tempList(references.RefPicSetStCurrBefore, references.NumPocStCurrBefore,
                          references.RefPicSetStCurrAfter, references.NumPocStCurrAfter, references.RefPicSetLtCurr,
                          references.NumPocLtCurr, std::min(length0, 64u)),
                 h.num_ref_idx_l0_active_minus1, h.ref_pic_list_modification_flag_l0, h.list_entry_l0);
            if (h.isB()) {
                const unsigned length1 = std::max(h.num_ref_idx_l1_active_minus1 + 1, h.NumPicTotalCurr);
                // List 1 swaps the two short-term sets. With count 4 at index 0 and 12 at index 1,
                // list 0 starts 0, 1 and list 1 starts 1, 0.
                fill(1,
                     tempList(references.RefPicSetStCurrAfter, references.NumPocStCurrAfter,
                              references.RefPicSetStCurrBefore, references.NumPocStCurrBefore,
                              references.RefPicSetLtCurr, references.NumPocLtCurr, std::min(length1, 64u)),
                     h.num_ref_idx_l1_active_minus1, h.ref_pic_list_modification_flag_l1, h.list_entry_l1);
            }
        }
        s->luma_log2_weight_denom = uint8_t(h.luma_log2_weight_denom);
        s->delta_chroma_log2_weight_denom = int8_t(h.delta_chroma_log2_weight_denom);
        // HEVC numbers its slice types differently from H.264: 0 is B, 1 is P and 2 is I. P and B
        // have separate enabling flags in the picture parameter set.
        const bool weighted = h.pps && ((h.pps->weighted_pred_flag && h.slice_type == 1) ||
                                        (h.pps->weighted_bipred_flag && h.slice_type == 0));
        if (weighted) {
            // Copies the weights of the active references, at most 15, the size of libva's arrays.
            // The weights are passed as differences from the default weight, as the slice header
            // codes them.
            auto copy = [](const hevc_slice_header::pred_weights& w, uint32_t active, int8_t* dLuma, int8_t* offset,
                           int8_t (*dChroma)[2], int8_t (*chromaOffset)[2]) {
                const unsigned count = std::min(active + 1, 15u);
                for (unsigned r = 0; r < count; ++r) {
                    dLuma[r] = w.delta_luma_weight[r];
                    offset[r] = int8_t(w.luma_offset[r]);
                    for (int c = 0; c < 2; ++c) {
                        dChroma[r][c] = w.delta_chroma_weight[r][c];
                        // ChromaOffset is the final offset and not the coded difference, unlike
                        // the weights next to it.
                        chromaOffset[r][c] = int8_t(w.ChromaOffset[r][c]);
                    }
                }
            };
            copy(h.weights_l0, h.num_ref_idx_l0_active_minus1, s->delta_luma_weight_l0, s->luma_offset_l0,
                 s->delta_chroma_weight_l0, s->ChromaOffsetL0);
            // Just B slices have a second list, so P slices stop after list 0.
            if (h.slice_type == 0)
                copy(h.weights_l1, h.num_ref_idx_l1_active_minus1, s->delta_luma_weight_l1, s->luma_offset_l1,
                     s->delta_chroma_weight_l1, s->ChromaOffsetL1);
        }
        // The data comes after the segment's parameters, and it starts at the segment's first
        // byte, which is what slice_data_offset 0 and the header length above count from.
        if (!picture.addSliceData(packet.data + seg.offset, seg.size))
            return false;
    }
    return true;
}

bool VADecoder::videoDecodeHEVC(const Packet& packet, const HEVCBitstreamParser& parser, HWFrame& current,
                                HEVCReferenceDPB& references)
{
    // The hardware surface has applied the picture's reference picture set (a full buffer
    // fails the picture there, before any buffer is made).
    return decodePicture(surfaceOf(current.surfaceIndex), "The HEVC bitstream cannot be decoded correctly",
                         [&](VAPicture& p) {
                             // The order matters: the picture parameters fill the reference map
                             // that the slices look up. The first step to fail skips the rest.
                             return fillHEVCPictureParams(p, parser, current, references) &&
                                    fillHEVCMatrices(p, parser) && fillHEVCSlices(p, packet, parser, references);
                         });
}

} // namespace svg
