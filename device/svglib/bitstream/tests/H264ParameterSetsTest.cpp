// H.264 SPS/PPS: kept fields, derived size and rate, refusals, scaling-list fall-backs.
#include "device/svglib/bitstream/H264ParameterSets.h"
#include "device/svglib/bitstream/tests/H264Fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using h264test::Pps;
using h264test::Sps;

// Parses the record in one of its two accepted forms: a NAL unit with start code and header, or
// the bare escaped payload. The result is the number of bytes used, or 0 on refusal; the parsed id
// is not passed on.
unsigned parseSps(const Sps& in, svg::h264_sequence_parameter_set& out, bool startCode = true)
{
    unsigned id = 99;
    if (startCode) {
        const std::vector<uint8_t> nal = in.nal();
        // The parser takes a three-byte start code.
        return svg::parse_h264_sequence_parameter_set(nal.data() + 1, static_cast<unsigned>(nal.size() - 1), id, out);
    }
    const std::vector<uint8_t> raw = bitstreamtest::BitWriter::escape(in.payload());
    return svg::parse_h264_sequence_parameter_set(raw.data(), static_cast<unsigned>(raw.size()), id, out);
}

TEST(H264ParameterSetsTest, mainProfileWithoutVuiConsumesUpToItsLastElement)
{
    Sps s;
    // Profile 77 carries neither bit depths nor a scaling matrix, so the zeros expected below are
    // defaults set by the parser and not values from the stream.
    s.profile = 77;
    svg::h264_sequence_parameter_set sps;
    const std::vector<uint8_t> payload = s.payload();
    // The stop bit may share the last byte with vui_parameters_present_flag or sit alone.
    bitstreamtest::BitWriter w;
    const unsigned used = parseSps(s, sps, false);
    ASSERT_GT(used, 0u);
    EXPECT_LE(used, payload.size());
    EXPECT_GE(used + 1, payload.size());
    // The framed form adds three bytes of start code and one header byte to the count.
    EXPECT_EQ(parseSps(s, sps), used + 4);
    EXPECT_EQ(sps.profile_idc, 77u);
    EXPECT_EQ(sps.bit_depth_luma_minus8, 0u);
    EXPECT_EQ(sps.seq_scaling_matrix_present_flag, 0u);
}

TEST(H264ParameterSetsTest, sizesComeFromMacroblocksLessTheCrop)
{
    struct Case {
        unsigned mbs, units;
        bool frameOnly;
        unsigned cropBottom;
        unsigned width, height, cropBottomSamples;
    };
    // The first two rows describe the same 1920x1080 picture: 68 rows cropped by 4 units of two
    // samples, and 34 rows of macroblock pairs cropped by 2 units of four. Both remove 8 samples
    // from 1088.
    const Case cases[] = {{120, 68, true, 4, 1920, 1080, 8}, {120, 34, false, 2, 1920, 1080, 8},
                          {20, 15, true, 0, 320, 240, 0}};
    for (const Case& c : cases) {
        Sps s;
        s.widthMbs = c.mbs;
        s.heightMapUnits = c.units;
        s.frameMbsOnly = c.frameOnly;
        s.cropBottom = c.cropBottom;
        svg::h264_sequence_parameter_set sps;
        ASSERT_GT(parseSps(s, sps), 0u);
        EXPECT_EQ(sps.width, c.width);
        EXPECT_EQ(sps.height, c.height);
        EXPECT_EQ(sps.crop_bottom, c.cropBottomSamples);
    }
}

TEST(H264ParameterSetsTest, refusesWhatCannotBeKeptOrWouldOverflow)
{
    struct Case {
        const char* name;
        void (*change)(Sps&);
    };
    // Each row breaks one rule and leaves the rest valid, so a result of 0 can be traced to that
    // rule. The crop of 600 units would remove 1200 rows from a picture of 1088.
    const Case cases[] = {
        {"4:2:2", [](Sps& s) { s.profile = 122; s.chroma = 2; }},
        {"sps id 32", [](Sps& s) { s.id = 32; }},
        {"frame_num of 2^17", [](Sps& s) { s.log2FrameNumMinus4 = 13; }},
        {"lsb of 2^17", [](Sps& s) { s.log2PocLsbMinus4 = 13; }},
        {"cycle of 256", [](Sps& s) { s.pocType = 1; s.cycle.assign(256, 1); }},
        {"crop past the picture", [](Sps& s) { s.cropBottom = 600; }},
    };
    for (const Case& c : cases) {
        Sps s;
        c.change(s);
        svg::h264_sequence_parameter_set sps;
        EXPECT_EQ(parseSps(s, sps), 0u) << c.name;
    }
    // The largest values still kept: id 31, and 12 + 4 = 16 bits for frame_num and lsb. Together
    // with the refused rows they fix each limit from both sides.
    Sps limits;
    limits.id = 31;
    limits.log2FrameNumMinus4 = 12;
    limits.log2PocLsbMinus4 = 12;
    svg::h264_sequence_parameter_set sps;
    EXPECT_GT(parseSps(limits, sps), 0u);
    // A PPS id above 255 is refused; 255 is kept.
    for (unsigned id : {255u, 256u}) {
        Pps p;
        p.id = id;
        const std::vector<uint8_t> nal = p.nal();
        unsigned got = 0;
        svg::h264_picture_parameter_set pps;
        EXPECT_EQ(svg::parse_h264_picture_parameter_set(nal.data() + 1, static_cast<unsigned>(nal.size() - 1), got, pps) > 0,
                  id == 255)
            << id;
    }
}

TEST(H264ParameterSetsTest, orderCountCycleKeepsEveryOffset)
{
    Sps s;
    s.pocType = 1;
    // Offsets from -20 to 19, so the first and last entries check the sign as well as the position
    // after a long cycle.
    for (int i = 0; i < 40; ++i)
        s.cycle.push_back(i - 20);
    svg::h264_sequence_parameter_set sps;
    ASSERT_GT(parseSps(s, sps), 0u);
    EXPECT_EQ(sps.num_ref_frames_in_pic_order_cnt_cycle, 40u);
    EXPECT_EQ(sps.offset_for_ref_frame[0], -20);
    EXPECT_EQ(sps.offset_for_ref_frame[39], 19);
}

TEST(H264ParameterSetsTest, vuiAspectRatesAndColour)
{
    struct Case {
        int aspectIdc;
        unsigned sarW, sarH;
    };
    // Code 0 gives 0:1 for unspecified, 14 stands for 4:3 and 1 for 1:1 in the standard's table,
    // and 200, which that table does not define, gives 0:0.
    for (const Case& c : {Case{0, 0, 1}, Case{14, 4, 3}, Case{200, 0, 0}, Case{1, 1, 1}}) {
        Sps s;
        s.vui = true;
        s.aspectIdc = c.aspectIdc;
        svg::h264_sequence_parameter_set sps;
        ASSERT_GT(parseSps(s, sps), 0u) << c.aspectIdc;
        EXPECT_EQ(sps.vui.sar_width, c.sarW) << c.aspectIdc;
        EXPECT_EQ(sps.vui.sar_height, c.sarH) << c.aspectIdc;
    }
    struct Rate {
        unsigned pocType, timeScale, ticks;
    };
    // The tick is 1001 units in each row. A frame normally lasts two ticks, 2002, but with order
    // count type 2 and a time scale of 24000 it lasts one, which keeps 24000 / 1001, or 23.976,
    // frames a second. Neither condition is enough alone, as the middle rows show.
    for (const Rate& r : {Rate{2, 24000, 1001}, Rate{2, 60000, 2002}, Rate{0, 24000, 2002}, Rate{0, 60000, 2002}}) {
        Sps s;
        s.vui = true;
        s.timing = true;
        s.pocType = r.pocType;
        s.timeScale = r.timeScale;
        svg::h264_sequence_parameter_set sps;
        ASSERT_GT(parseSps(s, sps), 0u);
        EXPECT_EQ(sps.vui.frame_ticks, r.ticks) << r.pocType << " " << r.timeScale;
    }
    Sps s;
    s.vui = true;
    // The colour codes are written only when both signal and colour are set, and the full-range
    // flag only with signal.
    s.signal = s.colour = s.fullRange = true;
    s.primaries = 9;
    s.transfer = 16;
    s.matrix = 9;
    s.restriction = true;
    s.reorder = 3;
    svg::h264_sequence_parameter_set sps;
    ASSERT_GT(parseSps(s, sps), 0u);
    EXPECT_EQ(sps.vui.colour_primaries, 9u);
    EXPECT_EQ(sps.vui.transfer_characteristics, 16u);
    EXPECT_EQ(sps.vui.video_full_range_flag, 1u);
    EXPECT_EQ(sps.vui.max_num_reorder_frames, 3u);
    EXPECT_EQ(sps.vui.max_dec_frame_buffering, 4u);
}

TEST(H264ParameterSetsTest, anHrdWithTooManySchedulesIsDroppedNotTheSps)
{
    Sps s;
    s.vui = true;
    // 32 means 33 schedules, one more than the 32 the standard allows.
    s.nalCpbCountMinus1 = 32;
    svg::h264_sequence_parameter_set sps;
    // The reading stops at the bad count; what follows is read from there, and the stream has
    // enough bits left for the remaining flags.
    const unsigned used = parseSps(s, sps);
    // The flag is cleared although the stream sets it, so that later code does not use a half-read
    // HRD. The return value is left unchecked because the bits after the bad count are read as
    // other fields.
    EXPECT_EQ(sps.vui.nal_hrd_parameters_present_flag, 0u);
    (void)used;
    Sps ok;
    ok.vui = true;
    // Parses into the same object as the refused case, so the flag has to be set again. With scale
    // 0 the coded 999 gives (999 + 1) * 64.
    ok.nalCpbCountMinus1 = 1;
    ASSERT_GT(parseSps(ok, sps), 0u);
    EXPECT_EQ(sps.vui.nal_hrd_parameters_present_flag, 1u);
    EXPECT_EQ(sps.vui.nal_hrd.cpb_cnt_minus1, 1u);
    EXPECT_EQ(sps.vui.nal_hrd.sched[1].bit_rate, 1000u * 64);
    EXPECT_EQ(sps.vui.nal_hrd.time_offset_length, 24u);
}

TEST(H264ParameterSetsTest, ppsWithoutExtensionTakesTheDefaults)
{
    Pps p;
    p.chromaQp = -3;
    const std::vector<uint8_t> nal = p.nal();
    unsigned id = 9;
    svg::h264_picture_parameter_set pps;
    ASSERT_GT(svg::parse_h264_picture_parameter_set(nal.data() + 1, static_cast<unsigned>(nal.size() - 1), id, pps), 0u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(pps.transform_8x8_mode_flag, 0u);
    EXPECT_EQ(pps.pic_scaling_matrix_present_flag, 0u);
    // Without the extension the second chroma offset takes the value of the first, -3, and not 0.
    EXPECT_EQ(pps.second_chroma_qp_index_offset, -3);
    p.extension = true;
    p.transform8x8 = true;
    p.secondChromaQp = 2;
    const std::vector<uint8_t> ext = p.nal();
    // Reuses the same object: the values from the extension must replace the defaults left by the
    // first parse.
    ASSERT_GT(svg::parse_h264_picture_parameter_set(ext.data() + 1, static_cast<unsigned>(ext.size() - 1), id, pps), 0u);
    EXPECT_EQ(pps.transform_8x8_mode_flag, 1u);
    EXPECT_EQ(pps.second_chroma_qp_index_offset, 2);
}

TEST(H264ParameterSetsTest, scalingListsFallBackAsTheTableSays)
{
    // SPS: list 0 signals the default (first delta gives 0), list 3 explicit, list 1 stops at
    // entry 5.
    Sps s;
    s.scaling = true;
    // Eight empty entries, each written as absent; only lists 0, 1 and 3 are filled in below.
    s.lists.resize(8);
    s.lists[0] = {-8};
    // The running scale starts at 8 and goes 10, 12, 14, 16, 18; then -18 brings it to 0, which
    // ends the list and repeats 18 in entries 5 to 15. In list 0 the first delta already gives 8 -
    // 8 = 0, which selects the default list. List 3 climbs by one to 8 + 16 = 24.
    s.lists[1] = {2, 2, 2, 2, 2, -18};
    s.lists[3] = std::vector<int>(16, 1);
    svg::h264_sequence_parameter_set sps;
    ASSERT_GT(parseSps(s, sps), 0u);
    EXPECT_EQ(sps.seq_scaling_list_present_flag_4x4[0], 1u);
    EXPECT_EQ(std::memcmp(sps.ScalingList4x4[0], svg::kH264Default4x4Intra, 16), 0);
    for (unsigned j = 5; j < 16; ++j)
        EXPECT_EQ(sps.ScalingList4x4[1][j], 18) << j;
    EXPECT_EQ(sps.ScalingList4x4[1][4], 18);
    EXPECT_EQ(sps.ScalingList4x4[3][15], 24);

    // Neither set has a matrix, so the flat lists apply. The getters return pointers, and these
    // checks compare addresses: they prove which table was chosen, not just that its values are
    // equal. A list taken from a parameter set lives only as long as that set.
    svg::h264_picture_parameter_set flat;
    svg::h264_sequence_parameter_set none;
    EXPECT_EQ(flat.getScalingList4x4(0, none), svg::kH264Flat4x4);
    EXPECT_EQ(flat.getScalingList8x8(1, none), svg::kH264Flat8x8);
    // PPS without matrices: the SPS lists with their own fall-back.
    EXPECT_EQ(flat.getScalingList4x4(1, sps), sps.ScalingList4x4[1]);
    // An absent list takes the one before it in its group: list 2 takes list 1, and list 4 takes
    // list 3. The first 8x8 list has none before it and takes the default.
    EXPECT_EQ(flat.getScalingList4x4(2, sps), sps.ScalingList4x4[1]);
    EXPECT_EQ(flat.getScalingList4x4(4, sps), sps.ScalingList4x4[3]);
    EXPECT_EQ(flat.getScalingList8x8(0, sps), svg::kH264Default8x8Intra);

    // PPS with only list 0: lists 1 and 2 follow it; list 3 from the SPS, or the default.
    Pps p;
    p.extension = true;
    p.scaling = true;
    p.lists.resize(6);
    p.lists[0] = std::vector<int>(16, 2);
    const std::vector<uint8_t> nal = p.nal();
    unsigned id = 0;
    svg::h264_picture_parameter_set pps;
    ASSERT_GT(svg::parse_h264_picture_parameter_set(nal.data() + 1, static_cast<unsigned>(nal.size() - 1), id, pps), 0u);
    EXPECT_EQ(pps.getScalingList4x4(1, sps), pps.ScalingList4x4[0]);
    EXPECT_EQ(pps.getScalingList4x4(2, sps), pps.ScalingList4x4[0]);
    // List 3 is the first of the inter group, so it does not follow list 2 but takes the SPS list.
    // List 5 gets there through lists 4 and 3.
    EXPECT_EQ(pps.getScalingList4x4(3, sps), sps.ScalingList4x4[3]);
    EXPECT_EQ(pps.getScalingList4x4(5, sps), sps.ScalingList4x4[3]);
    // With a matrix in the PPS but none in the SPS, the first list of a group falls back to the
    // default table and not to the flat one.
    EXPECT_EQ(pps.getScalingList4x4(3, none), svg::kH264Default4x4Inter);
    EXPECT_EQ(pps.getScalingList8x8(1, none), svg::kH264Default8x8Inter);
}

TEST(H264ParameterSetsTest, framingRefusesOtherNalTypes)
{
    Sps s;
    std::vector<uint8_t> nal = s.nal();
    nal[4] = 0x68; // a PPS header on SPS bytes
    unsigned id = 0;
    svg::h264_sequence_parameter_set sps;
    EXPECT_EQ(svg::parse_h264_sequence_parameter_set(nal.data() + 1, static_cast<unsigned>(nal.size() - 1), id, sps), 0u);
    // An escaped level byte (profile and constraint bytes zero).
    const std::vector<uint8_t> raw = {0x00, 0x00, 0x03, 0x1E, 0xF4, 0x02, 0x80, 0x22, 0x20};
    svg::h264_sequence_parameter_set odd;
    svg::parse_h264_sequence_parameter_set(raw.data(), static_cast<unsigned>(raw.size()), id, odd);
    // The byte 0x03 after two zeros is an escape and is dropped, so the level is the byte behind
    // it. If it were kept, the level would read as 3.
    EXPECT_EQ(odd.level_idc, 0x1Eu);
}

TEST(H264ParameterSetsTest, sliceGroupMapsAreBoundedByTheirRangeAndTheData)
{
    struct Case {
        const char* name;
        unsigned groupsMinus1, mapType, units;
        bool ok;
    };
    // num_slice_groups_minus1 may be at most 7. The type 6 row announces 2^30 + 1 map entries but
    // writes none, so the parser has to refuse it from the bits left before it loops or reserves
    // memory for that count.
    for (const Case& c : {Case{"eight groups of run lengths", 7, 0, 0, true}, Case{"nine groups", 8, 0, 0, false},
                          Case{"a type 6 map larger than the data", 1, 6, 1u << 30, false}}) {
        bitstreamtest::BitWriter w;
        w.ue(0).ue(0).flag(false).flag(false).ue(c.groupsMinus1).ue(c.mapType);
        if (c.mapType == 0)
            for (unsigned g = 0; g <= c.groupsMinus1; ++g)
                w.ue(10);
        if (c.mapType == 6)
            w.ue(c.units);
        // The rest of an ordinary PPS, in the order Pps::nal writes it, so that the row with eight
        // groups can be read to its end.
        w.ue(0).ue(0).flag(false).bits(2, 0).se(0).se(0).se(0).flag(true).flag(false).flag(false).trailing();
        const std::vector<uint8_t> raw = w.escaped();
        unsigned id = 0;
        svg::h264_picture_parameter_set pps;
        EXPECT_EQ(svg::parse_h264_picture_parameter_set(raw.data(), static_cast<unsigned>(raw.size()), id, pps) > 0, c.ok)
            << c.name;
    }
    // A count coded where the data ends reads as zeros without running on.
    const uint8_t cut[] = {0x9F}; // ids 0, flags, num_slice_groups_minus1 from the missing bits
    unsigned id = 0;
    svg::h264_picture_parameter_set pps;
    // One byte cannot hold a whole PPS, so the result must be 0, the same value as for other
    // refusals.
    EXPECT_EQ(svg::parse_h264_picture_parameter_set(cut, sizeof cut, id, pps), 0u);
}

} // namespace
