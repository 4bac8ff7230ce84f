#include "utils/UserSwitch.h"

#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a forked child (ids cannot be changed back) and returns what it reported. With a
// user name, the child first gets a mount namespace of its own with a copy-on-write /etc
// (overlay in a scratch folder) and adds that system user there: the machine's account database
// is never touched. "SKIP: ..." when that cannot be set up.
std::string inChild(const std::function<std::string()>& body, const std::string& user = "")
{
    char scratch[] = "/tmp/qovuserswitch.XXXXXX";
    // Readable by all: the child reads its /etc after it has given up root.
    if (!user.empty() &&
        (!mkdtemp(scratch) || chmod(scratch, 0755) != 0 || mkdir((std::string(scratch) + "/up").c_str(), 0755) != 0 ||
         mkdir((std::string(scratch) + "/work").c_str(), 0700) != 0))
        return "SKIP: no scratch folder";
    int fd[2];
    if (pipe(fd) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        alarm(20); // never outlive the test
        std::string out;
        if (!user.empty()) {
            const std::string dir = scratch;
            const std::string options = "lowerdir=/etc,upperdir=" + dir + "/up,workdir=" + dir + "/work";
            const std::string add =
                "/usr/sbin/useradd --system --no-create-home --shell /usr/sbin/nologin " + user + " >/dev/null 2>&1";
            if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
                mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0)
                out = "SKIP: no private copy-on-write /etc";
            else if (system(add.c_str()) != 0)
                out = "SKIP: useradd failed";
        }
        if (out.empty())
            out = body();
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
    if (!user.empty())
        (void)!system(("rm -rf '" + std::string(scratch) + "'").c_str());
    return out;
}

#define QOV_SKIP_IF_NO_USER(got)                                                                                       \
    if ((got).rfind("SKIP: ", 0) == 0)                                                                                 \
    GTEST_SKIP() << (got)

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
    void SetUp() override
    {
        if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0)
            GTEST_SKIP() << "needs root and useradd";
    }

    // Exists only inside the children's private /etc.
    const std::string m_user = "qovtest" + std::to_string(getpid() % 100000);
};

} // namespace

TEST_F(UserSwitchTest, keepsOnlyTheBindCapabilityAndIsDumpable)
{
    std::string got = inChild(
        [&] {
            struct passwd* pw = getpwnam(m_user.c_str());
            if (!pw)
                return std::string("no such user");
            std::string ids = std::to_string(pw->pw_uid) + " " + std::to_string(pw->pw_gid) + "\n";
            LogCapture log;
            if (!qov::switchUserKeepingBindService(log.logger(), m_user.c_str()))
                return "switch failed: " + log.text();
            std::ostringstream out;
            out << ids << "Uid " << statusField("Uid") << "\nGid " << statusField("Gid") << "\nCapPrm "
                << statusField("CapPrm") << "\nCapEff " << statusField("CapEff") << "\nCapInh " << statusField("CapInh")
                << "\ndumpable " << prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) << "\nkeepcaps "
                << prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0) << "\n"
                << log.text();
            return out.str();
        },
        m_user);
    QOV_SKIP_IF_NO_USER(got);
    std::istringstream head(got);
    std::string ids, gids;
    head >> ids >> gids;
    ASSERT_FALSE(gids.empty()) << got;
    got = got.substr(got.find('\n') + 1);
    std::string expected = "Uid " + ids + "\t" + ids + "\t" + ids + "\t" + ids + "\nGid " + gids + "\t" + gids + "\t" +
                           gids + "\t" + gids +
                           "\nCapPrm 0000000000000400\nCapEff 0000000000000400\nCapInh 0000000000000000"
                           "\ndumpable 1\nkeepcaps 0\nDEBUG switched to user '" +
                           m_user + "' and its groups\n";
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
    std::string got = inChild(
        [&] {
            struct passwd* pw = getpwnam(m_user.c_str());
            if (!pw)
                return std::string("no such user");
            if (setuid(pw->pw_uid) != 0)
                return std::string("setuid failed");
            LogCapture log;
            bool ok = qov::setUserIDs(log.logger(), "root");
            return std::string(ok ? "true\n" : "false\n") + log.text();
        },
        m_user);
    QOV_SKIP_IF_NO_USER(got);
    EXPECT_EQ(got, "false\nERROR failed initializing groups for user 'root'\n");
}
