// The cache lock held by another instance: the countdown lines, the timeout, and the lock taken
// once the other instance lets go. Seconds of real waiting, so outside the quick suite.
#include "updater/install/tests/UpdaterMachine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>

using namespace updater::test;

namespace {

class UpdaterLockSlowTest : public ::testing::Test {
protected:
    Machine m;
    int fd = -1;
    void SetUp() override
    {
        m.config("https://127.0.0.1:1/none");
        fd = open(m.root.file("var/lock/updater").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

TEST_F(UpdaterLockSlowTest, theCountdownRunsEveryTenAttemptsUntilTheTimeout)
{
    Result r = m.run("--conf-file /media/t.conf --lock-timeout 12");
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.log.find("INFO: cache lock held by another instance, will timeout in 12 secs"), std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("INFO: cache lock held by another instance, will timeout in 2 secs"), std::string::npos);
    EXPECT_EQ(r.log.find("will timeout in 11 secs"), std::string::npos);
    EXPECT_NE(r.log.find("ERROR: failed acquiring lock file '/var/lock/updater'"), std::string::npos);
}

TEST_F(UpdaterLockSlowTest, theLockIsTakenOnceTheOtherInstanceLetsGo)
{
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        close(fd);
        fd = -1;
    });
    // The run stops right after the lock: updates are disabled on this machine.
    m.root.write("os-release", "VERSION_ID=1.9\nQOV_NO_UPDATE=1\n");
    Result r = m.run("--conf-file /media/t.conf --lock-timeout 30");
    release.join();
    EXPECT_NE(r.log.find("INFO: other instance terminated, got cache lock"), std::string::npos) << r.log;
    std::string pid = slurp(m.root.file("var/lock/updater"));
    EXPECT_EQ(pid.size(), 11u);
    EXPECT_EQ(pid.back(), '\n');
}
