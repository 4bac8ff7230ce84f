/*
 * Parses VPS, SPS and PPS units, each starting at its start code, into structures that hold the
 * syntax fields and values derived from them, such as the cropped size, tile sizes and field
 * widths for slice headers. Each parser returns the number of bytes it used, or 0 on failure.
 * Range checks are made as soon as a value could index an array, size a loop or drive a shift,
 * while running out of data is mostly left to one final test in result(). An SPS is checked
 * against its stored VPS and a PPS against its stored SPS, so they must be parsed in that order.
 * After a failure the output structure is partly filled and must not be stored.
 */
#include "device/svglib/bitstream/HEVCParameterSets.h"

#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/bitstream/BitstreamParser.h"

#include <algorithm>
#include <cstring>

namespace svg {

namespace L = bitstream_limits;

// Used for the smallest size only, which has no separate intra and inter defaults.
const uint8_t hevc_scaling_list::DefaultScalingList0[16] = {16, 16, 16, 16, 16, 16, 16, 16,
                                                            16, 16, 16, 16, 16, 16, 16, 16};
// For matrixId 0 to 2, the intra matrices, at every size above the smallest. Entries are in coded
// order, the same order in which parse() stores transmitted lists.
const uint8_t hevc_scaling_list::DefaultScalingList1[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
    19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
    31, 35, 35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
// For matrixId 3 to 5, the inter matrices, at every size above the smallest.
const uint8_t hevc_scaling_list::DefaultScalingList2[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
    20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
    28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};
// One DC value per matrixId, returned by dc_coeff_list() when neither parameter set carries lists.
const uint8_t hevc_scaling_list::DefaultDCCoefList[6] = {16, 16, 16, 16, 16, 16};

namespace {

// Sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr uint16_t kSampleAspect[17][2] = {{1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                           {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                           {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// The C++ remainder keeps the sign of its operand, so a second step is needed to land in 0 to 255:
// -8 gives -8, then 248.
int64_t modulo256(int64_t v)
{
    return ((v % 256) + 256) % 256;
}

// Moves the reader past the data so that the set fails its final check.
void spoil(H264BitBuffer& buf)
{
    // The callers on this path return nothing, so the bad value is reported through the reader:
    // result() sees the overrun and returns 0.
    buf.pos = buf.size * 8 + 1;
}

// Each CPB entry has two codes, two more with sub-picture parameters, and one flag. Testing for
// overrun stops the loop early on truncated data.
void skip_sub_layer_hrd_parameters(H264BitBuffer& buf, unsigned cpbCnt, bool subPic)
{
    for (unsigned i = 0; i < cpbCnt && !buf.overrun(); ++i) {
        buf.readUE();
        buf.readUE();
        if (subPic) {
            buf.readUE();
            buf.readUE();
        }
        buf.readBit();
    }
}

// hrd_parameters(): read and dropped.
void skip_hrd_parameters(H264BitBuffer& buf, bool commonInfPresentFlag, unsigned maxNumSubLayersMinus1)
{
    // Nothing is kept, but every field has to be stepped over at its exact width, or all fields
    // behind it would be read from the wrong position.
    bool nal = false, vcl = false, subPic = false;
    if (commonInfPresentFlag) {
        nal = buf.readBit();
        vcl = buf.readBit();
        if (nal || vcl) {
            subPic = buf.readBit();
            if (subPic)
                buf.skipBits(8 + 5 + 1 + 5);
            buf.skipBits(8);
            if (subPic)
                buf.skipBits(4);
            buf.skipBits(15);
        }
    }
    // One round for each temporal sub-layer, hence the inclusive bound.
    for (unsigned i = 0; i <= maxNumSubLayersMinus1 && !buf.overrun(); ++i) {
        const bool general = buf.readBit();
        // A rate that is fixed in general is also fixed within the sequence, so the second flag is
        // not coded in that case.
        const bool withinCvs = general ? true : buf.readBit();
        bool lowDelay = false;
        if (withinCvs)
            buf.readUE();
        else
            lowDelay = buf.readBit();
        // Stays 0, meaning one CPB, when low delay is signalled and the count is not coded.
        uint32_t cpbCntMinus1 = 0;
        if (!lowDelay)
            cpbCntMinus1 = buf.readUE();
        // Checked before 1 is added, so a huge code can neither wrap to 0 nor drive a long loop.
        if (cpbCntMinus1 >= L::kMaxHevcCpbCount) {
            spoil(buf);
            return;
        }
        if (nal)
            skip_sub_layer_hrd_parameters(buf, cpbCntMinus1 + 1, subPic);
        if (vcl)
            skip_sub_layer_hrd_parameters(buf, cpbCntMinus1 + 1, subPic);
    }
}

// The two header bytes split into fields. temporalIdPlus1 is kept as coded, so that a parser can
// refuse 0 before subtracting 1.
struct NalHeader {
    unsigned type, layer, temporalIdPlus1;
    bool forbidden;
};

// Accepts only data that begins with the three-byte start code. Header bytes 0x42 0x01 give type
// 33, layer 0 and temporalIdPlus1 1.
bool readNalHeader(const uint8_t* data, unsigned size, NalHeader& h)
{
    if (size < 5 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return false;
    h.forbidden = (data[3] & 0x80) != 0;
    h.type = (data[3] >> 1) & 0x3F;
    // The six-bit layer id straddles the two bytes: its top bit is the lowest bit of the first,
    // the other five are the highest bits of the second.
    h.layer = ((data[3] & 1u) << 5) | (data[4] >> 3);
    h.temporalIdPlus1 = data[4] & 7u;
    return true;
}

// The one place where overrun turns into failure. Otherwise the payload bits are rounded up to
// bytes and the five leading bytes added: 13 bits give 5 + 2 = 7.
unsigned result(const H264BitBuffer& buf)
{
    if (buf.overrun())
        return 0;
    return 5 + static_cast<unsigned>((buf.pos + 7) / 8);
}

uint32_t read32(H264BitBuffer& buf)
{
    // Read in a statement of its own because the operands of | have no fixed order of evaluation,
    // and the two halves could otherwise be swapped.
    const uint32_t high = buf.readBits(16);
    return (high << 16) | buf.readBits(16);
}

// The sub-layer ordering loop of the VPS and the SPS: false when a value breaks its bound.
template <class Check>
bool readOrdering(H264BitBuffer& buf, bool present, unsigned maxSubLayersMinus1, uint32_t* dec, uint32_t* reorder,
                  uint32_t* latency, Check check)
{
    // Without per-layer values only the entry of the highest sub-layer is coded, so the loop runs
    // once, at that index. The callers have already limited the index to 6.
    for (unsigned i = present ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        dec[i] = buf.readUE();
        reorder[i] = buf.readUE();
        latency[i] = buf.readUE();
        if (!check(i))
            return false;
        // Buffer size and reorder depth may not shrink from one sub-layer to the next higher one.
        if (present && i > 0 && (dec[i] < dec[i - 1] || reorder[i] < reorder[i - 1]))
            return false;
    }
    // Copies the single coded entry down, so readers can index any sub-layer: with a maximum of 2,
    // entry 2 fills 0 and 1.
    if (!present)
        for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
            dec[i] = dec[maxSubLayersMinus1];
            reorder[i] = reorder[maxSubLayersMinus1];
            latency[i] = latency[maxSubLayersMinus1];
        }
    return true;
}

} // namespace

// A part that is not present leaves its fields as they were.
void hevc_layer_profile_tier_level::parse(H264BitBuffer& buf, bool profilePresent, bool levelPresent)
{
    if (profilePresent) {
        profile_space = static_cast<uint16_t>(buf.readBits(2));
        tier_flag = buf.readBits(1);
        profile_idc = buf.readBits(5);
        profile_compatibility_flags = buf.readBits(32);
        // The 48 constraint bits are read in two halves, so the first one in the stream ends up at
        // bit 47.
        const uint64_t high = buf.readBits(24);
        constraint_flags = (high << 24) | buf.readBits(24);
    }
    if (levelPresent)
        level_idc = static_cast<uint16_t>(buf.readBits(8));
}

void hevc_profile_tier_level::parse(H264BitBuffer& buf, bool profilePresentFlag, unsigned maxNumSubLayersMinus1)
{
    // The general level is always coded; only the profile part is optional.
    general.parse(buf, profilePresentFlag, true);
    if (maxNumSubLayersMinus1 == 0)
        return;
    // The field holds eight pairs of bits and is always 16 bits long, whatever the number of
    // sub-layers. It is read in full before the data of the first sub-layer.
    sub_layer_flags = buf.readBits(16);
    const unsigned n = std::min(maxNumSubLayersMinus1, 6u);
    // Pairs run from the top: sub-layer 0 has its profile flag in bit 15 and its level flag in bit
    // 14, sub-layer 1 in bits 13 and 12.
    for (unsigned i = 0; i < n; ++i)
        sub_layers[i].parse(buf, (sub_layer_flags >> (15 - 2 * i)) & 1, (sub_layer_flags >> (14 - 2 * i)) & 1);
}

// For each matrix there are three cases: the default, a copy of an earlier matrix of the same
// size, or coded differences. Returns false only for a bad reference; truncated data shows up
// later in result().
bool hevc_scaling_list::parse(H264BitBuffer& buf)
{
    for (unsigned sizeId = 0; sizeId < 4; ++sizeId) {
        // Gives 16 coefficients for size 0 and 64 for the others. The two largest sizes send an
        // 8x8 list plus a separate DC value.
        const unsigned coefNum = std::min(64u, 1u << (4 + 2 * sizeId));
        // The largest size has matrices 0 and 3 only, so the entries between them are not written
        // here.
        const unsigned step = sizeId == 3 ? 3 : 1;
        for (unsigned matrixId = 0; matrixId < 6; matrixId += step) {
            uint8_t* list = lists[sizeId][matrixId];
            if (!buf.readBit()) {
                const uint32_t delta = buf.readUE();
                if (delta == 0) {
                    // A difference of 0 selects the default list and not a reference to the matrix
                    // itself.
                    const uint8_t* def = sizeId == 0      ? DefaultScalingList0
                                         : matrixId < 3 ? DefaultScalingList1
                                                        : DefaultScalingList2;
                    std::memcpy(list, def, coefNum);
                    if (sizeId >= 2)
                        dc_coef[sizeId - 2][matrixId] = 16;
                } else {
                    // The reference must not lie before matrix 0. The 64-bit product keeps a huge
                    // code from wrapping past the test.
                    if (uint64_t(delta) * step > matrixId)
                        return false;
                    // Differences count in coded matrices, so at size 3 matrix 3 with a difference
                    // of 1 refers to matrix 0.
                    const unsigned ref = matrixId - delta * step;
                    std::memcpy(list, lists[sizeId][ref], coefNum);
                    if (sizeId >= 2)
                        dc_coef[sizeId - 2][matrixId] = dc_coef[sizeId - 2][ref];
                }
            } else {
                int64_t nextCoef = 8;
                if (sizeId >= 2) {
                    // The DC value is sent as a difference from 8 and is also the starting point
                    // for the first coefficient.
                    nextCoef = int64_t(buf.readSE()) + 8;
                    dc_coef[sizeId - 2][matrixId] = static_cast<uint8_t>(nextCoef & 0xFF);
                }
                for (unsigned i = 0; i < coefNum; ++i) {
                    // Each coefficient is the previous one plus a difference, modulo 256: 8 with a
                    // difference of -10 gives 254.
                    nextCoef = modulo256(nextCoef + buf.readSE() + 256);
                    list[i] = static_cast<uint8_t>(nextCoef);
                }
            }
        }
    }
    return true;
}

// Clears whole arrays and not just the counted entries, so slots beyond the counts read as 0.
void hevc_short_term_ref_pic_set::reset()
{
    NumNegativePics = NumPositivePics = 0;
    std::memset(UsedByCurrPicS0, 0, sizeof UsedByCurrPicS0);
    std::memset(DeltaPocS0, 0, sizeof DeltaPocS0);
    std::memset(UsedByCurrPicS1, 0, sizeof UsedByCurrPicS1);
    std::memset(DeltaPocS1, 0, sizeof DeltaPocS1);
}

// Reads one set, either coded outright or predicted from an earlier one. Distances are kept
// nearest first, negative in S0 and positive in S1. The optional output receives the number of
// distances in the reference set, or 0 for a set coded outright.
bool hevc_short_term_ref_pic_set::parse(H264BitBuffer& buf, unsigned stRpsIdx, const hevc_short_term_ref_pic_set* sets,
                                        unsigned num_short_term_ref_pic_sets, unsigned* numDeltaPocsOfRefRpsIdx)
{
    // Set 0 has nothing before it to be predicted from, so the flag is not coded for it.
    const bool inter = stRpsIdx != 0 && buf.readBit();
    if (numDeltaPocsOfRefRpsIdx)
        *numDeltaPocsOfRefRpsIdx = 0;
    if (inter) {
        uint32_t deltaIdxMinus1 = 0;
        // Only a set in a slice header, whose index equals the number of sets in the SPS, names
        // its reference. Within the SPS the reference is the set directly before.
        if (stRpsIdx == num_short_term_ref_pic_sets)
            deltaIdxMinus1 = buf.readUE();
        // Refuses a reference before set 0. Adding 1 in 64 bits keeps the largest code from
        // wrapping to 0.
        if (uint64_t(deltaIdxMinus1) + 1 > stRpsIdx)
            return false;
        const hevc_short_term_ref_pic_set& ref = sets[stRpsIdx - (deltaIdxMinus1 + 1)];
        const unsigned numDelta = static_cast<unsigned>(ref.NumNegativePics + ref.NumPositivePics);
        if (numDeltaPocsOfRefRpsIdx)
            *numDeltaPocsOfRefRpsIdx = numDelta;
        const bool sign = buf.readBit();
        const uint32_t absMinus1 = buf.readUE();
        if (absMinus1 > 32767)
            return false;
        const int32_t deltaRps = (sign ? -1 : 1) * static_cast<int32_t>(absMinus1 + 1);
        // One flag for each distance of the reference set plus one for the reference picture
        // itself, which is the last index, numDelta. Indices below nNeg stand for S0 entries, the
        // following ones for S1.
        uint8_t used[2 * kMaxPics + 1] = {}, useDelta[2 * kMaxPics + 1] = {};
        for (unsigned j = 0; j <= numDelta; ++j) {
            used[j] = buf.readBit();
            // The second flag is coded only for an unused picture; a picture in use is always
            // kept.
            useDelta[j] = used[j] ? 1 : buf.readBit();
        }
        const int nNeg = ref.NumNegativePics, nPos = ref.NumPositivePics;
        unsigned i = 0;
        // Shifts every reference distance by deltaRps and collects the negative results nearest
        // first: S1 backwards, deltaRps itself, then S0 forwards. From S0 {-1, -3}, S1 {2} and
        // deltaRps -1, with all flags set, this gives S0 {-1, -2, -4}, while the loops for S1 give
        // {1}.
        for (int j = nPos - 1; j >= 0; --j) {
            const int32_t d = ref.DeltaPocS1[j] + deltaRps;
            if (d < 0 && useDelta[nNeg + j]) {
                if (i >= kMaxPics)
                    return false;
                DeltaPocS0[i] = d;
                UsedByCurrPicS0[i++] = used[nNeg + j];
            }
        }
        if (deltaRps < 0 && useDelta[numDelta] && i < kMaxPics) {
            DeltaPocS0[i] = deltaRps;
            UsedByCurrPicS0[i++] = used[numDelta];
        }
        for (int j = 0; j < nNeg; ++j) {
            const int32_t d = ref.DeltaPocS0[j] + deltaRps;
            if (d < 0 && useDelta[j] && i < kMaxPics) {
                DeltaPocS0[i] = d;
                UsedByCurrPicS0[i++] = used[j];
            }
        }
        // The count has to be saved before i is reused for the positive side.
        NumNegativePics = static_cast<int32_t>(i);
        i = 0;
        // The mirror image for positive results: S0 backwards, deltaRps itself, then S1 forwards,
        // again nearest first.
        for (int j = nNeg - 1; j >= 0; --j) {
            const int32_t d = ref.DeltaPocS0[j] + deltaRps;
            if (d > 0 && useDelta[j]) {
                if (i >= kMaxPics)
                    return false;
                DeltaPocS1[i] = d;
                UsedByCurrPicS1[i++] = used[j];
            }
        }
        if (deltaRps > 0 && useDelta[numDelta]) {
            if (i >= kMaxPics)
                return false;
            DeltaPocS1[i] = deltaRps;
            UsedByCurrPicS1[i++] = used[numDelta];
        }
        for (int j = 0; j < nPos; ++j) {
            const int32_t d = ref.DeltaPocS1[j] + deltaRps;
            if (d > 0 && useDelta[nNeg + j]) {
                if (i >= kMaxPics)
                    return false;
                DeltaPocS1[i] = d;
                UsedByCurrPicS1[i++] = used[nNeg + j];
            }
        }
        NumPositivePics = static_cast<int32_t>(i);
        return true;
    }
    // Both counts are checked before they are stored, because they index the fixed arrays below
    // and in every set predicted from this one.
    const uint32_t neg = buf.readUE();
    if (neg > kMaxPics)
        return false;
    const uint32_t pos = buf.readUE();
    if (pos > kMaxPics)
        return false;
    NumNegativePics = static_cast<int32_t>(neg);
    NumPositivePics = static_cast<int32_t>(pos);
    int32_t poc = 0;
    for (unsigned i = 0; i < neg; ++i) {
        const uint32_t d = buf.readUE();
        if (d > 32767)
            return false;
        // Codes are gaps minus 1 and add up: 0 and 1 give the distances -1 and -3. The positive
        // side works the same way with the opposite sign.
        poc -= static_cast<int32_t>(d + 1);
        DeltaPocS0[i] = poc;
        UsedByCurrPicS0[i] = buf.readBit();
    }
    poc = 0;
    for (unsigned i = 0; i < pos; ++i) {
        const uint32_t d = buf.readUE();
        if (d > 32767)
            return false;
        poc += static_cast<int32_t>(d + 1);
        DeltaPocS1[i] = poc;
        UsedByCurrPicS1[i] = buf.readBit();
    }
    return true;
}

// Most fields follow a presence flag and keep their previous value when it is 0. No failure is
// returned; overrun and a bad HRD are noticed by the SPS parser at its end.
void hevc_vui::parse(H264BitBuffer& buf, unsigned sps_max_sub_layers_minus1)
{
    // Square samples are the fallback for a missing, unspecified or reserved ratio, and for an
    // explicit one with a zero side.
    sar_width = sar_height = 1;
    if (buf.readBit()) {
        const uint32_t idc = buf.readBits(8);
        if (idc >= 1 && idc <= 16) {
            sar_width = kSampleAspect[idc][0];
            sar_height = kSampleAspect[idc][1];
        } else if (idc == 255) {
            const uint32_t w = buf.readBits(16), h = buf.readBits(16);
            if (w != 0 && h != 0) {
                sar_width = w;
                sar_height = h;
            }
        }
    }
    overscan_info_present_flag = buf.readBits(1);
    if (overscan_info_present_flag)
        overscan_appropriate_flag = buf.readBits(1);
    video_signal_type_present_flag = buf.readBits(1);
    if (video_signal_type_present_flag) {
        video_format = buf.readBits(3);
        video_full_range_flag = buf.readBits(1);
        colour_description_present_flag = buf.readBits(1);
        if (colour_description_present_flag) {
            colour_primaries = buf.readBits(8);
            transfer_characteristics = buf.readBits(8);
            matrix_coeffs = buf.readBits(8);
        }
    }
    chroma_loc_info_present_flag = buf.readBits(1);
    if (chroma_loc_info_present_flag) {
        chroma_sample_loc_type_top_field = buf.readUE();
        chroma_sample_loc_type_bottom_field = buf.readUE();
    }
    neutral_chroma_indication_flag = buf.readBits(1);
    field_seq_flag = buf.readBits(1);
    frame_field_info_present_flag = buf.readBits(1);
    default_display_window_flag = buf.readBits(1);
    if (default_display_window_flag) {
        def_disp_win_left_offset = buf.readUE();
        def_disp_win_right_offset = buf.readUE();
        def_disp_win_top_offset = buf.readUE();
        def_disp_win_bottom_offset = buf.readUE();
    } else {
        def_disp_win_left_offset = def_disp_win_right_offset = def_disp_win_top_offset = def_disp_win_bottom_offset = 0;
    }
    vui_timing_info_present_flag = buf.readBits(1);
    if (vui_timing_info_present_flag) {
        vui_num_units_in_tick = read32(buf);
        vui_time_scale = read32(buf);
        // Zero timing values would make the rate meaningless, so the timing is declared absent.
        // The fields behind it are in the stream all the same and are still read.
        if (vui_num_units_in_tick == 0 || vui_time_scale == 0)
            vui_timing_info_present_flag = 0;
        vui_poc_proportional_to_timing_flag = buf.readBits(1);
        if (vui_poc_proportional_to_timing_flag)
            vui_num_ticks_poc_diff_one_minus1 = buf.readUE();
        // The HRD has to be parsed to find where the restriction fields after it begin.
        if (buf.readBit())
            skip_hrd_parameters(buf, true, sps_max_sub_layers_minus1);
    }
    bitstream_restriction_flag = buf.readBits(1);
    if (bitstream_restriction_flag) {
        tiles_fixed_structure_flag = buf.readBits(1);
        motion_vectors_over_pic_boundaries_flag = buf.readBits(1);
        restricted_ref_pic_lists_flag = buf.readBits(1);
        min_spatial_segmentation_idc = buf.readUE();
        max_bytes_per_pic_denom = buf.readUE();
        max_bits_per_min_cu_denom = buf.readUE();
        log2_max_mv_length_horizontal = buf.readUE();
        log2_max_mv_length_vertical = buf.readUE();
    }
}

// Rounds up, so a partly covered block at the edge counts: 1920 with 64-sample blocks gives 30.
unsigned hevc_sequence_parameter_set::PicWidthInCtbsY() const
{
    const unsigned ctb = CtbLog2SizeY();
    return ctb > 31 ? 0 : static_cast<unsigned>((uint64_t(pic_width_in_luma_samples) + (1u << ctb) - 1) >> ctb);
}

unsigned hevc_sequence_parameter_set::PicHeightInCtbsY() const
{
    const unsigned ctb = CtbLog2SizeY();
    // For 1080 lines and 64-sample blocks, (1080 + 63) >> 6 gives 17. An exponent above 31 gives
    // 0, as shifting a 32-bit 1 that far is undefined.
    return ctb > 31 ? 0 : static_cast<unsigned>((uint64_t(pic_height_in_luma_samples) + (1u << ctb) - 1) >> ctb);
}

// vps_id is written before most of the checks, so it means something only when the result is not
// 0.
unsigned parse_hevc_video_parameter_set(const uint8_t* data, unsigned size, unsigned& vps_id,
                                        hevc_video_parameter_set& vps)
{
    NalHeader nal;
    if (!readNalHeader(data, size, nal) || nal.forbidden || nal.type != 32)
        return 0;
    H264BitBuffer buf(data + 5, size - 5);
    vps_id = buf.readBits(4);
    vps.vps_base_layer_internal_flag = buf.readBits(1);
    vps.vps_base_layer_available_flag = buf.readBits(1);
    vps.vps_max_layers_minus1 = buf.readBits(6);
    vps.vps_max_sub_layers_minus1 = buf.readBits(3);
    // The value 7 is reserved, and the ordering arrays are indexed up to this number.
    if (vps.vps_max_sub_layers_minus1 == 7)
        return 0;
    vps.vps_temporal_id_nesting_flag = buf.readBits(1);
    // With a single sub-layer the nesting flag has to be 1.
    if (vps.vps_max_sub_layers_minus1 == 0 && !vps.vps_temporal_id_nesting_flag)
        return 0;
    // Sixteen reserved bits, not checked.
    buf.skipBits(16);
    vps.profile_tier_level.parse(buf, true, vps.vps_max_sub_layers_minus1);
    vps.vps_sub_layer_ordering_info_present_flag = buf.readBits(1);
    // Applied to each coded sub-layer: at most 16 buffered pictures, no more reordering than
    // buffering, and the largest 32-bit latency code is refused.
    auto check = [&vps](unsigned i) {
        return vps.vps_max_dec_pic_buffering_minus1[i] <= 15 &&
               vps.vps_max_num_reorder_pics[i] <= vps.vps_max_dec_pic_buffering_minus1[i] &&
               vps.vps_max_latency_increase_plus1[i] != 0xFFFFFFFFu;
    };
    if (!readOrdering(buf, vps.vps_sub_layer_ordering_info_present_flag, vps.vps_max_sub_layers_minus1,
                      vps.vps_max_dec_pic_buffering_minus1, vps.vps_max_num_reorder_pics,
                      vps.vps_max_latency_increase_plus1, check))
        return 0;
    vps.vps_max_layer_id = buf.readBits(6);
    vps.vps_num_layer_sets_minus1 = buf.readUE();
    // Bounds the loop below, which adds an entry to a vector on every round.
    if (vps.vps_num_layer_sets_minus1 > L::kMaxHevcLayerSetsMinus1)
        return 0;
    // Set 0 is not coded and holds the base layer alone. Layer j is kept in bit 63 - j.
    vps.layer_id_included_flags.assign(1, 0x8000000000000000ULL);
    for (unsigned i = 1; i <= vps.vps_num_layer_sets_minus1; ++i) {
        // Stops as soon as the data is used up, so that a large count in a short unit does not go
        // on adding empty sets.
        if (buf.overrun() || buf.pos >= buf.bitsTotal())
            return 0;
        const unsigned n = vps.vps_max_layer_id + 1;
        uint64_t flags;
        // Up to 64 flags are possible, so more than 32 are read in two parts. For 40 flags, 32 are
        // read first and shifted up by 8 to make room for the rest.
        if (n > 32) {
            const uint64_t high = buf.readBits(32);
            flags = (high << (n - 32)) | buf.readBits(n - 32);
        } else {
            flags = buf.readBits(n);
        }
        // Moves the first flag to bit 63, whatever the number of layers. As n is at least 1, the
        // shift stays below 64.
        vps.layer_id_included_flags.push_back(flags << (64 - n));
    }
    vps.vps_timing_info_present_flag = buf.readBits(1);
    if (vps.vps_timing_info_present_flag) {
        vps.vps_num_units_in_tick = read32(buf);
        vps.vps_time_scale = read32(buf);
        if (vps.vps_num_units_in_tick == 0 || vps.vps_time_scale == 0)
            vps.vps_timing_info_present_flag = 0;
        vps.vps_poc_proportional_to_timing_flag = buf.readBits(1);
        if (vps.vps_poc_proportional_to_timing_flag)
            vps.vps_num_ticks_poc_diff_one_minus1 = buf.readUE();
        const uint32_t numHrd = buf.readUE();
        // There can be at most one HRD per layer set.
        if (uint64_t(numHrd) > uint64_t(vps.vps_num_layer_sets_minus1) + 1)
            return 0;
        for (unsigned i = 0; i < numHrd && !buf.overrun(); ++i) {
            buf.readUE();
            const bool cprms = i == 0 ? true : buf.readBit();
            skip_hrd_parameters(buf, cprms, vps.vps_max_sub_layers_minus1);
        }
    }
    buf.readBits(1); // vps_extension_flag; the extension is not read
    return result(buf);
}

// The VPS named by the set must already be in vpsMap, because the buffering limits are checked
// against it. The result is 0 when it is absent.
unsigned parse_hevc_sequence_parameter_set(const uint8_t* data, unsigned size, const HEVCVpsMap& vpsMap,
                                           unsigned& sps_id, hevc_sequence_parameter_set& sps)
{
    NalHeader nal;
    if (!readNalHeader(data, size, nal) || nal.forbidden || nal.type != 33 || nal.temporalIdPlus1 == 0)
        return 0;
    sps.nuh_layer_id = nal.layer;
    sps.temporal_id = nal.temporalIdPlus1 - 1;
    H264BitBuffer buf(data + 5, size - 5);
    sps.sps_video_parameter_set_id = buf.readBits(4);
    const auto vit = vpsMap.find(sps.sps_video_parameter_set_id);
    if (vit == vpsMap.end())
        return 0;
    const hevc_video_parameter_set& vps = vit->second;
    sps.sps_max_sub_layers_minus1 = buf.readBits(3);
    if (sps.sps_max_sub_layers_minus1 > 6)
        return 0;
    sps.sps_temporal_id_nesting_flag = buf.readBits(1);
    // A nesting flag of 0 is accepted only with several sub-layers and a VPS whose own flag is 0
    // too.
    if (!sps.sps_temporal_id_nesting_flag && !(sps.sps_max_sub_layers_minus1 != 0 && !vps.vps_temporal_id_nesting_flag))
        return 0;
    sps.profile_tier_level.parse(buf, true, sps.sps_max_sub_layers_minus1);
    sps_id = buf.readUE();
    if (sps_id > 15)
        return 0;
    sps.chroma_format_idc = buf.readUE();
    if (sps.chroma_format_idc > 3)
        return 0;
    // Separate colour planes exist only for 4:4:4, so the flag is not coded for the other formats.
    if (sps.chroma_format_idc == 3)
        sps.separate_colour_plane_flag = buf.readBits(1);
    sps.pic_width_in_luma_samples = buf.readUE();
    sps.pic_height_in_luma_samples = buf.readUE();
    if (sps.pic_width_in_luma_samples == 0 || sps.pic_height_in_luma_samples == 0)
        return 0;
    // Larger pictures than the level table allows would overflow the CTB arithmetic.
    if (sps.pic_width_in_luma_samples > L::kMaxHevcPictureSide || sps.pic_height_in_luma_samples > L::kMaxHevcPictureSide)
        return 0;
    // Window offsets count chroma samples; these factors turn them into luma samples, 2 in a
    // direction where chroma is subsampled.
    const unsigned subWidthC = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
    const unsigned subHeightC = sps.chroma_format_idc == 1 ? 2 : 1;
    sps.conformance_window_flag = buf.readBits(1);
    sps.cropped_width = sps.pic_width_in_luma_samples;
    sps.cropped_height = sps.pic_height_in_luma_samples;
    if (sps.conformance_window_flag) {
        sps.conf_win_left_offset = buf.readUE();
        sps.conf_win_right_offset = buf.readUE();
        sps.conf_win_top_offset = buf.readUE();
        sps.conf_win_bottom_offset = buf.readUE();
        // Summed in 64 bits, since two 32-bit offsets could wrap into a small crop. For 4:2:0 with
        // a coded height of 1088, a bottom offset of 4 removes 8 lines and leaves 1080.
        const uint64_t cropW = uint64_t(subWidthC) * (uint64_t(sps.conf_win_left_offset) + sps.conf_win_right_offset);
        const uint64_t cropH = uint64_t(subHeightC) * (uint64_t(sps.conf_win_top_offset) + sps.conf_win_bottom_offset);
        // The window must leave at least one sample in each direction, so the subtraction below
        // cannot go under 1.
        if (cropW >= sps.pic_width_in_luma_samples || cropH >= sps.pic_height_in_luma_samples)
            return 0;
        sps.cropped_width -= static_cast<uint32_t>(cropW);
        sps.cropped_height -= static_cast<uint32_t>(cropH);
    }
    sps.bit_depth_luma_minus8 = buf.readUE();
    sps.bit_depth_chroma_minus8 = buf.readUE();
    sps.log2_max_pic_order_cnt_lsb_minus4 = buf.readUE();
    // Allows sample depths of 8 to 16 bits and an order count field of 4 to 16 bits, which also
    // bounds the reads and shifts that use it.
    if (sps.bit_depth_luma_minus8 > 8 || sps.bit_depth_chroma_minus8 > 8 || sps.log2_max_pic_order_cnt_lsb_minus4 > 12)
        return 0;
    sps.sps_sub_layer_ordering_info_present_flag = buf.readBits(1);
    // The sequence may not ask for more buffering or reordering than its VPS grants to the same
    // sub-layer.
    auto check = [&sps, &vps](unsigned i) {
        if (sps.sps_max_dec_pic_buffering_minus1[i] > vps.vps_max_dec_pic_buffering_minus1[i])
            return false;
        if (sps.sps_max_num_reorder_pics[i] > sps.sps_max_dec_pic_buffering_minus1[i] ||
            sps.sps_max_num_reorder_pics[i] > vps.vps_max_num_reorder_pics[i])
            return false;
        // A latency value of 0 means no limit. If the VPS sets a limit, the SPS must set one too,
        // and it may not be larger.
        if (vps.vps_max_latency_increase_plus1[i] != 0 &&
            (sps.sps_max_latency_increase_plus1[i] == 0 ||
             sps.sps_max_latency_increase_plus1[i] > vps.vps_max_latency_increase_plus1[i]))
            return false;
        return true;
    };
    if (!readOrdering(buf, sps.sps_sub_layer_ordering_info_present_flag, sps.sps_max_sub_layers_minus1,
                      sps.sps_max_dec_pic_buffering_minus1, sps.sps_max_num_reorder_pics,
                      sps.sps_max_latency_increase_plus1, check))
        return 0;
    sps.log2_min_luma_coding_block_size_minus3 = buf.readUE();
    sps.log2_diff_max_min_luma_coding_block_size = buf.readUE();
    sps.log2_min_luma_transform_block_size_minus2 = buf.readUE();
    sps.log2_diff_max_min_luma_transform_block_size = buf.readUE();
    const uint64_t minCb = uint64_t(sps.log2_min_luma_coding_block_size_minus3) + 3;
    // Has to come before the shifts in the next test, which are undefined for 32 or more.
    if (minCb > 31)
        return 0;
    // Both sides must be multiples of the smallest coding block. 1080 passes with 8-sample blocks
    // but not with 16, where the coded height has to be 1088 with a crop.
    if ((sps.pic_width_in_luma_samples & ((1u << minCb) - 1)) || (sps.pic_height_in_luma_samples & ((1u << minCb) - 1)))
        return 0;
    const uint64_t ctb = minCb + sps.log2_diff_max_min_luma_coding_block_size;
    // Coding tree blocks are 16 to 64 samples wide; anything else overflows the shifts below.
    if (ctb < L::kMinHevcCtbLog2 || ctb > L::kMaxHevcCtbLog2)
        return 0;
    const uint64_t minTb = uint64_t(sps.log2_min_luma_transform_block_size_minus2) + 2;
    // The smallest transform block must be smaller than the smallest coding block.
    if (minTb >= minCb)
        return 0;
    // The largest transform block is limited to 32 samples and to the size of the coding tree
    // block.
    if (minTb + sps.log2_diff_max_min_luma_transform_block_size > std::min<uint64_t>(ctb, 5))
        return 0;
    // Bits needed for the highest block address. 1920x1080 with 64-sample blocks has 30 × 17 = 510
    // blocks, so the highest address is 509 and takes 9 bits.
    sps.slice_segment_address_bits = num_bits(sps.PicWidthInCtbsY() * sps.PicHeightInCtbsY() - 1);
    sps.max_transform_hierarchy_depth_inter = buf.readUE();
    sps.max_transform_hierarchy_depth_intra = buf.readUE();
    // The transform tree cannot split more often than there are sizes between the coding tree
    // block and the smallest transform block.
    if (sps.max_transform_hierarchy_depth_inter > ctb - minTb || sps.max_transform_hierarchy_depth_intra > ctb - minTb)
        return 0;
    sps.scaling_list_enabled_flag = buf.readBits(1);
    if (sps.scaling_list_enabled_flag) {
        sps.sps_scaling_list_data_present_flag = buf.readBits(1);
        if (sps.sps_scaling_list_data_present_flag && !sps.scaling_list.parse(buf))
            return 0;
    }
    sps.amp_enabled_flag = buf.readBits(1);
    sps.sample_adaptive_offset_enabled_flag = buf.readBits(1);
    sps.pcm_enabled_flag = buf.readBits(1);
    if (sps.pcm_enabled_flag) {
        if (sps.separate_colour_plane_flag || sps.chroma_format_idc == 0) {
            buf.skipBits(8);
            sps.pcm_sample_bit_depth_luma_minus1 = sps.pcm_sample_bit_depth_chroma_minus1 = 0;
        } else {
            sps.pcm_sample_bit_depth_luma_minus1 = buf.readBits(4);
            sps.pcm_sample_bit_depth_chroma_minus1 = buf.readBits(4);
            // PCM samples may not have more bits than the decoded samples they stand for.
            if (sps.pcm_sample_bit_depth_luma_minus1 + 1 > sps.bit_depth_luma_minus8 + 8 ||
                sps.pcm_sample_bit_depth_chroma_minus1 + 1 > sps.bit_depth_chroma_minus8 + 8)
                return 0;
        }
        sps.log2_min_pcm_luma_coding_block_size_minus3 = buf.readUE();
        sps.log2_diff_max_min_pcm_luma_coding_block_size = buf.readUE();
        const uint64_t minPcm = uint64_t(sps.log2_min_pcm_luma_coding_block_size_minus3) + 3;
        // The smallest PCM block lies between the smallest coding block and the coding tree block,
        // with both bounds capped at 32 samples.
        if (minPcm < std::min<uint64_t>(minCb, 5) || minPcm > std::min<uint64_t>(ctb, 5))
            return 0;
        if (minPcm + sps.log2_diff_max_min_pcm_luma_coding_block_size > std::min<uint64_t>(ctb, 5))
            return 0;
        sps.pcm_loop_filter_disabled_flag = buf.readBits(1);
    }
    sps.num_short_term_ref_pic_sets = buf.readUE();
    if (sps.num_short_term_ref_pic_sets > L::kMaxHevcShortTermRefPicSets)
        return 0;
    // Width of the set index in a slice header: 5 sets have a highest index of 4 and need 3 bits.
    // The test for 0 keeps the subtraction from wrapping.
    sps.short_term_ref_pic_set_idx_bits =
        sps.num_short_term_ref_pic_sets == 0 ? 0 : num_bits(sps.num_short_term_ref_pic_sets - 1);
    sps.st_ref_pic_sets.clear();
    sps.st_ref_pic_sets.reserve(sps.num_short_term_ref_pic_sets);
    // Each set is appended only after it has been read, so prediction can see nothing but the
    // finished sets before it.
    for (unsigned i = 0; i < sps.num_short_term_ref_pic_sets; ++i) {
        hevc_short_term_ref_pic_set set;
        if (!set.parse(buf, i, sps.st_ref_pic_sets.data(), sps.num_short_term_ref_pic_sets, nullptr))
            return 0;
        sps.st_ref_pic_sets.push_back(set);
    }
    sps.long_term_ref_pics_present_flag = buf.readBits(1);
    if (sps.long_term_ref_pics_present_flag) {
        sps.num_long_term_ref_pics_sps = buf.readUE();
        // Keeps the loop within the 32 entries of the two arrays.
        if (sps.num_long_term_ref_pics_sps > 32)
            return 0;
        sps.lt_idx_sps_bits = sps.num_long_term_ref_pics_sps == 0 ? 0 : num_bits(sps.num_long_term_ref_pics_sps - 1);
        for (unsigned i = 0; i < sps.num_long_term_ref_pics_sps; ++i) {
            // As wide as the order count field in the slice header, so the earlier limit on that
            // field bounds this read as well.
            sps.lt_ref_pic_poc_lsb_sps[i] = buf.readBits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
            sps.used_by_curr_pic_lt_sps_flag[i] = buf.readBit();
        }
    }
    sps.sps_temporal_mvp_enabled_flag = buf.readBits(1);
    sps.strong_intra_smoothing_enabled_flag = buf.readBits(1);
    sps.vui_parameters_present_flag = buf.readBits(1);
    if (sps.vui_parameters_present_flag) {
        sps.vui.parse(buf, sps.sps_max_sub_layers_minus1);
        // The default display window shrinks the size already cropped by the conformance window,
        // each direction on its own. Here an excessive window is ignored and does not fail the
        // set.
        if (sps.vui.default_display_window_flag) {
            const hevc_vui& v = sps.vui;
            const uint64_t w = (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2u : 1u) *
                               (uint64_t(v.def_disp_win_left_offset) + v.def_disp_win_right_offset);
            const uint64_t h = (sps.chroma_format_idc == 1 ? 2u : 1u) *
                               (uint64_t(v.def_disp_win_top_offset) + v.def_disp_win_bottom_offset);
            if (w < sps.cropped_width)
                sps.cropped_width -= static_cast<uint32_t>(w);
            if (h < sps.cropped_height)
                sps.cropped_height -= static_cast<uint32_t>(h);
        }
    }
    sps.sps_extension_present_flag = buf.readBits(1);
    if (sps.sps_extension_present_flag) {
        // The first of the eight flags, 0x80, announces the range extension. Data of other
        // extensions is not read, so the returned length ends before it.
        sps.sps_extension_flags = buf.readBits(8);
        if (sps.sps_extension_flags & 0x80)
            sps.sps_range_extension_flags = buf.readBits(9);
    }
    return result(buf);
}

// Needs the fields of the PPS read before its extensions, and the SPS for chroma format, block
// sizes and bit depth.
bool hevc_pps_range_extension::parse(H264BitBuffer& buf, const hevc_sequence_parameter_set& sps,
                                     const hevc_picture_parameter_set& pps)
{
    // The size is coded only if transform skipping is enabled.
    if (pps.transform_skip_enabled_flag)
        log2_max_transform_skip_block_size_minus2 = buf.readUE();
    cross_component_prediction_enabled_flag = buf.readBits(1);
    // Prediction between components needs full-size chroma in a shared picture, which means 4:4:4
    // without separate planes.
    if (cross_component_prediction_enabled_flag && !(sps.separate_colour_plane_flag == 0 && sps.chroma_format_idc == 3))
        return false;
    chroma_qp_offset_list_enabled_flag = buf.readBits(1);
    if (chroma_qp_offset_list_enabled_flag) {
        if (sps.separate_colour_plane_flag || sps.chroma_format_idc == 0)
            return false;
        diff_cu_chroma_qp_offset_depth = buf.readUE();
        if (diff_cu_chroma_qp_offset_depth > sps.log2_diff_max_min_luma_coding_block_size)
            return false;
        chroma_qp_offset_list_len_minus1 = buf.readUE();
        // At most six pairs of offsets, which bounds the loop and the arrays.
        if (chroma_qp_offset_list_len_minus1 > 5)
            return false;
        for (unsigned i = 0; i <= chroma_qp_offset_list_len_minus1; ++i) {
            cb_qp_offset_list[i] = buf.readSE();
            cr_qp_offset_list[i] = buf.readSE();
            if (cb_qp_offset_list[i] < -12 || cb_qp_offset_list[i] > 12 || cr_qp_offset_list[i] < -12 ||
                cr_qp_offset_list[i] > 12)
                return false;
        }
    }
    log2_sao_offset_scale_luma = buf.readUE();
    // Scaling starts above 10 bits: 12-bit samples allow 4 - 2 = 2, 8-bit samples 0. The cast to
    // int matters, as an unsigned 0 - 2 would wrap to a huge limit.
    if (log2_sao_offset_scale_luma > static_cast<uint32_t>(std::max(0, static_cast<int>(sps.bit_depth_luma_minus8) - 2)))
        return false;
    log2_sao_offset_scale_chroma = buf.readUE();
    if (log2_sao_offset_scale_chroma > static_cast<uint32_t>(std::max(0, static_cast<int>(sps.bit_depth_chroma_minus8) - 2)))
        return false;
    return true;
}

namespace {

// Widths (or heights) of `count` tiles over `total` CTBs: uniform, or the coded values with the
// last one derived. False when the coded values leave no room for the last.
bool tileSizes(H264BitBuffer& buf, bool uniform, unsigned count, unsigned total, uint32_t* out)
{
    // Differences of rounded-down boundaries spread the remainder over the tiles. Four tiles over
    // 30 blocks have boundaries at 7, 15, 22 and 30, so the widths are 7, 8, 7 and 8, stored less
    // 1.
    if (uniform) {
        for (unsigned i = 0; i < count; ++i)
            out[i] = ((i + 1) * total) / count - (i * total) / count - 1;
        return true;
    }
    uint64_t sum = 0;
    for (unsigned i = 0; i + 1 < count; ++i) {
        // Codes are sizes minus 1, and the 64-bit sum cannot wrap however large they are.
        out[i] = buf.readUE();
        sum += uint64_t(out[i]) + 1;
    }
    if (sum >= total)
        return false;
    // With 30 blocks and two coded values of 9, the sum is 20 and the last tile takes 10, stored
    // as 9.
    out[count - 1] = static_cast<uint32_t>(total - sum - 1);
    return true;
}

} // namespace

// Tile sizes and limits are worked out from the SPS stored at this moment; replacing that SPS
// later does not update a PPS that has already been parsed.
unsigned parse_hevc_picture_parameter_set(const uint8_t* data, unsigned size, const HEVCSpsMap& spsMap,
                                          unsigned& pps_id, hevc_picture_parameter_set& pps)
{
    NalHeader nal;
    if (!readNalHeader(data, size, nal) || nal.forbidden || nal.type != 34 || nal.temporalIdPlus1 == 0)
        return 0;
    pps.nuh_layer_id = nal.layer;
    pps.temporal_id = nal.temporalIdPlus1 - 1;
    H264BitBuffer buf(data + 5, size - 5);
    pps_id = buf.readUE();
    if (pps_id > 63)
        return 0;
    pps.pps_seq_parameter_set_id = buf.readUE();
    if (pps.pps_seq_parameter_set_id > 15)
        return 0;
    // Several fields cannot be checked or derived without the SPS, so a PPS that comes before it
    // is refused.
    const auto sit = spsMap.find(pps.pps_seq_parameter_set_id);
    if (sit == spsMap.end())
        return 0;
    const hevc_sequence_parameter_set& sps = sit->second;
    pps.dependent_slice_segments_enabled_flag = buf.readBits(1);
    pps.output_flag_present_flag = buf.readBits(1);
    pps.num_extra_slice_header_bits = buf.readBits(3);
    pps.sign_data_hiding_enabled_flag = buf.readBits(1);
    pps.cabac_init_present_flag = buf.readBits(1);
    pps.num_ref_idx_l0_default_active_minus1 = buf.readUE();
    pps.num_ref_idx_l1_default_active_minus1 = buf.readUE();
    if (pps.num_ref_idx_l0_default_active_minus1 > 14 || pps.num_ref_idx_l1_default_active_minus1 > 14)
        return 0;
    pps.init_qp_minus26 = buf.readSE();
    pps.constrained_intra_pred_flag = buf.readBits(1);
    pps.transform_skip_enabled_flag = buf.readBits(1);
    pps.cu_qp_delta_enabled_flag = buf.readBits(1);
    if (pps.cu_qp_delta_enabled_flag) {
        pps.diff_cu_qp_delta_depth = buf.readUE();
        // Quantizer groups cannot be smaller than the smallest coding block.
        if (pps.diff_cu_qp_delta_depth > sps.log2_diff_max_min_luma_coding_block_size)
            return 0;
    }
    pps.pps_cb_qp_offset = buf.readSE();
    pps.pps_cr_qp_offset = buf.readSE();
    if (pps.pps_cb_qp_offset < -12 || pps.pps_cb_qp_offset > 12 || pps.pps_cr_qp_offset < -12 ||
        pps.pps_cr_qp_offset > 12)
        return 0;
    pps.pps_slice_chroma_qp_offsets_present_flag = buf.readBits(1);
    pps.weighted_pred_flag = buf.readBits(1);
    pps.weighted_bipred_flag = buf.readBits(1);
    pps.transquant_bypass_enabled_flag = buf.readBits(1);
    pps.tiles_enabled_flag = buf.readBits(1);
    pps.entropy_coding_sync_enabled_flag = buf.readBits(1);
    if (pps.tiles_enabled_flag) {
        pps.num_tile_columns_minus1 = buf.readUE();
        pps.num_tile_rows_minus1 = buf.readUE();
        const unsigned wCtbs = sps.PicWidthInCtbsY(), hCtbs = sps.PicHeightInCtbsY();
        // No more tiles than blocks in either direction, and no more than the arrays hold. As the
        // counts are coded less 1, the 64-bit addition guards against wrapping.
        if (uint64_t(pps.num_tile_columns_minus1) + 1 > std::min(wCtbs, hevc_picture_parameter_set::kMaxTileColumns) ||
            uint64_t(pps.num_tile_rows_minus1) + 1 > std::min(hCtbs, hevc_picture_parameter_set::kMaxTileRows))
            return 0;
        // Tiles that are enabled must really divide the picture, so a single column with a single
        // row is refused.
        if (pps.num_tile_columns_minus1 == 0 && pps.num_tile_rows_minus1 == 0)
            return 0;
        pps.uniform_spacing_flag = buf.readBits(1);
        // The order matters: all column widths come before the row heights in the stream.
        if (!tileSizes(buf, pps.uniform_spacing_flag, pps.num_tile_columns_minus1 + 1, wCtbs, pps.column_width_minus1) ||
            !tileSizes(buf, pps.uniform_spacing_flag, pps.num_tile_rows_minus1 + 1, hCtbs, pps.row_height_minus1))
            return 0;
        pps.loop_filter_across_tiles_enabled_flag = buf.readBits(1);
    } else {
        // Without tiles the whole picture is described as one tile, so readers of these arrays
        // need no special case.
        pps.column_width_minus1[0] = sps.PicWidthInCtbsY() - 1;
        pps.row_height_minus1[0] = sps.PicHeightInCtbsY() - 1;
    }
    pps.pps_loop_filter_across_slices_enabled_flag = buf.readBits(1);
    pps.deblocking_filter_control_present_flag = buf.readBits(1);
    if (pps.deblocking_filter_control_present_flag) {
        pps.deblocking_filter_override_enabled_flag = buf.readBits(1);
        pps.pps_deblocking_filter_disabled_flag = buf.readBits(1);
        // The offsets are coded only if the filter stays on.
        if (!pps.pps_deblocking_filter_disabled_flag) {
            pps.pps_beta_offset_div2 = buf.readSE();
            pps.pps_tc_offset_div2 = buf.readSE();
            if (pps.pps_beta_offset_div2 < -6 || pps.pps_beta_offset_div2 > 6 || pps.pps_tc_offset_div2 < -6 ||
                pps.pps_tc_offset_div2 > 6)
                return 0;
        }
    }
    pps.pps_scaling_list_data_present_flag = buf.readBits(1);
    if (pps.pps_scaling_list_data_present_flag) {
        // Lists in a PPS are refused when the SPS has scaling switched off.
        if (!sps.scaling_list_enabled_flag || !pps.pps_scaling_list.parse(buf))
            return 0;
    }
    pps.lists_modification_present_flag = buf.readBits(1);
    pps.log2_parallel_merge_level_minus2 = buf.readUE();
    // The merge region may not be larger than a coding tree block.
    if (uint64_t(pps.log2_parallel_merge_level_minus2) + 2 > sps.CtbLog2SizeY())
        return 0;
    pps.slice_segment_header_extension_present_flag = buf.readBits(1);
    pps.pps_extension_present_flag = buf.readBits(1);
    if (pps.pps_extension_present_flag) {
        pps.pps_extension_flags = buf.readBits(8);
        // Called after transform_skip_enabled_flag has been read, since the extension's first
        // field depends on it. As in the SPS, data of other extensions is left unread.
        if ((pps.pps_extension_flags & 0x80) && !pps.range_extension.parse(buf, sps, pps))
            return 0;
    }
    return result(buf);
}

// Picks the list in force: PPS before SPS before defaults. Null means that scaling is off or an
// index is out of range. The pointer may lead into this PPS or the given SPS and is valid only as
// long as that object. For size 3, the parsed lists are filled only for matrices 0 and 3.
const uint8_t* hevc_picture_parameter_set::scaling_list(const hevc_sequence_parameter_set& sps, unsigned sizeId,
                                                        unsigned matrixId) const
{
    if (!sps.scaling_list_enabled_flag || sizeId > 3 || matrixId > 5)
        return nullptr;
    if (pps_scaling_list_data_present_flag)
        return pps_scaling_list.lists[sizeId][matrixId];
    if (sps.sps_scaling_list_data_present_flag)
        return sps.scaling_list.lists[sizeId][matrixId];
    // Scaling is on but no lists were sent, so the choice follows the same rule as the default
    // case in hevc_scaling_list::parse.
    if (sizeId == 0)
        return hevc_scaling_list::DefaultScalingList0;
    return matrixId < 3 ? hevc_scaling_list::DefaultScalingList1 : hevc_scaling_list::DefaultScalingList2;
}

// Follows the same precedence as scaling_list() and returns a row indexed by matrixId.
const uint8_t* hevc_picture_parameter_set::dc_coeff_list(const hevc_sequence_parameter_set& sps, unsigned sizeId) const
{
    // Only sizes 2 and 3 have a separate DC value, stored in rows 0 and 1; smaller sizes give
    // null.
    if (!sps.scaling_list_enabled_flag || sizeId < 2 || sizeId > 3)
        return nullptr;
    if (pps_scaling_list_data_present_flag)
        return pps_scaling_list.dc_coef[sizeId - 2];
    if (sps.sps_scaling_list_data_present_flag)
        return sps.scaling_list.dc_coef[sizeId - 2];
    return hevc_scaling_list::DefaultDCCoefList;
}

} // namespace svg
