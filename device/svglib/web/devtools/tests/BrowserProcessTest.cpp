// The child: its pipe on descriptors 3 and 4, only the environment given, nothing else of the
// parent open, its helpers stopped with it, and the user switch before exec.
#include "device/svglib/web/devtools/BrowserProcess.h"

#include "device/svglib/web/devtools/DevToolsClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A browser played by the shell: answers the first command with what it sees of itself.
const char* kReport =
    "printf '{\"id\":1,\"result\":{\"env\":\"%s\",\"fds\":\"%s\",\"uid\":\"%s\"}}\\0' "
    "\"$(env | grep -v '^PWD=\\|^SHLVL=\\|^_=' | sort | tr '\\n' ' ')\" \"$(ls /proc/self/fd | sort -n | tr '\\n' ' ')\" "
    "\"$(id -u)\" >&4; cat <&3 >/dev/null";

// Runs kReport in a child and returns its answer. The script always answers id 1, which is the
// first id a new client gives out, so only one command can be sent here.
devtools::Client::Reply runReport(devtools::LaunchOptions o)
{
    devtools::BrowserProcess child;
    std::string error;
    EXPECT_TRUE(child.start(o, error)) << error;
    devtools::Client client(child.takeWriteFd(), child.takeReadFd());
    // The pump stops on its own when the call is answered (the reply is the calling thread's).
    std::atomic<bool> answered{false};
    // call refuses to run on the pumping thread, so the pump needs a thread of its own. 500 rounds
    // of at most 20 ms match the 10 s bound of the call.
    std::thread pump([&] {
        for (int i = 0; i < 500 && !client.closed() && !answered.load(); ++i)
            client.pump(20ms);
    });
    devtools::Client::Reply reply = client.call("Report", nullptr, "", 10s);
    answered = true;
    // Closing the write end gives the script's cat its end of file, so the shell can finish before
    // stop has to signal it.
    client.close();
    pump.join();
    child.stop(2s);
    return reply;
}

TEST(BrowserProcessTest, theChildSeesItsPipeAndOnlyTheEnvironmentGiven)
{
    devtools::LaunchOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", kReport};
    o.env = {"HOME=/nonexistent", "PATH=/usr/bin:/bin"};
    // Set in the parent only, to show that the child does not inherit it.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/should/not/leak", 1);
    devtools::Client::Reply r = runReport(o);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(r.ok) << r.error;
    // The script turns each newline into a space, hence the one at the end. It filters out PWD,
    // SHLVL and _, which a shell may set by itself.
    EXPECT_EQ(devtools::stringOf(r.result.get(), "env"), "HOME=/nonexistent PATH=/usr/bin:/bin ");
    // 0-2 standard, 3 and 4 the pipe, and the one ls opens for itself.
    const std::string fds = devtools::stringOf(r.result.get(), "fds");
    EXPECT_EQ(fds.substr(0, 10), "0 1 2 3 4 ") << fds;
    // The five expected numbers take 10 characters and a one-digit number for ls takes 2 more.
    // Another inherited descriptor would make the text longer than 12.
    EXPECT_LE(fds.size(), 12u) << fds;
}

TEST(BrowserProcessTest, switchesToTheGivenUserBeforeExec)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch";
    devtools::LaunchOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", kReport};
    o.env = {"PATH=/usr/bin:/bin"};
    ASSERT_TRUE(devtools::lookUpUser("nobody", o.uid, o.gid));
    o.switchUser = true;
    devtools::Client::Reply r = runReport(o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(devtools::stringOf(r.result.get(), "uid"), std::to_string(o.uid));
}

// Waits up to about 3 s. A missing stat file leaves the line empty; a zombie, state Z after the
// name in parentheses, has ended and merely awaits its reaping, so it counts as gone.
bool processGone(pid_t pid)
{
    for (int i = 0; i < 300; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        if (line.empty() || line.find(") Z ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(BrowserProcessTest, aChildOfAnotherUserEndsWithAParentThatDiesWithoutStoppingIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch";
    char dir[] = "/tmp/qov-devtools-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/child.log";
    uid_t uid;
    gid_t gid;
    ASSERT_TRUE(devtools::lookUpUser("nobody", uid, gid));
    // This extra process plays the player, so that it can die without ending the test itself.
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        devtools::LaunchOptions o;
        o.program = "/bin/sh";
        // exec keeps the process id, so the number echoed to the log is also that of the sleep.
        o.args = {"-c", "echo $$; exec sleep 60"};
        o.env = {"PATH=/usr/bin:/bin"};
        // start opens the log before it switches user, so the child needs no access of its own to
        // the private directory.
        o.logFile = log;
        o.switchUser = true;
        o.uid = uid;
        o.gid = gid;
        devtools::BrowserProcess child;
        std::string error;
        if (!child.start(o, error))
            _exit(2);
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(log);
            std::string line;
            // good() is false when the line ended at end of file instead of a newline, so a
            // half-written id is not accepted. A full line also proves that the child got through
            // the user switch and exec.
            if (std::getline(in, line) && in.good())
                break;
            std::this_thread::sleep_for(10ms);
        }
        // As a crashed player would: no destructor stops the child.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pid_t child = 0;
    std::ifstream(log) >> child;
    ASSERT_GT(child, 0);
    // The child is a grandchild of the test, which therefore looks in /proc instead of calling
    // waitpid.
    EXPECT_TRUE(processGone(child)) << "child " << child << " outlived its parent";
    if (!processGone(child))
        kill(child, SIGKILL);
    std::string rm = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

TEST(BrowserProcessTest, stopEndsTheChildAndTheHelpersItStarted)
{
    char dir[] = "/tmp/qov-devtools-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The helper writes its id to a .tmp file and renames it, so the loop below cannot read a
    // partial number.
    const std::string pidFile = std::string(dir) + "/helper.pid";
    devtools::LaunchOptions o;
    o.program = "/bin/sh";
    // The helper ignores SIGTERM, as a stuck renderer might.
    o.args = {"-c", "sh -c 'trap \"\" TERM; echo $$ > " + pidFile + ".tmp; mv " + pidFile + ".tmp " + pidFile +
                        "; while :; do sleep 1; done' & wait"};
    o.env = {"PATH=/usr/bin:/bin"};
    devtools::BrowserProcess child;
    std::string error;
    ASSERT_TRUE(child.start(o, error)) << error;
    pid_t helper = 0;
    for (int i = 0; i < 500 && helper == 0; ++i) {
        std::ifstream in(pidFile);
        in >> helper;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(child.running());
    // SIGTERM ends the shell but not the helper, which is left to the SIGKILL that reap sends to
    // the whole group.
    child.stop(300ms);
    EXPECT_FALSE(child.running());
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The helper's own parent is dead by now, so it may linger as a zombie until it is adopted
        // and reaped; that counts as gone too.
        gone = line.empty() || line.find(") Z ") != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "helper " << helper << " outlived its browser";
    std::string rm = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

TEST(BrowserProcessTest, aProgramThatCannotRunClosesThePipe)
{
    devtools::LaunchOptions o;
    o.program = "/nonexistent/browser";
    devtools::BrowserProcess child;
    std::string error;
    // start succeeds because the fork did; the failed exec shows only when the child exits.
    ASSERT_TRUE(child.start(o, error)) << error;
    devtools::Client client(child.takeWriteFd(), child.takeReadFd());
    // The child's exit closes the last write end of the reply pipe, as start closed the parent's
    // copy. pump then reads end of file and returns false, well within the 250 rounds of 20 ms, or
    // 5 s.
    for (int i = 0; i < 250 && client.pump(20ms); ++i) {
    }
    EXPECT_TRUE(client.closed());
}

} // namespace
