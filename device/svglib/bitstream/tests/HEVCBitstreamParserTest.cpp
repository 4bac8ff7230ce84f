// svg::HEVCBitstreamParser over hand-built access units: parameter sets and readiness, order
// counts with the restart and skip marks, HDR static metadata, picture information, the
// description, names and the level table; and svg::HEVCReferenceDPB.
#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/bitstream/HEVCReferenceDPB.h"
#include "device/svglib/bitstream/tests/CountedFrame.h"
#include "device/svglib/bitstream/tests/HEVCFixtures.h"
#include "device/svglib/bitstream/tests/T35Fixtures.h"
#include "device/svglib/media/Frame.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <gtest/gtest.h>

namespace {

using bitstreamtest::join;
using hevctest::Pps;
using hevctest::Slice;
using hevctest::Sps;
using hevctest::Vps;

// What one ingest call reports: the bytes it consumed, whether the stream description changed, and
// whether a picture was found.
struct Result {
    unsigned used = 0;
    bool changed = false, picture = false;
};

// Feeds one buffer to the parser. State carries over between calls on the same parser, so the
// order of calls in a test is part of the test.
Result ingest(svg::HEVCBitstreamParser& p, const std::vector<uint8_t>& au, bool discontinuity = false)
{
    Result r;
    r.used = p.ingest(au.data(), unsigned(au.size()), discontinuity, r.changed, r.picture);
    return r;
}

// The order matters: an SPS names its VPS and a PPS names its SPS, so each set must come after the
// one it refers to.
std::vector<uint8_t> headers(const Vps& v = Vps(), const Sps& s = Sps())
{
    return join({v.nal(), s.nal(), Pps().nal()});
}

// Makes the first slice segment of a picture, P unless told otherwise. The two trailing bytes
// stand for slice data, so the header is not the end of the unit.
Slice picture(unsigned type, unsigned lsb, unsigned sliceType = 1)
{
    Slice s;
    s.nalType = type;
    s.pocLsb = lsb;
    s.sliceType = sliceType;
    s.trailing = {0xAB, 0xCD};
    return s;
}

// Reads the count as getPictureInfo reports it, which is not always m_picOrderCntVal: a restarting
// picture reports INT32_MIN and a leading picture to be skipped INT32_MIN + 1.
int32_t pocOf(const svg::HEVCBitstreamParser& p)
{
    svg::ConstPacket pkt(nullptr, 0);
    bool restart = false;
    p.getPictureInfo(pkt, restart);
    return pkt.poc;
}

TEST(HEVCBitstreamParserTest, parameterSetsMakeItReadyAndTheSliceEndsTheCall)
{
    svg::HEVCBitstreamParser p(false, false);
    EXPECT_FALSE(p.m_bHasStreamInfo);
    const auto h = headers();
    Slice idr = picture(19, 0, 2);
    const auto au = join({h, idr.nal()});
    Result r = ingest(p, au);
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.picture);
    EXPECT_TRUE(p.m_bHasStreamInfo);
    // Five bytes are the start code and the two-byte unit header. The three bits are the
    // first-segment flag, the prior-pictures flag and PPS id 0 as a one-bit code; an IDR has no
    // lsb to read, so the count ends in that first payload byte, well before the end of the slice.
    EXPECT_EQ(r.used, h.size() + 5 + 1); // the IDR header at POC depth: 3 bits
    EXPECT_TRUE(p.isRandomAccessPoint());
    // The IDR's own count is 0, but the reported value is the restart mark.
    EXPECT_EQ(pocOf(p), INT32_MIN);

    // Only SPS and PPS again: no new description.
    Result again = ingest(p, join({Sps().nal(), Pps().nal(), picture(1, 1).nal()}));
    EXPECT_FALSE(again.changed);
    EXPECT_TRUE(again.picture);
    EXPECT_FALSE(p.isRandomAccessPoint());

    // A PPS naming an unknown SPS stops the call at its start code.
    Pps orphan;
    orphan.spsId = 7;
    orphan.id = 3;
    const auto bad = join({Sps().nal(), orphan.nal(), picture(1, 2).nal()});
    svg::HEVCBitstreamParser q(false, false);
    // Valid sets go in first, so the stop below can only come from the PPS that names SPS 7.
    ingest(q, headers());
    Result rb = ingest(q, bad);
    // Only the SPS before the failing PPS counts as consumed, and the picture behind it is not
    // reached.
    EXPECT_EQ(rb.used, Sps().nal().size());
    EXPECT_FALSE(rb.picture);

    // A continuation slice at the start is stepped over.
    Slice cont = picture(1, 3);
    // With the first-segment flag off, the header carries a segment address and the slice belongs
    // to a picture begun earlier, so all its bytes are consumed but no picture is reported.
    cont.first = false;
    cont.address = 5;
    const auto c = cont.nal();
    Result rc = ingest(p, c);
    EXPECT_EQ(rc.used, c.size());
    EXPECT_FALSE(rc.picture);
}

TEST(HEVCBitstreamParserTest, orderCountsMarkTheRestartAndUndecodableLeadingPictures)
{
    svg::HEVCBitstreamParser p(false, false);
    ingest(p, headers());
    // The steps run on one parser and depend on each other: whether a RASL picture is skipped
    // depends on how its CRA was treated, and each count is derived from the pictures before it.
    struct Step {
        unsigned type, lsb, sliceType;
        int32_t poc;
    } steps[] = {
        {21, 8, 2, INT32_MIN},     // CRA, first picture
        {9, 6, 1, INT32_MIN + 1},  // RASL: decoding started at its CRA
        {1, 9, 1, 9},              // TRAIL
        {21, 16, 2, 16},           // a later CRA: not a restart
        {9, 14, 1, 14},            // its RASL pictures decode
        {19, 0, 2, INT32_MIN},     // IDR restarts
        {1, 2, 1, 2},
    };
    for (const Step& s : steps) {
        Result r = ingest(p, picture(s.type, s.lsb, s.sliceType).nal(), false);
        ASSERT_TRUE(r.picture) << s.type << " " << s.lsb;
        EXPECT_EQ(pocOf(p), s.poc) << s.type << " " << s.lsb;
    }
    // The last step counts from the IDR's 0, not from the earlier 16, so lsb 2 gives 2.
    EXPECT_EQ(p.m_picOrderCntVal, 2);

    // lsb wrapping on Tid0 pictures (8-bit lsb): 254, then 1 gives 257.
    svg::HEVCBitstreamParser w(false, false);
    ingest(w, headers());
    ingest(w, picture(19, 0, 2).nal());
    // The step through 128 is needed. Half the lsb range is 128, so going from 0 straight to 254
    // would be read as a step back to -2. From 0 to 128 and from 128 to 254 neither jump exceeds
    // half the range; then 1 is 253 below 254, which adds 256 and gives 257.
    ingest(w, picture(1, 128).nal());
    ingest(w, picture(1, 254).nal());
    ingest(w, picture(1, 1).nal());
    EXPECT_EQ(w.m_picOrderCntVal, 257);
    EXPECT_EQ(pocOf(w), 257);
}

TEST(HEVCBitstreamParserTest, leadingPicturesOfAnIdrCountBelowZeroButNotAfterADiscontinuity)
{
    // RADL pictures after an IDR (8-bit lsb): 254 is the count -2, 255 is -1.
    svg::HEVCBitstreamParser p(false, false);
    ingest(p, headers());
    ingest(p, picture(19, 0, 2).nal());
    // The IDR anchors the count at 0. An lsb of 254 is more than 128 above it, so 256 is
    // subtracted: 254 - 256 = -2.
    ingest(p, picture(7, 254).nal());
    EXPECT_EQ(p.m_picOrderCntVal, -2);
    EXPECT_EQ(pocOf(p), -2);
    ingest(p, picture(6, 255).nal());
    EXPECT_EQ(p.m_picOrderCntVal, -1);
    // Lsb 4 is close to the IDR's 0 and gives 4, so the negative counts of the leading pictures do
    // not carry over.
    ingest(p, picture(1, 4).nal());
    EXPECT_EQ(p.m_picOrderCntVal, 4);

    // After a discontinuity no picture anchors the counts: a high lsb stays positive.
    svg::HEVCBitstreamParser q(false, false);
    ingest(q, headers());
    // Anchored at 0, lsb 250 would become 250 - 256 = -6. The discontinuity flag is what keeps it
    // at 250.
    ingest(q, picture(1, 250).nal(), true);
    EXPECT_EQ(q.m_picOrderCntVal, 250);
}

TEST(HEVCBitstreamParserTest, masteringDisplayAndLightLevelPerSequence)
{
    // Chromaticities are in steps of 0.00002, so 34500 is 0.69. Luminances are in steps of 0.0001,
    // so 10000000 is 1000.
    const uint16_t xy[8] = {13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450};
    // The light-level payload is two big-endian 16-bit values: 0x03E8 is 1000 and 0x0190 is 400.
    const auto hdr = hevctest::sei(39, {{137, hevctest::mdcv(xy, 10000000, 50)}, {144, {0x03, 0xE8, 0x01, 0x90}}});
    Sps s;
    // All three flags are needed: the fixture writes the colour codes only inside the signal
    // block, which itself is only written inside the VUI.
    s.vui = s.signal = s.colour = true;
    s.primaries = 9;
    s.transfer = 16;
    s.matrix = 9;
    s.depthLumaMinus8 = s.depthChromaMinus8 = 2;
    svg::HEVCBitstreamParser p(false, false);
    // The SEI unit precedes the slice, so its values belong to the CRA that starts the sequence.
    ingest(p, join({headers(Vps(), s), hdr, picture(21, 0, 2).nal()}));
    // getStreamInfo returns a more general pointer. The cast gives null for another type, which is
    // why info is tested before its fields are used.
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(p.getStreamInfo("", nullptr, true));
    ASSERT_TRUE(info && info->mastering);
    EXPECT_FLOAT_EQ(info->mastering->maxLuminance, 1000);
    EXPECT_FLOAT_EQ(info->maxCLL, 1000);
    EXPECT_FLOAT_EQ(info->maxFALL, 400);
    EXPECT_EQ(info->transferCharacteristics, 16);
    // Only the low six bits are compared: 8 + 2 = 10.
    EXPECT_EQ(info->bitDepth & 0x3F, 10);
    EXPECT_NE(info->getColorFormatDescription().find("HDR (PQ)"), std::string::npos);

    // A CRA that is not the first picture does not replace the values.
    const uint16_t other[8] = {8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450};
    // This message would give 40000000 × 0.0001 = 4000, so the 1000 expected below shows that the
    // first values were kept.
    ingest(p, join({hevctest::sei(39, {{137, hevctest::mdcv(other, 40000000, 50)}}), picture(21, 16, 2).nal()}));
    EXPECT_FLOAT_EQ(p.m_masteringDisplay->maxLuminance, 1000);

    // End of sequence: the result stops after it and the metadata is gone.
    const auto eos = hevctest::nal(36, bitstreamtest::BitWriter());
    const auto au = join({picture(1, 17).nal(), eos, picture(1, 18).nal()});
    Result r = ingest(p, join({eos, picture(1, 18).nal()}));
    // An end-of-sequence unit has no payload: three start-code bytes and two header bytes make 5.
    // The picture behind it is left for a later call, hence no picture here.
    EXPECT_EQ(r.used, 5u);
    EXPECT_FALSE(r.picture);
    auto after = std::dynamic_pointer_cast<svg::VideoStreamInfo>(p.getStreamInfo("", nullptr, true));
    EXPECT_EQ(after->mastering, nullptr);
    EXPECT_EQ(after->maxCLL, 0);
    (void)au;
}

TEST(HEVCBitstreamParserTest, pictureInformation)
{
    svg::HEVCBitstreamParser p(false, false);
    // An IDR goes first so that the picture under test is neither the first one nor a restart.
    ingest(p, join({headers(), picture(19, 0, 2).nal()}));
    t35test::Dmcvt m;
    // The valid bit, 0x04, is set in 0xFC and clear in 0xF8, so only the first triple is expected
    // in the captions.
    const auto cc = t35test::captionMessage({{0xFC, 0x41, 0x42}, {0xF8, 0, 0}});
    // Both messages are payload type 4, registered T.35 user data, so the parser has to tell
    // captions from dynamic metadata by their content.
    ingest(p, join({hevctest::aud(2), hevctest::sei(39, {{4, cc}, {4, m.message()}}), picture(1, 3, 0).nal()}));
    svg::ConstPacket pkt(nullptr, 0);
    bool restart = false;
    p.getPictureInfo(pkt, restart);
    EXPECT_EQ(pkt.frameType, svg::FRAME_TYPE_B);
    EXPECT_FALSE(restart);
    ASSERT_TRUE(pkt.captions);
    EXPECT_EQ(pkt.captions->streamIndex, -1);
    EXPECT_EQ(pkt.captions->data, (std::vector<uint8_t>{0xFC, 0x41, 0x42}));
    // The payload's 99 percent value, 0.08, times 10000.
    EXPECT_FLOAT_EQ(pkt.lightLevel, 800);

    // A first CRA restarts the sequence; slice types without a delimiter.
    svg::HEVCBitstreamParser q(false, false);
    ingest(q, join({headers(), picture(21, 4, 2).nal()}));
    svg::ConstPacket k(nullptr, 0);
    bool r2 = false;
    q.getPictureInfo(k, r2);
    // Restart is reported although the picture is a CRA and not an IDR, because decoding begins at
    // it.
    EXPECT_TRUE(r2);
    EXPECT_EQ(k.frameType, svg::FRAME_TYPE_I);
    ingest(q, picture(1, 5, 1).nal());
    svg::ConstPacket pp(nullptr, 0);
    q.getPictureInfo(pp, r2);
    EXPECT_EQ(pp.frameType, svg::FRAME_TYPE_P);
}

// The delimiter only says which slice types may be present (1: P or I; 2: B, P or I): the
// picture's type comes from all its slice segments, with or without a delimiter.
TEST(HEVCBitstreamParserTest, thePictureTypeComesFromTheSlicesNotTheDelimiter)
{
    // Lies outside the delimiter's values and means that no delimiter is written.
    constexpr int kNone = -1;
    struct Case {
        int aud;
        std::vector<unsigned> sliceTypes; // 0 B, 1 P, 2 I
        int32_t frameType;
    };
    // Among a picture's segments B outweighs P and P outweighs I, wherever they stand: {1, 0}
    // gives B, {2, 1} gives P.
    const Case cases[] = {
        {2, {1}, svg::FRAME_TYPE_P},    {2, {0}, svg::FRAME_TYPE_B},     {2, {2}, svg::FRAME_TYPE_I},
        {2, {1, 0}, svg::FRAME_TYPE_B}, {2, {2, 1}, svg::FRAME_TYPE_P},  {1, {2, 2}, svg::FRAME_TYPE_I},
        {0, {2}, svg::FRAME_TYPE_I},    {kNone, {1, 0}, svg::FRAME_TYPE_B}, {kNone, {2, 1}, svg::FRAME_TYPE_P},
    };
    for (const Case& c : cases) {
        // A new parser for each case keeps slice types seen in one case out of the next.
        svg::HEVCBitstreamParser p(false, false);
        ingest(p, join({headers(), picture(19, 0, 2).nal()}));
        std::vector<uint8_t> au;
        if (c.aud != kNone)
            bitstreamtest::append(au, hevctest::aud(static_cast<unsigned>(c.aud)));
        for (size_t i = 0; i < c.sliceTypes.size(); ++i) {
            Slice s = picture(1, 3, c.sliceTypes[i]);
            // Only segment 0 opens the picture. The others need the flag off and a rising address,
            // or each would count as a picture of its own.
            s.first = i == 0;
            s.address = static_cast<unsigned>(i) * 8;
            bitstreamtest::append(au, s.nal());
        }
        ASSERT_TRUE(ingest(p, au).picture);
        svg::ConstPacket pkt(nullptr, 0);
        bool restart = false;
        p.getPictureInfo(pkt, restart);
        EXPECT_EQ(pkt.frameType, c.frameType) << "delimiter " << c.aud << ", " << c.sliceTypes.size() << " slices";
    }
    // The next picture's first segment in the same bytes is not this picture's.
    svg::HEVCBitstreamParser p(false, false);
    ingest(p, join({headers(), picture(19, 0, 2).nal()}));
    // The second picture is B on purpose: a scan that ran on into it would report B instead of P.
    ingest(p, join({hevctest::aud(2), picture(1, 3, 1).nal(), picture(1, 4, 0).nal()}));
    svg::ConstPacket pkt(nullptr, 0);
    bool restart = false;
    p.getPictureInfo(pkt, restart);
    EXPECT_EQ(pkt.frameType, svg::FRAME_TYPE_P);
}

TEST(HEVCBitstreamParserTest, descriptionTimingFromTheVpsAndNames)
{
    Vps v;
    // The SPS keeps its timing off, so the rate below can only come from the VPS.
    v.timing = true;
    v.level = 153;
    Sps s;
    s.level = 153;
    svg::HEVCBitstreamParser p(false, false);
    ingest(p, headers(v, s));
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(p.getStreamInfo("", nullptr, false));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->codec, QOV_CODEC_HEVC);
    EXPECT_EQ(info->width, 1920u);
    // 1088 coded lines minus the bottom crop: an offset of 4 in 4:2:0 units of two lines is 8.
    EXPECT_EQ(info->height, 1080u);
    EXPECT_EQ(info->codedHeight, 1088u);
    EXPECT_EQ(info->rateNum, 60000u);
    EXPECT_EQ(info->rateDen, 1001u);
    // One frame lasts 1001 / 60000 seconds, in whole nanoseconds.
    EXPECT_EQ(info->frameDuration.count(), 16683333);
    // The buffering field is stored minus one: 4 + 1 = 5.
    EXPECT_EQ(info->refFrames, 5);
    EXPECT_EQ(info->reorderDepth, 2);
    EXPECT_EQ(info->interlaced, 0);
    EXPECT_EQ(p.profile(), "Main");
    // Level numbers are 30 times the level: 153 / 30 = 5.1. A whole level has no decimal part, so
    // 150 below is "5".
    EXPECT_EQ(p.level(), "5.1");
    svg::HEVCBitstreamParser q(false, false);
    Vps v5;
    v5.level = 150;
    v5.profile = 2;
    // The SPS keeps its default profile 1 and level 120, so the names checked here are those of
    // the VPS.
    ingest(q, headers(v5));
    EXPECT_EQ(q.level(), "5");
    EXPECT_EQ(q.profile(), "Main 10");
    svg::HEVCBitstreamParser empty(false, false);
    EXPECT_EQ(empty.level(), "");
}

TEST(HEVCBitstreamParserTest, levelTable)
{
    // The longest side a level allows is the root of 8 times its largest picture: for level 4,
    // sqrt(8 × 2228224) is 4222 and a fraction. A level not in the table gives 0.
    EXPECT_EQ(svg::getHEVCMaxWidthHeight(120), 4222u);
    EXPECT_EQ(svg::getHEVCMaxWidthHeight(0), 0u);
    ASSERT_NE(svg::getMinHEVCLevel(1920, 1080, 30.0), nullptr);
    EXPECT_EQ(svg::getMinHEVCLevel(1920, 1080, 30.0)->level_idc, 153u);
    EXPECT_EQ(svg::getMinHEVCLevel(3840, 2160, 60.0)->level_idc, 153u);
    // 7680 × 4320 at 60 is about 1.99 billion luma samples a second, which is beyond level 6 and
    // needs 6.1, or 183.
    EXPECT_EQ(svg::getMinHEVCLevel(7680, 4320, 60.0)->level_idc, 183u);
    // 65536 × 65536 wraps to 0 in 32 bits and would pass as level 5.1.
    EXPECT_EQ(svg::getMinHEVCLevel(65536, 65536, 1.0), nullptr);
    EXPECT_EQ(svg::getHEVCLevelLimit(30)->MaxCPB_high, 350u);
    // The lookup wants an exact level number: 31 is not rounded down to 30.
    EXPECT_EQ(svg::getHEVCLevelLimit(31), nullptr);
}

// ---- reference buffer ----------------------------------------------------------------------

using bitstreamtest::CountedFrame;

// A parser whose last picture is described by hand.
struct Picture {
    svg::HEVCBitstreamParser parser{true, false};
    svg::hevc_sequence_parameter_set sps;
    Picture(unsigned type, int poc, std::vector<int> before = {}, std::vector<int> after = {}, bool noRasl = false)
    {
        // 4 + 4 = 8 lsb bits, a range of 256.
        sps.log2_max_pic_order_cnt_lsb_minus4 = 4;
        auto& h = parser.m_sliceHeader;
        h.sps = &sps;
        h.nal_unit_type = type;
        h.st_ref_pic_set.NumNegativePics = int(before.size());
        // Deltas are relative to the current picture, not to the previous entry: with poc 1, a
        // delta of -1 names picture 0. Each entry is marked as used by the current picture.
        for (size_t i = 0; i < before.size(); ++i) {
            h.st_ref_pic_set.DeltaPocS0[i] = before[i];
            h.st_ref_pic_set.UsedByCurrPicS0[i] = 1;
        }
        h.st_ref_pic_set.NumPositivePics = int(after.size());
        for (size_t i = 0; i < after.size(); ++i) {
            h.st_ref_pic_set.DeltaPocS1[i] = after[i];
            h.st_ref_pic_set.UsedByCurrPicS1[i] = 1;
        }
        parser.m_picOrderCntVal = poc;
        parser.m_noRaslOutputFlag = noRasl;
    }
};

TEST(HEVCReferenceDPBTest, sizesAndSimpleReferences)
{
    // The size is clamped to 1 through 15.
    EXPECT_EQ(svg::HEVCReferenceDPB(0).m_size, 1u);
    EXPECT_EQ(svg::HEVCReferenceDPB(20).m_size, 15u);
    // The frames are declared outside the inner block so that they outlive the buffer, whose
    // destructor still has to release them.
    CountedFrame f0, f1, f2;
    {
        svg::HEVCReferenceDPB dpb(4);
        // With the no-RASL flag set the buffer starts out empty, so f0 takes slot 0.
        ASSERT_TRUE(dpb.decodeRPS(Picture(19, 0, {}, {}, true).parser, &f0));
        ASSERT_TRUE(dpb.decodeRPS(Picture(1, 1, {-1}).parser, &f1));
        EXPECT_EQ(dpb.NumPocStCurrBefore, 1u);
        EXPECT_EQ(dpb.RefPicSetStCurrBefore[0], &f0);
        // f0 is still referenced and keeps slot 0, so f1 goes into slot 1.
        EXPECT_EQ(dpb.m_slots[1].frame, &f1);
        // An empty set releases everything; the picture takes the first slot.
        ASSERT_TRUE(dpb.decodeRPS(Picture(1, 2).parser, &f2));
        EXPECT_EQ(f0.refs, 0);
        EXPECT_EQ(f1.refs, 0);
        EXPECT_EQ(dpb.m_slots[0].frame, &f2);
    }
    EXPECT_EQ(f2.refs, 0); // the destructor gives references back
}

TEST(HEVCReferenceDPBTest, craRestartsLeadingPicturesKeepNegativeCountsAndAFullModelRefuses)
{
    CountedFrame a, b, c, d;
    svg::HEVCReferenceDPB dpb(2);
    ASSERT_TRUE(dpb.decodeRPS(Picture(19, 0, {}, {}, true).parser, &a));
    // RADL pictures of an IDR: order counts -2 and -1, the second referencing the first.
    ASSERT_TRUE(dpb.decodeRPS(Picture(7, -2, {}, {2}).parser, &b));
    EXPECT_EQ(dpb.NumPocStCurrAfter, 1u);
    // From count -1 the deltas name -2 and 0, which are b and a. Both must stay, and with two
    // slots there is no room for c.
    ASSERT_FALSE(dpb.decodeRPS(Picture(7, -1, {-1}, {1}).parser, &c)) << "both slots still referenced";
    // The reference lists are filled before the search for a slot, so they are valid even though
    // the call failed, and the refused frame gains no reference.
    EXPECT_EQ(dpb.NumPocStCurrBefore, 1u);
    EXPECT_EQ(dpb.RefPicSetStCurrBefore[0], &b);
    EXPECT_EQ(c.refs, 0);
    // A CRA with NoRaslOutputFlag empties the model whatever its set names.
    ASSERT_TRUE(dpb.decodeRPS(Picture(21, 8, {-8}, {}, true).parser, &d));
    EXPECT_EQ(a.refs + b.refs, 0);
    EXPECT_EQ(dpb.m_slots[0].frame, &d);
}

TEST(HEVCReferenceDPBTest, longTermWithoutMsbMatchesTheLowBits)
{
    CountedFrame a, b;
    svg::HEVCReferenceDPB dpb(4);
    ASSERT_TRUE(dpb.decodeRPS(Picture(19, 0, {}, {}, true).parser, &a));
    Picture lt(1, 35); // MaxLsb 256: POC 0 has lsb 0
    // The short-term set is empty, so only this long-term entry keeps a in the buffer; unmatched,
    // it would be released as in the empty-set case above.
    lt.parser.m_sliceHeader.num_long_term_pics = 1;
    lt.parser.m_sliceHeader.PocLsbLt[0] = 0;
    lt.parser.m_sliceHeader.UsedByCurrPicLt[0] = 1;
    ASSERT_TRUE(dpb.decodeRPS(lt.parser, &b));
    EXPECT_EQ(dpb.NumPocLtCurr, 1u);
    EXPECT_EQ(dpb.RefPicSetLtCurr[0], &a);
    // The match also turns the slot from short-term into long-term.
    EXPECT_TRUE(dpb.m_slots[0].long_term);
}

} // namespace
