// H.264 slice headers, the slice walk of one picture and the SEI gatherer with its readers.
#include "device/svglib/bitstream/H264SliceHeader.h"
#include "device/svglib/bitstream/tests/H264Fixtures.h"

#include <gtest/gtest.h>

namespace {

using h264test::Pps;
using h264test::Slice;
using h264test::Sps;

// Pairs the parameter sets to be written with their parsed maps. Change s and p first, then call
// load(), then parse(): the slice writer uses s and p while the parser uses the maps, so both must
// agree.
struct Maps {
    svg::H264SpsMap sps;
    svg::H264PpsMap pps;
    Sps s;
    Pps p;
    void load()
    {
        unsigned id = 0;
        const std::vector<uint8_t> a = s.nal(), b = p.nal();
        // Skips the leading zero of the four-byte start code, so the parser sees a unit that
        // begins 00 00 01.
        svg::parse_h264_sequence_parameter_set(a.data() + 1, static_cast<unsigned>(a.size() - 1), id, sps[s.id]);
        svg::parse_h264_picture_parameter_set(b.data() + 1, static_cast<unsigned>(b.size() - 1), id, pps[p.id]);
    }
    // Returns the bytes consumed, 0 on failure. The false asks for a three-byte start code, so
    // nothing is skipped here; reset() removes what an earlier slice left in h.
    unsigned parse(const Slice& slice, svg::h264_slice_header& h)
    {
        const std::vector<uint8_t> nal = slice.nal(s, p, false);
        h.reset();
        return svg::parse_h264_slice_header(nal.data(), static_cast<unsigned>(nal.size()), sps, pps, h);
    }
};

TEST(H264SliceHeaderTest, unknownParameterSetsFail)
{
    Maps m;
    m.load();
    Slice s;
    s.ppsId = 3;
    svg::h264_slice_header h;
    EXPECT_EQ(m.parse(s, h), 0u);
}

TEST(H264SliceHeaderTest, sliceKindsReadTheirFields)
{
    Maps m;
    // Set before load(), because a P slice carries a weight table only if its PPS turns weighting
    // on.
    m.p.weighted = true;
    m.load();
    svg::h264_slice_header h;
    Slice i;
    i.type = 7;
    ASSERT_GT(m.parse(i, h), 0u);
    EXPECT_EQ(h.num_ref_idx_l0_active_minus1, 0u);
    EXPECT_EQ(h.ref_pic_list_modification_l0.modification_flag, 0u);
    EXPECT_EQ(h.sps, &m.sps[0]);

    struct Case {
        const char* name;
        unsigned l0;
        int weight;
        bool ok;
    };
    // The count is coded minus one, so 31 means 32 entries and is the largest accepted. Luma
    // weights span signed 8 bits: -128 passes, 200 does not.
    for (const Case& c : {Case{"l0 32", 32, 1, false}, Case{"l0 20 in a frame", 20, 1, true},
                          Case{"l0 31", 31, 1, true}, Case{"luma weight 200", 0, 200, false},
                          Case{"luma weight -128", 0, -128, true}}) {
        Slice p;
        p.type = 5;
        p.override_ = true;
        p.l0 = c.l0;
        p.lumaWeight = c.weight;
        EXPECT_EQ(m.parse(p, h) > 0, c.ok) << c.name;
    }
    Slice p;
    p.type = 0;
    p.override_ = true;
    p.l0 = 2;
    p.lumaWeight = 5;
    ASSERT_GT(m.parse(p, h), 0u);
    EXPECT_EQ(h.luma_weight_l0[0], 5);
    EXPECT_EQ(h.luma_weight_l0[1], 64); // 2^6 for an entry without weights
    EXPECT_EQ(h.chroma_weight_l0[2][1], 64);
}

TEST(H264SliceHeaderTest, markingKeepsSixteenOperationsAndListModificationsThirtyTwo)
{
    Maps m;
    m.load();
    Slice p;
    p.type = 5;
    // Each operation carries its index as operand, so the kept ones can be told apart: the first
    // 16 of 20 remain, and entry 15 holds 15.
    for (unsigned k = 0; k < 20; ++k)
        p.mmco.push_back({1, k});
    p.mods.assign(40, {0, 1});
    svg::h264_slice_header h;
    const unsigned used = m.parse(p, h);
    // 32 modifications are kept and the 33rd idc ends the list, so the rest of the written list
    // is read as later fields: the header still parses or fails cleanly; with 20 it is exact.
    (void)used;
    p.mods.assign(20, {0, 1});
    ASSERT_GT(m.parse(p, h), 0u);
    EXPECT_EQ(h.ref_pic_list_modification_l0.num_modifications, 20u);
    EXPECT_EQ(h.mmco_count, 16u);
    EXPECT_EQ(h.mmco[15].difference_of_pic_nums_minus1, 15u);
    EXPECT_FALSE(h.hasMMCO5());
    Slice five = p;
    five.mods.clear();
    // Operation 5 stands second, so hasMMCO5() has to look past the first entry.
    five.mmco = {{1, 0}, {5}};
    ASSERT_GT(m.parse(five, h), 0u);
    EXPECT_TRUE(h.hasMMCO5());
}

TEST(H264SliceHeaderTest, sliceDataOffsetCountsUnescapedBits)
{
    Maps m;
    m.load();
    Slice s;
    s.type = 7;
    s.nalType = 5;
    const std::vector<uint8_t> nal = s.nal(m.s, m.p, false);
    svg::h264_slice_header h;
    unsigned bitOffset = 0;
    const unsigned used =
        svg::parse_h264_slice_header(nal.data(), static_cast<unsigned>(nal.size()), m.sps, m.pps, h, bitOffset);
    ASSERT_GT(used, 0u);
    // Recompute where the header ended from the written fields: the bits after the NAL header.
    bitstreamtest::BitWriter w;
    w.ue(0).ue(7).ue(0).bits(4, 0).ue(0).bits(4, 0).flag(false).flag(false).se(0).ue(1);
    // The fields take 1+7+1+4+1+4+1+1+1+3 = 24 bits. With 24 bits of start code and 8 of NAL
    // header the offset is 56, and the bytes used are 3 + 3 + 1 = 7.
    EXPECT_EQ(bitOffset, w.bitCount() + 24 + 8);
    EXPECT_EQ(used, 3 + (w.bitCount() + 7) / 8 + 1);
}

TEST(H264SliceHeaderTest, pictureDataListsEverySliceUpToTheLimit)
{
    Maps m;
    m.load();
    std::vector<uint8_t> picture;
    std::vector<unsigned> starts;
    for (unsigned i = 0; i < 3; ++i) {
        Slice s;
        s.firstMb = i * 100;
        std::vector<uint8_t> nal = s.nal(m.s, m.p);
        // The filler has no zero bytes, so it cannot form a start code. Its length grows from 200
        // to 600 bytes, so mixed-up slices would show in their sizes.
        nal.resize(nal.size() + 200 * (i + 1), 0x55); // slice data
        starts.push_back(static_cast<unsigned>(picture.size()));
        picture.insert(picture.end(), nal.begin(), nal.end());
    }
    const unsigned length = static_cast<unsigned>(picture.size());
    const std::vector<uint8_t> delimiter = h264test::aud(0);
    picture.insert(picture.end(), delimiter.begin(), delimiter.end());
    svg::h264_slice slices[32];
    unsigned count = 0;
    EXPECT_EQ(svg::parse_h264_picture_data(picture.data(), static_cast<unsigned>(picture.size()), 10, m.sps, m.pps,
                                           count, slices, 32),
              length + 1); // the delimiter's leading zero belongs to the picture
    ASSERT_EQ(count, 3u);
    // The 10 passed in is a base added to the offset: 0 + 1 + 10 = 11, where the 1 steps over the
    // leading zero of the start code.
    EXPECT_EQ(slices[0].offset, static_cast<int>(starts[0] + 1 + 10));
    // A slice ends before the next unit's four-byte start code: its leading zero is not the
    // slice's (a unit never ends in a zero byte).
    EXPECT_EQ(slices[1].size, static_cast<int>(starts[2] - starts[1] - 1));
    EXPECT_EQ(slices[2].size, static_cast<int>(length - starts[2] - 1));
    EXPECT_EQ(slices[2].header.first_mb_in_slice, 200u);
    // Three slices do not fit a limit of 2, and the call then returns 0 instead of a shortened
    // list.
    count = 0;
    EXPECT_EQ(svg::parse_h264_picture_data(picture.data(), static_cast<unsigned>(picture.size()), 0, m.sps, m.pps,
                                           count, slices, 2),
              0u);
}

TEST(H264SliceHeaderTest, seiRecordsMessagesAcrossUnitsAndRefusesShortPayloads)
{
    svg::h264_sei sei;
    const std::vector<uint8_t> timing = h264test::sei({{1, {0x12, 0x34}}});
    const std::vector<uint8_t> recovery = h264test::sei({{6, {0x8C}}}); // count 0, flags 0, idc 1
    ASSERT_GT(svg::parse_h264_sei(timing.data() + 1, static_cast<unsigned>(timing.size() - 1), sei), 0u);
    ASSERT_GT(svg::parse_h264_sei(recovery.data() + 1, static_cast<unsigned>(recovery.size() - 1), sei), 0u);
    // Offsets count from the start of the gathered data. The type and size bytes come first, so
    // the payload begins at 2; two payload bytes and a trailing byte complete the first unit's 5.
    EXPECT_EQ(sei.pic_timing_offset, 2u);
    EXPECT_EQ(sei.pic_timing_size, 2u);
    EXPECT_EQ(sei.recovery_point_offset, 5u + 2u); // after the first unit's 5 bytes
    svg::h264_recovery_point_sei rp;
    // 0x8C reads as 1, 0, 0, 01 and closing bits: the Exp-Golomb code for 0, two clear flags and a
    // two-bit idc of 1.
    EXPECT_TRUE(sei.get_recovery_point_sei(rp));
    EXPECT_EQ(rp.recovery_frame_cnt, 0);
    EXPECT_EQ(rp.exact_match_flag, 0u);
    EXPECT_EQ(rp.broken_link_flag, 0u);
    EXPECT_EQ(rp.changing_slice_group_idc, 1u);

    // A payload size of 40 with 20 bytes behind it.
    std::vector<uint8_t> cut = {0x00, 0x00, 0x01, 0x06, 0x01, 40};
    cut.resize(cut.size() + 20, 0x11);
    svg::h264_sei other;
    EXPECT_EQ(svg::parse_h264_sei(cut.data(), static_cast<unsigned>(cut.size()), other), 0u);
    // Not an SEI unit.
    const uint8_t slice[] = {0x00, 0x00, 0x01, 0x01, 0x88, 0x80};
    EXPECT_EQ(svg::parse_h264_sei(slice, sizeof slice, other), 0u);
    // Deep copies.
    svg::h264_sei copy = sei;
    // The copy needs its own buffer, otherwise a change to one object would reach the other.
    EXPECT_NE(copy.rbsp, sei.rbsp);
    EXPECT_EQ(copy.rbsp_size, sei.rbsp_size);
    sei.reset();
    EXPECT_EQ(sei.rbsp_size, 0u);
    // reset() drops the content but keeps the buffer allocated.
    EXPECT_NE(sei.rbsp, nullptr);
}

TEST(H264SliceHeaderTest, captionsKeepOnlyValidTripletsOfA53UserData)
{
    svg::h264_sei sei;
    const std::vector<uint8_t> nal =
        h264test::sei({{4, h264test::captions({{1, 0x14, 0x2C}, {0, 0x80, 0x80}, {1, 0x94, 0x20}})}});
    ASSERT_GT(svg::parse_h264_sei(nal.data() + 1, static_cast<unsigned>(nal.size() - 1), sei), 0u);
    unsigned count = 0;
    // At three bytes per triplet this holds 31. The middle triplet has its valid flag clear and is
    // dropped, so the third one starts at out[3].
    uint8_t out[93];
    ASSERT_TRUE(sei.get_cc_data(count, out));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[1], 0x14);
    EXPECT_EQ(out[4], 0x94);
    svg::h264_sei other;
    const std::vector<uint8_t> foreign = h264test::sei({{4, h264test::captions({{1, 1, 2}}, 0x2F)}});
    ASSERT_GT(svg::parse_h264_sei(foreign.data() + 1, static_cast<unsigned>(foreign.size() - 1), other), 0u);
    EXPECT_FALSE(other.get_cc_data(count, out));
    // count was 2 after the earlier call, so a failed read has to clear it.
    EXPECT_EQ(count, 0u);
}

TEST(H264SliceHeaderTest, pictureTimingReadsClockTimestampsByPicStruct)
{
    svg::h264_vui_parameters vui;
    vui.pic_struct_present_flag = 1;
    // pic_struct 3: two timestamps, 24-bit time_offset without HRD; each timestamp flag 0.
    bitstreamtest::BitWriter w;
    // The true after the five-bit counting type is the full timestamp flag: seconds, minutes and
    // hours follow without flags of their own, yet the reader reports hours_flag as 1.
    w.bits(4, 3).flag(true).bits(2, 0).flag(false).bits(5, 0).flag(true).flag(false).flag(false).bits(8, 7);
    w.bits(6, 1).bits(6, 2).bits(5, 3).bits(24, 0xFFFFFE).flag(false).align();
    svg::h264_sei sei;
    const std::vector<uint8_t> nal = h264test::sei({{1, w.data()}});
    ASSERT_GT(svg::parse_h264_sei(nal.data() + 1, static_cast<unsigned>(nal.size() - 1), sei), 0u);
    svg::h264_picture_timing_sei t;
    ASSERT_TRUE(sei.get_picture_timing_sei(vui, t));
    EXPECT_EQ(t.pic_struct, 3u);
    EXPECT_EQ(t.clock[0].n_frames, 7u);
    EXPECT_EQ(t.clock[0].hours_flag, 1u);
    EXPECT_EQ(t.clock[0].hours_value, 3u);
    // The field is 24-bit two's complement: 0xFFFFFE is 16777214, and subtracting 2^24 gives -2.
    EXPECT_EQ(t.clock[0].time_offset, -2);
    EXPECT_EQ(t.clock[1].clock_timestamp_flag, 0u);
    EXPECT_EQ(svg::get_num_clock_ts(8), 3u);
    // pic_struct values above 8 are reserved and yield no timestamps.
    EXPECT_EQ(svg::get_num_clock_ts(9), 0u);
}

} // namespace
