/*
 * Feeds recorded streams and small hand-made byte strings to the codec slicers and checks the
 * access units that come out. A recorded stream gets a tail that starts one more unit, because
 * many of the slicers cut a unit only when they see the next one begin; it is then pushed in
 * pieces and compared with the .count and .keys files beside it. The H.264 NAL tests split a
 * stream into NAL units themselves and push these one at a time, which lets one slicer serve as
 * the reference for another. The hand-made strings show the exact cut positions where a recorded
 * stream gives only a count.
 */
#include "device/svglib/streaming/SlicerCodecs.h"

#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/streaming/tests/SlicerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

using svg::MMSource2;
using slicertest::feedRandom;
using slicertest::pullAll;
using slicertest::readCount;
using slicertest::readFile;
using slicertest::Unit;

namespace {

// Directory of the recorded streams. It is a std::string rather than a literal so that the +
// expressions below can join it with the const char* file names.
const std::string kStreams = QOV_SLICER_STREAMS;

// Stream info at 25 frames per second. Durations are in nanoseconds, so 40,000,000 is the 40 ms
// that one frame lasts; rate and duration must be changed together.
std::shared_ptr<svg::StreamInfo> videoInfo(QOVCodecType codec)
{
    auto v = std::make_shared<svg::VideoStreamInfo>(codec);
    v->rateNum = 25;
    v->rateDen = 1;
    v->frameDuration = svg::ticks(40000000);
    return v;
}

std::shared_ptr<svg::StreamInfo> audioInfo(QOVCodecType codec)
{
    return std::make_shared<svg::AudioStreamInfo>(codec);
}

using MakeSlicer = std::function<std::unique_ptr<MMSource2::Slicer>()>;

// One stream, the slicer to cut it with and the bytes that end it. The slicer is held as a
// factory, not as an object, so each test run starts with a slicer that has no pending bytes or
// scan state.
struct StreamCase {
    const char* name;
    const char* file;
    MakeSlicer make;
    std::vector<uint8_t> tail; // completes the last unit (the next unit's start); empty: "the first bytes"
    // Takes precedence over tail. With 0 here and an empty tail nothing is appended, as in the
    // AC-3, MP3 and DTS cases, whose last frame must come out without a following one.
    uint32_t tailFromStream;   // when non-zero: the stream's first bytes as the tail
    uint32_t maxPiece;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of StreamCase. Without it a failure message would dump the raw bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Returns a factory that calls info(codec) only when it is run, so every slicer gets a StreamInfo
// of its own and no case can see what another one wrote into it. The function pointer and the
// codec are captured by value because the factory outlives this call.
template <typename T> MakeSlicer make(std::shared_ptr<svg::StreamInfo> (*info)(QOVCodecType), QOVCodecType codec)
{
    return [info, codec] { return std::make_unique<T>(0, info(codec)); };
}

// A delimiter and the next start code (the scanner sees a code once a byte follows it).
const std::vector<uint8_t> kH264Tail = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x09};

class SlicerStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Cut in random pieces, each stream gives as many access units as ffprobe counts packets.
TEST_P(SlicerStreamTest, cutsAsManyUnitsAsFFprobeCounts)
{
    const StreamCase& c = GetParam();
    std::vector<uint8_t> data = readFile(kStreams + "/" + c.file);
    // Has to stop the test here: with no data, the copy of the first tailFromStream bytes below
    // would reach past the end of the vector.
    ASSERT_FALSE(data.empty()) << c.file;
    const int expected = readCount(kStreams + "/" + c.file + ".count");
    ASSERT_GT(expected, 0);
    if (c.tailFromStream)
        data.insert(data.end(), data.begin(), data.begin() + c.tailFromStream);
    else
        data.insert(data.end(), c.tail.begin(), c.tail.end());

    auto slicer = c.make();
    slicertest::PlatformSource source;
    bool result = false;
    slicer->init(&source, result);
    const std::vector<Unit> units = feedRandom(*slicer, data, c.maxPiece);
    EXPECT_EQ(int(units.size()), expected);
    // An assertion rather than an expectation, since units[0] is read next.
    ASSERT_FALSE(units.empty());
    EXPECT_TRUE(units[0].key);
    // The first video unit must carry the stream's header information; audio slicers are exempt
    // from this check.
    EXPECT_TRUE(units[0].hasInfo || slicer->streamInfo()->type == STREAM_TYPE_AUDIO);
    size_t total = 0;
    for (const auto& u : units)
        total += u.bytes.size();
    // data includes the tail by now, and bytes of an uncompleted unit stay in the slicer, so the
    // sum may fall short of data.size() but never exceed it. The bound below allows for that
    // remainder: of 1,000 bytes, at least 901 have to come back.
    EXPECT_LE(total, data.size());
    EXPECT_GT(total, data.size() * 9 / 10); // nothing of substance lost between units
    // Video: only the random-access pictures are key frames (B and P pictures are not).
    std::ifstream keysFile(kStreams + "/" + c.file + ".keys");
    std::string expectedKeys;
    // The .keys file is optional: if it can't be read, this check is skipped. It holds one line
    // with a character per unit, so a key frame followed by two others reads K__.
    if (std::getline(keysFile, expectedKeys)) {
        std::string keys;
        for (const auto& u : units)
            keys += u.key ? 'K' : '_';
        EXPECT_EQ(keys, expectedKeys);
    }
}

// Limits of 3 to 9 bytes spread start codes and frame headers over several pushes, so a slicer
// passes only if it carries its scan state from one push to the next. Limits of 300 and more let a
// push hold whole headers and the end of one unit with the start of another. The MPEG tails are
// just the start code that opens the next unit. The names become test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FFmpeg, SlicerStreamTest,
    ::testing::Values(
        StreamCase{"h264", "video.h264", make<MMSource2::H264Slicer>(videoInfo, QOV_CODEC_H264), kH264Tail, 0, 4000},
        StreamCase{"h264Bytewise", "video.h264", make<MMSource2::H264Slicer>(videoInfo, QOV_CODEC_H264), kH264Tail, 0,
                   5},
        StreamCase{"h264Delimiters", "aud.h264", make<MMSource2::H264Slicer>(videoInfo, QOV_CODEC_H264), kH264Tail, 0,
                   4000},
        StreamCase{"mpeg2", "video.m2v", make<MMSource2::MPEG2Slicer>(videoInfo, QOV_CODEC_MPEG2), {0, 0, 1, 0xB3}, 0,
                   4000},
        StreamCase{"mpeg2Bytewise", "video.m2v", make<MMSource2::MPEG2Slicer>(videoInfo, QOV_CODEC_MPEG2),
                   {0, 0, 1, 0xB3}, 0, 5},
        StreamCase{"mpeg4", "video.m4v", make<MMSource2::MPEG4Slicer>(videoInfo, QOV_CODEC_MPEG4), {0, 0, 1, 0xB6}, 0,
                   4000},
        StreamCase{"ac3", "audio.ac3", make<MMSource2::AC3Slicer>(audioInfo, QOV_CODEC_AC3), {}, 0, 700},
        StreamCase{"ac3SmallPieces", "audio.ac3", make<MMSource2::AC3Slicer>(audioInfo, QOV_CODEC_AC3), {}, 0, 7},
        StreamCase{"adts", "audio.adts", make<MMSource2::ADTSSlicer>(audioInfo, QOV_CODEC_AAC), {}, 10, 300},
        StreamCase{"latm", "audio.latm", make<MMSource2::LATMSlicer>(audioInfo, QOV_CODEC_AAC_LATM), {}, 3, 300},
        StreamCase{"mp3", "audio.mp3", make<MMSource2::MPEGAudioSlicer>(audioInfo, QOV_CODEC_MP3), {}, 0, 300},
        StreamCase{"dts", "audio.dts", make<MMSource2::DTSSlicer>(audioInfo, QOV_CODEC_DTS), {}, 0, 3000},
        StreamCase{"dtsSmallPieces", "audio.dts", make<MMSource2::DTSSlicer>(audioInfo, QOV_CODEC_DTS), {}, 0, 9},
        StreamCase{"mp3SmallPieces", "audio.mp3", make<MMSource2::MPEGAudioSlicer>(audioInfo, QOV_CODEC_MP3), {}, 0,
                   3},
        StreamCase{"adtsSmallPieces", "audio.adts", make<MMSource2::ADTSSlicer>(audioInfo, QOV_CODEC_AAC), {}, 10, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The NAL units of an Annex B stream, without their start codes.
std::vector<std::vector<uint8_t>> splitNALs(const std::vector<uint8_t>& d)
{
    // Offsets of the first byte after each 00 00 01. Bytes before the first start code belong to
    // no unit and are left out.
    std::vector<size_t> starts;
    // Written as i + 3 <= size because size() - 3 would wrap around for an input shorter than
    // three bytes.
    for (size_t i = 0; i + 3 <= d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            starts.push_back(i + 3);
            // With the loop's own ++i this steps over the whole start code.
            i += 2;
        }
    std::vector<std::vector<uint8_t>> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next 00 00 01 begins, three bytes before the next start; the last
        // unit runs to the end of the data. For kH264Tail the starts are 4 and 10, so the first
        // unit ends at 7, and the loop below trims the zero at 6, which leaves 09 F0.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : d.size();
        // A NAL unit can't end in a zero byte, so trimming all trailing zeros takes no payload.
        // The first condition stops the loop at the start of an empty unit.
        while (end > starts[k] && d[end - 1] == 0)
            --end; // the leading zero of a 4-byte start code
        nals.emplace_back(d.begin() + long(starts[k]), d.begin() + long(end));
    }
    return nals;
}

// Pushes one NAL unit at a time and pulls after each push, collecting the units in order. withCode
// puts a 4-byte start code in front for a slicer that scans for them; without it the push boundary
// itself marks the NAL unit.
std::vector<Unit> feedNALs(MMSource2::Slicer& slicer, const std::vector<std::vector<uint8_t>>& nals, bool withCode)
{
    std::vector<Unit> out;
    static const uint8_t code[4] = {0, 0, 0, 1};
    for (const auto& n : nals) {
        if (withCode) {
            std::vector<uint8_t> b(code, code + 4);
            b.insert(b.end(), n.begin(), n.end());
            slicer.push(b.data(), uint32_t(b.size()));
        } else {
            slicer.push(n.data(), uint32_t(n.size()));
        }
        pullAll(slicer, out);
    }
    return out;
}

TEST(H264NALSlicerTest, cutsNALUnitsWhereTheAnnexBSlicerCutsThem)
{
    const auto nals = splitNALs(readFile(kStreams + "/video.h264"));
    // Guards against a missing or truncated stream, with which both slicers could agree on nothing
    // and still pass.
    ASSERT_GT(nals.size(), 25u);
    auto tail = nals;
    tail.push_back({0x09, 0xF0}); // a delimiter, then the start of one more to complete it
    tail.push_back({0x09});
    slicertest::PlatformSource source;
    bool result = false;
    MMSource2::H264Slicer annexB(0, videoInfo(QOV_CODEC_H264));
    annexB.init(&source, result);
    MMSource2::H264NALSlicer nal(0, videoInfo(QOV_CODEC_H264));
    nal.init(&source, result);
    const auto a = feedNALs(annexB, tail, true);
    const auto b = feedNALs(nal, tail, false);
    EXPECT_EQ(int(a.size()), readCount(kStreams + "/video.h264.count"));
    // Has to hold before the loop, which indexes both lists with one counter.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].bytes, b[i].bytes) << "unit " << i;
        // Protects the begin() + 4 below. The NAL slicer was fed no start codes, so the four bytes
        // compared there are ones it wrote itself.
        ASSERT_GE(b[i].bytes.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(b[i].bytes.begin(), b[i].bytes.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    }
}

TEST(H264NALSlicerTest, nullSlicerHandsOutOneUnitPerNAL)
{
    const auto nals = splitNALs(readFile(kStreams + "/video.h264"));
    MMSource2::H264NALNullSlicer slicer(0, videoInfo(QOV_CODEC_H264));
    bool result = false;
    slicer.init(nullptr, result);
    // No tail is needed here, unlike in the test above: every push is a complete unit, so the last
    // one comes out without a successor.
    const auto units = feedNALs(slicer, nals, false);
    ASSERT_EQ(units.size(), nals.size());
    for (size_t i = 0; i < nals.size(); ++i) {
        // The slicer puts four bytes in front of each NAL unit, so 10 bytes pushed give 14. The
        // size has to match before std::equal reads the unit, as that call checks only the length
        // of the first range.
        ASSERT_EQ(units[i].bytes.size(), nals[i].size() + 4);
        EXPECT_TRUE(std::equal(nals[i].begin(), nals[i].end(), units[i].bytes.begin() + 4));
    }
}

// From the middle of a stream, units before the next IDR picture are dropped.
TEST(H264SlicerTest, waitsForARandomAccessPointAfterADiscontinuity)
{
    const std::vector<uint8_t> data = readFile(kStreams + "/video.h264");
    slicertest::PlatformSource source;
    bool result = false;
    MMSource2::H264Slicer whole(0, videoInfo(QOV_CODEC_H264));
    whole.init(&source, result);
    std::vector<uint8_t> all = data;
    all.insert(all.end(), kH264Tail.begin(), kH264Tail.end());
    const auto units = feedRandom(whole, all);
    ASSERT_EQ(units.size(), 25u);

    // The same slicer again after a discontinuity, fed from the third unit on (-g 10: the
    // next IDR picture is the eleventh unit).
    whole.signalDiscontinuity();
    // Joined from the cut units and not copied from data, so that it starts exactly on a unit
    // boundary.
    std::vector<uint8_t> rest;
    for (size_t i = 2; i < units.size(); ++i)
        rest.insert(rest.end(), units[i].bytes.begin(), units[i].bytes.end());
    rest.insert(rest.end(), kH264Tail.begin(), kH264Tail.end());
    const auto after = feedRandom(whole, rest, 3000, 11);
    // The rest holds units 2 to 24. Units 2 to 9 come before the IDR picture at index 10 and are
    // dropped, which leaves 25 - 10 = 15.
    ASSERT_EQ(after.size(), 15u);
    EXPECT_TRUE(after[0].key);
    EXPECT_EQ(after[0].bytes, units[10].bytes);
}

TEST(SlicerCodecsTest, startCodeFamilyDropsBytesBeforeTheFirstBoundary)
{
    // Garbage, then two MPEG-2 pictures behind a sequence header, then the next header.
    const std::vector<uint8_t> stream = {0xAA, 0xBB, 0, 0, 1, 0xB3, 1, 2, 0, 0, 1, 0x00, 3,
                                         0,    0,    1, 0x00, 4, 0, 0, 1, 0xB3};
    MMSource2::MPEG2Slicer slicer(0, videoInfo(QOV_CODEC_MPEG2));
    bool result = false;
    slicer.init(nullptr, result);
    const auto units = feedRandom(slicer, stream, 3);
    // The sequence header joins the picture after it, so the first unit has 11 bytes and the
    // second 5. The closing header only completes the second picture and stays pending.
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].bytes, (std::vector<uint8_t>{0, 0, 1, 0xB3, 1, 2, 0, 0, 1, 0x00, 3}));
    EXPECT_EQ(units[1].bytes, (std::vector<uint8_t>{0, 0, 1, 0x00, 4}));
}

// VC-1 advanced profile by hand (Debian has no VC-1 encoder): sequence header, entry point and
// a frame make the first unit; a frame followed by a field makes two.
TEST(SlicerCodecsTest, vc1CutsAtFramesAndFields)
{
    const std::vector<uint8_t> stream = {0, 0, 1, 0x0F, 0x11, 0, 0, 1, 0x0E, 0x22, 0, 0, 1, 0x0D, 0x33,
                                         0, 0, 1, 0x0D, 0x44, 0, 0, 1, 0x0D, 0x55, 0, 0, 1, 0x0C, 0x66,
                                         0, 0, 1, 0x0D};
    MMSource2::VC1Slicer slicer(0, videoInfo(QOV_CODEC_VC1));
    bool result = false;
    slicer.init(nullptr, result);
    const auto units = feedRandom(slicer, stream, 4);
    ASSERT_EQ(units.size(), 4u);
    // Three elements of five bytes each: sequence header, entry point and the frame with payload
    // 0x33. Each later frame or field code opens a unit of its own, and the last code in the
    // stream only completes the field.
    EXPECT_EQ(units[0].bytes.size(), 15u);
    EXPECT_EQ(units[1].bytes, (std::vector<uint8_t>{0, 0, 1, 0x0D, 0x44}));
    EXPECT_EQ(units[2].bytes, (std::vector<uint8_t>{0, 0, 1, 0x0D, 0x55}));
    EXPECT_EQ(units[3].bytes, (std::vector<uint8_t>{0, 0, 1, 0x0C, 0x66}));
    EXPECT_STREQ(slicer.headerName(), "VC1 sequence layer");
}

TEST(SlicerCodecsTest, latmNeedsTheNextSyncToCut)
{
    // Two LOAS frames of 5 bytes (length field 2): the second is cut only once a third sync arrives.
    const std::vector<uint8_t> frames = {0x56, 0xE0, 0x02, 0xA1, 0xA2, 0x56, 0xE0, 0x02, 0xB1, 0xB2};
    MMSource2::LATMSlicer slicer(0, audioInfo(QOV_CODEC_AAC_LATM));
    bool result = false;
    slicer.init(nullptr, result);
    auto units = feedRandom(slicer, frames, 2);
    // All ten bytes are in, and the length field already tells where the second frame ends (3
    // header bytes + 2), yet it is held back until a sync word confirms that end.
    ASSERT_EQ(units.size(), 1u);
    const uint8_t sync[2] = {0x56, 0xE0};
    slicer.push(sync, 2);
    // Appends to the units already collected, so the new one is at index 1.
    pullAll(slicer, units);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].bytes, (std::vector<uint8_t>{0x56, 0xE0, 0x02, 0xB1, 0xB2}));
}

// The slicers are temporaries that see neither init nor data, so headerName has to work straight
// after construction. The codec is unknown on purpose: the name must follow from the slicer class,
// not from the stream info.
TEST(SlicerCodecsTest, headerNames)
{
    auto v = videoInfo(QOV_CODEC_UNKNOWN);
    auto a = audioInfo(QOV_CODEC_UNKNOWN);
    EXPECT_STREQ(MMSource2::MPEG2Slicer(0, v).headerName(), "MPEG2 sequence header");
    EXPECT_STREQ(MMSource2::MPEG4Slicer(0, v).headerName(), "MPEG4 video object layer");
    EXPECT_STREQ(MMSource2::H264Slicer(0, v).headerName(), "H.264 sequence parameter set");
    EXPECT_STREQ(MMSource2::H264NALSlicer(0, v).headerName(), "H.264 sequence parameter set");
    EXPECT_STREQ(MMSource2::MPEGAudioSlicer(0, a).headerName(), "MPEG audio frame");
    EXPECT_STREQ(MMSource2::ADTSSlicer(0, a).headerName(), "ADTS frame");
    EXPECT_STREQ(MMSource2::LATMSlicer(0, a).headerName(), "LATM frame");
    EXPECT_STREQ(MMSource2::AC3Slicer(0, a).headerName(), "AC3 frame");
    EXPECT_STREQ(MMSource2::DTSSlicer(0, a).headerName(), "DTS frame");
    EXPECT_STREQ(MMSource2::NullSlicer(0, v, 0).headerName(), "Unnamed Header");
    EXPECT_STREQ(MMSource2::FrameSlicer(0, v, 0).headerName(), "Unnamed Header");
    EXPECT_STREQ(MMSource2::H264NALNullSlicer(0, v).headerName(), "Unnamed Header");
}

} // namespace
