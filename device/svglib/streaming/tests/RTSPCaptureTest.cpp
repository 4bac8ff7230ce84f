#include "device/svglib/streaming/RTSPSource2.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/streaming/RTSPMPEG2TS.h"
#include "device/svglib/streaming/tests/SlicerTestSupport.h"
#include "utils/AppPaths.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using svg::RTSPSource2;
using svg::ticks;
using slicertest::readFile;

namespace {

const std::string kStreams = QOV_SLICER_STREAMS;
const std::string kSDP = "v=0\r\ns=Anonymous\r\nc=IN IP4 239.0.0.1\r\nm=video 5004 UDP 33\r\n";

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The initial directory of these tests, with capture switched on while a test runs.
class RTSPCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = ::testing::TempDir() + "rtsp-capture-" + std::to_string(::getpid());
        std::filesystem::remove_all(m_strDir);
        std::filesystem::create_directories(m_strDir);
        ASSERT_TRUE(qovInitPaths("telvora", m_strDir));
        svg::gs_bCaptureStreaming = true;
    }
    void TearDown() override
    {
        svg::gs_bCaptureStreaming = false;
        std::filesystem::remove_all(m_strDir);
    }

    // A session of `kSDP` that records `frames` of the transport stream, `gapUs` apart.
    std::string record(size_t frames, int64_t gapUs, size_t frameBytes = 1316)
    {
        const std::vector<uint8_t> ts = readFile(kStreams + "/av.ts");
        RTSPSource2 source(nullptr, std::string());
        source.continueAfterDescribe(0, kSDP);
        EXPECT_EQ(source.subsessionStates().size(), 1u);
        auto& state = *source.subsessionStates()[0];
        const int64_t start = 1766000000LL * 1000000;
        for (size_t i = 0; i < frames && (i + 1) * frameBytes <= ts.size(); ++i) {
            std::memcpy(state.buffer(), ts.data() + i * frameBytes, frameBytes);
            state.afterGetting(uint32_t(frameBytes), uint32_t(i * 3600), start + int64_t(i) * gapUs, 40000,
                               int64_t(i) * 40000000);
        }
        return source.captureDirectory();
    }

    // Replays a capture directory on the calling thread: the time of each hand-over.
    std::vector<int64_t> replay(const std::string& dir, LogCapture* log = nullptr)
    {
        RTSPSource2 source(nullptr, std::string());
        source.StreamingSource2::open(URI::fromFileName(dir + "/"), "rtsp/captured", "", ticks(0), ticks(0), 0, 0,
                                      0, 0, -1, -1, -1, -1, "", "");
        source.describe();
        std::vector<int64_t> calls;
        while (source.readingBack()) {
            calls.push_back(nowUs());
            if (!source.readBack(nowUs() * 1000))
                break;
        }
        (void)log;
        EXPECT_EQ(source.state(), 3);
        return calls;
    }

    std::string m_strDir;
};

TEST_F(RTSPCaptureTest, recordsTheDescriptionAndEveryFrame)
{
    const std::string dir = record(5, 40000);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(std::filesystem::path(dir).parent_path(), std::filesystem::path(m_strDir + "/capture"));
    std::ifstream sdp(dir + "/session.sdp", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sdp), {}), kSDP);
    const std::vector<uint8_t> dump = readFile(dir + "/packets.dmp");
    ASSERT_EQ(dump.size(), 5 * (32 + 1316u));
    const std::vector<uint8_t> ts = readFile(kStreams + "/av.ts");
    const uint8_t* r = dump.data() + (32 + 1316); // the second record
    EXPECT_EQ(r[0] | r[1] << 8 | r[2] << 16 | uint32_t(r[3]) << 24, 0xBADCAFE0u);
    EXPECT_EQ(r[4] | r[5] << 8, 1316);
    EXPECT_EQ(r[8] | r[9] << 8, 3600);
    EXPECT_EQ(r[12] | r[13] << 8 | r[14] << 16, 40000);
    int64_t npt = 0, pts = 0;
    std::memcpy(&npt, r + 16, 8);
    std::memcpy(&pts, r + 24, 8);
    EXPECT_EQ(npt, 40000);
    EXPECT_EQ(pts, 1766000000LL * 1000000 + 40000);
    EXPECT_TRUE(std::equal(ts.begin() + 1316, ts.begin() + 2 * 1316, r + 32));
}

TEST_F(RTSPCaptureTest, sessionsOfOneSecondGetTheNextAttempt)
{
    const std::string a = record(1, 0), b = record(1, 0);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    if (a.substr(0, a.size() - 2) != b.substr(0, b.size() - 2))
        GTEST_SKIP() << "the second changed between the sessions";
    EXPECT_EQ(a.substr(a.size() - 2), "_0");
    EXPECT_EQ(b.substr(b.size() - 2), "_1");
}

// On the system clock the replay never goes faster than the recording: call k starts when record
// k is due (k x 40 ms after the first, which plays at once), after the wait of call k - 1. How
// late a wake-up comes is the machine's; the schedule itself is the next case's.
TEST_F(RTSPCaptureTest, replaysAtTheRecordedSpacing)
{
    const std::string dir = record(12, 40000);
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    const std::vector<int64_t> calls = replay(dir);
    ASSERT_GE(calls.size(), 12u);
    for (size_t k = 1; k < 12; ++k)
        EXPECT_GE(calls[k] - calls[0], int64_t(k) * 40000) << "call " << k;
    EXPECT_NE(log.text().find("Captured streaming file EOF reached"), std::string::npos);
    // The replay itself was captured: the same payloads in a new directory.
    std::vector<std::string> dirs;
    for (const auto& e : std::filesystem::directory_iterator(m_strDir + "/capture"))
        dirs.push_back(e.path().string());
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(readFile(dirs[0] + "/packets.dmp").size(), readFile(dirs[1] + "/packets.dmp").size());
}

// The schedule on a clock of the test's own: the first record is handed over on the first call,
// record k when the clock reaches k x 40 ms after it and not a microsecond earlier, and records
// that fell due meanwhile all at once. The clock starts in the past, so that the replay's own wait
// for the next record returns at once.
TEST_F(RTSPCaptureTest, handsEachRecordOverWhenItIsDue)
{
    const std::string dir = record(12, 40000);
    svg::gs_bCaptureStreaming = false;
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    RTSPSource2 source(nullptr, std::string());
    source.StreamingSource2::open(URI::fromFileName(dir + "/"), "rtsp/captured", "", ticks(0), ticks(0), 0, 0, 0, 0, -1,
                                  -1, -1, -1, "", "");
    source.describe();
    ASSERT_TRUE(source.readingBack());
    const int64_t startUs = 1000000;
    // The record pending after a call: how many were handed over (their RTP times are 3600 apart).
    const auto handed = [&] { return source.readBackRecord().rtpTimestamp / 3600; };
    ASSERT_TRUE(source.readBack(startUs * 1000));
    EXPECT_EQ(handed(), 1u);
    EXPECT_EQ(source.readBackRecord().ptsUs, startUs + 40000);
    for (uint32_t k = 1; k < 6; ++k) {
        const int64_t dueUs = startUs + int64_t(k) * 40000;
        ASSERT_TRUE(source.readBack((dueUs - 1) * 1000));
        EXPECT_EQ(handed(), k) << "record " << k << " a microsecond before it is due";
        ASSERT_TRUE(source.readBack(dueUs * 1000));
        EXPECT_EQ(handed(), k + 1) << "record " << k << " when it is due";
        EXPECT_EQ(source.readBackRecord().ptsUs, dueUs + 40000);
    }
    // Records 6 to 10 fell due while no call came: the next call hands them all over.
    ASSERT_TRUE(source.readBack((startUs + 10 * 40000) * 1000));
    EXPECT_EQ(handed(), 11u);
    EXPECT_FALSE(source.readBack((startUs + 11 * 40000) * 1000));
    EXPECT_FALSE(source.readingBack());
    EXPECT_NE(log.text().find("Captured streaming file EOF reached"), std::string::npos);
}

// A long gap in the recording does not hold a stop back: the replay sleeps in short slices.
TEST_F(RTSPCaptureTest, aStopEndsALongReplayGapPromptly)
{
    const std::string dir = record(2, 30000000); // 30 s between the two records
    svg::gs_bCaptureStreaming = false;
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    auto* source = new RTSPSource2(nullptr, std::string());
    ASSERT_TRUE(source->open(URI::fromFileName(dir + "/"), "rtsp/captured", "", true, true, ticks(0), ticks(0), 0, 0,
                             0, 0, -1, -1, -1, -1, "", "", nullptr));
    for (int i = 0; i < 500 && log.text().find("on capture readback") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(log.text().find("on capture readback"), std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    source->detach();
    RTSPSource2::fini();
    EXPECT_EQ(RTSPSource2::ms_uRTSPCount.load(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

struct DamageCase {
    const char* name;
    size_t keep;       // bytes of packets.dmp kept (0: all)
    size_t wordAt;     // where a word is overwritten (SIZE_MAX: nowhere)
    uint32_t word;
    const char* error;
};

class RTSPCaptureDamageTest : public RTSPCaptureTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(RTSPCaptureDamageTest, endsTheReplayWithItsReason)
{
    const DamageCase& c = GetParam();
    const std::string dir = record(3, 1000);
    svg::gs_bCaptureStreaming = false;
    std::vector<uint8_t> dump = readFile(dir + "/packets.dmp");
    if (c.keep)
        dump.resize(c.keep);
    if (c.wordAt != SIZE_MAX)
        std::memcpy(dump.data() + c.wordAt, &c.word, 4);
    std::ofstream(dir + "/packets.dmp", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(dump.data()), std::streamsize(dump.size()));
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    replay(dir);
    EXPECT_NE(log.text().find(c.error), std::string::npos) << log.text();
}

constexpr size_t kRecord = 32 + 1316;

INSTANTIATE_TEST_SUITE_P(
    Files, RTSPCaptureDamageTest,
    ::testing::Values(DamageCase{"firstWordZero", 0, 0, 0, "Captured streaming file version invalid (0x00000000)"},
                      DamageCase{"laterWordZero", 0, kRecord, 0, "Captured streaming file corrupted (0x00000000)"},
                      DamageCase{"cutInAHeader", kRecord + 20, SIZE_MAX, 0, "Captured streaming file EOF reached"},
                      DamageCase{"cutInAPayload", kRecord + 40, SIZE_MAX, 0, "Captured streaming file read error"},
                      DamageCase{"unknownStream", 0, kRecord, 0xBADCAFE3,
                                 "Captured streaming file contains invalid stream index (3/1)"},
                      DamageCase{"tooBig", 0, kRecord + 4, 70000,
                                 "Captured streaming file contains packet too big for stream #0 (70000/65800)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RTSPCaptureTest, aMissingCaptureFailsTheSession)
{
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    replay(m_strDir + "/nothing");
    EXPECT_NE(log.text().find("Failed opening captured sdp description file."), std::string::npos);
}

// More streams than a record can name: the first 16 are captured, the rest are not (one line).
TEST_F(RTSPCaptureTest, capturesAtMostSixteenStreams)
{
    std::string sdp = "v=0\r\ns=x\r\nc=IN IP4 239.0.0.1\r\n";
    for (int i = 0; i < 17; ++i)
        sdp += "m=video " + std::to_string(5000 + 2 * i) + " UDP 33\r\n";
    LogCapture log(svg::loggerName(svg::MEDIA_RTSP));
    std::string dir;
    {
        RTSPSource2 source(nullptr, std::string());
        source.continueAfterDescribe(0, sdp);
        ASSERT_EQ(source.subsessionStates().size(), 17u);
        for (int round = 0; round < 2; ++round)
            for (const auto& s : source.subsessionStates()) {
                std::memset(s->buffer(), 0xFF, 188);
                s->afterGetting(188, 0, nowUs(), 0, 0);
            }
        dir = source.captureDirectory();
    }
    const std::vector<uint8_t> dump = readFile(dir + "/packets.dmp");
    EXPECT_EQ(dump.size(), 2 * 16 * (32 + 188u));
    int lines = 0;
    for (const auto& l : log.lines())
        lines += l.find("are not captured (at most 16 streams)") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

} // namespace
