/*
 * Runs the PID file helpers against a real scratch folder and checks the path they build, the
 * file's content and mode, and what they log. A fresh folder and a capturing logger are set up for
 * a case, which passes both to the helper and then reads file and log lines back.
 */
#include "utils/PidFile.h"

#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PidFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/pidfiletest.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        m_dir = tmpl;
    }
    void TearDown() override { (void)system(("rm -rf '" + m_dir + "'").c_str()); }

    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string m_dir;
    LogCapture m_log;
};

}  // namespace

TEST_F(PidFileTest, pathIsUnderVarRun)
{
    EXPECT_EQ(qovPidFile("telvora"), "/var/run/telvora.pid");
}

TEST_F(PidFileTest, holdsTheProcessIdAndALineFeedReplacingAnOldFile)
{
    std::string path = m_dir + "/p.pid";
    {
        std::ofstream old(path);
        // Longer than the new content, so a write over the old file without truncation would leave
        // a tail and fail the exact comparison below.
        old << "99999999999 stale contents from a crashed run\n";
    }
    // The expected 0644 depends on the umask, so it is fixed for the call, and restored before the
    // ASSERT, which may leave the function early.
    mode_t oldMask = umask(022);
    bool ok = qovPidFileCreate(path, m_log.logger());
    umask(oldMask);
    ASSERT_TRUE(ok);
    EXPECT_EQ(slurp(path), std::to_string(getpid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(m_log.lines().empty()) << m_log.text();
}

TEST_F(PidFileTest, failuresAreLoggedWithThePath)
{
    // A path below a regular file can be neither removed nor created.
    std::string file = m_dir + "/plain";
    std::ofstream(file) << "x";
    std::string path = file + "/p.pid";
    EXPECT_FALSE(qovPidFileCreate(path, m_log.logger()));
    // The failed removal is only a warning and creation is still tried, so one call logs two
    // lines, in this order.
    auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 2u) << m_log.text();
    EXPECT_EQ(lines[0], "WARN failed removing previous PID file '" + path + "' (Not a directory)");
    EXPECT_EQ(lines[1], "ERROR failed creating PID file '" + path + "' (Not a directory)");
    // A missing file is no reason to warn.
    LogCapture quiet("qov.test.quiet");
    EXPECT_TRUE(qovPidFileCreate(m_dir + "/new.pid", quiet.logger()));
    EXPECT_TRUE(quiet.lines().empty()) << quiet.text();
}
