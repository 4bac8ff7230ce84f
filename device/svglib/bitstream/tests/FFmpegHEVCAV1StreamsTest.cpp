// The HEVC and AV1 parsers on streams libx265, libaom and SVT-AV1 made, checked against what
// ffprobe and the trace_headers filter report of the same files (tests/make-streams.sh), and
// the reference model on them.
#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/bitstream/HEVCReferenceDPB.h"
#include "device/svglib/bitstream/tests/AV1Fixtures.h"
#include "device/svglib/bitstream/tests/CountedFrame.h"
#include "device/svglib/bitstream/tests/FFmpegTrace.h"
#include "device/svglib/bitstream/tests/HEVCFixtures.h"
#include "device/svglib/bitstream/tests/T35Fixtures.h"
#include "device/svglib/media/Frame.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace ffmpegtest;

// ---- HEVC ------------------------------------------------------------------------------------

// Access units of an HEVC elementary stream: a new one starts at a parameter set, delimiter or
// prefix SEI after a picture's slices, or at a slice that is the first of its picture.
std::vector<std::pair<size_t, size_t>> hevcAccessUnits(const std::vector<uint8_t>& es)
{
    // Each entry is the byte offset where an access unit begins. Lengths are worked out only at
    // the end, from neighbouring offsets, so the scan itself never needs to know where a unit
    // stops.
    std::vector<size_t> starts;
    bool vclSeen = false;
    size_t p = 0;
    while (p + 5 < es.size()) {
        const int64_t i = svg::find_start_code(es.data() + p, es.size() - p);
        if (i < 0)
            break;
        const size_t at = p + static_cast<size_t>(i);
        // A four-byte start code has a zero in front of the three-byte pattern, and that zero has
        // to go with the unit it opens. With 00 00 00 01 at offset 100 and the pattern found at
        // 101, the unit starts at 100; starting at 101 would leave a stray zero at the tail of the
        // previous unit.
        const size_t nal = at > 0 && es[at - 1] == 0 ? at - 1 : at;
        // The NAL type is the six bits below the top bit of the first header byte: 0x40 gives 32
        // (VPS), 0x42 gives 33 (SPS) and 0x4E gives 39 (prefix SEI).
        const unsigned type = (es[at + 3] >> 1) & 0x3F;
        const bool vcl = type < 32;
        // The NAL header takes two bytes, at + 3 and at + 4, so at + 5 is the first byte of the
        // slice header. Its top bit is first_slice_segment_in_pic_flag, which tells a new picture
        // from a further slice of the same one.
        const bool first = vcl && at + 5 < es.size() && (es[at + 5] & 0x80);
        // Without vclSeen, VPS, SPS, PPS and SEI in front of one picture would each open a unit,
        // and so would the picture's own first slice. Types 32 to 35 are VPS, SPS, PPS and access
        // unit delimiter. A suffix SEI, type 40, is left out on purpose of the test: it belongs to
        // the picture before it.
        if (starts.empty() || (vclSeen && ((type >= 32 && type <= 35) || type == 39 || first))) {
            starts.push_back(nal);
            vclSeen = false;
        }
        // This runs after the reset above, so a slice that opens a unit itself still marks that
        // unit as having a picture, and the next parameter set or first slice starts another.
        vclSeen = vclSeen || vcl;
        // Continue behind the three start code bytes; searching again from the same place would
        // find the same start code forever.
        p = at + 3;
    }
    std::vector<std::pair<size_t, size_t>> out;
    // A unit runs to the start of the next, and the last one to the end of the stream. Starts of 0
    // and 500 in 800 bytes give (0, 500) and (500, 300).
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(starts[k], (k + 1 < starts.size() ? starts[k + 1] : es.size()) - starts[k]);
    return out;
}

using bitstreamtest::CountedFrame;

// What the tests keep of one decoded picture. outputPoc is the value the packet got and can be one
// of two markers instead of a count: INT32_MIN, where runHevc begins a new sequence, and INT32_MIN
// + 1, for leading pictures that are neither shown nor put through the reference model. poc is the
// parser's own count and holds a real number in both cases.
struct HevcPicture {
    int poc = 0, outputPoc = 0, frameType = 0, sequence = 0;
    std::vector<svg::hevc_slice_header> slices;
    // Short-term references the picture itself uses, counted once from the slice header's set and
    // once from what the reference model found. They agree when no reference is missing.
    unsigned referencesNamed = 0, referencesFound = 0;
};

// Everything one pass over a stream yields. The parameter set vectors keep each set that parsed,
// in stream order and with repeats, so that entry i can be held against the i-th unit of the
// trace. The parser stays here because the tests read its maps and profile after the run.
struct HevcRun {
    svg::HEVCBitstreamParser parser{true, true};
    std::vector<HevcPicture> pictures;
    std::vector<svg::hevc_video_parameter_set> vps;
    std::vector<svg::hevc_sequence_parameter_set> sps;
    std::vector<svg::hevc_picture_parameter_set> pps;
    std::shared_ptr<svg::StreamInfo> info;
};

// Runs a whole stream through two paths, access unit by access unit: first the standalone
// parameter set functions, then the stream parser with the reference model behind it. The caller
// owns `frames` because the model is handed pointers into it; the model is local and gone on
// return, so the caller can check the reference counts afterwards.
void runHevc(HevcRun& r, const std::vector<uint8_t>& es, std::vector<CountedFrame>& frames)
{
    svg::HEVCReferenceDPB dpb(6);
    // Sized once before the first pointer is handed out, since a later resize could move the
    // frames under the reference model. Pictures take the slots in turn: picture 200 gets slot 0
    // again.
    frames.resize(200);
    size_t next = 0;
    // The first picture marked INT32_MIN raises this to 0.
    int sequence = -1;
    // Local copies of the sets parsed so far. An SPS is parsed against the VPS map and a PPS
    // against the SPS map, so each set has to be stored before the ones that refer to it arrive.
    svg::HEVCVpsMap vpsMap;
    svg::HEVCSpsMap spsMap;
    for (const auto& [at, len] : hevcAccessUnits(es)) {
        // Parameter sets as they come, for the trace comparison (the parser's maps keep only
        // the last of each id).
        for (size_t p = at; p + 5 < at + len;) {
            const int64_t i = svg::find_start_code(es.data() + p, at + len - p);
            if (i < 0)
                break;
            const size_t s = p + static_cast<size_t>(i);
            const unsigned type = (es[s + 3] >> 1) & 0x3F;
            const uint8_t* u = es.data() + s;
            // The length runs to the end of the access unit, not of this NAL unit, so the parse
            // functions are given the following NAL units' bytes as well and find their own end
            // from the syntax.
            const unsigned rest = static_cast<unsigned>(at + len - s);
            unsigned id = 0;
            if (type == 32) {
                svg::hevc_video_parameter_set v;
                if (svg::parse_hevc_video_parameter_set(u, rest, id, v)) {
                    // A set that fails to parse is neither stored nor recorded; for an SPS, the
                    // count then falls short of the trace's and the header test stops there.
                    vpsMap[id] = v;
                    r.vps.push_back(v);
                }
            } else if (type == 33) {
                svg::hevc_sequence_parameter_set v;
                if (svg::parse_hevc_sequence_parameter_set(u, rest, vpsMap, id, v)) {
                    spsMap[id] = v;
                    r.sps.push_back(v);
                }
            } else if (type == 34) {
                svg::hevc_picture_parameter_set v;
                if (svg::parse_hevc_picture_parameter_set(u, rest, spsMap, id, v))
                    r.pps.push_back(v);
            }
            p = s + 3;
        }
        // Second pass over the same unit, now through the stream parser. Both flags are its
        // outputs and are cleared for each unit, so a picture of the previous unit can't be taken
        // for one of this unit.
        bool changed = false, picture = false;
        unsigned done = 0;
        while (done < len) {
            // ingest returns how many bytes it took, and the next call resumes behind them. Its
            // start argument stays true until a first picture has been recorded, not just for the
            // first call. Zero bytes used without a picture ends the loop, which would otherwise
            // spin on the same data.
            const unsigned used =
                r.parser.ingest(es.data() + at + done, static_cast<unsigned>(len - done), next == 0, changed, picture);
            if (picture || used == 0)
                break;
            done += used;
        }
        if (!picture)
            continue;
        HevcPicture pic;
        svg::ConstPacket pkt(nullptr, 0);
        bool restart = false;
        r.parser.getPictureInfo(pkt, restart);
        pic.poc = r.parser.m_picOrderCntVal;
        pic.outputPoc = pkt.poc;
        pic.frameType = pkt.frameType;
        // Picture order counts begin again with a new sequence, so a count alone doesn't give the
        // output position. The sequence number is the major key when the pictures are sorted
        // later.
        if (pkt.poc == INT32_MIN)
            ++sequence;
        pic.sequence = sequence;
        // The headers are copied, as the parser goes on to the next picture with the same slice
        // array. m_sliceCount is the limit because the array can have entries beyond the slices of
        // this picture.
        for (unsigned i = 0; i < r.parser.m_sliceCount; ++i)
            pic.slices.push_back(r.parser.m_slices[i].header);
        // Reference model: every reference the set uses must be in it, once decoding started
        // properly.
        const svg::hevc_slice_header& h = r.parser.m_sliceHeader;
        // Pictures marked INT32_MIN + 1 refer to pictures from before the point where decoding
        // began, so their references can't be found. They skip the model, but still take a frame
        // slot and are still recorded, since the trace has their slice headers.
        if (pkt.poc != INT32_MIN + 1) {
            // An IDR picture has no reference picture set, so the number of references named stays
            // 0. It still goes through decodeRPS below.
            if (!h.isIDR()) {
                // The active set, not st_ref_pic_set, because a slice may use a set from the SPS
                // instead of coding its own. Entries whose used flag is 0 are kept for later
                // pictures and don't count here: flags 1, 0, 1 add 2.
                const auto& st = h.activeShortTermSet();
                for (int i = 0; i < st.NumNegativePics; ++i)
                    pic.referencesNamed += st.UsedByCurrPicS0[i];
                for (int i = 0; i < st.NumPositivePics; ++i)
                    pic.referencesNamed += st.UsedByCurrPicS1[i];
            }
            EXPECT_TRUE(dpb.decodeRPS(r.parser, &frames[next % frames.size()]));
            // The Before and After lists together are the short-term references this picture uses,
            // the same group the two loops above count. Long-term references are counted on
            // neither side.
            pic.referencesFound = dpb.NumPocStCurrBefore + dpb.NumPocStCurrAfter;
        }
        ++next;
        r.pictures.push_back(std::move(pic));
    }
    // Asked for after the last access unit, so the description rests on all that the parser has
    // seen, including SEI messages.
    r.info = r.parser.getStreamInfo("", nullptr, true);
}

// Maps a syntax element name of the trace to the value our parser holds, turned back into its
// coded form where the two differ. The index is the subscript for array elements. LONG_MIN, which
// no coded field here can reach, stands for a name without a counterpart.
long hevcSliceField(const svg::hevc_slice_header& h, const std::string& n, int i)
{
    const auto& st = h.st_ref_pic_set;
    // The set's fields are in the slice header only when the slice codes its own set. With a set
    // from the SPS, or in an IDR picture, st_ref_pic_set isn't what the slice coded, so the names
    // below that depend on this go unanswered.
    const bool own = !h.short_term_ref_pic_set_sps_flag && !h.isIDR();
    if (n == "nal_unit_type") return h.nal_unit_type;
    // The bitstream holds the temporal id plus one, the parser the id itself: id 0 is compared as
    // 1.
    if (n == "nuh_temporal_id_plus1") return h.temporal_id + 1;
    if (n == "first_slice_segment_in_pic_flag") return h.first_slice_segment_in_pic_flag;
    if (n == "no_output_of_prior_pics_flag") return h.no_output_of_prior_pics_flag;
    if (n == "slice_pic_parameter_set_id") return h.slice_pic_parameter_set_id;
    if (n == "slice_segment_address") return h.slice_segment_address;
    if (n == "slice_type") return h.slice_type;
    if (n == "slice_pic_order_cnt_lsb") return h.slice_pic_order_cnt_lsb;
    if (n == "short_term_ref_pic_set_sps_flag") return h.short_term_ref_pic_set_sps_flag;
    if (own && n == "num_negative_pics") return st.NumNegativePics;
    if (own && n == "num_positive_pics") return st.NumPositivePics;
    // The parser keeps distances from the current picture, the stream keeps steps between
    // neighbours, less one. Distances of -1 and -3 turn back into 0 - (-1) - 1 = 0 and -1 - (-3) -
    // 1 = 1. The first entry has no neighbour, so it is measured from 0. The index check comes
    // first because it guards the array access.
    if (own && n == "delta_poc_s0_minus1" && i >= 0 && i < 16)
        return (i == 0 ? 0 : st.DeltaPocS0[i - 1]) - st.DeltaPocS0[i] - 1;
    // The same for pictures that follow in output order, with the signs turned round: distances 2
    // and 5 give 2 - 0 - 1 = 1 and 5 - 2 - 1 = 2.
    if (own && n == "delta_poc_s1_minus1" && i >= 0 && i < 16)
        return st.DeltaPocS1[i] - (i == 0 ? 0 : st.DeltaPocS1[i - 1]) - 1;
    if (own && n == "used_by_curr_pic_s0_flag" && i >= 0 && i < 16) return st.UsedByCurrPicS0[i];
    if (own && n == "used_by_curr_pic_s1_flag" && i >= 0 && i < 16) return st.UsedByCurrPicS1[i];
    if (n == "slice_temporal_mvp_enabled_flag") return h.slice_temporal_mvp_enabled_flag;
    if (n == "slice_sao_luma_flag") return h.slice_sao_luma_flag;
    if (n == "slice_sao_chroma_flag") return h.slice_sao_chroma_flag;
    if (n == "num_ref_idx_l0_active_minus1") return h.num_ref_idx_l0_active_minus1;
    if (n == "num_ref_idx_l1_active_minus1") return h.num_ref_idx_l1_active_minus1;
    if (n == "mvd_l1_zero_flag") return h.mvd_l1_zero_flag;
    if (n == "cabac_init_flag") return h.cabac_init_flag;
    if (n == "collocated_from_l0_flag") return h.collocated_from_l0_flag;
    if (n == "collocated_ref_idx") return h.collocated_ref_idx;
    if (n == "five_minus_max_num_merge_cand") return h.five_minus_max_num_merge_cand;
    if (n == "slice_qp_delta") return h.slice_qp_delta;
    if (n == "slice_cb_qp_offset") return h.slice_cb_qp_offset;
    if (n == "slice_cr_qp_offset") return h.slice_cr_qp_offset;
    if (n == "slice_deblocking_filter_disabled_flag") return h.slice_deblocking_filter_disabled_flag;
    if (n == "slice_loop_filter_across_slices_enabled_flag") return h.slice_loop_filter_across_slices_enabled_flag;
    if (n == "luma_log2_weight_denom") return h.luma_log2_weight_denom;
    return LONG_MIN;
}

// The SPS counterpart of hevcSliceField, with LONG_MIN for names it doesn't know. Values from the
// profile block and the VUI are looked up here too, as the trace lists them as part of the same
// unit.
long hevcSpsField(const svg::hevc_sequence_parameter_set& s, const std::string& n, int i)
{
    const auto& g = s.profile_tier_level.general;
    const auto& v = s.vui;
    if (n == "general_profile_idc") return g.profile_idc;
    if (n == "general_tier_flag") return g.tier_flag;
    if (n == "general_level_idc") return g.level_idc;
    // The parser keeps the constraint flags together and hands them out by selector, while the
    // trace names each one; the next two lines work the same way.
    if (n == "general_progressive_source_flag") return g.constraint(svg::hevc_layer_profile_tier_level::kProgressiveSource);
    if (n == "general_interlaced_source_flag") return g.constraint(svg::hevc_layer_profile_tier_level::kInterlacedSource);
    if (n == "general_frame_only_constraint_flag") return g.constraint(svg::hevc_layer_profile_tier_level::kFrameOnly);
    if (n == "general_profile_compatibility_flag" && i >= 0 && i < 32) return g.compatible(unsigned(i));
    if (n == "chroma_format_idc") return s.chroma_format_idc;
    if (n == "pic_width_in_luma_samples") return s.pic_width_in_luma_samples;
    if (n == "pic_height_in_luma_samples") return s.pic_height_in_luma_samples;
    if (n == "conformance_window_flag") return s.conformance_window_flag;
    if (n == "conf_win_bottom_offset") return s.conf_win_bottom_offset;
    if (n == "conf_win_right_offset") return s.conf_win_right_offset;
    if (n == "bit_depth_luma_minus8") return s.bit_depth_luma_minus8;
    if (n == "bit_depth_chroma_minus8") return s.bit_depth_chroma_minus8;
    if (n == "log2_max_pic_order_cnt_lsb_minus4") return s.log2_max_pic_order_cnt_lsb_minus4;
    if (n == "sps_sub_layer_ordering_info_present_flag") return s.sps_sub_layer_ordering_info_present_flag;
    // HEVC allows up to seven temporal sub-layers, hence the limit of 7 on these three arrays. An
    // index beyond it yields LONG_MIN instead of a read past the array.
    if (n == "sps_max_dec_pic_buffering_minus1" && i >= 0 && i < 7) return s.sps_max_dec_pic_buffering_minus1[i];
    if (n == "sps_max_num_reorder_pics" && i >= 0 && i < 7) return s.sps_max_num_reorder_pics[i];
    if (n == "sps_max_latency_increase_plus1" && i >= 0 && i < 7) return s.sps_max_latency_increase_plus1[i];
    if (n == "log2_min_luma_coding_block_size_minus3") return s.log2_min_luma_coding_block_size_minus3;
    if (n == "log2_diff_max_min_luma_coding_block_size") return s.log2_diff_max_min_luma_coding_block_size;
    if (n == "log2_min_luma_transform_block_size_minus2") return s.log2_min_luma_transform_block_size_minus2;
    if (n == "log2_diff_max_min_luma_transform_block_size") return s.log2_diff_max_min_luma_transform_block_size;
    if (n == "max_transform_hierarchy_depth_inter") return s.max_transform_hierarchy_depth_inter;
    if (n == "max_transform_hierarchy_depth_intra") return s.max_transform_hierarchy_depth_intra;
    if (n == "scaling_list_enabled_flag") return s.scaling_list_enabled_flag;
    if (n == "sps_scaling_list_data_present_flag") return s.sps_scaling_list_data_present_flag;
    if (n == "amp_enabled_flag") return s.amp_enabled_flag;
    if (n == "sample_adaptive_offset_enabled_flag") return s.sample_adaptive_offset_enabled_flag;
    if (n == "pcm_enabled_flag") return s.pcm_enabled_flag;
    if (n == "num_short_term_ref_pic_sets") return s.num_short_term_ref_pic_sets;
    if (n == "long_term_ref_pics_present_flag") return s.long_term_ref_pics_present_flag;
    if (n == "sps_temporal_mvp_enabled_flag") return s.sps_temporal_mvp_enabled_flag;
    if (n == "strong_intra_smoothing_enabled_flag") return s.strong_intra_smoothing_enabled_flag;
    if (n == "vui_parameters_present_flag") return s.vui_parameters_present_flag;
    if (n == "video_signal_type_present_flag") return v.video_signal_type_present_flag;
    if (n == "video_format") return v.video_format;
    if (n == "video_full_range_flag") return v.video_full_range_flag;
    if (n == "colour_description_present_flag") return v.colour_description_present_flag;
    if (n == "colour_primaries") return v.colour_primaries;
    if (n == "transfer_characteristics") return v.transfer_characteristics;
    if (n == "matrix_coefficients") return v.matrix_coeffs;
    if (n == "chroma_loc_info_present_flag") return v.chroma_loc_info_present_flag;
    if (n == "field_seq_flag") return v.field_seq_flag;
    if (n == "default_display_window_flag") return v.default_display_window_flag;
    if (n == "vui_timing_info_present_flag") return v.vui_timing_info_present_flag;
    if (n == "vui_num_units_in_tick") return v.vui_num_units_in_tick;
    if (n == "vui_time_scale") return v.vui_time_scale;
    if (n == "bitstream_restriction_flag") return v.bitstream_restriction_flag;
    if (n == "sps_extension_present_flag") return s.sps_extension_present_flag;
    return LONG_MIN;
}

// The index is unnamed because none of the PPS fields compared here is an array.
long hevcPpsField(const svg::hevc_picture_parameter_set& p, const std::string& n, int)
{
    if (n == "pps_seq_parameter_set_id") return p.pps_seq_parameter_set_id;
    if (n == "dependent_slice_segments_enabled_flag") return p.dependent_slice_segments_enabled_flag;
    if (n == "output_flag_present_flag") return p.output_flag_present_flag;
    if (n == "num_extra_slice_header_bits") return p.num_extra_slice_header_bits;
    if (n == "sign_data_hiding_enabled_flag") return p.sign_data_hiding_enabled_flag;
    if (n == "cabac_init_present_flag") return p.cabac_init_present_flag;
    if (n == "num_ref_idx_l0_default_active_minus1") return p.num_ref_idx_l0_default_active_minus1;
    if (n == "num_ref_idx_l1_default_active_minus1") return p.num_ref_idx_l1_default_active_minus1;
    if (n == "init_qp_minus26") return p.init_qp_minus26;
    if (n == "constrained_intra_pred_flag") return p.constrained_intra_pred_flag;
    if (n == "transform_skip_enabled_flag") return p.transform_skip_enabled_flag;
    if (n == "cu_qp_delta_enabled_flag") return p.cu_qp_delta_enabled_flag;
    if (n == "diff_cu_qp_delta_depth") return p.diff_cu_qp_delta_depth;
    if (n == "pps_cb_qp_offset") return p.pps_cb_qp_offset;
    if (n == "pps_cr_qp_offset") return p.pps_cr_qp_offset;
    if (n == "pps_slice_chroma_qp_offsets_present_flag") return p.pps_slice_chroma_qp_offsets_present_flag;
    if (n == "weighted_pred_flag") return p.weighted_pred_flag;
    if (n == "weighted_bipred_flag") return p.weighted_bipred_flag;
    if (n == "transquant_bypass_enabled_flag") return p.transquant_bypass_enabled_flag;
    if (n == "tiles_enabled_flag") return p.tiles_enabled_flag;
    if (n == "entropy_coding_sync_enabled_flag") return p.entropy_coding_sync_enabled_flag;
    if (n == "pps_loop_filter_across_slices_enabled_flag") return p.pps_loop_filter_across_slices_enabled_flag;
    if (n == "deblocking_filter_control_present_flag") return p.deblocking_filter_control_present_flag;
    if (n == "pps_scaling_list_data_present_flag") return p.pps_scaling_list_data_present_flag;
    if (n == "lists_modification_present_flag") return p.lists_modification_present_flag;
    if (n == "log2_parallel_merge_level_minus2") return p.log2_parallel_merge_level_minus2;
    if (n == "slice_segment_header_extension_present_flag") return p.slice_segment_header_extension_present_flag;
    if (n == "pps_extension_present_flag") return p.pps_extension_present_flag;
    return LONG_MIN;
}

// VPS and SPS share names such as general_profile_idc, so the lookup has to be chosen by the
// unit's title; one table for both would compare against the wrong set.
long hevcVpsField(const svg::hevc_video_parameter_set& v, const std::string& n, int i)
{
    if (n == "vps_max_sub_layers_minus1") return v.vps_max_sub_layers_minus1;
    if (n == "vps_temporal_id_nesting_flag") return v.vps_temporal_id_nesting_flag;
    if (n == "general_profile_idc") return v.profile_tier_level.general.profile_idc;
    if (n == "general_level_idc") return v.profile_tier_level.general.level_idc;
    if (n == "vps_max_dec_pic_buffering_minus1" && i >= 0 && i < 7) return v.vps_max_dec_pic_buffering_minus1[i];
    if (n == "vps_max_num_reorder_pics" && i >= 0 && i < 7) return v.vps_max_num_reorder_pics[i];
    if (n == "vps_max_layer_id") return v.vps_max_layer_id;
    if (n == "vps_num_layer_sets_minus1") return v.vps_num_layer_sets_minus1;
    if (n == "vps_timing_info_present_flag") return v.vps_timing_info_present_flag;
    return LONG_MIN;
}

// The parameter is the base name of a test stream. The stream itself, the trace and ffprobe's
// report are found by adding .hevc, .hevc.trace and .hevc.json.
class HEVCStreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HEVCStreamTest, headersMatchTheTrace)
{
    const std::string name = std::string(GetParam()) + ".hevc";
    std::vector<CountedFrame> frames;
    HevcRun r;
    runHevc(r, readBytes(name), frames);
    const auto trace = readTrace(name + ".trace");
    auto vps = unitsTitled(trace, "Video Parameter Set");
    auto sps = unitsTitled(trace, "Sequence Parameter Set");
    auto pps = unitsTitled(trace, "Picture Parameter Set");
    // The trace starts with the parameter sets the demuxer took out as codec configuration.
    for (auto* units : {&vps, &sps, &pps}) {
        // The erase below needs an element to remove, so a trace without such units has to end the
        // test before it.
        ASSERT_FALSE(units->empty());
        units->erase(units->begin());
    }
    ASSERT_EQ(r.sps.size(), sps.size());
    int compared = 0;
    for (size_t i = 0; i < sps.size(); ++i) {
        compared += compareFields(*vps[i], [&](const std::string& n, int k) { return hevcVpsField(r.vps[i], n, k); },
                                  name + " VPS");
        compared += compareFields(*sps[i], [&](const std::string& n, int k) { return hevcSpsField(r.sps[i], n, k); },
                                  name + " SPS");
        compared += compareFields(*pps[i], [&](const std::string& n, int k) { return hevcPpsField(r.pps[i], n, k); },
                                  name + " PPS");
    }
    const auto slices = unitsTitled(trace, "Slice Segment Header");
    // One flat list in decoding order, the order in which the trace prints slice headers. The
    // pointers lead into r.pictures, which must not change while the list is in use.
    std::vector<const svg::hevc_slice_header*> ours;
    for (const HevcPicture& p : r.pictures)
        for (const auto& h : p.slices)
            ours.push_back(&h);
    // Has to hold before the loop, which indexes both lists with the same i. A slice the parser
    // lost or invented would otherwise shift all later comparisons.
    ASSERT_EQ(ours.size(), slices.size());
    for (size_t i = 0; i < slices.size(); ++i)
        compared += compareFields(*slices[i],
                                  [&](const std::string& n, int k) { return hevcSliceField(*ours[i], n, k); },
                                  name + " slice " + std::to_string(i));
    // Names without a counterpart don't fail, so a trace that was read wrongly could pass with
    // hardly a value checked. The lower limit on the number of comparisons rules that out.
    EXPECT_GT(compared, 1000);
}

TEST_P(HEVCStreamTest, picturesDescriptionAndReferencesMatchFfprobe)
{
    const std::string name = std::string(GetParam()) + ".hevc";
    std::vector<CountedFrame> frames;
    HevcRun r;
    runHevc(r, readBytes(name), frames);
    JSON::Ptr probe = readJson(name + ".json");
    ASSERT_TRUE(probe);
    const JSON* stream = probe->get("streams")->at(0);
    const JSON* jf = probe->get("frames");
    // ffmpeg drops the RASL pictures of the first CRA: exactly those we mark.
    std::vector<const HevcPicture*> shown;
    for (const HevcPicture& p : r.pictures) {
        if (p.outputPoc != INT32_MIN + 1)
            shown.push_back(&p);
    }
    ASSERT_EQ(shown.size(), jf->size());
    // The pictures were recorded in decoding order, while ffprobe lists frames in output order.
    // Sorting by sequence, then by count, brings them into line: counts decoded as 0, 4, 2, 1, 3
    // become 0, 1, 2, 3, 4. Comparing counts alone would mix the pictures of different sequences.
    std::stable_sort(shown.begin(), shown.end(), [](const HevcPicture* a, const HevcPicture* b) {
        return a->sequence != b->sequence ? a->sequence < b->sequence : a->poc < b->poc;
    });
    // Indexed by frameType: 1 is I, 2 is P and 3 is B. A picture whose type stayed 0 shows as "?",
    // which fails against ffprobe's letter.
    static const char* const kTypes[] = {"?", "I", "P", "B"};
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(kTypes[shown[i]->frameType], text(jf->at(i)->get("pict_type"))) << name << " frame " << i;
    for (const HevcPicture& p : r.pictures) {
        if (p.outputPoc != INT32_MIN + 1) {
            EXPECT_EQ(p.referencesFound, p.referencesNamed) << name << " poc " << p.poc;
        }
    }
    // The comparison works both ways: the radl stream must have at least one negative count, and
    // none of the other streams may have any. Pictures output before their IDR but decoded after
    // it count down from its 0.
    EXPECT_TRUE(std::any_of(r.pictures.begin(), r.pictures.end(), [](const HevcPicture& p) { return p.poc < 0; }) ==
                (std::string(GetParam()) == "radl"))
        << "leading pictures of an IDR have negative counts";

    auto v = std::dynamic_pointer_cast<svg::VideoStreamInfo>(r.info);
    ASSERT_TRUE(v);
    EXPECT_EQ(long(v->width), number(stream->get("width")));
    EXPECT_EQ(long(v->height), number(stream->get("height")));
    EXPECT_EQ(r.parser.profile(), text(stream->get("profile")));
    EXPECT_EQ(long(r.parser.m_vpsMap.begin()->second.profile_tier_level.general.level_idc), number(stream->get("level")));
    // Compared as text, so the parser has to give the fraction in the same terms as ffprobe: 50/2
    // would not match 25/1.
    EXPECT_EQ(std::to_string(v->rateNum) + "/" + std::to_string(v->rateDen), text(stream->get("r_frame_rate")));
    EXPECT_EQ(long(v->reorderDepth), number(stream->get("has_b_frames")));
    const std::string pix = text(stream->get("pix_fmt"));
    // The depth is in the low six bits of the field, so the mask is needed before comparing. A
    // format such as yuv420p10le contains "10" and expects 10; yuv420p doesn't and expects 8.
    EXPECT_EQ(v->bitDepth & 0x3F, pix.find("10") != std::string::npos ? 10 : 8);
    const std::string trc = text(stream->get("color_transfer"));
    if (trc == "smpte2084") {
        // 16 is the code point for SMPTE ST 2084, the PQ curve, which ffprobe reports by name.
        EXPECT_EQ(v->transferCharacteristics, 16);
        // Side data of the first frame.
        const JSON* side = jf->at(0)->get("side_data_list");
        ASSERT_TRUE(side);
        bool mastering = false, light = false;
        // ffprobe prints these values as fractions: "34000/50000" gives 0.68.
        auto ratio = [](const JSON* j) {
            const std::string t = text(j);
            const size_t slash = t.find('/');
            return std::stod(t.substr(0, slash)) / std::stod(t.substr(slash + 1));
        };
        for (size_t i = 0; i < side->size(); ++i) {
            const JSON* d = side->at(i);
            const std::string type = text(d->get("side_data_type"));
            if (type == "Mastering display metadata") {
                mastering = true;
                ASSERT_TRUE(v->mastering);
                // Chromaticities are coded in steps of 0.00002, so a tolerance of 0.00001 takes up
                // float rounding but still catches a value that is one step off.
                EXPECT_NEAR(v->mastering->redX, ratio(d->get("red_x")), 1e-5);
                EXPECT_NEAR(v->mastering->greenY, ratio(d->get("green_y")), 1e-5);
                EXPECT_NEAR(v->mastering->whiteX, ratio(d->get("white_point_x")), 1e-5);
                EXPECT_NEAR(v->mastering->maxLuminance, ratio(d->get("max_luminance")), 1e-3);
                EXPECT_NEAR(v->mastering->minLuminance, ratio(d->get("min_luminance")), 1e-5);
            } else if (type == "Content light level metadata") {
                light = true;
                EXPECT_EQ(long(v->maxCLL), number(d->get("max_content")));
                EXPECT_EQ(long(v->maxFALL), number(d->get("max_average")));
            }
        }
        // The checks above run only for entries that are present; this makes sure that both kinds
        // were there to be checked.
        EXPECT_TRUE(mastering && light);
    } else {
        EXPECT_EQ(v->transferCharacteristics, 1); // unspecified: the 8-bit default
    }
    // The reference model was destroyed when runHevc returned, so its last releases are included.
    // A count below zero means that a frame was released more often than it was taken.
    for (const CountedFrame& f : frames)
        EXPECT_GE(f.refs, 0);
}

// Two names carry meaning elsewhere: "radl" selects the negative count expectation above, and
// pq.hevc is also the base stream for the HDR10+ and caption tests.
INSTANTIATE_TEST_SUITE_P(Streams, HEVCStreamTest, ::testing::Values("opengop", "radl", "scaling", "pq"));

// ---- AV1 -------------------------------------------------------------------------------------

// Temporal units of a low-overhead OBU stream: each starts at a temporal delimiter.
std::vector<std::pair<size_t, size_t>> temporalUnits(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    size_t p = 0;
    while (p < s.size()) {
        // A new reader for each OBU, so that b.pos counts bits from this OBU's first byte and not
        // from the start of the stream.
        svg::av1::BitBuffer b(s.data() + p, s.size() - p);
        svg::av1::obu_header h;
        // A header that doesn't parse ends the walk, because without its size the next OBU can't
        // be found. Units found so far are kept, and the last one then reaches to the end of the
        // data.
        if (!h.parse(b))
            break;
        if (h.obu_type == svg::av1::OBU_TEMPORAL_DELIMITER)
            starts.push_back(p);
        // The bits read give the header's length, size field included, and obu_size adds the
        // payload. A temporal delimiter of 0x12 0x00 has two header bytes and no payload, so p
        // moves on by 2.
        p += static_cast<size_t>(b.pos / 8 + static_cast<int64_t>(h.obu_size));
    }
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(starts[k], (k + 1 < starts.size() ? starts[k + 1] : s.size()) - starts[k]);
    return out;
}

// The AV1 counterpart of the HEVC lookups. Several values are stored in derived form, with an
// offset added or a code replaced, and are turned back here into what the stream holds.
long av1FrameField(const svg::av1::frame_header& h, const std::string& n, int i)
{
    // Eight reference slots, but seven references per frame: ref_frame_idx therefore has the
    // smaller limit.
    const bool in8 = i >= 0 && i < 8, in7 = i >= 0 && i < 7;
    if (n == "show_existing_frame") return h.show_existing_frame;
    if (n == "frame_to_show_map_idx") return h.frame_to_show_map_idx;
    if (n == "frame_type") return h.frame_type;
    if (n == "show_frame") return h.show_frame;
    if (n == "showable_frame") return h.showable_frame;
    if (n == "error_resilient_mode") return h.error_resilient_mode;
    if (n == "disable_cdf_update") return h.disable_cdf_update;
    if (n == "allow_screen_content_tools") return h.allow_screen_content_tools;
    // The trace shows the coded flag; intra frames then force it to 1.
    if (n == "force_integer_mv" && !h.FrameIsIntra) return h.force_integer_mv;
    if (n == "frame_size_override_flag") return h.frame_size_override_flag;
    if (n == "order_hint") return h.order_hint;
    if (n == "primary_ref_frame") return h.primary_ref_frame;
    if (n == "refresh_frame_flags") return h.refresh_frame_flags;
    if (n == "ref_order_hint" && in8) return h.ref_order_hint[i];
    if (n == "frame_refs_short_signaling") return h.frame_refs_short_signaling;
    if (n == "ref_frame_idx" && in7) return h.ref_frame_idx[i];
    if (n == "render_and_frame_size_different") return h.render_and_frame_size_different;
    if (n == "allow_intrabc") return h.allow_intrabc;
    if (n == "allow_high_precision_mv") return h.allow_high_precision_mv;
    // 4 is the switchable filter, which is signalled by a flag of its own; the two-bit field
    // reaches only 3 and isn't coded then. There is nothing in the trace to compare, so the name
    // goes unanswered.
    if (n == "interpolation_filter") return h.interpolation_filter == 4 ? LONG_MIN : h.interpolation_filter;
    if (n == "is_motion_mode_switchable") return h.is_motion_mode_switchable;
    if (n == "use_ref_frame_mvs") return h.use_ref_frame_mvs;
    if (n == "disable_frame_end_update_cdf") return h.disable_frame_end_update_cdf;
    if (n == "uniform_tile_spacing_flag") return h.uniform_tile_spacing_flag;
    if (n == "tile_cols_log2") return h.TileColsLog2;
    if (n == "tile_rows_log2") return h.TileRowsLog2;
    if (n == "context_update_tile_id") return h.context_update_tile_id;
    // Kept as the real number of bytes: 4 is compared as the coded 3.
    if (n == "tile_size_bytes_minus1") return h.TileSizeBytes - 1;
    if (n == "base_q_idx") return h.base_q_idx;
    if (n == "using_qmatrix") return h.using_qmatrix;
    if (n == "segmentation_enabled") return h.segmentation_enabled;
    if (n == "delta_q_present") return h.delta_q_present;
    if (n == "delta_q_res") return h.delta_q_res;
    if (n == "delta_lf_present") return h.delta_lf_present;
    if (n == "loop_filter_level" && i >= 0 && i < 4) return h.loop_filter_level[i];
    if (n == "loop_filter_sharpness") return h.loop_filter_sharpness;
    if (n == "loop_filter_delta_enabled") return h.loop_filter_delta_enabled;
    if (n == "loop_filter_delta_update") return h.loop_filter_delta_update;
    if (n == "loop_filter_ref_deltas" && in8) return h.loop_filter_ref_deltas[i];
    if (n == "loop_filter_mode_deltas" && i >= 0 && i < 2) return h.loop_filter_mode_deltas[i];
    // The stored damping already has the 3 added, so 5 is compared as the coded 2.
    if (n == "cdef_damping_minus_3") return h.cdef_damping - 3;
    if (n == "cdef_bits") return h.cdef_bits;
    if (n == "cdef_y_pri_strength" && in8) return h.cdef_y_pri_strength[i];
    if (n == "cdef_uv_pri_strength" && in8) return h.cdef_uv_pri_strength[i];
    // The secondary strength is a two-bit code in which 3 means a strength of 4. The parser stores
    // the strength, so 4 goes back to 3, while 0, 1 and 2 are the same in both forms.
    if (n == "cdef_y_sec_strength" && in8) return h.cdef_y_sec_strength[i] == 4 ? 3 : h.cdef_y_sec_strength[i];
    if (n == "cdef_uv_sec_strength" && in8) return h.cdef_uv_sec_strength[i] == 4 ? 3 : h.cdef_uv_sec_strength[i];
    if (n == "tx_mode") return h.TxMode;
    if (n == "reference_select") return h.reference_select;
    if (n == "skip_mode_present") return h.skip_mode_present;
    if (n == "allow_warped_motion") return h.allow_warped_motion;
    if (n == "reduced_tx_set") return h.reduced_tx_set;
    // The trace has a flag and the parser a motion type; type 0 is the identity, that is, no
    // global motion for this reference.
    if (n == "is_global" && in8) return h.GmType[i] != 0;
    // The index limits below are the largest counts the film grain syntax allows: 14 points for
    // luma and 10 for each chroma plane. A lag of 3 gives 2 * 3 * 4 = 24 luma coefficients, and
    // chroma has one more for the luma contribution.
    const auto& g = h.film_grain;
    if (n == "apply_grain") return g.apply_grain;
    if (n == "grain_seed") return g.grain_seed;
    if (n == "num_y_points") return g.num_y_points;
    if (n == "point_y_value" && i >= 0 && i < 14) return g.point_y_value[i];
    if (n == "point_y_scaling" && i >= 0 && i < 14) return g.point_y_scaling[i];
    if (n == "chroma_scaling_from_luma") return g.chroma_scaling_from_luma;
    if (n == "num_cb_points") return g.num_cb_points;
    if (n == "point_cb_value" && i >= 0 && i < 10) return g.point_cb_value[i];
    if (n == "num_cr_points") return g.num_cr_points;
    if (n == "point_cr_scaling" && i >= 0 && i < 10) return g.point_cr_scaling[i];
    if (n == "grain_scaling_minus_8") return g.grain_scaling_minus_8;
    if (n == "ar_coeff_lag") return g.ar_coeff_lag;
    if (n == "ar_coeffs_y_plus_128" && i >= 0 && i < 24) return g.ar_coeffs_y_plus_128[i];
    if (n == "ar_coeffs_cb_plus_128" && i >= 0 && i < 25) return g.ar_coeffs_cb_plus_128[i];
    if (n == "ar_coeffs_cr_plus_128" && i >= 0 && i < 25) return g.ar_coeffs_cr_plus_128[i];
    if (n == "ar_coeff_shift_minus_6") return g.ar_coeff_shift_minus_6;
    if (n == "grain_scale_shift") return g.grain_scale_shift;
    if (n == "cb_mult") return g.cb_mult;
    if (n == "cb_offset") return g.cb_offset;
    if (n == "cr_luma_mult") return g.cr_luma_mult;
    if (n == "overlap_flag") return g.overlap_flag;
    if (n == "clip_to_restricted_range") return g.clip_to_restricted_range;
    return LONG_MIN;
}

// The parameter is a base name as for HEVC, with .obu, .obu.trace and .obu.json added.
class AV1StreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AV1StreamTest, framesAndTilesMatchTheTraceAndFfprobe)
{
    const std::string name = std::string(GetParam()) + ".obu";
    const std::vector<uint8_t> s = readBytes(name);
    const auto units = temporalUnits(s);
    // Keeps a truncated or wrongly split file from passing with next to nothing tested.
    ASSERT_GT(units.size(), 10u);
    svg::AV1BitstreamParser parser(true);
    std::vector<svg::av1::frame_header> headers;
    std::vector<int> types; // per output frame
    bool hidden = false, existing = false, grain = false, tiles = false;
    for (size_t k = 0; k < units.size(); ++k) {
        const auto [at, len] = units[k];
        bool changed = false, picture = false;
        // A temporal unit has to be consumed in a single call, unlike in the HEVC run, where the
        // rest is offered again until a picture is reported.
        EXPECT_EQ(parser.ingest(s.data() + at, unsigned(len), k == 0, changed, picture), len);
        EXPECT_TRUE(picture) << name << " unit " << k;
        for (const auto& h : parser.m_frameHeaders) {
            // The parser's list holds its headers by a different type, so the cast is needed to
            // reach the full set of fields. The header is then copied, because the list is filled
            // anew for the next unit, while the trace comparison comes after the last one.
            const auto& full = static_cast<const svg::av1::frame_header&>(*h);
            headers.push_back(full);
            hidden = hidden || (!full.show_frame && !full.show_existing_frame);
            existing = existing || full.show_existing_frame;
            grain = grain || full.film_grain.apply_grain;
            // A header that shows an existing frame codes no picture and has no tiles, so the tile
            // checks don't apply to it.
            if (!full.show_existing_frame) {
                // Tile offsets and sizes fill the unit's tile data without overlap.
                ASSERT_EQ(full.tiles.size(), size_t(full.TileCols) * full.TileRows);
                tiles = tiles || full.tiles.size() > 1;
                for (size_t t = 0; t < full.tiles.size(); ++t) {
                    EXPECT_GT(full.tiles[t].size, 0u);
                    // Offsets count from the start of the temporal unit, which is why the unit's
                    // length is the limit.
                    EXPECT_LE(full.tiles[t].offset + full.tiles[t].size, len);
                    if (t > 0) {
                        // Tiles come in rising order and may have gaps between them, since tile
                        // size fields and OBU headers lie in between; they must not overlap.
                        EXPECT_GE(full.tiles[t].offset, full.tiles[t - 1].offset + full.tiles[t - 1].size);
                    }
                }
            }
        }
        svg::ConstPacket pkt(nullptr, 0);
        bool restart = false;
        parser.getPictureInfo(pkt, restart);
        // One entry per temporal unit, as each unit yields one output frame even when it also
        // carries hidden ones. The entries are therefore already in output order and need no
        // sorting before they are held against ffprobe.
        types.push_back(pkt.frameType);
        if (k == 0) {
            // Decoding has to be able to start at the first unit: it must be a key picture, and
            // its order count must be 0.
            EXPECT_TRUE(parser.isRandomAccessPoint());
            EXPECT_TRUE(pkt.key);
            EXPECT_EQ(pkt.poc, 0);
        }
    }
    const auto trace = readTrace(name + ".trace");
    const auto frames = unitsTitled(trace, "Frame Header");
    ASSERT_EQ(headers.size(), frames.size());
    int compared = 0;
    for (size_t i = 0; i < frames.size(); ++i)
        compared += compareFields(*frames[i], [&](const std::string& n, int k) { return av1FrameField(headers[i], n, k); },
                                  name + " frame " + std::to_string(i));
    EXPECT_GT(compared, 500);
    // Makes sure the libaom stream really exercises these cases. Had the encoder stopped producing
    // hidden frames, grain or several tiles, the checks above would pass without having tested
    // them.
    if (std::string(GetParam()) == "aom") {
        EXPECT_TRUE(hidden && existing && grain && tiles) << "libaom: hidden frames, shown existing frames, grain, tiles";
    }

    JSON::Ptr probe = readJson(name + ".json");
    ASSERT_TRUE(probe);
    const JSON* stream = probe->get("streams")->at(0);
    const JSON* jf = probe->get("frames");
    ASSERT_EQ(types.size(), jf->size());
    // ffprobe says P where we say B (a frame that refreshes no slot): compare with the flags.
    static const char* const kTypes[] = {"?", "I", "P", "P"};
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(kTypes[types[i]], text(jf->at(i)->get("pict_type"))) << name << " frame " << i;
    auto v = std::dynamic_pointer_cast<svg::VideoStreamInfo>(parser.getStreamInfo("", nullptr, true));
    ASSERT_TRUE(v);
    EXPECT_EQ(long(v->width), number(stream->get("width")));
    EXPECT_EQ(long(v->height), number(stream->get("height")));
    EXPECT_EQ(parser.profile(), text(stream->get("profile")));
    EXPECT_EQ(long(parser.m_sequenceHeader.operating_points[0].seq_level_idx), number(stream->get("level")));
    EXPECT_EQ(v->bitDepth & 0x3F, 8);
    EXPECT_EQ(v->colorsEncoding, svg::VCE_420);
}

INSTANTIATE_TEST_SUITE_P(Streams, AV1StreamTest, ::testing::Values("aom", "svt"));

// ---- HDR10+ and captions inserted into the x265 stream -----------------------------------------

// `bytes` written as `name` in a scratch folder, then ffprobe's JSON of what `command(file)` prints.
JSON::Ptr probeWritten(const std::vector<uint8_t>& bytes, const std::string& name,
                       const std::function<std::string(const std::string&)>& command)
{
    // mkdtemp writes the unique name over the six X characters, so the path has to be a string
    // that can be changed in place. If the folder can't be made, the caller gets null, just as
    // when the command fails.
    std::string dir = (std::filesystem::temp_directory_path() / "bitstream-probe-XXXXXX").string();
    if (!mkdtemp(dir.data()))
        return nullptr;
    const std::string file = dir + "/" + name, json = dir + "/probe.json";
    {
        // The inner block closes the file, and so flushes it, before the command opens it by name.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const int rc = std::system((command(file) + " > '" + json + "'").c_str());
    std::ifstream in(json);
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    std::error_code ec;
    // The overload with an error code doesn't throw, so a folder that can't be removed doesn't
    // fail the test. The JSON has been read into memory by now.
    std::filesystem::remove_all(dir, ec);
    return rc == 0 ? JSON::parse(ss.str()) : nullptr;
}

// Where the first slice NAL unit of the HEVC access unit at `from` starts (its zero_byte
// included), or 0.
size_t firstSlice(const std::vector<uint8_t>& es, size_t from)
{
    // The loop looks at the bytes directly and accepts types below 32, the slice range. Callers
    // insert an SEI at the returned offset, so it steps back over the zero_byte to avoid splitting
    // a four-byte start code.
    for (size_t i = from; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && ((es[i + 3] >> 1) & 0x3F) < 32)
            return i > 0 && es[i - 1] == 0 ? i - 1 : i;
    // 0 can stand for "not found" because the callers expect parameter sets or other NAL units in
    // front of the slice and assert a result above 0.
    return 0;
}

// ffprobe's fractions ("30000/100000") as numbers.
double fraction(const JSON* j)
{
    const std::string t = text(j);
    const size_t slash = t.find('/');
    // A value without a slash is taken as a plain number; "30000/100000" gives 0.3.
    return slash == std::string::npos ? std::stod(t) : std::stod(t.substr(0, slash)) / std::stod(t.substr(slash + 1));
}

// One distribution and one anchor, and the same value in the three maxscl components: ffprobe
// repeats its keys per entry, and a JSON object keeps one of each.
t35test::Dmcvt hdr10Plus()
{
    t35test::Dmcvt m;
    m.maxscl[0] = m.maxscl[1] = m.maxscl[2] = 42000;
    m.averageMaxrgb = 12345;
    // Percentages and percentiles belong together by position: here the 99 % point has the value
    // 8000.
    m.percentages = {99};
    m.percentiles = {8000};
    m.fractionBright = 250;
    m.kneeX = 1000;
    m.kneeY = 3000;
    m.anchors = {700};
    return m;
}

TEST(HDR10PlusStreamTest, valuesMatchFfprobeInHevcAndTheSamePayloadInAv1)
{
    // The payload as a prefix SEI before the first slice of pq.hevc, probed by ffprobe.
    std::vector<uint8_t> es = readBytes("pq.hevc");
    const t35test::Dmcvt m = hdr10Plus();
    // NAL type 39 is a prefix SEI, and payload type 4 is user data registered by ITU-T T.35, the
    // container for HDR10+ and for the captions in the test below.
    const auto sei = hevctest::sei(39, {{4, m.message()}});
    const size_t slice = firstSlice(es, 0);
    ASSERT_GT(slice, 0u);
    // Placed directly before the slice, the SEI is in the same access unit and so applies to the
    // first picture, whose side data is read below.
    es.insert(es.begin() + static_cast<std::ptrdiff_t>(slice), sei.begin(), sei.end());
    JSON::Ptr probe = probeWritten(es, "hdr10plus.hevc", [](const std::string& file) {
        // The read interval stops ffprobe after one packet, as only the first frame's side data is
        // needed.
        return "ffprobe -v error -show_frames -read_intervals %+#1 -of json '" + file + "'";
    });
    ASSERT_TRUE(probe) << "ffprobe failed";
    const JSON* frames = probe->get("frames");
    ASSERT_TRUE(frames && frames->size() > 0);
    const JSON* side = frames->at(0)->get("side_data_list");
    ASSERT_TRUE(side);
    const JSON* theirs = nullptr;
    for (size_t i = 0; i < side->size(); ++i)
        if (text(side->at(i)->get("side_data_type")) == "HDR Dynamic Metadata SMPTE2094-40 (HDR10+)")
            theirs = side->at(i);
    ASSERT_TRUE(theirs) << "ffprobe saw no HDR10+ side data";

    // Holds either parser's result against the same ffprobe values; `where` tells in a failure
    // message which codec it was. It captures `theirs`, which points into `probe`, so the report
    // has to stay alive until the AV1 check is done.
    auto check = [&](const svg::DMCVTData& d, const std::string& where) {
        EXPECT_EQ(long(d.applicationVersion), number(theirs->get("application version"))) << where;
        EXPECT_NEAR(d.targetMaxLuminance, fraction(theirs->get("targeted_system_display_maximum_luminance")), 1e-3)
            << where;
        // All three components were written with one value, so the single maxscl key that is left
        // in the JSON serves for each of them.
        for (float v : d.maxscl)
            EXPECT_NEAR(v, fraction(theirs->get("maxscl")), 1e-5) << where;
        EXPECT_NEAR(d.averageMaxrgb, fraction(theirs->get("average_maxrgb")), 1e-5) << where;
        EXPECT_EQ(long(d.numDistributions), number(theirs->get("num_distribution_maxrgb_percentiles"))) << where;
        EXPECT_EQ(long(d.distributionPercentages[0]), number(theirs->get("distribution_maxrgb_percentage"))) << where;
        EXPECT_NEAR(d.distributionValues[0], fraction(theirs->get("distribution_maxrgb_percentile")), 1e-5) << where;
        EXPECT_NEAR(d.fractionBrightPixels, fraction(theirs->get("fraction_bright_pixels")), 1e-5) << where;
        EXPECT_NEAR(d.kneePointX, fraction(theirs->get("knee_point_x")), 1e-5) << where;
        EXPECT_NEAR(d.kneePointY, fraction(theirs->get("knee_point_y")), 1e-5) << where;
        EXPECT_EQ(long(d.numAnchors), number(theirs->get("num_bezier_curve_anchors"))) << where;
        EXPECT_NEAR(d.anchors[0], fraction(theirs->get("bezier_curve_anchors")), 1e-5) << where;
        // The light level the packet gets: the 99 % value, 8000 of 100000 of 10000 cd/m².
        EXPECT_FLOAT_EQ(d.maxCLL(), 800) << where;
    };

    // HEVC: the parser's first picture, and the packet's light level.
    svg::HEVCBitstreamParser hevc(false, false);
    bool changed = false, picture = false;
    unsigned at = 0;
    // The whole rest of the stream is offered each time, without splitting it into access units
    // first; the parser itself has to report where the first picture is complete. The loop ends
    // there, so the SEI state read below is that of the first picture.
    while (!picture && at < es.size()) {
        const unsigned used = hevc.ingest(es.data() + at, unsigned(es.size() - at), at == 0, changed, picture);
        if (used == 0)
            break;
        if (!picture)
            at += used;
    }
    ASSERT_TRUE(picture);
    svg::DMCVTData d;
    ASSERT_TRUE(hevc.m_prefixSEI.get_dmcvt_data(d));
    check(d, "HEVC");
    svg::ConstPacket pkt(nullptr, 0);
    bool restart = false;
    hevc.getPictureInfo(pkt, restart);
    EXPECT_FLOAT_EQ(pkt.lightLevel, 800);

    // AV1 (ffprobe 5.1 shows HDR10+ for HEVC only): the same payload as a metadata OBU after the
    // first temporal unit's sequence header of aom.obu.
    const std::vector<uint8_t> s = readBytes("aom.obu");
    const auto units = temporalUnits(s);
    ASSERT_FALSE(units.empty());
    std::vector<uint8_t> unit(s.begin() + static_cast<std::ptrdiff_t>(units[0].first),
                              s.begin() + static_cast<std::ptrdiff_t>(units[0].first + units[0].second));
    // Metadata type 4 is the ITU-T T.35 kind, so the message bytes are the same as in the SEI and
    // only the wrapping differs.
    const auto meta = av1test::metadata(4, m.message());
    // The delimiter is two bytes long, a header and a size of 0, so offset 2 lies on an OBU
    // boundary.
    unit.insert(unit.begin() + 2, meta.begin(), meta.end()); // after the temporal delimiter
    svg::AV1BitstreamParser av1(false);
    ASSERT_EQ(av1.ingest(unit.data(), unsigned(unit.size()), true, changed, picture), unit.size());
    ASSERT_TRUE(av1.m_pDMCVT);
    check(*av1.m_pDMCVT, "AV1");
}

TEST(HEVCCaptionsStreamTest, captionsMatchFfmpegsExtraction)
{
    // A/53 captions as a prefix SEI in each of the first 40 access units of pq.hevc, two valid
    // constructs (numbered by the unit) and an invalid one each.
    std::vector<uint8_t> es = readBytes("pq.hevc");
    const auto units = hevcAccessUnits(es);
    ASSERT_GT(units.size(), 40u);
    // The offsets in `units` were taken before any insertion, and each insertion moves all that
    // follows it. Going from unit 39 down to 0 leaves the offsets still to be used valid. The test
    // with the decrement inside it lets an unsigned counter run down to 0 and stop.
    for (size_t k = 40; k-- > 0;) {
        const size_t slice = firstSlice(es, units[k].first);
        ASSERT_GT(slice, 0u);
        const uint8_t n = static_cast<uint8_t>(k);
        // Each construct is a flag byte and two data bytes. In the flag byte, bit 2 means valid
        // and the low two bits are the type: 0xFC is valid with type 0, 0xF8 is invalid, 0xFD is
        // valid with type 1. The unit's number goes into the data, so unit 5 carries 0x85 in the
        // first construct and 5 in the last, and no two units give the same captions.
        const auto cc = t35test::captionMessage({{0xFC, uint8_t(0x80 | n), 0x80}, {0xF8, 0, 0}, {0xFD, 0x81, n}});
        const auto sei = hevctest::sei(39, {{4, cc}});
        es.insert(es.begin() + static_cast<std::ptrdiff_t>(slice), sei.begin(), sei.end());
    }
    JSON::Ptr probe = probeWritten(es, "captions.hevc", [](const std::string& file) {
        // The subcc output of the movie source gives the captions found in the video as a subtitle
        // stream, whose packets -show_data prints as bytes.
        return "ffprobe -v error -f lavfi -i \"movie=" + file +
               "[out0+subcc]\" -show_packets -show_data -select_streams s -of json";
    });
    ASSERT_TRUE(probe) << "ffprobe failed";
    // A multiset compares contents without regard to order, because our loop goes in decoding
    // order and the extraction need not. Unlike a set, it still notices a caption that appears
    // twice.
    const std::multiset<std::string> theirs = extractedCaptions(probe.get());

    std::multiset<std::string> ours;
    svg::HEVCBitstreamParser parser(false, false);
    // Split again, as the insertions have changed the offsets and lengths. Each SEI falls into the
    // unit of the slice it was put before.
    for (const auto& [at, len] : hevcAccessUnits(es)) {
        bool changed = false, picture = false;
        unsigned done = 0;
        while (done < len && !picture) {
            const unsigned used = parser.ingest(es.data() + at + done, unsigned(len - done), at == 0, changed, picture);
            if (used == 0)
                break;
            if (!picture)
                done += used;
        }
        if (!picture)
            continue;
        svg::ConstPacket pkt(nullptr, 0);
        bool restart = false;
        parser.getPictureInfo(pkt, restart);
        if (!pkt.captions)
            continue;
        std::vector<uint8_t> valid;
        for (size_t t = 0; t + 3 <= pkt.captions->data.size(); t += 3)
            if (pkt.captions->data[t] & 0x04)
                valid.insert(valid.end(), pkt.captions->data.begin() + long(t), pkt.captions->data.begin() + long(t + 3));
        if (!valid.empty())
            ours.insert(hexOf(valid));
    }
    // Checked apart from the comparison below, so that two empty results can't count as a match.
    EXPECT_EQ(ours.size(), 40u);
    EXPECT_EQ(ours, theirs);
}

} // namespace
