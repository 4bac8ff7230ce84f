#include "utils/UserSwitch.h"

#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a forked child (ids cannot be changed back) and returns what it reported.
std::string inChild(const std::function<std::string()>& body)
{
    int fd[2];
    if (pipe(fd) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        alarm(20);  // never outlive the test
        std::string out = body();
        (void)!write(fd[1], out.data(), out.size());
        _exit(0);
    }
    close(fd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "\nchild failed";
    return out;
}

// "Key:\tvalue" of /proc/self/status.
std::string statusField(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 2);
    return "";
}

class UserSwitchTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0)
            return;
        ms_user = "qovtest" + std::to_string(getpid() % 100000);
        std::string cmd = "/usr/sbin/useradd --system --no-create-home --shell /usr/sbin/nologin " + ms_user +
                          " >/dev/null 2>&1";
        // Parallel test processes may hold the account database lock for a moment.
        // Exit status 9: left over by an interrupted run, and just as good.
        for (int attempt = 0;; ++attempt) {
            int rc = system(cmd.c_str());
            if (rc == 0 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 9))
                break;
            if (attempt == 50) {
                ms_user.clear();
                return;
            }
            usleep(100000);
        }
    }
    static void TearDownTestSuite()
    {
        std::string cmd = "/usr/sbin/userdel " + ms_user + " >/dev/null 2>&1";
        for (int attempt = 0; !ms_user.empty() && attempt < 50 && system(cmd.c_str()) != 0; ++attempt)
            usleep(100000);
        ms_user.clear();
    }
    void SetUp() override
    {
        if (ms_user.empty())
            GTEST_SKIP() << "needs root and useradd";
    }

    static std::string ms_user;
};
std::string UserSwitchTest::ms_user;

}  // namespace

TEST_F(UserSwitchTest, keepsOnlyTheBindCapabilityAndIsDumpable)
{
    struct passwd* pw = getpwnam(ms_user.c_str());
    ASSERT_TRUE(pw);
    std::string ids = std::to_string(pw->pw_uid);
    std::string gids = std::to_string(pw->pw_gid);
    std::string got = inChild([&] {
        LogCapture log;
        if (!qov::switchUserKeepingBindService(log.logger(), ms_user.c_str()))
            return "switch failed: " + log.text();
        std::ostringstream out;
        out << "Uid " << statusField("Uid") << "\nGid " << statusField("Gid") << "\nCapPrm "
            << statusField("CapPrm") << "\nCapEff " << statusField("CapEff") << "\nCapInh "
            << statusField("CapInh") << "\ndumpable " << prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) << "\nkeepcaps "
            << prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0) << "\n"
            << log.text();
        return out.str();
    });
    std::string expected = "Uid " + ids + "\t" + ids + "\t" + ids + "\t" + ids + "\nGid " + gids + "\t" + gids +
                           "\t" + gids + "\t" + gids +
                           "\nCapPrm 0000000000000400\nCapEff 0000000000000400\nCapInh 0000000000000000"
                           "\ndumpable 1\nkeepcaps 0\nDEBUG switched to user '" +
                           ms_user + "' and its groups\n";
    EXPECT_EQ(got, expected);
}

TEST_F(UserSwitchTest, unknownUserFailsWithoutTouchingTheIds)
{
    std::string got = inChild([] {
        LogCapture log;
        bool ok = qov::setUserIDs(log.logger(), "no-such-user-qov");
        return std::string(ok ? "true " : "false ") + std::to_string(getuid()) + "\n" + log.text();
    });
    EXPECT_EQ(got, "false 0\nERROR failed getting user information for 'no-such-user-qov'\n");
}

TEST_F(UserSwitchTest, withoutRootTheGroupsCannotBeSet)
{
    struct passwd* pw = getpwnam(ms_user.c_str());
    ASSERT_TRUE(pw);
    uid_t uid = pw->pw_uid;
    std::string got = inChild([&] {
        if (setuid(uid) != 0)
            return std::string("setuid failed");
        LogCapture log;
        bool ok = qov::setUserIDs(log.logger(), "root");
        return std::string(ok ? "true\n" : "false\n") + log.text();
    });
    EXPECT_EQ(got, "false\nERROR failed initializing groups for user 'root'\n");
}
