// HEVC parameter sets: VPS, SPS (with VUI, scaling lists, short-term reference picture sets and
// the range-extension flags) and PPS (tiles, range extension), decoded into plain value records
// that the slice-header reader, the stream description, the reference model and the hardware
// decoder read. Readers are stateless functions over one escaped NAL unit; a set that breaks a
// check gives 0 and is discarded. Nothing throws (except memory exhaustion) or logs.
#pragma once

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/HEVCProfileTierLevel.h"

#include <cstdint>
#include <map>
#include <vector>

namespace svg {

struct hevc_profile_tier_level {
    hevc_layer_profile_tier_level general;
    // Present flags of the sub-layers (profile of sub-layer i in bit 15 - 2i, level in 14 - 2i).
    uint32_t sub_layer_flags = 0;
    hevc_layer_profile_tier_level sub_layers[6];

    void parse(H264BitBuffer& buf, bool profilePresentFlag, unsigned maxNumSubLayersMinus1);
};

struct hevc_scaling_list {
    static const uint8_t DefaultScalingList0[16];
    static const uint8_t DefaultScalingList1[64];
    static const uint8_t DefaultScalingList2[64];
    static const uint8_t DefaultDCCoefList[6];

    uint8_t dc_coef[2][6] = {}; // 16x16 (0) and 32x32 (1) by matrixId
    uint8_t lists[4][6][64] = {}; // ScalingList[sizeId][matrixId][i], coded (diagonal) order

    // scaling_list_data(); false when a prediction names no earlier list.
    bool parse(H264BitBuffer& buf);
};

struct hevc_short_term_ref_pic_set {
    static constexpr unsigned kMaxPics = 16;

    hevc_short_term_ref_pic_set() { reset(); }
    void reset();
    // st_ref_pic_set(stRpsIdx): `sets` holds the sets already parsed for the SPS; a slice header
    // passes stRpsIdx = num_short_term_ref_pic_sets. `numDeltaPocsOfRefRpsIdx` (if not null) gets
    // the size of the set it is predicted from (0 without prediction). False when invalid.
    bool parse(H264BitBuffer& buf, unsigned stRpsIdx, const hevc_short_term_ref_pic_set* sets,
               unsigned num_short_term_ref_pic_sets, unsigned* numDeltaPocsOfRefRpsIdx);

    int32_t NumNegativePics, NumPositivePics;
    uint8_t UsedByCurrPicS0[kMaxPics];
    int32_t DeltaPocS0[kMaxPics];
    uint8_t UsedByCurrPicS1[kMaxPics];
    int32_t DeltaPocS1[kMaxPics];
};

struct hevc_video_parameter_set {
    uint32_t vps_base_layer_internal_flag = 0, vps_base_layer_available_flag = 0, vps_max_layers_minus1 = 0,
             vps_max_sub_layers_minus1 = 0, vps_temporal_id_nesting_flag = 0;
    hevc_profile_tier_level profile_tier_level;
    uint32_t vps_sub_layer_ordering_info_present_flag = 0;
    uint32_t vps_max_dec_pic_buffering_minus1[7] = {}, vps_max_num_reorder_pics[7] = {},
             vps_max_latency_increase_plus1[7] = {};
    uint32_t vps_max_layer_id = 0, vps_num_layer_sets_minus1 = 0;
    std::vector<uint64_t> layer_id_included_flags;
    uint32_t vps_timing_info_present_flag = 0;
    uint32_t vps_num_units_in_tick = 0, vps_time_scale = 0, vps_poc_proportional_to_timing_flag = 0,
             vps_num_ticks_poc_diff_one_minus1 = 0;
};

struct hevc_vui {
    uint32_t sar_width = 0, sar_height = 0;
    uint32_t overscan_info_present_flag = 0, overscan_appropriate_flag = 0;
    uint32_t video_signal_type_present_flag = 0, video_format = 0, video_full_range_flag = 0,
             colour_description_present_flag = 0, colour_primaries = 0, transfer_characteristics = 0,
             matrix_coeffs = 0;
    uint32_t chroma_loc_info_present_flag = 0, chroma_sample_loc_type_top_field = 0,
             chroma_sample_loc_type_bottom_field = 0;
    uint32_t neutral_chroma_indication_flag = 0, field_seq_flag = 0, frame_field_info_present_flag = 0;
    uint32_t default_display_window_flag = 0, def_disp_win_left_offset = 0, def_disp_win_right_offset = 0,
             def_disp_win_top_offset = 0, def_disp_win_bottom_offset = 0;
    uint32_t vui_timing_info_present_flag = 0;
    uint32_t vui_num_units_in_tick = 0, vui_time_scale = 0, vui_poc_proportional_to_timing_flag = 0,
             vui_num_ticks_poc_diff_one_minus1 = 0;
    uint32_t bitstream_restriction_flag = 0, tiles_fixed_structure_flag = 0,
             motion_vectors_over_pic_boundaries_flag = 0, restricted_ref_pic_lists_flag = 0,
             min_spatial_segmentation_idc = 0, max_bytes_per_pic_denom = 0, max_bits_per_min_cu_denom = 0,
             log2_max_mv_length_horizontal = 0, log2_max_mv_length_vertical = 0;

    void parse(H264BitBuffer& buf, unsigned sps_max_sub_layers_minus1);
};

struct hevc_sequence_parameter_set {
    // Bits of sps_range_extension_flags.
    static constexpr uint32_t kHighPrecisionOffsets = 0x04;

    uint32_t nuh_layer_id = 0, temporal_id = 0;
    uint32_t cropped_width = 0, cropped_height = 0;
    uint32_t sps_video_parameter_set_id = 0, sps_max_sub_layers_minus1 = 0, sps_temporal_id_nesting_flag = 0;
    hevc_profile_tier_level profile_tier_level;
    uint32_t chroma_format_idc = 0, separate_colour_plane_flag = 0;
    uint32_t pic_width_in_luma_samples = 0, pic_height_in_luma_samples = 0;
    uint32_t conformance_window_flag = 0, conf_win_left_offset = 0, conf_win_right_offset = 0,
             conf_win_top_offset = 0, conf_win_bottom_offset = 0;
    uint32_t bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0, log2_max_pic_order_cnt_lsb_minus4 = 0;
    uint32_t sps_sub_layer_ordering_info_present_flag = 0;
    uint32_t sps_max_dec_pic_buffering_minus1[7] = {}, sps_max_num_reorder_pics[7] = {},
             sps_max_latency_increase_plus1[7] = {};
    uint32_t log2_min_luma_coding_block_size_minus3 = 0, log2_diff_max_min_luma_coding_block_size = 0,
             log2_min_luma_transform_block_size_minus2 = 0, log2_diff_max_min_luma_transform_block_size = 0;
    uint32_t slice_segment_address_bits = 0;
    uint32_t max_transform_hierarchy_depth_inter = 0, max_transform_hierarchy_depth_intra = 0;
    uint32_t scaling_list_enabled_flag = 0, sps_scaling_list_data_present_flag = 0;
    hevc_scaling_list scaling_list;
    uint32_t amp_enabled_flag = 0, sample_adaptive_offset_enabled_flag = 0, pcm_enabled_flag = 0;
    uint32_t pcm_sample_bit_depth_luma_minus1 = 0, pcm_sample_bit_depth_chroma_minus1 = 0,
             log2_min_pcm_luma_coding_block_size_minus3 = 0, log2_diff_max_min_pcm_luma_coding_block_size = 0,
             pcm_loop_filter_disabled_flag = 0;
    uint32_t num_short_term_ref_pic_sets = 0;
    uint32_t short_term_ref_pic_set_idx_bits = 0;
    std::vector<hevc_short_term_ref_pic_set> st_ref_pic_sets;
    uint32_t long_term_ref_pics_present_flag = 0, num_long_term_ref_pics_sps = 0;
    uint32_t lt_idx_sps_bits = 0;
    uint32_t lt_ref_pic_poc_lsb_sps[32] = {};
    uint8_t used_by_curr_pic_lt_sps_flag[32] = {};
    uint32_t sps_temporal_mvp_enabled_flag = 0, strong_intra_smoothing_enabled_flag = 0,
             vui_parameters_present_flag = 0;
    hevc_vui vui;
    uint32_t sps_extension_present_flag = 0;
    uint32_t sps_extension_flags = 0;
    uint32_t sps_range_extension_flags = 0;

    // Derived sizes the slice reader and the decoder use.
    unsigned CtbLog2SizeY() const
    {
        return log2_min_luma_coding_block_size_minus3 + 3 + log2_diff_max_min_luma_coding_block_size;
    }
    unsigned PicWidthInCtbsY() const;
    unsigned PicHeightInCtbsY() const;
    unsigned ChromaArrayType() const { return separate_colour_plane_flag ? 0 : chroma_format_idc; }
};

struct hevc_picture_parameter_set;

struct hevc_pps_range_extension {
    uint32_t log2_max_transform_skip_block_size_minus2 = 0, cross_component_prediction_enabled_flag = 0,
             chroma_qp_offset_list_enabled_flag = 0, diff_cu_chroma_qp_offset_depth = 0,
             chroma_qp_offset_list_len_minus1 = 0;
    int32_t cb_qp_offset_list[6] = {}, cr_qp_offset_list[6] = {};
    uint32_t log2_sao_offset_scale_luma = 0, log2_sao_offset_scale_chroma = 0;

    bool parse(H264BitBuffer& buf, const hevc_sequence_parameter_set& sps, const hevc_picture_parameter_set& pps);
};

struct hevc_picture_parameter_set {
    static constexpr unsigned kMaxTileColumns = 19;
    static constexpr unsigned kMaxTileRows = 21;

    uint32_t nuh_layer_id = 0, temporal_id = 0;
    uint32_t pps_seq_parameter_set_id = 0, dependent_slice_segments_enabled_flag = 0, output_flag_present_flag = 0,
             num_extra_slice_header_bits = 0, sign_data_hiding_enabled_flag = 0, cabac_init_present_flag = 0,
             num_ref_idx_l0_default_active_minus1 = 0, num_ref_idx_l1_default_active_minus1 = 0;
    int32_t init_qp_minus26 = 0;
    uint32_t constrained_intra_pred_flag = 0, transform_skip_enabled_flag = 0, cu_qp_delta_enabled_flag = 0,
             diff_cu_qp_delta_depth = 0;
    int32_t pps_cb_qp_offset = 0, pps_cr_qp_offset = 0;
    uint32_t pps_slice_chroma_qp_offsets_present_flag = 0, weighted_pred_flag = 0, weighted_bipred_flag = 0,
             transquant_bypass_enabled_flag = 0, tiles_enabled_flag = 0, entropy_coding_sync_enabled_flag = 0;
    uint32_t num_tile_columns_minus1 = 0, num_tile_rows_minus1 = 0;
    uint32_t uniform_spacing_flag = 1;
    uint32_t column_width_minus1[kMaxTileColumns] = {}, row_height_minus1[kMaxTileRows] = {};
    uint32_t loop_filter_across_tiles_enabled_flag = 1;
    uint32_t pps_loop_filter_across_slices_enabled_flag = 0, deblocking_filter_control_present_flag = 0;
    uint32_t deblocking_filter_override_enabled_flag = 0, pps_deblocking_filter_disabled_flag = 0;
    int32_t pps_beta_offset_div2 = 0, pps_tc_offset_div2 = 0;
    uint32_t pps_scaling_list_data_present_flag = 0;
    // The PPS's own lists (named apart from the scaling_list accessor below).
    hevc_scaling_list pps_scaling_list;
    uint32_t lists_modification_present_flag = 0, log2_parallel_merge_level_minus2 = 0,
             slice_segment_header_extension_present_flag = 0, pps_extension_present_flag = 0;
    uint32_t pps_extension_flags = 0;
    hevc_pps_range_extension range_extension;

    // The 16 or 64 factors in force for pictures of this PPS, null when scaling is off.
    const uint8_t* scaling_list(const hevc_sequence_parameter_set& sps, unsigned sizeId, unsigned matrixId) const;
    // The six DC factors of sizeId 2 or 3, null otherwise or when scaling is off.
    const uint8_t* dc_coeff_list(const hevc_sequence_parameter_set& sps, unsigned sizeId) const;
};

using HEVCVpsMap = std::map<unsigned, hevc_video_parameter_set>;
using HEVCSpsMap = std::map<unsigned, hevc_sequence_parameter_set>;
using HEVCPpsMap = std::map<unsigned, hevc_picture_parameter_set>;

// One parameter-set NAL unit from its 00 00 01 prefix; `size` may run past the unit. Returns
// 5 + the RBSP bytes read (escaped), 0 when the set is invalid; the id goes to the out argument.
unsigned parse_hevc_video_parameter_set(const uint8_t* data, unsigned size, unsigned& vps_id,
                                        hevc_video_parameter_set& vps);
unsigned parse_hevc_sequence_parameter_set(const uint8_t* data, unsigned size, const HEVCVpsMap& vpsMap,
                                           unsigned& sps_id, hevc_sequence_parameter_set& sps);
unsigned parse_hevc_picture_parameter_set(const uint8_t* data, unsigned size, const HEVCSpsMap& spsMap,
                                          unsigned& pps_id, hevc_picture_parameter_set& pps);

} // namespace svg
