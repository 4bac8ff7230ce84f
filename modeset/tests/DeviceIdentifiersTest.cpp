#include "modeset/DeviceIdentifiers.h"

#include "modeset/tests/GlibLogCapture.h"

#include <gtest/gtest.h>

namespace {

std::string fixture(const char* name)
{
    return std::string(QOV_TEST_DATA "/ids/") + name;
}

struct IdentifierCase {
    const char* file;
    const char* key;
    const char* expected;
};

class ReadIdentifierTest : public ::testing::TestWithParam<IdentifierCase> {};

} // namespace

TEST_P(ReadIdentifierTest, readsTheFirstNonEmptyUnquotedValue)
{
    const auto& c = GetParam();
    GlibLogCapture capture;
    EXPECT_EQ(read_morvanel_identifier(c.key, fixture(c.file).c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadIdentifierTest,
                         ::testing::Values(IdentifierCase{"empty-then-quoted", "QOV_SN", "A 1"},
                                           IdentifierCase{"joined-pieces", "QOV_SN", "xy z"},
                                           IdentifierCase{"second-equals", "QOV_SN", "a=b"},
                                           IdentifierCase{"blanks-before-key", "QOV_SN", "lead"},
                                           IdentifierCase{"blank-before-equals", "QOV_SN", ""},
                                           IdentifierCase{"blank-before-equals", "QOV_HW_TYPE", "t"},
                                           IdentifierCase{"comment-and-leading-blank", "QOV_SN", " spaced"},
                                           IdentifierCase{"comment-and-leading-blank", "#QOV_SN", "commented"},
                                           IdentifierCase{"second-equals", "QOV_HW_TYPE", ""}));

TEST(DeviceIdentifiersTest, unterminatedQuoteLogsAndEndsTheSearchEmpty)
{
    GlibLogCapture capture;
    EXPECT_EQ(read_morvanel_identifier("QOV_SN", fixture("unterminated").c_str()), "");
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.entries[0].level, G_LOG_LEVEL_CRITICAL);
    EXPECT_EQ(capture.entries[0].message.rfind("error unquoting value in identifiers file: ", 0), 0u);
}

TEST(DeviceIdentifiersTest, missingIdentifiersFileIsSilent)
{
    GlibLogCapture capture;
    EXPECT_EQ(read_morvanel_identifier("QOV_SN", "/nonexistent/identifiers"), "");
    EXPECT_TRUE(capture.entries.empty()) << capture.joined();
}

TEST(DeviceIdentifiersTest, unreadableIdentifiersPathIsLoggedAsCritical)
{
    GlibLogCapture capture;
    // A folder opens but cannot be read as lines.
    EXPECT_EQ(read_morvanel_identifier("QOV_SN", QOV_TEST_DATA "/ids"), "");
    ASSERT_FALSE(capture.entries.empty());
    EXPECT_EQ(capture.entries[0].message.rfind("error reading identifiers file: ", 0), 0u);
}

TEST(DeviceIdentifiersTest, cpuinfoSerialIsTrimmed)
{
    EXPECT_EQ(read_cpuinfo_serial_nr(fixture("cpuinfo-serial").c_str()), "00000000abcdef12");
}

TEST(DeviceIdentifiersTest, serialFallsBackToTheIdentifiersFile)
{
    const std::string ids = fixture("sn-only");
    EXPECT_EQ(read_serial_nr(fixture("cpuinfo-no-serial").c_str(), ids.c_str()), "fromids");
    EXPECT_EQ(read_serial_nr(fixture("cpuinfo-empty-serial").c_str(), ids.c_str()), "fromids");
    EXPECT_EQ(read_serial_nr(fixture("cpuinfo-serial").c_str(), ids.c_str()), "00000000abcdef12");
}

TEST(DeviceIdentifiersTest, missingCpuinfoIsLoggedAndFallsBack)
{
    GlibLogCapture capture;
    EXPECT_EQ(read_serial_nr("/nonexistent/cpuinfo", fixture("sn-only").c_str()), "fromids");
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.entries[0].message.rfind("error reading cpuinfo: ", 0), 0u);
}

TEST(DeviceIdentifiersTest, firmwareVersionIgnoresQuotesAndNeedsTheKeyNextToEquals)
{
    const std::pair<const char*, const char*> cases[] = {{"os-single", "4.2.1"},
                                                         {"os-double", "4.2.1"},
                                                         {"os-bare", "4.2.1"},
                                                         {"os-inner-quote", "4.2 1"},
                                                         {"os-blank-before-equals", ""}};
    for (auto [file, expected] : cases)
        EXPECT_EQ(read_firmware_version(fixture(file).c_str(), "/nonexistent/fallback"), expected) << file;
}

TEST(DeviceIdentifiersTest, firmwareVersionFallsBackSilentlyAndLogsWhenBothAreMissing)
{
    GlibLogCapture capture;
    EXPECT_EQ(read_firmware_version("/nonexistent/os-release", fixture("os-double").c_str()), "4.2.1");
    EXPECT_TRUE(capture.entries.empty());
    EXPECT_EQ(read_firmware_version("/nonexistent/os-release", "/nonexistent/os-release2"), "");
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.entries[0].level, G_LOG_LEVEL_MESSAGE);
    EXPECT_EQ(capture.entries[0].message.rfind("error reading os-release: ", 0), 0u);
}
