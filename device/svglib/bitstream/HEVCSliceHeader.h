// HEVC slice segment headers read to one of three depths (order count, references, all), the
// slice segments of one picture for the hardware path, and the SEI gatherers of an access unit
// with their readers (A/53 captions, mastering display, content light level, HDR10+). Stateless
// functions over escaped bytes plus value records; nothing logs; failure is 0 or false.
#pragma once

#include "device/svglib/bitstream/HEVCParameterSets.h"
#include "device/svglib/media/DMCVTData.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <cstdint>

namespace svg {

struct hevc_slice_header {
    enum SliceInfo { POC = 0, REFERENCES = 1, ALL = 2 };
    static constexpr unsigned kMaxLongTerm = 16;
    static constexpr unsigned kMaxRefIdx = 15;

    hevc_slice_header() { reset(ALL); }
    // Zero (pointers null) for the fields of the levels up to `info`.
    void reset(SliceInfo info);
    bool isIntra() const { return slice_type == 2; }
    bool isB() const { return slice_type == 0; }
    bool isIRAP() const { return nal_unit_type >= 16 && nal_unit_type <= 23; }
    bool isIDR() const { return nal_unit_type == 19 || nal_unit_type == 20; }
    // The short-term set in use: the SPS's at short_term_ref_pic_set_idx, or the slice's own.
    const hevc_short_term_ref_pic_set& activeShortTermSet() const;

    // POC
    uint32_t nal_unit_type, nuh_layer_id, temporal_id;
    const hevc_picture_parameter_set* pps;
    const hevc_sequence_parameter_set* sps;
    uint32_t first_slice_segment_in_pic_flag, no_output_of_prior_pics_flag, slice_pic_parameter_set_id,
        dependent_slice_segment_flag, slice_segment_address, slice_type, pic_output_flag, colour_plane_id,
        slice_pic_order_cnt_lsb;
    // REFERENCES
    uint32_t short_term_ref_pic_set_sps_flag;
    uint32_t num_delta_pocs_of_ref_rps;
    hevc_short_term_ref_pic_set st_ref_pic_set;
    uint32_t st_rps_bits;
    uint32_t short_term_ref_pic_set_idx, num_long_term_sps, num_long_term_pics;
    uint32_t lt_idx_sps[kMaxLongTerm];
    uint32_t PocLsbLt[kMaxLongTerm];
    uint8_t UsedByCurrPicLt[kMaxLongTerm], delta_poc_msb_present_flag[kMaxLongTerm];
    uint32_t DeltaPocMsbCycleLt[kMaxLongTerm];
    uint32_t slice_temporal_mvp_enabled_flag, slice_sao_luma_flag, slice_sao_chroma_flag;
    uint32_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
    // ALL
    uint32_t NumPicTotalCurr;
    uint32_t ref_pic_list_modification_flag_l0;
    uint8_t list_entry_l0[16];
    uint32_t ref_pic_list_modification_flag_l1;
    uint8_t list_entry_l1[16];
    uint32_t mvd_l1_zero_flag, cabac_init_flag, collocated_from_l0_flag, collocated_ref_idx;
    uint32_t luma_log2_weight_denom;
    int32_t delta_chroma_log2_weight_denom;
    struct pred_weights {
        int8_t delta_luma_weight[kMaxRefIdx];
        int16_t luma_offset[kMaxRefIdx];
        int8_t delta_chroma_weight[kMaxRefIdx][2];
        int16_t ChromaOffset[kMaxRefIdx][2];
    } weights_l0, weights_l1;
    uint32_t five_minus_max_num_merge_cand;
    int32_t slice_qp_delta, slice_cb_qp_offset, slice_cr_qp_offset;
    uint32_t slice_deblocking_filter_disabled_flag;
    int32_t slice_beta_offset_div2, slice_tc_offset_div2;
    uint32_t slice_loop_filter_across_slices_enabled_flag;
    uint32_t slice_header_bytes;
};

struct hevc_slice {
    uint32_t offset = 0;     // of the slice's 00 00 01 within the data given to ingest
    uint32_t size = 0;       // to the next slice's start code, or the picture's end
    uint32_t nal_header = 0; // the two NAL header bytes, big-endian
    hevc_slice_header header; // filled with full headers only
};

// One slice segment header from its 00 00 01 prefix; 5 + the RBSP bytes read, 0 when invalid.
// The caller resets `header` to `info` first.
unsigned parse_hevc_slice_header(const uint8_t* data, unsigned size, const HEVCSpsMap& spsMap,
                                 const HEVCPpsMap& ppsMap, hevc_slice_header& header,
                                 hevc_slice_header::SliceInfo info);
// The slice segments of one picture from `data` (its first slice's start code): every VCL unit
// before the first other unit. `offset` is data's position in the ingested bytes; `count` is
// advanced. Returns the picture's length, 0 on failure (a bad header, more than `capacity`).
unsigned parse_hevc_picture_data(const uint8_t* data, unsigned size, unsigned offset, const HEVCSpsMap& spsMap,
                                 const HEVCPpsMap& ppsMap, unsigned& count, hevc_slice* slices, unsigned capacity,
                                 bool fullHeaders);

// The unescaped payloads of the SEI units of one access unit.
class hevc_sei {
public:
    hevc_sei() = default;
    hevc_sei(const hevc_sei&) = delete;
    hevc_sei& operator=(const hevc_sei&) = delete;
    virtual ~hevc_sei();
    virtual void reset() { len = 0; }
    // Collects one SEI unit of its kind; bytes consumed, 0 when not of its kind or malformed.
    virtual unsigned parse(const uint8_t* data, unsigned size) = 0;
    // Appends a prefix (39) or suffix (40) SEI unit's unescaped bytes up to the next start code.
    unsigned parse(const uint8_t* data, unsigned size, unsigned& nalType);

    uint8_t* buf = nullptr; // malloc'd
    uint32_t len = 0, capacity = 0;

protected:
    // Walks the messages appended from `from`; false when one is cut off. `record` sees each.
    template <class Record> bool walk(uint32_t from, Record record) const;
};

class hevc_prefix_sei : public hevc_sei {
public:
    void reset() override;
    unsigned parse(const uint8_t* data, unsigned size) override;
    using hevc_sei::parse;

    // The valid caption constructs of the last cc_data(): `out` holds 93 bytes.
    bool get_cc_data(unsigned& count, uint8_t* out) const;
    bool get_mastering_display_info(MasteringDisplayInfo& info) const;
    bool get_content_light_level(float& maxCLL, float& maxFALL) const;
    bool get_dmcvt_data(DMCVTData& data) const;

    uint32_t cc_offset = 0, cc_size = 0;
    uint32_t mdcv_offset = 0, mdcv_size = 0;
    uint32_t cll_offset = 0, cll_size = 0;
    uint32_t dmcvt_offset = 0, dmcvt_size = 0;
};

class hevc_suffix_sei : public hevc_sei {
public:
    unsigned parse(const uint8_t* data, unsigned size) override;
    using hevc_sei::parse;
};

} // namespace svg
