/*
 * Turns the bytes of a sequence or picture parameter set into the structs the rest of the parser
 * reads, and picks the scaling list that applies once both sets are known. Both parse functions
 * run alike: framing() finds the payload, a bit reader walks the fields in coded order, and
 * result() gives the bytes used, or 0 for a refusal. Since fields have no markers, even unwanted
 * ones must be read to reach the next. A picture set is parsed without its sequence set, so
 * fallback between the two waits for the getScalingList calls.
 */
#include "device/svglib/bitstream/H264ParameterSets.h"

#include "device/svglib/bitstream/BitBuffer.h"

#include <cstring>

namespace svg {

namespace L = bitstream_limits;

// The default lists keep the order in which list entries are coded, not raster order, because
// scalingList() copies them straight over a list it would otherwise fill entry by entry.
const uint8_t kH264Default4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const uint8_t kH264Default4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const uint8_t kH264Default8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const uint8_t kH264Default8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};
// A weight of 16 is neutral in H.264 scaling, so the flat lists stand for "no matrix sent".
const uint8_t kH264Flat4x4[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint8_t kH264Flat8x8[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// The parse functions write only the fields they meet and never clear the struct, so absent ones
// (crop, VUI, bit depths, list flags) read as 0 only in a freshly constructed object. The memset
// also requires that the type hold plain data only: no virtual functions, strings or containers.
h264_sequence_parameter_set::h264_sequence_parameter_set()
{
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

h264_picture_parameter_set::h264_picture_parameter_set()
{
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

namespace {

// Sample aspect ratios of aspect_ratio_idc 0 to 16 (0: unspecified).
constexpr uint16_t kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                  {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                  {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Start-code framing shared by both sets: the reading offset (0 or 4), or -1 for a wrong type.
int framing(const uint8_t* data, unsigned size, unsigned type)
{
    // The 4 is three start-code bytes plus the NAL header byte, whose low five bits are the type:
    // 0x67 & 0x1F is 7, a sequence set. Data without this prefix is read from its first byte as
    // payload, with no type check.
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        return (data[3] & 0x1F) == type ? 4 : -1;
    return 0;
}

// One scaling list; the default of its index when it signals useDefaultScalingMatrixFlag.
void scalingList(H264BitBuffer& bb, uint8_t* list, unsigned n, const uint8_t* fallback)
{
    // Entries are coded as differences from the previous one, starting from 8: deltas -2, 7, 0
    // give 6, 13, 13. The unsigned sum masked to 8 bits gives the modulo-256 wrap the standard
    // asks for, negative deltas included.
    unsigned lastScale = 8;
    for (unsigned j = 0; j < n; ++j) {
        const int32_t delta = bb.readSE();
        const unsigned nextScale = (lastScale + static_cast<uint32_t>(delta)) & 0xFF;
        // Zero is a signal, not a weight. As the first entry (delta -8) it selects the default
        // list; later it means the last weight fills the rest. No more deltas are coded after it,
        // so reading on would consume the next field.
        if (nextScale == 0) {
            if (j == 0)
                std::memcpy(list, fallback, n);
            else
                for (unsigned k = j; k < n; ++k)
                    list[k] = list[j - 1];
            return;
        }
        list[j] = static_cast<uint8_t>(nextScale);
        lastScale = nextScale;
    }
}

const uint8_t* default4x4(unsigned i)
{
    return i < 3 ? kH264Default4x4Intra : kH264Default4x4Inter;
}

const uint8_t* default8x8(unsigned i)
{
    return i == 0 ? kH264Default8x8Intra : kH264Default8x8Inter;
}

// False when the structure is refused (the present flag then goes back to 0).
bool hrdParameters(H264BitBuffer& bb, h264_hrd_parameters& hrd)
{
    hrd.cpb_cnt_minus1 = bb.readUE();
    // The count is checked before the loop below uses it to index sched.
    if (hrd.cpb_cnt_minus1 >= L::kMaxH264CpbCount)
        return false;
    const unsigned bitRateScale = bb.readBits(4);
    const unsigned cpbSizeScale = bb.readBits(4);
    for (unsigned i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
        // Values are coded minus one with a shared exponent: a coded 999 with scale 0 gives 1000
        // << 6 = 64000 bits per second, and for the buffer 1000 << 4 = 16000 bits.
        const uint64_t rate = (uint64_t(bb.readUE()) + 1) << (6 + bitRateScale);
        const uint64_t cpb = (uint64_t(bb.readUE()) + 1) << (4 + cpbSizeScale);
        hrd.sched[i].bit_rate = static_cast<uint32_t>(rate);
        hrd.sched[i].cpb_size = static_cast<uint32_t>(cpb);
        hrd.sched[i].cbr_flag = bb.readBits(1);
    }
    hrd.initial_cpb_removal_delay_length_minus1 = bb.readBits(5);
    hrd.cpb_removal_delay_length_minus1 = bb.readBits(5);
    hrd.dpb_output_delay_length_minus1 = bb.readBits(5);
    hrd.time_offset_length = bb.readBits(5);
    return true;
}

// False when the SPS runs out of data at the two places that are checked.
bool vuiParameters(H264BitBuffer& bb, h264_vui_parameters& vui)
{
    if (bb.readBits(1)) { // aspect_ratio_info_present_flag
        const unsigned idc = bb.readBits(8);
        // 255 announces an explicit ratio. Values 17 to 254 leave the ratio untouched, which is
        // 0:0 in a fresh struct.
        if (idc == 255) {
            vui.sar_width = bb.readBits(16);
            vui.sar_height = bb.readBits(16);
        } else if (idc <= 16) {
            vui.sar_width = kSar[idc][0];
            vui.sar_height = kSar[idc][1];
        }
    }
    if (bb.readBits(1)) // overscan_info_present_flag
        bb.skipBits(1);
    vui.video_signal_type_present_flag = bb.readBits(1);
    if (vui.video_signal_type_present_flag) {
        vui.video_format = bb.readBits(3);
        vui.video_full_range_flag = bb.readBits(1);
        vui.colour_description_present_flag = bb.readBits(1);
        // Without a description the three codes stay 0, while the standard infers 2 (unspecified),
        // so test the present flag before using them.
        if (vui.colour_description_present_flag) {
            vui.colour_primaries = bb.readBits(8);
            vui.transfer_characteristics = bb.readBits(8);
            vui.matrix_coefficients = bb.readBits(8);
        }
    }
    if (bb.readBits(1)) { // chroma_loc_info_present_flag
        bb.readUE();
        bb.readUE();
    }
    if (bb.readBits(1)) { // timing_info_present_flag
        // H.264 clock ticks count fields, so the value is doubled to span a frame: 1001 ticks at
        // time scale 60000 become 2002, and 60000 / 2002 is about 29.97 frames per second.
        vui.frame_ticks = bb.readBits(32) * 2u;
        vui.time_scale = bb.readBits(32);
        bb.skipBits(1); // fixed_frame_rate_flag
    }
    vui.nal_hrd_parameters_present_flag = bb.readBits(1);
    if (vui.nal_hrd_parameters_present_flag && !hrdParameters(bb, vui.nal_hrd))
        vui.nal_hrd_parameters_present_flag = 0;
    vui.vcl_hrd_parameters_present_flag = bb.readBits(1);
    if (vui.vcl_hrd_parameters_present_flag && !hrdParameters(bb, vui.vcl_hrd))
        vui.vcl_hrd_parameters_present_flag = 0;
    // This flag is coded once for both HRD structures, and only if at least one was sent.
    if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag)
        vui.low_delay_hrd_flag = bb.readBits(1);
    vui.pic_struct_present_flag = bb.readBits(1);
    if (bb.pos >= bb.bitsTotal())
        return false;
    vui.bitstream_restriction_flag = bb.readBits(1);
    if (vui.bitstream_restriction_flag) {
        bb.skipBits(1); // motion_vectors_over_pic_boundaries_flag
        bb.readUE();    // max_bytes_per_pic_denom
        bb.readUE();    // max_bits_per_mb_denom
        bb.readUE();    // log2_max_mv_length_horizontal
        bb.readUE();    // log2_max_mv_length_vertical
        vui.max_num_reorder_frames = bb.readUE();
        if (bb.pos >= bb.bitsTotal())
            return false;
        vui.max_dec_frame_buffering = bb.readUE();
    }
    return true;
}

// Rounds up to whole bytes and adds the framing: 81 bits read after a 4-byte prefix give 11 + 4 =
// 15. A reader position past the end means some fields were not really there, so the whole set is
// refused.
unsigned result(const H264BitBuffer& bb, int offset)
{
    if (bb.pos > bb.bitsTotal())
        return 0;
    return static_cast<unsigned>((bb.pos + 7) / 8) + static_cast<unsigned>(offset);
}

} // namespace

// A return of 0 can come after id and part of sps were written, so callers must test it before
// storing either one. Parse into a fresh struct, as old values are not cleared.
unsigned parse_h264_sequence_parameter_set(const uint8_t* data, unsigned size, unsigned& id,
                                           h264_sequence_parameter_set& sps)
{
    if (!data || size == 0)
        return 0;
    const int offset = framing(data, size, 7);
    if (offset < 0)
        return 0;
    H264BitBuffer bb(data + offset, size - static_cast<unsigned>(offset));
    // The three leading bytes go through the reader, so an escaped level byte is skipped.
    sps.profile_idc = bb.readBits(8);
    sps.constraint_flags = bb.readBits(8);
    sps.level_idc = bb.readBits(8);
    id = bb.readUE();
    if (id > L::kMaxH264SpsId)
        return 0;
    // Only these profiles carry the chroma, bit depth and scaling fields; reading them for another
    // profile would shift everything after. Other profiles keep bit depth offsets of 0, meaning 8
    // bits.
    switch (sps.profile_idc) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 244:
        // Refusing everything but 4:2:0 also settles the layout below: the separate colour plane
        // flag and the four extra 8x8 lists exist only for 4:4:4.
        if (bb.readUE() != 1) // chroma_format_idc: only 4:2:0
            return 0;
        sps.bit_depth_luma_minus8 = bb.readUE();
        sps.bit_depth_chroma_minus8 = bb.readUE();
        sps.qpprime_y_zero_transform_bypass_flag = bb.readBits(1);
        sps.seq_scaling_matrix_present_flag = bb.readBits(1);
        if (sps.seq_scaling_matrix_present_flag) {
            for (unsigned i = 0; i < 8; ++i) {
                const unsigned present = bb.readBits(1);
                if (i < 6) {
                    // An absent list is only flagged here, its entries stay unfilled. Read lists
                    // through the getScalingList functions, which resolve the fallback.
                    sps.seq_scaling_list_present_flag_4x4[i] = present;
                    if (present)
                        scalingList(bb, sps.ScalingList4x4[i], 16, default4x4(i));
                } else {
                    sps.seq_scaling_list_present_flag_8x8[i - 6] = present;
                    if (present)
                        scalingList(bb, sps.ScalingList8x8[i - 6], 64, default8x8(i - 6));
                }
            }
        }
        break;
    default:
        break;
    }
    sps.log2_max_frame_num_minus4 = bb.readUE();
    // This value plus 4 is the bit width of frame_num in slice headers, hence the bound.
    if (sps.log2_max_frame_num_minus4 > L::kMaxH264Log2Minus4)
        return 0;
    sps.pic_order_cnt_type = bb.readUE();
    if (sps.pic_order_cnt_type == 0) {
        sps.log2_max_pic_order_cnt_lsb_minus4 = bb.readUE();
        if (sps.log2_max_pic_order_cnt_lsb_minus4 > L::kMaxH264Log2Minus4)
            return 0;
    } else if (sps.pic_order_cnt_type == 1) {
        sps.delta_pic_order_always_zero_flag = bb.readBits(1);
        sps.offset_for_non_ref_pic = bb.readSE();
        sps.offset_for_top_to_bottom_field = bb.readSE();
        sps.num_ref_frames_in_pic_order_cnt_cycle = bb.readUE();
        // Bounds the writes to offset_for_ref_frame.
        if (sps.num_ref_frames_in_pic_order_cnt_cycle > L::kMaxH264PocCycle)
            return 0;
        for (unsigned i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; ++i)
            sps.offset_for_ref_frame[i] = bb.readSE();
    } else if (sps.pic_order_cnt_type != 2) {
        return 0; // no other type exists; its fields could not be read
    }
    sps.max_num_ref_frames = bb.readUE();
    sps.gaps_in_frame_num_value_allowed_flag = bb.readBits(1);
    sps.pic_width_in_mbs_minus1 = bb.readUE();
    sps.pic_height_in_map_units_minus1 = bb.readUE();
    sps.frame_mbs_only_flag = bb.readBits(1);
    if (!sps.frame_mbs_only_flag)
        sps.mb_adaptive_frame_field_flag = bb.readBits(1);
    sps.direct_8x8_inference_flag = bb.readBits(1);
    sps.frame_cropping_flag = bb.readBits(1);
    if (sps.frame_cropping_flag) {
        // Crop is coded in chroma rows, two luma rows each in 4:2:0, and doubles again when fields
        // are allowed. A coded bottom crop of 4 in a frame-only stream and of 2 in an interlaced
        // one both remove 8 rows, turning 1088 into 1080.
        const unsigned unitY = 2 * (2 - sps.frame_mbs_only_flag);
        sps.crop_left = bb.readUE() * 2u;
        sps.crop_right = bb.readUE() * 2u;
        sps.crop_top = bb.readUE() * unitY;
        sps.crop_bottom = bb.readUE() * unitY;
    }
    sps.vui_parameters_present_flag = bb.readBits(1);
    if (sps.vui_parameters_present_flag && !vuiParameters(bb, sps.vui))
        return 0;
    // Sizes in 64 bits: a coded size the 32-bit fields cannot hold, or a crop past the picture,
    // is refused rather than wrapped.
    const uint64_t fullW = 16 * (uint64_t(sps.pic_width_in_mbs_minus1) + 1);
    // With fields allowed a map unit covers two macroblock rows: a coded 33 gives 16 * 34 * 2 =
    // 1088, the same as a coded 67 in a frame-only stream.
    const uint64_t fullH = 16 * (uint64_t(sps.pic_height_in_map_units_minus1) + 1) * (2 - sps.frame_mbs_only_flag);
    const uint64_t cropW = uint64_t(sps.crop_left) + sps.crop_right;
    const uint64_t cropH = uint64_t(sps.crop_top) + sps.crop_bottom;
    // The crop tests use >= so that width and height end up at least 1.
    if (fullW > 0xFFFF || fullH > 0xFFFF || cropW >= fullW || cropH >= fullH)
        return 0;
    sps.width = static_cast<uint32_t>(fullW - cropW);
    sps.height = static_cast<uint32_t>(fullH - cropH);
    // For these streams a rate of 22 or less after integer division is taken as time_scale
    // counting frames, and the doubling is undone. Time scale 25 with one tick gives 25 / 2 = 12,
    // so frame_ticks drops to 1 and the rate is 25; time scale 50 gives 25 and stays.
    if (sps.pic_order_cnt_type == 2 && sps.frame_mbs_only_flag && sps.vui.frame_ticks != 0 &&
        sps.vui.time_scale / sps.vui.frame_ticks <= 22)
        sps.vui.frame_ticks >>= 1;
    return result(bb, offset);
}

// Only the id of the sequence set is kept, so the two sets may arrive in either order. As with the
// sequence set, 0 can follow partial writes and the struct must start fresh.
unsigned parse_h264_picture_parameter_set(const uint8_t* data, unsigned size, unsigned& id,
                                          h264_picture_parameter_set& pps)
{
    if (!data || size == 0)
        return 0;
    const int offset = framing(data, size, 8);
    if (offset < 0)
        return 0;
    H264BitBuffer bb(data + offset, size - static_cast<unsigned>(offset));
    id = bb.readUE();
    if (id > L::kMaxH264PpsId)
        return 0;
    pps.seq_parameter_set_id = bb.readUE();
    if (pps.seq_parameter_set_id > L::kMaxH264SpsId)
        return 0;
    pps.entropy_coding_mode_flag = bb.readBits(1);
    pps.bottom_field_pic_order_in_frame_present_flag = bb.readBits(1);
    const uint32_t numSliceGroupsMinus1 = bb.readUE();
    if (numSliceGroupsMinus1 > L::kMaxH264SliceGroupsMinus1)
        return 0;
    // The slice group map is read only to get past it; nothing is stored. Type 1 has no further
    // fields here, so it needs no branch.
    if (numSliceGroupsMinus1 > 0) {
        const uint32_t mapType = bb.readUE();
        if (mapType == 0) {
            for (uint64_t g = 0; g <= numSliceGroupsMinus1; ++g)
                bb.readUE();
        } else if (mapType == 2) {
            // The last group is the background and has no rectangle, hence < where the run lengths
            // above use <=.
            for (uint64_t g = 0; g < numSliceGroupsMinus1; ++g) {
                bb.readUE();
                bb.readUE();
            }
        } else if (mapType >= 3 && mapType <= 5) {
            bb.skipBits(1);
            bb.readUE();
        } else if (mapType == 6) {
            const uint64_t units = uint64_t(bb.readUE()) + 1;
            unsigned bits = 0;
            // Finds the bits per group id, the base-2 logarithm rounded up: three groups need 2
            // bits, so 396 map units take 792 bits.
            while ((uint64_t(1) << bits) < uint64_t(numSliceGroupsMinus1) + 1)
                ++bits;
            if (bits == 0)
                bits = 1;
            const uint64_t total = units * bits;
            // Tested in 64 bits before skipping, since the unit count comes straight from the
            // stream. The comparison is with the full length, so a smaller overrun is left to
            // result().
            if (total > static_cast<uint64_t>(bb.bitsTotal()))
                return 0; // the map runs past the data
            bb.skipBits(total);
        }
    }
    pps.num_ref_idx_l0_default_active_minus1 = bb.readUE();
    pps.num_ref_idx_l1_default_active_minus1 = bb.readUE();
    pps.weighted_pred_flag = bb.readBits(1);
    pps.weighted_bipred_idc = bb.readBits(2);
    pps.pic_init_qp_minus26 = bb.readSE();
    pps.pic_init_qs_minus26 = bb.readSE();
    pps.chroma_qp_index_offset = bb.readSE();
    pps.deblocking_filter_control_present_flag = bb.readBits(1);
    pps.constrained_intra_pred_flag = bb.readBits(1);
    pps.redundant_pic_cnt_present_flag = bb.readBits(1);
    // The tail is optional. Without it the 8x8 transform and matrix flags keep their constructed
    // 0, and the second chroma offset takes the value of the first.
    if (bb.more_rbsp_data()) {
        pps.transform_8x8_mode_flag = bb.readBits(1);
        pps.pic_scaling_matrix_present_flag = bb.readBits(1);
        if (pps.pic_scaling_matrix_present_flag) {
            for (unsigned i = 0; i < 6; ++i) {
                pps.pic_scaling_list_present_flag_4x4[i] = static_cast<int32_t>(bb.readBits(1));
                if (pps.pic_scaling_list_present_flag_4x4[i])
                    scalingList(bb, pps.ScalingList4x4[i], 16, default4x4(i));
            }
            // The 8x8 lists are coded only when the 8x8 transform is on, and two of them is right
            // for 4:2:0, the one format the sequence parser accepts.
            if (pps.transform_8x8_mode_flag)
                for (unsigned i = 0; i < 2; ++i) {
                    pps.pic_scaling_list_present_flag_8x8[i] = bb.readBits(1);
                    if (pps.pic_scaling_list_present_flag_8x8[i])
                        scalingList(bb, pps.ScalingList8x8[i], 64, default8x8(i));
                }
        }
        pps.second_chroma_qp_index_offset = bb.readSE();
    } else {
        pps.second_chroma_qp_index_offset = pps.chroma_qp_index_offset;
    }
    return result(bb, offset);
}

namespace {

// An absent list repeats the one before it within its group of three, and the first of a group
// falls back to the default. If only list 0 was sent, list 2 resolves through 1 to 0; list 5 stops
// at 3 and gets the inter default, never an intra list.
const uint8_t* sps4x4(unsigned i, const h264_sequence_parameter_set& sps)
{
    if (sps.seq_scaling_list_present_flag_4x4[i])
        return sps.ScalingList4x4[i];
    if (i != 0 && i != 3)
        return sps4x4(i - 1, sps);
    return default4x4(i);
}

} // namespace

// The pointer returned may lead into this object, into sps or to a static table, so it must not
// outlive either set or be kept across a change to them. Pass the sequence set that
// seq_parameter_set_id names.
const uint8_t* h264_picture_parameter_set::getScalingList4x4(unsigned i,
                                                             const h264_sequence_parameter_set& sps) const
{
    if (i > 5)
        return kH264Flat4x4;
    if (pic_scaling_matrix_present_flag) {
        if (pic_scaling_list_present_flag_4x4[i])
            return ScalingList4x4[i];
        // Lists 1, 2, 4 and 5 inherit from their neighbour before the sequence set is consulted:
        // if the picture set sent only list 3, list 4 returns that one even when the sequence set
        // has its own list 4.
        if (i != 0 && i != 3)
            return getScalingList4x4(i - 1, sps);
        if (sps.seq_scaling_matrix_present_flag && sps.seq_scaling_list_present_flag_4x4[i])
            return sps.ScalingList4x4[i];
        return default4x4(i);
    }
    // With no matrix in either set the weights are flat; the default tables apply only once some
    // matrix is signalled.
    if (!sps.seq_scaling_matrix_present_flag)
        return kH264Flat4x4;
    return sps4x4(i, sps);
}

// Same order of fallback as for 4x4, but without inheritance between lists: 0 is intra and 1 is
// inter, so each goes straight to the sequence set and then to its own default.
const uint8_t* h264_picture_parameter_set::getScalingList8x8(unsigned i,
                                                             const h264_sequence_parameter_set& sps) const
{
    if (i > 1)
        return kH264Flat8x8;
    if (pic_scaling_matrix_present_flag) {
        if (pic_scaling_list_present_flag_8x8[i])
            return ScalingList8x8[i];
        if (sps.seq_scaling_matrix_present_flag && sps.seq_scaling_list_present_flag_8x8[i])
            return sps.ScalingList8x8[i];
        return default8x8(i);
    }
    if (!sps.seq_scaling_matrix_present_flag)
        return kH264Flat8x8;
    return sps.seq_scaling_list_present_flag_8x8[i] ? sps.ScalingList8x8[i] : default8x8(i);
}

} // namespace svg
