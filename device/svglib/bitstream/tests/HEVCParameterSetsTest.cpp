// HEVC VPS/SPS/PPS: kept and derived fields, the validity checks, cropping, tiles, range
// extensions, scaling lists and short-term reference picture sets.
#include "device/svglib/bitstream/HEVCParameterSets.h"
#include "device/svglib/bitstream/tests/HEVCFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {

using bitstreamtest::BitWriter;
using hevctest::Pps;
using hevctest::Sps;
using hevctest::Vps;

// Returns what the parser returns: the bytes it used, or 0 when it refuses the unit. The id it
// hands back is dropped, so a test that checks the id calls the parser itself.
unsigned parseVps(const Vps& v, svg::hevc_video_parameter_set& out)
{
    const auto n = v.nal();
    unsigned id = 99;
    return svg::parse_hevc_video_parameter_set(n.data(), static_cast<unsigned>(n.size()), id, out);
}

// Parses straight into the map slot under the fixture's own id. operator[] makes that slot before
// the parse runs, so a failed parse still leaves an entry behind, and EXPECT_GT reports the
// failure without stopping the test.
svg::HEVCVpsMap vpsMap(const Vps& v = Vps())
{
    svg::HEVCVpsMap m;
    EXPECT_GT(parseVps(v, m[v.id]), 0u);
    return m;
}

// The default map is built anew at each call that leaves it out, so such an SPS is checked against
// a freshly parsed default VPS. A test that needs other VPS limits has to pass its own map.
unsigned parseSps(const Sps& s, svg::hevc_sequence_parameter_set& out, const svg::HEVCVpsMap& vps = vpsMap())
{
    const auto n = s.nal();
    unsigned id = 99;
    return svg::parse_hevc_sequence_parameter_set(n.data(), static_cast<unsigned>(n.size()), vps, id, out);
}

// The SPS is itself parsed against the default VPS, so a change that breaks that VPS shows up here
// and in the PPS tests too.
svg::HEVCSpsMap spsMap(const Sps& s = Sps())
{
    svg::HEVCSpsMap m;
    EXPECT_GT(parseSps(s, m[s.id]), 0u);
    return m;
}

// The PPS checks depend on the SPS it names (bit depth, block sizes, picture size in CTBs), so
// tests of those limits pass a map built from a changed SPS.
unsigned parsePps(const Pps& p, svg::hevc_picture_parameter_set& out, const svg::HEVCSpsMap& sps = spsMap())
{
    const auto n = p.nal();
    unsigned id = 99;
    return svg::parse_hevc_picture_parameter_set(n.data(), static_cast<unsigned>(n.size()), sps, id, out);
}

TEST(HEVCParameterSetsTest, vpsKeepsItsFieldsAndChecksNesting)
{
    Vps v;
    v.maxSubLayersMinus1 = 2;
    v.nesting = false;
    v.layerSetsMinus1 = 1;
    v.maxLayerId = 2;
    v.timing = true;
    svg::hevc_video_parameter_set vps;
    // Calls the parser directly because both the used length and the id are checked. The id starts
    // at 99 so that the 0 expected below must have been written by the parser.
    const auto n = v.nal();
    unsigned id = 99;
    const unsigned used = svg::parse_hevc_video_parameter_set(n.data(), static_cast<unsigned>(n.size()), id, vps);
    ASSERT_GT(used, 0u);
    EXPECT_LE(used, n.size());
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(vps.vps_max_sub_layers_minus1, 2u);
    EXPECT_EQ(vps.profile_tier_level.general.profile_idc, 1u);
    // Compatibility flag 0 is the top bit, so the flag for profile 1 is bit 30, which gives
    // 0x40000000.
    EXPECT_EQ(vps.profile_tier_level.general.profile_compatibility_flags, 0x40000000u);
    EXPECT_TRUE(vps.profile_tier_level.general.constraint(svg::hevc_layer_profile_tier_level::kProgressiveSource));
    EXPECT_EQ(vps.profile_tier_level.general.level_idc, 120u);
    // Sub-layers 0 and 1: level present, no profile.
    EXPECT_EQ(vps.profile_tier_level.sub_layer_flags, 0x5000u);
    // The flags word above takes two bits per sub-layer from the top down, profile before level:
    // 01 for sub-layer 0 and 01 for sub-layer 1 make 0101 followed by zeros, 0x5000.
    EXPECT_EQ(vps.profile_tier_level.sub_layers[1].level_idc, 120u);
    // Ordering for the top sub-layer only: copied below.
    EXPECT_EQ(vps.vps_max_dec_pic_buffering_minus1[0], 4u);
    EXPECT_EQ(vps.vps_max_num_reorder_pics[1], 2u);
    ASSERT_EQ(vps.layer_id_included_flags.size(), 2u);
    // Layer n sits at bit 63 - n, so a set holding just layer 0 is the top bit alone.
    EXPECT_EQ(vps.layer_id_included_flags[0], 0x8000000000000000ULL);
    // With a highest layer id of 2 the set has three flags; the last one, for layer 2, lands at
    // bit 61.
    EXPECT_EQ(vps.layer_id_included_flags[1], 0x2000000000000000ULL); // flags 001
    EXPECT_EQ(vps.vps_timing_info_present_flag, 1u);
    EXPECT_EQ(vps.vps_time_scale, 60000u);

    // One sub-layer must nest.
    v.maxSubLayersMinus1 = 0;
    // Nesting is still false from the top of the test, so setting the sub-layer count to one is
    // enough to make the unit invalid.
    svg::hevc_video_parameter_set bad;
    EXPECT_EQ(parseVps(v, bad), 0u);
    // Seven sub-layers minus one is reserved.
    v.maxSubLayersMinus1 = 7;
    // Nesting goes back on so that the sub-layer count is the one thing left to refuse.
    v.nesting = true;
    svg::hevc_video_parameter_set bad7;
    EXPECT_EQ(parseVps(v, bad7), 0u);
}

// A zero time scale does not fail the VPS. The parse succeeds and keeps the tick count it read,
// but the present flag is cleared, so code that divides by the time scale must go by the flag and
// not by the other timing fields.
TEST(HEVCParameterSetsTest, vpsTimeScaleZeroClearsTheTimingFlag)
{
    Vps v;
    v.timing = true;
    v.timeScale = 0;
    svg::hevc_video_parameter_set vps;
    ASSERT_GT(parseVps(v, vps), 0u);
    EXPECT_EQ(vps.vps_timing_info_present_flag, 0u);
    EXPECT_EQ(vps.vps_num_units_in_tick, 1001u);
}

// Runs the default 1920x1088 SPS, whose conformance window cuts it to 1080 lines, and then adds
// display windows that crop further.
TEST(HEVCParameterSetsTest, spsSizesCroppingAndDerivedFields)
{
    Sps s;
    svg::hevc_sequence_parameter_set sps;
    const unsigned used = parseSps(s, sps);
    ASSERT_GT(used, 0u);
    EXPECT_LE(used, s.nal().size());
    EXPECT_EQ(sps.cropped_width, 1920u);
    EXPECT_EQ(sps.cropped_height, 1080u);
    EXPECT_EQ(sps.pic_height_in_luma_samples, 1088u);
    // The log2 of the coding-tree block size: 6 means 64x64 blocks, which the address count below
    // relies on.
    EXPECT_EQ(sps.CtbLog2SizeY(), 6u);
    // 30 × 17 CTBs: 510 addresses, 9 bits.
    EXPECT_EQ(sps.slice_segment_address_bits, 9u);
    ASSERT_EQ(sps.st_ref_pic_sets.size(), 1u);
    EXPECT_EQ(sps.st_ref_pic_sets[0].NumNegativePics, 1);
    EXPECT_EQ(sps.st_ref_pic_sets[0].DeltaPocS0[0], -1);
    // With a single set there is nothing to choose between, so the slice header's index takes
    // ceil(log2(1)) = 0 bits.
    EXPECT_EQ(sps.short_term_ref_pic_set_idx_bits, 0u);

    // Window offsets count chroma units, two luma samples each in 4:2:0. Left 2 plus right 2
    // removes (2 + 2) * 2 = 8 samples, so 1920 becomes 1912. The height keeps the conformance
    // crop.
    s.vui = true;
    s.displayWindow = true;
    s.dispLeft = 2;
    s.dispRight = 2;
    svg::hevc_sequence_parameter_set windowed;
    ASSERT_GT(parseSps(s, windowed), 0u);
    EXPECT_EQ(windowed.cropped_width, 1912u);
    EXPECT_EQ(windowed.cropped_height, 1080u);

    // A display window that would leave nothing is ignored for its dimension.
    s.dispLeft = 500;
    // (500 + 500) * 2 = 2000 samples is more than the 1920 there are, so the horizontal offsets
    // are dropped and the SPS is still accepted.
    s.dispRight = 500;
    svg::hevc_sequence_parameter_set ignored;
    ASSERT_GT(parseSps(s, ignored), 0u);
    EXPECT_EQ(ignored.cropped_width, 1920u);
}

TEST(HEVCParameterSetsTest, spsRefusals)
{
    // Each entry makes one change to an SPS that otherwise parses. Samples of the limits: a window
    // of (480 + 480) * 2 = 1920 leaves no width; 1916 is not a multiple of 8; log2 sizes of 3 + 4
    // = 7 and 3 + 0 = 3 give blocks of 128 and 8; 8 + 9 = 17 luma bits; 4 + 13 = 17 order-count
    // bits. 16896 is a multiple of 8, so its size alone is at fault.
    struct Case {
        const char* name;
        void (*change)(Sps&);
    } cases[] = {
        {"conformance window of half the width", [](Sps& s) { s.confLeft = 480, s.confRight = 480; }},
        {"width not a multiple of the minimum coding block", [](Sps& s) { s.width = 1916; }},
        {"zero width", [](Sps& s) { s.width = 0; }},
        {"coding-tree blocks of 128", [](Sps& s) { s.log2DiffMaxMinCb = 4; }},
        {"coding-tree blocks of 8", [](Sps& s) { s.log2DiffMaxMinCb = 0, s.log2DiffMaxMinTb = 0; }},
        {"width above the level table", [](Sps& s) { s.width = 16896; }},
        {"luma depth 17", [](Sps& s) { s.depthLumaMinus8 = 9; }},
        {"order-count lsb of 17 bits", [](Sps& s) { s.log2PocLsbMinus4 = 13; }},
        {"more reorder than the VPS", [](Sps& s) { s.reorder = 3; }},
        {"PCM depth above the luma depth", [](Sps& s) { s.pcm = true, s.pcmLumaMinus1 = 8; }},
        {"chroma format 4", [](Sps& s) { s.chroma = 4; }},
        {"transform blocks as large as the coding blocks", [](Sps& s) { s.log2MinTbMinus2 = 1; }},
    };
    for (const Case& c : cases) {
        // A fresh fixture each round keeps one case's change from leaking into the next.
        Sps s;
        c.change(s);
        svg::hevc_sequence_parameter_set sps;
        EXPECT_EQ(parseSps(s, sps), 0u) << c.name;
    }
    // The default map holds VPS 0 alone, so the lookup of id 3 fails even though the SPS is
    // otherwise unchanged.
    Sps s;
    s.vpsId = 3;
    svg::hevc_sequence_parameter_set sps;
    EXPECT_EQ(parseSps(s, sps), 0u) << "no such VPS";
}

TEST(HEVCParameterSetsTest, spsAspectRatioVuiAndExtensions)
{
    // idc 255 takes the ratio written in the stream, but a zero in it gives 1:1, as 0:11 shows.
    // idc 14 picks 4:3 from the standard's table. 0 and 200, which name no ratio, give 1:1 as
    // well.
    struct Case {
        int idc;
        unsigned w, h, sarW, sarH;
    } cases[] = {{0, 0, 0, 1, 1}, {255, 0, 11, 1, 1}, {255, 64, 45, 64, 45}, {14, 0, 0, 4, 3}, {200, 0, 0, 1, 1}};
    for (const Case& c : cases) {
        Sps s;
        s.vui = true;
        s.aspectIdc = c.idc;
        s.sarW = c.w;
        s.sarH = c.h;
        // The colour description is nested inside the video signal block, so both flags must be on
        // for the primaries, transfer and matrix to be present.
        s.signal = s.colour = s.fullRange = true;
        s.primaries = 9;
        s.transfer = 16;
        s.matrix = 9;
        s.timing = true;
        s.extension = true;
        // The top extension bit announces the range extension, whose flags are then read; 0x04
        // must come back as high-precision offsets and nothing else.
        s.extensionFlags = 0x80;
        s.rangeFlags = 0x04;
        svg::hevc_sequence_parameter_set sps;
        ASSERT_GT(parseSps(s, sps), 0u) << c.idc;
        EXPECT_EQ(sps.vui.sar_width, c.sarW) << c.idc;
        EXPECT_EQ(sps.vui.sar_height, c.sarH) << c.idc;
        EXPECT_EQ(sps.vui.transfer_characteristics, 16u);
        EXPECT_EQ(sps.vui.video_full_range_flag, 1u);
        // The timing fields come after the aspect, colour and window fields, so reading too many
        // or too few bits for any aspect case would also spoil this value.
        EXPECT_EQ(sps.vui.vui_time_scale, 60000u);
        EXPECT_EQ(sps.sps_range_extension_flags, svg::hevc_sequence_parameter_set::kHighPrecisionOffsets);
    }
}

TEST(HEVCParameterSetsTest, monochromePcmKeepsNoDepths)
{
    Sps s;
    s.chroma = 0;
    s.pcm = true;
    s.pcmLumaMinus1 = 15; // skipped unread for monochrome
    s.temporalMvp = false;
    svg::hevc_sequence_parameter_set sps;
    // Success is part of the check: 15 stands for 16-bit PCM, which would exceed the 8-bit luma
    // depth and be refused if monochrome went through the depth check.
    ASSERT_GT(parseSps(s, sps), 0u);
    EXPECT_EQ(sps.pcm_sample_bit_depth_luma_minus1, 0u);
    EXPECT_EQ(sps.pcm_sample_bit_depth_chroma_minus1, 0u);
    EXPECT_EQ(sps.sps_temporal_mvp_enabled_flag, 0u);
    // 4:0:0 crops by single samples: 1088 - 4.
    EXPECT_EQ(sps.cropped_height, 1084u);
}

// Uniform tiles are derived from the counts, explicit ones from the listed sizes with the last
// column and row taking what is left. Sizes are kept minus one in both cases.
TEST(HEVCParameterSetsTest, ppsTilesUniformAndExplicit)
{
    Sps wide;
    wide.width = 8192;
    wide.height = 1088;
    const svg::HEVCSpsMap sps = spsMap(wide); // 128 × 17 CTBs
    Pps p;
    p.tiles = true;
    // 19 columns over 128 CTBs do not divide evenly, so widths are mixed. The loop below checks
    // that they still add up to the picture.
    p.tileColsMinus1 = 18;
    svg::hevc_picture_parameter_set nineteen;
    ASSERT_GT(parsePps(p, nineteen, sps), 0u);
    unsigned sum = 0;
    for (unsigned i = 0; i <= 18; ++i)
        sum += nineteen.column_width_minus1[i] + 1;
    EXPECT_EQ(sum, 128u);
    // A single tile row covers the 17 CTB rows, kept as 16.
    EXPECT_EQ(nineteen.row_height_minus1[0], 16u);
    // 128 CTBs would have room for 20 columns, so the refusal comes from the limit on the count
    // and not from the picture size.
    p.tileColsMinus1 = 19;
    svg::hevc_picture_parameter_set twenty;
    EXPECT_EQ(parsePps(p, twenty, sps), 0u);

    Pps e;
    e.tiles = true;
    e.uniform = false;
    e.tileColsMinus1 = 2;
    e.tileRowsMinus1 = 1;
    e.colWidthsMinus1 = {9, 19};
    e.rowHeightsMinus1 = {7};
    svg::hevc_picture_parameter_set explicitTiles;
    ASSERT_GT(parsePps(e, explicitTiles, sps), 0u);
    // The listed widths are 9 + 1 = 10 and 19 + 1 = 20 CTBs. The last column gets 128 - 30 = 98,
    // kept as 97.
    EXPECT_EQ(explicitTiles.column_width_minus1[2], 128u - 30 - 1);
    // The first row takes 7 + 1 = 8 of 17 CTBs, leaving 9 for the last, kept as 8.
    EXPECT_EQ(explicitTiles.row_height_minus1[1], 17u - 8 - 1);
    e.colWidthsMinus1 = {99, 27}; // 128 CTBs used before the last column
    svg::hevc_picture_parameter_set full;
    EXPECT_EQ(parsePps(e, full, sps), 0u);
    Pps single;
    single.tiles = true;
    svg::hevc_picture_parameter_set one;
    EXPECT_EQ(parsePps(single, one, sps), 0u) << "one tile with tiles enabled";
}

// The SAO offset shift may go up to max(0, bitDepth - 10), so the same PPS passes or fails
// depending on the SPS it is parsed against.
TEST(HEVCParameterSetsTest, ppsChecksAndRangeExtension)
{
    Pps p;
    p.rangeExtension = true;
    svg::hevc_picture_parameter_set ok;
    ASSERT_GT(parsePps(p, ok), 0u);
    EXPECT_EQ(ok.pps_extension_flags, 0x80u);
    p.saoLuma = 1; // 8-bit: no SAO offset scaling
    svg::hevc_picture_parameter_set bad;
    EXPECT_EQ(parsePps(p, bad), 0u);
    // At 10 bits the limit is still 10 - 10 = 0, so a shift of 1 is refused just as at 8 bits.
    Sps ten;
    ten.depthLumaMinus8 = 2;
    svg::hevc_picture_parameter_set tenBit;
    EXPECT_EQ(parsePps(p, tenBit, spsMap(ten)), 0u);
    // At 12 bits the limit is 12 - 10 = 2, and a shift of 1 fits.
    Sps twelve;
    twelve.depthLumaMinus8 = 4;
    svg::hevc_picture_parameter_set twelveBit;
    EXPECT_GT(parsePps(p, twelveBit, spsMap(twelve)), 0u);
    EXPECT_EQ(twelveBit.range_extension.log2_sao_offset_scale_luma, 1u);

    // Each change steps past one limit: ids end at 63, the reference count minus one at 14, chroma
    // offsets at 12 and the halved beta offset at 6. A QP delta depth of 4 exceeds the 3 steps
    // between 64 and 8 sample blocks, and a merge level of 5 + 2 = 7 exceeds the CTB's 6.
    struct Case {
        const char* name;
        void (*change)(Pps&);
    } cases[] = {
        {"no such SPS", [](Pps& p) { p.spsId = 2; }},
        {"PPS id 64", [](Pps& p) { p.id = 64; }},
        {"15 default references", [](Pps& p) { p.refL0Minus1 = 15; }},
        {"cb offset 13", [](Pps& p) { p.cbOffset = 13; }},
        {"beta offset 7", [](Pps& p) { p.deblockingControl = true, p.betaDiv2 = 7; }},
        {"QP delta depth past the coding blocks", [](Pps& p) { p.cuQpDelta = true, p.cuQpDeltaDepth = 4; }},
        {"parallel merge above the CTB", [](Pps& p) { p.log2ParallelMergeMinus2 = 5; }},
    };
    for (const Case& c : cases) {
        Pps q;
        c.change(q);
        svg::hevc_picture_parameter_set pps;
        EXPECT_EQ(parsePps(q, pps), 0u) << c.name;
    }
}

// scaling_list_data() read from hand-written bits.
bool parseLists(const BitWriter& w, svg::hevc_scaling_list& out)
{
    // The bits go to the list parser as written, with no NAL header or start code, so position 0
    // is the first list's mode flag.
    svg::H264BitBuffer b(w.data().data(), w.data().size());
    return out.parse(b);
}

// Every list predicted from the defaults, except the one `special` writes.
BitWriter listsWith(unsigned sizeIdAt, unsigned matrixAt, void (*special)(BitWriter&))
{
    BitWriter w;
    // Lists are written in the order the syntax reads them. Size 3 has matrices 0 and 3 alone,
    // hence the step of 3, for 6 + 6 + 6 + 2 = 20 lists. A zero mode flag followed by delta 0
    // means "use the default".
    for (unsigned sizeId = 0; sizeId < 4; ++sizeId)
        for (unsigned m = 0; m < 6; m += sizeId == 3 ? 3 : 1) {
            // A size beyond 3 matches no list, so `special` is never called and may then be null.
            if (sizeId == sizeIdAt && m == matrixAt)
                special(w);
            else
                w.bit(false).ue(0);
        }
    return w;
}

TEST(HEVCParameterSetsTest, scalingListsDefaultsPredictionAndWrap)
{
    svg::hevc_scaling_list defaults;
    // 9, 9 names no list, so the default is asked for throughout.
    ASSERT_TRUE(parseLists(listsWith(9, 9, nullptr), defaults));
    // Matrices 0 to 2 and 3 to 5 have different defaults, so matrix 4 gets the second table and
    // matrix 1 the first.
    EXPECT_EQ(0, std::memcmp(defaults.lists[1][4], svg::hevc_scaling_list::DefaultScalingList2, 64));
    EXPECT_EQ(0, std::memcmp(defaults.lists[2][1], svg::hevc_scaling_list::DefaultScalingList1, 64));
    // The DC values start at size 2, so the first index is the size minus 2: this is size 3,
    // matrix 3.
    EXPECT_EQ(defaults.dc_coef[1][3], 16u);

    // sizeId 3, matrixId 0 coded with DC 20 and a ramp; matrixId 3 predicted from it (delta 1).
    BitWriter w;
    // Passes over the 18 lists of the smaller sizes to reach size 3.
    for (unsigned sizeId = 0; sizeId < 3; ++sizeId)
        for (unsigned m = 0; m < 6; ++m)
            w.bit(false).ue(0);
    // A set mode flag means coded values follow. The DC delta is taken from 8, so 12 gives 20, and
    // the first coefficient then continues from that 20.
    w.bit(true).se(12);
    for (unsigned i = 0; i < 64; ++i)
        w.se(i == 0 ? -12 : 1); // 8 + 12 - 12 = 8, then +1 each
    // At size 3 the delta counts in steps of three matrices, so 1 points from matrix 3 back to 3 -
    // 3 = 0.
    w.bit(false).ue(1);
    svg::hevc_scaling_list copied;
    ASSERT_TRUE(parseLists(w, copied));
    EXPECT_EQ(copied.dc_coef[1][0], 20u);
    EXPECT_EQ(copied.lists[3][0][0], 8u);
    EXPECT_EQ(copied.lists[3][0][63], 71u);
    EXPECT_EQ(0, std::memcmp(copied.lists[3][3], copied.lists[3][0], 64));
    // Prediction takes the DC along with the 64 coefficients; without that it would be the default
    // 16.
    EXPECT_EQ(copied.dc_coef[1][3], 20u);

    svg::hevc_scaling_list bad;
    // A delta of 2 would point to matrix 3 - 6 = -3, which does not exist.
    EXPECT_FALSE(parseLists(listsWith(3, 3, [](BitWriter& w) { w.bit(false).ue(2); }), bad));

    svg::hevc_scaling_list wrapped;
    ASSERT_TRUE(parseLists(listsWith(0, 0,
                                     [](BitWriter& w) {
                                         // The smallest size has 16 coefficients and no DC, so the
                                         // running value starts at 8: 8 + 120 = 128, then 128 +
                                         // 100 = 228, and zero deltas repeat it.
                                         w.bit(true);
                                         for (unsigned i = 0; i < 16; ++i)
                                             w.se(i == 0 ? 120 : (i == 1 ? 100 : 0));
                                     }),
                           wrapped));
    EXPECT_EQ(wrapped.lists[0][0][0], 128u);
    EXPECT_EQ(wrapped.lists[0][0][1], 228u);
    EXPECT_EQ(wrapped.lists[0][0][2], 228u);
    svg::hevc_scaling_list wrapped2;
    ASSERT_TRUE(parseLists(listsWith(0, 0,
                                     [](BitWriter& w) {
                                         w.bit(true);
                                         for (unsigned i = 0; i < 16; ++i)
                                             w.se(i < 3 ? 100 : 0);
                                     }),
                           wrapped2));
    // The running value goes 108, 208, 308, and the last wraps modulo 256 to 52.
    EXPECT_EQ(wrapped2.lists[0][0][2], (8u + 300u) % 256u);
}

TEST(HEVCParameterSetsTest, scalingListAccessorsFallBackInOrder)
{
    // Scaling is enabled but neither the SPS nor the PPS carries lists, so the accessors have to
    // fall through to the default tables.
    Sps s;
    s.scaling = true;
    const svg::HEVCSpsMap sps = spsMap(s);
    svg::hevc_picture_parameter_set pps;
    ASSERT_GT(parsePps(Pps(), pps, sps), 0u);
    const auto& seq = sps.at(0);
    // Pointers are compared, so the accessor must hand out the shared table itself and not a copy.
    EXPECT_EQ(pps.scaling_list(seq, 2, 1), svg::hevc_scaling_list::DefaultScalingList1);
    EXPECT_EQ(pps.scaling_list(seq, 0, 4), svg::hevc_scaling_list::DefaultScalingList0);
    // Size 1 is 8x8, which has no separate DC value; DC values exist for sizes 2 and 3.
    EXPECT_EQ(pps.dc_coeff_list(seq, 1), nullptr);
    EXPECT_EQ(pps.dc_coeff_list(seq, 3), svg::hevc_scaling_list::DefaultDCCoefList);
    Sps withData = s;
    withData.scalingData = true;
    const svg::HEVCSpsMap sps2 = spsMap(withData);
    // The PPS was parsed against another SPS, yet the lists come from the SPS passed in. The
    // pointer leads into that map entry, so it is good for as long as the entry lives.
    EXPECT_EQ(pps.scaling_list(sps2.at(0), 2, 1), sps2.at(0).scaling_list.lists[2][1]);
    const svg::HEVCSpsMap off = spsMap();
    // With scaling switched off in the SPS there is no list at all, not even a default, so callers
    // have to handle null.
    EXPECT_EQ(pps.scaling_list(off.at(0), 2, 1), nullptr);
}

// `idx` is the position of the set being read and `num` the number of sets in the SPS. When they
// are equal the set belongs to a slice header, which may predict from any earlier set and so codes
// which one.
bool parseSet(const BitWriter& w, svg::hevc_short_term_ref_pic_set& out, unsigned idx,
              const std::vector<svg::hevc_short_term_ref_pic_set>& sets, unsigned num, unsigned* numDelta = nullptr)
{
    svg::H264BitBuffer b(w.data().data(), w.data().size());
    return out.parse(b, idx, sets.data(), num, numDelta);
}

TEST(HEVCParameterSetsTest, shortTermSetsExplicitAndPredicted)
{
    // 16 + 16 pictures: accepted; 17 negative: refused.
    hevctest::ShortTermSet big;
    for (int i = 1; i <= 16; ++i) {
        big.negative.push_back(-i);
        big.positive.push_back(i);
    }
    BitWriter w;
    hevctest::writeShortTermSet(w, 0, big);
    svg::hevc_short_term_ref_pic_set full;
    ASSERT_TRUE(parseSet(w, full, 0, {}, 1));
    EXPECT_EQ(full.NumNegativePics, 16);
    EXPECT_EQ(full.DeltaPocS1[15], 16);
    // One entry past the 16 that each direction can hold; the positive list stays at its limit.
    big.negative.push_back(-17);
    BitWriter w17;
    hevctest::writeShortTermSet(w17, 0, big);
    svg::hevc_short_term_ref_pic_set over;
    EXPECT_FALSE(parseSet(w17, over, 0, {}, 1));

    // Set 0: {-1, -3 | +2}. A slice's set predicted from it with deltaRps -1: positives become
    // +1, then -1 itself, then -2 and -4; every entry used.
    std::vector<svg::hevc_short_term_ref_pic_set> sets(1);
    BitWriter w0;
    hevctest::writeShortTermSet(w0, 0, {{-1, -3}, {2}, {}, {}});
    ASSERT_TRUE(parseSet(w0, sets[0], 0, {}, 1));
    // Index 1 of 1 makes this a slice's set, which is why delta_idx_minus1 is present. A delta
    // index of 1 selects set 1 - 1 = 0.
    BitWriter p;
    p.bit(true).ue(0).bit(true).ue(0); // prediction, delta_idx_minus1 0, sign -, abs_delta_rps_minus1 0
    // One used flag for each of the reference set's three entries, plus one for the reference
    // picture itself.
    for (int j = 0; j <= 3; ++j)
        p.bit(true);
    svg::hevc_short_term_ref_pic_set predicted;
    unsigned numDelta = 99;
    ASSERT_TRUE(parseSet(p, predicted, 1, sets, 1, &numDelta));
    // Counts the entries of the set predicted from (two negative and one positive), not those of
    // the result, which has four.
    EXPECT_EQ(numDelta, 3u);
    ASSERT_EQ(predicted.NumNegativePics, 3);
    // The negative list runs outwards from the current picture: 2 - 1 = 1 is not negative and is
    // passed over, then come deltaRps itself, -1 - 1 = -2 and -3 - 1 = -4.
    EXPECT_EQ(predicted.DeltaPocS0[0], -1);
    EXPECT_EQ(predicted.DeltaPocS0[1], -2);
    EXPECT_EQ(predicted.DeltaPocS0[2], -4);
    ASSERT_EQ(predicted.NumPositivePics, 1);
    EXPECT_EQ(predicted.DeltaPocS1[0], 1);

    // delta_idx_minus1 equal to the number of sets names no set.
    BitWriter bad;
    // A delta index of 1 + 1 = 2 would select set 1 - 2 = -1.
    bad.bit(true).ue(1).bit(true).ue(0);
    svg::hevc_short_term_ref_pic_set none;
    EXPECT_FALSE(parseSet(bad, none, 1, sets, 1));
}

} // namespace
