// MPEG-TS packets, continuity, PES headers and the accumulator, PSI sections and descriptors.
#include "device/svglib/bitstream/MPEGTS.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Packet = std::array<uint8_t, 188>;

// A packet of `pid` with an adaptation field of `afLength` (-1: none), an optional PCR and
// payload bytes 0xAB.
Packet tsPacket(unsigned pid, unsigned counter, int afLength = -1, int64_t pcr = -1, bool payload = true,
                bool start = false)
{
    // Field layout by length: afLength counts the bytes after p[4], so 7 is the smallest value
    // that holds the flag byte and the six PCR bytes, and 183 fills the packet (4 + 1 + 183 =
    // 188). A PCR with a shorter field would be written over payload bytes.
    Packet p;
    p.fill(0xAB);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>((afLength >= 0 ? 0x20 : 0) | (payload ? 0x10 : 0) | (counter & 0xF));
    if (afLength >= 0) {
        p[4] = static_cast<uint8_t>(afLength);
        if (afLength > 0) {
            // 0x10 is the PCR flag; the rest of the field is stuffed with 0xFF before the PCR
            // overwrites the start of it.
            p[5] = pcr >= 0 ? 0x10 : 0;
            for (int i = 6; i < 5 + afLength; ++i)
                p[i] = 0xFF;
            if (pcr >= 0) {
                p[6] = static_cast<uint8_t>(pcr >> 25);
                p[7] = static_cast<uint8_t>(pcr >> 17);
                p[8] = static_cast<uint8_t>(pcr >> 9);
                p[9] = static_cast<uint8_t>(pcr >> 1);
                // The 33-bit base ends in the top bit of this byte; 0x7E sets the six reserved
                // bits and leaves the nine-bit extension zero, so the PCR equals the base.
                p[10] = static_cast<uint8_t>(((pcr & 1) << 7) | 0x7E);
                p[11] = 0;
            }
        }
    }
    return p;
}

TEST(MPEGTSTest, adaptationFieldLengthsAreChecked)
{
    ts_packet out;
    // With a payload announced, a field of 183 leaves no byte for it; without one, a field of 182
    // leaves a byte that belongs to nothing. Both are refused, and 183 without payload fits
    // exactly.
    EXPECT_FALSE(parse_ts_packet(tsPacket(100, 0, 183, -1, true).data(), out, nullptr));
    EXPECT_FALSE(parse_ts_packet(tsPacket(100, 0, 182, -1, false).data(), out, nullptr));
    EXPECT_TRUE(parse_ts_packet(tsPacket(100, 0, 183, -1, false).data(), out, nullptr));
    EXPECT_EQ(out.payload, nullptr);
    // The packet is kept in a variable because out.payload points into it. With a field of 182 the
    // payload is the single byte at 5 + 182 = 187.
    const Packet ok = tsPacket(100, 0, 182, -1, true);
    ASSERT_TRUE(parse_ts_packet(ok.data(), out, nullptr));
    EXPECT_EQ(out.payload, ok.data() + 187);
    Packet bad = ok;
    bad[0] = 0x46;
    EXPECT_FALSE(parse_ts_packet(bad.data(), out, nullptr));
    // A refused packet leaves the null PID 0x1FFF here, not the 100 of the packet parsed before
    // it.
    EXPECT_EQ(out.PID, 8191);
}

TEST(MPEGTSTest, duplicatesDifferingOnlyInTheirPcrMatch)
{
    ts_packet a, b, c;
    // Both packets have counter 5 and the same payload bytes, so the PCR is the one difference
    // between them.
    ASSERT_TRUE(parse_ts_packet(tsPacket(100, 5, 7, 1000).data(), a, nullptr));
    ASSERT_TRUE(parse_ts_packet(tsPacket(100, 5, 7, 9000).data(), b, nullptr));
    EXPECT_EQ(a.PCR, 1000);
    bool duplicate = false;
    EXPECT_TRUE(check_continuity(a, b, duplicate));
    EXPECT_TRUE(duplicate);
    // The next counter continues; a skipped one does not; without payload the counter stays.
    ASSERT_TRUE(parse_ts_packet(tsPacket(100, 6).data(), c, nullptr));
    duplicate = false;
    EXPECT_TRUE(check_continuity(b, c, duplicate));
    EXPECT_FALSE(duplicate);
    // Counter 8 after 5 means that 6 and 7 are missing. The packet below has no payload, so it
    // would have to repeat 5; its 7 is refused as well.
    ASSERT_TRUE(parse_ts_packet(tsPacket(100, 8).data(), c, nullptr));
    EXPECT_FALSE(check_continuity(b, c, duplicate));
    ASSERT_TRUE(parse_ts_packet(tsPacket(100, 7, 183, -1, false).data(), c, nullptr));
    EXPECT_FALSE(check_continuity(b, c, duplicate));
}

TEST(MPEGTSTest, pcrUnwrapsPastThirtyThreeBits)
{
    struct Case {
        int64_t previous, base, expected;
    };
    // The unwrapped value is the one nearest the previous PCR. In the first row 2^33 + 0x100 lies
    // 0x200 ticks ahead, while plain 0x100 would be almost a whole period back. In the second the
    // step back is a little under half a period, so nothing is added. In the third the previous
    // value is already past 2^33 and the result stays there.
    const Case cases[] = {{0x1FFFFFF00LL, 0x100, (int64_t(1) << 33) + 0x100},
                          {0x100000000LL, 0x100, 0x100},
                          {(int64_t(1) << 33) + 5, 0x200, (int64_t(1) << 33) + 0x200}};
    for (const Case& c : cases) {
        ts_packet out;
        ASSERT_TRUE(parse_ts_packet(tsPacket(100, 0, 7, c.base).data(), out, &c.previous));
        EXPECT_EQ(out.PCR, c.expected) << std::hex << c.previous;
    }
}

std::vector<uint8_t> pesHeader(int64_t pts, int64_t dts = -1, unsigned length = 0)
{
    // Nine fixed bytes: start code and stream id 0xE0, the length as the caller gives it, then the
    // flags for PTS alone (0x80) or PTS and DTS (0xC0), and the number of time stamp bytes that
    // follow, 5 or 10.
    std::vector<uint8_t> h = {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                              0x80, static_cast<uint8_t>(dts >= 0 ? 0xC0 : 0x80), static_cast<uint8_t>(dts >= 0 ? 10 : 5)};
    // A stamp spreads 33 bits over five bytes as 3, 8, 7, 8 and 7 bits; the first, third and fifth
    // bytes end in a marker bit that must be 1.
    auto stamp = [&](unsigned prefix, int64_t t) {
        h.push_back(static_cast<uint8_t>((prefix << 4) | (((t >> 30) & 7) << 1) | 1));
        h.push_back(static_cast<uint8_t>(t >> 22));
        h.push_back(static_cast<uint8_t>(((t >> 15) << 1) | 1));
        h.push_back(static_cast<uint8_t>(t >> 7));
        h.push_back(static_cast<uint8_t>((t << 1) | 1));
    };
    // The prefix tells the stamps apart: 2 for a PTS alone, 3 for a PTS with a DTS after it, 1 for
    // the DTS.
    stamp(dts >= 0 ? 3 : 2, pts);
    if (dts >= 0)
        stamp(1, dts);
    return h;
}

TEST(MPEGTSTest, pesHeadersGiveTimesAndPayload)
{
    // The PTS is the largest 33-bit value, which sets every bit of the stamp.
    std::vector<uint8_t> pes = pesHeader(0x1FFFFFFFFLL, 1234, 100);
    pes.resize(pes.size() + 10, 0x55);
    int id = 0, size = 0;
    int64_t pts = 0, dts = 0, escr = 0;
    const uint8_t* payload = nullptr;
    ASSERT_TRUE(parse_pes_packet(pes.data(), static_cast<int>(pes.size()), id, pts, dts, escr, payload, size));
    EXPECT_EQ(id, 0xE0);
    EXPECT_EQ(pts, 0x1FFFFFFFFLL);
    EXPECT_EQ(dts, 1234);
    EXPECT_EQ(escr, -1);
    EXPECT_EQ(payload, pes.data() + 19);
    // The length field counts from byte 6, so 3 flag bytes and 10 stamp bytes come off its 100.
    // The result is 87 although the buffer holds just 10 payload bytes: the size comes from the
    // header, not from the buffer.
    EXPECT_EQ(size, 100 - 13);
    pes[9] = 0x51; // a time stamp that starts 0101
    EXPECT_FALSE(parse_pes_packet(pes.data(), static_cast<int>(pes.size()), id, pts, dts, escr, payload, size));
    // A padding packet has no flags or stamps, so six bytes are enough; its length of 0 gives the
    // size -1.
    const uint8_t padding[] = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x00};
    ASSERT_TRUE(parse_pes_packet(padding, 6, id, pts, dts, escr, payload, size));
    EXPECT_EQ(size, -1);
}

TEST(MPEGTSTest, theAccumulatorJoinsSplitHeadersAndChecksTimesAgainstTheClock)
{
    const std::vector<uint8_t> header = pesHeader(1000);
    PESHeader pes;
    unsigned payload = 0;
    // The header has 14 bytes and the cut falls before byte 8, the stamp length. The second chunk
    // therefore brings 6 header bytes and 30 of payload.
    std::vector<uint8_t> second(header.begin() + 8, header.end());
    second.resize(second.size() + 30, 0x55);
    // The clock goes in with the first chunk and must be remembered, since the second push passes
    // 0. It lies 65536 ticks before 2^33, so a PTS of 1000 belongs after the wrap.
    EXPECT_FALSE(pes.push(true, 0x1FFFF0000LL, svg::UTCClockValue(), header.data(), 8, payload));
    EXPECT_TRUE(pes.push(false, 0, svg::UTCClockValue(), second.data(), static_cast<unsigned>(second.size()), payload));
    EXPECT_EQ(payload, 30u);
    EXPECT_EQ(pes.PTS, 0x2000003E8LL); // into the next epoch, 66536 ticks from the clock
    EXPECT_EQ(pes.DTS, 0x2000003E8LL);
    // Later chunks are payload.
    EXPECT_TRUE(pes.push(false, 0, svg::UTCClockValue(), second.data(), 50, payload));
    EXPECT_EQ(payload, 50u);
    const std::vector<uint8_t> far = pesHeader(2000000);
    // A new start begins another header on the same object. Its PTS is a million ticks from the
    // clock, too far to be believed: the push still succeeds, but the time is dropped.
    EXPECT_TRUE(pes.push(true, 1000000, svg::UTCClockValue(), far.data(), static_cast<unsigned>(far.size()), payload));
    EXPECT_EQ(pes.PTS, -1);
    // Without a start nothing is collected, even though this chunk holds a whole header.
    PESHeader waiting;
    EXPECT_FALSE(waiting.push(false, 0, svg::UTCClockValue(), far.data(), static_cast<unsigned>(far.size()), payload));
}

// A complete section with its checksum (`corrupt` spoils it).
std::vector<uint8_t> section(uint8_t tableId, const std::vector<uint8_t>& body, unsigned sectionNumber = 0,
                             bool corrupt = false)
{
    // The length counts what follows its own field: 5 bytes of ids, version and section numbers,
    // the body, and 4 of checksum. A body of 8 gives 17, and a section of 20 bytes.
    const unsigned length = static_cast<unsigned>(body.size()) + 5 + 4;
    std::vector<uint8_t> s = {tableId, static_cast<uint8_t>(0xB0 | (length >> 8)), static_cast<uint8_t>(length),
                              0x00, 0x01, 0xC1, static_cast<uint8_t>(sectionNumber), static_cast<uint8_t>(sectionNumber)};
    for (uint8_t b : body) // (not insert: GCC 12 warns falsely about its memmove here)
        s.push_back(b);
    // The checksum covers all bytes before it and is stored high byte first.
    uint32_t crc = mpegts_crc32(s.data(), s.size());
    if (corrupt)
        crc ^= 1;
    s.insert(s.end(), {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
                       static_cast<uint8_t>(crc)});
    return s;
}

std::vector<uint8_t> withPointer(std::vector<uint8_t> s)
{
    // The pointer field that precedes a section where a payload unit starts; 0 means the section
    // follows at once.
    s.insert(s.begin(), 0);
    return s;
}

// PIDs take 13 bits and lengths 12, with the bits above them set: 0xE1 0x00 is PID 0x100, and 0xF0
// 0x06 announces the 6 bytes of the language descriptor.
const std::vector<uint8_t> kPmtBody = {0xE1, 0x00, 0xF0, 0x00,                   // PCR PID 0x100, no program info
                                       0x1B, 0xE1, 0x00, 0xF0, 0x06, 0x0A, 0x04, 'e', 'n', 'g', 0x00,
                                       0x0F, 0xE1, 0x01, 0xF0, 0x00};

TEST(MPEGTSTest, patAndPmtSectionsParseOnceAndSplitOverPackets)
{
    PATSection pat;
    const std::vector<uint8_t> s = withPointer(section(0, {0x00, 0x01, 0xE1, 0x00, 0x00, 0x00, 0xE0, 0x10}));
    // The first 6 bytes are the pointer and 5 section bytes, so the program loop has not begun and
    // the section stays incomplete.
    EXPECT_FALSE(pat.push(true, s.data(), 6));
    EXPECT_TRUE(pat.push(false, s.data() + 6, static_cast<unsigned>(s.size() - 6)));
    ASSERT_EQ(pat.programs.size(), 2u);
    EXPECT_EQ(pat.programs[0].program_number, 1u);
    EXPECT_EQ(pat.programs[0].PID, 0x100u);
    // More bytes of the same section do not append the entries again.
    EXPECT_TRUE(pat.push(false, s.data() + 1, 12));
    EXPECT_EQ(pat.programs.size(), 2u);

    PMTSection pmt;
    const std::vector<uint8_t> p = withPointer(section(2, kPmtBody));
    ASSERT_TRUE(pmt.push(true, p.data(), static_cast<unsigned>(p.size())));
    EXPECT_EQ(pmt.PCR_PID, 0x100);
    ASSERT_EQ(pmt.streams.size(), 2u);
    EXPECT_EQ(pmt.streams[0].stream_type, 0x1Bu);
    EXPECT_EQ(pmt.streams[1].elementary_PID, 0x101u);
    const uint8_t* cursor = pmt.streams[0].descriptors;
    int remaining = static_cast<int>(pmt.streams[0].ES_info_length), tag = 0, length = 0;
    const uint8_t* data = nullptr;
    ASSERT_TRUE(parse_descriptor(cursor, remaining, tag, data, length));
    EXPECT_EQ(tag, 0x0A);
    std::string language;
    int audioType = -1;
    ASSERT_TRUE(parse_iso_639_language(data, length, language, audioType));
    EXPECT_EQ(language, "ENG");
    EXPECT_EQ(audioType, 0);
    // The first call moved the cursor past tag, length and 4 data bytes, all 6 there were, so the
    // loop over descriptors ends here.
    EXPECT_FALSE(parse_descriptor(cursor, remaining, tag, data, length));

    PMTSection second;
    // The checksum is good; the section number 1 alone makes the PMT refuse it.
    const std::vector<uint8_t> n = withPointer(section(2, kPmtBody, 1));
    EXPECT_FALSE(second.push(true, n.data(), static_cast<unsigned>(n.size())));
    EXPECT_TRUE(second.streams.empty());
}

TEST(MPEGTSTest, sectionsWithABadChecksumAreRefusedUntilTenFailedInARow)
{
    PMTSection pmt;
    const std::vector<uint8_t> bad = withPointer(section(2, kPmtBody, 0, true));
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(pmt.push(true, bad.data(), static_cast<unsigned>(bad.size()))) << i;
    EXPECT_TRUE(pmt.push(true, bad.data(), static_cast<unsigned>(bad.size())));
    // A good one resets the count.
    PMTSection other;
    const std::vector<uint8_t> good = withPointer(section(2, kPmtBody));
    for (int i = 0; i < 9; ++i)
        other.push(true, bad.data(), static_cast<unsigned>(bad.size()));
    EXPECT_TRUE(other.push(true, good.data(), static_cast<unsigned>(good.size())));
    EXPECT_FALSE(other.push(true, bad.data(), static_cast<unsigned>(bad.size())));
}

TEST(MPEGTSTest, descriptorsAndNames)
{
    // The top bits of the first byte tell which fields follow: 0xC0 announces type and bsid, so
    // mainid is reported as -1. Cut to 2 bytes, the announced bsid is missing and the descriptor
    // is refused.
    const uint8_t ac3[] = {0xC0, 0x42, 0x08};
    int type = 0, bsid = 0, mainid = 0, asvc = 0;
    ASSERT_TRUE(parse_ac3_descriptor(ac3, 3, type, bsid, mainid, asvc));
    EXPECT_EQ(type, 0x42);
    EXPECT_EQ(bsid, 8);
    EXPECT_EQ(mainid, -1);
    EXPECT_FALSE(parse_ac3_descriptor(ac3, 2, type, bsid, mainid, asvc));
    int alignment = 0;
    EXPECT_TRUE(parse_data_stream_alignment(ac3 + 1, 1, alignment));
    EXPECT_FALSE(parse_data_stream_alignment(ac3, 2, alignment));
    const uint8_t latin[] = {0xE9, 'n', 'g', 1};
    std::string language;
    ASSERT_TRUE(parse_iso_639_language(latin, 4, language, type));
    // The code is read as Latin-1 and returned as UTF-8. ASCII letters become capitals, but 0xE9
    // keeps its case and turns into the two bytes C3 A9.
    EXPECT_EQ(language, "\xC3\xA9NG");
    EXPECT_STREQ(get_stream_type_string(0x24), "???");
    EXPECT_STREQ(get_stream_type_string(0x1B), "Video H264");
    // 1001 does not fit the eight bits of a PMT's stream_type, so this name belongs to a number
    // that no PMT entry can carry.
    EXPECT_STREQ(get_stream_type_string(1001), "Teletext Subtitles");
}

} // namespace
