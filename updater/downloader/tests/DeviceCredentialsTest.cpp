#include "updater/downloader/DeviceCredentials.h"

#include "updater/SystemPaths.h"
#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

namespace {

class DeviceCredentialsTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string savedCpu, savedRoot, savedIds;
    void SetUp() override
    {
        savedCpu = SystemPaths::ms_strCpuInfo;
        savedRoot = SystemPaths::ms_strSysRoot;
        savedIds = SystemPaths::ms_strIdentifiers;
        SystemPaths::ms_strCpuInfo = dir.file("cpuinfo");
        SystemPaths::ms_strSysRoot = dir.path();
        SystemPaths::ms_strIdentifiers = dir.file("identifiers");
    }
    void TearDown() override
    {
        SystemPaths::ms_strCpuInfo = savedCpu;
        SystemPaths::ms_strSysRoot = savedRoot;
        SystemPaths::ms_strIdentifiers = savedIds;
    }
    void eeprom(const std::string& rel, const std::string& data)
    {
        std::string path = dir.path() + rel;
        system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
        dir.write(path.substr(dir.path().size() + 1), data);
    }
};

const char kQ50[] = "/sys/bus/i2c/drivers/Quendal-EEPROM/0-0050/data";
const char kQ52[] = "/sys/bus/i2c/drivers/Quendal-EEPROM/0-0052/data";
const char kQov1e[] = "/sys/bus/i2c/drivers/qov-eeprom/1-001e/data";

} // namespace

TEST_F(DeviceCredentialsTest, readsSerialRevisionAndHardwareFromCpuinfo)
{
    dir.write("cpuinfo",
              "processor\t: 0\nHardware\t: Quendal\nRevision\t: 0123456789ab\nSerial\t\t: 00000000abcdef01\n");
    readCpuInfo();
    EXPECT_EQ(deviceFacts().serial, "00000000abcdef01");
    EXPECT_EQ(deviceFacts().revision, "01234567") << "at most 8 characters";
    EXPECT_EQ(deviceFacts().hardware, HW_QUENDAL);
}

TEST_F(DeviceCredentialsTest, serialFallsBackToTheIdentifiersFile)
{
    LogCapture log;
    dir.write("cpuinfo", "Hardware : Gizmo\nSerial :\n");
    dir.write("identifiers", "QOV_SN=ID-42\n");
    readCpuInfo();
    EXPECT_EQ(deviceFacts().serial, "ID-42");
    EXPECT_EQ(deviceFacts().hardware, HW_UNKNOWN);
    EXPECT_TRUE(log.has("WARNING: unknown hardware 'Gizmo'"));
    EXPECT_TRUE(log.has("DEBUG: malformed Serial line in '" + dir.file("cpuinfo") + "'"));
    EXPECT_TRUE(log.has("DEBUG: no Revision in"));
}

TEST_F(DeviceCredentialsTest, unreadableCpuinfoLeavesTheFactsEmpty)
{
    LogCapture log;
    dir.write("identifiers", "QOV_SN=ID-42\n");
    readCpuInfo();
    EXPECT_EQ(deviceFacts().serial, "") << "no identifiers fallback either";
    EXPECT_TRUE(log.has("ERROR: failed opening '" + dir.file("cpuinfo") + "' for initialization: 'No such file"));
}

TEST_F(DeviceCredentialsTest, quendalNeedsTwoBlocksAndThePasswordIsNeverLogged)
{
    dir.write("cpuinfo", "Hardware : Quendal\nRevision : r7\n");
    eeprom(kQ50, std::string(21, 'A') + "trailing data ignored");
    eeprom(kQ52, std::string(21, 'B'));
    LogCapture log;
    readCpuInfo();
    ASSERT_TRUE(setupDefaultCredentials("Tessa"));
    ASSERT_EQ(defaultCredentials().entries().size(), 1u);
    const NetworkCredential& c = defaultCredentials().entries()[0];
    EXPECT_EQ(c.user, "Tessa-r7");
    EXPECT_EQ(c.path, "/");
    EXPECT_EQ(c.realm, "");
    ASSERT_EQ(c.password.size(), 12u);
    for (char ch : c.password)
        EXPECT_NE(std::string(kDefaultPasswordAlphabet).find(ch), std::string::npos);
    EXPECT_EQ(deriveDefaultPassword(), c.password) << "the derivation is repeatable";
    EXPECT_FALSE(log.has(c.password)) << log.text();

    // The same data on another board type derives from one block only.
    dir.write("cpuinfo", "Hardware : Ostrel\nRevision : r7\n");
    readCpuInfo();
    std::string one = deriveDefaultPassword();
    EXPECT_EQ(one.size(), 12u);
    EXPECT_NE(one, c.password);
}

TEST_F(DeviceCredentialsTest, quendalWithOneBlockHasNoPasswordAndReportsTheHalfMadeCredentials)
{
    dir.write("cpuinfo", "Hardware : Quendal\nRevision : r7\n");
    eeprom(kQ50, std::string(21, 'A'));
    eeprom(kQ52, std::string(20, 'B')); // short: passed over
    LogCapture log;
    readCpuInfo();
    EXPECT_FALSE(setupDefaultCredentials("Tessa"));
    EXPECT_TRUE(log.has("ERROR: cannot recover default password for authentication"));
    EXPECT_TRUE(log.has("DEBUG: failed reading data from '" + dir.path() + kQ52 + "'"));
    EXPECT_TRUE(log.has("DEBUG: failed reading secret data"));
    EXPECT_TRUE(defaultCredentials().entries().empty());
}

TEST_F(DeviceCredentialsTest, passwordWithoutRevisionIsHalfMade)
{
    dir.write("cpuinfo", "Hardware : tessaro\n");
    eeprom(kQov1e, std::string(21, 'C'));
    LogCapture log;
    readCpuInfo();
    EXPECT_FALSE(setupDefaultCredentials("Tessa"));
    EXPECT_TRUE(log.has("ERROR: cannot recover default user name for authentication"));
}

TEST_F(DeviceCredentialsTest, boardWithoutHardwareLineHasNoDefaultCredentials)
{
    dir.write("cpuinfo", "processor : 0\n");
    LogCapture log;
    readCpuInfo();
    EXPECT_TRUE(setupDefaultCredentials("Tessa"));
    EXPECT_TRUE(defaultCredentials().entries().empty());
    EXPECT_TRUE(log.has("DEBUG: no secret data"));
    EXPECT_TRUE(log.has("DEBUG: no default credentials"));
}
