// MPEG-1/2 video headers and parser, and the MPEG audio frame header and parser.
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/bitstream/MPEGAudioBitstreamParser.h"
#include "device/svglib/bitstream/tests/BitWriter.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using bitstreamtest::BitWriter;
using bitstreamtest::join;

struct Sequence {
    unsigned width = 720, height = 576, aspect = 3, rateCode = 3;
    bool extension = true;
    unsigned profile = 4, level = 8, progressive = 0, chroma = 1, rateN = 0, rateD = 0, lowDelay = 0;
    std::vector<uint8_t> bytes() const
    {
        BitWriter w;
        w.bits(12, width & 0xFFF).bits(12, height & 0xFFF).bits(4, aspect).bits(4, rateCode).bits(18, 20000);
        w.flag(true).bits(10, 100).flag(false).flag(false).flag(false);
        std::vector<uint8_t> out = w.unit(0xB3);
        if (extension) {
            BitWriter e;
            e.bits(4, 1).bits(8, (profile << 4) | level).flag(progressive).bits(2, chroma).bits(2, 0).bits(2, 0);
            e.bits(12, 0).flag(true).bits(8, 0).flag(lowDelay).bits(2, rateN).bits(5, rateD);
            out = join({out, e.unit(0xB5)});
        }
        return out;
    }
};

std::vector<uint8_t> gop(bool closed, bool broken = false)
{
    BitWriter w;
    w.bits(25, 0).flag(closed).flag(broken).align();
    return w.unit(0xB8);
}

std::vector<uint8_t> picture(unsigned type, unsigned structure = 3, bool topFirst = true, bool repeat = false,
                             bool progressiveFrame = false, std::vector<uint8_t> userData = {})
{
    BitWriter w;
    w.bits(10, 0).bits(3, type).bits(16, 0xFFFF);
    if (type == 2 || type == 3)
        w.flag(false).bits(3, 7);
    if (type == 3)
        w.flag(false).bits(3, 7);
    w.flag(false).align();
    BitWriter e;
    e.bits(4, 8).bits(4, 1).bits(4, 1).bits(4, 1).bits(4, 1).bits(2, 0).bits(2, structure).flag(topFirst);
    e.flag(true).flag(false).flag(false).flag(false).flag(false).flag(repeat).flag(false).flag(progressiveFrame);
    e.flag(false).align();
    std::vector<uint8_t> out = join({w.unit(0x00), e.unit(0xB5)});
    if (!userData.empty()) {
        BitWriter u;
        u.bytes(userData);
        out = join({out, u.unit(0xB2)});
    }
    BitWriter slice;
    slice.bits(5, 4).flag(false).bytes({0x12, 0x34});
    return join({out, slice.unit(0x01)});
}

std::vector<uint8_t> ga94(unsigned count, unsigned invalidEvery)
{
    std::vector<uint8_t> u = {'G', 'A', '9', '4', 3, static_cast<uint8_t>(0x40 | count), 0xFF};
    for (unsigned i = 0; i < count; ++i) {
        const bool valid = invalidEvery == 0 || (i + 1) % invalidEvery != 0;
        u.insert(u.end(), {static_cast<uint8_t>(0xF8 | (valid ? 4 : 0)), static_cast<uint8_t>(i), 0x80});
    }
    u.push_back(0xFF);
    return u;
}

struct Mpeg2Run {
    svg::MPEG2BitstreamParser parser{false};
    svg::ConstPacket last{nullptr, 0};
    bool ingest(const std::vector<uint8_t>& au, bool discontinuity = false)
    {
        bool changed = false, found = false;
        parser.ingest(au.data(), static_cast<unsigned>(au.size()), discontinuity, changed, found);
        if (found) {
            last = svg::ConstPacket(nullptr, 0);
            bool restart = false;
            parser.getPictureInfo(last, restart);
        }
        return found;
    }
};

TEST(MPEG2BitstreamParserTest, openGopPicturesAfterASeekAreMarkedUntilTheFirstP)
{
    Mpeg2Run r;
    ASSERT_TRUE(r.ingest(join({Sequence().bytes(), gop(false), picture(1)}), true));
    EXPECT_TRUE(r.last.key);
    EXPECT_EQ(r.last.poc, 0);
    const std::pair<unsigned, int> steps[] = {{3, svg::kPocSkip}, {3, svg::kPocSkip}, {2, 0}, {3, 0}};
    for (auto [type, poc] : steps) {
        ASSERT_TRUE(r.ingest(picture(type)));
        EXPECT_EQ(r.last.poc, poc) << type;
    }
    // A closed GOP clears the marking at once.
    Mpeg2Run c;
    c.ingest(join({Sequence().bytes(), gop(true), picture(1)}), true);
    c.ingest(picture(3));
    EXPECT_EQ(c.last.poc, 0);
    // P before any I after a discontinuity.
    Mpeg2Run p;
    p.ingest(join({Sequence().bytes(), picture(2)}), true);
    EXPECT_EQ(p.last.poc, svg::kPocSkip);
    EXPECT_FALSE(p.parser.isRandomAccessPoint());
}

TEST(MPEG2BitstreamParserTest, descriptionOfAnInterlacedPalStream)
{
    Mpeg2Run r;
    r.ingest(join({Sequence().bytes(), picture(1)}));
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(r.parser.getStreamInfo("", nullptr, true));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sarNum, 64);
    EXPECT_EQ(info->sarDen, 45);
    EXPECT_EQ(info->colorPrimaries, 6);
    EXPECT_EQ(info->transferCharacteristics, 6);
    EXPECT_EQ(info->matrixCoefficients, 5);
    EXPECT_EQ(info->interlaced, 1);
    EXPECT_EQ(info->fieldRate, 1);
    EXPECT_EQ(info->rateNum, 25u);
    EXPECT_EQ(info->reorderDepth, 1);
    EXPECT_EQ(info->refFrames, 2);
    EXPECT_EQ(r.parser.profile(), "Main");
    EXPECT_EQ(r.parser.level(), "Main");
}

TEST(MPEG2BitstreamParserTest, sequenceExtensionRatesAndRefusals)
{
    Sequence hd;
    hd.width = 1920;
    hd.height = 1080;
    hd.rateCode = 4;
    hd.rateN = 1;
    svg::mpeg2_sequence_header h;
    const std::vector<uint8_t> bytes = hd.bytes();
    ASSERT_GT(svg::parse_mpeg2_sequence_header(bytes.data(), static_cast<unsigned>(bytes.size()), h), 0u);
    EXPECT_EQ(h.frameRateNum, 60000u);
    EXPECT_EQ(h.frameRateDen, 1001u);
    EXPECT_EQ(h.intra_quantiser_matrix[1], 16);
    // The default matrix in zig-zag order, as a loaded one: (1, 0) before (0, 2).
    EXPECT_EQ(h.intra_quantiser_matrix[2], 16);
    EXPECT_EQ(h.intra_quantiser_matrix[3], 19);
    EXPECT_EQ(h.intra_quantiser_matrix[63], 83);
    Sequence chroma;
    chroma.chroma = 2;
    const std::vector<uint8_t> c = chroma.bytes();
    EXPECT_EQ(svg::parse_mpeg2_sequence_header(c.data(), static_cast<unsigned>(c.size()), h), 0u);
    Sequence mpeg1;
    mpeg1.extension = false;
    const std::vector<uint8_t> m = mpeg1.bytes();
    ASSERT_EQ(svg::parse_mpeg2_sequence_header(m.data(), static_cast<unsigned>(m.size()), h), m.size());
    EXPECT_EQ(h.version, 1u);
}

TEST(MPEG2BitstreamParserTest, pictureStructuresAndCaptions)
{
    struct Case {
        unsigned structure;
        bool topFirst, repeat, progressiveFrame;
        int picStruct;
        bool second;
    };
    const Case cases[] = {{3, true, false, false, 3, false}, {3, false, false, false, 4, false},
                          {3, true, true, true, 5, false},   {3, true, false, true, 0, false},
                          {1, true, false, false, 1, false}, {2, true, false, false, 2, true}};
    for (const Case& c : cases) {
        Mpeg2Run r;
        r.ingest(join({Sequence().bytes(), picture(1, c.structure, c.topFirst, c.repeat, c.progressiveFrame)}));
        EXPECT_EQ(r.last.picStruct, c.picStruct) << c.structure << c.topFirst << c.repeat;
        EXPECT_EQ(r.last.secondField, c.second);
    }
    Mpeg2Run r;
    r.ingest(join({Sequence().bytes(), picture(1, 3, true, false, false, ga94(20, 5))}));
    ASSERT_TRUE(r.last.captions);
    EXPECT_EQ(r.last.captions->data.size(), 16u * 3);
}

TEST(MPEG2BitstreamParserTest, slicesAreListedForTheHardwarePath)
{
    svg::MPEG2BitstreamParser parser(true);
    const std::vector<uint8_t> au = join({Sequence().bytes(), picture(1)});
    bool changed = false, found = false;
    EXPECT_EQ(parser.ingest(au.data(), static_cast<unsigned>(au.size()), false, changed, found), au.size());
    ASSERT_EQ(parser.m_sliceCount, 1u);
    EXPECT_EQ(parser.m_slices[0].quantiser_scale_code, 4u);
    EXPECT_EQ(parser.m_slices[0].mb_bit_offset, 32u + 6);
    EXPECT_EQ(parser.m_slices[0].offset + parser.m_slices[0].size, au.size());
    EXPECT_EQ(parser.m_slices.size(), 36u);
    // A new sequence with fewer rows: the old picture's count does not outlive its array.
    Sequence small;
    small.height = 32;
    const std::vector<uint8_t> header = small.bytes();
    changed = found = false;
    parser.ingest(header.data(), static_cast<unsigned>(header.size()), false, changed, found);
    EXPECT_EQ(parser.m_slices.size(), 2u);
    EXPECT_LE(parser.m_sliceCount, parser.m_slices.size());
}

TEST(MPEGAudioTest, frameLengthsAndSampleCounts)
{
    struct Case {
        std::array<uint8_t, 4> header;
        unsigned length, samples, rate, channels;
    };
    const Case cases[] = {
        {{0xFF, 0xFB, 0x92, 0x00}, 418, 1152, 44100, 2}, // MPEG-1 layer 3, 128 kbit/s, padding
        {{0xFF, 0xF3, 0x80, 0xC0}, 208, 576, 22050, 1},  // MPEG-2 layer 3, 64 kbit/s
        {{0xFF, 0xFD, 0xC4, 0x00}, 768, 1152, 48000, 2}, // MPEG-1 layer 2, 256 kbit/s
    };
    for (const Case& c : cases) {
        svg::mpeg_audio_frame_header h;
        ASSERT_EQ(svg::parse_mpeg_audio_frame_header(c.header.data(), 4, h), 4u);
        EXPECT_EQ(h.frame_length, c.length);
        EXPECT_EQ(h.samples_per_frame, c.samples);
        EXPECT_EQ(h.sample_rate, c.rate);
        EXPECT_EQ(h.channels, c.channels);
    }
    svg::mpeg_audio_frame_header h;
    for (std::array<uint8_t, 4> bad : {std::array<uint8_t, 4>{0xFF, 0xF9, 0x90, 0}, {0xFF, 0xFB, 0x0C, 0},
                                       {0xFF, 0xFB, 0xF0, 0}, {0xFF, 0xFB, 0x00, 0}, {0xFE, 0xFB, 0x90, 0}})
        EXPECT_EQ(svg::parse_mpeg_audio_frame_header(bad.data(), 4, h), 0u);
}

TEST(MPEGAudioTest, durationsAddUpToTheSampleTimeExactly)
{
    svg::MPEGAudioBitstreamParser parser;
    const uint8_t frame[] = {0xFF, 0xFB, 0x90, 0x00};
    int64_t total = 0;
    for (int i = 0; i < 49; ++i) {
        bool changed = false, found = false;
        ASSERT_EQ(parser.ingest(frame, sizeof frame, false, changed, found), 4u);
        svg::ConstPacket p(nullptr, 0);
        bool restart = false;
        parser.getPictureInfo(p, restart);
        total += p.duration.count();
    }
    EXPECT_EQ(total, 1280000000);
    auto info = std::dynamic_pointer_cast<svg::AudioStreamInfo>(parser.getStreamInfo("", nullptr, true));
    EXPECT_EQ(info->sampleRate, 44100u);
    EXPECT_EQ(info->channels, 2u);
    EXPECT_EQ(info->bitRate, 128000u);
    EXPECT_EQ(info->channelMask, 3u);
}

} // namespace

TEST(MPEG2BitstreamParserTest, theLastListedSliceRunsToTheNextStartCodeOrTheEnd)
{
    // Two macroblock rows: as many slices as the table holds, then one more than it holds.
    Sequence small;
    small.height = 32;
    auto slice = [](uint8_t code, std::vector<uint8_t> payload) {
        BitWriter w;
        w.bits(5, 4).flag(false).bytes(payload);
        return w.unit(code);
    };
    const std::vector<uint8_t> second = slice(0x02, {0x56, 0x78, 0x9A, 0xBC, 0xDE});
    const std::vector<uint8_t> extra = slice(0x02, {0x11, 0x22});
    for (bool withExtra : {false, true}) {
        SCOPED_TRACE(withExtra ? "a slice past the table" : "one slice a row");
        svg::MPEG2BitstreamParser parser(true);
        const std::vector<uint8_t> head = join({small.bytes(), picture(1)});
        const std::vector<uint8_t> au = withExtra ? join({head, second, extra}) : join({head, second});
        bool changed = false, found = false;
        parser.ingest(au.data(), static_cast<unsigned>(au.size()), false, changed, found);
        ASSERT_EQ(parser.m_slices.size(), 2u);
        ASSERT_EQ(parser.m_sliceCount, 2u);
        EXPECT_EQ(parser.m_slices[1].offset, head.size());
        EXPECT_EQ(parser.m_slices[1].size, second.size());
        EXPECT_EQ(parser.m_slices[0].offset + parser.m_slices[0].size, parser.m_slices[1].offset);
    }
}
