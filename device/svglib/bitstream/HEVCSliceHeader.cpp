/*
 * Reads slice segment headers, finds the slices of a picture in a byte stream and collects SEI
 * messages. parse_hevc_picture_data goes from start code to start code and, when full headers are
 * wanted, resets each header and hands it to parse_hevc_slice_header, which resolves the PPS and
 * SPS from the given maps and stops at the depth asked for. The SEI classes append unescaped bytes
 * to one growing buffer, walk the new messages and keep offsets into it, which the getters decode
 * later. Failure is reported as 0 or false, and outputs may be partly written by then.
 */
#include "device/svglib/bitstream/HEVCSliceHeader.h"

#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/bitstream/HDRDynamicMetadata.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace svg {

namespace L = bitstream_limits;

// Clears only the part of the header that a parse to the same depth needs, as later parts are
// large arrays. The cuts are two member positions, so moving a field across
// short_term_ref_pic_set_sps_flag or NumPicTotalCurr changes the level at which it is cleared.
void hevc_slice_header::reset(SliceInfo info)
{
    auto* base = reinterpret_cast<unsigned char*>(this);
    constexpr size_t refs = offsetof(hevc_slice_header, short_term_ref_pic_set_sps_flag);
    constexpr size_t all = offsetof(hevc_slice_header, NumPicTotalCurr);
    std::memset(base, 0, refs);
    // Set by name because the language doesn't promise that a null pointer is all zero bytes.
    pps = nullptr;
    sps = nullptr;
    if (info >= REFERENCES)
        std::memset(base + refs, 0, all - refs);
    if (info >= ALL)
        std::memset(base + all, 0, sizeof *this - all);
}

// Gives the set that applies to this slice: the SPS entry when the slice refers to one that
// exists, else the set coded in the header itself. It relies on sps, so it is useful only after
// the parser has resolved the parameter sets.
const hevc_short_term_ref_pic_set& hevc_slice_header::activeShortTermSet() const
{
    if (short_term_ref_pic_set_sps_flag && sps && short_term_ref_pic_set_idx < sps->st_ref_pic_sets.size())
        return sps->st_ref_pic_sets[short_term_ref_pic_set_idx];
    return st_ref_pic_set;
}

namespace {

// Works in 64 bits so that 32-bit values and bounds computed from them compare without wrapping or
// sign conversion.
bool inRange(int64_t v, int64_t lo, int64_t hi)
{
    return v >= lo && v <= hi;
}

// pred_weight_table() of one list.
bool readWeights(H264BitBuffer& buf, unsigned n, unsigned chromaArrayType, unsigned lumaDenom, unsigned chromaDenom,
                 int64_t halfY, int64_t halfC, hevc_slice_header::pred_weights& w)
{
    // All luma flags are coded before all chroma flags, and both before the first weight, so they
    // have to be stored before the weights can be read.
    bool lumaFlag[hevc_slice_header::kMaxRefIdx] = {}, chromaFlag[hevc_slice_header::kMaxRefIdx] = {};
    for (unsigned i = 0; i < n; ++i)
        lumaFlag[i] = buf.readBit();
    if (chromaArrayType != 0)
        for (unsigned i = 0; i < n; ++i)
            chromaFlag[i] = buf.readBit();
    (void)lumaDenom;
    for (unsigned i = 0; i < n; ++i) {
        // An entry whose flag is 0 has no coded values and keeps what w held, which is zero after
        // a full reset.
        if (lumaFlag[i]) {
            const int32_t dw = buf.readSE();
            const int32_t off = buf.readSE();
            if (!inRange(dw, -128, 127) || !inRange(off, -halfY, halfY - 1))
                return false;
            w.delta_luma_weight[i] = static_cast<int8_t>(dw);
            w.luma_offset[i] = static_cast<int16_t>(off);
        }
        if (chromaFlag[i])
            for (unsigned j = 0; j < 2; ++j) {
                const int32_t dw = buf.readSE();
                const int32_t doff = buf.readSE();
                if (!inRange(dw, -128, 127) || !inRange(doff, -4 * halfC, 4 * halfC - 1))
                    return false;
                w.delta_chroma_weight[i][j] = static_cast<int8_t>(dw);
                // The offset is coded as a difference from a prediction made with the weight. With
                // halfC 128, denominator 6, dw -16 and doff -10 the weight is 64 - 16 = 48, the
                // prediction 128 - 96 = 32 and the offset 22. The clamp then keeps it in -128 to
                // 127.
                const int64_t weight = (int64_t(1) << chromaDenom) + dw;
                const int64_t offset = halfC - ((halfC * weight) >> chromaDenom) + doff;
                w.ChromaOffset[i][j] = static_cast<int16_t>(std::clamp<int64_t>(offset, -halfC, halfC - 1));
            }
    }
    return true;
}

bool readListEntries(H264BitBuffer& buf, unsigned n, unsigned total, uint8_t* out)
{
    // The caller passes a total above 1, so the subtraction can't wrap.
    const unsigned bits = num_bits(total - 1);
    for (unsigned i = 0; i < n; ++i) {
        const uint32_t v = buf.readBits(bits);
        // The field width is a whole number of bits and can hold more than total - 1: three bits
        // for five pictures also reach 5 to 7, which would index past the reference set.
        if (v > total - 1)
            return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

} // namespace

// Parses one slice segment header that starts at a three-byte start code, and returns the bytes
// used counting the start code and NAL header, or 0 on failure. The caller must have reset h to at
// least the same depth, because fields absent from the stream are mostly left as they are. h keeps
// pointers into the two maps, so their entries must outlive it.
unsigned parse_hevc_slice_header(const uint8_t* data, unsigned size, const HEVCSpsMap& spsMap,
                                 const HEVCPpsMap& ppsMap, hevc_slice_header& h, hevc_slice_header::SliceInfo info)
{
    if (size < 5 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return 0;
    const unsigned type = (data[3] >> 1) & 0x3F;
    const unsigned tidPlus1 = data[4] & 7u;
    // Refuses a set forbidden_zero_bit, NAL types from 32 up, which carry no slice data, and a
    // zero nuh_temporal_id_plus1, which would make the temporal id wrap.
    if ((data[3] & 0x80) || type >= 32 || tidPlus1 == 0)
        return 0;
    h.nal_unit_type = type;
    // The six-bit layer id straddles the two header bytes: one high bit from the first, five low
    // bits from the second. A low bit of 1 with a second byte of 0x09 gives layer 33 and temporal
    // id 0.
    h.nuh_layer_id = ((data[3] & 1u) << 5) | (data[4] >> 3);
    h.temporal_id = tidPlus1 - 1;
    H264BitBuffer buf(data + 5, size - 5);
    // Shared exit for each depth. Reads are not checked one by one, so the overrun test here is
    // what rejects a header cut short. A started byte counts as used: 17 bits give 5 + 3 = 8.
    auto finish = [&buf]() -> unsigned {
        if (buf.overrun())
            return 0;
        return 5 + static_cast<unsigned>((buf.pos + 7) / 8);
    };

    h.first_slice_segment_in_pic_flag = buf.readBits(1);
    // Types 16 to 23 are the random access (IRAP) range, the only ones that carry this flag.
    if (type >= 16 && type <= 23)
        h.no_output_of_prior_pics_flag = buf.readBits(1);
    h.slice_pic_parameter_set_id = buf.readUE();
    if (h.slice_pic_parameter_set_id > 63)
        return 0;
    const auto pit = ppsMap.find(h.slice_pic_parameter_set_id);
    if (pit == ppsMap.end())
        return 0;
    const hevc_picture_parameter_set& pps = pit->second;
    const auto sit = spsMap.find(pps.pps_seq_parameter_set_id);
    if (sit == spsMap.end())
        return 0;
    const hevc_sequence_parameter_set& sps = sit->second;
    h.pps = &pps;
    h.sps = &sps;
    // A slice may not use a parameter set from a higher temporal sub-layer or layer than its own,
    // since that set might have been dropped along with its layer.
    if (h.temporal_id < pps.temporal_id || h.nuh_layer_id < pps.nuh_layer_id || h.nuh_layer_id < sps.nuh_layer_id)
        return 0;
    const unsigned picSizeInCtbs = sps.PicWidthInCtbsY() * sps.PicHeightInCtbsY();
    // The first segment has address 0 and can't be a dependent one, so neither field is coded for
    // it.
    if (!h.first_slice_segment_in_pic_flag) {
        if (pps.dependent_slice_segments_enabled_flag)
            h.dependent_slice_segment_flag = buf.readBits(1);
        h.slice_segment_address = buf.readBits(sps.slice_segment_address_bits);
        if (h.slice_segment_address >= picSizeInCtbs)
            return 0;
    }
    // The value that holds when the flag isn't coded, so it is set before the optional read.
    h.pic_output_flag = 1;
    // A dependent segment codes none of these fields. They are not copied from the preceding slice
    // here, so h keeps its reset values for them.
    if (!h.dependent_slice_segment_flag) {
        buf.skipBits(pps.num_extra_slice_header_bits);
        h.slice_type = buf.readUE();
        if (h.slice_type > 2)
            return 0;
        if (h.nuh_layer_id == 0 && h.slice_type != 2 &&
            ((type >= 16 && type <= 23) || sps.sps_max_dec_pic_buffering_minus1[h.temporal_id] == 0))
            return 0;
        if (pps.output_flag_present_flag)
            h.pic_output_flag = buf.readBits(1);
        if (sps.separate_colour_plane_flag) {
            h.colour_plane_id = buf.readBits(2);
            if (h.colour_plane_id > 2)
                return 0;
        }
        if (!h.isIDR())
            h.slice_pic_order_cnt_lsb = buf.readBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (info == hevc_slice_header::POC)
            return finish();

        if (!h.isIDR()) {
            h.short_term_ref_pic_set_sps_flag = buf.readBits(1);
            if (!h.short_term_ref_pic_set_sps_flag) {
                const int64_t before = buf.pos;
                // The set may be coded as a difference from one of the SPS sets, which is why
                // their array goes in, with the set's own index being one past the last of them.
                if (!h.st_ref_pic_set.parse(buf, sps.num_short_term_ref_pic_sets, sps.st_ref_pic_sets.data(),
                                            sps.num_short_term_ref_pic_sets, &h.num_delta_pocs_of_ref_rps))
                    return 0;
                h.st_rps_bits = static_cast<uint32_t>(std::min<int64_t>(buf.pos - before, UINT32_MAX));
            } else {
                if (sps.num_short_term_ref_pic_sets == 0)
                    return 0;
                // With a single SPS set the index isn't coded and stays 0.
                if (sps.num_short_term_ref_pic_sets > 1) {
                    h.short_term_ref_pic_set_idx = buf.readBits(sps.short_term_ref_pic_set_idx_bits);
                    if (h.short_term_ref_pic_set_idx >= sps.num_short_term_ref_pic_sets)
                        return 0;
                }
            }
            if (sps.long_term_ref_pics_present_flag) {
                if (sps.num_long_term_ref_pics_sps != 0) {
                    h.num_long_term_sps = buf.readUE();
                    if (h.num_long_term_sps > sps.num_long_term_ref_pics_sps)
                        return 0;
                }
                h.num_long_term_pics = buf.readUE();
                // Summed in 64 bits because the coded count can be close to 2^32 and would wrap to
                // a small total that passes the limit. The limit also bounds the arrays filled
                // below.
                const uint64_t total = uint64_t(h.num_long_term_sps) + h.num_long_term_pics;
                if (total > hevc_slice_header::kMaxLongTerm)
                    return 0;
                const hevc_short_term_ref_pic_set& st = h.activeShortTermSet();
                // The base layer can't keep more references than the picture buffer of its highest
                // sub-layer has room for besides the current picture.
                if (h.nuh_layer_id == 0 &&
                    uint64_t(st.NumNegativePics + st.NumPositivePics) + total >
                        sps.sps_max_dec_pic_buffering_minus1[sps.sps_max_sub_layers_minus1])
                    return 0;
                for (unsigned i = 0; i < total; ++i) {
                    if (i < h.num_long_term_sps) {
                        // The index is coded only when there is a choice. With one candidate it
                        // stays 0.
                        if (sps.num_long_term_ref_pics_sps >= 2)
                            h.lt_idx_sps[i] = buf.readBits(sps.lt_idx_sps_bits);
                        if (h.lt_idx_sps[i] >= sps.num_long_term_ref_pics_sps)
                            return 0;
                        h.PocLsbLt[i] = sps.lt_ref_pic_poc_lsb_sps[h.lt_idx_sps[i]];
                        h.UsedByCurrPicLt[i] = sps.used_by_curr_pic_lt_sps_flag[h.lt_idx_sps[i]];
                    } else {
                        h.PocLsbLt[i] = buf.readBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
                        h.UsedByCurrPicLt[i] = buf.readBit();
                    }
                    h.delta_poc_msb_present_flag[i] = buf.readBit();
                    const uint32_t cycle = h.delta_poc_msb_present_flag[i] ? buf.readUE() : 0;
                    // Cycles are coded as differences from the entry before. The sum restarts at
                    // the first entry and at the first one not taken from the SPS, as these are
                    // two separate runs: coded 1, 2 in one run gives 1, 3.
                    h.DeltaPocMsbCycleLt[i] =
                        (i == 0 || i == h.num_long_term_sps) ? cycle : cycle + h.DeltaPocMsbCycleLt[i - 1];
                }
            }
            if (sps.sps_temporal_mvp_enabled_flag)
                h.slice_temporal_mvp_enabled_flag = buf.readBits(1);
        }
        if (sps.sample_adaptive_offset_enabled_flag) {
            h.slice_sao_luma_flag = buf.readBits(1);
            if (sps.ChromaArrayType() != 0)
                h.slice_sao_chroma_flag = buf.readBits(1);
        }
        if (!h.isIntra()) {
            // The PPS defaults hold unless the override flag that follows is set. The limit of 14
            // on coded values means at most 15 entries per list.
            h.num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
            h.num_ref_idx_l1_active_minus1 = h.isB() ? pps.num_ref_idx_l1_default_active_minus1 : 0;
            if (buf.readBit()) {
                h.num_ref_idx_l0_active_minus1 = buf.readUE();
                if (h.num_ref_idx_l0_active_minus1 > 14)
                    return 0;
                if (h.isB()) {
                    h.num_ref_idx_l1_active_minus1 = buf.readUE();
                    if (h.num_ref_idx_l1_active_minus1 > 14)
                        return 0;
                }
            }
        }
        if (info == hevc_slice_header::REFERENCES)
            return finish();

        if (!h.isIntra()) {
            // Counts the pictures the current one may reference: entries of the short-term and
            // long-term sets that are marked as used, leaving out those kept only for later
            // pictures. The count sets the width of the list entries below.
            const hevc_short_term_ref_pic_set& st = h.activeShortTermSet();
            unsigned total = 0;
            for (int i = 0; i < st.NumNegativePics; ++i)
                total += st.UsedByCurrPicS0[i] ? 1 : 0;
            for (int i = 0; i < st.NumPositivePics; ++i)
                total += st.UsedByCurrPicS1[i] ? 1 : 0;
            for (unsigned i = 0; i < h.num_long_term_sps + h.num_long_term_pics; ++i)
                total += h.UsedByCurrPicLt[i] ? 1 : 0;
            h.NumPicTotalCurr = total;
            if (total == 0 && !(type == 16 || type == 17 || type == 18 || type == 21))
                return 0;
            // With a single picture there is no order to change, so the flags are coded only from
            // two up.
            if (pps.lists_modification_present_flag && total > 1) {
                h.ref_pic_list_modification_flag_l0 = buf.readBits(1);
                if (h.ref_pic_list_modification_flag_l0 &&
                    !readListEntries(buf, h.num_ref_idx_l0_active_minus1 + 1, total, h.list_entry_l0))
                    return 0;
                if (h.isB()) {
                    h.ref_pic_list_modification_flag_l1 = buf.readBits(1);
                    if (h.ref_pic_list_modification_flag_l1 &&
                        !readListEntries(buf, h.num_ref_idx_l1_active_minus1 + 1, total, h.list_entry_l1))
                        return 0;
                }
            }
            if (h.isB())
                h.mvd_l1_zero_flag = buf.readBits(1);
            if (pps.cabac_init_present_flag)
                h.cabac_init_flag = buf.readBits(1);
            h.collocated_from_l0_flag = 1;
            if (h.slice_temporal_mvp_enabled_flag) {
                if (h.isB())
                    h.collocated_from_l0_flag = buf.readBits(1);
                // This is the last valid index, not the number of entries. At 0 the list has one
                // entry and the index isn't coded.
                const unsigned count =
                    h.collocated_from_l0_flag ? h.num_ref_idx_l0_active_minus1 : h.num_ref_idx_l1_active_minus1;
                if (count > 0) {
                    h.collocated_ref_idx = buf.readUE();
                    if (h.collocated_ref_idx > count)
                        return 0;
                }
            }
            if ((pps.weighted_pred_flag && h.slice_type == 1) || (pps.weighted_bipred_flag && h.isB())) {
                const unsigned chroma = sps.ChromaArrayType();
                h.luma_log2_weight_denom = buf.readUE();
                if (h.luma_log2_weight_denom > 7)
                    return 0;
                // Chroma is coded relative to luma: 6 with a delta of -1 gives 5. The range check
                // matters because readWeights uses the result as a shift count.
                int64_t chromaDenom = h.luma_log2_weight_denom;
                if (chroma != 0) {
                    h.delta_chroma_log2_weight_denom = buf.readSE();
                    chromaDenom += h.delta_chroma_log2_weight_denom;
                    if (!inRange(chromaDenom, 0, 7))
                        return 0;
                }
                // Offsets normally have an 8-bit range whatever the bit depth. With the high
                // precision flag they scale with it: for 10-bit video half the range is 1 << 9 =
                // 512.
                const bool high = (sps.sps_range_extension_flags & hevc_sequence_parameter_set::kHighPrecisionOffsets) != 0;
                const int64_t halfY = high ? int64_t(1) << (sps.bit_depth_luma_minus8 + 7) : 128;
                const int64_t halfC = high ? int64_t(1) << (sps.bit_depth_chroma_minus8 + 7) : 128;
                if (!readWeights(buf, h.num_ref_idx_l0_active_minus1 + 1, chroma, h.luma_log2_weight_denom,
                                 static_cast<unsigned>(chromaDenom), halfY, halfC, h.weights_l0))
                    return 0;
                if (h.isB() && !readWeights(buf, h.num_ref_idx_l1_active_minus1 + 1, chroma, h.luma_log2_weight_denom,
                                            static_cast<unsigned>(chromaDenom), halfY, halfC, h.weights_l1))
                    return 0;
            }
            // The number of merge candidates is 5 minus this value, and at least one must remain.
            h.five_minus_max_num_merge_cand = buf.readUE();
            if (h.five_minus_max_num_merge_cand > 4)
                return 0;
        }
        h.slice_qp_delta = buf.readSE();
        // The lowest allowed value drops by 6 for each bit of depth over 8, so 10-bit luma allows
        // -12 to 51. The sum is 64-bit because slice_qp_delta is not yet bounded here.
        const int64_t qp = 26 + int64_t(pps.init_qp_minus26) + h.slice_qp_delta;
        if (qp < -6 * int64_t(sps.bit_depth_luma_minus8) || qp > 51)
            return 0;
        // Each offset must fit on its own and again after the PPS offset is added: a slice value
        // of 8 is refused when the PPS already has 6.
        if (pps.pps_slice_chroma_qp_offsets_present_flag) {
            h.slice_cb_qp_offset = buf.readSE();
            h.slice_cr_qp_offset = buf.readSE();
            if (!inRange(h.slice_cb_qp_offset, -12, 12) || !inRange(h.slice_cr_qp_offset, -12, 12) ||
                !inRange(int64_t(h.slice_cb_qp_offset) + pps.pps_cb_qp_offset, -12, 12) ||
                !inRange(int64_t(h.slice_cr_qp_offset) + pps.pps_cr_qp_offset, -12, 12))
                return 0;
        }
        // The value isn't kept, but the bit has to be consumed or all later fields would be read
        // one bit off.
        if (pps.range_extension.chroma_qp_offset_list_enabled_flag)
            buf.readBits(1);
        bool override = false;
        if (pps.deblocking_filter_override_enabled_flag)
            override = buf.readBit();
        // With an override that disables deblocking, no offsets are coded and they keep their
        // reset values. Without an override all three settings come from the PPS.
        if (override) {
            h.slice_deblocking_filter_disabled_flag = buf.readBits(1);
            if (!h.slice_deblocking_filter_disabled_flag) {
                h.slice_beta_offset_div2 = buf.readSE();
                h.slice_tc_offset_div2 = buf.readSE();
                if (!inRange(h.slice_beta_offset_div2, -6, 6) || !inRange(h.slice_tc_offset_div2, -6, 6))
                    return 0;
            }
        } else {
            h.slice_deblocking_filter_disabled_flag = pps.pps_deblocking_filter_disabled_flag;
            h.slice_beta_offset_div2 = pps.pps_beta_offset_div2;
            h.slice_tc_offset_div2 = pps.pps_tc_offset_div2;
        }
        h.slice_loop_filter_across_slices_enabled_flag = pps.pps_loop_filter_across_slices_enabled_flag;
        // The flag is coded only if a filter that could cross the slice edge is active, so it
        // needs the SAO and deblocking results from above. Otherwise the PPS value stands.
        if (pps.pps_loop_filter_across_slices_enabled_flag &&
            (h.slice_sao_luma_flag || h.slice_sao_chroma_flag || !h.slice_deblocking_filter_disabled_flag))
            h.slice_loop_filter_across_slices_enabled_flag = buf.readBits(1);
    } else if (info != hevc_slice_header::ALL) {
        // A dependent segment has nothing more to offer a caller that asked for less than the full
        // header.
        return finish();
    }

    // Every slice segment, dependent ones too.
    if (pps.tiles_enabled_flag || pps.entropy_coding_sync_enabled_flag) {
        // The count of entry points is limited by how many substreams a picture can have, less
        // one. With 17 CTB rows and 4 by 2 tiles, tiles alone allow 7, wavefronts alone 16, and
        // both together 4 * 17 - 1 = 67.
        const uint32_t n = buf.readUE();
        const uint64_t tiles = uint64_t(pps.num_tile_columns_minus1 + 1) * (pps.num_tile_rows_minus1 + 1);
        const uint64_t rows = sps.PicHeightInCtbsY();
        uint64_t limit;
        if (!pps.tiles_enabled_flag)
            limit = rows - 1;
        else if (!pps.entropy_coding_sync_enabled_flag)
            limit = tiles - 1;
        else
            limit = uint64_t(pps.num_tile_columns_minus1 + 1) * rows - 1;
        if (n > limit)
            return 0;
        if (n != 0) {
            const uint32_t lenMinus1 = buf.readUE();
            if (lenMinus1 >= 32)
                return 0;
            // The entry points themselves are not stored. The product is taken in 64 bits, as a
            // large count of 32-bit fields may not fit in 32.
            buf.skipBits(uint64_t(n) * (lenMinus1 + 1));
        }
    }
    if (pps.slice_segment_header_extension_present_flag) {
        const uint32_t len = buf.readUE();
        if (len > L::kMaxHevcSliceHeaderExtension)
            return 0;
        buf.skipBits(uint64_t(len) * 8);
    }
    // The header ends with a 1 bit and then zeros up to the byte boundary. Anything else means
    // that an earlier field was misread or the data is damaged.
    if (!buf.readBit())
        return 0;
    while (buf.pos & 7)
        if (buf.readBit())
            return 0;
    if (buf.overrun())
        return 0;
    // Unlike the return value, this leaves out the bytes counted in buf.epb: at position 80 with
    // epb 1 the field is 10 - 1 + 5 = 14, while 15 is returned.
    h.slice_header_bytes = static_cast<uint32_t>(buf.pos / 8 - buf.epb + 5);
    return finish();
}

// Appends the slices found in data to slices, starting at count, and returns where the picture's
// slice data ends, relative to data, or 0 on failure. Stored slice offsets have offset added, so a
// picture can be gathered from several buffers into one array. After a failure count still
// includes the slices accepted before it.
unsigned parse_hevc_picture_data(const uint8_t* data, unsigned size, unsigned offset, const HEVCSpsMap& spsMap,
                                 const HEVCPpsMap& ppsMap, unsigned& count, hevc_slice* slices, unsigned capacity,
                                 bool fullHeaders)
{
    uint64_t pos = 0;
    uint64_t end = size;
    const unsigned first = count;
    while (pos + 5 <= size) {
        const int64_t found = find_start_code(data + pos, size - pos);
        if (found < 0)
            break;
        const uint64_t s = pos + static_cast<uint64_t>(found);
        if (s + 5 > size)
            break;
        const unsigned type = (data[s + 3] >> 1) & 0x3F;
        // The first NAL unit of type 22 or above ends the scan, and its start code becomes the
        // returned end.
        if (type >= 22) {
            end = s;
            break;
        }
        if (count >= capacity)
            return 0;
        hevc_slice& slice = slices[count];
        slice.offset = static_cast<uint32_t>(s + offset);
        // A slice's size is known only when the next start code turns up, so each slice is closed
        // by its successor and the last one after the loop. Slices from earlier calls are left
        // alone because of the test against first.
        if (count > first) {
            const uint64_t begin = slices[count - 1].offset - offset;
            slices[count - 1].size = static_cast<uint32_t>(nal_unit_end(data, begin, s) - begin);
        }
        slice.nal_header = (uint32_t(data[s + 3]) << 8) | data[s + 4];
        if (fullHeaders) {
            // The array may hold headers from an earlier picture, and the parser doesn't write
            // fields that are absent from the stream.
            slice.header.reset(hevc_slice_header::ALL);
            const unsigned used =
                parse_hevc_slice_header(data + s, static_cast<unsigned>(size - s), spsMap, ppsMap, slice.header,
                                        hevc_slice_header::ALL);
            if (used == 0)
                return 0;
            // The search resumes behind the parsed header, or behind the five start code and NAL
            // header bytes when headers are skipped.
            pos = s + used;
        } else {
            pos = s + 5;
        }
        ++count;
    }
    if (count > first) {
        const uint64_t begin = slices[count - 1].offset - offset;
        slices[count - 1].size = static_cast<uint32_t>(nal_unit_end(data, begin, end) - begin);
    }
    return static_cast<unsigned>(end);
}

// ---- SEI -------------------------------------------------------------------------------------

hevc_sei::~hevc_sei()
{
    // Matches the realloc in parse. Free accepts the null pointer of an object that never stored
    // anything.
    std::free(buf);
}

// Appends the payload bytes of one SEI NAL unit to buf with the emulation prevention bytes
// removed, and returns the number of source bytes used, or 0. Bytes from earlier units stay in
// front, so len has to be noted before the call to find the new ones.
unsigned hevc_sei::parse(const uint8_t* data, unsigned size, unsigned& nalType)
{
    if (size <= 5 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return 0;
    nalType = (data[3] >> 1) & 0x3F;
    if (nalType != 39 && nalType != 40)
        return 0;
    unsigned zeros = 0;
    unsigned i = 5;
    for (; i < size; ++i) {
        const uint8_t b = data[i];
        if (zeros >= 2 && b == 1) {
            // Both zeros were already stored before the 1 showed what they were. If the 1 is at
            // index 23, i goes back to 21, so the returned length ends right before the next start
            // code.
            len -= 2; // the two zeros belong to the next start code
            i -= 2;
            break;
        }
        // A 3 after two zeros was inserted by the encoder to avoid a false start code and isn't
        // payload. The zero count restarts so that the following bytes are judged afresh.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        if (len >= capacity) {
            // Capacity doubles from 16 and is tested before each growth, so a unit that needs more
            // than the limit allows fails instead of growing without bound.
            if (capacity >= L::kMaxSeiBytes)
                return 0;
            const uint32_t grown = capacity == 0 ? 16 : capacity * 2;
            // The result goes to p first, so on failure buf still owns the old block and the
            // destructor can free it.
            auto* p = static_cast<uint8_t*>(std::realloc(buf, grown));
            if (!p)
                throw std::bad_alloc();
            buf = p;
            capacity = grown;
        }
        buf[len++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return i;
}

// Calls record with type, offset and size for each SEI message from the given position on. It
// returns false when a message is cut short, but messages before that one have already been
// reported.
template <class Record> bool hevc_sei::walk(uint32_t from, Record record) const
{
    uint64_t p = from;
    const uint64_t end = len;
    while (p < end) {
        // At a message boundary this byte is the stop bit with its padding, so what follows it
        // isn't parsed. Running out of bytes exactly at a boundary is accepted as well.
        if (buf[p] == 0x80)
            return true;
        uint64_t type = 0, payload = 0;
        // Type and size are each coded as a run of 0xFF bytes plus one final smaller byte, all
        // added up: FF 05 stands for 260.
        while (p < end && buf[p] == 0xFF)
            type += buf[p++];
        if (p >= end)
            return false;
        type += buf[p++];
        while (p < end && buf[p] == 0xFF)
            payload += buf[p++];
        if (p >= end)
            return false;
        payload += buf[p++];
        if (p + payload > end)
            return false;
        record(type, static_cast<uint32_t>(p), static_cast<uint32_t>(payload));
        p += payload;
    }
    return true;
}

// The offsets refer to the content of buf, so they have to be cleared together with it. A size of
// 0 is what tells the getters that a message is absent.
void hevc_prefix_sei::reset()
{
    hevc_sei::reset();
    cc_offset = cc_size = mdcv_offset = mdcv_size = cll_offset = cll_size = dmcvt_offset = dmcvt_size = 0;
}

unsigned hevc_prefix_sei::parse(const uint8_t* data, unsigned size)
{
    // The type is tested before the base parser runs, so that a suffix unit isn't appended to the
    // buffer of prefix messages.
    if (size <= 5 || ((data[3] >> 1) & 0x3F) != 39)
        return 0;
    // Only messages of this unit are walked. Those recorded from earlier units stay valid, and a
    // repeated message replaces the recorded one.
    const uint32_t from = len;
    unsigned type = 0;
    const unsigned used = hevc_sei::parse(data, size, type);
    if (used == 0)
        return 0;
    const bool ok = walk(from, [this](uint64_t payloadType, uint32_t at, uint32_t n) {
        const uint8_t* p = buf + at;
        if (payloadType == 137) {
            // Offsets are stored, not pointers, because a later parse may move buf when it grows.
            mdcv_offset = at;
            mdcv_size = n;
        } else if (payloadType == 144) {
            cll_offset = at;
            // User data payloads must have at least 6 bytes before p[5] may be read. The provider
            // code and the bytes after it then select the kind, and the stored offset skips this
            // prefix: 6 bytes for dmcvt, 8 for cc.
            cll_size = n;
        } else if (payloadType == 4 && n >= 6 && p[0] == 0xB5) {
            const unsigned provider = (unsigned(p[1]) << 8) | p[2];
            if (provider == 0x003C && p[3] == 0x00 && p[4] == 0x01 && p[5] == 4) {
                dmcvt_offset = at + 6;
                dmcvt_size = n - 6;
            } else if (provider == 0x0031 && n >= 8 && std::memcmp(p + 3, "GA94", 4) == 0 && p[7] == 3) {
                cc_offset = at + 8;
                cc_size = n - 8;
            }
        }
    });
    return ok ? used : 0;
}

// No suffix message is recorded. The walk with an empty callback only checks that the messages are
// well formed.
unsigned hevc_suffix_sei::parse(const uint8_t* data, unsigned size)
{
    if (size <= 5 || ((data[3] >> 1) & 0x3F) != 40)
        return 0;
    const uint32_t from = len;
    unsigned type = 0;
    const unsigned used = hevc_sei::parse(data, size, type);
    if (used == 0)
        return 0;
    return walk(from, [](uint64_t, uint32_t, uint32_t) {}) ? used : 0;
}

// Copies the valid caption triplets to out, packed without gaps, and returns whether there were
// any. The count field has five bits, so out needs room for up to 31 * 3 = 93 bytes.
bool hevc_prefix_sei::get_cc_data(unsigned& count, uint8_t* out) const
{
    count = 0;
    if (cc_size == 0)
        return false;
    const uint8_t* p = buf + cc_offset;
    const unsigned n = p[0] & 0x1F;
    // Two bytes precede the triplets, so 20 of them need 62 bytes. The size check keeps the loop
    // inside the message even if the count is wrong.
    if (!(p[0] & 0x40) || n == 0 || cc_size < 3 * n + 2)
        return false;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* c = p + 2 + 3 * i;
        // Bit 2 marks a triplet as valid. Others are skipped without leaving a hole, so count can
        // end up below n.
        if (c[0] & 0x04) {
            std::memcpy(out + 3 * count, c, 3);
            ++count;
        }
    }
    return count != 0;
}

namespace {

uint32_t be16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

// Fills info from a mastering display message and returns false, leaving info untouched, unless
// the size is exactly 24: eight 16-bit coordinates and two 32-bit luminances.
bool hevc_prefix_sei::get_mastering_display_info(MasteringDisplayInfo& info) const
{
    if (mdcv_size != 24)
        return false;
    const uint8_t* p = buf + mdcv_offset;
    // Coded order: green, blue, red, then the white point.
    uint32_t x[4], y[4];
    for (unsigned i = 0; i < 4; ++i) {
        x[i] = be16(p + 4 * i);
        y[i] = be16(p + 4 * i + 2);
    }
    // The coordinates stand or fall together: one out of range sets all eight to 0, as a partial
    // gamut would be of no use. Units are 0.00002, so 13250 becomes 0.265.
    bool valid = true;
    for (unsigned i = 0; i < 4; ++i)
        valid = valid && x[i] >= 5 && x[i] <= 37000 && y[i] >= 5 && y[i] <= 42000;
    auto c = [valid](uint32_t v) { return valid ? static_cast<float>(v * 0.00002) : 0.0f; };
    info.greenX = c(x[0]);
    info.greenY = c(y[0]);
    info.blueX = c(x[1]);
    info.blueY = c(y[1]);
    info.redX = c(x[2]);
    info.redY = c(y[2]);
    info.whiteX = c(x[3]);
    info.whiteY = c(y[3]);
    // Luminances are in units of 0.0001 cd/m2 and are judged one by one: 10000000 gives 1000,
    // while a maximum below 5 or above 10000 gives 0. The function still returns true then, so 0
    // has to be read as unknown.
    const uint32_t maxL = be32(p + 16), minL = be32(p + 20);
    info.maxLuminance = maxL >= 50000 && maxL <= 100000000 ? static_cast<float>(maxL * 0.0001) : 0.0f;
    info.minLuminance = minL >= 1 && minL <= 50000 ? static_cast<float>(minL * 0.0001) : 0.0f;
    return true;
}

bool hevc_prefix_sei::get_content_light_level(float& maxCLL, float& maxFALL) const
{
    if (cll_size != 4)
        return false;
    // These are whole cd/m2 and need no scaling.
    maxCLL = static_cast<float>(be16(buf + cll_offset));
    maxFALL = static_cast<float>(be16(buf + cll_offset + 2));
    return true;
}

bool hevc_prefix_sei::get_dmcvt_data(DMCVTData& data) const
{
    // The stored range starts behind the six prefix bytes, so a message that holds only the prefix
    // has size 0 and is refused here, as is an absent one.
    if (dmcvt_size < 2)
        return false;
    MPEGBitBuffer b(buf + dmcvt_offset, dmcvt_size);
    return parse_dmcvt_data_in_itu_t35(b, data);
}

} // namespace svg
