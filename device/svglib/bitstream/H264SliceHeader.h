// H.264 slice headers (with list modification, weights and reference marking), the slice walk
// of one picture, and the SEI gatherer with its four message readers (buffering period, picture
// timing, recovery point, A/53 caption data). Stateless functions over escaped bytes plus value
// records; nothing throws or logs; failure is a result of 0 or false.
#pragma once

#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/bitstream/H264ParameterSets.h"

#include <cstdint>
#include <map>

namespace svg {

using H264SpsMap = std::map<unsigned, h264_sequence_parameter_set>;
using H264PpsMap = std::map<unsigned, h264_picture_parameter_set>;

struct h264_slice_header {
    struct ref_pic_list_modification {
        uint32_t modification_flag;
        uint32_t num_modifications;
        struct Entry {
            uint32_t modification_of_pic_nums_idc, abs_diff_pic_num_minus1, long_term_pic_num;
        } entries[bitstream_limits::kMaxH264ListModifications];
    };
    struct mmco {
        uint32_t memory_management_control_operation, difference_of_pic_nums_minus1, long_term_pic_num,
            long_term_frame_idx, max_long_term_frame_idx_plus1;
    };

    // Everything zero, the entry arrays too (reset() leaves those as they were).
    h264_slice_header();
    // Scalars, counts and flags to 0; entry arrays keep stale values the counts hide.
    void reset();
    // A non-IDR reference picture whose kept operations include 5.
    bool hasMMCO5() const;
    bool isIntra() const { return slice_type == 2 || slice_type == 4 || slice_type == 7 || slice_type == 9; }
    bool isB() const { return slice_type == 1 || slice_type == 6; }

    uint32_t nal_ref_idc, nal_unit_type;
    uint32_t first_mb_in_slice, slice_type;
    uint32_t pic_parameter_set_id;
    const h264_picture_parameter_set* pps;
    const h264_sequence_parameter_set* sps;
    uint32_t pic_order_cnt_type;
    uint32_t frame_num;
    uint32_t field_pic_flag, bottom_field_flag;
    uint32_t idr_pic_id;
    uint32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    uint32_t redundant_pic_cnt;
    uint32_t direct_spatial_mv_pred_flag;
    uint32_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
    ref_pic_list_modification ref_pic_list_modification_l0, ref_pic_list_modification_l1;
    uint32_t luma_log2_weight_denom, chroma_log2_weight_denom;
    uint32_t luma_weight_l0_flag[32];
    int32_t luma_weight_l0[32], luma_offset_l0[32];
    uint32_t chroma_weight_l0_flag[32];
    int32_t chroma_weight_l0[32][2], chroma_offset_l0[32][2];
    uint32_t luma_weight_l1_flag[32];
    int32_t luma_weight_l1[32], luma_offset_l1[32];
    uint32_t chroma_weight_l1_flag[32];
    int32_t chroma_weight_l1[32][2], chroma_offset_l1[32][2];
    uint32_t no_output_of_prior_pics_flag, long_term_reference_flag;
    uint32_t adaptive_ref_pic_marking_mode_flag;
    uint32_t mmco_count;
    mmco mmco[bitstream_limits::kMaxH264Mmco];
    uint32_t cabac_init_idc;
    int32_t slice_qp_delta;
    uint32_t sp_for_switch_flag;
    int32_t slice_qs_delta;
    uint32_t disable_deblocking_filter_idc;
    int32_t slice_alpha_c0_offset_div2, slice_beta_offset_div2;
};

struct h264_slice {
    int32_t offset = 0; // of the slice's start code within the caller's packet
    int32_t size = 0;   // to the next slice's start code (or the picture's end)
    h264_slice_header header;
    uint32_t slice_data_bit_offset = 0; // slice_data() in unescaped bits from the start code
};

// One slice header; `data` begins with 00 00 01 or with the NAL header byte. Returns the bytes
// consumed (prefix and NAL header included), 0 on failure. The caller resets `header` first.
unsigned parse_h264_slice_header(const uint8_t* data, unsigned size, const H264SpsMap& spsMap,
                                 const H264PpsMap& ppsMap, h264_slice_header& header, unsigned& sliceDataBitOffset);
unsigned parse_h264_slice_header(const uint8_t* data, unsigned size, const H264SpsMap& spsMap,
                                 const H264PpsMap& ppsMap, h264_slice_header& header);
// Every slice of one picture from `data`; `count` must be 0 and gets the slices filled. Returns
// the picture's length in bytes, 0 on failure (a bad header, more than maxSlices).
unsigned parse_h264_picture_data(const uint8_t* data, unsigned size, unsigned baseOffset, const H264SpsMap& spsMap,
                                 const H264PpsMap& ppsMap, unsigned& count, h264_slice* slices, unsigned maxSlices);

struct h264_picture_timing_sei {
    bool valid = false;
    uint32_t cpb_removal_delay = 0, dpb_output_delay = 0, pic_struct = 0;
    struct ClockTimestamp {
        uint32_t clock_timestamp_flag, ct_type, nuit_field_based_flag, counting_type, discontinuity_flag,
            cnt_dropped_flag, n_frames, seconds_flag, seconds_value, minutes_flag, minutes_value, hours_flag,
            hours_value;
        int32_t time_offset;
    } clock[3] = {};
};

struct h264_buffering_period_sei {
    bool valid = false;
    uint32_t seq_parameter_set_id = 0;
    uint32_t nal_initial_cpb_removal_delay[32] = {}, nal_initial_cpb_removal_delay_offset[32] = {};
    uint32_t vcl_initial_cpb_removal_delay[32] = {}, vcl_initial_cpb_removal_delay_offset[32] = {};
};

struct h264_recovery_point_sei {
    bool valid = false;
    int32_t recovery_frame_cnt = 0;
    uint32_t exact_match_flag = 0, broken_link_flag = 0, changing_slice_group_idc = 0;
};

// The unescaped SEI payloads of one access unit and where four kinds of message lie in them.
struct h264_sei {
    h264_sei() = default;
    h264_sei(const h264_sei& other);
    h264_sei& operator=(const h264_sei& other);
    ~h264_sei();
    // Forgets the bytes and records; keeps the array.
    void reset();

    bool get_buffering_period_sei(const H264SpsMap& spsMap, h264_buffering_period_sei& out) const;
    bool get_picture_timing_sei(const h264_vui_parameters& vui, h264_picture_timing_sei& out) const;
    bool get_recovery_point_sei(h264_recovery_point_sei& out) const;
    // Copies the valid caption triplets (out holds 93 bytes); true when one was copied.
    bool get_cc_data(unsigned& count, uint8_t* out) const;

    uint8_t* rbsp = nullptr; // malloc'd
    uint32_t rbsp_size = 0, rbsp_capacity = 0;
    uint32_t buffering_period_offset = 0, buffering_period_size = 0;
    uint32_t pic_timing_offset = 0, pic_timing_size = 0;
    uint32_t recovery_point_offset = 0, recovery_point_size = 0;
    uint32_t cc_data_offset = 0, cc_data_size = 0;
};

// Appends one SEI NAL unit (00 00 01 06 ... or its payload); bytes consumed, 0 on failure.
unsigned parse_h264_sei(const uint8_t* data, unsigned size, h264_sei& sei);
// NumClockTS of a pic_struct (0 above 8).
unsigned get_num_clock_ts(unsigned pic_struct);

} // namespace svg
