#include "updater/Logger.h"

#include "updater/tests/LogCapture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

TEST(LoggerTest, filesGetLevelNamedLinesFromTheirOwnMinimumUpward)
{
    ScratchDir dir;
    LogCapture all(TRACE); // sets the threshold to TRACE
    auto& l = Logger::instance();
    ASSERT_TRUE(l.addFile(dir.file("last"), INFO, false));
    logMessage(DEBUG, "detail %d", 1);
    logMessage(INFO, "fetched '%s'", "x");
    logMessage(ERROR, "broken");
    ASSERT_TRUE(l.removeFile(dir.file("last")));
    EXPECT_FALSE(l.removeFile(dir.file("last")));
    EXPECT_EQ(all.text(), "DEBUG: detail 1\nINFO: fetched 'x'\nERROR: broken\n");
    EXPECT_EQ(updater::test::shellOutput("cat " + dir.file("last")), "INFO: fetched 'x'\nERROR: broken\n");
}

TEST(LoggerTest, thresholdStopsMessagesEvenForFilesWithLowerLevels)
{
    LogCapture log(WARNING);
    logMessage(INFO, "quiet");
    logMessage(WARNING, "loud");
    EXPECT_EQ(log.text(), "WARNING: loud\n");
}

TEST(LoggerTest, addingAnOpenPathOnlyChangesItsLevelAndKeepsAppendMode)
{
    ScratchDir dir;
    std::string p = dir.write("f", "OLD\n");
    LogCapture capture(TRACE);
    auto& l = Logger::instance();
    ASSERT_TRUE(l.addFile(p, ERROR, true));
    ASSERT_TRUE(l.addFile(p, TRACE, false)) << "same path: level only, not reopened truncating";
    logMessage(DEBUG, "new");
    l.removeFile(p);
    EXPECT_EQ(updater::test::shellOutput("cat " + p), "OLD\nDEBUG: new\n");
}

TEST(LoggerTest, unopenableFileIsReportedAndNotAdded)
{
    LogCapture log;
    EXPECT_FALSE(Logger::instance().addFile("/nonexistent-dir/x.log", INFO, true));
    EXPECT_TRUE(log.has("ERROR: cannot open log file /nonexistent-dir/x.log: No such file or directory"));
}

TEST(LoggerTest, parsesKeywordsExactlyAndFallsBackToInfoAndDaemon)
{
    LogCapture log;
    EXPECT_EQ(parseLogLevel("trace"), TRACE);
    EXPECT_EQ(parseLogLevel("warn"), WARNING);
    EXPECT_EQ(parseLogLevel("fatal"), FATAL);
    EXPECT_EQ(parseLogLevel("warning"), INFO);
    EXPECT_TRUE(log.has("ERROR: unrecognized logger level 'warning' using 'info'"));
    EXPECT_EQ(parseLogLevel("Debug"), INFO);
    EXPECT_EQ(parseSyslogFacility("local7"), LOG_LOCAL7);
    EXPECT_EQ(parseSyslogFacility("user"), LOG_USER);
    EXPECT_EQ(parseSyslogFacility("local8"), LOG_DAEMON);
    EXPECT_TRUE(log.has("ERROR: unrecognized syslog facility 'local8' using 'daemon'"));
    EXPECT_STREQ(logLevelName(3), "WARNING");
    EXPECT_STREQ(logLevelName(6), "UNKNOWN");
    EXPECT_EQ(syslogPriority(5), LOG_CRIT);
    EXPECT_EQ(syslogPriority(-1), LOG_DEBUG);
    errno = ENOENT;
    EXPECT_EQ(errnoText(), "No such file or directory");
}

// Syslog lines carry no level prefix. The child gets a private /dev with our socket as /dev/log.
TEST(LoggerTest, syslogReceivesTheBareMessageThroughDevLog)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    ScratchDir dir;
    std::string sockPath = dir.file("log");
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, sockPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0)
            _exit(2);
        FILE* f = fopen("/dev/log", "w");
        if (!f)
            _exit(3);
        fclose(f);
        if (mount(sockPath.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0)
            _exit(4);
        auto& l = Logger::instance();
        l.setStderr(false);
        l.setLevel(INFO);
        l.setIdent("updater");
        l.setSyslog(true, LOG_PID, LOG_LOCAL3);
        logMessage(DEBUG, "hidden");
        logMessage(WARNING, "disk %s", "full");
        closelog();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    char buf[512] = {};
    ssize_t n = recv(s, buf, sizeof buf - 1, MSG_DONTWAIT);
    close(s);
    ASSERT_GT(n, 0);
    std::string msg(buf, n);
    char prio[16];
    snprintf(prio, sizeof prio, "<%d>", LOG_LOCAL3 | LOG_WARNING);
    EXPECT_EQ(msg.rfind(prio, 0), 0u) << msg;
    EXPECT_NE(msg.find("updater["), std::string::npos) << msg;
    EXPECT_TRUE(msg.size() > 9 && msg.compare(msg.size() - 9, 9, "disk full") == 0) << msg;
    EXPECT_EQ(msg.find("WARNING"), std::string::npos);
}
