// H.264 sequence and picture parameter sets (with VUI and HRD) as the H.264 parser keeps them
// by id, the two parse functions that fill them from escaped NAL bytes, and the effective
// scaling lists. Plain trivially copyable values; the parse functions are stateless, never throw
// and never log; a result of 0 means the structure must not be used.
#pragma once

#include "device/svglib/bitstream/BitstreamLimits.h"

#include <cstdint>

namespace svg {

struct h264_hrd_parameters {
    uint32_t cpb_cnt_minus1 = 0;
    struct Schedule {
        uint32_t bit_rate = 0; // bits per second
        uint32_t cpb_size = 0; // bits
        uint32_t cbr_flag = 0;
    } sched[bitstream_limits::kMaxH264CpbCount];
    uint32_t initial_cpb_removal_delay_length_minus1 = 0;
    uint32_t cpb_removal_delay_length_minus1 = 0;
    uint32_t dpb_output_delay_length_minus1 = 0;
    uint32_t time_offset_length = 0;
};

struct h264_vui_parameters {
    uint32_t sar_width = 0, sar_height = 0;
    uint32_t video_signal_type_present_flag = 0, video_format = 0, video_full_range_flag = 0,
             colour_description_present_flag = 0;
    uint32_t colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
    uint32_t frame_ticks = 0; // one frame in 1/time_scale s
    uint32_t time_scale = 0;
    uint32_t nal_hrd_parameters_present_flag = 0;
    h264_hrd_parameters nal_hrd;
    uint32_t vcl_hrd_parameters_present_flag = 0;
    h264_hrd_parameters vcl_hrd;
    uint32_t low_delay_hrd_flag = 0;
    uint32_t pic_struct_present_flag = 0;
    uint32_t bitstream_restriction_flag = 0;
    uint32_t max_num_reorder_frames = 0, max_dec_frame_buffering = 0;
};

struct h264_sequence_parameter_set {
    h264_sequence_parameter_set();

    uint32_t profile_idc;
    uint32_t constraint_flags; // constraint_set0_flag in bit 7 ... reserved bits 1-0
    uint32_t level_idc;
    uint32_t bit_depth_luma_minus8, bit_depth_chroma_minus8;
    uint32_t qpprime_y_zero_transform_bypass_flag;
    uint32_t seq_scaling_matrix_present_flag;
    uint32_t seq_scaling_list_present_flag_4x4[6];
    uint8_t ScalingList4x4[6][16]; // coded order
    uint32_t seq_scaling_list_present_flag_8x8[2];
    uint8_t ScalingList8x8[2][64];
    uint32_t log2_max_frame_num_minus4;
    uint32_t pic_order_cnt_type;
    uint32_t log2_max_pic_order_cnt_lsb_minus4;
    uint32_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic, offset_for_top_to_bottom_field;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle;
    // Every offset of the cycle (the expected-count sums need them all; longer cycles are
    // refused).
    int32_t offset_for_ref_frame[bitstream_limits::kMaxH264PocCycle];
    uint32_t max_num_ref_frames;
    uint32_t gaps_in_frame_num_value_allowed_flag;
    uint32_t pic_width_in_mbs_minus1, pic_height_in_map_units_minus1;
    uint32_t width, height; // displayed, in luma samples
    uint32_t frame_mbs_only_flag, mb_adaptive_frame_field_flag, direct_8x8_inference_flag, frame_cropping_flag;
    uint32_t crop_left, crop_right, crop_top, crop_bottom; // luma samples
    uint32_t vui_parameters_present_flag;
    h264_vui_parameters vui;

    uint32_t maxFrameNum() const { return 1u << (log2_max_frame_num_minus4 + 4); }
    uint32_t maxPocLsb() const { return 1u << (log2_max_pic_order_cnt_lsb_minus4 + 4); }
};

struct h264_picture_parameter_set {
    h264_picture_parameter_set();

    uint32_t seq_parameter_set_id;
    uint32_t entropy_coding_mode_flag;
    uint32_t bottom_field_pic_order_in_frame_present_flag;
    uint32_t num_ref_idx_l0_default_active_minus1, num_ref_idx_l1_default_active_minus1;
    uint32_t weighted_pred_flag, weighted_bipred_idc;
    int32_t pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset;
    uint32_t deblocking_filter_control_present_flag, constrained_intra_pred_flag, redundant_pic_cnt_present_flag;
    uint32_t transform_8x8_mode_flag;
    uint32_t pic_scaling_matrix_present_flag;
    int32_t pic_scaling_list_present_flag_4x4[6];
    uint8_t ScalingList4x4[6][16];
    uint32_t pic_scaling_list_present_flag_8x8[2];
    uint8_t ScalingList8x8[2][64];
    int32_t second_chroma_qp_index_offset;

    // The effective lists (16 or 64 bytes, coded order) for pictures of this PPS with `sps`;
    // they point into this PPS, `sps` or constant tables. i is 0..5 (4x4) or 0..1 (8x8).
    const uint8_t* getScalingList4x4(unsigned i, const h264_sequence_parameter_set& sps) const;
    const uint8_t* getScalingList8x8(unsigned i, const h264_sequence_parameter_set& sps) const;
};

// One SPS (or PPS): `data` begins with 00 00 01 and the NAL header byte, or with the payload.
// Returns the bytes consumed (a start code counts 4), 0 when refused; `id` gets the set's id.
unsigned parse_h264_sequence_parameter_set(const uint8_t* data, unsigned size, unsigned& id,
                                           h264_sequence_parameter_set& sps);
unsigned parse_h264_picture_parameter_set(const uint8_t* data, unsigned size, unsigned& id,
                                          h264_picture_parameter_set& pps);

// The default and flat lists, coded order.
extern const uint8_t kH264Default4x4Intra[16];
extern const uint8_t kH264Default4x4Inter[16];
extern const uint8_t kH264Default8x8Intra[64];
extern const uint8_t kH264Default8x8Inter[64];
extern const uint8_t kH264Flat4x4[16];
extern const uint8_t kH264Flat8x8[64];

} // namespace svg
