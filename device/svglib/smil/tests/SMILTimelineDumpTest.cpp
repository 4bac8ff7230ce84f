// The timeline transcripts of the fixture documents in tests/data: each <name>.smil plays for
// 20 s and its begin, repeat and end events equal <name>.expected (what smil_timeline_dump prints).
// UPDATE_GOLDEN=1 rewrites the expected files on purpose.
#include "device/svglib/smil/testing/TimelineHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Nanoseconds; the LL factors keep the product in 64 bits, since 20,000,000,000 does not fit a
// 32-bit int.
constexpr int64_t kUntil = 20LL * 1000000000LL;

// A file that cannot be opened gives an empty string, not an error, which is why the test asserts
// that the document is not empty before it plays it. Binary mode keeps line ends as stored, so the
// later comparison is byte for byte.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SMILTimelineDumpTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SMILTimelineDumpTest, transcriptEqualsTheExpectedFile)
{
    const std::string base = std::string(QOV_TEST_DATA) + "/" + GetParam();
    const std::string document = readFile(base + ".smil");
    ASSERT_FALSE(document.empty()) << base;
    smiltest::Timeline timeline;
    ASSERT_TRUE(timeline.open(document));
    timeline.runUntil(kUntil);
    const std::string got = timeline.transcript(kUntil);
    // Only the exact value 1 rewrites. The skip leaves the test before the comparison, so a
    // rewriting run is not reported as a pass.
    if (const char* update = std::getenv("UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(base + ".expected", std::ios::binary) << got;
        GTEST_SKIP() << "rewrote " << base << ".expected";
    }
    EXPECT_EQ(got, readFile(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SMILTimelineDumpTest, ::testing::Values("seq-cut", "excl", "endsync", "pause"));

TEST(SMILTimelineDumpFrameTest, theTranscriptDoesNotDependOnTheFrameRate)
{
    const std::string document = readFile(std::string(QOV_TEST_DATA) + "/pause.smil");
    std::string transcripts[2];
    // Frame steps of 16,666,666 ns and 250 ms: event times must come from the timing, not from the
    // frame that noticed them.
    const int64_t steps[2] = {1000000000LL / 60, 250000000LL};
    for (int i = 0; i < 2; ++i) {
        smiltest::Timeline timeline;
        ASSERT_TRUE(timeline.open(document));
        timeline.runUntil(kUntil, steps[i]);
        transcripts[i] = timeline.transcript(kUntil);
    }
    EXPECT_EQ(transcripts[0], transcripts[1]);
}

} // namespace
