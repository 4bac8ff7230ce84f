/*
 * Runs short shell scripts through ChildProcess and checks how their end, output and environment
 * are reported. Most tests set up a LogCapture, call run and then read the exit state and the log.
 * The background tests call startBackground and wait themselves, and pass results through files
 * because that child's output goes to /dev/null. Tests that change PATH, the fixed program path or
 * the SIGPIPE action put them back, since the whole test process shares them.
 */
#include "updater/ChildProcess.h"

#include "updater/SystemPaths.h"
#include "updater/tests/LogCapture.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

namespace {

ChildProcess shell(const std::string& script)
{
    ChildProcess c("/bin/sh");
    c.addArg("-c");
    c.addArg(script);
    return c;
}

} // namespace

TEST(ChildProcessTest, argumentZeroIsTheLastPathComponent)
{
    EXPECT_EQ(ChildProcess("/usr/libexec/updater/hook").args().front(), "hook");
    EXPECT_EQ(ChildProcess("rpm").args().front(), "rpm");
}

TEST(ChildProcessTest, silentChildLogsNoOutputHeader)
{
    LogCapture log;
    ChildProcess c = shell("exit 3");
    ASSERT_TRUE(c.run());
    EXPECT_TRUE(c.exited());
    EXPECT_FALSE(c.signalled());
    EXPECT_EQ(c.exitCode(), 3);
    EXPECT_EQ(log.text().find("output:"), std::string::npos) << log.text();
}

TEST(ChildProcessTest, blankLinesAreSkippedAndOtherLinesIndented)
{
    LogCapture log;
    // The first echo gives the blank line to be dropped, and the last one shows that stderr is
    // logged with stdout.
    ChildProcess c = shell("echo; echo x; echo 'to stderr' >&2");
    ASSERT_TRUE(c.run());
    std::string t = log.text();
    EXPECT_NE(t.find("INFO: /bin/sh output:\nINFO:   x\nINFO:   to stderr\n"), std::string::npos) << t;
    EXPECT_NE(t.find("DEBUG: child '/bin/sh' exited with code 0"), std::string::npos);
}

TEST(ChildProcessTest, outputIsReadAndDroppedBelowTheThreshold)
{
    LogCapture log(WARNING);
    // 20000 lines of 5 octets make 100000, more than the usual 65536 of a Linux pipe, so the child
    // can finish only if its output is read even though none is logged.
    ChildProcess c = shell("yes line | head -n 20000");
    ASSERT_TRUE(c.run()) << "a full pipe must not block the child";
    EXPECT_EQ(c.exitCode(), 0);
    EXPECT_EQ(log.text(), "");
}

TEST(ChildProcessTest, killedChildReportsTheSignal)
{
    LogCapture log;
    // $$ is the shell's own process ID, so the direct child dies by the signal; exitCode then
    // holds the signal number.
    ChildProcess c = shell("kill -9 $$");
    ASSERT_TRUE(c.run());
    EXPECT_TRUE(c.signalled());
    EXPECT_FALSE(c.exited());
    EXPECT_EQ(c.exitCode(), 9);
    EXPECT_TRUE(log.has("ERROR: child '/bin/sh' terminated by signal 9"));
    EXPECT_FALSE(c.wait()) << "a second wait has no child";
}

TEST(ChildProcessTest, missingProgramExitsOneWithThePerrorLine)
{
    LogCapture log;
    ChildProcess c("no-such-program-here");
    // run still succeeds when the program cannot be found; the failure shows only in exit code 1
    // and the logged line.
    ASSERT_TRUE(c.run());
    EXPECT_TRUE(c.exited());
    EXPECT_EQ(c.exitCode(), 1);
    EXPECT_TRUE(log.has("INFO:   no-such-program-here: No such file or directory")) << log.text();
}

TEST(ChildProcessTest, programsAreSearchedInTheFixedPathNotTheCallers)
{
    ScratchDir dir;
    // The script prints the PATH it was given, so the second half can check both where it was
    // found and what it inherited.
    std::string tool = dir.write("only-here", "#!/bin/sh\necho \"PATH=$PATH\"\n");
    chmod(tool.c_str(), 0755);
    std::string saved = getenv("PATH");
    setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
    {
        LogCapture log;
        ChildProcess c("only-here");
        ASSERT_TRUE(c.run());
        EXPECT_EQ(c.exitCode(), 1) << "the caller's PATH is not searched";
    }
    std::string savedFixed = SystemPaths::ms_strProgramPath;
    // The same program is now found, which shows that the first failure came from the search path
    // alone.
    SystemPaths::ms_strProgramPath = dir.path() + ":/usr/bin:/bin";
    {
        LogCapture log;
        ChildProcess c("only-here");
        ASSERT_TRUE(c.run());
        EXPECT_EQ(c.exitCode(), 0);
        EXPECT_TRUE(log.has("INFO:   PATH=" + dir.path() + ":/usr/bin:/bin")) << log.text();
    }
    SystemPaths::ms_strProgramPath = savedFixed;
    setenv("PATH", saved.c_str(), 1);
}

TEST(ChildProcessTest, childGetsTheDefaultSigpipeAction)
{
    // An ignored signal stays ignored across exec, so the child would inherit this unless the
    // action is reset for it.
    signal(SIGPIPE, SIG_IGN);
    ChildProcess c = shell("trap -p PIPE | grep -q . && exit 7; exit 0");
    LogCapture log;
    ASSERT_TRUE(c.run());
    signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(c.exitCode(), 0) << "an ignored SIGPIPE would show in trap -p";
}

TEST(ChildProcessTest, backgroundChildRunsDetachedOnDevNull)
{
    ScratchDir dir;
    LogCapture log;
    // The shell records its session ID and the target of its stderr, then exits with 5 to show
    // that wait still collects the code.
    ChildProcess c =
        shell("ps -o sid= -p $$ > '" + dir.file("sid") + "'; ls -l /proc/$$/fd/2 > '" + dir.file("fd") + "'; exit 5");
    ASSERT_TRUE(c.startBackground());
    EXPECT_NE(c.pid(), 0);
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(c.exitCode(), 5);
    // ps may pad the number with blanks, which would make the comparison below pass for the wrong
    // reason.
    std::string sid = updater::test::shellOutput("tr -d ' \n' < '" + dir.file("sid") + "'");
    EXPECT_NE(sid, std::to_string(getsid(0))) << "a new session";
    EXPECT_NE(updater::test::shellOutput("cat '" + dir.file("fd") + "'").find("/dev/null"), std::string::npos);
}

TEST(ChildProcessTest, startingAgainBeforeWaitingWarns)
{
    LogCapture log;
    ChildProcess c = shell("exit 0");
    ASSERT_TRUE(c.startBackground());
    // Saved now because the second start replaces the pid. c.wait collects only the second child,
    // so the first is reaped by hand to leave no zombie.
    pid_t first = c.pid();
    ASSERT_TRUE(c.startBackground());
    EXPECT_TRUE(log.has("WARNING: Did not wait on previously spawned helper"));
    c.wait();
    waitpid(first, nullptr, 0);
}
