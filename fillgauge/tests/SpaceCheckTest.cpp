// fillgauge run for real over tmpfs mounts of chosen size and inode count in a private mount
// namespace; its warnings are read from the /dev/log socket the test owns.
#include "fillgauge/SpaceCheck.h"

#include "linkminder/tests/Sandbox.h"

#include <gtest/gtest.h>

using qovtest::Sandbox;

namespace {

// Each test builds its mounts in a fresh sandbox, runs the real binary once and judges it by its
// exit status and log lines. The mounts must be in place before runTool, because the tool reads
// the table once and exits.
class SpaceCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Sandbox::usable())
            GTEST_SKIP() << "needs root and namespaces";
        m_box = std::make_unique<Sandbox>();
    }
    // A tmpfs of `pages` 4 KiB blocks at <dir>/<name> with `used` blocks filled.
    std::string tmpfs(const std::string& name, int pages, int used, const std::string& source = "tmpfs",
                      const std::string& extra = "")
    {
        std::string point = m_box->dir() + "/" + name;
        std::filesystem::create_directories(point);
        // For 100 pages this gives size=400k, which is 100 blocks of 4096 bytes, so the block
        // counts in the log are known beforehand.
        std::string cmd =
            "mount -t tmpfs -o size=" + std::to_string(pages * 4) + "k" + extra + " " + source + " " + point;
        // The && keeps dd from filling the directory underneath when the mount fails.
        if (used > 0)
            cmd += " && dd if=/dev/zero of=" + point + "/fill bs=4096 count=" + std::to_string(used) + " 2>/dev/null";
        m_box->prepare(cmd);
        return point;
    }
    int runTool(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), QOV_FILLGAUGE_BIN);
        return m_box->run("", args);
    }
    // The log lines that name a mount point.
    std::vector<std::string> linesAbout(const std::string& point)
    {
        std::vector<std::string> out;
        // Searching for the quotes as well keeps a point from matching a longer path that begins
        // with it.
        for (auto& l : m_box->logs())
            if (l.find("'" + point + "'") != std::string::npos)
                out.push_back(l);
        return out;
    }
    std::unique_ptr<Sandbox> m_box;
};

TEST_F(SpaceCheckTest, oneBlockFewerThanFivePercentIsReportedExactlyAndFivePercentIsNot)
{
    std::string low = tmpfs("low", 100, 96);   // 4 of 100 blocks available
    std::string edge = tmpfs("edge", 100, 95); // exactly 5 of 100
    ASSERT_EQ(runTool({"--ignored", "arguments"}), 0);
    auto l = linesAbout(low);
    ASSERT_EQ(l.size(), 1u) << m_box->logText();
    // 4 * 4096 / 1048576 is 0.0156, printed as 0.02, and 100 blocks come to 0.39.
    EXPECT_NE(
        l[0].find("low space on fs mounted at '" + low + "' (tmpfs):  0.02 MiB / 0.39 MiB available (4 / 100 blocks)"),
        std::string::npos)
        << l[0];
    // Syslog encodes a priority as facility * 8 + severity, here 3 * 8 + 4 = 28.
    EXPECT_NE(l[0].find("<28>"), std::string::npos) << "daemon facility, warning priority: " << l[0];
    EXPECT_TRUE(linesAbout(edge).empty()) << m_box->logText();
}

TEST_F(SpaceCheckTest, usedUpInodesAreReported)
{
    std::string point = tmpfs("inodes", 100, 0, "tmpfs", ",nr_inodes=20");
    // The root directory takes one of the 20 inodes and the 19 files take the rest. Empty files
    // use no blocks, so no space warning joins the inode one.
    m_box->prepare("for i in $(seq 1 19); do : > " + point + "/f$i; done");
    ASSERT_EQ(runTool(), 0);
    auto l = linesAbout(point);
    ASSERT_EQ(l.size(), 1u) << m_box->logText();
    EXPECT_NE(l[0].find("low inodes on fs mounted at '" + point + "' (tmpfs): 0 / 20 inodes available"),
              std::string::npos)
        << l[0];
}

TEST_F(SpaceCheckTest, aDeviceMountedAtTwoPointsIsExaminedOnceAtTheFirst)
{
    // The slash in the source makes it count as a device path; with plain "tmpfs" both points
    // would be listed.
    std::string first = tmpfs("first", 100, 99, "/dev/qovfake");
    std::string second = m_box->dir() + "/second";
    std::filesystem::create_directories(second);
    m_box->prepare("mount --bind " + first + " " + second);
    ASSERT_EQ(runTool(), 0);
    EXPECT_EQ(linesAbout(first).size(), 1u) << m_box->logText();
    EXPECT_TRUE(linesAbout(second).empty()) << m_box->logText();
}

TEST_F(SpaceCheckTest, twoMountsOnOnePointShowTheLaterDevice)
{
    // The first mount stays empty and the second, nearly full, covers it, so the single warning
    // must carry the second device's name.
    std::string point = tmpfs("stack", 100, 0, "earlierdev");
    tmpfs("stack", 100, 99, "laterdev");
    ASSERT_EQ(runTool(), 0);
    auto l = linesAbout(point);
    ASSERT_EQ(l.size(), 1u) << m_box->logText();
    EXPECT_NE(l[0].find("(laterdev)"), std::string::npos) << l[0];
}

TEST_F(SpaceCheckTest, readOnlyFileSystemsAreSkippedAndVirtualOnesOfOneNameAllExamined)
{
    std::string ro = tmpfs("ro", 100, 99);
    // Filling comes before the remount, since dd could not write afterwards. With 1 of 100 blocks
    // left, this mount would be reported if it were writable.
    m_box->prepare("mount -o remount,ro " + ro);
    std::string a = tmpfs("a", 100, 99, "samename");
    std::string b = tmpfs("b", 100, 99, "samename");
    ASSERT_EQ(runTool(), 0);
    EXPECT_TRUE(linesAbout(ro).empty()) << m_box->logText();
    EXPECT_EQ(linesAbout(a).size(), 1u) << m_box->logText();
    EXPECT_EQ(linesAbout(b).size(), 1u) << m_box->logText();
}

TEST_F(SpaceCheckTest, anUnreadableMountTableEndsWithStatusOne)
{
    m_box->layer("/etc");
    // Without the file setmntent fails with ENOENT, whose text %m adds to the log line, and the
    // run ends before a list is built.
    m_box->prepare("rm -f /etc/mtab");
    ASSERT_EQ(runTool(), 1);
    EXPECT_NE(m_box->logText().find("cannot open '/etc/mtab': No such file or directory"), std::string::npos)
        << m_box->logText();
}

} // namespace
