// Our VA buffers beside Debian ffmpeg's for the same clips: ffmpeg decodes each clip with VA-API on
// libva-capture.so, which writes down what it submits; our decoder plays the clip on FakeVA; both
// are compared field by field after normalising what differs only in form (surface ids become
// decode indices, reference sets are sorted, slice data starts after the start code, each tile
// or slice its own element).
#include "device/svglib/gpu/tests/VAOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace svg;
using namespace svg::vatest;
using namespace svg::vatest::oracle;

namespace {

// Expects a type alias S in the enclosing function, so each list below declares `using S` first.
// The stringified member name is what difference messages print and what the by-design set is
// matched against, so renaming a member here changes both.
#define F(f) QOV_VA_FIELD(S, f)
// The lists name libva 2.17's deprecated fields too: both sides may still fill them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::vector<Field> fieldsPictureParameterH264()
{
    using S = VAPictureParameterBufferH264;
    // Only listed members are compared, which keeps the structure's own reserved words out. The
    // seq_fields and pic_fields unions go in as whole words, because offsetof cannot address a
    // bit-field: one differing flag is reported as a difference of the whole word.
    return {
        F(CurrPic), F(ReferenceFrames), F(picture_width_in_mbs_minus1), F(picture_height_in_mbs_minus1),
        F(bit_depth_luma_minus8), F(bit_depth_chroma_minus8), F(num_ref_frames), F(seq_fields),
        F(num_slice_groups_minus1), F(slice_group_map_type), F(slice_group_change_rate_minus1),
        F(pic_init_qp_minus26), F(pic_init_qs_minus26), F(chroma_qp_index_offset),
        F(second_chroma_qp_index_offset), F(pic_fields), F(frame_num),
    };
}

// The values compared are those left by mapH264 and normaliseWeights. slice_data_offset cannot
// differ, since normalise() has cut the data out and set it to 0 on both sides.
std::vector<Field> fieldsSliceParameterH264()
{
    using S = VASliceParameterBufferH264;
    return {
        F(slice_data_size), F(slice_data_offset), F(slice_data_flag), F(slice_data_bit_offset),
        F(first_mb_in_slice), F(slice_type), F(direct_spatial_mv_pred_flag), F(num_ref_idx_l0_active_minus1),
        F(num_ref_idx_l1_active_minus1), F(cabac_init_idc), F(slice_qp_delta),
        F(disable_deblocking_filter_idc), F(slice_alpha_c0_offset_div2), F(slice_beta_offset_div2),
        F(RefPicList0), F(RefPicList1), F(luma_log2_weight_denom), F(chroma_log2_weight_denom),
        F(luma_weight_l0_flag), F(luma_weight_l0), F(luma_offset_l0), F(chroma_weight_l0_flag),
        F(chroma_weight_l0), F(chroma_offset_l0), F(luma_weight_l1_flag), F(luma_weight_l1),
        F(luma_offset_l1), F(chroma_weight_l1_flag), F(chroma_weight_l1), F(chroma_offset_l1),
    };
}

// The H.264 codec sets no hook for matrices, so these bytes are compared as submitted: both sides
// must agree on the coefficient order as well as on the values.
std::vector<Field> fieldsIQMatrixH264()
{
    using S = VAIQMatrixBufferH264;
    return {
        F(ScalingList4x4), F(ScalingList8x8),
    };
}

// ReferenceFrames is one field of many entries, so it only compares equal once hevc() has brought
// both sides into the same order. A mismatch is printed from shortly before the first differing
// byte, not by entry.
std::vector<Field> fieldsPictureParameterHEVC()
{
    using S = VAPictureParameterBufferHEVC;
    return {
        F(CurrPic), F(ReferenceFrames), F(pic_width_in_luma_samples), F(pic_height_in_luma_samples),
        F(pic_fields), F(sps_max_dec_pic_buffering_minus1), F(bit_depth_luma_minus8),
        F(bit_depth_chroma_minus8), F(pcm_sample_bit_depth_luma_minus1),
        F(pcm_sample_bit_depth_chroma_minus1), F(log2_min_luma_coding_block_size_minus3),
        F(log2_diff_max_min_luma_coding_block_size), F(log2_min_transform_block_size_minus2),
        F(log2_diff_max_min_transform_block_size), F(log2_min_pcm_luma_coding_block_size_minus3),
        F(log2_diff_max_min_pcm_luma_coding_block_size), F(max_transform_hierarchy_depth_intra),
        F(max_transform_hierarchy_depth_inter), F(init_qp_minus26), F(diff_cu_qp_delta_depth),
        F(pps_cb_qp_offset), F(pps_cr_qp_offset), F(log2_parallel_merge_level_minus2),
        F(num_tile_columns_minus1), F(num_tile_rows_minus1), F(column_width_minus1), F(row_height_minus1),
        F(slice_parsing_fields), F(log2_max_pic_order_cnt_lsb_minus4), F(num_short_term_ref_pic_sets),
        F(num_long_term_ref_pic_sps), F(num_ref_idx_l0_default_active_minus1),
        F(num_ref_idx_l1_default_active_minus1), F(pps_beta_offset_div2), F(pps_tc_offset_div2),
        F(num_extra_slice_header_bits), F(st_rps_bits),
    };
}

// RefPicList covers both lists as one field. Its entries are indices into the picture's
// ReferenceFrames, so they mean the same on both sides only after hevc() has turned them into
// ranks.
std::vector<Field> fieldsSliceParameterHEVC()
{
    using S = VASliceParameterBufferHEVC;
    return {
        F(slice_data_size), F(slice_data_offset), F(slice_data_flag), F(slice_data_byte_offset),
        F(slice_segment_address), F(RefPicList), F(LongSliceFlags), F(collocated_ref_idx),
        F(num_ref_idx_l0_active_minus1), F(num_ref_idx_l1_active_minus1), F(slice_qp_delta),
        F(slice_cb_qp_offset), F(slice_cr_qp_offset), F(slice_beta_offset_div2), F(slice_tc_offset_div2),
        F(luma_log2_weight_denom), F(delta_chroma_log2_weight_denom), F(delta_luma_weight_l0),
        F(luma_offset_l0), F(delta_chroma_weight_l0), F(ChromaOffsetL0), F(delta_luma_weight_l1),
        F(luma_offset_l1), F(delta_chroma_weight_l1), F(ChromaOffsetL1), F(five_minus_max_num_merge_cand),
        F(num_entry_point_offsets), F(entry_offset_to_subset_array), F(slice_data_num_emu_prevn_bytes),
    };
}

// As with H.264, no hook rewrites these lists. The DC values of the 16x16 and 32x32 lists are
// separate members and have to be listed, or a wrong DC value would go unnoticed.
std::vector<Field> fieldsIQMatrixHEVC()
{
    using S = VAIQMatrixBufferHEVC;
    return {
        F(ScalingList4x4), F(ScalingList8x8), F(ScalingList16x16), F(ScalingList32x32), F(ScalingListDC16x16),
        F(ScalingListDC32x32),
    };
}

// The two reference pictures are surface ids in the submitted buffer and decode indices by the
// time they are compared.
std::vector<Field> fieldsPictureParameterMPEG2()
{
    using S = VAPictureParameterBufferMPEG2;
    return {
        F(horizontal_size), F(vertical_size), F(forward_reference_picture), F(backward_reference_picture),
        F(picture_coding_type), F(f_code), F(picture_coding_extension),
    };
}

std::vector<Field> fieldsSliceParameterMPEG2()
{
    using S = VASliceParameterBufferMPEG2;
    return {
        F(slice_data_size), F(slice_data_offset), F(slice_data_flag), F(macroblock_offset),
        F(slice_horizontal_position), F(slice_vertical_position), F(quantiser_scale_code),
        F(intra_slice_flag),
    };
}

// The load flags are compared along with the matrix bytes, so a matrix that counts as not loaded
// must have the same bytes on both sides too. That is why mpeg2() zeroes the bytes together with
// the flag.
std::vector<Field> fieldsIQMatrixMPEG2()
{
    using S = VAIQMatrixBufferMPEG2;
    return {
        F(load_intra_quantiser_matrix), F(load_non_intra_quantiser_matrix),
        F(load_chroma_intra_quantiser_matrix), F(load_chroma_non_intra_quantiser_matrix),
        F(intra_quantiser_matrix), F(non_intra_quantiser_matrix), F(chroma_intra_quantiser_matrix),
        F(chroma_non_intra_quantiser_matrix),
    };
}

// `components` is the structure's whole array, so entries past num_components are compared as well
// and must hold the same bytes on both sides.
std::vector<Field> fieldsPictureParameterJPEGBaseline()
{
    using S = VAPictureParameterBufferJPEGBaseline;
    return {
        F(picture_width), F(picture_height), F(components), F(num_components), F(color_space), F(rotation),
    };
}

std::vector<Field> fieldsSliceParameterJPEGBaseline()
{
    using S = VASliceParameterBufferJPEGBaseline;
    return {
        F(slice_data_size), F(slice_data_offset), F(slice_data_flag), F(slice_horizontal_position),
        F(slice_vertical_position), F(components), F(num_components), F(restart_interval), F(num_mcus),
    };
}

std::vector<Field> fieldsIQMatrixJPEGBaseline()
{
    using S = VAIQMatrixBufferJPEGBaseline;
    return {
        F(load_quantiser_table), F(quantiser_table),
    };
}

// huffman_table is compared as raw bytes, with unused values and padding included. mjpeg() zeroes
// both first.
std::vector<Field> fieldsHuffmanTableJPEGBaseline()
{
    using S = VAHuffmanTableBufferJPEGBaseline;
    return {
        F(load_huffman_table), F(huffman_table),
    };
}

// seg_info, film_grain_info and wm are nested structures compared as raw bytes, whatever lies
// between their members included. ref_frame_map keeps its order, because ref_frame_idx holds
// positions in it.
std::vector<Field> fieldsDecPictureParameterAV1()
{
    using S = VADecPictureParameterBufferAV1;
    return {
        F(profile), F(order_hint_bits_minus_1), F(bit_depth_idx), F(matrix_coefficients), F(seq_info_fields),
        F(current_frame), F(current_display_picture), F(anchor_frames_num), F(anchor_frames_list),
        F(frame_width_minus1), F(frame_height_minus1), F(output_frame_width_in_tiles_minus_1),
        F(output_frame_height_in_tiles_minus_1), F(ref_frame_map), F(ref_frame_idx), F(primary_ref_frame),
        F(order_hint), F(seg_info), F(film_grain_info), F(tile_cols), F(tile_rows), F(width_in_sbs_minus_1),
        F(height_in_sbs_minus_1), F(tile_count_minus_1), F(context_update_tile_id), F(pic_info_fields),
        F(superres_scale_denominator), F(interp_filter), F(filter_level), F(filter_level_u),
        F(filter_level_v), F(loop_filter_info_fields), F(ref_deltas), F(mode_deltas), F(base_qindex),
        F(y_dc_delta_q), F(u_dc_delta_q), F(u_ac_delta_q), F(v_dc_delta_q), F(v_ac_delta_q),
        F(qmatrix_fields), F(mode_control_fields), F(cdef_damping_minus_3), F(cdef_bits), F(cdef_y_strengths),
        F(cdef_uv_strengths), F(loop_restoration_fields), F(wm),
    };
}

std::vector<Field> fieldsSliceParameterAV1()
{
    using S = VASliceParameterBufferAV1;
    return {
        F(slice_data_size), F(slice_data_offset), F(slice_data_flag), F(tile_row), F(tile_column),
        F(tg_start), F(tg_end), F(anchor_frame_idx), F(tile_idx_in_tile_list),
    };
}
#pragma GCC diagnostic pop
#undef F

// Views an element's bytes as the VA structure T. The element must hold at least sizeof(T) bytes:
// normalise() cuts elements to the size given in the codec's layouts, so the type a hook asks for
// has to be the one its layout was sized with.
template <class T> T& at(uint8_t* p)
{
    return *reinterpret_cast<T*>(p);
}

// Ours hand slice data over from the start code; ffmpeg after it.
bool stripStartCode(std::vector<uint8_t>& data, uint32_t& size)
{
    // Only the three-byte form 00 00 01 matches. Data that is shorter, or empty because the
    // slice's range did not fit its buffer, returns false, and the caller then leaves its offsets
    // alone too.
    if (data.size() < 3 || data[0] || data[1] || data[2] != 1)
        return false;
    // The data and its size shrink together: 00 00 01 65 ... with size 100 becomes 65 ... with
    // size 97. The size is a compared field, so leaving it would report a difference in every
    // stripped slice.
    data.erase(data.begin(), data.begin() + 3);
    size -= 3;
    return true;
}

// An unused H.264 entry, whatever else the filler left in it.
void clearIfInvalid(VAPictureH264& p)
{
    // Either sign alone makes an entry unused. The rest is zeroed because entries are later sorted
    // and compared as raw bytes, where a leftover frame number or POC would count as a difference.
    if ((p.flags & VA_PICTURE_H264_INVALID) || p.picture_id == VA_INVALID_SURFACE) {
        p = {};
        p.picture_id = VA_INVALID_SURFACE;
        p.flags = VA_PICTURE_H264_INVALID;
    }
}

// ffmpeg's POCs carry 65536.
void mapH264(VAPictureH264& p, bool ours, const Codec::Ref& ref)
{
    // Unused entries leave before the POC step. Otherwise ffmpeg's zeroed ones would turn into
    // -65536 while ours stayed 0.
    clearIfInvalid(p);
    if (p.picture_id == VA_INVALID_SURFACE)
        return;
    // ref() gives the decode index of the picture that last wrote the surface before the current
    // one, so a surface that is reused later still resolves to the right picture.
    p.picture_id = ref(p.picture_id);
    if (!ours) {
        p.TopFieldOrderCnt -= 65536;
        p.BottomFieldOrderCnt -= 65536;
    }
}

// The weight table as the driver reads it: only explicit weighting (P with weighted_pred_flag,
// B with weighted_bipred_idc 1) reads it, and only the active entries. A list's flag says whether
// any entry differs from the default (ffmpeg's reading; ours passes the stream's flag).
void normaliseWeights(VASliceParameterBufferH264& s, const VAPictureParameterBufferH264& p)
{
    // H.264 slice types 5 to 9 repeat 0 to 4 with the promise that the picture's other slices have
    // the same type. Type 6 gives 1, a B slice; 5 gives 0, a P slice. Type 3 is SP, which is
    // weighted like P.
    const unsigned type = s.slice_type % 5;
    const bool b = type == 1, p_ = type == 0 || type == 3;
    const bool explicitWeights =
        (p_ && p.pic_fields.bits.weighted_pred_flag) || (b && p.pic_fields.bits.weighted_bipred_idc == 1);
    // The stored counts are less one, so num_ref_idx_l0_active_minus1 of 2 keeps entries 0 to 2. A
    // P slice has no list 1, and its count of 0 clears that whole list below.
    const unsigned active[2] = {p_ || b ? s.num_ref_idx_l0_active_minus1 + 1u : 0u,
                                b ? s.num_ref_idx_l1_active_minus1 + 1u : 0u};
    if (!explicitWeights) {
        s.luma_log2_weight_denom = s.chroma_log2_weight_denom = 0;
        s.luma_weight_l0_flag = s.chroma_weight_l0_flag = s.luma_weight_l1_flag = s.chroma_weight_l1_flag = 0;
        memset(s.luma_weight_l0, 0, sizeof s.luma_weight_l0);
        memset(s.luma_offset_l0, 0, sizeof s.luma_offset_l0);
        memset(s.chroma_weight_l0, 0, sizeof s.chroma_weight_l0);
        memset(s.chroma_offset_l0, 0, sizeof s.chroma_offset_l0);
        memset(s.luma_weight_l1, 0, sizeof s.luma_weight_l1);
        memset(s.luma_offset_l1, 0, sizeof s.luma_offset_l1);
        memset(s.chroma_weight_l1, 0, sizeof s.chroma_weight_l1);
        memset(s.chroma_offset_l1, 0, sizeof s.chroma_offset_l1);
        return;
    }
    // One list's view into the slice structure. The references and pointers reach the original
    // members, so writing through them changes the slice itself and lets one loop serve both
    // lists.
    struct List {
        uint8_t& lumaFlag;
        int16_t* luma;
        int16_t* lumaOffset;
        uint8_t& chromaFlag;
        int16_t (*chroma)[2];
        int16_t (*chromaOffset)[2];
    };
    List lists[2] = {{s.luma_weight_l0_flag, s.luma_weight_l0, s.luma_offset_l0, s.chroma_weight_l0_flag,
                      s.chroma_weight_l0, s.chroma_offset_l0},
                     {s.luma_weight_l1_flag, s.luma_weight_l1, s.luma_offset_l1, s.chroma_weight_l1_flag,
                      s.chroma_weight_l1, s.chroma_offset_l1}};
    // A weight of 1 << denominator multiplies by one: with a luma denominator of 5 the default is
    // 32, and an entry of weight 32 and offset 0 changes nothing.
    const int lumaDefault = 1 << s.luma_log2_weight_denom, chromaDefault = 1 << s.chroma_log2_weight_denom;
    for (int l = 0; l < 2; ++l) {
        List& x = lists[l];
        bool luma = false, chroma = false;
        for (unsigned i = 0; i < 32; ++i) {
            // Clearing past the active count also keeps stale entries from raising the list's
            // flag, as the loop goes on before the test below.
            if (i >= active[l]) {
                x.luma[i] = x.lumaOffset[i] = 0;
                x.chroma[i][0] = x.chroma[i][1] = x.chromaOffset[i][0] = x.chromaOffset[i][1] = 0;
                continue;
            }
            luma |= x.luma[i] != lumaDefault || x.lumaOffset[i] != 0;
            for (int c = 0; c < 2; ++c)
                chroma |= x.chroma[i][c] != chromaDefault || x.chromaOffset[i][c] != 0;
        }
        // Overwrites the flag on both sides with the same derived meaning. Denominator 5 with
        // active weights 32, 32, 30 sets it; 32, 32, 32 with zero offsets clears it, even where
        // the stream had sent the table explicitly.
        x.lumaFlag = luma;
        x.chromaFlag = chroma;
    }
}

// Builds the H.264 rules. normalise() runs the slice hook while it walks a picture's buffers and
// the picture hook after that, so slices see the picture parameters as submitted. Both hooks
// resolve surfaces through the same map, which does not hold the current picture yet.
Codec h264()
{
    Codec c;
    // The sizes are used to cut a buffer into its elements, so several slices submitted in one
    // parameter buffer come apart here. A buffer type without a layout is still compared, but as
    // plain bytes without field names.
    c.layouts = {{VAPictureParameterBufferType, sizeof(VAPictureParameterBufferH264), fieldsPictureParameterH264()},
                 {VASliceParameterBufferType, sizeof(VASliceParameterBufferH264), fieldsSliceParameterH264()},
                 {VAIQMatrixBufferType, sizeof(VAIQMatrixBufferH264), fieldsIQMatrixH264()}};
    c.pictureSurfaces = [](uint8_t* params, bool ours, const Codec::Ref& ref, std::vector<uint32_t>&) {
        auto& p = at<VAPictureParameterBufferH264>(params);
        // The target gets a constant because this picture is not registered as its writer yet:
        // ref() would give the surface's previous picture, or the unknown marker, depending on how
        // each side recycles surfaces.
        mapH264(p.CurrPic, ours, [](uint32_t) { return 0u; }); // the target
        // ffmpeg marks every current picture a short-term reference; ours only a reference one
        // (as reference_pic_flag says of both).
        if (!p.pic_fields.bits.reference_pic_flag)
            p.CurrPic.flags &= ~uint32_t(VA_PICTURE_H264_SHORT_TERM_REFERENCE);
        // Mapping has to come before sorting. Raw surface ids would order the set by each side's
        // own allocation. The memcmp order is not numeric on a little-endian machine (index 256
        // sorts before index 1), but it is the same on both sides, which is all that is needed.
        for (VAPictureH264& r : p.ReferenceFrames)
            mapH264(r, ours, ref);
        // A set: the order of the entries carries nothing.
        std::sort(std::begin(p.ReferenceFrames), std::end(p.ReferenceFrames),
                  [](const VAPictureH264& a, const VAPictureH264& b) { return memcmp(&a, &b, sizeof a) < 0; });
    };
    c.slice = [](uint8_t* slice, std::vector<uint8_t>& data, bool ours, const uint8_t* pictureParams,
                 const Codec::Ref& ref) {
        auto& s = at<VASliceParameterBufferH264>(slice);
        // The bit offset counts from the start of the slice data, so removing three bytes moves it
        // by 24. It is changed only when a start code was really removed.
        if (ours && stripStartCode(data, s.slice_data_size))
            s.slice_data_bit_offset -= 24;
        // The lists are mapped but not sorted: a position in them is the reference index that
        // macroblocks use, so a different order is a real difference.
        for (VAPictureH264& r : s.RefPicList0)
            mapH264(r, ours, ref);
        for (VAPictureH264& r : s.RefPicList1)
            mapH264(r, ours, ref);
        if (pictureParams)
            normaliseWeights(s, *reinterpret_cast<const VAPictureParameterBufferH264*>(pictureParams));
    };
    return c;
}

// Builds the HEVC rules. The two hooks depend on each other: the picture hook sorts the references
// by POC, and the slice hook renumbers list entries to match that order. Changing the sort key in
// one without the other would make the lists point at the wrong references.
Codec hevc()
{
    Codec c;
    c.layouts = {{VAPictureParameterBufferType, sizeof(VAPictureParameterBufferHEVC), fieldsPictureParameterHEVC()},
                 {VASliceParameterBufferType, sizeof(VASliceParameterBufferHEVC), fieldsSliceParameterHEVC()},
                 {VAIQMatrixBufferType, sizeof(VAIQMatrixBufferHEVC), fieldsIQMatrixHEVC()}};
    c.pictureSurfaces = [](uint8_t* params, bool, const Codec::Ref& ref, std::vector<uint32_t>&) {
        auto& p = at<VAPictureParameterBufferHEVC>(params);
        // Only the surface id is neutralised. The POC and the flags of the current picture are
        // still compared, and unlike H.264 the POCs need no correction.
        p.CurrPic.picture_id = 0;
        // Read only with PCM on (ffmpeg passes the unset values less one).
        if (!p.pic_fields.bits.pcm_enabled_flag) {
            p.pcm_sample_bit_depth_luma_minus1 = p.pcm_sample_bit_depth_chroma_minus1 = 0;
            p.log2_min_pcm_luma_coding_block_size_minus3 = p.log2_diff_max_min_pcm_luma_coding_block_size = 0;
        }
        for (VAPictureHEVC& r : p.ReferenceFrames) {
            // Unused entries are reset to one form, so that leftover POCs or ids in them do not
            // show up in the raw comparison of the array.
            if ((r.flags & VA_PICTURE_HEVC_INVALID) || r.picture_id == VA_INVALID_SURFACE) {
                r = {};
                r.picture_id = VA_INVALID_SURFACE;
                r.flags = VA_PICTURE_HEVC_INVALID;
            } else {
                r.picture_id = ref(r.picture_id);
            }
        }
        // A set, in POC order, unused entries last (slices name entries by their rank).
        std::stable_sort(std::begin(p.ReferenceFrames), std::end(p.ReferenceFrames),
                         [](const VAPictureHEVC& a, const VAPictureHEVC& b) {
                             const bool ia = a.flags & VA_PICTURE_HEVC_INVALID, ib = b.flags & VA_PICTURE_HEVC_INVALID;
                             // A used entry goes before an unused one, and two unused ones count
                             // as equal, which keeps this a valid ordering. References with POCs
                             // 8, 0, 4 and an unused entry come out as 0, 4, 8, unused.
                             return ia != ib ? ib : !ia && a.pic_order_cnt < b.pic_order_cnt;
                         });
    };
    c.slice = [](uint8_t* slice, std::vector<uint8_t>& data, bool ours, const uint8_t* pictureParams,
                 const Codec::Ref&) {
        auto& s = at<VASliceParameterBufferHEVC>(slice);
        // The HEVC offset is in bytes where the H.264 one is in bits, hence 3 here and 24 there.
        if (ours && stripStartCode(data, s.slice_data_size))
            s.slice_data_byte_offset -= 3;
        // Entries past the active counts, and the collocated picture where no temporal motion
        // vectors are used, are not read.
        const unsigned type = s.LongSliceFlags.fields.slice_type; // 0 B, 1 P, 2 I
        const unsigned active[2] = {type == 2 ? 0u : s.num_ref_idx_l0_active_minus1 + 1u,
                                    type == 0 ? s.num_ref_idx_l1_active_minus1 + 1u : 0u};
        for (int l = 0; l < 2; ++l) {
            // 0xFF is also what the renumbering below skips, being past the 15 entries of
            // ReferenceFrames, so these entries stay as they are.
            for (unsigned i = active[l]; i < 15; ++i)
                s.RefPicList[l][i] = 0xFF;
        }
        // The flag is a bit of LongSliceFlags, which is compared as one word, so it has to be
        // cleared along with the index.
        if (type == 2 || !s.LongSliceFlags.fields.slice_temporal_mvp_enabled_flag) {
            s.collocated_ref_idx = 0;
            s.LongSliceFlags.fields.collocated_from_l0_flag = 0;
        }
        if (!pictureParams)
            return;
        // An index into the picture's references becomes the rank of that reference's POC.
        const auto& p = *reinterpret_cast<const VAPictureParameterBufferHEVC*>(pictureParams);
        // These ReferenceFrames are still in the submitted order, because normalise() calls the
        // picture hook, which sorts them, only after the slices. Were that turned round, the
        // indices would be looked up in an array that had already moved.
        for (auto& list : s.RefPicList) {
            for (uint8_t& i : list) {
                if (i >= 15 || (p.ReferenceFrames[i].flags & VA_PICTURE_HEVC_INVALID))
                    continue;
                // The rank is the number of used references with a smaller POC, which is the
                // entry's place after sorting. With POCs 8, 0, 4, index 0 becomes 2, index 1
                // becomes 0 and index 2 becomes 1.
                uint8_t rank = 0;
                for (const VAPictureHEVC& r : p.ReferenceFrames) {
                    if (!(r.flags & VA_PICTURE_HEVC_INVALID) && r.picture_id != VA_INVALID_SURFACE &&
                        r.pic_order_cnt < p.ReferenceFrames[i].pic_order_cnt)
                        ++rank;
                }
                i = rank;
            }
        }
    };
    return c;
}

// Builds the MPEG-2 rules. There is no slice hook, so slice parameters and data are compared as
// submitted, apart from the data offset that normalise() sets to 0.
Codec mpeg2()
{
    Codec c;
    c.layouts = {{VAPictureParameterBufferType, sizeof(VAPictureParameterBufferMPEG2), fieldsPictureParameterMPEG2()},
                 {VASliceParameterBufferType, sizeof(VASliceParameterBufferMPEG2), fieldsSliceParameterMPEG2()},
                 {VAIQMatrixBufferType, sizeof(VAIQMatrixBufferMPEG2), fieldsIQMatrixMPEG2()}};
    c.pictureSurfaces = [](uint8_t* params, bool, const Codec::Ref& ref, std::vector<uint32_t>&) {
        auto& p = at<VAPictureParameterBufferMPEG2>(params);
        // ref() passes VA_INVALID_SURFACE through unchanged, so a picture without a forward or
        // backward reference compares equal on both sides.
        p.forward_reference_picture = ref(p.forward_reference_picture);
        p.backward_reference_picture = ref(p.backward_reference_picture);
    };
    c.other = [](uint32_t type, uint8_t* params, const uint8_t*) {
        if (type != VAIQMatrixBufferType)
            return;
        // A chroma matrix equal to the luma one is the luma one not loaded again (ffmpeg loads
        // copies).
        auto& m = at<VAIQMatrixBufferMPEG2>(params);
        // The load flag is tested first, so a matrix that is not loaded is left alone. A chroma
        // matrix that differs from the luma one in any byte stays loaded and is compared in full.
        if (m.load_chroma_intra_quantiser_matrix &&
            !memcmp(m.chroma_intra_quantiser_matrix, m.intra_quantiser_matrix, 64)) {
            m.load_chroma_intra_quantiser_matrix = 0;
            memset(m.chroma_intra_quantiser_matrix, 0, 64);
        }
        if (m.load_chroma_non_intra_quantiser_matrix &&
            !memcmp(m.chroma_non_intra_quantiser_matrix, m.non_intra_quantiser_matrix, 64)) {
            m.load_chroma_non_intra_quantiser_matrix = 0;
            memset(m.chroma_non_intra_quantiser_matrix, 0, 64);
        }
    };
    return c;
}

// Builds the Motion JPEG rules. No surface is mapped, as each picture stands alone. The component
// numbers appear both in the picture and in the scan, and the two hooks shift them alike so that
// they go on matching.
Codec mjpeg()
{
    Codec c;
    c.layouts = {
        {VAPictureParameterBufferType, sizeof(VAPictureParameterBufferJPEGBaseline),
         fieldsPictureParameterJPEGBaseline()},
        {VASliceParameterBufferType, sizeof(VASliceParameterBufferJPEGBaseline), fieldsSliceParameterJPEGBaseline()},
        {VAIQMatrixBufferType, sizeof(VAIQMatrixBufferJPEGBaseline), fieldsIQMatrixJPEGBaseline()},
        {VAHuffmanTableBufferType, sizeof(VAHuffmanTableBufferJPEGBaseline), fieldsHuffmanTableJPEGBaseline()}};
    // ffmpeg names components by their identifier less one, ours by the identifier.
    c.pictureSurfaces = [](uint8_t* params, bool ours, const Codec::Ref&, std::vector<uint32_t>&) {
        auto& p = at<VAPictureParameterBufferJPEGBaseline>(params);
        // Only ffmpeg's side is shifted: its 0, 1, 2 become 1, 2, 3. The bound of 255 is the size
        // of the components array, in case the submitted count is larger.
        for (unsigned i = 0; i < p.num_components && i < 255 && !ours; ++i)
            ++p.components[i].component_id;
    };
    c.slice = [](uint8_t* slice, std::vector<uint8_t>& data, bool ours, const uint8_t*, const Codec::Ref&) {
        auto& s = at<VASliceParameterBufferJPEGBaseline>(slice);
        for (unsigned i = 0; i < s.num_components && i < 4 && !ours; ++i)
            ++s.components[i].component_selector;
        // ffmpeg's scan data runs on over the end-of-image marker.
        if (data.size() >= 2 && data[data.size() - 2] == 0xFF && data.back() == 0xD9) {
            data.resize(data.size() - 2);
            s.slice_data_size -= 2;
        }
    };
    // Tables no component names are not read (ffmpeg loads all four).
    c.other = [](uint32_t type, uint8_t* params, const uint8_t* pictureParams) {
        // Handled before the check for picture parameters, since a Huffman table carries its own
        // counts and needs nothing from the picture.
        if (type == VAHuffmanTableBufferType) {
            // Values past the codes' count are not read (ffmpeg leaves what was there).
            auto& h = at<VAHuffmanTableBufferJPEGBaseline>(params);
            for (auto& t : h.huffman_table) {
                unsigned dc = 0, ac = 0;
                for (int i = 0; i < 16; ++i) {
                    dc += t.num_dc_codes[i];
                    ac += t.num_ac_codes[i];
                }
                // The sixteen counts give the number of codes per length, and their sum is the
                // number of values in use. If the DC counts add up to 10, dc_values[10] and
                // dc_values[11] are zeroed; a full table of 12 is left untouched.
                for (unsigned i = dc; i < sizeof t.dc_values; ++i)
                    t.dc_values[i] = 0;
                for (unsigned i = ac; i < sizeof t.ac_values; ++i)
                    t.ac_values[i] = 0;
                memset(t.pad, 0, sizeof t.pad);
            }
            return;
        }
        if (type != VAIQMatrixBufferType || !pictureParams)
            return;
        const auto& p = *reinterpret_cast<const VAPictureParameterBufferJPEGBaseline*>(pictureParams);
        auto& m = at<VAIQMatrixBufferJPEGBaseline>(params);
        // With components selecting tables 0, 1 and 1, tables 2 and 3 lose both flag and contents.
        // Tables in use keep theirs, so a missing or wrong one still shows.
        for (unsigned t = 0; t < 4; ++t) {
            bool used = false;
            for (unsigned i = 0; i < p.num_components && i < 255; ++i)
                used |= p.components[i].quantiser_table_selector == t;
            if (!used) {
                m.load_quantiser_table[t] = 0;
                memset(m.quantiser_table[t], 0, 64);
            }
        }
    };
    return c;
}

// Builds the AV1 rules. No slice hook is needed for the different grouping of tiles: normalise()
// makes one entry of each tile's parameters and cuts out its data, whether the tiles share a
// buffer or not.
Codec av1()
{
    Codec c;
    c.layouts = {{VAPictureParameterBufferType, sizeof(VADecPictureParameterBufferAV1), fieldsDecPictureParameterAV1()},
                 {VASliceParameterBufferType, sizeof(VASliceParameterBufferAV1), fieldsSliceParameterAV1()}};
    c.pictureSurfaces = [](uint8_t* params, bool, const Codec::Ref& ref, std::vector<uint32_t>& written) {
        auto& p = at<VADecPictureParameterBufferAV1>(params);
        // Intra frames have no motion vectors: ours passes the inferred 1, ffmpeg the unread 0.
        if (p.pic_info_fields.bits.frame_type == 0 || p.pic_info_fields.bits.frame_type == 2)
            p.pic_info_fields.bits.force_integer_mv = 0;
        // Both surfaces are registered as written by this picture, since with film grain the
        // reconstructed frame and the displayed one are different surfaces and later pictures
        // refer to the former. They must be read here, before the next line overwrites them with
        // 0.
        written.push_back(p.current_frame);
        written.push_back(p.current_display_picture);
        p.current_frame = p.current_display_picture = 0;
        // Mapped in place and left unsorted, because the slots are addressed by number through
        // ref_frame_idx.
        for (VASurfaceID& s : p.ref_frame_map)
            s = ref(s);
        p.anchor_frames_list = nullptr; // an address
    };
    return c;
}

// One clip and the rules to compare it by. `encode` and `source` are handed to makeClip, and
// `codec` is a function that builds the rules when the test runs; its address also tells
// byDesign() which codec it is.
struct OracleCase {
    const char* name;
    const char* file;
    const char* encode;
    const char* source;
    int frames;
    const char* decoder; // ffmpeg's -c:v, or empty
    Codec (*codec)();
};

// Fields ffmpeg and we fill differently by design (the README lists them with the rest).
std::set<std::string> byDesign(const OracleCase& c)
{
    // Matching is by field name across all of the codec's layouts, so a name given here is skipped
    // in each structure that has such a field.
    if (c.codec == av1)
        return {"tg_start", "tg_end"}; // deprecated in libva 2.17: ours leaves them 0
    return {};
}

// GoogleTest finds this through the argument's namespace, so it has to stay beside OracleCase.
// Without it, failures would show the parameter as a dump of bytes.
void PrintTo(const OracleCase& c, std::ostream* os)
{
    *os << c.name;
}

class VAOracleTest : public ::testing::TestWithParam<OracleCase> {};

// Runs both decoders over the same file and expects no difference left. Pictures are paired by
// position, so the two sides must submit them in the same order: one picture too many or too few
// shifts all pairs after it, and reports follow for those as well.
TEST_P(VAOracleTest, OurBuffersEqualFFmpegsFieldByField)
{
    const OracleCase& c = GetParam();
    const std::string clip = makeClip(c.file, c.encode, c.frames, c.source);
    ASSERT_FALSE(clip.empty());
    const auto theirs = ffmpegOnCapture(clip, c.decoder);
    ASSERT_FALSE(theirs.empty()) << "ffmpeg recorded nothing on " QOV_VA_CAPTURE_SO;

    // The rig supplies the factory the decoder is made with, and being declared first it is
    // destroyed last.
    VARig rig;
    PlayedVA played = playOnVA(rig.factory, clip);
    ASSERT_NE(played.decoder, nullptr);
    const auto ours = asCaptured(decodes(rig.va, *played.decoder));

    const Codec codec = c.codec();
    // Each side is normalised with a surface map of its own, so the surface numbers of the two
    // runs need not agree. Only the flag tells the hooks whose form they are looking at.
    const auto diffs = compare(codec, normalise(codec, theirs, false), normalise(codec, ours, true), byDesign(c));
    // One systematic mistake can differ in every slice, so the text stops at 30 entries while the
    // message still gives the full count.
    std::string shown;
    for (size_t i = 0; i < diffs.size() && i < 30; ++i)
        shown += "\n  " + diffs[i];
    EXPECT_TRUE(diffs.empty()) << diffs.size() << " differences:" << shown;
}

// The comparison is not blind: one changed field of one slice, and a record cut short.
TEST(VAOracleTest, OneChangedFieldIsNamedAndACutRecordKeepsItsWholePictures)
{
    const std::string clip = makeClip("oracle-h264-small.mp4", "-c:v libx264 -preset veryfast -bf 0", 4);
    ASSERT_FALSE(clip.empty());
    auto theirs = ffmpegOnCapture(clip);
    ASSERT_EQ(theirs.size(), 4u);
    // A separate copy, so the untouched record stays available as the reference. Only the first
    // slice buffer of picture 2 is altered, and in it the first slice.
    auto changed = theirs;
    for (auto& b : changed[2].buffers) {
        if (b.type == VASliceParameterBufferType) {
            reinterpret_cast<VASliceParameterBufferH264*>(b.data.data())->slice_qp_delta += 1;
            break;
        }
    }
    const Codec codec = h264();
    // Comparing the record with itself shows that normalising brings in no differences of its own,
    // so the single one found next comes from the changed field.
    EXPECT_TRUE(compare(codec, normalise(codec, theirs, false), normalise(codec, theirs, false)).empty());
    const auto diffs = compare(codec, normalise(codec, theirs, false), normalise(codec, changed, false));
    ASSERT_EQ(diffs.size(), 1u);
    // rfind with position 0 tests for a prefix. The colon follows the name directly because the
    // field is one byte long: the differing byte is the first, and no \"from byte\" part is added.
    EXPECT_EQ(diffs[0].rfind("picture 2 slice 0 slice_qp_delta:", 0), 0u) << diffs[0];

    // The record of a run that ended inside its last picture.
    const std::string record = clip + ".va-capture";
    // This is the file ffmpegOnCapture() wrote beside the clip. Its pictures are already in
    // memory, so it can be damaged freely from here on.
    const auto size = std::filesystem::file_size(record);
    std::filesystem::resize_file(record, size - 10);
    bool ok = false;
    // Losing 10 bytes costs only the last of the four pictures. `ok` stays true, as a record that
    // ends early still counts as a record.
    EXPECT_EQ(svg::testing::readVACapture(record, &ok).size(), 3u);
    EXPECT_TRUE(ok);
    // The temporary stream is closed at the end of the statement, so the text is on disk before it
    // is read back. Here `ok` is what tells a file that is no record from one without pictures.
    std::ofstream(record, std::ios::binary | std::ios::trunc) << "not a record";
    EXPECT_TRUE(svg::testing::readVACapture(record, &ok).empty());
    EXPECT_FALSE(ok);
}

const char* const kSmall = "testsrc2=s=96x64:r=25";
const char* const kInterlaced = "testsrc2=s=720x576:r=25";

// Each case writes its own clip file, and the capture record and log take their names from it, so
// cases do not overwrite one another. The last argument turns the case name into the test name,
// which GoogleTest requires to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    VAOracle, VAOracleTest,
    ::testing::Values(
        OracleCase{"H264BFramesWeightedP", "oracle-h264-b.mp4",
                   "-c:v libx264 -preset veryfast -bf 2 -weightp 2 -g 12 -x264-params slices=2", kSmall, 12, "", h264},
        OracleCase{"H264Interlaced", "oracle-h264-i.mp4",
                   "-c:v libx264 -preset veryfast -bf 2 -flags +ildct+ilme -x264-params tff=1", kInterlaced, 6, "",
                   h264},
        OracleCase{"HEVCScalingLists", "oracle-hevc.mp4",
                   "-c:v libx265 -preset veryfast -x265-params log-level=none:bframes=2:keyint=8:scaling-list=default",
                   kSmall, 12, "", hevc},
        OracleCase{"HEVCSlices", "oracle-hevc-slices.mp4",
                   "-c:v libx265 -preset veryfast -x265-params log-level=none:bframes=2:keyint=8:ctu=16:slices=2",
                   "testsrc2=s=128x128:r=25", 8, "", hevc},
        OracleCase{"MPEG2", "oracle-mpeg2.m2v", "-c:v mpeg2video -bf 2 -g 6", kSmall, 12, "", mpeg2},
        OracleCase{"MPEG2Interlaced", "oracle-mpeg2-i.m2v", "-c:v mpeg2video -bf 2 -g 6 -flags +ilme+ildct -top 1",
                   kInterlaced, 6, "", mpeg2},
        OracleCase{"MJPEG420", "oracle-mjpeg-420.avi", "-c:v mjpeg -pix_fmt yuvj420p -q:v 5", kSmall, 4, "", mjpeg},
        OracleCase{"MJPEG422", "oracle-mjpeg-422.avi", "-c:v mjpeg -pix_fmt yuvj422p -q:v 5", kSmall, 4, "", mjpeg},
        OracleCase{"AV1TilesFilmGrain", "oracle-av1.mkv",
                   "-c:v libaom-av1 -cpu-used 8 -tiles 2x2 -denoise-noise-level 10 -g 4", "testsrc2=s=512x256:r=25",
                   6, "av1", av1}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

} // namespace
