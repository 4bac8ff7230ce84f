#include "utils/QOVSerial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

class QOVSerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qovserialXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_savedCpu = QOVSerial::ms_strCpuInfoFile;
        m_savedIds = QOVSerial::ms_strIdentifiersFile;
        QOVSerial::ms_strCpuInfoFile = m_dir + "/cpuinfo";
        QOVSerial::ms_strIdentifiersFile = m_dir + "/identifiers";
        write("cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\n");
    }
    void TearDown() override
    {
        unlink((m_dir + "/cpuinfo").c_str());
        unlink((m_dir + "/identifiers").c_str());
        rmdir(m_dir.c_str());
        QOVSerial::ms_strCpuInfoFile = m_savedCpu;
        QOVSerial::ms_strIdentifiersFile = m_savedIds;
    }
    void write(const char* name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }
    std::string m_dir, m_savedCpu, m_savedIds;
};

TEST_F(QOVSerialTest, missingIdentifiersFileGivesDefaults)
{
    EXPECT_TRUE(QOVSerial::load());
    EXPECT_TRUE(QOVSerial::ms_bLoaded);
    for (const std::string* s : {&QOVSerial::ms_strSerialNumber, &QOVSerial::ms_strDeviceType,
                                 &QOVSerial::ms_strUserSerialNumber, &QOVSerial::ms_strBoardSerialNumber,
                                 &QOVSerial::ms_strSystemSerialNumber, &QOVSerial::ms_strChassisSerialNumber})
        EXPECT_EQ(*s, "[not defined]");
    EXPECT_FALSE(QOVSerial::ms_bHasSerialNumber);
    EXPECT_EQ(QOVSerial::ms_strMainNetIface, "eth0");
    EXPECT_FALSE(QOVSerial::ms_bHasMainNetIface);
    EXPECT_EQ(QOVSerial::ms_strActiveNetIface, "eth0");
    QOVSerial::setActiveNetIface("wlan0");
    EXPECT_EQ(QOVSerial::ms_strActiveNetIface, "wlan0");
    EXPECT_TRUE(QOVSerial::ms_bHasActiveNetIface);
}

TEST_F(QOVSerialTest, identifiersFixtureFollowsTheLineRules)
{
    QOVSerial::ms_strIdentifiersFile = QOV_TEST_DATA "/identifiers";
    EXPECT_TRUE(QOVSerial::load());
    EXPECT_EQ(QOVSerial::ms_strDeviceType, "sg-4k");
    EXPECT_EQ(QOVSerial::ms_strSerialNumber, "SN-0042");             // leading blanks, double quotes
    EXPECT_EQ(QOVSerial::ms_strUserSerialNumber, "front desk");      // single quotes
    EXPECT_EQ(QOVSerial::ms_strBoardSerialNumber, " B77");           // blank after "=" stays
    EXPECT_EQ(QOVSerial::ms_strSystemSerialNumber, "[not defined]"); // "KEY =" is another key
    EXPECT_FALSE(QOVSerial::ms_bHasSystemSerialNumber);
    EXPECT_EQ(QOVSerial::ms_strChassisSerialNumber, ""); // blank value stored empty
    EXPECT_TRUE(QOVSerial::ms_bHasChassisSerialNumber);
    EXPECT_EQ(QOVSerial::ms_strMainNetIface, "enp2s0"); // first occurrence wins
    EXPECT_TRUE(QOVSerial::ms_bHasMainNetIface);
}

struct LineCase {
    const char* file;
    bool result;
    const char* serial; // expected QOV_SN value
};

class QOVSerialLineTest : public QOVSerialTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(QOVSerialLineTest, readsOneLine)
{
    write("identifiers", GetParam().file);
    EXPECT_EQ(QOVSerial::load(), GetParam().result);
    EXPECT_EQ(QOVSerial::ms_strSerialNumber, GetParam().serial);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, QOVSerialLineTest,
    ::testing::Values(LineCase{"QOV_SN=abc\n", true, "abc"}, LineCase{"QOV_SN=abc  \t\r\n", true, "abc"},
                      LineCase{"QOV_SN=\"abc\n", false, "[not defined]"},  // opening quote only
                      LineCase{"QOV_SN=\"\n", false, "[not defined]"},     // the quote alone
                      LineCase{"QOV_SN='   \n", false, "[not defined]"},   // blanks after a quote
                      LineCase{"QOV_SN=\"abc'\n", false, "[not defined]"}, // mismatched quotes
                      LineCase{"QOV_SN=\"\"\n", true, ""}, LineCase{"QOV_SN=\" \"\n", true, ""},
                      LineCase{"QOV_SN=a=b\n", true, "a=b"},
                      LineCase{"no equals sign\nQOV_SN=after\n", false, "after"}, // later lines still read
                      LineCase{"\n\n  # QOV_SN=comment\n\t\nQOV_SN=x\n", true, "x"},
                      LineCase{"qov_sn=lower\n", true, "[not defined]"},
                      LineCase{"QOV_SN=x", true, "x"})); // no final line break

TEST_F(QOVSerialTest, longLineIsReadAsSeveralLines)
{
    // 127 bytes fill one read; the rest of the line is read as a line of its own.
    write("identifiers", "QOV_USER_SN=" + std::string(115, 'u') + "QOV_SN=tail\n");
    EXPECT_TRUE(QOVSerial::load());
    EXPECT_EQ(QOVSerial::ms_strUserSerialNumber, std::string(115, 'u'));
    EXPECT_EQ(QOVSerial::ms_strSerialNumber, "tail");
}

TEST_F(QOVSerialTest, processorInformationTakesPrecedence)
{
    QOVSerial::ms_strCpuInfoFile = QOV_TEST_DATA "/cpuinfo-serial";
    write("identifiers", "QOV_SN=from-file\nQOV_HW_TYPE=file-hw\nQOV_USER_SN=u1\n");
    EXPECT_TRUE(QOVSerial::load());
    EXPECT_EQ(QOVSerial::ms_strSerialNumber, "10000000abcdef01");
    EXPECT_EQ(QOVSerial::ms_strDeviceType, "BCM2711");
    EXPECT_EQ(QOVSerial::ms_strUserSerialNumber, "u1");
}

TEST_F(QOVSerialTest, missingSourcesAndMalformedCpuLinesFailButKeepTheRest)
{
    write("identifiers", "QOV_SN=kept\n");
    QOVSerial::ms_strCpuInfoFile = m_dir + "/absent";
    EXPECT_FALSE(QOVSerial::load());
    EXPECT_EQ(QOVSerial::ms_strSerialNumber, "kept");

    write("cpuinfo", "Serial\t:\nHardware\t: hw1\n"); // no value word
    QOVSerial::ms_strCpuInfoFile = m_dir + "/cpuinfo";
    EXPECT_FALSE(QOVSerial::load());
    EXPECT_EQ(QOVSerial::ms_strDeviceType, "hw1");
    EXPECT_EQ(QOVSerial::ms_strSerialNumber, "kept");

    // An identifiers path that exists but cannot be read as a file is an error, unlike a missing one.
    QOVSerial::ms_strIdentifiersFile = m_dir;
    write("cpuinfo", "");
    EXPECT_FALSE(QOVSerial::load());
}

// ---------------------------------------------------------------------------------------------

TEST(QOVSerialNumberTest, writesTheGivenVectors)
{
    const std::string oui = QOVSerialNumber::ms_strOUI;
    EXPECT_EQ(QOVSerialNumber(0, oui + "000000").toString(), "X222222J");
    EXPECT_EQ(QOVSerialNumber(1, oui + "abcdef").toString(), "X3URMHH5");
    EXPECT_EQ(QOVSerialNumber(1 + 32, oui + "abcdef").toString(), "X3URMHH5"); // five low bits only
}

TEST(QOVSerialNumberTest, parsesHardwareAddressText)
{
    std::string oui = QOVSerialNumber::ms_strOUI;
    std::string upper;
    for (size_t i = 0; i < 6; i += 2)
        upper += std::string(i ? "-" : "") + char(toupper(oui[i])) + char(toupper(oui[i + 1]));
    QOVSerialNumber n(1, upper + "-AB-CD-EF");
    EXPECT_EQ(n.mac, oui + "abcdef");
    EXPECT_EQ(n.code, 1);
    EXPECT_EQ(QOVSerialNumber(1, oui.substr(0, 2) + ":" + oui.substr(2) + "abcdef").mac, oui + "abcdef");

    for (const std::string& bad : {std::string("ffffffabcdef"), oui + "abcde", oui + "abcdef0", oui + "abcdeg",
                                   oui + "abc def", std::string("")})
        EXPECT_THROW(
            {
                try {
                    QOVSerialNumber(1, bad);
                } catch (const std::invalid_argument& e) {
                    EXPECT_STREQ(e.what(), "bad mac");
                    throw;
                }
            },
            std::invalid_argument)
            << bad;
}

TEST(QOVSerialNumberTest, readsTextBackInEitherCase)
{
    QOVSerialNumber n = QOVSerialNumber::fromString("x3urmhh5");
    EXPECT_EQ(n.code, 1);
    EXPECT_EQ(n.mac, QOVSerialNumber::ms_strOUI + "abcdef");
    EXPECT_EQ(QOVSerialNumber::fromString("X222222J").mac, QOVSerialNumber::ms_strOUI + "000000");
    for (unsigned code : {0u, 7u, 31u})
        for (const char* dev : {"000001", "800000", "5a5a5a", "ffffff"}) {
            QOVSerialNumber a(static_cast<unsigned char>(code), QOVSerialNumber::ms_strOUI + dev);
            QOVSerialNumber b = QOVSerialNumber::fromString(a.toString());
            EXPECT_EQ(b.code, code);
            EXPECT_EQ(b.mac, a.mac);
        }
}

std::string errorOf(const std::string& text)
{
    try {
        QOVSerialNumber::fromString(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(QOVSerialNumberTest, refusesBadTextWithItsReason)
{
    EXPECT_EQ(errorOf(""), "Serial number must start with an X");
    EXPECT_EQ(errorOf("Y3URMHH5"), "Serial number must start with an X");
    EXPECT_EQ(errorOf("X3URMHH1"), "invalid base32 character");
    EXPECT_EQ(errorOf("X3URMHHO"), "invalid base32 character");
    EXPECT_EQ(errorOf("X3URMHH52"), "setBits index");
    EXPECT_THROW(QOVSerialNumber::fromString("X3URMHH52"), std::out_of_range);
    EXPECT_EQ(errorOf("X3URMHH"), "Damm code error"); // padded with value 0
}

TEST(QOVSerialNumberTest, everySingleSymbolChangeIsCaught)
{
    const std::string alphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    const std::string good = "X3URMHH5";
    for (size_t pos = 1; pos < good.size(); ++pos)
        for (char c : alphabet) {
            if (c == good[pos])
                continue;
            std::string t = good;
            t[pos] = c;
            std::string e = errorOf(t);
            EXPECT_TRUE(e == "Parity error" || e == "Damm code error") << t << ": " << e;
        }
}

} // namespace
