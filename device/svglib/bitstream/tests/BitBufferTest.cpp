// The bit readers (end of data, escaped bytes, Exp-Golomb, rbsp end) and start-code scanners.
#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/bitstream/tests/BitWriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bitstreamtest::BitWriter;

TEST(BitBufferTest, readsPastTheEndKeepOnlyTheBitsThatExist)
{
    const uint8_t one[] = {0xA5};
    svg::MPEGBitBuffer bb(one, 1);
    bb.pos = 4;
    // Of 0xA5 just the low nibble 0101 is left, and the result is 0x5, not 0x50: missing bits are
    // not padded with zeros below the real ones.
    EXPECT_EQ(bb.readBits(8), 0x5u);
    // The position moves by the whole request, 4 + 8 = 12, although the data ends at bit 8; that
    // excess is what overrun() reports on.
    EXPECT_EQ(bb.pos, 12);
    EXPECT_TRUE(bb.overrun());
    EXPECT_EQ(bb.readBits(8), 0u); // first byte beyond the data

    svg::MPEGBitBuffer two(one, 1);
    EXPECT_EQ(two.readBits(16), 0xA5u); // a 16-bit read with one byte left gives that byte
    const uint8_t three[] = {0x12, 0x34, 0x56};
    svg::MPEGBitBuffer split(three, 3);
    // More than 24 bits: 16, then the rest, joined; the rest keeps only its existing bits.
    EXPECT_EQ(split.readBits(32), (0x1234u << 16) | 0x56u);
    // The position counts 32 requested bits even though three bytes hold 24.
    EXPECT_EQ(split.pos, 32);
}

TEST(BitBufferTest, escapedBytesAreSkippedAndCounted)
{
    const uint8_t nal[] = {0x00, 0x00, 0x03, 0x01};
    svg::H264BitBuffer bb(nal, sizeof nal);
    // The payload without the 03 is 00 00 01, so 24 bits give 1.
    EXPECT_EQ(bb.readBits(24), 1u);
    EXPECT_EQ(bb.epb, 1);
    // The position is in raw bits: 24 bits read plus the 8 of the skipped 03.
    EXPECT_EQ(bb.pos, 32);
    // Not among the first two bytes, and only after two zeros.
    const uint8_t early[] = {0x03, 0x00, 0x00, 0x03, 0x03, 0x07};
    svg::H264BitBuffer e(early, sizeof early);
    EXPECT_EQ(e.readBits(8), 3u);
    EXPECT_EQ(e.readBits(16), 0u);
    EXPECT_EQ(e.readBits(8), 3u); // the first 03 after 00 00 is skipped, the second is data
    EXPECT_EQ(e.epb, 1);
    EXPECT_EQ(e.readBits(8), 7u);
}

TEST(BitBufferTest, expGolombCodesRoundTripAndStopAtTheEnd)
{
    // 0xFFFFFFFE is the largest value whose code, v + 1, still fits 32 bits: it is written as 31
    // zeros followed by 32 ones.
    const std::vector<uint32_t> values = {0, 1, 2, 3, 7, 8, 255, 65535, 1u << 24, 0xFFFFFFFEu};
    // Signed values alternate on the unsigned scale: 1, -1, 2, -2 become 1, 2, 3, 4. The last two
    // entries land on 0xFFFFFFFD and 0xFFFFFFFE, the top of the range above.
    const std::vector<int32_t> signs = {0, 1, -1, 2, -2, 1000, -1000, 0x7FFFFFFF, -0x7FFFFFFF};
    BitWriter w;
    for (uint32_t v : values)
        w.ue(v);
    for (int32_t v : signs)
        w.se(v);
    w.trailing();
    // The long codes hold runs of whole zero bytes, so escaping really inserts 03 bytes here and
    // the reader has to drop them in the middle of a code.
    const std::vector<uint8_t> bytes = w.escaped();
    svg::H264BitBuffer bb(bytes.data(), bytes.size());
    for (uint32_t v : values)
        EXPECT_EQ(bb.readUE(), v);
    for (int32_t v : signs)
        EXPECT_EQ(bb.readSE(), v);
    // The position now stands on the stop bit, so this also fails if some code consumed one bit
    // too many or too few.
    EXPECT_FALSE(bb.more_rbsp_data());
    const uint8_t zeros[] = {0, 0};
    svg::H264BitBuffer z(zeros, 2);
    EXPECT_EQ(z.readUE(), 0u); // ran past the end while counting zeros
}

TEST(BitBufferTest, moreRbspDataFindsTheStopBitBeforeTheNextStartCode)
{
    // The search for the last one bit has to end at the 00 00 01; carried on into the 09, it would
    // find a later one bit and report data at position 8.
    const uint8_t nal[] = {0xAA, 0x80, 0x00, 0x00, 0x01, 0x09};
    svg::H264BitBuffer bb(nal, sizeof nal);
    // 0xAA ends in a zero bit, yet position 7 still counts as data because the stop bit lies ahead
    // of it.
    for (int pos = 0; pos < 8; ++pos) {
        bb.pos = pos;
        EXPECT_TRUE(bb.more_rbsp_data()) << pos;
    }
    bb.pos = 8; // at the stop bit
    EXPECT_FALSE(bb.more_rbsp_data());
    const uint8_t tail[] = {0xAA, 0x80, 0x00, 0x00, 0x01}; // the prefix ends the data
    svg::H264BitBuffer t(tail, sizeof tail);
    t.pos = 7;
    EXPECT_TRUE(t.more_rbsp_data());
    t.pos = 8;
    EXPECT_FALSE(t.more_rbsp_data());
}

TEST(BitBufferTest, startCodeSearchesOfThePlainReader)
{
    const uint8_t last[] = {0x11, 0x22, 0x00, 0x00, 0x01};
    svg::MPEGBitBuffer a(last, sizeof last);
    // A prefix with no code byte behind it is not a start code, so the search runs to the end, 5 *
    // 8 = 40.
    EXPECT_FALSE(a.skipToStartCode());
    EXPECT_EQ(a.pos, 40);
    const uint8_t stuffed[] = {0x00, 0x00, 0x00, 0x01, 0xB3};
    svg::MPEGBitBuffer b(stuffed, sizeof stuffed);
    EXPECT_TRUE(b.nextStartCode());
    // The stuffing zero is passed, and the reader stops in front of the 00 00 01, not behind it.
    EXPECT_EQ(b.pos, 8);
    const uint8_t other[] = {0x12, 0x00, 0x00, 0x01};
    svg::MPEGBitBuffer c(other, sizeof other);
    // Unlike skipToStartCode, this call passes over zero bytes but not over 0x12, and on failure
    // the position stays where it was.
    EXPECT_FALSE(c.nextStartCode());
    EXPECT_EQ(c.pos, 0);
    const uint8_t mid[] = {0x12, 0x34, 0x00, 0x00, 0x01, 0x00, 0x55};
    svg::MPEGBitBuffer d(mid, sizeof mid);
    d.pos = 3; // aligned first
    EXPECT_TRUE(d.skipToStartCode());
    EXPECT_EQ(d.pos, 16);
}

TEST(BitBufferTest, scannersAcceptTheirPictureStartCodes)
{
    struct Case {
        const char* name;
        int (*scan)(const uint8_t*, unsigned);
        std::vector<uint8_t> bytes;
        int expected;
    };
    // The expected value is the byte offset of the accepted code, or -1. For H.264 the extra zero
    // of a four-byte code belongs to it, hence 5 and not 6; in the MPEG-4 user data case the zero
    // at offset 4 is left out and the prefix starts at 5.
    const Case cases[] = {
        {"h264 four-byte code after a three-byte one", svg::scan_for_h264_pic_start,
         {0x00, 0x00, 0x01, 0x09, 0x10, 0x00, 0x00, 0x00, 0x01, 0x67, 0x42}, 5},
        {"h264 none", svg::scan_for_h264_pic_start, {0x00, 0x00, 0x01, 0x09, 0x10}, -1},
        {"mpeg4 user data only", svg::scan_for_mpeg4_pic_start, {0x00, 0x00, 0x01, 0xB2, 0x00}, -1},
        {"mpeg4 VOP after user data", svg::scan_for_mpeg4_pic_start,
         {0x00, 0x00, 0x01, 0xB2, 0x00, 0x00, 0x00, 0x01, 0xB6, 0x00}, 5},
        {"mpeg4 object layer", svg::scan_for_mpeg4_pic_start, {0x00, 0x00, 0x01, 0x25, 0x00}, 0},
        {"mpeg2 skips slices", svg::scan_for_mpeg2_pic_start,
         {0x00, 0x00, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x01, 0xB8, 0x00}, 5},
        {"mpeg2 code value as the last byte", svg::scan_for_mpeg2_pic_start, {0x00, 0x00, 0x01, 0x00}, 0},
        {"mpeg2 prefix without its value", svg::scan_for_mpeg2_pic_start, {0x12, 0x00, 0x00, 0x01}, -1},
        {"vc1 frame", svg::scan_for_vc1_pic_start, {0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x0D, 0x00}, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.scan(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.expected) << c.name;
}

TEST(BitBufferTest, numBitsCountsTheWidthOfAValue)
{
    // Zero has no width, 256 needs a ninth bit where 255 needs eight, and the last two entries
    // cover a set top bit.
    const std::pair<unsigned, unsigned> cases[] = {{0, 0}, {1, 1}, {255, 8}, {256, 9}, {0x7FFFFFFF, 31},
                                                   {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
    for (auto [v, n] : cases)
        EXPECT_EQ(svg::num_bits(v), n) << v;
}

} // namespace
