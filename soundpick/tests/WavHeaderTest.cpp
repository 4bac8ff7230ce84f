// Which test-sound files are accepted, and where their sample data is found.
#include "soundpick/WavHeader.h"

#include "soundpick/tests/WavFixture.h"

#include <gtest/gtest.h>

using namespace soundpicktest;
using soundpick::WavInfo;

namespace {

// One input file with its expected verdict. The name becomes part of the generated test's name, so
// it must be unique and use only letters, digits and underscores.
struct Case {
    const char* name;
    std::string file;
    bool accepted;
    long offset;  // of the data, when accepted
};

// Non-zero bytes, so that an offset landing on a zero pad byte is noticed.
const std::string kData = std::string(8, '\x11');

// A plain file's data starts at 12 (RIFF header) + 24 (format chunk) + 8 (data header) = 44. An
// inserted chunk adds its own header, body and padding: LIST 8 + 15 + 1 = 24, junk 8 + 1 + 1 = 10.
// Format bodies of 18 bytes, or 17 plus a pad byte, both give 46.
std::vector<Case> cases()
{
    std::string fmt = chunk("fmt ", fmtBody(2, 44100));
    // The explicit length of 15 is needed because the text holds zero bytes, at which a plain C
    // string would end.
    std::string list = chunk("LIST", std::string("INFOISFT\x03\0\0\0abc", 15));  // odd size: padded
    return {
        {"plain", wav(2, 44100, kData), true, 44},
        {"listBeforeFmtRefused", riff(list + fmt + chunk("data", kData)), false, 0},
        {"listBetweenFmtAndDataAccepted", riff(fmt + list + chunk("data", kData)), true, 44 + 24},
        {"oddChunkIsPaddedBeforeData", riff(fmt + chunk("junk", "x") + chunk("data", kData)), true, 44 + 10},
        {"longerFmtChunkIsSkipped", riff(chunk("fmt ", fmtBody(1, 8000) + le16(0)) + chunk("data", kData)), true, 46},
        {"oddLongerFmtChunkIsPadded", riff(chunk("fmt ", fmtBody(1, 8000) + "z") + chunk("data", kData)), true, 46},
        {"eightBitRefused", riff(chunk("fmt ", fmtBody(1, 8000, 8)) + chunk("data", kData)), false, 0},
        {"twentyFourBitRefused", riff(chunk("fmt ", fmtBody(2, 48000, 24)) + chunk("data", kData)), false, 0},
        {"nineChannelsRefused", wav(9, 48000, kData), false, 0},
        {"eightChannelsAccepted", wav(8, 48000, kData), true, 44},
        {"zeroChannelsRefused", wav(0, 48000, kData), false, 0},
        {"zeroRateRefused", wav(2, 0, kData), false, 0},
        {"floatRefused", riff(chunk("fmt ", fmtBody(2, 48000, 16, 3)) + chunk("data", kData)), false, 0},
        {"shortFmtRefused", riff(chunk("fmt ", fmtBody(2, 48000).substr(0, 14)) + chunk("data", kData)), false, 0},
        {"emptyDataRefused", riff(fmt + chunk("data", "")), false, 0},
        {"noDataRefused", riff(fmt + list), false, 0},
        {"notWaveRefused", "RIFF" + le32(4) + "AVI " + fmt, false, 0},
        {"truncatedRefused", wav(2, 44100, kData).substr(0, 30), false, 0},
        {"emptyFileRefused", "", false, 0},
    };
}

class WavHeaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(WavHeaderTest, acceptsOnlySixteenBitPcm)
{
    const Case& c = GetParam();
    std::string bytes = c.file;
    // The stream reads from bytes in place, so that copy must outlive f.
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    // fmemopen may refuse a zero-length buffer; /dev/null gives the same immediate end of file.
    if (bytes.empty())
        f = fopen("/dev/null", "rb");
    ASSERT_NE(f, nullptr);
    WavInfo info;
    EXPECT_EQ(soundpick::read_wav_header(f, info), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(info.data_offset, c.offset);
        EXPECT_EQ(info.data_size, kData.size());
        char first;
        // Follows the reported offset and reads there, checking it against the file itself as well
        // as against the table.
        ASSERT_EQ(fseek(f, info.data_offset, SEEK_SET), 0);
        ASSERT_EQ(fread(&first, 1, 1, f), 1u);
        EXPECT_EQ(first, '\x11');
    }
    fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Files, WavHeaderTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WavDurationTest, largeFilesDoNotOverflow)
{
    // 50 MB of stereo 44.1 kHz: 283.446 s; data size × 100 is past 32 bits.
    WavInfo big{2, 44100, 50000000u, 44};
    auto d = soundpick::wav_duration(big);
    EXPECT_EQ(d.seconds, 283u);
    EXPECT_EQ(d.hundredths, 44u);
    // 45000000 × 100 is 4.5 billion, already past the 32-bit limit of about 4.29 billion.
    EXPECT_EQ(soundpick::played_percent(45000000u, 50000000u), 90);
    EXPECT_EQ(soundpick::played_percent(50000000u, 50000000u), 100);
    // channels × rate × 2 of 2^32 is 0 in 32 bits.
    WavInfo fast{1, 0x80000000u, 0xFFFFFFFFu, 44};
    EXPECT_EQ(soundpick::wav_duration(fast).seconds, 0u);
    // 4294967295 × 100 / 4294967296 is just under 100 and is cut to 99, so the time reads 0.99 and
    // not 1.00.
    EXPECT_EQ(soundpick::wav_duration(fast).hundredths, 99u);
}

} // namespace
