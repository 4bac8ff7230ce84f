#include "modeset/ThreadSched.h"

#include "modeset/tests/GlibLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What chrt reports for one thread of this process.
std::string chrtOf(pid_t tid)
{
    std::string cmd = "chrt -p " + std::to_string(tid) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

pid_t currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

} // namespace

TEST(ThreadSchedTest, realtimePriorityIsThreeQuartersUpTheRange)
{
    const int cases[][3] = {{1, 99, 75}, {1, 2, 2}, {0, 0, 0}, {0, 4, 3}};
    for (auto& c : cases)
        EXPECT_EQ(ThreadSched::realtimePrioForRange(c[0], c[1]), c[2]) << c[0] << ".." << c[1];
    EXPECT_EQ(ThreadSched::getRealtimePrio(), 75);
    EXPECT_EQ(ThreadSched::rt_prio.load(), 75);
    EXPECT_EQ(ThreadSched::getRealtimePrio(), 75);
}

TEST(ThreadSchedTest, restoreWithoutSaveLogsAndFails)
{
    GlibLogCapture capture;
    ThreadSched s;
    EXPECT_FALSE(s.restore());
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.entries[0].level, G_LOG_LEVEL_CRITICAL);
    EXPECT_EQ(capture.entries[0].message, "bool ThreadSched::restore(): attempted to restore but not saved");
}

TEST(ThreadSchedTest, guardRaisesToFifo75AndPutsTheOldPolicyBack)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    pid_t tid = currentTid();
    std::string before = chrtOf(tid);
    {
        AutoThreadSched guard;
        if (!guard.setRealtime())
            GTEST_SKIP() << "real-time scheduling refused here even as root";
        std::string during = chrtOf(tid);
        EXPECT_NE(during.find("SCHED_FIFO"), std::string::npos) << during;
        EXPECT_NE(during.find("priority: 75"), std::string::npos) << during;
    }
    EXPECT_EQ(chrtOf(tid), before);
    EXPECT_NE(before.find("SCHED_OTHER"), std::string::npos) << before;
}

TEST(ThreadSchedTest, unprivilegedThreadIsRefusedLogsAndKeepsItsPolicy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to nobody";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        GlibLogCapture capture;
        AutoThreadSched guard;
        bool raised = guard.setRealtime();
        int policy = sched_getscheduler(0);
        std::string msg = capture.entries.empty() ? "" : capture.entries.back().message;
        if (write(fds[1], msg.data(), msg.size()) < 0)
            _exit(3);
        _exit(raised ? 4 : (policy == SCHED_OTHER ? 0 : 5));
    }
    close(fds[1]);
    std::string msg;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        msg.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(msg, "bool ThreadSched::setRealtime(): failed (Operation not permitted)");
}
