// Codec private data normalisation and the packet-side NAL rewriting.
#include "device/svglib/media/ExtraData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian, as the avcC and hvcC records store their counts and lengths: 25 becomes 0x00 0x19.
void append16(Bytes& b, size_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Builds the expected results: each unit behind a four-byte start code, in the given order.
Bytes startCoded(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

TEST(ExtraDataTest, avcCBecomesStartCodedParameterSets)
{
    Bytes sps(25, 0x42);
    sps[0] = 0x67;
    Bytes pps = {0x68, 0xce, 0x3c, 0x80};
    // The low two bits of 0xff hold the NAL length size minus one (3, so 4 bytes), and the low
    // five bits of 0xe1 the number of sequence parameter sets (1).
    Bytes avcc = {1, 0x64, 0, 0x1f, 0xff, 0xe1};
    append16(avcc, sps.size());
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.push_back(1);
    append16(avcc, pps.size());
    avcc.insert(avcc.end(), pps.begin(), pps.end());
    // Starts at a value that is never a valid result, so the check shows that the function wrote
    // it.
    int size = -1;
    svg::fixH264ExtraData(avcc, size);
    EXPECT_EQ(size, 4);
    // 25 + 4 bytes of parameter sets plus two start codes of 4 bytes.
    EXPECT_EQ(avcc.size(), 37u);
    EXPECT_EQ(avcc, startCoded({sps, pps}));
}

TEST(ExtraDataTest, startCodedOrThreeByteRecordsStayAsTheyAre)
{
    Bytes annexB = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e};
    Bytes copy = annexB;
    int size = -1;
    svg::fixH264ExtraData(annexB, size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(annexB, copy);

    // The low bits of 0xfe are 2, which means three-byte lengths. Such a record is left alone and
    // reports size 0, the same as data that already has start codes.
    Bytes threeByte = {1, 0x64, 0, 0x1f, 0xfe, 0xe1, 0, 2, 0x67, 0x42};
    copy = threeByte;
    svg::fixH264ExtraData(threeByte, size);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(threeByte, copy);

    EXPECT_TRUE(svg::isStartCode(copy.data(), 0) == false);
    // Zeros alone are not a start code; the closing 1 is needed, after at least two zeros as the
    // next two cases show.
    const uint8_t zeros[] = {0, 0, 0, 0};
    EXPECT_FALSE(svg::isStartCode(zeros, 4));
    const uint8_t three[] = {0, 0, 1, 0x65};
    EXPECT_TRUE(svg::isStartCode(three, 4));
    const uint8_t one[] = {0, 1, 0x65};
    EXPECT_FALSE(svg::isStartCode(one, 3));
}

// The fixed part of an hvcC record is 23 bytes. The low two bits of byte 21 hold the length size
// minus one, so code 3 means 4 bytes and code 1 means 2; byte 22 counts the arrays that follow.
Bytes hvccHeader(uint8_t lengthCode, uint8_t arrays)
{
    Bytes b(23, 0);
    b[0] = 1;
    b[21] = static_cast<uint8_t>(0xfc | lengthCode);
    b[22] = arrays;
    return b;
}

// Each array holds a single unit here: type byte, 16-bit unit count of 1, 16-bit length, then the
// unit.
void appendArray(Bytes& b, uint8_t type, const Bytes& unit)
{
    b.push_back(type);
    append16(b, 1);
    append16(b, unit.size());
    b.insert(b.end(), unit.begin(), unit.end());
}

TEST(ExtraDataTest, hvcCKeepsOnlyParameterSets)
{
    Bytes vps = {0x40, 0x01, 0x0c}, sps = {0x42, 0x01, 0x01, 0x01}, pps = {0x44, 0x01, 0xc1}, sei = {0x4e, 0x01, 5};
    Bytes hvcc = hvccHeader(3, 4);
    appendArray(hvcc, 32, vps);
    appendArray(hvcc, 33, sps);
    appendArray(hvcc, 34, pps);
    // Type 39 is an SEI message, not a parameter set, so it must be missing from the result.
    appendArray(hvcc, 39, sei);
    int size = 0;
    svg::fixHEVCExtraData(hvcc, size);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(hvcc, startCoded({vps, sps, pps}));

    Bytes empty = hvccHeader(1, 0);
    // Seven zero bytes follow a header that announces no arrays. They must not reach the output,
    // which ends up empty while the length size is still reported.
    empty.resize(30, 0);
    size = 0;
    svg::fixHEVCExtraData(empty, size);
    EXPECT_EQ(size, 2);
    EXPECT_TRUE(empty.empty());
}

TEST(ExtraDataTest, av1CHeaderIsRemoved)
{
    // The first four bytes are the av1C header; 0x81 is its marker bit with version 1. Data that
    // starts directly with an OBU, as below, has no such byte and stays whole.
    Bytes av1c = {0x81, 0x00, 0x0c, 0x00, 0x0a, 0x0b, 0x00, 0x00};
    svg::fixAV1ExtraData(av1c);
    EXPECT_EQ(av1c, (Bytes{0x0a, 0x0b, 0x00, 0x00}));
    Bytes obus = {0x0a, 0x0b, 0x00, 0x00};
    svg::fixAV1ExtraData(obus);
    EXPECT_EQ(obus, (Bytes{0x0a, 0x0b, 0x00, 0x00}));
}

// Writes the length big-endian in prefix bytes: a unit of 4 bytes with prefix 4 gets 0 0 0 4.
void appendUnit(Bytes& b, const Bytes& unit, int prefix)
{
    for (int i = prefix - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(unit.size() >> (8 * i)));
    b.insert(b.end(), unit.begin(), unit.end());
}

TEST(ExtraDataTest, fourBytePrefixesBecomeStartCodesAndTheSecondDelimiterSplits)
{
    const Bytes aud = {0x09, 0xf0}, slice1 = {0x65, 1, 2, 3}, slice2 = {0x41, 4, 5};
    Bytes pkt;
    appendUnit(pkt, aud, 4);
    appendUnit(pkt, slice1, 4);
    // Offset of the second delimiter's prefix: (4 + 2) + (4 + 4) = 14.
    const uint32_t second = static_cast<uint32_t>(pkt.size());
    appendUnit(pkt, aud, 4);
    appendUnit(pkt, slice2, 4);
    appendUnit(pkt, aud, 4); // a third delimiter does not move the split
    // A four-byte prefix and a start code are equally long, so the packet is rewritten in place
    // and the offsets stay valid.
    uint32_t split = svg::replaceNALLengthPrefixes(pkt.data(), static_cast<uint32_t>(pkt.size()), QOV_CODEC_H264);
    EXPECT_EQ(split, second);
    EXPECT_EQ(pkt, startCoded({aud, slice1, aud, slice2, aud}));

    // HEVC delimiters are type 35 with at least two bytes.
    Bytes hevc;
    appendUnit(hevc, {0x46, 0x01, 0x10}, 4);
    appendUnit(hevc, {0x26, 0x01, 7}, 4);
    appendUnit(hevc, {0x46, 0x01, 0x50}, 4);
    // The type sits in bits 1 to 6 of the first byte: 0x46 >> 1 = 35. The second delimiter starts
    // after two units of 4 + 3 bytes, at 14.
    EXPECT_EQ(svg::replaceNALLengthPrefixes(hevc.data(), static_cast<uint32_t>(hevc.size()), QOV_CODEC_HEVC), 14u);
    // Other codecs never split.
    Bytes again;
    appendUnit(again, aud, 4);
    appendUnit(again, aud, 4);
    EXPECT_EQ(svg::replaceNALLengthPrefixes(again.data(), static_cast<uint32_t>(again.size()), QOV_CODEC_AV1), 0u);
}

TEST(ExtraDataTest, aFourByteLengthPastTheEndLeavesTheRestUntouched)
{
    Bytes pkt;
    appendUnit(pkt, {0x65, 1}, 4);
    pkt.insert(pkt.end(), {0, 0, 1, 0, 0x41}); // claims 256 bytes
    Bytes expected = pkt;
    // Only the first prefix changes, from 0 0 0 2 to 0 0 0 1; the one that claims 256 bytes with a
    // single byte left stays.
    expected[3] = 1;
    expected[0] = expected[1] = expected[2] = 0;
    EXPECT_EQ(svg::replaceNALLengthPrefixes(pkt.data(), static_cast<uint32_t>(pkt.size()), QOV_CODEC_H264), 0u);
    EXPECT_EQ(pkt, expected);
}

// Start codes are longer than these prefixes, so the data cannot be rewritten in place: one pass
// measures, the caller allocates, a second pass writes. Prefix 1 turns 7 bytes into 13, prefix 2
// turns 9 into 13.
TEST(ExtraDataTest, shortPrefixesGrowTwoOrThreeBytesPerUnit)
{
    const Bytes a = {0x67, 1, 2}, b = {0x65, 9};
    for (int prefix : {1, 2}) {
        Bytes pkt;
        appendUnit(pkt, a, prefix);
        appendUnit(pkt, b, prefix);
        uint32_t units = 0;
        uint64_t written = 0;
        ASSERT_TRUE(svg::measureShortNALUnits(pkt.data(), static_cast<uint32_t>(pkt.size()), prefix, units, written));
        EXPECT_EQ(units, 2u);
        EXPECT_EQ(written, pkt.size() + 2u * static_cast<uint64_t>(4 - prefix));
        Bytes out(written);
        EXPECT_EQ(svg::writeShortNALUnits(pkt.data(), static_cast<uint32_t>(pkt.size()), prefix, out.data()), written);
        EXPECT_EQ(out, startCoded({a, b}));
    }
    Bytes bad;
    appendUnit(bad, a, 2);
    // The second length claims 9 bytes but one follows, so measuring must fail before anything is
    // allocated or written.
    bad.insert(bad.end(), {0, 9, 1});
    uint32_t units = 0;
    uint64_t written = 0;
    EXPECT_FALSE(svg::measureShortNALUnits(bad.data(), static_cast<uint32_t>(bad.size()), 2, units, written));
}

} // namespace
