// The H.264 parser: access units, order counts and their skip marks, field pairing, picture
// information, the description with its platform alerts, and the level table.
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/tests/H264Fixtures.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <algorithm>
#include <climits>

namespace {

using bitstreamtest::join;
using h264test::aud;
using h264test::Pps;
using h264test::Slice;
using h264test::Sps;

// Keeps one parser together with the SPS and PPS records its slices are written against. slice()
// takes its field widths and optional fields from the current records, so a test changes sps
// before it feeds headers(); otherwise the parser would read the slice header with other widths
// than it was written with.
struct Feed {
    explicit Feed(bool allSlices = false) : parser(allSlices) {}
    svg::H264BitstreamParser parser;
    Sps sps;
    Pps pps;
    bool changed = false, picture = false;
    unsigned used = 0;

    // Clears both result flags before the call, so a flag seen as true afterwards was set by this
    // call and not left over from the one before.
    unsigned ingest(const std::vector<uint8_t>& au, bool discontinuity = false)
    {
        changed = picture = false;
        used = parser.ingest(au.data(), static_cast<unsigned>(au.size()), discontinuity, changed, picture);
        return used;
    }
    std::vector<uint8_t> headers() const { return join({sps.nal(), pps.nal()}); }
    std::vector<uint8_t> slice(const Slice& s) const { return s.nal(sps, pps); }
    // Starts the packet with key false, so a test that finds it true knows that getPictureInfo set
    // it for the picture last ingested.
    svg::ConstPacket info()
    {
        svg::ConstPacket p(nullptr, 0);
        p.key = false;
        bool restart = false;
        parser.getPictureInfo(p, restart);
        return p;
    }
};

// NAL type 5 makes the slice an IDR, and slice type 7 means I. frameNum and refIdc keep their
// defaults of 0 and 2, as an IDR picture must have frame_num 0 and be a reference.
Slice idr(unsigned lsb = 0)
{
    Slice s;
    s.nalType = 5;
    s.type = 7;
    s.pocLsb = lsb;
    return s;
}

// A non-IDR picture, as nalType keeps its default of 1. Slice types 5 to 9 mean the same as 0 to
// 4, so 5 is P, 6 is B and 7 is I. A refIdc of 0 makes it a non-reference picture, which changes
// the order count in types 1 and 2.
Slice pic(unsigned type, unsigned frameNum, unsigned lsb, unsigned refIdc = 2)
{
    Slice s;
    s.type = type;
    s.frameNum = frameNum;
    s.pocLsb = lsb;
    s.refIdc = refIdc;
    return s;
}

TEST(H264BitstreamParserTest, anIdrAccessUnitDescribesAKeyPictureThatRestartsTheCount)
{
    Feed f;
    // The parameter sets come before the slice because the slice header can only be read with the
    // SPS and PPS it names.
    const std::vector<uint8_t> au = join({aud(0), f.headers(), f.slice(idr())});
    EXPECT_GT(f.ingest(au), 0u);
    EXPECT_TRUE(f.changed);
    EXPECT_TRUE(f.picture);
    EXPECT_TRUE(f.parser.m_bHasStreamInfo);
    EXPECT_EQ(f.parser.m_primaryPicType, 0);
    EXPECT_TRUE(f.parser.isRandomAccessPoint());
    // The slice carries lsb 0, yet the reported count is INT_MIN and not 0: that value tells the
    // consumer of the packet that the count restarts here.
    EXPECT_EQ(f.parser.poc(), INT_MIN);
    svg::ConstPacket p = f.info();
    EXPECT_EQ(p.frameType, svg::FRAME_TYPE_I);
    EXPECT_TRUE(p.key);
    EXPECT_EQ(p.poc, INT_MIN);
    // A PPS alone later: the map is updated but the description did not change.
    f.pps.chromaQp = 2;
    f.ingest(join({f.pps.nal(), f.slice(pic(5, 1, 2))}));
    EXPECT_FALSE(f.changed);
    EXPECT_EQ(f.parser.m_ppsMap[0].chroma_qp_index_offset, 2);
}

TEST(H264BitstreamParserTest, picturesBeforeTheFirstRandomAccessPictureAreMarked)
{
    Feed f;
    // The coded width is 2 + 4 = 6 bits. The default of four bits stops at 15 and could not carry
    // the lsb 16 used below.
    f.sps.log2PocLsbMinus4 = 2; // MaxLsb 64
    f.ingest(f.headers());
    struct Step {
        unsigned type, frameNum, lsb, refIdc;
        int poc;
    };
    // I 8 (no delimiter: slice type 7), B 4 and 6 (marked), P 16 (ends the marking), B 12.
    const Step steps[] = {{7, 0, 8, 2, 8}, {6, 1, 4, 0, svg::kPocSkip}, {6, 1, 6, 0, svg::kPocSkip},
                          {5, 1, 16, 2, 16}, {6, 2, 12, 0, 12}};
    bool first = true;
    for (const Step& s : steps) {
        f.ingest(f.slice(pic(s.type, s.frameNum, s.lsb, s.refIdc)), first);
        first = false;
        ASSERT_TRUE(f.picture);
        EXPECT_EQ(f.parser.poc(), s.poc) << s.lsb;
    }
    // INT_MIN is the state with no marking left, since no count can lie below it.
    EXPECT_EQ(f.parser.m_pocThreshold, INT_MIN);
    // The I picture was random access for the marking, yet not a random-access point.
    Feed g;
    g.sps.log2PocLsbMinus4 = 2;
    g.ingest(join({g.headers(), g.slice(pic(2, 0, 8))}), true);
    EXPECT_EQ(g.parser.m_pocThreshold, 8);
    EXPECT_FALSE(g.parser.isRandomAccessPoint());
    // P pictures before any I picture are all marked.
    Feed h;
    h.ingest(join({h.headers(), h.slice(pic(5, 3, 4))}), true);
    EXPECT_EQ(h.parser.poc(), svg::kPocSkip);
    // Fed without a discontinuity, so the mark on this second P picture shows that the waiting
    // state lasts from one call to the next.
    h.ingest(h.slice(pic(5, 4, 6)));
    EXPECT_EQ(h.parser.poc(), svg::kPocSkip);
}

TEST(H264BitstreamParserTest, orderCountMsbCarriesOverTheLsbWrap)
{
    Feed f; // MaxLsb 16
    f.ingest(join({f.headers(), f.slice(idr())}));
    // Writes the stored counts directly, as if the last reference picture had count 14. The next
    // lsb is 2, a drop of 12, which is at least half of MaxLsb 16, so the upper part grows by 16
    // and the count becomes 16 + 2 = 18.
    f.parser.m_prevRefTopFieldOrderCnt = 14;
    f.parser.m_prevRefBottomFieldOrderCnt = 14;
    f.ingest(f.slice(pic(5, 1, 2)));
    EXPECT_EQ(f.parser.m_topFieldOrderCnt, 18);
    // The count wraps as a 32-bit counter (unsigned arithmetic), never as signed overflow.
    f.parser.m_prevRefTopFieldOrderCnt = INT_MAX - 1;
    // INT_MAX - 1 ends in the four bits 1110, so its lsb part is 14 again and its upper part is
    // INT_MAX - 15. Adding 16 to that wraps to INT_MIN, and lsb 2 gives INT_MIN + 2.
    f.parser.m_prevRefBottomFieldOrderCnt = INT_MAX - 1;
    f.ingest(f.slice(pic(5, 2, 2)));
    EXPECT_EQ(f.parser.m_topFieldOrderCnt, INT_MIN + 2);
}

TEST(H264BitstreamParserTest, orderCountTypesOneAndTwo)
{
    Feed f;
    // Type 2 has no order count in the slice header: it follows from frame_num alone. Frame_num 5
    // gives 2 * 5 = 10 for a reference picture and 10 - 1 = 9 for a non-reference one.
    f.sps.pocType = 2;
    f.ingest(join({f.headers(), f.slice(idr())}));
    f.ingest(f.slice(pic(5, 5, 0, 2)));
    EXPECT_EQ(f.parser.m_topFieldOrderCnt, 10);
    f.ingest(f.slice(pic(5, 5, 0, 0)));
    EXPECT_EQ(f.parser.m_topFieldOrderCnt, 9);
    EXPECT_EQ(f.parser.m_bottomFieldOrderCnt, 9);
    // 0 stands for a whole frame; the field test below expects 1 for a top and 2 for a bottom
    // field.
    EXPECT_EQ(f.parser.pictStruct(), 0u);

    Feed g;
    g.sps.pocType = 1;
    g.sps.cycle = {2, 4};
    // Added only for pictures with refIdc 0, which is why frame_num 4 below ends at 8 - 1 = 7.
    g.sps.offsetNonRef = -1;
    g.ingest(join({g.headers(), g.slice(idr())}));
    EXPECT_EQ(g.parser.m_topFieldOrderCnt, 0);
    g.ingest(g.slice(pic(5, 3, 0, 2))); // abs 3: one cycle (6) + offset 0 (2) = 8
    EXPECT_EQ(g.parser.m_topFieldOrderCnt, 8);
    g.ingest(g.slice(pic(6, 4, 0, 0))); // abs 3 again for a non-reference picture, minus 1
    EXPECT_EQ(g.parser.m_topFieldOrderCnt, 7);
    // A cycle of length 0 divides nothing.
    Feed z;
    z.sps.pocType = 1;
    z.ingest(join({z.headers(), z.slice(idr()), }));
    // With an empty cycle the expected count stays 0 whatever frame_num is, so frame_num 3 still
    // gives 0, and the cycle length must not be used as a divisor.
    z.ingest(z.slice(pic(5, 3, 0, 2)));
    EXPECT_EQ(z.parser.m_topFieldOrderCnt, 0);
}

TEST(H264BitstreamParserTest, fieldsPairByFrameNumberAndParity)
{
    Feed f;
    // Without this the slice header has no field_pic_flag and the field and bottom members of
    // Slice are not written. The 34 map units are then rows of macroblock pairs, which keeps the
    // height at 68 macroblocks.
    f.sps.frameMbsOnly = false;
    f.sps.heightMapUnits = 34;
    f.ingest(join({f.headers(), f.slice(idr())}));
    // The two fields of a frame share frame_num and differ by one in lsb: frame_num 3 gives lsb 6
    // for the top field and 7 for the bottom field.
    auto field = [](unsigned frameNum, bool bottom) {
        Slice s = pic(5, frameNum, 2 * frameNum + bottom);
        s.field = true;
        s.bottom = bottom;
        return s;
    };
    f.ingest(f.slice(field(3, false)));
    EXPECT_FALSE(f.parser.m_bSecondField);
    EXPECT_EQ(f.parser.pictStruct(), 1u);
    // Same frame_num and opposite parity while a first field is pending: this completes the pair.
    f.ingest(f.slice(field(3, true)));
    EXPECT_TRUE(f.parser.m_bSecondField);
    EXPECT_TRUE(f.info().secondField);
    EXPECT_EQ(f.parser.pictStruct(), 2u);
    // Again frame_num 3 and a top field, but the pair before it is complete, so this field opens a
    // new pair and waits for its partner.
    f.ingest(f.slice(field(3, false)));
    EXPECT_FALSE(f.parser.m_bSecondField);
    EXPECT_TRUE(f.parser.m_bFirstFieldPending);
}

TEST(H264BitstreamParserTest, endOfSequenceStopsTheCallAndRestartsTheMarking)
{
    Feed f;
    f.ingest(join({f.headers(), f.slice(idr())}));
    // NAL type 10 (end of sequence) followed by a delimiter. The delimiter must stay unread in
    // this call.
    const std::vector<uint8_t> eos = {0, 0, 0, 1, 0x0A, 0, 0, 0, 1, 0x09, 0x10};
    // The result is the offset of the three-byte start code of the end-of-sequence unit, just
    // after the leading zero of its four-byte form.
    EXPECT_EQ(f.ingest(eos), 1u);
    EXPECT_FALSE(f.picture);
    // INT_MAX puts the counts of later pictures below the threshold until a random-access picture
    // lowers it, so the P picture fed next is marked although an IDR picture came before.
    EXPECT_EQ(f.parser.m_pocThreshold, INT_MAX);
    f.ingest(f.slice(pic(5, 1, 4)));
    EXPECT_EQ(f.parser.poc(), svg::kPocSkip);
    // An unknown PPS: the call ends at the slice, no picture.
    Slice bad = pic(5, 2, 6);
    // No PPS with id 7 was fed. The delimiter takes 6 bytes and the slice's leading zero 1, so the
    // expected 7 again points at a three-byte start code.
    bad.ppsId = 7;
    const std::vector<uint8_t> au = join({aud(1), f.slice(bad)});
    EXPECT_EQ(f.ingest(au), 6u + 1u);
    EXPECT_FALSE(f.picture);
}

TEST(H264BitstreamParserTest, captionsAndRecoveryPointsReachThePacket)
{
    Feed f;
    f.ingest(f.headers());
    // Message type 6 is a recovery point and type 4 is registered user data, here holding
    // captions. The SEI unit stands before the slice because it applies to the picture that
    // follows.
    const std::vector<uint8_t> sei = h264test::sei(
        {{6, {0x8C}}, {4, h264test::captions({{1, 0x14, 0x2C}, {1, 0x94, 0x20}})}});
    f.ingest(join({aud(1), sei, f.slice(pic(5, 1, 4))}));
    ASSERT_TRUE(f.picture);
    EXPECT_TRUE(f.parser.m_recoveryPoint.valid);
    EXPECT_TRUE(f.parser.isRandomAccessPoint());
    // The picture keeps its type P but is reported as a key picture, because the recovery point
    // makes it a random-access point.
    svg::ConstPacket p = f.info();
    EXPECT_EQ(p.frameType, svg::FRAME_TYPE_P);
    EXPECT_TRUE(p.key);
    ASSERT_TRUE(p.captions);
    EXPECT_EQ(p.captions->streamIndex, -1);
    // Two constructs of three bytes each; the identifying bytes and the count around them in the
    // SEI payload are not kept.
    EXPECT_EQ(p.captions->data.size(), 6u);
}

// The delimiter only says which slice types may be present (1: I or P; 2: I, P or B; 7 also
// SI and SP): the picture's type comes from all its slices, read by both the single-slice and
// the collecting parser.
TEST(H264BitstreamParserTest, thePictureTypeComesFromTheSlicesNotTheDelimiter)
{
    // Marks the cases where no delimiter is written at all.
    constexpr int kNone = -1;
    struct Case {
        int aud;
        std::vector<unsigned> sliceTypes;
        int32_t frameType;
    };
    const Case cases[] = {
        {2, {0}, svg::FRAME_TYPE_P},       {2, {1}, svg::FRAME_TYPE_B},    {2, {2}, svg::FRAME_TYPE_I},
        {2, {0, 0}, svg::FRAME_TYPE_P},    {2, {2, 0}, svg::FRAME_TYPE_P}, {2, {0, 2, 1}, svg::FRAME_TYPE_B},
        {7, {5}, svg::FRAME_TYPE_P},       {7, {3, 4}, svg::FRAME_TYPE_P}, {1, {2, 2}, svg::FRAME_TYPE_I},
        {1, {7}, svg::FRAME_TYPE_I},       {0, {2}, svg::FRAME_TYPE_I},    {kNone, {0, 1}, svg::FRAME_TYPE_B},
        {kNone, {2, 2}, svg::FRAME_TYPE_I}, {kNone, {6}, svg::FRAME_TYPE_B},
    };
    for (bool all : {false, true}) {
        for (const Case& c : cases) {
            Feed f(all);
            f.ingest(f.headers());
            std::vector<uint8_t> au;
            if (c.aud != kNone)
                bitstreamtest::append(au, aud(static_cast<unsigned>(c.aud)));
            for (size_t i = 0; i < c.sliceTypes.size(); ++i) {
                Slice s = pic(c.sliceTypes[i], 1, 4);
                // The slices start at macroblocks 0, 10 and 20. Only the first may start at 0,
                // since a slice starting at 0 begins a new picture and would be left out of this
                // one.
                s.firstMb = static_cast<unsigned>(i) * 10;
                bitstreamtest::append(au, f.slice(s));
            }
            f.ingest(au);
            ASSERT_TRUE(f.picture);
            const svg::ConstPacket p = f.info();
            EXPECT_EQ(p.frameType, c.frameType) << "delimiter " << c.aud << ", " << c.sliceTypes.size()
                                                << " slices, collecting " << all;
            // The slices have NAL type 1 and no recovery point is sent, so the key flag can come
            // only from the picture being I.
            EXPECT_EQ(p.key, c.frameType == svg::FRAME_TYPE_I) << c.aud;
        }
    }
    // The next picture's slice (first_mb_in_slice 0) in the same bytes is not this picture's.
    Feed f;
    f.ingest(f.headers());
    // If the B slice were counted, the result would be B. It belongs to the next picture, so P
    // must stand.
    f.ingest(join({aud(2), f.slice(pic(0, 1, 4)), f.slice(pic(1, 2, 6, 0))}));
    EXPECT_EQ(f.info().frameType, svg::FRAME_TYPE_P);
}

TEST(H264BitstreamParserTest, descriptionCarriesSizeRateAspectAndDepths)
{
    Feed f;
    // The unit is two rows in a 4:2:0 frame-only stream, so 4 removes 8 rows: 68 * 16 - 8 = 1080,
    // while the coded height stays 1088.
    f.sps.cropBottom = 4;
    f.sps.vui = true;
    f.sps.timing = true;
    // Two ticks make one frame: 50 ticks a second give the rate 50/2, or 25 frames a second, and a
    // frame duration of 40,000,000 ns.
    f.sps.unitsInTick = 1;
    f.sps.timeScale = 50;
    // Aspect code 0 means unspecified. The description turns this into square samples, 1:1,
    // whereas the parsed SPS keeps 0:1 for the same code.
    f.sps.aspectIdc = 0;
    f.ingest(f.headers());
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(f.parser.getStreamInfo("", nullptr, true));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1920u);
    EXPECT_EQ(info->height, 1080u);
    EXPECT_EQ(info->codedHeight, 1088u);
    EXPECT_EQ(info->rateNum, 50u);
    EXPECT_EQ(info->rateDen, 2u);
    EXPECT_EQ(info->frameDuration.count(), 40000000);
    EXPECT_EQ(info->sarNum, 1);
    EXPECT_EQ(info->sarDen, 1);
    EXPECT_EQ(info->refFrames, 4);
    EXPECT_EQ(info->reorderDepth, 3);
    EXPECT_EQ(f.parser.profile(), "High");
    EXPECT_EQ(f.parser.level(), "4.0");
    // High 10 pictures are described with their depth.
    Feed ten;
    ten.sps.profile = 110;
    ten.sps.lumaDepthMinus8 = 2;
    ten.ingest(ten.headers());
    auto deep = std::dynamic_pointer_cast<svg::VideoStreamInfo>(ten.parser.getStreamInfo("", nullptr, true));
    // Masks off the upper bits, so only the low six bits of the field are compared with the depth.
    EXPECT_EQ(deep->bitDepth & 0x3F, 10);
}

// One stream and platform with the alerts it must raise. The alerts are compared as a whole
// vector, so their order and number matter as well as their text.
struct AlertCase {
    const char* name;
    unsigned profile, constraints, level;
    const char* platform;
    unsigned heightMbs;
    std::vector<std::string> alerts;
};

TEST(H264BitstreamParserTest, platformAlertsFollowProfileLevelAndSize)
{
    const std::string profile = "H.264 / MPEG-4 AVC file has unsupported profile ";
    const std::string level = "H.264 / MPEG-4 AVC file has too high level ";
    const std::string baseline =
        "H.264 / MPEG-4 AVC file is advertised as Baseline profile instead of Constrained Baseline.";
    const std::string frame = "H.264 / AVC level 31 is too low for the video frame size.";
    const std::string refs = "H.264 / MPEG-4 AVC file has a maximum number of reference frames too high for level";
    // At level 3.1 the picture of 120 * 68 = 8160 macroblocks exceeds the limit of 3600, and the
    // picture buffer of 18000 macroblocks holds two such frames, fewer than the four reference
    // frames: hence two alerts. 0xC0 sets constraint flags 0 and 1; flag 1 turns Baseline into
    // Constrained Baseline and silences that alert.
    const AlertCase cases[] = {
        {"Quendal High 4", 100, 0, 40, "Quendal", 68, {profile + "100.", level + "40."}},
        {"Ostrel High 4", 100, 0, 40, "Ostrel", 68, {}},
        {"tessaro level 4", 100, 0, 40, "tessaro-2", 68, {}},
        {"tessaro level 3.1", 100, 0, 31, "tessaro-2", 68, {frame, refs}},
        {"baseline without set1", 66, 0, 30, "", 68, {baseline}},
        {"constrained baseline", 66, 0xC0, 30, "QuendalT", 68, {}},
    };
    for (const AlertCase& c : cases) {
        Feed f;
        f.sps.profile = c.profile;
        f.sps.constraints = c.constraints;
        f.sps.level = c.level;
        // At level 3 the allowance for this size is a single frame, as the level table test shows,
        // so one reference frame keeps the reference-frame alert out of the Baseline rows.
        f.sps.refFrames = c.level == 30 ? 1 : 4;
        f.ingest(f.headers());
        LogCapture log(svg::loggerName(svg::MEDIA));
        qovlog::setLevel(log.logger(), qovlog::Level::Warn);
        f.parser.getStreamInfo(c.platform, nullptr, false);
        // Keeps only warning lines and strips the five characters of the "WARN " prefix, so that
        // the bare messages are compared.
        std::vector<std::string> got;
        for (const std::string& line : log.lines())
            if (line.rfind("WARN ", 0) == 0)
                got.push_back(line.substr(5));
        EXPECT_EQ(got, c.alerts) << c.name;
        LogCapture quiet(svg::loggerName(svg::MEDIA));
        // The last argument set to true silences the alerts: the same stream and platform that has
        // just been checked must log nothing.
        f.parser.getStreamInfo(c.platform, nullptr, true);
        EXPECT_TRUE(quiet.lines().empty()) << c.name;
    }
}

TEST(H264BitstreamParserTest, ostrelInterlacingAddsTwoToTheReorderDepth)
{
    struct Case {
        bool frameOnly;
        uint32_t timeScale;
        uint8_t first, second;
        int depth;
    };
    // Frame-only video at 50/2 = 25 frames a second is still taken as interlaced on this platform,
    // but with fieldRate 0; field-capable coding gives 1 for both. At 100/2 = 50 frames a second
    // the stream is progressive and keeps the usual depth of 3 instead of 3 + 2 = 5.
    for (const Case& c : {Case{true, 50, 1, 0, 5}, Case{false, 50, 1, 1, 5}, Case{true, 100, 0, 0, 3}}) {
        Feed f;
        f.sps.frameMbsOnly = c.frameOnly;
        f.sps.heightMapUnits = c.frameOnly ? 68 : 34;
        // A crop unit is two rows with frame-only coding and four rows otherwise, so 4 and 2 both
        // remove 8 rows and the cases all describe 1920x1080.
        f.sps.cropBottom = c.frameOnly ? 4 : 2;
        f.sps.vui = true;
        f.sps.timing = true;
        f.sps.unitsInTick = 1;
        f.sps.timeScale = c.timeScale;
        f.ingest(f.headers());
        auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(f.parser.getStreamInfo("Ostrel", nullptr, true));
        EXPECT_EQ(info->interlaced, c.first) << c.timeScale;
        EXPECT_EQ(info->fieldRate, c.second) << c.timeScale;
        EXPECT_EQ(info->reorderDepth, c.depth) << c.timeScale;
    }
}

TEST(H264BitstreamParserTest, levelTableLookups)
{
    // 3840x2160 has 240 * 135 = 32400 macroblocks, and level 5.1 allows 184320 in the buffer: 5.7,
    // rounded down to 5. The two platforms below cap this at 3.
    EXPECT_EQ(svg::get_h264_max_dbp(51, 3840, 2160, ""), 5u);
    EXPECT_EQ(svg::get_h264_max_dbp(51, 3840, 2160, "Ostrel"), 3u);
    EXPECT_EQ(svg::get_h264_max_dbp(51, 3840, 2160, "tessaro"), 3u);
    EXPECT_EQ(svg::get_h264_max_dbp(40, 1920, 1088, "Quendal"), 4u);
    // 8100 / 8160 rounds down to 0, but the result is raised to 1. A level missing from the table,
    // such as 14, also gives 1, whereas an empty picture gives 0.
    EXPECT_EQ(svg::get_h264_max_dbp(30, 1920, 1088, ""), 1u);
    EXPECT_EQ(svg::get_h264_max_dbp(14, 320, 240, ""), 1u);
    EXPECT_EQ(svg::get_h264_max_dbp(40, 0, 240, ""), 0u);
    // One macroblock would allow a huge number of frames; the result is capped at 16.
    EXPECT_EQ(svg::get_h264_max_dbp(62, 16, 16, ""), 16u);
    EXPECT_EQ(svg::get_h264_max_fs(9), 99u);
    EXPECT_EQ(svg::get_h264_max_fs(14), 0u);
    EXPECT_EQ(svg::get_h264_max_mpbps(52), 2073600u);
    // The lookup returns a pointer that may be null, so it is asserted before the next line reads
    // through it.
    ASSERT_NE(svg::getH264LevelLimit(11), nullptr);
    EXPECT_EQ(svg::getH264LevelLimit(11)->MaxFS, 396u);
}

} // namespace
