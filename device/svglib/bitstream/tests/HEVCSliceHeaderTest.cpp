// HEVC slice segment headers at their three depths, the slices of a picture, and the SEI
// gatherers with their payload readers.
#include "device/svglib/bitstream/HEVCSliceHeader.h"
#include "device/svglib/bitstream/tests/HEVCFixtures.h"
#include "device/svglib/bitstream/tests/T35Fixtures.h"

#include <gtest/gtest.h>

namespace {

using bitstreamtest::join;
using hevctest::Pps;
using hevctest::Slice;
using hevctest::Sps;
using hevctest::Vps;

// Holds the parameter sets a slice header is read against. A parsed header keeps a pointer into
// `pps`, so the object has to outlive the headers it fills.
struct Sets {
    svg::HEVCVpsMap vps;
    svg::HEVCSpsMap sps;
    svg::HEVCPpsMap pps;
    // The order matters: the SPS is checked against the VPS map and the PPS against the SPS map.
    // VPS and SPS go under id 0, the PPS under its own id. `id` just receives what the parser
    // reports.
    explicit Sets(const Pps& p = Pps(), const Sps& s = Sps())
    {
        unsigned id = 0;
        auto v = Vps().nal();
        EXPECT_GT(svg::parse_hevc_video_parameter_set(v.data(), unsigned(v.size()), id, vps[0]), 0u);
        auto sn = s.nal();
        EXPECT_GT(svg::parse_hevc_sequence_parameter_set(sn.data(), unsigned(sn.size()), vps, id, sps[0]), 0u);
        auto pn = p.nal();
        EXPECT_GT(svg::parse_hevc_picture_parameter_set(pn.data(), unsigned(pn.size()), sps, id, pps[p.id]), 0u);
    }
    unsigned parse(const Slice& s, svg::hevc_slice_header& h, svg::hevc_slice_header::SliceInfo info) const
    {
        const auto n = s.nal();
        // Reset takes the same depth as the parse, so a header can be reused for several slices
        // without values from an earlier one staying behind.
        h.reset(info);
        return svg::parse_hevc_slice_header(n.data(), unsigned(n.size()), sps, pps, h, info);
    }
};

TEST(HEVCSliceHeaderTest, depthsAndTheirResults)
{
    const Sets sets;
    Slice p;
    p.pocLsb = 37;
    svg::hevc_slice_header h;
    const auto n = p.nal();
    // The default slice has no data after its header, so a full parse ends exactly at the end of
    // the unit.
    ASSERT_EQ(sets.parse(p, h, svg::hevc_slice_header::ALL), n.size());
    EXPECT_EQ(h.slice_pic_order_cnt_lsb, 37u);
    EXPECT_EQ(h.nal_unit_type, 1u);
    // The header points at the map's entry rather than holding a copy.
    EXPECT_EQ(h.pps, &sets.pps.at(0));
    EXPECT_EQ(h.pic_output_flag, 1u);
    EXPECT_EQ(h.slice_sao_luma_flag, 1u);
    // The slice uses the set from the SPS, whose one entry, -1, is used by the current picture.
    EXPECT_EQ(h.NumPicTotalCurr, 1u);
    EXPECT_EQ(h.collocated_from_l0_flag, 1u);
    EXPECT_EQ(h.slice_header_bytes, n.size());
    // POC depth ends after the lsb (first flag, ue(0), ue(1), 8 bits: 13 bits into the RBSP).
    svg::hevc_slice_header poc;
    // Three start-code bytes and two header bytes make 5; the 13 bits read round up to 2 more.
    EXPECT_EQ(sets.parse(p, poc, svg::hevc_slice_header::POC), 5u + 2u);
    EXPECT_EQ(poc.slice_pic_order_cnt_lsb, 37u);

    // IDR at POC depth: no lsb, result just after slice_type (three bits: 1, 1, 1 → I is ue(2)).
    Slice idr;
    idr.nalType = 19;
    idr.sliceType = 2;
    // An IDR slice carries no order count, so this 99 must not show up in the result; 0 is
    // expected instead.
    idr.pocLsb = 99;
    svg::hevc_slice_header i;
    // Three one-bit fields and three bits of slice type are 6 bits, which round up to 1 byte after
    // the 5 of start code and NAL header.
    EXPECT_EQ(sets.parse(idr, i, svg::hevc_slice_header::POC), 5u + 1u);
    EXPECT_EQ(i.slice_pic_order_cnt_lsb, 0u);
    svg::hevc_slice_header iAll;
    EXPECT_EQ(sets.parse(idr, iAll, svg::hevc_slice_header::ALL), idr.nal().size());

    Slice unknown;
    // Even the shortest depth needs the PPS, since the SPS it leads to gives the width of the
    // order count.
    unknown.ppsId = 5;
    svg::hevc_slice_header u;
    EXPECT_EQ(sets.parse(unknown, u, svg::hevc_slice_header::POC), 0u);
}

// The slice brings its own reference set, so the header must report how many bits that set took
// and count its used pictures.
TEST(HEVCSliceHeaderTest, ownSetBitsAndReferences)
{
    const Sets sets;
    Slice p;
    p.spsSet = false;
    // In order: negative deltas, positive deltas, and the used flags of each. -4 is kept in the
    // set but not used by this picture.
    p.ownSet = {{-2, -4}, {1}, {true, false}, {true}};
    svg::hevc_slice_header h;
    ASSERT_GT(sets.parse(p, h, svg::hevc_slice_header::ALL), 0u);
    EXPECT_EQ(h.st_ref_pic_set.NumNegativePics, 2);
    // The stream holds distances between neighbours, so the second entry is the sum -2 - 2.
    EXPECT_EQ(h.st_ref_pic_set.DeltaPocS0[1], -4);
    // inter flag 0, ue(2)=011, ue(1)=010, ue(1) 010 + 1, ue(1) 010 + 1, ue(0) 1 + 1.
    EXPECT_EQ(h.st_rps_bits, 1u + 3 + 3 + 4 + 4 + 2);
    // -2 and +1 are used and -4 is not, which leaves two.
    EXPECT_EQ(h.NumPicTotalCurr, 2u);
}

// The collocated index must lie within the active references of the list it points into.
TEST(HEVCSliceHeaderTest, collocatedReferenceChecks)
{
    const Sets sets;
    Slice p;
    p.overrideRefs = true;
    // Two active references in list 0 make 1 the highest valid index.
    p.refL0Minus1 = 1;
    p.collocatedRefIdx = 1;
    svg::hevc_slice_header h;
    ASSERT_GT(sets.parse(p, h, svg::hevc_slice_header::ALL), 0u);
    EXPECT_EQ(h.collocated_from_l0_flag, 1u);
    EXPECT_EQ(h.collocated_ref_idx, 1u);
    EXPECT_EQ(h.num_ref_idx_l0_active_minus1, 1u);

    // List 0 has one active reference and list 1 has two. Index 2 is past the end of list 1, while
    // index 1 is accepted, which shows that list 1's count is the one compared, since list 0 would
    // stop at 0.
    Slice b;
    b.sliceType = 0;
    b.overrideRefs = true;
    b.refL0Minus1 = 0;
    b.refL1Minus1 = 1;
    b.collocatedFromL0 = false;
    b.collocatedRefIdx = 2;
    svg::hevc_slice_header bh;
    EXPECT_EQ(sets.parse(b, bh, svg::hevc_slice_header::ALL), 0u);
    b.collocatedRefIdx = 1;
    EXPECT_GT(sets.parse(b, bh, svg::hevc_slice_header::ALL), 0u);
}

TEST(HEVCSliceHeaderTest, refusals)
{
    const Sets sets;
    struct Case {
        const char* name;
        void (*change)(Slice&);
    } cases[] = {
        {"SliceQpY 52", [](Slice& s) { s.qpDelta = 26; }},
        {"P slice in an IRAP picture", [](Slice& s) { s.nalType = 21; }},
        {"slice type 3", [](Slice& s) { s.sliceType = 3; }},
        {"address past the picture", [](Slice& s) { s.first = false, s.address = 510; }},
        {"merge candidates", [](Slice& s) { s.fiveMinusMergeCand = 5; }},
        {"15 active references", [](Slice& s) { s.overrideRefs = true, s.refL0Minus1 = 15; }},
        {"temporal id 0 in the NAL header", [](Slice& s) { s.tidPlus1 = 0; }},
    };
    for (const Case& c : cases) {
        Slice s;
        c.change(s);
        svg::hevc_slice_header h;
        EXPECT_EQ(sets.parse(s, h, svg::hevc_slice_header::ALL), 0u) << c.name;
    }
    Slice ok;
    // The other side of the first case: 26 + 25 = 51 is the highest QP allowed.
    ok.qpDelta = 25;
    svg::hevc_slice_header h;
    EXPECT_GT(sets.parse(ok, h, svg::hevc_slice_header::ALL), 0u);
}

TEST(HEVCSliceHeaderTest, pictureDataListsSlicesUpToTheFirstOtherUnit)
{
    const Sets sets;
    Slice first;
    first.trailing = {0x11, 0x22, 0x33};
    Slice second = first;
    second.first = false;
    // A later slice of the same picture: its first-slice flag is off and it starts at block 255 of
    // 510.
    second.address = 255;
    const auto a = first.nal(), b = second.nal();
    const auto suffix = hevctest::sei(40, {{5, {1, 2, 3}}});
    const auto data = join({a, b, suffix});
    svg::hevc_slice slices[2];
    unsigned count = 0;
    // The 100 is where the data begins in a larger buffer; it is added to each slice's offset,
    // while the return value counts from the start of `data`.
    const unsigned used = svg::parse_hevc_picture_data(data.data(), unsigned(data.size()), 100, sets.sps, sets.pps,
                                                       count, slices, 2, true);
    // The walk ends in front of the suffix SEI, whose bytes are not counted.
    ASSERT_EQ(used, a.size() + b.size());
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(slices[0].offset, 100u);
    EXPECT_EQ(slices[0].size, a.size());
    EXPECT_EQ(slices[1].offset, 100u + a.size());
    EXPECT_EQ(slices[1].size, b.size());
    EXPECT_EQ(slices[1].header.slice_segment_address, 255u);
    // The two NAL header bytes as one number: type 1 shifted left by one gives 0x02, and temporal
    // id plus one gives 0x01.
    EXPECT_EQ(slices[1].nal_header, 0x0201u);

    // Three slices into room for two.
    const auto three = join({a, b, b});
    svg::hevc_slice room[2];
    // Cleared because the same variable already holds the count of the first call. Running out of
    // room fails the whole call instead of returning the two slices that fit.
    count = 0;
    EXPECT_EQ(svg::parse_hevc_picture_data(three.data(), unsigned(three.size()), 0, sets.sps, sets.pps, count, room,
                                           2, false),
              0u);
}

TEST(HEVCSliceHeaderTest, zeroBytesBeforeTheNextStartCodeAreNotTheSlices)
{
    const Sets sets;
    Slice first;
    first.trailing = {0x11, 0x22, 0x33};
    Slice second = first;
    second.first = false;
    const auto a = first.nal(), b = second.nal();
    // The second slice behind a four-byte start code, the suffix behind trailing zero bytes.
    const std::vector<uint8_t> zero = {0}, zeros = {0, 0, 0};
    // Units already begin with a three-byte start code, so one zero in front of `b` makes its
    // start code four bytes long.
    const auto data = join({a, zero, b, zeros, hevctest::sei(40, {{5, {1, 2, 3}}})});
    svg::hevc_slice slices[2];
    unsigned count = 0;
    svg::parse_hevc_picture_data(data.data(), unsigned(data.size()), 0, sets.sps, sets.pps, count, slices, 2, true);
    ASSERT_EQ(count, 2u);
    // A zero ahead of a start code belongs to neither slice: the first one ends before it, and the
    // second begins at the three-byte code one byte later, hence a.size() + 1.
    EXPECT_EQ(slices[0].size, a.size());
    EXPECT_EQ(slices[1].offset, a.size() + 1);
    EXPECT_EQ(slices[1].size, b.size());
}

TEST(HEVCSliceHeaderTest, prefixSeiRecordsTheLastOfEachKind)
{
    // Order is green, blue, red and white, x before y, in units of 0.00002: 13250 gives 0.265 and
    // 34000 gives 0.68. Luminance is in units of 0.0001, so 10000000 gives 1000 and 50 gives
    // 0.005.
    const uint16_t xy[8] = {13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450};
    const auto first = hevctest::sei(39, {{144, {0x03, 0xE8, 0x01, 0x90}}, {137, hevctest::mdcv(xy, 10000000, 50)}});
    // Carries a light level alone. 0x0064 and 0x0032 replace the first message's 1000 and 400,
    // while the mastering data from the first unit has to survive the second parse.
    const auto second = hevctest::sei(39, {{144, {0x00, 0x64, 0x00, 0x32}}});
    svg::hevc_prefix_sei sei;
    ASSERT_EQ(sei.parse(first.data(), unsigned(first.size())), first.size());
    ASSERT_EQ(sei.parse(second.data(), unsigned(second.size())), second.size());
    float cll = 0, fall = 0;
    ASSERT_TRUE(sei.get_content_light_level(cll, fall));
    EXPECT_FLOAT_EQ(cll, 100);
    EXPECT_FLOAT_EQ(fall, 50);
    svg::MasteringDisplayInfo md;
    ASSERT_TRUE(sei.get_mastering_display_info(md));
    EXPECT_FLOAT_EQ(md.greenX, 0.265f);
    EXPECT_FLOAT_EQ(md.redX, 0.68f);
    EXPECT_FLOAT_EQ(md.whiteY, 0.329f);
    EXPECT_FLOAT_EQ(md.maxLuminance, 1000);
    EXPECT_FLOAT_EQ(md.minLuminance, 0.005f);
    // A suffix unit is not a prefix unit.
    const auto suffix = hevctest::sei(40, {{144, {0, 1, 0, 1}}});
    EXPECT_EQ(sei.parse(suffix.data(), unsigned(suffix.size())), 0u);

    // One x of 40000: every chromaticity 0, luminances still converted, still true.
    const uint16_t bad[8] = {40000, 34500, 7500, 3000, 34000, 16000, 15635, 16450};
    const auto third = hevctest::sei(39, {{137, hevctest::mdcv(bad, 10000000, 50)}});
    svg::hevc_prefix_sei s2;
    ASSERT_GT(s2.parse(third.data(), unsigned(third.size())), 0u);
    svg::MasteringDisplayInfo m2;
    ASSERT_TRUE(s2.get_mastering_display_info(m2));
    // Red was in range, but one bad coordinate clears them all, so a true result does not promise
    // usable chromaticities.
    EXPECT_EQ(m2.redX, 0);
    EXPECT_EQ(m2.greenY, 0);
    EXPECT_FLOAT_EQ(m2.maxLuminance, 1000);
    // A cut-off message gives 0.
    auto cut = hevctest::sei(39, {{144, {0x03, 0xE8, 0x01, 0x90}}});
    // Three bytes are more than the closing trailing byte, so the message is left with less
    // payload than its size claims.
    cut.resize(cut.size() - 3);
    svg::hevc_prefix_sei s3;
    EXPECT_EQ(s3.parse(cut.data(), unsigned(cut.size())), 0u);
}

TEST(HEVCSliceHeaderTest, captionsAndDynamicMetadataFromRegisteredUserData)
{
    // The first byte of each triple holds a valid bit, 0x04. 0xF8 lacks it, so the middle triple
    // is dropped and the third one moves up to out[3].
    const auto cc = t35test::captionMessage({{0xFC, 0x41, 0x42}, {0xF8, 0x00, 0x00}, {0xFD, 0x43, 0x44}});
    t35test::Dmcvt m;
    // Both messages have payload type 4, so the parser has to tell them apart by their leading
    // bytes.
    const auto sei = hevctest::sei(39, {{4, cc}, {4, m.message()}});
    svg::hevc_prefix_sei p;
    ASSERT_EQ(p.parse(sei.data(), unsigned(sei.size())), sei.size());
    unsigned count = 0;
    // Room for 31 triples of three bytes, the most that the five-bit count in the caption data can
    // announce.
    uint8_t out[93] = {};
    ASSERT_TRUE(p.get_cc_data(count, out));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[0], 0xFC);
    EXPECT_EQ(out[3], 0xFD);
    EXPECT_EQ(out[5], 0x44);
    svg::DMCVTData d;
    ASSERT_TRUE(p.get_dmcvt_data(d));
    EXPECT_FLOAT_EQ(d.maxCLL(), 800);

    // Exactly the six identifying bytes: nothing to read.
    const auto empty = hevctest::sei(39, {{4, {0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04}}});
    svg::hevc_prefix_sei e;
    // The unit itself is valid, so the parse succeeds; it is the getter that reports that there is
    // no metadata.
    ASSERT_GT(e.parse(empty.data(), unsigned(empty.size())), 0u);
    EXPECT_EQ(e.dmcvt_size, 0u);
    svg::DMCVTData none;
    EXPECT_FALSE(e.get_dmcvt_data(none));
}

TEST(HEVCSliceHeaderTest, seiIsUnescapedAndStopsAtTheNextStartCode)
{
    // A payload 00 00 00 01 is escaped as 00 00 03 00 01 and read back whole.
    const auto sei = hevctest::sei(39, {{144, {0x00, 0x00, 0x00, 0x01}}});
    // Followed by a four-byte start code and the header of another unit, where the SEI has to end.
    const auto data = join({sei, {0, 0, 0, 1, 0x26, 0x01}});
    svg::hevc_prefix_sei p;
    const unsigned used = p.parse(data.data(), unsigned(data.size()));
    EXPECT_EQ(used, sei.size() + 1); // the leading zero of the four-byte start code stays with the SEI
    float cll = 0, fall = 0;
    ASSERT_TRUE(p.get_content_light_level(cll, fall));
    // The second pair of payload bytes is 00 01. Had the escape byte been left in, the pair would
    // be 03 00 and the value 768.
    EXPECT_FLOAT_EQ(fall, 1);
    svg::hevc_suffix_sei s;
    const auto suffix = hevctest::sei(40, {{5, {9, 9}}});
    EXPECT_EQ(s.parse(suffix.data(), unsigned(suffix.size())), suffix.size());
}

} // namespace
